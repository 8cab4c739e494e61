// Production switches of the parameter file, the configured capacity, and the
// field-engineer and BIN-level records they draw on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"
#include "tests/support/ToolTree.h"

namespace {

// Checks how the manager reads and writes the production switches, the capacity and the records
// for field engineers and BIN levels. Tests put raw text into the parameter file or FASet.ini,
// call a getter and compare the typed result, which pins down narrowing, boolean spellings and
// defaults. The capacity test goes further: type, sizes and BIN level together choose one size in
// GB, which becomes a sector count, and the last error and the log tell of a failure. Text written
// in one step stays for the later steps of the same test.
class SettingConfParamTest : public testsupport::ToolTreeTest {
protected:
    PublicW32::IIniFile Fae() { return PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")); }
    // Goes around the setters, so a test can store texts that they would not write, such as true
    // in lower case.
    void SetParam(const char* section, const std::string& key, const std::string& value) {
        Param().WriteString(section, key, value);
    }
};

TEST_F(SettingConfParamTest, ReadsTheFixtureParameterSet) {
    CSettingConf* c = Conf();
    EXPECT_EQ(c->GetFlashSelect(), "0,2CC3A832E600,B47R_1TB,MT29F8T08EWLKEM5");
    EXPECT_TRUE(c->GetEnFormat());
    EXPECT_FALSE(c->GetIsPretest());
    EXPECT_TRUE(c->GetIsNeedLogFile());
    EXPECT_TRUE(c->GetIsDownloadIsp());
    EXPECT_TRUE(c->GetIsLlf());
    EXPECT_FALSE(c->GetIsRdtTest());
    EXPECT_FALSE(c->GetIsUseCurRdtThreshold());
    EXPECT_FALSE(c->GetIsUseGaussianDistribution());
    EXPECT_EQ(c->GetScanType(), 1);

    const _STR_OTHER_CID cid = c->GetOtherCid();
    EXPECT_EQ(cid.IS_FIX_DEVICE_TEMP, 0);
    EXPECT_EQ(cid.MAX_TEMPERATURE, 70);
    EXPECT_EQ(cid.SMART_A3, 2);
    EXPECT_EQ(cid.SMART_A9, 100);

    _STR_CH_CE_MAP map;
    c->GetChCeMap(&map);
    EXPECT_EQ(map.IS_CH_CE_MAP, 0);
    // Copied into vectors so that one comparison covers the array and a mismatch prints its
    // contents. 0 marks a channel or CE in use and 0xFF one that is left out.
    const std::vector<BYTE> ch(map.IS_CH, map.IS_CH + 8), ce(map.IS_CE, map.IS_CE + 16);
    EXPECT_EQ(ch, (std::vector<BYTE>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ce, (std::vector<BYTE>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF}));

    _STR_TRAN_ADJ adj;
    // 7 is neither state of the switch, so a 0 afterwards must come from GetTranAdj.
    adj.IS_TRAN_ADJ = 7;
    c->GetTranAdj(&adj);
    EXPECT_EQ(adj.IS_TRAN_ADJ, 0);
    EXPECT_EQ(adj.TRAN_ADJ_MAX_ECC, 72);

    const _STR_CAPACITY_INFO cap = c->GetCapacity();
    EXPECT_EQ(cap.CAP_TYPE, 1u);
    EXPECT_EQ(cap.SELECT_DISK_SIZE, 1024u);
    EXPECT_EQ(cap.CAP, (std::vector<ULONGLONG>{128, 256, 512, 1024}));
    // 97696368 sectors for the first 50 GB plus 1953504 for each further one: 97696368 + 974 *
    // 1953504 = 2000409264.
    EXPECT_EQ(c->GetDiskCapSectors(), 2000409264u);  // 1024 GB
}

// Stored codes and scan kinds are different numberings: code 2 is kind 7 and code 3 is kind 5. The
// code is cut to a byte before it is mapped, so 256 acts as 0 and 259 as 3. A code without a
// mapping, such as 5, gives kind 2, and so does an empty text.
TEST_F(SettingConfParamTest, ScanKindIsMappedBothWays) {
    const struct {
        const char* stored;
        BYTE kind;
    } reads[] = {{"0", 2}, {"1", 1}, {"2", 7}, {"3", 5}, {"4", 4}, {"5", 2}, {"256", 2}, {"259", 5}, {"", 2}};
    for (const auto& tc : reads) {
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", tc.stored);
        EXPECT_EQ(Conf()->GetScanType(), tc.kind) << "SCAN_TYPE=" << tc.stored;
    }
    // Kinds 1, 4, 5 and 7 have a code of their own. The others tried here are stored as 0, which
    // reads back as kind 2, so 3, 6 and 255 do not survive a round trip.
    const struct {
        BYTE kind;
        const char* stored;
    } writes[] = {{1, "1"}, {4, "4"}, {5, "3"}, {7, "2"}, {2, "0"}, {3, "0"}, {6, "0"}, {255, "0"}};
    for (const auto& tc : writes) {
        Conf()->SetScanType(tc.kind);
        EXPECT_EQ(Param().GetString("TEST_PROCEDURE", "SCAN_TYPE", "?"), tc.stored) << "kind " << int(tc.kind);
    }
    Conf()->SetScanType(6);
    EXPECT_EQ(Conf()->GetScanType(), 2);
}

TEST_F(SettingConfParamTest, BooleanSwitchesReadOnlyTheStationsSpellingsAndWriteTrueForOne) {
    // The spelling is case-sensitive: True and TRUE are on, true is off. An unknown spelling is
    // not reported as an error but simply reads as false.
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "true");
    EXPECT_FALSE(Conf()->GetIsRdtTest());
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "TRUE");
    EXPECT_TRUE(Conf()->GetIsRdtTest());

