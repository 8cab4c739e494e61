#include "ui/core/Backend.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "ui/core/Canvas.h"
#include "ui/core/Wnd.h"

namespace ui {
namespace {

std::atomic<IBackend*> g_backend{nullptr};
bool g_shiftHeld = false;  // the UI thread's
std::atomic<std::thread::id> g_uiThread{};

// Set by the wake hook when a message reaches the UI thread; PumpUntil's
// wait ends on it.
std::shared_ptr<std::atomic<bool>>& WakeFlag() {
    static auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

thread_local std::function<void()> t_baseHook;
std::function<void()> g_idleHook;  // the UI thread's

}  // namespace

CSize EstimateTextExtent(const FontSpec& font, const std::string& text) {
    const int height = font.height < 0 ? -font.height : (font.height > 0 ? font.height : 12);
    // Advance widths of Arial in thousandths of the font's height: narrow
    // letters, digits and most capitals, wide capitals; a bold weight adds a
    // little. Bytes of a double-byte text count as half a square each.
    long units = 0;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            units += 500;
        } else if (std::strchr("ijlI.,:;'!|[]()fLt ", c) != nullptr && c != '\0') {
            units += 300;
        } else if (std::strchr("MWmw@%", c) != nullptr && c != '\0') {
            units += 850;
        } else {
            units += 580;
        }
    }
    if (font.weight >= 600) units += units / 12;
    // The width asked of the font is not: the backends draw by height.
    return {static_cast<int>((units * height + 999) / 1000), height};
}

void SetBaseWakeHook(std::function<void()> hook) {
    t_baseHook = hook;
    plat::SetWakeHook(std::move(hook));
}

void SetIdleHook(std::function<void()> hook) { g_idleHook = std::move(hook); }

void SetBackend(IBackend* backend) {
    g_backend = backend;
    g_uiThread = backend ? std::this_thread::get_id() : std::thread::id{};
}

IBackend* Backend() { return g_backend; }

bool IsUiThread() { return g_backend && g_uiThread.load() == std::this_thread::get_id(); }

void RouteMessage(MSG& msg) {
    for (CWnd* w = CWnd::FromHandle(msg.hwnd); w; w = w->GetParent()) {
        if (w->PreTranslateMessage(&msg)) return;
    }
    plat::DispatchMessageA(&msg);
}

void SetShiftHeld(bool held) { g_shiftHeld = held; }

bool IsShiftHeld() { return g_shiftHeld; }

void PumpPending() { (void)PumpSlice(INFINITE); }

bool PumpSlice(DWORD budgetMs) {
    std::uint64_t const end = budgetMs == INFINITE ? plat::NO_DEADLINE : plat::Clock().NowMs() + budgetMs;
    MSG msg;
    while (plat::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            plat::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        RouteMessage(msg);
        if (plat::Clock().NowMs() >= end) return true;
    }
    return false;
}

bool PumpUntil(const std::function<bool()>& cond, DWORD timeoutMs) {
    std::uint64_t const start = plat::Clock().NowMs();
    std::uint64_t const deadline = timeoutMs == INFINITE ? plat::NO_DEADLINE : start + timeoutMs;
    auto flag = WakeFlag();
    // The bus calls the hook on the thread that queues; the waker it calls
    // calls the hook once more, which the flag stops.
    auto waker = plat::ThreadWaker();
    plat::SetWakeHook([flag, waker] {
        if (!flag->exchange(true)) waker();
    });
    bool quit = false;
    int quitCode = 0;
    bool done = false;
    bool active = true;  // something was handled or arrived since the last wait
    for (;;) {
        MSG msg;
        while (!quit && plat::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            active = true;
            RouteMessage(msg);
            if (cond()) break;
        }
        if (cond()) {
            done = true;
            break;
        }
        if (quit) break;
        if (active && g_idleHook && IsUiThread()) {
            // A copy: the hook may replace itself.
            std::function<void()> const idle = g_idleHook;
            idle();
            if (cond()) {
                done = true;
                break;
            }
        }
        std::uint64_t const now = plat::Clock().NowMs();
        if (now >= deadline) break;
        // Timers come due without a wake-up: look again when the first one
        // is due (a timer set meanwhile calls the wake hook). A wait with a
        // limit may wait for another thread's state that no message
        // announces: it looks again after the shortest timer period at the
        // latest. A loop without one (a modal dialog's) ends on its thread's
        // own messages and sleeps until one comes.
        std::uint64_t const poll = timeoutMs == INFINITE ? plat::NO_DEADLINE : now + USER_TIMER_MINIMUM;
        std::uint64_t const until = std::min({deadline, poll, plat::NextTimerDue()});
        // A timer due already, a message the idle hook posted, or one that
        // came (or was sent and handled) since the last look: look again first.
        bool const arrived = flag->exchange(false);
        if (arrived || until <= now || plat::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            active = arrived;
            continue;
        }
        std::uint64_t const slice = std::min<std::uint64_t>(until - now, INFINITE - 1);
        active = plat::PumpingWait([&] { return flag->exchange(false) || cond(); }, static_cast<DWORD>(slice));
    }
    plat::SetWakeHook(t_baseHook);
    if (quit) plat::PostQuitMessage(quitCode);
    return done || cond();
}

}  // namespace ui
