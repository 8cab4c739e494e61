// The table pages of a real table build on the largest topology (4 channels
// x 2 CEs x 2 LUNs x 4 planes) put on the simulated main-controller drive by
// WriteAlgTabEntry (erase, write with read-back, verify), against the bare
// command set erasing the same blocks, writing the same pages and reading
// each twice with blocks built once beforehand, in the same run. The figure
// printed at the end says what the writer's bookkeeping and block building
// add (target: at most 1.5 times the bare commands).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BuildTable.h"
#include "bench/BenchRatio.h"
#include "bench/LargestDrive.h"
#include "bench/ScanBenchRig.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "deviceio/TarqTableBlock.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/McuConf.h"
#include "scan/TableEnvir.h"
#include "tests/support/TableDrives.h"

namespace {

// The simulated NAND and the table build share their factory-bad blocks;
// this seed's leave every LUN the table-zone blocks the index needs.
constexpr std::uint64_t kSeed = 18;
// Blocks per LUN of the build: the table zone and its pages are those of a
// full drive, the data zone's tables smaller.
constexpr WORD kBlocks = 256;

struct Rig : bench::ScanRig {
    CFDLFactory factory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    CErrorCode errors;
    CWrAlgTabManage mgr{&errors};
    std::unique_ptr<testsupport::TableDrive> build;
    std::unique_ptr<CBuildTable> table;
    std::vector<TAB_MAP> maps;
    std::vector<std::vector<BYTE>> eraseBlocks, writeBlocks, readBlocks;
    std::vector<const _STR_TAB_ADDR_INFO*> pieces;
    std::size_t pageBytes = 0;
    std::string error;

    Rig() : ScanRig(bench::LargestTableDrive()) { ok = ok && SetUp(); }

    bool SetUp() {
        // Whole pages are compared: the drive's NAND without bad columns.
        dev.reset();
        envir.reset();
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(drive, kSeed);
        for (auto& die : setup.defects) die.badColumns.clear();
        sim = testsupport::MakeSimDrive(setup, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&b) != 1 || cmd->OpenDevice(3, "", 1) != 1) return Fail("command set");
        const PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_ECC", "40");
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_DMA_LEN", "1024");
        priv.WriteString("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        // The build's table clusters: 4 sectors, 8 bytes of user data each.
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        ext.tClstInfo.byDmaCntOfTabClst = 1;
        ext.tClstInfo.wTabClstDmaLen = 4;
        if (factory.GetFDL(drive.part.flashId, "", "", "", "") != 1) return Fail("flash descriptor");
        fdl = factory.m_pCurFdl;
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Bench", 0);
        if (env->Init(cmd.get(), &normal, &slc, flash.get(), &ext) != 1) return Fail("table environment");
        if (!mgr.Init(cmd.get(), env.get(), &slc, flash.get(), nullptr, "Bench", "")) return Fail("writer");

        build = std::make_unique<testsupport::TableDrive>(drive, kSeed, 4, kBlocks);
        if (!build->Plan(*CMcuConf::GetInstance(), root.Host())) return Fail("zone plan: " + build->run.reason);
        table = std::make_unique<CBuildTable>(build->Input());
        if (!table->BuildTable(1, 0)) return Fail("table build, code " + std::to_string(table->GetFirstErrorCode()));
        std::string why;
        if (!build->addrMap->BuildTabMap(maps, &why)) return Fail("page requests: " + why);

        // The bare commands' blocks, built as the writer builds them.
        std::vector<ALG_BLK_ADDR> blocks;
        mgr.CalcAlgTabBlkInfo(maps, blocks);
        const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
        for (const ALG_BLK_ADDR& a : blocks) {
            _STR_TAB_ADDR_INFO erase = wrtab::ErasePiece(fp.dwMaxBytePerPage, fp.wRealPageOfBlock, fp.byPlaneNum,
                                                          a.byCh, a.byCe, a.byLun, a.dwBlock);
            eraseBlocks.emplace_back(512, 0xFF);
            if (env->BuildTabCmdParam(&erase, eraseBlocks.back().data()) != 1) return Fail("erase block");
        }
        for (const TAB_MAP& m : maps)
            for (const _STR_TAB_ADDR_INFO& r : m) {
                if (r.dwLen == 0) continue;
                _STR_TAB_ADDR_INFO p = r;
                for (auto* blocksOf : {&writeBlocks, &readBlocks}) {
                    reinterpret_cast<BYTE*>(&p.adwRes96)[0] = blocksOf == &writeBlocks ? 0 : 1;
                    blocksOf->emplace_back(512, 0xFF);
                    if (env->BuildTabCmdParam(&p, blocksOf->back().data()) != 1) return Fail("page block");
                }
                pieces.push_back(&r);
                pageBytes += r.dwLen;
            }
        return true;
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
};

Rig* g_rig = nullptr;

void BareCommands(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<BYTE> back;
    BYTE status[512];
    for (auto _ : state) {
        bool good = true;
        for (auto& e : rig.eraseBlocks) good &= rig.cmd->ExecFlashCmd(e.data(), status, sizeof status) == 1;
        for (std::size_t i = 0; i < rig.pieces.size(); ++i) {
            const _STR_TAB_ADDR_INFO& p = *rig.pieces[i];
            back.assign(p.dwLen, 0);
            good &= rig.cmd->WriteFlash(rig.writeBlocks[i].data(), p.pData, p.dwLen) == 1;
            good &= rig.cmd->ReadFlash(rig.readBlocks[i].data(), back.data(), p.dwLen) == 1;
        }
        for (std::size_t i = 0; i < rig.pieces.size(); ++i) {
            const _STR_TAB_ADDR_INFO& p = *rig.pieces[i];
            back.assign(p.dwLen, 0);
            good &= rig.cmd->ReadFlash(rig.readBlocks[i].data(), back.data(), p.dwLen) == 1;
        }
        benchmark::DoNotOptimize(back.data());
        if (!good) state.SkipWithError("a command failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.pageBytes));
}

void WriteAlgTabEntry(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        if (!rig.mgr.WriteAlgTabEntry(rig.maps)) {
            const std::string why = "the table write failed: " + rig.errors.GetFirstErrorKey() + " " +
                                    std::to_string(rig.errors.GetFirstErrorCode());
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.pageBytes));
}

BENCHMARK(BareCommands)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteAlgTabEntry)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the table writer could not be set up: %s\n", rig.error.c_str());
        return 1;
    }
    std::printf("%zu pages in %zu blocks on %s\n", rig.pieces.size(), rig.eraseBlocks.size(), rig.drive.name.c_str());
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("WriteAlgTabEntry / bare commands (target <= 1.50)", "WriteAlgTabEntry", "BareCommands");
    g_rig = nullptr;
    return 0;
}
