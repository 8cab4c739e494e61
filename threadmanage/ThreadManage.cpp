#include "threadmanage/ThreadManage.h"

#include <algorithm>
#include <cstring>

#include "deviceio/BasicCMD.h"
#include "platform/clock.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "threadmanage/PresenceMap.h"

CThreadManage::CThreadManage(CProductionKit kit, ThreadStarter starter)
    : m_kit(std::move(kit)), m_starter(starter ? std::move(starter) : StdThreadStarter()) {
    if (m_kit.onLoad) m_kit.onLoad();
}

CThreadManage::~CThreadManage() {
    m_closing = true;
    std::vector<Entry*> entries;
    {
        plat::MutexLock lk(m_stateMutex);
        for (auto& e : m_entries) entries.push_back(e.get());
    }
    for (Entry* e : entries) {
        if (!e->production.Running()) continue;
        e->stopAsked = true;
        StartStop(e);
    }
    for (Entry* e : entries) {
        e->production.WaitAndJoin(INFINITE);
        e->stop.WaitAndJoin(INFINITE);
    }
    {
        plat::MutexLock lk(m_stateMutex);
        m_entries.clear();
    }
    if (m_kit.onUnload) m_kit.onUnload();
}

void CThreadManage::Log(const std::string& line) {
    plat::WriteLogLine("ThreadManage: " + line);
}

CThreadManage::Entry* CThreadManage::Find(BYTE port) {
    plat::MutexLock lk(m_stateMutex);
    for (auto& e : m_entries)
        if (e->rec.byPortNo == port) return e.get();
    return nullptr;
}

e_Bool CThreadManage::StartProduction(BYTE port) {
    Entry* e = Find(port);
    if (e == nullptr) return false;
    if (e->production.Running()) {
        if (!e->finishing) return true;
        // The run is over and only its notices are left (they may be on their
        // way to this very thread): the caller gets a new run once they are
        // out, not a "still running" for a run that has ended.
        e->production.WaitAndJoin(INFINITE);
    }
    {
        plat::MutexLock lk(m_stateMutex);
        int ready = PORT_STATE_READY;
        if (e->state != ready) return false;
        e->stopAsked = false;
        e->state = PORT_STATE_RUNNING;
    }
    // The previous run's thread has ended: join it before anything of its run
    // goes, and its stop thread, whose stop must not land on the new run.
    e->production.WaitAndJoin(INFINITE);
    e->stop.WaitAndJoin(INFINITE);
    e->run.reset();
    e->finishing = false;
    e->run = m_kit.create ? m_kit.create() : nullptr;
    if (e->run && e->production.Start(m_starter, [this, e] { ProductionThread(e); })) return true;
    Log("port " + std::to_string(port) + ": production could not be started");
    e->run.reset();
    plat::MutexLock lk(m_stateMutex);
    e->state = PORT_STATE_READY;
    return false;
}

void CThreadManage::ProductionThread(Entry* e) {
    _STR_DISK_PARAM& rec = e->rec;
    std::memcpy(rec.szPortPath, e->szSourcePath, sizeof(rec.szPortPath));
    rec.nPortValue = e->sourceValue;
    if (rec.pCmd != nullptr) {
        // An earlier run's stop holds until this run starts.
        rec.pCmd->SetRunStopped(false);
        const auto letter = static_cast<BYTE>(rec.szDevName[0]);
        rec.pCmd->OpenDevice(rec.byPhyDiskNo, e->devicePath, letter != 0 && letter != 0xFF ? 0 : 1);
    }
    // Open first, then look: a stop either finds the drive open and keeps it
    // closed under the run (also when a step closes and opens it again), or
    // was asked before this look.
    bool passed = false;
    if (e->stopAsked)
        Log("port " + std::to_string(rec.byPortNo) + ": stopped before its drive was opened, the run is not made");
    else
        passed = e->run->Init(&rec) && e->run->Production();
    if (rec.pCmd != nullptr) rec.pCmd->CloseDevice();
    e->run.reset();

    std::uint64_t ticket = 0;
    bool allDone = false;
    {
        plat::MutexLock lk(m_stateMutex);
        e->state = passed ? PORT_STATE_PASSED : PORT_STATE_FAILED;
        e->finishing = true;
        // The run is out of its flow: a stop made for it holds no longer,
        // so the drive serves whoever reads it next (a stop thread comes
        // too late from here on, see StartStop).
        if (rec.pCmd != nullptr) rec.pCmd->SetRunStopped(false);
        allDone = std::none_of(m_entries.begin(), m_entries.end(),
                               [](const std::unique_ptr<Entry>& x) { return x->state == PORT_STATE_RUNNING; });
        ticket = m_nextTicket++;
    }
    plat::MutexLock lk(m_noticeMutex);
    while (m_servingTicket != ticket) m_noticeCv.wait(lk.Native());
    if (!m_closing) {
        plat::SendMessageA(rec.hMainWnd, WM_PORT_DONE, 0, rec.byPortNo);
        if (allDone) plat::SendMessageA(rec.hMainWnd, WM_ALL_PORTS_DONE, rec.byPhyDiskNo, 0);
    }
    ++m_servingTicket;
    m_noticeCv.notify_all();
}

bool CThreadManage::StartStop(Entry* e) {
    // A stop thread of an earlier stop has only a close to make.
    e->stop.WaitAndJoin(INFINITE);
    CBasicCMD* cmd = e->rec.pCmd;
    return e->stop.Start(m_starter, [this, e, cmd] {
        // Only a run still in its flow is stopped: one that ended meanwhile
        // has lifted its stop and must not get a new one.
        plat::MutexLock lk(m_stateMutex);
        if (cmd != nullptr && e->state == PORT_STATE_RUNNING) cmd->SetRunStopped(true);
    });
}

