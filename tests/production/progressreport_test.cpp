// Step messages as the main window gets them: progress ranges of the four
// step tables, every data block byte for byte, the final result, and the
// operator text of an error number.
#include "production/ProgressReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "deviceio/CdbFields.h"
#include "tests/production/ProductionFixture.h"

namespace {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using testsupport::RecordedStep;

class ProgressReportTest : public prodtest::ProductionTest {
protected:
    // The base SetUp has to run first, because mp is initialised from the record of the base
    // fixture.
    void SetUp() override {
        ProductionTest::SetUp();
        ASSERT_TRUE(mp.Init(&rec));
    }
    // ASSERT macros return without a value and cannot be used in this function, so an empty list
    // is reported by EXPECT and answered with a default step.
    RecordedStep Last() {
        auto steps = window->Steps();
        EXPECT_FALSE(steps.empty());
        return steps.empty() ? RecordedStep{} : steps.back();
    }
    CMultiProduction mp;
    _STR_FLOW_STATUS st;
};

TEST_F(ProgressReportTest, StepTablesGiveTheirRanges) {
    struct Range {
        std::int32_t kind;
        BYTE start, end;
    };
    const struct {
        void (*init)(CMultiProduction*, _STR_FLOW_STATUS*);
        std::int32_t firstKind;
        std::int32_t duration;
        std::vector<Range> ranges;
    } tables[] = {
        {InitUIProcessMSG, 0, 120, {{0, 0, 70}, {1, 70, 72}, {2, 72, 76}, {3, 76, 86}, {5, 86, 91}, {10, 100, 100},
                                    {27, 0, 70}, {254, 100, 100}}},
        {InitReplaceUIProcessMSG, 0, 120, {{0, 0, 15}, {36, 15, 70}, {37, 70, 74}, {40, 99, 100}, {254, 100, 100}}},
        {InitUpdateUIProcessMSG, 34, 15, {{34, 0, 22}, {35, 22, 90}, {254, 100, 100}}},
        {InitQcUIProcessMSG, 29, 3, {{29, 0, 33}, {30, 33, 66}, {32, 99, 100}, {254, 100, 100}}},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.firstKind);
        // Drops the previous table's message, so that the count below covers this table's start
        // message alone.
        window->Clear();
        _STR_FLOW_STATUS status;
        t.init(&mp, &status);
        auto steps = window->Steps();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, t.firstKind);
        EXPECT_EQ(steps[0].disk, 7);
        EXPECT_EQ(steps[0].flag, 1);
        EXPECT_EQ(steps[0].duration, t.duration);
        EXPECT_EQ(std::string(status.szFlashId), "2CD40C32AA00");
        EXPECT_EQ(status.uiMsg.m_hWnd, window->Handle());
        // The weights are shares of the whole bar and must add up to 100 for the ranges to be
        // percentages.
        int sum = 0;
        for (const _STR_UI_STEP& s : status.uiMsg.m_aStepTable) sum += s.byWeight;
        EXPECT_EQ(sum, 100);
        // A step's range begins where the steps before it end and is as wide as its weight: in the
        // first table kind 2 ends at 76 and kind 3 runs from 76 to 86. The final result, kind 254,
        // sits at 100 with no width.
        for (const Range& r : t.ranges) {
            _STR_UI_PROGRESS p;
            status.uiMsg.CalcProgressRange(r.kind, &p);
            EXPECT_EQ(p.byStart, r.start) << r.kind;
            EXPECT_EQ(p.byEnd, r.end) << r.kind;
        }
    }
}

