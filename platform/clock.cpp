#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace plat {

void IClock::SleepUs(std::uint64_t us) {
    const std::uint64_t ms = (us + 999) / 1000;
    Sleep(static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1)));
}

// ---- RealClock ----------------------------------------------------------

std::uint64_t RealClock::NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::SleepUs(std::uint64_t us) {
    if (us == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

bool RealClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms,
                        const std::function<bool()>& ready) {
    if (ms == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

bool RealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadlineMs,
                          const std::function<bool()>& ready) {
    if (deadlineMs == NO_DEADLINE) return WaitFor(lock, cv, INFINITE, ready);
    const std::uint64_t now = NowMs();
    if (now >= deadlineMs) return ready();
    return cv.wait_for(lock, std::chrono::milliseconds(deadlineMs - now), ready);
}

// ---- FakeClock ----------------------------------------------------------

// A thread inside WaitFor. Advance notifies it under its own mutex; `guard`
// keeps the waiter from leaving (and its caller from destroying the mutex and
// the condition variable) while Advance is using them.
struct FakeClock::Waiter {
    std::mutex guard;
    bool alive = true;
    std::mutex* mutex;
    std::condition_variable* cv;
    std::uint64_t deadline;  // NO_DEADLINE: time alone never ends the wait
};

FakeClock::FakeClock(std::uint64_t startMs, bool autoAdvance)
    : m_nowMs(startMs), m_nextDueMs(NO_DEADLINE), m_autoAdvance(autoAdvance) {}

FakeClock::~FakeClock() = default;

std::uint64_t FakeClock::NowMs() {
    return m_nowMs.load();
}

void FakeClock::UpdateNextDueLocked() {
    std::uint64_t due = NO_DEADLINE;
    for (std::uint64_t w : m_sleeperWakes) due = std::min(due, w);
    for (const auto& w : m_waiters) due = std::min(due, w->deadline);
    m_nextDueMs.store(due);
}

void FakeClock::Advance(std::uint64_t ms) {
    const std::uint64_t now = m_nowMs.fetch_add(ms) + ms;
    if (now < m_nextDueMs.load()) return;

    std::vector<std::shared_ptr<Waiter>> due;
    {
        // Taken even with no waiter due: a sleeper that read the old time
        // holds it until it is waiting, so the notification below reaches it.
        std::lock_guard<std::mutex> g(m_mutex);
        for (const auto& w : m_waiters)
            if (w->deadline <= now) due.push_back(w);
    }
    m_timeCv.notify_all();
    for (auto& w : due) {
        std::lock_guard<std::mutex> wg(w->guard);
        if (!w->alive) continue;
        // Taking the waiter's mutex orders this wake-up after its check of the
        // time, or before its wait: either way it sees the new time.
        std::lock_guard<std::mutex> mg(*w->mutex);
        w->cv->notify_all();
    }
}

void FakeClock::SetAutoAdvance(bool on) {
    m_autoAdvance.store(on);
}

void FakeClock::Sleep(DWORD ms) {
    m_sleepCount.fetch_add(1, std::memory_order_relaxed);
    if (ms == 0) return;
    if (m_autoAdvance.load()) {
        Advance(ms);
        return;
    }
    std::unique_lock<std::mutex> lk(m_mutex);
    std::uint64_t const wake = m_nowMs.load() + ms;
    m_sleeperWakes.push_back(wake);
    m_nextDueMs.store(std::min(m_nextDueMs.load(), wake));
    m_blockedCv.notify_all();
    m_timeCv.wait(lk, [&] { return m_nowMs.load() >= wake; });
    m_sleeperWakes.erase(std::find(m_sleeperWakes.begin(), m_sleeperWakes.end(), wake));
    UpdateNextDueLocked();
}

bool FakeClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms,
                        const std::function<bool()>& ready) {
    if (ready()) return true;
    if (ms == 0) return false;
    return WaitUntil(lock, cv, ms == INFINITE ? NO_DEADLINE : NowMs() + ms, ready);
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
                          const std::function<bool()>& ready) {
    // Leaving the waiter list gives the caller's mutex up for a moment, and
    // another waiter woken with this one may take what both were woken for
    // (a lock two threads wait to take): then this one waits again. Only the
    // deadline ends a wait whose condition does not hold.
    for (;;) {
        if (ready()) return true;
        if (NowMs() >= deadline) return false;

        auto waiter = std::make_shared<Waiter>();
        waiter->mutex = lock.mutex();
        waiter->cv = &cv;
        waiter->deadline = deadline;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_waiters.push_back(waiter);
            m_nextDueMs.store(std::min(m_nextDueMs.load(), deadline));
        }
        m_blockedCv.notify_all();
        while (!ready() && NowMs() < deadline) cv.wait(lock);

        // Leave the list without holding the caller's mutex: Advance may hold
        // our guard and be waiting for that mutex.
        lock.unlock();
        {
            std::lock_guard<std::mutex> wg(waiter->guard);
            waiter->alive = false;
        }
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
            UpdateNextDueLocked();
        }
        lock.lock();
    }
}

std::uint64_t FakeClock::SleepCount() {
    return m_sleepCount.load(std::memory_order_relaxed);
}

std::size_t FakeClock::SleepersLocked() const {
    const std::uint64_t now = m_nowMs.load();
    return static_cast<std::size_t>(
        std::count_if(m_sleeperWakes.begin(), m_sleeperWakes.end(), [&](std::uint64_t w) { return w > now; }));
}

std::size_t FakeClock::Sleepers() {
    std::lock_guard<std::mutex> g(m_mutex);
    return SleepersLocked();
}

std::size_t FakeClock::Waiters() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_waiters.size();
}

bool FakeClock::WaitForSleepers(std::size_t n, DWORD realTimeoutMs) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_blockedCv.wait_for(lk, std::chrono::milliseconds(realTimeoutMs), [&] { return SleepersLocked() >= n; });
}

bool FakeClock::WaitForWaiters(std::size_t n, DWORD realTimeoutMs) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_blockedCv.wait_for(lk, std::chrono::milliseconds(realTimeoutMs), [&] { return m_waiters.size() >= n; });
}

// ---- the clock of the process --------------------------------------------

namespace {

std::atomic<IClock*> g_clock{nullptr};

IClock& RealClockInstance() {
    static RealClock clock;
    return clock;
}

}  // namespace

IClock& Clock() {
    IClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : RealClockInstance();
}

IClock* SetClock(IClock* clock) {
    return g_clock.exchange(clock, std::memory_order_acq_rel);
}

std::uint64_t NowMs() {
    return Clock().NowMs();
}

void Sleep(DWORD ms) {
    Clock().Sleep(ms);
}

std::uint64_t NowUs() {
    return Clock().NowUs();
}

void SleepUs(std::uint64_t us) {
    Clock().SleepUs(us);
}

ScopedClock::ScopedClock(IClock& clock) : m_previous(SetClock(&clock)) {}

ScopedClock::~ScopedClock() {
    SetClock(m_previous);
}

}  // namespace plat
