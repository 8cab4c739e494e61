// The whole-page check scan: every block of every enabled die is checked by
// reading whole pages, one per command, at the check addresses the flash's
// HIGH_SCAN_FLAG gives; a block failing a check is marked 0xFD. Check type 2
// erases every block first.
#pragma once

#include <cstdint>

#include "scan/ScanRequests.h"
#include "scanplugins/common/CheckPoint.h"
#include "scanplugins/common/ScanHelpers.h"

namespace scanplugins {

class CUlvaste : public CScanHelpers {
  public:
    using CScanHelpers::CScanHelpers;

    // 1 when the check pass ran to the end (failed blocks are status bytes,
    // not a failure), else 0.
    int Run();
    bool SetCheckPoint(int type);
    bool ErasePass();
    bool CheckPagePass();
    // False when a page could not be read; passed tells the block's verdict.
    bool CheckBlockPages(BYTE ch, BYTE ce, BYTE lun, WORD block, bool& passed);
    void BuildCheckPageReq(BYTE ch, BYTE ce, BYTE lun, WORD block, WORD page, _STR_SCAN_REQ& req);
    // The read environment of the LUN's plane, asking for whole raw pages.
    bool SwitchLun(BYTE ch, BYTE ce, BYTE lun, BYTE plane);

  private:
    // MAX_BYTE_PERPAGE rounded up to whole sectors.
    DWORD PageBufferLen() const;
    // The first enabled (channel, CE), when LUN 0 of it is on.
    bool FindFirstDie(BYTE& c0, BYTE& e0) const;
    // Calls f(ch, ce, lun) for every LUN below LUN_OF_CHIP of every enabled
    // CE of every enabled channel; with firstChannelOnly it stops after the
    // first enabled channel. False as soon as f fails.
    template <typename F>
    bool ForEachLun(bool firstChannelOnly, F&& f);

    CheckSettings m_tCheck;  // the check addresses in list order and the compare
    DWORD m_dwEraseFirst = 0;
    std::int16_t m_sCheckType = 0;
};

}  // namespace scanplugins
