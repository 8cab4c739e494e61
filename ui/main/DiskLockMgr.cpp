/*
 * Keeps one state number per disk in a map and takes the mutex in each call that touches it, so no
 * other thread can slip between finding an entry and changing it. AddDisk has to come first, since
 * claims and releases leave a disk without an entry alone.
 */
#include "ui/main/DiskLockMgr.h"

namespace {

// Fixed 100-character fields, as the page formats them.
constexpr char kStateTexts[5][100] = {"INVALID MUTEX", "Disk Mp", "GET RDT INFO", "GET RDT RESULT", "DISK REFRESH"};

}  // namespace

CDiskLockMgr* CDiskLockMgr::GetInstance() {
    static CDiskLockMgr instance;
    return &instance;
}

const char* CDiskLockMgr::StateText(int state) {
    return state >= 0 && state < 5 ? kStateTexts[state] : "";
}

void CDiskLockMgr::AddDisk(BYTE disk) {
    plat::MutexLock lk(m_mutex);
    m_states[disk] = DISK_LOCK_FREE;
}

int CDiskLockMgr::TryLockDisk(BYTE disk, int newState) {
    plat::MutexLock lk(m_mutex);
    auto it = m_states.find(disk);
    if (it == m_states.end()) return DISK_LOCK_NONE;
    // Saved before the write: a claim for state 2 on a free disk returns 5, not 2.
    const int before = it->second;
    if (before == DISK_LOCK_FREE) it->second = newState;
    return before;
}

void CDiskLockMgr::UnlockDisk(BYTE disk) {
    plat::MutexLock lk(m_mutex);
    auto it = m_states.find(disk);
    if (it != m_states.end()) it->second = DISK_LOCK_FREE;
}

int CDiskLockMgr::GetLockState(BYTE disk) {
    plat::MutexLock lk(m_mutex);
    auto it = m_states.find(disk);
    return it == m_states.end() ? DISK_LOCK_NONE : it->second;
}

void CDiskLockMgr::RemoveDisk(BYTE disk) {
    plat::MutexLock lk(m_mutex);
    m_states.erase(disk);
}
