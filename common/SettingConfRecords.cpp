// Whole-section writers (and the operator program's own readers) of the
// parameter file, the BIN threshold file, FASet.ini and the private
// configuration, and the folder setters of the flash-model configuration.
#include <cstdlib>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace {

// Writes whole records back to the files, key by key, and reads a few of them for the operator
// program. Each record setter passes its fields through a WriteRun, which attempts every write and
// reports one combined result; a false result therefore does not mean that the file is unchanged.
// Key names, numbering and value forms have to match the readers, some of which live beside the
// other settings code. The flash-model setters share SetFlashModelPath, which prepares the path
// and writes it to the configuration copy.
const char kTestProcedure[] = "TEST_PROCEDURE";
const char kCid[] = "CID";
const char kRdt[] = "RDT";

// Collects the results of a run of writes: every write is made, and the
// run fails when any one did.
class WriteRun {
public:
    // Only a reference is kept, so the file object must outlive the run. The setters that use an
    // IniPtr declare it before the run, which makes it go away after the run.
    explicit WriteRun(const PublicW32::IIniFile& ini) : m_ini(ini) {}
    void Bool(const char* section, const std::string& key, BOOL v) { Note(m_ini.WriteBool(section, key, v)); }
    void Int(const char* section, const std::string& key, std::int64_t v) { Note(m_ini.WriteInt64(section, key, v)); }
    void Byte(const char* section, const std::string& key, BYTE v) { Note(m_ini.WriteByte(section, key, v)); }
    void Hex(const char* section, const std::string& key, std::int32_t v) { Note(m_ini.WriteHex(section, key, v)); }
    void Double(const char* section, const std::string& key, double v) { Note(m_ini.WriteDouble(section, key, v)); }
    void Text(const char* section, const std::string& key, const std::string& v) {
        Note(m_ini.WriteString(section, key, v));
    }
    // The write has already happened when its result arrives as the argument, so the short circuit
    // skips no write. Once false, the result stays false.
    void Note(bool ok) { m_ok = m_ok && ok; }
    bool Ok() const { return m_ok; }

private:
    const PublicW32::IIniFile& m_ini;
    bool m_ok = true;
};

// 1 for a flag written as a number.
std::int64_t AsOneOrZero(BOOL v) { return v != 0 ? 1 : 0; }

// The reverse of TransferMode in the protocol reader. A mode with its top bit set is written as a
// negative number, and ParseDecimal32 negates it modulo 2^32 back to the same value.
std::string ModeText(DWORD mode) {
    return mode == PROTOCOL_MODE_DISABLED ? std::string("Disable") : std::to_string(static_cast<int>(mode));
}

// The file keeps the index of a driving value; an index past the table reads
// as the weakest driving.
BYTE DrivingOfIndex(BYTE index) {
    // Index 0 gives the base value, and each further index adds one step.
    return index < FLASH_IO_DRIVING_COUNT ? static_cast<BYTE>(FLASH_IO_DRIVING_BASE + FLASH_IO_DRIVING_STEP * index)
                                          : FLASH_IO_DRIVING_BASE;
}

// Truncating toward zero; a value below 51 gives the low byte of a negative
// quotient, which reads back as 51.
BYTE IndexOfDriving(BYTE driving) {
    // A value between two table entries falls to the lower one. A value beyond the table gives an
    // index that DrivingOfIndex no longer accepts, so it reads back as the base value.
    return static_cast<BYTE>((static_cast<int>(driving) - FLASH_IO_DRIVING_BASE) / FLASH_IO_DRIVING_STEP);
}

// Stops at the field size as well as at the first zero byte, so a field filled to its last
// character is not read past its end.
std::string FixedText(const char* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return std::string(field, n);
}

}  // namespace

// ---- parameter file ----

