// The station's own simulated drive, end to end through the deliverables as
// the operator program binds them: the watcher of simulated drives from
// libTessoly.so describes the drive from its flash-structure file, the
// virtual-drive routine attaches it (tests/support/VirtualDrive.h) to the
// thread manager of libSorveth.so, and Start runs the framework's normal flow
// of libDrenvik.so in MP type 6 on the flash simulator. Each test loads its
// own copies of the two libraries into its tool root.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/INI/IniFile.h"
#include "deviceio/SimCmdRecord.h"
#include "drivewatch/ITessoly.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/message.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/SimulatorLibs.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/VirtualDrive.h"
#include "tests/support/WaitUntil.h"
#include "threadmanage/IThreadManage.h"

namespace {

using drenviktest::DrenvikRunTest;
namespace fs = std::filesystem;

constexpr BYTE kPort = 0;
constexpr std::uint64_t kSeed = 0x51A7;

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(STATION_TEST_DATA) + "/flash-struct/" + name + ".xml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VirtualDriveRun : public DrenvikRunTest {
protected:
    void TearDown() override {
        // The manager lives on with its library (it is never unloaded): its
        // port is given back before the drive and its command set go.
        if (manager != nullptr) manager->RemoveDisk(kPort);
        DrenvikRunTest::TearDown();
    }

    // Sets the drive up in MP type 6 with the simulator's geometry file for
    // setup; false when a library cannot be bound.
    void Prepare(const testsupport::ExampleDrive& d, const pindrel::ModelSetup& setup) {
        SetPrivate("DEBUG", "MP_TYPE", "1");
        d.SelectParamFile(root);
        root.WriteFile("public/FlashStruct.xml", ReadFixture(d.name));
        testsupport::InstallSimulator(root);
        pindrelHost = plat::ToHostPath(CSettingConf::GetInstance()->GetPindrelPath());
        ASSERT_TRUE(pindrel::WriteSetupFile(pindrelHost, setup));

        libs = std::make_unique<testsupport::CStationLibraries>(root);
        ASSERT_TRUE(libs->Error().empty()) << libs->Error();
        watcher = libs->VTessoly();
        manager = libs->ThreadManage();
        _STR_MONITOR_CFG cfg{};
        cfg.hWnd = window->Handle();
        cfg.toolDir = root.Host();
        watcher->Init(cfg);
    }

    // Attaches, starts and waits for the end of the run.
    void Run() {
        std::string why;
        ASSERT_TRUE(testsupport::AttachVirtualDrive(*watcher, *manager, kPort, window->Handle(), drive, why)) << why;
        StartAndWait();
    }

    // A fast scan (stored scan type 1) of the prepared drive, run to its end.
    void RunFastScan(const testsupport::ExampleDrive& d) {
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf"))
            .WriteString("TEST_PROCEDURE", "SCAN_TYPE", "1");
        testsupport::InstallScanPlugin(root, "Ulvaste");
        // The UDP files go to the simulator's snapshot folder, which must exist.
        fs::create_directories(pindrelHost + "/data/LastData/Pindrel");
        Run();
    }

    // Starts the port again after a refresh and waits for the end of the run.
    void RunAgain() {
        manager->RefreshDisk(nullptr);
        StartAndWait();
    }

