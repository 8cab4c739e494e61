// The station's record of the serials it gave, at the size a line reaches
// over its life: a 24-port Start (the serials reserved, checked against the
// record and written to it) with 1,000,000 serials on record against the same
// Start with an empty record, in the same run; the program's start reading
// that record against reading its bytes alone; and the record's size per
// entry at 100,000 and at 1,000,000 entries.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/GivenSerials.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "ui/main/SerialReserve.h"

namespace fs = std::filesystem;

namespace {

// The record files are written with these counts, BM_LoadMillionRecord demands exactly kBigRecord
// entries, and PrintFigures divides the file sizes by them. The printed Start and load lines spell
// 1,000,000 out as text, so they have to be changed by hand along with the constant.
constexpr int kBigRecord = 1000000;
constexpr int kSmallRecord = 100000;

// Owns the temporary tree that holds the conf and all three record files, so it has to outlive the
// benchmarks and PrintFigures.
std::unique_ptr<testsupport::TempToolRoot> g_root;
std::string g_recordPath;
std::string g_smallRecord;
std::string g_bigRecord;
std::vector<BYTE> g_ports;

// The fixture station, with a sequential set wide enough for every
// iteration's 24 serials.
void MakeStation() {
    g_root = std::make_unique<testsupport::TempToolRoot>();
    testsupport::InstallToolTree(*g_root);
    const PublicW32::IIniFile param(g_root->HostPath("ssd/conf/MP_B47R_1TB.conf"));
    param.WriteString("SERIAL_NO", "SN_TYPE", "2");
    param.WriteString("SERIAL_NO", "SN_LEN", "12");
    param.WriteString("SERIAL_NO", "SERIAL_MASK", "AA##########");
    // Two letters and ten digits make the 12 characters of SN_LEN. The two Start benchmarks ask
    // for 2 x 200 x 24 = 9,600 serials in one run, far below the 9,999,999,999 of this range.
    param.WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000001");
    param.WriteString("SERIAL_NO", "END_SERIAL", "AA9999999999");
    param.WriteString("SERIAL_NO", "IS_CONTINUE_MP", "False");
    // Dropped only after the last write, so that the GetInstance in Start comes after the conf is
    // complete.
    CSettingConf::ReleaseInstance();
    g_recordPath = g_root->HostPath("UI_3/log/GivenSerials.txt");
}

// A record of n serials of another line ("ZZ..."), none the Start gives.
void WriteRecord(const std::string& path, int n) {
    fs::create_directories(fs::path(path).parent_path());
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 64);
    char line[128];
    for (int i = 0; i < n; ++i) {
        // The zero-padded index keeps every serial distinct and equally long. A line is 67 bytes
        // with a one-digit port and 68 with two, well inside the buffer; entry 25, for example, is
        // ZZ0000000025 on port 1.
        std::snprintf(line, sizeof line, "ZZ%010d\tsequential\tMP_B17A-1x1x1x2.conf\t%d\t2026-12-18 10:00:00\n", i,
                      i % 24);
        text += line;
    }
    bench::WriteHostFile(path, text);
}

// The timed body both Start benchmarks share. The caller puts the record in place and opens it
// first, so that the loop times the reservation and not the reading of the record.
void Start(benchmark::State& state) {
    CSerialReserve reserve;
    CSettingConf* conf = CSettingConf::GetInstance();
    // Without a sequential set that moves with the batch, the loop would time a Start that gives
    // no serials, and the comparison would mean nothing.
    if (conf->GetSerialNoInfo().SN_TYPE != 2 || !BatchMovesSerials(*conf)) {
        state.SkipWithError(("no sequential serials to give: " + conf->GetCfgFilePath()).c_str());
        return;
    }
    for (auto _ : state) {
        if (reserve.Reserve(*CSettingConf::GetInstance(), g_ports) != CSerialReserve::Result::Ok) {
            state.SkipWithError(("start refused: " + reserve.Refusal()).c_str());
            break;
        }
    }
}

