// The drive watcher's list lock: free or taken, and released by whoever took
// it. Waits run on the station clock, so a bounded wait can be tested.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/threadsafety.h"
#include "platform/wintypes.h"

// The lock is a capability the analysis knows (platform/threadsafety.h):
// what it guards says so, and the functions that need it held say that.
class CAPABILITY("list lock") CListLock {
public:
    // Takes the lock; false when it was not free within timeoutMs (INFINITE:
    // no limit).
    bool Acquire(DWORD timeoutMs) TRY_ACQUIRE(true);
    void Release() RELEASE();

private:
    plat::Mutex m_mutex;
    std::condition_variable m_cv;
    bool m_taken GUARDED_BY(m_mutex) = false;
};

// Holds a CListLock taken for a scope. A bounded wait may end without the
// lock: the holder checks Held() before it touches what the lock guards (the
// analysis takes the lock as held from here on, so it cannot check that).
class SCOPED_CAPABILITY CListLockHold {
public:
    CListLockHold(CListLock& lock, DWORD timeoutMs) ACQUIRE(lock)
        : m_lock(lock), m_held(lock.Acquire(timeoutMs)) {}
    ~CListLockHold() RELEASE() {
        if (m_held) m_lock.Release();
    }
    CListLockHold(const CListLockHold&) = delete;
    CListLockHold& operator=(const CListLockHold&) = delete;
    bool Held() const { return m_held; }

private:
    CListLock& m_lock;
    bool m_held;
};
