// One settings accessor on an unchanged file against one stat() of the same
// file, in the same run. Accessors read their key from the file at every call
// (nothing is cached by the configuration manager), so stat() is the floor any
// "is the file still the same" check has to pay.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;
// This path and g_paramHost are worked out once in the set-up, so the stat loops time the call
// alone and no path building.
std::string g_privateCopyHost;
std::string g_paramHost;

// Finds the test data from this source's own path, two levels up and then tests/data, so the
// source tree must still be there at run time. A file that can't be opened gives an empty string,
// not an error.
std::string ReadFixture(const std::string& rel) {
    const fs::path p = fs::path(__FILE__).parent_path().parent_path() / "tests" / "data" / rel;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a throwaway tool root from the fixtures. The root has to be set before CSettingConf is
// asked for a path or a value, and the files must be written before the first read at the end.
bool SetUpToolRoot() {
    g_root = bench::MakeBenchFolder();
    plat::SetToolRoot(g_root);
    for (const char* rel : {"UI_3/UI.conf", "UI_3/MainCfg.ini", "ssd/conf/MP_B47R_1TB.conf"})
        bench::WriteHostFile(g_root + "/" + rel, ReadFixture(std::string("tool/") + rel));
    // The text copy that the operator program unpacks from PrivateCfg.dat.
    g_privateCopyHost = plat::ToHostPath(CSettingConf::GetPrivateCfgPath());
    // Written to the path CSettingConf itself reports, so that the accessors and the stat loop go
    // to the same file.
    bench::WriteHostFile(g_privateCopyHost, ReadFixture("tool-dat/ssd/conf/Setting/PrivateCfg.dat"));
    g_paramHost = g_root + "/ssd/conf/MP_B47R_1TB.conf";
    // Reading a known version back through an accessor shows that the settings class works on the
    // copied fixtures before anything is timed.
    return CSettingConf::GetInstance()->GetSubVer() == "V8.3.17";
}

// Also runs after a failed set-up, so it must cope with folders that were not made: the error_code
// overloads report a failure instead of throwing. The settings instance is released before its
// files go.
void TearDownToolRoot() {
    CSettingConf::ReleaseInstance();
    std::string tempRoot;
    GetTempRootDir(tempRoot);
    std::error_code ec;
    // An empty name is skipped, so remove_all is not given whatever host path an empty string
    // would turn into.
    if (!tempRoot.empty()) fs::remove_all(plat::ToHostPath(tempRoot), ec);
    fs::remove_all(g_root, ec);
}

void BM_StatPrivateCfg(benchmark::State& state) {
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(::stat(g_privateCopyHost.c_str(), &st));
}
BENCHMARK(BM_StatPrivateCfg);

// GetInstance is inside the timed loop, so its cost counts as part of the accessor's.
void BM_GetMpType(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CSettingConf::GetInstance()->GetMpType());
}
BENCHMARK(BM_GetMpType);

void BM_GetIsOutputDmp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CSettingConf::GetInstance()->GetIsOutputDmp());
}
BENCHMARK(BM_GetIsOutputDmp);

// A floor of its own for GetIsSupportTrim, which is set against the parameter file and not the
// private settings copy.
void BM_StatParamFile(benchmark::State& state) {
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(::stat(g_paramHost.c_str(), &st));
}
BENCHMARK(BM_StatParamFile);

void BM_GetIsSupportTrim(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CSettingConf::GetInstance()->GetIsSupportTrim());
}
BENCHMARK(BM_GetIsSupportTrim);

// Divides each accessor's time by that of the stat on its file. For example, 900 ns over 400 ns
// prints 2.25, within the target of 3.
void PrintRatios(const bench::RatioReporter& reporter) {
    auto ratio = [&](const char* what, const char* ref) {
        const double w = reporter.Time(what);
        const double f = reporter.Time(ref);
        // A pair with a missing time on either side is left out, which also keeps the division
        // from a zero divisor.
        if (w <= 0 || f <= 0) return;
        std::printf("%-22s / %-18s = %.2f  (target at most 3)\n", what, ref, w / f);
    };
    ratio("BM_GetMpType", "BM_StatPrivateCfg");
    ratio("BM_GetIsOutputDmp", "BM_StatPrivateCfg");
    ratio("BM_GetIsSupportTrim", "BM_StatParamFile");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpToolRoot()) {
        std::fprintf(stderr, "could not set up the tool root\n");
        // The set-up can fail after its folder and files are written, so they are removed on this
        // way out too.
        TearDownToolRoot();
        return 1;
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    // Only after the last benchmark, since this deletes the files that the loops stat and read.
    TearDownToolRoot();
    benchmark::Shutdown();
    return 0;
}
