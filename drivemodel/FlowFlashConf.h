// The flash configuration a flow step builds for a flash ID: the operator's
// FLASH_SELECT picks the configuration files, as every step does it.
#pragma once

#include <memory>
#include <string>

class CBaseFlashConf;

std::unique_ptr<CBaseFlashConf> MakeFlowFlashConf(const std::string& flashId);
