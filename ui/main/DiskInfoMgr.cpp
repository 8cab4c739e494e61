/*
 * Copies whole drive records in and out of a fixed array indexed by disk number. The number is
 * tested before the mutex is taken, so a refused call touches no slot and only logs.
 */
#include "ui/main/DiskInfoMgr.h"

#include "platform/logsink.h"
#include "platform/path.h"

namespace {

void LogNoSlot(const char* what, BYTE disk) {
    plat::WriteLogLine(std::string("DiskInfoMgr: ") + what + ": disk " + std::to_string(disk) +
                       " has no slot (0 to 31 only)");
}

}  // namespace

CDiskInfoMgr* CDiskInfoMgr::GetInstance() {
    static CDiskInfoMgr instance;
    return &instance;
}

CDiskInfoMgr::CDiskInfoMgr() : m_debugLogPath(plat::ToolRoot() + "\\Log\\debuglog.txt") {}

bool CDiskInfoMgr::WriteSlot(const _STR_DISK_PARAM& rec) {
    if (rec.byPhyDiskNo >= SLOT_COUNT) {
        LogNoSlot("write", rec.byPhyDiskNo);
        return false;
    }
    plat::MutexLock lk(m_mutex);
    m_slots[rec.byPhyDiskNo] = rec;
    return true;
}

std::optional<_STR_DISK_PARAM> CDiskInfoMgr::ReadSlot(BYTE disk) const {
    if (disk >= SLOT_COUNT) {
        LogNoSlot("read", disk);
        return std::nullopt;
    }
    plat::MutexLock lk(m_mutex);
    return m_slots[disk];
}

void CDiskInfoMgr::MarkRemoved(BYTE disk) {
    if (disk >= SLOT_COUNT) {
        LogNoSlot("remove", disk);
        return;
    }
    plat::MutexLock lk(m_mutex);
    // Just the disk byte changes: ReadSlot still returns the old record with its command pointer,
    // and ReaderRecord turns it away because 0xFF differs from the disk asked for.
    m_slots[disk].byPhyDiskNo = 0xFF;
}