TEST_F(ProgressReportTest, StartBlocksCarryTextAndThePortsSerial) {
    InitUIProcessMSG(&mp, &st);
    RecordedStep s = Last();
    // Two fields of 32 bytes: the step's text, then the serial.
    ASSERT_EQ(s.data.size(), 64u);
    EXPECT_EQ(s.Text(0, 32), "Scanning ...");
    EXPECT_TRUE(std::regex_match(s.Text(32, 32), std::regex("AA\\d{10}"))) << s.Text(32, 32);  // sequential serials
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 70);

    InitReplaceUIProcessMSG(&mp, &st);
    EXPECT_EQ(Last().Text(0, 32), "updating ...");
    InitQcUIProcessMSG(&mp, &st);
    s = Last();
    EXPECT_EQ(s.Text(0, 32), "check ...");
    // The QC start message has no serial, and its second field must be zero in full, not merely
    // start with a zero.
    EXPECT_EQ(std::vector<BYTE>(s.data.begin() + 32, s.data.end()), std::vector<BYTE>(32, 0));
    InitUpdateUIProcessMSG(&mp, &st);
    EXPECT_EQ(Last().Text(0, 32), "Update SSD Info ...");
}

TEST_F(ProgressReportTest, AnOverlongSerialIsCutAndTerminated) {
    SetParam("SERIAL_NO", "SN_TYPE", "1");
    SetParam("SERIAL_NO", "SN_LEN", "40");
    // Forty characters for a field of 32: at most 31 may stay, and the last byte of the block, 63,
    // must be the terminator.
    SetParam("SERIAL_NO", "BEGIN_SERIAL", std::string(40, 'S'));
    InitUIProcessMSG(&mp, &st);
    RecordedStep s = Last();
    EXPECT_EQ(s.data[63], 0);
    EXPECT_LE(s.Text(32, 32).size(), 31u);
}

TEST_F(ProgressReportTest, ScanBootAndTableBlocks) {
    InitUIProcessMSG(&mp, &st);

    _STR_RDT_STATISTIC stat{};
    stat.originalBad = 12;
    stat.otherBad = 3;
    // Starts with every slot null, so that slot 9 can show that unset slots stay null.
    MpScanSlots slots{};
    slots[0] = &stat;
    slots[8] = &rec;
    // The 9 is the flag and must arrive unchanged. The slots are passed on as the same pointers,
    // and the statistic's counts also go into the flow status.
    ReportScanComplete(&st, &mp, slots, 9);
    RecordedStep s = Last();
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.flag, 9);
    EXPECT_EQ(s.start, 70);
    EXPECT_EQ(s.end, 72);
    EXPECT_EQ(s.slots[0], &stat);
    EXPECT_EQ(s.slots[8], &rec);
    EXPECT_EQ(s.slots[9], nullptr);
    // The text follows the slot array, so its offset depends on the pointer size.
    EXPECT_EQ(s.Text(MP_SCAN_SLOTS * sizeof(void*), 106), "Scan Complete!");
    EXPECT_EQ(st.nScanCount, 12);
    EXPECT_EQ(st.nOtherCount, 3);

    // Without a statistic: the counters go to 0 and a zeroed one is carried.
    ReportScanComplete(&st, &mp, MpScanSlots{}, 1);
    s = Last();
    // The caller's slot 0 was null, and the report puts a zeroed statistic in its place so that
    // the receiver has one to read.
    EXPECT_NE(s.slots[0], nullptr);
    EXPECT_EQ(s.statistic, std::vector<BYTE>(32, 0));
    EXPECT_EQ(st.nScanCount, 0);
    EXPECT_EQ(st.nOtherCount, 0);

    const WORD value = 0x0302;
    ReportBootStep(&st, &mp, &value, 0);
    s = Last();
    ASSERT_EQ(s.data.size(), 130u);
    // The block is a 16-bit number, the 16-bit value and 126 zero bytes, 130 in all.
    EXPECT_EQ(GetLe16(&s.data[0]), 5007);
    EXPECT_EQ(GetLe16(&s.data[2]), 0x0302);
    EXPECT_EQ(std::vector<BYTE>(s.data.begin() + 4, s.data.end()), std::vector<BYTE>(126, 0));
    EXPECT_EQ(s.flag, 0);
    // A null value pointer is allowed and is sent as 0.
    ReportBootStep(&st, &mp, nullptr, 1);
    EXPECT_EQ(GetLe16(&Last().data[2]), 0);

    // Numbers are stored little-endian and signed ones in two's complement, so -2 becomes FE FF FF
    // FF. The three single bytes 1, 2, 3 are followed by one zero byte, which brings the next
    // number to offset 12. The last argument is not part of the 28-byte block.
    ReportTableStep(&st, &mp, 0x3B9E12B0, -2, 1, 2, 3, 0x11223344, -5, 77, 9, 1);
    s = Last();
    const std::vector<BYTE> table = {0xB0, 0x12, 0x9E, 0x3B, 0xFE, 0xFF, 0xFF, 0xFF, 1,    2,    3,    0, 0x44, 0x33,
                                     0x22, 0x11, 0xFB, 0xFF, 0xFF, 0xFF, 77,   0,    0,    0,    9,    0, 0,    0};
    EXPECT_EQ(s.data, table);
    EXPECT_EQ(st.nTableValue, 0x3B9E12B0);
    EXPECT_EQ(s.start, 76);
    EXPECT_EQ(s.end, 86);
}

