#include "drivewatch/Locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "deviceio/BoardFile.h"
#include "deviceio/Stm32CMD.h"
#include "deviceio/sim/BoardSim.h"
#include "drivewatch/Tessoly.h"
#include "platform/clock.h"
#include "tests/drivewatch/LocateFixture.h"

using drivewatch::CLocate;
using locate_test::LocateFixture;

namespace {

const std::vector<std::string> kTwoHubDisks = {"sda", "sdb", "sdc", "sdd", "sde", "sdf", "sdg", "sdh", "sdi"};
constexpr BYTE kNone = DISK_INFO_NOT_LOCATED;

class LocateTest : public LocateFixture {};

TEST_F(LocateTest, PortCountFromTheSixteenPortFlag) {
    struct Case {
        BYTE given;
        int port16;
        BYTE count;
    } cases[] = {{0, 1, 16}, {0, 0, 32}, {8, 0, 8}, {24, 1, 24}};
    for (const auto& c : cases) {
        CLocate loc;
        loc.SetLocateMode(c.given, 0, c.port16);
        EXPECT_EQ(loc.PortCount(), c.count);
    }
}

TEST_F(LocateTest, HubPositionsFollowTheOrderFlagAndStayInsideThePortCount) {
    UseTree("two-hubs", kTwoHubDisks);
    struct Case {
        int ascending;
        BYTE portCount;
        const char* disk;
        BYTE port;
    } cases[] = {
        // Second hub: port 1 and port 4 swap ends with the flag.
        {0, 8, "sdf", 7}, {0, 8, "sdi", 4}, {1, 8, "sdf", 4}, {1, 8, "sdi", 7},
        {1, 8, "sdb", 0}, {0, 8, "sdb", 3}, {1, 8, "sdg", 5},
        // The second hub's positions are past four ports: no tile shows them.
        {1, 4, "sdf", kNone}, {1, 4, "sdc", 1},
        // Not on a USB hub at all.
        {1, 8, "sda", kNone},
    };
    for (const auto& c : cases) {
        CLocate loc;
        loc.SetOrderFlags(1, c.ascending);
        loc.SetLocateMode(c.portCount, 3, 0);
        EXPECT_EQ(loc.HubList(), (std::vector<std::string>{"0000:00:14.0-3-1", "0000:00:14.0-3-2"}));
        EXPECT_EQ(loc.UsbDiskCount(), 8u);
        Rec(c.disk).diskPortNo = 0x42;
        loc.LocateDisk(Rec(c.disk));
        BYTE expect = std::string(c.disk) == "sda" ? 0x42 : c.port;  // no USB location: left as it was
        EXPECT_EQ(Rec(c.disk).diskPortNo, expect) << c.disk << " ascending " << c.ascending << " ports "
                                                  << int(c.portCount);
    }
    EXPECT_NE(LogText().find("hub position 4 is past the 4 ports"), std::string::npos) << LogText();
}

TEST_F(LocateTest, HubsOutsideTheListAndRootPortsGetNoPort) {
    struct Case {
        const char* tree;
        std::vector<std::string> disks;
        const char* disk;
        BYTE port;
    } cases[] = {
        // On the 3-port leaf hub, which is never listed; the 4-port child hub is.
        {"child-hub", {"sdb", "sdc", "sdd", "sde"}, "sde", kNone},
        {"child-hub", {"sdb", "sdc", "sdd", "sde"}, "sdc", 2},
        // The parent hub of the child hub is not a leaf: its disk has no position.
        {"child-hub", {"sdb", "sdc", "sdd", "sde"}, "sdd", kNone},
        // A disk on a root-hub port is not in the USB-disk table.
        {"root-port", {"sdb", "sdc"}, "sdb", kNone},
        {"root-port", {"sdb", "sdc"}, "sdc", 1},
    };
    for (const auto& c : cases) {
        UseTree(c.tree, c.disks);
        CLocate loc;
        loc.SetLocateMode(8, 3, 0);
        EXPECT_EQ(Locate(loc, c.disk), c.port) << c.tree << " " << c.disk;
        TearDown();
        SetUp();
    }
}

TEST_F(LocateTest, PortTableIsLearnedSavedAndClearedInTheToolFolderOnly) {
    UseTree("two-hubs", kTwoHubDisks);
    {
        CLocate loc;
        loc.SetLocateMode(8, 1, 0);
        EXPECT_EQ(Locate(loc, "sdg"), 0);  // position 5
        EXPECT_EQ(Locate(loc, "sdb"), 1);  // position 0
        EXPECT_EQ(Locate(loc, "sdg"), 0);  // plugged again
        // Another bus: numbered as first seen, apart from the table.
        EXPECT_EQ(Locate(loc, "sda"), 0);
        EXPECT_EQ(std::string(Rec("sda").locationKey), "0000:00:17.0-ata1");
    }
    CIniFile saved(root.HostPath("ZelPortCfg.ini"));
    EXPECT_EQ(saved.GetInt64("PORT_LOCATION", "PORT05", -1), 0);
    EXPECT_EQ(saved.GetInt64("PORT_LOCATION", "PORT00", -1), 1);
    for (const char* key : {"PORT01", "PORT04", "PORT06", "PORT63"}) EXPECT_EQ(saved.GetInt64("PORT_LOCATION", key, -1), 255) << key;

    // The table is read back at the next mode setting; a full table places nothing new.
    CLocate again;
    again.SetLocateMode(4, 1, 0);
    EXPECT_EQ(again.PortTableEntry(5), 0);
    EXPECT_EQ(Locate(again, "sdb"), 1);
    EXPECT_EQ(Locate(again, "sdc"), 2);
    EXPECT_EQ(Locate(again, "sdd"), 3);
    EXPECT_EQ(Locate(again, "sde"), kNone);

    // An owned copy in the state folder stands first; clearing touches only the tool folder's.
    const std::string copy = StateDir() + "/ZelPortCfg.ini";
    std::filesystem::copy_file(root.HostPath("ZelPortCfg.ini"), copy);
    CIniFile(copy).WriteInt64("PORT_LOCATION", "PORT00", 7);
    CLocate fromState;
    fromState.SetLocateMode(8, 1, 0);
    EXPECT_EQ(fromState.PortTableEntry(0), 7);
    fromState.ClearLocation();
    EXPECT_FALSE(root.Exists("ZelPortCfg.ini"));
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(fromState.PortTableEntry(0), 0xFF);

    // A copy others could have written is not taken.
    ::chmod(copy.c_str(), 0666);
    CIniFile(root.HostPath("ZelPortCfg.ini")).WriteInt64("PORT_LOCATION", "PORT00", 3);
    CLocate refused;
    refused.SetLocateMode(8, 1, 0);
    EXPECT_EQ(refused.PortTableEntry(0), 3);
    EXPECT_NE(LogText().find("ZelPortCfg.ini not used"), std::string::npos);
}

TEST_F(LocateTest, PositionsPastThePortTableGetNoLearnedPort) {
    UseTree("seventeen-hubs", {"sdb", "sdc"});
    CLocate learned;
    learned.SetLocateMode(72, 1, 0);
    ASSERT_EQ(learned.HubList().size(), 17u);
    EXPECT_EQ(Locate(learned, "sdb"), 0);
    EXPECT_EQ(Locate(learned, "sdc"), kNone);  // position 64
    EXPECT_NE(LogText().find("hub position 64 is past the 64-entry port table"), std::string::npos);
    // By hub position the same drive has a port of the 72.
    CLocate byHub;
    byHub.SetLocateMode(72, 3, 0);
    EXPECT_EQ(Locate(byHub, "sdc"), 64);
}

TEST_F(LocateTest, IdsAndKeysPastTheirLimitAreLeftOutAndLogged) {
    // A controller that is no PCI function, with a name that makes every ID long.
    UseTree("long-names", {"sdb"});
    plat::CSysfs fs;
    drivewatch::UsbLocation where;
    ASSERT_TRUE(drivewatch::GetUsbLocation(fs, 0, 0, where));
    EXPECT_EQ(where.port, 2);
    CLocate loc;
    loc.SetLocateMode(8, 3, 0);
    EXPECT_EQ(loc.UsbDiskCount(), 0u);
    EXPECT_EQ(Locate(loc, "sdb"), kNone);
    loc.SetLocateMode(8, 4, 0);
    EXPECT_EQ(Locate(loc, "sdb"), kNone);
    EXPECT_TRUE(loc.OrderMap().empty());
    const std::string log = LogText();
    EXPECT_NE(log.find("1 USB disks skipped: an instance ID longer than 127 characters"), std::string::npos) << log;
    EXPECT_NE(log.find("location key of 132 characters"), std::string::npos) << log;
}

TEST_F(LocateTest, SelfReportedPortsBelowTheLimitElseThePortTable) {
    UseTree("two-hubs", kTwoHubDisks);
    struct Case {
        int reported;
        int port16;
        BYTE port;
    } cases[] = {{3, 1, 3}, {7, 1, 7}, {15, 1, kNone}, {20, 0, kNone}, {20, 1, 0}, {-1, 0, 0}, {32, 0, 0}};
    for (const auto& c : cases) {
        CLocate loc;
        loc.SetLocateMode(8, 2, c.port16);
        Rec("sdg").reportedPortNo = c.reported;
        EXPECT_EQ(Locate(loc, "sdg"), c.port) << c.reported << " flag " << c.port16;
    }
    EXPECT_NE(LogText().find("port 20 is past the 8 ports"), std::string::npos) << LogText();
}

TEST_F(LocateTest, NoModeAcceptsAPortPastThePortCount) {
    UseTree("two-hubs", kTwoHubDisks);
    // Mode 1: a port table entry someone wrote past the ports.
    root.WriteFile("ZelPortCfg.ini", "[PORT_LOCATION]\r\nPORT00=9\r\n");
    CLocate table;
    table.SetLocateMode(8, 1, 0);
    EXPECT_EQ(Locate(table, "sdb"), kNone);
    // Mode 0: the lowest free port is past four ports.
    CLocate first;
    first.SetLocateMode(4, 0, 0);
    for (BYTE i = 0; i < 4; ++i) records[i].diskPortNo = i;
    records[4].diskPortNo = kNone;
    first.LocateInList(records, 4);
    EXPECT_EQ(records[4].diskPortNo, kNone);
    EXPECT_NE(LogText().find("port 9 is past the 8 ports"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("port 4 is past the 4 ports"), std::string::npos) << LogText();
}

TEST_F(LocateTest, RootHubsOfDisksMoveNoStationHub) {
    // The USB 2 root hub is a 4-port leaf with disks straight on it: the
    // station's hub keeps positions 0 to 3, the root-port disks get none.
    UseTree("root-disks", {"sdb", "sdc", "sdd", "sde", "sdf"});
    CLocate loc;
    loc.SetLocateMode(8, 3, 0);
    EXPECT_EQ(loc.HubList(), (std::vector<std::string>{"0000:00:14.0-3-2"}));
    EXPECT_EQ(Locate(loc, "sde"), 0);
    EXPECT_EQ(Locate(loc, "sdf"), 2);
    EXPECT_EQ(Locate(loc, "sdb"), kNone);
}

TEST_F(LocateTest, TheLocationMapFollowsTheOrderFlag) {
    // Four disks on the first hub fill a map of four ports: a later change
    // of the order must still reach it.
    UseTree("two-hubs", kTwoHubDisks);
    CLocate loc;
    loc.SetOrderFlags(1, 1);
    loc.SetLocateMode(4, 3, 0);
    EXPECT_EQ(Locate(loc, "sdb"), 0);
    loc.SetOrderFlags(1, 0);
    EXPECT_EQ(Locate(loc, "sdb"), 3);
    EXPECT_EQ(Locate(loc, "sde"), 0);
}

TEST_F(LocateTest, OrderNumbersAreKeptOnlyAfterAnOrderLocate) {
    UseTree("two-hubs", kTwoHubDisks);
    const std::string file = StateDir() + "/LogicLocate.ini";
    {
        CLocate hubOnly;
        hubOnly.SetLocateMode(2, 3, 0);
        Locate(hubOnly, "sdb");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        CLocate loc;
        loc.SetLocateMode(2, 4, 0);
        EXPECT_EQ(loc.OrderFilePath(), file);
        EXPECT_EQ(Locate(loc, "sdc"), 0);
        EXPECT_EQ(Locate(loc, "sdh"), 1);
        EXPECT_EQ(Locate(loc, "sda"), kNone);  // third key, two ports
        EXPECT_EQ(Locate(loc, "sdc"), 0);
        EXPECT_EQ(std::string(Rec("sdh").locationKey), "USB\\VID_2109&PID_0817\\0000:00:14.0-3-2\\3_3");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    CIniFile saved(file);
    std::vector<std::string> keys, values;
    ASSERT_TRUE(saved.GetSection("LOGICPORT", keys, values));
    EXPECT_EQ(keys, (std::vector<std::string>{"0000:00:17.0-ata1", "USB\\VID_2109&PID_0817\\0000:00:14.0-3-1\\2_2",
                                              "USB\\VID_2109&PID_0817\\0000:00:14.0-3-2\\3_3"}));
    EXPECT_EQ(values, (std::vector<std::string>{"2", "0", "1"}));

    // Loaded by the next order locate; a 255 entry is no number.
    saved.WriteString("LOGICPORT", "USB\\VID_2109&PID_0817\\0000:00:14.0-3-2\\3_3", "255");
    CLocate next;
    next.SetLocateMode(8, 4, 0);
    EXPECT_EQ(Locate(next, "sdc"), 0);
    EXPECT_EQ(next.OrderMap().size(), 2u);
    EXPECT_EQ(Locate(next, "sdh"), 2);
}

TEST_F(LocateTest, AStateFolderThatIsNotPrivateIsRefusedWithDefaults) {
    UseTree("two-hubs", kTwoHubDisks);
    const std::string dir = StateDir();
    {
        CLocate loc;
        loc.SetLocateMode(8, 4, 0);
        Locate(loc, "sdc");
        Locate(loc, "sdd");
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/LogicLocate.ini"));
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"0777", [&] { ::chmod(dir.c_str(), 0777); }},
        {"link",
         [&] {
             std::filesystem::rename(dir, dir + ".real");
             std::filesystem::create_directory_symlink(dir + ".real", dir);
         }},
        {"foreign", [&] { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); }},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "foreign" && ::geteuid() != 0) continue;  // only root can give it away
        c.spoil();
        {
            CLocate loc;
            loc.SetLocateMode(8, 4, 0);
            EXPECT_EQ(loc.OrderFilePath(), "") << c.what;
            // The learned numbers are not read: the order starts again at 0.
            EXPECT_EQ(Locate(loc, "sdd"), 0) << c.what;
            EXPECT_NE(LogText().find("state folder refused"), std::string::npos) << c.what;
        }
        // Put the folder back; nothing was saved over the learned numbers.
        if (std::filesystem::is_symlink(dir)) {
            std::filesystem::remove(dir);
            std::filesystem::rename(dir + ".real", dir);
        }
        ::chown(dir.c_str(), ::geteuid(), ::getegid());
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(CIniFile(dir + "/LogicLocate.ini").GetInt64("LOGICPORT", "USB\\VID_2109&PID_0817\\0000:00:14.0-3-1\\3_3", -1), 1)
            << c.what;
    }
}

