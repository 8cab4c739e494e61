// The configuration manager's accessors that only the debug build of the
// mirror-data library carries: the machine link, more boot, application,
// debug and RAM-address keys of the private configuration, the bridge-chip
// update paths, the update tool's settings, the flash-model path, and the
// private configuration's name by parameter file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "platform/appdata.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/tempdir.h"

namespace {

constexpr char kMachine[] = "MACHINE_CFG";
constexpr char kBoot[] = "BOOT_CFG";
constexpr char kApp[] = "APP_CFG";
constexpr char kDebug[] = "DEBUG";
constexpr char kRam[] = "RAM_ADDR";
constexpr char kJm[] = "JM_UPDATE";

// The name that follows the parameter file named in UI.conf: a virtual
// drive's set ("_Virtual" in its name) has a private configuration of its own.
std::string DebugPrivateCfgName() {
    // A missing key and a path without a file name both come out as an empty name, which selects
    // the plain PrivateCfg.dat.
    PublicW32::IIniFile uiConf(PublicW32::GetModulePath() + "\\UI_3\\UI.conf");
    const std::string name = PublicW32::GetFileNameFromPath(uiConf.GetString("CFG", "CFG_PATH", ""));
    if (name.empty()) return "PrivateCfg.dat";
    // Only the file name is searched, so "_Virtual" in a folder name has no effect. The match is
    // case-sensitive: "Set_Virtual.ini" gives PrivateCfg_Virtual.dat, while "Set_virtual.ini"
    // gives PrivateCfg_Real.dat.
    return name.find("_Virtual") != std::string::npos ? "PrivateCfg_Virtual.dat" : "PrivateCfg_Real.dat";
}

// Installed when the library is loaded, before any manager exists.
[[maybe_unused]] const bool g_debugRuleSet = (CSettingConf::SetPrivateCfgNameRule(&DebugPrivateCfgName), true);

// An address of 32 bits in hexadecimal text, default 0. Not GetHex: it
// stops at the largest signed value, which would turn the all-ones "no
// address" mark and every address from 0x80000000 into 0x7FFFFFFF.
DWORD HexAddress(const PublicW32::IIniFile& ini, const char* section, const std::string& key) {
    return ini.GetHexU32(section, key, 0);
}

// Reads the five keys formed by the prefix and the digits 0 to 4, and keeps the usable addresses
// in key order. Skipped entries leave no gap, so a position in the list is not the key's digit:
// with 0x1000 under 0, nothing under 1 and 0x2000 under 2, the result is {0x1000, 0x2000}. The
// list is empty when no key is usable.
std::vector<DWORD> ScanRamList(const PublicW32::IIniFile& ini, const char* prefix) {
    std::vector<DWORD> list;
    for (int i = 0; i < 5; ++i) {
        const DWORD v = HexAddress(ini, kRam, prefix + std::to_string(i));
        // HexAddress gives 0 for a missing key, so 0 has to count as "not set" here, just like the
        // all-ones mark.
        if (v != 0 && v != 0xFFFFFFFFu) list.push_back(v);
    }
    return list;
}

// The user's drop folder (where the update tool looks): made 0700 when
// missing, and used only when it is private to the user.
bool PrivateDropFolder(const std::string& stationDir) {
    // mkdir and CheckPrivateDir take the host form of the path, while CreateMultiDir and
    // GetParentPath work on the station form, so both are needed below.
    const std::string host = plat::ToHostPath(stationDir);
    // The plain mkdir is tried first. If it fails for a reason other than an existing entry, such
    // as a missing parent, the parents are made and mkdir is tried once more. The last folder is
    // made by mkdir in both cases, so that it gets mode 0700.
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) {
        if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(stationDir)) || ::mkdir(host.c_str(), 0700) != 0)
            return false;
    }
    std::string why;
    // EEXIST above says only that something has this name, not whose it is or who may enter it.
    // The check therefore runs for a folder found in place as well as for a new one, and a refusal
    // is logged with its reason.
    if (!plat::CheckPrivateDir(host, &why)) {
        plat::WriteLogLine("Settings: update-tool copy not left: " + why);
        return false;
    }
    return true;
}

}  // namespace

