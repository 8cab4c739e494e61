// The roads that end in the table build, on drives as they come: the RDT
// download, the RDT-scan firmware's scan and the normal run that takes its
// bad blocks from the scan (scan kind 5); the normal flow of the largest
// example drive on the fixture tree's own table-zone reserve, seed after
// seed. Each run passes, writes nothing into a factory-bad block, and a fresh
// facade finds the drive with every factory-bad block among its bad blocks;
// a drive whose table-zone plan is past the index's bitmap numbers is refused
// at its table build instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/RdtScanHandler.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "outside/RamPindrel/NandModel.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"
#include "tests/flows/BitmapRoom.h"
#include "tests/flows/FlowsTopology.h"
#include "tests/flows/SeedSweep.h"

namespace drenviktest {
namespace {

class TableRoadsTest : public DrenvikRunTest {
protected:
    void SetParamOf(const testsupport::ExampleDrive& d, const std::string& section, const std::string& key,
                    const std::string& value) {
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString(section, key, value);
    }
    // One production on the port; the result text of its last report.
    std::string Produce(Port& p) {
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p.rec));
            (void)mp.Production();
        }
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 40);
    }
    // The error lines of the port's failed runs, for a failure message.
    std::string FailedRunErrors(BYTE port) {
        std::string out;
        for (const auto& f : FinalLogs(port, "_fail.bin")) {
            std::string entry;
            for (const auto& [name, text] : UnpackRecords(ZipEntry(f, entry))) {
                if (name != "\\debuglog.txt") continue;
                for (std::size_t at = 0; (at = text.find("LOG_ERROR", at)) != std::string::npos;) {
                    const std::size_t end = std::min(text.find('\n', at), text.size());
                    out += text.substr(at, end - at) + "\n";
                    at = end;
                }
            }
        }
        return out;
    }
    // refused (random drives only): set when a run was refused because the
    // drive's table-zone plan has more bitmap numbers than the index holds.
    void Road(const testsupport::ExampleDrive& d, std::uint64_t seed, bool* refused = nullptr);
    // Whether the run that ended with result was the index's refusal of a
    // plan past its bitmap numbers (tests/flows/BitmapRoom.h); a plan past
    // them that was not refused so is a failure.
    bool RefusedForBitmapRoom(const testsupport::ExampleDrive& d, const std::string& result) {
        if (!RefusedPastBitmapRoom(d, root, result)) return false;
        const std::string errors = FailedRunErrors(0);
        EXPECT_NE(errors.find("bitmapIndxAddrIndex = " + std::to_string(PlannedBitmapRoom(d, ZoneIni()).clusters)),
                  std::string::npos)
            << errors;
        return true;
    }
    std::string ZoneIni() { return ZoneIniOf(root); }
    void ExpectTablesAvoidFactoryBad(Port& p, const testsupport::ExampleDrive& d, const pindrel::ModelSetup& seeded,
                                     const std::string& serial);
    // The normal flow with fast scan on the twelve-LUN example drive: it
    // passes when its table-zone plan fits the index's bitmap numbers, and
    // is refused at the index build when not; whether it fitted.
    bool TwelveLunRun(std::uint64_t driveSeed);
};

