// Preparation of the fly-code replacement: the flash selection taken from
// the parameter file or the drive for some flash IDs, and the device records
// with every block good.
#include <gtest/gtest.h>

#include "common/ErrorCode.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/ReplaceFlyCodeFlow.h"
#include "scan/TableEnvir.h"
#include "tests/production/ProductionFixture.h"

namespace {

class ReplaceFlyCodeTest : public prodtest::ProductionTest {};

TEST_F(ReplaceFlyCodeTest, FlashOverrideByFlashId) {
    const struct {
        const char* id;
        const char* paramUi;  // [UI] keys of param.ini; null: no file
        int detect;           // -1 fails, else the layer text's number
        const char* want;
        bool layer28;
    } cases[] = {
        {"2CD40C32AA00", "M16_N18=M16\n", 0, "M16_96GB", false},
        {"89d40c32aa00", "M16_N18=M16\n", 0, "M16_96GB", false},  // lower case takes the same row
        {"2CD40C32AA00", "M16_N18=m16\n", 0, "N18_128GB", false},
        {"2CD40C32AA00", nullptr, 0, "N18_128GB", false},
        {"2CA36032C600", "M26A_N28A=N28A\n", 0, "M26A_120GB", false},
        {"2CA36032C600", "M26A_N28A=\n", 0, "M26A_58GB", false},
        {"2cb47832aa04", "", 28, "B0KB_28", true},
        {"2CB47832AA05", "", 48, "B0KB_48", false},
        {"2CB47832AA04", "", -1, "B0KB_48", false},  // failed detection
        {"2CA46432AA04", "M16_N18=M16\n", 28, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + (c.paramUi ? c.paramUi : "(no file)"));
        if (c.paramUi != nullptr)
            root.WriteFile("FWupdateTool/Param.ini", std::string("[UI]\n") + c.paramUi);
        else
            std::remove(root.HostPath("FWupdateTool/Param.ini").c_str());
        bool asked = false, layer28 = true;
        const std::string got = ReplaceFlashOverride(c.id, [&](std::string& text) {
            asked = true;
            if (c.detect < 0) return false;
            text = "B0KB_" + std::to_string(c.detect);
            return true;
        }, layer28);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(layer28, c.layer28);
        EXPECT_EQ(asked, std::string(c.want).rfind("B0KB", 0) == 0) << "only B0KB flashes are asked";
    }
}

TEST_F(ReplaceFlyCodeTest, DeviceRecordsHaveEveryBlockGood) {
    const std::string id = drive->part.flashId;
    CBaseFlashConf flash(id, "", "", "", "");
    _STR_EXTEND_FLASH_INFO ext{};
    ASSERT_TRUE(GetExtendFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(), id, &ext));
    _STR_DEVICE_INFO slc, normal;
    CSSDErrorCode err;
    ASSERT_TRUE(InitReplaceDeviceInfo(&flash, &slc, &normal, &ext, &rec, &err));
    EXPECT_EQ(err.GetFirstErrorCode(), 0);
    EXPECT_EQ(slc.mode, 0);
    EXPECT_EQ(normal.mode, 1);
    std::size_t blocks = 0;
    for (const _STR_DEVICE_INFO* d : {&slc, &normal})
        for (const auto& ch : d->lunRecords)
            for (const auto& ce : ch)
                for (const auto& lun : ce) {
                    if (!lun) continue;
                    for (const auto& b : lun->blocks) {
                        ++blocks;
                        ASSERT_LT(b.byFlag, BLK_STATUS_MARK);
                    }
                }
    EXPECT_GT(blocks, 0u);

    // A model the records cannot hold (LUNs per chip beyond 16): index 3.
    flash.m_tFlashParam.byLunOfChip = 200;
    _STR_DEVICE_INFO slc2, normal2;
    CSSDErrorCode err2;
    EXPECT_FALSE(InitReplaceDeviceInfo(&flash, &slc2, &normal2, &ext, &rec, &err2));
    EXPECT_EQ(err2.GetFirstErrorCode(), 5003);
}

}  // namespace

namespace {

TEST_F(ReplaceFlyCodeTest, ATableEnvironmentThatRefusesRecordsItsErrorThen46) {
    const std::string id = drive->part.flashId;
    CBaseFlashConf flash(id, "", "", "", "");
    _STR_EXTEND_FLASH_INFO ext{};
    ASSERT_TRUE(GetExtendFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(), id, &ext));
    _STR_DEVICE_INFO slc, normal;
    CSSDErrorCode err;
    ASSERT_TRUE(InitReplaceDeviceInfo(&flash, &slc, &normal, &ext, &rec, &err));
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    std::unique_ptr<scan::ITableEnvir> envir;
    _STR_FLASH_PARAM param{};
    // No flash-part descriptor: the drive's table environment cannot be made.
    EXPECT_FALSE(InitTableWriteEnvir(&mp, &slc, &flash, envir, nullptr, nullptr, &normal, &ext, &err, nullptr,
                                     "log", &param));
    EXPECT_NE(envir, nullptr);
    EXPECT_EQ(err.GetLastErrorCode(), 5046);
    EXPECT_EQ(mp.GetFlashParam(), &param) << "the run's copy of the flash parameters is the production object's";
}

}  // namespace

