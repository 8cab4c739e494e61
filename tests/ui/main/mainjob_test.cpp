// The main job's options and its driver, on a page that stands in for the
// Main page: the job clicks only what an operator could and ends with the
// outcome the page's counters show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivewatch/ExampleDrives.h"
#include "platform/message.h"
#include "tests/support/TempToolRoot.h"
#include "ui/core/Headless.h"
#include "ui/core/UiTypes.h"
#include "ui/core/Wnd.h"
#include "ui/core/controls/ProgressEdit.h"
#include "ui/main/MainJob.h"
#include "ui/main/TileLines.h"

TEST(ProgramOptions, RunAllTakesPortsAndAnExampleDrive) {
    const struct {
        std::vector<const char*> args;
        bool ok;
        unsigned ports;
        const char* drive;
    } cases[] = {
        {{"--headless"}, true, 8, ""},
        {{"--headless", "--run-all"}, true, 8, ""},
        {{"--headless", "--run-all", "--ports", "24", "--drive", "N18A-2x2x2x4"}, true, 24, "N18A-2x2x2x4"},
        {{"--run-all", "--ports", "1"}, true, 1, ""},
        {{"--run-all", "--ports", "0"}, false, 0, ""},
        {{"--run-all", "--ports", "25"}, false, 0, ""},
        {{"--run-all", "--ports", "8x"}, false, 0, ""},
        {{"--run-all", "--ports"}, false, 0, ""},
        {{"--run-all", "--drive", "B27A-8x2x2x2"}, false, 0, ""},  // the station refuses that topology
        {{"--run-all", "--drive", "nosuch"}, false, 0, ""},
        {{"--headless", "--ports", "8"}, false, 0, ""},  // only for the job
        {{"--run-all", "--ports", "4", "--failing", "4"}, true, 4, ""},
        {{"--run-all", "--ports", "4", "--failing", "5"}, false, 0, ""},
        {{"--run-all", "--failing", "0"}, false, 0, ""},
        {{"--run-all", "--capture", "frame.png"}, true, 8, ""},
        {{"--headless", "--run-all", "--capture", "frame.png"}, false, 0, ""},  // nothing to capture
        {{"--capture", "frame.png"}, false, 0, ""},                             // only for the job
        {{"--run-all", "--capture"}, false, 0, ""},
        {{"--headless", "--run-al"}, false, 0, ""},  // a misspelt option is an error, not ignored
        {{"--help"}, true, 8, ""},
        {{"--run-all", "--ports", "3", "--bridge"}, true, 3, ""},
        {{"--headless", "--bridge"}, false, 0, ""},  // only for the job
        {{"--headless", "--flow", "qc"}, true, 8, ""},  // an engineer's choice, job or not
        {{"--run-all", "--flow", "normal", "--ports", "2"}, true, 2, ""},
        {{"--run-all", "--flow", "nosuch"}, false, 0, ""},
        {{"--run-all", "--flow"}, false, 0, ""},
        {{"--run-all", "--ports", "2", "--kept", "--flow", "qc"}, true, 2, ""},
        {{"--headless", "--kept"}, false, 0, ""},  // only for the job
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("Pelmora")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        ProgramOptions o;
        std::string why;
        const bool ok = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), o, why);
        EXPECT_EQ(ok, c.ok) << c.args.size() << " args, last " << c.args.back() << ": " << why;
        if (ok) {
            EXPECT_EQ(o.ports, c.ports);
            EXPECT_EQ(o.drive, c.drive);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

namespace {

// A page with the controls the job uses. Refresh disables Start and Refresh
// until the test ends the refresh; Start disables Start when a port starts.
class FakePage : public ui::CWnd {
public:
    explicit FakePage(ui::CWnd& frame) {
        Create("Dialog", "", WS_CHILD | WS_VISIBLE, {0, 0, 800, 600}, &frame, 0);
        for (int id : {mainjob::kStart, mainjob::kRefresh, mainjob::kQuit, 1668}) {
            buttons.push_back(std::make_unique<ui::CButton>());
            buttons.back()->Create("Button", "", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, this, static_cast<UINT>(id));
        }
        for (int id : {mainjob::kPassed, mainjob::kFailed}) {
            counters.push_back(std::make_unique<ui::CEdit>());
            counters.back()->Create("Edit", "0", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, this, static_cast<UINT>(id));
        }
        for (int p = 0; p < 8; ++p) {
            tiles.push_back(std::make_unique<ui::CProgressEdit>());
            tiles.back()->Create("Static", "", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, this,
                                 static_cast<UINT>(mainjob::kFirstTile + p));
        }
        OnCommandId(mainjob::kRefresh, [this] {
            ++refreshes;
            Item(mainjob::kStart).EnableWindow(false);
            Item(mainjob::kRefresh).EnableWindow(false);
        });
        OnCommandId(mainjob::kStart, [this] {
            ++starts;
            if (startsPorts) Item(mainjob::kStart).EnableWindow(false);
        });
        OnCommandId(mainjob::kQuit, [this] { ++quits; });
    }
    ui::CWnd& Item(int id) { return *GetDlgItem(id); }
    void RefreshDone() {
        Item(mainjob::kStart).EnableWindow(true);
        Item(mainjob::kRefresh).EnableWindow(true);
    }
    void Arrive(unsigned n) {
        for (unsigned p = 0; p < n; ++p) tiles[p]->m_strStatus = "STATUS:[V1.0]";
    }
    // The counters and the tiles as the page leaves them: the first passed
    // tiles show a result, the next failed ones a failure step.
    void AllDone(const char* passed, const char* failed) {
        const int pass = std::atoi(passed), fail = std::atoi(failed);
        for (int p = 0; p < pass + fail && p < static_cast<int>(tiles.size()); ++p) {
            if (p < pass) {
                if (tiles[p]->m_strResult.empty()) tiles[p]->m_strResult = "PASS";
            } else {
                tiles[p]->m_strStatus = "STATUS:[5175]";
                tiles[p]->m_strStep = "FAIL:Read/write check failed";
            }
        }
        Item(mainjob::kPassed).SetWindowText(passed);
        Item(mainjob::kFailed).SetWindowText(failed);
        Item(mainjob::kStart).EnableWindow(true);
    }

    std::vector<std::unique_ptr<ui::CButton>> buttons;
    std::vector<std::unique_ptr<ui::CEdit>> counters;
    std::vector<std::unique_ptr<ui::CProgressEdit>> tiles;
    bool startsPorts = true;
    int refreshes = 0, starts = 0, quits = 0;
};

// The program's frame: counts the requests to close it.
class FakeFrame : public ui::CWnd {
public:
    FakeFrame() {
        OnMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
            ++closes;
            return 0;
        });
    }
    int closes = 0;
};

