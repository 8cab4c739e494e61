// Registering the advance-data maps' blocks grows with the rows (n and 4n),
// and the BIN grading's lost-block counts on the largest table drive with
// 1 % of its blocks listed, against one memchr pass over a block map of
// the same size. The whole grading, which also reads the bin thresholds and
// the flash list's PLANE_NUM from their settings files once per drive, is
// shown beside them: its time is the files'.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/LargestDrive.h"
#include "boot/AlgBlkManage.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/AdvanceRdtStep.h"
#include "production/RdtResultCheck.h"
#include "common/SettingConf.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

// n index rows over 4 channels x 4 CEs, every block once and a quarter of
// them again with another page (the duplicates the walk drops).
adv::AllocMap MakeMap(DWORD n) {
    adv::AllocMap map;
    // The channel changes with every row and the CE after every fourth, so 16 consecutive rows
    // visit each channel and CE pair once and the load is spread evenly.
    for (DWORD i = 0; i < n; ++i) {
        const BYTE ch = static_cast<BYTE>(i % 4);
        const BYTE ce = static_cast<BYTE>((i / 4) % 4);
        auto& elements = map[ch];
        // Grown only when a CE past the end turns up, so the rows already stored for lower CEs
        // stay and elements[ce] below is valid.
        if (elements.size() <= ce) elements.resize(ce + 1u);
        TAB_PAGE_ADDR row{};
        // The channel sits in the low byte and the CE in the next: row 22 has channel 2 and CE 1,
        // so its key is 0x102, with block 22 and page 1.
        row.dwLunKey = DWORD{ch} | DWORD{ce} << 8;
        row.dwBlock = (i % 4 == 3) ? i / 16 : i;
        row.dwPage = i % 7;
        elements[ce].indexRows.push_back(row);
    }
    return map;
}

// The inputs of both grading runs and the block map of the reference, built once so that no pass
// pays for the setup.
struct GradeRig {
    GradeRig() {
        const testsupport::ExampleDrive d = bench::LargestTableDrive();
        fp.byLunOfChip = d.part.lunsPerChip;
        fp.wBlockOfLun = d.part.blocks;
        fp.wRealPageOfBlock = d.part.realPages;
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 64;
        ext.dwMaxRowAddrVal = DWORD{d.part.realPages} * (d.part.blocks + 200u);
        // Runs before the fields of disk are filled in, so nothing it writes can replace them.
        InitDiskParam(&disk);
        disk.tChannelModel.byChannelNum = d.channels;
        disk.tCeModel.byCeNum = 2;
        for (BYTE ch = 0; ch < d.channels; ++ch) {
            // An entry of 0xFF would count as absent; 0 makes the channel, and below it the CE,
            // present.
            disk.tChannelModel.abyChannel[ch] = 0;
            for (BYTE ce = 0; ce < 2; ++ce) disk.tCeModel.abyCe[ch][ce] = 0;
        }
        // One byte per block of the drive. The size_t factor comes first so that the whole product
        // is computed in that width.
        mapBytes = std::size_t{d.channels} * 2 * fp.byLunOfChip * fp.wBlockOfLun;
        // A fixed seed gives the same list in every run, which keeps the timings comparable.
        std::mt19937 rng(7);
        // One entry per hundred blocks, rounded down. The draws are independent, so a block may be
        // listed twice.
        for (std::size_t i = 0; i < mapBytes / 100; ++i) {
            scan::RdtBlkEntry e;
            e.ch = static_cast<BYTE>(rng() % d.channels);
            e.ce = static_cast<BYTE>(rng() % 2);
            e.lun = static_cast<BYTE>(rng() % fp.byLunOfChip);
            e.block = rng() % fp.wBlockOfLun;
            // Kinds run from 1 to 4; 0 is not drawn.
            e.kind = 1 + rng() % 4;
            list.push_back(e);
        }
        std::snprintf(disk.szFlashId, sizeof disk.szFlashId, "%s", d.part.flashId.c_str());
        map.assign(mapBytes, 0);
        // The only match is the last byte, so memchr has to walk the whole map before it returns.
        map[mapBytes - 1] = 0xFF;
    }
    _STR_FLASH_PARAM fp{};
    _STR_EXTEND_FLASH_INFO ext{};
    _STR_DISK_PARAM disk{};
    std::vector<scan::RdtBlkEntry> list;
    std::size_t mapBytes = 0;
    std::vector<BYTE> map;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The two maps hold 1024 and 4096 rows.
    constexpr DWORD kRows = 1024;
    const adv::AllocMap small = MakeMap(kRows), large = MakeMap(4 * kRows);
    // Registering only stores the lambda. It captures by reference, so the maps, the rig and conf
    // must live until RunSpecifiedBenchmarks returns.
    benchmark::RegisterBenchmark("BM_AddAdvanceMapBlks/n", [&](benchmark::State& s) {
        for (auto _ : s) {
            // A new object for each pass, since one kept across passes would already hold the
            // blocks; its construction and destruction are part of the time.
            CAlgBlkManage blocks;
            AddAdvanceMapBlks(small, blocks);
            benchmark::DoNotOptimize(blocks.Entries().size());
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AddAdvanceMapBlks/4n", [&](benchmark::State& s) {
        for (auto _ : s) {
            CAlgBlkManage blocks;
            AddAdvanceMapBlks(large, blocks);
            benchmark::DoNotOptimize(blocks.Entries().size());
        }
    })->Unit(benchmark::kMicrosecond);
    const GradeRig rig;
    benchmark::RegisterBenchmark("BM_BinLossCounts", [&](benchmark::State& s) {
        // Using one of the counts keeps the compiler from dropping the call.
        for (auto _ : s) benchmark::DoNotOptimize(CountBinLosses(rig.fp, &rig.disk, rig.ext, rig.list, true).v[3]);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_MemchrBlockMap", [&](benchmark::State& s) {
        for (auto _ : s) benchmark::DoNotOptimize(std::memchr(rig.map.data(), 0xFF, rig.map.size()));
    })->Unit(benchmark::kMicrosecond);
    testsupport::TempToolRoot root;
    testsupport::InstallToolTree(root);
    // Fetched after the tool tree is installed, because the grading reads its settings files from
    // there.
    CSettingConf* conf = CSettingConf::GetInstance();
    benchmark::RegisterBenchmark("BM_GradeDriveBinWithItsFiles", [&](benchmark::State& s) {
        for (auto _ : s) {
            // Cleared in each pass, so that every grading starts from the same state.
            BYTE bin[16] = {};
            WORD loss = 0;
            GradeDriveBin(rig.fp, bin, &rig.disk, conf, rig.ext, rig.list, loss);
            benchmark::DoNotOptimize(bin[0]);
        }
    })->Unit(benchmark::kMicrosecond);
    std::printf("block map %zu bytes, %zu listed blocks\n", rig.mapBytes, rig.list.size());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Linear work gives a ratio near 4 and quadratic work near 16, so a limit of 5 tells them
    // apart. The names must match the registered ones exactly.
    reporter.PrintRatio("growth for 4x the rows (target <= 5)", "BM_AddAdvanceMapBlks/4n", "BM_AddAdvanceMapBlks/n");
    reporter.PrintRatio("BIN loss counts vs one memchr pass over the block map (target <= 10)", "BM_BinLossCounts",
                        "BM_MemchrBlockMap");
    reporter.PrintRatio("whole grading with its settings files vs the counts alone (information)",
                        "BM_GradeDriveBinWithItsFiles", "BM_BinLossCounts");
    // Released only after the last run, as the grading lambda still uses conf until then.
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    return 0;
}
