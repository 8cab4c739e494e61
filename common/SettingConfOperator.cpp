// The operator program's single-key settings of UI.conf, MainCfg.ini, the
// private configuration, FASet.ini and the parameter file, and the
// field-engineer password.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/PasswordHash.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"

namespace {

// Reads and writes the settings mostly one key per call: a getter names the value to use when the
// key is missing, and a setter hands back whether the write succeeded. No value is cached here, so
// a getter asks the settings file object again on each call. Log paths pass through IsStorablePath
// before they are written, and a refusal leaves the stored value as it was. The password is stored
// only through SetPassWord as a hash; CheckPassWord reads it back through GetPassWord and may
// itself write. Spare ratio and automatic selection are stored in another form than callers see,
// so their getter and setter must change together.
const char kUi[] = "UI";
const char kDebug[] = "DEBUG";
const char kTestProcedure[] = "TEST_PROCEDURE";
const char kCid[] = "CID";
const char kGeneral[] = "GENERAL";

// Compared with size(), which leaves out the terminating null: a path of this length just fills a
// 260-character buffer.
constexpr std::size_t kMaxPathText = 259;

}  // namespace

// Gate for the path setters. It counts bytes, so 259 pass and 260 are refused, and a character of
// several bytes uses up several of them. An empty path passes, which lets a caller clear a
// setting. The key serves only to name the setting in the log line.
bool CSettingConf::IsStorablePath(const std::string& path, const char* key) {
    if (path.size() > kMaxPathText) {
        plat::WriteLogLine(std::string("setting ") + key + " not stored: the path is longer than 259 characters");
        return false;
    }
    for (char c : path) {
        // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20; without
        // the cast, paths with non-ASCII letters would be refused.
        const auto u = static_cast<unsigned char>(c);
        // A settings file keeps one entry per line, so a line break inside the path would cut the
        // value short and turn its rest into a line of its own. Tab (0x09) and DEL (0x7F) are
        // refused as well.
        if (u < 0x20 || u == 0x7F) {
            plat::WriteLogLine(std::string("setting ") + key + " not stored: the path holds a control character");
            return false;
        }
    }
    return true;
}

// ---- UI.conf ----

bool CSettingConf::SetLaguageType(int value) { return m_pUiConfIni->WriteInt64("LAGUAGE", "LAGUAGE_TYPE", value); }
// A missing key reads as 0, which the caller cannot tell from a stored 0.
int CSettingConf::GetLocateType() const { return static_cast<int>(m_pUiConfIni->GetInt64(kUi, "LOCATE_TYPE", 0)); }
bool CSettingConf::SetLocateType(unsigned value) { return m_pUiConfIni->WriteInt64(kUi, "LOCATE_TYPE", value); }
int CSettingConf::GetPortNum() const { return static_cast<int>(m_pUiConfIni->GetInt64(kUi, "PORT_NUM", 0)); }
bool CSettingConf::SetPortNum(unsigned value) { return m_pUiConfIni->WriteInt64(kUi, "PORT_NUM", value); }
int CSettingConf::GetProcessFontColor() const {
    return static_cast<int>(m_pUiConfIni->GetInt64(kUi, "PROCESS_FONT_COLOR", 0));
}
bool CSettingConf::SetIsOpenAutoMp(BOOL value) { return m_pUiConfIni->WriteBool(kUi, "IS_OPEN_AUTO_MP", value); }
bool CSettingConf::GetIsFaeCfgDel() const { return m_pUiConfIni->GetBool(kUi, "IS_FAE_CFG_DEL", false); }
bool CSettingConf::GetIsShowLlfCfgDel() const { return m_pUiConfIni->GetBool(kUi, "IS_SHOW_LLF_CFG_DEL", false); }
bool CSettingConf::GetIsShowCapPerBackgroundColor() const {
    return m_pUiConfIni->GetBool(kUi, "IS_SHOW_CAP_PER_BACKGROUND_COLOR", false);
}
bool CSettingConf::GetIsShowRdtExtDel() const { return m_pUiConfIni->GetBool(kUi, "IS_SHOW_RDT_EXT_DEL", false); }
bool CSettingConf::GetIsShowAutoMpDel() const { return m_pUiConfIni->GetBool(kUi, "IS_SHOW_AUTO_MP_DEL", false); }
bool CSettingConf::GetIsExternalCfgPath() const { return m_pUiConfIni->GetBool("CFG", "IS_EXTERNAL_CFG_PATH", false); }
bool CSettingConf::SetIsExternalCfgPath(BOOL value) {
    return m_pUiConfIni->WriteBool("CFG", "IS_EXTERNAL_CFG_PATH", value);
}