    Conf()->SetIsRecurrence(1);
    EXPECT_EQ(Param().GetString("TEST_PROCEDURE", "IS_RECURRENCE", ""), "True");
    EXPECT_TRUE(Conf()->GetIsRecurrence());
    Conf()->SetIsNeedLogFile(2);  // only 1 is true
    EXPECT_EQ(Param().GetString("TEST_PROCEDURE", "IS_NEED_LOG_FILE", ""), "False");
    EXPECT_FALSE(Conf()->GetIsNeedLogFile());
}

// Values too large for their field are neither refused nor clamped. 300 in a byte leaves 300 - 256
// = 44, and 70000 in a 16-bit field leaves 70000 - 65536 = 4464.
TEST_F(SettingConfParamTest, NarrowFieldsKeepTheLowBits) {
    SetParam("OTHER_CID", "ADJUST_TEMP", "65537");
    SetParam("OTHER_CID", "SMART_C7", "300");
    SetParam("OTHER_CID", "IS_CACHE_RB_SCAN", "True");
    SetParam("TEST_PROCEDURE", "TRAN_ADJ_MAX_ECC", "70000");
    const _STR_OTHER_CID cid = Conf()->GetOtherCid();
    EXPECT_EQ(cid.ADJUST_TEMP, 1);
    EXPECT_EQ(cid.SMART_C7, 44);
    EXPECT_EQ(cid.IS_CACHE_RB_SCAN, 1);
    _STR_TRAN_ADJ adj;
    Conf()->GetTranAdj(&adj);
    EXPECT_EQ(adj.TRAN_ADJ_MAX_ECC, 4464);
}

TEST_F(SettingConfParamTest, ChannelAndCeStatesAreReadWhateverTheMapSwitch) {
    // Without any key: the switch off and every channel and CE left out.
    root.WriteFile("ssd/conf/MP_B47R_1TB.conf", "[TEST_PROCEDURE]\r\nIS_CH7=True\r\nIS_CE15=TRUE\r\n");
    _STR_CH_CE_MAP map;
    // 0x11 is neither of the two states, so an entry that the getter skipped would stand out.
    std::memset(static_cast<void*>(&map), 0x11, sizeof map);
    Conf()->GetChCeMap(&map);
    EXPECT_EQ(map.IS_CH_CE_MAP, 0);
    // A missing key counts as left out, while True and TRUE both give 0. The states are filled in
    // although IS_CH_CE_MAP reads 0, so the arrays alone do not tell whether the map is switched
    // on.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(map.IS_CH[i], i == 7 ? 0 : 0xFF) << "channel " << i;
    for (int j = 0; j < 16; ++j) EXPECT_EQ(map.IS_CE[j], j == 15 ? 0 : 0xFF) << "CE " << j;

    // Turning the switch on does not change the meaning of the states: a channel set to False is
    // still 0xFF.
    SetParam("TEST_PROCEDURE", "IS_CH_CE_MAP", "True");
    SetParam("TEST_PROCEDURE", "IS_CH7", "False");
    Conf()->GetChCeMap(&map);
    EXPECT_EQ(map.IS_CH_CE_MAP, 1);
    EXPECT_EQ(map.IS_CH[7], 0xFF);
}