bool CSettingConf::GetEnSerial() const { return PrivateCfgIni()->GetBool(kMachine, "EN_SERIAL", false); }
void CSettingConf::SetEnSerial(BOOL value) { PrivateCfgIni()->WriteBool(kMachine, "EN_SERIAL", value); }
bool CSettingConf::GetEnSocket() const { return PrivateCfgIni()->GetBool(kMachine, "EN_SOCKET", false); }
void CSettingConf::SetEnSocket(BOOL value) { PrivateCfgIni()->WriteBool(kMachine, "EN_SOCKET", value); }

// Defines a getter and setter pair for one key. The value travels as a 64-bit number so that the
// upper half of the DWORD range stays positive: 0xC0A80001 is handed over as 3232235521, not as a
// negative number. On reading, the cast keeps the low 32 bits, and a missing key gives 0.
#define STATION_U32_KEY(Name, section, key)                                                            \
    DWORD CSettingConf::Get##Name() const {                                                            \
        return static_cast<DWORD>(PrivateCfgIni()->GetInt64(section, key, 0));                         \
    }                                                                                                  \
    void CSettingConf::Set##Name(DWORD value) { PrivateCfgIni()->WriteInt64(section, key, value); }

STATION_U32_KEY(SerialPort, kMachine, "SERIAL_PORT")
STATION_U32_KEY(SerialBaudrate, kMachine, "SERIAL_BAUDRATE")
STATION_U32_KEY(SocketIpaddr, kMachine, "SOCKET_IPADDR")
STATION_U32_KEY(SocketPort, kMachine, "SOCKET_PORT")
STATION_U32_KEY(OnlineTime, kMachine, "ONLINE_TIME")
STATION_U32_KEY(OnlineTimeout, kMachine, "ONLINE_TIMEOUT")
#undef STATION_U32_KEY

#define STATION_NARROW_KEY(Type, Name, section, key)                                                   \
    Type CSettingConf::Get##Name() const {                                                             \
        return static_cast<Type>(PrivateCfgIni()->GetInt64(section, key, 0));                          \
    }                                                                                                  \
    void CSettingConf::Set##Name(Type value) { PrivateCfgIni()->WriteInt64(section, key, value); }

STATION_NARROW_KEY(BYTE, CmdProto, kMachine, "CMD_PROTO")
STATION_NARROW_KEY(WORD, DmaLen, kApp, "DMA_LEN")
STATION_NARROW_KEY(WORD, AlgEcc, kApp, "ALG_ECC")
STATION_NARROW_KEY(BYTE, BootCePos, kApp, "BOOT_CE_POS")
STATION_NARROW_KEY(BYTE, BootChPos, kApp, "BOOT_CH_POS")
STATION_NARROW_KEY(BYTE, BootNum, kApp, "BOOT_NUM")
STATION_NARROW_KEY(BYTE, AlgTableNum, kApp, "ALG_TABLE_NUM")
STATION_NARROW_KEY(WORD, HighFormatTableEcc, kApp, "HIGH_FORMAT_TABLE_ECC")
STATION_NARROW_KEY(WORD, BootEcc, kApp, "BOOT_ECC")
STATION_NARROW_KEY(int, BadColType, kApp, "BAD_COL_TYPE")
STATION_NARROW_KEY(int, BadColScanType, kApp, "BAD_COL_SCAN_TYPE")
STATION_NARROW_KEY(WORD, BlkNum, kDebug, "BLK_NUM")
STATION_NARROW_KEY(int, H2Mode, kDebug, "H2_MODE")
#undef STATION_NARROW_KEY

