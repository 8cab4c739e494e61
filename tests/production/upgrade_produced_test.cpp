// The code upgrade through the production object: on a blank drive it stops
// before reading anything; on copies of a produced drive running its normal
// firmware it reads the first production's record back and writes the new
// boot.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "drivemodel/DiskParam.h"
#include "platform/path.h"
#include "production/FlowInput.h"
#include "scan/AdvanceFormats.h"
#include "tests/production/UpgradeFixture.h"

namespace {

using namespace upgradetest;

using UpgradeFlowTest = UpgradeRun;

// A blank drive has no boot to start at power-on: it runs no code, and the
// upgrade refuses it at its start as one never produced.
TEST_F(UpgradeFlowTest, ABlankDriveStartsNoCodeAtPowerOnAndIsRefusedAsNotProduced) {
    std::string why;
    EXPECT_FALSE(simDrive->PowerCycle(&why));
    EXPECT_EQ(why, "no boot index at any probe position");
    EXPECT_EQ(simDrive->RunningCode(), "");
    OpenCmd();
    bool passed = true;
    EXPECT_EQ(Run(passed).rfind("[5031:", 0), 0u);
    EXPECT_FALSE(passed);
}

TEST_F(UpgradeFlowTest, ADriveNotRunningItsNormalCodeIsRefusedAtTheStart) {
    for (const char* running : {"BOOT", "SCAN", "G3 SCAN"}) {
        SCOPED_TRACE(running);
        simDrive->SetRunningCode(running);
        bool passed = true;
        EXPECT_EQ(Run(passed).rfind("[5031:", 0), 0u);
        EXPECT_FALSE(passed);
    }
}

// Copies of a shared produced drive: its parameter log is a two-line
// stand-in, which differs from the station's file.
class ProducedUpgrade : public ProducedUpgradeRun {
protected:
    static void SetUpTestSuite() { testsupport::GetProducedDrive(kName); }
    static constexpr const char* kName = "B17A-1x1x1x2";
    const testsupport::ProducedDrive* Produced() const override { return testsupport::GetProducedDrive(kName); }
};

// The first production's record and parameter log come back from the drive:
// the drive's log becomes the run's own parameter file, the station's is
// copied beside the run's log and left alone, and the live record takes the
// drive's description with this run's identity. (The stand-in names no plane
// count: the run then ends at the boot.)
TEST_F(ProducedUpgrade, TheFirstProductionsRecordAndParameterLogComeBack) {
    const std::vector<BYTE>* stored = nullptr;
    std::optional<adv::AdvanceRecord> record;
    for (const testsupport::ProducedDrive::AdvanceEntry& e : produced->advance)
        if (e.type == adv::TYPE_RECORD && !record) record = adv::DecodeRecord(e.plain.data(), e.plain.size());
    ASSERT_TRUE(record);
    stored = &record->paramLog;
    const std::string stationCfg = plat::ToHostPath(CSettingConf::GetInstance()->GetCfgPath());
    const std::string before = testsupport::ReadHostFile(stationCfg);
    ASSERT_FALSE(before.empty());

    Attach(produced->CopyNand());
    rec.szDevName[0] = 'Q';
    bool passed = true;
    Run(passed);
    const fs::path run = RunFolder();
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_PARAM_LOG).string()),
              std::string(stored->begin(), stored->end()));
    // The run's file is the drive's, with the station's kinds and driver
    // parameters written in behind it.
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_RUN_CFG).string()).rfind(std::string(stored->begin(), stored->end()), 0),
              0u);
    EXPECT_EQ(testsupport::ReadHostFile((run / FLOW_INPUT_CFG_BACKUP).string()), before);
    EXPECT_EQ(testsupport::ReadHostFile(stationCfg), before);

    _STR_DISK_PARAM saved{};
    DecodeDiskParam(record->diskInfo.data(), saved);
    const std::string diskInfo = testsupport::ReadHostFile((run / FLOW_INPUT_DISK_INFO).string());
    ASSERT_EQ(diskInfo.size(), diskimg::LEN);
    _STR_DISK_PARAM written{};
    DecodeDiskParam(reinterpret_cast<const BYTE*>(diskInfo.data()), written);
    for (const _STR_DISK_PARAM* r : {&written, &rec}) {
        EXPECT_EQ(FieldText(r->szFlashId, DISK_FLASH_ID_LEN), FieldText(saved.szFlashId, DISK_FLASH_ID_LEN));
        EXPECT_EQ(std::memcmp(&r->tCeModel, &saved.tCeModel, sizeof saved.tCeModel), 0);
        EXPECT_EQ(std::memcmp(&r->tChannelModel, &saved.tChannelModel, sizeof saved.tChannelModel), 0);
        EXPECT_EQ(r->byPortNo, 2) << "this run's port";
        EXPECT_EQ(r->byPhyDiskNo, kDisk);
        EXPECT_EQ(r->szDevName[0], 'Q');
    }
    EXPECT_EQ(rec.pCmd, cmd.get());
    EXPECT_EQ(rec.hMainWnd, window->Handle());
}

// Power-on: the boot ROM finds the boot the station wrote and loads its
// items, so the fly code's UDP images are in RAM as the NAND holds them now;
// a code that no longer gives its sum, or no boot at all, starts nothing.
TEST_F(ProducedUpgrade, PowerOnStartsTheBootTheNandHolds) {
    const auto powerOn = [](std::shared_ptr<pindrel::CNandModel> nand, std::string& why) {
        auto sim = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig{},
                                                             std::make_shared<TarqSim::ModelNandStore>(std::move(nand)));
        sim->SetRunningCode("G3 SCAN");
        const bool started = sim->PowerCycle(&why);
        return std::make_pair(started, sim);
    };
    std::string why;
    auto [started, sim] = powerOn(produced->CopyNand(), why);
    ASSERT_TRUE(started) << why;
    EXPECT_EQ(sim->RunningCode(), "CODE");
    EXPECT_FALSE(sim->VendorMode());
    EXPECT_EQ(sim->PeekMemory(0x45A800, DWORD(produced->g3Udp.size())), produced->g3Udp);
    EXPECT_EQ(sim->PeekMemory(0x45D200, DWORD(produced->g0Udp.size())), produced->g0Udp);

    const std::vector<BYTE> changed = {'T', 'a', 'r', 'q', 'U', 'D', 'X'};
    auto nand = produced->CopyNand();
    ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 0, 4, changed, testsupport::Reseal::Yes));
    std::tie(started, sim) = powerOn(nand, why);
    ASSERT_TRUE(started) << why;
    EXPECT_EQ(sim->PeekMemory(0x45A804, DWORD(changed.size())), changed);

    nand = produced->CopyNand();
    ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 0, 4, changed, testsupport::Reseal::No));
    std::tie(started, sim) = powerOn(nand, why);
    EXPECT_FALSE(started);
    EXPECT_NE(why.find("sum"), std::string::npos) << why;
    EXPECT_EQ(sim->RunningCode(), "");
}

TEST_F(ProducedUpgrade, AUdpWithoutItsTagEndsWith51) {
    auto nand = produced->CopyNand();
    ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 0, 4, {'T', 'a', 'r', 'q', 'U', 'D', 'X'},
                                            testsupport::Reseal::Yes));
    Attach(nand);
    bool passed = true;
    const std::string result = Run(passed);
    EXPECT_EQ(result.rfind("[5051:", 0), 0u) << result;
    EXPECT_FALSE(passed);
}

}  // namespace