TEST_F(SettingConfParamTest, CapacityListCountIsAByte) {
    SetParam("DISK_CAP", "CAP_CNT", "0");
    EXPECT_TRUE(Conf()->GetCapacity().CAP.empty());

    // Writes more entries than the count will allow. 300 cut to a byte is 44, so the list must
    // stop at CAP_43 with 1043 although CAP_44 to CAP_49 exist.
    for (int i = 0; i < 50; ++i) SetParam("DISK_CAP", "CAP_" + std::to_string(i), std::to_string(1000 + i));
    SetParam("DISK_CAP", "CAP_CNT", "300");
    const _STR_CAPACITY_INFO cap = Conf()->GetCapacity();
    ASSERT_EQ(cap.CAP.size(), 44u);
    EXPECT_EQ(cap.CAP.front(), 1000u);
    EXPECT_EQ(cap.CAP.back(), 1043u);

    SetParam("DISK_CAP", "MANUAL_DISK_SIZE", "8589934592");  // sizes are 64-bit in the record
    // 8589934592 is 2 to the power of 33, which a 32-bit field would hold as 0.
    EXPECT_EQ(Conf()->GetCapacity().MANUAL_DISK_SIZE, 8589934592u);
}

// CAP_TYPE picks the size: 2 takes the manual size, 1 the selected one, and 0 the level named by
// MAX_BIN_LEVEL if BIN levels are open, otherwise the selected one. The size in GB then goes
// through 97696368 + (GB - 50) * 1953504; for 120 GB that is 97696368 + 136745280 = 234441648.
// Sizes below 50 follow the same line downwards, so 0 GB gives 21168 and a result of 0 is left to
// mean failure.
TEST_F(SettingConfParamTest, SectorCountOfTheConfiguredCapacity) {
    const struct {
        const char* capType;
        const char* manual;
        const char* select;
        const char* binOpen;
        const char* maxLevel;
        // The two counts part once the result exceeds 4294967295. 2198 GB still fits; 2199 GB
        // gives 4295776464, and the 32-bit call returns 0 instead of a wrapped number.
        ULONGLONG sectors64;
        DWORD sectors32;
    } cases[] = {
        {"2", "256", "1024", "True", "3", 500118192, 500118192},   // manual size
        {"2", "4294967552", "1024", "False", "1", 500118192, 500118192},  // its low 32 bits: 256
        {"1", "256", "120", "True", "3", 234441648, 234441648},    // the BIN levels only count for type 0
        {"0", "256", "120", "True", "3", 1000215216, 1000215216},  // EDIT_LEVEL_L3 = 512
        {"0", "256", "120", "False", "3", 234441648, 234441648},
        {"1", "0", "50", "False", "1", 97696368, 97696368},
        {"1", "0", "0", "False", "1", 21168, 21168},
        {"1", "0", "2198", "False", "1", 4293822960u, 4293822960u},
        {"1", "0", "2199", "False", "1", 4295776464ull, 0},  // would wrap to 809168 in 32 bits
        {"2", "8192", "0", "False", "1", 16003125936ull, 0},
        {"0", "0", "120", "True", "0", 0, 0},   // no level 0
        {"0", "0", "120", "True", "17", 0, 0},  // nor 17
    };
    std::vector<std::string> log;
    // The sink holds a reference to the local log, so it has to be removed before this test ends.
    // The checks in the loop are EXPECTs, which do not return early and so cannot skip the
    // removal.
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
    for (const auto& tc : cases) {
        SetParam("DISK_CAP", "CAP_TYPE", tc.capType);
        SetParam("DISK_CAP", "MANUAL_DISK_SIZE", tc.manual);
        SetParam("DISK_CAP", "SELECT_DISK_SIZE", tc.select);
        SetParam("BIN_LEVLE_UI", "OPEN_BIN_LEVEL", tc.binOpen);
        SetParam("BIN_LEVLE_UI", "MAX_BIN_LEVEL", tc.maxLevel);
        const std::string what = std::string("type ") + tc.capType + " manual " + tc.manual + " select " +
                                 tc.select + " bin " + tc.binOpen + "/" + tc.maxLevel;
        // Log and error code are reset for each row, because a leftover from an earlier row would
        // otherwise decide this one.
        log.clear();
        plat::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Conf()->GetDiskCapSectors64(), tc.sectors64) << what;
        EXPECT_EQ(Conf()->GetDiskCapSectors(), tc.sectors32) << what;
        // A 0 comes with an error code and a log line. For 2199 GB the 64-bit call returns a real
        // count, so the 32-bit call has to report the failure on its own.
        if (tc.sectors32 == 0) {
            EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER) << what;
            EXPECT_FALSE(log.empty()) << what;
        } else {
            EXPECT_TRUE(log.empty()) << what;
        }
    }
    plat::SetLogSink(nullptr);
}