// ---- MainCfg.ini ----

bool CSettingConf::SetToolType() {
    // Written where GetToolType reads it.
    PublicW32::IIniFile mainCfg(PublicW32::GetModulePath() + "\\UI_3\\MainCfg.ini");
    // Takes no value from the caller: the tool type is always put back to 0.
    return mainCfg.WriteInt64("TYPE", "TOOL_TYPE", 0);
}

// ---- private configuration ----

std::string CSettingConf::GetAppTime() const { return PrivateCfgIni()->GetString("APP", "APP_TIME", ""); }
bool CSettingConf::GetIsShowFramCfg() const { return PrivateCfgIni()->GetBool(kDebug, "IS_SHOW_FRAM_CFG", false); }
bool CSettingConf::GetIsConsoleLog() const { return PrivateCfgIni()->GetBool(kDebug, "IS_CONSOLE_LOG", false); }
bool CSettingConf::GetIsReportToOtherTool() const {
    return PrivateCfgIni()->GetBool(kDebug, "IS_REPORT_TO_OTHER_TOOL", false);
}
bool CSettingConf::SetLogPath(const std::string& path) {
    // The check stands first so that && skips the write for a refused path. False therefore means
    // either a refused path or a failed write; the log line tells of the refusal.
    return IsStorablePath(path, "LOG_PATH") && PrivateCfgIni()->WriteString(kDebug, "LOG_PATH", path);
}
// Gives the ID in capitals however it was typed into the file, so "ec3a" comes back as "EC3A".
// Only a to z are changed, whatever the locale; digits and separators stay, and a missing key
// gives an empty text.
std::string CSettingConf::GetSingleSupportFlashId() const {
    std::string id = PrivateCfgIni()->GetString(kDebug, "SINGLE_SUPPORT_FLASH_ID", "");
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return id;
}
// The key is found by its exact spelling. Changed here alone, it would start a second entry and
// leave the one already in the file untouched.
bool CSettingConf::SetIsVirtualPlaenBindBlk(BOOL value) {
    return PrivateCfgIni()->WriteBool(kDebug, "IS_VIRTUAL_PLAEN_BIND_BLK", value);
}
bool CSettingConf::SetIsInheritLgWrCnt(BOOL value) {
    return PrivateCfgIni()->WriteBool(kDebug, "IS_INHERIT_LG_WR_CNT", value);
}
bool CSettingConf::SetIsEraseAllBlk(BOOL value) { return PrivateCfgIni()->WriteBool(kDebug, "IS_ERASE_ALL_BLK", value); }
bool CSettingConf::SetIsTableShareWithCache(BOOL value) {
    return PrivateCfgIni()->WriteBool(kDebug, "IS_TABLE_SHARE_WITH_CACHE", value);
}
bool CSettingConf::SetCsBtCoreType(BYTE value) { return PrivateCfgIni()->WriteByte("BOOT_CFG", "CS_BT_CORE_TYPE", value); }
bool CSettingConf::SetCsBtBootTabNum(BYTE value) {
    return PrivateCfgIni()->WriteByte("BOOT_CFG", "CS_BT_BOOT_TAB_NUM", value);
}
bool CSettingConf::GetCsBtCh3Flag() const { return PrivateCfgIni()->GetBool("BOOT_CFG", "CS_BT_CH3_FLAG", false); }
bool CSettingConf::SetCsBtCh3Flag(BOOL value) { return PrivateCfgIni()->WriteBool("BOOT_CFG", "CS_BT_CH3_FLAG", value); }
int CSettingConf::GetIndexAddr() const { return PrivateCfgIni()->GetHex("RAM_ADDR", "INDEX_ADDR", 0); }
bool CSettingConf::SetMcuType(int value) { return PrivateCfgIni()->WriteInt64("MCU", "MCU_TYPE", value); }
// Names exist for the stored numbers 3, 4 and 5 only. SetMcuType stores any number, and a missing
// key reads as 0, so callers must expect an empty name.
std::string CSettingConf::GetMcuTypeName() const {
    switch (PrivateCfgIni()->GetInt64("MCU", "MCU_TYPE", 0)) {
        case 3: return "VaqTarqXT";
        case 4: return "VaqVoskXT";
        case 5: return "VaqPellHC";
        default: return std::string();
    }
}

// ---- FASet.ini ----

