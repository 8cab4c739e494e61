// The boot test of MP kind 4 through CMultiProduction on the simulated
// drive: a NAND and an SPI boot device pass with their dumps, a failing test
// reports the controller's code under "BootFlow" before 21 (5 when it gave
// none) and still dumps, and the earlier steps fail with their indexes.
#include "production/BootTestFlow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WrAlgTabManage/BootFlowCtrl.h"
#include "common/ErrorCode.h"
#include "deviceio/CdbFields.h"
#include "production/MultiProduction.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;
using TarqSim::Fault;

// The first request of the maps a passing test wrote.
class CProbeRun : public CBootTestFlowRun {
public:
    using CBootTestFlowRun::CBootTestFlowRun;
    _STR_TAB_ADDR_INFO first{};

protected:
    bool DoBootTest(CBootFlowCtrl& ctrl, std::vector<TAB_MAP>& maps, CFDL** fdl) override {
        const bool ok = CBootTestFlowRun::DoBootTest(ctrl, maps, fdl);
        if (!maps.empty() && !maps[0].empty()) first = *maps[0].begin();
        return ok;
    }
};

// A controller that fails the test without a result code of its own.
class CSilentFailRun : public CBootTestFlowRun {
public:
    using CBootTestFlowRun::CBootTestFlowRun;

protected:
    bool DoBootTest(CBootFlowCtrl&, std::vector<TAB_MAP>&, CFDL**) override { return false; }
};

class BootTestFlowTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        SetPrivate("DEBUG", "MP_TYPE", "2");  // stored 2: the boot test
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"}, {"CS_BT_BOOT_TAB_NUM", "1"},
                 {"CS_BT_CODE_NUM", "1"}, {"CS_BT_CORE_TYPE", "0"}, {"CS_BT_CH0_FLAG", "True"},
                 {"CS_BT_CH0_CE0_FLAG", "True"}, {"CS_BT_DEV_TYPE", "2"}, {"CS_BT_TAB_ECC", "40"},
                 {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_TABLE_ECC_THR", "6"}})
            SetPrivate("BOOT_CFG", key, value);
        Use("B27A-4x2x2x2");
    }
    void Use(const std::string& name) {
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        ReleaseFlashObjects();
        // The test erases every block first: a fresh drive without factory-bad blocks.
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 7);
        for (auto& die : setup.defects) {
            die.badColumns.clear();
            die.factoryBad.clear();
        }
        cmd.reset();
        simDrive = testsupport::MakeSimDrive(setup, 2);
        OpenCmd();
        rec.pCmd = cmd.get();
        window->Clear();
    }
    // The run's one log folder (the boot test keeps it).
    std::string RunFolder() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (e.is_directory() && e.path().filename().string().find("_BT_") != std::string::npos)
                found.push_back(e.path().string());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::string() : found[0];
    }
    // Each request of the merged boot maps has its dump beside the CSV.
    void ExpectDumps(const std::string& folder) const {
        EXPECT_TRUE(fs::exists(folder + "/tabInfo.csv"));
        std::size_t bins = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) bins += e.path().extension() == ".bin";
        EXPECT_GT(bins, 0u);
    }
    static short Err(const std::string& key, short index) {
        return static_cast<short>(LookupErrNo(key, static_cast<WORD>(index)));
    }
    // First and last error of the result message ("[first:last:text]").
    std::pair<short, short> Result() const {
        const auto steps = window->Steps();
        if (steps.empty() || steps.back().kind != 254) return {-1, -1};
        int first = -1, last = -1;
        if (std::sscanf(steps.back().Text(2, 128).c_str(), "[%d:%d:", &first, &last) != 2) return {-1, -1};
        EXPECT_EQ(CdbFields::GetLe16(&steps.back().data[0]), first);
        return {static_cast<short>(first), static_cast<short>(last)};
    }
    std::string ResultText() const {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 6);
    }
};

