#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message.h"
#include "platform/notify.h"
#include "tests/support/TempToolRoot.h"
#include "ui/core/App.h"
#include "ui/core/Backend.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/Headless.h"

namespace {

using namespace ui;

constexpr UINT WM_PING = WM_USER + 7;

class Counter : public CWnd {
public:
    Counter() {
        OnMessage(WM_PING, [this](WPARAM w, LPARAM) -> LRESULT {
            pings += static_cast<int>(w);
            return 42;
        });
        OnCommandId(100, [this] { ++commands; });
    }
    int pings = 0;
    int commands = 0;
    int ticks = 0;
    int paints = 0;

protected:
    void OnTimer(UINT_PTR id) override {
        if (id == 7) ++ticks;
    }
    void OnPaint() override {
        CPaintDC dc(this);
        ++paints;
        dc.FillSolidRect({0, 0, 4, 4}, RGB(1, 2, 3));
    }
};

TEST(WindowTest, MessageMapCommandsTimersAndPaintRunOnTheUiThread) {
    CHeadlessBackend backend;
    Counter w;
    ASSERT_TRUE(w.Create("Static", "", WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0));

    // Sent from another thread: handled inside the UI thread's pump.
    LRESULT answer = 0;
    std::thread sender([&] { answer = plat::SendMessageA(w.m_hWnd, WM_PING, 3, 0); });
    EXPECT_TRUE(PumpUntil([&] { return w.pings == 3; }, 10000));
    sender.join();
    EXPECT_EQ(answer, 42);

    w.PostMessage(WM_COMMAND, 100, 0);
    w.PostMessage(WM_COMMAND, 101, 0);  // no entry: nothing runs
    EXPECT_TRUE(PumpUntil([&] { return w.commands == 1; }, 10000));

    // Two invalidations before the loop runs give one paint.
    w.Invalidate();
    w.Invalidate(false);
    EXPECT_FALSE(w.LastInvalidateErased());
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(w.paints, 1);
    EXPECT_EQ(w.Surface().GetPixel(3, 3), RGB(1, 2, 3));
    EXPECT_EQ(w.Surface().GetPixel(4, 4), RGB(240, 240, 240));

    w.SetTimer(7, 10);
    EXPECT_TRUE(PumpUntil([&] { return w.ticks >= 2; }, 10000));
    w.KillTimer(7);
    HWND const h = w.m_hWnd;
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_FALSE(plat::IsWindow(h));
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
}

// A loop without a time limit sleeps until a message or a timer comes: the
// idle hook runs once at the start and once after each thing handled, not on
// wake-ups of its own, and a message from another thread ends the sleep.
TEST(WindowTest, AnUnlimitedLoopWakesOnlyForItsTimersAndMessages) {
    CHeadlessBackend backend;
    int ticks = 0;
    int idles = 0;
    bool posted = false;
    HWND const w = plat::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) ++ticks;
        if (msg == WM_USER) posted = true;
        return 0;
    });
    SetIdleHook([&] { ++idles; });
    std::uint64_t const handled = plat::HandledMessages();
    plat::SetTimer(w, 1, 40);
    EXPECT_TRUE(PumpUntil([&] { return ticks == 3; }, INFINITE));
    plat::KillTimer(w, 1);
    EXPECT_EQ(idles, 3);  // the start and the first two ticks; the third ends the loop
    EXPECT_EQ(plat::HandledMessages(), handled + 3);
    EXPECT_EQ(plat::NextTimerDue(), plat::NO_DEADLINE);

    idles = 0;
    std::thread poster([w] {
        plat::Sleep(30);
        plat::PostMessageA(w, WM_USER, 0, 0);
    });
    EXPECT_TRUE(PumpUntil([&] { return posted; }, INFINITE));
    poster.join();
    EXPECT_EQ(idles, 1);
    SetIdleHook({});
    plat::DestroyWindow(w);
}

