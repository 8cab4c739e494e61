// The NAND boot test of the largest topology (4 channels x 2 CEs x 2 LUNs x
// 4 planes) on the simulated main-controller drive at zero NAND latency:
// CWRBoot's WriteBoot (every block erased, every boot point written) and
// ReadBootCheck, with its reports and text dumps, against the bare command
// set erasing the same blocks and writing and reading the same pieces (the
// boot index read back once more after its write, as the table writer
// does) with blocks built once beforehand, in the same run. The figure
// printed at the end says what the test's record, sums, reports and dumps
// add (target: at most 1.5 times the bare commands).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/BootFlowCtrl.h"
#include "WrAlgTabManage/WRBoot.h"
#include "bench/BenchRatio.h"
#include "bench/LargestDrive.h"
#include "bench/ScanBenchRig.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "flashconf/FDLFactory.h"
#include "scan/TableEnvir.h"
#include "tests/support/ScannedRecords.h"

namespace {

constexpr std::uint64_t kSeed = 5;

struct Rig : bench::ScanRig {
    CFDLFactory factory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    CBootFlowCtrl flow;  // keeps the writer whose buffers the maps point into
    std::vector<TAB_MAP> maps;
    std::vector<std::vector<BYTE>> eraseBlocks, writeBlocks, readBlocks;
    std::vector<const _STR_TAB_ADDR_INFO*> pieces;
    std::string name;
    std::string error;

    Rig() : ScanRig(bench::LargestTableDrive()) { ok = ok && SetUp(); }

