#include "drivewatch/Tessoly.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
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

CTessoly::CTessoly(std::unique_ptr<IPortLocator> locator, ThreadStarter starter)
    : m_locator(locator ? std::move(locator) : std::make_unique<CNoPortLocator>()),
      m_starter(starter ? std::move(starter) : StdThreadStarter()) {
    // The list never grows past MAX_RECORDS, so a record handed to a handler
    // by address never moves while the handler runs.
    m_records.reserve(MAX_RECORDS);
}

CTessoly::~CTessoly() {
    m_monitor.Stop();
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
    if (!m_source) {
        std::string why;
        m_source = MakeDeviceSource(why);
        if (!m_source) Log("Init: no drive source: " + why);
    }
    if (auto* sim = dynamic_cast<CSimSource*>(m_source.get())) sim->SetWindow(m_hWnd);
    else if (m_source && !m_monitor.Running()) m_monitor.Start(m_hWnd);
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

int CTessoly::StartScan() {
    {
        std::lock_guard<std::mutex> lk(m_scanCountMutex);
        ++m_scansStarted;
    }
    const int started = RunOnWorker("StartScan", [this] {
        // A drive just attached or released settles first.
        plat::Clock().Sleep(300);
        const auto added = FindNewDisksLocked();
        if (!added.empty()) CheckNewDisksLocked(added);
        ScanFinished();
    });
    if (!started) ScanFinished();
    return started;
}

void CTessoly::ScanFinished() {
    std::lock_guard<std::mutex> lk(m_scanCountMutex);
    if (++m_scansDone < m_scansStarted) return;
    m_scansDone = m_scansStarted = 0;
    plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_SCAN_DONE);
}

int CTessoly::RescanPorts(const BYTE* keepPorts) {
    std::vector<BYTE> keep(PORT_LIST_LEN, 0xFF);
    if (keepPorts != nullptr) std::copy(keepPorts, keepPorts + PORT_LIST_LEN, keep.begin());
    return RunOnWorker("Rescan", [this, keep] {
        DropGoneDisksLocked(keep.data());
        plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_RESCAN_DONE);
    });
}
int CTessoly::Rescan() {
    return RescanPorts(nullptr);
}
int CTessoly::RefreshDisk(const BYTE* skipPorts) {
    std::vector<BYTE> keep(PORT_LIST_LEN, 0xFF);
    if (skipPorts != nullptr) std::copy(skipPorts, skipPorts + PORT_LIST_LEN, keep.begin());
    return RunOnWorker("RefreshDisk", [this, keep] {
        DropGoneDisksLocked(keep.data());
        CheckNewDisksLocked(FindNewDisksLocked());
        plat::PostMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
    });
}

