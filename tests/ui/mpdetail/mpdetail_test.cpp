// The MP detail window: what it keeps of a run, the error texts it finds, the
// per-CH/CE tables and block summaries it builds, and the port log it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Controls.h"
#include "ui/core/EditStyles.h"
#include "ui/core/Headless.h"
#include "ui/result/MPDetailInfoDlg.h"

namespace {

// Row 15207 stands ahead of 207 and 5207, so a search for part of a number would find the wrong
// row. A suggestion item begins with its number and the bytes A1 A2; nothing else parts item 1
// from item 2 in row 5207. The literals are split after \xA2 because the C of "Check" would
// otherwise be read as another hex digit.
const std::string kTable =
    "ErrCode,Describe,Explanation,Suggestion\r\n"
    "15207,Bin check,Bin of 15207,1\xA1\xA2" "Other\r\n"
    "207,Short,Explanation of 207,x\r\n"
    "5207,Bin fail,Too many bad blocks,1\xA1\xA2" "Check the flash2\xA1\xA2" "Replace the drive\r\n"
    "5101,Only two fields\r\n"
    "5062,Shallow,Shallow erase failed,no numbered items\r\n"
    "8801,Table,Write table failed,1\xA1\xA2" "Retry, then call\r\n";

TEST(MpErrorTexts, LookupByWholeCode) {
    // A row with two fields gives its second as the explanation. Suggestions without numbered
    // items, as in 207 and 5062, yield no text, while the comma in 8801's suggestion belongs to it
    // and does not cut it short. A code with no row leaves both texts empty.
    const struct {
        std::uint32_t code;
        const char* status;
        const char* suggest;
    } cases[] = {
        {207, "(207):Explanation of 207\r\n\r\n", ""},
        {15207, "(15207):Bin of 15207\r\n\r\n", "\r\nSuggest:\r\n1\xA1\xA2Other\r\n"},
        {5207, "(5207):Too many bad blocks\r\n\r\n",
         "\r\nSuggest:\r\n1\xA1\xA2" "Check the flash\r\n2\xA1\xA2Replace the drive\r\n"},
        {5101, "(5101):Only two fields\r\n\r\n", ""},
        {5062, "(5062):Shallow erase failed\r\n\r\n", ""},
        {8801, "(8801):Write table failed\r\n\r\n", "\r\nSuggest:\r\n1\xA1\xA2Retry, then call\r\n"},
        {0, "", ""},
        {77, "", ""},
    };
    for (const auto& c : cases) {
        const CMpErrorTexts t = MpErrorTexts(kTable, c.code);
        EXPECT_EQ(t.status, c.status) << c.code;
        EXPECT_EQ(t.suggest, c.suggest) << c.code;
    }
}

TEST(MpRunTime, HoursWrapAtOneByte) {
    EXPECT_EQ(MpRunTimeText(3725), "1:2:5");
    // 1000000 seconds are 277 hours, 46 minutes and 40 seconds; kept in one byte, 277 becomes 277
    // - 256 = 21. No part is padded with zeros.
    EXPECT_EQ(MpRunTimeText(1000000), "21:46:40");
    EXPECT_EQ(MpRunTimeText(0), "0:0:0");
}

// A drive with CH0/CH1 x CE0/CE1 present.
_STR_DISK_PARAM TwoByTwo() {
    _STR_DISK_PARAM d;
    // Must come first: it sets the cells the loop below leaves alone, which the tables then print
    // as absent.
    InitDiskParam(&d);
    d.byPortNo = 2;
    d.byPhyDiskNo = 5;
    std::strcpy(d.szFlashId, "98DE84937276");
    d.tChannelModel.byChannelNum = 2;
    d.tCeModel.byCeNum = 2;
    for (int ch = 0; ch < 2; ++ch) {
        d.tChannelModel.abyChannel[ch] = 0;
        for (int ce = 0; ce < 2; ++ce) {
            d.tCeModel.abyCe[ch][ce] = 0;
            std::strcpy(d.aszFlashId[ch][ce], "98DE84937276");
        }
    }
    return d;
}

class MpDetailTest : public testsupport::ToolTreeTest {
protected:
    // Order matters here: SetDiskParam applies the channel and CE map as it takes the record, so
    // the map is switched off before the call. The flash facts are in place by then too.
    void SetUp() override {
        testsupport::ToolTreeTest::SetUp();
        // Language 1 reads the _en table. The other one is written as well, which lets a test
        // remove the first and see that there is no falling back.
        root.WriteFile("UI_3/ErrcodeDescribe_en.csv", kTable);
        root.WriteFile("UI_3/ErrcodeDescribe.csv", kTable);
        Conf()->SetLaguageType(1);
        _STR_CH_CE_MAP off{};
        Conf()->SetChCeMap(off);
        Conf()->SetSaveMpdetailLog(1);
        Conf()->SetSaveMpdetailLogPath("");
        Conf()->SetIsRdtTest(0);
        Conf()->SetScanType(0);
        _STR_TRAN_ADJ adj{};
        Conf()->SetTranAdj(adj);
        w.ResetMpInfo();
        w.m_portNo = 2;
        // Returns facts as it is at the time of the call, so a test can change a field and see the
        // effect at the next SetErrorCode without setting the hook again.
        w.m_flashFacts = [this](const _STR_DISK_PARAM&) { return facts; };
        facts.flashSelect = "0,98DE84937276,PART9(TLC)";
        facts.defaultFlashId = "98DE84937276";
        // With four present CEs of 1000 blocks, the drive totals 4000 blocks. Two planes part the
        // blocks into even and odd numbers.
        facts.planes = 2;
        facts.lunsPerCe = 1;
        facts.blocksPerCe = 1000;
        w.SetDiskParam(TwoByTwo());
    }