class Modal : public CDialog {
public:
    explicit Modal(DialogTemplate t) : CDialog(std::move(t)) {
        OnMessage(WM_PING, [this](WPARAM, LPARAM) -> LRESULT {
            ++pings;
            return 1;
        });
    }
    int pings = 0;
    CStatic label;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1001, label); }
};

// A bitmap of one colour keeps no pixel array; whatever is drawn into it,
// it must read, list and blit as a plain array of pixels would.
// A slice of the pump leaves what still waits once its budget is spent, so
// a toolkit's loop gets to paint between slices; a pump without one handles
// everything.
TEST(WindowTest, APumpSliceEndsWithinItsBudget) {
    class Slow : public Counter {
    public:
        Slow() {
            OnMessage(WM_PING, [this](WPARAM, LPARAM) -> LRESULT {
                ++pings;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return 0;
            });
        }
    };
    CHeadlessBackend backend;
    Slow w;
    ASSERT_TRUE(w.Create("Static", "", WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0));
    constexpr int kPosted = 40;
    for (int i = 0; i < kPosted; ++i) ASSERT_TRUE(w.PostMessage(WM_PING, 1, 0));
    EXPECT_TRUE(PumpSlice(20)) << "messages were left";
    EXPECT_GE(w.pings, 1);
    EXPECT_LT(w.pings, kPosted);
    EXPECT_FALSE(PumpSlice(INFINITE));
    EXPECT_EQ(w.pings, kPosted);
}

TEST(WindowTest, AClickOnAnEnabledPushButtonTellsItsParent) {
    // What a mouse click on the display delivers: the button tells its
    // parent; a greyed-out button and a group box do not.
    CHeadlessBackend backend;
    Counter parent;
    ASSERT_TRUE(parent.Create("Static", "", WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0));
    const struct {
        DWORD style;
        bool enabled;
        int commands;
    } cases[] = {{WS_CHILD | WS_VISIBLE, true, 1}, {WS_CHILD | WS_VISIBLE, false, 0},
                 {WS_CHILD | WS_VISIBLE | 0x7, true, 0}};
    for (const auto& c : cases) {
        CButton button;
        ASSERT_TRUE(button.Create("Button", "Start", c.style, {10, 10, 60, 30}, &parent, 100));
        button.EnableWindow(c.enabled);
        parent.commands = 0;
        button.PostMessage(WM_LBUTTONDOWN, 0, 0);
        PumpUntil([] { return false; }, 30);
        EXPECT_EQ(parent.commands, c.commands) << c.style << " " << c.enabled;
        button.DestroyWindow();
    }
}

TEST(WindowTest, AnEnableChangeRepaintsTheControl) {
    // A control draws itself greyed when disabled, so the screen must be
    // repainted when that changes, and only then.
    CHeadlessBackend backend;
    CWnd parent;
    ASSERT_TRUE(parent.Create("Static", "", WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0));
    CButton button;
    ASSERT_TRUE(button.Create("Button", "Start", WS_CHILD | WS_VISIBLE, {10, 10, 60, 30}, &parent, 100));
    for (bool enable : {false, true}) {
        button.UpdateWindow();
        int const paints = button.PaintCount();
        button.EnableWindow(enable);
        button.UpdateWindow();
        EXPECT_EQ(button.PaintCount(), paints + 1) << enable;
        button.EnableWindow(enable);
        button.UpdateWindow();
        EXPECT_EQ(button.PaintCount(), paints + 1) << enable << " again";
    }
}

