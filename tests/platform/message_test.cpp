#include "platform/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/WaitUntil.h"

using testsupport::WaitUntil;

namespace {

constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST_QUIT = WM_USER + 2;  // handler ends the owner's loop

// Runs the calling thread's message loop until WM_QUIT.
void RunLoop() {
    MSG m;
    while (plat::GetMessageA(&m, nullptr, 0, 0)) plat::DispatchMessageA(&m);
}

// A window whose handler quits the loop on WM_TEST_QUIT and otherwise calls fn.
HWND MakeWindow(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> fn) {
    return plat::CreateMessageWindow([fn = std::move(fn)](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_TEST_QUIT) {
            plat::PostQuitMessage(0);
            return 0;
        }
        return fn(h, msg, w, l);
    });
}

}  // namespace

// The owner thread's pump is the only place a message from another thread is
// handled: the fake clock's hung test tells the test when the sender's message
// waits in the queue, so the check that the sender is still blocked is exact.
TEST(SendMessage, BlocksUntilTheOwnerHandledIt) {
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    std::thread::id handlerThread;
    HWND h = MakeWindow([&](HWND, UINT, WPARAM w, LPARAM l) -> LRESULT {
        handlerThread = std::this_thread::get_id();
        *reinterpret_cast<int*>(l) = 7;  // the sender's stack is still there
        return static_cast<LRESULT>(w) * 2;
    });
    clock.Advance(HUNG_WINDOW_TIMEOUT_MS);

    std::atomic<bool> returned{false};
    LRESULT result = 0;
    int onSenderStack = 0;
    std::thread sender([&] {
        result = plat::SendMessageA(h, WM_TEST, 21, reinterpret_cast<LPARAM>(&onSenderStack));
        returned = true;
        plat::PostMessageA(h, WM_TEST_QUIT, 0, 0);
    });
    ASSERT_TRUE(WaitUntil([&] { return plat::IsHungAppWindow(h) == TRUE; }));
    EXPECT_FALSE(returned);
    RunLoop();
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(onSenderStack, 7);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    plat::DestroyWindow(h);
}

TEST(SendMessage, OnTheOwnerThreadCallsTheHandlerDirectly) {
    int calls = 0;
    HWND h = plat::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        return msg;
    });
    EXPECT_EQ(plat::SendMessageA(h, WM_TEST, 0, 0), static_cast<LRESULT>(WM_TEST));
    EXPECT_EQ(calls, 1);
    plat::DestroyWindow(h);
}

TEST(SendMessage, ManySendersAllGetTheirOwnResults) {
    HWND h = MakeWindow([](HWND, UINT, WPARAM w, LPARAM l) -> LRESULT { return static_cast<LRESULT>(w) + l; });
    constexpr int kSenders = 4, kEach = 200;
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                if (plat::SendMessageA(h, WM_TEST, s * 1000, i) != s * 1000 + i) ++wrong;
            }
            if (++finished == kSenders) plat::PostMessageA(h, WM_TEST_QUIT, 0, 0);
        });
    }
    RunLoop();
    for (auto& t : senders) t.join();
    EXPECT_EQ(wrong, 0);
    plat::DestroyWindow(h);
}