TEST_F(LocateTest, PortMapPatternsFirstKeyWinsAndOutOfRangeValuesAreDropped) {
    UseTree("two-hubs", kTwoHubDisks);
    root.WriteFile("PortMapCfg.ini",
                   "[USERSETTING]\r\nMODE=1\r\n"
                   "[4PORT]\r\n"
                   "0000:00:14.0-3-2_HUB2_4=3\r\n"
                   "0000:00:14.0-3-2_X_4=6\r\n"
                   "0000:00:14.0-3-1_A_1=5\r\n"
                   "0000:00:14.0-3-1_A_2=8\r\n"
                   "0000:00:14.0-3-1_3=2\r\n"
                   "0000:00:14.0-3-1\\4=1\r\n"
                   "[HINDEX]\r\n0000:00:14.0-3-1_A_1=7\r\n"
                   "[PHYNO]\r\nK_A_1=31\r\nK_A_2=32\r\n");
    CLocate loc;
    loc.SetLocateMode(8, 6, 0);
    EXPECT_EQ(loc.PortMap().size(), 4u);  // 8 is no port of eight; a key without '_' is skipped
    EXPECT_EQ(loc.PhysicalNumberMap().size(), 1u);
    struct Case {
        const char* disk;
        BYTE port;
    } cases[] = {{"sdi", 3}, {"sdb", 5}, {"sdc", kNone}, {"sdd", 2}, {"sde", kNone}, {"sdf", kNone}};
    for (const auto& c : cases) EXPECT_EQ(Locate(loc, c.disk), c.port) << c.disk;

    // MODE 0 reads the other section.
    root.WriteFile("PortMapCfg.ini", "[USERSETTING]\r\nMODE=0\r\n[4PORT]\r\n0000:00:14.0-3-1_A_1=5\r\n"
                                     "[HINDEX]\r\n0000:00:14.0-3-1_A_1=7\r\n");
    loc.SetLocateMode(8, 6, 0);
    EXPECT_EQ(Locate(loc, "sdb"), 7);
    // Without the file nothing is placed.
    std::filesystem::remove(root.HostPath("PortMapCfg.ini"));
    loc.SetLocateMode(8, 6, 0);
    Rec("sdb").diskPortNo = 4;
    loc.LocateDisk(Rec("sdb"));
    EXPECT_EQ(Rec("sdb").diskPortNo, 4);
}

