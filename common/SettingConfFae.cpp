// Field-engineer settings and the BIN-level settings of the parameter file.
#include <string>

#include "common/SettingConf.h"
#include "platform/profile.h"

_STR_FAE_SET CSettingConf::GetFaeSet() const {
    // Some forty keys of one file, asked for by every table build: checked
    // against the disk once, all of them from the same version of it.
    const plat::ProfileReadScope scope;
    const PublicW32::IIniFile& ini = *m_pFaeSetIni;
    auto flag = [&](const char* key) -> BOOL { return ini.GetInt64("OTHER", key, 0) != 0 ? 1 : 0; };
    auto alg = [&](const char* key) { return static_cast<WORD>(ini.GetInt64("ALG", key, 0)); };

    _STR_FAE_SET rec;
    for (std::size_t i = 0; i < FAE_RDT_SCAN_CIRCLE_COUNT; ++i)
        rec.RDT_SCAN_CIRCLE[i] = static_cast<BYTE>(ini.GetHex("RDT", "RDT_SCAN_CIRCLE_" + std::to_string(i), 0));

    rec.FIX_FLASH_EN = static_cast<DWORD>(ini.GetInt64("FIX_FLASH", "FIX_FLASH_EN", 0));
    // The list ends at the first empty or missing key, whatever follows it.
    for (unsigned n = 0;; ++n) {
        std::string id = ini.GetString("FIX_FLASH", "FIX_ID_" + std::to_string(n), "");
        if (id.empty()) break;
        rec.FIX_ID.push_back(std::move(id));
    }

    rec.PRETEST = flag("PRETEST");
    rec.WARNING = flag("WARNING");
    rec.K1_SUPPORT_SELECT_PLAN = flag("K1_SUPPORT_SELECT_PLAN");
    rec.SUPPORT_CHANGE_FLASH = flag("SUPPORT_CHANGE_FLASH");
    rec.VDT_LEVEL = static_cast<BYTE>(ini.GetInt64("OTHER", "VDT_LEVEL", 0));
    rec.SHOW_MANUALLY_CAP = flag("SHOW_MANUALLY_CAP");
    rec.CUSTOMER_INFO = static_cast<WORD>(ini.GetInt64("OTHER", "CUSTOMER_INFO", 0));

    rec.VENDOR_PARAM0 = static_cast<BYTE>(ini.GetHex("ALG", "VENDOR_PARAM0", 0));
    rec.DZ_TLC_RECY_OP_BLK_PERCENTAGE = alg("DZ_TLC_RECY_OP_BLK_PERCENTAGE");
    rec.DZ_CACHE_EXIT_RECY_FREE_BLK_TH = alg("DZ_CACHE_EXIT_RECY_FREE_BLK_TH");
    rec.DZ_TLC_EXIT_RECY_FREE_BLK_TH = alg("DZ_TLC_EXIT_RECY_FREE_BLK_TH");
    rec.OP_SEQ_BIND_BLK = alg("OP_SEQ_BIND_BLK");
    rec.D2H = alg("D2H");
    rec.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH = alg("ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH");
    rec.TAB_OP_BLK = alg("TAB_OP_BLK");
    rec.ALG_FREE_BLK_CNT_MAX = alg("ALG_FREE_BLK_CNT_MAX");
    rec.ALG_WASTE_BLK_CNT_MAX = alg("ALG_WASTE_BLK_CNT_MAX");

    rec.CHECK_VERSION = ini.GetBool("K3", "CHECK_VERSION", false) ? 1 : 0;
    rec.CHECK_RDT_LOOP = ini.GetBool("K2", "CHECK_RDT_LOOP", false) ? 1 : 0;
    return rec;
}

_STR_BIN_LEVEL_UI& CSettingConf::GetBinLevelUi(_STR_BIN_LEVEL_UI& rec) const {
    // Some thirty keys of one file: checked against the disk once.
    const plat::ProfileReadScope scope;
    const IniPtr ini = CfgIni();
    rec = _STR_BIN_LEVEL_UI{};
    rec.OPEN_BIN_LEVEL = ini->GetBool("BIN_LEVLE_UI", "OPEN_BIN_LEVEL", false) ? 1 : 0;
    rec.MAX_BIN_LEVEL = ini->GetByte("BIN_LEVLE_UI", "MAX_BIN_LEVEL", 0);
    for (std::size_t n = 1; n <= BIN_LEVEL_COUNT; ++n) {
        const std::string level = std::to_string(n);
        rec.BUTTON_LEVEL_COLOC[n - 1] =
            static_cast<DWORD>(ini->GetHexU32("BIN_LEVLE_UI", "BUTTON_LEVEL_COLOC_L" + level, 0));
        rec.EDIT_LEVEL[n - 1] = static_cast<WORD>(ini->GetInt64("BIN_LEVLE_UI", "EDIT_LEVEL_L" + level, 0));
    }
    return rec;
}
