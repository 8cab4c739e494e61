/*
 * Checks how block devices are read from a sysfs tree and turned into drive numbers and letters.
 * HandTree writes a small tree on disk and Host fills it with one machine's devices; the fact
 * tests read it back and work out which disks the system itself uses. The number tests skip the
 * tree and feed made-up facts through Numbers into one CDriveNumbers table, whose state carries
 * over from update to update, then look at what Fill puts in a drive registry. The last test
 * starts and stops the device listener.
 */
#include "drivewatch/DeviceFacts.h"
#include "drivewatch/DriveNumbers.h"
#include "drivewatch/UdevSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempToolRoot.h"

namespace fs = std::filesystem;

namespace {

// A device tree written by hand: block devices with the attributes the
// facts are read from, linked from class/block and dev/block as the kernel
// links them.
class HandTree {
  public:
    const std::string& Root() const { return root_.Host(); }

    // A whole disk at devices/<parent>/block/<name>.
    void Disk(const std::string& parent, const std::string& name, const std::string& dev,
              std::map<std::string, std::string> attrs = {}) {
        const std::string rel = "devices/" + parent + "/block/" + name;
        // emplace does not replace an existing key, so a "dev" given in attrs would win over the
        // parameter.
        attrs.emplace("dev", dev);
        Write(rel, attrs);
        Link(name, rel, dev);
    }
    // The disk must have been added before, since DiskPath throws for an unknown name. The
    // partition number is the last character of the name, "sda2" giving "2", so this holds for
    // one-digit partitions.
    void Partition(const std::string& disk, const std::string& name, const std::string& dev) {
        const std::string rel = DiskPath(disk) + "/" + name;
        Write(rel, {{"dev", dev}, {"partition", name.substr(name.size() - 1)}});
        Link(name, rel, dev);
    }
    // The empty key makes Write treat rel itself as the file instead of a directory of attributes.
    void Attr(const std::string& rel, const std::string& value) { Write(rel, {{"", value}}); }
    void Slave(const std::string& holder, const std::string& slave) {
        fs::create_directories(Root() + "/" + DiskPath(holder) + "/slaves");
        // The target is relative to the slaves directory: five steps up lead from
        // devices/virtual/block/dm-0/slaves to the root. The count fits only a holder whose parent
        // is a single path part, such as "virtual"; a deeper one would get a dangling link.
        fs::create_directory_symlink("../../../../../class/block/" + slave,
                                     Root() + "/" + DiskPath(holder) + "/slaves/" + slave);
    }
    std::string DiskPath(const std::string& name) const { return paths_.at(name); }

  private:
    void Write(const std::string& rel, const std::map<std::string, std::string>& attrs) {
        for (const auto& [k, v] : attrs) {
            const std::string file = Root() + "/" + rel + (k.empty() ? "" : "/" + k);
            fs::create_directories(fs::path(file).parent_path());
            // The temporary stream is closed at the end of the statement, so the value is on disk
            // before a test reads it. The newline matches how sysfs ends its attributes.
            std::ofstream(file) << v << "\n";
        }
    }
    // Both links sit two directories below the root, hence the same "../../" target. One is found
    // by name, the other by device number such as "8:17", which is how a mount entry leads to its
    // disk.
    void Link(const std::string& name, const std::string& rel, const std::string& dev) {
        paths_[name] = rel;
        fs::create_directories(Root() + "/class/block");
        fs::create_directories(Root() + "/dev/block");
        fs::create_directory_symlink("../../" + rel, Root() + "/class/block/" + name);
        fs::create_directory_symlink("../../" + rel, Root() + "/dev/block/" + dev);
    }

