/*
 * Keeps the station's list of drives and brings it up to date on worker threads, telling a window
 * of changes by WM_DISK_EVENT. A scan enumerates the device source, adds provisional records for
 * drives not yet listed, tests them side by side and erases those that fail. Refresh and
 * relocation build on the same steps and compare the records before and after to decide which
 * changes to report. The records, the locator and the map of present drives are shared under the
 * list lock, which RunOnWorker takes before it runs a job and which methods ending in Locked
 * expect to be held. Init supplies the chip codes, the window and, if none was set, the device
 * source, so it comes before the first scan.
 */
#include "drivewatch/Tessoly.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <string>

#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivewatch/ChipType.h"
#include "drivewatch/DriveCheck.h"
#include "drivewatch/SimSource.h"
#include "drivewatch/WatchLog.h"
#include "platform/notify.h"
#include "platform/path.h"
#include "platform/clock.h"
#include "platform/logsink.h"
#include "platform/sidebyside.h"

// A null locator or starter is replaced by a default, so the other methods use both without
// testing them.
CTessoly::CTessoly(std::unique_ptr<IPortLocator> locator, ThreadStarter starter)
    : m_locator(locator ? std::move(locator) : std::make_unique<CNoPortLocator>()),
      m_watchLog(std::make_shared<drivewatch::CWatchLog>()),
      m_starter(starter ? std::move(starter) : StdThreadStarter()) {
    // The list never grows past MAX_RECORDS, so a record handed to a handler
    // by address never moves while the handler runs.
    m_records.reserve(MAX_RECORDS);
}

// Shuts down in a fixed order: the monitor, then the workers, then what the workers use. The
// locator and the command objects can go only once no job can reach them.
CTessoly::~CTessoly() {
    m_monitor.Stop();
    std::vector<std::unique_ptr<CPumpedThread>> workers;
    {
        // A refresh that ends starts a relocation: no worker starts from now on.
        plat::MutexLock lk(m_workerMutex);
        m_stopping = true;
        workers.swap(m_workers);
    }
    // Joined outside m_workerMutex: a refresh still running may call RunOnWorker to start its
    // relocation, and that takes the same mutex. It then finds m_stopping set and returns 0, so
    // the job can end.
    for (auto& w : workers) w->WaitAndJoin(INFINITE);
    CListLockHold hold(m_listLock, INFINITE);
    m_locator.reset();  // saves what it learned
    // A command object's end waits a moment for its worker thread to take
    // over its channel; one after another those waits add up over a full
    // station at every exit. Each object is closed and deleted as before,
    // the objects side by side.
    plat::ForEachSideBySide(m_records.size(), m_records.size(),
                            [this](std::size_t i) REQUIRES(m_listLock) { FreeCmd(m_records[i]); });
    m_records.clear();
}

void CTessoly::Log(const std::string& line) {
    plat::WriteLogLine("Tessoly: " + line);
}

void CTessoly::WatchInfo(const char* function, const std::string& line) {
    constexpr std::int32_t kSite = 1102;
    m_watchLog->WriteInfoLog(function, kSite, line);
}

// Closes and deletes the command object a record owns. Records are copied freely with their raw
// pointer, so it must run for just one copy of each. Clearing the pointer makes a second call on
// the same copy do nothing.
void CTessoly::FreeCmd(_STR_DISK_INFO& rec) {
    if (rec.pCmd == nullptr) return;
    rec.pCmd->CloseDevice();
    delete rec.pCmd;
    rec.pCmd = nullptr;
}

// Finds the first record on the port, or end() when there is none. Several records can carry the
// same port value, for instance while they are not located. The iterator is good only while the
// list lock is held and nothing is erased.
std::vector<_STR_DISK_INFO>::iterator CTessoly::FindPortLocked(BYTE port) {
    return std::find_if(m_records.begin(), m_records.end(),
                        [port](const _STR_DISK_INFO& r) { return r.diskPortNo == port; });
}

// Starts a thread that takes the list lock and then runs the job. Returns 1 once that thread is
// running, not when the job is done, and 0 when it was not started. Jobs queue on the list lock,
// so two of them never change the records at once.
int CTessoly::RunOnWorker(const char* what, std::function<void()> work) {
    plat::MutexLock lk(m_workerMutex);
    if (m_stopping) {
        Log(std::string(what) + ": the watcher is going away; not started");
        return 0;
    }
    // Workers that ended are joined here, so the list stays short.
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const std::unique_ptr<CPumpedThread>& w) {
                                       return !w->Running() && w->WaitAndJoin(0);
                                   }),
                    m_workers.end());
    // The worker signals before it asks for the list lock. RefreshDiskInfoLocked starts a
    // relocation while holding that lock; if the signal came after the lock, the wait below would
    // never end, as each thread would wait for the other.
    auto handshake = std::make_shared<std::promise<void>>();
    std::future<void> running = handshake->get_future();
    auto worker = std::make_unique<CPumpedThread>();
    bool const started = worker->Start(m_starter, [this, handshake, work = std::move(work)] {
        handshake->set_value();
        CListLockHold hold(m_listLock, INFINITE);
        work();
    });
    if (!started) {
        Log(std::string(what) + ": no worker thread could be started");
        return 0;
    }
    running.wait();
    m_workers.push_back(std::move(worker));
    return 1;
}