// The two switches follow the boolean spellings, so true in lower case counts as off. An empty
// K1_SUPPORT_SELECT_PLAN acts like 0, while the nonzero values 1 and 7 both block the result even
// with the two switches on.
TEST_F(SettingConfParamTest, RdtTestAndLlfNeedsBothSwitchesAndNoK1PlanSelection) {
    const struct {
        const char* rdt;
        const char* llf;
        const char* k1;
        int result;
    } cases[] = {
        {"True", "True", "0", 1}, {"True", "True", "", 1},     {"True", "True", "1", 0}, {"True", "True", "7", 0},
        {"True", "False", "0", 0}, {"False", "True", "0", 0}, {"true", "True", "0", 0},
    };
    for (const auto& tc : cases) {
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", tc.rdt);
        SetParam("TEST_PROCEDURE", "IS_LLF", tc.llf);
        Fae().WriteString("OTHER", "K1_SUPPORT_SELECT_PLAN", tc.k1);
        EXPECT_EQ(Conf()->IsRdtTestAndLlf(), tc.result) << tc.rdt << " " << tc.llf << " " << tc.k1;
    }
}

TEST_F(SettingConfParamTest, FieldEngineerRecordOfTheFixture) {
    const _STR_FAE_SET fae = Conf()->GetFaeSet();
    EXPECT_EQ(fae.RDT_SCAN_CIRCLE[0], 1);
    EXPECT_EQ(fae.RDT_SCAN_CIRCLE[1], 1);
    EXPECT_EQ(fae.RDT_SCAN_CIRCLE[7], 0);
    EXPECT_EQ(fae.FIX_FLASH_EN, 0u);
    EXPECT_EQ(fae.FIX_ID, (std::vector<std::string>{"2CC3A832E600", "2CC3A832E604"}));
    EXPECT_EQ(fae.PRETEST, 0);
    EXPECT_EQ(fae.WARNING, 1);
    EXPECT_EQ(fae.K1_SUPPORT_SELECT_PLAN, 0);
    EXPECT_EQ(fae.VDT_LEVEL, 3);
    EXPECT_EQ(fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE, 20);
    EXPECT_EQ(fae.D2H, 2);
    EXPECT_EQ(fae.ALG_WASTE_BLK_CNT_MAX, 2);
    EXPECT_EQ(fae.CHECK_VERSION, 1);
    EXPECT_EQ(fae.CHECK_RDT_LOOP, 0);
    // ASSERT stops at the first nonzero byte instead of reporting one failure per byte.
    for (BYTE b : fae.abyReserved) ASSERT_EQ(b, 0);
}

