// A scan command built by the normal-scan environment and sent, against
// sending the same prebuilt block, on the simulated main-controller drive in
// the same run. With the sections in step the environment only builds the
// block and compares its sections; the figure printed at the end says what
// that adds to a send (target: under 50 %).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchRatio.h"
#include "bench/ScanBenchRig.h"
#include "deviceio/CdbFields.h"

namespace {

// The drive's rig with an erase of block 9 on channel 0, CE 0, LUN 0, built
// once so that the sections are in step.
struct Rig : bench::ScanRig {
    _STR_SCAN_REQ req;
    BYTE block[SCAN_CMD_SIZE] = {};

    Rig() : ScanRig("N18A-2x2x2x4") {
        if (!ok) return;
        CdbFields::PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, 9u * drive.part.realPages);
        CdbFields::PutLe32(req.raw.data() + ScanReq::MODE, 1);
        ok = envir->BuildScanCmd(&req, block) == 1;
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
