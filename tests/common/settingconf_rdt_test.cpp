// RDT parameters of the parameter file and the BIN threshold file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"

namespace {

// Reads the RDT section of the parameter file and the bad-block thresholds of the BIN file through
// CSettingConf, on a tool folder supplied by the fixture base. Some tests check the values the
// fixture files ship with. Others write chosen texts through an IIniFile, or replace a file
// outright, and then read the record again. Records are often filled with a known byte or left
// uninitialised before a read, so a field the reader skips would show up. The edits go straight to
// the files, so the tests rely on each getter call reflecting the file's present content.
class SettingConfRdtTest : public testsupport::ToolTreeTest {
protected:
    PublicW32::IIniFile Bin() { return PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/BinBadBlkThreshCfg.ini")); }
};

TEST_F(SettingConfRdtTest, ReadsTheFixtureRdtSection) {
    _STR_RDT_PARAM r;
    EXPECT_EQ(Conf()->GetRdtParam(&r), &r);
    EXPECT_EQ(r.REF_MODE, 1u);
    EXPECT_EQ(r.SLC_LOOP, 2);
    EXPECT_EQ(r.TLC_ECC_TH, 110);
    EXPECT_EQ(r.IS_ERASE, 1);
    EXPECT_EQ(r.TEMP_TH, 85);
    EXPECT_EQ(r.PROGRAM_FAIL_CNT_TH, 21);
    EXPECT_EQ(r.PROGRAM_FAIL_CNT_TH_LUN, 11);
    EXPECT_EQ(r.VDT_CNT_TH, 3);
    EXPECT_EQ(r.LED_MODE, 1u);
    EXPECT_EQ(r.IS_MULTI_PLANE, 1);
    EXPECT_EQ(r.IS_READ_COL, 0);
    EXPECT_EQ(r.REG_NF_CFG, 0x1A2Bu);
    EXPECT_EQ(r.REG_ALE_CLE_TIM_CFG, 0x1111u);
    EXPECT_EQ(r.REG_DMA2_RAND_SEED, 0x5AA5u);
    EXPECT_EQ(r.REG_USER_DATA_EN, 1u);
    EXPECT_EQ(r.SCAN_RETRY_EN, 1);
    EXPECT_EQ(r.VDT_LEVEL, 3);
    EXPECT_EQ(r.TH_READ_BAD_COUNT, 120u);
    EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK, 1);
    EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK, 0);
    EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK_PROG, 1);
    EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH, 90);
    EXPECT_EQ(r.LUN_CAP_BALANCE_SIZE, 8u);
    EXPECT_EQ(r.IS_CHECK_BAD_BLK_LEVEL, 1);
    for (int i = 0; i < 4; ++i) {
        // The four levels climb in steps of 20: PROG gives 10, 30, 50, 70 and READ gives 20, 40,
        // 60, 80, so swapped entries or mixed-up kinds would show. The streamed i names the
        // failing level.
        EXPECT_EQ(r.BAD_BLK_LEVEL[i].PROG_BAD_BLK_LEVEL, 10u + 20u * i) << i;
        EXPECT_EQ(r.BAD_BLK_LEVEL[i].READ_BAD_BLK_LEVEL, 20u + 20u * i) << i;
    }
}

// Reads the record over two different fillings: the bytes that come out
// different are the ones the reader leaves alone.
std::set<std::size_t> UntouchedBytes(CSettingConf* conf, unsigned char* zeroFilled) {
    // The file must not change between the two reads. An assigned byte then gets the same value in
    // both records, while a skipped one keeps 0x00 in a and 0xFF in b.
    _STR_RDT_PARAM a, b;
    std::memset(static_cast<void*>(&a), 0x00, sizeof a);
    std::memset(static_cast<void*>(&b), 0xFF, sizeof b);
    conf->GetRdtParam(&a);
    conf->GetRdtParam(&b);
    // The caller's buffer must hold sizeof(_STR_RDT_PARAM) bytes. It receives the record that
    // started as zeros, so its skipped bytes are 0.
    std::memcpy(zeroFilled, &a, sizeof a);
    std::set<std::size_t> untouched;
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (pa[i] != pb[i]) untouched.insert(i);
    return untouched;
}