    testsupport::TempToolRoot root_;
    std::map<std::string, std::string> paths_;
};

// A host: a system disk (root on sda2 through a device-mapper volume, swap
// on sda3), a USB disk with a partition, a USB CD-ROM and a loop device.
struct Host : HandTree {
    Host() {
        Disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:0", {{"diskseq", "1"}});
        // "/block/sda" is 10 characters, so cutting them leaves the SCSI device directory 0:0:0:0,
        // where the type attribute lives. Type 0 is a disk; sr0 below gets 5, a CD-ROM.
        Attr(DiskPath("sda").substr(0, DiskPath("sda").size() - 10) + "/type", "0");
        Partition("sda", "sda2", "8:2");
        Partition("sda", "sda3", "8:3");
        Disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0", "sdb", "8:16",
             {{"diskseq", "7"}, {"removable", "1"}, {"size", "2048"}});
        Partition("sdb", "sdb1", "8:17");
        Disk("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host2/target2:0:0/2:0:0:0", "sr0", "11:0", {{"diskseq", "9"}});
        Attr(DiskPath("sr0").substr(0, DiskPath("sr0").size() - 10) + "/type", "5");
        Disk("virtual", "loop0", "7:0", {{"diskseq", "2"}});
        Disk("virtual", "dm-0", "253:0", {{"diskseq", "3"}});
        Attr(DiskPath("dm-0") + "/dm/name", "vg-root");
        Slave("dm-0", "sda2");
    }
};

// The root file system names 253:0, the device-mapper volume, and not sda2, so the disk is reached
// only through the slaves link. The doubled backslash puts a literal \040 in the text, the
// kernel's escape for a space.
const std::string kMountinfo =
    "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
    "23 22 0:21 / /proc rw shared:2 - proc proc rw\n"
    "40 22 8:17 / /media/usb\\040stick rw shared:9 - vfat /dev/sdb1 rw\n";
const std::string kSwaps =
    "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
    "/dev/sda3                               partition\t1048572\t\t0\t\t-2\n";

}  // namespace

TEST(DeviceFacts, DisksAndCdromsWithTheirAttributesVirtualOnesLeftOut) {
    Host host;
    plat::CSysfs fs(host.Root());
    auto all = EnumerateSysfsDrives(fs);
    // sda, sdb and sr0 remain; loop0 and dm-0 live under devices/virtual.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "sda");
    const DriveFact& usb = all[1];
    EXPECT_EQ(usb.name, "sdb");
    EXPECT_EQ(usb.node, "/dev/sdb");
    EXPECT_EQ(usb.diskseq, 7u);
    EXPECT_TRUE(usb.removable);
    EXPECT_FALSE(usb.cdrom);
    EXPECT_EQ(usb.sectors, 2048u);
    ASSERT_EQ(usb.partitions.size(), 1u);
    EXPECT_EQ(usb.partitions[0].node, "/dev/sdb1");
    EXPECT_EQ(usb.partitions[0].dev, "8:17");
    EXPECT_TRUE(all[2].cdrom);
    DriveFact f;
    // A partition is no drive of its own, and a name holding a path step is refused although it
    // would lead to a real device.
    EXPECT_FALSE(ReadDriveFact(fs, "sdb1", f));
    EXPECT_FALSE(ReadDriveFact(fs, "../sdb", f));
}

TEST(DeviceFacts, SystemDisksThroughDeviceMapperSlavesAndSwap) {
    Host host;
    plat::CSysfs fs(host.Root());
    // The path is 253:0 to dm-0, its slave sda2, then the whole disk sda. sdb1 is mounted as well,
    // but under /media, which does not make sdb a system disk.
    EXPECT_EQ(SystemDisks(fs, kMountinfo, kSwaps), (std::set<std::string>{"sda"}));
    // Swap alone keeps the disk out too.
    EXPECT_EQ(SystemDisks(fs, "", kSwaps), (std::set<std::string>{"sda"}));
    EXPECT_TRUE(SystemDisks(fs, "", "Filename Type Size Used Priority\n").empty());

    // sda drops out as a system disk and sr0 because the predicate rejects its node, which leaves
    // sdb.
    auto offered = OfferableDrives(EnumerateSysfsDrives(fs), SystemDisks(fs, kMountinfo, kSwaps),
                                   [](const std::string& node) { return node != "/dev/sr0"; });
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].name, "sdb");
}

