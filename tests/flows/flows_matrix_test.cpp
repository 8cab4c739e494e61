// The normal flow whole (scan, boot, tables, advance data, SATA log, SMART
// check, FAT formatting) through libDrenvik.so on drives as they come: every
// die with its seeded factory-bad blocks, bad columns and wear. Each run
// passes, writes no page into a factory-bad block, formats the disk and is
// found again by a fresh facade.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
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

namespace drenviktest {
namespace {

class FlowsMatrixTest : public DrenvikRunTest {
protected:
    // One complete normal run with the stored scan type on the drive (its
    // parameter file in the tree) with its seeded defects, on disk number
    // 10 with an image file as its block node; with inheritAfter, a second
    // run on the produced drive takes its bad blocks over (stored type 2,
    // scan kind 7).
    void ProduceWhole(const testsupport::ExampleDrive& d, const char* scanType, bool inheritAfter = false);
    void RunAndCheck(Port& p, const testsupport::ExampleDrive& d, const pindrel::ModelSetup& seeded);
    // A drive of base's part with another topology (absent: a channel
    // number from 1 on, 0 for none) and a parameter file of its own in the
    // tree, whose capacity list offers every 8 GB up to the raw flash.
    testsupport::ExampleDrive Topology(const std::string& base, const std::string& tag, BYTE channels, BYTE ces,
                                       BYTE absent);
};

void FlowsMatrixTest::ProduceWhole(const testsupport::ExampleDrive& d, const char* scanType, bool inheritAfter) {
    pindrel::ModelSetup seeded;
    auto p = PrepareRun(d, scanType, 0, &seeded, true);
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
    std::size_t factoryBad = 0;
    for (const auto& die : seeded.defects) factoryBad += die.factoryBad.size();
    ASSERT_GT(factoryBad, 0u);
    AttachImage(*p);
    RunAndCheck(*p, d, seeded);
    if (HasFatalFailure() || !inheritAfter) return;
    SCOPED_TRACE("inheriting run on the produced drive");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "2");
    RunAndCheck(*p, d, seeded);
}

void FlowsMatrixTest::RunAndCheck(Port& port, const testsupport::ExampleDrive& d, const pindrel::ModelSetup& seeded) {
    Port* p = &port;
    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        (void)mp.Production();
    }
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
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

testsupport::ExampleDrive FlowsMatrixTest::Topology(const std::string& base, const std::string& tag, BYTE channels,
                                                   BYTE ces, BYTE absent) {
    testsupport::ExampleDrive d = testsupport::ExampleDriveByName(base);
    d.channels = channels;
    d.ces = ces;
    d.absentChannels.clear();
    if (absent != 0) d.absentChannels.push_back(absent);
    d.name = d.part.tag + "-" + tag + "-" + std::to_string(channels) + "x" + std::to_string(ces) +
             (absent != 0 ? "-gap" + std::to_string(absent) : "");
    // FLASH_SELECT names the die's size in Gbit.
    const std::string select = d.FlashSelect();
    const unsigned dieGb = static_cast<unsigned>(std::stoul(select.substr(select.find(',') + 1))) / 8;
    const unsigned sizes = std::min(255u, d.DieCount() * dieGb / 8);
    d.capacityGb = 8;
    const std::string param = root.HostPath("ssd/conf/MP_" + d.name + ".conf");
    std::filesystem::copy_file(root.HostPath("ssd/conf/MP_" + base + ".conf"), param,
                               std::filesystem::copy_options::overwrite_existing);
    d.SelectParamFile(root);
    d.WriteSettings(root);
    const PublicW32::IIniFile file(param);
    file.WriteString("DISK_CAP", "CAP_CNT", std::to_string(sizes));
    for (unsigned k = 0; k < sizes; ++k) file.WriteString("DISK_CAP", "CAP_" + std::to_string(k), std::to_string(8 * (k + 1)));
    return d;
}

}  // namespace

// Scan kinds 1 (fast, stored type 1), 2 (erase status, stored 0) and 7
// (the produced drive's bad blocks taken over, stored 2).
TEST_F(FlowsMatrixTest, ExampleDrivesPassTheWholeNormalFlow) {
    const struct {
        const char* name;
        const char* type;
        bool inherit;
    } cases[] = {
        {"B17A-1x1x1x2", "1", true}, {"B17A-1x1x1x2", "0", false},
        {"N18A-2x2x2x4", "1", false}, {"B27A-4x2x2x2", "1", false},
    };
    for (const auto& [name, type, inherit] : cases) {
        SCOPED_TRACE(std::string(name) + " stored scan type " + type);
        ProduceWhole(testsupport::ExampleDriveByName(name), type, inherit);
        if (HasFatalFailure()) return;
    }
}

// Drives of other topologies: one to four channels (one of them absent at
// times) and CEs, on each part, as many LUNs as the part has, their seed
// printed (STATION_FLOWS_SEED repeats a run). Kept to what the part's index
// numbers in the tree's table layout: B17A's 1 KB index takes the bitmap of
// one die, the 2 KB index of the others the bitmap of eight dies' table zones
// and four dies a channel in its counter records.
TEST_F(FlowsMatrixTest, RandomTopologiesPassTheWholeNormalFlow) {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (const char* given = std::getenv("STATION_FLOWS_SEED")) seed = std::strtoull(given, nullptr, 0);
    std::printf("random topologies: STATION_FLOWS_SEED=%llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 draw(seed);
    const char* bases[] = {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2"};
    for (int i = 0; i < 2; ++i) {
        const std::string base = bases[draw() % 3];
        BYTE channels = 0, ces = 0, absent = 0;
        unsigned dies = 0;
        do {
            channels = static_cast<BYTE>(1 + draw() % 4);
            ces = static_cast<BYTE>(1 + draw() % 4);
            absent = channels >= 3 && draw() % 2 == 0 ? static_cast<BYTE>(1 + draw() % (channels - 1)) : 0;
            dies = (channels - (absent != 0 ? 1u : 0u)) * ces * testsupport::ExampleDriveByName(base).Luns();
        } while (dies > (base[0] == 'B' && base[1] == '1' ? 1u : 8u) ||
                 ces * testsupport::ExampleDriveByName(base).Luns() > 4);
        const testsupport::ExampleDrive d = Topology(base, "r" + std::to_string(i), channels, ces, absent);
        SCOPED_TRACE(d.name);
        std::printf("  %s\n", d.name.c_str());
        ProduceWhole(d, "1");
        if (HasFatalFailure()) return;
    }
}

}  // namespace drenviktest
