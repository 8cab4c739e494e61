// The plane count of a flash configuration, which the table builders ask for
// in inner loops and which reads UI.conf, the parameter file and the flash
// parameter file at every call, against the floor it cannot go below: one
// stat() of each of the three files, which every read makes to see changes.
// Prints the ratio of the two at the end (target: at most 3).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/path.h"

namespace {

// A tool root <dir>/bin with UI.conf and its parameter file, and beside it
// \..\public\Conf\flash.ini of 300 parts (about 150 KB, the size of a
// shipped one).
struct BenchTree {
    std::string dir;
    std::string files[3];
    std::unique_ptr<CBaseFlashConf> conf;

    BenchTree() {
        dir = bench::MakeBenchFolder();
        files[0] = dir + "/bin/UI_3/UI.conf";
        files[1] = dir + "/bin/ssd/conf/MP.conf";
        files[2] = dir + "/public/Conf/flash.ini";
        bench::WriteHostFile(files[0], "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP.conf\r\n[UI]\r\nPORT_NUM=16\r\n");
        bench::WriteHostFile(files[1], "[GENERAL]\r\nFLASH_SELECT=0,2CC41832A200,B27A_512GB\r\n[TEST_PROCEDURE]\r\n"
                            "IS_LLF=True\r\nPLANE_NUM=4\r\n");
        const std::string flash = bench::ShippedSizeFlashIni(300);
        bench::WriteHostFile(files[2], flash);
        plat::SetToolRoot(dir + "/bin");
        bench::WaitUntilFileTimesSettle();
        conf = std::make_unique<CBaseFlashConf>("2CC4012B2A200", "", "", "", "");
    }
    ~BenchTree() {
        conf.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchTree& Tree() {
    static BenchTree tree;
    return tree;
}

void BM_GetPlaneNum(benchmark::State& state) {
    CBaseFlashConf& conf = *Tree().conf;
    unsigned sum = 0;
    for (auto _ : state) sum += conf.GetPlaneNum(0);
    if (sum != 2u * state.iterations()) state.SkipWithError("wrong plane count");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GetPlaneNum);

void BM_StatOfTheThreeFiles(benchmark::State& state) {
    const BenchTree& tree = Tree();
    struct stat st;
    for (auto _ : state)
        for (const std::string& f : tree.files) benchmark::DoNotOptimize(::stat(f.c_str(), &st));
}
BENCHMARK(BM_StatOfTheThreeFiles);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Tree();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("GetPlaneNum / three stat() calls", "BM_GetPlaneNum", "BM_StatOfTheThreeFiles",
                        "; target at most 3");
    benchmark::Shutdown();
    return 0;
}
