/*
 * Runs one function at a time on a thread whose end the owner awaits through a pumping wait. Owner
 * and thread share a State: the thread sets ended, then calls the waker a waiter left there. Start
 * and the destructor first wait out an earlier run without limit.
 */
#include "drivewatch/PumpedThread.h"

#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/message.h"

ThreadStarter StdThreadStarter() {
    return [](std::function<void()> fn, std::thread& out) {
        try {
            out = std::thread(std::move(fn));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
}

CPumpedThread::~CPumpedThread() {
    WaitAndJoin(INFINITE);
}

bool CPumpedThread::Start(const ThreadStarter& starter, std::function<void()> fn) {
    WaitAndJoin(INFINITE);
    auto state = std::make_shared<State>();
    auto body = [state, fn = std::move(fn)] {
        fn();
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> lk(state->mutex);
            state->ended = true;
            wake = state->waker;
        }
        // Called after the mutex is released, because the woken waiter's check takes the same
        // mutex.
        if (wake) wake();
    };
    std::thread t;
    bool const started = starter ? starter(body, t) : StdThreadStarter()(body, t);
    if (!started || !t.joinable()) return false;
    m_state = std::move(state);
    m_thread = std::move(t);
    return true;
}

bool CPumpedThread::Running() const {
    if (!m_state) return false;
    std::lock_guard<std::mutex> lk(m_state->mutex);
    return !m_state->ended;
}

bool CPumpedThread::WaitAndJoin(DWORD timeoutMs) {
    if (!m_thread.joinable()) return true;
    auto state = m_state;
    {
        // Set before ended is first checked: a thread finishing earlier is seen by the check, one
        // finishing later finds this waker.
        std::lock_guard<std::mutex> lk(state->mutex);
        state->waker = plat::ThreadWaker();
    }
    bool const ended = plat::PumpingWait(
        [&] {
            std::lock_guard<std::mutex> lk(state->mutex);
            return state->ended;
        },
        timeoutMs);
    // On timeout the thread stays joinable, so a later call can wait again.
    if (!ended) return false;
    m_thread.join();
    m_state.reset();
    return true;
}
