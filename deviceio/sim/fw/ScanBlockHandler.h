// The simulated scan firmware's page and block commands: scan blocks (see
// TarqEnvir::IsScanBlock) on group 0x50 (page data out and in) and 0x52
// (erase and other block commands, status back).
//
// Rules this firmware model follows ("p[n]" is byte n of the parameter area,
// block byte n + 1):
//   - The address is block p[4..5], page p[6..7], channel p[8], CE p[9],
//     LUN p[10]; the geometry is the received flash-parameter section
//     (REAL_PAGE_OF_BLOCK at 8, planes at 5). Without it every scan block
//     fails.
//   - The seed p[18..19] must be TarqScrambler::ScanSeed(block * R + page);
//     another seed fails the command.
//   - A page program takes the data area first, then the spare bytes; a read
//     gives them back in that order. A program or read that the NAND fails
//     fails the command.
//   - An erase answers one status byte per addressed CE, LUN, channel and
//     plane, in that order (CE outermost): with the received flash-operation
//     section's interleave flag every populated CE of the channel (presence
//     section) and every LUN, else the addressed one; with its multi-channel
//     flag the addressed channel and every other channel where that CE is
//     populated, in channel order, else the addressed one; with its
//     multi-plane flag all the block's planes, else the one block. 0xE0 good;
//     bit 0 set: the erase failed; bit 7 clear: the die was not ready.
//     Erases are counted per block.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <map>
#include <tuple>

#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"

namespace TarqSim::fw {

class CScanBlockHandler {
  public:
    CScanBlockHandler(INandStore& nand, const CEnvirSectionHandler& envir) : nand_(nand), envir_(envir) {}

    bool Write(const BYTE* p, const BYTE* data, DWORD len);
    bool Read(const BYTE* p, BYTE* data, DWORD len);
    bool Exec(const BYTE* p, BYTE* status, DWORD len);

    // Erases of (channel, CE, LUN, block) so far.
    DWORD EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const;

  private:
    // The addressed page; false when the geometry is missing or the seed is wrong.
    bool Address(const BYTE* p, NandAddress& at, DWORD& planes) const;

    INandStore& nand_;
    const CEnvirSectionHandler& envir_;
    std::map<std::tuple<BYTE, BYTE, BYTE, DWORD>, DWORD> erases_;
};

}  // namespace TarqSim::fw