e_Bool CThreadManage::StopProduction(BYTE port) {
    Entry* e = Find(port);
    if (e == nullptr) return false;
    {
        plat::MutexLock lk(m_stateMutex);
        if (e->state != PORT_STATE_RUNNING) return true;
        e->stopAsked = true;
    }
    return StartStop(e);
}

e_Bool CThreadManage::AddDisk(const _STR_DISK_INFO* info, std::string devicePath) {
    if (info == nullptr) return false;
    if (Find(info->diskPortNo) != nullptr) return true;
    auto e = std::make_unique<Entry>();
    InitDiskParam(&e->rec);
    TakeDriveFields(e->rec, *info);
    std::memcpy(e->rec.szWatcherPath, info->reservedText, sizeof(e->rec.szWatcherPath));
    std::memcpy(e->szSourcePath, info->reservedPath, sizeof(e->szSourcePath));
    // A drive record nobody wrote these texts into holds 0xFF bytes in them:
    // the copies end inside their fields, so no reader runs past them.
    e->rec.szWatcherPath[sizeof(e->rec.szWatcherPath) - 1] = '\0';
    e->szSourcePath[sizeof(e->szSourcePath) - 1] = '\0';
    e->sourceValue = info->reserved1;
    e->devicePath = std::move(devicePath);
    plat::MutexLock lk(m_stateMutex);
    if (m_entries.size() >= MAX_ENTRIES) {
        Log("AddDisk: port " + std::to_string(info->diskPortNo) + " refused, the list holds 255 entries");
        return false;
    }
    m_entries.push_back(std::move(e));
    return true;
}

void CThreadManage::RemoveDisk(BYTE port) {
    Entry* e = Find(port);
    if (e == nullptr) return;
    if (e->state == PORT_STATE_RUNNING || e->production.Running()) {
        e->stopAsked = true;
        if (!StartStop(e)) {
            Log("RemoveDisk: port " + std::to_string(port) + " kept, its stop thread could not be started");
            return;
        }
        // The thread still uses the entry: it goes only once the thread has ended.
        if (!e->production.WaitAndJoin(REMOVE_WAIT_MS)) {
            Log("RemoveDisk: port " + std::to_string(port) + " kept, its production did not end within 60 s");
            return;
        }
    }
    e->production.WaitAndJoin(INFINITE);
    e->stop.WaitAndJoin(INFINITE);
    std::unique_ptr<Entry> gone;
    plat::MutexLock lk(m_stateMutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [e](const std::unique_ptr<Entry>& x) { return x.get() == e; });
    if (it == m_entries.end()) return;
    gone = std::move(*it);
    m_entries.erase(it);
}

void CThreadManage::RefreshDisk(const _STR_DISK_INFO* info) {
    plat::MutexLock lk(m_stateMutex);
    for (auto& e : m_entries) {
        if (info == nullptr) {
            const int s = e->state;
            if (s == PORT_STATE_PASSED || s == PORT_STATE_FAILED) e->state = PORT_STATE_READY;
        } else if (e->rec.byPhyDiskNo == info->diskPhyNo) {
            TakeDriveFields(e->rec, *info);
        }
    }
}

e_Bool CThreadManage::IsAllIdle() {
    plat::MutexLock lk(m_stateMutex);
    return std::none_of(m_entries.begin(), m_entries.end(),
                        [](const std::unique_ptr<Entry>& e) { return e->state == PORT_STATE_RUNNING; });
}

e_Bool CThreadManage::IsPortIdle(BYTE port) {
    Entry* e = Find(port);
    return e == nullptr || e->state != PORT_STATE_RUNNING;
}

_STR_DISK_PARAM* CThreadManage::GetDiskParam(BYTE port) {
    Entry* e = Find(port);
    return e != nullptr ? &e->rec : nullptr;
}

void CThreadManage::SetChCeMap(BYTE port, _STR_CHANNEL_MODEL channels, _STR_CE_MODEL ces) {
    plat::MutexLock lk(m_stateMutex);
    for (auto& e : m_entries)
        if (e->rec.byPortNo == port) ApplyPresenceMap(e->rec, channels.abyChannel, ces.abyCe);
}

int CThreadManage::PortState(BYTE port) {
    Entry* e = Find(port);
    return e != nullptr ? e->state.load() : -1;
}

std::size_t CThreadManage::EntryCount() {
    plat::MutexLock lk(m_stateMutex);
    return m_entries.size();
}

e_Bool CThreadManage::IsPortState10(BYTE port) {
    return PortState(port) == PORT_STATE_10;
}
e_Bool CThreadManage::IsPortState11(BYTE port) {
    return PortState(port) == PORT_STATE_11;
}
e_Bool CThreadManage::IsPortFinished(BYTE port) {
    const int s = PortState(port);
    return s == PORT_STATE_PASSED || s == PORT_STATE_FAILED;
}
e_Bool CThreadManage::IsPortReady(BYTE port) {
    return PortState(port) == PORT_STATE_READY;
}
e_Bool CThreadManage::IsPortFailed(BYTE port) {
    return PortState(port) == PORT_STATE_FAILED;
}

e_Bool CThreadManage::SetPortState(BYTE port, int state) {
    Entry* e = Find(port);
    if (e != nullptr) {
        plat::MutexLock lk(m_stateMutex);
        e->state = state;
    }
    return true;
}

e_Bool CThreadManage::SendPortText(BYTE port, const std::string&) {
    // The text has nowhere to go: a known port takes it and drops it.
    return Find(port) != nullptr;
}

void CThreadManage::SetPortPath(BYTE port, std::string path) {
    Entry* e = Find(port);
    if (e != nullptr) SetFieldText(e->rec.assignedSerialNo, DISK_PATH_LEN, path);
}
