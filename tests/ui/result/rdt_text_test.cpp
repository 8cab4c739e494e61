// The RDT pages' texts from hand-made records: the rules a drive's numbers
// go through (run time, unset and don't-care thresholds, the LUN gap, the
// reason texts of each page, the program-fail rule) and the CSV cell of a
// drive-supplied version text.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "common/LeBytes.h"
#include "scan/RdtEvaluate.h"
#include "ui/result/RdtResultText.h"

namespace {

using namespace uiresult;

// Hand-made drive summary: a zero-filled buffer of exactly RdtSummary::SIZE bytes, so a field a
// test doesn't set reads as 0. The setters return the object for chaining. View decodes the bytes
// at the time of the call, so a test can change a field and call it again for the new state.
struct Summary {
    std::vector<BYTE> bytes = std::vector<BYTE>(RdtSummary::SIZE);
    Summary& U32(std::size_t at, DWORD v) {
        LeStore32(bytes.data(), at, v);
        return *this;
    }
    // Copies at most 40 bytes and no NUL. A shorter text ends at the buffer's zero fill, so
    // setting a shorter version over a longer one would leave the old tail in place.
    Summary& Version(const char* v) {
        std::memcpy(bytes.data() + RdtSummary::HEADER_BYTES, v, std::min<std::size_t>(std::strlen(v), 40));
        return *this;
    }
    RdtSummaryView View() const { return ViewRdtSummary(bytes.data(), bytes.size()); }
};

TEST(RdtText, DetailTextRules) {
    _STR_RDT_PARAM h{};
    h.SLC_LOOP = 2;
    // 0xFFFF is an unset threshold and must come out as "0 bits", not as 65535.
    h.SLC_ECC_TH = 0xFFFF;
    h.TLC_ECC_TH = 30;
    h.IS_ERASE = 1;
    h.IS_READ = 1;
    h.PROGRAM_FAIL_CNT_TH = 4;
    Summary s;
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, shown as 1:2:5 without padding zeros.
    s.U32(RdtSummary::SCAN_SECONDS, 3725).U32(RdtSummary::TOTAL, 10).U32(RdtSummary::UNBINDABLE, 2);
    s.U32(RdtSummary::ORIGINAL, 0).Version("RDT_V2");
    const std::string t = AllPortsDetailText(h, s.View(), 3);
    EXPECT_NE(t.find("Total RunTime = 1:2:5\r\n"), std::string::npos);
    EXPECT_NE(t.find("TotalFailCnt = 7\r\n"), std::string::npos) << "10 less the gap; the 2 disabled not added";
    EXPECT_NE(t.find("OrgBadBlk = 0\r\n"), std::string::npos) << "no gap off a zero count";
    EXPECT_NE(t.find("SLC ECC TH = 0 bits\r\nTLC ECC TH = 30 bits\r\n"), std::string::npos);
    // The thresholds left at 0 in h read as "Don't care"; only the program-fail one, set to 4,
    // shows a count.
    EXPECT_NE(t.find("Mode = Erase Read\r\nOne Block Write/Read\r\nTemperature = Don't care\r\n"
                     "TotalFailCnt = Don't care\r\nEraseFailCnt = Don't care\r\nprogramFailCntTh = 4 counts\r\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Don't care VDT\r\n"), std::string::npos);
    // The literal is split because a hex escape takes in every hex digit that follows, and "c" is
    // one.
    EXPECT_NE(t.find("Max Temperature = 0\xA1\xE3" "c\r\n"), std::string::npos);

    const std::string f = RdtCsvFields(s.View(), h, 3);
    // The whole text is compared, so the uneven spacing after the commas is part of the format.
    // The fifth cell is the total less the gap, 10 - 3 = 7, the same number as in the detail text.
    EXPECT_EQ(f, "RDT_V2, 1:2:5, 0\xA1\xE3" "c, 0, 7, 0, 0, 0, 0,2, 0,0 bits,30 bits,Ref pretest bad block Mode,"
                 "Erase Read One Block Write/Read,Don't care,Don't care,Don't care,4 counts,Don't care,Don't care,"
                 "Don't care");
    // The second argument counts from 0 and is written from 1, so 0 becomes 1. The fields follow
    // unchanged, and the row brings its own line end.
    EXPECT_EQ(RdtCsvRow(3, 0, "PASS", f), "3, 1, PASS," + f + "\r\n");
}

// The port file, the CSV row and the one-drive page name one fail count and
// one original-bad count for a drive: the blocks its test found bad, less the
// LUN gap blocks, never the good blocks set aside beside them (disable).
TEST(RdtText, EveryPageAndFileCountsTheSameFailedBlocks) {
    struct Case {
        DWORD total, disable, original, gap, wantTotal, wantOriginal;
    } const cases[] = {
        {19, 7, 19, 0, 19, 19},  // a good drive: its factory-bad blocks, 7 good ones unbound beside them
        {26, 0, 20, 0, 26, 20},
        {40, 5, 30, 8, 32, 22},  // the gap blocks the firmware counts bad are no blocks of the drive
        {0, 4, 0, 8, 0, 0},      // no count goes below 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.disable << "/" << c.gap);
        Summary s;
        s.U32(RdtSummary::TOTAL, c.total).U32(RdtSummary::UNBINDABLE, c.disable).U32(RdtSummary::ORIGINAL, c.original);
        // Returns the value on the first line that starts with the name. The detail text has two
        // TotalFailCnt lines, the count and further down its threshold, so this relies on the
        // count coming first.
        const auto fieldOf = [](const std::string& text, const std::string& name) {
            const std::size_t at = text.find("\r\n" + name + " = ");
            if (at == std::string::npos) return std::string("<none>");
            // The 5 skips the line break before the name (2) and the " = " after it (3).
            const std::size_t from = at + name.size() + 5;
            return text.substr(from, text.find("\r\n", from) - from);
        };
        const std::string text = AllPortsDetailText(_STR_RDT_PARAM{}, s.View(), c.gap);
        EXPECT_EQ(fieldOf(text, "TotalFailCnt"), std::to_string(c.wantTotal));
        EXPECT_EQ(fieldOf(text, "DisableBlkCnt"), std::to_string(c.disable));
        EXPECT_EQ(fieldOf(text, "OrgBadBlk"), std::to_string(c.wantOriginal));
        // The CSV's fail and original-bad cells (after version, run time, temperature, VDT count).
        std::vector<std::string> cells;
        std::stringstream row(RdtCsvFields(s.View(), _STR_RDT_PARAM{}, c.gap));
        // A plain split at commas is enough because no cell of this row is quoted. The erase drops
        // the spaces that follow some of the commas.
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell.erase(0, cell.find_first_not_of(' ')));
        // Stops the test before cells[8] could be read past the end.
        ASSERT_GT(cells.size(), 8u);
        EXPECT_EQ(cells[4], std::to_string(c.wantTotal));
        EXPECT_EQ(cells[8], std::to_string(c.wantOriginal));
        const RdtSummaryTexts page = OneDriveSummary(s.View(), 0, c.gap, nullptr, 0);
        EXPECT_EQ(page.totalFail, std::to_string(c.wantTotal));
        EXPECT_EQ(page.disable, std::to_string(c.disable));
        EXPECT_EQ(page.origBad, std::to_string(c.wantOriginal));
    }
}

