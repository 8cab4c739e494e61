// A drive command set with no drive behind it that counts what the station
// does with it: opens and closes (with the open count the real sets keep)
// and its own deletion, for tests of the code that owns or borrows command
// objects (the drive watcher, the thread manager).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "deviceio/BasicCMD.h"

namespace testsupport {

// Lives apart from the command and is held by shared pointer, so a test can still read it, the
// deletion count included, once the command is gone. The atomics let another thread open and close
// meanwhile.
struct CmdCounters {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> deleted{0};
    std::atomic<int> openCount{0};  // opens not yet closed
    std::atomic<int> lastOpenDisk{-1};
    std::atomic<int> lastOpenShare{-1};
    std::atomic<int> runStopped{0};  // a stop holds: opens fail
};

// Commands that are not counted return 1 and leave their arguments alone, so output buffers and
// the capacity value keep what the caller put there.
class CCountingCMD : public CBasicCMD {
public:
    // Several commands may be given the same counters, which then hold their sums. The pointer
    // must not be null, as even the destructor uses it.
    explicit CCountingCMD(std::shared_ptr<CmdCounters> counters = std::make_shared<CmdCounters>())
        : m_counters(std::move(counters)) {}
    ~CCountingCMD() override { ++m_counters->deleted; }
    const std::shared_ptr<CmdCounters>& Counters() const { return m_counters; }

    int OpenDevice(int disk, const std::string& path, int share) override {
        // A refused open returns before anything is recorded, so the counts, the last disk and
        // share, and the path still describe the last open that succeeded.
        if (m_counters->runStopped != 0) return 0;
        ++m_counters->opens;
        ++m_counters->openCount;
        m_counters->lastOpenDisk = disk;
        m_counters->lastOpenShare = share;
        m_path = path;
        return 1;
    }
    void CloseDevice() override {
        ++m_counters->closes;
        // Lowers the count only while it is above zero: one open and two closes give closes 2 and
        // openCount 0. A failed exchange reloads n, so closes racing on two threads cannot take it
        // below zero.
        int n = m_counters->openCount.load();
        while (n > 0 && !m_counters->openCount.compare_exchange_weak(n, n - 1)) {
        }
    }
    // The flag goes up before the close, so an open that starts after it is refused. Stopping
    // counts as one close even if nothing was open; lifting the stop reopens nothing.
    void SetRunStopped(bool stopped) override {
        m_counters->runStopped = stopped ? 1 : 0;
        if (stopped) CloseDevice();
    }
    // The path survives a close and is empty until the first successful open.
    std::string GetDevicePath() override { return m_path; }
    int OpenLogDevice(int, const std::string&, int) override { return 1; }
    int Init(void*) override { return 1; }
    HANDLE GetHandle() override { return INVALID_HANDLE_VALUE; }
    int IsRealDevice() override { return 1; }
    int IdentifyDevice(BYTE*, DWORD) override { return 1; }
    int ReadExtStatus(BYTE*, DWORD) override { return 1; }
    int ReadFwInfo(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBufferEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteFlash(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadFlash(BYTE*, BYTE*, DWORD) override { return 1; }
    int ExecFlashCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlock(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlockEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int GetCapacity(DWORD*) override { return 1; }
    int LockVolume(int) override { return 1; }
    int ExecVendorCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReopenDevice(DWORD, DWORD, int) override { return 1; }

private:
    std::shared_ptr<CmdCounters> m_counters;
    std::string m_path;
};

}  // namespace testsupport
