// A pass of the erase plug-in over the largest example drive the station
// supports (N18A, 3 populated channels x 2 CEs x 2 LUNs x 4 planes, 2016
// blocks a LUN) on the simulated main controller at zero NAND latency,
// against the NAND time its erase commands stand for (3 ms each). Two
// passes: one command per plane group reaching every die (the drive's own
// switches), and one command per die and plane. Both erase every block in
// the NAND model, so the grouped pass carries the model's work on fewer
// commands. Target: host time under 2 %.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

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
double g_commands[2] = {};

void GrimpellPass(benchmark::State& state, int grouped) {
    Rig& rig = *g_rig;
    rig.Reach(static_cast<BYTE>(grouped));
    std::size_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.sim->ClearLog();
        state.ResumeTiming();
        DWORD code = 0;
        const int r = rig.scan(&rig.normal, &rig.slc, rig.flash.get(), rig.dev.get(), rig.envir.get(), "", &code);
        if (r != 1) {
            state.SkipWithError("the erase pass failed");
            break;
        }
        state.PauseTiming();
        commands = rig.EraseCommands();
        state.ResumeTiming();
    }
    g_commands[grouped] = static_cast<double>(commands);
    state.counters["erase_commands"] = static_cast<double>(commands);
}

void GrimpellGrouped(benchmark::State& state) { GrimpellPass(state, 1); }
void GrimpellPerDie(benchmark::State& state) { GrimpellPass(state, 0); }

BENCHMARK(GrimpellGrouped)->Iterations(3)->UseRealTime();
BENCHMARK(GrimpellPerDie)->Iterations(3)->UseRealTime();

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
    const char* names[2] = {"GrimpellPerDie", "GrimpellGrouped"};
    for (int grouped = 1; grouped >= 0; --grouped) {
        const double host = reporter.Time(names[grouped]);
        const double nand = g_commands[grouped] * kEraseNs;
        if (host > 0 && nand > 0)
            std::printf("%s: host / NAND time %.4f (%.0f ns / %.0f erase commands x 3 ms; target < 0.02)\n",
                        grouped ? "grouped commands" : "one die and plane a command", host / nand, host,
                        g_commands[grouped]);
    }
    g_rig = nullptr;
    return 0;
}