TEST_F(BootTestFlowTest, NandAndSpiBootDevicesPassWithTheirDumps) {
    for (const char* type : {"2", "1"}) {
        SCOPED_TRACE(type);
        SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", type);
        Use("B27A-4x2x2x2");
        fs::remove_all(root.HostPath("UI_3/log"));
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_TRUE(mp.Production());
        EXPECT_EQ(ResultText(), "PASS !") << root.ReadFile("UI_3/log/" + fs::path(RunFolder()).filename().string() + "/debuglog.txt");
        ExpectDumps(RunFolder());
        // Nothing of the run's stack stays reachable from the object.
        EXPECT_EQ(mp.GetFlashParam(), nullptr);
    }
}

TEST_F(BootTestFlowTest, FailedTestRecordsTheControllersCodeThen21AndStillDumps) {
    // A program failure where the boot goes: the controller's own code 5.
    Use("B17A-1x1x1x2");
    _STR_TAB_ADDR_INFO first{};
    {
        CMultiProduction probe;
        ASSERT_TRUE(probe.Init(&rec));
        CProbeRun run(&probe);
        ASSERT_TRUE(run.Run());
        first = run.first;
    }
    fs::remove_all(root.HostPath("UI_3/log"));
    Use("B17A-1x1x1x2");
    static_cast<TarqSim::ModelNandStore&>(simDrive->Nand())
        .Model()
        .FailNextProgram({first.byCh, first.byCe, first.byLun}, first.dwRowAgain / drive->part.realPages);
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_FALSE(mp.Production());
    EXPECT_EQ(Result(), std::make_pair(Err("BootFlow", 5), Err("drenvik", 21)));
    ExpectDumps(RunFolder());

    // No writer for the boot device: code 2; a controller without a code: 5.
    SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", "0");
    Use("B17A-1x1x1x2");
    CMultiProduction none;
    ASSERT_TRUE(none.Init(&rec));
    EXPECT_FALSE(none.Production());
    EXPECT_EQ(Result(), std::make_pair(Err("BootFlow", 2), Err("drenvik", 21)));
    window->Clear();
    EXPECT_FALSE(CSilentFailRun(&none).Run());
    EXPECT_EQ(Result(), std::make_pair(Err("BootFlow", 5), Err("drenvik", 21)));
}

// (The extended flash configuration answers a missing file with an empty
// record, so its index 2 cannot be reached from the tool tree.)
TEST_F(BootTestFlowTest, StepsBeforeTheTestFailWithTheirIndexes) {
    const struct {
        const char* what;
        std::function<void()> setup;
        short last;
        bool forwarded;  // a component's error comes first
    } cases[] = {
        {"no populated channel", [this] { InitChannelModel(rec.tChannelModel); }, 3, false},
        {"switch to the table-writing code", [this] { simDrive->InjectFault(Fault::ChangeRamRead, -1); }, 18, true},
        {"code manager without codes", [this] {
             PublicW32::IIniFile extFile(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"));
             for (const char* key : {"SCAN_CODE_PATH", "BT_CFG_FILE_PATH", "MP_CFG_FILE_PATH", "BT_CODE_PATH", "MP_CODE_PATH"})
                 extFile.WriteString(drive->part.flashId, key, "");
             ReleaseFlashObjects();
         }, 17, true},  // last: the tree keeps its emptied record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Use("B17A-1x1x1x2");
        c.setup();
        const std::size_t before = simDrive->Commands().size();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(mp.Production());
        const auto [first, last] = Result();
        EXPECT_EQ(last, Err("drenvik", c.last));
        if (c.forwarded) {
            EXPECT_NE(first, last);
        } else {
            EXPECT_EQ(first, last);
        }
        if (c.last <= 3) {
            EXPECT_EQ(simDrive->Commands().size(), before) << "nothing sent before the code manager";
        }
    }
}

}  // namespace