TEST_F(ProgressReportTest, WriteTableAndTextBlocks) {
    InitUIProcessMSG(&mp, &st);
    const BYTE result[16] = {1, 2};
    ReportWriteTableSuccess(&st, &mp, "DRIVE-SN-1", 0xFF, 1, 0xFF, result, 0, 1);
    RecordedStep s = Last();
    // Two text fields of 128 bytes, then three single bytes at 256 to 258.
    ASSERT_EQ(s.data.size(), 259u);
    EXPECT_EQ(s.Text(0, 128), "DRIVE-SN-1");
    EXPECT_EQ(s.Text(128, 128), "Write table success!");
    EXPECT_EQ(s.data[256], 0xFF);
    EXPECT_EQ(s.data[257], 1);
    EXPECT_EQ(s.data[258], 0xFF);
    // The result record travels as the caller's pointer beside the data block.
    EXPECT_EQ(s.resultRec, result);
    EXPECT_EQ(std::string(st.szWriteText), "DRIVE-SN-1");

    // A write text longer than the status's field is cut to 63 and terminated.
    ReportWriteTableSuccess(&st, &mp, std::string(200, 'w'), 0, 0, 0, nullptr, 0, 1);
    // The same 200 characters are cut at two lengths: 63 in the status field and 127 in the
    // message, each leaving room for a terminator.
    EXPECT_EQ(std::string(st.szWriteText), std::string(63, 'w'));
    EXPECT_EQ(Last().Text(0, 128), std::string(127, 'w'));

    ReportScanOnlyComplete(&st, &mp);
    s = Last();
    EXPECT_EQ(s.kind, 10);
    EXPECT_FALSE(s.hasData);
    EXPECT_EQ(s.flag, 1);

    const struct {
        void (*report)(CMultiProduction*, _STR_FLOW_STATUS*);
        std::int32_t kind;
        const char* text;
    } texts[] = {
        {ReportQcBasisParamCheck, 30, "QC Basis Param Check Complete!"},
        {ReportQcSmartInfoCheck, 31, "QC SMART Info Check Complete!"},
        {ReportQcCidInfoCheck, 32, "QC CID Info Check Complete!"},
        {ReportUpdateSsdInfo, 35, "Update SSD Info ..."},
        {ReportReplaceInit, 36, "Replace init complete!"},
        {ReportBootPointFound, 37, "Boot Point found!"},
        {ReportBootPointBuilt, 38, "Boot Point build complete!"},
        {ReportTableBuilt, 39, "Table build complete!"},
    };
    // These steps share one layout: 40 zero bytes, then a text field of 106, 146 in all.
    for (const auto& t : texts) {
        t.report(&mp, &st);
        s = Last();
        EXPECT_EQ(s.kind, t.kind);
        EXPECT_EQ(s.flag, 1);
        ASSERT_EQ(s.data.size(), 146u);
        EXPECT_EQ(std::vector<BYTE>(s.data.begin(), s.data.begin() + 40), std::vector<BYTE>(40, 0));
        EXPECT_EQ(s.Text(40, 106), t.text);
    }
    // The caller's 0 becomes the flag, while the text is the same whatever the flag.
    ReportWriteTableComplete(&mp, &st, 0);
    s = Last();
    EXPECT_EQ(s.kind, 40);
    EXPECT_EQ(s.flag, 0);
    EXPECT_EQ(s.Text(40, 106), "Write Table complete!");
}