// Takes over the settings and connects the source to the window. The codes, window, protocol and
// scan option are stored at once; the locate settings need the list lock and stay as they were
// when it is not free in time.
void CTessoly::Init(_STR_MONITOR_CFG cfg) {
    m_lowCode = cfg.lowCode;
    m_highCode = cfg.highCode;
    m_hWnd = cfg.hWnd;
    m_protocol = cfg.protocol;
    m_scanAll = cfg.scanAll;
    // A source given earlier through SetDeviceSource is kept. A reason can come back along with a
    // usable source, so it is logged in both cases.
    if (!m_source) {
        std::string why;
        m_source = MakeDeviceSource(why);
        if (!m_source) Log("Init: no drive source: " + why);
        else if (!why.empty()) Log("Init: " + why);
    }
    // A simulated source posts its own device changes, while a udev source needs the monitor to do
    // it. The Running test keeps a second Init from starting the monitor again.
    if (auto* sim = dynamic_cast<CSimSource*>(m_source.get())) sim->SetWindow(m_hWnd);
    else if (dynamic_cast<CUdevSource*>(m_source.get()) != nullptr && !m_monitor.Running()) m_monitor.Start(m_hWnd);
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) {
        Log("Init: list lock not free; locate settings not applied");
        return;
    }
    m_locateMode = cfg.locateMode;
    m_port16 = cfg.port16;
    m_portCount = cfg.portCount;
    m_locator->SetLocateMode(m_portCount, m_locateMode, m_port16);
}

int CTessoly::LoadVirtualDisks(_STR_VDISK_INFO*) {
    return 1;
}

// Looks for new drives and tests them on a worker. The scan is counted before its worker starts,
// so an earlier scan that ends meanwhile does not announce that scanning is done.
int CTessoly::StartScan() {
    {
        plat::MutexLock lk(m_scanCountMutex);
        ++m_scansStarted;
    }
    const int started = RunOnWorker("StartScan", [this]() REQUIRES(m_listLock) {
        // A drive just attached or released settles first.
        plat::Clock().Sleep(300);
        const auto added = FindNewDisksLocked();
        if (!added.empty()) CheckNewDisksLocked(added);
        ScanFinished();
    });
    // A scan that never started is counted as finished too; otherwise the counts would never meet
    // and DISK_EVENT_SCAN_DONE would not be posted again.
    if (!started) ScanFinished();
    return started;
}

// Posts one completion for a group of overlapping scans. With two started, the first to end makes
// the count 1 of 2 and returns; the second makes it 2 of 2, resets both counts and posts.
void CTessoly::ScanFinished() {
    plat::MutexLock lk(m_scanCountMutex);
    if (++m_scansDone < m_scansStarted) return;
    m_scansDone = m_scansStarted = 0;
    plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_SCAN_DONE);
}

// Removes records of drives that have gone, sparing the ports in keepPorts, which must point to
// PORT_LIST_LEN bytes or be null to spare none.
int CTessoly::RescanPorts(const BYTE* keepPorts) {
    // The list is copied because the worker runs after this call has returned, when the caller's
    // buffer may no longer exist.
    std::vector<BYTE> keep(PORT_LIST_LEN, 0xFF);
    if (keepPorts != nullptr) std::copy(keepPorts, keepPorts + PORT_LIST_LEN, keep.begin());
    return RunOnWorker("Rescan", [this, keep]() REQUIRES(m_listLock) {
        DropGoneDisksLocked(keep.data());
        plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_RESCAN_DONE);
    });
}
int CTessoly::Rescan() {
    return RescanPorts(nullptr);
}
// Runs a whole update in one job: gone drives first, which frees places in the list, then new
// ones, then the details of those that stay. The same port list shields records from removal and
// from the refresh of their details. The completion message comes from RefreshDiskInfoLocked or
// from the relocation it starts.
int CTessoly::RefreshDisk(const BYTE* skipPorts) {
    std::vector<BYTE> keep(PORT_LIST_LEN, 0xFF);
    if (skipPorts != nullptr) std::copy(skipPorts, skipPorts + PORT_LIST_LEN, keep.begin());
    return RunOnWorker("RefreshDisk", [this, keep]() REQUIRES(m_listLock) {
        WatchInfo("RefreshDiskProc", "清除掉了的盘");
        DropGoneDisksLocked(keep.data());
        WatchInfo("RefreshDiskProc", "获取系统中还未上的盘");
        const auto added = FindNewDisksLocked();
        WatchInfo("RefreshDiskProc", "判断新上盘的固件版本合法性，并将合法盘上盘");
        CheckNewDisksLocked(added);
        WatchInfo("RefreshDiskProc", "刷新盘信息");
        RefreshDiskInfoLocked(keep.data());
    });
}

int CTessoly::Relocate() {
    return RelocatePorts(nullptr);
}

int CTessoly::RelocatePorts(const BYTE* skipPorts) {
    std::vector<BYTE> skip(PORT_LIST_LEN, 0xFF);
    if (skipPorts != nullptr) std::copy(skipPorts, skipPorts + PORT_LIST_LEN, skip.begin());
    return RunOnWorker("Relocate", [this, skip]() REQUIRES(m_listLock) {
        // Exceptions are caught here so that DISK_EVENT_REFRESH_DONE is posted after a failed
        // relocation as well, and a window waiting for it is not left waiting.
        try {
            RelocateLocked(skip.data());
        } catch (const std::exception& e) {
            Log(std::string("Relocate: ") + e.what());
        } catch (...) {
            Log("Relocate: failed");
        }
        plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
    });
}

