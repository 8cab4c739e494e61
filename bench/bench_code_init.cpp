// The code manager's Init over a code tree of real size (about 16 MB in 30
// files: three MP code sets, a boot-test set, the RDT fly code, the scan and
// table-writing codes) with the code check on, against plain MD5 of the same
// bytes already in memory: our own MD5 and, where libcrypto is present, its
// MD5. A cold Init reads every file, digests it once for the check list and
// copies it into its buffers; the ratio cold Init / our MD5 should stay at
// most 2. Later Inits on the unchanged tree take the bytes, digests and
// parsed configurations kept from the first and only copy the bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "codemanage/CodeFileCache.h"
#include "codemanage/CodeManage.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "deviceio/TarqCMD.h"
#include "platform/path.h"
#include "platform/tempdir.h"

#ifdef STATION_BENCH_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace {

std::string g_root;
std::string g_temp;
_STR_EXTEND_FLASH_INFO g_record;
std::vector<std::string> g_contents;  // every file's bytes, for the references
std::vector<std::string> g_paths;     // host path of every file

std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

void Tree() {
    g_root = bench::MakeBenchFolder();
    plat::SetToolRoot(g_root);
    g_temp = bench::MakeBenchFolder();
    plat::SetTempBase(g_temp);
    std::string list = "[CODE_CHECK]\r\n";
    int n = 0;
    auto put = [&](const std::string& rel, const std::string& bytes) {
        bench::WriteHostFile(g_root + "/" + rel, bytes);
        std::string digest;
        GetMd5String(bytes.size(), digest, bytes.data());
        std::string station = rel;
        for (char& c : station)
            if (c == '/') c = '\\';
        list += "FILE" + std::to_string(n) + "=\\" + station + "\r\nMD5" + std::to_string(n) + "=" + digest + "\r\n";
        ++n;
        g_contents.push_back(bytes);
        g_paths.push_back(g_root + "/" + rel);
    };
    // Five segments per code set: two large main codes, the UDP, the identify page, the G0 UDP.
    const struct {
        const char* name;
        DWORD size, base, ram;
    } segs[] = {{"g3_main.bin", 1800 * 1024, 0x000000, 0x200000},
                {"g3_udp.bin", 8704, 0x45A800, 0x2800},
                {"g3_idfy.bin", 512, 0x45D000, 0x200},
                {"g0_main.bin", 1000 * 1024, 0x500000, 0x200000},
                {"g0_udp.bin", 1024, 0x45D200, 0x400}};
    auto codeSet = [&](const std::string& cfg, const std::string& folder, unsigned seed) {
        std::string ini;
        char line[256];
        for (const auto& s : segs) {
            bool g0 = s.name[1] == '0';
            std::snprintf(line, sizeof line,
                          "[%s_SEG%u]\r\nFile Name=%s\r\nFile SegAddr=0\r\nFile Size=0x%X\r\nRam Base=0x%X\r\n"
                          "Ram Offs=0\r\nRam Size=0x%X\r\nUDP Flag=%d\r\nIdentify Flag=%d\r\n",
                          g0 ? "G0" : "G3", seed, s.name, s.ram, s.base, s.ram,
                          std::strstr(s.name, "udp") ? 1 : 0, std::strstr(s.name, "idfy") ? 1 : 0);
            ini += line;
            put(folder + "/" + s.name, Bytes(s.size, seed++));
        }
        put(cfg, ini);
    };
    codeSet("ssd/Code/B/mpCfg/single.ini", "ssd/Code/B/mp/single", 10);
    codeSet("ssd/Code/B/mpCfg/dual.ini", "ssd/Code/B/mp/dual", 20);
    codeSet("ssd/Code/B/mpCfg/gocache.ini", "ssd/Code/B/mp/gocache", 30);
    codeSet("ssd/Code/B/btCfg/single.ini", "ssd/Code/B/bt", 40);
    codeSet("ssd/Code/codeCfg/mp/RDT/RDTCode.ini", "ssd/Code/flycode/mp/RDT", 50);
    put("ssd/Code/B/scan/RdtScan.bin", Bytes(600 * 1024, 60));
    put("ssd/Code/B/mp/WriteBootAlgTabScan.bin", Bytes(900 * 1024, 61));
    std::string copy;
    GetDatTempTxtPath(g_root + "\\public\\Conf\\CodeCheck.dat", copy);
    bench::WriteHostFile(plat::ToHostPath(copy), list);

    std::memset(&g_record, 0, sizeof g_record);
    auto set = [](char* field, const std::string& rel) { std::snprintf(field, EXT_FLASH_PATH_LEN, "%s", (g_root + rel).c_str()); };
    set(g_record.szScanCodePath, "\\ssd\\code\\B\\scan\\RdtScan.bin");
    set(g_record.szBtCfgFilePath, "\\ssd\\code\\B\\btCfg");
    set(g_record.szMpCfgFilePath, "\\ssd\\code\\B\\mpCfg");
    set(g_record.szBtCodePath, "\\ssd\\code\\B\\bt");
    set(g_record.szMpCodePath, "\\ssd\\code\\B\\mp");
    std::size_t total = 0;
    for (const auto& c : g_contents) total += c.size();
    std::printf("code tree: %zu files, %.1f MB\n", g_contents.size(), total / 1048576.0);
}