    static std::vector<MpBadBlkEntry> Entries(BYTE ch, BYTE ce, std::initializer_list<WORD> blocks) {
        std::vector<MpBadBlkEntry> out;
        for (WORD b : blocks) out.push_back({ch, ce, {0, 0}, b});
        return out;
    }
    // Sets the two bad block lists and passes null for the rest, which leaves shallow-erase, scan
    // and record data from an earlier call as they were.
    void Lists(const std::vector<MpBadBlkEntry>& fresh, const std::vector<MpBadBlkEntry>& all) {
        const BYTE head[32] = {};
        w.SetMpResultData(head, fresh.data(), fresh.size(), all.data(), all.size(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
    }

    CMpFlashFacts facts;
    CMPDetailInfoDlg w;
};

TEST_F(MpDetailTest, ChCeMapMasksTheRecord) {
    EXPECT_EQ(w.m_diskParam.tCeModel.abyCe[1][1], 0) << "map off: the record as given";
    _STR_CH_CE_MAP map{};
    map.IS_CH_CE_MAP = 1;
    // In the map 0xFF switches a channel or CE off and 0 keeps it. Here CH1 alone is kept and CE0
    // is switched off, so of the four CEs just CH1 CE1 remains and both counts drop to 1.
    std::memset(map.IS_CH, 0xFF, sizeof(map.IS_CH));
    std::memset(map.IS_CE, 0, sizeof(map.IS_CE));
    map.IS_CH[1] = 0;
    map.IS_CE[0] = 0xFF;
    Conf()->SetChCeMap(map);
    // The record is handed over again because the map is applied to it in SetDiskParam; changing
    // the setting alone does not alter the record already held.
    w.SetDiskParam(TwoByTwo());
    const _STR_DISK_PARAM& d = w.m_diskParam;
    EXPECT_EQ(d.tChannelModel.abyChannel[0], 0xFF);
    EXPECT_EQ(d.tChannelModel.abyChannel[1], 0);
    EXPECT_EQ(d.tCeModel.abyCe[0][1], 0xFF);
    EXPECT_EQ(d.tCeModel.abyCe[1][0], 0xFF);
    EXPECT_EQ(d.tCeModel.abyCe[1][1], 0);
    EXPECT_EQ(d.tChannelModel.byChannelNum, 1);
    EXPECT_EQ(d.tCeModel.byCeNum, 1);

    std::memset(map.IS_CH, 0xFF, sizeof(map.IS_CH));
    Conf()->SetChCeMap(map);
    w.SetDiskParam(TwoByTwo());
    EXPECT_EQ(w.m_diskParam.tChannelModel.byChannelNum, 0);
    w.SetErrorCode(8801);
    EXPECT_EQ(w.m_strDetail.find("True"), std::string::npos) << "every CE absent";
    // The table of 8801 is still in the text, so it is cleared first; otherwise an untouched text
    // could not be told from one that was never written.
    w.ResetMpInfo();
    w.SetErrorCode(0);
    EXPECT_EQ(w.m_strDetail, "") << "no channel: the summary leaves the text alone";
}

TEST_F(MpDetailTest, ShallowEraseState) {
    // Zero is a fixed CE, 0xFF a failed read, and other values are not fixed. All zero gives state
    // 1, none zero 0, a mix 2 and a read failure 3.
    const struct {
        BYTE v[4];  // CH0CE0, CH0CE1, CH1CE0, CH1CE1
        int state;
    } cases[] = {{{0, 0, 0, 0}, 1}, {{5, 6, 7, 8}, 0}, {{0, 0, 5, 0}, 2}, {{0, 0xFF, 0, 0}, 3}, {{7, 0, 0, 0}, 2}};
    for (const auto& c : cases) {
        w.ResetMpInfo();
        BYTE block[512];
        std::memset(block, 0xFE, sizeof(block));
        // Each CE has four bytes, so its entry is at (channel * 4 + CE) * 4: CH1 CE0 is at 16. The
        // fill of 0xFE stands for an entry that was never written.
        block[0 * 4] = c.v[0];
        block[1 * 4] = c.v[1];
        block[4 * 4] = c.v[2];
        block[5 * 4] = c.v[3];
        block[15 * 4] = 0xFF;  // CH3 CE3 is absent and not looked at
        const BYTE head[32] = {};
        w.SetMpResultData(head, nullptr, 0, nullptr, 0, block, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(w.m_shallowState, c.state) << int(c.v[0]) << int(c.v[1]) << int(c.v[2]) << int(c.v[3]);
    }
    // A null block changes nothing, so the state seen afterwards is the one the reset left.
    w.ResetMpInfo();
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.m_shallowState, 4) << "untouched block";
}

TEST_F(MpDetailTest, NullPointersKeepEarlierData) {
    Lists(Entries(0, 0, {1, 2}), Entries(0, 0, {1, 2, 3}));
    // The header has no such exception: it is taken on each call, which the 1 in its first byte
    // shows, while both lists keep their 2 and 3 entries.
    const BYTE head[32] = {1};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.m_newBadBlks.size(), 2u);
    EXPECT_EQ(w.m_allBadBlks.size(), 3u);
    EXPECT_EQ(w.m_scanHead[0], 1);
}

const std::string kHeader = "\r\n\tCH0\tCH1\tCH2\tCH3\t\r\n";

TEST_F(MpDetailTest, GridsOfFailureCodes) {
    BYTE rdtScan[16] = {};
    // One byte for each CE at channel * 4 + CE. The cache counts use the same index but are
    // DWORDs, so cache[5] is CH1 CE1 and prints as 0007.
    rdtScan[1 * 4 + 0] = 3;  // CH1 CE0
    DWORD cache[16] = {};
    cache[0] = 12;
    cache[5] = 7;
    BYTE ceShort[16];
    // A 3 reads as True in the grid of 5161 and the single 1 as False. The grid of 5156 bears the
    // same title but shows the failure at CH1 CE0, which is set in rdtScan and not here.
    std::memset(ceShort, 3, sizeof(ceShort));
    ceShort[0] = 1;
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, rdtScan, ceShort,
                      reinterpret_cast<const BYTE*>(cache), nullptr);
    BYTE resolve[16] = {};
    resolve[1] = 1;  // CH0 CE1
    const DWORD counters[32] = {3, 4, 5, 6};
    // Channel 1 and CE 1 mark the failing cell for 8801. The first counters, 3 to 6, come back as
    // the C3 to C6 lines of 5173, and resolve[1] as the False of 5045.
    w.SetFlashIdInfo(1, 1, 9, resolve, reinterpret_cast<const BYTE*>(counters));
    // Code 8606 takes its failing cell from here and not from SetFlashIdInfo, so the two grids
    // with the same title differ.
    w.SetBootFailLoc(0x0001);  // CH1 CE0
    // The first 12 characters are two absent cells and the line break, which end the CE0 row. The
    // whole string ends the CE1 row and adds the CE2 and CE3 rows.
    const std::string rest2 = "----\t----\t\r\nCE2\t----\t----\t----\t----\t\r\nCE3\t----\t----\t----\t----\t\r\n";
    const struct {
        WORD code;
        std::string detail;
    } cases[] = {
        {8801, "\r\n<< Write Table Fail Result >>\r\n" + kHeader + "CE0\tTrue\tTrue\t" + rest2.substr(0, 12) +
                   "CE1\tTrue\tFail\t" + rest2},
        {8606, "\r\n<< Write Table Fail Result >>\r\n" + kHeader + "CE0\tTrue\tFail\t" + rest2.substr(0, 12) +
                   "CE1\tTrue\tTrue\t" + rest2},
        {5175, "\r\n<< RDT scan result >>\r\n" + kHeader + "CE0\tTrue\tFail\t" + rest2.substr(0, 12) +
                   "CE1\tTrue\tTrue\t" + rest2},
        {5156, "\r\n<< ce short scan result >>\r\n" + kHeader + "CE0\tTrue\tFail\t" + rest2.substr(0, 12) +
                   "CE1\tTrue\tTrue\t" + rest2},
        // Value 1 reads True only on the one flash that reports it so.
        {5161, "\r\n<< ce short scan result >>\r\n" + kHeader + "CE0\tFalse\tTrue\t" + rest2.substr(0, 12) +
                   "CE1\tTrue\tTrue\t" + rest2},
        {5172, "\r\n<< Cache RB scan result >>\r\n" + kHeader + "CE0\t0012\t0000\t" + rest2.substr(0, 12) +
                   "CE1\t0000\t0007\t" + rest2},
        {5045, "\r\n<< resolve open blk result >>\r\n" + kHeader + "CE0\tTrue\tTrue\t" + rest2.substr(0, 12) +
                   "CE1\tFalse\tTrue\t" + rest2},
        {5173, "C3:3\r\nC4:4\r\nC5:5\r\nC6:6\r\n"},
        {5207, ""},  // no builder claims it
    };
    for (const auto& c : cases) {
        // A code that no builder claims leaves the text as it was, so without clearing it the 5207
        // case would see the table of the case before.
        w.m_strDetail.clear();
        w.SetErrorCode(c.code);
        EXPECT_EQ(w.m_strDetail, c.detail) << c.code;
    }
}

TEST_F(MpDetailTest, WriteTableFailOnAnAbsentCeMarksNothing) {
    // CH3 CE3 is outside the two by two drive. Being absent wins over being named as the failing
    // place, so the cell stays dashes.
    w.SetFlashIdInfo(3, 3, 0, nullptr, nullptr);
    w.SetErrorCode(5010);
    EXPECT_EQ(w.m_strDetail.find("Fail\t"), std::string::npos);
    EXPECT_NE(w.m_strDetail.find("CE3\t----\t----\t----\t----\t"), std::string::npos);
}

TEST_F(MpDetailTest, AdjShallowAnd2848Grids) {
    w.SetErrorCode(5066);
    EXPECT_EQ(w.m_strDetail, "\r\n<< ADJ mp for each channel and ce >>\r\n"
                             "\r\n\tCH0\tCH1\tCH2\tCH3\t(Plane-0)\r\n"
                             "CE0\t65535\t65535\t----\t----\t\r\nCE1\t65535\t65535\t----\t----\t\r\n"
                             "CE2\t----\t----\t----\t----\t\r\nCE3\t----\t----\t----\t----\t\r\n"
                             "\r\n\tCH0\tCH1\tCH2\tCH3\t(Plane-1)\r\n"
                             "CE0\t65535\t65535\t----\t----\t\r\nCE1\t65535\t65535\t----\t----\t\r\n"
                             "CE2\t----\t----\t----\t----\t\r\nCE3\t----\t----\t----\t----\t\r\n")
        << "a reset leaves 0xFFFF";
    // Nine planes are cut to the four that have storage, so Plane-3 is the last table. Zero planes
    // leave the title alone.
    facts.planes = 9;
    w.SetErrorCode(5066);
    EXPECT_NE(w.m_strDetail.find("(Plane-3)"), std::string::npos);
    EXPECT_EQ(w.m_strDetail.find("(Plane-4)"), std::string::npos) << "four planes a CE are kept";
    facts.planes = 0;
    w.SetErrorCode(5066);
    EXPECT_EQ(w.m_strDetail, "\r\n<< ADJ mp for each channel and ce >>\r\n");

    BYTE shallow[512];
    std::memset(shallow, 0xFE, sizeof(shallow));
    // Offsets 0, 4, 16 and 20 are CH0 CE0, CH0 CE1, CH1 CE0 and CH1 CE1. They print as O, O, X and
    // N, in columns by channel.
    shallow[0] = 0;
    shallow[4] = 0;
    shallow[16] = 5;
    shallow[20] = 0xFF;
    // One byte for each CE: 1 prints as 28, 2 as 48 and another value, like the 9 at CH1 CE1, as
    // N. The zeros belong to absent CEs and print as dashes.
    BYTE s2848[16] = {1, 2, 0, 0, 2, 9};
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, shallow, nullptr, s2848, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.m_shallowState, 2) << "mixed before the read failure is reached";
    w.SetErrorCode(5062);
    EXPECT_EQ(w.m_strDetail, "\r\n<< shallow erase for each channel and ce >>\r\n" + kHeader +
                                 "CE0\t O \t X \t---\t---\t\r\nCE1\t O \t N \t---\t---\t\r\n"
                                 "CE2\t---\t---\t---\t---\t\r\nCE3\t---\t---\t---\t---\t\r\n"
                                 "N:Read Fail\r\nO:Fixed\r\nX:Not Fixed\r\n");
    // With two LUNs in a CE a message takes the place of the rows, while title, header and legend
    // stay.
    facts.lunsPerCe = 2;
    w.SetErrorCode(5062);
    EXPECT_EQ(w.m_strDetail, "\r\n<< shallow erase for each channel and ce >>\r\n" + kHeader +
                                 "Shallow Erase Scan only support one lun of chip!\r\n"
                                 "N:Read Fail\r\nO:Fixed\r\nX:Not Fixed\r\n");
    w.SetErrorCode(5077);
    EXPECT_EQ(w.m_strDetail, "\r\n<< 28/48 scan result for each channel and ce >>\r\n" + kHeader +
                                 "CE0\t 28  \t 48 \t----\t----\t\r\nCE1\t 48 \t N \t----\t----\t\r\n"
                                 "CE2\t----\t----\t----\t----\t\r\nCE3\t----\t----\t----\t----\t\r\n"
                                 "\r\nN : Read Scan Fail or Invalid Ce\r\n");

