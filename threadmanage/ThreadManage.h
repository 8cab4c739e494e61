// The port thread manager: one entry per port (its production record and
// run state) and one production thread per running port.
//
// Locks:
// - m_stateMutex guards the entry list's structure and every change of a
//   port state; the states themselves are atomic, so queries read them
//   without it. It is never held while calling out (no notice, no wait).
// - m_noticeMutex orders the end-of-run notices: a finishing thread decides,
//   under m_stateMutex, its new state and whether it ended the batch, takes
//   a ticket there, and sends its notices once every earlier ticket has sent
//   its own. So each batch gets exactly one WM_ALL_PORTS_DONE, after the
//   WM_PORT_DONE of every port that ended in it, and a handler that calls
//   SetPortState finds the state lock free.
// Entries are allocated singly and never move, so a GetDiskParam pointer
// stays valid until its port is removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivewatch/PumpedThread.h"
#include "platform/threadsafety.h"
#include "threadmanage/IThreadManage.h"
#include "threadmanage/PortRun.h"

class CThreadManage final : public IThreadManage {
public:
    // The list counts its entries in 8 bits.
    static constexpr std::size_t MAX_ENTRIES = 255;
    // How long RemoveDisk waits for a stopped port's thread (station clock).
    static constexpr DWORD REMOVE_WAIT_MS = 60000;

    // kit.onLoad runs here. starter: how production and stop threads start.
    explicit CThreadManage(CProductionKit kit, ThreadStarter starter = {});
    // No notice is sent any more; running ports are stopped and their
    // threads waited for (answering sent messages) and joined; then every
    // entry is freed and kit.onUnload runs.
    ~CThreadManage() override;
    CThreadManage(const CThreadManage&) = delete;
    CThreadManage& operator=(const CThreadManage&) = delete;

    e_Bool StartProduction(BYTE port) override;
    e_Bool StopProduction(BYTE port) override;
    e_Bool AddDisk(const _STR_DISK_INFO* info, std::string devicePath) override;
    void RemoveDisk(BYTE port) override;
    void RefreshDisk(const _STR_DISK_INFO* info) override;
    e_Bool IsAllIdle() override;
    e_Bool IsPortIdle(BYTE port) override;
    _STR_DISK_PARAM* GetDiskParam(BYTE port) override;
    void SetChCeMap(BYTE port, _STR_CHANNEL_MODEL channels, _STR_CE_MODEL ces) override;
    e_Bool IsPortState10(BYTE port) override;
    e_Bool IsPortState11(BYTE port) override;
    e_Bool IsPortFinished(BYTE port) override;
    e_Bool IsPortReady(BYTE port) override;
    e_Bool IsPortFailed(BYTE port) override;
    e_Bool SetPortState(BYTE port, int state) override;
    e_Bool SendPortText(BYTE port, const std::string& text) override;
    void SetPortPath(BYTE port, std::string path) override;

    // The port's state; -1 for an unknown port.
    int PortState(BYTE port);
    std::size_t EntryCount();

private:
    struct Entry {
        _STR_DISK_PARAM rec{};
        std::atomic<int> state{PORT_STATE_READY};
        std::atomic<bool> finishing{false};  // the thread has stored its result; only notices are left
        // A stop of the current run. Its close of the drive alone is lost when
        // the thread has not opened the drive yet; the thread looks here once
        // it has. Cleared, under m_stateMutex, by each start.
        std::atomic<bool> stopAsked{false};
        std::unique_ptr<IPortRun> run;  // the current or last run's; touched only while no thread runs
        std::string devicePath;
        char szSourcePath[DISK_PATH_LEN]{};  // copied into the record's run path at each start
        std::int32_t sourceValue = 0;         // copied into the record's run value at each start
        CPumpedThread production;
        CPumpedThread stop;
    };

    Entry* Find(BYTE port) EXCLUDES(m_stateMutex);
    void ProductionThread(Entry* entry);
    // Starts the thread that closes the port's drive; false when it cannot.
    bool StartStop(Entry* entry);
    void Log(const std::string& line);

    CProductionKit m_kit;
    ThreadStarter m_starter;
    plat::Mutex m_stateMutex;
    std::vector<std::unique_ptr<Entry>> m_entries GUARDED_BY(m_stateMutex);  // the structure
    std::uint64_t m_nextTicket GUARDED_BY(m_stateMutex) = 0;

    plat::Mutex m_noticeMutex;
    std::condition_variable m_noticeCv;
    std::uint64_t m_servingTicket GUARDED_BY(m_noticeMutex) = 0;
    std::atomic<bool> m_closing{false};
};