TEST(DeviceFacts, MountPointsByDeviceUnescaped) {
    auto mounts = MountsByDevice(kMountinfo);
    ASSERT_EQ(mounts.size(), 2u);  // proc has no block device
    EXPECT_EQ(mounts[1], (std::pair<std::string, std::string>{"8:17", "/media/usb stick"}));
}

namespace {

DriveFact Fact(const std::string& name, std::uint64_t seq, bool cdrom = false) {
    DriveFact f;
    f.name = name;
    f.node = "/dev/" + name;
    f.diskseq = seq;
    f.cdrom = cdrom;
    return f;
}

// Bundles the table with what its callbacks need: numbers in held count as still in use by a
// record, and log collects the lines the table reports.
struct Numbers {
    CDriveNumbers table;
    std::set<int> held;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> mounts;
    void Update(const std::vector<DriveFact>& present) {
        table.Update(present, mounts, [this](int n) { return held.count(n) != 0; },
                     [this](const std::string& line) { log.push_back(line); });
    }
};

}  // namespace

TEST(DriveNumbers, DisksAndCdromsShareOneRangeLowestFirst) {
    Numbers n;
    n.Update({Fact("sdb", 10), Fact("sr0", 11, true), Fact("sdc", 12)});
    // An entry is looked up by its diskseq, not its name, so a new disk that reuses a kernel name
    // is not taken for the old one.
    EXPECT_EQ(n.table.Number("seq:10"), 0);
    EXPECT_EQ(n.table.Number("seq:11"), 1);
    EXPECT_EQ(n.table.Number("seq:12"), 2);
    plat::DriveRegistry reg;
    n.table.Fill(reg);
    std::string node;
    EXPECT_TRUE(reg.FindCdrom(1, node));
    EXPECT_EQ(node, "/dev/sr0");
    EXPECT_FALSE(reg.FindPhysical(1, node));
    EXPECT_TRUE(reg.FindPhysical(2, node));
    EXPECT_EQ(node, "/dev/sdc");
    // The disk's block node, what formatting checks and writes: the node
    // itself, or the file a simulated drive keeps its user area in.
    EXPECT_TRUE(reg.FindPhysicalBlock(2, node));
    EXPECT_EQ(node, "/dev/sdc");
    EXPECT_FALSE(reg.FindPhysicalBlock(1, node));
    DriveFact sim = Fact("sde", 20);
    sim.blockNode = "/tmp/simdisk-sde.img";
    n.Update({Fact("sdb", 10), Fact("sr0", 11, true), Fact("sdc", 12), sim});
    n.table.Fill(reg);
    EXPECT_TRUE(reg.FindPhysicalBlock(n.table.Number("seq:20"), node));
    EXPECT_EQ(node, "/tmp/simdisk-sde.img");

    // sdb goes: its number serves the next new disk; the others keep theirs.
    n.Update({Fact("sr0", 11, true), Fact("sdc", 12), Fact("sdd", 13)});
    EXPECT_EQ(n.table.Number("seq:13"), 0);
    EXPECT_EQ(n.table.Number("seq:12"), 2);
}

TEST(DriveNumbers, HeldNumberOutlivesItsDiskAndAReattachGetsAnother) {
    Numbers n;
    n.Update({Fact("sdb", 10)});
    n.held.insert(0);
    // Pulled and put back: the kernel gives the disk a new diskseq.
    n.Update({Fact("sdb", 14)});
    // Same name, new diskseq: this is another disk to the table. Number 0 is held, so it stays
    // with the departed entry and the newcomer gets 1.
    EXPECT_EQ(n.table.Number("seq:14"), 1);
    ASSERT_NE(n.table.Find(0), nullptr);
    EXPECT_FALSE(n.table.Find(0)->present);
    plat::DriveRegistry reg;
    n.table.Fill(reg);
    std::string node;
    EXPECT_FALSE(reg.FindPhysical(0, node));  // the gone disk is not offered
    EXPECT_TRUE(reg.FindPhysical(1, node));
    // The record let go: the number is free again.
    n.held.clear();
    // Freeing happens inside Update and before new disks are numbered, so sdc gets 0 in the same
    // call.
    n.Update({Fact("sdb", 14), Fact("sdc", 15)});
    EXPECT_EQ(n.table.Find(0)->fact.diskseq, 15u);
}

