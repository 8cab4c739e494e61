// The check-page scan between two erase passes: every block is erased, a few
// check addresses of every block are read many dies and blocks per transfer
// and compared with the pattern the flash's HIGH_SCAN_FLAG gives, a block
// failing a check is marked 0xFD, and every block is erased once more.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/ScanRequests.h"
#include "scanplugins/common/CheckPoint.h"
#include "scanplugins/common/ScanHelpers.h"

namespace scanplugins {

class CHarnoce : public CScanHelpers {
  public:
    using CScanHelpers::CScanHelpers;
    virtual ~CHarnoce() = default;

    // 1 when every step ran to the end (failed blocks are status bytes, not
    // a failure), else 0.
    int Run();
    bool SetCheckPoint(int type);
    bool CheckPagePass();
    // Judges one batch: the addresses in list order, the group's checks of
    // each, S sectors a check; marks the blocks that fail one. False for a
    // null or empty buffer, an unused slot or data past the buffer.
    bool CheckPageData(const std::vector<_STR_CHECK_ADDR>& group, const std::vector<_STR_SCAN_ADDR>& addrs,
                       const BYTE* buffer, DWORD length);

  private:
    bool ReadBatch(const std::vector<_STR_CHECK_ADDR>& group, std::vector<_STR_SCAN_ADDR>& pending, DWORD& visits,
                   DWORD perTransfer, DWORD planes, WORD unitBytes);

    CheckSettings m_tCheck;  // the check addresses in list order and the compare
    std::int16_t m_sCheckType = 0;
};

}  // namespace scanplugins