    // No failure recorded: the shallow-erase code shows nothing.
    w.ResetMpInfo();
    w.SetErrorCode(5062);
    EXPECT_EQ(w.m_strDetail, "");
}

TEST_F(MpDetailTest, FlashIdTable) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (c >= 2 || r >= 2) std::strcpy(w.m_diskParam.aszFlashId[c][r], "000000000000");
    // One last digit is changed, so the ID is listed as an error. The cell of zeros beside it
    // prints as FF too but counts as empty and is not listed.
    std::strcpy(w.m_diskParam.aszFlashId[1][0], "98DE84937277");    // differs from the default
    std::strcpy(w.m_diskParam.aszFlashId[0][1], "000000000000");    // empty
    // Prints the same FF bytes as an empty cell yet is listed as an error: in this table, text
    // made of F digits is an ID like any other.
    std::strcpy(w.m_diskParam.aszFlashId[1][1], "FFFFFFFFFFFFFFFF");  // never filled: compared as an ID
    w.SetErrorCode(5070);
    const std::string ff = "FF,FF,FF,FF,FF,FF\t\t";
    const std::string id = "98,DE,84,93,72,76\t\t";
    const std::string table = "\r\nDefault PartNumber : 0,98DE84937276,PART9(TLC)\r\nDefault Flash ID : 98DE84937276\r\n"
                              "\r\nID Table :\r\n\tCH0\t\t\tCH1\t\t\tCH2\t\t\tCH3\r\n"
                              "CE0\t" + id + "98,DE,84,93,72,77\t\t" + ff + ff + "\r\n"
                              "CE1\t" + ff + ff + ff + ff + "\r\n"
                              "CE2\t" + ff + ff + ff + ff + "\r\nCE3\t" + ff + ff + ff + ff + "\r\nErrorID:\r\n";
    EXPECT_EQ(w.m_strDetail, table + "ch1 ce0 ID Error : 98DE84937277\r\nch1 ce1 ID Error : FFFFFFFFFFFFFFFF\r\n");
    w.SetErrorCode(5073);
    EXPECT_EQ(w.m_strDetail, table) << "only 5070 and 5072 list the errors";
}