class MainJobDriverTest : public ::testing::Test {
protected:
    void SetUp() override { frame.Create("Dialog", "frame", WS_VISIBLE, {0, 0, 800, 600}, nullptr, 0); }
    void Tick(std::uint64_t advanceMs = 200) {
        now += advanceMs;
        driver.Tick(frame);
    }
    // Eight drives on a page whose Start starts nothing, up to the end of
    // the refresh.
    void EightDrivesRefreshed(FakePage& page) {
        page.startsPorts = false;
        page.Arrive(8);
        Tick();
        Tick();
        page.RefreshDone();
    }

    ui::CHeadlessBackend backend;
    FakeFrame frame;
    std::uint64_t now = 0;
    std::vector<std::string> lines;
    CMainJobDriver driver{8, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};
};

}  // namespace

TEST_F(MainJobDriverTest, RefreshStartAndQuitWithTheOutcomeOfTheCounters) {
    const struct {
        const char* passed;
        const char* failed;
        int exit;
    } outcomes[] = {{"8", "0", 0}, {"7", "1", 1}, {"0", "0", 2}};
    for (const auto& o : outcomes) {
        FakePage page(frame);
        CMainJobDriver job{8, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};
        int quitsBeforeCapture = -1;
        job.beforeQuit = [&] { quitsBeforeCapture = page.quits; };
        lines.clear();
        auto tick = [&] {
            now += 200;
            job.Tick(frame);
        };
        tick();
        EXPECT_EQ(job.State(), CMainJobDriver::Phase::WaitDrives);
        page.Arrive(7);
        tick();
        EXPECT_EQ(page.refreshes, 0) << "it waits for every drive";
        page.Arrive(8);
        tick();
        EXPECT_EQ(page.refreshes, 1);
        tick();
        EXPECT_EQ(page.starts, 0) << "Start is greyed out while the refresh runs";
        page.RefreshDone();
        tick();
        EXPECT_EQ(page.starts, 1);
        tick();
        ASSERT_EQ(job.State(), CMainJobDriver::Phase::Running);
        page.tiles[2]->m_strStep = "ERASE SCAN";
        tick();
        page.tiles[2]->m_strResult = "PASS !";
        tick();
        tick();  // nothing new: nothing printed again
        page.AllDone(o.passed, o.failed);
        tick();
        EXPECT_EQ(job.State(), CMainJobDriver::Phase::Done);
        EXPECT_EQ(job.ExitCode(), o.exit) << o.passed << "/" << o.failed;
        EXPECT_EQ(page.quits, 1);
        EXPECT_EQ(quitsBeforeCapture, 0) << "the screenshot step comes before Quit";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "port 3 step: ERASE SCAN"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "port 3 result: PASS !"), 1);
        page.DestroyWindow();
    }
}