// Drops the first record on the port without sending DISK_EVENT_REMOVED; the caller already knows
// which drive it took out.
int CTessoly::RemoveDisk(BYTE port) {
    return RunOnWorker("RemoveDisk", [this, port]() REQUIRES(m_listLock) {
        auto it = FindPortLocked(port);
        if (it == m_records.end()) return;
        FreeCmd(*it);
        m_records.erase(it);
    });
}

// Sets the status of the port's record and, when that status is 0, also checks whether the drive
// has left. SetDiskStatus changes the status alone.
int CTessoly::UpdateDiskStatus(BYTE port, int status) {
    return RunOnWorker("UpdateDiskStatus", [this, port, status]() REQUIRES(m_listLock) {
        auto it = FindPortLocked(port);
        if (it != m_records.end()) it->diskStatus = status;
        if (status != 0) return;
        // A port that came free may have lost its drive: after the drive
        // settles, the first record of the port whose drive has gone goes.
        plat::Clock().Sleep(300);
        EnumerateLocked();
        auto gone = std::find_if(m_records.begin(), m_records.end(), [&](const _STR_DISK_INFO& r) REQUIRES(m_listLock) {
            return r.diskPortNo == port && m_present.count(r.diskPhyNo) == 0;
        });
        if (gone == m_records.end()) return;
        // The device is closed before the window hears of the removal, but the record is freed and
        // erased only afterwards, because the handler is given its address.
        if (gone->pCmd != nullptr) gone->pCmd->CloseDevice();
        SendLocked(*gone, DISK_EVENT_REMOVED);
        FreeCmd(*gone);
        m_records.erase(gone);
    });
}

int CTessoly::SetDiskStatus(BYTE port, int status) {
    return RunOnWorker("SetDiskStatus", [this, port, status]() REQUIRES(m_listLock) {
        auto it = FindPortLocked(port);
        if (it != m_records.end()) it->diskStatus = status;
    });
}

void CTessoly::SetLocateMode(int mode, int port16, BYTE portCount) {
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) {
        Log("SetLocateMode: list lock not free after 5 s (called from a WM_DISK_EVENT handler?)");
        return;
    }
    // The locator takes the port count first, whereas this method takes it last. The members are
    // kept as well because later checks and relocations pass them to the locator again.
    m_locator->SetLocateMode(portCount, mode, port16);
    m_locateMode = mode;
    m_port16 = port16;
    m_portCount = portCount;
}

// Copies the record on a port and returns 1, or 0 when there is none or the list lock is not free
// in time. A null dest only asks whether the port is listed. The copy's pCmd still belongs to the
// list, so the caller must not delete it.
int CTessoly::GetDiskInfo(BYTE port, _STR_DISK_INFO* dest) {
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) {
        Log("GetDiskInfo: list lock not free after 5 s (called from a WM_DISK_EVENT handler?)");
        return 0;
    }
    auto it = FindPortLocked(port);
    if (it == m_records.end()) return 0;
    if (dest != nullptr) *dest = *it;
    return 1;
}

void CTessoly::SetOptionFlags(int flags) {
    m_optionFlags = flags;
}

void CTessoly::ClearPortLocation() {
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) {
        Log("ClearPortLocation: list lock not free after 5 s (called from a WM_DISK_EVENT handler?)");
        return;
    }
    m_locator->ClearLocation();
}

int CTessoly::UpdateDiskInfo(const _STR_DISK_INFO* src) {
    if (src == nullptr) return 1;
    // Under the list lock: a worker may be erasing from the same list.
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) {
        Log("UpdateDiskInfo: list lock not free after 5 s (called from a WM_DISK_EVENT handler?)");
        return 0;
    }
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [src](const _STR_DISK_INFO& r) { return r.diskPhyNo == src->diskPhyNo; });
    // The whole record is replaced, command pointer included, so src should come from a copy of
    // this record and still carry its pCmd. The drive is matched by disk number, since its port
    // may be what changed. An unknown number changes nothing and still returns 1.
    if (it != m_records.end()) *it = *src;
    return 1;
}

// A scan skips the drive whose first letter is this one, in either case; 0 excludes none. The
// value is atomic, so it is set without the list lock.
void CTessoly::SetExcludedDrive(char letter) {
    m_excludedDrive = letter;
}

// Stores both ordering flags and hands them to the locator if the lock comes free in time. If it
// does not, the flags still arrive later, as CheckNewDisksLocked and RelocateDisksLocked pass them
// again.
std::uint64_t CTessoly::SetLocateParam(int freshHubOrder, int ascending) {
    m_freshHubOrder = freshHubOrder;
    m_ascending = ascending;
    {
        CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
        if (hold.Held())
            m_locator->SetOrderFlags(freshHubOrder, ascending);
        else
            Log("SetLocateParam: list lock not free after 5 s; flags not passed to port location");
    }
    // Packs freshHubOrder into the low 32 bits and ascending into the high ones: 1 and 1 give
    // 0x100000001. Going through uint32_t first keeps a negative freshHubOrder from spreading its
    // sign into the upper half.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(freshHubOrder)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(ascending)) << 32;
}