    void StartAndWait() {
        window->Clear();
        ASSERT_TRUE(manager->StartProduction(kPort));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                for (const auto& n : window->Notices())
                    if (n.msg == WM_ALL_PORTS_DONE) return true;
                return false;
            },
            240000));
    }

    // One 4096-byte sector at page 0 of a block of LUN 0 of (ch, CE 0).
    static SimCmdRecord::Record PageRecord(const pindrel::ModelSetup& setup, BYTE ch, DWORD block) {
        SimCmdRecord::Record r;
        r.channel = ch;
        r.ce = 0;
        r.addressByte = 0;
        r.block = block;
        r.pageAddress = block * setup.geometry.addressStep;
        r.sectorCount = 1;
        r.sectorDataLength = 4096;
        r.spareLength = 0;
        return r;
    }
    // Writes data (then reads it back) or reads; what the page reads.
    static std::vector<BYTE> PageIo(CSimCMD& cmd, const SimCmdRecord::Record& r, bool write,
                                    std::vector<BYTE> data) {
        std::vector<BYTE> req(SimCmdRecord::kBlockSize, 0);
        SimCmdRecord::Store(r, req.data());
        if (write && cmd.WriteFlash(req.data(), data.data(), static_cast<DWORD>(data.size())) != 1) return {};
        std::vector<BYTE> out(4096, 0x33);
        SimCmdRecord::Store(r, req.data());
        if (cmd.ReadFlash(req.data(), out.data(), static_cast<DWORD>(out.size())) != 1) return {};
        return out;
    }

    std::vector<UINT> NoticeOrder() const {
        std::vector<UINT> out;
        for (const auto& n : window->Notices()) out.push_back(n.msg);
        return out;
    }

    // Runs one example drive to the end of the erase scan with its factory-bad
    // blocks; pages programmed before the run read erased after it.
    void PassesWithItsDefects(const std::string& name) {
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName(name);
        const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, kSeed);
        ASSERT_FALSE(setup.defects.empty());
        Prepare(d, setup);
        if (HasFatalFailure()) return;
        // A second command set holds the flash loaded across the run, so a
        // page programmed now can be read after it.
        CSimCMD holder{std::string()};
        holder.SetRamModel(1);
        ASSERT_EQ(holder.OpenDevice(0, CSettingConf::GetInstance()->GetPindrelPath(), 0), 1);
        const BYTE ch = d.PopulatedCes().front().first;
        DWORD block = 1;
        for (const auto& die : setup.defects)
            if (die.die.channel == ch && die.die.ce == 0 && die.die.lun == 0)
                while (std::count(die.factoryBad.begin(), die.factoryBad.end(), block) != 0) ++block;
        const SimCmdRecord::Record page = PageRecord(setup, ch, block);
        // Bad columns read inverted and a few bits may flip: the page counts
        // as holding a value when all but a handful of its bytes show it.
        const auto mostly = [](const std::vector<BYTE>& bytes, BYTE v) {
            return bytes.size() == 4096 && std::count(bytes.begin(), bytes.end(), v) >= 4096 - 16;
        };
        ASSERT_TRUE(mostly(PageIo(holder, page, true, std::vector<BYTE>(4096, 0x5A)), 0x5A));

        Run();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(mostly(PageIo(holder, page, false, {}), 0xFF)) << "block " << block << " not erased";
        holder.CloseDevice();
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().kind, 254);
        EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
        EXPECT_TRUE(manager->IsPortFinished(kPort));
        EXPECT_EQ(NoticeOrder(), (std::vector<UINT>{WM_PORT_DONE, WM_ALL_PORTS_DONE}));
    }


    std::string pindrelHost;
    std::unique_ptr<testsupport::CStationLibraries> libs;
    ITessoly* watcher = nullptr;
    IThreadManage* manager = nullptr;
    testsupport::VirtualDrive drive;
};

TEST_F(VirtualDriveRun, B17AOneChannelPasses) { PassesWithItsDefects("B17A-1x1x1x2"); }
TEST_F(VirtualDriveRun, N18ATwoChannelsPasses) { PassesWithItsDefects("N18A-2x2x2x4"); }
TEST_F(VirtualDriveRun, N18AWithAGapPasses) { PassesWithItsDefects("N18A-4x2-gap"); }

// A fast scan (the whole-page check plug-in) on the simulator: the SATA log,
// SMART and the formatting have no drive behind them and are skipped; after
// the refresh the port runs again on the same simulated flash.
TEST_F(VirtualDriveRun, FastScanPassesAndThePortRunsAgain) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    // The seeded bad columns stay: the simulator reads through the drive's
    // ECC, so the written tables read back as written.
    const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, kSeed);
    ASSERT_FALSE(setup.defects.front().badColumns.front().empty());
    Prepare(d, setup);
    if (HasFatalFailure()) return;
    RunFastScan(d);
    if (HasFatalFailure()) return;
    auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().kind, 254);
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !") << steps.back().Text(0, 200);
    EXPECT_TRUE(manager->IsPortFinished(kPort));
    EXPECT_TRUE(fs::exists(pindrelHost + "/data/LastData/Pindrel/OriginalUDP.ram"));

    // A finished port waits for the refresh before it takes another start.
    EXPECT_FALSE(manager->StartProduction(kPort));
    RunAgain();
    if (HasFatalFailure()) return;
    steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
}

