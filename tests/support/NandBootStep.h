// The NAND boot step of the flows that build a drive's boot (normal MP, code
// upgrade, the low-level-format RDT download), for tests that need a drive's
// boot as production builds it: the code map chosen by CS_BT_CORE_TYPE, the
// NAND boot writer on the private configuration, Init with "\UI_3", BuildBoot,
// and the table-map blocks handed to the algorithm block map. Header-only, so
// that the support library needs neither the boot nor the code library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/TarqAABoot.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace testsupport {

// The code whose map the NAND boot carries: the dual code for core type 2,
// the single code for 0 and 1, the gocache code for 3; none for another.
inline std::optional<CODE_TYPE> NandBootCodeType(DWORD coreType) {
    switch (coreType) {
        case 0:
        case 1: return E_MP_SINGLE_CODE;
        case 2: return E_MP_DUAL_CODE;
        case 3: return E_MP_GOCACHE_CODE;
        default: return std::nullopt;
    }
}

struct NandBootStep {
    ZelTableManager::CODE_MAP codeMap;
    std::unique_ptr<CTarqAABoot> writer;
    CErrorCode writerErr;  // the local error holder the flows give the writer
    std::vector<TAB_MAP> maps;
    int failedIndex = 0;   // the flow's error index of a failed boot build (7); 0 otherwise

    // False when the code map cannot be had (the code manager's first error
    // then goes to flowErr), the boot build fails (failedIndex 7) or the
    // table-map blocks cannot be recorded.
    bool Run(CCodeManage& codes, CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcInfo, CAddrManagerBasic& addr,
             CErrorCode& flowErr) {
        const CSettingConf* settings = CSettingConf::GetInstance();
        const std::optional<CODE_TYPE> type = NandBootCodeType(settings->GetCsBtCoreType());
        if (!type || !codes.GetCodeDataInfo(*type, codeMap)) {
            flowErr.SetErrorCode(codes.GetPartNameOfFirstErr(), static_cast<short>(codes.GetFirstErrorCode()));
            return false;
        }
        writer = std::make_unique<CTarqAABoot>(settings->GetPrivateCfgFilePath());
        writer->Init(pFlash, pSlcInfo, codeMap, &addr, &writerErr, PublicW32::GetModulePath() + "\\UI_3", 0);
        if (writer->BuildBoot(maps) == 0) {
            failedIndex = 7;
            return false;
        }
        return addr.GetAlgBlkManage().AddTabMapBlk(maps);
    }
};

}  // namespace testsupport