// The scan circles and VENDOR_PARAM0 are hexadecimal and cut to a byte, 1FF to FF and 0x1A5 to A5.
// CUSTOMER_INFO and TAB_OP_BLK are decimal: 70000 leaves 4464 in 16 bits, and 65560 leaves 24.
// PRETEST is a number that becomes 1 when it is not 0, but CHECK_RDT_LOOP and CHECK_VERSION go by
// spelling, so true in lower case gives 0.
TEST_F(SettingConfParamTest, FieldEngineerValuesAreNarrowedAndSwitchesBecomeOneOrZero) {
    PublicW32::IIniFile fae = Fae();
    fae.WriteString("FIX_FLASH", "FIX_ID_2", "");  // present but empty: the list ends here
    // This entry is filled in, yet the list ends up with two elements: reading does not look
    // beyond the gap left by the empty FIX_ID_2.
    fae.WriteString("FIX_FLASH", "FIX_ID_3", "2CC3A832E608");
    fae.WriteString("OTHER", "PRETEST", "5");
    fae.WriteString("OTHER", "WARNING", "0");
    fae.WriteString("OTHER", "CUSTOMER_INFO", "70000");
    fae.WriteString("RDT", "RDT_SCAN_CIRCLE_2", "1FF");
    fae.WriteString("RDT", "RDT_SCAN_CIRCLE_3", "16");  // hexadecimal
    fae.WriteString("ALG", "VENDOR_PARAM0", "0x1A5");
    fae.WriteString("ALG", "TAB_OP_BLK", "65560");
    fae.WriteString("K2", "CHECK_RDT_LOOP", "TRUE");
    fae.WriteString("K3", "CHECK_VERSION", "true");

    const _STR_FAE_SET rec = Conf()->GetFaeSet();
    EXPECT_EQ(rec.FIX_ID.size(), 2u);
    EXPECT_EQ(rec.PRETEST, 1);
    EXPECT_EQ(rec.WARNING, 0);
    EXPECT_EQ(rec.CUSTOMER_INFO, 4464);
    EXPECT_EQ(rec.RDT_SCAN_CIRCLE[2], 0xFF);
    EXPECT_EQ(rec.RDT_SCAN_CIRCLE[3], 22);
    EXPECT_EQ(rec.VENDOR_PARAM0, 0xA5);
    EXPECT_EQ(rec.TAB_OP_BLK, 24);
    EXPECT_EQ(rec.CHECK_RDT_LOOP, 1);
    EXPECT_EQ(rec.CHECK_VERSION, 0);

    const _STR_FAE_SET copy = rec;  // a copy owns its own list
    EXPECT_EQ(copy.FIX_ID, rec.FIX_ID);
}

TEST_F(SettingConfParamTest, BinLevelRecord) {
    _STR_BIN_LEVEL_UI rec;
    std::memset(static_cast<void*>(&rec), 0x5A, sizeof rec);
    // The getter fills the caller's record and returns a reference to that same object, not to a
    // copy or to something the manager owns.
    _STR_BIN_LEVEL_UI& same = Conf()->GetBinLevelUi(rec);
    EXPECT_EQ(&same, &rec);
    EXPECT_EQ(rec.OPEN_BIN_LEVEL, 0);
    EXPECT_EQ(rec.MAX_BIN_LEVEL, 1);
    EXPECT_EQ(rec.BUTTON_LEVEL_COLOC[0], 0xff00u);
    EXPECT_EQ(rec.BUTTON_LEVEL_COLOC[2], 0xffu);
    EXPECT_EQ(rec.BUTTON_LEVEL_COLOC[3], 0u);
    EXPECT_EQ(rec.EDIT_LEVEL[0], 1024);
    EXPECT_EQ(rec.EDIT_LEVEL[1], 960);
    EXPECT_EQ(rec.EDIT_LEVEL[15], 0);

    SetParam("BIN_LEVLE_UI", "MAX_BIN_LEVEL", "3");
    // Level keys count from 1 and the array from 0, so L3 lands in element 2 and L16 in element
    // 15, where 65537 is cut to 16 bits and leaves 1.
    SetParam("BIN_LEVLE_UI", "EDIT_LEVEL_L3", "256");
    SetParam("BIN_LEVLE_UI", "EDIT_LEVEL_L16", "65537");
    Conf()->GetBinLevelUi(rec);
    EXPECT_EQ(rec.MAX_BIN_LEVEL, 3);
    EXPECT_EQ(rec.EDIT_LEVEL[2], 256);
    EXPECT_EQ(rec.EDIT_LEVEL[15], 1);

    // No section: every field zero, whatever the record held.
    root.WriteFile("ssd/conf/MP_B47R_1TB.conf", "[GENERAL]\r\nFLASH_SELECT=x\r\n");
    // The record still holds the values of the previous call, so it is filled with junk again
    // before the zeros are checked.
    std::memset(static_cast<void*>(&rec), 0x5A, sizeof rec);
    Conf()->GetBinLevelUi(rec);
    EXPECT_EQ(rec.OPEN_BIN_LEVEL, 0);
    EXPECT_EQ(rec.MAX_BIN_LEVEL, 0);
    for (std::size_t i = 0; i < BIN_LEVEL_COUNT; ++i) {
        EXPECT_EQ(rec.BUTTON_LEVEL_COLOC[i], 0u);
        EXPECT_EQ(rec.EDIT_LEVEL[i], 0);
    }
}

}  // namespace
