#include "common/UIProcessMSG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <latch>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/WaitUntil.h"

namespace {

CUIProcessMSG MakeSender(std::int32_t flowValue, std::initializer_list<_STR_UI_STEP> steps) {
    CUIProcessMSG s;
    s.m_nFlowValue = flowValue;
    std::size_t i = 0;
    for (auto const& st : steps) s.m_aStepTable[i++] = st;
    return s;
}

// The step tables of the four flow families.
CUIProcessMSG NormalFlow() {
    return MakeSender(120, {{0, 0}, {1, 70}, {2, 2}, {3, 4}, {5, 10}, {8, 5}, {26, 4}, {41, 5}, {254, 0}, {253, 0}});
}
CUIProcessMSG ReplaceFlow() {
    return MakeSender(120, {{0, 0}, {36, 15}, {37, 55}, {38, 4}, {39, 6}, {40, 19}, {254, 1}, {253, 0}});
}
CUIProcessMSG UpdateFlow() {
    return MakeSender(15, {{34, 0}, {35, 22}, {26, 68}, {254, 10}});
}
CUIProcessMSG QcFlow() {
    return MakeSender(3, {{29, 0}, {30, 33}, {31, 33}, {32, 33}, {254, 1}});
}

struct Range {
    int start, end;
};

Range RangeOf(const CUIProcessMSG& s, int kind) {
    _STR_UI_PROGRESS p;
    std::memset(&p, 0xCD, sizeof p);
    s.CalcProgressRange(kind, &p);
    EXPECT_EQ(p.nFlowValue, s.m_nFlowValue);
    EXPECT_EQ(p.wReserved, 0);
    return {p.byStart, p.byEnd};
}

}  // namespace

TEST(ProgressRange, StepTablesOfTheFlows) {
    struct Case {
        const char* flow;
        CUIProcessMSG sender;
        std::vector<std::pair<int, Range>> kinds;
    } const cases[] = {
        {"normal",
         NormalFlow(),
         {{0, {0, 70}}, {27, {0, 70}}, {28, {0, 70}}, {1, {70, 72}}, {2, {72, 76}}, {3, {76, 86}}, {5, {86, 91}},
          {8, {91, 95}}, {26, {95, 100}}, {41, {100, 100}}, {254, {100, 100}}, {253, {100, 100}}}},
        {"fly-code replacement",
         ReplaceFlow(),
         {{0, {0, 15}}, {36, {15, 70}}, {37, {70, 74}}, {38, {74, 80}}, {39, {80, 99}}, {40, {99, 100}},
          {254, {100, 100}}}},
        // The update table has no kind 0 of its own: kind 0 meets the first
        // empty entry after the flow's steps.
        {"product update",
         UpdateFlow(),
         {{34, {0, 22}}, {35, {22, 90}}, {26, {90, 100}}, {254, {100, 100}}, {0, {100, 100}}, {27, {100, 100}}}},
        {"QC test",
         QcFlow(),
         {{29, {0, 33}}, {30, {33, 66}}, {31, {66, 99}}, {32, {99, 100}}, {254, {100, 100}}}},
    };
    for (auto const& c : cases) {
        for (auto const& [kind, want] : c.kinds) {
            SCOPED_TRACE(std::string(c.flow) + " kind " + std::to_string(kind));
            Range const got = RangeOf(c.sender, kind);
            EXPECT_EQ(got.start, want.start);
            EXPECT_EQ(got.end, want.end);
        }
    }
}

TEST(ProgressRange, SumsWrapAtEightBitsAndNeverReadPastTheTable) {
    auto wrap = MakeSender(1, {{1, 200}, {2, 100}, {3, 50}});
    EXPECT_EQ(RangeOf(wrap, 1).start, 200);
    EXPECT_EQ(RangeOf(wrap, 1).end, 44);  // 300 in 8 bits
    EXPECT_EQ(RangeOf(wrap, 2).start, 44);
    EXPECT_EQ(RangeOf(wrap, 2).end, 94);

    // A table filled to its last entry: a missing kind sums all 255 weights
    // and a match on the last entry has no entry after it; both give an empty
    // range.
    CUIProcessMSG full;
    for (std::size_t i = 0; i < UI_STEP_TABLE_SIZE; ++i) full.m_aStepTable[i] = {static_cast<std::int32_t>(i + 100), 1};
    Range const missing = RangeOf(full, 7);
    EXPECT_EQ(missing.start, 255);
    EXPECT_EQ(missing.end, 255);
    Range const last = RangeOf(full, 354);
    EXPECT_EQ(last.start, 255);
    EXPECT_EQ(last.end, 255);
    Range const beforeLast = RangeOf(full, 353);
    EXPECT_EQ(beforeLast.start, 254);
    EXPECT_EQ(beforeLast.end, 255);
}

namespace {

// The main window on a thread of its own; it records every WM_MP_STATUS.
class MainWindowThread {
public:
    struct Report {
        std::int32_t kind;
        _STR_UI_PROGRESS progress;
    };