// What the station's NAND boot needs for a download: the RDT-scan boot on CE
// 0 of every present channel.
void TableRoadsTest::Road(const testsupport::ExampleDrive& d, std::uint64_t seed, bool* refused) {
    d.SelectParamFile(root);
    ASSERT_TRUE(testsupport::GiveTheCodeTree(root, d.part.flashId));
    UseNandBootOnCe0(d);
    ReleaseFlashObjects();
    pindrel::ModelSetup seeded;
    auto p = MakePort(d, 0, [&](pindrel::ModelSetup& s) {
        s = testsupport::ExampleModelSetup(d, seed);
        seeded = s;
    });
    std::size_t columns = 0;
    for (const auto& die : seeded.defects)
        for (const auto& plane : die.badColumns) columns += plane.size();
    ASSERT_GT(columns, 0u) << "a drive with bad columns";

    // 1. The RDT download.
    SetParamOf(d, "TEST_PROCEDURE", "IS_RDT_TEST", "True");
    SetParamOf(d, "TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
    SetParamOf(d, "TEST_PROCEDURE", "IS_SPI_RDT", "False");
    SetParamOf(d, "TEST_PROCEDURE", "IS_LLF", "False");
    SetParamOf(d, "TEST_PROCEDURE", "IS_PRETEST", "False");
    SetParamOf(d, "TEST_PROCEDURE", "SCAN_TYPE", "1");
    SetParamOf(d, "RDT", "REG_DMA2_LEN_CFG", "0x01004400");
    fs::remove(ZoneIni());
    std::string result = Produce(*p);
    if (refused != nullptr && RefusedForBitmapRoom(d, result)) {
        *refused = true;
        return;
    }
    ASSERT_EQ(result.substr(0, 6), "PASS !") << "RDT download: " << result << "\n" << FailedRunErrors(0);

    // 2. The drive powered on: the RDT-scan code it boots runs the test the
    // download set up, on every CE it left a record on.
    bool held = false;
    p->drive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) { held = fw.HasInfo(); });
    ASSERT_TRUE(held) << "the download stored no RDT information record";
    (void)p->drive->PowerCycle();
    p->drive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        for (const auto& [ce, info] : fw.InfoBlocks())
            EXPECT_EQ(LeLoad32(info.data(), TarqRdtForm::Info::END_MARKER), 0u)
                << "the test did not end on CH" << int(ce.first) << " CE" << int(ce.second);
    });

    // 3. The normal run with the scan's results as its bad blocks.
    SetParamOf(d, "TEST_PROCEDURE", "IS_RDT_TEST", "False");
    SetParamOf(d, "TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "False");
    SetParamOf(d, "TEST_PROCEDURE", "SCAN_TYPE", "3");
    SetParamOf(d, "TEST_PROCEDURE", "EN_FORMAT", "False");
    for (const char* k : {"ADVANCE_RDT_RESULT_CHECK", "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK",
                          "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP"})
        SetParamOf(d, "RDT", k, "False");
    SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "True");
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
    p->drive->SetRunningCode("CODE");
    fs::remove(ZoneIni());
    result = Produce(*p);
    if (refused != nullptr && RefusedForBitmapRoom(d, result)) {
        *refused = true;
        return;
    }
    ASSERT_EQ(result.substr(0, 6), "PASS !") << "scan kind 5: " << result << "\n" << FailedRunErrors(0);
    const auto steps = window->Steps();
    const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(scan, steps.end());
    ASSERT_EQ(scan->statistic.size(), 32u);
    EXPECT_GT(CdbFields::GetLe32(scan->statistic.data()), 0u) << "the scan's factory-bad blocks reached the run";
    ExpectTablesAvoidFactoryBad(*p, d, seeded, ReportedSerial(steps));
}

// No page the runs wrote stands in a factory-bad block, and a fresh facade
// over the drive finds it as built, every factory-bad block among its bad
// blocks. A drive of 1 KB table clusters keeps no wear tables of its table
// zone: its bad blocks there are only in the bitmap of table cluster
// positions, which the bad-block list does not read.
void TableRoadsTest::ExpectTablesAvoidFactoryBad(Port& p, const testsupport::ExampleDrive& d,
                                                 const pindrel::ModelSetup& seeded, const std::string& serial) {
    pindrel::CNandModel& model = dynamic_cast<TarqSim::ModelNandStore&>(p.drive->Nand()).Model();
    std::set<std::tuple<int, int, int, DWORD>> factoryBad;
    for (const auto& die : seeded.defects) {
        const std::set<DWORD> bad(die.factoryBad.begin(), die.factoryBad.end());
        for (DWORD b : bad) factoryBad.emplace(die.die.channel, die.die.ce, die.die.lun, b);
        model.ForEachPage(die.die, [&](DWORD block, DWORD page, const BYTE*) {
            if (bad.count(block) != 0)
                ADD_FAILURE() << "a page in factory-bad block CH" << int(die.die.channel) << " CE"
                              << int(die.die.ce) << " LUN" << int(die.die.lun) << " block " << block << " page "
                              << page;
        });
    }
    Reopen(p);
    if (HasFatalFailure()) return;
    std::string flashId = d.part.flashId, subVer;
    C4KAlgMirrorDataMgr facade(flashId, p.cmd.get(), p.rec.tChannelModel, p.rec.tCeModel, subVer);
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    ExpectFoundAsBuilt(facade, serial, g3, g0);
    if (HasFatalFailure()) return;
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(std::size_t{d.part.blocks} * d.DieCount());
    ASSERT_TRUE(facade.GetBadBlk(bad)) << facade.GetPartNameOfFirstErr() << " " << facade.GetFirstErrorCode();
    std::set<std::tuple<int, int, int, DWORD>> found;
    for (const auto& a : bad) found.emplace(a.byChannel, a.byCe, a.byLun, a.wBlock);
    // The largest table zone's last block, per plane: rows of four slots,
    // each ended by 0 or 255.
    DWORD tableZoneEnd = 0;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t slot = 4 * row; slot < 4 * row + 4; ++slot) {
            const DWORD end = GetUdpTabZoneEnd(g3, slot);
            if (end == 0 || end == 255) break;
            tableZoneEnd = std::max(tableZoneEnd, end);
        }
    const bool listsTableZone = g3.Byte(UdpG3::GEOMETRY + UdpG3::Geo::T) != 2;
    for (const auto& b : factoryBad) {
        if (!listsTableZone && std::get<3>(b) / d.Planes() <= tableZoneEnd) continue;
        EXPECT_EQ(found.count(b), 1u) << "factory-bad CH" << std::get<0>(b) << " CE" << std::get<1>(b) << " LUN"
                                      << std::get<2>(b) << " block " << std::get<3>(b) << " not among the tables' bad blocks";
    }
}

