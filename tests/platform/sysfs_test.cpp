/*
 * Tests the reading of a sysfs tree, and the way from a device node to its block entry, on a small
 * imitation built in a temporary folder. The fixture lays out device folders and attribute files,
 * then the class links that lead to them, and each test opens a plat::CSysfs on that root. Paths
 * given to it and results from it are relative to the root, and links must not lead out of it.
 * Node resolvers and the root override are settings outside the CSysfs object, so the tests that
 * change them put them back.
 */
#include "platform/sysfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TempToolRoot.h"

namespace fs = std::filesystem;

namespace {

// A small device tree: one disk behind a SCSI device, its generic node, a
// partition, an NVMe controller with one namespace, and a file of the host
// outside the tree that links try to reach.
class SysfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root is one level below the temporary folder, so "secret" lies beside the tree,
        // where a link that escapes would find it.
        root = tmp.Host() + "/sys";
        const std::string scsi = "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
        tmp.WriteFile("sys/" + scsi + "/block/sda/sda1/partition", "1\n");
        tmp.WriteFile("sys/" + scsi + "/block/sda/size", "  2048 \nsecond line\n");
        tmp.WriteFile("sys/" + scsi + "/bDeviceClass", "09\n");
        tmp.WriteFile("sys/" + scsi + "/scsi_generic/sg1/dev", "21:1\n");
        tmp.WriteFile("sys/devices/pci0000:00/0000:01:00.0/nvme/nvme0/nvme0n1/size", "4096\n");
        tmp.WriteFile("secret", "host file\n");
        Link("sys/class/block/sda", "../../" + scsi + "/block/sda");
        Link("sys/class/block/sda1", "../../" + scsi + "/block/sda/sda1");
        Link("sys/" + scsi + "/scsi_generic/sg1/device", "../../../1:0:0:0");
        Link("sys/class/scsi_generic/sg1", "../../" + scsi + "/scsi_generic/sg1");
        Link("sys/class/nvme/nvme0", "../../devices/pci0000:00/0000:01:00.0/nvme/nvme0");
        Link("sys/class/block/nvme0n1", "../../devices/pci0000:00/0000:01:00.0/nvme/nvme0/nvme0n1");
        // Has more ".." steps than the link is deep, so it would climb out of the tree unless the
        // climb stops at the root.
        Link("sys/escape", "../../../../../../../../secret");
        Link("sys/absolute", tmp.Host() + "/secret");
        Link("sys/loop", "loop");
        scsiDir = scsi;
    }
    // The target is stored as given, relative to the link's own folder, and need not exist. That
    // allows a link to itself such as "loop".
    void Link(const std::string& rel, const std::string& target) {
        fs::create_directories(fs::path(tmp.HostPath(rel)).parent_path());
        fs::create_symlink(target, tmp.HostPath(rel));
    }

    testsupport::TempToolRoot tmp;
    std::string root;
    std::string scsiDir;
};

TEST_F(SysfsTest, ReadsTrimmedFirstLineAndNumbers) {
    plat::CSysfs sys(root);
    std::string v;
    ASSERT_TRUE(sys.ReadAttr("class/block/sda/size", v));
    // The file holds "  2048 " and a second line: the blanks around the number and everything
    // after the first line are dropped.
    EXPECT_EQ(v, "2048");
    unsigned long n = 0;
    ASSERT_TRUE(sys.ReadNumber(scsiDir + "/bDeviceClass", 16, n));
    EXPECT_EQ(n, 9u);
    EXPECT_FALSE(sys.ReadNumber(scsiDir + "/block/sda/sda1/missing", 10, n));
    EXPECT_TRUE(sys.IsDir("class/block/sda"));
    EXPECT_FALSE(sys.IsDir("class/block/sda/size"));
    // The names come back sorted, so they can be compared in a fixed order.
    EXPECT_EQ(sys.List("class/block"), (std::vector<std::string>{"nvme0n1", "sda", "sda1"}));
}

TEST_F(SysfsTest, LinksStayInsideTheRoot) {
    plat::CSysfs sys(root);
    // Climbing past the root stops at the root, an absolute target starts there:
    // neither reaches the host's file beside the tree.
    std::string v;
    EXPECT_FALSE(sys.ReadAttr("escape", v));
    EXPECT_FALSE(sys.ReadAttr("absolute", v));
    // The real path is relative to the root with its links replaced, and an empty path means the
    // root itself. Leading ".." steps are absorbed at the root, so "../../class" is the same as
    // "class".
    struct Case {
        std::string rel;
        bool found;
        std::string real;
    } cases[] = {
        {"class/block/sda1", true, scsiDir + "/block/sda/sda1"},
        {"../../class/./block/../block/sda", true, scsiDir + "/block/sda"},
        {"", true, ""},
        {"escape", false, ""},
        {"absolute", false, ""},
        {"loop", false, ""},
        {"class/block/sdz", false, ""},
    };
    // The kernel's resolution and the walk by hand agree.
    for (const auto& c : cases) {
        // Both ways must give the same answer, because a caller cannot tell which of them served a
        // lookup.
        std::string fast = "unset", walked = "unset";
        EXPECT_EQ(sys.Resolve(c.rel, fast), c.found) << c.rel;
        EXPECT_EQ(sys.ResolveByWalk(c.rel, walked), c.found) << c.rel;
        if (c.found) {
            EXPECT_EQ(fast, c.real) << c.rel;
            EXPECT_EQ(walked, c.real) << c.rel;
        }
    }
    std::string real;
    EXPECT_FALSE(plat::CSysfs(root + "/missing").Resolve("", real));
}