    // With startPumping false the thread creates its window and then does not
    // look at its queue until Go() is called.
    explicit MainWindowThread(bool startPumping = true) : m_go(startPumping ? 0 : 1) {
        m_thread = std::thread([this] {
            HWND h = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                if (msg == WM_MP_STATUS) {
                    reports.push_back({reinterpret_cast<const _STR_UI_PROCESS_MSG*>(w)->nStepKind,
                                       *reinterpret_cast<const _STR_UI_PROGRESS*>(l)});
                } else if (msg == WM_QUIT_LOOP) {
                    plat::PostQuitMessage(0);
                } else {
                    ++others;
                }
                return 0;
            });
            m_hwnd = h;
            m_go.wait();
            MSG m;
            while (plat::GetMessageA(&m, nullptr, 0, 0)) plat::DispatchMessageA(&m);
            plat::DestroyWindow(h);
        });
        testsupport::WaitUntil([this] { return m_hwnd.load() != nullptr; });
    }
    ~MainWindowThread() {
        Go();
        plat::PostMessageA(m_hwnd, WM_QUIT_LOOP, 0, 0);
        m_thread.join();
    }
    void Go() {
        if (!m_released.exchange(true)) m_go.count_down();
    }
    HWND Hwnd() const { return m_hwnd; }

    // Read after the thread has handled them (the sends returned).
    std::vector<Report> reports;
    std::atomic<int> others{0};

private:
    static constexpr UINT WM_QUIT_LOOP = WM_USER + 60;
    std::latch m_go;
    std::atomic<bool> m_released{false};
    std::atomic<HWND> m_hwnd{nullptr};
    std::thread m_thread;
};

}  // namespace

TEST(SendUIMsg, DeliversTheRecordAndItsRangeToTheWindow) {
    MainWindowThread ui;
    CUIProcessMSG sender = NormalFlow();
    sender.m_hWnd = ui.Hwnd();
    _STR_UI_PROCESS_MSG step{27};
    sender.SendUIMsg(&step);  // returns once the window has handled it
    step.nStepKind = 3;
    sender.SendUIMsg(&step);
    ASSERT_EQ(ui.reports.size(), 2u);
    EXPECT_EQ(ui.reports[0].kind, 27);  // the record goes unchanged; its range is that of kind 0
    EXPECT_EQ(ui.reports[0].progress.nFlowValue, 120);
    EXPECT_EQ(ui.reports[0].progress.byStart, 0);
    EXPECT_EQ(ui.reports[0].progress.byEnd, 70);
    EXPECT_EQ(ui.reports[1].kind, 3);
    EXPECT_EQ(ui.reports[1].progress.byStart, 76);
    EXPECT_EQ(ui.reports[1].progress.byEnd, 86);
}

TEST(SendUIMsg, AWindowThatStaysHungCostsSixSleepsAndTheReport) {
    plat::FakeClock clock(0, true);  // each sleep moves the clock and returns
    plat::ScopedClock useClock(clock);
    MainWindowThread ui(false);
    plat::PostMessageA(ui.Hwnd(), WM_USER + 1, 0, 0);
    clock.Advance(HUNG_WINDOW_TIMEOUT_MS);
    ASSERT_TRUE(plat::IsHungAppWindow(ui.Hwnd()));

    CUIProcessMSG sender = NormalFlow();
    sender.m_hWnd = ui.Hwnd();
    _STR_UI_PROCESS_MSG step{1};
    sender.SendUIMsg(&step);
    EXPECT_EQ(clock.SleepCount(), 6u);
    EXPECT_EQ(clock.NowMs(), HUNG_WINDOW_TIMEOUT_MS + 6000u);

    ui.Go();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ui.others == 1; }));
    plat::SendMessageA(ui.Hwnd(), WM_NULL, 0, 0);  // the window's queue is worked off
    EXPECT_TRUE(ui.reports.empty());
}

TEST(SendUIMsg, AWindowHungForTwoSecondsGetsTheReportAfterTwoSleeps) {
    plat::FakeClock clock(0);  // sleepers wait for the test to move the clock
    plat::ScopedClock useClock(clock);
    MainWindowThread ui(false);
    plat::PostMessageA(ui.Hwnd(), WM_USER + 1, 0, 0);
    clock.Advance(HUNG_WINDOW_TIMEOUT_MS);

    CUIProcessMSG sender = QcFlow();
    sender.m_hWnd = ui.Hwnd();
    std::thread production([&] {
        _STR_UI_PROCESS_MSG step{30};
        sender.SendUIMsg(&step);
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(1000);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // During the second sleep the window catches up with its queue.
    ui.Go();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ui.others == 1; }));
    clock.Advance(1000);
    production.join();
    EXPECT_EQ(clock.SleepCount(), 2u);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].kind, 30);
    EXPECT_EQ(ui.reports[0].progress.nFlowValue, 3);
    EXPECT_EQ(ui.reports[0].progress.byStart, 33);
    EXPECT_EQ(ui.reports[0].progress.byEnd, 66);
}

TEST(SendUIMsg, AWindowThatIsGoneCostsNothing) {
    plat::FakeClock clock(0, true);
    plat::ScopedClock useClock(clock);
    HWND gone = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    plat::DestroyWindow(gone);
    for (HWND h : {gone, static_cast<HWND>(nullptr)}) {
        CUIProcessMSG sender = NormalFlow();
        sender.m_hWnd = h;
        _STR_UI_PROCESS_MSG step{0};
        sender.SendUIMsg(&step);
    }
    EXPECT_EQ(clock.SleepCount(), 0u);
}