TEST(WindowTest, BitmapReadsAsAPlainPixelArrayWhateverIsDrawnIntoIt) {
    constexpr int W = 7, H = 5;
    CBitmap bmp;
    std::vector<COLORREF> ref(W * H);
    auto fillRef = [&](CRect r, COLORREF c) {
        r = r.Intersect({0, 0, W, H});
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) ref[static_cast<std::size_t>(y * W + x)] = c;
    };
    auto same = [&](const char* after) {
        for (int y = -1; y <= H; ++y)
            for (int x = -1; x <= W; ++x) {
                const bool in = x >= 0 && y >= 0 && x < W && y < H;
                ASSERT_EQ(bmp.GetPixel(x, y), in ? ref[static_cast<std::size_t>(y * W + x)] : 0u)
                    << after << " at " << x << "," << y;
            }
        ASSERT_EQ(bmp.Pixels(), ref) << after;
    };
    bmp.Resize(W, H, RGB(240, 240, 240));
    fillRef({0, 0, W, H}, RGB(240, 240, 240));
    same("resize");
    // Table of drawing steps: whole fills (the bitmap becomes one colour
    // again), partial fills, fills partly outside, single pixels, a pixel of
    // the bitmap's own colour, a pixel outside.
    struct Step {
        CRect r;
        COLORREF c;
    };
    const Step steps[] = {
        {{0, 0, W, H}, RGB(1, 2, 3)},     {{2, 1, 4, 3}, RGB(9, 9, 9)},    {{2, 1, 4, 3}, RGB(9, 9, 9)},
        {{-3, -3, W + 3, H + 3}, RGB(5, 5, 5)}, {{-3, 2, 2, 9}, RGB(7, 0, 0)}, {{6, 4, 7, 5}, RGB(5, 5, 5)},
        {{5, 0, 5, H}, RGB(8, 8, 8)},     {{0, 0, W, H}, RGB(0, 0, 4)},    {{0, 0, 1, 1}, RGB(0, 0, 4)},
        {{W, H, W + 1, H + 1}, RGB(1, 1, 1)},
    };
    for (const Step& st : steps) {
        if (st.r.Width() == 1 && st.r.Height() == 1)
            bmp.SetPixel(st.r.left, st.r.top, st.c);
        else
            bmp.FillRect(st.r, st.c);
        fillRef(st.r, st.c);
        same("a step");
    }
    // Random drawing through a device context, then a copy into a bitmap of
    // one colour: the copy holds every pixel.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        const int l = static_cast<int>(rng() % (W + 2)) - 1, t = static_cast<int>(rng() % (H + 2)) - 1;
        const CRect r{l, t, l + static_cast<int>(rng() % 4), t + static_cast<int>(rng() % 4)};
        const COLORREF c = RGB(rng() % 3, 0, 0);
        if (rng() % 5 == 0) {
            bmp.Resize(W, H, c);
            fillRef({0, 0, W, H}, c);
        } else {
            bmp.FillRect(r, c);
            fillRef(r, c);
        }
        same("random drawing");
    }
    CDC src;
    src.CreateCompatibleDC(nullptr);
    src.SelectObject(&bmp);
    CBitmap copy;
    copy.Resize(W, H, RGB(240, 240, 240));
    CDC dst;
    dst.CreateCompatibleDC(nullptr);
    dst.SelectObject(&copy);
    dst.BitBlt(0, 0, W, H, &src, 0, 0, SRCCOPY);
    EXPECT_EQ(copy.Pixels(), ref);
}

