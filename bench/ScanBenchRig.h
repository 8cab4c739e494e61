// What the scan benchmarks run on: an example drive's settings in a
// temporary tool tree, its flash configuration and device-information
// records, the simulated main-controller drive with the drive's NAND model
// (seed 5, zero NAND latency, fake clock), the command set opened on it and
// the normal-scan environment and device. ok says whether all of it came up.
#pragma once

#include <memory>
#include <string>

#include "common/SettingConf.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "production/DeviceInfo.h"
#include "production/DiskParam.h"
#include "scan/NorScanEnvir.h"
#include "scan/TarqScanDev.h"
#include "tests/production/FlashFixture.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace bench {

struct ScanRig {
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    testsupport::TempToolRoot root;
    const testsupport::ExampleDrive drive;
    std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
    plat::ScopedDeviceOpener guard{opener};
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    std::unique_ptr<CTarqCMD> cmd;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_EXTEND_FLASH_INFO ext{};
    _STR_DISK_PARAM rec{};
    _STR_DEVICE_INFO normal, slc;
    std::unique_ptr<scan::CTarqNorScanEnvir> envir;
    std::unique_ptr<scan::CTarqNorScanDev> dev;
    bool ok = false;

    explicit ScanRig(const std::string& driveName) : ScanRig(testsupport::ExampleDriveByName(driveName)) {}
    // A drive of an example part in a topology of the caller's.
    explicit ScanRig(const testsupport::ExampleDrive& example) : drive(example) {
        CSettingConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        drive.WriteSettings(root);
        drive.FillDiskParam(rec, 2, 3);
        flash = devgen::FixtureFlash(drive.part.flashId);
        if (!GetExtendFlashInfo(drive.FlashSelect(), drive.part.flashId, &ext)) return;
        if (!InitDeviceInfo(&normal, &rec, 1, 1, flash.get(), &ext)) return;
        if (!InitDeviceInfo(&slc, &rec, 0, 1, flash.get(), &ext)) return;
        sim = testsupport::MakeExampleSimDrive(drive, 5, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&b) != 1 || cmd->OpenDevice(3, "", 1) != 1) return;
        envir = std::make_unique<scan::CTarqNorScanEnvir>(cmd.get(), "Bench");
        envir->InitEnvir(flash.get(), &ext, &normal, &slc);
        dev = std::make_unique<scan::CTarqNorScanDev>(cmd.get(), flash.get());
        ok = true;
    }
    ~ScanRig() {
        dev.reset();
        envir.reset();
        cmd.reset();
        plat::Drives().Clear();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
    ScanRig(const ScanRig&) = delete;
    ScanRig& operator=(const ScanRig&) = delete;
};

}  // namespace bench