std::string CSettingConf::GetPassWord() const { return m_pFaeSetIni->GetString("APP", "PASS_WORD", ""); }

bool CSettingConf::SetPassWord(const std::string& password) {
    const std::string hashed = pwhash::Hash(password);
    // An empty hash is the sign of failure. Leaving before the write keeps the former password in
    // force.
    if (hashed.empty()) {
        plat::WriteLogLine("field-engineer password not changed: the system could not hash it");
        return false;
    }
    return m_pFaeSetIni->WriteString("APP", "PASS_WORD", hashed);
}

// Not const, because a successful check may rewrite PASS_WORD. The form of the stored value
// decides the comparison: a hash goes to pwhash::Matches alone, anything else is compared as text.
bool CSettingConf::CheckPassWord(const std::string& password) {
    const std::string stored = GetPassWord();
    if (pwhash::IsHashed(stored)) return pwhash::Matches(password, stored);
    // A value an older station kept in the clear: it still opens once, and
    // from then on only its hash is kept.
    if (!pwhash::SameText(password, stored)) return false;
    // The password has already matched, so a failed write is only logged and the check still
    // succeeds. The old value then stays, and the next check comes this way again.
    if (!SetPassWord(password)) plat::WriteLogLine("field-engineer password is still stored in the clear");
    return true;
}

// Any nonzero value is stored as 1: SetWarning(5) writes 1. GetFaeSet reads the same key as a
// number and tests it against 0.
bool CSettingConf::SetWarning(int value) { return m_pFaeSetIni->WriteInt64("OTHER", "WARNING", value != 0 ? 1 : 0); }

// ---- parameter file ----