BYTE CSettingConf::GetCsBtG3SegNum() const { return PrivateCfgIni()->GetByte(kBoot, "CS_BT_G3_SEG_NUM", 0); }
void CSettingConf::SetCsBtG3SegNum(BYTE value) { PrivateCfgIni()->WriteByte(kBoot, "CS_BT_G3_SEG_NUM", value); }
BYTE CSettingConf::GetCsBtG0SegNum() const { return PrivateCfgIni()->GetByte(kBoot, "CS_BT_G0_SEG_NUM", 0); }
void CSettingConf::SetCsBtG0SegNum(BYTE value) { PrivateCfgIni()->WriteByte(kBoot, "CS_BT_G0_SEG_NUM", value); }

void CSettingConf::SetAlgType(int value) { PrivateCfgIni()->WriteInt64(kApp, "ALG_TYPE", value); }

// Turns the stored code into a fraction: code 1 gives 0.2, code 4 gives 0.5 and code 8 gives 0.9.
// Code 0, a missing key and codes above 8 all give 0.1. The cast to BYTE comes before the range
// test, so a stored 257 counts as code 1.
double CSettingConf::GetAlgCapPercent() const {
    const auto code = static_cast<BYTE>(PrivateCfgIni()->GetInt64(kApp, "ALG_CAP_PERCENT", 0));
    // Dividing by 10.0 yields the same double as the literal tenth in SetAlgCapPercent. A value
    // read here and saved again therefore keeps its code.
    return code >= 1 && code <= 8 ? (code + 1) / 10.0 : 0.1;
}