// Relocation is not built yet; until it is, it finds nothing.
int CTessoly::NoDiscovery(const char* what) {
    Log(std::string(what) + ": drive discovery is not available");
    return 0;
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
    return RunOnWorker("UpdateDiskStatus", [this, port, status] {
        auto it = FindPortLocked(port);
        if (it != m_records.end()) it->diskStatus = status;
        if (status != 0) return;
        // A port that came free may have lost its drive: after the drive
        // settles, the first record of the port whose drive has gone goes.
        plat::Clock().Sleep(300);
        EnumerateLocked();
        auto gone = std::find_if(m_records.begin(), m_records.end(), [&](const _STR_DISK_INFO& r) {
            return r.diskPortNo == port && m_present.count(r.diskPhyNo) == 0;
        });
        if (gone == m_records.end()) return;
        if (gone->pCmd != nullptr) gone->pCmd->CloseDevice();
        SendLocked(*gone, DISK_EVENT_REMOVED);
        FreeCmd(*gone);
        m_records.erase(gone);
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

void CTessoly::SetDeviceSource(std::unique_ptr<IDeviceSource> source) {
    m_source = std::move(source);
}

std::vector<CTessoly::Present> CTessoly::EnumerateLocked() {
    std::vector<DriveFact> facts;
    std::vector<std::pair<std::string, std::string>> mounts;
    if (m_source) {
        facts = m_source->Enumerate();
        mounts = m_source->Mounts();
    }
    m_numbers.Update(
        facts, mounts,
        [this](int n) {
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
        std::sort(p.letters.begin(), p.letters.end());
        m_present[number] = p;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<int> CTessoly::FindNewDisksLocked() {
    std::vector<int> added;
    for (const Present& p : EnumerateLocked()) {
        if (m_scanAll == 0 && p.letters.empty()) continue;
        if (!p.letters.empty() && m_excludedDrive != 0 &&
            std::toupper(static_cast<unsigned char>(p.letters[0])) ==
                std::toupper(static_cast<unsigned char>(m_excludedDrive.load())))
            continue;
        const bool known = std::any_of(m_records.begin(), m_records.end(),
                                       [&](const _STR_DISK_INFO& r) { return r.diskPhyNo == p.number; });
        if (known || m_records.size() >= MAX_RECORDS) continue;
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

bool CTessoly::TestDrive(std::size_t index) {
    _STR_DISK_INFO& rec = m_records[index];
    drivewatch::CheckContext ctx;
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
    auto watchLog = std::make_shared<drivewatch::CWatchLog>();
    ctx.log = [watchLog](const std::string& function, const std::string& line, bool error) {
        constexpr std::int32_t kSite = 1103;
        if (error) watchLog->WriteErrorLog(function, kSite, line);
        else watchLog->WriteInfoLog(function, kSite, line);
    };
    const HWND hWnd = m_hWnd;
    ctx.notice = [hWnd](const std::string& text) {
        // The operator's answer changes nothing, so the test does not wait
        // for it (and a notifier that never answers holds up no scan).
        std::thread([hWnd, text] { plat::MessageBoxA(hWnd, text.c_str(), "", MB_OK); }).detach();
    };
    ctx.quenrid = [](int d) { return drivewatch::CallQuenridFunc(d, plat::ToolRoot()); };
    ctx.locate = [this, index](_STR_DISK_INFO&) { m_locator->LocateInList(m_records, index); };
    ctx.report = [this](_STR_DISK_INFO& r) { SendLocked(r, DISK_EVENT_ACCEPTED); };
    ctx.locateMode = m_locateMode;
    return IsSsdFamily(m_lowCode, m_highCode) ? drivewatch::SsdCheckDiskValidity(rec, ctx)
                                              : drivewatch::CheckDiskValidity(rec, ctx);
}

void CTessoly::CheckNewDisksLocked(const std::vector<int>& numbers) {
    if (numbers.empty()) return;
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
    std::vector<char> accepted(indexes.size(), 0);
    std::vector<std::thread> tests;
    for (std::size_t k = 0; k < indexes.size(); ++k)
        tests.emplace_back([this, &accepted, k, i = indexes[k]] { accepted[k] = TestDrive(i) ? 1 : 0; });
    for (auto& t : tests) t.join();
    // Erase from the back, so the indexes still to erase stay valid.
    std::vector<std::size_t> drop;
    for (std::size_t k = 0; k < indexes.size(); ++k)
        if (!accepted[k]) drop.push_back(indexes[k]);
    std::sort(drop.rbegin(), drop.rend());
    for (std::size_t i : drop) {
        FreeCmd(m_records[i]);
        m_records.erase(m_records.begin() + static_cast<long>(i));
    }
}

void CTessoly::SendLocked(_STR_DISK_INFO& rec, LPARAM kind) {
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&rec), kind);
}

void CTessoly::DropGoneDisksLocked(const BYTE* keep) {
    EnumerateLocked();
    const bool ssd = IsSsdFamily(m_lowCode, m_highCode);
    for (std::size_t i = 0; i < m_records.size();) {
        _STR_DISK_INFO& rec = m_records[i];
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
                auto text = [&](std::size_t at) {
                    const char* p = reinterpret_cast<const char*>(id + at);
                    return std::string(p, strnlen(p, 40));
                };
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
