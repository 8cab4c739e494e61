// The table builder on the largest topology the station supports (4 channels
// x 4 dies x 4 planes, 4-sector table clusters, CS and bitmap tables on),
// against a memcpy of the bytes the build puts out (its placed clusters and
// the index), measured in the same run; and the same build at four times the
// blocks per LUN, which should cost at most five times as much (without the
// CS and bitmap tables, whose cluster limits that drive exceeds; see kBlocks).
// Then the consistency check of that build and its UDP image, every rule on,
// against the build itself (target: at most 0.2 of it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/BuildUDP.h"
#include "OfficialAlg/TabCheck.h"
#include "bench/BenchRatio.h"
#include "bench/LargestDrive.h"
#include "codemanage/CodeManage.h"
#include "common/INI/IniFile.h"
#include "common/LogManage.h"
#include "deviceio/TarqCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DiskParam.h"
#include "tests/OfficialAlg/UdpTestInputs.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

testsupport::ExampleDrive LargestDrive() { return bench::LargestTableDrive(); }

// The formats bound what one build can hold: 47 CS index clusters of 512
// addresses (2 KB of CS bits a block, 16 LUNs: at most 1024 blocks) and 320
// bitmap clusters (16 LUNs: a table zone below block 40). 256 blocks fit
// both; at four times the blocks the bitmap does not, so the scaling runs
// without the CS and bitmap tables.
constexpr WORD kBlocks = 256;

struct Rig {
    testsupport::TempToolRoot root;
    CMcuConf* mcu = CMcuConf::GetInstance();
    Rig() { mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}}; }
    ~Rig() { CMcuConf::ReleaseInstance(); }

    std::unique_ptr<testsupport::TableDrive> Plan(WORD blocks) {
        auto d = std::make_unique<testsupport::TableDrive>(LargestDrive(), 18, 4, blocks);
        if (!d->Plan(*mcu, root.Host())) return nullptr;
        return d;
    }
};


std::size_t g_outputBytes = 0;

void Build(benchmark::State& state, WORD blocks, bool csBs) {
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = rig.Plan(blocks);
        if (d == nullptr) {
            state.SkipWithError("zone plan failed");
            return;
        }
        d->set.bBuildCsBs = csBs;
        CLogManage log("bench");
        CBuildTable bt(d->Input(&log));
        state.ResumeTiming();
        const bool ok = bt.BuildTable(1, 0);
        state.PauseTiming();
        if (!ok) {
            const std::string text = rig.root.ReadFile("UI_3/log/bench/debuglog.txt");
            const std::string why = "build failed with code " + std::to_string(bt.GetFirstErrorCode()) + ": " + text;
            state.SkipWithError(why.c_str());
            return;
        }
        std::size_t bytes = bt.IndexImage().size();
        for (DWORD k = TAB_KIND_FIRST; k <= TAB_KIND_LAST; ++k)
            for (const ADDR_MAP_CLST& c : d->addrMap->Clusters(k)) bytes += c.data.size() + c.userData.size();
        if (csBs) g_outputBytes = bytes;
        d.reset();
        state.ResumeTiming();
    }
}


// The check's inputs: the build of BM_BuildTable and the G3 UDP image made
// from it on the fixture tree's code set.
struct CheckRig {
    testsupport::TempToolRoot root;
    _STR_EXTEND_FLASH_INFO record{};
    CTarqCMD cmd;  // never opened
    std::unique_ptr<CCodeManage> codes;
    std::unique_ptr<testsupport::TableDrive> drive;
    std::unique_ptr<CBuildTable> table;
    std::unique_ptr<CBuildUDP> udp;
    _STR_DISK_PARAM disk;
    testsupport::BareFdl fdl;
    std::string error;

