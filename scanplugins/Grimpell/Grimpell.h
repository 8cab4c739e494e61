// The erase plug-in: erases every block of every enabled die except the
// blocks the normal record marks 0xF2 (tables just written), recording
// nothing. Where no marked block is involved one command reaches as many
// channels, CEs, LUNs and planes as the first LUN's characteristics and the
// interleave flag allow; where one is, it erases die by die and plane by
// plane and skips the marked blocks.
#pragma once

#include <vector>

#include "drivemodel/BlkStatus.h"
#include "scanplugins/common/ScanHelpers.h"

namespace scanplugins {

class CGrimpell : public CScanHelpers {
  public:
    using CScanHelpers::CScanHelpers;

    // 1 when every block was erased or skipped, 0 at the first failure.
    int Run();

  private:
    void BuildMarkedBlockList();
    // Some plane's block of position l is marked on a LUN numbered lun (any
    // LUN with interleave, whose commands reach them all), on any channel and CE.
    bool IsListedBlock(BYTE lun, DWORD l, DWORD planes) const;
    bool IsMarked(BYTE ch, BYTE ce, BYTE lun, WORD block) const;
    // One command for block l x P + plane, reaching what the environment's
    // flash-operation switches of the LUN reach.
    bool EraseBlock(BYTE ch, BYTE ce, BYTE lun, BYTE plane, DWORD l, DWORD planes);
    // The same block group die by die and plane by plane, marked blocks left.
    bool EraseSkippingListed(BYTE ch, BYTE ce, BYTE lun, BYTE plane, DWORD l, DWORD planes, const LunChars& e0);
    bool SendErase(BYTE ch, BYTE ce, BYTE lun, WORD block, bool grouped);
    // The blocks past the last whole plane group, die by die.
    bool EraseTail(DWORD first, DWORD end);

    std::vector<_STR_LUN_BLK_LIST> m_vMarked;
    bool m_bInterleave = false;
};

}  // namespace scanplugins