TEST_F(SettingConfRdtTest, OnlyTheKeyedFieldsAreAssignedAndAnEmptySectionZeroesThem) {
    // The three unkeyed fields and the alignment gaps of the 220-byte layout.
    const std::set<std::size_t> unkeyed = {10, 11, 38, 39, 44, 45, 51, 104, 105, 106, 107, 129, 130, 131, 165, 166, 167};
    unsigned char bytes[sizeof(_STR_RDT_PARAM)];
    EXPECT_EQ(UntouchedBytes(Conf(), bytes), unkeyed);

    // The section is now present but has no keys. Finding the same untouched set again proves that
    // a missing key stores a zero and does not leave the field alone, since a skipped field would
    // still differ between the two fillings.
    root.WriteFile("ssd/conf/MP_B47R_1TB.conf", "[RDT]\r\n[GENERAL]\r\nFLASH_SELECT=x\r\n");
    EXPECT_EQ(UntouchedBytes(Conf(), bytes), unkeyed);
    for (std::size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(SettingConfRdtTest, ValuesKeepTheFieldWidthAndTheGetterRules) {
    PublicW32::IIniFile p = Param();
    // Numbers too large for their field lose the high bits: 300 - 256 = 44 in a byte, 65546 -
    // 65536 = 10 in 16 bits, 257 - 256 = 1, and 4294967297 - 4294967296 = 1 in 32 bits.
    p.WriteString("RDT", "SLC_LOOP", "300");
    p.WriteString("RDT", "SLC_ECC_TH", "65546");
    p.WriteString("RDT", "REG_NF_CFG", "1A2B");  // hexadecimal with or without 0x
    p.WriteString("RDT", "REG_EN_CTRL", "0x80");
    p.WriteString("RDT", "REG_DDR_TIMING_CFG", "0xC0000010");  // a register word with its top bit set
    p.WriteString("RDT", "IS_ERASE", "true");  // only True and TRUE are true
    p.WriteString("RDT", "IS_INTERLEAVE", "TRUE");
    p.WriteString("RDT", "ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH", "257");
    p.WriteString("RDT", "READ_BAD_BLK_LEVEL3", "4294967297");
    _STR_RDT_PARAM r;
    Conf()->GetRdtParam(&r);
    EXPECT_EQ(r.SLC_LOOP, 44);
    EXPECT_EQ(r.SLC_ECC_TH, 10);
    EXPECT_EQ(r.REG_NF_CFG, 0x1A2Bu);
    EXPECT_EQ(r.REG_EN_CTRL, 0x80u);
    EXPECT_EQ(r.REG_DDR_TIMING_CFG, 0xC0000010u);
    // The fixture's own IS_ERASE reads as 1, so the 0 comes from the lower-case text.
    EXPECT_EQ(r.IS_ERASE, 0);
    EXPECT_EQ(r.IS_INTERLEAVE, 1);
    EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH, 1);
    EXPECT_EQ(r.BAD_BLK_LEVEL[3].READ_BAD_BLK_LEVEL, 1u);
}

TEST_F(SettingConfRdtTest, ReadsTheFixtureBinThresholds) {
    _STR_BIN_THRESH t;
    // The 0x5A filling makes the zero checks for bin 9 meaningful: a field the reader passed over
    // would still hold 0x5A bytes.
    std::memset(static_cast<void*>(&t), 0x5A, sizeof t);
    Conf()->GetBinThresh(&t);
    EXPECT_STREQ(t.CAP_LEVEL[0], "1TB");
    // Keys count bins from 1 and the arrays from 0, so BIN1_BADBLK_THRESH lands in index 0 and bin
    // 8 in index 7.
    EXPECT_EQ(t.BADBLK_THRESH[0], 200);
    EXPECT_EQ(t.PROG_BADBLK_THRESH[1], 180);
    EXPECT_EQ(t.READ_BADBLK_THRESH[7], 360);
    EXPECT_EQ(t.PLAN_MODE[6], 3);
    EXPECT_STREQ(t.CAP_LEVEL[7], "120GB");
    EXPECT_EQ(t.LED_MODE, 1);
    // No keys for bin 9: zero thresholds and an empty text, however the record was filled.
    EXPECT_EQ(t.BADBLK_THRESH[8], 0);
    EXPECT_EQ(t.PROG_BADBLK_THRESH[8], 0);
    EXPECT_EQ(t.READ_BADBLK_THRESH[8], 0);
    EXPECT_EQ(t.PLAN_MODE[8], 0);
    // Checks the whole field and not just the first character, so no filling may remain behind the
    // terminator. ASSERT stops at the first bad byte.
    for (char c : t.CAP_LEVEL[8]) ASSERT_EQ(c, 0);
}

TEST_F(SettingConfRdtTest, CapacityLevelTextsAreCutToTheirField) {
    // 127 characters are the longest text that fits beside its terminator, 128 is the first length
    // to be cut, and 400 would run over several following entries if copied whole.
    const std::string of127(127, 'a');
    Bin().WriteString("BIN", "BIN1_CAP_LEVEL", of127);
    Bin().WriteString("BIN", "BIN2_CAP_LEVEL", std::string(128, 'b'));
    Bin().WriteString("BIN", "BIN3_CAP_LEVEL", std::string(400, 'c'));
    Bin().WriteString("BIN", "BIN3_BADBLK_THRESH", "65636");
    _STR_BIN_THRESH t;
    Conf()->GetBinThresh(&t);
    EXPECT_EQ(std::string(t.CAP_LEVEL[0]), of127);
    EXPECT_EQ(std::string(t.CAP_LEVEL[1]), std::string(127, 'b'));
    EXPECT_EQ(std::string(t.CAP_LEVEL[2]), std::string(127, 'c'));
    EXPECT_STREQ(t.CAP_LEVEL[3], "480GB");  // the next field is untouched
    // 65636 - 65536 = 100: the threshold keeps its low 16 bits.
    EXPECT_EQ(t.BADBLK_THRESH[2], 100);
}

TEST_F(SettingConfRdtTest, BinThresholdsFollowTheFileWhoeverWritesIt) {
    _STR_BIN_THRESH t;
    Conf()->GetBinThresh(&t);
    ASSERT_EQ(t.BADBLK_THRESH[0], 200);
    // A second read of an unchanged file must give the same value, whether or not the first one
    // left anything in memory.
    Conf()->GetBinThresh(&t);
    EXPECT_EQ(t.BADBLK_THRESH[0], 200);
    // Through another object of this process, then replaced whole from
    // outside (another program): each shows at the next read.
    Bin().WriteString("BIN", "BIN1_BADBLK_THRESH", "201");
    Conf()->GetBinThresh(&t);
    EXPECT_EQ(t.BADBLK_THRESH[0], 201);
    {
        // The inner block closes the stream, which flushes the text to disk before the next read.
        std::ofstream out(root.HostPath("UI_3/Conf/FAE/BinBadBlkThreshCfg.ini"), std::ios::trunc);
        out << "[BIN]\nBIN1_BADBLK_THRESH=7\nBIN1_PLAN_MODE=2\n";
    }
    Conf()->GetBinThresh(&t);
    EXPECT_EQ(t.BADBLK_THRESH[0], 7);
    EXPECT_EQ(t.PLAN_MODE[0], 2);
    // Was 180 in the fixture. The new file has no such key, so nothing of the earlier content may
    // linger.
    EXPECT_EQ(t.PROG_BADBLK_THRESH[1], 0);
    EXPECT_EQ(t.LED_MODE, 0);
}

}  // namespace
