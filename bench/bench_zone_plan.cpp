// The zone plan and the table-block pools of the example drives and of a drive
// with four times the blocks of the largest one: the planner as the station
// ships it (which lists hold a block is marked per block) against the same
// planner searching the block lists for every in-use test. Both must give the
// same plan; the shipped form's time should grow about linearly with the
// blocks (at most 5x for 4x the blocks), where the list search grows with
// the square of the spare groups at the top of each LUN.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BlkAlloc.h"
#include "OfficialAlg/SectorOfPage.h"
#include "OfficialAlg/zone/Zone.h"
#include "bench/BenchRatio.h"
#include "common/SettingConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

// The baseline planner differs from CZone only by the switch set in its constructor, so a
// difference between the two plans or their times comes from the in-use test.
class CListSearchZone : public CZone {
public:
    CListSearchZone() { m_bListSearchInUse = true; }
};

// ok holds only when both the zone and its block pools were built. If the zone fails, alloc keeps
// its default contents, and SamePlan still compares them.
struct Plan {
    std::unique_ptr<CZone> zone;
    STR_DIE_BLK_ALLOC alloc;
    bool ok = false;
};

// Holds the inputs that both planners read. Prepare fills them once, and Run may be called only
// when ready is true, since it points straight at the rig's flash and the two sector maps.
struct Drive {
    std::string name;
    testsupport::TableDrive rig;
    SECTOR_OF_PAGE_MAP slcMap, tlcMap;
    STR_BIND_RECORD bind;
    bool ready = false;

    // Each call makes a new zone from the members of this drive, so no result of an earlier run is
    // reused. The time measured therefore covers creating the zone, planning it and building the
    // block pools.
    Plan Run(bool listSearch) {
        Plan p;
        p.zone = listSearch ? std::make_unique<CListSearchZone>() : std::make_unique<CZone>();
        ZONE_INPUT in;
        in.pSlcInfo = &rig.slcInfo;
        in.pBlkMap = &rig.blkMap;
        in.pFlash = rig.flash.get();
        in.pExt = &rig.ext;
        in.pSet = &rig.zoneSet;
        in.pBind = &bind;
        in.pSlcMap = &slcMap;
        in.pTlcMap = &tlcMap;
        // The pools are cut from the finished zone, so Build has to succeed first. The two calls
        // report success differently: Build returns true, BuildBlkAlloc returns 0.
        p.ok = p.zone->Build(in) &&
               BuildBlkAlloc(p.alloc, rig.flash.get(), *p.zone, &rig.ext, &rig.slcInfo) == 0;
        return p;
    }
};

bool SameEntries(const std::vector<LUN_ENTRY>& a, const std::vector<LUN_ENTRY>& b) { return a == b; }

// The comparison goes by position: the same blocks in another order count as a different plan.
// Equal sizes are checked first because the loop indexes both lists with one counter.
bool SameBlks(const std::vector<STR_VIRTUAL_BIG_BLK>& a, const std::vector<STR_VIRTUAL_BIG_BLK>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].entries != b[i].entries || a[i].phyBlkNum != b[i].phyBlkNum || a[i].state != b[i].state)
            return false;
    return true;
}

// Two plans that both failed can also compare equal, which is why main prints each planner's own
// result next to this answer.
bool SamePlan(const Plan& x, const Plan& y) {
    const CZone& a = *x.zone;
    const CZone& b = *y.zone;
    // Only the size of r is looked at, so both range lists must have the same length.
    auto sameRanges = [](const auto& r, const auto& s) {
        for (std::size_t i = 0; i < r.size(); ++i)
            if (r[i].first != s[i].first || r[i].last != s[i].last) return false;
        return true;
    };
    auto sameReserved = [](const ZONE_RESERVED_BLK& r, const ZONE_RESERVED_BLK& s) {
        return r.byCh == s.byCh && r.byCe == s.byCe && r.byLun == s.byLun && r.dwBlk == s.dwBlk;
    };
    return x.ok == y.ok && a.m_zoneFlags == b.m_zoneFlags && sameRanges(a.m_tabRange, b.m_tabRange) &&
           sameRanges(a.m_cacheRange, b.m_cacheRange) && sameRanges(a.m_dwaRange, b.m_dwaRange) &&
           SameEntries(a.m_reservedList, b.m_reservedList) && SameEntries(a.m_superIndexList, b.m_superIndexList) &&
           SameEntries(a.m_bindBlkList, b.m_bindBlkList) && SameEntries(a.m_vmcList, b.m_vmcList) &&
           SameEntries(a.m_lunBlkCntList, b.m_lunBlkCntList) && SameEntries(a.m_dataShareList, b.m_dataShareList) &&
           sameReserved(a.m_firstReserved, b.m_firstReserved) && sameReserved(a.m_secondReserved, b.m_secondReserved) &&
           a.m_dwDataBlkCnt == b.m_dwDataBlkCnt && a.m_dwPlannedTotal == b.m_dwPlannedTotal &&
           a.m_dwTabBlksPerLun == b.m_dwTabBlksPerLun && a.m_dwTabBlks == b.m_dwTabBlks &&
           a.m_dwCacheBlks == b.m_dwCacheBlks && a.m_dwOpBlks == b.m_dwOpBlks && a.m_dwDwaBlks == b.m_dwDwaBlks &&
           a.m_dwGoodTotal == b.m_dwGoodTotal && a.m_wFirstErr == b.m_wFirstErr &&
           SameBlks(x.alloc.bigBlks, y.alloc.bigBlks) && SameBlks(x.alloc.smallBlks, y.alloc.smallBlks) &&
           SameBlks(x.alloc.singleBlks, y.alloc.singleBlks);
}

