// The code upgrade whole, on copies of a drive whose first production stored
// the station's parameter file as its parameter log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "drivemodel/DiskParam.h"
#include "drivewatch/ExampleDrives.h"
#include "platform/appdata.h"
#include "platform/path.h"
#include "production/FlowInput.h"
#include "scan/AdvanceFormats.h"
#include "tests/production/UpgradeFixture.h"
#include "tests/support/UpgradeProducedDrive.h"

namespace {

using namespace upgradetest;

class UpgradeDrive : public ProducedUpgradeRun {
protected:
    static void SetUpTestSuite() { testsupport::GetUpgradeProducedDrive(); }
    const testsupport::ProducedDrive* Produced() const override {
        const testsupport::UpgradeProducedDrive* d = testsupport::GetUpgradeProducedDrive();
        return d != nullptr ? d->produced.get() : nullptr;
    }
    const std::vector<BYTE>& StoredLog() const { return testsupport::GetUpgradeProducedDrive()->paramLog; }

    static std::string StationCfg() { return plat::ToHostPath(CSettingConf::GetInstance()->GetCfgPath()); }
    static fs::path LastData() {
        return plat::ToHostPath(CSettingConf::GetInstance()->GetPindrelPath() + "\\data\\LastData\\Pindrel");
    }
    // What the first production recorded of every block of a present
    // channel/CE, as the upgrade keeps it: its factory-bad blocks (status
    // 0xFF) above the data clusters' ECC mode, the others below it.
    std::string ExpectedBadBlkTab(BYTE ch, BYTE ce, std::size_t perLun) const {
        const exampledrive::CExampleDefects defects(produced->drive, produced->seed);
        std::string out;
        for (BYTE lun = 0; lun < produced->drive.Luns(); ++lun)
            for (std::size_t k = 0; k < perLun; ++k)
                out += defects.IsFactoryBad(ch, ce, lun, static_cast<WORD>(k)) || k >= produced->blocksPerLun ? '\xFD'
                                                                                                           : '\0';
        return out;
    }
    // Every BadBlkTab.dat below the flash-model folder, by its folder.
    static std::map<std::string, std::string> BadBlkTabs() {
        std::map<std::string, std::string> out;
        if (!fs::exists(LastData())) return out;
        for (const auto& e : fs::recursive_directory_iterator(LastData()))
            if (e.path().filename() == "BadBlkTab.dat")
                out[fs::relative(e.path().parent_path(), LastData()).string()] =
                    testsupport::ReadHostFile(e.path().string());
        return out;
    }
    void ExpectBadBlkTabs() {
        const auto tabs = BadBlkTabs();
        const auto present = produced->drive.PopulatedCes();
        for (const auto& [ch, ce] : present) {
            const std::string where = "CHANNEL_" + std::to_string(ch) + "/CE_" + std::to_string(ce);
            const auto it = tabs.find(where);
            ASSERT_NE(it, tabs.end()) << where;
            const std::size_t perLun = it->second.size() / produced->drive.Luns();
            EXPECT_GE(perLun, produced->blocksPerLun);
            const std::string expected = ExpectedBadBlkTab(ch, ce, perLun);
            ASSERT_NE(expected.find('\xFD'), std::string::npos) << "a die without bad blocks shows nothing";
            EXPECT_TRUE(it->second == expected) << where;
        }
        EXPECT_EQ(tabs.size(), present.size());
    }
};

// The upgrade passes on a station changed since the drive was produced: the
// run takes the drive's log as its own parameter file beside its log, with a
// copy of the station's, and leaves the station's alone; the record lands
// there too, and the last bad-block tables hold the first production's bad
// blocks.
TEST_F(UpgradeDrive, PassesOnTheFirstProductionsRecords) {
    SetParam("STATION", "CHANGED", "1");
    const std::string before = testsupport::ReadHostFile(StationCfg());
    const std::string stored(StoredLog().begin(), StoredLog().end());
    ASSERT_NE(before, stored);
    Attach(produced->CopyNand());
    bool passed = false;
    EXPECT_EQ(Run(passed), "PASS !");
    EXPECT_TRUE(passed);

    const fs::path run = RunFolder();
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_PARAM_LOG).string()), stored);
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_RUN_CFG).string()).rfind(stored, 0), 0u);
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_CFG_BACKUP).string()), before);
    EXPECT_EQ(testsupport::ReadHostFile(StationCfg()), before);
    EXPECT_FALSE(fs::exists(fs::path(StationCfg()).parent_path() / FLOW_INPUT_CFG_BACKUP));
    const std::string diskInfo = testsupport::ReadHostFile((run / FLOW_INPUT_DISK_INFO).string());
    ASSERT_EQ(diskInfo.size(), diskimg::LEN);
    _STR_DISK_PARAM written{};
    DecodeDiskParam(reinterpret_cast<const BYTE*>(diskInfo.data()), written);
    _STR_DISK_PARAM first{};
    produced->drive.FillDiskParam(first, 0, 3);
    EXPECT_EQ(FieldText(written.szFlashId, DISK_FLASH_ID_LEN), FieldText(first.szFlashId, DISK_FLASH_ID_LEN));
    EXPECT_EQ(std::memcmp(&written.tCeModel, &first.tCeModel, sizeof first.tCeModel), 0);
    EXPECT_EQ(std::memcmp(&written.tChannelModel, &first.tChannelModel, sizeof first.tChannelModel), 0);
    ExpectBadBlkTabs();
}

// Eight ports upgrading at once on a station changed since the drives were
// produced: each run goes on with its own copy of the drive's settings while
// the others run, every run passes, the station's file stays and the shared
// tables are whole.
class UpgradeDriveThreads : public UpgradeDrive {};

TEST_F(UpgradeDriveThreads, EightPortsPassAndLeaveWholeTables) {
    constexpr int kPorts = 8;
    SetParam("STATION", "CHANGED", "1");
    const std::string before = testsupport::ReadHostFile(StationCfg());
    std::vector<PortOutcome> runs;
    ASSERT_NO_FATAL_FAILURE(RunPortsAtOnce(kPorts, runs));
    for (int i = 0; i < kPorts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(runs[i].passed);
        EXPECT_EQ(runs[i].lastKind, 254);
        EXPECT_EQ(runs[i].lastText, "PASS !");
    }
    EXPECT_EQ(testsupport::ReadHostFile(StationCfg()), before);
    ExpectBadBlkTabs();
}

}  // namespace
