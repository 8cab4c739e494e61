#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

TEST(FakeClock, SleepBlocksUntilAdvancedPastItsTime) {
    plat::FakeClock clock(100);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.Sleep(1000);
        woke = true;
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(999);
    // The sleeper still counts: its time has not come, so it cannot have woken.
    EXPECT_EQ(clock.Sleepers(), 1u);
    EXPECT_FALSE(woke);
    clock.Advance(1);
    EXPECT_EQ(clock.Sleepers(), 0u);  // stops counting at once, before it runs again
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.NowMs(), 1100u);
    EXPECT_EQ(clock.SleepCount(), 1u);
}

TEST(FakeClock, AutoAdvanceSleepMovesTheClockAndReturns) {
    plat::FakeClock clock(0, true);
    for (int i = 0; i < 4; ++i) clock.Sleep(250);
    clock.Sleep(0);
    EXPECT_EQ(clock.NowMs(), 1000u);
    EXPECT_EQ(clock.SleepCount(), 5u);
}

TEST(FakeClock, WaitForTimesOutOnlyWhenTheClockReachesTheDeadline) {
    plat::FakeClock clock(0);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lk(m);
        result = clock.WaitFor(lk, cv, 500, [] { return false; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(499);
    {
        // A notification without the condition does not end the wait either.
        std::lock_guard<std::mutex> g(m);
        cv.notify_all();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(clock.Waiters(), 1u);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(FakeClock, WaitUntilEndsAtItsMomentEvenWhenTheClockMovedBeforeTheWait) {
    // A deadline read from a timer before the clock moved must still end the
    // wait at that moment, not a whole period later.
    plat::FakeClock clock(0);
    const std::uint64_t due = clock.NowMs() + 1000;
    clock.Advance(999);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lk(m);
        result = clock.WaitUntil(lk, cv, due, [] { return false; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_EQ(result, -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);

    std::unique_lock<std::mutex> lk(m);
    EXPECT_FALSE(clock.WaitUntil(lk, cv, due, [] { return false; }));  // already past: no wait
    EXPECT_TRUE(clock.WaitUntil(lk, cv, plat::NO_DEADLINE, [] { return true; }));
}

TEST(FakeClock, WaitForEndsWhenItsConditionIsMet) {
    plat::FakeClock clock(0);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lk(m);
        result = clock.WaitFor(lk, cv, INFINITE, [&] { return ready; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(1'000'000);  // no deadline: time alone never ends it
    EXPECT_EQ(result, -1);
    {
        std::lock_guard<std::mutex> g(m);
        ready = true;
        cv.notify_all();
    }
    waiter.join();
    EXPECT_EQ(result, 1);
}

TEST(FakeClock, AWaitEndsWithoutItsConditionOnlyAtItsDeadline) {
    // Threads take turns at a token as a lock's users do: each waits until the
    // token is free, takes it and gives it back. Woken together, one of two
    // waiters takes the token first; the other must wait on, not come back
    // with "not ready" before its deadline (a lock taken with no time limit
    // would then be used untaken). The clock never moves here.
    for (const DWORD limit : {INFINITE, DWORD{60'000}}) {
        SCOPED_TRACE(limit);
        plat::FakeClock clock(0);
        std::mutex m;
        std::condition_variable cv;
        bool taken = false;
        int early = 0, inside = 0, overlaps = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                for (int round = 0; round < 300; ++round) {
                    {
                        std::unique_lock<std::mutex> lk(m);
                        if (!clock.WaitFor(lk, cv, limit, [&] { return !taken; })) {
                            ++early;
                            continue;
                        }
                        taken = true;
                        if (++inside > 1) ++overlaps;
                    }
                    std::this_thread::yield();
                    {
                        std::lock_guard<std::mutex> g(m);
                        --inside;
                        taken = false;
                    }
                    cv.notify_all();
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(early, 0) << "waits that ended before their deadline without their condition";
        EXPECT_EQ(overlaps, 0);
        EXPECT_EQ(clock.Waiters(), 0u);
    }
}

TEST(FakeClock, ManyWaitersAndSleepersAllWakeOnAdvance) {
    // Stresses the hand-over between Advance and waiters entering and leaving.
    plat::FakeClock clock(0);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                if (i % 2) {
                    clock.Sleep(10);
                } else {
                    std::unique_lock<std::mutex> lk(m);
                    clock.WaitFor(lk, cv, 10, [] { return false; });
                }
            }
            ++done;
        });
    }
    while (done < 8) clock.Advance(10);
    for (auto& t : threads) t.join();
    EXPECT_EQ(clock.Waiters(), 0u);
    EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClock, AdvanceEndsOnlyTheWaitsAndSleepsItsTimeHasReached) {
    plat::FakeClock clock(0);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> ended{0};
    std::atomic<int> result[3] = {-1, -1, -1};
    std::vector<std::thread> threads;
    // Two waits and a sleep due at different times, and a wait time never ends.
    threads.emplace_back([&] {
        std::unique_lock<std::mutex> lk(m);
        result[0] = clock.WaitFor(lk, cv, 100, [] { return false; }) ? 1 : 0;
        ++ended;
    });
    threads.emplace_back([&] {
        std::unique_lock<std::mutex> lk(m);
        result[1] = clock.WaitFor(lk, cv, 300, [] { return false; }) ? 1 : 0;
        ++ended;
    });
    threads.emplace_back([&] {
        clock.Sleep(200);
        ++ended;
    });
    bool stop = false;
    threads.emplace_back([&] {
        std::unique_lock<std::mutex> lk(m);
        result[2] = clock.WaitFor(lk, cv, INFINITE, [&] { return stop; }) ? 1 : 0;
        ++ended;
    });
    // In real time, so that a wait that never ends fails the test.
    auto endedReaches = [&](int n) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ended < n && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        return ended == n;
    };
    ASSERT_TRUE(clock.WaitForWaiters(3));
    ASSERT_TRUE(clock.WaitForSleepers(1));

    clock.Advance(150);
    ASSERT_TRUE(endedReaches(1));
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(clock.Waiters(), 2u);
    EXPECT_EQ(clock.Sleepers(), 1u);

    clock.Advance(100);  // 250: the sleep, not the second wait
    ASSERT_TRUE(endedReaches(2));
    EXPECT_EQ(result[1], -1);
    EXPECT_EQ(clock.Waiters(), 2u);

    clock.Advance(50);
    ASSERT_TRUE(endedReaches(3));
    EXPECT_EQ(result[1], 0);
    clock.Advance(1'000'000);
    EXPECT_EQ(clock.Waiters(), 1u);
    {
        std::lock_guard<std::mutex> g(m);
        stop = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(result[2], 1);
}

TEST(FakeClock, AutoAdvanceSleepsOfOtherThreadsEndATimedWait) {
    // One simulated drive per port polls in auto-advance mode while a port
    // waits for its worker with a time limit: the other ports' sleeps move the
    // clock past that limit and must end the wait, whenever it started. The
    // drives poll until the port is done, so a wait that starts late still
    // has a clock that moves; only a real-time watchdog ends a wait the clock
    // failed to end, and that counts as the fault.
    plat::FakeClock clock(1000, true);
    constexpr int kSleepers = 4;
    constexpr int kRounds = 20;
    std::atomic<bool> portDone{false};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&] {
            clock.WaitForWaiters(1);  // the first wait is in place before the clock moves
            while (!portDone) clock.Sleep(1);
        });
    std::mutex m;
    std::condition_variable cv;
    bool gaveUp = false;
    std::thread watchdog([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!portDone && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> g(m);
        gaveUp = !portDone;
        cv.notify_all();
    });
    int timedOut = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::unique_lock<std::mutex> lk(m);
        const std::uint64_t start = clock.NowMs();
        if (clock.WaitFor(lk, cv, 50, [&] { return gaveUp; })) break;
        ++timedOut;
        EXPECT_GE(clock.NowMs(), start + 50);
    }
    portDone = true;
    for (auto& t : sleepers) t.join();
    watchdog.join();
    EXPECT_EQ(timedOut, kRounds);
    EXPECT_EQ(clock.NowMs(), 1000u + clock.SleepCount());
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(RealClock, WaitForTimesOutAfterItsTime) {
    plat::RealClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    auto const start = clock.NowMs();
    EXPECT_FALSE(clock.WaitFor(lk, cv, 30, [] { return false; }));
    EXPECT_GE(clock.NowMs() - start, 30u);
}

// Real waits are judged over a few tries: a loaded machine may wake a thread
// late now and then, but a wait that ends early in any try, or late in every
// try, is wrong. The end is taken in microseconds of the steady clock the
// real clock reads, so that a wait a millisecond short shows.
TEST(RealClock, WaitUntilEndsAtItsMomentNeitherEarlyNorLate) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    plat::RealClock clock;
    std::mutex m;
    std::condition_variable cv;
    constexpr std::uint64_t kAhead = 60;  // the deadline, from the moment it is worked out
    constexpr std::uint64_t kDelay = 30;  // the clock moves on before the wait starts
    constexpr std::int64_t kSlackUs = 20000;  // below kDelay: waiting "the rest" from the wait's start is late
    // Wake-ups with nothing ready must not end the wait early.
    std::atomic<bool> stop{false};
    std::thread poker([&] {
        while (!stop) {
            cv.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::int64_t bestLateUs = INT64_MAX;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint64_t start = clock.NowMs();
        const std::uint64_t deadline = start + kAhead;
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelay));
        std::unique_lock<std::mutex> lk(m);
        // Ready only long after the deadline, so that a wait that misses it fails instead of hanging.
        const bool ready = clock.WaitUntil(lk, cv, deadline, [&] { return clock.NowMs() >= start + 5000; });
        const std::int64_t endUs =
            duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const std::int64_t lateUs = endUs - static_cast<std::int64_t>(deadline) * 1000;
        EXPECT_FALSE(ready);
        EXPECT_GE(lateUs, 0) << "returned " << -lateUs << " us early";
        bestLateUs = std::min(bestLateUs, lateUs);
    }
    stop = true;
    poker.join();
    EXPECT_LE(bestLateUs, kSlackUs) << "late in every try";
}

TEST(RealClock, WaitUntilEndsWhenReadyAndAtOnceWhenDue) {
    plat::RealClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> g(m);
        flag = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(m);
    const std::uint64_t start = clock.NowMs();
    EXPECT_TRUE(clock.WaitUntil(lk, cv, start + 60000, [&] { return flag; }));
    EXPECT_LT(clock.NowMs() - start, 30000u);
    lk.unlock();
    setter.join();

    lk.lock();
    EXPECT_TRUE(clock.WaitUntil(lk, cv, clock.NowMs() - 1, [] { return true; }));
    EXPECT_FALSE(clock.WaitUntil(lk, cv, clock.NowMs() - 1, [] { return false; }));
}

TEST(ProcessClock, ScopedClockSetsAndRestores) {
    plat::FakeClock fake(42, true);
    {
        plat::ScopedClock use(fake);
        EXPECT_EQ(plat::NowMs(), 42u);
        plat::Sleep(8);
        EXPECT_EQ(fake.NowMs(), 50u);
    }
    EXPECT_EQ(dynamic_cast<plat::FakeClock*>(&plat::Clock()), nullptr);
}
