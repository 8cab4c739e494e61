#include "ui/core/Backend.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "ui/core/Canvas.h"
#include "ui/core/Wnd.h"

namespace ui {
namespace {

std::atomic<IBackend*> g_backend{nullptr};
std::atomic<std::thread::id> g_uiThread{};

// Set by the wake hook when a message reaches the UI thread; PumpUntil's
// wait ends on it.
std::shared_ptr<std::atomic<bool>>& WakeFlag() {
    static auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

thread_local std::function<void()> t_baseHook;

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

void PumpPending() {
    MSG msg;
    while (plat::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            plat::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        RouteMessage(msg);
    }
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
    for (;;) {
        MSG msg;
        while (!quit && plat::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            RouteMessage(msg);
            if (cond()) break;
        }
        if (cond()) {
            done = true;
            break;
        }
        std::uint64_t const now = plat::Clock().NowMs();
        if (now >= deadline || quit) break;
        // Timers come due without a wake-up: look again after the shortest
        // timer period at the latest.
        std::uint64_t const slice = std::min<std::uint64_t>(deadline - now, USER_TIMER_MINIMUM);
        plat::PumpingWait([&] { return flag->exchange(false) || cond(); }, static_cast<DWORD>(slice));
    }
    plat::SetWakeHook(t_baseHook);
    if (quit) plat::PostQuitMessage(quitCode);
    return done || cond();
}

}  // namespace ui