    bool SetUp() {
        // Whole pages are compared: the drive's NAND without bad columns, and
        // its records marked as a scan leaves them.
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(drive, kSeed);
        for (auto& die : setup.defects) die.badColumns.clear();
        sim = testsupport::MakeSimDrive(setup, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK init = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&init) != 1 || cmd->OpenDevice(3, "", 1) != 1) return Fail("command set");
        const testsupport::CExampleDefects defects(drive, kSeed);
        testsupport::MarkAsScanned(normal, defects);
        testsupport::MarkAsScanned(slc, defects);
        const PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"CS_BT_TAB_ECC", "40"}, {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_BOOT_POINT_NO", "1"},
                 {"CS_BT_BOOT_BLK_NUM", "2"}, {"CS_BT_BOOT_TAB_NUM", "1"}, {"CS_BT_CODE_NUM", "1"},
                 {"CS_BT_CORE_TYPE", "0"}, {"CS_BT_DEV_TYPE", "2"}, {"CS_BT_CH0_FLAG", "True"},
                 {"CS_BT_CH0_CE0_FLAG", "True"}, {"CS_BT_CH1_FLAG", "True"}, {"CS_BT_CH1_CE0_FLAG", "True"}})
            priv.WriteString("BOOT_CFG", key, value);
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        // The fixture's one code tree holds the RDT fly code the boot carries.
        _STR_EXTEND_FLASH_INFO b27a{};
        if (!CExtendFlashConf::GetInstance()->CopyFlashInfo("MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)", &b27a,
                                                            "2CC41832A200"))
            return Fail("B27A record");
        std::memcpy(ext.szBtCfgFilePath, b27a.szBtCfgFilePath, sizeof ext.szBtCfgFilePath);
        std::memcpy(ext.szMpCfgFilePath, b27a.szMpCfgFilePath, sizeof ext.szMpCfgFilePath);
        std::memcpy(ext.szBtCodePath, b27a.szBtCodePath, sizeof ext.szBtCodePath);
        std::memcpy(ext.szMpCodePath, b27a.szMpCodePath, sizeof ext.szMpCodePath);
        std::memcpy(ext.szScanCodePath, b27a.szScanCodePath, sizeof ext.szScanCodePath);
        if (factory.GetFDL(drive.part.flashId, "", "", "", "") != 1) return Fail("flash descriptor");
        fdl = factory.m_pCurFdl;
        name = PublicW32::GetModulePath() + "\\UI_3\\log\\Bench\\bt_";

        // One boot test builds the maps (and leaves the record in the code).
        flow.Init(&normal, &slc, name, flash.get(), &ext, cmd.get());
        if (!flow.DoBootTest(maps, &fdl)) return Fail("boot test, result " + std::to_string(flow.GetFirstResultCode()));

        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Bench", 0);
        if (env->Init(cmd.get(), &normal, &normal, flash.get(), &ext) != 1) return Fail("table environment");
        const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
        const BYTE planes = flash->GetPlaneNum(0);
        ForEachPopulated(&normal, [&](BYTE ch, BYTE ce, BYTE lun) {
            const CLunDevInfo* lunRec = GetLunDevInfo(&normal, ch, ce, lun);
            for (DWORD b = 0; b < lunRec->blocks.size(); ++b) {
                _STR_TAB_ADDR_INFO erase =
                    wrtab::ErasePiece(fp.dwMaxBytePerPage, fp.wRealPageOfBlock, planes, ch, ce, lun, b);
                eraseBlocks.emplace_back(512, 0xFF);
                env->BuildTabCmdParam(&erase, eraseBlocks.back().data());
            }
            return true;
        });
        for (const TAB_MAP& m : maps)
            for (const _STR_TAB_ADDR_INFO& r : m) {
                _STR_TAB_ADDR_INFO p = r;
                for (auto* blocksOf : {&writeBlocks, &readBlocks}) {
                    reinterpret_cast<BYTE*>(&p.adwRes96)[0] = blocksOf == &writeBlocks ? 0 : 1;
                    blocksOf->emplace_back(512, 0xFF);
                    if (env->BuildTabCmdParam(&p, blocksOf->back().data()) != 1) return Fail("page block");
                }
                pieces.push_back(&r);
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
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < rig.pieces.size(); ++i) {
                const _STR_TAB_ADDR_INFO& p = *rig.pieces[i];
                back.assign(p.dwLen, 0);
                const bool index = p.dwTabKind == TAB_KIND_BOOT_INDEX;
                if (pass == 0 && index) {
                    good &= rig.cmd->WriteParam(rig.writeBlocks[i].data(), p.pData, p.dwLen) == 1;
                    good &= rig.cmd->ReadParam(rig.readBlocks[i].data(), back.data(), p.dwLen) == 1;
                } else if (pass == 0) {
                    good &= rig.cmd->WriteFlash(rig.writeBlocks[i].data(), p.pData, p.dwLen) == 1;
                } else if (index) {
                    good &= rig.cmd->ReadParam(rig.readBlocks[i].data(), back.data(), p.dwLen) == 1;
                } else {
                    good &= rig.cmd->ReadFlash(rig.readBlocks[i].data(), back.data(), p.dwLen) == 1;
                }
            }
        benchmark::DoNotOptimize(back.data());
        if (!good) state.SkipWithError("a command failed");
    }
}

void WriteAndCheckBoot(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        CWRBoot wr;
        if (!wr.Init(rig.name, rig.flash.get(), &rig.ext, &rig.normal, &rig.fdl, rig.cmd.get()) ||
            !wr.WriteBoot(rig.maps) || !wr.ReadBootCheck(rig.maps)) {
            state.SkipWithError("the boot test failed");
            return;
        }
    }
}

BENCHMARK(BareCommands)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteAndCheckBoot)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the boot test could not be set up: %s\n", rig.error.c_str());
        return 1;
    }
    std::printf("%zu pieces, %zu blocks erased on %s\n", rig.pieces.size(), rig.eraseBlocks.size(),
                rig.drive.name.c_str());
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("WriteBoot + ReadBootCheck / bare commands (target <= 1.50)", "WriteAndCheckBoot",
                        "BareCommands");
    g_rig = nullptr;
    return 0;
}
