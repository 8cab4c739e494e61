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
    // (into seeded).
    std::unique_ptr<Port> Produce(const testsupport::ExampleDrive& d, pindrel::ModelSetup* seeded) {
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

// A drive the normal flow produced is unplugged and plugged in again, on a
// station whose capacity setting changed since: it starts its own code, its
// upgrade passes and gives it the capacity it was produced with. Then eight
// ports upgrade copies of it as produced, all at once, with the same result.
TEST_F(UpgradeRoadTest, AProducedDriveUpgradesAloneAndEightAtOnceWithItsOwnSettings) {
    constexpr int kPorts = 8;
    const testsupport::ExampleDrive d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    pindrel::ModelSetup seeded;
    auto produced = Produce(d, &seeded);
    if (HasFailure()) return;
    const long long asProduced = TableCapacity(produced->rec.byPhyDiskNo);
    ASSERT_GT(asProduced, 0);
    pindrel::CNandModel& model = dynamic_cast<TarqSim::ModelNandStore&>(produced->drive->Nand()).Model();
    std::vector<Port> ports(kPorts);
    for (Port& r : ports) {
        auto nand = testsupport::CopyNandModel(model, seeded);
        ASSERT_NE(nand, nullptr);
        r.drive = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig{},
                                                          std::make_shared<TarqSim::ModelNandStore>(nand));
    }

    // The station now offers capacities up to 40 GB only.
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("DISK_CAP", "CAP_CNT", "40");
    SetPrivate("DEBUG", "MP_TYPE", kStoredUpgrade);
    std::string why;
    ASSERT_TRUE(produced->drive->PowerCycle(&why)) << why;
    Reopen(*produced);
    EXPECT_EQ(produced->drive->RunningCode(), "CODE");
    EXPECT_EQ(RunOnce(*produced), "PASS !");
    EXPECT_EQ(TableCapacity(produced->rec.byPhyDiskNo), asProduced);
    if (HasFailure()) return;

    std::vector<std::unique_ptr<CMultiProduction>> runs;
    for (int i = 0; i < kPorts; ++i) {
        Port& r = ports[static_cast<std::size_t>(i)];
        ASSERT_TRUE(r.drive->PowerCycle(&why)) << why;
        r.rec = produced->rec;
        r.rec.byPortNo = static_cast<BYTE>(i);
        r.rec.byPhyDiskNo = static_cast<BYTE>(20 + i);
        opener->AttachDisk(r.rec.byPhyDiskNo, r.drive);
        Reopen(r);
        if (HasFatalFailure()) return;
        runs.push_back(std::make_unique<CMultiProduction>());
        ASSERT_TRUE(runs.back()->Init(&r.rec));
    }
    window->Clear();
    std::vector<std::thread> threads;
    for (auto& mp : runs) threads.emplace_back([&mp] { (void)mp->Production(); });
    for (std::thread& t : threads) t.join();
    for (const Port& r : ports) {
        SCOPED_TRACE("port " + std::to_string(r.rec.byPortNo));
        const auto steps = window->StepsOf(r.rec.byPhyDiskNo);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().Text(2, 128), "PASS !");
        EXPECT_EQ(TableCapacity(r.rec.byPhyDiskNo), asProduced);
    }
}

}  // namespace
}  // namespace drenviktest