TEST_F(LocateTest, PortMapPatternsReachEveryPortOfABigHub) {
    UseTree("sixteen-port", {"sdb", "sdc"});
    root.WriteFile("PortMapCfg.ini",
                   "[USERSETTING]\r\nMODE=1\r\n"
                   "[4PORT]\r\n"
                   "0000:00:14.0-2-1_A_1=3\r\n"  // comes first, and must not take port 12
                   "0000:00:14.0-2-1_A_12=5\r\n"
                   "0000:00:14.0-2-1_A_2=4\r\n");
    CLocate loc;
    loc.SetLocateMode(8, 6, 0);
    EXPECT_EQ(Locate(loc, "sdc"), 5);
    EXPECT_EQ(Locate(loc, "sdb"), 4);
}

TEST_F(LocateTest, CardReaderDisksShareTheirHubPositionThroughTheMap) {
    UseTree("card-reader", {"sdb", "sdc"});
    CLocate loc;
    loc.SetLocateMode(8, 7, 0);
    EXPECT_EQ(Locate(loc, "sdb"), 1);  // no map: the hub position
    EXPECT_EQ(Locate(loc, "sdc"), 1);
    root.WriteFile("CardReaderPortMap.ini", "[PORT_MAP]\r\nHUB_PORT_NO_1=5\r\n");
    EXPECT_EQ(Locate(loc, "sdc"), 5);
    root.WriteFile("CardReaderPortMap.ini", "[PORT_MAP]\r\nHUB_PORT_NO_1=9\r\n");
    EXPECT_EQ(Locate(loc, "sdc"), kNone);  // no tile of eight
    root.WriteFile("CardReaderPortMap.ini", "[PORT_MAP]\r\nHUB_PORT_NO_2=3\r\n");
    EXPECT_EQ(Locate(loc, "sdb"), kNone);
}

