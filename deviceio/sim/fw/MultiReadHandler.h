// The simulated scan firmware's multi-address read (group 0x5B, sub-code 0,
// the layout TarqEnvir::IsMultiAddressRead describes).
//
// Rules this firmware model follows:
//   - The geometry is the received flash-parameter section
//     (REAL_PAGE_OF_BLOCK at 8); without it the read fails.
//   - An address's page address is block * R + page of the LUN its word names.
//   - The reply holds, address after address, each used range of the page:
//     its sector count times 512 bytes from its sector offset, over the
//     page's data area followed by its spare bytes (bytes past them read 0).
//   - A page the NAND fails to read fails the command.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"

namespace TarqSim::fw {

class CMultiReadHandler {
  public:
    CMultiReadHandler(INandStore& nand, const CEnvirSectionHandler& envir) : nand_(nand), envir_(envir) {}

    bool Read(const BYTE* p, BYTE* data, DWORD len);

  private:
    INandStore& nand_;
    const CEnvirSectionHandler& envir_;
};

}  // namespace TarqSim::fw