void RunInit(benchmark::State& state, int codeCheck, bool cold = false) {
    CTarqCMD cmd;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            codemanage::DropCodeFileCache();
            state.ResumeTiming();
        }
        CCodeManage m("", codeCheck);
        if (!m.Init(&g_record, &cmd, 0)) {
            state.SkipWithError("Init failed");
            return;
        }
        benchmark::DoNotOptimize(m.ScanCodePath());
    }
}

// The first Init of a process, or after every file changed.
void BM_ColdInitWithCodeCheck(benchmark::State& state) { RunInit(state, 1, true); }
BENCHMARK(BM_ColdInitWithCodeCheck)->Unit(benchmark::kMillisecond);

void BM_InitWithCodeCheck(benchmark::State& state) { RunInit(state, 1); }
BENCHMARK(BM_InitWithCodeCheck)->Unit(benchmark::kMillisecond);

// Without the check of segments and configurations (the two downloadable
// codes are still checked): what reading and keeping the tree costs.
void BM_InitWithoutCodeCheck(benchmark::State& state) { RunInit(state, 0); }
BENCHMARK(BM_InitWithoutCodeCheck)->Unit(benchmark::kMillisecond);

void BM_OurMd5InMemory(benchmark::State& state) {
    std::string digest;
    for (auto _ : state)
        for (const auto& c : g_contents) {
            GetMd5String(c.size(), digest, c.data());
            benchmark::DoNotOptimize(digest);
        }
}
BENCHMARK(BM_OurMd5InMemory)->Unit(benchmark::kMillisecond);

// The floor of what Init must do with the check on: read every file into a
// fresh buffer and digest it, nothing else.
void BM_ReadAndOurMd5(benchmark::State& state) {
    std::string digest;
    for (auto _ : state)
        for (const auto& path : g_paths) {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            const std::size_t n = static_cast<std::size_t>(in.tellg());
            std::unique_ptr<char[]> buf(new char[n]);
            in.seekg(0);
            in.read(buf.get(), static_cast<std::streamsize>(n));
            GetMd5String(n, digest, buf.get());
            benchmark::DoNotOptimize(digest);
        }
}
BENCHMARK(BM_ReadAndOurMd5)->Unit(benchmark::kMillisecond);

#ifdef STATION_BENCH_LIBCRYPTO
void BM_LibcryptoMd5InMemory(benchmark::State& state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state)
        for (const auto& c : g_contents) {
            EVP_Digest(c.data(), c.size(), md, &len, EVP_md5(), nullptr);
            benchmark::DoNotOptimize(md);
        }
}
BENCHMARK(BM_LibcryptoMd5InMemory)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Tree();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("cold Init with check / our MD5 in memory", "BM_ColdInitWithCodeCheck", "BM_OurMd5InMemory",
                        "; target at most 2");
    reporter.PrintRatio("cold Init with check / reading the files and our MD5", "BM_ColdInitWithCodeCheck",
                        "BM_ReadAndOurMd5");
    reporter.PrintRatio("Init with check on the unchanged tree / reading the files and our MD5",
                        "BM_InitWithCodeCheck", "BM_ReadAndOurMd5");
    reporter.PrintRatio("Init with check / libcrypto MD5 in memory", "BM_InitWithCodeCheck", "BM_LibcryptoMd5InMemory");
    reporter.PrintRatio("our MD5 / libcrypto MD5", "BM_OurMd5InMemory", "BM_LibcryptoMd5InMemory");
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    std::filesystem::remove_all(g_temp, ec);
    return 0;
}
