// The erase plug-in through the script runner on the simulated controller
// (2 channels x 2 CEs x 2 LUNs x 4 planes): every block erased exactly once
// whatever reaches how far, blocks marked 0xF2 never.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <set>
#include <thread>
#include <tuple>

#include "deviceio/CdbFields.h"
#include "deviceio/SimCMD.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "scan/PreScanEnvir.h"
#include "tests/scanplugins/PluginRunFixture.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using Position = std::tuple<BYTE, BYTE, BYTE, DWORD>;  // channel, CE, LUN, block

class GrimpellTest : public plugintest::PluginRunTest {
  protected:
    void SetUp() override {
        PluginRunTest::SetUp();
        AttachCleanDrive();
    }
    // The flash simulator of the tool root, loaded with setup, opened the way
    // the simulated drive mode opens it.
    void OpenSimulator(CSimCMD& sim, const pindrel::ModelSetup& setup) {
        testsupport::InstallSimulator(root);
        const std::string ref = root.Host() + "/public/FlashModel";
        ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
        sim.SetRamModel(1);
        ASSERT_EQ(sim.OpenDevice(0, ref, 0), 1);
    }
    // Erase counts of every block of every die against the expectation.
    // Blocks from blocks on are not the plug-in's and stay.
    void ExpectErasedOnce(const std::set<Position>& marked, DWORD blocks = 0) {
        if (blocks == 0) blocks = drive->part.blocks;
        std::size_t wrong = 0;
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            for (DWORD b = 0; b < drive->part.blocks; ++b) {
                const DWORD want = marked.count({ch, ce, lun, b}) != 0 || b >= blocks ? 0 : 1;
                const DWORD got = simDrive->EraseCount(ch, ce, lun, b);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "block " << b << " of " << int(ch) << "/" << int(ce) << "/" << int(lun)
                                  << " erased " << got << " times";
            }
            return true;
        });
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(GrimpellTest, EveryBlockOnceAndMarkedBlocksNever) {
    // Marks on a second channel, on a LUN 1 behind CE 1, and on the last
    // block; the same block numbers elsewhere must still be erased. A part of
    // 64 blocks a LUN keeps the eight passes short.
    constexpr DWORD kBlocks = 64;
    const std::set<Position> marked = {{1, 0, 0, 5}, {0, 1, 1, 40}, {1, 1, 1, kBlocks - 1}, {0, 0, 0, 6}};
    struct Case {
        BYTE multiChannel, interleave, multiPlane;
    };
    for (const Case c : {Case{0, 0, 0}, Case{0, 0, 1}, Case{0, 1, 0}, Case{0, 1, 1}, Case{1, 0, 0}, Case{1, 0, 1},
                         Case{1, 1, 0}, Case{1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "E0[0] " << int(c.multiChannel) << ", T[1] " << int(c.interleave)
                                        << ", E0[1] " << int(c.multiPlane));
        AttachCleanDrive();
        SetLunBlocks(kBlocks);
        SetLunChars(c.multiChannel, c.multiPlane);
        normal->threshold[1] = c.interleave;
        for (BYTE ch = 0; ch < 2; ++ch)
            for (DWORD b = 0; b < 8; ++b) Flag(ch, 0, 0, b) = b % 2 == 0 ? 0xFD : 0xFA;  // erased like the rest
        for (const auto& [ch, ce, lun, b] : marked) Flag(ch, ce, lun, b) = 0xF2;
        ASSERT_EQ(RunPlugin("Grimpell"), 1);
        ExpectErasedOnce(marked, kBlocks);
        for (const auto& [ch, ce, lun, b] : marked) EXPECT_EQ(Flag(ch, ce, lun, b), 0xF2) << "nothing recorded";
    }
}

// 2014 blocks of 4 planes: blocks 2012 and 2013 belong to no plane group.
TEST_F(GrimpellTest, BlocksPastTheLastPlaneGroupAreErasedToo) {
    SetLunBlocks(drive->part.blocks - 2);
    const std::set<Position> marked = {{0, 1, 0, 2013}};
    for (const auto& [ch, ce, lun, b] : marked) Flag(ch, ce, lun, b) = 0xF2;
    ASSERT_EQ(RunPlugin("Grimpell"), 1);
    ExpectErasedOnce(marked, drive->part.blocks - 2);
}

TEST_F(GrimpellTest, FailsWithoutAnEnabledFirstLunOrOnAFailedErase) {
    normal->model.Lun(0, 0).abyLunOff[0] = DEV_POSITION_OFF;
    EXPECT_EQ(RunPlugin("Grimpell"), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);
    EXPECT_EQ(simDrive->EraseCount(0, 1, 0, 0), 0u) << "nothing erased";

    normal->model.Lun(0, 0).abyLunOff[0] = 0;
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x52);
    EXPECT_EQ(RunPlugin("Grimpell"), 0);
    simDrive->ClearFaults();
}

