// The watcher of real drives: the list of records of the attached drives, the
// workers that change it, and the synchronous queries.
//
// Locks: the list lock (CListLock) guards the record list, the locator and the
// locate settings. Operations that change the list run on a worker thread
// that waits for the lock after the call has returned (the call waits only
// until the worker runs); queries take the lock themselves but wait at most
// LIST_LOCK_WAIT_MS, so a WM_DISK_EVENT handler that calls one while the
// watcher sends under the lock gets 0 and a log line instead of a deadlock.
// m_workerMutex guards the list of workers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "drivewatch/DeviceFacts.h"
#include "drivewatch/DriveNumbers.h"
#include "drivewatch/ITessoly.h"
#include "drivewatch/ListLock.h"
#include "drivewatch/PortLocator.h"
#include "drivewatch/PumpedThread.h"
#include "drivewatch/UdevSource.h"
#include "platform/threadsafety.h"

namespace drivewatch {
class CWatchLog;
struct CheckContext;
}  // namespace drivewatch

class CTessoly final : public ITessoly {
public:
    static constexpr std::size_t MAX_RECORDS = 32;
    static constexpr DWORD LIST_LOCK_WAIT_MS = 5000;

    // locator: nullptr until port location exists (drives stay unlocated).
    // starter: how workers are started (tests pass one that fails).
    explicit CTessoly(std::unique_ptr<IPortLocator> locator = nullptr, ThreadStarter starter = {});
    // Workers are waited for (answering sent messages) and joined, then the
    // locator is destroyed and every record's command object closed and
    // deleted (the objects side by side).
    ~CTessoly() override;
    CTessoly(const CTessoly&) = delete;
    CTessoly& operator=(const CTessoly&) = delete;

    void Init(_STR_MONITOR_CFG cfg) override;
    int LoadVirtualDisks(_STR_VDISK_INFO* info) override;
    int StartScan() override;
    int RescanPorts(const BYTE* keepPorts) override;
    int Rescan() override;
    int RemoveDisk(BYTE port) override;
    int UpdateDiskStatus(BYTE port, int status) override;
    int SetDiskStatus(BYTE port, int status) override;
    int RefreshDisk(const BYTE* skipPorts) override;
    void SetLocateMode(int mode, int port16, BYTE portCount) override;
    int GetDiskInfo(BYTE port, _STR_DISK_INFO* dest) override;
    int Relocate() override;
    void SetOptionFlags(int flags) override;
    void ClearPortLocation() override;
    int UpdateDiskInfo(const _STR_DISK_INFO* src) override;
    void SetExcludedDrive(char letter) override;
    std::uint64_t SetLocateParam(int freshHubOrder, int ascending) override;
    int DeletePortFile() override;
    int RelocatePorts(const BYTE* skipPorts) override;

    // The scan's hand-over of a drive it accepted. Takes the list lock, adds
    // the record (the watcher now owns rec.pCmd) and sends WM_DISK_EVENT kind
    // 0 with the listed record while it holds the lock. Refused, with a log
    // line, for a disk number already listed or a list already holding
    // MAX_RECORDS; the command object is then closed and deleted. 1 added.
    int AcceptDrive(const _STR_DISK_INFO& rec);
    // The same with the list lock already held by the caller (a scan).
    int AcceptDriveLocked(const _STR_DISK_INFO& rec) REQUIRES(m_listLock);

    // Where the scans find drives. Without one, Init takes the host's (or
    // the simulated drives STATION_SIM_DRIVES names). Call before Init.
    void SetDeviceSource(std::unique_ptr<IDeviceSource> source);

    // A copy of the list, taken under the list lock (empty when the lock did
    // not come free within LIST_LOCK_WAIT_MS).
    std::vector<_STR_DISK_INFO> Records();
    int OptionFlags() const { return m_optionFlags; }
    char ExcludedDrive() const { return m_excludedDrive; }

private:
    // Starts a worker that runs work with the list lock held; returns once
    // the worker runs. 0 when no thread could be started.
    int RunOnWorker(const char* what, std::function<void()> work);
    // The first record on port, or the end.
    std::vector<_STR_DISK_INFO>::iterator FindPortLocked(BYTE port) REQUIRES(m_listLock);
    static void FreeCmd(_STR_DISK_INFO& rec);
    void Log(const std::string& line);
    // An informational line of the watcher's daily log.
    void WatchInfo(const char* function, const std::string& line);