TEST_F(ProgressReportTest, ResultPassesOnTheLastErrorAndNamesTheFirst) {
    InitUIProcessMSG(&mp, &st);
    CSSDErrorCode none(3, "x");
    ReportMpResult(&none, &st, &mp);
    RecordedStep s = Last();
    EXPECT_EQ(s.kind, 254);
    EXPECT_EQ(s.flag, 1);
    // The block starts with the 16-bit error number, 0 for a pass, and the text follows at byte 2.
    EXPECT_EQ(GetLe16(&s.data[0]), 0);
    EXPECT_EQ(s.Text(2, 128), "PASS !");
    EXPECT_EQ(s.start, 100);
    EXPECT_EQ(s.end, 100);

    // Two errors: the first names the text, both numbers are shown.
    CSSDErrorCode two(3, "x");
    // Index 1 is looked up as 5001 and index 3 as 5003. The first error supplies the number in the
    // block and the text, and the last one appears only as the second number.
    two.SetErrorCode("drenvik", 1);
    two.SetErrorCode("drenvik", 3);
    ReportMpResult(&two, &st, &mp);
    s = Last();
    EXPECT_EQ(s.flag, 0);
    EXPECT_EQ(GetLe16(&s.data[0]), 5001);
    EXPECT_EQ(s.Text(2, 128), "[5001:5003:Flow initialisation failed]");

    // A number the file lacks leaves the third field empty.
    CSSDErrorCode unknown(3, "x");
    unknown.SetErrorCode("drenvik", 2);
    ReportMpResult(&unknown, &st, &mp);
    EXPECT_EQ(Last().Text(2, 128), "[5002:5002:]");
}

TEST_F(ProgressReportTest, AnOverlongResultTextIsCutAt127) {
    // The line "h" takes the place of the header, which the lookup skips. Without it the 5001 line
    // would be skipped instead.
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv", "h\r\n5001," + std::string(300, 't') + "\r\n");
    InitUIProcessMSG(&mp, &st);
    CSSDErrorCode err(3, "x");
    err.SetErrorCode("drenvik", 1);
    ReportMpResult(&err, &st, &mp);
    const RecordedStep s = Last();
    EXPECT_EQ(s.Text(2, 128).size(), 127u);
    // The text starts at byte 2, so its 127 characters end at 128 and the terminator is at 129.
    EXPECT_EQ(s.data[129], 0);
}

class ErrcodeDescribeTest : public prodtest::ProductionTest {
protected:
    void SetLanguage(int type) {
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("LAGUAGE", "LAGUAGE_TYPE", std::to_string(type));
    }
    static std::string Describe(int n) {
        // Starts with old text, so an empty result proves that a failed lookup clears the string.
        std::string out = "stale";
        GetErrcodeDescribe(n, out);
        return out;
    }
};