// With the model's timing on, each erase holds its die busy for the erase
// time: the drive waits for the ready line, so every block is erased; a die
// that never comes ready erases nothing and fails the pass.
TEST_F(GrimpellTest, ModelTimingErasesEveryBlockAndAStuckDieFails) {
    constexpr DWORD kBlocks = 64;
    for (const BYTE multiPlane : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "E0[1] " << int(multiPlane));
        AttachCleanDrive(5, true);
        SetLunBlocks(kBlocks);
        SetLunChars(0, multiPlane);
        const std::set<Position> marked = {{1, 1, 0, 9}};
        for (const auto& [ch, ce, lun, b] : marked) Flag(ch, ce, lun, b) = 0xF2;
        ASSERT_EQ(RunPlugin("Grimpell"), 1);
        ExpectErasedOnce(marked, kBlocks);
        EXPECT_GT(Model().TotalTimeUs(), 0u);
    }

    AttachCleanDrive(5, true);
    SetLunBlocks(kBlocks);
    Model().HoldBusy(pindrel::DieAddr{1, 0, 1}, true);
    EXPECT_EQ(RunPlugin("Grimpell"), 0);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 0), 0u);
}

// MP kind 6: the station's own simulated drive (the flash simulator behind
// the simulated command set and environment) runs the erase stage and the
// device-information load; a page programmed before can be programmed again
// after the erase.
TEST_F(GrimpellTest, SimulatedDriveModeRunsEraseAndLoad) {
    SetPrivate("DEBUG", "MP_TYPE", "1");
    SetParam("TEST_PROCEDURE", "IS_NEED_LOG_FILE", "False");  // the load only resets the block data
    Load("N18A-2x2x2x4");
    ASSERT_EQ(normal->threshold[1], 0) << "MP kind 6 records";
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 3);
    for (auto& d : setup.defects) d.factoryBad.clear();
    CSimCMD sim(root.Host());
    OpenSimulator(sim, setup);
    if (HasFatalFailure()) return;
    scan::CSimScanEnvir simEnvir;
    simEnvir.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    scan::CTarqNorScanDev simDev(&sim, flash.get());

    auto program = [&](BYTE ch, BYTE ce, DWORD block) {
        _STR_SCAN_REQ req;
        req.raw[ScanReq::CHANNEL] = ch;
        req.raw[ScanReq::CE] = ce;
        CdbFields::PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, block * drive->part.realPages);
        std::vector<BYTE> block512(SimCmdRecord::kBlockSize, 0), data(4096, 0x5A);
        if (simEnvir.BuildScanCmd(&req, block512.data()) != 1) return 0;
        SimCmdRecord::Record w = SimCmdRecord::Load(block512.data());
        w.sectorCount = 1;
        w.sectorDataLength = 4096;
        w.spareLength = 0;
        SimCmdRecord::Store(w, block512.data());
        return sim.WriteFlash(block512.data(), data.data(), 4096);
    };
    for (DWORD block : {3u, 1000u, 2015u}) {
        ASSERT_EQ(program(1, 1, block), 1);
        ASSERT_EQ(program(1, 1, block), 0) << "programmed once per erase";
    }
    GetLunDevInfo(slc.get(), 1, 1, 1)->blocks[9].byFlag = 0xFD;
    testsupport::InstallScanPlugin(root, "Grimpell");
    testsupport::InstallScanPlugin(root, "Lurbant");
    EXPECT_EQ(RunScript("kind6", "if NorScan('Grimpell') ~= 0 then return 1 end return NorScan('Lurbant')", &simDev,
                        &simEnvir),
              1);
    EXPECT_EQ(errors.GetLastErrorCode(), 0);
    EXPECT_EQ(GetLunDevInfo(slc.get(), 1, 1, 1)->blocks[9].byFlag, 0);
    for (DWORD block : {3u, 1000u, 2015u}) EXPECT_EQ(program(1, 1, block), 1) << block;

    sim.CloseDevice();
}