bool CSettingConf::SetOtherCid(const _STR_OTHER_CID& r) {
    // The keys are those GetOtherCid reads; renaming one on a single side would make the reader
    // fall back to 0 or false.
    const IniPtr ini = CfgIni();
    const char* s = "OTHER_CID";
    WriteRun w(*ini);
    w.Bool(s, "IS_FIX_DEVICE_TEMP", r.IS_FIX_DEVICE_TEMP);
    w.Int(s, "ADJUST_TEMP", r.ADJUST_TEMP);
    w.Bool(s, "IS_MAX_TEMP_AT_54", r.IS_MAX_TEMP_AT_54);
    w.Int(s, "MAX_TEMPERATURE", r.MAX_TEMPERATURE);
    w.Bool(s, "IS_CACHE_RB_SCAN", r.IS_CACHE_RB_SCAN);
    w.Int(s, "CACHE_RB_SCAN_SPEED", r.CACHE_RB_SCAN_SPEED);
    w.Bool(s, "IS_DISABLE_SMART_C7", r.IS_DISABLE_SMART_C7);
    w.Int(s, "SMART_C3", r.SMART_C3);
    w.Int(s, "SMART_C4", r.SMART_C4);
    w.Int(s, "SMART_C5", r.SMART_C5);
    w.Int(s, "SMART_C6", r.SMART_C6);
    w.Int(s, "SMART_C7", r.SMART_C7);
    w.Int(s, "SMART_05", r.SMART_05);
    w.Int(s, "SMART_A3", r.SMART_A3);
    w.Int(s, "SMART_B5", r.SMART_B5);
    w.Int(s, "SMART_B6", r.SMART_B6);
    w.Int(s, "SMART_A9", r.SMART_A9);
    return w.Ok();
}

bool CSettingConf::SetRdtParam(const _STR_RDT_PARAM& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    // The signed cast writes a value from 0x80000000 up as a negative number. GetRdtParam casts it
    // back to a DWORD and gets the same 32 bits.
    w.Int(kRdt, "REF_MODE", static_cast<std::int32_t>(r.REF_MODE));
    w.Int(kRdt, "SLC_LOOP", r.SLC_LOOP);
    w.Int(kRdt, "TLC_LOOP", r.TLC_LOOP);
    w.Int(kRdt, "SLC_ECC_TH", r.SLC_ECC_TH);
    w.Int(kRdt, "TLC_ECC_TH", r.TLC_ECC_TH);
    w.Bool(kRdt, "IS_ERASE", r.IS_ERASE);
    w.Bool(kRdt, "IS_PROGRAM", r.IS_PROGRAM);
    w.Bool(kRdt, "IS_READ", r.IS_READ);
    w.Int(kRdt, "WRITE_READ_SQ", static_cast<std::int32_t>(r.WRITE_READ_SQ));
    w.Int(kRdt, "TEMP_TH", r.TEMP_TH);
    w.Int(kRdt, "TOTAL_FAIL_CNT_TH", r.TOTAL_FAIL_CNT_TH);
    w.Int(kRdt, "ERASE_FAIL_CNT_TH", r.ERASE_FAIL_CNT_TH);
    w.Int(kRdt, "PROGRAM_FAIL_CNT_TH", r.PROGRAM_FAIL_CNT_TH);
    w.Int(kRdt, "READ_FAIL_CNT_TH", r.READ_FAIL_CNT_TH);
    w.Int(kRdt, "BAD_BLOCK_CNT_TH", r.BAD_BLOCK_CNT_TH);
    w.Int(kRdt, "ERASE_FAIL_CNT_TH_LUN", r.ERASE_FAIL_CNT_TH_LUN);
    w.Int(kRdt, "PROGRAM_FAIL_CNT_TH_LUN", r.PROGRAM_FAIL_CNT_TH_LUN);
    w.Int(kRdt, "READ_FAIL_CNT_TH_LUN", r.READ_FAIL_CNT_TH_LUN);
    w.Int(kRdt, "VDT_CNT_TH", r.VDT_CNT_TH);
    w.Int(kRdt, "LED_MODE", static_cast<std::int32_t>(r.LED_MODE));
    // The register block and the plane switches are the reader's alone.
    w.Int(kRdt, "TAB_RETRY_CNT", r.TAB_RETRY_CNT);
    w.Int(kRdt, "SCAN_RETRY_CNT", r.SCAN_RETRY_CNT);
    w.Int(kRdt, "SCAN_RETRY_EN", r.SCAN_RETRY_EN);
    w.Int(kRdt, "VDT_REC_EN", r.VDT_REC_EN);
    w.Int(kRdt, "VDT_LEVEL", r.VDT_LEVEL);
    w.Bool(kRdt, "IS_WARNING", r.IS_WARNING);
    // Signed fields of the record: -1 is written "-1".
    w.Int(kRdt, "TH_PROG_BAD_COUNT", static_cast<std::int32_t>(r.TH_PROG_BAD_COUNT));
    w.Int(kRdt, "TH_READ_BAD_COUNT", static_cast<std::int32_t>(r.TH_READ_BAD_COUNT));
    w.Bool(kRdt, "ADVANCE_RDT_RESULT_CHECK", r.ADVANCE_RDT_RESULT_CHECK);
    w.Bool(kRdt, "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK", r.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK);
    w.Bool(kRdt, "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", r.ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK);
    w.Bool(kRdt, "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP", r.ADVANCE_RDT_RESULT_CHECK_ALL_LOOP);
    w.Bool(kRdt, "ADVANCE_RDT_RESULT_CHECK_PROG", r.ADVANCE_RDT_RESULT_CHECK_PROG);
    w.Byte(kRdt, "ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH", r.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH);
    w.Bool(kRdt, "LUN_CAP_BALANCE_CHECK", r.LUN_CAP_BALANCE_CHECK);
    // Written without the signed cast that the counts above get, so a large unsigned value keeps
    // its positive text.
    w.Int(kRdt, "LUN_CAP_BALANCE_SIZE", r.LUN_CAP_BALANCE_SIZE);
    w.Bool(kRdt, "ECC_SORT_CHECK", r.ECC_SORT_CHECK);
    w.Int(kRdt, "ECC_SORT_VALUE", r.ECC_SORT_VALUE);
    w.Bool(kRdt, "IS_CHECK_BAD_BLK_LEVEL", r.IS_CHECK_BAD_BLK_LEVEL);
    // Numbered from 0, as GetRdtParam expects, whereas the BIN levels and BIN thresholds are
    // numbered from 1.
    for (std::size_t n = 0; n < RDT_BAD_BLK_LEVEL_COUNT; ++n) {
        w.Int(kRdt, "PROG_BAD_BLK_LEVEL" + std::to_string(n),
              static_cast<std::int32_t>(r.BAD_BLK_LEVEL[n].PROG_BAD_BLK_LEVEL));
        w.Int(kRdt, "READ_BAD_BLK_LEVEL" + std::to_string(n),
              static_cast<std::int32_t>(r.BAD_BLK_LEVEL[n].READ_BAD_BLK_LEVEL));
    }
    return w.Ok();
}

