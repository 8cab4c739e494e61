// The table builder on the largest topology the station supports (4 channels
// x 4 dies x 4 planes, 4-sector table clusters, CS and bitmap tables on),
// against a memcpy of the bytes the build puts out (its placed clusters and
// the index), measured in the same run; and the same build at four times the
// blocks per LUN, which should cost at most five times as much (without the
// CS and bitmap tables, whose cluster limits that drive exceeds; see kBlocks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BuildTable.h"
#include "bench/BenchRatio.h"
#include "common/LogManage.h"
#include "flashconf/McuConf.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"

namespace {

testsupport::ExampleDrive LargestDrive() {
    testsupport::ExampleDrive d = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    d.channels = 4;  // 4 channels x 2 CEs x 2 LUNs x 4 planes
    return d;
}

// The formats bound what one build can hold: 47 CS index clusters of 512
// addresses (2 KB of CS bits a block, 16 LUNs: at most 1024 blocks) and 320
// bitmap clusters (16 LUNs: a table zone below block 40). 256 blocks fit
// both; at four times the blocks the bitmap does not, so the scaling runs
// without the CS and bitmap tables.
constexpr WORD kBlocks = 256;

struct Rig {
    testsupport::TempToolRoot root;
    CMcuConf* mcu = CMcuConf::GetInstance();
    Rig() { mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}}; }
    ~Rig() { CMcuConf::ReleaseInstance(); }

    std::unique_ptr<testsupport::TableDrive> Plan(WORD blocks) {
        auto d = std::make_unique<testsupport::TableDrive>(LargestDrive(), 18, 4, blocks);
        if (!d->Plan(*mcu, root.Host())) return nullptr;
        return d;
    }
};


std::size_t g_outputBytes = 0;

void Build(benchmark::State& state, WORD blocks, bool csBs) {
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = rig.Plan(blocks);
        if (d == nullptr) {
            state.SkipWithError("zone plan failed");
            return;
        }
        d->set.bBuildCsBs = csBs;
        CLogManage log("bench");
        CBuildTable bt(d->Input(&log));
        state.ResumeTiming();
        const bool ok = bt.BuildTable(1, 0);
        state.PauseTiming();
        if (!ok) {
            const std::string text = rig.root.ReadFile("UI_3/log/bench/debuglog.txt");
            const std::string why = "build failed with code " + std::to_string(bt.GetFirstErrorCode()) + ": " + text;
            state.SkipWithError(why.c_str());
            return;
        }
        std::size_t bytes = bt.IndexImage().size();
        for (DWORD k = TAB_KIND_FIRST; k <= TAB_KIND_LAST; ++k)
            for (const ADDR_MAP_CLST& c : d->addrMap->Clusters(k)) bytes += c.data.size() + c.userData.size();
        if (csBs) g_outputBytes = bytes;
        d.reset();
        state.ResumeTiming();
    }
}


void BM_BuildTable(benchmark::State& state) { Build(state, kBlocks, true); }
void BM_BuildTableNoCsBs(benchmark::State& state) { Build(state, kBlocks, false); }
void BM_BuildTableNoCsBs4xBlocks(benchmark::State& state) { Build(state, 4 * kBlocks, false); }

// The floor: copying as many bytes as the build puts out.
void BM_MemcpyOutput(benchmark::State& state) {
    const std::size_t n = g_outputBytes != 0 ? g_outputBytes : std::size_t{64} << 20;
    std::vector<char> src(n, 0x5A), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_BuildTable)->Iterations(3);
BENCHMARK(BM_MemcpyOutput);
BENCHMARK(BM_BuildTableNoCsBs)->Iterations(3);
BENCHMARK(BM_BuildTableNoCsBs4xBlocks)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BuildTable / memcpy of its output", "BM_BuildTable", "BM_MemcpyOutput");
    reporter.PrintRatio("BuildTable at 4x blocks / BuildTable, no CS and bitmap (target <= 5)",
                        "BM_BuildTableNoCsBs4xBlocks", "BM_BuildTableNoCsBs");
    benchmark::Shutdown();
    return 0;
}
