/*
 * Looks up the flash that the drive's flash is declared a changed ID of and reads its geometry
 * through a temporary configuration object. An empty or undeclared ID gives nullopt, but zero
 * counts are returned as they are, so callers test Usable().
 */
#include "boot/ChangeIdGeometry.h"

#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"

std::optional<CHANGE_ID_GEOMETRY> GetChangeIdGeometry(const std::string& flashId) {
    if (flashId.empty()) return std::nullopt;
    const std::string from = CExtendFlashConf::GetInstance()->GetChangeIdFrom(flashId.c_str());
    if (from.empty()) return std::nullopt;
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(from, ""), cq, wl, type, ini);
    CBaseFlashConf conf(from, type, ini, cq, wl);
    CHANGE_ID_GEOMETRY g;
    g.flashId = from;
    g.realPages = conf.m_tFlashParam.wRealPageOfBlock;
    g.planes = conf.GetPlaneNum(1);  // the part's own, whatever the operator chose for the drive
    return g;
}
