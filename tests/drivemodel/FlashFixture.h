// The flash configuration of a part of the fixture tool tree, found the way
// the production steps find it.
#pragma once

#include <memory>
#include <string>

#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"

namespace devgen {

inline std::unique_ptr<CBaseFlashConf> FixtureFlash(const std::string& flashId) {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, "0," + flashId), cq, wl, type, ini);
    return std::make_unique<CBaseFlashConf>(flashId, type, ini, cq, wl);
}

}  // namespace devgen