TEST_F(MpDetailTest, RdtBadBlockGrids) {
    BYTE record[220 + 3160] = {};
    // The body begins 220 bytes into the record. Each grid has DWORD cells at channel * 16 + CE,
    // so CH1 CE1 of the first is at 84 + 17 * 4 = 152. A grid of 16 by 16 takes 1024 bytes, which
    // is the distance between the three bases.
    auto put = [&](std::size_t at, int ch, int ce, DWORD v) {
        std::memcpy(record + 220 + at + static_cast<std::size_t>(ch * 16 + ce) * 4, &v, 4);
    };
    put(84, 1, 1, 17);
    put(1108, 0, 1, 4);
    put(2132, 1, 0, 9);
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record);
    w.SetErrorCode(5101);
    const std::string tail = "CE2\t----\t----\t----\t----\t\r\nCE3\t----\t----\t----\t----\t\r\n";
    EXPECT_EQ(w.m_strDetail, "\r\n<< Total Bad Blk >>\r\n" + kHeader + "CE0\t0\t0\t----\t----\t\r\nCE1\t0\t17\t----\t----\t\r\n" + tail +
                                 "\r\n<< Program Bad Blk >>\r\n" + kHeader + "CE0\t0\t0\t----\t----\t\r\nCE1\t4\t0\t----\t----\t\r\n" + tail +
                                 "\r\n<< Read Bad Blk >>\r\n" + kHeader + "CE0\t0\t9\t----\t----\t\r\nCE1\t0\t0\t----\t----\t\r\n" + tail);
}

