// The host's drives through libudev: the enumeration names the block disks,
// their facts come from sysfs attributes (DeviceFacts), so nothing here
// needs the udev daemon. The monitor thread listens on the kernel's (or,
// when the daemon runs, udev's) netlink socket and posts WM_DEVICECHANGE to
// a window for every block event.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivewatch/DeviceFacts.h"
#include "platform/message.h"

class CUdevSource final : public IDeviceSource {
public:
    std::vector<DriveFact> Enumerate() override;
    std::vector<std::pair<std::string, std::string>> Mounts() override;

    // The block devices libudev enumerates (names), an empty list when
    // libudev cannot be used.
    static std::vector<std::string> BlockNames();
};

// Posts WM_DEVICECHANGE (wParam DBT_DEVNODES_CHANGED) to a window for each
// block device event until stopped.
class CDeviceMonitor {
public:
    CDeviceMonitor() = default;
    ~CDeviceMonitor();
    CDeviceMonitor(const CDeviceMonitor&) = delete;
    CDeviceMonitor& operator=(const CDeviceMonitor&) = delete;

    // Starts listening; false when no netlink monitor or stop event could
    // be made (nothing runs then). A running monitor is stopped first.
    bool Start(HWND hWnd);
    // Wakes the thread through its stop event and joins it.
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    // The source listened to: "udev" or "kernel".
    const std::string& Source() const { return m_source; }
    // Events posted so far.
    unsigned Posted() const { return m_posted.load(); }

private:
    void Run(void* monitor, int stopFd, HWND hWnd);

    std::thread m_thread;
    int m_stopFd = -1;
    std::string m_source;
    std::atomic<unsigned> m_posted{0};
};

// Whether the udev daemon runs (its control socket exists): then the
// monitor takes udev's events, which come after its rules have made the
// device nodes.
bool UdevDaemonRuns();
