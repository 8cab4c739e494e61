// The whole road of a NAND-boot drive through CMultiProduction on the
// simulated drive: the RDT download (IS_LLF off, the RDT-scan boot alone;
// on, the NAND boot, algorithm tables and fly code beside it) leaves the
// drive's RDT information records, the drive powered on boots its RDT-scan
// firmware, which tests the drive by them, and a normal run with the test's
// results as its bad blocks (stored scan type 3) produces the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

class RdtRoadTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        UseOneCeRdtBoot();
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
        Load("B17A-1x1x1x2");
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        ReleaseFlashObjects();
        AttachExampleDrive(5, 0);
        rec.pCmd = cmd.get();
    }
    std::string ResultText() const {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    std::vector<int> Kinds() const {
        std::vector<int> out;
        for (const auto& s : window->Steps()) out.push_back(s.kind);
        return out;
    }
    // The tree's B17A record takes no table plan as shipped.
    void UseTableLayout() { UseSmallTableLayout(drive->part.flashId); }
    bool Run() {
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return mp.Production();
    }
    void Road(bool llf);
    // The normal flow with the RDT test's bad blocks (stored scan type 3).
    void UseRdtBadBlocks() {
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "False");
        SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "False");
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "3");
        SetParam("TEST_PROCEDURE", "EN_FORMAT", "False");
        for (const char* k : {"ADVANCE_RDT_RESULT_CHECK", "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK",
                              "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP"})
            SetParam("RDT", k, "False");
        SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "True");
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
    }
};

void RdtRoadTest::Road(bool llf) {
    // 1. The RDT download.
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
    SetParam("TEST_PROCEDURE", "IS_SPI_RDT", "False");
    SetParam("TEST_PROCEDURE", "IS_LLF", llf ? "True" : "False");
    SetParam("TEST_PROCEDURE", "IS_PRETEST", "False");
    SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
    SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
    ASSERT_TRUE(Run()) << ResultText();
    ASSERT_EQ(ResultText().substr(0, 6), "PASS !");

    // Before its test ran, the drive holds the record the download left and
    // no result: the normal flow with the test's bad blocks refuses it at
    // its start, whatever code it runs but its normal one.
    UseRdtBadBlocks();
    const std::string ranBefore = simDrive->RunningCode();
    ASSERT_NE(ranBefore, "CODE");
    EXPECT_FALSE(Run());
    EXPECT_NE(ResultText().find(":5032:]"), std::string::npos) << ResultText();
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 254})) << "refused before any step";

    // 2. The drive powered on: its NAND boots the RDT-scan code, which runs
    // the test the download set up, by the records it left, with a block of
    // the first LUN failing its first program. The test erases the boot
    // that started it: the drive then comes up from its boot ROM.
    const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 5);
    DWORD weak = 40;
    for (const auto& die : setup.defects)
        if (die.die.channel == 0 && die.die.ce == 0 && die.die.lun == 0)
            while (std::find(die.factoryBad.begin(), die.factoryBad.end(), weak) != die.factoryBad.end()) ++weak;
    dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model().FailNextProgram({0, 0, 0}, weak);
    std::vector<BYTE> prepared;
    simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) { prepared = fw.InfoBlock(0, 0); });
    ASSERT_EQ(prepared.size(), TarqRdtForm::Info::SIZE) << "the download stored no RDT information record";
    std::string why;
    EXPECT_FALSE(simDrive->PowerCycle(&why)) << "the test left a boot: the drive runs " << simDrive->RunningCode();
    std::vector<BYTE> tested;
    simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) { tested = fw.InfoBlock(0, 0); });
    ASSERT_EQ(tested.size(), TarqRdtForm::Info::SIZE);
    const BYTE* param = prepared.data() + TarqRdtForm::Info::PARAM;
    EXPECT_EQ(tested[TarqRdtForm::Info::LOOPS_DONE],
              LeLoad16(param, TarqRdtForm::Param::SLC_LOOP) + LeLoad16(param, TarqRdtForm::Param::TLC_LOOP))
        << "the test ran the record's loops";
    EXPECT_EQ(LeLoad32(tested.data(), TarqRdtForm::Info::END_MARKER), 0u) << "the test ended";
    // Powered on once more, the drive runs no test again.
    (void)simDrive->PowerCycle();
    std::vector<BYTE> again;
    simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) { again = fw.InfoBlock(0, 0); });
    EXPECT_EQ(again, tested);

    // 3. The normal run with the test's results.
    simDrive->SetRunningCode("CODE");
    const bool passed = Run();
    EXPECT_TRUE(passed) << ResultText();
    EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
    const std::vector<int> kinds = Kinds();
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(std::vector<int>(kinds.end() - 6, kinds.end()), (std::vector<int>{1, 2, 2, 3, 5, 254}));
    // The scan's results reached the run: its report counts the program
    // failure and the factory-bad blocks.
    const auto steps = window->Steps();
    const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(scan, steps.end());
    ASSERT_EQ(scan->statistic.size(), 32u);
    const auto stat = [&](int i) { return CdbFields::GetLe32(scan->statistic.data() + 4 * i); };
    EXPECT_GT(stat(0), 0u) << "factory-bad blocks";
    EXPECT_GT(stat(2), 0u) << "the program failure";
    // The table step counts only the good blocks the table set aside (none
    // with plane binding off): the window adds it to the scan's statistic,
    // which holds the bad blocks already.
    const auto table = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 3 && s.flag == 1; });
    ASSERT_NE(table, steps.end());
    ASSERT_GE(table->data.size(), offsetof(MpTableBlock, nBadBlkCnt) + 4);
    EXPECT_EQ(CdbFields::GetLe32(table->data.data() + offsetof(MpTableBlock, nBadBlkCnt)), 0u);
}

TEST_F(RdtRoadTest, DownloadScanThenNormalRunProducesTheDrive) { Road(false); }

// A low-level format writes the NAND boot, the algorithm tables and the fly
// code beside the RDT-scan boot: the drive still starts its scan firmware,
// and the normal run after the scan produces it.
TEST_F(RdtRoadTest, LowLevelFormatDownloadScanThenNormalRunProducesTheDrive) {
    UseTableLayout();
    Road(true);
}

}  // namespace