bool CSettingConf::SetFlashSelect(const std::string& value) {
    return CfgIni()->WriteString(kGeneral, "FLASH_SELECT", value);
}
// The stored flag has the opposite sense of the returned number: true gives 0, false or a missing
// key gives 1.
int CSettingConf::GetIsAutoSelect() const { return CfgIni()->GetBool(kGeneral, "IS_AUTO_SELECT", false) ? 0 : 1; }
// Turns the value round just as GetIsAutoSelect does, so the two agree: 0 is stored as true and
// read back as 0, while 5 is stored as false and read back as 1.
bool CSettingConf::SetIsAutoSelect(BOOL value) { return CfgIni()->WriteBool(kGeneral, "IS_AUTO_SELECT", value == 0); }
bool CSettingConf::GetIsParameterSave() const { return CfgIni()->GetBool(kGeneral, "IS_PARAMETER_SAVE", false); }
bool CSettingConf::SetIsParameterSave(BOOL value) {
    return CfgIni()->WriteBool(kGeneral, "IS_PARAMETER_SAVE", value);
}
std::string CSettingConf::GetTestDescribe() const { return CfgIni()->GetString(kTestProcedure, "TEST_DESCRIBE", ""); }
bool CSettingConf::SetTestDescribe(const std::string& value) {
    return CfgIni()->WriteString(kTestProcedure, "TEST_DESCRIBE", value);
}
// Each of these switches is a write of its own. If one in a series fails, those before it stay
// written, so the caller has to look at every result.
bool CSettingConf::SetIsPretest(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_PRETEST", value); }
bool CSettingConf::SetIsCheckRdtResult(BOOL value) {
    return CfgIni()->WriteBool(kTestProcedure, "IS_CHECK_RDT_RESULT", value);
}
bool CSettingConf::SetIsDownloadIsp(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_DOWNLOAD_ISP", value); }
bool CSettingConf::SetIsRdtTest(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_RDT_TEST", value); }
bool CSettingConf::SetIsLlf(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_LLF", value); }
bool CSettingConf::SetIsRdtVerMatch(BOOL value) {
    return CfgIni()->WriteBool(kTestProcedure, "IS_RDT_VER_MATCH", value);
}
bool CSettingConf::SetIsSpiRdt(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_SPI_RDT", value); }
bool CSettingConf::SetIsDownloadSpi(BOOL value) { return CfgIni()->WriteBool(kTestProcedure, "IS_DOWNLOAD_SPI", value); }
BYTE CSettingConf::GetPlaneNum() const { return CfgIni()->GetByte(kTestProcedure, "PLANE_NUM", 0); }
bool CSettingConf::SetPlaneNum(BYTE value) { return CfgIni()->WriteByte(kTestProcedure, "PLANE_NUM", value); }

// The file holds an index, not the ratio: 1, 2 and 3 stand for 1/16, 1/8 and 1/4. Index 0, a
// missing key and any other number give 1/32.
double CSettingConf::GetSpareRatio() const {
    switch (CfgIni()->GetByte("DISK_STATE", "SPARE_RATIO", 0)) {
        case 1: return 0.0625;
        case 2: return 0.125;
        case 3: return 0.25;
        default: return 0.03125;
    }
}

bool CSettingConf::SetSpareRatio(double ratio) {
    // Index 0 covers 0.03125 and every ratio without an index of its own: 0.1 is stored as 0 and
    // comes back from GetSpareRatio as 0.03125.
    int index = 0;
    // Comparing with == works here because these ratios are powers of two, which a double holds
    // exactly. A ratio such as 0.1 added to the list would not be so dependable when it comes out
    // of a calculation.
    if (ratio == 0.0625)
        index = 1;
    else if (ratio == 0.125)
        index = 2;
    else if (ratio == 0.25)
        index = 3;
    return CfgIni()->WriteInt64("DISK_STATE", "SPARE_RATIO", index);
}

int CSettingConf::GetDiskType() const { return static_cast<int>(CfgIni()->GetInt64("DISK_STATE", "DISK_TYPE", 0)); }
bool CSettingConf::SetDiskType(int value) { return CfgIni()->WriteInt64("DISK_STATE", "DISK_TYPE", value); }
BYTE CSettingConf::GetProducTime() const { return CfgIni()->GetByte("MP_INFO", "PRODUC_TIME", 0); }
bool CSettingConf::SetProducTime(BYTE value) { return CfgIni()->WriteByte("MP_INFO", "PRODUC_TIME", value); }
int CSettingConf::GetFormFactor() const { return static_cast<int>(CfgIni()->GetInt64(kCid, "FORM_FACTOR", 0)); }
bool CSettingConf::SetFormFactor(int value) { return CfgIni()->WriteInt64(kCid, "FORM_FACTOR", value); }
bool CSettingConf::SetMaxSataSpeed(double value) { return CfgIni()->WriteDouble(kCid, "MAX_SATA_SPEED", value); }
bool CSettingConf::SetIsSupportTrim(BOOL value) { return CfgIni()->WriteBool(kCid, "IS_SUPPORT_TRIM", value); }
bool CSettingConf::SetIsSupportSecurity(BOOL value) { return CfgIni()->WriteBool(kCid, "IS_SUPPORT_SECURITY", value); }
bool CSettingConf::SetDisableSsc(BOOL value) { return CfgIni()->WriteBool(kCid, "DISABLE_SSC", value); }
bool CSettingConf::SetEnableHipm(BOOL value) { return CfgIni()->WriteBool(kCid, "ENABLE_HIPM", value); }
bool CSettingConf::SetEnableDipm(BOOL value) { return CfgIni()->WriteBool(kCid, "ENABLE_DIPM", value); }
bool CSettingConf::SetIsSupportDevslp(BOOL value) { return CfgIni()->WriteBool(kCid, "IS_SUPPORT_DEVSLP", value); }
bool CSettingConf::SetIsUseCurRdtThreshold(BOOL value) {
    return CfgIni()->WriteBool("RDT", "IS_USE_CUR_RDT_THRESHOLD", value);
}
std::string CSettingConf::GetMoveLogPath() const { return CfgIni()->GetString(kDebug, "MOVE_LOG_PATH", ""); }
bool CSettingConf::SetMoveLogPath(const std::string& path) {
    // As with LOG_PATH, a refused path never reaches the file and the previous folder stays set.
    return IsStorablePath(path, "MOVE_LOG_PATH") && CfgIni()->WriteString(kDebug, "MOVE_LOG_PATH", path);
}
std::string CSettingConf::GetSaveMpdetailLogPath() const {
    return CfgIni()->GetString(kDebug, "SAVE_MPDETAIL_LOG_PATH", "");
}
bool CSettingConf::SetSaveMpdetailLogPath(const std::string& path) {
    return IsStorablePath(path, "SAVE_MPDETAIL_LOG_PATH") &&
           CfgIni()->WriteString(kDebug, "SAVE_MPDETAIL_LOG_PATH", path);
}
// The switch and SAVE_MPDETAIL_LOG_PATH are separate keys: turning it on sets no path, and storing
// a path does not turn it on.
bool CSettingConf::SetSaveMpdetailLog(BOOL value) { return CfgIni()->WriteBool(kDebug, "SAVE_MPDETAIL_LOG", value); }
