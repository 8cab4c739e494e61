// Single-key settings: the engineering switches of the private configuration,
// the SATA feature flags and the access check of the parameter file, a few
// switches of the other files, and the folders named through PublicConf.ini.
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"

namespace {

// The access code that unlocks the raw dumps of a failed table write. It is a
// setting of the private configuration; this is its value when the key is
// absent. Never logged or shown.
const char kAccessCodeSection[] = "PERMISSION";
const char kAccessCodeKey[] = "ACCESS_CODE";
const char kDefaultAccessCode[] = "MPRW";

// The value of a pair of hexadecimal digits, read up to the first character
// that is not one.
BYTE HexPair(char hi, char lo) {
    // A bad first digit ends the reading with 0 whatever follows, while a bad second digit leaves
    // the first as the whole value: "A5" gives 10 * 16 + 5 = 165, "5G" gives 5 and "G5" gives 0.
    int h = HexDigitValue(hi);
    if (h < 0) return 0;
    int l = HexDigitValue(lo);
    if (l < 0) return static_cast<BYTE>(h);
    return static_cast<BYTE>(h * 16 + l);
}

}  // namespace

// ---- private configuration ----

BYTE CSettingConf::GetMpType() const {
    // The file holds a small index, not the kind the program works with, so a stored 4 comes back
    // as 13. An absent key reads as index 0 and gives kind 0; an index outside 0 to 6 gives 255,
    // which keeps an unknown entry apart from kind 0.
    switch (PrivateCfgIni()->GetInt64("DEBUG", "MP_TYPE", 0)) {
        case 0: return 0;
        case 1: return 6;
        case 2: return 4;
        case 3: return 7;
        case 4: return 13;
        case 5: return 14;
        case 6: return 15;
        default: return 255;
    }
}

bool CSettingConf::SetMpType(BYTE mpKind) {
    std::int64_t stored;
    // This is the inverse of the table in GetMpType, and a new kind needs a case in both. Kinds
    // without a case, 0 and 255 included, are stored as 0, so an unknown index that was read as
    // 255 and is then written back turns into kind 0.
    switch (mpKind) {
        case 6: stored = 1; break;
        case 4: stored = 2; break;
        case 7: stored = 3; break;
        case 13: stored = 4; break;
        case 14: stored = 5; break;
        case 15: stored = 6; break;
        default: stored = 0; break;
    }
    PrivateCfgIni()->WriteInt64("DEBUG", "MP_TYPE", stored);
    return true;
}

// An absent key reads as 0, so the caller cannot tell it from a stored 0; the on/off switches
// below do the same with false.
BYTE CSettingConf::GetCsBtCoreType() const { return PrivateCfgIni()->GetByte("BOOT_CFG", "CS_BT_CORE_TYPE", 0); }
BYTE CSettingConf::GetCsBtBootTabNum() const { return PrivateCfgIni()->GetByte("BOOT_CFG", "CS_BT_BOOT_TAB_NUM", 0); }
// SetEnableLoadweartab writes this same key, so the section and key texts must stay equal in both.
bool CSettingConf::GetEnableLoadweartab() const { return PrivateCfgIni()->GetBool("DEBUG", "ENABLE_LOADWEARTAB", false); }
// The station's flow choice writes it too, beside the debug build's pages.
void CSettingConf::SetEnableLoadweartab(BOOL value) { PrivateCfgIni()->WriteBool("DEBUG", "ENABLE_LOADWEARTAB", value); }
bool CSettingConf::GetIsWriteSataLog() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_WRITE_SATA_LOG", false); }
bool CSettingConf::GetIsVirtualPlaenBindBlk() const {
    return PrivateCfgIni()->GetBool("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", false);
}
bool CSettingConf::GetIsInheritLgWrCnt() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_INHERIT_LG_WR_CNT", false); }
bool CSettingConf::GetIsEraseAllBlk() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_ERASE_ALL_BLK", false); }
bool CSettingConf::GetIsTableShareWithCache() const {
    return PrivateCfgIni()->GetBool("DEBUG", "IS_TABLE_SHARE_WITH_CACHE", false);
}
bool CSettingConf::GetEnableDwa() const { return PrivateCfgIni()->GetBool("DEBUG", "ENABLE_DWA", false); }
bool CSettingConf::GetIsBuildCsBs() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_BUILD_CS_BS", false); }
int CSettingConf::GetLogOutputMode() const {
    return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "LOG_OUTPUT_MODE", 0));
}
BYTE CSettingConf::GetDebugMode() const {
    // The cast keeps the low eight bits and checks no range: 256 reads as 0 and 300 as 44. The two
    // user-data lengths below are narrowed the same way.
    return static_cast<BYTE>(PrivateCfgIni()->GetInt64("DEBUG", "DEBUG_MODE", 0));
}
int CSettingConf::GetAlgType() const { return static_cast<int>(PrivateCfgIni()->GetInt64("APP_CFG", "ALG_TYPE", 0)); }
bool CSettingConf::GetEnableSlcAlgDebug() const {
    return PrivateCfgIni()->GetBool("DEBUG", "ENABLE_SLC_ALG_DEBUG", false);
}
bool CSettingConf::GetIsVmcTable() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_VMC_TABLE", false); }
BYTE CSettingConf::GetTabzoneUserDataLen() const {
    return static_cast<BYTE>(PrivateCfgIni()->GetInt64("DEBUG", "TABZONE_USER_DATA_LEN", 0));
}
BYTE CSettingConf::GetDatazoneUserDataLen() const {
    return static_cast<BYTE>(PrivateCfgIni()->GetInt64("DEBUG", "DATAZONE_USER_DATA_LEN", 0));
}
int CSettingConf::GetAdvancePointMaxBlkNo() const {
    return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", 0));
}
int CSettingConf::GetAdvancePointMaxPageNo() const {
    // The key has always been spelt with a trailing blank.
    return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO ", 0));
}

