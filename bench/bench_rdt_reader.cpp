// The RDT result the operator program shows (the information blocks, status
// areas, loop pages and map pages of every CE, judged into a grouped list
// and the 3160-byte detail) on a 4 ch x 4 CE x 1 LUN drive of 8176 blocks
// (and of 2044 for the growth), 1 % of its blocks failing, from a firmware
// that answers at once; against the record table read (ReadRdtPoolInfo) and
// its summary on the same drive and manager, in the same run.
//
// Targets: the result at most 1.5x the record table and summary; its time at
// most 5x for 4x the blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/RdtBenchDrive.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtPageRead.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/scan/RdtScripted.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

using namespace rdttest;

constexpr char kFlashId[] = "2CC41832A200";  // the fixture's part with a code set

// The scripted firmware as a drive that is not real: every firmware counts
// as running, and the off-line scan request is taken.
class CBenchCmd : public CScriptedRdtCmd {
  public:
    int IsRealDevice() override { return 0; }
    int ExecVendorCmd(BYTE* req, BYTE* data, DWORD len) override {
        if (req[0] == F::kNoOfflineScanRequest) return 1;
        return CScriptedRdtCmd::ExecVendorCmd(req, data, len);
    }
};

struct Rig {
    DWORD blocks = 0;
    CBenchCmd cmd;
    std::unique_ptr<CBaseFlashConf> flash;
    std::unique_ptr<CSataRdtInfoManage> mgr;
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    _STR_RDT_PARAM params;

    explicit Rig(DWORD b) : blocks(b) {
        flash = devgen::FixtureFlash(kFlashId);
        mgr = std::make_unique<CSataRdtInfoManage>(flash.get(), &cmd, "");
        // The bench geometry over the part's own: 1 LUN, b blocks, 2 planes, 64 rows.
        _STR_FLASH_PARAM& fp = mgr->m_flashParam;
        fp.byLunOfChip = 1;
        fp.wBlockOfLun = static_cast<WORD>(b);
        fp.wExtendBlockOfLun = 0;
        fp.wRealPageOfBlock = 64;
        fp.byPlaneNum = 2;
        mgr->m_exFlashInfo.tClstInfo.wTabClstDmaLen = 8;
        params = rdtbench::BenchParams();
        rdtbench::FillBenchDrive(cmd, b, ch, ce);
    }

    // What the operator pages read: 0 when read.
    int Result(std::size_t& entries) {
        _STR_CE_MODEL ces = ce;
        _STR_RDT_PARAM head;
        std::vector<BYTE> detail(RdtSummary::SIZE);
        std::vector<scan::RdtBlkEntry> list;
        const int r = mgr->ReadRdtResult(ces, ch, &head, false, detail.data(), 2, list);
        entries = list.size();
        return r;
    }
    // The reference: the record table and its summary.
    bool Records() {
        scan::RdtRecordTable table;
        if (!mgr->ReadRdtPoolInfo(ch, ce, table)) return false;
        std::vector<BYTE> summary(RdtSummary::SIZE);
        return BuildBadBlkSummaryFromRdtInfo(summary.data(), table, *mgr, &ch, &ce, &params) != nullptr;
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
    testsupport::GiveTheCodeTree(root, kFlashId);
    CExtendFlashConf::ReleaseInstance();
    PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    for (DWORD b : {DWORD{2044}, DWORD{8176}}) {
        Rigs().push_back(std::make_unique<Rig>(b));
        Rig* r = Rigs().back().get();
        std::size_t entries = 0;
        const int result = r->Result(entries);
        std::printf("%u blocks: result %d with %zu entries, records %s\n", b, result, entries,
                    r->Records() ? "ok" : "FAILED");
        const std::string tag = std::to_string(b);
        benchmark::RegisterBenchmark(("BM_ReadRdtResult/" + tag).c_str(), [r](benchmark::State& s) {
            std::size_t n = 0;
            for (auto _ : s) benchmark::DoNotOptimize(r->Result(n));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_RecordsAndSummary/" + tag).c_str(), [r](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(r->Records());
        })->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RDT result vs record table and summary, 8176 blocks (target <= 1.5)",
                        "BM_ReadRdtResult/8176", "BM_RecordsAndSummary/8176");
    reporter.PrintRatio("growth for 4x the blocks (target <= 5)", "BM_ReadRdtResult/8176", "BM_ReadRdtResult/2044");
    Rigs().clear();
    CExtendFlashConf::ReleaseInstance();
    CMcuConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    return 0;
}
