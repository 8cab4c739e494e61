// Production switches of the active parameter set: the test procedure flags,
// the flash selection, [OTHER_CID], the channel and CE map, the transfer
// adjustment and the configured capacity.
#include <charconv>
#include <string>

#include "common/SettingConf.h"
#include "common/Idema.h"
#include "platform/logsink.h"
#include "platform/profile.h"

namespace {

// Reads and writes the production switches of the active parameter file, asking CfgIni for the
// file at the time of the call; one debug switch comes from the private configuration instead.
// Record readers turn flags into 1 or 0 and cut numbers to the width of the field they fill. For
// the drive size, GetDiskCapSectors64 picks one GB figure from GetCapacity and GetBinLevelUi and
// converts it with IdemaSectors, and GetDiskCapSectors narrows the result to 32 bits. Both report
// a refused setting as 0 with the last error set.
const char kTestProc[] = "TEST_PROCEDURE";
const char kOtherCid[] = "OTHER_CID";
const char kDiskCap[] = "DISK_CAP";

}  // namespace

// In 64 bits the rule is exact for every capacity the settings can name;
// below 50 GB the unsigned wrap of the first term cancels out.
ULONGLONG IdemaSectors(ULONGLONG gb) { return (gb - 50) * 1953504ULL + 97696368ULL; }

