// The drive watcher's rescan of 32 simulated drives against the floor it
// cannot go below: one bare enumeration of the device source and, for each
// drive, a direct open, identify and close. And the initial scan of 8
// drives against 32 (the drives are tested in parallel, so 4 times the
// drives should cost well under 4 times the time).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "deviceio/TarqCMD.h"
#include "drivewatch/Locate.h"
#include "drivewatch/SimSource.h"
#include "drivewatch/Tessoly.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/path.h"
#include "platform/sysfs.h"
#include "tests/drivewatch/EventWindow.h"

namespace {

const std::string kTree = std::string(STATION_TEST_DATA) + "/sysfs/bench-16hubs";

std::vector<std::string> TreeDisks(std::size_t n) {
    plat::CSysfs fs(kTree);
    std::vector<std::string> out;
    for (const auto& name : fs.List("class/block")) {
        DriveFact f;
        if (out.size() < n && ReadDriveFact(fs, name, f)) out.push_back(name);
    }
    return out;
}

// Waits (spinning) until the window has seen count notices of a kind.
void WaitFor(drivewatch_test::EventWindow& win, LPARAM kind, int count) {
    while (win.Count(kind) < count) std::this_thread::yield();
}

// A watcher over n simulated drives, configured as a station of SSDs,
// reporting to the window.
std::unique_ptr<CTessoly> Watcher(std::size_t n, CSimSource*& source, HWND hWnd) {
    auto w = std::make_unique<CTessoly>(std::make_unique<drivewatch::CLocate>());
    source = new CSimSource(kTree);
    w->SetDeviceSource(std::unique_ptr<IDeviceSource>(source));
    BYTE port = 0;
    for (const auto& disk : TreeDisks(n)) {
        TarqSim::DriveConfig c;
        c.serial = SimulatedSerial(port++);
        source->AttachTarq(disk, std::make_shared<TarqSim::TarqSimDrive>(c));
    }
    _STR_MONITOR_CFG cfg{};
    cfg.lowCode = 58;
    cfg.highCode = 69;
    cfg.locateMode = 3;
    cfg.protocol = 1;
    cfg.scanAll = 1;
    cfg.hWnd = hWnd;
    cfg.portCount = 64;  // the tree's hubs all count, so every drive finds a port
    w->Init(cfg);
    return w;
}

void Setup() {
    plat::SetSysfsRoot(kTree);
    plat::SetToolRoot(std::filesystem::temp_directory_path().string());
}

// The scans pause for settling drives; the bench's clock moves on by itself.
plat::FakeClock g_clock(0, true);

void BM_Rescan32(benchmark::State& state) {
    Setup();
    plat::ScopedClock clock(g_clock);
    drivewatch_test::EventWindow win;
    CSimSource* source = nullptr;
    auto w = Watcher(32, source, win.Handle());
    w->StartScan();
    WaitFor(win, DISK_EVENT_SCAN_DONE, 1);
    if (w->Records().size() != 32) {
        state.SkipWithError("not every drive was accepted");
        return;
    }
    int rescans = 0;
    for (auto _ : state) {
        w->Rescan();
        WaitFor(win, DISK_EVENT_RESCAN_DONE, ++rescans);
    }
}
BENCHMARK(BM_Rescan32)->Unit(benchmark::kMillisecond);

void BM_EnumerateAndIdentify32(benchmark::State& state) {
    Setup();
    CSimSource source(kTree);
    for (const auto& disk : TreeDisks(32)) source.AttachTarq(disk, std::make_shared<TarqSim::TarqSimDrive>());
    for (auto _ : state) {
        auto facts = source.Enumerate();
        int n = 0;
        for (const auto& f : facts) {
            plat::Drives().SetPhysical(n, f.node);
            CTarqCMD cmd;
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            cmd.Init(&b);
            BYTE id[512];
            if (cmd.OpenDevice(n, "", 1)) cmd.IdentifyDevice(id, sizeof id);
            cmd.CloseDevice();
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_EnumerateAndIdentify32)->Unit(benchmark::kMillisecond);

void Scan(benchmark::State& state, std::size_t n) {
    Setup();
    plat::ScopedClock clock(g_clock);
    for (auto _ : state) {
        drivewatch_test::EventWindow win;
        CSimSource* source = nullptr;
        auto w = Watcher(n, source, win.Handle());
        w->StartScan();
        WaitFor(win, DISK_EVENT_SCAN_DONE, 1);
        if (w->Records().size() != n) {
            state.SkipWithError("not every drive was accepted");
            return;
        }
    }
}
void BM_Scan8(benchmark::State& state) {
    Scan(state, 8);
}
void BM_Scan32(benchmark::State& state) {
    Scan(state, 32);
}
BENCHMARK(BM_Scan8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan32)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("rescan of 32 drives / enumeration and 32 open-identify-close", "BM_Rescan32",
                        "BM_EnumerateAndIdentify32", ", goal 1.5 or less");
    reporter.PrintRatio("initial scan of 32 drives / of 8", "BM_Scan32", "BM_Scan8", ", goal 5 or less");
    benchmark::Shutdown();
    return 0;
}