// Only the path is read under the list lock; the file is removed after the lock is released.
// Returns 0 when the locator has no path or the removal fails, which includes a file that does not
// exist.
int CTessoly::DeletePortFile() {
    std::string path;
    {
        CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
        if (!hold.Held()) {
            Log("DeletePortFile: list lock not free after 5 s (called from a WM_DISK_EVENT handler?)");
            return 0;
        }
        path = m_locator->OrderFilePath();
    }
    if (path.empty()) return 0;
    return std::remove(path.c_str()) == 0 ? 1 : 0;
}

// Waits for the list lock without a limit, so it does not belong in a WM_DISK_EVENT handler, which
// may run while a worker holds that lock.
int CTessoly::AcceptDrive(const _STR_DISK_INFO& rec) {
    CListLockHold hold(m_listLock, INFINITE);
    return AcceptDriveLocked(rec);
}

// Adds a tested drive and takes over its command object in either outcome. After a 0 the caller
// must not use rec.pCmd again unless a listed record owns it.
int CTessoly::AcceptDriveLocked(const _STR_DISK_INFO& rec) {
    const bool listed = std::any_of(m_records.begin(), m_records.end(),
                                    [&](const _STR_DISK_INFO& r) { return r.diskPhyNo == rec.diskPhyNo; });
    if (listed || m_records.size() >= MAX_RECORDS) {
        char line[128];
        std::snprintf(line, sizeof(line), "drive %u refused: %s", static_cast<unsigned>(rec.diskPhyNo),
                      listed ? "its disk number is listed already" : "the list holds 32 drives");
        Log(line);
        // The scan handed its command object over; one a listed record owns
        // already stays with that record.
        const bool owned = std::any_of(m_records.begin(), m_records.end(),
                                       [&](const _STR_DISK_INFO& r) { return r.pCmd == rec.pCmd; });
        // FreeCmd clears the pointer in the record it is given, and rec is const, so it works on a
        // copy.
        _STR_DISK_INFO dropped = rec;
        if (!owned) FreeCmd(dropped);
        return 0;
    }
    m_records.push_back(rec);
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&m_records.back()), DISK_EVENT_ACCEPTED);
    return 1;
}

// Returns copies whose pCmd pointers still belong to the list. An empty result can mean an empty
// list or a lock that was not free in time.
std::vector<_STR_DISK_INFO> CTessoly::Records() {
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) return {};
    return m_records;
}

// Takes no lock, so it must not run while a worker may be enumerating. Called before Init, it
// keeps Init from making a source of its own and lets Init connect this one to the window.
void CTessoly::SetDeviceSource(std::unique_ptr<IDeviceSource> source) {
    m_source = std::move(source);
}

// Asks the source what is attached, lets m_numbers assign disk numbers and letters, and rebuilds
// m_present from the result. Code that looks up m_present sees the state of the latest call, so a
// job calls this before it judges which drives are there. Without a source the facts and mounts
// are empty.
std::vector<CTessoly::Present> CTessoly::EnumerateLocked() {
    std::vector<DriveFact> facts;
    std::vector<std::pair<std::string, std::string>> mounts;
    if (m_source) {
        facts = m_source->Enumerate();
        mounts = m_source->Mounts();
    }
    // The first callback tells the numbering which disk numbers the list still uses, including
    // those of drives that have left but whose records remain.
    m_numbers.Update(
        facts, mounts,
        [this](int n) REQUIRES(m_listLock) {
            return std::any_of(m_records.begin(), m_records.end(),
                               [n](const _STR_DISK_INFO& r) { return r.diskPhyNo == n; });
        },
        [this](const std::string& line) { Log(line); });
    m_numbers.Fill(plat::Drives());
    std::vector<Present> out;
    m_present.clear();
    for (const auto& [number, e] : m_numbers.Entries()) {
        if (!e.present) continue;
        Present p{number, e.fact, std::string()};
        for (const auto& part : e.fact.partitions)
            if (char l = m_numbers.Letter(part.name)) p.letters += l;
        if (char l = m_numbers.Letter(e.fact.name)) p.letters += l;
        // Sorted, so letters[0] does not depend on partition order: partitions lettered E and D
        // give "DE". The excluded-drive test and the records' first letter rely on this.
        std::sort(p.letters.begin(), p.letters.end());
        m_present[number] = p;
        out.push_back(std::move(p));
    }
    // A drive that left is a new drive when it comes back.
    std::erase_if(m_acceptedAttached, [this](const auto& e) REQUIRES(m_listLock) {
        // The attachment key is compared as well as the number, because between two enumerations a
        // number can pass to another attachment, which must not inherit the earlier acceptance.
        auto present = m_present.find(e.first);
        return present == m_present.end() || present->second.fact.Key() != e.second.attachment;
    });
    return out;
}

