// The reliability-test (RDT) parameters of the parameter file and the BIN
// thresholds of the BIN threshold file, each handed out as one record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/SettingConf.h"
#include "platform/boundedcache.h"
#include "platform/profile.h"

namespace {

// Fills the RDT parameter record and the BIN threshold record from their files. GetRdtParam reads
// its keys from the parameter file on each call and overwrites only the fields that have a key.
// GetBinThresh resets its record, reads the threshold file and keeps a copy in g_keptBinThresh,
// which serves later calls while the file's version stays the same. Both work inside a
// ProfileReadScope and leave a null record pointer untouched.
const char kRdt[] = "RDT";
const char kBin[] = "BIN";

// The BIN grading of every drive reads all the thresholds (some 80 keys): the
// record is kept with the version of the file it came from and read again
// only once the file has changed.
struct KeptBinThresh {
    // Versions are compared by pointer. Holding the pointer here keeps the version object alive,
    // so a later version cannot turn up at the same address and pass for this one.
    std::shared_ptr<const void> version;
    _STR_BIN_THRESH thresh;
};
// Keyed by the path of the threshold file, so records of different files do not replace each other
// under one key.
plat::BoundedCache<KeptBinThresh> g_keptBinThresh(8);

}  // namespace

// Returns the pointer it was given, null included, so the call can be used inside an expression.
_STR_RDT_PARAM* CSettingConf::GetRdtParam(_STR_RDT_PARAM* out) const {
    if (!out) return out;
    // Every key from one version of the file, checked against the disk once.
    const plat::ProfileReadScope scope;
    const IniPtr ini = CfgIni();
    auto num = [&](const char* key) { return ini->GetInt64(kRdt, key, 0); };
    auto flag = [&](const char* key) -> BOOL { return ini->GetBool(kRdt, key, false) ? 1 : 0; };
    auto hex = [&](const char* key) { return static_cast<DWORD>(ini->GetHexU32(kRdt, key, 0)); };
    // Cut to a byte without a range check: 256 in the file becomes 0, and 300 becomes 44.
    auto u8 = [&](const char* key) { return static_cast<BYTE>(num(key)); };
    // A negative number keeps its 32-bit pattern: -1 becomes 0xFFFFFFFF, which SetRdtParam writes
    // as -1 again for the fields it casts to a signed type.
    auto u32 = [&](const char* key) { return static_cast<DWORD>(num(key)); };

    // Only the keyed fields are assigned: the caller's record keeps the rest.
    _STR_RDT_PARAM& r = *out;
    r.REF_MODE = u32("REF_MODE");
    r.SLC_LOOP = u8("SLC_LOOP");
    r.TLC_LOOP = u8("TLC_LOOP");
    r.SLC_ECC_TH = static_cast<WORD>(num("SLC_ECC_TH"));
    r.TLC_ECC_TH = static_cast<WORD>(num("TLC_ECC_TH"));
    r.IS_ERASE = flag("IS_ERASE");
    r.IS_PROGRAM = flag("IS_PROGRAM");
    r.IS_READ = flag("IS_READ");
    r.WRITE_READ_SQ = u32("WRITE_READ_SQ");
    r.TEMP_TH = u8("TEMP_TH");
    r.TOTAL_FAIL_CNT_TH = u8("TOTAL_FAIL_CNT_TH");
    r.ERASE_FAIL_CNT_TH = u8("ERASE_FAIL_CNT_TH");
    r.PROGRAM_FAIL_CNT_TH = u8("PROGRAM_FAIL_CNT_TH");
    r.READ_FAIL_CNT_TH = u8("READ_FAIL_CNT_TH");
    r.BAD_BLOCK_CNT_TH = u8("BAD_BLOCK_CNT_TH");
    r.ERASE_FAIL_CNT_TH_LUN = u8("ERASE_FAIL_CNT_TH_LUN");
    r.PROGRAM_FAIL_CNT_TH_LUN = u8("PROGRAM_FAIL_CNT_TH_LUN");
    r.READ_FAIL_CNT_TH_LUN = u8("READ_FAIL_CNT_TH_LUN");
    r.VDT_CNT_TH = u8("VDT_CNT_TH");
    r.LED_MODE = u32("LED_MODE");
    // These switches sit in byte fields; the helper yields just 1 or 0, so the cast loses nothing.
    r.IS_MULTI_PLANE = static_cast<BYTE>(flag("IS_MULTI_PLANE"));
    r.IS_INTERLEAVE = static_cast<BYTE>(flag("IS_INTERLEAVE"));
    r.IS_MULTI_CH = static_cast<BYTE>(flag("IS_MULTI_CH"));
    r.IS_READ_COL = static_cast<BYTE>(flag("IS_READ_COL"));
    r.IS_WRITE_COL = static_cast<BYTE>(flag("IS_WRITE_COL"));
    // The register values are read as hexadecimal. SetRdtParam does not write them, so saving a
    // record leaves these keys in the file as they were.
    r.REG_NF_CFG = hex("REG_NF_CFG");
    r.REG_FIO_SPOP_CTRL = hex("REG_FIO_SPOP_CTRL");
    r.REG_DDR_TIMING_CFG = hex("REG_DDR_TIMING_CFG");
    r.REG_ALE_CLE_TIM_CFG = hex("REG_ALE_CLE_TIM_CFG");
    r.REG_MCU_CFG_CLE = hex("REG_MCU_CFG_CLE");
    r.REG_MCU_CFG_ALE = hex("REG_MCU_CFG_ALE");
    r.REG_CHK_ST_RB_CNT = hex("REG_CHK_ST_RB_CNT");
    r.REG_CHK_CQ_CTRL = hex("REG_CHK_CQ_CTRL");
    r.REG_BAD_COL_CTRL = hex("REG_BAD_COL_CTRL");
    r.REG_BAD_COL_INFO_BADDR = hex("REG_BAD_COL_INFO_BADDR");
    r.REG_ECC_FUNC_SEL = hex("REG_ECC_FUNC_SEL");
    r.REG_EN_CTRL = hex("REG_EN_CTRL");
    r.REG_ECC_CTRL = hex("REG_ECC_CTRL");
    r.REG_DMA2_LEN_CFG = hex("REG_DMA2_LEN_CFG");
    r.REG_DMA2_RAND_CTRL = hex("REG_DMA2_RAND_CTRL");
    r.REG_DMA2_RAND_SEED = hex("REG_DMA2_RAND_SEED");
    r.REG_USER_DATA_EN = hex("REG_USER_DATA_EN");
    r.TAB_RETRY_CNT = u8("TAB_RETRY_CNT");
    r.SCAN_RETRY_CNT = u8("SCAN_RETRY_CNT");
    r.SCAN_RETRY_EN = u8("SCAN_RETRY_EN");
    r.VDT_REC_EN = u8("VDT_REC_EN");
    r.VDT_LEVEL = u8("VDT_LEVEL");
    r.IS_WARNING = flag("IS_WARNING");
    r.TH_PROG_BAD_COUNT = u32("TH_PROG_BAD_COUNT");
    r.TH_READ_BAD_COUNT = u32("TH_READ_BAD_COUNT");
    r.ADVANCE_RDT_RESULT_CHECK = flag("ADVANCE_RDT_RESULT_CHECK");
    r.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK = flag("ADVANCE_RDT_RESULT_CHECK_ERASE_BLK");
    r.ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK = flag("ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK");
    r.ADVANCE_RDT_RESULT_CHECK_ALL_LOOP = flag("ADVANCE_RDT_RESULT_CHECK_ALL_LOOP");
    r.ADVANCE_RDT_RESULT_CHECK_PROG = flag("ADVANCE_RDT_RESULT_CHECK_PROG");
    r.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH = ini->GetByte(kRdt, "ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH", 0);
    r.LUN_CAP_BALANCE_CHECK = flag("LUN_CAP_BALANCE_CHECK");
    r.LUN_CAP_BALANCE_SIZE = u32("LUN_CAP_BALANCE_SIZE");
    r.ECC_SORT_CHECK = flag("ECC_SORT_CHECK");
    r.ECC_SORT_VALUE = u32("ECC_SORT_VALUE");
    r.IS_CHECK_BAD_BLK_LEVEL = flag("IS_CHECK_BAD_BLK_LEVEL");
    // The level keys count from 0, like the array: PROG_BAD_BLK_LEVEL0 fills BAD_BLK_LEVEL[0].
    // SetRdtParam uses the same numbering.
    for (std::size_t i = 0; i < RDT_BAD_BLK_LEVEL_COUNT; ++i) {
        const std::string n = std::to_string(i);
        r.BAD_BLK_LEVEL[i].PROG_BAD_BLK_LEVEL = static_cast<DWORD>(ini->GetInt64(kRdt, "PROG_BAD_BLK_LEVEL" + n, 0));
        r.BAD_BLK_LEVEL[i].READ_BAD_BLK_LEVEL = static_cast<DWORD>(ini->GetInt64(kRdt, "READ_BAD_BLK_LEVEL" + n, 0));
    }
    return out;
}

