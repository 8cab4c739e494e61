// Which ports and drives of the main page are busy, the scan-progress flags
// that keep Start and Refresh disabled while the drive watcher scans, and the
// filing of a newly accepted drive in the page's record slots and the record
// store. Window thread only; the lock table, the store and the thread manager
// guard their own data.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "drivemodel/DiskParam.h"
#include "drivewatch/DiskInfo.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
class CDiskInfoMgr;
class CDiskLockMgr;
class IThreadManage;

namespace uimain {

constexpr std::size_t RECORD_SLOT_COUNT = 32;
// The page's copies of the accepted drives' records (32 slots); byte 1 0xFF
// marks an empty slot. The page may hold them in any contiguous container.
using CRecordSlots = std::span<_STR_DISK_PARAM>;
using CConstRecordSlots = std::span<const _STR_DISK_PARAM>;
using CPortList = std::array<BYTE, PORT_LIST_LEN>;

// Every slot empty (the record defaults, no disk).
void ClearRecordSlots(CRecordSlots slots);
inline bool IsSlotOccupied(const _STR_DISK_PARAM& slot) { return slot.byPhyDiskNo != DISK_NO_PORT; }

// 1 when the drive is held in the lock table (neither free nor absent); with
// disk 0xFF, when any drive of an occupied slot is.
int IsDiskBusy(CDiskLockMgr& locks, CConstRecordSlots slots, BYTE disk);

// The ports whose drives are busy, in slot order, from the start of list
// (which the caller filled with 0xFF). A drive is busy when the lock table
// holds it, or when its port is not idle in the thread manager. A free drive
// that is not busy is claimed for the rescan (DISK_LOCK_REFRESH); one the
// lock table does not know is left alone.
void CollectBusyPorts(CDiskLockMgr& locks, IThreadManage& threads, CConstRecordSlots slots, CPortList& list);

// The scan-progress word: 0x01 initial scan, 0x02 rescan, 0x04 refresh or
// relocation pending, 0x80 rescan cycle open.
class CScanProgressFlags {
public:
    static constexpr DWORD INITIAL_SCAN = 0x01;
    static constexpr DWORD RESCAN = 0x02;
    static constexpr DWORD REFRESH = 0x04;
    static constexpr DWORD CYCLE_OPEN = 0x80;

    void Set(DWORD bits) { m_word |= bits; }
    DWORD Word() const { return m_word; }
    // A rescan starts: initial scan, rescan and the open cycle.
    void BeginRescan() { m_word |= INITIAL_SCAN | RESCAN | CYCLE_OPEN; }
    // A WM_DISK_EVENT of kind 4, 5 or 6 ended a scan step; an open cycle with
    // nothing else pending closes. True when the word is 0 afterwards.
    bool OnScanStepDone(int kind);
    bool RefreshEnabled() const { return m_word == 0; }
    // Start and the port-count and positioning combos.
    bool StartEnabled(bool inProduction) const { return m_word == 0 && !inProduction; }

private:
    DWORD m_word = 0;
};

// Begins a rescan: the flags set and the busy-port list to keep, with the
// free drives claimed for it. The page then disables its controls and hands
// the list to the watcher's RescanPorts and StartScan.
CPortList BeginRescan(CScanProgressFlags& flags, CDiskLockMgr& locks, IThreadManage& threads,
                      CConstRecordSlots slots);

// WM_OUTPUT_DMP: 1 when the thread manager took the port's text.
int OnOutputDmp(IThreadManage* threads, int port, const char* text);

// Files a newly accepted drive: a fresh record with its disk, port and
// command object in the first empty slot, and in the record store. A port of
// 32 or more is filed nowhere; with every slot taken the drive is not filed.
// True when filed.
bool AddDiskRecord(CRecordSlots slots, CDiskInfoMgr& store, const _STR_DISK_INFO& info);

// The channel and CE counts of the first occupied slot; false (outputs
// unchanged) when no slot is occupied.
bool GetFirstChannelCeModel(CConstRecordSlots slots, BYTE& channels, BYTE& ces);

// The drive's first flash ID: channels 0 to 7, CEs 0 to 15, skipping absent
// ones; "" when none is present.
std::string FirstFlashIdOfInfo(const _STR_DISK_INFO& info);
// The flash configuration of the drive's first flash ID and FLASH_SELECT.
std::unique_ptr<CBaseFlashConf> CreateFlashConfForRecord(const _STR_DISK_INFO& info, const std::string& flashSelect);

}  // namespace uimain
