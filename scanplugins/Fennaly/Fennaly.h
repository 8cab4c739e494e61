// The parallel zero-bit read plug-in: erases every block of the normal
// record's enabled dies (recording the erase statuses when the threshold
// block asks), then reads the start of each block's first page, as many
// dies and blocks per transfer as the device and environment allow, and
// marks a block 0xFD when that page holds too many 0 bits to count as erased.
#pragma once

#include <vector>

#include "scan/ScanRequests.h"
#include "scanplugins/common/ScanHelpers.h"

namespace scanplugins {

class CFennaly : public CScanHelpers {
  public:
    using CScanHelpers::CScanHelpers;
    virtual ~CFennaly() = default;

    // 1 when the erase and read passes ran to the end (failed blocks are
    // status bytes, not a failure), else 0.
    int Run();
    int ReadPass();
    // Grades every address of a batch from its sectors in the buffer, in
    // list order; false for a null or empty buffer, data past its end or an
    // address on a LUN that is not valid.
    bool CheckReadData(const std::vector<_STR_SCAN_ADDR>& addrs, const BYTE* buffer, DWORD length);

  private:
    bool ReadBatch(std::vector<_STR_SCAN_ADDR>& addrs, DWORD& visits, DWORD perTransfer, DWORD planes,
                   DWORD unitBytes);
};

}  // namespace scanplugins
