// The drive watcher's list lock: free or taken, and released by whoever took
// it. Waits run on the station clock, so a bounded wait can be tested.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/wintypes.h"

class CListLock {
public:
    // Takes the lock; false when it was not free within timeoutMs (INFINITE:
    // no limit).
    bool Acquire(DWORD timeoutMs);
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_taken = false;  // guarded by m_mutex
};

// Holds a CListLock taken for a scope.
class CListLockHold {
public:
    CListLockHold(CListLock& lock, DWORD timeoutMs) : m_lock(lock), m_held(lock.Acquire(timeoutMs)) {}
    ~CListLockHold() {
        if (m_held) m_lock.Release();
    }
    CListLockHold(const CListLockHold&) = delete;
    CListLockHold& operator=(const CListLockHold&) = delete;
    bool Held() const { return m_held; }

private:
    CListLock& m_lock;
    bool m_held;
};
