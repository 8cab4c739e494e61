// The one clock behind every wait, poll, sleep and time-out of the station.
//
// Code never calls std::this_thread::sleep_for or reads steady_clock itself; it
// goes through plat::Clock(), so a test or a simulated run can swap in a
// FakeClock and run hours of NAND timing or six-second window waits in
// milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/processwide.h"
#include "platform/wintypes.h"

// A wait without a time limit.
constexpr DWORD INFINITE = 0xFFFFFFFFu;

namespace plat {

class IClock {
public:
    virtual ~IClock() = default;

    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual std::uint64_t NowMs() = 0;

    // Blocks the calling thread for ms milliseconds of this clock.
    virtual void Sleep(DWORD ms) = 0;

    // The same scale in microseconds, for waits shorter than a millisecond
    // (a NAND page read is tens of them). A clock that keeps whole
    // milliseconds only reads NowMs() * 1000 and sleeps whole milliseconds,
    // rounded up.
    virtual std::uint64_t NowUs() { return NowMs() * 1000; }
    virtual void SleepUs(std::uint64_t us);

    // Waits on cv until ready() holds or ms milliseconds of this clock have
    // passed (INFINITE: no limit). lock holds the mutex that guards ready()'s
    // state and that whoever changes it holds while notifying cv. Returns
    // ready() as evaluated with the lock held on return; callers that need
    // more than "ready or not" re-check their state, as after any
    // condition-variable wait.
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms,
                         const std::function<bool()>& ready) = 0;
    // As WaitFor, up to the moment deadlineMs of this clock (NO_DEADLINE: no
    // limit). A caller that works out its limit from a time it read earlier
    // (the next timer due) waits to that moment, not to "now + the rest",
    // which would run long when the clock moved in between.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           std::uint64_t deadlineMs, const std::function<bool()>& ready) = 0;
};

constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};

// Wall time of the host's steady clock.
class RealClock final : public IClock {
public:
    std::uint64_t NowMs() override;
    void Sleep(DWORD ms) override;
    std::uint64_t NowUs() override;
    void SleepUs(std::uint64_t us) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms,
                 const std::function<bool()>& ready) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;
};

// A clock that moves only when told to.
//
// Sleep: in the default (manual) mode a sleeping thread blocks until another
// thread advances the clock past its wake-up time, so a test decides exactly
// when each sleeper wakes: it waits with WaitForSleepers until the thread
// under test is asleep, changes what it likes, then calls Advance. In
// auto-advance mode Sleep moves the clock forward by its own duration and
// returns at once, which suits a single thread that only sleeps (a simulated
// run at full speed, a sender polling a window nobody answers).
//
// WaitFor: a waiter times out when the clock reaches its deadline. Advance
// wakes the sleepers and waiters whose time has come (it takes each waiter's
// mutex before notifying, so no wake-up is lost); a waiter's own condition
// wakes it as usual. A thread must not call Advance, or Sleep in auto-advance
// mode, while it holds a mutex that another thread passes to WaitFor.
//
// Many threads may sleep in auto-advance mode at once (one simulated drive per
// port, each polling its dies): reading the time, and an Advance that brings
// nobody's time, take no lock, so the threads do not queue behind each other
// on every poll.
class FakeClock final : public IClock {
public:
    explicit FakeClock(std::uint64_t startMs = 0, bool autoAdvance = false);
    ~FakeClock() override;

    std::uint64_t NowMs() override;
    void Sleep(DWORD ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms,
                 const std::function<bool()>& ready) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;

    // Moves the clock forward and wakes the sleepers and waiters that are due.
    void Advance(std::uint64_t ms);
    void SetAutoAdvance(bool on);

    // Number of Sleep calls made on this clock so far.
    std::uint64_t SleepCount();
    // Threads in Sleep whose wake-up time is still ahead. A sleeper stops
    // counting the moment Advance reaches its time, so after an Advance a test
    // can wait for the thread's next Sleep without mistaking the old one for it.
    std::size_t Sleepers();
    // Threads in WaitFor (blocked, or about to block after finding nothing
    // ready).
    std::size_t Waiters();
    // Block in real time until at least n threads sleep (wait) on this clock;
    // false when that has not happened within realTimeoutMs, so that a broken
    // test fails instead of hanging the suite.
    bool WaitForSleepers(std::size_t n, DWORD realTimeoutMs = 10000);
    bool WaitForWaiters(std::size_t n, DWORD realTimeoutMs = 10000);

private:
    struct Waiter;
    std::size_t SleepersLocked() const;
    // With m_mutex held: the earliest time a sleeper or a waiter listed now
    // is due at, published for Advance.
    void UpdateNextDueLocked();

    std::mutex m_mutex;                   // guards the two lists
    std::condition_variable m_timeCv;     // sleepers wait here
    std::condition_variable m_blockedCv;  // WaitForSleepers/WaitForWaiters wait here
    std::atomic<std::uint64_t> m_nowMs;
    // No sleeper or waiter is due before this time. Lowered (under m_mutex)
    // before the one that lowers it reads the time, and the time is moved
    // before Advance reads this: so either Advance sees the new entry, or the
    // entry sees the new time and does not block.
    std::atomic<std::uint64_t> m_nextDueMs;
    std::atomic<bool> m_autoAdvance;
    std::atomic<std::uint64_t> m_sleepCount{0};
    std::vector<std::uint64_t> m_sleeperWakes;  // wake-up time of each sleeping thread
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

// The clock of the process: a RealClock unless a test or the simulator set one.
PLAT_PROCESS_WIDE IClock& Clock();
// Replaces the clock of the process; nullptr goes back to the real clock.
// Returns the clock set before (nullptr for the real one). Threads that are
// waiting keep the clock they started with, so set it before starting the
// threads that use it.
PLAT_PROCESS_WIDE IClock* SetClock(IClock* clock);

// Shorthands for the current clock.
std::uint64_t NowMs();
void Sleep(DWORD ms);
std::uint64_t NowUs();
void SleepUs(std::uint64_t us);

// Sets a clock for the lifetime of the object and restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(IClock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    IClock* m_previous;
};

}  // namespace plat
