// The driver's Init on a drive, with the settings a test gives: both
// sector-of-page maps, the bind record, the LUN block count enlarged by the
// virtual groups (put back when the run ends), the zone plan, the
// table-block pools and the builders. The FTL table tests build on the same
// run.
#pragma once

#include <string>

#include "OfficialAlg/OfficialAlg.h"
#include "boot/AlgBlkManage.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DeviceInfo.h"

namespace zonetest {

struct PlanInputs {
    CBaseFlashConf* pFlash = nullptr;
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;
    const _STR_DEVICE_INFO* pTlcInfo = nullptr;  // null: the SLC record
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr;
    const CMcuConf* pMcu = nullptr;
    const ZONE_SETTINGS* pSet = nullptr;
    const BUILD_TABLE_SETTINGS* pTabSet = nullptr;  // null: the defaults
    const CAlgBlkManage* pBlkMap = nullptr;
    BYTE tabUserDataLen = 0;
    BYTE dataUserDataLen = 0;
    std::string matrixFolder;
    CLogManage* pLog = nullptr;
    CSettingConf* pSettings = nullptr;     // for the UDP builder
    CExtendFlashConf* pExtFlash = nullptr;
    CCodeManage* pCode = nullptr;
    const _STR_DISK_PARAM* pDisk = nullptr;
    CFDLFactory* pFdlFactory = nullptr;
};

// The run and the codes it ended with, split as the tests read them.
struct PlanRun {
    COfficialAlg alg;
    WORD code = 0;       // 1 maps, 7 zone, 12 allocation
    WORD zoneCode = 0;   // the planner's first error
    WORD allocCode = 0;  // the allocation's step code
    WORD boundBlks = 0;
    WORD nbDuringPlan = 0;
    std::string reason;  // the codes, for failure messages

    bool Run(const PlanInputs& in) {
        set.zone = *in.pSet;
        if (in.pTabSet != nullptr) set.table = *in.pTabSet;
        set.tabUserDataLen = in.tabUserDataLen;
        set.dataUserDataLen = in.dataUserDataLen;
        set.matrixFolder = in.matrixFolder;
        OFFICIAL_ALG_INPUT oi;
        oi.pMcu = in.pMcu;
        oi.pSlcInfo = in.pSlcInfo;
        oi.pTlcInfo = in.pTlcInfo != nullptr ? in.pTlcInfo : in.pSlcInfo;
        oi.pFlash = in.pFlash;
        oi.pExt = in.pExt;
        oi.pExtFlash = in.pExtFlash;
        oi.pSettings = in.pSettings;
        oi.pLog = in.pLog;
        oi.pCode = in.pCode;
        oi.pDisk = in.pDisk;
        oi.pFdlFactory = in.pFdlFactory;
        oi.pSet = &set;
        oi.pBlkMap = in.pBlkMap;
        const bool ok = alg.Init(oi);
        code = alg.GetLastErrorCode();
        if (code == OA_ERR_ZONE) zoneCode = alg.GetFirstErrorCode();
        if (code == OA_ERR_BLK_ALLOC) allocCode = alg.GetFirstErrorCode();
        boundBlks = alg.BoundBlkCnt();
        nbDuringPlan = in.pFlash->m_tFlashParam.wTotalBlock;
        reason = "first " + std::to_string(alg.GetFirstErrorCode()) + " last " + std::to_string(code);
        return ok;
    }

    const SECTOR_OF_PAGE_MAP& SlcMap() const { return alg.SlcMap(); }
    const SECTOR_OF_PAGE_MAP& TlcMap() const { return alg.TlcMap(); }
    const STR_BIND_RECORD& Bind() const { return *alg.Bind(); }
    const CZone& Zone() const { return *alg.Zone(); }
    CZone& Zone() { return *alg.Zone(); }  // tests change the plan behind the builders
    STR_DIE_BLK_ALLOC& Alloc() const { return *alg.BlkAlloc(); }

private:
    OFFICIAL_ALG_SETTINGS set;
};

}  // namespace zonetest