// Returns line n, counted from 0, without its line break. The text must have a break after that
// line and the ones before it, since a failed find is not checked.
std::string Line(const std::string& s, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = s.find("\r\n", at) + 2;
    return s.substr(at, s.find("\r\n", at) - at);
}

TEST_F(MpDetailTest, BlockCountsOfFailingAndPassingDrives) {
    std::vector<MpBadBlkEntry> all = Entries(0, 0, {});
    // Thirty bad blocks are shared by CH0 and CH1, and the first ten also count as new. That
    // leaves 20 initial ones, and with the 5 disabled blocks set below the bad total is 35, so
    // 4000 - 35 = 3965 are available.
    for (WORD b = 0; b < 30; ++b) all.push_back({static_cast<BYTE>(b % 2), 0, {0, 0}, b});
    std::vector<MpBadBlkEntry> fresh(all.begin(), all.begin() + 10);
    Lists(fresh, all);
    w.SetMpStatus(0xFF, 0xFF, 0, 0, 0, 5, 0, 100, "CAP:480GB");
    w.SetErrorCode(5007);
    EXPECT_EQ(w.m_strDetail.substr(0, w.m_strDetail.find("\r\n<<")),
              "Total block count = 4000\r\nall bad block count = 35\r\navailable good block count = 3965\r\n"
              "new Add bad block count = 10\r\ninitial bad block count = 20\r\ndisabled good block count = 5\r\n")
        << "PRETEST off: the pretest count is not kept";

    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.PRETEST = 1;
    Conf()->SetFaeSet(fae);
    // Sent a second time because the pretest count is dropped when the setting is off as the
    // status arrives. Now 100 is kept, and the remaining spare is 3965 - 100 = 3865.
    w.SetMpStatus(0xFF, 0xFF, 0, 0, 0, 5, 0, 100, "CAP:480GB");
    w.SetErrorCode(0);
    EXPECT_EQ(w.m_strDetail.substr(0, w.m_strDetail.find("\r\n<<")),
              "Total block count = 4000\r\npretest calculated minimum required block count = 100\r\n"
              "all bad block count = 35\r\navailable good block count = 3965\r\nnew bad block count = 10\r\n"
              "initial bad block count = 20\r\ndisabled good block count = 5\r\nremaining spare block count = 3865\r\n");
    EXPECT_NE(w.m_strDetail.find("<< new Bad Block number for each channel and ce >>"), std::string::npos);

    // Channel 1 and CE 2 replace the 0xFF pair of the calls above, and 5008 names them in a single
    // line in place of the block counts.
    w.SetMpStatus(1, 2, 0, 0, 0, 5, 0, 0, "");
    w.SetErrorCode(5008);
    EXPECT_EQ(w.m_strDetail, "\tch1,ce2 table zone have too much bad block!\r\n");
}

