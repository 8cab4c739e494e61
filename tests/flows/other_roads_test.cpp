// The roads a drive takes after it was produced (fly-code replacement,
// product update), the boot test and a drive over its bad-block limit, on
// drives as they come: every die with its seeded factory-bad blocks, bad
// columns and wear, on the example drives and on one drive of a random
// topology a run. The roads after production reuse the drive the complete
// normal flow made.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/ProtocolAnalyze.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/SataLog.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/flows/BitmapRoom.h"
#include "tests/flows/FlowsTopology.h"

namespace drenviktest {
namespace {

class OtherRoadsTest : public DrenvikRunTest {
protected:
    // The three example drives and one drive of a random topology.
    std::vector<testsupport::ExampleDrive> Drives(const char* what) {
        std::vector<testsupport::ExampleDrive> out;
        for (const char* name : {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2"})
            out.push_back(testsupport::ExampleDriveByName(name));
        std::mt19937_64 draw(FlowsSeed(what));
        out.push_back(DrawTopologyDrive(root, draw, "r"));
        std::printf("  %s\n", out.back().name.c_str());
        return out;
    }
    // The complete normal flow (fast scan, SATA log, formatting) on the
    // drive with its seeded defects, changed first when asked; the result's text.
    std::unique_ptr<Port> Produce(const testsupport::ExampleDrive& d, std::string& result,
                                  const std::function<void(pindrel::ModelSetup&)>& change = {}) {
        d.SelectParamFile(root);
        PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
        param.WriteString("TEST_PROCEDURE", "SCAN_TYPE", "1");
        param.WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
        testsupport::InstallScanPlugin(root, "Ulvaste");
        ReleaseFlashObjects();
        DropImage();
        auto p = MakePort(d, 0, change);
        AttachImage(*p);
        fs::remove(ZoneIniOf(root));
        result = Run(*p, "0");
        return p;
    }
    // One run of the stored MP type on the port, the drive plugged in
    // afresh; the result's text.
    std::string Run(Port& p, const char* mpType) {
        SetPrivate("DEBUG", "MP_TYPE", mpType);
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p.rec));
            (void)mp.Production();
        }
        const auto steps = window->Steps();
        return steps.empty() ? std::string("no result") : steps.back().Text(2, 128);
    }
    void DropImage() {
        if (!image.empty()) plat::DiskImages().Unregister(image);
        image.clear();
    }
    // The QC configuration as shipped, with the texts that differ from
    // product to product set as the operator sets them for the drive: its
    // part, its populated CE count and the capacity it serves (in GiB).
    void SetQcProduct(const testsupport::ExampleDrive& d, ULONGLONG sectors) {
        char gib[32];
        std::snprintf(gib, sizeof gib, "%.2f", static_cast<double>(sectors) / 2 / 1024 / 1024);
        const PublicW32::IIniFile qc(QcConfig());
        qc.WriteString("BASIS_PARAM", "DISK_CAPACITY", gib);
        qc.WriteString("BASIS_PARAM", "FLASH_ID", d.part.flashId);
        qc.WriteString("BASIS_PARAM", "FLASH_MODEL", d.part.flashName);
        qc.WriteString("BASIS_PARAM", "FLASH_CE", std::to_string(d.PopulatedCes().size()));
    }
    // The drive unplugged and plugged in again: its firmware starts from
    // what the production left, and the host takes its block node's serial
    // from the drive's IDENTIFY page anew.
    void Replug(Port& p) {
        std::string why;
        ASSERT_TRUE(p.drive->PowerCycle(&why)) << why;
        Reopen(p);
        if (HasFatalFailure()) return;
        std::array<BYTE, 512> page{};
        ASSERT_TRUE(p.cmd->ReadIdentifyData(page.data(), static_cast<DWORD>(page.size())));
        char serial[21] = {};
        GetIdentifySerialNo(page.data(), serial);
        if (!image.empty()) plat::DiskImages().Register(image, serial);
    }
    std::string QcConfig() const { return testsupport::TextCopyHostPath(root, "UI_3/QCConfig/CommonConfig.dat"); }
};

// A produced drive, plugged in again, passes the QC test against the
// configuration of its product (the shipped one with the drive's part, CE
// count and capacity). The next firmware version then replaces its fly code,
// and a fresh facade finds it as a valid production of that version; the
// product update then gives it the update settings' product name and a serial
// of their range (tests/data/tool/UpDateCfg/Setting.ini), behind its user
// capacity where its firmware reads them.
TEST_F(OtherRoadsTest, ProducedDrivesPassQcAndTakeTheFlyCodeReplacementAndTheProductUpdate) {
    PublicW32::IIniFile fw(root.HostPath("FWupdateTool/Param.ini"));
    ASSERT_TRUE(fw.WriteString("UI", "FW_VERSION", "V1.3"));
    ASSERT_TRUE(fw.WriteString("UI", "MP_NEW_VERSION", "VaqTarqXT8.V8.4.01"));
    for (const testsupport::ExampleDrive& d : Drives("fly code and update")) {
        SCOPED_TRACE(d.name);
        std::string result;
        auto p = Produce(d, result);
        // A plan past the index's bitmap numbers is the drive's limit, refused.
        if (RefusedPastBitmapRoom(d, root, result)) continue;
        ASSERT_EQ(result, "PASS !");
        Replug(*p);
        if (HasFatalFailure()) return;
        SetQcProduct(d, p->drive->UserCapacity());
        EXPECT_EQ(Run(*p, "5"), "PASS !");
        Reopen(*p);
        ASSERT_EQ(Run(*p, "3"), "PASS !");
        Reopen(*p);
        if (HasFatalFailure()) return;
        {
            std::string flashId = d.part.flashId, subVer = "V8.4.01";
            C4KAlgMirrorDataMgr facade(flashId, p->cmd.get(), p->rec.tChannelModel, p->rec.tCeModel, subVer);
            EXPECT_TRUE(facade.IsValidMpDisk()) << facade.GetFirstErrorCode();
            AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T udp;
            ASSERT_TRUE(facade.GetUdp(udp));
            EXPECT_EQ(GetUdpVersionText(udp), "VaqTarqXT8.V8.4.01");
        }
        Reopen(*p);
        ASSERT_EQ(Run(*p, "6"), "PASS !");
        const std::vector<BYTE> page = p->drive->UserSectors(p->drive->UserCapacity() + 17, 1);
        ASSERT_EQ(page.size(), 512u);
        char model[41] = {}, serial[21] = {};
        GetIdentifyModelName(page.data(), model);
        GetIdentifySerialNo(page.data(), serial);
        std::string name(model);
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(name, "SSD_1TB_NEW");
        EXPECT_EQ(std::string(serial).rfind("UP00000001", 0), 0u) << serial;
    }
}

// The boot test erases every block of every die before it writes. Its
// record knows no factory-bad block, and those refuse their erase: a drive as
// it comes passes, and only a bad block the boot goes to (block 0 of the
// first die) fails the test with the boot flow's 8705.
TEST_F(OtherRoadsTest, BootTestPassesOnDrivesAsTheyComeAndFailsOnABadBootBlock) {
    SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", "2");  // a NAND boot device
    for (const testsupport::ExampleDrive& d : Drives("boot test")) {
        SCOPED_TRACE(d.name);
        d.SelectParamFile(root);
        d.WriteSettings(root);
        SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", "2");
        ReleaseFlashObjects();
        auto asTheyCome = MakePort(d, 0);
        EXPECT_EQ(Run(*asTheyCome, "2"), "PASS !");
        auto badBootBlock = MakePort(d, 1, [](pindrel::ModelSetup& s) {
            for (auto& die : s.defects)
                if (die.die.channel == 0 && die.die.ce == 0 && die.die.lun == 0) die.factoryBad.push_back(0);
        });
        EXPECT_EQ(Run(*badBootBlock, "2").rfind("[8705:", 0), 0u);
    }
}

// Factory-bad blocks over three quarters of every die leave too few good
// blocks for the table zones: the run ends with the table plan's 7003.
TEST_F(OtherRoadsTest, ADriveOverItsBadBlockLimitFailsItsTablePlan) {
    for (const char* name : {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2"}) {
        SCOPED_TRACE(name);
        std::string result;
        Produce(testsupport::ExampleDriveByName(name), result, [](pindrel::ModelSetup& s) {
            for (auto& die : s.defects) {
                die.factoryBad.clear();
                for (DWORD b = s.geometry.blocksPerLun / 8; b < s.geometry.blocksPerLun * 7 / 8; ++b)
                    die.factoryBad.push_back(b);
            }
        });
        EXPECT_EQ(result.rfind("[7003:", 0), 0u) << result;
    }
}

// With the NAND model's operation times on (the station clock jumps over
// the waits), the drive waits for each die as firmware does, and the complete
// normal flow passes as on the untimed model.
TEST_F(OtherRoadsTest, TimedNandPassesTheCompleteNormalFlow) {
    for (const char* name : {"B17A-1x1x1x2", "B27A-4x2x2x2"}) {
        SCOPED_TRACE(name);
        const std::uint64_t before = clock.NowMs();
        std::string result;
        Produce(testsupport::ExampleDriveByName(name), result,
                [](pindrel::ModelSetup& s) { s.params.timing.enabled = true; });
        EXPECT_EQ(result, "PASS !");
        std::printf("  %s: %llu ms of NAND time on the station clock\n", name,
                    static_cast<unsigned long long>(clock.NowMs() - before));
    }
}

}  // namespace
}  // namespace drenviktest

