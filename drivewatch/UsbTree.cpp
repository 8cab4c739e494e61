/*
 * Gives disks, USB devices and hubs text IDs made from their place in the sysfs tree, and finds a
 * device again from its ID. A disk number is resolved to its block entry, the path is climbed to
 * the nearest USB device and on to the root hub, and controller, USB generation and port chain
 * become the ID. PathOfUsbId goes the other way, so the ID format and its parsing have to change
 * together. The free functions keep no state and read sysfs anew on each call; CUsbTree walks down
 * from the root hubs and collects the leaf hubs in records_.
 */
#include "drivewatch/UsbTree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/driveregistry.h"
#include "platform/passthrough.h"

namespace drivewatch {

namespace {

// Tests the half-open range [from, to). An empty range fails, which is what turns down "usb", "1-"
// and "1-2..3" in the name tests below.
bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool IsRootHubName(const std::string& name) {
    return name.size() > 3 && name.compare(0, 3, "usb") == 0 && AllDigits(name, 3, name.size());
}

// The kernel names a USB device "<bus>-<port>[.<port>...]"; interfaces carry
// a ':' and never match.
bool IsUsbDeviceName(const std::string& name) {
    if (IsRootHubName(name)) return true;
    auto dash = name.find('-');
    if (dash == std::string::npos || !AllDigits(name, 0, dash)) return false;
    std::size_t pos = dash + 1;
    // Checks the port chain number by number: "2-1.4" passes with "1" and "4", while the interface
    // "2-1.4:1.0" fails at "4:1". A trailing dot leaves an empty part, which fails as well.
    while (true) {
        auto dot = name.find('.', pos);
        std::size_t end = dot == std::string::npos ? name.size() : dot;
        if (!AllDigits(name, pos, end)) return false;
        if (dot == std::string::npos) return true;
        pos = dot + 1;
    }
}

// "0000:00:14.0"
bool IsPciAddress(const std::string& s) {
    // The length is tested first, which keeps the fixed positions read here and below inside the
    // string.
    if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11})
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        // Empty parts are dropped, so "/a//b" gives "a" and "b".
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The path of the nearest USB device at or above path; empty when none.
std::string NearestUsbDevice(const std::string& path) {
    // Starts with path itself; a caller that wants the hub above a device has to pass the device's
    // parent.
    std::string p = path;
    while (!p.empty()) {
        if (IsUsbDeviceName(plat::SysfsBaseName(p))) return p;
        p = plat::SysfsParent(p);
    }
    return std::string();
}

bool IsHub(const plat::CSysfs& fs, const std::string& path) {
    // Class 9 is the hub class of the USB standard. An unreadable attribute counts as no hub.
    unsigned long cls = 0;
    return fs.ReadNumber(path + "/bDeviceClass", 16, cls) && cls == 9;
}

int MaxChild(const plat::CSysfs& fs, const std::string& path) {
    unsigned long n = 0;
    // The bound of 255 lets WalkHub store the count in a BYTE without loss. With 0 the port loops
    // do not run.
    if (!fs.ReadNumber(path + "/maxchild", 10, n) || n > 255) return 0;
    return static_cast<int>(n);
}

std::string ChildName(const std::string& hubName, int port) {
    // Port 1 of "usb2" is "2-1", and port 4 of "2-1" is "2-1.4": a dash follows the bus number,
    // dots separate the ports after it.
    if (IsRootHubName(hubName)) return hubName.substr(3) + "-" + std::to_string(port);
    return hubName + "." + std::to_string(port);
}

// Major USB version of a root hub; 0 when unreadable.
int RootGeneration(const plat::CSysfs& fs, const std::string& rootPath) {
    std::string v;
    WORD bcd = 0;
    if (!fs.ReadAttr(rootPath + "/version", v) || !ParseBcdUsb(v, bcd)) return 0;
    // The low digit of the major part: "3.20" is parsed to 0x0320 and gives 3.
    return (bcd >> 8) & 0xF;
}

std::string RootHubId(const std::string& controller, int gen) {
    // Generation 3 gives "ROOT_HUB30", generation 1 plain "ROOT_HUB". The generation also ends the
    // ID, as in "USB\ROOT_HUB30\0000:00:14.0-3", which keeps the USB 2 and USB 3 root hubs of one
    // controller apart.
    std::string kind = gen >= 2 ? "ROOT_HUB" + std::to_string(gen) + "0" : std::string("ROOT_HUB");
    return "USB\\" + kind + "\\" + Upper(controller) + "-" + std::to_string(gen);
}

// The ID of the USB device (not a root hub) at path below the root hub whose
// suffix ("<controller>-<generation>") is given.
std::string DeviceIdUnder(const plat::CSysfs& fs, const std::string& path, const std::string& rootSuffix) {
    unsigned long vid = 0, pid = 0;
    if (!fs.ReadNumber(path + "/idVendor", 16, vid) || !fs.ReadNumber(path + "/idProduct", 16, pid)) return std::string();
    std::string name = plat::SysfsBaseName(path);
    // The masks limit both numbers to four digits, so the head is 22 characters and fits.
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04lX&PID_%04lX\\", vid & 0xFFFF, pid & 0xFFFF);
    // Drops the bus number, which the kernel hands out in the order the buses appear. "2-1.4"
    // below suffix "0000:00:14.0-3" ends the ID with "0000:00:14.0-3-1.4".
    return head + rootSuffix + "-" + name.substr(name.find('-') + 1);
}

// The ID of the USB device at path.
std::string UsbIdAt(const plat::CSysfs& fs, const std::string& path) {
    std::string name = plat::SysfsBaseName(path);
    // Climbs to the "usbN" folder; the folder above that one is the controller. Without a root
    // hub, a controller name or a readable generation there is no ID, and callers take the empty
    // string as such.
    std::string rootPath = path;
    while (!rootPath.empty() && !IsRootHubName(plat::SysfsBaseName(rootPath))) rootPath = plat::SysfsParent(rootPath);
    if (rootPath.empty()) return std::string();
    std::string controller = plat::SysfsBaseName(plat::SysfsParent(rootPath));
    int gen = RootGeneration(fs, rootPath);
    if (controller.empty() || gen == 0) return std::string();
    if (rootPath == path) return RootHubId(controller, gen);
    return DeviceIdUnder(fs, path, Upper(controller) + "-" + std::to_string(gen));
}

// "<controller>-<generation>" of an ID, for devices below the same root hub.
std::string RootSuffixOf(const std::string& id) {
    // "USB\VID_1234&PID_ABCD\0000:00:14.0-3-1.4" gives "0000:00:14.0-3". The ID of a root hub has
    // no port chain, so its last part is returned uncut.
    std::string suffix = id.substr(id.find_last_of('\\') + 1);
    if (id.compare(0, 12, "USB\\ROOT_HUB") == 0) return suffix;
    return suffix.substr(0, suffix.find_last_of('-'));
}

// The root hubs of the tree, by bus number.
std::vector<std::string> RootHubPaths(const plat::CSysfs& fs) {
    // Paired with the bus number because a sort by name would put "usb10" before "usb2".
    std::vector<std::pair<unsigned long, std::string>> roots;
    for (const auto& name : fs.List("bus/usb/devices")) {
        if (!IsRootHubName(name)) continue;
        std::string path;
        if (fs.Resolve("bus/usb/devices/" + name, path)) roots.emplace_back(std::strtoul(name.c_str() + 3, nullptr, 10), path);
    }
    std::sort(roots.begin(), roots.end());
    std::vector<std::string> out;
    for (auto& r : roots) out.push_back(std::move(r.second));
    return out;
}

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The root hubs of one controller: a PCI controller is found by its address
// (bus/pci/devices), any other among all root hubs.
std::vector<std::string> RootHubsOf(const plat::CSysfs& fs, const std::string& controller) {
    std::string ctrlPath;
    // IDs carry the address in upper case, sysfs names its folders in lower case. An address that
    // does not resolve falls through to the search among all root hubs.
    if (IsPciAddress(controller) && fs.Resolve("bus/pci/devices/" + Lower(controller), ctrlPath)) {
        std::vector<std::pair<unsigned long, std::string>> roots;
        for (const auto& name : fs.List(ctrlPath))
            if (IsRootHubName(name)) roots.emplace_back(std::strtoul(name.c_str() + 3, nullptr, 10), ctrlPath + "/" + name);
        std::sort(roots.begin(), roots.end());
        std::vector<std::string> out;
        for (auto& r : roots) out.push_back(std::move(r.second));
        return out;
    }
    std::vector<std::string> out;
    for (auto& root : RootHubPaths(fs))
        if (Upper(plat::SysfsBaseName(plat::SysfsParent(root))) == controller) out.push_back(std::move(root));
    return out;
}

// The sysfs path of the USB device (or hub) with this ID; empty when none.
std::string PathOfUsbId(const plat::CSysfs& fs, const std::string& id) {
    // Takes the ID apart from the right, since a controller name may itself contain a dash while a
    // port chain has only dots. "0000:00:14.0-3-1.4" gives chain "1.4", then generation "3" and
    // controller "0000:00:14.0". A root hub's ID has no chain to cut off.
    auto slash = id.find_last_of('\\');
    if (slash == std::string::npos) return std::string();
    std::string suffix = id.substr(slash + 1);
    bool root = id.compare(0, 12, "USB\\ROOT_HUB") == 0;
    std::string chain;
    if (!root) {
        auto dash = suffix.find_last_of('-');
        if (dash == std::string::npos) return std::string();
        chain = suffix.substr(dash + 1);
        suffix.resize(dash);
    }
    auto dash = suffix.find_last_of('-');
    if (dash == std::string::npos) return std::string();
    std::string controller = suffix.substr(0, dash);
    std::string gen = suffix.substr(dash + 1);
    for (const auto& rootPath : RootHubsOf(fs, controller)) {
        // Compared as text, so the std::stoi further down sees only a number that RootGeneration
        // produced.
        if (std::to_string(RootGeneration(fs, rootPath)) != gen) continue;
        // A device sits in the folder of the hub it hangs on: "2-1.4" in "2-1" in "usb2".
        std::string path = rootPath;
        if (!root) {
            // Both the name and the path grow with each port: chain "1.4" below "usb2" appends
            // "/2-1" and then "/2-1.4".
            std::string name = plat::SysfsBaseName(rootPath).substr(3) + "-";
            std::size_t pos = 0;
            while (true) {
                auto dot = chain.find('.', pos);
                name += chain.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
                path += "/" + name;
                if (dot == std::string::npos) break;
                name += ".";
                pos = dot + 1;
            }
            // Turns down a chain that is not numbers joined by dots before it is used to read a
            // device's attributes.
            if (!IsUsbDeviceName(name)) continue;
        }
        // The ID is built again from what is attached now, so another product plugged into the
        // same port is not taken for the one asked for.
        if ((root ? RootHubId(plat::SysfsBaseName(plat::SysfsParent(rootPath)), std::stoi(gen))
                  : DeviceIdUnder(fs, path, controller + "-" + gen)) == id)
            return path;
    }
    return std::string();
}

}  // namespace

