// The RDT pages' numbers where a rule meets its bound: the LUN gap taken
// off counts that are 0 or just above it, the debug log and the summary at
// exactly their layouts' sizes, and bad blocks on the edges of a gap window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LeBytes.h"
#include "scan/RdtEvaluate.h"
#include "ui/result/RdtResultText.h"

namespace {

using namespace uiresult;

RdtSummaryView CountsView(DWORD total, DWORD disable, DWORD orig) {
    std::vector<BYTE> bytes(RdtSummary::SIZE);
    LeStore32(bytes.data(), RdtSummary::TOTAL, total);
    LeStore32(bytes.data(), RdtSummary::UNBINDABLE, disable);
    LeStore32(bytes.data(), RdtSummary::ORIGINAL, orig);
    return ViewRdtSummary(bytes.data(), bytes.size());
}

// Both pages take the gap J off the total and off the original bad blocks,
// never below 0: a drive with nothing bad shows 0, not a count wrapped below
// zero. The disabled blocks are good ones with a line of their own, never
// counted among the failed.
TEST(RdtLimits, TheLunGapComesOffOnlyCountsThatAreNotZero) {
    struct Case {
        DWORD total, disable, orig, gap;
        int shownTotal, shownOrig;
    } const cases[] = {
        {0, 0, 0, 4, 0, 0},
        {0, 3, 0, 4, 0, 0},  // disabled blocks alone: no failed block
        {1, 0, 1, 1, 0, 0},  // a count of 1 takes the gap as any other
        {3, 0, 3, 4, 0, 0},  // a count below the gap stays 0
        {10, 2, 6, 4, 6, 2},
        {10, 2, 6, 0, 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "+" << c.disable << " orig " << c.orig << " gap " << c.gap);
        const RdtSummaryView s = CountsView(c.total, c.disable, c.orig);
        const RdtSummaryTexts one = OneDriveSummary(s, 0, c.gap, nullptr, 0);
        EXPECT_EQ(one.totalFail, std::to_string(c.shownTotal));
        EXPECT_EQ(one.origBad, std::to_string(c.shownOrig));
        const std::string all = AllPortsDetailText(_STR_RDT_PARAM{}, s, c.gap);
        EXPECT_NE(all.find("TotalFailCnt = " + std::to_string(c.shownTotal) + "\r\n"), std::string::npos) << all;
        EXPECT_NE(all.find("OrgBadBlk = " + std::to_string(c.shownOrig) + "\r\n"), std::string::npos) << all;
    }
    // The per-CE list takes one CE's gap off its total and original counts the same way.
    std::vector<BYTE> bytes(RdtSummary::SIZE);
    LeStore32(bytes.data(), RdtSummary::CE_TOTAL, 0);
    LeStore32(bytes.data(), RdtSummary::CE_ORIGINAL, 3);
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.abyChannel[0] = 0;  // channel 0 with its CE 0 present
    ce.abyCe[0][0] = 0;
    const auto rows = PerCeRows(ViewRdtSummary(bytes.data(), bytes.size()), ch, ce, 0, 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "0");
    EXPECT_EQ(rows[0][3], "1");
}

// The debug log holds the failing channel, CE and code in its bytes 8 to 10:
// a log of exactly 11 bytes has them, one of 10 does not.
TEST(RdtLimits, FailPlaceNeedsTheWholeElevenByteLogAndNoMore) {
    const RdtSummaryView failed = CountsView(1, 0, 0);
    std::vector<BYTE> log(11);
    log[8] = 3;
    log[9] = 5;
    log[10] = 0x7F;
    EXPECT_EQ(OneDriveSummary(failed, 0, 0, log.data(), 11).failPlace, "CH3-CE5:0x7f");
    EXPECT_EQ(OneDriveSummary(failed, 0, 0, log.data(), 10).failPlace, "CH0-CE0:0x00");
}

// The summary is read only when the buffer holds its whole layout.
TEST(RdtLimits, SummaryOfExactlyItsSizeIsRead) {
    std::vector<BYTE> bytes(RdtSummary::SIZE);
    LeStore32(bytes.data(), RdtSummary::TOTAL, 9);
    bytes[RdtSummary::LOOPS_RUN] = 4;  // a field near the layout's end
    const RdtSummaryView whole = ViewRdtSummary(bytes.data(), RdtSummary::SIZE);
    EXPECT_EQ(whole.totalFail, 9u);
    EXPECT_EQ(whole.loopCount, 4);
    const RdtSummaryView shortOne = ViewRdtSummary(bytes.data(), RdtSummary::SIZE - 1);
    EXPECT_EQ(shortOne.totalFail, 0u);
    EXPECT_EQ(shortOne.loopCount, 0);
}

// A gap window [start, end) holds its start and not its end.
TEST(RdtLimits, BadBlocksOnTheEdgesOfAGapWindow) {
    auto erase = [](DWORD block) {
        scan::RdtBlkEntry e;
        e.kind = scan::RdtKind::ERASE;
        e.mode = 2;
        e.block = block;
        e.loop = 1;
        e.value = 0xFF;
        return e;
    };
    const std::array<DWORD, 8> windows{100, 200, 0, 300, 400, 0, 500, 600};
    struct Case {
        DWORD block;
        bool listed;
    } const cases[] = {{99, true},   {100, false}, {199, false}, {200, true},  {250, true},
                       {350, true},  {450, true},  {500, false}, {599, false}, {600, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(BadBlockRows({erase(c.block)}, 0, 1, windows).size(), c.listed ? 1u : 0u) << c.block;
    }
}

}  // namespace
