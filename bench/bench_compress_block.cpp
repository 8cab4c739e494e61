// QVOB packing and unpacking against plain zlib (compress2 level 9 /
// uncompress) on the same buffers, in the same run. The wrapper adds a
// 12-byte header and one XOR pass over the stream; the ratio wrapper/plain
// printed at the end should stay within 1.05.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/CompressBlock.h"

namespace {

// Partly compressible data as the packed images hold it: settings-like text
// lines, runs of erased (0xFF) or cleared bytes, and stretches of random bytes.
std::vector<BYTE> MakeData(std::size_t size) {
    std::vector<BYTE> d;
    // One pass of the loop appends at most 4095 bytes, to a vector still shorter than size, so the
    // 4096 spare bytes keep it from reallocating.
    d.reserve(size + 4096);
    // The seed is fixed so that repeated runs measure the same bytes; it must not be zero, because
    // this xorshift would then return zero for ever.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    char line[64];
    while (d.size() < size) {
        // Of the 20 values, 0-11 give text, 12-16 random bytes and 17-19 a run of one byte. These
        // are shares of the draws, not of the bytes, since the pieces differ in length.
        const unsigned kind = next() % 20;
        if (kind < 12) {
            for (int i = 0; i < 16; ++i) {
                int n = std::snprintf(line, sizeof line, "KEY_%04u=0x%08X\r\n", static_cast<unsigned>(next() % 300),
                                      static_cast<unsigned>(next() & 0xFFFF0FFFu));
                // snprintf returns the length without the terminating NUL (21 here), so no NUL
                // gets into the data.
                d.insert(d.end(), line, line + n);
            }
        } else if (kind < 17) {
            for (int i = 0; i < 512 / 8; ++i) {
                std::uint64_t v = next();
                const auto* b = reinterpret_cast<const BYTE*>(&v);
                d.insert(d.end(), b, b + 8);
            }
        } else {
            // The run is 64 to 4095 bytes long.
            d.insert(d.end(), 64 + next() % 4032, (next() & 1) ? 0xFF : 0x00);
        }
    }
    // The last piece usually overshoots; the cut makes the length exactly size.
    d.resize(size);
    return d;
}

const std::vector<BYTE>& Data(std::size_t size) {
    // The library may call a benchmark function several times, so the data is made once per size.
    // References into a std::map survive later insertions, so callers may hold on to the result.
    static std::map<std::size_t, std::vector<BYTE>> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, MakeData(size)).first;
    return it->second;
}

// The packed block of the data, for the unpack benchmarks.
const std::vector<BYTE>& Block(std::size_t size) {
    static std::map<std::size_t, std::vector<BYTE>> cache;
    auto it = cache.find(size);
    if (it == cache.end()) {
        const auto& src = Data(size);
        // len goes in as zlib's worst case for the stream, without the header, and comes back as
        // the length of the whole block, header included; the resize below and the unpack
        // benchmarks rely on that.
        DWORD len = static_cast<DWORD>(compressBound(src.size()));
        std::vector<BYTE> b(len + PublicW32::QVOB_HEADER_SIZE);
        if (!PublicW32::CompressBlock(src.data(), static_cast<DWORD>(src.size()), b.data(), len)) std::abort();
        b.resize(len);
        it = cache.emplace(size, std::move(b)).first;
    }
    return it->second;
}