// Decodes the hexadecimal text into pBuf, two digits a byte. The caller provides room for 64 bytes
// and sets them beforehand, because bytes beyond the decoded text are left untouched. An absent or
// empty key writes nothing and still returns true.
bool CSettingConf::GetOpenBlkUserData(BYTE* pBuf) const {
    const std::string text = PrivateCfgIni()->GetString("DEBUG", "OPEN_BLK_USER_DATA", "");
    const std::size_t len = text.size();
    // Clearing the lowest bit rounds an odd length down to whole pairs, so 129 characters pass and
    // fill 64 bytes, the last at index 63. From 130 on the text is refused before pBuf is touched.
    if ((len & ~static_cast<std::size_t>(1)) > 128) return false;
    // The writer of this key relies on the last complete pair of an even-length
    // text being left out; change the two together.
    for (std::size_t i = 0; i + 2 < len; i += 2) pBuf[i / 2] = HexPair(text[i], text[i + 1]);
    return true;
}

bool CSettingConf::GetEnableRandomBadblk() const { return PrivateCfgIni()->GetBool("DEBUG", "ENABLE_RANDOM_BADBLK", false); }
bool CSettingConf::GetCreateBadblk() const { return PrivateCfgIni()->GetBool("DEBUG", "CREATE_BADBLK", false); }
int CSettingConf::GetSelectCh() const { return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "SELECT_CH", 0)); }
int CSettingConf::GetSelectCe() const { return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "SELECT_CE", 0)); }
int CSettingConf::GetSelectLun() const { return static_cast<int>(PrivateCfgIni()->GetInt64("DEBUG", "SELECT_LUN", 0)); }
WORD CSettingConf::GetRandomBadblkNum() const {
    // Only the low 16 bits survive the cast, so 65536 reads as 0.
    return static_cast<WORD>(PrivateCfgIni()->GetInt64("DEBUG", "RANDOM_BADBLK_NUM", 0));
}
int CSettingConf::GetMcuType() const { return static_cast<int>(PrivateCfgIni()->GetInt64("MCU", "MCU_TYPE", 0)); }
bool CSettingConf::GetIsOutputDmp() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_OUTPUT_DMP", false); }
bool CSettingConf::GetIsWriteFlashLog() const { return PrivateCfgIni()->GetBool("DEBUG", "IS_WRITE_FLASH_LOG", false); }

// ---- parameter file ----

bool CSettingConf::IsVerifyStrMatch() const {
    // The text to check comes from the parameter file, while the code it is compared with comes
    // from the private configuration.
    std::string text = CfgIni()->GetString("PERMISSION", "VERIFY_STR", "");
    // Only this text is raised to capitals, and only its ASCII letters, so case does not matter in
    // VERIFY_STR. The code is compared as stored and has to be in capitals to match.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string code = PrivateCfgIni()->GetString(kAccessCodeSection, kAccessCodeKey, kDefaultAccessCode);
    // An empty code never matches. Without that test it would equal the empty text that an absent
    // VERIFY_STR yields, and the check would pass with nothing entered.
    return !code.empty() && text == code;
}

