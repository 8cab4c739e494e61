// The boot-block search on a large drive whose boot blocks pass only at a
// bad-column tolerance of 2 or more: the search as the station ships it
// (one bad-column analysis per plane and column) against the plain walk
// that analyses every point at every pass. Both must choose the same blocks.
#include <cstdio>
#include <memory>

#include "bench/BenchRatio.h"
#include "boot/BootTableManager/BootPoint.h"
#include "boot/BootTableManager/BootTableManagerBasic.h"
#include "tests/production/DevModelGen.h"

namespace {

class SearchOnly : public CBootTableManagerBasic {
public:
    explicit SearchOnly(bool memo) { m_memoBadCols = memo; }
    int GetBootPoint(std::vector<_STR_BOOT_POINT>& p) override {
        CBootPointTarq gen;
        gen.MakeBootPoints();
        p = gen.Points();
        return 1;
    }
    int BuildBootTab(const CodePageMaps&, BYTE*&, DWORD&) override { return 0; }
    int WriteBootTab(const std::vector<TAB_PAGE_ADDR>&, DWORD, BYTE*&, DWORD&) override { return 0; }
    void DupTabCopy(std::vector<_STR_TAB_ADDR_INFO>&) override {}
    WORD GetEccByLen(BYTE) override { return 126; }
    void SaveOrigBootTab() override {}
};

struct Drive {
    Drive() {
        flash = std::make_unique<CBaseFlashConf>("", "", "", "", "");
        auto& p = flash->m_tFlashParam;
        p.wBlockOfLun = p.wTotalBlock = 2048;
        p.wRealPageOfBlock = p.wPageOfBlock = p.wSlcPageOfBlock = 1152;
        p.bySectorOfPage = 32;
        p.dwMaxBytePerPage = 18336;
        p.byPlaneNum = 4;
        devgen::Spec s;
        s.chNum = s.ceNum = s.lunNum = 1;
        s.blocks = 2048;
        devgen::Build(dev, s);
        dev.threshold[7] = 100;
        CLunDevInfo* lun = GetLunDevInfo(&dev, 0, 0, 0);
        for (auto& b : lun->blocks) b.byFlag = 70;
        lun->byPlaneNum = 4;
        lun->planePageMaps.assign(4, std::vector<BYTE>(1152, 0));
        // Two bad columns inside the first unit of every probed column.
        lun->planeBadColumns.assign(4, {});
        for (auto& plane : lun->planeBadColumns)
            for (WORD c = 0; c < 16; ++c) plane.insert(plane.end(), {WORD(c * 512 + 10), WORD(c * 512 + 20)});
        cfg.byTabEcc = 72;
        cfg.wTabDmaLen = 1024;
        cfg.dwCodeDmaLen = 1024;
        cfg.dwBootBlkNum = 4;
        cfg.byBootPointNo = 1;
    }
    int Search(bool memo, std::size_t& analyses, std::vector<BlockGroup>& chosen) {
        SearchOnly m(memo);
        CBootTableManagerBasic::Wiring w;
        w.pBasicFlashInfo = flash.get();
        w.pFlashOpInfo = &op;
        w.pBootCfgInfo = &cfg;
        w.pSlcDevInfo = &dev;
        w.pErrManage = &err;
        w.pAddrManage = reinterpret_cast<CAddrManagerBasic*>(&addrDummy);
        m.Wire(w);
        std::vector<_STR_BOOT_POINT> pts;
        m.GetBootPoint(pts);
        const int ok = m.FindValidBootPoints(CBootTableManagerBasic::GroupBootPoints(pts, 1152));
        analyses = m.BadColAnalyses();
        chosen = m.ValidBootBlocks();
        return ok;
    }
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
    _STR_BOOT_CFG_INFO cfg;
    _STR_FLASH_OP_INFO op;
    CErrorCode err;
    int addrDummy = 0;  // the search never touches the address manager
};

Drive& TheDrive() {
    static Drive d;
    return d;
}

void BM_SearchMemoised(benchmark::State& state) {
    std::size_t n = 0;
    std::vector<BlockGroup> chosen;
    for (auto _ : state) benchmark::DoNotOptimize(TheDrive().Search(true, n, chosen));
    state.counters["analyses"] = static_cast<double>(n);
}
void BM_SearchPlainWalk(benchmark::State& state) {
    std::size_t n = 0;
    std::vector<BlockGroup> chosen;
    for (auto _ : state) benchmark::DoNotOptimize(TheDrive().Search(false, n, chosen));
    state.counters["analyses"] = static_cast<double>(n);
}
BENCHMARK(BM_SearchMemoised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlainWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::size_t memoCalls = 0, plainCalls = 0;
    std::vector<BlockGroup> a, b;
    const int okA = TheDrive().Search(true, memoCalls, a);
    const int okB = TheDrive().Search(false, plainCalls, b);
    std::printf("search: memoised %d (%zu analyses), plain walk %d (%zu analyses), same blocks: %s\n", okA, memoCalls,
                okB, plainCalls, a == b ? "yes" : "NO");
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("memoised search vs plain walk", "BM_SearchMemoised", "BM_SearchPlainWalk");
    return 0;
}