TEST(DriveNumbers, ThirtyThirdDiskGetsNoNumberAndALogLine) {
    Numbers n;
    std::vector<DriveFact> many;
    // Numbers 0 to 31 go to diskseq 100 to 131. CD-ROMs, here each fifth entry, count against the
    // same limit of 32, which leaves 132, named d32, without one.
    for (int i = 0; i < 33; ++i) many.push_back(Fact("d" + std::to_string(i), 100 + static_cast<std::uint64_t>(i), i % 5 == 0));
    n.Update(many);
    EXPECT_EQ(n.table.Entries().size(), 32u);
    EXPECT_EQ(n.table.Number("seq:132"), -1);
    ASSERT_EQ(n.log.size(), 1u);
    EXPECT_NE(n.log[0].find("d32"), std::string::npos);
}

TEST(DriveNumbers, LettersForPartitionsAndMountedWholeDisksStayWhileAttached) {
    Numbers n;
    DriveFact b = Fact("sdb", 10);
    b.partitions = {{"sdb1", "/dev/sdb1", "8:17"}, {"sdb2", "/dev/sdb2", "8:18"}};
    DriveFact c = Fact("sdc", 11);
    c.dev = "8:32";
    DriveFact d = Fact("sdd", 12);  // neither partitions nor mounted: no letter
    d.dev = "8:48";
    DriveFact cd = Fact("sr0", 13, true);
    n.mounts = {{"8:32", "/mnt/whole"}, {"8:18", "/mnt/b2"}};
    n.Update({b, c, d, cd});
    // Letters start at C and follow the order of the facts: two partitions of sdb, then sdc, which
    // has no partitions but is mounted as a whole through 8:32.
    EXPECT_EQ(n.table.Letter("sdb1"), 'C');
    EXPECT_EQ(n.table.Letter("sdb2"), 'D');
    EXPECT_EQ(n.table.Letter("sdc"), 'E');
    EXPECT_EQ(n.table.Letter("sdd"), 0);
    EXPECT_EQ(n.table.Letter("sr0"), 0);
    plat::DriveRegistry reg;
    n.table.Fill(reg);
    plat::VolumeNodes v;
    // The lookup ignores case: 'd' finds the volume lettered D.
    ASSERT_TRUE(reg.FindVolume('d', v));
    EXPECT_EQ(v.volume, "/dev/sdb2");
    EXPECT_EQ(v.disk, "/dev/sdb");
    EXPECT_EQ(v.mountPoint, "/mnt/b2");

    // sdb goes; sdc keeps E, and a new partition takes the lowest free letter.
    DriveFact e = Fact("sde", 14);
    e.partitions = {{"sde1", "/dev/sde1", "8:65"}};
    n.Update({c, e});
    EXPECT_EQ(n.table.Letter("sdc"), 'E');
    EXPECT_EQ(n.table.Letter("sde1"), 'C');
    n.table.Fill(reg);
    // D belonged to sdb2 and nobody took it over; filling the same registry again must drop the
    // old volume.
    EXPECT_FALSE(reg.FindVolume('D', v));
}

TEST(DeviceMonitor, StopEventEndsTheListenerAtOnce) {
    CDeviceMonitor mon;
    if (!mon.Start(nullptr)) GTEST_SKIP() << "no netlink uevent socket in this sandbox";
    EXPECT_TRUE(mon.Running());
    EXPECT_EQ(mon.Source(), UdevDaemonRuns() ? "udev" : "kernel");
    const auto t0 = std::chrono::steady_clock::now();
    mon.Stop();
    EXPECT_FALSE(mon.Running());
    // A generous bound: it fails if Stop merely waits for the next device event, without being
    // sensitive to a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // A second start after a stop works the same.
    ASSERT_TRUE(mon.Start(nullptr));
    mon.Stop();
}