TEST_F(MpDetailTest, BadBlockTablesCountByPlaneAndSkipLunGaps) {
    // The 40 excluded blocks come off the total: 4000 - 40 = 3960. The bad count is the 4 listed
    // entries less 40, hence -36; it is signed and not held at zero.
    facts.excludedBlocks = 40;
    facts.gaps[0] = {100, 110};
    Lists(Entries(1, 0, {7, 8, 105}), Entries(1, 0, {7, 8, 105, 9}));
    w.SetErrorCode(5041);
    const std::string& d = w.m_strDetail;
    EXPECT_EQ(Line(d, 0), "Total block count = 3960");
    EXPECT_EQ(Line(d, 1), "all bad block count = -36") << "the layout's gap is subtracted whether listed or not";
    const std::size_t total = d.find("<< Total Bad Block number for each channel and ce >>");
    // This title says "numbers" where the total table says "number", and the pass summary's new
    // table says "number" as well. The search relies on the exact wording.
    const std::size_t fresh = d.find("<< new Bad Block numbers for each channel and ce >>");
    ASSERT_NE(total, std::string::npos);
    ASSERT_NE(fresh, std::string::npos);
    const std::string t = d.substr(total, fresh - total), n = d.substr(fresh);
    // Block 105 lies in the gap and is left out, so 7, 8 and 9 remain: 8 is in plane 0, 7 and 9 in
    // plane 1. The new list has no 9 but keeps 105, which also makes 3 in all and 2 in plane 1.
    EXPECT_NE(t.find("(All-Plane)\r\nCE0\t000\t003\t---\t---\t"), std::string::npos) << t;
    EXPECT_NE(t.find("(Plane-0)\r\nCE0\t000\t001\t"), std::string::npos);
    EXPECT_NE(t.find("(Plane-1)\r\nCE0\t000\t002\t"), std::string::npos);
    EXPECT_NE(n.find("(All-Plane)\r\nCE0\t000\t003\t"), std::string::npos) << "the new list keeps the gap entry";
    EXPECT_NE(n.find("(Plane-1)\r\nCE0\t000\t002\t"), std::string::npos);

    facts.planes = 0;
    // Channel 7 and CE 9 lie outside the four by four table, so the build also has to cope with an
    // entry that has no cell.
    Lists(Entries(7, 9, {1}), Entries(1, 0, {7}));
    w.SetErrorCode(5041);
    EXPECT_EQ(w.m_strDetail.find("(Plane-0)"), std::string::npos) << "no plane tables without planes";
}

