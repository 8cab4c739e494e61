/*
 * Checks how hub, port, speed and bus facts are derived from a sysfs tree, using fixture trees
 * instead of the machine's own USB devices. Most tests open a CSysfs on a named tree; the two that
 * look disks up by number set up TreeDisks first and read through a default CSysfs. The
 * Windows-style IDs tie the calls together: a disk gives its own ID and its hub's, and the hub ID
 * then leads to port count, port number and link speed. Expected values are tied to the fixture
 * trees, so a changed tree needs its rows changed too.
 */
#include "drivewatch/UsbTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/passthrough_fake.h"
#include "tests/drivewatch/SysfsTrees.h"

using namespace drivewatch;
using testsupport::SysfsTree;
using testsupport::TreeDisks;

namespace {

// The last part of an ID is the controller, a digit for the root hub's kind (2 for ROOT_HUB20, 3
// for ROOT_HUB30) and the port path. That digit is not the bus number: the hub sysfs calls 2-2
// gets an ID ending in -3-2.
const std::string kHub1 = "USB\\VID_2109&PID_0817\\0000:00:14.0-3-1";
const std::string kHub2 = "USB\\VID_2109&PID_0817\\0000:00:14.0-3-2";

TEST(UsbTreeTest, DiskChainAndLocationOnTwoHubs) {
    TreeDisks disks("two-hubs", {"sda", "sdc", "sdi"});
    plat::CSysfs fs;
    std::string usb, hub;
    GetUsbParentIds(fs, disks.Number("sdc"), usb, hub);
    EXPECT_EQ(usb, "USB\\VID_ABCD&PID_1234\\0000:00:14.0-3-1.2");
    EXPECT_EQ(hub, kHub1);
    EXPECT_EQ(GetDiskDeviceId(fs, disks.Number("sdc")), "USBSTOR\\DISK\\0000:00:14.0-3-1.2&0");

    UsbLocation loc;
    ASSERT_TRUE(GetUsbLocation(fs, disks.Number("sdi"), 0, loc));
    EXPECT_EQ(loc.hubId, kHub2);
    EXPECT_EQ(loc.hubPorts, 4);
    EXPECT_EQ(loc.port, 4);
    EXPECT_EQ(loc.text, kHub2 + "\\4");

    // A SATA disk has no USB chain; its ID ends in controller and ATA port.
    GetUsbParentIds(fs, disks.Number("sda"), usb, hub);
    // Both strings still hold the IDs of sdc from the call further up, so this also shows that a
    // failed lookup clears them.
    EXPECT_TRUE(usb.empty() && hub.empty());
    EXPECT_FALSE(GetUsbLocation(fs, disks.Number("sda"), 0, loc));
    EXPECT_EQ(GetDiskDeviceId(fs, disks.Number("sda")), "SCSI\\DISK\\0000:00:17.0-ata1");
    // An unknown number leads nowhere.
    EXPECT_EQ(GetDiskDeviceId(fs, 9), "");
    EXPECT_FALSE(GetUsbLocation(fs, 9, 0, loc));
    EXPECT_EQ(GetHubPortCount(fs, kHub1), 4);
    EXPECT_EQ(GetHubPortCount(fs, "USB\\VID_2109&PID_0817\\0000:00:14.0-3-7"), 0);
    // Same place, other product: not the same hub.
    EXPECT_EQ(GetHubPortCount(fs, "USB\\VID_2109&PID_0818\\0000:00:14.0-3-1"), 0);
    // The keys are sysfs device names. A hub and a root hub are found by theirs, while an
    // interface name such as 2-2:1.0 gives an empty ID.
    EXPECT_EQ(FindDeviceIdByDriverKey(fs, "2-2"), kHub2);
    EXPECT_EQ(FindDeviceIdByDriverKey(fs, "usb2"), "USB\\ROOT_HUB30\\0000:00:14.0-3");
    EXPECT_EQ(FindDeviceIdByDriverKey(fs, "2-2:1.0"), "");
}

TEST(UsbTreeTest, LeafHubsPerTree) {
    struct Case {
        const char* tree;
        std::vector<std::string> listed;  // leaf hubs with four ports
        std::vector<int> recordPorts;     // every leaf hub recorded, in walk order
    } cases[] = {
        {"two-hubs", {"0000:00:14.0-3-1", "0000:00:14.0-3-2"}, {10, 4, 4}},
        // The parent of a child hub is never a leaf; the 3-port leaf is recorded, not listed.
        {"child-hub", {"0000:00:14.0-2-1.1"}, {4, 3}},
        {"seven-port", {}, {7}},
        {"root-port", {"0000:00:14.0-2-1"}, {4}},
        // A 4-port root hub with disks only is a leaf, recorded but never listed.
        {"usb-speeds", {"0000:00:14.0-3-1"}, {4, 4}},
        {"root-disks", {"0000:00:14.0-3-2"}, {4, 4}},
        {"sixteen-port", {}, {16}},
        {"bench-16hubs", {}, {}},
    };
    for (const auto& c : cases) {
        plat::CSysfs fs(SysfsTree(c.tree));
        CUsbTree tree(fs);
        std::vector<std::string> hubs;
        int n = tree.EnumerateLeafHubs(hubs);
        EXPECT_EQ(n, static_cast<int>(hubs.size())) << c.tree;
        // This tree's row in the table is left empty because only the count and the order are
        // checked. Entry 4 being the first hub below port 2 leaves places 0 to 3 for the hubs
        // below port 1.
        if (std::string(c.tree) == "bench-16hubs") {
            EXPECT_EQ(hubs.size(), 16u);
            EXPECT_EQ(hubs.front(), "0000:00:14.0-3-1.1");
            EXPECT_EQ(hubs[4], "0000:00:14.0-3-2.1");
            continue;
        }
        EXPECT_EQ(hubs, c.listed) << c.tree;
        std::vector<int> ports;
        for (const auto& r : tree.Records()) ports.push_back(r.ports);
        EXPECT_EQ(ports, c.recordPorts) << c.tree;
    }
    // two-hubs: the USB 2 root hub (no hubs below) comes first, by bus.
    plat::CSysfs fs(SysfsTree("two-hubs"));
    CUsbTree tree(fs);
    std::vector<std::string> hubs;
    // Called for the walk behind the records; the list it fills is not looked at here.
    tree.EnumerateLeafHubs(hubs);
    ASSERT_EQ(tree.Records().size(), 3u);
    // A record's name is the device ID with # in place of each backslash, followed by the
    // interface class GUID of USB hubs.
    EXPECT_EQ(tree.Records()[0].name, "USB#ROOT_HUB20#0000:00:14.0-2#{F18A0E88-C30C-11D0-8815-00A0C906BED8}");
    EXPECT_EQ(tree.Records()[1].name, "USB#VID_2109&PID_0817#0000:00:14.0-3-1#{F18A0E88-C30C-11D0-8815-00A0C906BED8}");
}

TEST(UsbTreeTest, UsbDiskTableLeavesOutRootPortsAndKeepsItsLimits) {
    plat::CSysfs rootPort(SysfsTree("root-port"));
    auto t = CollectUsbDisks(rootPort, 128, 127);
    ASSERT_EQ(t.pairs.size(), 1u);
    EXPECT_EQ(t.pairs[0].usbId, "USB\\VID_ABCD&PID_1234\\0000:00:14.0-2-1.2");
    EXPECT_EQ(t.pairs[0].hubId, "USB\\VID_05E3&PID_0610\\0000:00:14.0-2-1");

    plat::CSysfs reader(SysfsTree("card-reader"));
    t = CollectUsbDisks(reader, 128, 127);
    ASSERT_EQ(t.pairs.size(), 2u);
    // Two disks of one USB device share its ID, and both keep their own pair.
    EXPECT_EQ(t.pairs[0].usbId, t.pairs[1].usbId);

    plat::CSysfs two(SysfsTree("two-hubs"));
    // The tree has eight USB disks: three fill the table and the other five are only counted.
    t = CollectUsbDisks(two, 3, 127);
    EXPECT_EQ(t.pairs.size(), 3u);
    EXPECT_EQ(t.pastLimit, 5);
    // The last argument limits the ID length. An ID such as the one of sdc on this tree has 40
    // characters, so with a limit of 30 all eight disks are left out and counted in longIds.
    t = CollectUsbDisks(two, 128, 30);
    EXPECT_TRUE(t.pairs.empty());
    EXPECT_EQ(t.longIds, 8);
}

TEST(UsbTreeTest, PortSearchLimitAndHubsOnPorts) {
    TreeDisks disks("seven-port", {"sdb", "sdc"});
    plat::CSysfs fs;
    const std::string hub = "USB\\VID_0424&PID_2517\\0000:00:14.0-2-2";
    const std::string onPort6 = "USB\\VID_ABCD&PID_1234\\0000:00:14.0-2-2.6";
    struct Case {
        int limit;
        int port;
    } cases[] = {{0, 0}, {4, 0}, {5, 0}, {6, 6}, {255, 6}};
    for (const auto& c : cases) EXPECT_EQ(FindDevicePort(fs, onPort6, hub, c.limit), c.port) << c.limit;
    // A limit of 0 still reaches port 2 though not port 6, so it means a short default search, not
    // none.
    EXPECT_EQ(FindDevicePort(fs, "USB\\VID_ABCD&PID_1234\\0000:00:14.0-2-2.2", hub, 0), 2);
    UsbLocation loc;
    ASSERT_TRUE(GetUsbLocation(fs, disks.Number("sdc"), 0, loc));
    // A device beyond the searched ports still has a location: the call succeeds with port 0, and
    // the text ends in 0.
    EXPECT_EQ(loc.port, 0);
    EXPECT_EQ(loc.text, hub + "\\0");
    EXPECT_EQ(loc.hubPorts, 7);

    // A hub on a port is never the device searched for.
    plat::CSysfs child(SysfsTree("child-hub"));
    EXPECT_EQ(FindDevicePort(child, "USB\\VID_05E3&PID_0610\\0000:00:14.0-2-1.1",
                             "USB\\VID_05E3&PID_0610\\0000:00:14.0-2-1", 255),
              0);
}

TEST(UsbTreeTest, PortSpeedFromVersionSpeedAndBos) {
    plat::CSysfs fs(SysfsTree("usb-speeds"));
    const std::string hub3 = "USB\\VID_2109&PID_0822\\0000:00:14.0-3-1";
    const std::string root2 = "USB\\ROOT_HUB20\\0000:00:14.0-2";
    struct Case {
        std::string hub;
        int port;
        WORD bcd;
        bool flags[4];  // operating SS, SS capable, operating SSP, SSP capable
    } cases[] = {
        // USB 2 devices are not asked for the SuperSpeed flags: they keep the caller's.
        {root2, 1, 0x0200, {true, true, true, true}},
        {root2, 2, 0x0210, {true, true, true, true}},
        {hub3, 1, 0x0300, {true, true, false, false}},
        {hub3, 2, 0x0320, {true, true, true, true}},
        {hub3, 3, 0x0320, {true, true, false, true}},
        // No BOS attribute: capable as it runs.
        {hub3, 4, 0x0310, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        UsbSpeed s;
        // All flags start true so that a flag left alone can be told from one cleared: the 3.00
        // device on port 1 loses both SSP flags, the USB 2 devices lose none.
        s.operatingSs = s.ssCapable = s.operatingSsp = s.sspCapable = true;
        ASSERT_TRUE(QueryPortSpeed(fs, c.hub, c.port, s)) << c.port;
        EXPECT_EQ(s.bcdUsb, c.bcd) << c.port;
        bool got[4] = {s.operatingSs, s.ssCapable, s.operatingSsp, s.sspCapable};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.flags[i]) << c.hub << " port " << c.port << " flag " << i;
    }
    UsbSpeed s;
    EXPECT_FALSE(QueryPortSpeed(fs, root2, 3, s));
    // The appended 9 turns the port path 1 into 19, where the tree has no hub.
    EXPECT_FALSE(QueryPortSpeed(fs, hub3 + "9", 1, s));
}

TEST(UsbTreeTest, BcdAndBosParsing) {
    // The digits are packed as they read, so 3.20 becomes 0x0320. A leading space is accepted, but
    // two digits are needed after the point.
    struct Bcd {
        const char* text;
        bool ok;
        WORD bcd;
    } bcds[] = {{" 2.00", true, 0x0200}, {"3.20", true, 0x0320}, {"1.10", true, 0x0110},
                {"3.2", false, 0},       {"", false, 0},         {"x.00", false, 0}};
    for (const auto& b : bcds) {
        WORD v = 0;
        EXPECT_EQ(ParseBcdUsb(b.text, v), b.ok) << b.text;
        if (b.ok) {
            EXPECT_EQ(v, b.bcd) << b.text;
        }
    }
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    const std::string ssp("\x05\x0F\x11\x00\x01\x0C\x10\x0A\x00\x01\x00\x00\x00\x00\x00\x0A\x40", 17);
    EXPECT_TRUE(BosHasSuperSpeedPlus(ssp));
    // A capability of length 0 would loop for ever; a truncated one is not read past the end.
    EXPECT_FALSE(BosHasSuperSpeedPlus(std::string("\x05\x0F\x08\x00\x01\x00\x10\x0A", 8)));
    EXPECT_FALSE(BosHasSuperSpeedPlus(ssp.substr(0, 7)));
    // Differs from the accepted bytes only in the second one, 0x02 instead of 0x0F.
    EXPECT_FALSE(BosHasSuperSpeedPlus(std::string("\x05\x02\x11\x00\x01", 5) + ssp.substr(5)));
}

TEST(UsbTreeTest, BusTypeOfAnOpenHandle) {
    plat::CSysfs fs(SysfsTree("sata-nvme"));
    // A partition, a generic SCSI node and an NVMe controller node each lead to the bus of their
    // device; sdq is not in the tree.
    struct Case {
        const char* node;
        bool found;
        BYTE bus;
    } cases[] = {{"/dev/sda", true, kBusTypeSata},   {"/dev/sg0", true, kBusTypeSata},
                 {"/dev/nvme0", true, kBusTypeNvme}, {"/dev/sdb", true, kBusTypeUsb},
                 {"/dev/sdb1", true, kBusTypeUsb},   {"/dev/sdq", false, 0}};
    for (const auto& c : cases) {
        plat::FakePassThrough dev(c.node);
        BYTE bus = 0xEE;
        // The inner cast makes the handle carry the address of the IPassThrough base, which a void
        // pointer could not adjust later.
        EXPECT_EQ(QueryBusType(fs, static_cast<HANDLE>(static_cast<plat::IPassThrough*>(&dev)), bus), c.found) << c.node;
        if (c.found) {
            EXPECT_EQ(bus, c.bus) << c.node;
        }
    }
    BYTE bus = 0;
    EXPECT_FALSE(QueryBusType(fs, INVALID_HANDLE_VALUE, bus));
}

}  // namespace
