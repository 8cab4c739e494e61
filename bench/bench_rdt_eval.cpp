// RDT information of a 4 ch x 4 CE x 1 LUN drive of 8176 blocks (and of 2044
// for the growth), 1 % of its blocks failing: the record table read from a
// firmware that answers at once, then the pass flag's list, the summary and
// the verdict marks, against the same run with every CE's SLC status pages
// merged by the literal search of the entry list for every block (the form
// the merge had; the reference runs the read and evaluation and the 16
// literal merges, so it carries the indexed merges once more, a small
// share). Both merges must give the same entries.
//
// Targets: the whole read and evaluation at least 10x faster than the literal
// merge alone; its time at most 5x for 4x the blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/RdtBenchDrive.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/ExtendFlashConf.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtJudge.h"
#include "scan/RdtPageRead.h"
#include "tests/scan/RdtScripted.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

using namespace rdttest;

// The literal merge: every block's entry looked for in the whole list.
void LiteralMerge(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const _STR_RDT_PARAM& p, const BYTE* loc,
                  const BYTE* data, std::vector<scan::RdtBlkEntry>& list) {
    const scan::RdtGeometry g = mgr.Geometry();
    const DWORD planes = mgr.GroupPlaneNum();
    const std::string id(mgr.m_flashParam.szFlashId);
    std::size_t first = 0;
    for (std::size_t grp = 0; grp < 3; ++grp) {
        const DWORD pages = loc[grp];
        const std::size_t base = first;
        first += pages;
        for (DWORD pg = 0; pg < pages; ++pg) {
            for (DWORD n = 0; n < g.luns; ++n) {
                for (DWORD b = pg * g.cap; b < std::min((pg + 1) * g.cap, g.blocks); ++b) {
                    const BYTE s = data[(base + pg) * 4096 + std::size_t{n} * (g.cap + 8) + 8 + (b - pg * g.cap)];
                    const DWORD kind = scan::SlcMergeKind(grp, s, p, id);
                    auto it = std::find_if(list.begin(), list.end(), [&](const scan::RdtBlkEntry& e) {
                        return e.ch == ch && e.ce == ce && e.lun == n && e.plane == b % planes && e.block == b;
                    });
                    scan::MergeSlcValue(it != list.end() ? &*it : nullptr, list, ch, ce, n, b % planes, b, s, kind);
                }
            }
        }
    }
}

bool SameEntries(const std::vector<scan::RdtBlkEntry>& a, const std::vector<scan::RdtBlkEntry>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.ch == y.ch && x.ce == y.ce && x.lun == y.lun && x.plane == y.plane && x.block == y.block &&
                      x.kind == y.kind && x.status == y.status;
           });
}

struct Rig {
    DWORD blocks = 0;
    CScriptedRdtCmd cmd;
    CScriptedRdtManage mgr{&cmd};
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    _STR_RDT_PARAM params;
    std::unique_ptr<_STR_DEVICE_INFO> normal = std::make_unique<_STR_DEVICE_INFO>();
    std::unique_ptr<_STR_DEVICE_INFO> slc = std::make_unique<_STR_DEVICE_INFO>();
    Bytes slcPages;  // (0, 0)'s SLC status pages, for the merges
    BYTE slcLoc[84] = {};

    explicit Rig(DWORD b) : blocks(b) {
        mgr.SetGeometry(1, static_cast<WORD>(b), 2);
        params = rdtbench::BenchParams();
        rdtbench::FillBenchDrive(cmd, b, ch, ce, &slcPages, slcLoc);
        for (_STR_DEVICE_INFO* d : {normal.get(), slc.get()}) {
            d->model.byChannelNum = 4;
            d->lunRecords.resize(8);
            for (BYTE c = 0; c < 4; ++c) {
                d->model.abyChannelOff[c] = 0;
                d->model.atCe[c].byCeNum = 4;
                d->lunRecords[c].resize(16);
                for (BYTE e = 0; e < 4; ++e) {
                    d->model.atCe[c].abyCeOff[e] = 0;
                    d->model.Lun(c, e).byLunNum = 1;
                    d->model.Lun(c, e).abyLunOff[0] = 0;
                    d->lunRecords[c][e].resize(1);
                    d->lunRecords[c][e][0] = std::make_unique<CLunDevInfo>();
                    d->lunRecords[c][e][0]->blocks.resize(b);
                }
            }
        }
    }

    // Read, list, summary and marks; false at the first step that fails.
    bool Evaluate() {
        scan::RdtRecordTable table;
        if (!BuildRdtRecordTable(ch, ce, mgr, table)) return false;
        (void)BuildBadBlkListFromRdtInfo(table, &ch, mgr, &ce, &params, 0);
        std::vector<BYTE> summary(RdtSummary::SIZE);
        if (BuildBadBlkSummaryFromRdtInfo(summary.data(), table, mgr, &ch, &ce, &params) == nullptr) return false;
        _STR_RDT_PARAM marks = params;
        return MarkRdtVerdicts(&marks, slc.get(), mgr, table, normal.get(), "");
    }
};

std::vector<std::unique_ptr<Rig>>& Rigs() {
    static std::vector<std::unique_ptr<Rig>> rigs;
    return rigs;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::TempToolRoot root;
    CSettingConf::ReleaseInstance();
    testsupport::InstallToolTree(root);
    for (DWORD b : {DWORD{2044}, DWORD{8176}}) {
        Rigs().push_back(std::make_unique<Rig>(b));
        Rig* r = Rigs().back().get();
        std::vector<scan::RdtBlkEntry> fast, literal;
        MergeRdtStatusEntries(r->mgr, 0, 0, r->params, r->slcLoc, r->slcPages.data(),
                              static_cast<DWORD>(r->slcPages.size()), fast);
        LiteralMerge(r->mgr, 0, 0, r->params, r->slcLoc, r->slcPages.data(), literal);
        std::printf("%u blocks: evaluation %s, same merge: %s\n", b, r->Evaluate() ? "ok" : "FAILED",
                    SameEntries(fast, literal) ? "yes" : "NO");
        const std::string n = std::to_string(b);
        benchmark::RegisterBenchmark(("BM_ReadAndEvaluate/" + n).c_str(), [r](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(r->Evaluate());
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_WithLiteralMerge/" + n).c_str(), [r](benchmark::State& s) {
            for (auto _ : s) {
                benchmark::DoNotOptimize(r->Evaluate());
                for (BYTE c = 0; c < 4; ++c) {
                    for (BYTE e = 0; e < 4; ++e) {
                        std::vector<scan::RdtBlkEntry> list;
                        LiteralMerge(r->mgr, c, e, r->params, r->slcLoc, r->slcPages.data(), list);
                        benchmark::DoNotOptimize(list.size());
                    }
                }
            }
        })->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("read and evaluation vs the same with the literal merge, 8176 blocks (target <= 0.1)",
                        "BM_ReadAndEvaluate/8176", "BM_WithLiteralMerge/8176");
    reporter.PrintRatio("growth for 4x the blocks (target <= 5)", "BM_ReadAndEvaluate/8176", "BM_ReadAndEvaluate/2044");
    Rigs().clear();
    CExtendFlashConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    return 0;
}
