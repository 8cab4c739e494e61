#include "drivewatch/ListLock.h"

#include "platform/clock.h"

bool CListLock::Acquire(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lk(m_mutex);
    if (!plat::Clock().WaitFor(lk, m_cv, timeoutMs, [&] { return !m_taken; })) return false;
    m_taken = true;
    return true;
}

void CListLock::Release() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_taken = false;
    }
    m_cv.notify_all();
}
