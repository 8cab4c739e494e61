// The code upgrade run through the production object, on a blank simulated
// drive or on copies of a produced drive running its normal firmware.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "production/MultiProduction.h"
#include "tests/support/NormalCodeStart.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace upgradetest {

namespace fs = std::filesystem;

// MP_TYPE as stored for the upgrade.
inline constexpr const char* kStoredUpgrade = "4";

class UpgradeRun : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        SetPrivate("DEBUG", "MP_TYPE", kStoredUpgrade);
    }
    // The result text of one run through the production object.
    std::string Run(bool& passed) {
        rec.pCmd = cmd.get();
        rec.byPhyDiskNo = kDisk;
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        passed = mp.Production();
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    // The folder of the port's one run.
    fs::path RunFolder() {
        std::vector<fs::path> runs;
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (e.is_directory() && e.path().filename().string().find("_MP_") != std::string::npos)
                runs.push_back(e.path());
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? fs::path() : runs.front();
    }
};

// The tree's flash records and the station's settings as the produced drive
// was made with them; Produced() names the drive (made once per process).
class ProducedUpgradeRun : public UpgradeRun {
protected:
    virtual const testsupport::ProducedDrive* Produced() const = 0;

    void SetUp() override {
        produced = Produced();
        ASSERT_NE(produced, nullptr);
        UpgradeRun::SetUp();
        testsupport::OverlayFlashSections(root, "produced-upgrade");
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, produced->drive.part.flashId));
        // The drive's tables carry the 8/72 code: the station's coder file says so.
        fs::copy_file(std::string(STATION_TEST_DATA) + "/ldpc/ldpc_8_72.txt",
                      testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat"),
                      fs::copy_options::overwrite_existing);
        ReleaseFlashObjects();
        // A boot on CE 0 of every present channel with the dual code, table
        // clusters with 8 bytes of user data, no limits on the advance rows.
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},   {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "1"},   {"CS_BT_TAB_ECC", "40"},        {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
            {"CS_BT_TABLE_ECC_THR", "6"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        const testsupport::ExampleDrive& d = produced->drive;
        for (BYTE ch = 0; ch < std::min<BYTE>(d.channels, 4); ++ch) {
            const std::string c = "CS_BT_CH" + std::to_string(ch);
            SetPrivate("BOOT_CFG", c + "_FLAG", d.ChannelPresent(ch) ? "True" : "False");
            SetPrivate("BOOT_CFG", c + "_CE0_FLAG", d.ChannelPresent(ch) ? "True" : "False");
        }
        SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        SetPrivate("APP_CFG", "ALG_TYPE", "1");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
        Load(produced->drive.name);
    }
    // A drive on nand (a copy of the produced one) running its normal code.
    void Attach(std::shared_ptr<pindrel::CNandModel> nand) {
        cmd.reset();
        simDrive = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig{},
                                                           std::make_shared<TarqSim::ModelNandStore>(std::move(nand)));
        OpenCmd();
        std::string why;
        ASSERT_TRUE(testsupport::StartProducedNormalCode(*produced, *simDrive, cmd.get(), why)) << why;
    }

    // How one port's run ended.
    struct PortOutcome {
        bool passed = false;
        int lastKind = -1;  // -1: the run sent no step
        std::string lastText;
    };
    // n ports on copies of the produced drive running its normal code, their
    // production objects all alive before the first run starts, run at once.
    void RunPortsAtOnce(int n, std::vector<PortOutcome>& out) {
        struct PortRun {
            std::shared_ptr<TarqSim::TarqSimDrive> sim;
            std::unique_ptr<CTarqCMD> cmd;
            _STR_DISK_PARAM rec{};
            std::unique_ptr<CMultiProduction> mp;
            bool passed = false;
        };
        std::vector<PortRun> ports(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            PortRun& p = ports[static_cast<std::size_t>(i)];
            const int disk = kDisk + 1 + i;
            p.sim = std::make_shared<TarqSim::TarqSimDrive>(
                TarqSim::DriveConfig{}, std::make_shared<TarqSim::ModelNandStore>(produced->CopyNand()));
            opener->AttachDisk(disk, p.sim);
            p.cmd = std::make_unique<CTarqCMD>();
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            b.byRetryCount = 1;
            ASSERT_EQ(p.cmd->Init(&b), 1);
            ASSERT_EQ(p.cmd->OpenDevice(disk, "", 1), 1);
            std::string why;
            ASSERT_TRUE(testsupport::StartProducedNormalCode(*produced, *p.sim, p.cmd.get(), why)) << why;
            p.rec = rec;
            p.rec.byPortNo = static_cast<BYTE>(i);
            p.rec.byPhyDiskNo = static_cast<BYTE>(disk);
            p.rec.pCmd = p.cmd.get();
            p.mp = std::make_unique<CMultiProduction>();
            ASSERT_TRUE(p.mp->Init(&p.rec));
        }
        window->Clear();
        std::vector<std::thread> threads;
        for (PortRun& p : ports) threads.emplace_back([&p] { p.passed = p.mp->Production(); });
        for (std::thread& t : threads) t.join();
        out.assign(ports.size(), PortOutcome{});
        for (std::size_t i = 0; i < ports.size(); ++i) {
            out[i].passed = ports[i].passed;
            const auto steps = window->StepsOf(ports[i].rec.byPhyDiskNo);
            if (steps.empty()) continue;
            out[i].lastKind = steps.back().kind;
            out[i].lastText = steps.back().Text(2, 128);
        }
    }

    const testsupport::ProducedDrive* produced = nullptr;
};

}  // namespace upgradetest