bool CSettingConf::SetBinLevelUi(const _STR_BIN_LEVEL_UI& r) {
    const IniPtr ini = CfgIni();
    // The spelling is part of the file format, and the log text of GetDiskCapSectors64 names the
    // section the same way. Another spelling would write to a different section.
    const char* s = "BIN_LEVLE_UI";
    WriteRun w(*ini);
    w.Bool(s, "OPEN_BIN_LEVEL", r.OPEN_BIN_LEVEL);
    w.Byte(s, "MAX_BIN_LEVEL", r.MAX_BIN_LEVEL);
    // The keys run from L1 while the arrays start at 0, so EDIT_LEVEL_L3 holds EDIT_LEVEL[2], the
    // size GetDiskCapSectors64 takes for level 3.
    for (std::size_t n = 1; n <= BIN_LEVEL_COUNT; ++n) {
        const std::string level = std::to_string(n);
        // The cast to a signed type only suits the hexadecimal writer's parameter; the 32-bit
        // pattern stays the same.
        w.Hex(s, "BUTTON_LEVEL_COLOC_L" + level, static_cast<std::int32_t>(r.BUTTON_LEVEL_COLOC[n - 1]));
        w.Int(s, "EDIT_LEVEL_L" + level, r.EDIT_LEVEL[n - 1]);
    }
    return w.Ok();
}

