/*
 * A taken flag under a mutex: Acquire waits on the station clock until the flag clears, Release
 * clears it and wakes the waiters.
 */
#include "drivewatch/ListLock.h"

#include "platform/clock.h"

bool CListLock::Acquire(DWORD timeoutMs) {
    plat::MutexLock lk(m_mutex);
    if (!plat::Clock().WaitFor(lk.Native(), m_cv, timeoutMs, [&]() REQUIRES(m_mutex) { return !m_taken; }))
        return false;
    m_taken = true;
    return true;
}

void CListLock::Release() {
    {
        plat::MutexLock lk(m_mutex);
        m_taken = false;
    }
    m_cv.notify_all();
}