    // The scan steps, all with the list lock held.
    struct Present {
        int number;
        DriveFact fact;
        std::string letters;  // volume letters, ascending
    };
    std::vector<Present> EnumerateLocked() REQUIRES(m_listLock);
    std::vector<int> FindNewDisksLocked() REQUIRES(m_listLock);
    void CheckNewDisksLocked(const std::vector<int>& numbers) REQUIRES(m_listLock);
    // acceptedBefore: the drive was accepted earlier in its present
    // attachment (m_acceptedAttached).
    bool TestDrive(std::size_t index, bool acceptedBefore) REQUIRES(m_listLock);
    // What the validity test and the re-identification need of the watcher
    // for the drive of rec.
    void FillContext(const _STR_DISK_INFO& rec, drivewatch::CheckContext& ctx) REQUIRES(m_listLock);
    // The refresh's re-identification: the drives of records whose port is
    // outside skip are identified again, changed records sent with kind 3;
    // then kind 6 when a port is busy, else a relocation (which posts it).
    void RefreshDiskInfoLocked(const BYTE* skip) REQUIRES(m_listLock);
    void RefreshDiskModelsLocked(const std::vector<int>& numbers) REQUIRES(m_listLock);
    // New drives tested, the port map's drive list applied (port-map mode),
    // then every drive on a port outside skip located again; kind 3 for the
    // records whose port changed.
    void RelocateLocked(const BYTE* skip) REQUIRES(m_listLock);
    bool RelocateDisksLocked(const std::vector<int>& numbers) REQUIRES(m_listLock);
    // Records of drives no longer present on ports outside keep (removed,
    // kind 2). SSD families also drop drives that fail the re-check.
    void DropGoneDisksLocked(const BYTE* keep) REQUIRES(m_listLock);
    void SendLocked(_STR_DISK_INFO& rec, LPARAM kind) REQUIRES(m_listLock);
    void ScanFinished();

    std::unique_ptr<IDeviceSource> m_source;
    CDeviceMonitor m_monitor;
    std::map<int, Present> m_present GUARDED_BY(m_listLock);  // the last enumeration by number
    CDriveNumbers m_numbers GUARDED_BY(m_listLock);
    plat::Mutex m_scanCountMutex;
    int m_scansStarted GUARDED_BY(m_scanCountMutex) = 0;
    int m_scansDone GUARDED_BY(m_scanCountMutex) = 0;

    CListLock m_listLock;
    std::vector<_STR_DISK_INFO> m_records GUARDED_BY(m_listLock);
    // Drives accepted on a port, not running the RDT-scan code then, by disk
    // number: the attachment (DriveFact::Key) and the code type they were
    // accepted with. An entry goes when its attachment leaves the
    // enumeration. The operator program may let go of such a drive while it
    // stays attached (RemoveDisk, as a change of the port count does) after
    // its own reads left it running the RDT-scan code: its next test takes
    // it as the drive it was.
    struct AcceptedDrive {
        std::string attachment;
        std::int32_t codeType;
    };
    std::map<int, AcceptedDrive> m_acceptedAttached GUARDED_BY(m_listLock);
    std::unique_ptr<IPortLocator> m_locator GUARDED_BY(m_listLock);
    int m_locateMode GUARDED_BY(m_listLock) = 0;
    int m_port16 GUARDED_BY(m_listLock) = 0;
    BYTE m_portCount GUARDED_BY(m_listLock) = 0;

    // Set by Init on the window thread before any worker exists.
    std::int32_t m_lowCode = 0;
    std::int32_t m_highCode = 0;
    HWND m_hWnd = nullptr;
    BYTE m_protocol = 0;
    std::int32_t m_scanAll = 0;
    // Window-thread settings read by the scans.
    std::atomic<int> m_optionFlags{0};
    std::atomic<char> m_excludedDrive{0};
    std::atomic<int> m_freshHubOrder{1};
    std::atomic<int> m_ascending{1};

    std::shared_ptr<drivewatch::CWatchLog> m_watchLog;

    ThreadStarter m_starter;
    plat::Mutex m_workerMutex;
    std::vector<std::unique_ptr<CPumpedThread>> m_workers GUARDED_BY(m_workerMutex);
    bool m_stopping GUARDED_BY(m_workerMutex) = false;
};