// Appends a provisional record for each present drive that passes the filters and returns their
// disk numbers. The records are untested, so the caller must pass the numbers to
// CheckNewDisksLocked, which erases those that fail.
std::vector<int> CTessoly::FindNewDisksLocked() {
    std::vector<int> added;
    for (const Present& p : EnumerateLocked()) {
        // Without the scan-all option, only drives that have a letter are considered.
        if (m_scanAll == 0 && p.letters.empty()) continue;
        if (!p.letters.empty() && m_excludedDrive != 0 &&
            std::toupper(static_cast<unsigned char>(p.letters[0])) ==
                std::toupper(static_cast<unsigned char>(m_excludedDrive.load())))
            continue;
        const bool known = std::any_of(m_records.begin(), m_records.end(),
                                       [&](const _STR_DISK_INFO& r) { return r.diskPhyNo == p.number; });
        if (known || m_records.size() >= MAX_RECORDS) continue;
        // With low codes 58, 70 and 72 a drive on any bus is taken; with other codes its device
        // path must contain "/usb".
        const bool bySsdCode = m_lowCode == 58 || m_lowCode == 70 || m_lowCode == 72;
        const bool usb = p.fact.entry.find("/usb") != std::string::npos;
        if (!bySsdCode && !usb) continue;
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, static_cast<BYTE>(p.number));
        for (std::size_t i = 0; i < p.letters.size() && i < DISK_INFO_LETTERS; ++i) rec.diskLetters[i] = p.letters[i];
        m_records.push_back(rec);
        if (std::find(added.begin(), added.end(), p.number) == added.end()) added.push_back(p.number);
    }
    return added;
}

// Collects what a drive test needs from the settings and from m_present, so EnumerateLocked must
// have run first. A drive missing from m_present counts as not on USB.
void CTessoly::FillContext(const _STR_DISK_INFO& rec, drivewatch::CheckContext& ctx) {
    ctx.low = m_lowCode;
    ctx.high = m_highCode;
    ctx.protocol = m_protocol;
    ctx.optionFlags = m_optionFlags;
    ctx.hWnd = m_hWnd;
    CSettingConf* conf = CSettingConf::GetInstance();
    ctx.mcuName = conf != nullptr ? conf->GetMcuTypeName() : std::string();
    ctx.usbCfgDel = conf != nullptr && conf->GetIsUsbCfgDel();
    auto present = m_present.find(rec.diskPhyNo);
    ctx.usbBus = present != m_present.end() && present->second.fact.entry.find("/usb") != std::string::npos;
    ctx.hasLetter = std::isalpha(static_cast<unsigned char>(rec.diskLetters[0])) != 0;
    // The watcher's daily log, which the outside log monitor reads.
    auto watchLog = m_watchLog;
    // The callback holds its own shared pointer to the log, so it stays usable for as long as the
    // context is kept, whatever happens to the watcher.
    ctx.log = [watchLog](const std::string& function, const std::string& line, bool error) {
        constexpr std::int32_t kSite = 1103;
        if (error) watchLog->WriteErrorLog(function, kSite, line);
        else watchLog->WriteInfoLog(function, kSite, line);
    };
    ctx.locateMode = m_locateMode;
}

// Tests one record in place. It runs on several threads at once while the worker that started them
// holds the list lock and waits, so nothing may add or erase records until they have ended.
bool CTessoly::TestDrive(std::size_t index, bool acceptedBefore) {
    _STR_DISK_INFO& rec = m_records[index];
    drivewatch::CheckContext ctx;
    FillContext(rec, ctx);
    ctx.acceptedBefore = acceptedBefore;
    // Copied out of the object because the message thread is detached and may still be running
    // when the watcher is gone.
    const HWND hWnd = m_hWnd;
    ctx.notice = [hWnd](const std::string& text) {
        // The operator's answer changes nothing, so the test does not wait
        // for it (and a notifier that never answers holds up no scan).
        std::thread([hWnd, text] { plat::MessageBoxA(hWnd, text.c_str(), "", MB_OK); }).detach();
    };
    ctx.quenrid = [](int d) { return drivewatch::CallQuenridFunc(d, plat::ToolRoot()); };
    ctx.locate = [this, index](_STR_DISK_INFO&) REQUIRES(m_listLock) { m_locator->LocateInList(m_records, index); };
    ctx.report = [this](_STR_DISK_INFO& r) REQUIRES(m_listLock) { SendLocked(r, DISK_EVENT_ACCEPTED); };
    return IsSsdFamily(m_lowCode, m_highCode) ? drivewatch::SsdCheckDiskValidity(rec, ctx)
                                              : drivewatch::CheckDiskValidity(rec, ctx);
}

// Tests the given records in parallel and erases those refused, sending no removal event here.
// Numbers are turned into list positions first; these hold because the list keeps its shape until
// the tests are joined.
void CTessoly::CheckNewDisksLocked(const std::vector<int>& numbers) {
    if (numbers.empty()) return;
    // The tests may call the locator through their context, so it gets the current settings before
    // they start.
    m_locator->SetOrderFlags(m_freshHubOrder, m_ascending);
    m_locator->SetLocateMode(m_portCount, m_locateMode, m_port16);
    std::vector<std::size_t> indexes;
    for (int n : numbers) {
        for (std::size_t i = 0; i < m_records.size(); ++i)
            if (m_records[i].diskPhyNo == n) {
                indexes.push_back(i);
                break;
            }
    }
    // A drive accepted before in this attachment starts from the code type
    // it was accepted with (identify names none while a scan code runs).
    std::vector<char> before(indexes.size(), 0);
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        _STR_DISK_INFO& rec = m_records[indexes[k]];
        auto known = m_acceptedAttached.find(rec.diskPhyNo);
        if (known == m_acceptedAttached.end()) continue;
        before[k] = 1;
        rec.codeType = known->second.codeType;
    }
    // One char per drive, not vector<bool>: the threads write their results at the same time, and
    // packed bits would share a byte and race.
    std::vector<char> accepted(indexes.size(), 0);
    std::vector<std::thread> tests;
    // The list stays taken while the tests run: this thread waits for them.
    for (std::size_t k = 0; k < indexes.size(); ++k)
        tests.emplace_back([this, &accepted, k, i = indexes[k], known = before[k] != 0]() REQUIRES(m_listLock) {
            accepted[k] = TestDrive(i, known) ? 1 : 0;
        });
    for (auto& t : tests) t.join();
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        const _STR_DISK_INFO& rec = m_records[indexes[k]];
        auto present = m_present.find(rec.diskPhyNo);
        // Acceptance is remembered only for a drive that was located, is still present and has an
        // rdtScanCode other than 1. The stored code type then serves the next test within the same
        // attachment.
        if (accepted[k] && rec.diskPortNo != DISK_INFO_NOT_LOCATED && rec.rdtScanCode != 1 &&
            present != m_present.end())
            m_acceptedAttached[rec.diskPhyNo] = {present->second.fact.Key(), rec.codeType};
    }
    // Erase from the back, so the indexes still to erase stay valid.
    std::vector<std::size_t> drop;
    for (std::size_t k = 0; k < indexes.size(); ++k)
        if (!accepted[k]) drop.push_back(indexes[k]);
    // With positions 1 and 3 to drop, 3 goes first; erasing 1 first would move the record at 3 to
    // 2.
    std::sort(drop.rbegin(), drop.rend());
    for (std::size_t i : drop) {
        // Erasing a record does not delete its raw command pointer, so it is freed first.
        FreeCmd(m_records[i]);
        m_records.erase(m_records.begin() + static_cast<long>(i));
    }
}

