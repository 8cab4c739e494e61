// The operator program's table of which activity holds which attached drive:
// production, the two RDT result pages and the rescan of the ports. A claim
// never waits: it moves a free entry to the claimer's state, or tells the
// claimer which state holds the drive.
//
// Keyed by the drive's physical disk number (any byte, 0 and 255 included).
// One mutex guards the whole table, so every claim is a compare-and-set from
// DISK_LOCK_FREE. Threads: the window thread, and the RDT readers' threads
// (release only). Process-wide through GetInstance.
#pragma once

#include <map>
#include <mutex>

#include "platform/wintypes.h"
#include "platform/threadsafety.h"

constexpr int DISK_LOCK_NONE = 0;        // no entry ("INVALID MUTEX")
constexpr int DISK_LOCK_MP = 1;          // a production run
constexpr int DISK_LOCK_RDT_INFO = 2;    // the one-port RDT result page
constexpr int DISK_LOCK_RDT_RESULT = 3;  // the all-ports RDT result page
constexpr int DISK_LOCK_REFRESH = 4;     // a rescan of the ports
constexpr int DISK_LOCK_FREE = 5;

class CDiskLockMgr {
public:
    // The table of the process, made on first use.
    static CDiskLockMgr* GetInstance();
    // The text shown for a holding state, states 0 to 4 ("Disk %d is getting
    // %s"); empty for any other.
    static const char* StateText(int state);

    CDiskLockMgr() = default;
    CDiskLockMgr(const CDiskLockMgr&) = delete;
    CDiskLockMgr& operator=(const CDiskLockMgr&) = delete;

    // A free entry for the disk, replacing one it had, whatever its state.
    void AddDisk(BYTE disk);
    // Stores newState when the entry is free; returns the state it found
    // (DISK_LOCK_FREE: the caller holds the drive now), DISK_LOCK_NONE for a
    // disk without entry.
    int TryLockDisk(BYTE disk, int newState);
    // Frees the entry, whoever holds it; nothing for a disk without one.
    void UnlockDisk(BYTE disk);
    // The entry's state, DISK_LOCK_NONE for a disk without one.
    int GetLockState(BYTE disk);
    void RemoveDisk(BYTE disk);

private:
    plat::Mutex m_mutex;
    std::map<BYTE, int> m_states GUARDED_BY(m_mutex);
};
