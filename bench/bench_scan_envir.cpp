// A scan command built by the normal-scan environment and sent, against
// sending the same prebuilt block, on the simulated main-controller drive in
// the same run. With the sections in step the environment only builds the
// block and compares its sections; the figure printed at the end says what
// that adds to a send (target: under 50 %).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchRatio.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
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

namespace {

struct Rig {
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    testsupport::TempToolRoot root;
    const testsupport::ExampleDrive& drive = testsupport::ExampleDriveByName("N18A-2x2x2x4");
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
    _STR_SCAN_REQ req;
    BYTE block[SCAN_CMD_SIZE] = {};
    bool ok = false;

    Rig() {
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
        // An erase of block 9 on channel 0, CE 0, LUN 0; the first build sends the sections.
        CdbFields::PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, 9u * drive.part.realPages);
        CdbFields::PutLe32(req.raw.data() + ScanReq::MODE, 1);
        ok = envir->BuildScanCmd(&req, block) == 1;
    }
    ~Rig() {
        dev.reset();
        envir.reset();
        cmd.reset();
        plat::Drives().Clear();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
};

Rig* g_rig = nullptr;

void SendOnly(benchmark::State& state) {
    Rig& rig = *g_rig;
    BYTE status[512];
    for (auto _ : state) {
        int r = rig.dev->SendScanCmd(rig.block, status, sizeof status);
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError("send failed");
    }
}

void BuildAndSend(benchmark::State& state) {
    Rig& rig = *g_rig;
    BYTE block[SCAN_CMD_SIZE];
    BYTE status[512];
    for (auto _ : state) {
        int b = rig.envir->BuildScanCmd(&rig.req, block);
        int r = rig.dev->SendScanCmd(block, status, sizeof status);
        benchmark::DoNotOptimize(r);
        if (!b || !r) state.SkipWithError("build or send failed");
    }
}

BENCHMARK(SendOnly)->UseRealTime();
BENCHMARK(BuildAndSend)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the scan environment could not be set up\n");
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("build and send / send alone (target < 1.50)", "BuildAndSend", "SendOnly");
    g_rig = nullptr;
    return 0;
}
