// Threads that a window thread starts and later waits for.
//
// A thread of the watcher or the thread manager may be inside SendMessageA to
// the very window thread that waits for it to end; a plain join would then
// lock both. CPumpedThread's waits answer sent messages meanwhile
// (plat::PumpingWait), so the thread can finish its notice and end.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/wintypes.h"

// Starts fn on a new thread, stored in out; false when no thread could be
// started (out is then left empty). Tests pass one that refuses.
using ThreadStarter = std::function<bool(std::function<void()> fn, std::thread& out)>;

// std::thread; false when the system has no thread to give.
ThreadStarter StdThreadStarter();

class CPumpedThread {
public:
    CPumpedThread() = default;
    // Waits for a thread still running (without a limit) and joins it.
    ~CPumpedThread();
    CPumpedThread(const CPumpedThread&) = delete;
    CPumpedThread& operator=(const CPumpedThread&) = delete;

    // Runs fn on a new thread. A previous thread must have ended; it is
    // joined first. False (and nothing runs) when the starter fails.
    bool Start(const ThreadStarter& starter, std::function<void()> fn);
    // Started and fn has not returned yet.
    bool Running() const;
    // Started, ended or not, and not yet joined.
    bool Joinable() const { return m_thread.joinable(); }
    // Waits up to timeoutMs of the station clock (INFINITE: no limit) for fn
    // to return, answering messages sent to the calling thread meanwhile,
    // then joins. False when the time ran out (the thread is left running).
    bool WaitAndJoin(DWORD timeoutMs);

private:
    struct State {
        std::mutex mutex;
        bool ended = false;
        std::function<void()> waker;  // of the thread in WaitAndJoin
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