void BM_StartEmptyRecord(benchmark::State& state) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing; a record that does not exist
    // yet is no error at all.
    fs::remove(g_recordPath, ec);
    GivenSerials().OpenStation();  // as the program's start does, outside the Start
    Start(state);
}
// The record is empty only for the first Start. At 24 serials each, the 200th finds 199 x 24 =
// 4,776 of them. The fixed count gives both benchmarks the same growth.
BENCHMARK(BM_StartEmptyRecord)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_StartMillionOnRecord(benchmark::State& state) {
    // The Starts add to the copy, so the big file keeps the exact entry count that the load
    // benchmark and the size figure rely on. Overwriting replaces a record left by the benchmark
    // before.
    fs::copy_file(g_bigRecord, g_recordPath, fs::copy_options::overwrite_existing);
    GivenSerials().OpenStation();
    // A record that failed to load would make this Start look as cheap as the empty one.
    if (GivenSerials().Size() < static_cast<std::size_t>(kBigRecord)) {
        state.SkipWithError("the record was not read");
        return;
    }
    Start(state);
}
BENCHMARK(BM_StartMillionOnRecord)->Unit(benchmark::kMillisecond)->Iterations(200);

// The floor for loading: open, size, a zero-filled buffer and one read, with no parsing. All of it
// is repeated in each iteration.
void BM_ReadRecordBytes(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(g_bigRecord, std::ios::binary);
        std::string text(static_cast<std::size_t>(fs::file_size(g_bigRecord)), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ReadRecordBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMillionRecord(benchmark::State& state) {
    for (auto _ : state) {
        // A new object each time, so every iteration reads the whole file; its destruction is
        // timed too.
        CGivenSerials record;
        if (!record.Open(g_bigRecord) || record.Size() != static_cast<std::size_t>(kBigRecord))
            state.SkipWithError("the record was not read whole");
    }
}
BENCHMARK(BM_LoadMillionRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintFigures(const bench::RatioReporter& reporter) {
    const double empty = reporter.Time("BM_StartEmptyRecord");
    const double full = reporter.Time("BM_StartMillionOnRecord");
    // A full Start that comes out faster than the empty one is noise and shows as 0 added: 12 ms
    // against 10 ms gives 2 ms, 10 ms against 12 ms gives 0.
    if (empty > 0 && full > 0)
        std::printf("24-port Start, 1,000,000 on record against none: %s against %s, %s added (target under 50 ms)\n",
                    bench::RatioReporter::TimeText(full).c_str(), bench::RatioReporter::TimeText(empty).c_str(),
                    bench::RatioReporter::TimeText(full > empty ? full - empty : 0).c_str());
    const double load = reporter.Time("BM_LoadMillionRecord");
    if (load > 0)
        std::printf("the program's start reads 1,000,000 entries in %s (target under 1 s)\n",
                    bench::RatioReporter::TimeText(load).c_str());
    reporter.PrintRatio("reading the record / reading its bytes", "BM_LoadMillionRecord", "BM_ReadRecordBytes");
    std::error_code ec;
    // Only the port's width varies between lines, so by WriteRecord's format both sizes come to
    // about 67.6 bytes per entry.
    const auto big = fs::file_size(g_bigRecord, ec);
    const auto small = fs::file_size(g_smallRecord, ec);
    if (!ec)
        std::printf("record size: %.1f bytes per entry at %d entries, %.1f at %d (linear)\n",
                    static_cast<double>(small) / kSmallRecord, kSmallRecord, static_cast<double>(big) / kBigRecord,
                    kBigRecord);
}

void TearDown() {
    // The settings go before the tree their conf file lies in.
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    g_root.reset();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (BYTE p = 0; p < 24; ++p) g_ports.push_back(p);
    // Has to come before the HostPath calls below, which need g_root.
    MakeStation();
    g_smallRecord = g_root->HostPath("small-record.txt");
    WriteRecord(g_smallRecord, kSmallRecord);
    g_bigRecord = g_root->HostPath("big-record.txt");
    WriteRecord(g_bigRecord, kBigRecord);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Reads the sizes of the record files, so it must run before TearDown removes them.
    PrintFigures(reporter);
    TearDown();
    benchmark::Shutdown();
    return 0;
}