// A blit copies each pixel to its place and leaves out whatever lies outside
// the source or the destination, with either canvas's origin moved, and a
// blit of a canvas onto itself reads the pixels as they were.
TEST(WindowTest, BlitsCopyPixelByPixelWithinBothBitmaps) {
    constexpr int SW = 9, SH = 6, DW = 7, DH = 5;
    std::mt19937 rng(11);
    CBitmap srcBmp;
    srcBmp.Resize(SW, SH, RGB(1, 2, 3));
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x)
            if (rng() % 3 != 0) srcBmp.SetPixel(x, y, RGB(x, y, rng() % 256));
    for (int round = 0; round < 300; ++round) {
        const bool self = round % 4 == 3;
        CBitmap dstBmp;
        dstBmp.Resize(DW, DH, RGB(240, 240, 240));
        if (round % 5 == 1) dstBmp.SetPixel(1, 1, RGB(9, 9, 9));
        CBitmap& target = self ? srcBmp : dstBmp;
        const int tw = target.Width(), th = target.Height();
        std::vector<COLORREF> want(static_cast<std::size_t>(tw * th));
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) want[static_cast<std::size_t>(y * tw + x)] = target.GetPixel(x, y);
        const std::vector<COLORREF> before = srcBmp.Pixels();
        CDC src, dst;
        src.CreateCompatibleDC(nullptr);
        src.SelectObject(&srcBmp);
        dst.CreateCompatibleDC(nullptr);
        dst.SelectObject(&target);
        const int ox = static_cast<int>(rng() % 5) - 2, oy = static_cast<int>(rng() % 5) - 2;
        src.SetWindowOrg(ox, oy);
        const int x = static_cast<int>(rng() % 13) - 4, y = static_cast<int>(rng() % 11) - 4;
        const int w = static_cast<int>(rng() % 12), h = static_cast<int>(rng() % 9);
        const int xs = static_cast<int>(rng() % 15) - 4, ys = static_cast<int>(rng() % 11) - 4;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int sx = xs + i - ox, sy = ys + j - oy, tx = x + i, ty = y + j;
                if (sx < 0 || sy < 0 || sx >= SW || sy >= SH || tx < 0 || ty < 0 || tx >= tw || ty >= th) continue;
                want[static_cast<std::size_t>(ty * tw + tx)] = before[static_cast<std::size_t>(sy * SW + sx)];
            }
        dst.BitBlt(x, y, w, h, &src, xs, ys, SRCCOPY);
        ASSERT_EQ(target.Pixels(), want) << "round " << round << (self ? " onto itself" : "");
    }
}