// Scan kind 7 on the simulator, on a drive a fast scan there produced: the
// run inherits the bad blocks the fast scan found and passes every step.
// The SATA log and the formatting are switched on and SMART has no page
// behind the simulator, so the run passes only because it skips all three;
// its log shows the SATA-log step reached and nothing written there.
TEST_F(VirtualDriveRun, InheritingScanOnADriveAFastScanProducedSkipsSataLogSmartAndFormat) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    Prepare(d, testsupport::ExampleModelSetup(d, kSeed));
    if (HasFatalFailure()) return;
    // The simulator keeps its flash in memory while a command set holds it:
    // a second one keeps what the first run wrote for the second.
    CSimCMD holder{std::string()};
    holder.SetRamModel(1);
    ASSERT_EQ(holder.OpenDevice(0, CSettingConf::GetInstance()->GetPindrelPath(), 0), 1);
    RunFastScan(d);
    if (HasFatalFailure()) return;
    const auto scanReport = [&]() -> std::vector<BYTE> {
        for (const auto& st : window->Steps())
            if (st.kind == 1) return st.statistic;
        return {};
    };
    const std::vector<BYTE> scanned = scanReport();
    ASSERT_FALSE(window->Steps().empty());
    ASSERT_EQ(window->Steps().back().Text(2, 6), "PASS !");
    for (const auto& f : FinalLogs(kPort, ".bin")) fs::remove(f);

    PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
    param.WriteString("TEST_PROCEDURE", "SCAN_TYPE", "2");
    param.WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
    RunAgain();
    if (HasFatalFailure()) return;
    std::vector<std::pair<int, int>> kinds;
    const auto steps = window->Steps();
    for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}}));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !") << [&] {
        std::string out;
        for (const auto& f : FinalLogs(kPort, "_fail.bin")) {
            std::string entry;
            const auto files = testsupport::UnpackRecords(testsupport::ZipEntry(f, entry));
            if (const std::string* t = drenviktest::Find(files, "\\debuglog.txt")) out += *t;
        }
        return out;
    }();
    EXPECT_TRUE(manager->IsPortFinished(kPort));
    // The bad-block count of the fast scan, taken over.
    const std::vector<BYTE> inherited = scanReport();
    ASSERT_EQ(scanned.size(), 32u);
    ASSERT_EQ(inherited.size(), 32u);
    EXPECT_GT(CdbFields::GetLe32(scanned.data()), 0u);
    EXPECT_EQ(CdbFields::GetLe32(inherited.data()), CdbFields::GetLe32(scanned.data()));

    holder.CloseDevice();
    const auto logs = FinalLogs(kPort, ".bin");
    ASSERT_EQ(logs.size(), 1u);
    std::string entry;
    const auto files = testsupport::UnpackRecords(testsupport::ZipEntry(logs[0], entry));
    const std::string* debug = drenviktest::Find(files, "\\debuglog.txt");
    ASSERT_NE(debug, nullptr);
    EXPECT_NE(debug->find("WriteSataLog start."), std::string::npos);
    for (const char* text : {"begin write sata log.", "FormatDiskFat", "SMART check fail"})
        EXPECT_EQ(debug->find(text), std::string::npos) << text;
}

// A drive beyond the station's 4 x 4 x 4 is described and attached like any
// other; the device model refuses it and the run fails.
TEST_F(VirtualDriveRun, OversizedDriveFails) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B27A-8x2x2x2");
    Prepare(d, testsupport::ExampleModelSetup(d, kSeed));
    if (HasFatalFailure()) return;
    Run();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(manager->IsPortFailed(kPort));
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_NE(steps.back().Text(2, 6), "PASS !");
    EXPECT_EQ(NoticeOrder(), (std::vector<UINT>{WM_PORT_DONE, WM_ALL_PORTS_DONE}));
}

// No CE of the file is a part of the flash parameter file: nothing is
// attached and the simulator is left closed.
TEST_F(VirtualDriveRun, UnknownPartIsNotAttached) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    Prepare(d, testsupport::ExampleModelSetup(d, kSeed));
    if (HasFatalFailure()) return;
    root.WriteFile("public/FlashStruct.xml",
                   "<Device><Channel Index=\"0\"><CE><ID>0123456789AB</ID></CE></Channel></Device>");
    std::string why;
    EXPECT_FALSE(testsupport::AttachVirtualDrive(*watcher, *manager, kPort, window->Handle(), drive, why));
    EXPECT_EQ(drive.cmd, nullptr);
    EXPECT_EQ(manager->GetDiskParam(kPort), nullptr);
}

// A block worn out in the geometry file fails its erase on the die: a bad
// block like a factory-bad one, and the run passes.
TEST_F(VirtualDriveRun, WornOutBlockIsABadBlockAndTheRunPasses) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, kSeed);
    setup.params.endurance = 1000000;  // no other block reaches its endurance
    ASSERT_FALSE(setup.defects.empty());
    auto& wear = setup.defects.front().wear;
    if (wear.size() < 10) wear.resize(10, 0);
    wear[5] = 100000000;
    Prepare(d, setup);
    if (HasFatalFailure()) return;
    Run();
    if (HasFatalFailure()) return;
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
    EXPECT_TRUE(manager->IsPortFinished(kPort));
}

}  // namespace
namespace {

// The larger example parts through the same fast scan on the simulator, each
// with its seeded factory-bad blocks and bad columns: the tables the run
// writes read back through the drive's ECC and the run passes.
TEST_F(VirtualDriveRun, FastScanPassesOnTheLargerExampleParts) {
    for (const char* name : {"N18A-2x2x2x4", "B27A-4x2x2x2"}) {
        SCOPED_TRACE(name);
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName(name);
        const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, kSeed);
        std::size_t columns = 0, factoryBad = 0;
        for (const auto& die : setup.defects) {
            factoryBad += die.factoryBad.size();
            for (const auto& plane : die.badColumns) columns += plane.size();
        }
        ASSERT_GT(columns, 0u);
        ASSERT_GT(factoryBad, 0u);
        if (manager != nullptr) manager->RemoveDisk(kPort);
        Prepare(d, setup);
        if (HasFatalFailure()) return;
        RunFastScan(d);
        if (HasFatalFailure()) return;
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().Text(2, 6), "PASS !") << steps.back().Text(2, 200);
        const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
        ASSERT_NE(scan, steps.end());
        ASSERT_EQ(scan->statistic.size(), 32u);
        EXPECT_GT(CdbFields::GetLe32(scan->statistic.data()), 0u) << "the scan found the factory-bad blocks";
    }
}

}  // namespace
