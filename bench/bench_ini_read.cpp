// A typed INI read of an unchanged file against the floor it cannot go below:
// one stat() of that file, which every read makes to see changes made by
// others. Prints the ratio of the two at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/INI/IniFile.h"
#include "platform/path.h"

namespace {

// A tool root holding \UI_3\bench.ini: one section of 200 keys among others.
struct BenchFile {
    std::string root;
    std::string host;
    const std::string station = "\\UI_3\\bench.ini";

    BenchFile() {
        root = bench::MakeBenchFolder();
        plat::SetToolRoot(root);
        host = root + "/UI_3/bench.ini";
        std::string text = "; settings of the bench\r\n[GENERAL]\r\nNAME=bench\r\n\r\n[SETTINGS]\r\n";
        for (int i = 0; i < 200; ++i) text += "KEY" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\r\n";
        text += "\r\n[OTHER]\r\nX=1\r\n";
        bench::WriteHostFile(host, text);
        bench::WaitUntilFileTimesSettle();
    }
    ~BenchFile() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

BenchFile& File() {
    static BenchFile f;
    return f;
}

void BM_IniGetInt64(benchmark::State& state) {
    PublicW32::IIniFile ini(File().station);
    std::int64_t sum = 0;
    for (auto _ : state) sum += ini.GetInt64("SETTINGS", "KEY150", -1);
    if (sum != 150000 * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("wrong value read");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_IniGetInt64);

void BM_StatOfTheFile(benchmark::State& state) {
    const std::string host = File().host;
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(::stat(host.c_str(), &st));
}
BENCHMARK(BM_StatOfTheFile);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    File();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("GetInt64 of an unchanged 200-key file / one stat() of it", "BM_IniGetInt64",
                        "BM_StatOfTheFile");
    benchmark::Shutdown();
    return 0;
}