// Checks two steps in their order. A text starting with = or @ first gets an apostrophe, so that a
// spreadsheet takes it as text and not as a formula. Then a text with a comma or a quote is
// wrapped in quotes, its own quotes doubled: @x"y becomes '@x"y and then "'@x""y".
TEST(RdtText, ADriveVersionTextIsOneDefusedCell) {
    struct Case {
        const char* version;
        const char* cell;
    } const cases[] = {{"RDT_V1.0", "RDT_V1.0"},
                       {"V1,2", "\"V1,2\""},
                       {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
                       {"@x\"y", "\"'@x\"\"y\""}};
    for (const Case& c : cases) {
        Summary s;
        s.Version(c.version);
        // rfind from position 0 tests for a prefix, so the run time after the cell also proves
        // where the cell ends.
        EXPECT_EQ(RdtCsvFields(s.View(), _STR_RDT_PARAM{}, 0).rfind(std::string(c.cell) + ", 0:0:0,", 0), 0u) << c.version;
    }
    // The field holds 40 bytes and no NUL: nothing after it is read.
    Summary full;
    std::memset(full.bytes.data() + RdtSummary::HEADER_BYTES, 'A', 40);
    full.bytes[RdtSummary::VDT_COUNT] = 'B';
    EXPECT_EQ(full.View().version, std::string(40, 'A'));
}

// The two pages word the same code differently: 7 and 8 have a text on the one-drive page, while
// the all-ports page shows its bare prefix, as it does for 40.
TEST(RdtText, ReasonTextsOfEachPage) {
    EXPECT_EQ(AllPortsFailText(5), "RDT Fail: BAD BLOCK / LUN OVER");
    EXPECT_EQ(AllPortsFailText(7), "RDT Fail: ");
    EXPECT_EQ(AllPortsFailText(8), "RDT Fail: ");
    EXPECT_EQ(AllPortsFailText(40), "RDT Fail: ");
    EXPECT_EQ(OneDriveFailText(7), "RDT FAIL : RDT INFO CHECK FAIL");
    EXPECT_EQ(OneDriveFailText(8), "RDT FAIL : BOOT BLK SCAN FAIL");
    EXPECT_EQ(OneDriveFailText(9), "RDT FAIL : VDT ERROR");
}

}  // namespace

