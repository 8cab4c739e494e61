// The start-up check of the configuration list over N copies, against the MD5
// of the same bytes alone (GetMd5String over the copies held in memory), in
// the same run. The check lists the configuration files, reads each copy and
// finds its entry; what it costs beyond the digests is that overhead. Targets:
// at most 1.5 times the digests at N = 64, and 4N copies at most 5 times N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBytes = 32 * 1024;

// A station with n packed configuration files of kCopyBytes of settings text,
// unpacked, with its list written.
struct Station {
    std::string root;
    std::string tempBase;
    std::vector<std::string> bytes;  // the copies' contents
};

std::map<int, Station> g_stations;

std::string SettingsText(int file) {
    std::string text = "[SECTION_" + std::to_string(file) + "]\r\n";
    for (unsigned k = 0; text.size() < kCopyBytes; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "KEY_%05u=0x%08X\r\n", k, (k * 2654435761u) ^ static_cast<unsigned>(file));
        text += line;
    }
    text.resize(kCopyBytes);
    return text;
}

void Use(const Station& s) {
    plat::SetToolRoot(s.root);
    plat::SetTempBase(s.tempBase);
}

bool Make(int n) {
    Station s;
    s.root = bench::MakeBenchFolder();
    s.tempBase = bench::MakeBenchFolder();
    Use(s);
    for (int i = 0; i < n; ++i) {
        const std::string text = SettingsText(i);
        bench::WriteHostFile(s.root + "/plain/" + std::to_string(i) + ".ini", text);
        if (!PackCfgFile(s.root + "\\plain\\" + std::to_string(i) + ".ini",
                         s.root + "\\public\\Conf\\Cfg" + std::to_string(i) + ".dat"))
            return false;
        s.bytes.push_back(text);
    }
    if (!UnpackCfgFilesToTemp() || !SetCfgFileMd5() || !CheckCfgFileMd5()) return false;
    g_stations.emplace(n, std::move(s));
    return true;
}

void BM_Check(benchmark::State& state, int n) {
    Use(g_stations.at(n));
    for (auto _ : state) {
        if (!CheckCfgFileMd5()) state.SkipWithError("the check failed");
    }
}

void BM_Md5(benchmark::State& state, int n) {
    const Station& s = g_stations.at(n);
    std::string digest;
    for (auto _ : state) {
        for (const auto& b : s.bytes) GetMd5String(b.size(), digest, b.data());
        benchmark::DoNotOptimize(digest);
    }
}

void TearDown() {
    std::error_code ec;
    for (auto& [n, s] : g_stations) {
        fs::remove_all(s.root, ec);
        fs::remove_all(s.tempBase, ec);
    }
    plat::SetToolRoot(std::string());
    plat::SetTempBase(std::string());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int n : {64, 256}) {
        if (!Make(n)) {
            std::fprintf(stderr, "could not set up a station with %d configuration files\n", n);
            TearDown();
            return 1;
        }
    }
    bench::WaitUntilFileTimesSettle();
    for (int n : {64, 256}) {
        const std::string suffix = "_" + std::to_string(n);
        benchmark::RegisterBenchmark(("BM_Check" + suffix).c_str(), BM_Check, n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Md5" + suffix).c_str(), BM_Md5, n)->Unit(benchmark::kMicrosecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("check / digests alone, 64 copies (target at most 1.5)", "BM_Check_64", "BM_Md5_64");
    reporter.PrintRatio("check of 256 copies / of 64 (target at most 5)", "BM_Check_256", "BM_Check_64");
    TearDown();
    benchmark::Shutdown();
    return 0;
}
