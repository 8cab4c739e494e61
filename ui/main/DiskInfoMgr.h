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
#include <vector>

#include "common/SettingRecords.h"
#include "drivemodel/DiskParam.h"
#include "scan/RdtRecord.h"
#include "platform/threadsafety.h"

namespace uimain {
struct OrigBadBlkInfo;
}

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

    // ---- drive readers (ui/main/DiskInfoReaders.h says how they hold a
    // drive). Each opens the drive of the disk's slot, reads and closes it
    // on every path; 1 read, 0 not, unless said otherwise. Not for a drive
    // that is not real (every reader but ReadRdtInfo and GetDiskSectorCount).

    // The 8296-byte UDP from RAM of the running normal firmware; the bytes
    // stay in out also when its tag is not "TarqUDP" (0 then).
    int ReadDiskUdp(BYTE* out8296, BYTE disk);
    // The UDP in any firmware: from flash mirror data under BOOT or SCAN.
    int GetDiskUdp(BYTE* out8296, BYTE disk);
    // The 1024-byte G0 UDP from RAM of the running normal firmware.
    int ReadG0Udp(BYTE* out1024, BYTE disk);
    // Raw capacity in 512-byte sectors from the flash configuration of the
    // record (no command); held at 0xFFFFFFFF when larger.
    int GetDiskSectorCount(DWORD* out, BYTE disk);
    // Original bad blocks of the present CEs (channels and CEs 0-3) from the
    // RDT-scan firmware's information area; 1 with 0 when none is valid.
    int GetOrigBadBlkCount(DWORD* out, BYTE disk);
    // The same with the version text; found is set, never cleared.
    int GetOrigBadBlkInfo(uimain::OrigBadBlkInfo* out, BYTE disk);
    // PLANE_NUM x the two RDT bad-block counts of the index table in RAM at
    // [RAM_ADDR] INDEX_ADDR; out untouched when the table is not valid.
    int GetRdtBadBlkCount(DWORD* out, BYTE disk);
    // The RDT result: head (220), detail (3160), bad-block list and the
    // first CE's debug log (9936 bytes, may be null); from the advance data
    // when the RDT information cannot be read. kRdtRead (0), kRdtNone when
    // the drive answered and carries none (its RDT information holds no
    // block and its advance data no RDT record: a drive that never went
    // through an RDT scan), else kRdtNotRead (255).
    static constexpr int kRdtRead = 0;
    static constexpr int kRdtNone = 254;
    static constexpr int kRdtNotRead = 255;
    int ReadRdtInfo(_STR_RDT_PARAM* head, BYTE* detail, const _STR_DISK_PARAM* rec,
                    std::vector<scan::RdtBlkEntry>* list, BYTE* debugLog);
    // The same, judged by the current RDT settings (useCurThreshold) or by
    // those the drive's data carries, whatever the parameter file says: the
    // result pages choose per read without touching the operator's file.
    int ReadRdtInfo(_STR_RDT_PARAM* head, BYTE* detail, const _STR_DISK_PARAM* rec,
                    std::vector<scan::RdtBlkEntry>* list, BYTE* debugLog, bool useCurThreshold);
    // The RDT result from the advance RDT records the drive keeps.
    int ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail, std::vector<scan::RdtBlkEntry>* list);
    int ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail, std::vector<scan::RdtBlkEntry>* list,
                             bool useCurThreshold);
    // The same; *noRecords is set when the advance data was read and holds
    // no RDT record.
    int ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail, std::vector<scan::RdtBlkEntry>* list,
                             bool useCurThreshold, bool* noRecords);

private:
    // The disk's slot when it holds that disk and a command object.
    std::optional<_STR_DISK_PARAM> ReaderRecord(BYTE disk) const;
    int ReadOrigBadBlocks(uimain::OrigBadBlkInfo& info, BYTE disk);

    mutable plat::Mutex m_mutex;
    std::array<_STR_DISK_PARAM, SLOT_COUNT> m_slots GUARDED_BY(m_mutex) = {};
    const std::string m_debugLogPath;
};
