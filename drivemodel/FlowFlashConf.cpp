/*
 * Resolves a flash ID to its flash select, then to four configuration paths, and returns a
 * CBaseFlashConf that the caller owns.
 */
#include "drivemodel/FlowFlashConf.h"

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"

std::unique_ptr<CBaseFlashConf> MakeFlowFlashConf(const std::string& flashId) {
    std::string cq, wordLine, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, CSettingConf::GetInstance()->GetFlashSelect()), cq, wordLine, type, ini);
    return std::make_unique<CBaseFlashConf>(flashId, type, ini, cq, wordLine);
}