void SetCounters(benchmark::State& state, std::size_t plain, std::size_t packed) {
    // Throughput counts plain bytes for packing and unpacking alike, so the rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
    state.counters["packed%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(plain);
}

void BM_QvobPack(benchmark::State& state) {
    const auto& src = Data(static_cast<std::size_t>(state.range(0)));
    const DWORD room = static_cast<DWORD>(compressBound(src.size()));
    std::vector<BYTE> dst(room + PublicW32::QVOB_HEADER_SIZE);
    DWORD len = 0;
    for (auto _ : state) {
        // The call overwrites len with the packed size, so it has to be set back to the full room
        // before the next one.
        len = room;
        if (!PublicW32::CompressBlock(src.data(), static_cast<DWORD>(src.size()), dst.data(), len))
            state.SkipWithError("CompressBlock failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetCounters(state, src.size(), len);
}

void BM_ZlibCompress2(benchmark::State& state) {
    const auto& src = Data(static_cast<std::size_t>(state.range(0)));
    const uLong room = compressBound(src.size());
    std::vector<BYTE> dst(room);
    uLongf len = 0;
    for (auto _ : state) {
        len = room;
        if (compress2(dst.data(), &len, src.data(), src.size(), 9) != Z_OK) state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetCounters(state, src.size(), len);
}

void BM_QvobUnpack(benchmark::State& state) {
    const auto& src = Data(static_cast<std::size_t>(state.range(0)));
    const auto& block = Block(src.size());
    std::vector<BYTE> dst(src.size());
    for (auto _ : state) {
        // The capacity of dst is not passed in here, unlike in the uncompress call below, so dst
        // must already have room for all the plain data.
        DWORD len = 0;
        if (!PublicW32::UncompressBlock(block.data(), static_cast<DWORD>(block.size()), dst.data(), len))
            state.SkipWithError("UncompressBlock failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetCounters(state, src.size(), block.size());
}

void BM_ZlibUncompress(benchmark::State& state) {
    const auto& src = Data(static_cast<std::size_t>(state.range(0)));
    const auto& block = Block(src.size());
    std::vector<BYTE> dst(src.size());
    for (auto _ : state) {
        uLongf len = dst.size();
        // Skipping the header leaves a plain zlib stream, so both unpack benchmarks inflate the
        // same bytes.
        if (uncompress(dst.data(), &len, block.data() + PublicW32::QVOB_HEADER_SIZE,
                       block.size() - PublicW32::QVOB_HEADER_SIZE) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetCounters(state, src.size(), block.size());
}

constexpr int64_t kMiB = 1 << 20;

// Receives one value per repetition; an empty list gives 0.
double Min(const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

// Each pair runs back to back so that both sides see the same machine state.
// The work is deterministic, so the fastest repetition is the one least
// disturbed by the rest of the machine; the ratios use it.
void Register() {
    for (int64_t size : {kMiB, 16 * kMiB}) {
        struct Entry {
            const char* name;
            void (*fn)(benchmark::State&);
        };
        // Benchmarks run in the order they are registered, so wrapper and plain version must stay
        // next to each other here.
        const Entry entries[] = {{"QvobPack", BM_QvobPack},
                                 {"ZlibCompress2", BM_ZlibCompress2},
                                 {"QvobUnpack", BM_QvobUnpack},
                                 {"ZlibUncompress", BM_ZlibUncompress}};
        for (const Entry& e : entries) {
            benchmark::RegisterBenchmark(e.name, e.fn)
                ->Arg(size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ComputeStatistics("min", Min)
                ->ReportAggregatesOnly(true);
        }
    }
}

// Prints as usual and keeps the fastest repetition's CPU time of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // A failed run leaves no entry, and Ratio then drops its line.
            if (r.error_occurred) continue;
            const bool min = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            // A benchmark run just once has no aggregates, so its single result is taken instead.
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            // The key is name and argument, such as "QvobPack/1048576". Times are in the
            // benchmark's own unit, which cancels out because both sides use milliseconds.
            if (min || single) m_cpu[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
        }
    }
    void PrintRatios() const {
        std::printf("\nwrapper / plain zlib (fastest of the repetitions, CPU time per call; target <= 1.05)\n");
        // These strings must match the sizes in Register, 1 and 16 MiB written out in bytes, or
        // the lookup finds nothing.
        for (const char* size : {"1048576", "16777216"}) {
            Ratio("pack", "QvobPack", "ZlibCompress2", size);
            Ratio("unpack", "QvobUnpack", "ZlibUncompress", size);
        }
    }

private:
    void Ratio(const char* what, const std::string& ours, const std::string& plain, const std::string& size) const {
        auto a = m_cpu.find(ours + "/" + size), b = m_cpu.find(plain + "/" + size);
        // An entry can also be absent because a command-line filter left that benchmark out.
        if (a == m_cpu.end() || b == m_cpu.end() || b->second <= 0) return;
        std::printf("  %-6s %8s bytes: %.4f\n", what, size.c_str(), a->second / b->second);
    }
    std::map<std::string, double> m_cpu;
};

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios come from what the reporter gathered during the run, so this has to follow it.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