// Saves the choice only. The list of offered sizes in CAP and its count CAP_CNT are not written,
// so changes to that list in the record do not reach the file.
bool CSettingConf::SetCapacity(const _STR_CAPACITY_INFO& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    w.Int("DISK_CAP", "CAP_TYPE", static_cast<std::int32_t>(r.CAP_TYPE));
    w.Int("DISK_CAP", "SELECT_DISK_SIZE", static_cast<std::int64_t>(r.SELECT_DISK_SIZE));
    w.Int("DISK_CAP", "MANUAL_DISK_SIZE", static_cast<std::int64_t>(r.MANUAL_DISK_SIZE));
    return w.Ok();
}

// Only an entry of exactly 0 is written as true: IS_CE[2] = 0 sets IS_CE2, while 0xFF or any other
// value clears it. This undoes the inversion made by GetChCeMap.
bool CSettingConf::SetChCeMap(const _STR_CH_CE_MAP& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    w.Bool(kTestProcedure, "IS_CH_CE_MAP", r.IS_CH_CE_MAP);
    // All channel and CE states are written even when the map is switched off, so the selection is
    // still there when it is switched on again.
    for (std::size_t c = 0; c < CH_CE_MAP_CH_COUNT; ++c)
        w.Bool(kTestProcedure, "IS_CH" + std::to_string(c), r.IS_CH[c] == 0 ? 1 : 0);
    for (std::size_t e = 0; e < CH_CE_MAP_CE_COUNT; ++e)
        w.Bool(kTestProcedure, "IS_CE" + std::to_string(e), r.IS_CE[e] == 0 ? 1 : 0);
    return w.Ok();
}

bool CSettingConf::SetTranAdj(const _STR_TRAN_ADJ& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    w.Bool(kTestProcedure, "IS_TRAN_ADJ", r.IS_TRAN_ADJ);
    w.Bool(kTestProcedure, "IS_ADJ_RANDOM_ENABLE", r.IS_ADJ_RANDOM_ENABLE);
    w.Bool(kTestProcedure, "IS_ADJ_WARNING", r.IS_ADJ_WARNING);
    // The limit is written whatever the state of IS_TRAN_ADJ, and GetTranAdj reads it back under
    // the same rule.
    w.Int(kTestProcedure, "TRAN_ADJ_MAX_ECC", r.TRAN_ADJ_MAX_ECC);
    return w.Ok();
}

// The mode number is read even when IS_PROGRAM_MODE is off, so a caller has to test the switch
// before using the number.
_STR_PROGRAM_MODE CSettingConf::GetProgramMode() const {
    const IniPtr ini = CfgIni();
    _STR_PROGRAM_MODE r;
    r.IS_PROGRAM_MODE = ini->GetBool(kTestProcedure, "IS_PROGRAM_MODE", false) ? 1 : 0;
    r.PROGRAM_MODE = static_cast<int>(ini->GetInt64(kTestProcedure, "PROGRAM_MODE", 0));
    return r;
}

bool CSettingConf::SetProgramMode(const _STR_PROGRAM_MODE& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    w.Bool(kTestProcedure, "IS_PROGRAM_MODE", r.IS_PROGRAM_MODE);
    w.Int(kTestProcedure, "PROGRAM_MODE", r.PROGRAM_MODE);
    return w.Ok();
}

_STR_FLASH_IO_DRIVING CSettingConf::GetFlashIoDriving() const {
    const IniPtr ini = CfgIni();
    _STR_FLASH_IO_DRIVING r;
    r.IS_CHECK_FLASH_IO_DRIVING = ini->GetBool(kCid, "IS_CHECK_FLASH_IO_DRIVING", false) ? 1 : 0;
    // The file holds an index, the record the driving value itself. A missing key gives index 0
    // and so the base value.
    r.FLASH_CONTROL_DRIVING = DrivingOfIndex(ini->GetByte(kCid, "FLASH_CONTROL_DRIVING", 0));
    // The slash belongs to the key name; SetFlashIoDriving has to write the same text.
    r.FLASH_DQS_DATA_DRIVING = DrivingOfIndex(ini->GetByte(kCid, "FLASH_DQS/DATA_DRIVING", 0));
    return r;
}