TEST_F(LocateTest, FirstFreePortKeepsAPortAlreadyHeld) {
    UseTree("two-hubs", {"sdb", "sdc", "sdd", "sde", "sdf"});
    CLocate loc;
    loc.SetLocateMode(8, 0, 0);
    records[0].diskPortNo = 0;
    records[1].diskPortNo = 1;
    records[2].diskPortNo = 3;
    loc.LocateInList(records, 4);
    EXPECT_EQ(records[4].diskPortNo, 2);
    loc.LocateInList(records, 1);
    EXPECT_EQ(records[1].diskPortNo, 1);
    for (auto& r : records) r.diskPortNo = 0;  // all held below 32 except ...
    records[3].diskPortNo = kNone;
    loc.LocateInList(records, 3);
    EXPECT_EQ(records[3].diskPortNo, 1);
}

// A test board under letter G that reports a hub and a port.
class BoardLocateTest : public LocateFixture {
  protected:
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<BoardSim::CBoardSimOpener> opener = std::make_shared<BoardSim::CBoardSimOpener>();
    ZelDeviceIo::ScopedBoardFileOpener openerGuard{opener};
    std::shared_ptr<BoardSim::CBoardSim> board = std::make_shared<BoardSim::CBoardSim>();
};

TEST_F(BoardLocateTest, HubAndPortFromTheBoardOnlyWhenBothAreInRange) {
    opener->Add('G', board);
    struct Case {
        const char* hub;
        const char* port;
        BYTE portCount;
        BYTE expect;
    } cases[] = {
        {"2", "3", 16, 10}, {"1", "1", 16, 0}, {"4", "8", 32, 31},
        // Out of range: no wrap to a far port, no port past the count.
        {"0", "3", 32, kNone}, {"1", "0", 32, kNone}, {"1", "9", 32, kNone}, {"5", "1", 32, kNone},
        {"3", "1", 16, kNone},
    };
    for (const auto& c : cases) {
        board->SetLocation(c.hub, c.port);
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 4);
        rec.diskLetters[0] = 'G';
        CStm32CMD cmd;
        rec.pCmd = &cmd;
        CLocate loc;
        loc.SetLocateMode(c.portCount, 5, 0);
        loc.LocateDisk(rec);
        EXPECT_EQ(rec.diskPortNo, c.expect) << "hub " << c.hub << " port " << c.port;
    }
    EXPECT_NE(LogText().find("board reports hub 0 port 3"), std::string::npos);
}