// Prepare looks the drive up by this name and main rebuilds benchmark names from it. The growth
// ratios need both BM_Plan/N18A-4x2-gap and the same name with -x4 to have run.
constexpr const char* kLargest = "N18A-4x2-gap";

// Each Drive lives on the heap, so the raw pointers held by the registered benchmarks stay valid
// when the vector grows.
std::vector<std::unique_ptr<Drive>>& Drives() {
    static std::vector<std::unique_ptr<Drive>> drives;
    return drives;
}

void Prepare(const testsupport::TempToolRoot& root) {
    CMcuConf* mcu = CMcuConf::GetInstance();
    mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
    // Each example drive is listed at scale 1. The largest one is then added again at scale 4, and
    // its name gets the -x4 suffix that keeps the two benchmarks apart.
    std::vector<std::pair<testsupport::ExampleDrive, WORD>> list;
    for (const auto& d : testsupport::SupportedExampleDrives()) list.emplace_back(d, 1);
    list.emplace_back(testsupport::ExampleDriveByName(kLargest), 4);
    for (const auto& [d, scale] : list) {
        auto drive = std::make_unique<Drive>();
        drive->name = d.name + (scale == 1 ? "" : "-x4");
        d.WriteSettings(root);
        SOP_BADCOL_MAP cols;
        // The order matters: the sector maps read the ext, flash and slcInfo that BuildAsFlow sets
        // up. A drive that fails is still kept, with ready false, and main registers no benchmark
        // for it.
        drive->ready = drive->rig.BuildAsFlow(d, 17, scale) &&
                       BuildSectorOfPageMap(SOP_KIND::Table, *mcu, drive->rig.ext, drive->rig.flash.get(),
                                            &drive->rig.slcInfo, 8, drive->slcMap, cols) &&
                       BuildSectorOfPageMap(SOP_KIND::Data, *mcu, drive->rig.ext, drive->rig.flash.get(),
                                            &drive->rig.slcInfo, 16, drive->tlcMap, cols);
        if (!drive->ready) std::printf("%s: not built (%s)\n", drive->name.c_str(), drive->rig.error.c_str());
        Drives().push_back(std::move(drive));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::TempToolRoot root;
    CSettingConf::ReleaseInstance();
    testsupport::InstallToolTree(root);
    Prepare(root);
    for (auto& d : Drives()) {
        if (!d->ready) continue;
        // Both planners run once outside the timing to compare their plans. A NO is only printed:
        // the benchmarks still run and the exit code stays 0.
        const Plan marks = d->Run(false);
        const Plan lists = d->Run(true);
        std::printf("%s: planned %s, list search %s, same plan: %s\n", d->name.c_str(), marks.ok ? "ok" : "FAILED",
                    lists.ok ? "ok" : "FAILED", SamePlan(marks, lists) ? "yes" : "NO");
        // The lambdas run later, inside RunSpecifiedBenchmarks, so they copy the Drive pointer. It
        // stays valid until Drives().clear().
        Drive* p = d.get();
        benchmark::RegisterBenchmark(("BM_Plan/" + d->name).c_str(),
                                     [p](benchmark::State& s) {
                                         // The returned Plan is a temporary, so freeing it is part
                                         // of each timed iteration too, in both benchmarks alike.
                                         for (auto _ : s) benchmark::DoNotOptimize(p->Run(false).ok);
                                     });
        benchmark::RegisterBenchmark(("BM_PlanListSearch/" + d->name).c_str(),
                                     [p](benchmark::State& s) {
                                         for (auto _ : s) benchmark::DoNotOptimize(p->Run(true).ok);
                                     });
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto& d : Drives()) {
        const std::string label = "marks vs list search, " + d->name;
        reporter.PrintRatio(label.c_str(), "BM_Plan/" + d->name, "BM_PlanListSearch/" + d->name);
    }
    const std::string big = std::string(kLargest);
    // If the plan takes 2 ms and the drive with four times the blocks 8 ms, the ratio is 4, which
    // is linear growth. Purely quadratic growth would give 32 ms and a ratio of 16.
    reporter.PrintRatio("growth for 4x the blocks (target <= 5)", "BM_Plan/" + big + "-x4", "BM_Plan/" + big);
    reporter.PrintRatio("growth for 4x the blocks, list search", "BM_PlanListSearch/" + big + "-x4",
                        "BM_PlanListSearch/" + big);
    // The drives go while the configuration singletons they were built with still exist. Left to
    // the function's static, they would be destroyed only after main returns. No registered
    // benchmark may run after this line.
    Drives().clear();
    CExtendFlashConf::ReleaseInstance();
    CMcuConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    return 0;
}
