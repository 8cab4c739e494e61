// The normal flow whole (scan, boot, tables, advance data, SATA log, SMART
// check, FAT formatting) through libDrenvik.so on drives as they come: every
// die with its seeded factory-bad blocks, bad columns and wear. Each run
// passes, writes no page into a factory-bad block, formats the disk and is
// found again by a fresh facade.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "deviceio/CdbFields.h"
#include "deviceio/sim/TarqSimNand.h"
#include "outside/RamPindrel/NandModel.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"
#include "tests/flows/BitmapRoom.h"
#include "tests/flows/FlowsTopology.h"
#include "tests/flows/SeedSweep.h"

namespace drenviktest {
namespace {

class FlowsMatrixTest : public DrenvikRunTest {
protected:
    // One complete normal run with the stored scan type on the drive (its
    // parameter file in the tree) with its seeded defects, on disk number
    // 10 with an image file as its block node; with inheritAfter, a second
    // run on the produced drive takes its bad blocks over (stored type 2,
    // scan kind 7). driveSeed: the seed of its defects, when not the port's
    // own; refused: set when a run was refused for a table-zone plan past the
    // index's bitmap numbers.
    void ProduceWhole(const testsupport::ExampleDrive& d, const char* scanType, bool inheritAfter = false,
                      std::optional<std::uint64_t> driveSeed = std::nullopt, bool* refused = nullptr);
    void RunAndCheck(Port& p, const testsupport::ExampleDrive& d, const pindrel::ModelSetup& seeded,
                     bool* refused = nullptr);
};

void FlowsMatrixTest::ProduceWhole(const testsupport::ExampleDrive& d, const char* scanType, bool inheritAfter,
                                   std::optional<std::uint64_t> driveSeed, bool* refused) {
    pindrel::ModelSetup seeded;
    auto p = PrepareRun(d, scanType, 0, &seeded, true, driveSeed);
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
    std::size_t factoryBad = 0;
    for (const auto& die : seeded.defects) factoryBad += die.factoryBad.size();
    ASSERT_GT(factoryBad, 0u);
    AttachImage(*p);
    RunAndCheck(*p, d, seeded, refused);
    if (HasFatalFailure() || !inheritAfter || (refused != nullptr && *refused)) return;
    SCOPED_TRACE("inheriting run on the produced drive");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "2");
    RunAndCheck(*p, d, seeded, refused);
}

void FlowsMatrixTest::RunAndCheck(Port& port, const testsupport::ExampleDrive& d, const pindrel::ModelSetup& seeded,
                                  bool* refused) {
    Port* p = &port;
    window->Clear();
    fs::remove(ZoneIniOf(root));
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        (void)mp.Production();
    }
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    // A plan past the index's bitmap numbers is the drive's limit, refused.
    if (RefusedPastBitmapRoom(d, root, steps.back().Text(2, 128))) {
        if (refused != nullptr) *refused = true;
        return;
    }
    ASSERT_EQ(steps.back().Text(2, 6), "PASS !") << steps.back().Text(2, 128);
    // The scan reported the factory-bad blocks it found.
    const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(scan, steps.end());
    ASSERT_EQ(scan->statistic.size(), 32u);
    EXPECT_GT(CdbFields::GetLe32(scan->statistic.data()), 0u) << "factory-bad blocks in the scan's report";
    // Nothing the run wrote stands in a factory-bad block.
    pindrel::CNandModel& model = dynamic_cast<TarqSim::ModelNandStore&>(p->drive->Nand()).Model();
    for (const auto& die : seeded.defects) {
        const std::set<DWORD> bad(die.factoryBad.begin(), die.factoryBad.end());
        model.ForEachPage(die.die, [&](DWORD block, DWORD page, const BYTE*) {
            if (bad.count(block) != 0)
                ADD_FAILURE() << "a page in factory-bad block CH" << int(die.die.channel) << " CE" << int(die.die.ce)
                              << " LUN" << int(die.die.lun) << " block " << block << " page " << page;
        });
    }
    // Formatted: an MBR with one FAT32 partition on the drive's block node.
    ExpectFat32Image();