// The same drive mode on a model with its factory-bad blocks: their erases
// complete with a failing status, which is a bad block and no failed command,
// so the stage runs on and erases every other block. The scans of the
// shipped scan kind, which read each address alone in this mode, then find
// exactly the factory-bad blocks.
TEST_F(GrimpellTest, SimulatedDriveModeErasesAroundFactoryBadBlocks) {
    SetPrivate("DEBUG", "MP_TYPE", "1");
    SetParam("TEST_PROCEDURE", "IS_NEED_LOG_FILE", "False");
    Load("N18A-2x2x2x4");
    const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 3);
    ASSERT_FALSE(setup.defects.empty());
    ASSERT_FALSE(setup.defects.front().factoryBad.empty());
    CSimCMD sim(root.Host());
    OpenSimulator(sim, setup);
    if (HasFatalFailure()) return;
    scan::CSimScanEnvir simEnvir;
    simEnvir.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    scan::CTarqNorScanDev simDev(&sim, flash.get());
    testsupport::InstallScanPlugin(root, "Grimpell");
    testsupport::InstallScanPlugin(root, "Lurbant");
    EXPECT_EQ(RunScript("kind6bad", "if NorScan('Grimpell') ~= 0 then return 1 end return NorScan('Lurbant')",
                        &simDev, &simEnvir),
              1);
    EXPECT_EQ(errors.GetLastErrorCode(), 0);
    EXPECT_EQ(simDev.GetFirstErrorCode(), 0);

    std::set<Position> factoryBad;
    for (const pindrel::DieDefects& d : setup.defects)
        for (DWORD b : d.factoryBad) factoryBad.insert({d.die.channel, d.die.ce, d.die.lun, b});
    flash->m_tFlashParam.byHighScanFlag = 1;
    CdbFields::PutLe16(normal->threshold.data() + 7, 40);  // zero bits that make a block bad
    CdbFields::PutLe16(normal->threshold.data() + 9, 600);  // bytes read at a page's start
    for (const char* plugin : {"Harnoce", "Fennaly"}) {
        SCOPED_TRACE(plugin);
        testsupport::InstallScanPlugin(root, plugin);
        ASSERT_EQ(RunScript(std::string("kind6-") + plugin, std::string("return NorScan('") + plugin + "')", &simDev,
                            &simEnvir),
                  1);
        std::set<Position> marked;
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            const CLunDevInfo* lunRec = GetLunDevInfo(normal.get(), ch, ce, lun);
            for (DWORD b = 0; b < lunRec->blocks.size(); ++b)
                if (lunRec->blocks[b].byFlag == 0xFD) marked.insert({ch, ce, lun, b});
            return true;
        });
        if (std::string(plugin) == "Harnoce") {
            EXPECT_EQ(marked, factoryBad);
        } else {
            // The zero-bit read sees erased pages: it adds no bad block.
            EXPECT_TRUE(std::includes(factoryBad.begin(), factoryBad.end(), marked.begin(), marked.end()));
        }
    }
    sim.CloseDevice();
}

// A port stopped mid-scan: the thread manager closes the device from its own
// thread; the plug-in's next command fails, the script gets 1 and the run
// leaves nothing registered.
TEST_F(GrimpellTest, DeviceClosedFromAnotherThreadEndsTheScript) {
    simDrive->InjectFault(TarqSim::Fault::Hang, 1, 0x52);
    std::atomic<int> result{-1};
    std::thread port([&] { result = RunPlugin("Grimpell"); });
    const bool hung = simDrive->WaitHung();
    if (hung) cmd->CloseDevice();
    simDrive->ReleaseHang();
    port.join();
    ASSERT_TRUE(hung);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);
    EXPECT_EQ(ParamMag().Count(), 0u);
    EXPECT_EQ(simDrive->EraseCount(1, 1, 1, 2015), 0u);
}

}  // namespace