TEST_F(MpDetailTest, PassSummaryAddsTheScanGrids) {
    BYTE shallow[512];
    std::memset(shallow, 0xFE, sizeof(shallow));
    shallow[0] = 0;
    BYTE s2848[16];
    std::memset(s2848, 0xFF, sizeof(s2848));
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, shallow, nullptr, s2848, nullptr, nullptr, nullptr, nullptr);
    w.SetErrorCode(0);
    EXPECT_NE(w.m_strDetail.find("<< new Bad Block number for each channel and ce >>\r\n"
                                 "\r\n\tCH0\tCH1\tCH2\tCH3\t(All-Plane)\r\nCE0\t000\t000\t---\t---\t"),
              std::string::npos)
        << "an empty new list still prints its tables";
    EXPECT_NE(w.m_strDetail.find("<< shallow erase"), std::string::npos);
    EXPECT_EQ(w.m_strDetail.find("<< ADJ"), std::string::npos);
    EXPECT_EQ(w.m_strDetail.find("<< 28/48"), std::string::npos) << "all 0xFF: no 28/48 data";
    _STR_TRAN_ADJ adj{};
    adj.IS_TRAN_ADJ = 1;
    // Two things change before the second pass: the setting brings in the ADJ grid, and one entry
    // other than 0xFF brings in the 28/48 grid.
    Conf()->SetTranAdj(adj);
    s2848[0] = 1;
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, s2848, nullptr, nullptr, nullptr, nullptr);
    w.SetErrorCode(0);
    EXPECT_NE(w.m_strDetail.find("<< ADJ"), std::string::npos);
    EXPECT_NE(w.m_strDetail.find("<< 28/48"), std::string::npos);
}

TEST_F(MpDetailTest, LogFilesByStage) {
    BYTE record[220 + 3160];
    std::memset(record, 0, sizeof(record));
    BYTE* body = record + 220;
    const DWORD pass = 1, seconds = 3725, total = 12, org = 3;
    // Offsets are within the body: total at 0, pass flag at 8, original count at 24, temperature
    // at 32, seconds at 36 and the version from 40 to 79.
    std::memcpy(body + 8, &pass, 4);
    std::memcpy(body + 36, &seconds, 4);
    std::memcpy(body + 0, &total, 4);
    std::memcpy(body + 24, &org, 4);
    body[32] = 61;
    std::memset(body + 40, 'V', 40);  // a version without terminator stays within its 40 bytes
    // The byte right behind the version. A read that ran on for want of a terminator would put
    // this X into the firmware line.
    body[80] = 'X';
    const BYTE head[32] = {};
    w.SetMpResultData(head, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record);
    w.SetMpStatus(0xFF, 0xFF, 0, 0, 0, 0, 0, 0, "CAP:480GB");
    w.SetErrorCode(0);
    const std::string rdt = "\r\n<< RDT Result Detail Information >>\r\n\r\nRDT result ==> PASS!\r\n"
                            "RDT firmware version = " + std::string(40, 'V') + "\r\nTotal Run Time(H:M:S) = 1:2:5\r\n"
                            "Total fail Counts = 12\r\nOrg fail Counts = 3\r\nErase fail Counts = 0\r\n"
                            "Program fail Counts = 0\r\nRead fail Counts = 0\r\nMax Flash Temperature = 61\xA1\xE6\r\n";
    // Port numbers count from 0 and file names from 1, so port 2 writes Port3.txt. SetErrorCode
    // writes the log itself, so everything it reports has to be set before that call.
    EXPECT_EQ(root.ReadFile("UI_3/log/k2/Port3.txt"),
              "Status: PASS CAP:480GB\r\n\r\nInformation:\r\n\r\n" + w.m_strDetail + rdt);

    w.SetErrorCode(4321);  // not in the table
    EXPECT_EQ(root.ReadFile("UI_3/log/k2/Port3.txt"),
              "Status: FAIL\r\nErrorCode: \r\n\r\nInformation:\r\n\r\n" + w.m_strDetail + rdt)
        << "no builder claims the code: the last information text stays";

    // The RDT switch sends the log to k1, while with it off scan type 0 goes to k2 and 7 to k3.
    // This log has no RDT result section, and the suggestion follows the information text.
    Conf()->SetIsRdtTest(1);
    w.m_portNo = 31;
    w.SetErrorCode(5207);
    EXPECT_EQ(root.ReadFile("UI_3/log/k1/Port32.txt"),
              "Status: FAIL\r\nErrorCode: (5207):Too many bad blocks\r\n\r\n\r\n\r\nInformation:\r\n\r\n" + w.m_strDetail +
                  w.m_strSuggest);
    Conf()->SetIsRdtTest(0);
    Conf()->SetScanType(7);
    EXPECT_NE(w.MpDetailLogPath().find("\\UI_3\\log\\k3\\Port32.txt"), std::string::npos);
    Conf()->SetSaveMpdetailLogPath("D:\\logs");
    w.m_portNo = 2;
    Conf()->SetScanType(0);
    EXPECT_EQ(w.MpDetailLogPath(), "D:\\logs\\k2\\Port3.txt") << "the missing separator is put in";
    // An empty path is how a log that is switched off is reported, even though a folder is still
    // set.
    Conf()->SetSaveMpdetailLog(0);
    EXPECT_EQ(w.MpDetailLogPath(), "");
}

