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
        InitChannelModel(ch);
        InitCeModel(ce);
        ch.byChannelNum = 4;
        ce.byCeNum = 4;
        params.IS_ERASE = params.IS_PROGRAM = params.IS_READ = 1;
        params.SLC_LOOP = params.TLC_LOOP = 1;
        params.SLC_ECC_TH = params.TLC_ECC_TH = 40;
        params.TEMP_TH = 0xFF;
        const DWORD pages = (b + F::Status::Cap(1) - 1) / F::Status::Cap(1);
        const auto erase = [](DWORD, DWORD blk) -> BYTE { return blk % 100 == 7 ? 0xE1 : 0xE0; };
        const auto prog = [](DWORD, DWORD blk) -> BYTE { return blk % 300 == 50 ? 0xE1 : 0xE0; };
        const auto read = [](DWORD, DWORD blk) -> BYTE { return blk % 300 == 90 ? 60 : blk % 300 == 150 ? 0xF1 : 5; };
        for (BYTE c = 0; c < 4; ++c) {
            ch.abyChannel[c] = 0;
            for (BYTE e = 0; e < 4; ++e) {
                ce.abyCe[c][e] = 0;
                Bytes info(F::Info::SIZE, 0);
                LeStore32(info.data(), 0, F::Info::TAG0);
                LeStore32(info.data(), 4, F::Info::TAG1);
                DWORD row = 1000;
                const auto put = [&](const Bytes& page) {
                    cmd.pages[{c, e, row}] = page;
                    return row++;
                };
                for (std::size_t locAt : {F::Info::SLC_LOC, F::Info::TLC_LOC}) {
                    BYTE* loc = info.data() + locAt;
                    for (std::size_t grp = 0; grp < 3; ++grp) {
                        loc[grp] = static_cast<BYTE>(pages);
                        for (DWORD p = 0; p < pages; ++p) {
                            const Bytes page = grp == 0 ? StatusPage(1, b, p, erase)
                                                        : grp == 1 ? StatusPage(1, b, p, prog) : StatusPage(1, b, p, read);
                            LeStore32(loc, F::PageLoc::kRowsAt[grp] + 4 * p, put(page));
                        }
                    }
                }
                const DWORD mapPages = (b + 4095) / 4096;
                info[F::Info::MAP_PAGES] = static_cast<BYTE>(mapPages);
                for (DWORD i = 0; i < mapPages; ++i) LeStore32(info.data(), F::Info::MAP_ROWS + 4 * i, put(Bytes(4096, 0)));
                Bytes summary(4096, 0);
                LeStore32(summary.data(), 0, F::Summary::TAG0);
                LeStore32(summary.data(), 4, F::Summary::TAG1);
                const DWORD summaryRow = row++;
                for (std::size_t locAt : {F::Summary::SLC_LOOP_LOC, F::Summary::TLC_LOOP_LOC}) {
                    for (std::size_t grp = 0; grp < 3; ++grp) {
                        summary[locAt + grp] = static_cast<BYTE>(pages);
                        for (DWORD p = 0; p < pages; ++p)
                            LeStore32(summary.data(), locAt + F::PageLoc::kRowsAt[grp] + 4 * p,
                                      put(StatusPage(1, b, p, [](DWORD, DWORD) -> BYTE { return 1; }, true)));
                    }
                }
                cmd.pages[{c, e, summaryRow}] = summary;
                LeStore32(info.data(), F::Info::SUMMARY_ROW, summaryRow);
                BYTE* p = info.data() + F::Info::PARAM;
                p[F::Param::IS_ERASE] = p[F::Param::IS_PROGRAM] = p[F::Param::IS_READ] = 1;
                LeStore16(p, F::Param::SLC_LOOP, 1);
                LeStore16(p, F::Param::TLC_LOOP, 1);
                LeStore16(p, F::Param::SLC_ECC_TH, 40);
                LeStore16(p, F::Param::TLC_ECC_TH, 40);
                p[F::Param::TEMP_TH] = 0xFF;
                info[F::Info::LOOPS_DONE] = 2;
                cmd.info[{c, e}] = info;
            }
        }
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