// A sector of 512 bytes is half a KiB, and two divisions by 1024 give GiB: the 468862128 sectors
// of a 240 GB drive come out as 223.57.
std::string SectorsGibText(ULONGLONG sectors) {
    const double gib = double(sectors) * 0.5 / 1024 / 1024;
    // to_chars does not follow the process locale: always a '.' separator.
    char buf[64];
    // The result code needs no check: the largest 64-bit count gives 8796093022208.00, 16
    // characters, well inside the buffer. to_chars writes no terminator, so the text ends at
    // r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof(buf), gib, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

bool CSettingConf::GetEnFormat() const { return CfgIni()->GetBool(kTestProc, "EN_FORMAT", false); }
bool CSettingConf::GetIsPretest() const { return CfgIni()->GetBool(kTestProc, "IS_PRETEST", false); }
bool CSettingConf::GetIsRecurrence() const { return CfgIni()->GetBool(kTestProc, "IS_RECURRENCE", false); }
void CSettingConf::SetIsRecurrence(BOOL value) { CfgIni()->WriteBool(kTestProc, "IS_RECURRENCE", value); }

// SetScanType holds the reverse of this table, and the two must change together. The stored number
// is cut to a byte first, so 257 acts as 1; a byte outside 1 to 4 gives kind 2.
BYTE CSettingConf::GetScanType() const {
    // The file keeps a small stored number; the rest of the station works with the scan kind.
    switch (static_cast<BYTE>(CfgIni()->GetInt64(kTestProc, "SCAN_TYPE", 0))) {
        case 1: return 1;
        case 2: return 7;
        case 3: return 5;
        case 4: return 4;
        default: return 2;
    }
}

// Kind 2 has no case of its own: it is stored as 0, which GetScanType turns back into 2. An
// unlisted kind such as 6 goes the same way and also comes back as 2.
void CSettingConf::SetScanType(BYTE scanKind) {
    std::int64_t stored;
    switch (scanKind) {
        case 1: stored = 1; break;
        case 4: stored = 4; break;
        case 5: stored = 3; break;
        case 7: stored = 2; break;
        default: stored = 0; break;
    }
    CfgIni()->WriteInt64(kTestProc, "SCAN_TYPE", stored);
}

bool CSettingConf::GetIsNeedLogFile() const { return CfgIni()->GetBool(kTestProc, "IS_NEED_LOG_FILE", false); }
void CSettingConf::SetIsNeedLogFile(BOOL value) { CfgIni()->WriteBool(kTestProc, "IS_NEED_LOG_FILE", value); }
bool CSettingConf::GetIsCheckRdtResult() const { return CfgIni()->GetBool(kTestProc, "IS_CHECK_RDT_RESULT", false); }
bool CSettingConf::GetIsDownloadIsp() const { return CfgIni()->GetBool(kTestProc, "IS_DOWNLOAD_ISP", false); }
bool CSettingConf::GetIsRdtTest() const { return CfgIni()->GetBool(kTestProc, "IS_RDT_TEST", false); }
bool CSettingConf::GetIsLlf() const { return CfgIni()->GetBool(kTestProc, "IS_LLF", false); }
bool CSettingConf::GetIsRdtVerMatch() const { return CfgIni()->GetBool(kTestProc, "IS_RDT_VER_MATCH", false); }
bool CSettingConf::GetIsSpiRdt() const { return CfgIni()->GetBool(kTestProc, "IS_SPI_RDT", false); }
bool CSettingConf::GetIsDownloadSpi() const { return CfgIni()->GetBool(kTestProc, "IS_DOWNLOAD_SPI", false); }
std::string CSettingConf::GetFlashSelect() const { return CfgIni()->GetString("GENERAL", "FLASH_SELECT", ""); }

bool CSettingConf::GetIsUseCurRdtThreshold() const {
    return CfgIni()->GetBool("RDT", "IS_USE_CUR_RDT_THRESHOLD", false);
}

std::string CSettingConf::GetCsBtFastBoot() const { return CfgIni()->GetString("BOOT_CFG", "CS_BT_FAST_BOOT", ""); }

// Unlike its neighbours, this switch is read from the private configuration, not from the
// parameter file.
bool CSettingConf::GetIsUseGaussianDistribution() const {
    return PrivateCfgIni()->GetBool("DEBUG", "IS_USE_GAUSSIAN_DISTRIBUTION", false);
}

_STR_OTHER_CID CSettingConf::GetOtherCid() const {
    const plat::ProfileReadScope scope;
    const IniPtr ini = CfgIni();
    auto flag = [&](const char* key) -> BOOL { return ini->GetBool(kOtherCid, key, false) ? 1 : 0; };
    auto num = [&](const char* key) { return ini->GetInt64(kOtherCid, key, 0); };

    _STR_OTHER_CID rec;
    rec.IS_FIX_DEVICE_TEMP = flag("IS_FIX_DEVICE_TEMP");
    // The casts keep only the low bits: -1 read from the file becomes 65535 in a WORD field and
    // 255 in a BYTE field.
    rec.ADJUST_TEMP = static_cast<WORD>(num("ADJUST_TEMP"));
    rec.IS_MAX_TEMP_AT_54 = flag("IS_MAX_TEMP_AT_54");
    rec.MAX_TEMPERATURE = static_cast<WORD>(num("MAX_TEMPERATURE"));
    rec.IS_CACHE_RB_SCAN = flag("IS_CACHE_RB_SCAN");
    rec.CACHE_RB_SCAN_SPEED = static_cast<WORD>(num("CACHE_RB_SCAN_SPEED"));
    rec.IS_DISABLE_SMART_C7 = flag("IS_DISABLE_SMART_C7");
    rec.SMART_C3 = static_cast<BYTE>(num("SMART_C3"));
    rec.SMART_C4 = static_cast<BYTE>(num("SMART_C4"));
    rec.SMART_C5 = static_cast<BYTE>(num("SMART_C5"));
    rec.SMART_C6 = static_cast<BYTE>(num("SMART_C6"));
    rec.SMART_C7 = static_cast<BYTE>(num("SMART_C7"));
    rec.SMART_05 = static_cast<BYTE>(num("SMART_05"));
    rec.SMART_A3 = static_cast<BYTE>(num("SMART_A3"));
    rec.SMART_B5 = static_cast<BYTE>(num("SMART_B5"));
    rec.SMART_B6 = static_cast<BYTE>(num("SMART_B6"));
    rec.SMART_A9 = static_cast<BYTE>(num("SMART_A9"));
    return rec;
}

// The record is inverted against the file: 0 marks a channel or CE that is switched on and 0xFF
// one that is not, so IS_CH3 true gives IS_CH[3] = 0. SetChCeMap turns it back. A null record is
// ignored.
void CSettingConf::GetChCeMap(_STR_CH_CE_MAP* out) const {
    if (!out) return;
    const plat::ProfileReadScope scope;
    const IniPtr ini = CfgIni();
    out->IS_CH_CE_MAP = 0;
    for (BYTE& b : out->IS_CH) b = 0xFF;
    for (BYTE& b : out->IS_CE) b = 0xFF;

    // The states are read whether or not the map is switched on.
    out->IS_CH_CE_MAP = ini->GetBool(kTestProc, "IS_CH_CE_MAP", false) ? 1 : 0;
    for (std::size_t i = 0; i < CH_CE_MAP_CH_COUNT; ++i)
        out->IS_CH[i] = ini->GetBool(kTestProc, "IS_CH" + std::to_string(i), false) ? 0 : 0xFF;
    for (std::size_t j = 0; j < CH_CE_MAP_CE_COUNT; ++j)
        out->IS_CE[j] = ini->GetBool(kTestProc, "IS_CE" + std::to_string(j), false) ? 0 : 0xFF;
}

void CSettingConf::GetTranAdj(_STR_TRAN_ADJ* out) const {
    if (!out) return;
    const IniPtr ini = CfgIni();
    out->IS_TRAN_ADJ = ini->GetBool(kTestProc, "IS_TRAN_ADJ", false) ? 1 : 0;
    out->IS_ADJ_RANDOM_ENABLE = ini->GetBool(kTestProc, "IS_ADJ_RANDOM_ENABLE", false) ? 1 : 0;
    out->IS_ADJ_WARNING = ini->GetBool(kTestProc, "IS_ADJ_WARNING", false) ? 1 : 0;
    out->TRAN_ADJ_MAX_ECC = static_cast<WORD>(ini->GetInt64(kTestProc, "TRAN_ADJ_MAX_ECC", 0));
}

_STR_CAPACITY_INFO CSettingConf::GetCapacity() const {
    // Up to some fifty keys of one file: checked against the disk once, and
    // all of them from the same version of it.
    const plat::ProfileReadScope scope;
    const IniPtr ini = CfgIni();
    _STR_CAPACITY_INFO rec;
    rec.CAP_TYPE = static_cast<DWORD>(ini->GetInt64(kDiskCap, "CAP_TYPE", 0));
    rec.MANUAL_DISK_SIZE = static_cast<ULONGLONG>(ini->GetInt64(kDiskCap, "MANUAL_DISK_SIZE", 0));
    // The count is a byte: 300 offers 44 capacities.
    const BYTE count = static_cast<BYTE>(ini->GetInt64(kDiskCap, "CAP_CNT", 0));
    rec.CAP.reserve(count);
    // A key that cannot be found still adds a 0, so position i in CAP matches the key CAP_i.
    for (unsigned i = 0; i < count; ++i)
        rec.CAP.push_back(static_cast<ULONGLONG>(ini->GetInt64(kDiskCap, "CAP_" + std::to_string(i), 0)));
    rec.SELECT_DISK_SIZE = static_cast<ULONGLONG>(ini->GetInt64(kDiskCap, "SELECT_DISK_SIZE", 0));
    return rec;
}

// This scope spans both records, so the capacity choice and the BIN levels come from one state of
// the file even though GetCapacity opens a scope of its own.
ULONGLONG CSettingConf::GetDiskCapSectors64() const {
    const plat::ProfileReadScope scope;
    const _STR_CAPACITY_INFO cap = GetCapacity();
    _STR_BIN_LEVEL_UI bin;
    GetBinLevelUi(bin);

    ULONGLONG gb;
    // Type 2 takes the manual size. The BIN levels count only for type 0 with OPEN_BIN_LEVEL set;
    // every other case, type 1 included, uses the selected size.
    if (cap.CAP_TYPE == 2) {
        gb = static_cast<DWORD>(cap.MANUAL_DISK_SIZE);
    } else if (cap.CAP_TYPE == 0 && bin.OPEN_BIN_LEVEL) {
        const unsigned level = bin.MAX_BIN_LEVEL;
        // Levels count from 1 and the array from 0, so level 3 reads EDIT_LEVEL[2]. Without this
        // test level 0 would wrap to a huge index.
        if (level < 1 || level > BIN_LEVEL_COUNT) {
            plat::WriteLogLine("Settings: [BIN_LEVLE_UI] MAX_BIN_LEVEL " + std::to_string(level) +
                               " names no BIN level (1 to 16); no capacity configured");
            // Set after the log line, so that nothing done while logging can replace the code the
            // caller reads.
            plat::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        gb = bin.EDIT_LEVEL[level - 1];
    } else {
        gb = static_cast<DWORD>(cap.SELECT_DISK_SIZE);
    }
    // A size of 480 GB gives 430 * 1953504 + 97696368 = 937703088 sectors. A size of 0 GB still
    // gives 21168, so 0 is returned only for a refused BIN level.
    return IdemaSectors(gb);
}

// The largest size that fits is 2198 GB with 4293822960 sectors; 2199 GB needs 4295776464 and is
// refused. A 0 from GetDiskCapSectors64 passes through with the last error it set.
DWORD CSettingConf::GetDiskCapSectors() const {
    const ULONGLONG sectors = GetDiskCapSectors64();
    if (sectors > 0xFFFFFFFFULL) {
        // A wrapped count would give a drive of a few hundred MB; refuse instead.
        plat::WriteLogLine("Settings: the configured capacity (" + std::to_string(sectors) +
                           " sectors) does not fit a 32-bit sector count");
        plat::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<DWORD>(sectors);
}

// Gives 1 only when both switches are on and K1_SUPPORT_SELECT_PLAN is 0; a non-zero value there
// turns the answer to 0.
int CSettingConf::IsRdtTestAndLlf() const {
    if (!GetIsRdtTest() || !GetIsLlf()) return 0;
    // The field-engineer settings are read only when both switches are on.
    return GetFaeSet().K1_SUPPORT_SELECT_PLAN == 0 ? 1 : 0;
}