// Stores the index of the first bound that is not below the fraction, so a value between two
// tenths is rounded up: 0.25 passes 0.1 and 0.2, stops at 0.3 and is saved as code 2, which
// GetAlgCapPercent reads back as 0.3.
void CSettingConf::SetAlgCapPercent(double fraction) {
    // Each bound is the double nearest its tenth; above 0.9 wraps to code 0.
    static const double kBounds[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    int code = 0;
    for (int i = 0; i < 9; ++i) {
        // The comparison includes equality so that an exact tenth keeps its own code: 0.5 stops at
        // index 4, which reads back as 0.5. With a plain "less than" it would move up to 0.6.
        if (fraction <= kBounds[i]) {
            code = i;
            break;
        }
    }
    PrivateCfgIni()->WriteInt64(kApp, "ALG_CAP_PERCENT", code);
}

bool CSettingConf::GetIsUseBadCol() const { return PrivateCfgIni()->GetBool(kApp, "IS_USE_BAD_COL", false); }
void CSettingConf::SetIsUseBadCol(BOOL value) { PrivateCfgIni()->WriteBool(kApp, "IS_USE_BAD_COL", value); }

// The section here is "APP", which is not the "APP_CFG" section that kApp names.
void CSettingConf::SetSubVer(const std::string& value) { PrivateCfgIni()->WriteString("APP", "SUB_VER", value); }
std::string CSettingConf::GetLogPath() const { return PrivateCfgIni()->GetString(kDebug, "LOG_PATH", ""); }
void CSettingConf::SetLogOutputMode(int value) { PrivateCfgIni()->WriteInt64(kDebug, "LOG_OUTPUT_MODE", value); }
void CSettingConf::SetDebugMode(BYTE value) { PrivateCfgIni()->WriteInt64(kDebug, "DEBUG_MODE", value); }
void CSettingConf::SetEnableSlcAlgDebug(BOOL value) { PrivateCfgIni()->WriteBool(kDebug, "ENABLE_SLC_ALG_DEBUG", value); }
void CSettingConf::SetEnableDwa(BOOL value) { PrivateCfgIni()->WriteBool(kDebug, "ENABLE_DWA", value); }
void CSettingConf::SetIsWriteSataLog(BOOL value) { PrivateCfgIni()->WriteBool(kDebug, "IS_WRITE_SATA_LOG", value); }
void CSettingConf::SetIsVmcTable(BOOL value) { PrivateCfgIni()->WriteBool(kDebug, "IS_VMC_TABLE", value); }
void CSettingConf::SetTabzoneUserDataLen(BYTE value) {
    PrivateCfgIni()->WriteInt64(kDebug, "TABZONE_USER_DATA_LEN", value);
}
void CSettingConf::SetDatazoneUserDataLen(BYTE value) {
    PrivateCfgIni()->WriteInt64(kDebug, "DATAZONE_USER_DATA_LEN", value);
}
void CSettingConf::SetAdvancePointMaxBlkNo(DWORD value) {
    PrivateCfgIni()->WriteInt64(kDebug, "ADVANCE_POINT_MAX_BLK_NO", value);
}
// The reader asks for the key with a trailing blank; the INI layer matches
// names without surrounding blanks, so both meet in one entry.
void CSettingConf::SetAdvancePointMaxPageNo(DWORD value) {
    PrivateCfgIni()->WriteInt64(kDebug, "ADVANCE_POINT_MAX_PAGE_NO", value);
}
void CSettingConf::SetOpenBlkUserData(const std::string& value) {
    PrivateCfgIni()->WriteString(kDebug, "OPEN_BLK_USER_DATA", value);
}
void CSettingConf::SetCreateBadblk(BOOL value) { PrivateCfgIni()->WriteBool(kDebug, "CREATE_BADBLK", value); }
void CSettingConf::SetSelectCh(DWORD value) { PrivateCfgIni()->WriteInt64(kDebug, "SELECT_CH", value); }
void CSettingConf::SetSelectCe(DWORD value) { PrivateCfgIni()->WriteInt64(kDebug, "SELECT_CE", value); }
void CSettingConf::SetSelectLun(DWORD value) { PrivateCfgIni()->WriteInt64(kDebug, "SELECT_LUN", value); }
void CSettingConf::SetEnableRandomBadblk(BOOL value) {
    PrivateCfgIni()->WriteBool(kDebug, "ENABLE_RANDOM_BADBLK", value);
}
void CSettingConf::SetRandomBadblkNum(WORD value) { PrivateCfgIni()->WriteInt64(kDebug, "RANDOM_BADBLK_NUM", value); }

// Read through HexAddress, so an address from 0x80000000 up comes back whole. A missing key gives
// 0.
DWORD CSettingConf::GetSuperIndexAddr() const {
    return HexAddress(*PrivateCfgIni(), kRam, "SUPER_INDEX_ADDR");
}
// The minimum and maximum lists are filtered separately by ScanRamList, each by its own keys, so
// their lengths can differ.
std::vector<DWORD> CSettingConf::GetScanRamAddrMin() const { return ScanRamList(*PrivateCfgIni(), "SCAN_RAM_ADDR_MIN_"); }
std::vector<DWORD> CSettingConf::GetScanRamAddrMax() const { return ScanRamList(*PrivateCfgIni(), "SCAN_RAM_ADDR_MAX_"); }
DWORD CSettingConf::GetMaxRowAddrVal() const {
    return HexAddress(*PrivateCfgIni(), "OFFICIAL_ALG_ADDR", "MAX_ROW_ADDR_VAL");
}
// The cast hands the 32 bits over as a signed number, so 0xFFFFFFFF goes in as -1. The bits do not
// change, and GetMaxRowAddrVal reads them as unsigned.
void CSettingConf::SetMaxRowAddrVal(DWORD value) {
    PrivateCfgIni()->WriteHex("OFFICIAL_ALG_ADDR", "MAX_ROW_ADDR_VAL", static_cast<std::int32_t>(value));
}

// The lock is held until the text has been assigned to out, so a SetJmCfgPath on another thread
// cannot come in between. The mutex is recursive: a thread that already holds the settings lock
// may call this without blocking itself. The three path accessors below follow the same rule.
void CSettingConf::GetJmCfgPath(std::string& out) const {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    out = PrivateCfgIni()->GetString(kJm, "JM_CFG_PATH", "");
}
void CSettingConf::SetJmCfgPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    PrivateCfgIni()->WriteString(kJm, "JM_CFG_PATH", path);
}
void CSettingConf::GetFwPath(std::string& out) const {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    out = PrivateCfgIni()->GetString(kJm, "FW_PATH", "");
}
void CSettingConf::SetFwPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    PrivateCfgIni()->WriteString(kJm, "FW_PATH", path);
}

