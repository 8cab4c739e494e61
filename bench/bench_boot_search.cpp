// The boot-block search on a large drive whose boot blocks pass only at a
// bad-column tolerance of 2 or more: the search as the station ships it
// (one bad-column analysis per plane and column) against the plain walk
// that analyses every point at every pass. Both must choose the same blocks.
//
// Then the boot analyser on the largest drive production makes, at 100 us per
// command: the G3 and G0 UDP and the boot-table copy, searched once each (as
// the analyser does by default) and with the kept location, against the floor
// of one boot-index search plus the table and code reads. Commands and time.
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/BenchRatio.h"
#include "bench/ProducedDriveRig.h"
#include "bench/ScanBenchRig.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "tests/support/ProducedDrive.h"
#include "boot/BootTableManager/BootPoint.h"
#include "boot/BootTableManager/BootTableManagerBasic.h"
#include "tests/drivemodel/DevModelGen.h"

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

constexpr DWORD kCommandUs = 100;

// The produced drive with the most dies, read through the real driver and the
// main controller's command set; the drive's latency runs on the real clock.
struct BootRig {
    BootRig() {
        produced = bench::LargestProducedDrive();
        if (produced == nullptr) return;
        scan = std::make_unique<bench::ScanRig>(produced->drive);
        if (!scan->ok) return;
        realGuard = std::make_unique<plat::ScopedClock>(realClock);
        nand = produced->CopyNand();
        if (!nand) return;
        sim = bench::AttachProducedDrive(*produced, *scan, nand, kCommandUs, 4);
        cmd = bench::OpenTarqCmd(4);
        if (!cmd) return;
        driver = std::make_unique<osmerel::CRealIODriver>(cmd.get(), scan->rec.tChannelModel, scan->rec.tCeModel,
                                                          scan->flash.get());
        ok = true;
    }
    std::unique_ptr<osmerel::CBootMirrorDataMgr> Analyser(bool keep) {
        auto m = std::make_unique<osmerel::CBootMirrorDataMgr>();
        m->SetIODriver(driver.get());
        m->SetFlashConf(scan->flash.get());
        m->SetChCeModel(scan->rec.tChannelModel, scan->rec.tCeModel);
        m->SetKeepBootLocation(keep);
        return m;
    }
    std::size_t Commands() const { return static_cast<std::size_t>(sim->LatencyChargedUs() / kCommandUs); }

    const testsupport::ProducedDrive* produced = nullptr;
    std::unique_ptr<bench::ScanRig> scan;
    plat::RealClock realClock;
    std::unique_ptr<plat::ScopedClock> realGuard;
    std::shared_ptr<pindrel::CNandModel> nand;
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    std::unique_ptr<CTarqCMD> cmd;
    std::unique_ptr<osmerel::CRealIODriver> driver;
    bool ok = false;
};

BootRig& TheBootRig() {
    static BootRig rig;
    return rig;
}

// What the facade's UDP and driver-parameter steps ask of a fresh analyser.
struct BootAnswers {
    bool ok = false;
    std::vector<BYTE> g3, g0, table;
};
BootAnswers FetchUdpAndTable(bool keep) {
    auto m = TheBootRig().Analyser(keep);
    BootAnswers a;
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3{};
    AnalysisLayerDef::T_G0_UDP g0{};
    a.ok = m->GetG3Udp(g3) && m->GetG0Udp(g0) && m->GetBootTabCopy(a.table);
    a.g3.assign(g3.bytes.begin(), g3.bytes.end());
    a.g0.assign(g0.bytes.begin(), g0.bytes.end());
    return a;
}
// The floor: one search, the table and both codes read once.
bool SearchOnce() {
    auto m = TheBootRig().Analyser(false);
    std::vector<BYTE> table, g3Code, g0Code;
    return m->GetBootTab(table, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY) &&
           m->GetFlyCode(table, 0, g3Code) && m->GetFlyCode(table, 1, g0Code);
}

void RunBoot(benchmark::State& state, bool (*once)()) {
    BootRig& rig = TheBootRig();
    if (!rig.ok) {
        state.SkipWithError("no produced drive");
        return;
    }
    const std::size_t start = rig.Commands();
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.counters["commands"] =
        static_cast<double>(rig.Commands() - start) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
void BM_UdpKeptLocation(benchmark::State& state) {
    RunBoot(state, [] { return FetchUdpAndTable(true).ok; });
}
void BM_UdpSearchEachCall(benchmark::State& state) {
    RunBoot(state, [] { return FetchUdpAndTable(false).ok; });
}
void BM_OneSearchAndReads(benchmark::State& state) { RunBoot(state, SearchOnce); }
BENCHMARK(BM_UdpKeptLocation)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UdpSearchEachCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OneSearchAndReads)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::size_t memoCalls = 0, plainCalls = 0;
    std::vector<BlockGroup> a, b;
    const int okA = TheDrive().Search(true, memoCalls, a);
    const int okB = TheDrive().Search(false, plainCalls, b);
    std::printf("search: memoised %d (%zu analyses), plain walk %d (%zu analyses), same blocks: %s\n", okA, memoCalls,
                okB, plainCalls, a == b ? "yes" : "NO");
    BootRig& rig = TheBootRig();
    if (rig.ok) {
        const BootAnswers kept = FetchUdpAndTable(true);
        const BootAnswers plain = FetchUdpAndTable(false);
        std::printf("boot reads on %s: kept location %s, search each call %s, same answers: %s\n",
                    rig.produced->drive.name.c_str(), kept.ok ? "ok" : "FAILED", plain.ok ? "ok" : "FAILED",
                    kept.g3 == plain.g3 && kept.g0 == plain.g0 && kept.table == plain.table ? "yes" : "NO");
    } else {
        std::printf("boot reads: no produced drive could be attached\n");
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("memoised search vs plain walk", "BM_SearchMemoised", "BM_SearchPlainWalk");
    reporter.PrintRatio("UDP and table, kept location vs one search", "BM_UdpKeptLocation", "BM_OneSearchAndReads");
    reporter.PrintRatio("UDP and table, search each call vs one search", "BM_UdpSearchEachCall",
                        "BM_OneSearchAndReads");
    return 0;
}