bool TableRoadsTest::TwelveLunRun(std::uint64_t driveSeed) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("N18A-4x2-gap");
    d.SelectParamFile(root);
    SetParamOf(d, "TEST_PROCEDURE", "SCAN_TYPE", "1");
    SetParamOf(d, "TEST_PROCEDURE", "EN_FORMAT", "False");
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
    testsupport::InstallScanPlugin(root, "Ulvaste");
    ReleaseFlashObjects();
    // The factory-bad blocks are what moves the table zone; the roads
    // above carry the bad columns.
    auto p = MakePort(d, 0, [&](pindrel::ModelSetup& s) {
        s = testsupport::ExampleModelSetup(d, driveSeed);
        WholeColumns(s);
    });
    fs::remove(ZoneIni());
    const std::string result = Produce(*p);
    const BitmapRoom room = PlannedBitmapRoom(d, ZoneIni());
    if (!room.planned) {
        ADD_FAILURE() << "no table-zone plan for every LUN in Zone.ini: " << result << "\n" << FailedRunErrors(0);
        return false;
    }
    std::printf("  drive seed %llu: %u bitmap numbers a LUN, %u used\n", static_cast<unsigned long long>(driveSeed),
                room.perLun, room.highestNumber);
    if (room.fits) {
        EXPECT_EQ(result.substr(0, 6), "PASS !") << result << "\n" << FailedRunErrors(0);
    } else {
        // Refused at the index build, before any table reaches the drive.
        EXPECT_EQ(result.substr(0, 6), "[7020:") << result;
        const std::string errors = FailedRunErrors(0);
        EXPECT_NE(errors.find("bitmapIndxAddrIndex = " + std::to_string(room.clusters)), std::string::npos) << errors;
    }
    fs::remove_all(root.HostPath("UI_3/log"));
    return room.fits;
}

}  // namespace

// RDT download, RDT scan, scan kind 5 on every example part with its seeded
// factory-bad blocks and bad columns. The N18A drive's seed puts the RDT
// summary of CH1 CE1 in a block that CE 0 of its channel has factory-bad:
// the summary is read there and nowhere else. B27A seed 12 pushes the RDT
// record blocks of CH3 CE0 so far up that the summary's row passes 65535.
// B27A seed 15, B17A seeds 11 and 14 and N18A-4x2-gap seed 14 have bad
// columns under the bind map's clusters, which the facade reads back through
// the drive's ECC. N18A-4x2-gap seed 115 has two bad columns 32 bytes apart
// under a page-record list of the advance data, written under the host's
// LDPC code: the same byte of two neighbouring parity circulants reads back
// wrong, which that code must correct.
// One test a drive and seed, so that the lanes can run them side by side.
class TableRoadsExampleTest : public TableRoadsTest {
public:
    TableRoadsExampleTest(const char* name, std::uint64_t driveSeed) : drive_(name), seed_(driveSeed) {}
    void TestBody() override { Road(testsupport::ExampleDriveByName(drive_), seed_); }

private:
    const char* drive_;
    std::uint64_t seed_;
};

const bool kExampleRoadsRegistered = [] {
    const std::pair<const char*, std::uint64_t> drives[] = {
        {"B17A-1x1x1x2", 0x5EED}, {"B17A-1x1x1x2", 11}, {"B17A-1x1x1x2", 14}, {"N18A-2x2x2x4", 2},
        {"B27A-4x2x2x2", 0x5EED}, {"B27A-4x2x2x2", 12}, {"B27A-4x2x2x2", 15}, {"N18A-4x2-gap", 0x5EED},
        {"N18A-4x2-gap", 14},     {"N18A-4x2-gap", 115}};
    for (const auto& [drive, seed] : drives) {
        std::string name = std::string("RdtRoadProduces_") + drive + "_seed_" + std::to_string(seed);
        std::replace(name.begin(), name.end(), '-', '_');
        ::testing::RegisterTest("TableRoadsTest", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [drive = drive, seed = seed]() -> TableRoadsTest* {
                                    return new TableRoadsExampleTest(drive, seed);
                                });
    }
    return true;
}();

