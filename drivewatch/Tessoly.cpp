#include "drivewatch/Tessoly.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>

#include "deviceio/BasicCMD.h"
#include "platform/clock.h"
#include "platform/logsink.h"

CTessoly::CTessoly(std::unique_ptr<IPortLocator> locator, ThreadStarter starter)
    : m_locator(locator ? std::move(locator) : std::make_unique<CNoPortLocator>()),
      m_starter(starter ? std::move(starter) : StdThreadStarter()) {
    // The list never grows past MAX_RECORDS, so a record handed to a handler
    // by address never moves while the handler runs.
    m_records.reserve(MAX_RECORDS);
}

CTessoly::~CTessoly() {
    std::vector<std::unique_ptr<CPumpedThread>> workers;
    {
        std::lock_guard<std::mutex> lk(m_workerMutex);
        workers.swap(m_workers);
    }
    for (auto& w : workers) w->WaitAndJoin(INFINITE);
    m_listLock.Acquire(INFINITE);
    m_locator.reset();  // saves what it learned
    for (auto& rec : m_records) FreeCmd(rec);
    m_records.clear();
    m_listLock.Release();
}

void CTessoly::Log(const std::string& line) {
    plat::WriteLogLine("Tessoly: " + line);
}

void CTessoly::FreeCmd(_STR_DISK_INFO& rec) {
    if (rec.pCmd == nullptr) return;
    rec.pCmd->CloseDevice();
    delete rec.pCmd;
    rec.pCmd = nullptr;
}

std::vector<_STR_DISK_INFO>::iterator CTessoly::FindPortLocked(BYTE port) {
    return std::find_if(m_records.begin(), m_records.end(),
                        [port](const _STR_DISK_INFO& r) { return r.diskPortNo == port; });
}

int CTessoly::RunOnWorker(const char* what, std::function<void()> work) {
    std::lock_guard<std::mutex> lk(m_workerMutex);
    // Workers that ended are joined here, so the list stays short.
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const std::unique_ptr<CPumpedThread>& w) {
                                       return !w->Running() && w->WaitAndJoin(0);
                                   }),
                    m_workers.end());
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

void CTessoly::Init(_STR_MONITOR_CFG cfg) {
    m_lowCode = cfg.lowCode;
    m_highCode = cfg.highCode;
    m_hWnd = cfg.hWnd;
    m_protocol = cfg.protocol;
    m_scanAll = cfg.scanAll;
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

// The scans come with drive discovery; until then they find nothing.
int CTessoly::NoDiscovery(const char* what) {
    Log(std::string(what) + ": drive discovery is not available");
    return 0;
}
int CTessoly::StartScan() {
    return NoDiscovery("StartScan");
}
int CTessoly::RescanPorts(const BYTE*) {
    return NoDiscovery("RescanPorts");
}
int CTessoly::Rescan() {
    return NoDiscovery("Rescan");
}
int CTessoly::RefreshDisk(const BYTE*) {
    return NoDiscovery("RefreshDisk");
}
int CTessoly::Relocate() {
    return NoDiscovery("Relocate");
}
int CTessoly::RelocatePorts(const BYTE*) {
    return NoDiscovery("RelocatePorts");
}

int CTessoly::RemoveDisk(BYTE port) {
    return RunOnWorker("RemoveDisk", [this, port] {
        auto it = FindPortLocked(port);
        if (it == m_records.end()) return;
        FreeCmd(*it);
        m_records.erase(it);
    });
}

int CTessoly::UpdateDiskStatus(BYTE port, int status) {
    // Dropping a drive that has gone needs the enumeration of drive
    // discovery; until then the status is all there is to update.
    return RunOnWorker("UpdateDiskStatus", [this, port, status] {
        auto it = FindPortLocked(port);
        if (it != m_records.end()) it->diskStatus = status;
    });
}

int CTessoly::SetDiskStatus(BYTE port, int status) {
    return RunOnWorker("SetDiskStatus", [this, port, status] {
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
    m_locator->SetLocateMode(portCount, mode, port16);
    m_locateMode = mode;
    m_port16 = port16;
    m_portCount = portCount;
}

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
    if (it != m_records.end()) *it = *src;
    return 1;
}

void CTessoly::SetExcludedDrive(char letter) {
    m_excludedDrive = letter;
}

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
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(freshHubOrder)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(ascending)) << 32;
}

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

int CTessoly::AcceptDrive(const _STR_DISK_INFO& rec) {
    CListLockHold hold(m_listLock, INFINITE);
    return AcceptDriveLocked(rec);
}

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
        _STR_DISK_INFO dropped = rec;
        if (!owned) FreeCmd(dropped);
        return 0;
    }
    m_records.push_back(rec);
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&m_records.back()), DISK_EVENT_ACCEPTED);
    return 1;
}

std::vector<_STR_DISK_INFO> CTessoly::Records() {
    CListLockHold hold(m_listLock, LIST_LOCK_WAIT_MS);
    if (!hold.Held()) return {};
    return m_records;
}
