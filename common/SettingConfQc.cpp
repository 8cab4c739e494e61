// The QC common configuration: the expected values a finished drive is
// compared with, after taking over a configuration another tool dropped.
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace {

// Delivers the expected QC values as one record, first bringing in a dropped CommonConfig.ini if
// there is one. GetQcCommonConfig finds the drop, maps it and the station's own file to their text
// forms, hands both to TakeOverDropFile and only then reads the QC file into the cleared record.
// SetQcDiskCapacity changes a single expected value in that file. Both hold the settings lock, so
// the write cannot fall between the takeover and the reads.
const char kBasis[] = "BASIS_PARAM";
const char kSmart[] = "SMART_CHECK";
const char kCid[] = "CID_SETTING_CHECK";

}  // namespace

// Clears the texts only; the flags and numbers of the record keep their values here. A null record
// is ignored.
void CSettingConf::InitQcCommonConfig(_STR_QC_COMMON_CFG* rec) {
    if (!rec) return;
    rec->PRODUCT_NAME.clear();
    rec->VENDOR_NAME.clear();
    rec->FW_VERSION.clear();
    rec->SN_PREFIX.clear();
    rec->MAKE_TIME.clear();
    rec->MP_VERSION.clear();
    rec->FLASH_ID.clear();
    rec->FLASH_MODEL.clear();
    rec->FLASH_CE.clear();
    rec->DISK_CAPACITY.clear();
}

void CSettingConf::GetQcCommonConfig(_STR_QC_COMMON_CFG* out) {
    if (!out) return;
    // The copy and the reads stay together: two QC runs never read a half-copied file.
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());

    // An empty path means there is nothing to take over, and the reads below use the file as it
    // stands.
    std::string drop = GetDropFilePath("CommonConfig.ini");
    if (!drop.empty()) {
        // A packed drop is read through its text copy, as the station's own files are.
        MapDatToTempTxt(PublicW32::RemoveExtension(drop) + ".dat", &drop);
        // Tested after the mapping, because MapDatToTempTxt gets the path by pointer and the path
        // it leaves is the one that must exist.
        if (PublicW32::IsFileExist(drop)) {
            std::string tool = PublicW32::GetModulePath() + "\\UI_3\\QCConfig\\CommonConfig.ini";
            MapDatToTempTxt(PublicW32::RemoveExtension(tool) + ".dat", &tool);
            TakeOverDropFile(drop, tool);
        }
    }

    InitQcCommonConfig(out);
    const PublicW32::IIniFile& ini = *m_pQcCommonCfgIni;
    auto flag = [&](const char* section, const char* key) -> BOOL { return ini.GetBool(section, key, false) ? 1 : 0; };
    auto text = [&](const char* key) { return ini.GetString(kBasis, key, ""); };
    // These values go through the hexadecimal reader, not the decimal one, and 0 is the default.
    auto hex = [&](const char* section, const char* key) { return static_cast<DWORD>(ini.GetHexU32(section, key, 0)); };

    // Each IS_ switch is read apart from the value it belongs to: the value is filled in even when
    // its switch is off, so a user of the record must look at the switch.
    out->IS_PRODUCT_NAME = flag(kBasis, "IS_PRODUCT_NAME");
    out->IS_VENDOR_NAME = flag(kBasis, "IS_VENDOR_NAME");
    out->IS_DISK_CAPACITY = flag(kBasis, "IS_DISK_CAPACITY");
    out->IS_FW_VERSION = flag(kBasis, "IS_FW_VERSION");
    out->IS_SN_PREFIX = flag(kBasis, "IS_SN_PREFIX");
    out->IS_MAKE_TIME = flag(kBasis, "IS_MAKE_TIME");
    out->IS_MP_VERSION = flag(kBasis, "IS_MP_VERSION");
    out->IS_FLASH_ID = flag(kBasis, "IS_FLASH_ID");
    out->IS_FLASH_MODEL = flag(kBasis, "IS_FLASH_MODEL");
    out->IS_FLASH_CE = flag(kBasis, "IS_FLASH_CE");
    out->PRODUCT_NAME = text("PRODUCT_NAME");
    out->VENDOR_NAME = text("VENDOR_NAME");
    out->DISK_CAPACITY = text("DISK_CAPACITY");
    out->FW_VERSION = text("FW_VERSION");
    out->SN_PREFIX = text("SN_PREFIX");
    out->MAKE_TIME = text("MAKE_TIME");
    out->MP_VERSION = text("MP_VERSION");
    out->FLASH_ID = text("FLASH_ID");
    out->FLASH_MODEL = text("FLASH_MODEL");
    out->FLASH_CE = text("FLASH_CE");

    out->IS_SMART = flag(kSmart, "IS_SMART");
    out->IS_BAD_BLK_O5 = flag(kSmart, "IS_BAD_BLK_O5");
    out->IS_RETRY_NUM = flag(kSmart, "IS_RETRY_NUM");
    out->IS_RETRY_FAIL_C4 = flag(kSmart, "IS_RETRY_FAIL_C4");
    out->IS_CRC_C7 = flag(kSmart, "IS_CRC_C7");
    out->BAD_BLK_O5 = hex(kSmart, "BAD_BLK_O5");
    out->RETRY_NUM = hex(kSmart, "RETRY_NUM");
    out->RETRY_FAIL_C4 = hex(kSmart, "RETRY_FAIL_C4");
    out->CRC_C7 = hex(kSmart, "CRC_C7");

    out->IS_HIPM = flag(kCid, "IS_HIPM");
    out->IS_DIPM = flag(kCid, "IS_DIPM");
    out->IS_DISABLE_SSC = flag(kCid, "IS_DISABLE_SSC");
    out->IS_SUPPORT_DEV_SLP = flag(kCid, "IS_SUPPORT_DEV_SLP");
    out->IS_SUPPORT_TRIM = flag(kCid, "IS_SUPPORT_TRIM");
    out->IS_SUPPORT_SECURITY = flag(kCid, "IS_SUPPORT_SECURITY");
    // The cast keeps the low eight bits: 0x101 becomes 1.
    out->HIPM = static_cast<BYTE>(hex(kCid, "HIPM"));
    out->DIPM = static_cast<BYTE>(hex(kCid, "DIPM"));
    out->DISABLE_SSC = static_cast<BYTE>(hex(kCid, "DISABLE_SSC"));
    out->SUPPORT_DEV_SLP = static_cast<BYTE>(hex(kCid, "SUPPORT_DEV_SLP"));
    out->SUPPORT_TRIM = static_cast<BYTE>(hex(kCid, "SUPPORT_TRIM"));
    out->SUPPORT_SECURITY = static_cast<BYTE>(hex(kCid, "SUPPORT_SECURITY"));
}

// Stores the text as given and leaves IS_DISK_CAPACITY alone, so this call does not switch the
// comparison on. The result is that of the one write.
bool CSettingConf::SetQcDiskCapacity(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    return m_pQcCommonCfgIni->WriteString(kBasis, "DISK_CAPACITY", text);
}