// This key comes from CfgIni, not from the private configuration that most accessors here use. A
// missing key reads as false.
bool CSettingConf::GetIsScanRam() const { return CfgIni()->GetBool("TEST_PROCEDURE", "IS_SCAN_RAM", false); }
bool CSettingConf::GetIsOpenAutoMp() const { return m_pUiConfIni->GetBool("UI", "IS_OPEN_AUTO_MP", false); }

void CSettingConf::SetPublicCfgPath(const std::string& path) {
    const std::string file = PublicW32::GetModulePath() + "\\public\\Conf\\PublicConf.ini";
    // Without an existing PublicConf.ini the call does nothing and reports nothing, so the path is
    // not saved and no new file with this single key appears.
    if (!PublicW32::IsFileExist(file)) return;
    PublicW32::IIniFile(file).WriteString("PUBLIC_CFG_PATH", "FLASH_MODEL_CFG_PATH", path);
}

// Saves the record in two steps: its fields go into the update configuration, then the text of
// Setting.ini is copied to the drop folder. The settings lock is held through both, so another
// thread that takes the lock cannot change the settings between the writes and the copy. The copy
// can be left out or fail while the saved fields stay as written, and the caller gets no result
// that tells the difference.
void CSettingConf::SetUpdateToolConfig(const _STR_UPDATE_TOOL_CFG& rec) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const PublicW32::IIniFile& ini = *m_pUpdateCfgIni;
    ini.WriteBool("PRODUCT_INFO", "IS_PRODUCT_MODIFY", rec.IS_PRODUCT_MODIFY);
    ini.WriteString("PRODUCT_INFO", "PRODUCT_NAME", rec.PRODUCT_NAME);
    ini.WriteString("PRODUCT_INFO", "VENDOR_INFO", rec.VENDOR_INFO);
    ini.WriteString("PRODUCT_INFO", "FW_VERSION", rec.FW_VERSION);
    ini.WriteBool("SN_INFO", "IS_SN_MODIFY", rec.IS_SN_MODIFY);
    ini.WriteInt64("SN_INFO", "SN_TYPE", rec.SN_TYPE);
    ini.WriteInt64("SN_INFO", "SN_LEN", rec.SN_LEN);
    ini.WriteString("SN_INFO", "START_SN", rec.START_SN);
    ini.WriteString("SN_INFO", "END_SN", rec.END_SN);
    ini.WriteString("SN_INFO", "SN_MASK", rec.SN_MASK);
    ini.WriteBool("SMART_INFO", "IS_CLEAR_SMART", rec.IS_CLEAR_SMART);

    // The copy goes where the update tool drops its own for the station to
    // take over (GetUpdateToolConfig), never to a shared temporary folder.
    const std::string setting = PublicW32::GetModulePath() + "\\UpDateCfg\\Setting.ini";
    const std::string drop = GetDropFilePath("VIUpdateToolConfig.ini");
    // An empty drop path or a missing Setting.ini ends the call quietly; the fields above have
    // been written by then.
    if (drop.empty() || !PublicW32::IsFileExist(setting)) return;
    std::string content;
    // Setting.ini is loaded before the folder is touched, so an unreadable file does not leave a
    // newly made, empty drop folder behind. A folder that PrivateDropFolder refuses stops the copy
    // before anything is written into it.
    if (!PublicW32::LoadFileToString(setting, content) || !PrivateDropFolder(PublicW32::GetParentPath(drop))) return;
    if (!plat::ReplaceFileContent(drop, content))
        plat::WriteLogLine("Settings: update-tool copy not written: " + drop);
}

void CSettingConf::ClearStringMap() {
    // The map is changed under the settings lock, so code that uses it under the same lock does
    // not see it half cleared.
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    if (!m_mapString.empty()) m_mapString.clear();
}
