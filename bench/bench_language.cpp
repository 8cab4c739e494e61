// A page's use of the language texts: a CLanguage made, asked for three keys
// and dropped, against three reads of the same keys through a language file
// that stays open; then the same use on a file four times as long.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/INI/IniFile.h"
#include "platform/path.h"
#include "ui/main/Language.h"

namespace {

// Two language folders of a tool root: one of 120 keys, as shipped, and one
// of 480.
struct BenchFolders {
    std::string root;
    BenchFolders() {
        root = bench::MakeBenchFolder();
        plat::SetToolRoot(root);
        // The benchmarks ask for keys up to KEY_110, so neither file may have fewer than 111 keys.
        Write("short", 120);
        Write("long", 480);
        bench::WaitUntilFileTimesSettle();
    }
    void Write(const std::string& folder, int keys) const {
        std::string text = "[LANGUAGETEXT]\r\n";
        for (int i = 0; i < keys; ++i) {
            text += "KEY_" + std::to_string(i) + "=Text of the label number " + std::to_string(i) + "\r\n";
        }
        bench::WriteHostFile(root + "/" + folder + "/language_en.ini", text);
    }
    // Joined with a backslash, as the station writes its paths, whereas Write uses the host's
    // slashes for the same folder.
    std::string Folder(const char* name) const { return root + "\\" + name; }
    ~BenchFolders() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

BenchFolders& Folders() {
    // Built on the first call and removed from disk when the program exits.
    static BenchFolders f;
    return f;
}

void UseLanguage(benchmark::State& state, const char* folder) {
    std::string const dir = Folders().Folder(folder);
    std::size_t total = 0;
    for (auto _ : state) {
        // Made inside the loop, so each iteration pays for construction, three lookups and
        // destruction.
        CLanguage lang(dir, 1);
        // The keys lie near the start, middle and end of the short file, but all within the first
        // quarter of the long one. With every text found, an iteration adds 27 + 27 + 28 = 82
        // characters.
        total += lang.GetText("KEY_10").size() + lang.GetText("KEY_60").size() + lang.GetText("KEY_110").size();
    }
    if (total == 0) state.SkipWithError("no text read");
    benchmark::DoNotOptimize(total);
}

void BM_LanguagePerNotice(benchmark::State& state) { UseLanguage(state, "short"); }
BENCHMARK(BM_LanguagePerNotice);

void BM_LanguagePerNoticeLongFile(benchmark::State& state) { UseLanguage(state, "long"); }
BENCHMARK(BM_LanguagePerNoticeLongFile);

void BM_ThreeReadsOfAnOpenFile(benchmark::State& state) {
    // Made once before the loop, so its construction stays out of the floor that
    // BM_LanguagePerNotice is divided by.
    PublicW32::IIniFile ini(Folders().Folder("short") + "\\language_en.ini");
    std::size_t total = 0;
    for (auto _ : state) {
        // The empty default makes a missing key add nothing, which lets the check below notice
        // when no text was read at all.
        total += ini.GetString("LANGUAGETEXT", "KEY_10", "").size() + ini.GetString("LANGUAGETEXT", "KEY_60", "").size() +
                 ini.GetString("LANGUAGETEXT", "KEY_110", "").size();
    }
    if (total == 0) state.SkipWithError("no text read");
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_ThreeReadsOfAnOpenFile);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Writes the files and waits for their times now, so that no benchmark pays for it.
    Folders();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("CLanguage made, 3 keys, dropped / 3 reads of an open file (goal <= 2)",
                        "BM_LanguagePerNotice", "BM_ThreeReadsOfAnOpenFile");
    // Four times the keys at a ratio near 1 means the cost hardly depends on file length; near 4
    // it would grow in step with it.
    reporter.PrintRatio("the same on a file 4 times as long / on the shipped size (goal <= 1.5)",
                        "BM_LanguagePerNoticeLongFile", "BM_LanguagePerNotice");
    benchmark::Shutdown();
    return 0;
}