    CheckRig() {
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        CSettingConf* conf = CSettingConf::GetInstance();
        PublicW32::IIniFile(conf->GetPrivateCfgFilePath()).WriteString("BOOT_CFG", "CS_BT_CORE_TYPE", "3");
        if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &record, codetest::kB27A)) {
            error = "no extended record for the code set";
            return;
        }
        CMcuConf* mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x108, 100, 1}};
        testsupport::WriteGocacheCodeSet(root, 1024);
        codes = std::make_unique<CCodeManage>("", 0);
        if (!codes->Init(&record, &cmd, 0)) {
            error = "code manager";
            return;
        }
        drive = std::make_unique<testsupport::TableDrive>(LargestDrive(), 18, 4, kBlocks);
        if (!drive->Plan(*mcu, root.Host())) {
            error = "zone plan: " + drive->run.reason;
            return;
        }
        table = std::make_unique<CBuildTable>(drive->Input());
        if (!table->BuildTable(1, 0)) {
            error = "table build, code " + std::to_string(table->GetFirstErrorCode());
            return;
        }
        drive->ext.byFlashCrcMode = 2;
        InitDiskParam(&disk);
        disk.byPortNo = 0;
        UDP_TAB_BLK_MAP mapA, mapB;
        for (const auto& [ch, ce] : drive->drive.PopulatedCes()) {
            mapA[ch].push_back({ch, ce, 0, 0, DWORD{3u + ce}, 7});
            mapB[ch].push_back({ch, ce, 0, 0, DWORD{5u + ce}, 9});
        }
        udp = std::make_unique<CBuildUDP>(testsupport::TableDriveUdpInput(*drive, &disk, codes.get(), conf, mcu, &fdl));
        UDP_TAB_LIST g3List;
        UDP_BUILD_OUT out;
        UDP_ZONE_BLK_CNT zoneCnt{{1, 2, 3, 4, 5}, 6};
        if (!udp->Build(g3List, table.get(), out, mapA, mapB, zoneCnt))
            error = "UDP build, code " + std::to_string(udp->GetFirstErrorCode());
    }
    ~CheckRig() {
        udp.reset();
        table.reset();
        drive.reset();
        codes.reset();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
    TAB_CHECK_INPUT Input() const {
        TAB_CHECK_INPUT ci;
        ci.pZone = &drive->run.Zone();
        ci.pAddrMap = drive->addrMap;
        ci.pSlcInfo = &drive->slcInfo;
        ci.pSet = &drive->set;
        return ci;
    }
};

void BM_CheckAlgTables(benchmark::State& state) {
    CheckRig rig;
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const TAB_CHECK_INPUT ci = rig.Input();
    for (auto _ : state) {
        const TAB_CHECK_RESULT r = CheckAlgTables(*rig.udp->G3Image(), rig.table->IndexImage(), ci);
        if (!r) {
            const std::string why = "check failed with code " + std::to_string(r.code) + ": " + r.why;
            state.SkipWithError(why.c_str());
            return;
        }
    }
}

void BM_BuildTable(benchmark::State& state) { Build(state, kBlocks, true); }
void BM_BuildTableNoCsBs(benchmark::State& state) { Build(state, kBlocks, false); }
void BM_BuildTableNoCsBs4xBlocks(benchmark::State& state) { Build(state, 4 * kBlocks, false); }

// The floor: copying as many bytes as the build puts out.
void BM_MemcpyOutput(benchmark::State& state) {
    const std::size_t n = g_outputBytes != 0 ? g_outputBytes : std::size_t{64} << 20;
    std::vector<char> src(n, 0x5A), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_BuildTable)->Iterations(3);
BENCHMARK(BM_MemcpyOutput);
BENCHMARK(BM_BuildTableNoCsBs)->Iterations(3);
BENCHMARK(BM_BuildTableNoCsBs4xBlocks)->Iterations(3);
BENCHMARK(BM_CheckAlgTables)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BuildTable / memcpy of its output", "BM_BuildTable", "BM_MemcpyOutput");
    reporter.PrintRatio("BuildTable at 4x blocks / BuildTable, no CS and bitmap (target <= 5)",
                        "BM_BuildTableNoCsBs4xBlocks", "BM_BuildTableNoCsBs");
    reporter.PrintRatio("CheckAlgTables / BuildTable (target <= 0.20)", "BM_CheckAlgTables", "BM_BuildTable");
    benchmark::Shutdown();
    return 0;
}
