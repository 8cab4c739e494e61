// A plug-in's Scan called through the script runner's NorScan against a
// direct call of the same probe Scan in the same run: a script calls NorScan
// kCalls times per run (the fresh Lua state of a run spread over them), with
// 1 and with 24 ports' contexts registered (the caller's last). Targets: under
// 1 us added per call, and under 1.5 x from 1 to 24 registered ports.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/dynlib.h"
#include "scan/SSMachanism.h"
#include "tests/scan/probe/ScanProbe.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/TempToolRoot.h"

// The probe finds its control here.
extern "C" __attribute__((visibility("default"))) ScanProbeControl* ScanProbeControlBlock() {
    // A function-local static, built at the first call, so each caller gets the same block and the
    // pointer stays valid for the rest of the process.
    static ScanProbeControl control;
    return &control;
}

namespace {

// Shared by the direct loop, the script text and the division in main: the times are subtracted
// per run, so both sides must make the same number of calls.
constexpr int kCalls = 2000;

// The contexts hold the addresses of the rig's own members, so a rig must not be copied or moved
// once built; the benchmarks reach it through g_rig.
struct Rig {
    testsupport::TempToolRoot root;
    NorScanFunc direct = nullptr;
    _STR_SCAN_PARAM param{};
    _STR_NORSCAN_OBJ obj{nullptr, nullptr};
    _STR_SCAN_CTX ctx{&param, nullptr, &obj};
    // Other ports' contexts, registered ahead of the caller's.
    std::vector<_STR_SCAN_PARAM> otherParams = std::vector<_STR_SCAN_PARAM>(23);
    // Each entry points into otherParams, which keeps its 23 elements for good; resizing that
    // vector would leave these pointers dangling. With the caller's ctx they make the 24 ports.
    std::vector<_STR_SCAN_CTX> otherCtx;
    bool ok = false;

    Rig() {
        testsupport::InstallScanPluginAs(root.Host(), std::string(STATION_SCAN_PROBE_DIR) + "/libNorProbe.so",
                                         "NorProbe");
        // The script adds up what the calls return and hands the sum back from main, so a run is
        // one script start plus kCalls calls.
        const std::string script = root.WriteFile(
            "public/Script/probe.lua",
            "function main() local f = 0 for i = 1, " + std::to_string(kCalls) +
                " do f = f + NorScan('NorProbe') end return f end");
        // param starts zeroed, so a path cut at SCAN_PATH_LEN - 1 characters still ends in a null.
        std::strncpy(param.szScriptPath, script.c_str(), SCAN_PATH_LEN - 1);
        HMODULE lib = plat::LoadLibrary(testsupport::ScanPluginFolder(root.Host()) + "/libNorProbe.so");
        direct = lib != nullptr ? reinterpret_cast<NorScanFunc>(plat::GetProcAddress(lib, "Scan")) : nullptr;
        for (std::size_t i = 0; i < otherParams.size(); ++i) {
            // Made-up ids 0x7F000000 to 0x7F000016, one per port, so that each context can be
            // unregistered by its own id.
            otherParams[i].dwThreadId = static_cast<DWORD>(0x7F000000u + i);
            otherCtx.push_back({&otherParams[i], nullptr, nullptr});
        }
        ok = direct != nullptr;
    }
    // Drops what the probe noted during a run, under the probe's lock. The benchmarks call it with
    // the timer paused, so that neither the clearing nor a growing record counts as call cost.
    static void Forget() {
        ScanProbeControl& c = ScanProbe();
        std::lock_guard<std::mutex> lock(c.lock);
        c.norRecords.clear();
        c.norDataDirs.clear();
    }
};

Rig* g_rig = nullptr;

void DirectScan(benchmark::State& state) {
    Rig& rig = *g_rig;
    DWORD code = 0;
    for (auto _ : state) {
        int failed = 0;
        // Adds 1 for each call that returns 0; the sum goes to DoNotOptimize so that the results
        // count as used.
        for (int i = 0; i < kCalls; ++i) failed += rig.direct(nullptr, nullptr, nullptr, nullptr, nullptr, "", &code) == 0;
        benchmark::DoNotOptimize(failed);
        state.PauseTiming();
        Rig::Forget();
        state.ResumeTiming();
    }
}

// The count of ports includes the caller: 1 registers none of the others, 24 registers all 23.
// More than 24 would run past otherCtx.
void RunnerScan(benchmark::State& state, std::size_t ports) {
    Rig& rig = *g_rig;
    for (std::size_t i = 0; i + 1 < ports; ++i) ParamMag().Register(&rig.otherCtx[i]);
    // Set here and not in the constructor, because the id has to be that of the thread that runs
    // the script.
    rig.param.dwThreadId = CurrentScanThreadId();
    for (auto _ : state) {
        if (CSSMachanism().RunScanScript(&rig.ctx, "") != 1) {
            state.SkipWithError("the script failed");
            // Leaves the loop without returning, so the other ports are still unregistered below.
            break;
        }
        state.PauseTiming();
        Rig::Forget();
        state.ResumeTiming();
    }
    for (std::size_t i = 0; i + 1 < ports; ++i) ParamMag().Unregister(rig.otherParams[i].dwThreadId);
}

void RunnerScan1Port(benchmark::State& state) { RunnerScan(state, 1); }
void RunnerScan24Ports(benchmark::State& state) { RunnerScan(state, 24); }

BENCHMARK(DirectScan)->UseRealTime();
BENCHMARK(RunnerScan1Port)->UseRealTime();
BENCHMARK(RunnerScan24Ports)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the probe plug-in could not be loaded\n");
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double direct = reporter.Time("DirectScan");
    const double one = reporter.Time("RunnerScan1Port");
    const double many = reporter.Time("RunnerScan24Ports");
    // A time of zero or less gives no figure. With 1,000,000 ns direct and 2,600,000 ns through
    // the runner, the line shows 1,600,000 / 2000 = 800 ns, which includes each call's share of
    // the script start.
    if (direct > 0 && one > 0)
        std::printf("added per call through NorScan, 1 port: %.0f ns (target < 1000)\n", (one - direct) / kCalls);
    if (direct > 0 && many > 0)
        std::printf("added per call through NorScan, 24 ports: %.0f ns\n", (many - direct) / kCalls);
    // Compares the added costs, not the whole times, so one must exceed direct to keep the divisor
    // above zero. Direct 1.0 ms, one 3.0 ms and many 3.8 ms give 2.8 / 2.0 = 1.40.
    if (direct > 0 && one > direct && many > 0)
        std::printf("added 24 ports / 1 port: %.2f (target < 1.50)\n", (many - direct) / (one - direct));
    g_rig = nullptr;
    return 0;
}