bool CSettingConf::SetFlashIoDriving(const _STR_FLASH_IO_DRIVING& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    w.Bool(kCid, "IS_CHECK_FLASH_IO_DRIVING", r.IS_CHECK_FLASH_IO_DRIVING);
    // Only the values of the driving table survive a save and a load unchanged, because the
    // division drops whatever lies between two steps.
    w.Int(kCid, "FLASH_CONTROL_DRIVING", IndexOfDriving(r.FLASH_CONTROL_DRIVING));
    w.Int(kCid, "FLASH_DQS/DATA_DRIVING", IndexOfDriving(r.FLASH_DQS_DATA_DRIVING));
    return w.Ok();
}

_STR_SUPPORT_DM CSettingConf::GetSupportDm() const {
    const IniPtr ini = CfgIni();
    _STR_SUPPORT_DM r;
    r.IS_SUPPORT_DM_03H = ini->GetBool(kCid, "IS_SUPPORT_DM_03H", false) ? 1 : 0;
    r.IS_SUPPORT_DM_07H = ini->GetBool(kCid, "IS_SUPPORT_DM_07H", false) ? 1 : 0;
    r.IS_SUPPORT_DM_0EH_0FH = ini->GetBool(kCid, "IS_SUPPORT_DM_0EH_0FH", false) ? 1 : 0;
    return r;
}

bool CSettingConf::SetSupportDm(const _STR_SUPPORT_DM& r) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    // Each of these three switches has its own key, so they can be set in any combination;
    // GetSupportDm reads the same keys.
    w.Bool(kCid, "IS_SUPPORT_DM_03H", r.IS_SUPPORT_DM_03H);
    w.Bool(kCid, "IS_SUPPORT_DM_07H", r.IS_SUPPORT_DM_07H);
    w.Bool(kCid, "IS_SUPPORT_DM_0EH_0FH", r.IS_SUPPORT_DM_0EH_0FH);
    return w.Ok();
}

// The bound in the parameter is not enforced by the language, since an array parameter is a plain
// pointer: the caller must supply MAX_SATA_SPEED_COUNT elements.
void CSettingConf::GetMaxSataSpeedN(double speeds[MAX_SATA_SPEED_COUNT]) const {
    const IniPtr ini = CfgIni();
    for (std::size_t i = 0; i < MAX_SATA_SPEED_COUNT; ++i)
        speeds[i] = ini->GetDouble(kCid, "MAX_SATA_SPEED" + std::to_string(i), 0.0);
}

bool CSettingConf::SetMaxSataSpeedN(const double speeds[MAX_SATA_SPEED_COUNT]) {
    const IniPtr ini = CfgIni();
    WriteRun w(*ini);
    // A speed of 0 is skipped, so its key keeps what it held before. With speeds 6.0, 0 and 3.0 in
    // the first three places, MAX_SATA_SPEED0 and MAX_SATA_SPEED2 are written and MAX_SATA_SPEED1
    // is left alone.
    for (std::size_t i = 0; i < MAX_SATA_SPEED_COUNT; ++i)
        if (speeds[i] != 0.0) w.Double(kCid, "MAX_SATA_SPEED" + std::to_string(i), speeds[i]);
    return w.Ok();
}

bool CSettingConf::SetProtocol(const _STR_PROTOCOL_PARAM& r) {
    const IniPtr ini = CfgIni();
    const char* s = "PROTOCOL";
    WriteRun w(*ini);
    w.Bool(s, "ENABLE_HPA", r.ENABLE_HPA);
    w.Bool(s, "ENABLE_SMART", r.ENABLE_SMART);
    // GetProtocol looks for the key in this very spelling, so it must stay as it is.
    w.Bool(s, "IS_SUPORT_CFAST", r.IS_SUPORT_CFAST);
    w.Bool(s, "IS_SUPPORT_NCQ", r.IS_SUPPORT_NCQ);
    w.Bool(s, "STANDBY_MODE", r.STANDBY_MODE);
    w.Int(s, "PROTOCOL_TYPE", r.PROTOCOL_TYPE);
    w.Bool(s, "IS_SUPPORT_WRITE_CACHE", r.IS_SUPPORT_WRITE_CACHE);
    w.Bool(s, "IS_RZAT", r.IS_RZAT);
    w.Bool(s, "IS_DRAT", r.IS_DRAT);
    // Kept as text because the mode can be the word Disable; PIO_MODE has no such word and is
    // written as a number.
    w.Text(s, "MDMA_MODE", ModeText(r.MDMA_MODE));
    w.Int(s, "PIO_MODE", static_cast<std::int32_t>(r.PIO_MODE));
    w.Text(s, "UDMA_MODE", ModeText(r.UDMA_MODE));
    return w.Ok();
}

