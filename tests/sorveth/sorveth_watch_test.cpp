// The station from discovery to a pass: the drive watcher of libTessoly.so
// finds eight simulated drives of a drive-set file on the two-hub tree (two
// of them in their boot loader), tests and locates them, and the thread
// manager of libSorveth.so erase-scans each of them to "PASS !". Needs a
// process of its own, as the other whole-station runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "drivewatch/WatchLog.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/message.h"
#include "platform/sysfs.h"
#include "tests/drivewatch/EventWindow.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// The order matters: SetUp pairs entry i with the drive numbered 0x5EED + i, and its loop bound of
// 8 has to match this list.
const char* const kDisks[] = {"sdb", "sdc", "sdd", "sde", "sdf", "sdg", "sdh", "sdi"};

class WatchedRunTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        d.SelectParamFile(root);
        std::filesystem::create_directories(root.HostPath("log"));
        // Port location keeps what it learns in the state folder: the test's own.
        if (const char* prev = std::getenv("XDG_STATE_HOME")) savedState = prev;
        ::setenv("XDG_STATE_HOME", root.HostPath("state").c_str(), 1);
        const std::string model = root.HostPath("simdrives/B17A");
        // The drive lines below name this setup by its file name, B17A, so it has to exist before
        // the libraries are loaded.
        ASSERT_TRUE(pindrel::WriteSetupFile(model, testsupport::ExampleModelSetup(d, 0x5EED)));
        std::ofstream set(root.HostPath("simdrives/drives.txt"));
        set << "tree " << testsupport::SysfsTree("two-hubs") << "\n";
        // The number is written in decimal and differs for each drive: i = 2 gives "drive tarq
        // B17A 24303 sdd boot", while i = 3 gives "drive tarq B17A 24304 sde" with no boot mark.
        for (int i = 0; i < 8; ++i)
            set << "drive tarq B17A " << (0x5EED + i) << " " << kDisks[i] << (i == 2 || i == 5 ? " boot" : "") << "\n";
        // Closing flushes the buffered lines to disk; otherwise the stream would stay open until
        // SetUp returns, after the libraries have been loaded.
        set.close();
        ::setenv("STATION_SIM_DRIVES", root.HostPath("simdrives/drives.txt").c_str(), 1);
        plat::SetSysfsRoot(testsupport::SysfsTree("two-hubs"));
        // Loaded last, once the environment variables, the drive-set file and the sysfs root are
        // in place. A failed assertion here keeps the test body from running, but TearDown still
        // runs.
        libs = std::make_unique<testsupport::CStationLibraries>(root);
        ASSERT_NE(libs->Tessoly(), nullptr) << libs->Error();
        ASSERT_NE(libs->ThreadManage(), nullptr) << libs->Error();
    }
    void TearDown() override {
        // The libraries go first, while the settings and folders they were loaded with still
        // exist.
        libs.reset();
        ::unsetenv("STATION_SIM_DRIVES");
        // An empty savedState stands for a variable that was not set before, so it is removed
        // again rather than set to an empty text.
        if (savedState.empty()) ::unsetenv("XDG_STATE_HOME");
        else ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
        plat::SetSysfsRoot(std::string());
        ProductionRunTest::TearDown();
    }

    // The watcher's lines, decoded, for a failure's message.
    std::string WatchLog() {
        std::string all;
        std::error_code ec;
        // With the error code, a root that can't be opened yields no entries instead of throwing,
        // so the failure message is merely empty.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.Host(), ec))
            if (e.path().parent_path().filename() == "log" && e.is_regular_file())
                all += drivewatch::CWatchLog::ComplementText(testsupport::ReadHostFile(e.path().string()));
        return all;
    }

    std::unique_ptr<testsupport::CStationLibraries> libs;
    std::string savedState;
};

}  // namespace

TEST_F(WatchedRunTest, EightDrivesFoundTwoFromTheirBootLoaderAllLocatedAndErasedToAPass) {
    drivewatch_test::EventWindow events;
    ITessoly* watcher = libs->Tessoly();
    _STR_MONITOR_CFG cfg{};
    cfg.lowCode = 58;
    cfg.highCode = 69;
    cfg.locateMode = 3;
    cfg.hWnd = events.Handle();
    cfg.protocol = 1;
    cfg.scanAll = 1;
    cfg.portCount = 8;
    watcher->Init(cfg);
    ASSERT_EQ(watcher->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return events.Count(DISK_EVENT_SCAN_DONE) == 1; }, 120000));
    const auto accepted = events.Of(DISK_EVENT_ACCEPTED);
    ASSERT_EQ(accepted.size(), 8u) << WatchLog();
    // A set drops duplicates, so two drives on one port would leave fewer than eight entries and
    // fail the comparison with 0 to 7.
    std::set<int> ports;
    for (const auto& r : accepted) {
        SCOPED_TRACE(int(r.diskPhyNo));
        ports.insert(r.diskPortNo);
        EXPECT_EQ(r.rdtScanCode == 1, false) << "the flash-ID scan code is not the RDT-scan code";
        EXPECT_EQ(r.chMap[0], 0) << "channel 0 has listed dies";
        EXPECT_EQ(r.ceMap[0][0], 0);
        EXPECT_EQ(std::strlen(r.flashId[0][0]), 12u);
        EXPECT_NE(r.locationKey[0], 0) << "located by its hub position";
        EXPECT_NE(r.usbSpeedText[0], 0);
    }
    EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    IThreadManage* tm = libs->ThreadManage();
    for (BYTE port = 0; port < 8; ++port) {
        _STR_DISK_INFO info{};
        ASSERT_EQ(watcher->GetDiskInfo(port, &info), 1);
        // The wait and the step checks below read the fixture's window, so the runs must report
        // there and not to the watcher's event window.
        info.hWnd = window->Handle();
        ASSERT_TRUE(tm->AddDisk(&info, ""));
        tm->SetPortPath(port, testsupport::SimulatedSerial(port));
    }
    // All ports are started before any result is awaited, so a run need not end before the next
    // begins.
    for (BYTE port = 0; port < 8; ++port) ASSERT_TRUE(tm->StartProduction(port));
    // Nine is one port-done for each of the eight drives plus the final all-done.
    ASSERT_TRUE(WaitUntil([&] { return window->Notices().size() >= 9; }, 300000));
    for (const auto& r : accepted) {
        std::vector<std::string> results;
        // Kind 254 is the result notice; its text follows a two-byte code, hence offset 2.
        // Comparing whole lists makes a missing, repeated or failing result an error.
        for (const auto& s : window->StepsOf(r.diskPhyNo))
            if (s.kind == 254) results.push_back(s.Text(2, 120));
        EXPECT_EQ(results, std::vector<std::string>{"PASS !"}) << "disk " << int(r.diskPhyNo);
    }
    // The ports are emptied while the thread manager's library is still loaded, since TearDown
    // releases it.
    for (BYTE port = 0; port < 8; ++port) tm->RemoveDisk(port);
}