// The road on one example drive over a range of its seeds, for a sweep by
// hand: STATION_ROAD_DRIVE names the drive, STATION_ROAD_SEEDS gives "first-last".
// Every seed with bad columns runs; a drive whose bitmap outgrows the index
// is refused as above; the failing seeds are listed at the end.
TEST_F(TableRoadsTest, DISABLED_RdtRoadSeedSweep) {
    const std::optional<SeedSweep> sweep = SeedSweepFromEnv();
    if (!sweep) GTEST_SKIP() << "STATION_ROAD_DRIVE and STATION_ROAD_SEEDS not set";
    const std::string failed = SweepSeeds(
        *sweep,
        [](const pindrel::ModelSetup& setup) {  // the road wants a drive with bad columns
            for (const auto& die : setup.defects)
                for (const auto& plane : die.badColumns)
                    if (!plane.empty()) return true;
            return false;
        },
        [&](std::uint64_t seed, bool* refused) { Road(*sweep->drive, seed, refused); },
        [&] { fs::remove_all(root.HostPath("UI_3/log")); });
    EXPECT_TRUE(failed.empty()) << "failing seeds:" << failed;
}

// The same road on drives of other topologies (tests/flows/FlowsTopology.h),
// up to sixteen dies, each with a seed that gives it bad columns; the run's
// seed printed. A drive whose table-zone plan has more bitmap numbers than
// the index holds is refused at its table build, and another is drawn.
TEST_F(TableRoadsTest, RdtRoadProducesRandomTopologies) {
    std::mt19937_64 draw(FlowsSeed("random RDT roads"));
    int produced = 0;
    for (int i = 0; produced < 2 && i < 6; ++i) {
        const testsupport::ExampleDrive d = DrawTopologyDrive(root, draw, "r" + std::to_string(i), 16);
        std::uint64_t seed = 0;
        for (bool columns = false; !columns;) {
            seed = draw() % 100000;
            for (const auto& die : testsupport::ExampleModelSetup(d, seed).defects)
                for (const auto& plane : die.badColumns) columns = columns || !plane.empty();
        }
        SCOPED_TRACE(d.name + " seed " + std::to_string(seed));
        std::printf("  %s seed %llu\n", d.name.c_str(), static_cast<unsigned long long>(seed));
        bool refused = false;
        Road(d, seed, &refused);
        if (HasFatalFailure()) return;
        produced += refused ? 0 : 1;
        fs::remove_all(root.HostPath("UI_3/log"));
    }
    EXPECT_EQ(produced, 2) << "most drawn drives fit the index";
}

// The example drive with the most dies a channel can number in the 2 KB
// index's bitmap (twelve LUNs of four planes) on the fixture tree's table-zone
// reserve, a few seeds a run (STATION_FLOWS_SEED repeats one). Its twelve
// LUNs share the index's 320 bitmap numbers, L' each, L' from the highest
// table-zone block of any LUN: factory-bad blocks low in one LUN can push
// that past what the index numbers. The plan the station wrote decides
// (tests/flows/BitmapRoom.h): a drive that fits passes, one that does not is
// refused at the index build; draws go on until two drives have passed.
TEST_F(TableRoadsTest, TwelveLunDrivePassesOnTheTreesReserveWhenItsBitmapFitsTheIndex) {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (const char* given = std::getenv("STATION_FLOWS_SEED")) seed = std::strtoull(given, nullptr, 0);
    std::printf("twelve-LUN drive: STATION_FLOWS_SEED=%llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 draw(seed);
    int passed = 0;
    for (int i = 0; i < 8 && passed < 2; ++i) {
        const std::uint64_t driveSeed = draw();
        SCOPED_TRACE("drive seed " + std::to_string(driveSeed));
        passed += TwelveLunRun(driveSeed) ? 1 : 0;
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(passed, 2) << "most drives of the example's layout fit the index";
}

// Seed 101 puts factory-bad blocks 6, 23 and 27 into CH0 CE0 LUN0, whose
// table zone then ends at block 55: 28 bitmap numbers a LUN, 324 for twelve
// LUNs, past the 320 the index holds.
TEST_F(TableRoadsTest, TwelveLunDriveWhoseBitmapOutgrowsTheIndexIsRefused) {
    EXPECT_FALSE(TwelveLunRun(101));
}

}  // namespace drenviktest
