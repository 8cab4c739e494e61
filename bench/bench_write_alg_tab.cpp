// A set of table pages put on the simulated main-controller drive by
// WriteAlgTabEntry (erase, write with read-back, verify), against the bare
// command set erasing the same blocks, writing the same pages and reading
// each twice with blocks built once beforehand, in the same run. The figure
// printed at the end says what the writer's bookkeeping and block building
// add (target: at most 1.5 times the bare commands).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ScanBenchRig.h"
#include "boot/WrAlgTabManage/WrAlgTabManage.h"
#include "common/INI/IniFile.h"
#include "common/ErrorCode.h"
#include "deviceio/TarqTableBlock.h"
#include "flashconf/FDLFactory.h"
#include "scan/TableEnvir.h"

namespace {

constexpr DWORD kBlocks[] = {6, 7};
constexpr DWORD kPagesPerBlock = 4;

struct Rig : bench::ScanRig {
    CFDLFactory factory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    CErrorCode errors;
    CWrAlgTabManage mgr{&errors};
    std::vector<std::vector<BYTE>> data;
    std::vector<TAB_MAP> maps{1};
    std::vector<std::vector<BYTE>> eraseBlocks, pageBlocks;

    Rig() : ScanRig("N18A-2x2x2x4") {
        if (!ok) return;
        ok = false;
        // Whole pages are compared: the drive's NAND without bad columns.
        dev.reset();
        envir.reset();
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(drive, 5);
        for (auto& die : setup.defects) die.badColumns.clear();
        sim = testsupport::MakeSimDrive(setup, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&b) != 1 || cmd->OpenDevice(3, "", 1) != 1) return;
        const PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_ECC", "40");
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_DMA_LEN", "1024");
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        if (factory.GetFDL(drive.part.flashId, "", "", "", "") != 1) return;
        fdl = factory.m_pCurFdl;
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Bench", 0);
        if (env->Init(cmd.get(), &normal, &slc, flash.get(), &ext) != 1) return;
        if (!mgr.Init(cmd.get(), env.get(), &slc, flash.get(), nullptr, "Bench", "")) return;
        const DWORD R = drive.part.realPages;
        const DWORD full = sim->Nand().Geometry().pageBytes + sim->Nand().Geometry().spareBytes;
        for (DWORD block : kBlocks) {
            _STR_TAB_ADDR_INFO erase;
            erase.dwLen = 512;
            erase.dwTabKind = 255;
            erase.wDmaLen = 512;
            erase.byEccMode = 24;
            erase.dwBlock = block;
            erase.dwRowAgain = block * R;
            eraseBlocks.emplace_back(512, 0xFF);
            if (env->BuildTabCmdParam(&erase, eraseBlocks.back().data()) != 1) return;
            for (DWORD page = 0; page < kPagesPerBlock; ++page) {
                data.emplace_back(full);
                for (std::size_t i = 0; i < full; ++i) data.back()[i] = static_cast<BYTE>(i * 7 + page + block);
                _STR_TAB_ADDR_INFO p;
                p.dwLen = full;
                p.dwTabKind = 30;
                p.wDmaLen = 1024;
                p.dwBlock = block;
                p.dwPage = page;
                p.dwRow = p.dwRowAgain = block * R + page;
                p.pData = data.back().data();
                if (!maps[0].Insert(p)) return;
                pageBlocks.emplace_back(512, 0xFF);
                if (env->BuildTabCmdParam(&p, pageBlocks.back().data()) != 1) return;
            }
        }
        ok = true;
    }
};

Rig* g_rig = nullptr;

void BareCommands(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<BYTE> back(rig.data[0].size());
    BYTE status[512];
    for (auto _ : state) {
        bool good = true;
        for (auto& e : rig.eraseBlocks) good &= rig.cmd->ExecFlashCmd(e.data(), status, sizeof status) == 1;
        for (std::size_t i = 0; i < rig.pageBlocks.size(); ++i) {
            const DWORD n = static_cast<DWORD>(rig.data[i].size());
            good &= rig.cmd->WriteFlash(rig.pageBlocks[i].data(), rig.data[i].data(), n) == 1;
            good &= rig.cmd->ReadFlash(rig.pageBlocks[i].data(), back.data(), n) == 1;
        }
        for (std::size_t i = 0; i < rig.pageBlocks.size(); ++i)
            good &= rig.cmd->ReadFlash(rig.pageBlocks[i].data(), back.data(), static_cast<DWORD>(back.size())) == 1;
        benchmark::DoNotOptimize(back.data());
        if (!good) state.SkipWithError("a command failed");
    }
}

void WriteAlgTabEntry(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        if (!rig.mgr.WriteAlgTabEntry(rig.maps)) state.SkipWithError("the table write failed");
    }
}

BENCHMARK(BareCommands)->UseRealTime();
BENCHMARK(WriteAlgTabEntry)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the table writer could not be set up\n");
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("WriteAlgTabEntry / bare commands (target <= 1.50)", "WriteAlgTabEntry", "BareCommands");
    g_rig = nullptr;
    return 0;
}