// The caller gets a copy of the kept record, so changing it does not touch what later calls
// receive.
void CSettingConf::GetBinThresh(_STR_BIN_THRESH* out) const {
    if (!out) return;
    const plat::ProfileReadScope scope;
    const PublicW32::IIniFile& ini = *m_pBinThreshIni;
    // Inside the scope every key below is read from this version.
    const std::shared_ptr<const void> version = plat::ProfileVersion(ini.GetFilePath());
    // Without a version there is no way to tell whether a kept record is still current, so the
    // lookup here and the store at the end are both skipped and the file is read in full.
    if (version) {
        if (const std::optional<KeptBinThresh> kept = g_keptBinThresh.Find(ini.GetFilePath());
            kept && kept->version == version) {
            *out = kept->thresh;
            return;
        }
    }
    *out = _STR_BIN_THRESH{};
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        // Keys count the bins from 1 and the arrays from 0: BIN1_CAP_LEVEL goes to CAP_LEVEL[0].
        const std::string bin = "BIN" + std::to_string(i + 1);
        // Cut to the field, its terminator kept.
        const std::string level = ini.GetString(kBin, bin + "_CAP_LEVEL", "");
        // The copy brings no terminator; the text ends at the bytes left by the reset of the
        // record above. Leaving out that reset would let old characters follow a shorter text.
        std::memcpy(out->CAP_LEVEL[i], level.data(), std::min(level.size(), BIN_CAP_LEVEL_SIZE - 1));
        out->BADBLK_THRESH[i] = static_cast<WORD>(ini.GetInt64(kBin, bin + "_BADBLK_THRESH", 0));
        out->PROG_BADBLK_THRESH[i] = static_cast<WORD>(ini.GetInt64(kBin, bin + "_PROG_BADBLK_THRESH", 0));
        out->READ_BADBLK_THRESH[i] = static_cast<WORD>(ini.GetInt64(kBin, bin + "_READ_BADBLK_THRESH", 0));
        out->PLAN_MODE[i] = ini.GetByte(kBin, bin + "_PLAN_MODE", 0);
    }
    out->LED_MODE = ini.GetByte(kBin, "LED_MODE", 0);
    // Stored under the version taken before the reads. The scope ties those reads to that version;
    // without it, newer values could be kept under an older version.
    if (version) g_keptBinThresh.Put(ini.GetFilePath(), KeptBinThresh{version, *out});
}