bool ParseBcdUsb(const std::string& text, WORD& bcd) {
    // "M.mn", the form the kernel writes bcdUSB in ("2.10", "3.20").
    std::size_t b = text.find_first_not_of(' ');
    // The kernel pads a one-digit major number with a blank, as in " 2.00".
    if (b == std::string::npos) return false;
    std::string t = text.substr(b);
    auto dot = t.find('.');
    // Requires one or two digits before the dot and exactly two after it. On failure bcd keeps its
    // value.
    if (dot == std::string::npos || dot == 0 || dot > 2 || t.size() != dot + 3) return false;
    if (!AllDigits(t, 0, dot) || !std::isxdigit(static_cast<unsigned char>(t[dot + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(t[dot + 2])))
        return false;
    // Read in base 16 because the digits are BCD nibbles: "3.20" becomes 0x0320 and "2.10" becomes
    // 0x0210.
    unsigned major = static_cast<unsigned>(std::strtoul(t.substr(0, dot).c_str(), nullptr, 16));
    unsigned minor = static_cast<unsigned>(std::strtoul(t.substr(dot + 1).c_str(), nullptr, 16));
    bcd = static_cast<WORD>((major << 8) | minor);
    return true;
}

bool BosHasSuperSpeedPlus(const std::string& bos) {
    constexpr unsigned char kDeviceCapability = 0x10, kSuperSpeedPlus = 0x0A;
    // A BOS descriptor starts with a 5-byte header whose second byte is the type 0x0F.
    if (bos.size() < 5 || static_cast<unsigned char>(bos[1]) != 0x0F) return false;
    std::size_t i = static_cast<unsigned char>(bos[0]);
    // Steps from capability to capability by their own length byte: after a 5-byte header,
    // capabilities of 7 and 10 bytes put the looks at offsets 5, 12 and 22. The bound covers the
    // three bytes read in each round.
    while (i + 3 <= bos.size()) {
        std::size_t len = static_cast<unsigned char>(bos[i]);
        // A length of 0 would keep the loop on the same spot forever.
        if (len < 3) return false;
        if (static_cast<unsigned char>(bos[i + 1]) == kDeviceCapability &&
            static_cast<unsigned char>(bos[i + 2]) == kSuperSpeedPlus)
            return true;
        i += len;
    }
    return false;
}

bool FindDiskEntry(const plat::CSysfs& fs, int diskNumber, std::string& blockEntry) {
    std::string node;
    // The number is cut to its low byte before the lookup.
    if (!plat::Drives().FindPhysical(diskNumber & 0xFF, node)) return false;
    return plat::ResolveBlockNode(fs, node, blockEntry);
}

// A disk behind USB is named by its place and LUN, such as "USBSTOR\DISK\0000:00:14.0-3-1.4&0",
// without vendor and product. Other disks are named by controller and port, such as
// "SCSI\DISK\0000:00:17.0-ata3". Empty when the disk, its USB ID or a controller is not found.
std::string GetDiskDeviceId(const plat::CSysfs& fs, int diskNumber) {
    std::string entry;
    if (!FindDiskEntry(fs, diskNumber, entry)) return std::string();
    auto parts = Components(entry);
    std::string usb = NearestUsbDevice(entry);
    if (!usb.empty()) {
        std::string usbId = UsbIdAt(fs, usb);
        if (usbId.empty()) return std::string();
        // Tells apart the disks of one USB device, which share the rest of the ID: "6:0:0:1" gives
        // "1". It stays "0" when the path has no SCSI device.
        std::string lun = "0";
        for (const auto& p : parts) {
            // The SCSI device "host:channel:target:lun".
            if (std::count(p.begin(), p.end(), ':') == 3 && std::isdigit(static_cast<unsigned char>(p[0])))
                lun = p.substr(p.find_last_of(':') + 1);
        }
        return "USBSTOR\\DISK\\" + usbId.substr(usbId.find_last_of('\\') + 1) + "&" + lun;
    }
    // The controller nearest the disk, and the transport port below it.
    for (std::size_t i = parts.size(); i-- > 0;) {
        // An address in last place has no port below it and is passed over.
        if (!IsPciAddress(parts[i]) || i + 1 >= parts.size()) continue;
        std::string port = parts[i + 1];
        std::string kind = "SCSI";
        if (port == "nvme") {
            const std::string& name = parts.back();
            kind = "NVME";
            // Keeps the namespace and drops the controller number: "nvme0n1" gives "n1".
            port = "n" + name.substr(name.find_last_of('n') + 1);
        }
        return kind + "\\DISK\\" + parts[i] + "-" + port;
    }
    return std::string();
}

// Sets both IDs or leaves both empty, so a caller like GetUsbLocation needs to test just one of
// them.
void GetUsbParentIds(const plat::CSysfs& fs, int diskNumber, std::string& usbId, std::string& hubId) {
    usbId.clear();
    hubId.clear();
    std::string entry;
    if (!FindDiskEntry(fs, diskNumber, entry)) return;
    std::string usb = NearestUsbDevice(entry);
    if (usb.empty() || IsRootHubName(plat::SysfsBaseName(usb))) return;
    // The search starts one level up, as it would otherwise return the device itself. The result
    // may be a root hub.
    std::string hub = NearestUsbDevice(plat::SysfsParent(usb));
    std::string u = UsbIdAt(fs, usb);
    std::string h = hub.empty() ? std::string() : UsbIdAt(fs, hub);
    if (u.empty() || h.empty()) return;
    usbId = u;
    hubId = h;
}

UsbDiskTable CollectUsbDisks(const plat::CSysfs& fs, std::size_t maxPairs, std::size_t maxIdLength) {
    UsbDiskTable table;
    for (const auto& name : fs.List("block")) {
        std::string entry;
        if (!fs.Resolve("block/" + name, entry)) continue;
        std::string usb = NearestUsbDevice(entry);
        if (usb.empty() || IsRootHubName(plat::SysfsBaseName(usb))) continue;
        std::string hub = NearestUsbDevice(plat::SysfsParent(usb));
        if (hub.empty()) continue;
        // An empty ID, from a hub that could not be read, is skipped by the test below as well.
        std::string hubId = UsbIdAt(fs, hub);
        // A disk straight on a root-hub port is not one of the station's hub ports.
        if (hubId.find("USB\\VID") == std::string::npos) continue;
        std::string usbId = UsbIdAt(fs, usb);
        if (usbId.empty()) continue;
        // Length is checked before the limit, so an overlong ID is counted in longIds even when
        // the table is full. With maxPairs 4, six fitting disks give 4 pairs and a pastLimit of 2.
        if (usbId.size() > maxIdLength || hubId.size() > maxIdLength) {
            ++table.longIds;
        } else if (table.pairs.size() >= maxPairs) {
            ++table.pastLimit;
        } else {
            table.pairs.push_back({usbId, hubId});
        }
    }
    return table;
}

UsbHub FindHub(const plat::CSysfs& fs, const std::string& hubId) {
    UsbHub hub;
    hub.id = hubId;
    // The path stays empty when the hub is not attached; FindDevicePort then answers 0.
    hub.path = PathOfUsbId(fs, hubId);
    if (!hub.path.empty()) hub.ports = MaxChild(fs, hub.path);
    return hub;
}

int GetHubPortCount(const plat::CSysfs& fs, const std::string& hubId) { return FindHub(fs, hubId).ports; }

int FindDevicePort(const plat::CSysfs& fs, const std::string& deviceId, const std::string& hubId, int limit) {
    return FindDevicePort(fs, deviceId, FindHub(fs, hubId), limit);
}

int FindDevicePort(const plat::CSysfs& fs, const std::string& deviceId, const UsbHub& hub, int limit) {
    if (hub.path.empty()) return 0;
    // A limit of 0 stands for 4, so a hub with 7 ports is searched up to port 4. Ports count from
    // 1, which leaves 0 free to mean not found.
    int n = std::min(hub.ports, limit == 0 ? 4 : limit);
    std::string hubName = plat::SysfsBaseName(hub.path);
    // An ID ends in the device's port chain, so only the port whose child
    // carries that chain can hold it: the others need no reads.
    std::string chain = deviceId.substr(deviceId.find_last_of("-\\") + 1);
    for (int p = 1; p <= n; ++p) {
        std::string name = ChildName(hubName, p);
        // On hub "2-1" port 4 has the child "2-1.4", and "1.4" after the dash is compared with the
        // chain.
        if (name.compare(name.find('-') + 1, std::string::npos, chain) != 0) continue;
        std::string child = hub.path + "/" + name;
        if (IsHub(fs, child)) continue;
        // Reuses the suffix in the hub's ID instead of climbing to the root hub again. The
        // comparison includes vendor and product, so the right port with another device does not
        // match.
        if (DeviceIdUnder(fs, child, RootSuffixOf(hub.id)) == deviceId) return p;
    }
    return 0;
}

// False, with out untouched, when the parent IDs cannot be had. True does not mean the port was
// found: port is then 0 and text ends in "\0", while port 4 gives the hub's ID followed by "\4".
bool GetUsbLocation(const plat::CSysfs& fs, int diskNumber, int limit, UsbLocation& out) {
    std::string usbId;
    std::string hubId;
    GetUsbParentIds(fs, diskNumber, usbId, hubId);
    if (usbId.empty()) return false;
    UsbHub hub = FindHub(fs, hubId);
    out.hubId = hubId;
    out.hubPorts = hub.ports;
    out.port = FindDevicePort(fs, usbId, hub, limit);
    out.text = hubId + "\\" + std::to_string(out.port);
    return true;
}

bool QueryPortSpeed(const plat::CSysfs& fs, const std::string& hubId, int port, UsbSpeed& speed) {
    std::string hub = PathOfUsbId(fs, hubId);
    if (hub.empty() || port <= 0) return false;
    std::string child = hub + "/" + ChildName(plat::SysfsBaseName(hub), port);
    std::string version;
    WORD bcd = 0;
    if (!fs.ReadAttr(child + "/version", version) || !ParseBcdUsb(version, bcd)) return false;
    speed.bcdUsb = bcd;
    // Looks at the major digit alone: 0x0210 leaves here with just bcdUsb set, 0x0320 goes on. The
    // other fields keep what the caller put in them, as they do when the speed cannot be read.
    if ((bcd & 0xF00) != 0x300) return true;
    unsigned long mbps = 0;
    if (!fs.ReadNumber(child + "/speed", 10, mbps)) return true;
    // The kernel gives the speed in Mbit/s. A device linked at 5000 whose BOS lists SuperSpeedPlus
    // ends with operatingSsp false and sspCapable true.
    speed.operatingSs = mbps >= 5000;
    speed.ssCapable = true;
    speed.operatingSsp = mbps >= 10000;
    std::string bos;
    // Kernels before the BOS attribute tell only how the device runs now.
    speed.sspCapable = fs.ReadBytes(child + "/bos_descriptors", 4096, bos) ? BosHasSuperSpeedPlus(bos) : speed.operatingSsp;
    return true;
}

std::string FindDeviceIdByDriverKey(const plat::CSysfs& fs, const std::string& name) {
    // Takes a kernel name such as "2-1.4" or "usb2"; the test also keeps interface names and path
    // text out of the lookup below.
    if (!IsUsbDeviceName(name)) return std::string();
    std::string path;
    if (!fs.Resolve("bus/usb/devices/" + name, path)) return std::string();
    return UsbIdAt(fs, path);
}

bool QueryBusType(const plat::CSysfs& fs, HANDLE handle, BYTE& busType) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    std::string entry;
    // The handle is cast unchecked, so callers may pass nothing but a pointer to an IPassThrough,
    // null or INVALID_HANDLE_VALUE.
    if (!plat::ResolveBlockNode(fs, static_cast<plat::IPassThrough*>(handle)->Node(), entry)) return false;
    // Still set on return when no part of the path matches below; the call succeeds then too.
    // Before this point busType is left alone.
    busType = kBusTypeUnknown;
    if (!NearestUsbDevice(entry).empty()) {
        busType = kBusTypeUsb;
        return true;
    }
    for (const auto& p : Components(entry)) {
        if (p == "nvme") busType = kBusTypeNvme;
        else if (p.size() > 3 && p.compare(0, 3, "ata") == 0 && AllDigits(p, 3, p.size())) busType = kBusTypeSata;
    }
    return true;
}

// Walks the whole tree again on each call, refilling records_ with the hubs that have no hub below
// them. Just those with 4 ports that are not root hubs reach out, so the returned count can be
// lower than the number of records.
int CUsbTree::EnumerateLeafHubs(std::vector<std::string>& out) {
    records_.clear();
    out.clear();
    for (const auto& root : RootHubPaths(fs_)) {
        std::string id = UsbIdAt(fs_, root);
        if (!id.empty()) WalkHub(root, id);
    }
    for (const auto& rec : records_) {
        if (rec.ports != 4 || rec.name.compare(0, 12, "USB#ROOT_HUB") == 0) continue;
        // Hands out the piece between the last two '#': "USB#VID_1234&PID_ABCD#0000:00:14.0-3-1#X"
        // gives "0000:00:14.0-3-1".
        auto last = rec.name.find_last_of('#');
        if (last == std::string::npos) continue;
        std::string cut = rec.name.substr(0, last);
        auto prev = cut.find_last_of('#');
        out.push_back(prev == std::string::npos ? cut : cut.substr(prev + 1));
    }
    return static_cast<int>(out.size());
}

// Goes depth first, so hubs further down are recorded before later branches. The caller passes the
// ID, having already needed it to decide whether to descend.
void CUsbTree::WalkHub(const std::string& path, const std::string& id) {
    std::string name = id;
    std::replace(name.begin(), name.end(), '\\', '#');
    name = Upper(name + "#" + kHubInterfaceClass);
    int n = MaxChild(fs_, path);
    std::string hubName = plat::SysfsBaseName(path);
    bool childHub = false;
    for (int p = 1; p <= n; ++p) {
        std::string child = path + "/" + ChildName(hubName, p);
        if (!fs_.IsDir(child) || !IsHub(fs_, child)) continue;
        std::string childId = UsbIdAt(fs_, child);
        // A child hub without an ID is neither walked nor counted, so its parent can still be
        // recorded as a leaf.
        if (childId.empty()) continue;
        WalkHub(child, childId);
        childHub = true;
    }
    if (!childHub) records_.push_back({name, static_cast<BYTE>(n)});
}

}  // namespace drivewatch