TEST_F(MpDetailTest, MissingTableStillBuildsTablesAndLog) {
    // Just the table of the chosen language goes. The missing file costs the status and suggestion
    // texts alone; the counters, still zero, are built and logged as usual.
    std::remove(root.HostPath("UI_3/ErrcodeDescribe_en.csv").c_str());
    w.SetErrorCode(5173);
    EXPECT_EQ(w.m_strStatus, "The error code describe file not exist!\r\n");
    EXPECT_EQ(w.m_strSuggest, "");
    EXPECT_EQ(w.m_strDetail.substr(0, 5), "C3:0\r");
    EXPECT_NE(root.ReadFile("UI_3/log/k2/Port3.txt").find("C3:0"), std::string::npos);
}

TEST_F(MpDetailTest, ShowingCopiesTheTextsIntoTheEdits) {
    ui::CHeadlessBackend backend;
    w.SetErrorCode(5207);
    std::string caption, status, info;
    // Runs while DoModal is active. The status is read before the second code arrives, so it shows
    // 5207 without its trailing line breaks, while the information box is read after and shows
    // 8801.
    backend.SetModalHook([&](ui::CWnd& wnd) {
        caption = wnd.GetWindowText();
        status = wnd.GetDlgItem(CMPDetailInfoDlg::IDC_STATUS)->GetWindowText();
        // A code arriving while the window is open reaches the edits too.
        w.SetErrorCode(8801);
        info = wnd.GetDlgItem(CMPDetailInfoDlg::IDC_INFO)->GetWindowText();
        // Ends the window from inside the hook, so that DoModal returns and the checks below can
        // run.
        wnd.SendMessage(WM_COMMAND, ui::IDCANCEL_COMMAND, 0);
    });
    w.DoModal();
    EXPECT_EQ(caption, "MP Info[Port-3]");
    EXPECT_EQ(status, "(5207):Too many bad blocks");
    EXPECT_EQ(info, w.m_strDetail + "\r\nSuggest:\r\n1\xA1\xA2Retry, then call\r\n");
}

// A passed drive's status box says so with its capacity (the error table
// has no line for a pass), the information box is a multi-line box that
// shows from the top and grows with the window, and the title bar's close
// ends the window as its Cancel does.
TEST_F(MpDetailTest, PassedDriveShowsItsStatusInABoxThatGrowsAndClosesFromTheTitleBar) {
    ui::CHeadlessBackend backend;
    Lists(Entries(0, 0, {4}), Entries(0, 1, {7, 8}));
    w.SetMpStatus(0xFF, 0xFF, 0, 0, 0, 0, 0, 0, "CAP:480GB");
    w.SetErrorCode(0);
    // The looked-up text is empty for a pass because the table has no row for code 0. The box text
    // is made separately and puts PASS and the capacity in its place.
    EXPECT_EQ(w.StatusText(), "");
    EXPECT_EQ(w.StatusBoxText(), "PASS CAP:480GB");
    std::string status;
    ui::CRect before, after;
    int firstLine = -1;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        status = wnd.GetDlgItem(CMPDetailInfoDlg::IDC_STATUS)->GetWindowText();
        auto* info = dynamic_cast<ui::CEdit*>(wnd.GetDlgItem(CMPDetailInfoDlg::IDC_INFO));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->GetStyle() & ui::ES_MULTILINE);
        info->SendMessage(WM_KEYDOWN, VK_DOWN, 0);
        info->GetWindowRect(&before);
        // The height is in the upper half of the parameter and the width in the lower, so the
        // window becomes 700 by 400. The box keeps its left and top edges and ends 7 short of the
        // right and bottom, at 693 and 393.
        wnd.SendMessage(WM_SIZE, SIZE_RESTORED, (400 << 16) | 700);
        info->GetWindowRect(&after);
        w.SetErrorCode(0);  // a new text shows from its first line
        firstLine = info->GetFirstVisibleLine();
        // Posted and not sent, so the hook finishes before the window deals with the close.
        wnd.PostMessage(WM_CLOSE);
    });
    EXPECT_EQ(w.DoModal(), IDCANCEL);
    EXPECT_EQ(status, "PASS CAP:480GB");
    EXPECT_EQ(firstLine, 0);
    EXPECT_EQ(before, (ui::CRect{7, 51, 459, 241}));
    EXPECT_EQ(after, (ui::CRect{7, 51, 700 - 7, 400 - 7}));

    // With the RDT switch on, a pass shows without the capacity, though the capacity text given
    // earlier has not been changed.
    Conf()->SetIsRdtTest(1);
    w.SetErrorCode(0);
    EXPECT_EQ(w.StatusBoxText(), "PASS");
    w.SetErrorCode(5207);
    EXPECT_EQ(w.StatusBoxText(), "(5207):Too many bad blocks");
    // After a reset the box is empty and does not say PASS, so a window without a run cannot be
    // taken for a passed drive.
    w.ResetMpInfo();
    EXPECT_EQ(w.StatusBoxText(), "") << "no run yet";
}

}  // namespace