// ---- BIN threshold file ----

bool CSettingConf::SetBinThresh(const _STR_BIN_THRESH& r) {
    // The record kept by GetBinThresh is not touched here. That reader finds out about the new
    // values through the version of the file.
    WriteRun w(*m_pBinThreshIni);
    const char* s = "BIN";
    for (std::size_t b = 0; b < BIN_THRESH_BIN_COUNT; ++b) {
        const std::string bin = "BIN" + std::to_string(b + 1);
        // The field has a fixed size, so it is measured by FixedText and not passed on as a C
        // string.
        w.Text(s, bin + "_CAP_LEVEL", FixedText(r.CAP_LEVEL[b], BIN_CAP_LEVEL_SIZE));
        w.Int(s, bin + "_BADBLK_THRESH", r.BADBLK_THRESH[b]);
        w.Int(s, bin + "_PROG_BADBLK_THRESH", r.PROG_BADBLK_THRESH[b]);
        w.Int(s, bin + "_READ_BADBLK_THRESH", r.READ_BADBLK_THRESH[b]);
        w.Int(s, bin + "_PLAN_MODE", r.PLAN_MODE[b]);
    }
    w.Int(s, "LED_MODE", r.LED_MODE);
    return w.Ok();
}

// ---- FASet.ini ----

bool CSettingConf::SetFaeSet(const _STR_FAE_SET& r) {
    // The ALG values in the same record are not written here; SetAlgParam saves them, so storing
    // the whole record takes both calls.
    WriteRun w(*m_pFaeSetIni);
    for (std::size_t i = 0; i < FAE_RDT_SCAN_CIRCLE_COUNT; ++i)
        w.Hex("RDT", "RDT_SCAN_CIRCLE_" + std::to_string(i), r.RDT_SCAN_CIRCLE[i]);
    // A shorter list must not leave the old list's tail behind.
    w.Note(m_pFaeSetIni->ClearSection("FIX_FLASH"));
    // An empty list writes no FIX_ID_ key, and the cleared section then holds only FIX_FLASH_EN. A
    // failed clearing makes the result false but does not stop the writes that follow.
    for (std::size_t n = 0; n < r.FIX_ID.size(); ++n) w.Text("FIX_FLASH", "FIX_ID_" + std::to_string(n), r.FIX_ID[n]);
    // This key lives in the section cleared above, so it must be written after the clearing or it
    // would be lost.
    w.Int("FIX_FLASH", "FIX_FLASH_EN", static_cast<std::int32_t>(r.FIX_FLASH_EN));
    // The flags of this section go out as the numbers 1 and 0 through the integer writer, unlike
    // the K3 and K2 switches below, which use the boolean one.
    w.Int("OTHER", "PRETEST", AsOneOrZero(r.PRETEST));
    w.Int("OTHER", "WARNING", AsOneOrZero(r.WARNING));
    w.Int("OTHER", "K1_SUPPORT_SELECT_PLAN", AsOneOrZero(r.K1_SUPPORT_SELECT_PLAN));
    w.Int("OTHER", "SUPPORT_CHANGE_FLASH", AsOneOrZero(r.SUPPORT_CHANGE_FLASH));
    w.Int("OTHER", "SHOW_MANUALLY_CAP", AsOneOrZero(r.SHOW_MANUALLY_CAP));
    w.Int("OTHER", "VDT_LEVEL", r.VDT_LEVEL);
    w.Int("OTHER", "CUSTOMER_INFO", r.CUSTOMER_INFO);
    w.Bool("K3", "CHECK_VERSION", r.CHECK_VERSION);
    w.Bool("K2", "CHECK_RDT_LOOP", r.CHECK_RDT_LOOP);
    return w.Ok();
}

