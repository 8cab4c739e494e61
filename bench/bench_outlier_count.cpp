// Outlier marking and the per-CE bad-block count of a 4 ch x 4 CE x 2 LUN
// drive after an RDT run (every block an ECC value, a few far above the
// rest), at B = 2044 and 4B blocks per LUN. The reference is a single pass
// that reads every block's flag of both records once: the floor any walk of
// the records stands on.
//
// Target: the marking and count at most 4.5x their time for 4x the blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "common/SettingRecords.h"
#include "drivemodel/ChCeModel.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "production/BadBlkInherit.h"
#include "production/OutlierMark.h"
#include "tests/support/TempToolRoot.h"

namespace {

// Times outlier marking plus the per-CE count against a plain walk over the same flags, at two
// block counts. Each rig owns a simulated drive layout and two device records filled with
// repeatable pseudo-random flags. The timed work marks both records and then counts from the pair,
// while the reference only sums their flags. Main builds both rigs before timing starts, registers
// the two measurements for each, and forms the ratios from the times the reporter gathered.
struct Rig {
    explicit Rig(WORD blocks) : b(blocks) {
        flash = std::make_unique<CBaseFlashConf>("0000000000AA", "", "", "", "");
        flash->m_tFlashParam.wBlockOfLun = blocks;
        flash->m_tFlashParam.wExtendBlockOfLun = 0;
        flash->m_tFlashParam.byLunOfChip = 2;
        disk.tChannelModel.byChannelNum = 4;
        disk.tCeModel.byCeNum = 4;
        for (BYTE c = 0; c < 8; ++c) {
            // Entries past the fourth channel or CE are set absent, so the disk's tables describe
            // the same 4 x 4 layout that Build gives the records.
            disk.tChannelModel.abyChannel[c] = c < 4 ? 0 : CHCE_MODEL_ABSENT;
            for (BYTE e = 0; e < 16; ++e) disk.tCeModel.abyCe[c][e] = c < 4 && e < 4 ? 0 : CHCE_MODEL_ABSENT;
        }
        inherit = std::make_unique<CBadBlkInherit>(flash.get(), &disk, nullptr, nullptr);
        for (_STR_DEVICE_INFO* d : {&a, &bRec}) Build(*d);
        rdt.SLC_LOOP = rdt.TLC_LOOP = 1;
        rdt.SLC_ECC_TH = rdt.TLC_ECC_TH = 60;
    }
    void Build(_STR_DEVICE_INFO& d) {
        // Seeding with the block count makes runs repeatable and gives both records of a rig
        // identical flags.
        std::mt19937 rng(b);
        InitDeviceModel(d.model);
        d.model.byChannelNum = 4;
        d.lunRecords.resize(4);
        for (BYTE c = 0; c < 4; ++c) {
            d.model.abyChannelOff[c] = 0;
            d.model.atCe[c].byCeNum = 4;
            d.lunRecords[c].resize(4);
            for (BYTE e = 0; e < 4; ++e) {
                d.model.atCe[c].abyCeOff[e] = 0;
                d.model.Lun(c, e).byLunNum = 2;
                d.lunRecords[c][e].resize(2);
                for (BYTE l = 0; l < 2; ++l) {
                    d.model.Lun(c, e).abyLunOff[l] = 0;
                    auto rec = std::make_unique<CLunDevInfo>();
                    rec->blocks.resize(b);
                    // About one block in 100 gets 50 and the others 0 to 19, so the high values
                    // stand well clear of the rest.
                    for (auto& blk : rec->blocks) blk.byFlag = static_cast<BYTE>(rng() % 100 == 0 ? 50 : rng() % 20);
                    d.lunRecords[c][e][l] = std::move(rec);
                }
            }
        }
        // Comes last, after the channel, CE and LUN entries it is given have been filled in.
        CountValidChCeLun(d.model, d.model);
    }
    void MarkAndCount() {
        // Both records are marked before the count, which takes the pair.
        MarkOutlierBlocks(60, &bRec);
        MarkOutlierBlocks(60, &a);
        inherit->CountBadBlkByCe(&a, &bRec, rdt, 2);
    }
    std::size_t ReadAll() const {
        // Summing makes every read count towards the result. With 2044 blocks that is 2 records x
        // 32 LUNs x 2044 = 130,816 flags.
        std::size_t n = 0;
        for (const _STR_DEVICE_INFO* d : {&a, &bRec})
            ForEachPopulated(d, [&](BYTE c, BYTE e, BYTE l) {
                for (const auto& blk : GetLunDevInfo(d, c, e, l)->blocks) n += blk.byFlag;
                return true;
            });
        return n;
    }

    WORD b;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DISK_PARAM disk{};
    // Holds raw pointers to flash and disk, so it is declared after them and destroyed first. A
    // Rig must also stay at its address.
    std::unique_ptr<CBadBlkInherit> inherit;
    _STR_DEVICE_INFO a, bRec;
    _STR_RDT_PARAM rdt{};
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::TempToolRoot root;
    // Held by pointer, so growing the vector leaves the rigs that the registered lambdas point to
    // in place.
    std::vector<std::unique_ptr<Rig>> rigs;
    for (WORD b : {WORD{2044}, WORD{8176}}) {
        rigs.push_back(std::make_unique<Rig>(b));
        Rig* r = rigs.back().get();
        const std::string n = std::to_string(b);
        benchmark::RegisterBenchmark(("BM_MarkAndCount/" + n).c_str(), [r](benchmark::State& s) {
            for (auto _ : s) {
                r->MarkAndCount();
                benchmark::DoNotOptimize(r->inherit->BadBlkCount(0, 0));
            }
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_ReadEveryFlag/" + n).c_str(), [r](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(r->ReadAll());
        })->Unit(benchmark::kMicrosecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must match the registered ones, block count included.
    reporter.PrintRatio("growth for 4x the blocks (target <= 4.5)", "BM_MarkAndCount/8176", "BM_MarkAndCount/2044");
    reporter.PrintRatio("marking and count vs one read of every flag, 8176 blocks", "BM_MarkAndCount/8176",
                        "BM_ReadEveryFlag/8176");
    return 0;
}