#include "tests/scan/ScanFixture.h"

namespace {

// The simulated B27A drive made a B0KB part by its flash section.
class B0kbDetectTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "b0kb");
        ReleaseFlashObjects();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        simDrive->SetRunningCode("CODE");
    }
};

TEST_F(B0kbDetectTest, TheFirstPopulatedCeNamesTheLayers) {
    const std::string select = "0,512,B27A_512Gb_QLC(B0KB_48),B27A";
    const struct {
        BYTE first;  // the layer byte of channel 0, CE 0; the others say 28 layers
        bool ok;
        const char* layer;
    } cases[] = {{2, true, "B0KB_48"}, {1, true, "B0KB_28"}, {3, false, ""}, {0, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.first));
        auto st = simDrive->VendorRequests();
        st.layers.fill(1);
        st.layers[0] = c.first;
        simDrive->SetVendorRequests(st);
        simDrive->SetRunningCode("CODE");
        std::string layer = "before";
        EXPECT_EQ(DetectB0KBLayerType(&rec, select, layer), c.ok);
        EXPECT_EQ(layer, c.layer);
        EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN") << "asked through the scan firmware";
    }
    // The channel 0 and CE 0 absent from the record: the next populated one answers.
    rec.tCeModel.abyCe[0][0] = CHCE_MODEL_ABSENT;
    auto st = simDrive->VendorRequests();
    st.layers.fill(2);
    st.layers[0] = 7;
    simDrive->SetVendorRequests(st);
    std::string layer;
    EXPECT_TRUE(DetectB0KBLayerType(&rec, select, layer));
    EXPECT_EQ(layer, "B0KB_48");
}

}  // namespace

#include "tests/production/MultiProductionPeer.h"
#include "tests/support/ToolTree.h"

namespace {

// The flows through the production object on a blank simulated drive, whose
// NAND holds no production.
class ReplaceFlowTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        rec.pCmd = cmd.get();
        rec.byPhyDiskNo = kDisk;
    }
    std::string Last() {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
};

// Every flow that needs a produced drive asks the drive's NAND at its start
// (through the drive's table code, which the tree then has) and refuses it.
TEST_F(ReplaceFlowTest, ABlankDriveIsRefusedByEveryFlowThatNeedsAProducedOne) {
    ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
    CExtendFlashConf::ReleaseInstance();
    const struct {
        const char* stored;  // stored MP_TYPE
        const char* scan;    // stored SCAN_TYPE
        const char* flow;
    } cases[] = {{"3", "0", "fly-code replacement"},
                 {"6", "0", "product update"},
                 {"0", "2", "scan on the run-time bad blocks"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        SetPrivate("DEBUG", "MP_TYPE", c.stored);
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", c.scan);
        window->Clear();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(mp.Production());
        EXPECT_EQ(Last().rfind("[5031:", 0), 0u) << Last();
    }
    // The normal flow as shipped does not ask.
    SetPrivate("DEBUG", "MP_TYPE", "0");
    SetParam("TEST_PROCEDURE", "SCAN_TYPE", "0");
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_FALSE(CMultiProductionTestPeer::RefusedUnfitDrive(mp));
}

// The scan on the RDT test's bad blocks asks the drive's RDT-scan firmware
// at its start whether a test ran. A drive whose firmware cannot answer (no
// RDT-scan code to start on it) is left to the flow, which tells what fails,
// not told it holds no result; one that answers with none is refused; and
// with the RDT test on, a fresh drive is the one the test is for.
TEST_F(ReplaceFlowTest, OnlyADriveThatAnswersWithNoRdtResultIsRefusedForIt) {
    SetPrivate("DEBUG", "MP_TYPE", "0");
    SetParam("TEST_PROCEDURE", "SCAN_TYPE", "3");
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "False");
    const auto refused = [&] {
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return CMultiProductionTestPeer::RefusedUnfitDrive(mp);
    };
    EXPECT_FALSE(refused()) << "refused though its firmware could not be asked: " << Last();
    ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
    CExtendFlashConf::ReleaseInstance();
    EXPECT_TRUE(refused());
    EXPECT_EQ(Last().rfind("[5032:", 0), 0u) << Last();
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    EXPECT_FALSE(refused()) << "the drive the RDT test is to test was refused: " << Last();
}

// Past the start's check, the replacements' own steps end at the boot search.
TEST_F(ReplaceFlowTest, ADriveWithoutBootPointsEndsWithIndex7) {
    SetPrivate("DEBUG", "MP_TYPE", "3");
    window->Clear();
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_FALSE(CMultiProductionTestPeer::ReplaceFlyCode(mp));
    EXPECT_EQ(Last().rfind("[5007:", 0), 0u) << Last();

    window->Clear();
    EXPECT_FALSE(CMultiProductionTestPeer::ReplaceCode(mp));
    EXPECT_EQ(Last().rfind("[5007:", 0), 0u) << Last();
}

}  // namespace