// Senders that send again as soon as they are answered (ports reporting
// their steps) keep the queue of sent messages from ever running dry: a look
// at the queue still returns, having handled the sends that waited, and the
// owner gets to its posted messages and its own loop.
TEST(SendMessage, AFloodOfSendsDoesNotHoldTheOwnerInItsLook) {
    const auto spin = [](std::chrono::microseconds d) {
        auto const end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
        }
    };
    HWND h = plat::CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        spin(std::chrono::microseconds(500));  // a notice's work on the page
        return 0;
    });
    constexpr int kSenders = 16;
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            while (!stop) {
                plat::SendMessageA(h, WM_TEST, 0, 0);
                ++handled;
            }
        });
    }
    // The flood ends after ten seconds however the owner fares: a look that
    // lasts until then is the fault.
    std::thread limit([&] {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    // The owner looks at its queue until the flood is under way.
    ASSERT_TRUE(WaitUntil([&] {
        MSG none{};
        plat::PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE);
        return handled > 2 * kSenders;
    }));
    ASSERT_TRUE(plat::PostMessageA(h, WM_TEST_QUIT, 0, 0));
    auto const before = std::chrono::steady_clock::now();
    MSG m{};
    bool const posted = plat::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) != FALSE;
    auto const took = std::chrono::steady_clock::now() - before;
    bool const flooding = !stop;
    stop = true;
    limit.join();
    plat::DestroyWindow(h);  // releases the senders that wait
    for (auto& t : senders) t.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(m.message, WM_TEST_QUIT);
    EXPECT_TRUE(flooding) << "the look returned only when the senders stopped";
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotLock) {
    // The test thread waits in SendMessageA for B's window while B's handler
    // sends back to the test thread's window: the waiting sender handles it.
    std::atomic<bool> handledHere{false};
    HWND mine = plat::CreateMessageWindow([&](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
        handledHere = true;
        return static_cast<LRESULT>(w) + 1;
    });
    std::atomic<HWND> theirs{nullptr};
    std::thread b([&] {
        theirs = MakeWindow([&](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
            return plat::SendMessageA(mine, WM_TEST, w * 10, 0);
        });
        RunLoop();
    });
    ASSERT_TRUE(WaitUntil([&] { return theirs.load() != nullptr; }));
    EXPECT_EQ(plat::SendMessageA(theirs, WM_TEST, 4, 0), 41);
    EXPECT_TRUE(handledHere);
    plat::PostMessageA(theirs, WM_TEST_QUIT, 0, 0);
    b.join();
    plat::DestroyWindow(mine);
}

TEST(PostMessage, ArrivesInOrderThroughTheLoop) {
    std::vector<WPARAM> seen;
    HWND h = MakeWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == WM_TEST) seen.push_back(w);
        return 0;
    });
    std::thread poster([&] {
        for (WPARAM i = 0; i < 500; ++i) ASSERT_TRUE(plat::PostMessageA(h, WM_TEST, i, 0));
        plat::PostMessageA(h, WM_TEST_QUIT, 0, 0);
    });
    RunLoop();
    poster.join();
    ASSERT_EQ(seen.size(), 500u);
    for (WPARAM i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
    plat::DestroyWindow(h);
}

TEST(PostMessage, PeekTakesOrLeavesAndFiltersByWindow) {
    HWND a = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    HWND b = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    plat::PostMessageA(a, WM_TEST, 1, 0);
    plat::PostMessageA(b, WM_TEST, 2, 0);
    MSG m{};
    ASSERT_TRUE(plat::PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(plat::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, a);
    ASSERT_TRUE(plat::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, b);
    EXPECT_FALSE(plat::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    plat::DestroyWindow(a);
    plat::DestroyWindow(b);
}

TEST(Window, DestroyedOrEndedWindowsAreGone) {
    int calls = 0;
    HWND h = plat::CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    plat::PostMessageA(h, WM_TEST, 0, 0);
    EXPECT_TRUE(plat::DestroyWindow(h));
    EXPECT_FALSE(plat::IsWindow(h));
    EXPECT_EQ(plat::SendMessageA(h, WM_TEST, 0, 0), 0);
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(plat::PostMessageA(h, WM_TEST, 0, 0));
    EXPECT_FALSE(plat::DestroyWindow(h));
    EXPECT_EQ(plat::Pump(), 0);  // the message posted before was dropped with the window
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(plat::SendMessageA(nullptr, WM_TEST, 0, 0), 0);

    // A thread that ends takes its windows with it.
    HWND owned = nullptr;
    std::thread([&] { owned = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; }); })
        .join();
    EXPECT_FALSE(plat::IsWindow(owned));
    EXPECT_EQ(plat::SendMessageA(owned, WM_TEST, 0, 0), 0);
}

TEST(Window, DestroyReleasesASenderThatWaits) {
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    HWND h = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
    clock.Advance(HUNG_WINDOW_TIMEOUT_MS);
    LRESULT result = -1;
    std::thread sender([&] { result = plat::SendMessageA(h, WM_TEST, 0, 0); });
    ASSERT_TRUE(WaitUntil([&] { return plat::IsHungAppWindow(h) == TRUE; }));  // the send waits in the queue
    plat::DestroyWindow(h);
    sender.join();
    EXPECT_EQ(result, 0);
}

