// Result reports of a batch: the page's K3 table fills and writes 32 rows
// (each queued by the window thread and appended by the report writer, which
// keeps the file open and flushes every row) and sorts the file by sample
// number, against the same bytes written with one fwrite a row, in the same
// run: once as the rows are appended one by one (open, fwrite, close), once
// into a file opened once. Targets: the table within 3x of the plain writes;
// 128 rows (4x) within 5x of 32 rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "platform/path.h"
#include "ui/main/ReportTable.h"

namespace {

std::string g_folder;
std::time_t g_stamp = 1700000000;

uimain::CReportRowInput Row(int port) {
    uimain::CReportRowInput in;
    in.stage = "K3";
    char sample[32];
    // Sample numbers out of order, so that the sort has work to do.
    std::snprintf(sample, sizeof sample, "SMP-%05d", (port * 7919) % 100000);
    in.sampleNo = sample;
    in.materialType = "TYPE-A";
    in.testPcNo = "PC-07";
    in.hubNo = "HUB-1";
    in.rackNo = "RACK-1";
    in.relayNo = "RELAY-1";
    in.dependMaterials = "MAT-1;BOARD-1";
    in.flashSelect = "a,b,XY123(A1)B,c";
    in.flashId = "98DE98B2";
    in.channels = 4;
    in.ces = 2;
    in.planeNum = 2;
    in.runSeconds = 3930;
    in.capacityText = "Capacity:256GB";
    in.totalBadText = "TB:47(LB:4)(DB:5)";
    in.passed = port % 5 != 0;
    in.errorCode = 4001;
    in.errorText = "Port:Run time out.";
    return in;
}

// One batch through the page's tables; returns the file written.
std::string TableBatch(uimain::CReportTables& tables, int rows) {
    const uimain::CReportPrefixInput prefix{true, g_folder, "8.1.2.3", g_stamp++};
    tables.Setup("K3", rows, false, prefix);
    for (int port = 0; port < rows; ++port) tables.WriteRow(port, Row(port), prefix);
    tables.SortBatch();
    tables.Flush();
    return plat::ToHostPath(tables.K3().LastFile());
}

void BM_TableRowsAndSort(benchmark::State& state, int rows) {
    uimain::CReportTables tables("bench-host");
    for (auto _ : state) {
        const std::string file = TableBatch(tables, rows);
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
}

void BM_PlainFwriteRows(benchmark::State& state, int rows, bool openPerRow) {
    // The same bytes the table writes, one line per fwrite.
    std::vector<std::string> lines;
    {
        uimain::CReportTables tables("bench-host");
        const std::string file = TableBatch(tables, rows);
        std::FILE* f = std::fopen(file.c_str(), "rb");
        std::string text;
        char buf[4096];
        for (std::size_t got; f && (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
        if (f) std::fclose(f);
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start + 2));
        std::filesystem::remove(file);
    }
    const std::string path = g_folder + "/plain.csv";
    for (auto _ : state) {
        if (openPerRow) {
            for (const std::string& line : lines) {
                std::FILE* f = std::fopen(path.c_str(), "ab");
                std::fwrite(line.data(), 1, line.size(), f);
                std::fclose(f);
            }
        } else {
            std::FILE* f = std::fopen(path.c_str(), "ab");
            for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}


}  // namespace

int main(int argc, char** argv) {
    g_folder = bench::MakeBenchFolder();
    // Registered by name: the ratios look runs up by their function name.
    benchmark::RegisterBenchmark("BM_TableRows32", BM_TableRowsAndSort, 32)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TableRows128", BM_TableRowsAndSort, 128)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PlainOpenPerRow32", BM_PlainFwriteRows, 32, true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PlainFwrite32", BM_PlainFwriteRows, 32, false)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("32 rows, table vs open-fwrite-close a row (target: at most 3x)", "BM_TableRows32",
                        "BM_PlainOpenPerRow32");
    reporter.PrintRatio("32 rows, table vs fwrite a row into one open file", "BM_TableRows32", "BM_PlainFwrite32");
    reporter.PrintRatio("128 rows vs 32 rows (target: at most 5x)", "BM_TableRows128", "BM_TableRows32");
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);
    return 0;
}
