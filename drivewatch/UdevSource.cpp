/*
 * Names the host's block disks with libudev, reads their facts from sysfs and turns block events
 * into a window message. An enumeration gathers the facts name by name, then OfferableDrives
 * chooses among them, given the system disks and an open test. The monitor runs on one thread:
 * Start makes the netlink monitor and an eventfd, Run polls both, and Stop writes the eventfd and
 * joins. Start and the destructor call Stop first, since thread and descriptor sit in single
 * members.
 */
#include "drivewatch/UdevSource.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/logsink.h"

namespace {

// Files under /proc report a size of 0, so the text is streamed to its end. A file that cannot be
// opened gives an empty string.
std::string ReadWhole(const char* path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CanOpenReadWrite(const std::string& node) {
    // Opening is the test itself: a missing node, lacking rights or a read-only device fail it.
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool UdevDaemonRuns() {
    return ::access("/run/udev/control", F_OK) == 0;
}

std::vector<std::string> CUdevSource::BlockNames() {
    std::vector<std::string> names;
    udev* u = udev_new();
    if (u == nullptr) return names;
    udev_enumerate* e = udev_enumerate_new(u);
    if (e != nullptr) {
        udev_enumerate_add_match_subsystem(e, "block");
        // Leaves out partitions, whose DEVTYPE is "partition".
        udev_enumerate_add_match_property(e, "DEVTYPE", "disk");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            const char* path = udev_list_entry_get_name(entry);
            if (path == nullptr) continue;
            std::string p(path);
            names.push_back(p.substr(p.find_last_of('/') + 1));
        }
        udev_enumerate_unref(e);
    }
    udev_unref(u);
    return names;
}

std::vector<DriveFact> CUdevSource::Enumerate() {
    plat::CSysfs fs;
    std::vector<DriveFact> all;
    for (const auto& name : BlockNames()) {
        DriveFact f;
        if (ReadDriveFact(fs, name, f)) all.push_back(std::move(f));
    }
    const auto system = SystemDisks(fs, ReadWhole("/proc/self/mountinfo"), ReadWhole("/proc/swaps"));
    return OfferableDrives(std::move(all), system, CanOpenReadWrite);
}

std::vector<std::pair<std::string, std::string>> CUdevSource::Mounts() {
    return MountsByDevice(ReadWhole("/proc/self/mountinfo"));
}

CDeviceMonitor::~CDeviceMonitor() {
    Stop();
}

bool CDeviceMonitor::Start(HWND hWnd) {
    Stop();
    udev* u = udev_new();
    if (u == nullptr) return false;
    m_source = UdevDaemonRuns() ? "udev" : "kernel";
    udev_monitor* mon = udev_monitor_new_from_netlink(u, m_source.c_str());
    udev_unref(u);  // the monitor keeps its own reference
    if (mon == nullptr) {
        plat::WriteLogLine("Tessoly: no " + m_source + " netlink monitor; device changes are not seen");
        return false;
    }
    // Has to precede the enabling, or events of other subsystems could be queued. The null devtype
    // lets partition events through too.
    udev_monitor_filter_add_match_subsystem_devtype(mon, "block", nullptr);
    if (udev_monitor_enable_receiving(mon) < 0) {
        udev_monitor_unref(mon);
        plat::WriteLogLine("Tessoly: the " + m_source + " netlink monitor cannot receive");
        return false;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        udev_monitor_unref(mon);
        return false;
    }
    const int stopFd = m_stopFd;
    // Run takes over mon and releases it when its loop ends.
    m_thread = std::thread([this, mon, stopFd, hWnd] { Run(mon, stopFd, hWnd); });
    return true;
}

void CDeviceMonitor::Run(void* monitor, int stopFd, HWND hWnd) {
    auto* mon = static_cast<udev_monitor*>(monitor);
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the socket, so a stream of device events cannot hold up Stop.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) {
            if (fds[0].revents != 0) break;  // the socket failed
            continue;
        }
        // The event must be taken off the socket, or poll would return at once again; its content
        // is not used.
        udev_device* d = udev_monitor_receive_device(mon);
        if (d == nullptr) continue;
        udev_device_unref(d);
        plat::PostMessageA(hWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        ++m_posted;
    }
    udev_monitor_unref(mon);
}

void CDeviceMonitor::Stop() {
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    if (::write(m_stopFd, &one, sizeof(one)) != sizeof(one))
        plat::WriteLogLine("Tessoly: the device monitor's stop event could not be set");
    // Run polls the descriptor until it ends, so the close waits for the join.
    m_thread.join();
    ::close(m_stopFd);
    m_stopFd = -1;
}
