// A scan stage's surroundings for tests: the fixture tool tree with an
// example drive's settings, its flash configuration, extended record and the
// two device-information records (normal and SLC), and the main controller's
// command set opened on a simulated drive with a fake clock.
#pragma once

#include <memory>
#include <string>

#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "drivemodel/DeviceInfo.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/SimulatedDrives.h"

namespace scantest {

class ScanTest : public prodtest::ProductionTest {
  protected:
    static constexpr int kDisk = 3;

    void SetUp() override {
        ProductionTest::SetUp();
        plat::Drives().Clear();
        opener = std::make_shared<TarqSim::TarqSimOpener>();
        openerGuard = std::make_unique<plat::ScopedDeviceOpener>(opener);
        simDrive = std::make_shared<TarqSim::TarqSimDrive>();
        OpenCmd();
        Load("N18A-2x2x2x4");
    }
    void TearDown() override {
        simDrive->ReleaseHang();
        normal.reset();
        slc.reset();
        cmd.reset();
        openerGuard.reset();
        plat::Drives().Clear();
        flash.reset();
        ProductionTest::TearDown();
    }

    // The loaded example drive on the simulated controller (its NAND model,
    // seeded factory-bad blocks, bit flips at flipRate), with the command set opened on it afresh.
    // flipRate: bit flips per page read of a fresh block (0: none).
    void AttachExampleDrive(std::uint64_t seed, double flipRate) {
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, seed);
        setup.params.flipRate = flipRate;
        // Whole pages are compared: no bad columns, factory-bad blocks kept.
        for (auto& die : setup.defects) die.badColumns.clear();
        simDrive = testsupport::MakeSimDrive(setup, 2);
        OpenCmd();
    }

    // The command set on simDrive under kDisk, one try per exchange.
    void OpenCmd() {
        opener->AttachDisk(kDisk, simDrive);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(cmd->Init(&b), 1);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    }

    // The drive's settings, flash configuration and records.
    void Load(const std::string& name) {
        UseDrive(name, 2, kDisk);
        flash = devgen::FixtureFlash(drive->part.flashId);
        ASSERT_TRUE(GetExtendFlashInfo(drive->FlashSelect(), drive->part.flashId, &ext));
        normal = std::make_unique<_STR_DEVICE_INFO>();
        slc = std::make_unique<_STR_DEVICE_INFO>();
        std::string reason;
        ASSERT_TRUE(InitDeviceInfo(normal.get(), &rec, 1, 1, flash.get(), &ext, &reason)) << reason;
        ASSERT_TRUE(InitDeviceInfo(slc.get(), &rec, 0, 1, flash.get(), &ext, &reason)) << reason;
    }

    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<TarqSim::TarqSimOpener> opener;
    std::unique_ptr<plat::ScopedDeviceOpener> openerGuard;
    std::shared_ptr<TarqSim::TarqSimDrive> simDrive;
    std::unique_ptr<CTarqCMD> cmd;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_EXTEND_FLASH_INFO ext{};
    std::unique_ptr<_STR_DEVICE_INFO> normal;
    std::unique_ptr<_STR_DEVICE_INFO> slc;
};

}  // namespace scantest