TEST_F(SysfsTest, NodesLeadToTheirBlockEntry) {
    plat::CSysfs sys(root);
    // A partition keeps its own entry below the disk. A generic node leads to the disk of the same
    // SCSI device, and an NVMe controller to its namespace. A name without "/dev/" or with ".." in
    // it is refused.
    struct Case {
        const char* node;
        const char* entry;  // empty: not found
    } cases[] = {
        {"/dev/sda", "/block/sda"},       {"/dev/sg1", "/block/sda"},
        {"/dev/sda1", "/block/sda/sda1"}, {"/dev/nvme0", "nvme0n1"},
        {"/dev/nvme0n1", "nvme0n1"},      {"/dev/sdz", ""},
        {"/dev/../sda", ""},              {"sda", ""},
    };
    for (const auto& c : cases) {
        std::string entry;
        bool found = plat::ResolveBlockNode(sys, c.node, entry);
        EXPECT_EQ(found, c.entry[0] != 0) << c.node;
        if (found) {
            EXPECT_EQ(entry.substr(entry.size() - std::string(c.entry).size()), c.entry) << c.node;
        }
    }
}

TEST_F(SysfsTest, AddedResolversComeFirstAndGo) {
    plat::CSysfs sys(root);
    // The resolver turns a node into a block name and is asked before the built-in lookup, so it
    // can even redirect /dev/sda. Its answer is still checked: "../sda" is turned down although
    // the resolver returned true.
    int id = plat::AddNodeResolver([](const std::string& node, std::string& name) {
        if (node == "sim7") name = "sda1";
        else if (node == "/dev/sda") name = "nvme0n1";
        else if (node == "sim8") name = "../sda";
        else return false;
        return true;
    });
    std::string entry;
    ASSERT_TRUE(plat::ResolveBlockNode(sys, "sim7", entry));
    EXPECT_EQ(plat::SysfsBaseName(entry), "sda1");
    ASSERT_TRUE(plat::ResolveBlockNode(sys, "/dev/sda", entry));
    EXPECT_EQ(plat::SysfsBaseName(entry), "nvme0n1");
    EXPECT_FALSE(plat::ResolveBlockNode(sys, "sim8", entry));
    // Once removed, sim7 is unknown again and /dev/sda falls back to its own entry.
    plat::RemoveNodeResolver(id);
    EXPECT_FALSE(plat::ResolveBlockNode(sys, "sim7", entry));
    ASSERT_TRUE(plat::ResolveBlockNode(sys, "/dev/sda", entry));
    EXPECT_EQ(plat::SysfsBaseName(entry), "sda");
}

// The kernel turns a ".." inside the root down when any rename on the machine
// raced the lookup; a busy station renames files all the time (logs, saved
// tables, other programs), and every sysfs link climbs with "..".
TEST_F(SysfsTest, ReadsThroughLinksHoldWhileFilesAreRenamedElsewhere) {
    plat::CSysfs sys(root);
    // The renamed file lies outside the sysfs root, so the tree being read does not change and a
    // failed read can only come from the disturbance.
    const std::string a = tmp.WriteFile("renamed-a", "x"), b = tmp.HostPath("renamed-b");
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> renames{0};
    std::thread renamer([&] {
        while (!stop.load()) {
            std::rename(a.c_str(), b.c_str());
            std::rename(b.c_str(), a.c_str());
            renames.fetch_add(2);
        }
    });
    unsigned long reads = 0, failed = 0;
    std::string v, real;
    // Enough reads to overlap many renames, however the threads are scheduled.
    while (reads < 2000 || renames.load() < 20000) {
        ++reads;
        // A wrong value counts as a failure just like a refused read. The loop needs both 2000
        // reads and 20000 renames, so neither thread can finish before the other has done real
        // work.
        if (!sys.ReadAttr("class/block/sda/size", v) || v != "2048") ++failed;
        if (!sys.Resolve("class/block/sda1", real) || real != scsiDir + "/block/sda/sda1") ++failed;
    }
    stop.store(true);
    renamer.join();
    EXPECT_EQ(failed, 0u) << "of " << reads << " reads during " << renames.load() << " renames";
}

TEST(SysfsRootTest, OverrideThenEnvironmentThenSys) {
    ::unsetenv("STATION_SYSFS_ROOT");
    // An empty override means none is set, which lets the environment variable decide, and "/sys"
    // applies when that is missing too.
    plat::SetSysfsRoot("");
    EXPECT_EQ(plat::SysfsRoot(), "/sys");
    ::setenv("STATION_SYSFS_ROOT", "/tmp/tree", 1);
    EXPECT_EQ(plat::SysfsRoot(), "/tmp/tree");
    plat::SetSysfsRoot("/fixture/");
    // The override wins although the variable is still set, and its trailing slash is dropped so
    // that joined paths do not get two.
    EXPECT_EQ(plat::SysfsRoot(), "/fixture");
    // The setting belongs to the whole process, so it is cleared for the tests that run after this
    // one.
    plat::SetSysfsRoot("");
    ::unsetenv("STATION_SYSFS_ROOT");
}

}  // namespace
