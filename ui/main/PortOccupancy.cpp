/*
 * Sorts the page's drives into busy ones, which a rescan must leave alone, and free ones, which it
 * claims, by asking both the lock table and the thread manager. BeginRescan raises the scan flags
 * and gathers the busy ports, and OnScanStepDone lowers the flags again as the steps end. The
 * remaining functions file an accepted drive in a slot and the store, read values from the filed
 * slots, and build a drive's flash configuration from its first flash ID.
 */
#include "ui/main/PortOccupancy.h"

#include <cstring>

#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "threadmanage/IThreadManage.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"

namespace uimain {

namespace {

// A refresh claim counts as held too, so a drive claimed by CollectBusyPorts is reported busy
// until that claim is released.
bool IsHeld(int state) { return state != DISK_LOCK_FREE && state != DISK_LOCK_NONE; }

}  // namespace

void ClearRecordSlots(CRecordSlots slots) {
    for (_STR_DISK_PARAM& slot : slots) {
        std::memset(static_cast<void*>(&slot), 0, sizeof(slot));
        InitDiskParam(&slot);
        // Set last: the zero left by the memset would read as drive 0 and make the slot look
        // occupied.
        slot.byPhyDiskNo = DISK_NO_PORT;
    }
}

int IsDiskBusy(CDiskLockMgr& locks, CConstRecordSlots slots, BYTE disk) {
    if (disk != 0xFF) return IsHeld(locks.GetLockState(disk)) ? 1 : 0;
    for (const _STR_DISK_PARAM& slot : slots)
        if (IsSlotOccupied(slot) && IsHeld(locks.GetLockState(slot.byPhyDiskNo))) return 1;
    return 0;
}

void CollectBusyPorts(CDiskLockMgr& locks, IThreadManage& threads, CConstRecordSlots slots, CPortList& list) {
    std::size_t next = 0;
    for (const _STR_DISK_PARAM& slot : slots) {
        if (!IsSlotOccupied(slot)) continue;
        const int state = locks.GetLockState(slot.byPhyDiskNo);
        const bool busy = IsHeld(state) || !threads.IsPortIdle(slot.byPortNo);
        if (busy) {
            // When the list is full, further busy ports are dropped, but the loop goes on so that
            // later free drives are still claimed.
            if (next < list.size()) list[next++] = slot.byPortNo;
        } else if (state == DISK_LOCK_FREE) {
            locks.TryLockDisk(slot.byPhyDiskNo, DISK_LOCK_REFRESH);
        }
    }
}

// After BeginRescan the word is 0x83: kind 4 leaves 0x82, kind 5 leaves 0x80, and that lone cycle
// bit is then cleared to 0. With a refresh pending, 0x84 remains until kind 6.
bool CScanProgressFlags::OnScanStepDone(int kind) {
    if (kind == 4) m_word &= ~INITIAL_SCAN;
    if (kind == 5) m_word &= ~RESCAN;
    if (kind == 6) m_word &= ~REFRESH;
    if (m_word == CYCLE_OPEN) m_word = 0;
    return m_word == 0;
}

CPortList BeginRescan(CScanProgressFlags& flags, CDiskLockMgr& locks, IThreadManage& threads,
                      CConstRecordSlots slots) {
    flags.BeginRescan();
    CPortList list;
    list.fill(0xFF);
    CollectBusyPorts(locks, threads, slots, list);
    return list;
}

int OnOutputDmp(IThreadManage* threads, int port, const char* text) {
    // The range is tested before the cast to BYTE, which would turn port 256 into port 0.
    if (threads == nullptr || text == nullptr || port < 0 || port > 0xFF) return 0;
    return threads->SendPortText(static_cast<BYTE>(port), std::string(text)) ? 1 : 0;
}

bool AddDiskRecord(CRecordSlots slots, CDiskInfoMgr& store, const _STR_DISK_INFO& info) {
    if (info.diskPortNo >= RECORD_SLOT_COUNT) return false;
    _STR_DISK_PARAM rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    rec.byPhyDiskNo = info.diskPhyNo;
    rec.byPortNo = info.diskPortNo;
    rec.pCmd = info.pCmd;
    for (_STR_DISK_PARAM& slot : slots) {
        // The slot is chosen by vacancy, not by port number, so lookups have to compare byPortNo
        // instead of indexing by port.
        if (IsSlotOccupied(slot)) continue;
        slot = rec;
        store.WriteSlot(rec);
        return true;
    }
    return false;
}

bool GetFirstChannelCeModel(CConstRecordSlots slots, BYTE& channels, BYTE& ces) {
    for (const _STR_DISK_PARAM& slot : slots) {
        if (!IsSlotOccupied(slot)) continue;
        channels = slot.tChannelModel.byChannelNum;
        ces = slot.tCeModel.byCeNum;
        return true;
    }
    return false;
}

std::string FirstFlashIdOfInfo(const _STR_DISK_INFO& info) {
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS; ++ch) {
        if (info.chMap[ch] == DISK_INFO_ABSENT) continue;
        for (std::size_t ce = 0; ce < DISK_INFO_CES; ++ce) {
            if (info.ceMap[ch][ce] == DISK_INFO_ABSENT) continue;
            const char* id = info.flashId[ch][ce];
            // The length is bounded because an ID that fills its field has no terminator.
            return std::string(id, strnlen(id, DISK_INFO_ID_LEN));
        }
    }
    return std::string();
}

std::unique_ptr<CBaseFlashConf> CreateFlashConfForRecord(const _STR_DISK_INFO& info, const std::string& flashSelect) {
    const _STR_FLASH_SELECT select = GetFlashSelect(FirstFlashIdOfInfo(info), flashSelect);
    std::string cq, wordLine, type, ini;
    GetFlashCfgPaths(select, cq, wordLine, type, ini);
    // The constructor takes the paths in another order than GetFlashCfgPaths fills them; all are
    // strings, so a swap would still compile.
    return std::make_unique<CBaseFlashConf>(select.strFlashId, type, ini, cq, wordLine);
}

}  // namespace uimain
