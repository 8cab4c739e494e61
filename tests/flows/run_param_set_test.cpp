// A port's run reads the parameter set it started with to its end: the
// operator may pick another set while ports produce, and the ports started
// after that use the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "common/INI/IniFile.h"
#include "deviceio/CdbFields.h"
#include "tests/drenvik/DrenvikRunFixture.h"

namespace drenviktest {
namespace {

class RunParamSetTest : public DrenvikRunTest {
protected:
    // The capacity and result the port's last run reported.
    void Outcome(const Port& p, long long& capacity, std::string& result) const {
        capacity = -1;
        result.clear();
        for (const auto& st : window->StepsOf(p.rec.byPhyDiskNo)) {
            if (st.kind == 3 && st.flag == 1 && st.data.size() >= sizeof(DWORD)) capacity = CdbFields::GetLe32(st.data.data());
            if (st.kind == 254) result = st.Text(2, 128);
        }
    }
};

TEST_F(RunParamSetTest, ARunKeepsTheSetItStartedWhileALaterPortTakesTheNewOne) {
    const testsupport::ExampleDrive d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    auto a = PrepareRun(d, "1", 0, nullptr, true);
    // Set B: the same, with capacities offered up to 40 GB only.
    const std::string setA = "ssd/conf/MP_" + d.name + ".conf";
    std::filesystem::copy_file(root.HostPath(setA), root.HostPath("ssd/conf/MP_B.conf"));
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_B.conf")).WriteString("DISK_CAP", "CAP_CNT", "40");
    window->Clear();

    // Port A's run stops at its first request to the drive.
    a->drive->InjectFault(TarqSim::Fault::Hang, 1);
    std::thread runA([&a] {
        CMultiProduction mp;
        if (mp.Init(&a->rec)) (void)mp.Production();
    });
    const bool hung = a->drive->WaitHung();
    if (hung) {
        // The operator picks set B; port B starts and runs with it.
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("CFG", "CFG_PATH", "\\ssd\\conf\\MP_B.conf");
        auto b = MakePort(d, 1, WholeColumns);
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&b->rec));
            (void)mp.Production();
        }
        long long capB = 0;
        std::string resultB;
        Outcome(*b, capB, resultB);
        EXPECT_EQ(resultB, "PASS !");
        EXPECT_EQ(capB, 78161328) << "40 GB";
    }
    a->drive->ReleaseHang();
    runA.join();
    ASSERT_TRUE(hung);
    long long capA = 0;
    std::string resultA;
    Outcome(*a, capA, resultA);
    EXPECT_EQ(resultA, "PASS !");
    EXPECT_GT(capA, 78161328) << "port A keeps set A's capacity list";
}

}  // namespace
}  // namespace drenviktest