TEST(HungWindow, OnlyWhenMessagesWaitAndTheOwnerLooksAwayFiveSeconds) {
    plat::FakeClock clock(1000);
    plat::ScopedClock useClock(clock);
    HWND h = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });

    clock.Advance(10'000);
    EXPECT_FALSE(plat::IsHungAppWindow(h));  // idle, but nothing waits
    plat::PostMessageA(h, WM_TEST, 0, 0);
    EXPECT_TRUE(plat::IsHungAppWindow(h));
    EXPECT_EQ(plat::Pump(), 1);
    EXPECT_FALSE(plat::IsHungAppWindow(h));

    plat::PostMessageA(h, WM_TEST, 0, 0);
    clock.Advance(HUNG_WINDOW_TIMEOUT_MS - 1);
    EXPECT_FALSE(plat::IsHungAppWindow(h));
    clock.Advance(1);
    EXPECT_TRUE(plat::IsHungAppWindow(h));
    plat::Pump();
    plat::DestroyWindow(h);
    EXPECT_FALSE(plat::IsHungAppWindow(h));
}

TEST(HungWindow, AnOwnerBlockedWaitingForMessagesIsNotHung) {
    // The owner waits for messages of another of its windows; the message to
    // this one stays queued, yet the thread is plainly responsive.
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    std::atomic<HWND> idle{nullptr}, busy{nullptr};
    std::thread owner([&] {
        busy = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        idle = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        MSG m;
        plat::GetMessageA(&m, busy, 0, 0);
    });
    ASSERT_TRUE(WaitUntil([&] { return busy.load() != nullptr && idle.load() != nullptr; }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    plat::PostMessageA(idle, WM_TEST, 0, 0);
    clock.Advance(60'000);
    EXPECT_FALSE(plat::IsHungAppWindow(idle));
    plat::PostMessageA(busy, WM_TEST, 0, 0);
    owner.join();
}

TEST(Timer, DeliversWmTimerOnTheClockAndStopsWhenKilled) {
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    std::atomic<int> ticks{0};
    std::atomic<WPARAM> lastId{0};
    std::atomic<HWND> h{nullptr};
    std::thread owner([&] {
        HWND w = MakeWindow([&](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
            if (msg == WM_TIMER) {
                lastId = wp;
                ++ticks;
            }
            return 0;
        });
        EXPECT_EQ(plat::SetTimer(w, 7, 1000), 7u);
        h = w;
        RunLoop();
        plat::DestroyWindow(w);
    });
    ASSERT_TRUE(WaitUntil([&] { return h.load() != nullptr; }));

    clock.Advance(999);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_EQ(ticks, 0);
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return ticks == 1; }));
    EXPECT_EQ(lastId, 7u);

    // Three periods missed: one WM_TIMER, then the owner sits idle again.
    clock.Advance(3000);
    ASSERT_TRUE(WaitUntil([&] { return ticks == 2; }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_EQ(ticks, 2);

    EXPECT_TRUE(plat::KillTimer(h, 7));
    EXPECT_FALSE(plat::KillTimer(h, 7));
    clock.Advance(10'000);
    plat::SendMessageA(h, WM_TEST, 0, 0);  // the owner has run its loop since
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_EQ(ticks, 2);
    plat::PostMessageA(h, WM_TEST_QUIT, 0, 0);
    owner.join();
}

TEST(CopyData, TravelsWithSendAndIsRefusedByPost) {
    std::string received;
    ULONG_PTR tag = 0;
    HWND h = MakeWindow([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
        if (msg != WM_COPYDATA) return 0;
        auto const* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        tag = cds->dwData;
        received.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        return TRUE;
    });
    std::thread sender([&] {
        char line[] = "port 3: passed";
        COPYDATASTRUCT cds{0x55, static_cast<DWORD>(std::strlen(line)), line};
        EXPECT_EQ(plat::SendMessageA(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), TRUE);
        EXPECT_FALSE(plat::PostMessageA(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
        EXPECT_EQ(plat::GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
        plat::PostMessageA(h, WM_TEST_QUIT, 0, 0);
    });
    RunLoop();
    sender.join();
    EXPECT_EQ(received, "port 3: passed");
    EXPECT_EQ(tag, 0x55u);
    plat::DestroyWindow(h);
}

TEST(MainWindow, IsWhatTheProgramRegistered) {
    EXPECT_EQ(plat::GetMainWindow(), nullptr);
    HWND h = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    plat::SetMainWindow(h);
    HWND seen = nullptr;
    std::thread([&] { seen = plat::GetMainWindow(); }).join();
    EXPECT_EQ(seen, h);
    plat::SetMainWindow(nullptr);
    plat::DestroyWindow(h);
}

// A waiting thread keeps answering the messages sent to it (a production
// thread's notice must not wait for the window thread that waits for it),
// leaves posted ones queued, and returns as soon as the waker reports done.
TEST(PumpingWait, HandlesSendsMeanwhileAndEndsWhenWoken) {
    std::atomic<int> handled{0};
    HWND h = plat::CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == WM_TEST) ++handled;
        return static_cast<LRESULT>(w) + 1;
    });
    std::atomic<bool> finished{false};
    auto wake = plat::ThreadWaker();
    ASSERT_TRUE(plat::PostMessageA(h, WM_TEST, 0, 0));
    std::thread worker([&] {
        EXPECT_EQ(plat::SendMessageA(h, WM_TEST, 41, 0), 42);
        finished = true;
        wake();
    });
    EXPECT_TRUE(plat::PumpingWait([&] { return finished.load(); }, INFINITE));
    worker.join();
    EXPECT_EQ(handled.load(), 1) << "only the sent message is handled";
    EXPECT_EQ(plat::Pump(), 1) << "the posted one is still queued";
    EXPECT_EQ(handled.load(), 2);
    plat::DestroyWindow(h);
}

TEST(PumpingWait, TimesOutOnTheStationClock) {
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = plat::PumpingWait([] { return false; }, 60'000) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(59'999);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(plat::PumpingWait([] { return true; }, 0)) << "a condition already true needs no wait";
}

// A thread with a loop of its own learns through its hook that something
// waits and pumps then; without the hook nothing would run the sent message.
TEST(WakeHook, LetsAForeignLoopPump) {
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    bool stop = false;
    std::atomic<HWND> h{nullptr};
    std::vector<WPARAM> seen;
    std::thread owner([&] {
        plat::SetWakeHook([&] {
            std::lock_guard<std::mutex> lk(m);
            ++wakes;
            cv.notify_all();
        });
        h = plat::CreateMessageWindow([&](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
            seen.push_back(w);
            return 7;
        });
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [&] { return wakes > 0 || stop; });
            if (stop) break;
            wakes = 0;
            lk.unlock();
            plat::Pump();
            lk.lock();
        }
        lk.unlock();
        plat::SetWakeHook({});
        plat::Pump();
    });
    ASSERT_TRUE(WaitUntil([&] { return h.load() != nullptr; }));
    EXPECT_EQ(plat::SendMessageA(h, WM_TEST, 1, 0), 7);
    ASSERT_TRUE(plat::PostMessageA(h, WM_TEST, 2, 0));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lk(m);
        return wakes == 0;
    }));
    {
        std::lock_guard<std::mutex> lk(m);
        stop = true;
        cv.notify_all();
    }
    owner.join();
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2}));
}

// A thread-local object destroyed after the thread's queue (as the exit
// handlers of a library run after the main thread's own) can still wait for
// another thread with the messaging calls.
TEST(PumpingWait, WorksInAThreadsLastDestructors) {
    std::atomic<bool> waited{false};
    std::thread t([&] {
        struct Late {
            std::atomic<bool>& waited;
            ~Late() {
                std::atomic<bool> done{false};
                auto wake = plat::ThreadWaker();
                std::thread other([&] {
                    done = true;
                    wake();
                });
                waited = plat::PumpingWait([&] { return done.load(); }, INFINITE);
                other.join();
            }
        };
        // Made before the queue, so destroyed after it.
        static thread_local Late late{waited};
        (void)late;
        plat::Pump();
    });
    t.join();
    EXPECT_TRUE(waited.load());
}
