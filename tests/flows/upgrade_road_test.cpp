// The code upgrade on drives the complete normal flow produced: the drive is
// unplugged after its production and plugged in again, starts the code the
// station wrote to its NAND, and is upgraded through libDrenvik.so.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/INI/IniFile.h"
#include "deviceio/CdbFields.h"
#include "deviceio/sim/TarqSimNand.h"
#include "outside/RamPindrel/NandModel.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/drenvik/DrenvikRunFixture.h"

namespace drenviktest {
namespace {

// MP_TYPE as stored for the normal flow and for the code upgrade.
constexpr const char* kStoredNormal = "0";
constexpr const char* kStoredUpgrade = "4";

class UpgradeRoadTest : public DrenvikRunTest {
protected:
    // One run through the production object; the last step's text.
    std::string RunOnce(Port& p) {
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&p.rec));
        (void)mp.Production();
        const auto steps = window->StepsOf(p.rec.byPhyDiskNo);
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    // The capacity the last passing table step reported; -1 when none did.
    long long TableCapacity(BYTE disk) const {
        long long out = -1;
        for (const auto& st : window->StepsOf(disk))
            if (st.kind == 3 && st.flag == 1 && st.data.size() >= sizeof(DWORD)) out = CdbFields::GetLe32(st.data.data());
        return out;
    }
    // The complete normal flow on the example drive with its seeded defects
    // (into seeded, when asked).
    std::unique_ptr<Port> Produce(const testsupport::ExampleDrive& d, pindrel::ModelSetup* seeded = nullptr) {
        SetPrivate("DEBUG", "MP_TYPE", kStoredNormal);
        auto p = PrepareRun(d, "1", 0, seeded, true);
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf"))
            .WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
        AttachImage(*p);
        EXPECT_EQ(RunOnce(*p), "PASS !");
        return p;
    }
};

TEST_F(UpgradeRoadTest, AProducedDriveUpgradesAfterItsPowerOn) {
    const testsupport::ExampleDrive d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    auto p = Produce(d);
    if (HasFailure()) return;
    SetPrivate("DEBUG", "MP_TYPE", kStoredUpgrade);
    std::string why;
    ASSERT_TRUE(p->drive->PowerCycle(&why)) << why;
    Reopen(*p);
    EXPECT_EQ(p->drive->RunningCode(), "CODE");
    EXPECT_EQ(RunOnce(*p), "PASS !");
}

// Eight ports upgrade copies of one drive the normal flow produced, all at
// once, on a station whose capacity setting changed since: every run passes
// and gives the drive the capacity it was produced with.
TEST_F(UpgradeRoadTest, EightPortsUpgradeAtOnceWithTheSettingsTheDriveWasProducedWith) {
    constexpr int kPorts = 8;
    const testsupport::ExampleDrive d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    pindrel::ModelSetup seeded;
    auto produced = Produce(d, &seeded);
    if (HasFailure()) return;
    const long long asProduced = TableCapacity(produced->rec.byPhyDiskNo);
    ASSERT_GT(asProduced, 0);

    // The station now offers capacities up to 40 GB only.
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("DISK_CAP", "CAP_CNT", "40");
    SetPrivate("DEBUG", "MP_TYPE", kStoredUpgrade);
    pindrel::CNandModel& model = dynamic_cast<TarqSim::ModelNandStore&>(produced->drive->Nand()).Model();
    struct PortRun {
        std::shared_ptr<TarqSim::TarqSimDrive> drive;
        std::unique_ptr<CTarqCMD> cmd;
        _STR_DISK_PARAM rec{};
        std::unique_ptr<CMultiProduction> mp;
    };
    std::vector<PortRun> ports(kPorts);
    for (int i = 0; i < kPorts; ++i) {
        PortRun& r = ports[static_cast<std::size_t>(i)];
        auto nand = testsupport::CopyNandModel(model, seeded);
        ASSERT_NE(nand, nullptr);
        r.drive = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig{},
                                                          std::make_shared<TarqSim::ModelNandStore>(nand));
        std::string why;
        ASSERT_TRUE(r.drive->PowerCycle(&why)) << why;
        const int disk = 20 + i;
        opener->AttachDisk(disk, r.drive);
        r.cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(r.cmd->Init(&b), 1);
        ASSERT_EQ(r.cmd->OpenDevice(disk, "", 1), 1);
        r.rec = produced->rec;
        r.rec.byPortNo = static_cast<BYTE>(i);
        r.rec.byPhyDiskNo = static_cast<BYTE>(disk);
        r.rec.pCmd = r.cmd.get();
        r.mp = std::make_unique<CMultiProduction>();
        ASSERT_TRUE(r.mp->Init(&r.rec));
    }
    window->Clear();
    std::vector<std::thread> threads;
    for (PortRun& r : ports) threads.emplace_back([&r] { (void)r.mp->Production(); });
    for (std::thread& t : threads) t.join();
    for (const PortRun& r : ports) {
        SCOPED_TRACE("port " + std::to_string(r.rec.byPortNo));
        const auto steps = window->StepsOf(r.rec.byPhyDiskNo);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().Text(2, 128), "PASS !");
        EXPECT_EQ(TableCapacity(r.rec.byPhyDiskNo), asProduced);
    }
}

}  // namespace
}  // namespace drenviktest