TEST_F(MainJobDriverTest, ARunThatEndsBetweenTwoTicksIsSeen) {
    // Fast simulated drives can pass before the next tick: Start is greyed out
    // and back again without a tick seeing it.
    FakePage page(frame);
    page.Arrive(8);
    Tick();
    Tick();
    page.RefreshDone();
    Tick();
    ASSERT_EQ(page.starts, 1);
    page.tiles[0]->m_strResult = "PASS !";
    page.AllDone("8", "0");
    Tick();
    EXPECT_EQ(driver.State(), CMainJobDriver::Phase::Done);
    EXPECT_EQ(driver.ExitCode(), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "port 1 result: PASS !"), 1);
    page.DestroyWindow();
}

TEST_F(MainJobDriverTest, NothingStartedOrNoDrivesEndWithTwo) {
    {
        FakePage page(frame);
        EightDrivesRefreshed(page);
        Tick();
        EXPECT_EQ(page.starts, 1);
        Tick(driver.startWaitS * 1000 + 1);
        EXPECT_EQ(driver.State(), CMainJobDriver::Phase::Done);
        EXPECT_EQ(driver.ExitCode(), 2);
        EXPECT_EQ(page.quits, 1);
        page.DestroyWindow();
    }
    CMainJobDriver empty{8, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};
    FakePage page(frame);
    empty.Tick(frame);
    now += empty.drivesWaitS * 1000 + 1;
    empty.Tick(frame);
    EXPECT_EQ(empty.ExitCode(), 2);
    EXPECT_EQ(page.refreshes, 0);
    EXPECT_EQ(page.quits, 1);
    EXPECT_EQ(lines.back(), "main job: no drive arrived");
    // The page took Quit but the frame stays: it is closed a while later, once.
    plat::Pump();
    EXPECT_EQ(frame.closes, 0);
    now += empty.quitWaitS * 1000 + 1;
    empty.Tick(frame);
    empty.Tick(frame);
    plat::Pump();
    EXPECT_EQ(frame.closes, 1);
}

TEST(ProgramOptions, HelpListsEveryOption) {
    const std::string usage = ProgramUsage();
    for (const char* option :
         {"--headless", "--run-all", "--ports", "--drive", "--failing", "--capture", "--flow", "--help"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// --help names every flow --flow takes, and a name it does not take is
// refused with the names it does.
TEST(ProgramOptions, HelpAndAnUnknownFlowNameEveryFlow) {
    std::vector<char*> argv{const_cast<char*>("Pelmora"), const_cast<char*>("--flow"), const_cast<char*>("QC")};
    ProgramOptions o;
    std::string why;
    ASSERT_FALSE(ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), o, why));
    const std::string usage = ProgramUsage();
    for (const char* flow : {"normal", "erase", "rdt", "spi-rdt", "boot-test", "replace-fly-code", "upgrade", "qc",
                             "update", "simulation", "scan-rdt-bad", "scan-runtime-bad", "scan-no-original-bad"}) {
        EXPECT_NE(usage.find(std::string(" ") + flow + " "), std::string::npos) << flow << "\n" << usage;
        EXPECT_NE(why.find(flow), std::string::npos) << flow << ": " << why;
    }
    EXPECT_NE(why.find("QC"), std::string::npos) << why;
}

// The operator finds the names --drive takes where he looks for them: in
// --help and in the refusal of a name it does not take; a drive the station
// refuses is offered in neither.
TEST(ProgramOptions, HelpAndAnUnknownDriveNameTheSupportedExampleDrives) {
    std::vector<char*> argv{const_cast<char*>("Pelmora"), const_cast<char*>("--run-all"),
                            const_cast<char*>("--drive"), const_cast<char*>("nope")};
    ProgramOptions o;
    std::string why;
    ASSERT_FALSE(ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), o, why));
    const std::string usage = ProgramUsage();
    int supported = 0;
    for (const exampledrive::ExampleDrive& d : exampledrive::ExampleDrives()) {
        const bool inUsage = usage.find(d.name) != std::string::npos, inWhy = why.find(d.name) != std::string::npos;
        EXPECT_EQ(inUsage, d.supported) << d.name << "\n" << usage;
        EXPECT_EQ(inWhy, d.supported) << d.name << ": " << why;
        supported += d.supported ? 1 : 0;
    }
    EXPECT_EQ(supported, 4);
    EXPECT_NE(why.find("nope"), std::string::npos) << why;
}

