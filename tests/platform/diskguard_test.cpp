/*
 * Checks the gate that a destructive disk job has to pass: the serial read at the port must match
 * the one the disk behind a number answers, and that disk must not be in use. The parsers beneath
 * the gate, for the mount table and the IDENTIFY page, are fed fixed text and bytes first. The
 * guard and offline tests then run on a temporary image file entered in the process-wide Drives()
 * and DiskImages(), with log lines caught in a vector, so whatever a test registers has to be
 * given back. Two tests put the Linux backend before real nodes of the host.
 */
#include "platform/diskguard.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/driveregistry.h"
#include "platform/logsink.h"

namespace {

// The optional fields before the lone hyphen vary in number: one in the first row, two in the
// second, none in the third. The source therefore has to be found from the hyphen, not by a fixed
// column.
TEST(MountInfo, ParsesDevicesPathsAndSources) {
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "40 22 8:17 / /media/my\\040disk rw master:3 shared:9 - vfat /dev/sdb1 rw\n"
        "41 22 0:5 / /proc rw - proc proc rw\n"
        "garbage line\n"
        "42 22 8:18 / /mnt rw\n";  // no separator: skipped
    const auto m = plat::ParseMountInfo(text);
    // An assertion, because the lines below index the vector and would read past its end if a row
    // were missing.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].major, 8u);
    EXPECT_EQ(m[0].minor, 2u);
    EXPECT_EQ(m[0].mountPoint, "/");
    EXPECT_EQ(m[0].source, "/dev/sda2");
    EXPECT_EQ(m[1].minor, 17u);
    // The text holds a backslash and 040, the octal code the kernel writes for a space in a path,
    // since a bare space would end the field.
    EXPECT_EQ(m[1].mountPoint, "/media/my disk");
    EXPECT_EQ(m[1].source, "/dev/sdb1");
    EXPECT_EQ(m[2].mountPoint, "/proc");
}

TEST(MountInfo, ThisProcessSeesItsRoot) {
    std::ifstream f("/proc/self/mountinfo");
    // Read to the end by iterators: files under /proc report a size of zero, so a buffer sized
    // from the file length would stay empty.
    std::string text((std::istreambuf_iterator<char>(f)), {});
    bool root = false;
    for (const auto& e : plat::ParseMountInfo(text)) root = root || e.mountPoint == "/";
    EXPECT_TRUE(root);
}

TEST(IdentifySerialText, SwapsBytePairsAndTrims) {
    unsigned char page[512] = {};
    const std::string serial = "   SN0042ABCD        ";  // as a drive pads it, 20 characters
    // IDENTIFY keeps its strings in 16-bit words with the first character in the high byte, and
    // the serial fills bytes 20 to 39. With three leading blanks the S at index 3 lands in
    // page[22] and the blank before it in page[23]. Trimming before the swap would shift the
    // pairs.
    for (int i = 0; i < 20; i += 2) {
        page[20 + i] = static_cast<unsigned char>(serial[static_cast<std::size_t>(i) + 1]);
        page[20 + i + 1] = static_cast<unsigned char>(serial[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(plat::IdentifySerial(page), "SN0042ABCD");
}

// A registered image under a disk number, given back at the end.
class GuardTest : public ::testing::Test {
  protected:
    // kDisk + 1 serves as the unknown number below, so it must stay unregistered; the offline test
    // also looks for 9301 as text in the log.
    static constexpr int kDisk = 9301;
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "station-guard-XXXXXX").string();
        // mkdtemp writes the chosen name over the Xs, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        image_ = dir_ + "/disk.img";
        std::ofstream(image_) << std::string(4096, '\0');
        plat::Drives().SetPhysical(kDisk, "/dev/sg-sim");
        // The image path ties the two registries together: it is the block node of kDisk and also
        // the key under which DiskImages() holds the serial.
        plat::Drives().SetPhysicalBlock(kDisk, image_);
        plat::DiskImages().Register(image_, "SN0042ABCD");
        plat::SetLogSink([this](std::string_view l) { log_.emplace_back(l); });
    }
    void TearDown() override {
        // The sink captures this, so it has to go before the fixture is destroyed; a later log
        // line would otherwise be appended to a dead vector.
        plat::SetLogSink({});
        plat::DiskImages().Unregister(image_);
        plat::Drives().RemovePhysical(kDisk);
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
    std::string image_;
    std::vector<std::string> log_;
};

TEST_F(GuardTest, VerdictsAndTheirLogLines) {
    struct Case {
        const char* name;
        std::string portSerial;
        std::string mountPoint;
        int disk;
        plat::GuardVerdict want;
    };
    // The foreign serial differs from SN0042ABCD in its last letter alone, so comparing a mere
    // prefix would be caught.
    const Case cases[] = {
        {"same drive, idle", "SN0042ABCD", "", kDisk, plat::GuardVerdict::Allowed},
        {"padding ignored", "  SN0042ABCD  ", "", kDisk, plat::GuardVerdict::Allowed},
        {"another drive", "SN0042ABCE", "", kDisk, plat::GuardVerdict::ForeignSerial},
        {"port read nothing", "", "", kDisk, plat::GuardVerdict::NoSerial},
        {"mounted", "SN0042ABCD", "/media/usb", kDisk, plat::GuardVerdict::InUse},
        {"root file system", "SN0042ABCD", "/", kDisk, plat::GuardVerdict::InUse},
        {"unknown number", "SN0042ABCD", "", kDisk + 1, plat::GuardVerdict::NoBlockNode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        // The registration outlives a case, so the mount point is set every time; an empty one
        // undoes what the case before left.
        plat::DiskImages().SetMountPoint(image_, c.mountPoint);
        EXPECT_EQ(plat::GuardDestructive(c.disk, c.portSerial, "format"), c.want);
        // Permission is silent, while a refusal leaves exactly one line that names both the job
        // and the verdict.
        if (c.want == plat::GuardVerdict::Allowed) {
            EXPECT_TRUE(log_.empty());
        } else {
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_NE(log_[0].find("\"format\""), std::string::npos) << log_[0];
            EXPECT_NE(log_[0].find(plat::GuardVerdictName(c.want)), std::string::npos) << log_[0];
        }
    }
}

// An image registered with its drive's answer follows the serial the drive
// holds at each question, as a disk does: taken after a change, refused on
// the one it had before, and on none.
TEST_F(GuardTest, ImageAnswersTheSerialItsDriveHoldsNow) {
    std::string answer = "TQSIMPORT0001";
    // Registering the path again replaces the fixed serial from SetUp. The callback reads answer
    // by reference, so the assignments below reach the next question without a new registration.
    plat::DiskImages().Register(image_, [&answer] { return answer; });
    EXPECT_EQ(plat::GuardDestructive(kDisk, "TQSIMPORT0001", "format"), plat::GuardVerdict::Allowed);
    answer = "AA0000000001";
    EXPECT_EQ(plat::GuardDestructive(kDisk, "AA0000000001", "format"), plat::GuardVerdict::Allowed);
    EXPECT_EQ(plat::GuardDestructive(kDisk, "TQSIMPORT0001", "format"), plat::GuardVerdict::ForeignSerial);
    answer.clear();
    EXPECT_EQ(plat::GuardDestructive(kDisk, "AA0000000001", "format"), plat::GuardVerdict::NoSerial);
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("answered an empty serial"), std::string::npos) << log_.back();
}

TEST_F(GuardTest, ImageWithoutRegisteredSerialIsRefused) {
    // The block node still leads to the image and just the serial is gone, hence NoSerial and not
    // NoBlockNode.
    plat::DiskImages().Unregister(image_);
    EXPECT_EQ(plat::GuardDestructive(kDisk, "SN0042ABCD", "format"), plat::GuardVerdict::NoSerial);
}

TEST_F(GuardTest, ANodeThatIsNoBlockDeviceIsRefused) {
    plat::Drives().SetPhysicalBlock(kDisk, "/dev/null");
    // /dev/null answers no IDENTIFY: refused before anything else is asked.
    EXPECT_NE(plat::GuardDestructive(kDisk, "SN0042ABCD", "format"), plat::GuardVerdict::Allowed);
    plat::LinuxDiskHost linuxHost;
    // InUse answers with a reason, and an empty text means free; a node that is no disk must
    // therefore not come back empty.
    EXPECT_NE(linuxHost.InUse("/dev/null"), "");
    std::string why;
    EXPECT_FALSE(linuxHost.TakeOffline("/dev/null", 2000, why));
    EXPECT_NE(why.find("not a block device"), std::string::npos) << why;
}

// The host's own root disk, on hosts whose root file system lies on a block
// device: the Linux backend must see it as in use from the real mount table
// and sysfs. Only InUse is asked; nothing is done to the disk.
TEST(LinuxDiskHostTest, SeesTheDiskHoldingTheRootFileSystemAsInUse) {
    std::ifstream f("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    unsigned major = 0, minor = 0;
    // There is no break, so with several rows for the root the last one counts.
    for (const auto& e : plat::ParseMountInfo(text))
        if (e.mountPoint == "/") major = e.major, minor = e.minor;
    // The kernel gives major 0 to file systems without a block device of their own, such as tmpfs
    // or overlay.
    if (major == 0) GTEST_SKIP() << "the root file system is not on a block device";
    // The disk: the device itself, or the parent of a partition.
    const std::string sys = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(sys, ec);
    if (ec) GTEST_SKIP() << "no " << sys;
    // sysfs puts a partition's folder inside its disk's and gives it a file named partition. For
    // 8:2 the link ends in sda/sda2, so the parent yields /dev/sda.
    if (std::filesystem::exists(real / "partition")) real = real.parent_path();
    const std::string node = "/dev/" + real.filename().string();
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no node " << node;
    plat::LinuxDiskHost host;
    const std::string use = host.InUse(node);
    EXPECT_NE(use, "") << node;
    EXPECT_TRUE(use.find("root file system") != std::string::npos || use.find("held by") != std::string::npos)
        << use;
    EXPECT_EQ(host.HeldBeyondMounts(node), use) << "no unmount frees the root disk";
}

TEST_F(GuardTest, OfflineRunsOnlyAfterTheGuard) {
    EXPECT_EQ(plat::OfflineDisk(kDisk, "OTHER", 1000), plat::OfflineResult::Refused);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image_), 0);

    EXPECT_EQ(plat::OfflineDisk(kDisk, "SN0042ABCD", 1000), plat::OfflineResult::Done);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image_), 1);