namespace {

TEST(RdtText, ReportSectionsKeepTheirColumns) {
    std::vector<std::string> settings(18);
    settings[5] = "Enable";
    settings[7] = "Enable";
    EXPECT_NE(RdtLogSetting(settings).find("Test Mode => Erase  +  Read  \r\n"), std::string::npos);
    settings[5] = settings[7] = "Disable";
    EXPECT_NE(RdtLogSetting(settings).find("Test Mode => \r\n"), std::string::npos);

    // The report reorders the row: channel 2, CE 1, LUN 0 and plane 1 stand before the block in
    // the table but at the line's end here, with CE ahead of channel. The block is padded to five
    // digits.
    const std::string bad = RdtLogBadBlocks({{"0", "Read Fail(TLC)", "2", "1", "0", "1", "123", "XX", "", "XX", "XX", "XX"}});
    // Cuts from behind the heading line to the end, so the comparison also fails if anything
    // follows the one row.
    EXPECT_EQ(bad.substr(bad.find("\r\n", bad.find("Plane")) + 2),
              std::string(20, ' ') + "Read Fail(TLC)" + std::string(11, ' ') + "00123" + std::string(4, ' ') + "001" +
                  std::string(7, ' ') + "XX" + std::string(10, ' ') + "" + std::string(12, ' ') + "1" +
                  std::string(8, ' ') + "2" + std::string(6, ' ') + "0" + std::string(7, ' ') + "1\r\n");
    EXPECT_NE(bad.find(std::string(20, ' ') + "Fail Type         Block    Page     Loop    MaxECC     CE    Channel  Lun   "
                                              "Plane\r\n"),
              std::string::npos);

    // Counts are written as 16-bit numbers in five digits: 70000 - 65536 = 4464 gives 04464. A
    // cell that is no number, such as XX, gives 00000.
    const std::string perCe = RdtLogPerCe({{"0", "1", "70000", "XX", "5", "0", "7"}});
    EXPECT_NE(perCe.find(std::string(20, ' ') + "00000     00001    04464          00000          00005            "
                                                "00000        00007\r\n"),
              std::string::npos)
        << perCe;

    RdtSummaryTexts shown;
    // An empty result is reported as a fail, with the other labels kept and their values blank.
    shown.result = "";
    EXPECT_EQ(RdtLogSummary(shown).rfind("RDT result ==> RDT FAIL!\r\n\r\nTotal Run Time(H:M:S) = \r\n", 0), 0u);
    shown.result = "RDT PASS !";
    EXPECT_NE(RdtLogSummary(shown).find("VDT Cnt =\r\n"), std::string::npos);
}

TEST(RdtText, OneDriveSummaryAndTables) {
    Summary s;
    // 3,600,000 seconds are 1000 hours, and the hours are shown modulo 256: 1000 - 3 * 256 = 232.
    s.U32(RdtSummary::PROGRAM, 3).U32(RdtSummary::READ, 4).U32(RdtSummary::SCAN_SECONDS, 1000 * 3600);
    // The per-CE counts are 4 bytes each with 16 CEs to a channel, so slot 17 is channel 1, CE 1,
    // the one made present further down.
    s.U32(RdtSummary::CE_PROGRAM + 4 * 17, 3).U32(RdtSummary::CE_READ + 4 * 17, 4);
    s.U32(RdtSummary::CE_TOTAL + 4 * 17, 9);
    s.bytes[RdtSummary::LOOPS_RUN] = 10;
    s.U32(RdtSummary::VERDICT, 3);
    std::vector<BYTE> log(16);
    log[8] = 1;
    log[9] = 2;
    log[10] = 0x3A;
    // P = 0: program fails shown on their own.
    RdtSummaryTexts t = OneDriveSummary(s.View(), 0, 0, log.data(), log.size());
    EXPECT_EQ(t.result, "RDT FAIL : PROGRAM FAIL BLK OVER");
    EXPECT_EQ(t.programFail, "3");
    EXPECT_EQ(t.readFail, "4");
    EXPECT_EQ(t.runTime, "232:0:0");
    EXPECT_EQ(t.loopCount, "0x0a");
    EXPECT_EQ(t.failReason, "03");
    EXPECT_EQ(t.failPlace, "CH1-CE2:0x3a");
    // P at least the count: program fails read as read fails.
    t = OneDriveSummary(s.View(), 3, 0, log.data(), log.size());
    EXPECT_EQ(t.programFail, "0");
    EXPECT_EQ(t.readFail, "7");
    // With the pass flag set the log is ignored, although it still names CH1-CE2.
    s.U32(RdtSummary::PASS, 1);
    EXPECT_EQ(OneDriveSummary(s.View(), 3, 0, log.data(), log.size()).failPlace, "CH0-CE0:0x00");

    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    // Needed after the zero fill, because 0 marks a channel or CE as present. Only the two entries
    // set to 0 below then give a row.
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.abyChannel[1] = 0;
    ce.abyCe[1][1] = 0;
    EXPECT_EQ(PerCeRows(s.View(), ch, ce, 0, 2),
              (std::vector<std::vector<std::string>>{{"1", "1", "7", "0", "3", "0", "4"}}));
    // P = 5 covers this CE's 3 program fails, so they move to its read column: 4 + 3 = 7. The
    // total stays 9 less the gap of 2.
    EXPECT_EQ(PerCeRows(s.View(), ch, ce, 5, 2),
              (std::vector<std::vector<std::string>>{{"1", "1", "7", "0", "0", "0", "7"}}));

    auto entry = [](DWORD kind, BYTE mode, DWORD block, BYTE loop, WORD ecc) {
        scan::RdtBlkEntry e;
        e.kind = kind;
        e.mode = mode;
        e.block = block;
        e.loop = loop;
        e.value = ecc;
        return e;
    };
    const std::array<DWORD, 8> windows{100, 200, 0, 0, 0, 0, 0, 0};
    // Four entries go in and three come out. The row number counts listed rows, so the last entry
    // is number 2 even though one before it was dropped.
    const auto rows = BadBlockRows({entry(2, 2, 20, 0xFF, 0xF1), entry(1, 1, 150, 1, 0xFF), entry(4, 2, 40, 0, 0xFF),
                                    entry(1, 1, 30, 1, 7)},
                                   0, 0, windows);
    ASSERT_EQ(rows.size(), 3u) << "block 150 lies in the LUN gap";
    EXPECT_EQ(rows[0][1], "Prog Fail(TLC)");
    EXPECT_EQ(rows[0][8], "fail 0");
    EXPECT_EQ(rows[0][9], "XX");
    EXPECT_EQ(rows[1][1], "Orig Fail");
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(rows[2][1], "Erase Fail(SLC\xA3\xA9");
    EXPECT_EQ(rows[2][6], "30") << "plane count 0 counts as 1";
    // One program fail with P = 1 is relabelled as a read fail here too, and all-zero windows hide
    // no block.
    EXPECT_EQ(BadBlockRows({entry(2, 2, 20, 0, 0)}, 1, 2, {})[0][1], "Read Fail(TLC)");
}

}  // namespace