TEST_F(MainJobDriverTest, EveryDriveEndsPassedFailedOrNotProducedWithWhy) {
    // Six drives in the set, five on the page's tiles: one refused at the
    // start, one beyond the tiles. The job does not wait out the drives that
    // never come once the watcher's scan is over.
    FakePage page(frame);
    CMainJobDriver job{6, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }, 6};
    auto tick = [&](std::uint64_t ms = 200) {
        now += ms;
        job.Tick(frame);
    };
    tick();
    page.Arrive(5);
    tick();
    EXPECT_EQ(page.refreshes, 0);
    tick(job.settleS * 1000 + 1);
    ASSERT_EQ(page.refreshes, 1) << "five drives and the scan over: the job goes on";
    page.RefreshDone();
    tick();
    ASSERT_EQ(job.State(), CMainJobDriver::Phase::Running);
    page.AllDone("2", "0");  // tiles 1 and 2 pass
    page.tiles[2]->m_strStep = std::string(uimain::kNotStarted) + "Flash ID mismatching";
    page.tiles[3]->m_strStatus = "STATUS:[5175]";
    page.tiles[3]->m_strStep = "FAIL:Read/write check failed";
    page.tiles[4]->m_strResult = "PASS[0003]";
    page.Item(mainjob::kPassed).SetWindowText("3");
    page.Item(mainjob::kFailed).SetWindowText("1");
    tick();
    EXPECT_EQ(job.ExitCode(), 1);
    for (const char* want : {"port 1: PASS", "port 2: PASS", "port 3: not produced, Flash ID mismatching",
                             "port 4: FAIL STATUS:[5175] FAIL:Read/write check failed", "port 5: PASS[0003]",
                             "main job: 1 of the 6 drives have no tile on the page (beyond its ports, or not found); "
                             "not produced",
                             "main job: 3 passed, 1 failed, 2 not produced"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
    }
    page.DestroyWindow();
}

TEST_F(MainJobDriverTest, EveryDriveRefusedEndsAtOnceWithTheReasons) {
    FakePage page(frame);
    EightDrivesRefreshed(page);
    for (auto& t : page.tiles) t->m_strStep = std::string(uimain::kNotStarted) + "the station cannot write /x/log";
    Tick();
    Tick();
    EXPECT_EQ(driver.State(), CMainJobDriver::Phase::Done) << "no wait for a start that cannot come";
    EXPECT_EQ(driver.ExitCode(), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "port 8: not produced, the station cannot write /x/log"), 1);
    page.DestroyWindow();
}

