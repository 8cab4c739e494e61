// The erase before the official tables on the largest table drive: every
// block of every die up to its zone end, the blocks an RDT list of 1 % of
// the drive's blocks names beyond it, then an erase list. The erase blocks
// are answered at once by the command set (a drive of no latency), so the
// wall time of a pass is the station's own: the block walk, the keep and
// RDT-list lookups, the block building. The code switch goes to the
// simulated drive and is counted as drive time.
//
// Target: host time below 2 % of the pass's erases x 3 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/LargestDrive.h"
#include "bench/ScanBenchRig.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "drivemodel/BlkStatus.h"
#include "production/TableBlockErase.h"
#include "scan/RdtInfoManage.h"
#include "scan/TableEnvir.h"

namespace {

constexpr double kEraseNs = 3e6;
constexpr DWORD kMagic = 0x53415245;

// Erase blocks of the table environment below are answered here, good.
class CInstantEraseCMD : public CTarqCMD {
public:
    std::size_t erases = 0;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override {
        if (LeLoad32(request, 0) != kMagic) return CTarqCMD::ExecFlashCmd(request, status, length);
        ++erases;
        status[0] = 0xE0;
        return 1;
    }
};

class CEraseEnvir : public scan::ITableEnvir {
public:
    int Init(CBasicCMD*, _STR_DEVICE_INFO*, _STR_DEVICE_INFO*, CBaseFlashConf*, const _STR_EXTEND_FLASH_INFO*) override {
        return 1;
    }
    int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) override {
        const auto* piece = reinterpret_cast<const _STR_TAB_ADDR_INFO*>(req);
        LeStore32(out, 0, kMagic);
        LeStore32(out, 4, piece->dwBlock);
        return 1;
    }
    int IsEnvirReady() override { return 1; }
    void ClearEnvirCache() override {}
};

struct Rig : bench::ScanRig {
    std::unique_ptr<CInstantEraseCMD> erase;
    std::unique_ptr<CCodeManage> code;
    CEraseEnvir envirTab;
    CErrorCode err;
    tableerase::ZoneEnds zones{};
    std::vector<_STR_RDT_INFO_BLK> rdtList;
    std::vector<tableerase::EraseEntry> eraseList;

    Rig() : ScanRig(bench::LargestTableDrive()) {
        if (!ok) return;
        ok = false;
        if (!testsupport::GiveTheCodeTree(root, drive.part.flashId)) return;
        CExtendFlashConf::ReleaseInstance();
        if (!GetExtendFlashInfo(drive.FlashSelect(), drive.part.flashId, &ext)) return;
        erase = std::make_unique<CInstantEraseCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (erase->Init(&b) != 1 || erase->OpenDevice(3, "", 1) != 1) return;
        sim->SetRunningCode("CODE");
        code = std::make_unique<CCodeManage>("", 0);
        if (!code->Init(&ext, erase.get(), 0)) return;
        const DWORD blocks = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
        // The table zone: the first tenth of every LUN; a few written tables in it.
        zones.fill(blocks / 10);
        ForEachPopulated(&slc, [&](BYTE ch, BYTE ce, BYTE lun) {
            CLunDevInfo* l = GetLunDevInfo(&slc, ch, ce, lun);
            for (DWORD i = 0; i < 8 && i < l->blocks.size(); ++i) SetBlkFlag(i * 3, l, 0xF2);
            eraseList.push_back({ch, ce, lun, blocks / 2 / flash->m_tFlashParam.byPlaneNum});
            return true;
        });
        // An RDT list of 1 % of the drive's blocks, anywhere.
        std::mt19937 rng(5);
        const std::size_t dies = eraseList.size();
        for (std::size_t i = 0; i < dies * blocks / 100; ++i)
            rdtList.push_back({0, 0, 0, static_cast<DWORD>(rng() % blocks), 0});
        ok = true;
    }
};

Rig* g_rig = nullptr;
double g_host = 0, g_erases = 0;

void SwitchCodeForTablePass(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.sim->SetRunningCode("CODE");
        rig.timed->TakeNs();
        rig.erase->erases = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int r = SwitchCodeForTable(rig.code.get(), rig.flash.get(), &rig.err, &rig.envirTab, &rig.ext, &rig.slc,
                                         rig.erase.get(), 0, rig.zones, rig.rdtList, "bench", rig.eraseList);
        const auto wall = std::chrono::steady_clock::now() - start;
        if (r != 1) {
            state.SkipWithError("the table erase failed");
            break;
        }
        state.PauseTiming();
        const double drive = static_cast<double>(rig.timed->TakeNs());
        g_host = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) - drive;
        g_erases = static_cast<double>(rig.erase->erases);
        state.ResumeTiming();
    }
    state.counters["erases"] = g_erases;
}
BENCHMARK(SwitchCodeForTablePass)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the largest table drive could not be set up\n");
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_erases > 0)
        std::printf("table erase: host / NAND time %.4f (target < 0.02): host %s for %.0f erases x 3 ms\n",
                    g_host / (g_erases * kEraseNs), bench::RatioReporter::TimeText(g_host).c_str(), g_erases);
    g_rig = nullptr;
    return 0;
}