// Takes the full record but writes only the ALG section of the file, leaving the keys saved by
// SetFaeSet alone.
bool CSettingConf::SetAlgParam(const _STR_FAE_SET& r) {
    WriteRun w(*m_pFaeSetIni);
    const char* s = "ALG";
    w.Int(s, "DZ_TLC_RECY_OP_BLK_PERCENTAGE", r.DZ_TLC_RECY_OP_BLK_PERCENTAGE);
    w.Int(s, "DZ_CACHE_EXIT_RECY_FREE_BLK_TH", r.DZ_CACHE_EXIT_RECY_FREE_BLK_TH);
    w.Int(s, "DZ_TLC_EXIT_RECY_FREE_BLK_TH", r.DZ_TLC_EXIT_RECY_FREE_BLK_TH);
    w.Int(s, "OP_SEQ_BIND_BLK", r.OP_SEQ_BIND_BLK);
    w.Int(s, "D2H", r.D2H);
    w.Int(s, "ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH", r.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH);
    w.Int(s, "TAB_OP_BLK", r.TAB_OP_BLK);
    w.Int(s, "ALG_FREE_BLK_CNT_MAX", r.ALG_FREE_BLK_CNT_MAX);
    w.Int(s, "ALG_WASTE_BLK_CNT_MAX", r.ALG_WASTE_BLK_CNT_MAX);
    return w.Ok();
}

// ---- private configuration ----

_STR_PRE_MODEL CSettingConf::GetPreModel() const {
    const IniPtr ini = PrivateCfgIni();
    _STR_PRE_MODEL r;
    r.ENABLE_PRE_MODEL = ini->GetBool("DEBUG", "ENABLE_PRE_MODEL", false) ? 1 : 0;
    r.PRE_MODEL_CFG_PATH = ini->GetString("DEBUG", "PRE_MODEL_CFG_PATH", "");
    return r;
}

bool CSettingConf::SetPreModel(const _STR_PRE_MODEL& r) {
    // Tested before the first write, so a refused path leaves the switch unchanged as well.
    if (!IsStorablePath(r.PRE_MODEL_CFG_PATH, "PRE_MODEL_CFG_PATH")) return false;
    const IniPtr ini = PrivateCfgIni();
    WriteRun w(*ini);
    w.Bool("DEBUG", "ENABLE_PRE_MODEL", r.ENABLE_PRE_MODEL);
    w.Text("DEBUG", "PRE_MODEL_CFG_PATH", r.PRE_MODEL_CFG_PATH);
    return w.Ok();
}

// ---- flash-model configuration ----

bool CSettingConf::SetFlashModelPath(const char* key, const std::string& path) {
    // The key serves as the name of the path in this check and as the key that is written at the
    // end. A refused path returns before the configuration copy is asked for.
    if (!IsStorablePath(path, key)) return false;
    std::string value = path;
    // A path that is already relative skips this block and is stored exactly as given, separators
    // included.
    if (PublicW32::IsAbsolutePath(path)) {
        // The length tells whether the path was made relative: the same length counts as
        // unchanged, and such a path is stored with its own separators.
        value = PublicW32::GetRelativePath(path);
        // Kept in the station's own spelling, so that the reader puts it
        // below the tool folder again.
        if (value.size() != path.size())
            for (char& c : value)
                if (c == '/') c = '\\';
    }
    // An empty name means there is no copy to write to, so the call fails without writing.
    const std::string copy = GetFlashModelCfgCopy();
    if (copy.empty()) return false;
    return PublicW32::IIniFile(copy).WriteString("PATH", key, value);
}

// The three setters differ only in their key, so checks and path handling belong in
// SetFlashModelPath, where they apply to all of them.
bool CSettingConf::SetPindrelPath(const std::string& path) { return SetFlashModelPath("FLASH_MODEL_PATH", path); }
bool CSettingConf::SetFlashStructPath(const std::string& path) { return SetFlashModelPath("FLASH_STRUCT_PATH", path); }
bool CSettingConf::SetFlashUdpPath(const std::string& path) { return SetFlashModelPath("FLASH_UDP_PATH", path); }
