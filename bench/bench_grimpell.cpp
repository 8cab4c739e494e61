// A pass of the erase plug-in over the largest example drive the station
// supports (N18A, 3 populated channels x 2 CEs x 2 LUNs x 4 planes, 2016
// blocks a LUN) on the simulated main controller at zero NAND latency,
// against the NAND time its erase commands stand for (3 ms each). Two
// passes: one command per plane group reaching every die (the drive's own
// switches), and one command per die and plane. Both erase every block in
// the NAND model, so the grouped pass carries the model's work on fewer
// commands. Target: host time under 2 %.
//
// Host time is the station's own: the pass's wall time less the time spent
// inside the simulated drive, which does the work of the drive's firmware
// and stands for the drive's side of each command (its share of the 3 ms).
// Wall time and the drive's time are shown as well. Each pass is timed on
// its own; the figures are the median pass and the fastest, since a loaded
// machine only ever adds to a pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ScanBenchRig.h"
#include "platform/dynlib.h"
#include "scan/SSMachanism.h"

namespace {

constexpr double kEraseNs = 3e6;

struct Rig : bench::ScanRig {
    NorScanFunc scan = nullptr;

    Rig() : ScanRig("N18A-4x2-gap") {
        if (!ok) return;
        std::string why;
        HMODULE lib = plat::LoadLibrary(std::string(STATION_SCAN_PLUGIN_DIR) + "/libGrimpell.so", &why);
        if (lib == nullptr) std::fprintf(stderr, "libGrimpell.so: %s\n", why.c_str());
        scan = lib != nullptr ? reinterpret_cast<NorScanFunc>(plat::GetProcAddress(lib, "Scan")) : nullptr;
        ok = scan != nullptr;
    }
    // Every LUN's multi-channel and multi-plane switches and the interleave flag.
    void Reach(BYTE all) {
        normal.threshold[1] = all;
        ForEachPopulated(&normal, [&](BYTE ch, BYTE ce, BYTE lun) {
            normal.lunState[ch][ce][lun][0] = all;
            normal.lunState[ch][ce][lun][1] = all;
            return true;
        });
    }
    // Erase commands the drive received since the log was cleared.
    std::size_t EraseCommands() const {
        std::size_t n = 0;
        for (const TarqSim::ReceivedHeader& h : sim->Headers())
            if (h.group == 0x52) ++n;
        return n;
    }
};

Rig* g_rig = nullptr;

// One pass: wall time, time inside the simulated drive, erase commands.
struct Pass {
    double wallNs;
    double driveNs;
    double commands;
    double HostNs() const { return wallNs - driveNs; }
    double Ratio() const { return HostNs() / (commands * kEraseNs); }
};
std::vector<Pass> g_passes[2];

void GrimpellPass(benchmark::State& state, int grouped) {
    Rig& rig = *g_rig;
    rig.Reach(static_cast<BYTE>(grouped));
    std::size_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.sim->ClearLog();
        rig.timed->TakeNs();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        DWORD code = 0;
        const int r = rig.scan(&rig.normal, &rig.slc, rig.flash.get(), rig.dev.get(), rig.envir.get(), "", &code);
        const auto wall = std::chrono::steady_clock::now() - start;
        if (r != 1) {
            state.SkipWithError("the erase pass failed");
            break;
        }
        state.PauseTiming();
        const auto driveNs = static_cast<double>(rig.timed->TakeNs());
        commands = rig.EraseCommands();
        if (commands > 0)
            g_passes[grouped].push_back(
                {static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()), driveNs,
                 static_cast<double>(commands)});
        state.ResumeTiming();
    }
    state.counters["erase_commands"] = static_cast<double>(commands);
}

void Report(const char* label, std::vector<Pass> passes) {
    if (passes.empty()) return;
    std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.Ratio() < b.Ratio(); });
    const Pass& median = passes[passes.size() / 2];
    const Pass& best = passes.front();
    using bench::RatioReporter;
    std::printf("%s: host / NAND time %.4f median, %.4f fastest of %zu passes (target < 0.02)\n"
                "  median pass: %s host = %s wall - %s in the simulated drive; %.0f erase commands x 3 ms\n",
                label, median.Ratio(), best.Ratio(), passes.size(), RatioReporter::TimeText(median.HostNs()).c_str(),
                RatioReporter::TimeText(median.wallNs).c_str(), RatioReporter::TimeText(median.driveNs).c_str(),
                median.commands);
}

void GrimpellGrouped(benchmark::State& state) { GrimpellPass(state, 1); }
void GrimpellPerDie(benchmark::State& state) { GrimpellPass(state, 0); }

BENCHMARK(GrimpellGrouped)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(GrimpellPerDie)->Iterations(3)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the erase plug-in could not be set up\n");
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Report("grouped commands", g_passes[1]);
    Report("one die and plane a command", g_passes[0]);
    g_rig = nullptr;
    return 0;
}
