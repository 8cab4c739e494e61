// The operator program's second copy of every accepted drive's production
// record, one slot per physical disk number 0 to 31, for the code that has no
// access to the main page (drive readers, detail and RDT result windows). It
// borrows the records' command objects; it owns only the slots.
//
// Slots are copied in and out whole under one mutex: the RDT readers read
// from their own threads while the window thread may write. A disk number of
// 32 or more has no slot: writes are dropped and reads find nothing, each
// with a log line. Process-wide through GetInstance.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "drivemodel/DiskParam.h"

class CDiskInfoMgr {
public:
    static constexpr std::size_t SLOT_COUNT = 32;

    // The store of the process, made on first use.
    static CDiskInfoMgr* GetInstance();

    // Slots zeroed; the debug-log path fixed from the tool root now.
    CDiskInfoMgr();
    CDiskInfoMgr(const CDiskInfoMgr&) = delete;
    CDiskInfoMgr& operator=(const CDiskInfoMgr&) = delete;

    // Copies rec whole into the slot of its disk number (byte 1); false for
    // a disk number without slot.
    bool WriteSlot(const _STR_DISK_PARAM& rec);
    // A copy of the disk's slot; nothing for a disk number without slot.
    std::optional<_STR_DISK_PARAM> ReadSlot(BYTE disk) const;
    // The drive is gone: its slot's disk byte becomes 0xFF (empty).
    void MarkRemoved(BYTE disk);
    // The log file the drive readers' code managers append to
    // ("<program folder>\Log\debuglog.txt"); the store does not create it.
    const std::string& DebugLogPath() const { return m_debugLogPath; }

private:
    mutable std::mutex m_mutex;
    std::array<_STR_DISK_PARAM, SLOT_COUNT> m_slots{};  // guarded by m_mutex
    const std::string m_debugLogPath;
};
