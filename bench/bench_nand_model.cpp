// The NAND model behind every simulated drive, against the floor it cannot
// go below: a page program and a page read (16 KiB of main data and the
// spare of an example part) against memcpy of the same bytes, in the same
// run (targets: program <= 4x, read <= 2x); and the throughput of 1 to 8
// threads, each on a die of its own of one model and each on a model of its
// own (target: growth >= 0.8 x the threads, up to the cores).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/RamPindrel/NandModel.h"

using pindrel::CNandModel;
using pindrel::DieAddr;
using pindrel::PageAddr;
using pindrel::Status;

namespace {

// Two channels, two CEs, two LUNs: a die for each of eight threads. Small
// blocks keep a thread's pages in its cache, as a drive's working pages are.
pindrel::Geometry BenchGeometry() {
    pindrel::Geometry g;
    g.channels = 2;
    g.cesPerChannel = 2;
    g.lunsPerCe = 2;
    g.planes = 2;
    g.blocksPerLun = 4;
    g.pagesPerBlock = 16;
    g.addressStep = 16;
    g.pageBytes = 16384;
    g.spareBytes = 2208;
    return g;
}

DieAddr DieOf(int index) {
    return {static_cast<BYTE>(index / 4 % 2), static_cast<BYTE>(index / 2 % 2), static_cast<BYTE>(index % 2)};
}

std::vector<BYTE> PageBytes(BYTE seed) {
    std::vector<BYTE> b(BenchGeometry().RawPageBytes());
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(seed + i * 7);
    return b;
}

// Walks the pages of one die: program the next page, erasing a block before
// its first page (outside the timing when pause is set).
class PageWalker {
  public:
    PageWalker(CNandModel& model, DieAddr die) : m_model(model), m_die(die) {}
    PageAddr Next(benchmark::State& state, bool pause) {
        const pindrel::Geometry& g = m_model.GetGeometry();
        if (m_page == g.pagesPerBlock) {
            m_page = 0;
            m_block = (m_block + 1) % g.blocksPerLun;
        }
        if (m_page == 0) {
            if (pause) state.PauseTiming();
            if (m_model.Erase(m_die, m_block) != Status::Ok) state.SkipWithError("erase failed");
            if (pause) state.ResumeTiming();
        }
        return {m_die.channel, m_die.ce, m_die.lun, m_block, m_page++};
    }

  private:
    CNandModel& m_model;
    DieAddr m_die;
    DWORD m_block = 0;
    DWORD m_page = 0;
};

void Memcpy(benchmark::State& state) {
    const std::vector<BYTE> src = PageBytes(1);
    std::vector<BYTE> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void Program(benchmark::State& state) {
    CNandModel model(BenchGeometry());
    const std::vector<BYTE> src = PageBytes(2);
    PageWalker walk(model, DieOf(0));
    for (auto _ : state) {
        if (model.Program(walk.Next(state, true), src.data()) != Status::Ok) state.SkipWithError("program failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void Read(benchmark::State& state) {
    CNandModel model(BenchGeometry());
    const pindrel::Geometry& g = model.GetGeometry();
    const std::vector<BYTE> src = PageBytes(3);
    for (DWORD p = 0; p < g.pagesPerBlock; ++p) model.Program({0, 0, 0, 0, p}, src.data());
    std::vector<BYTE> dst(src.size());
    DWORD page = 0;
    for (auto _ : state) {
        if (model.Read({0, 0, 0, 0, page}, dst.data()) != Status::Ok) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(dst.data());
        page = (page + 1) % g.pagesPerBlock;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

// One program and one read a page: what a thread does on its die.
void Work(benchmark::State& state, CNandModel& model, DieAddr die) {
    const std::vector<BYTE> src = PageBytes(static_cast<BYTE>(state.thread_index()));
    std::vector<BYTE> dst(src.size());
    PageWalker walk(model, die);
    for (auto _ : state) {
        const PageAddr at = walk.Next(state, false);
        if (model.Program(at, src.data()) != Status::Ok || model.Read(at, dst.data()) != Status::Ok)
            state.SkipWithError("operation failed");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

std::unique_ptr<CNandModel> g_shared;

void OneModelDistinctDies(benchmark::State& state) {
    Work(state, *g_shared, DieOf(state.thread_index()));
}

void ModelPerThread(benchmark::State& state) {
    CNandModel own(BenchGeometry());
    Work(state, own, DieOf(0));
}

BENCHMARK(Memcpy)->Repetitions(3);
BENCHMARK(Program)->Repetitions(3);
BENCHMARK(Read)->Repetitions(3);
BENCHMARK(OneModelDistinctDies)->ThreadRange(1, 8)->UseRealTime()->Repetitions(3);
BENCHMARK(ModelPerThread)->ThreadRange(1, 8)->UseRealTime()->Repetitions(3);

// Keeps the best repetition of each run: time per iteration and items a second.
class BestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const std::string name = r.run_name.function_name + "/" + std::to_string(r.threads);
            const double ns = r.GetAdjustedRealTime();
            auto t = m_ns.find(name);
            if (t == m_ns.end() || ns < t->second) m_ns[name] = ns;
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && it->second.value > m_rate[name]) m_rate[name] = it->second.value;
        }
    }
    void Print() const {
        const double copy = Get(m_ns, "Memcpy/1");
        if (copy > 0) {
            std::printf("\npage of %u bytes against memcpy of the same bytes (%.0f ns)\n",
                        BenchGeometry().RawPageBytes(), copy);
            std::printf("  program: %.2f x (target <= 4)\n", Get(m_ns, "Program/1") / copy);
            std::printf("  read:    %.2f x (target <= 2)\n", Get(m_ns, "Read/1") / copy);
        }
        const unsigned cores = std::thread::hardware_concurrency();
        std::printf("\nthroughput growth over one thread (target >= 0.8 x threads, up to %u cores)\n", cores);
        for (const char* kind : {"OneModelDistinctDies", "ModelPerThread"}) {
            const double one = Get(m_rate, std::string(kind) + "/1");
            if (one <= 0) continue;
            std::printf("  %-22s", kind);
            for (int t : {2, 4, 8}) {
                const double rate = Get(m_rate, std::string(kind) + "/" + std::to_string(t));
                if (rate > 0) std::printf("  %d: %.2f (%.2f a thread)", t, rate / one, rate / one / t);
            }
            std::printf("\n");
        }
    }

  private:
    static double Get(const std::map<std::string, double>& m, const std::string& k) {
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> m_ns;
    std::map<std::string, double> m_rate;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_shared = std::make_unique<CNandModel>(BenchGeometry());
    BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    g_shared.reset();
    benchmark::Shutdown();
    return 0;
}