// A plain start (no --run-all) on a laid-out station takes the simulated
// drives of its sim/drives.set, as the main job does; a set named in
// STATION_SIM_DRIVES wins, and a station without one watches the host.
TEST(ProgramOptions, APlainStartTakesTheStationsOwnDriveSet) {
    const char* before = std::getenv("STATION_SIM_DRIVES");
    const std::string kept = before != nullptr ? before : "";
    ::unsetenv("STATION_SIM_DRIVES");
    {
        testsupport::TempToolRoot root;
        EXPECT_EQ(StationDriveSet(), "");
        NameStationDriveSet();
        EXPECT_EQ(std::getenv("STATION_SIM_DRIVES"), nullptr);

        const std::string set = root.WriteFile("sim/drives.set", "tree bench-4hubs\n");
        NameStationDriveSet();
        const char* named = std::getenv("STATION_SIM_DRIVES");
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(std::filesystem::path(named), std::filesystem::path(set));

        ::setenv("STATION_SIM_DRIVES", "/elsewhere/line.set", 1);
        NameStationDriveSet();
        EXPECT_STREQ(std::getenv("STATION_SIM_DRIVES"), "/elsewhere/line.set");
    }
    if (before != nullptr) ::setenv("STATION_SIM_DRIVES", kept.c_str(), 1);
    else ::unsetenv("STATION_SIM_DRIVES");
}

// The station's one simulated drive (MP kind 6) is found by no watcher: the
// job presses Refresh once to bring it onto the first tile, then runs it as
// its only drive (a page of eight waits for no others).
TEST_F(MainJobDriverTest, TheSimulatedDriveComesWithRefreshAndIsTheOnlyOne) {
    FakePage page(frame);
    driver.SimulatedDrive();
    Tick();
    Tick();
    EXPECT_EQ(page.refreshes, 1) << "no drive shows until Refresh";
    Tick();
    EXPECT_EQ(page.refreshes, 1) << "one Refresh while the drive is coming";
    page.RefreshDone();
    page.Arrive(1);
    Tick();
    EXPECT_EQ(page.refreshes, 2) << "the page's own refresh before Start, as with real drives";
    page.RefreshDone();
    Tick();
    EXPECT_EQ(page.starts, 1);
    page.AllDone("1", "0");
    for (int i = 0; i < 3 && driver.State() != CMainJobDriver::Phase::Done; ++i) Tick();
    EXPECT_EQ(driver.ExitCode(), 0) << "one drive passed is the whole job";
}

// Drives of the set the source left out (a kept state it could not take) are
// not waited for: the job says so at once, goes on with the others the
// moment they are in, and ends them not produced on their ports' end lines;
// with every drive left out it ends at once.
TEST_F(MainJobDriverTest, DrivesLeftOutAreNotWaitedForAndEndNotProducedWithWhy) {
    {
        FakePage page(frame);
        CMainJobDriver job{2, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};
        job.settleS = 60;  // only the left-out drive's place may stop the wait
        bool known = false;
        job.leftOut = [&known](std::vector<std::pair<std::string, std::string>>& out) {
            if (!known) return false;
            out = {{"port 1", "kept drive P1: cut short"}};
            return true;
        };
        const auto tick = [&] {
            now += 200;
            job.Tick(frame);
        };
        tick();
        page.tiles[1]->m_strStatus = "STATUS:[V1.0]";
        tick();
        EXPECT_EQ(page.refreshes, 0) << "went on before the source told which drives it left out";
        known = true;
        tick();
        EXPECT_EQ(page.refreshes, 1) << "it waited for the drive left out";
        EXPECT_NE(std::find(lines.begin(), lines.end(), "main job: port 1 not started, kept drive P1: cut short"),
                  lines.end());
        page.RefreshDone();
        tick();
        tick();
        page.tiles[1]->m_strResult = "PASS";
        page.Item(mainjob::kPassed).SetWindowText("1");
        page.Item(mainjob::kStart).EnableWindow(true);
        tick();
        EXPECT_EQ(job.ExitCode(), 1);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "port 1 end: Not started: kept drive P1: cut short"),
                  lines.end());
        EXPECT_EQ(lines.back(), "main job: 1 passed, 0 failed, 1 not produced");
        page.DestroyWindow();
    }
    lines.clear();
    FakePage page(frame);
    CMainJobDriver job{1, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};
    job.leftOut = [](std::vector<std::pair<std::string, std::string>>& out) {
        out = {{"port 1", "kept drive P1: of another part"}};
        return true;
    };
    job.Tick(frame);
    now += 200;
    job.Tick(frame);
    EXPECT_EQ(job.State(), CMainJobDriver::Phase::Done);
    EXPECT_EQ(job.ExitCode(), 2);
    EXPECT_EQ(page.refreshes, 0);
    EXPECT_EQ(lines.back(), "main job: no drive to start, 1 not produced");
    page.DestroyWindow();
}
