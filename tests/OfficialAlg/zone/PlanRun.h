// The first steps of a table build on a drive: both sector-of-page maps, the
// bind record, the LUN block count enlarged by the virtual groups (and put
// back on every way out), the zone plan and the table-block pools. The FTL
// table tests build on the same run.
#pragma once

#include <string>

#include "OfficialAlg/BlkAlloc.h"
#include "OfficialAlg/BuildBindRecord.h"
#include "OfficialAlg/SectorOfPage.h"
#include "OfficialAlg/zone/Zone.h"
#include "boot/AlgBlkManage.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/McuConf.h"
#include "production/DeviceInfo.h"

namespace zonetest {

struct PlanInputs {
    CBaseFlashConf* pFlash = nullptr;
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr;
    const CMcuConf* pMcu = nullptr;
    const ZONE_SETTINGS* pSet = nullptr;
    const CAlgBlkManage* pBlkMap = nullptr;
    BYTE tabUserDataLen = 0;
    BYTE dataUserDataLen = 0;
    std::string matrixFolder;
};

// The results of the run; failed step and code as the driver records them.
struct PlanRun {
    SECTOR_OF_PAGE_MAP slcMap, tlcMap;
    SOP_BADCOL_MAP slcCols, tlcCols;
    STR_BIND_RECORD bind;
    WORD boundBlks = 0;
    CZone zone;
    STR_DIE_BLK_ALLOC alloc;
    WORD code = 0;       // 1 maps, 7 zone, 12 allocation
    WORD zoneCode = 0;   // the planner's first error
    WORD allocCode = 0;  // the allocation's step code
    WORD nbDuringPlan = 0;
    std::string reason;

    bool Run(const PlanInputs& in) {
        if (!BuildSectorOfPageMap(SOP_KIND::Table, *in.pMcu, *in.pExt, in.pFlash, in.pSlcInfo, in.tabUserDataLen,
                                  slcMap, slcCols, &reason) ||
            !BuildSectorOfPageMap(SOP_KIND::Data, *in.pMcu, *in.pExt, in.pFlash, in.pSlcInfo, in.dataUserDataLen,
                                  tlcMap, tlcCols, &reason)) {
            code = 1;
            return false;
        }
        InitBindRecord(bind);
        if (in.pSet->bVirtualPlaneBind) {
            DWORD align = 0;
            BuildBindRecord(*in.pMcu, *in.pExt, bind, in.pFlash, in.pSlcInfo, in.pBlkMap, align, in.matrixFolder);
        }
        boundBlks = static_cast<WORD>(bind.dwVirtualGroupCnt);
        const WORD planes = in.pFlash->m_tFlashParam.byPlaneNum;
        const WORD realNb = in.pFlash->m_tFlashParam.wTotalBlock;
        // The virtual groups sit above the real blocks while the run lives.
        if (boundBlks != 0) {
            m_pEnlarged = in.pFlash;
            m_realNb = realNb;
            SetBlkNumInfo(in.pFlash, static_cast<WORD>(realNb + planes * boundBlks));
        }
        nbDuringPlan = in.pFlash->m_tFlashParam.wTotalBlock;

        ZONE_INPUT zi;
        zi.pSlcInfo = in.pSlcInfo;
        zi.pBlkMap = in.pBlkMap;
        zi.pFlash = in.pFlash;
        zi.pExt = in.pExt;
        zi.pSet = in.pSet;
        zi.pBind = &bind;
        zi.pSlcMap = &slcMap;
        zi.pTlcMap = &tlcMap;
        if (!zone.Build(zi)) {
            zoneCode = zone.m_wFirstErr;
            code = 7;
            Restore();
            return false;
        }
        allocCode = BuildBlkAlloc(alloc, in.pFlash, zone, in.pExt, in.pSlcInfo);
        if (allocCode != 0) {
            code = 12;
            Restore();
            return false;
        }
        return true;
    }

    // Puts the flash's block count back; also when the run is destroyed.
    void Restore() {
        if (m_pEnlarged != nullptr) SetBlkNumInfo(m_pEnlarged, m_realNb);
        m_pEnlarged = nullptr;
    }
    PlanRun() = default;
    PlanRun(const PlanRun&) = delete;
    PlanRun& operator=(const PlanRun&) = delete;
    ~PlanRun() { Restore(); }

private:
    CBaseFlashConf* m_pEnlarged = nullptr;
    WORD m_realNb = 0;
};

}  // namespace zonetest
