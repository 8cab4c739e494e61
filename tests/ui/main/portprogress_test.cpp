/*
 * Drives CPortProgress with prepared notices and a fake clock, and reads the results from the tile
 * texts, the bar values and the returned effects. A start notice sets the bar's range and starts
 * the port's timers; later notices move the range and rewrite the step line. Time passes only when
 * a test advances the clock and polls, so each expected second or percent can be counted exactly.
 * Notices the class does not take come back with handled false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "tests/support/ProgressNotices.h"
#include "ui/main/PortProgress.h"

using namespace uimain;
using namespace testsupport;

namespace {

CProgressTexts Texts() {
    CProgressTexts t;
    t.status = "Status";
    t.inProduction = "In production";
    t.qcTest = "QC test";
    t.capacity = "Capacity";
    t.serialNo = "SN";
    t.mpTime = "Time";
    return t;
}

struct PortProgressTest : ::testing::Test {
    // The clock and tiles are declared before pp because pp is given the clock's address and a
    // lambda that reaches the tiles. Members are built in this order and destroyed in reverse, so
    // both outlive pp.
    plat::FakeClock clock{1000};
    std::array<ui::CProgressEdit, PAGE_MAX_PORTS> tiles;
    CPortProgress pp{[this](int port) { return &tiles[static_cast<std::size_t>(port)]; }, &clock};

    CNoticeEffects Send(int port, const ProgressNotice& n) { return pp.OnMpStatus(port, n.msg, n.progress, Texts()); }
    // Advances in steps and polls after each one; the last step is shortened so the total is
    // exactly ms. Run(5999) makes five steps of 1000 and one of 999. A larger stepMs means fewer
    // polls over the same time.
    void Run(std::uint64_t ms, std::uint64_t stepMs = 1000) {
        for (std::uint64_t done = 0; done < ms; done += stepMs) {
            clock.Advance(std::min(stepMs, ms - done));
            pp.Poll();
        }
    }
};

}  // namespace

TEST_F(PortProgressTest, TickBase600RisesOnePercentEverySixSeconds) {
    // A tick base of 600 gives one percent per 6000 ms, so the bar is still at 0 after 5999 ms and
    // at 1 one millisecond later.
    Send(3, StartNotice(9, 600, 0, 40));
    const ui::CProgressEdit& t = tiles[3];
    EXPECT_EQ(t.m_strStatus, "Status:In production");
    EXPECT_EQ(t.m_strStep, "Scanning ...:0%");
    EXPECT_EQ(t.m_nProgressTarget, 40u);
    EXPECT_TRUE(pp.TimersRunning(3));
    Run(5999);
    EXPECT_EQ(t.m_nProgress, 0u);
    EXPECT_EQ(t.m_strMpTime, "Time:00:05");
    Run(1);
    EXPECT_EQ(t.m_nProgress, 1u);
    EXPECT_EQ(t.m_strStep, "Scanning ...:1%");
    Run(40 * 6000, 6000);  // a coarse poll catches up on every tick it missed
    EXPECT_EQ(t.m_nProgress, 40u) << "the bar stops at the step's end";
    EXPECT_EQ(t.m_strStep, "Scanning ...:40%");
    // 6 seconds plus 40 x 6 make 246, shown as 04:06. Forty more ticks from 1 would reach 41, but
    // the target of 40 holds the bar while the run time goes on.
    EXPECT_EQ(pp.RunSeconds(3), 246u);
    EXPECT_EQ(t.m_strMpTime, "Time:04:06");
}

TEST_F(PortProgressTest, StepRangesAndStepLines) {
    Send(0, StartNotice(1, 100, 0, 10));
    ui::CProgressEdit& t = tiles[0];
    // The step line is written with the old bar value, 0, and only then does the bar jump to the
    // new range's start, 10.
    Send(0, BootNotice(1, 1, 0, 10, 30));
    EXPECT_EQ(t.m_strStep, "Build boot Success:0%") << "the value before the step's range is applied";
    EXPECT_EQ(t.m_nProgress, 10u);
    EXPECT_EQ(t.m_nProgressTarget, 30u);
    // A start above its end leaves the bar alone.
    Send(0, TableNotice(1, 1, 256u * 2097152u, 4, 50, 40));
    EXPECT_EQ(t.m_nProgress, 10u);
    EXPECT_EQ(t.m_nProgressTarget, 30u);
    EXPECT_EQ(t.m_strStep, "Build tables Success:10%");
    // 2097152 sectors count as one GB, so 256 times that reads 256GB. The capacity and the step
    // line are filled even though the range 50 to 40 was refused.
    EXPECT_EQ(t.m_strCapacity, "Capacity:256GB");
    EXPECT_EQ(pp.CapacitySectors(0), 256u * 2097152u);

    // A failed step keeps the step line but still fills what it always fills.
    t.m_strSerialNo.clear();
    // Filled beforehand so that the clearing by the write-table notice can be seen.
    t.m_strFlashId = "98DE";
    const CNoticeEffects w = Send(0, WriteTableNotice(1, 0, "SN00042", 60, 80));
    EXPECT_EQ(t.m_strStep, "Build tables Success:10%");
    EXPECT_EQ(t.m_strSerialNo, "SN:SN00042");
    EXPECT_EQ(t.m_strFlashId, "");
    EXPECT_EQ(w.detail, CNoticeEffects::DETAIL_FLASH_ID_INFO);
    EXPECT_EQ(w.linkStep, 5);
    EXPECT_EQ(w.remoteResultW, 2);
    EXPECT_EQ(w.remoteResultL, 0);

    // QC start keeps the T count, a run start empties it.
    t.m_strTCount = "T:3";
    // Both kinds of start share one handler path up to the T count: the QC start empties the
    // capacity but leaves "T:3", and the run start after it empties the count as well.
    Send(0, StartNotice(1, 100, 0, 10, "check ...", MP_STEP_QC_START));
    EXPECT_EQ(t.m_strStatus, "Status:QC test");
    EXPECT_EQ(t.m_strTCount, "T:3");
    EXPECT_EQ(t.m_strCapacity, "");
    Send(0, StartNotice(1, 100, 0, 10));
    EXPECT_EQ(t.m_strTCount, "");
}

TEST_F(PortProgressTest, EffectsOfEachKind) {
    _STR_RDT_STATISTIC stat{};
    stat.originalBad = 7;
    Send(1, StartNotice(2, 100, 0, 5));
    ui::CProgressEdit& t = tiles[1];
    const std::string before = t.m_strStep;
    const CNoticeEffects scan = Send(1, ScanNotice(2, 0, stat, 5, 20));
    EXPECT_EQ(t.m_strStep, before) << "a failed scan keeps the step line";
    EXPECT_EQ(scan.detail, CNoticeEffects::DETAIL_MP_RESULT);
    EXPECT_EQ(scan.linkStep, 1);
    EXPECT_EQ(scan.remoteResultW, 0);
    EXPECT_EQ(scan.remoteResultL, 0);

    const CNoticeEffects boot = Send(1, BootNotice(2, 0, 0x1234, 20, 30));
    // The boot value is handed out for a failed boot step; the same notice with flag 1 asks for no
    // detail.
    EXPECT_EQ(boot.detail, CNoticeEffects::DETAIL_BOOT_VALUE);
    EXPECT_EQ(boot.bootValue, 0x1234);
    EXPECT_EQ(Send(1, BootNotice(2, 1, 0x1234, 20, 30)).detail, CNoticeEffects::DETAIL_NONE);

    MpTextBlock text{};
    std::strcpy(text.szText, "QC Basis Param Check Complete!");
    _STR_UI_PROCESS_MSG qc{};
    qc.nStepKind = MP_STEP_QC_BASIS;
    qc.nFlag = 1;
    qc.pData = &text;
    pp.OnMpStatus(1, qc, {0, 30, 40, 0}, Texts());
    // The boot notices left the bar at 20, which is what the text shows. The new range then moves
    // it to 30, the value the last check in this test finds.
    EXPECT_EQ(t.m_strStep, "QC Basis Param Check Complete!:20%") << "the value before this step's range";

    _STR_UI_PROCESS_MSG end{};
    end.nStepKind = MP_STEP_RESULT;
    EXPECT_FALSE(pp.OnMpStatus(1, end, {0, 0, 100, 0}, Texts()).handled) << "the end of run is the page's";
    // Port numbers outside 0 to 31 are turned away before a tile is looked up; the tile array has
    // no entry for them.
    EXPECT_FALSE(Send(32, StartNotice(2, 100, 0, 5)).handled);
    EXPECT_FALSE(Send(-1, StartNotice(2, 100, 0, 5)).handled);
    _STR_UI_PROCESS_MSG empty{};
    empty.nStepKind = 253;
    pp.OnMpStatus(1, empty, {0, 40, 50, 0}, Texts());
    EXPECT_EQ(t.m_strStep, ":30%") << "a notice without its data block shows an empty text";
}

TEST_F(PortProgressTest, RunTimeLimitStopsOnceAndTheClockKeepsCounting) {
    std::vector<int> stopped;
    pp.SetRunTimeLimit(10 * 60);  // PRODUC_TIME 10
    pp.SetOverTimeHandler([&](int port) { stopped.push_back(port); });
    Send(5, StartNotice(6, 100, 0, 10));
    // Each second the limit is checked before the counter goes up. The 601st tick still finds 600,
    // which is not above 600; the 602nd finds 601 and calls the handler.
    Run(601 * 1000);
    EXPECT_TRUE(stopped.empty()) << "601 seconds counted, the tick found 600";
    Run(1000);
    EXPECT_EQ(stopped, std::vector<int>{5});
    Run(30 * 1000);
    EXPECT_EQ(stopped.size(), 1u) << "each run is stopped once";
    EXPECT_EQ(pp.RunSeconds(5), 632u);

    // The end of run stops the timers and resets the counter; the next run may be stopped again.
    pp.StopTimers(5);
    Run(5000);
    EXPECT_EQ(pp.RunSeconds(5), 0u);
    Send(5, StartNotice(6, 100, 0, 10));
    // 602 seconds is the shortest run that reaches the handler, so a second call shows that the
    // new start also cleared the mark of the first stop.
    Run(602 * 1000);
    EXPECT_EQ(stopped.size(), 2u);
}

TEST_F(PortProgressTest, TimeLineShowsMinutesModuloSixty) {
    Send(2, StartNotice(1, 0, 0, 10));  // a tick base of 0 runs no progress timer
    // 3930 seconds are 65 minutes and 30 seconds; 65 modulo 60 leaves 05, and the hour is not
    // shown.
    for (int i = 0; i < 3930; ++i) pp.UpdateRunTime(2);  // 01:05:30
    EXPECT_EQ(tiles[2].m_strMpTime, "Time:05:30");
    EXPECT_EQ(tiles[2].m_bRepaint, 1);
    Run(10000);
    EXPECT_EQ(tiles[2].m_nProgress, 0u);
}