double CSettingConf::GetMaxSataSpeed() const { return CfgIni()->GetDouble("CID", "MAX_SATA_SPEED", 0.0); }
bool CSettingConf::GetIsSupportTrim() const { return CfgIni()->GetBool("CID", "IS_SUPPORT_TRIM", false); }
bool CSettingConf::GetIsSupportSecurity() const { return CfgIni()->GetBool("CID", "IS_SUPPORT_SECURITY", false); }
bool CSettingConf::GetDisableSsc() const { return CfgIni()->GetBool("CID", "DISABLE_SSC", false); }
bool CSettingConf::GetEnableHipm() const { return CfgIni()->GetBool("CID", "ENABLE_HIPM", false); }
bool CSettingConf::GetEnableDipm() const { return CfgIni()->GetBool("CID", "ENABLE_DIPM", false); }
bool CSettingConf::GetIsSupportDevslp() const { return CfgIni()->GetBool("CID", "IS_SUPPORT_DEVSLP", false); }
bool CSettingConf::GetSaveMpdetailLog() const { return CfgIni()->GetBool("DEBUG", "SAVE_MPDETAIL_LOG", false); }

// ---- other files ----

bool CSettingConf::GetMoveLogTo() const { return m_pUserCfgIni->GetBool("OPTION", "MOVE_LOG_TO", false); }
int CSettingConf::GetSpecialParam() const {
    return static_cast<int>(m_pUserCfgIni->GetInt64("OPTION", "SPECIAL_PARAM", 0));
}
bool CSettingConf::GetIsUsbCfgDel() const { return m_pUiConfIni->GetBool("UI", "IS_USB_CFG_DEL", false); }
bool CSettingConf::GetIsShowBinCfgDlg() const { return m_pUiConfIni->GetBool("UI", "IS_SHOW_BIN_CFG_DLG", false); }
bool CSettingConf::GetIsSpecialRdtVer() const { return m_pUiConfIni->GetBool("UI", "IS_SPECIAL_RDT_VER", false); }
int CSettingConf::GetVdtLevel() const { return static_cast<int>(m_pFaeSetIni->GetInt64("OTHER", "VDT_LEVEL", 0)); }

// Follows PublicConf.ini to the flash model configuration and returns the path that
// GetDatTempTxtPath puts out for it. Each step that fails ends in an empty string, which
// GetPublicConfPath tests for.
std::string CSettingConf::GetFlashModelCfgCopy() const {
    // Despite its name, exe is used as a folder without a closing backslash, so whatever is
    // appended has to begin with one.
    const std::string exe = PublicW32::GetModulePath();
    const std::string publicConf = exe + "\\public\\Conf\\PublicConf.ini";
    if (!PublicW32::IsFileExist(publicConf)) return std::string();

    const std::string named =
        PublicW32::IIniFile(publicConf).GetString("FLASH_MODEL_CFG_PATH", "PUBLIC_CFG_PATH", "");
    // The value carries two leading characters ("..") before the path below
    // the tool folder; anything shorter names nothing.
    if (named.size() < 2) return std::string();

    // The length test above has to stay ahead of substr(2), which throws on a text shorter than
    // two characters. The two characters are dropped unchecked: "..\cfg\a.dat" becomes the tool
    // folder followed by "\cfg\a.dat".
    std::string copy;
    if (!GetDatTempTxtPath(exe + named.substr(2), copy)) return std::string();
    return copy;
}

// Nothing is kept between calls: each one walks through PublicConf.ini again, so a changed file
// takes effect at the next call. An empty result can mean that the configuration was not found or
// that the key is absent.
std::string CSettingConf::GetPublicConfPath(const std::string& key) const {
    const std::string copy = GetFlashModelCfgCopy();
    if (copy.empty()) return std::string();
    return PublicW32::IIniFile(copy).GetPath("PATH", key, "");
}

// The key is FLASH_MODEL_PATH, which the method's name does not suggest; search for the key when
// tracing this setting.
std::string CSettingConf::GetPindrelPath() const { return GetPublicConfPath("FLASH_MODEL_PATH"); }
std::string CSettingConf::GetFlashUdpPath() const { return GetPublicConfPath("FLASH_UDP_PATH"); }