    // Unmounting is the offline step's own job; the root file system is not.
    plat::DiskImages().SetMountPoint(image_, "/media/drive");
    // A plain mount makes GuardDestructive answer InUse, yet here the call goes through and the
    // count rises from 1 to 2. With the root mount it is refused and the count stays at 2.
    EXPECT_EQ(plat::OfflineDisk(kDisk, "SN0042ABCD", 1000), plat::OfflineResult::Done);
    plat::DiskImages().SetMountPoint(image_, "/");
    EXPECT_EQ(plat::OfflineDisk(kDisk, "SN0042ABCD", 1000), plat::OfflineResult::Refused);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image_), 2);
    plat::DiskImages().SetMountPoint(image_, "");

    // The mount point was emptied first, since a refusal would hide the failure wanted here. The
    // failed attempt still counts as a call, which makes three.
    plat::DiskImages().FailOffline(image_, true);
    log_.clear();
    EXPECT_EQ(plat::OfflineDisk(kDisk, "SN0042ABCD", 1000), plat::OfflineResult::Failed);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image_), 3);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("offline of disk 9301"), std::string::npos) << log_[0];
}

TEST(DriveRegistryBlock, BlockNodeGoesWithThePhysicalEntry) {
    plat::DriveRegistry r;
    std::string node;
    r.SetPhysical(3, "/dev/sg3");
    r.SetPhysicalBlock(3, "/dev/sdc");
    ASSERT_TRUE(r.FindPhysicalBlock(3, node));
    EXPECT_EQ(node, "/dev/sdc");
    r.RemovePhysical(3);
    EXPECT_FALSE(r.FindPhysicalBlock(3, node));
    // Number 4 has a block node but no physical entry, so Clear has to empty the block nodes
    // themselves and not just follow the physical ones.
    r.SetPhysicalBlock(4, "/dev/sdd");
    r.Clear();
    EXPECT_FALSE(r.FindPhysicalBlock(4, node));
}

}  // namespace
