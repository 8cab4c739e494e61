// Port location on a recorded device tree: simulated main-controller drives
// behind CTarqCMD under disk numbers 0, 1, ..., each standing for one block
// device of the tree, in a tool root and a state folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "drivewatch/DiskInfo.h"
#include "drivewatch/Locate.h"
#include "drivewatch/WatchLog.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "platform/sysfs.h"
#include "platform/tempdir.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/TempToolRoot.h"

namespace locate_test {

class LocateFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* prev = std::getenv("XDG_STATE_HOME")) savedState_ = prev;
        ::setenv("XDG_STATE_HOME", (root.Host() + "/state").c_str(), 1);
        std::filesystem::create_directories(root.HostPath("log"));
        plat::Drives().Clear();
        resolver_ = plat::AddNodeResolver([this](const std::string& node, std::string& name) {
            const std::string prefix = "tarqsim";
            if (node.compare(0, prefix.size(), prefix) != 0) return false;
            std::size_t n = std::strtoul(node.c_str() + prefix.size(), nullptr, 10);
            if (n >= disks_.size()) return false;
            name = disks_[n];
            return true;
        });
    }
    void TearDown() override {
        for (auto& r : records) {
            if (r.pCmd == nullptr) continue;
            r.pCmd->CloseDevice();
            delete r.pCmd;
        }
        records.clear();
        plat::RemoveNodeResolver(resolver_);
        plat::SetSysfsRoot(std::string());
        plat::Drives().Clear();
        if (savedState_) ::setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }

    // The tree and its block devices; disk number i is disks[i], a simulated
    // drive opened through CTarqCMD, its record as the validity test leaves it.
    void UseTree(const std::string& tree, const std::vector<std::string>& disks) {
        plat::SetSysfsRoot(tree.find('/') == std::string::npos ? testsupport::SysfsTree(tree) : tree);
        disks_ = disks;
        for (std::size_t i = 0; i < disks.size(); ++i) {
            opener_->AttachDisk(static_cast<int>(i), std::make_shared<TarqSim::TarqSimDrive>());
            _STR_DISK_INFO rec;
            InitDiskInfo(rec, static_cast<BYTE>(i));
            auto* cmd = new CTarqCMD();
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            EXPECT_EQ(cmd->Init(&b), 1);
            EXPECT_EQ(cmd->OpenDevice(static_cast<int>(i), "", 1), 1);
            rec.pCmd = cmd;
            records.push_back(rec);
        }
    }
    _STR_DISK_INFO& Rec(const std::string& disk) {
        for (std::size_t i = 0; i < disks_.size(); ++i)
            if (disks_[i] == disk) return records[i];
        ADD_FAILURE() << "no disk " << disk;
        return records.front();
    }
    // Locates the drive on its own, from unlocated, and gives its port.
    BYTE Locate(drivewatch::CLocate& loc, const std::string& disk) {
        _STR_DISK_INFO& rec = Rec(disk);
        rec.diskPortNo = DISK_INFO_NOT_LOCATED;
        loc.LocateDisk(rec);
        return rec.diskPortNo;
    }
    std::string StateDir() {
        std::string dir, error;
        EXPECT_TRUE(plat::StateToolDir(dir, &error)) << error;
        return dir;
    }
    // Every line of today's watcher log, decoded.
    std::string LogText() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(root.HostPath("log")))
            all += drivewatch::CWatchLog::ComplementText(testsupport::ReadHostFile(e.path().string()));
        return all;
    }

    testsupport::TempToolRoot root;
    std::vector<_STR_DISK_INFO> records;

  private:
    std::optional<std::string> savedState_;
    int resolver_ = 0;
    std::vector<std::string> disks_;
    std::shared_ptr<TarqSim::TarqSimOpener> opener_ = std::make_shared<TarqSim::TarqSimOpener>();
    plat::ScopedDeviceOpener openerGuard_{opener_};
};

}  // namespace locate_test
