// The normal flow with a fast scan through libDrenvik.so on the larger
// example drives, each fresh with the fixture tree's own settings: every
// step passes, and a fresh facade over the command set finds the drive as
// the run built it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/INI/IniFile.h"
#include "common/Idema.h"
#include "common/ProtocolAnalyze.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"

namespace drenviktest {
namespace {

using Reports = std::vector<std::pair<int, int>>;

// A passing run's reports: start, scan, the two boot reports (boot, then
// advance addresses), tables, write, result.
const Reports kPassed = {{0, 1}, {1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}};

class DrenvikNormalDrivesTest : public DrenvikRunTest {
protected:
    // A fresh drive with its seeded factory-bad blocks and bad columns, its
    // own parameter file, only the fast scan chosen and the SATA log and
    // formatting left off (they need a block node): the run passes every
    // step and a fresh facade finds the drive as built.
    void ProduceAndFind(const char* name);
};

void DrenvikNormalDrivesTest::ProduceAndFind(const char* name) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName(name);
    auto p = PrepareFastScan(d, true);

    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        (void)mp.Production();
    }
    Reports kinds;
    const auto steps = window->Steps();
    for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(kinds, kPassed);
    ASSERT_EQ(steps.back().Text(2, 6), "PASS !") << FailedRunLog(p->port);
    ExpectPassedRunLog(p->port);
    const std::string reportedSerial = ReportedSerial(steps);

    // Plugged in again: a fresh command set and facade.
    Reopen(*p);
    if (HasFatalFailure()) return;
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    drenviktest::ExpectFreshFacadeFinds(d.part.flashId, *p, reportedSerial, g3, g0);
    if (HasFatalFailure()) return;
    // The plan took a size of the parameter file's list, no smaller than the
    // configured one.
    EXPECT_GE(CdbFields::GetLe32(g3.bytes.data() + UdpG3::Hdr::USER_CAP), IdemaSectors(d.capacityGb));
}

}  // namespace

TEST_F(DrenvikNormalDrivesTest, FastScanProducesN18A_2x2x2x4) { ProduceAndFind("N18A-2x2x2x4"); }
TEST_F(DrenvikNormalDrivesTest, FastScanProducesB27A_4x2x2x2) { ProduceAndFind("B27A-4x2x2x2"); }
TEST_F(DrenvikNormalDrivesTest, FastScanProducesN18A_4x2_gap) { ProduceAndFind("N18A-4x2-gap"); }

}  // namespace drenviktest
