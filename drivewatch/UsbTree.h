// The USB topology of the station PC, read from sysfs: which USB device holds
// a disk and which hub it is plugged into, on which port, how many ports a hub
// has, which hubs are leaf hubs with four ports, and how fast a device is
// connected. Every call reads the tree again; nothing is kept.
//
// Devices are named by instance IDs of our own in the shape port location's
// string rules expect:
//   USB device or hub   USB\VID_%04X&PID_%04X\<controller>-<generation>-<chain>
//   root hub            USB\ROOT_HUB20\<controller>-2 (ROOT_HUB30 for USB 3)
//   USB disk            USBSTOR\DISK\<its USB device's suffix>&<LUN>
//   other disk          SCSI\DISK\<controller>-<transport port> (NVME\DISK\ for NVMe)
// The controller is the PCI address of the host controller (12 characters, so
// grouping hubs by their first 12 characters groups them per controller), the
// generation the major USB version of the root hub, the chain the sysfs port
// chain ("0000:00:14.0-2-1.4" for device 2-1.4 under a USB 2 root hub). These
// stay the same across reboots, where bus numbers do not. IDs are upper case,
// as the hub names of the leaf-hub walk are.
//
// A disk is found by its disk number (the drive registry's node, resolved to
// its block entry). Its USB device is the nearest USB device above it, the hub
// is that device's parent, and the port is the last number of the device's
// sysfs name. A hub is a device of class 09; its port count is maxchild.
#pragma once

#include <string>
#include <vector>

#include "platform/sysfs.h"
#include "platform/wintypes.h"

namespace drivewatch {

// Bus types of the storage property query.
constexpr BYTE kBusTypeUnknown = 0;
constexpr BYTE kBusTypeUsb = 7;
constexpr BYTE kBusTypeSata = 11;
constexpr BYTE kBusTypeNvme = 17;

// The USB hub device interface class, closing a hub's name.
constexpr const char* kHubInterfaceClass = "{F18A0E88-C30C-11D0-8815-00A0C906BED8}";

// The block entry of a disk number (path below the root), false when the
// registry knows no node for it or the node leads to no block device.
bool FindDiskEntry(const plat::CSysfs& fs, int diskNumber, std::string& blockEntry);
// The instance ID of the disk; empty when not found.
std::string GetDiskDeviceId(const plat::CSysfs& fs, int diskNumber);
// The disk's USB device and its hub; both empty unless the whole chain is found.
void GetUsbParentIds(const plat::CSysfs& fs, int diskNumber, std::string& usbId, std::string& hubId);

// Pairs of (USB device, hub) for every present disk whose USB device hangs on a
// hub that is itself a USB device (not on a root hub).
struct UsbDiskPair {
    std::string usbId;
    std::string hubId;
};
struct UsbDiskTable {
    std::vector<UsbDiskPair> pairs;
    int pastLimit = 0;  // disks left out because the table was full
    int longIds = 0;    // disks left out because an ID did not fit
};
// At most maxPairs pairs; IDs longer than maxIdLength are left out.
UsbDiskTable CollectUsbDisks(const plat::CSysfs& fs, std::size_t maxPairs, std::size_t maxIdLength);

// Downstream ports of a hub; 0 when the hub is not found.
int GetHubPortCount(const plat::CSysfs& fs, const std::string& hubId);
// The 1-based port of the device on the hub, searching min(ports, limit)
// ports, limit 0 read as 4; 0 when not found. Hubs on the ports are passed over.
int FindDevicePort(const plat::CSysfs& fs, const std::string& deviceId, const std::string& hubId, int limit);

// A hub looked up once for several searches of one step.
struct UsbHub {
    std::string id;
    std::string path;  // empty when the hub was not found
    int ports = 0;
};
UsbHub FindHub(const plat::CSysfs& fs, const std::string& hubId);
int FindDevicePort(const plat::CSysfs& fs, const std::string& deviceId, const UsbHub& hub, int limit);

struct UsbLocation {
    std::string hubId;
    int hubPorts = 0;
    int port = 0;          // 0 when the device was not found on its hub
    std::string text;      // hub ID, "\", port
};
// False when the disk is not below a USB device; true also when the port is 0.
bool GetUsbLocation(const plat::CSysfs& fs, int diskNumber, int limit, UsbLocation& out);

struct UsbSpeed {
    WORD bcdUsb = 0;
    bool operatingSs = false;   // operating at SuperSpeed or higher
    bool ssCapable = false;     // SuperSpeed capable or higher
    bool operatingSsp = false;  // operating at SuperSpeedPlus or higher
    bool sspCapable = false;    // SuperSpeedPlus capable or higher
};
// bcdUSB of the device on the hub's port; for USB 3 devices the four flags
// too (left as given when the kernel tells no speed). False when there is no
// device on that port.
bool QueryPortSpeed(const plat::CSysfs& fs, const std::string& hubId, int port, UsbSpeed& speed);

// The instance ID of the USB device with this sysfs name ("2-1.4", "usb2");
// empty when none.
std::string FindDeviceIdByDriverKey(const plat::CSysfs& fs, const std::string& name);

// The bus of an open drive handle (a pass-through object): USB when its block
// device sits below a USB device. False when the handle leads to no block device.
bool QueryBusType(const plat::CSysfs& fs, HANDLE handle, BYTE& busType);

// bcdUSB of a sysfs "version" text ("3.20" gives 0x0320); false when malformed.
bool ParseBcdUsb(const std::string& text, WORD& bcd);
// True when a BOS descriptor set holds the SuperSpeedPlus capability.
bool BosHasSuperSpeedPlus(const std::string& bos);

// The leaf hubs of one walk: root hubs by bus number, ports ascending, depth
// first; a hub with a hub below it is never recorded.
class CUsbTree {
  public:
    struct HubRecord {
        std::string name;  // upper case, "USB#VID_...#<suffix>#{class}"
        BYTE ports = 0;
    };

    explicit CUsbTree(const plat::CSysfs& fs) : fs_(fs) {}

    // Walks the tree afresh; out gets the instance suffixes of the leaf hubs
    // with exactly four ports, root hubs left out: here every controller has
    // a root hub per USB generation, so one of them is nearly always a leaf,
    // and the disks on a root hub have no hub position anyway (no USB-disk
    // table entry); listed, it would only move every station hub's positions
    // on by four. Returns their number.
    int EnumerateLeafHubs(std::vector<std::string>& out);
    const std::vector<HubRecord>& Records() const { return records_; }

  private:
    // Records the hub when no hub hangs below it.
    void WalkHub(const std::string& path, const std::string& id);

    const plat::CSysfs& fs_;
    std::vector<HubRecord> records_;
};

}  // namespace drivewatch