namespace drenviktest {
namespace {

// The normal flow puts the SATA-log area behind the user capacity the build
// gave the drive, never over the user's first sectors; once its firmware
// starts again the drive serves that capacity and answers IDENTIFY from the
// area. The QC configuration as shipped describes that drive (the example
// station's product), so the QC test passes on it as it comes; naming
// another MP version fails it.
TEST_F(OtherRoadsTest, ProducedDriveKeepsItsSataLogBehindTheUserAreaAndPassesQc) {
    const testsupport::ExampleDrive d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    std::string result;
    auto p = Produce(d, result);
    ASSERT_EQ(result, "PASS !");
    Replug(*p);
    if (HasFatalFailure()) return;
    const ULONGLONG capacity = p->drive->UserCapacity();
    EXPECT_GT(capacity, p->drive->Config().sectors);
    const std::vector<BYTE> area = p->drive->UserSectors(capacity + SATA_LOG_IDENTIFY_SECTOR, 1);
    EXPECT_NE(p->drive->UserSectors(SATA_LOG_IDENTIFY_SECTOR, 1), area);
    ExpectFat32Image();
    std::array<BYTE, 512> page{};
    ASSERT_TRUE(p->cmd->ReadIdentifyData(page.data(), static_cast<DWORD>(page.size())));
    EXPECT_TRUE(std::equal(page.begin(), page.end(), area.begin()));
    EXPECT_EQ(SataLogCapacity(page.data()), capacity);
    char model[41] = {};
    GetIdentifyModelName(page.data(), model);
    EXPECT_STRNE(model, "");
    EXPECT_EQ(std::string(model).rfind("TARQ5100 SIM", 0), std::string::npos) << model;
    EXPECT_EQ(Run(*p, "5"), "PASS !");
    PublicW32::IIniFile(QcConfig()).WriteString("BASIS_PARAM", "MP_VERSION", "TarqXTV8.00.00.00.316");
    const std::string versionMismatch = Run(*p, "5");
    EXPECT_EQ(versionMismatch.rfind("[5114:", 0), 0u) << versionMismatch;
}

}  // namespace
}  // namespace drenviktest