// Passes the record's address and waits for the handler to return. The handler must copy what it
// wants to keep, since the record may be erased straight afterwards.
void CTessoly::SendLocked(_STR_DISK_INFO& rec, LPARAM kind) {
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&rec), kind);
}

// Removes records whose drive is no longer present. For the SSD families a present drive must also
// open, identify itself and still pass the option checks. The index advances only past records
// that stay, as erasing brings the next one to the same position.
void CTessoly::DropGoneDisksLocked(const BYTE* keep) {
    EnumerateLocked();
    const bool ssd = IsSsdFamily(m_lowCode, m_highCode);
    for (std::size_t i = 0; i < m_records.size();) {
        _STR_DISK_INFO& rec = m_records[i];
        // A listed port shields its record even if the drive has gone. A record without a port is
        // always examined, so the value for not located can never match an entry of the list.
        if (rec.diskPortNo != DISK_INFO_NOT_LOCATED && PortListContains(keep, rec.diskPortNo)) {
            ++i;
            continue;
        }
        auto present = m_present.find(rec.diskPhyNo);
        bool failed = present == m_present.end();
        if (!failed && ssd && rec.pCmd != nullptr) {
            const bool letter = std::isalpha(static_cast<unsigned char>(rec.diskLetters[0])) != 0;
            BYTE id[512] = {};
            failed = !rec.pCmd->OpenDevice(rec.diskPhyNo, "", letter ? 0 : 1) || !rec.pCmd->IdentifyDevice(id, 512);
            if (!failed) {
                const bool usb = present->second.fact.entry.find("/usb") != std::string::npos;
                // Reads at most 40 bytes, so a field that fills its space without a terminator
                // does not run on into the next one.
                auto text = [&](std::size_t at) {
                    const char* p = reinterpret_cast<const char*>(id + at);
                    return std::string(p, strnlen(p, 40));
                };
                // The word at offset 80 is stored low byte first: bytes 0x34 and 0x12 give 0x1234.
                failed = !drivewatch::PassesOptionChecks(m_optionFlags, usb, letter, text(0), text(40),
                                                         static_cast<WORD>(id[80] | id[81] << 8));
            }
            rec.pCmd->CloseDevice();
        }
        if (!failed) {
            ++i;
            continue;
        }
        if (rec.pCmd != nullptr) rec.pCmd->CloseDevice();
        SendLocked(rec, DISK_EVENT_REMOVED);
        FreeCmd(rec);
        m_records.erase(m_records.begin() + static_cast<long>(i));
    }
}

namespace {

// Looks at the low code alone, 58 to 73 inclusive, whereas IsSsdFamily is also given the high
// code.
bool LowCodeIsSsdFamily(std::int32_t low) {
    return low >= 58 && low <= 73;
}

// Whether a refresh changed a record: for the SSD families the fields from
// the status through the CE map, for the others every field.
bool SameRecord(const _STR_DISK_INFO& a, const _STR_DISK_INFO& b, bool headOnly) {
    // Compares arrays byte by byte, so a difference after a text's terminator also counts as a
    // change.
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const bool head = a.diskStatus == b.diskStatus && a.diskPhyNo == b.diskPhyNo && same(a.diskLetters, b.diskLetters) &&
                      a.diskPortNo == b.diskPortNo && a.pCmd == b.pCmd && a.reserved0 == b.reserved0 &&
                      same(a.flashId, b.flashId) && a.hWnd == b.hWnd && same(a.chMap, b.chMap) &&
                      same(a.ceMap, b.ceMap);
    // With headOnly, a record whose codeType alone changed counts as the same, and no change event
    // is sent for it.
    if (!head || headOnly) return head;
    return a.reserved2 == b.reserved2 && a.reserved3 == b.reserved3 && a.reportedPortNo == b.reportedPortNo &&
           same(a.reservedText, b.reservedText) && a.codeType == b.codeType && a.rdtState == b.rdtState &&
           same(a.rdtInfo, b.rdtInfo) && same(a.locationKey, b.locationKey) && same(a.flashIdTail, b.flashIdTail) &&
           same(a.reservedPath, b.reservedPath) && a.bridgePid == b.bridgePid &&
           a.bridgeUpdateFailed == b.bridgeUpdateFailed && same(a.reservedText2, b.reservedText2) &&
           a.rdtScanCode == b.rdtScanCode && same(a.usbSpeedText, b.usbSpeedText) && a.reserved1 == b.reserved1;
}

}  // namespace