    // Plugged in again: a fresh command set and facade find it as built.
    Reopen(*p);
    if (HasFatalFailure()) return;
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    drenviktest::ExpectFreshFacadeFinds(d.part.flashId, *p, ReportedSerial(steps), g3, g0);
}

}  // namespace

// Scan kinds 1 (fast, stored type 1), 2 (erase status, stored 0) and 7
// (the produced drive's bad blocks taken over, stored 2).
// One test a drive and stored scan type, so that the lanes can run them side
// by side.
class FlowsMatrixExampleTest : public FlowsMatrixTest {
public:
    FlowsMatrixExampleTest(const char* name, const char* scanType, bool inherit)
        : name_(name), type_(scanType), inherit_(inherit) {}
    void TestBody() override { ProduceWhole(testsupport::ExampleDriveByName(name_), type_, inherit_); }

private:
    const char* name_;
    const char* type_;
    bool inherit_;
};

const bool kExampleDrivesRegistered = [] {
    const struct {
        const char* name;
        const char* type;
        bool inherit;
    } cases[] = {
        {"B17A-1x1x1x2", "1", true}, {"B17A-1x1x1x2", "0", false},
        {"N18A-2x2x2x4", "1", false}, {"B27A-4x2x2x2", "1", false},
    };
    for (const auto& c : cases) {
        std::string test = std::string("ExampleDrivePassesTheWholeNormalFlow_") + c.name + "_stored_scan_type_" + c.type;
        std::replace(test.begin(), test.end(), '-', '_');
        ::testing::RegisterTest("FlowsMatrixTest", test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [c]() -> FlowsMatrixTest* { return new FlowsMatrixExampleTest(c.name, c.type, c.inherit); });
    }
    return true;
}();

// Drives of other topologies (tests/flows/FlowsTopology.h), their seed printed.
TEST_F(FlowsMatrixTest, RandomTopologiesPassTheWholeNormalFlow) {
    std::mt19937_64 draw(FlowsSeed("random topologies"));
    for (int i = 0; i < 2; ++i) {
        const testsupport::ExampleDrive d = DrawTopologyDrive(root, draw, "r" + std::to_string(i));
        SCOPED_TRACE(d.name);
        std::printf("  %s\n", d.name.c_str());
        ProduceWhole(d, "1");
        if (HasFatalFailure()) return;
    }
}

// The whole normal flow on one example drive over a range of its seeds, for
// a sweep by hand: STATION_ROAD_DRIVE names the drive, STATION_ROAD_SEEDS
// gives "first-last", STATION_SCAN_TYPE the stored scan type (default 0,
// scan kind 2, as the main job runs it). A seed that leaves the drive
// without factory-bad blocks is passed over; a drive whose bitmap outgrows
// the index is refused; the failing seeds are listed at the end.
TEST_F(FlowsMatrixTest, DISABLED_NormalFlowSeedSweep) {
    const std::optional<SeedSweep> sweep = SeedSweepFromEnv();
    if (!sweep) GTEST_SKIP() << "STATION_ROAD_DRIVE and STATION_ROAD_SEEDS not set";
    const char* given = std::getenv("STATION_SCAN_TYPE");
    const std::string scanType = given != nullptr ? given : "0";
    const std::string failed = SweepSeeds(
        *sweep,
        [](const pindrel::ModelSetup& setup) {  // the checks want a drive with factory-bad blocks
            for (const auto& die : setup.defects)
                if (!die.factoryBad.empty()) return true;
            return false;
        },
        [&](std::uint64_t seed, bool* refused) { ProduceWhole(*sweep->drive, scanType.c_str(), false, seed, refused); },
        [&] { fs::remove_all(root.HostPath("UI_3/log")); });
    EXPECT_TRUE(failed.empty()) << "failing seeds:" << failed;
}

}  // namespace drenviktest