TEST_F(ErrcodeDescribeTest, LooksUpTheFirstFieldOfEachLine) {
    // Type 1 selects the English file whatever the environment's language is.
    SetLanguage(1);
    const struct {
        int number;
        std::string text;
    } cases[] = {
        {5001, "Flow initialisation failed"},
        {5003, "Device model cannot be built"},
        {34, "Operator text of 34"},  // not the line of 1234, nor the digits in 5047's text
        {1234, "Operator text of 1234"},
        {10, ""},  // the line of 012 is no decimal code
        {12, ""},
        {5234, ""},  // nor is 70770 its low 16 bits
        {70770, "Low sixteen bits 5234"},
        {5161, "Last line without a further comma"},  // no line end in the text
        {9999, ""},
        {0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(c.number), c.text) << c.number;
}

TEST_F(ErrcodeDescribeTest, LanguageChoosesTheFile) {
    const std::string zh5160 = "\xB8\xC3\xC1\xF7\xB3\xCC\xC9\xD0\xB2\xBB\xBF\xC9\xD3\xC3";  // code page 936
    const char* saved = std::getenv("LANG");
    // Copied at once, because later changes to the environment can invalidate the pointer from
    // getenv. The two variables unset below would otherwise take precedence over LANG.
    const std::string savedLang = saved ? saved : "";
    const char* savedAll = std::getenv("LC_ALL");
    const std::string savedAllText = savedAll ? savedAll : "";
    const char* savedMsg = std::getenv("LC_MESSAGES");
    const std::string savedMsgText = savedMsg ? savedMsg : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");

    const struct {
        int type;
        const char* lang;
        bool chinese;
    } cases[] = {
        {1, "zh_CN.UTF-8", false}, {2, "C", true}, {3, "en_GB.UTF-8", true},
        {0, "zh_CN.UTF-8", true},  {0, "zh_TW", true}, {0, "en_US.UTF-8", false}, {7, "C", false},
    };
    // Types 1, 2 and 3 decide without regard to LANG: type 1 stays English under zh_CN. Type 0
    // follows LANG, and type 7 gives English here.
    for (const auto& c : cases) {
        SetLanguage(c.type);
        ::setenv("LANG", c.lang, 1);
        // EXPECT rather than ASSERT, because an early return would leave the changed environment
        // to the tests that follow.
        EXPECT_EQ(Describe(5160), c.chinese ? zh5160 : "The flow is not available") << c.type << " " << c.lang;
    }

    if (saved) ::setenv("LANG", savedLang.c_str(), 1); else ::unsetenv("LANG");
    // Both were unset above, so they need restoring only if they had a value before.
    if (savedAll) ::setenv("LC_ALL", savedAllText.c_str(), 1);
    if (savedMsg) ::setenv("LC_MESSAGES", savedMsgText.c_str(), 1);
}

TEST_F(ErrcodeDescribeTest, MissingOrHeaderOnlyFileGivesNothing) {
    SetLanguage(1);
    // The file's only line counts as the header, so its 5003 must not be found.
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv", "5003,no header line end");
    EXPECT_EQ(Describe(5003), "");
    std::remove(root.HostPath("UI_3/ErrcodeDescribe_en.csv").c_str());
    EXPECT_EQ(Describe(5003), "");
}

// The blocks the table build's ECC sort set aside are good blocks taken out
// of use only where virtual-plane binding groups blocks across planes: then
// the table step counts them; without binding the sort sets none aside, and
// a count sent anyway would stand beside the scan's bad blocks on the tile
// and in the reports as blocks the drive does not hold.
TEST_F(ProgressReportTest, SetAsideBlocksCountOnlyWithVirtualPlaneBinding) {
    for (const char* binding : {"False", "True"}) {
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", binding);
        const bool on = std::strcmp(binding, "True") == 0;
        // Confirms that the settings object has taken up the new value before the count is tested
        // against it.
        ASSERT_EQ(CSettingConf::GetInstance()->GetIsVirtualPlaenBindBlk(), on);
        // The 7 blocks are passed on with binding and turned into 0 without it.
        EXPECT_EQ(TableStepSetAside(7), on ? 7 : 0) << "binding " << binding;
        EXPECT_EQ(TableStepSetAside(0), 0) << "binding " << binding;
    }
}

}  // namespace