// Refreshes the details of records outside the skipped ports, reports those that changed and then
// starts a relocation. One DISK_EVENT_REFRESH_DONE ends the sequence: posted here when a drive is
// busy or no worker starts, otherwise by the relocation.
void CTessoly::RefreshDiskInfoLocked(const BYTE* skip) {
    const std::vector<_STR_DISK_INFO> before = m_records;
    WatchInfo("CTessoly::RefreshDiskInfo", "更新需要更新的盘信息");
    std::vector<int> outside;
    for (const auto& r : m_records)
        if (!PortListContains(skip, r.diskPortNo)) outside.push_back(r.diskPhyNo);
    RefreshDiskModelsLocked(outside);
    // One record with a nonzero status, even on a skipped port, is enough to hold back the
    // relocation, which could change the port of a drive in use.
    const bool busy = std::any_of(m_records.begin(), m_records.end(),
                                  [](const _STR_DISK_INFO& r) { return r.diskStatus != 0; });
    WatchInfo("CTessoly::RefreshDiskInfo", "将盘信息更改的盘发给界面");
    const bool ssd = LowCodeIsSsdFamily(m_lowCode);
    for (std::size_t i = 0; i < m_records.size() && i < before.size(); ++i)
        if (!SameRecord(m_records[i], before[i], ssd)) SendLocked(m_records[i], DISK_EVENT_CHANGED);
    if (busy) {
        plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
        return;
    }
    WatchInfo("CTessoly::RefreshDiskInfo", "更新定位信息");
    // The relocation waits for the list lock, so it runs once this refresh
    // has let it go; it posts kind 6.
    const int started = ssd ? RelocatePorts(skip) : Relocate();
    if (!started) plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
}

// Reads code type, state and model of the given drives in parallel. Each thread works on a copy of
// its record, and the copies go back to the same positions after the join, so the list must not
// change shape in between.
void CTessoly::RefreshDiskModelsLocked(const std::vector<int>& numbers) {
    EnumerateLocked();
    struct Slot {
        std::size_t index;
        _STR_DISK_INFO rec;
        drivewatch::CheckContext ctx;
    };
    std::vector<Slot> slots;
    slots.reserve(m_records.size());
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        _STR_DISK_INFO& rec = m_records[i];
        if (std::find(numbers.begin(), numbers.end(), rec.diskPhyNo) == numbers.end()) continue;
        auto present = m_present.find(rec.diskPhyNo);
        if (present != m_present.end()) {
            // Cleared first, so a letter the drive has lost does not linger. A first byte of 0xFF
            // is not a letter in the default C locale, so the drive is then opened by its number.
            std::memset(rec.diskLetters, 0xFF, sizeof rec.diskLetters);
            const std::string& letters = present->second.letters;
            for (std::size_t k = 0; k < letters.size() && k < DISK_INFO_LETTERS; ++k) rec.diskLetters[k] = letters[k];
        }
        // The copy shares the record's command object, which is sound only because each object
        // belongs to one record and so to one thread.
        Slot slot{i, rec, {}};
        FillContext(rec, slot.ctx);
        slots.push_back(std::move(slot));
    }
    // Each thread touches only its own slot.
    auto proc = [](Slot& slot) {
        _STR_DISK_INFO& rec = slot.rec;
        const drivewatch::CheckContext& ctx = slot.ctx;
        const std::string number = std::to_string(rec.diskPhyNo);
        if (rec.pCmd == nullptr) {
            ctx.log("GetDiskModelProc", "GetDiskModel CMD is Null diskPhyNo:" + number, false);
            return;
        }
        CBasicCMD& cmd = *rec.pCmd;
        // A drive with a letter is opened through its volume, which is then locked for the
        // queries; one without is opened by disk number.
        if (ctx.hasLetter) {
            cmd.OpenLogDevice(rec.diskLetters[0], "", 1);
            cmd.LockVolume(1);
        } else {
            cmd.OpenDevice(rec.diskPhyNo, "", 0);
        }
        // The previous code type is passed in and replaced by the answer. The state query depends
        // on that answer: for a type other than DISK_CODE_USB_RDT the state is set to 0 without
        // asking.
        rec.codeType = drivewatch::GetCodeType(cmd, ctx.low, ctx.high, rec.codeType);
        rec.rdtState = rec.codeType == DISK_CODE_USB_RDT ? drivewatch::GetRdtState(cmd, rec) : 0;
        if (!drivewatch::GetDiskModel(rec, cmd, ctx))
            ctx.log("GetDiskModelProc", "GetDiskModel Fail diskPhyNo:" + number, false);
        cmd.CloseDevice();
    };
    std::vector<std::thread> threads;
    threads.reserve(slots.size());
    for (Slot& slot : slots) threads.emplace_back([&proc, &slot] { proc(slot); });
    for (auto& t : threads) t.join();
    for (const Slot& slot : slots) m_records[slot.index] = slot.rec;
}