TEST_F(LocateTest, SpeedTextsPerBus) {
    UseTree("usb-speeds", {"sdb", "sdc", "sdd", "sde", "sdf", "sdg"});
    struct Case {
        const char* disk;
        const char* text;
    } cases[] = {{"sdb", "USB2.00"}, {"sdg", "USB2.10"},   {"sdc", "USB3.00"},
                 {"sdd", "USB3.Gen2"}, {"sde", "USB3.Gen1"}, {"sdf", "USB3.Gen2"}};
    for (const auto& c : cases) {
        drivewatch::FillUsbSpeedText(Rec(c.disk), Rec(c.disk).diskPhyNo);
        EXPECT_STREQ(Rec(c.disk).usbSpeedText, c.text) << c.disk;
    }
}

TEST_F(LocateTest, SpeedTextOfOtherBusesAndOfUnlocatedDrives) {
    // A copy of a tree whose one USB device lost its vendor ID: found on USB, not located.
    const std::string tree = root.Host() + "/tree";
    std::filesystem::copy(testsupport::SysfsTree("sata-nvme"), tree,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::remove(tree + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/idVendor");
    UseTree(tree, {"sda", "nvme0n1", "sdb"});
    drivewatch::FillUsbSpeedText(Rec("sda"), 0);
    EXPECT_STREQ(Rec("sda").usbSpeedText, "USB0.00");
    drivewatch::FillUsbSpeedText(Rec("nvme0n1"), 1);
    EXPECT_STREQ(Rec("nvme0n1").usbSpeedText, "USB0.00");
    std::memset(Rec("sdb").usbSpeedText, 'x', DISK_INFO_TEXT_LEN);
    drivewatch::FillUsbSpeedText(Rec("sdb"), 2);
    EXPECT_EQ(std::string(Rec("sdb").usbSpeedText, DISK_INFO_TEXT_LEN), std::string(DISK_INFO_TEXT_LEN, '\0'));
}

TEST_F(LocateTest, TheWatcherDrivesItsLocatorThroughTheSeam) {
    UseTree("two-hubs", kTwoHubDisks);
    auto owned = std::make_unique<CLocate>();
    CLocate* loc = owned.get();
    {
        CTessoly watcher(std::move(owned));
        watcher.SetLocateMode(3, 0, 8);
        EXPECT_EQ(loc->Mode(), 3);
        EXPECT_EQ(loc->HubList().size(), 2u);
        watcher.SetLocateMode(4, 0, 8);
        EXPECT_EQ(Locate(*loc, "sdb"), 0);
    }
    // Unloading saved the order numbers; the watcher's delete removes them.
    const std::string file = StateDir() + "/LogicLocate.ini";
    ASSERT_TRUE(std::filesystem::exists(file));
    CTessoly next(std::make_unique<CLocate>());
    EXPECT_EQ(next.DeletePortFile(), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