TEST(WindowTest, ModalLoopHandlesSentMessagesAndEndsOnCloseOrEndDialog) {
    CHeadlessBackend backend;
    DialogTemplate t{"Frame", {0, 0, 200, 100}, {{1001, "Static", {5, 5, 50, 20}, "hello"}}};
    Modal dlg(t);
    std::thread sender;
    HWND during = nullptr;
    backend.SetModalHook([&](CWnd& d) {
        during = FindProcessMainWindow(0);
        sender = std::thread([&, h = d.m_hWnd] {
            plat::SendMessageA(h, WM_PING, 0, 0);  // blocks until the nested loop ran it
            plat::PostMessageA(h, WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    sender.join();
    EXPECT_EQ(dlg.pings, 1);
    EXPECT_NE(during, nullptr);
    // The template control was taken over by the member and went with the dialog.
    EXPECT_EQ(dlg.label.GetWindowText(), "hello");
    EXPECT_EQ(dlg.label.m_hWnd, nullptr);
    EXPECT_EQ(FindProcessMainWindow(0), nullptr);

    backend.SetModalHook([](CWnd& d) { static_cast<Modal&>(d).PostMessage(WM_COMMAND, IDOK_COMMAND, 0); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// A dialog laid out by its init (sized for the page's ports, say) must reach
// the screen at that size: a display shows a window as soon as it is visible.
class LaidOut : public CDialog {
public:
    LaidOut(DialogTemplate t, bool endInInit) : CDialog(std::move(t)), m_endInInit(endInInit) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        MoveWindow({0, 0, 300, 120}, false);
        if (m_endInInit) EndDialog(IDCANCEL);
        return TRUE;
    }

private:
    bool m_endInInit;
};

class ShownSizes : public CHeadlessBackend {
public:
    void WindowCreated(CWnd& w) override { Note(w); }
    void WindowChanged(CWnd& w) override { Note(w); }
    std::vector<CRect> shown;  // the dialog's rectangle each time the display hears of it visible

private:
    void Note(CWnd& w) {
        if (w.GetParent() || !(w.GetStyle() & WS_VISIBLE)) return;
        CRect r;
        w.GetWindowRect(&r);
        shown.push_back(r);
    }
};

TEST(WindowTest, ADialogIsFirstShownAsItsInitLaidItOutAndNotAtAllWhenTheInitEndedIt) {
    DialogTemplate const t{"Scanner", {0, 0, 900, 650}, {{1001, "Static", {5, 5, 50, 20}, "hello"}}};
    for (bool const ended : {false, true}) {
        ShownSizes backend;
        LaidOut dlg(t, ended);
        backend.SetModalHook([](CWnd& d) { d.PostMessage(WM_CLOSE); });
        dlg.DoModal();
        if (ended) {
            EXPECT_TRUE(backend.shown.empty()) << "a dialog its init ended was shown";
            continue;
        }
        ASSERT_FALSE(backend.shown.empty()) << "the dialog was never shown";
        EXPECT_EQ(backend.shown.front().Width(), 300);
        EXPECT_EQ(backend.shown.front().Height(), 120);
    }
    // A modeless one the same.
    ShownSizes backend;
    LaidOut own(t, false);
    ASSERT_TRUE(own.Create(nullptr));
    ASSERT_FALSE(backend.shown.empty()) << "the modeless dialog was never shown";
    EXPECT_EQ(backend.shown.front().Width(), 300);
    EXPECT_TRUE(own.IsWindowVisible());
    own.DestroyWindow();
}

TEST(WindowTest, FindProcessMainWindowTakesTheFirstVisibleTopLevelWindowOfThisProcess) {
    CHeadlessBackend backend;
    CWnd hidden, shown, child;
    hidden.Create("Dialog", "", 0, {}, nullptr, 0);
    shown.Create("Dialog", "", WS_VISIBLE, {}, nullptr, 0);
    child.Create("Static", "", WS_VISIBLE, {}, &shown, 5);
    EXPECT_EQ(FindProcessMainWindow(0), shown.m_hWnd);
    EXPECT_EQ(FindProcessMainWindow(static_cast<DWORD>(::getpid())), shown.m_hWnd);
    EXPECT_EQ(FindProcessMainWindow(static_cast<DWORD>(::getpid()) + 1), nullptr);
    shown.ShowWindow(SW_HIDE);
    EXPECT_EQ(FindProcessMainWindow(0), nullptr);
}

TEST(WindowTest, BoxesOfOtherThreadsAreShownByTheUiThreadOrTakenAsOkAfterThirtySeconds) {
    CHeadlessBackend backend;
    InstallNotifier();
    backend.ScriptBoxAnswer(IDCANCEL);
    int answer = 0;
    std::thread worker([&] { answer = plat::MessageBoxA(nullptr, "disk full", "Tips", MB_OK); });
    EXPECT_TRUE(PumpUntil([&] { return backend.Boxes().size() == 1; }, 10000));
    worker.join();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(backend.Boxes()[0].text, "disk full");
    EXPECT_EQ(backend.Boxes()[0].caption, "Tips");

    // Nobody pumps: the worker gives up after 30 s of the station's clock.
    plat::FakeClock clock(0);
    plat::IClock* const previous = plat::SetClock(&clock);
    std::thread stuck([&] { answer = plat::MessageBoxA(nullptr, "late", "Tips", MB_OK); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(BOX_WAIT_MS);
    stuck.join();
    plat::SetClock(previous);
    EXPECT_EQ(answer, IDOK);
    UninstallNotifier();
}

TEST(WindowTest, ProfileWritesIntoAPrivateFolderAndBinaryAsHex) {
    testsupport::TempToolRoot root;
    std::string const cfg = root.Host() + "/cfg";
    ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    CProfile profile("Pelmora");
    EXPECT_TRUE(profile.WriteInt("LIST5\\column:0", "IsVisible", 1));
    EXPECT_TRUE(profile.WriteBinary("LIST5\\column:0", "coldata", {0x07, 0x00, 0xAB}));
    EXPECT_EQ(profile.GetInt("LIST5\\column:0", "IsVisible", 0), 1);
    EXPECT_EQ(profile.GetString("LIST5\\column:0", "coldata", ""), "0700AB");
    EXPECT_EQ(profile.FilePath(), cfg + "/station/Pelmora.ini");
    struct stat st {};
    ASSERT_EQ(::stat((cfg + "/station").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