// Takes in new drives, rebuilds the list from the port map in mode 6, then locates the records
// outside the skipped ports and reports those whose port changed. The completion message is left
// to RelocatePorts.
void CTessoly::RelocateLocked(const BYTE* skip) {
    const auto added = FindNewDisksLocked();
    if (!added.empty()) CheckNewDisksLocked(added);
    if (m_locateMode == 6) {
        // The port map names the drives the station takes: a list of another
        // size is rebuilt in the map's order, and the records it leaves out
        // are reported gone and their command objects closed and deleted.
        const std::vector<BYTE> map = m_locator->PhysicalNumbers();
        // With a map of 3, 1 and records 1, 2, 3, the sizes differ: the list becomes 3, 1 and
        // drive 2 is reported removed. When the sizes match, the list keeps its records and order.
        if (map.size() != m_records.size()) {
            std::vector<_STR_DISK_INFO> kept;
            // This vector's storage becomes that of m_records, so it needs the same reserve as in
            // the constructor; otherwise a later push_back could move records while a handler
            // holds an address.
            kept.reserve(MAX_RECORDS);
            std::vector<bool> taken(m_records.size(), false);
            for (BYTE number : map) {
                for (std::size_t i = 0; i < m_records.size(); ++i) {
                    // A number that appears twice in the map cannot take the same record twice,
                    // which would leave two records owning one command object.
                    if (taken[i] || m_records[i].diskPhyNo != number) continue;
                    taken[i] = true;
                    kept.push_back(m_records[i]);
                    break;
                }
            }
            for (std::size_t i = 0; i < m_records.size(); ++i) {
                if (taken[i]) continue;
                _STR_DISK_INFO dropped = m_records[i];
                SendLocked(dropped, DISK_EVENT_REMOVED);
                FreeCmd(dropped);
            }
            m_records = std::move(kept);
        }
    }
    std::vector<int> numbers;
    for (const auto& r : m_records)
        if (!PortListContains(skip, r.diskPortNo)) numbers.push_back(r.diskPhyNo);
    // Taken after any rebuild, so that equal positions in both lists mean the same drive when the
    // ports are compared.
    const std::vector<_STR_DISK_INFO> before = m_records;
    if (!RelocateDisksLocked(numbers)) return;
    for (std::size_t i = 0; i < m_records.size() && i < before.size(); ++i)
        if (m_records[i].diskPortNo != before[i].diskPortNo) SendLocked(m_records[i], DISK_EVENT_CHANGED);
}

// Locates the given drives again. In mode 2 the drives are first asked for their port; the locator
// then works through the records one by one. False means a drive could not be opened or did not
// answer, and the locator was not run for any of them.
bool CTessoly::RelocateDisksLocked(const std::vector<int>& numbers) {
    if (numbers.empty()) return true;
    auto find = [this](int n) REQUIRES(m_listLock) {
        return std::find_if(m_records.begin(), m_records.end(),
                            [n](const _STR_DISK_INFO& r) { return r.diskPhyNo == n; });
    };
    if (m_locateMode == 2) {
        const ChipFamily family = ChipFamilyOf(m_lowCode, m_highCode);
        for (int n : numbers) {
            auto it = find(n);
            if (it == m_records.end() || it->pCmd == nullptr) continue;
            CBasicCMD& cmd = *it->pCmd;
            if (!cmd.OpenDevice(static_cast<BYTE>(n), "", 1)) {
                Log("Relocate: drive " + std::to_string(n) + " cannot be opened to ask for its port");
                return false;
            }
            BYTE block[32] = {};
            BYTE reply[512] = {};
            bool sent = true;
            // The query bytes depend on the chip family. For a family without a query nothing is
            // sent, the reply stays zero and the drive is handled as one that reported no port.
            if (family == ChipFamily::U2 || family == ChipFamily::U3ByBus) {
                block[0] = 0xC2;
                block[4] = 1;
                block[12] = 0x0F;
                block[15] = 1;
            } else if (family == ChipFamily::U3) {
                block[0] = 0xF4;
                block[14] = 0x0F;
            } else {
                sent = false;  // other families have no own-port query
            }
            if (sent && !cmd.ExecVendorCmd(block, reply, sizeof reply)) {
                cmd.CloseDevice();
                Log("Relocate: drive " + std::to_string(n) + " did not answer its port query");
                return false;
            }
            // An all-zero reply means no port: the reported port becomes 255 and the record counts
            // as not located. Otherwise byte 4 is the port, so 3 there sets reportedPortNo to 3,
            // while diskPortNo is left to the locator below.
            if (std::all_of(std::begin(reply), std::end(reply), [](BYTE b) { return b == 0; })) {
                it->reportedPortNo = 255;
                it->diskPortNo = DISK_INFO_NOT_LOCATED;
            } else {
                it->reportedPortNo = reply[4];
            }
            cmd.CloseDevice();
        }
    }
    m_locator->SetOrderFlags(m_freshHubOrder, m_ascending);
    m_locator->SetLocateMode(m_portCount, m_locateMode, m_port16);
    for (int n : numbers) {
        auto it = find(n);
        // The locator wants a position in the list, so the number is looked up again and the
        // iterator turned into an index; a number no longer listed is passed over.
        if (it != m_records.end()) m_locator->LocateInList(m_records, static_cast<std::size_t>(it - m_records.begin()));
    }
    return true;
}
