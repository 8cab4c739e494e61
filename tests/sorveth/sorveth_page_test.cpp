// The Main page over the whole station: the drive watcher of libTessoly.so
// finds eight simulated drives of a drive-set file, the page files and shows
// them, every port is started through the page and erase-scanned by
// libDrenvik.so under libSorveth.so, and each run's end reaches the tiles,
// the counters and the stage's report files, one batch per stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "drivewatch/WatchLog.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/sysfs.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/Headless.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/MainFramDlg.h"
#include "ui/result/MPDetailInfoDlg.h"
#include "ui/result/RdtAllPortsDlg.h"
#include "ui/result/RdtDetailDlg.h"

namespace {

namespace fs = std::filesystem;

const char* const kDisks[] = {"sdb", "sdc", "sdd", "sde", "sdf", "sdg", "sdh", "sdi", "sdj", "sdk"};

std::vector<std::string> CsvLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The n-th field of a report line (every field is followed by ",").
std::string Field(const std::string& line, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = line.find(',', at) + 1;
    return line.substr(at, line.find(',', at) - at);
}

class PageStationTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        d.SelectParamFile(root);
        d.WriteSettings(root);  // the selected flash is the drives' own
        CSettingConf::ReleaseInstance();  // settings read afresh from the selected file
        SetPrivate("MCU", "MCU_TYPE", "3");
        CSettingConf::GetInstance()->SetPortNum(0);
        CSettingConf::GetInstance()->SetIsParameterSave(1);  // Start refuses unsaved parameters
        CSettingConf::GetInstance()->SetSaveMpdetailLog(1);
        fs::create_directories(root.HostPath("log"));
        if (const char* prev = std::getenv("XDG_STATE_HOME")) savedState = prev;
        ::setenv("XDG_STATE_HOME", root.HostPath("state").c_str(), 1);
        const std::string model = root.HostPath("simdrives/B17A");
        ASSERT_TRUE(pindrel::WriteSetupFile(model, testsupport::ExampleModelSetup(d, 0x7A11)));
        std::ofstream set(root.HostPath("simdrives/drives.txt"));
        set << "tree " << testsupport::SysfsTree(tree) << "\n";
        for (int i = 0; i < drives; ++i) set << "drive tarq B17A " << (0x7A11 + i) << " " << kDisks[i] << "\n";
        set.close();
        ::setenv("STATION_SIM_DRIVES", root.HostPath("simdrives/drives.txt").c_str(), 1);
        plat::SetSysfsRoot(testsupport::SysfsTree(tree));
        libs = std::make_unique<testsupport::CStationLibraries>(root);
        ASSERT_TRUE(libs->Error().empty()) << libs->Error();
        // Logs are moved; the material-number manager gives the sample numbers.
        const fs::path miradel = root.HostPath("public/DLL/Release/Miradel");
        fs::create_directories(miradel);
        fs::copy_file(STATION_MIRADEL_LIB, miradel / "libMiradel.so");
        fs::copy_file(std::string(STATION_TEST_DATA) + "/miradel/Miradel.ini", miradel / "Miradel.ini");
        SetUserCfg("OPTION", "MOVE_LOG_TO", "True");
        ASSERT_TRUE(CSettingConf::GetInstance()->SetMoveLogPath(root.Host() + "/moved"));
        const fs::path link = root.HostPath("public/DLL/Release/Communicate/libCommunicate.so");
        fs::create_directories(link.parent_path());
        fs::create_symlink(STATION_COMMUNICATE_LIB, link);
    }
    void TearDown() override {
        libs.reset();
        ::unsetenv("STATION_SIM_DRIVES");
        if (savedState.empty()) ::unsetenv("XDG_STATE_HOME");
        else ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
        plat::SetSysfsRoot(std::string());
        ProductionRunTest::TearDown();
    }

    static int Filed(const CPelmoraDlg& page) {
        int n = 0;
        for (const _STR_DISK_PARAM& s : page.m_diskParams) n += uimain::IsSlotOccupied(s) ? 1 : 0;
        return n;
    }
    // The watcher's scan has ended with n drives on the page.
    static void WaitForDrives(CPelmoraDlg& page, int n) {
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Filed(page) == n && page.m_scan.Word() == 0; }, 120000))
            << Filed(page) << " drives filed";
    }
    static void WaitForEightDrives(CPelmoraDlg& page) { WaitForDrives(page, 8); }
    // The operator's choice of Ports (item 0 8P, 1 16P, 2 24P): the frame
    // rebuilds its pages.
    static void ChangePortsTo(CMainFramDlg& frame, int item, BYTE ports) {
        CPelmoraDlg* before = frame.MainPage();
        before->m_comboPortCount.SetCurSel(item);
        before->SendMessage(WM_COMMAND, (ui::CBN_SELCHANGE << 16) | mainres::IDC_PORT_COUNT_COMBO, 0);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return frame.PortCount() == ports; }, 60000)) << "no rebuild";
    }
    // What a tile shows of its drive: state and capacity.
    static std::string Shown(const CPelmoraDlg& page, int port) {
        const ui::CProgressEdit& t = *page.m_tiles[port];
        return t.m_strStatus + " | " + t.m_strCapacity;
    }

    // Every line of the drive watcher's logs, decoded.
    std::string WatchLogText() {
        std::string all;
        for (const auto& e : fs::directory_iterator(root.HostPath("log")))
            if (e.is_regular_file())
                all += drivewatch::CWatchLog::ComplementText(testsupport::ReadHostFile(e.path().string()));
        return all;
    }

    // The stage's report file of the batch.
    std::string Report(const std::string& name) {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root.Host() + "/moved", ec))
            if (e.path().filename().string().ends_with("_" + name)) text = testsupport::ReadHostFile(e.path().string());
        return text;
    }

    ui::CHeadlessBackend backend;
    std::unique_ptr<testsupport::CStationLibraries> libs;
    std::string savedState;
    // The recorded device tree and how many drives sit on its first disks.
    std::string tree = "two-hubs";
    int drives = 8;
};

// Ten drives on the first ten ports of four 4-port hubs.
class PortCountStationTest : public PageStationTest {
protected:
    PortCountStationTest() {
        tree = "bench-4hubs";
        drives = 10;
    }
};

}  // namespace

TEST_F(PageStationTest, EightDrivesShownStartedPassedCountedAndReportedPerStage) {
    CMainFramDlg frame;
    std::map<std::string, std::vector<std::string>> rows;  // by file
    auto run = [&] {
        CPelmoraDlg* page = frame.MainPage();
        ASSERT_NE(page->m_pTessoly, nullptr) << "the real watcher";
        ASSERT_NE(page->m_pThreadManage, nullptr);
        ASSERT_TRUE(page->m_miradel.IsBound());
        ASSERT_NO_FATAL_FAILURE(WaitForEightDrives(*page));

        // Records, store slots, free lock entries, thread-manager entries and tiles.
        std::set<int> ports;
        for (const _STR_DISK_PARAM& s : page->m_diskParams) {
            if (!uimain::IsSlotOccupied(s)) continue;
            SCOPED_TRACE(int(s.byPortNo));
            ports.insert(s.byPortNo);
            EXPECT_EQ(s.nDisplayState, 0) << "valid";
            const auto stored = CDiskInfoMgr::GetInstance()->ReadSlot(s.byPhyDiskNo);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->byPortNo, s.byPortNo);
            EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(s.byPhyDiskNo), DISK_LOCK_FREE);
            EXPECT_NE(page->m_pThreadManage->GetDiskParam(s.byPortNo), nullptr);
            const ui::CProgressEdit& t = *page->m_tiles[s.byPortNo];
            EXPECT_NE(t.m_strStatus.find(':'), std::string::npos) << t.m_strStatus;
            EXPECT_EQ(t.m_strFlash.rfind("Flash:", 0), 0u) << t.m_strFlash;
            EXPECT_EQ(t.m_strFlashId.rfind("ID:", 0), 0u) << t.m_strFlashId;
            EXPECT_NE(t.m_strFlashId.find(" / CE:"), std::string::npos);
        }
        EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));

        // One batch per stage; the station's integrity lists are not part of this tree.
        page->m_bIntegrityFailed = 0;
        std::uint32_t batches = 0;
        for (const char* stage : {"K1", "K2", "K3"}) {
            SCOPED_TRACE(stage);
            if (batches > 0) {
                // The operator's Refresh makes the finished ports ready again.
                page->OnRefresh();
                ASSERT_TRUE(testsupport::PumpUntil([&] { return page->m_scan.Word() == 0; }, 60000));
            }
            ASSERT_TRUE(CSettingConf::GetInstance()->SetTestDescribe(stage));
            std::size_t const doneBefore = page->m_calls.size();
            page->OnStart();
            ASSERT_TRUE(page->m_bInProduction) << "started";
            ASSERT_TRUE(testsupport::PumpUntil(
                [&] {
                    for (std::size_t i = doneBefore; i < page->m_calls.size(); ++i)
                        if (page->m_calls[i].handler == "OnAllPortsDone") return true;
                    return false;
                },
                240000));
            ++batches;
            for (BYTE port = 0; port < 8; ++port) {
                const ui::CProgressEdit& t = *page->m_tiles[port];
                EXPECT_NE(t.m_strResult.find("PASS"), std::string::npos) << int(port) << " " << t.m_strResult;
                EXPECT_EQ(t.m_crCustom, uimain::COLOR_PASS) << int(port);
            }
            EXPECT_EQ(page->m_counter.Passed(), 8 * batches);
            EXPECT_EQ(page->m_counter.Failed(), 0u);
            EXPECT_EQ(page->m_counter.YieldText(), "100.00%");
            // Every drive's detail window explains the pass and logs it for its port.
            for (const _STR_DISK_PARAM& s : page->m_diskParams) {
                if (!uimain::IsSlotOccupied(s)) continue;
                const CMPDetailInfoDlg& w = *page->m_detailWnds[s.byPhyDiskNo];
                EXPECT_EQ(w.m_portNo, s.byPortNo);
                EXPECT_EQ(w.StatusText(), "");
                EXPECT_EQ(w.InfoText().rfind("Total block count = ", 0), 0u) << w.InfoText();
                EXPECT_NE(w.InfoText().find("<< new Bad Block number for each channel and ce >>"), std::string::npos);
                const std::string log = root.ReadFile("UI_3/log/k2/Port" + std::to_string(s.byPortNo + 1) + ".txt");
                EXPECT_EQ(log, "Status: PASS " + page->m_tiles[s.byPortNo]->m_strCapacity +
                                   "\r\n\r\nInformation:\r\n\r\n" + w.InfoText() + w.FormatRdtResultDetail());
            }
            page->m_reports->Flush();
            for (const std::string& file : {std::string(stage) + ".csv", std::string(stage) + "_RDT.csv"})
                rows[file] = CsvLines(Report(file));
        }

        // The produced drives after a change of Ports, to 16 and back: each
        // shows ready with its capacity, as a Refresh of the unchanged page
        // shows it, and a Refresh afterwards changes nothing.
        page->OnRefresh();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return page->m_scan.Word() == 0; }, 60000));
        std::vector<std::string> refreshed;
        for (int port = 0; port < 8; ++port) refreshed.push_back(Shown(*page, port));
        for (const auto& [item, count] : {std::pair<int, BYTE>{1, 16}, std::pair<int, BYTE>{0, 8}}) {
            SCOPED_TRACE(int(count));
            ASSERT_NO_FATAL_FAILURE(ChangePortsTo(frame, item, count));
            CPelmoraDlg* now = frame.MainPage();
            ASSERT_NO_FATAL_FAILURE(WaitForEightDrives(*now));
            for (int port = 0; port < 8; ++port) {
                SCOPED_TRACE(port);
                EXPECT_EQ(now->m_tiles[port]->m_strStatus, "Status:Ready");
                EXPECT_EQ(Shown(*now, port), refreshed[static_cast<std::size_t>(port)]);
            }
            now->OnRefresh();
            ASSERT_TRUE(testsupport::PumpUntil([&] { return now->m_scan.Word() == 0; }, 60000));
            for (int port = 0; port < 8; ++port)
                EXPECT_EQ(Shown(*now, port), refreshed[static_cast<std::size_t>(port)]) << port;
        }
    };
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        run();
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    if (HasFatalFailure()) return;

    // Each stage's file holds one row per drive, sorted by the sample numbers
    // the material-number manager gave, passed.
    for (const char* file : {"K1.csv", "K2.csv", "K2_RDT.csv", "K3.csv"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string>& lines = rows[file];
        ASSERT_EQ(lines.size(), 9u);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(Field(lines[i], 3), "SMP-0" + std::to_string(i - 1)) << lines[i];
            EXPECT_EQ(Field(lines[i], 2), std::string(file).substr(0, 2));
            EXPECT_NE(lines[i].find(",PASS,"), std::string::npos) << lines[i];
        }
    }
    EXPECT_TRUE(rows["K1_RDT.csv"].empty());
}

// The result tabs take their drives from the program's own records: after the
// watcher's first scan both list the eight idle drives, the all-ports tab
// reads them all and Save All writes the day's table and a file per port.
TEST_F(PageStationTest, IdleDrivesReachBothRdtTabsAndSaveAllWritesTheirFiles) {
    CMainFramDlg frame;
    auto run = [&] {
        CPelmoraDlg* page = frame.MainPage();
        ASSERT_NE(page->m_pTessoly, nullptr) << "the real watcher";
        ASSERT_NO_FATAL_FAILURE(WaitForEightDrives(*page));

        C8PRDTResultDlg& all = *frame.RdtResultPage();
        all.m_localTime = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 2;
            t.tm_mday = 4;
            t.tm_hour = 5;
            t.tm_min = 6;
            t.tm_sec = 7;
            return t;
        };
        EXPECT_EQ(all.m_disks.size(), 8u);
        frame.SelectTab(TAB_RDT_RESULT);
        for (std::size_t p = 0; p < 8; ++p) EXPECT_EQ(all.m_status[p].GetWindowText(), "Ready") << p;
        all.SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !all.IsReading(); }, 60000));
        for (std::size_t p = 0; p < 8; ++p) {
            EXPECT_NE(all.m_status[p].GetWindowText(), "Ready") << p << ": a read shows its outcome";
            EXPECT_NE(all.m_status[p].GetWindowText(), "None") << p;
        }
        all.SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
        ASSERT_FALSE(backend.Boxes().empty());
        // Drives fresh from the watcher were never scanned: the files are
        // written, and the box does not call that a success.
        EXPECT_EQ(backend.Boxes().back().text, "Saved, but no drive's RDT result is in the files: 8 whose read failed.");
        const std::string csv = root.ReadFile("UI_3/log/RDT_8P/20260304/RdtDetailInfo.csv");
        EXPECT_EQ(CsvLines(csv).size(), 9u) << csv;
        for (int p = 1; p <= 8; ++p) {
            EXPECT_TRUE(fs::exists(root.HostPath("UI_3/log/RDT_8P/20260304050607/port" + std::to_string(p) + ".txt")))
                << p;
        }

        CRDTResultDlg& one = *frame.RdtDetailPage();
        EXPECT_EQ(one.m_disks.size(), 8u);
        frame.SelectTab(TAB_RDT_DETAIL);
        EXPECT_EQ(one.m_cbPort.GetCount(), 8);
    };
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        run();
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
}

// A change of the port count rebuilds the pages; the drives attached stay
// attached, so the new page shows them: each on its tile, ready, with its
// capacity, those past its last tile named as such, and Refresh afterwards
// still finds them all.
TEST_F(PortCountStationTest, DrivesAttachedShowOnThePageOfTheNewPortCount) {
    CSettingConf::GetInstance()->SetPortNum(1);
    CMainFramDlg frame;
    // Shown ready with a capacity: the drive's figures were read from it.
    auto shownReady = [&](const CPelmoraDlg& page, int port) {
        const ui::CProgressEdit& t = *page.m_tiles[port];
        SCOPED_TRACE(port);
        EXPECT_EQ(t.m_strStatus, "Status:Ready");
        EXPECT_EQ(t.m_crCustom, RGB(220, 220, 220)) << "grey, not failed";
        EXPECT_EQ(t.m_strFlash.rfind("Flash:", 0), 0u) << t.m_strFlash;
        EXPECT_NE(t.m_strCapacity.find("GB"), std::string::npos) << t.m_strCapacity;
        EXPECT_EQ(t.m_strCapacity.find(" 0.00GB"), std::string::npos) << t.m_strCapacity;
    };
    auto changeTo = [&](int item, BYTE ports) { ChangePortsTo(frame, item, ports); };
    auto run = [&] {
        ASSERT_NO_FATAL_FAILURE(WaitForDrives(*frame.MainPage(), 10));
        for (int port = 0; port < 10; ++port) shownReady(*frame.MainPage(), port);

        // To 8 ports: eight tiles, two drives beyond them.
        ASSERT_NO_FATAL_FAILURE(changeTo(0, 8));
        CPelmoraDlg* page = frame.MainPage();
        ASSERT_NO_FATAL_FAILURE(WaitForDrives(*page, 8));
        std::set<int> ports;
        for (const _STR_DISK_PARAM& s : page->m_diskParams)
            if (uimain::IsSlotOccupied(s)) ports.insert(s.byPortNo);
        EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        for (int port = 0; port < 8; ++port) shownReady(*page, port);
        // The two past the last tile are named so in the watcher's log, as at
        // a start on 8 ports (which two is the order they were tested in), and
        // each is refused as a drive with no port. The drives are checked side
        // by side, so their lines may interleave: counted apart.
        const std::string log = WatchLogText();
        auto occurrences = [&](const std::string& what, const std::function<void(std::size_t)>& each) {
            for (std::size_t at = 0; (at = log.find(what, at)) != std::string::npos; at += what.size()) each(at);
        };
        std::size_t pastLines = 0;
        occurrences("is past the 8 ports", [&](std::size_t) { ++pastLines; });
        std::set<int> pastDisks;
        const std::string key = "diskPortNo == 0xFF diskPhyNo:";
        occurrences(key, [&](std::size_t at) { pastDisks.insert(std::atoi(log.c_str() + at + key.size())); });
        EXPECT_GE(pastLines, 2u) << log;
        EXPECT_GE(pastDisks.size(), 2u) << log;

        // The operator's Refresh still finds them.
        page->OnRefresh();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return page->m_scan.Word() == 0; }, 60000));
        EXPECT_EQ(Filed(*page), 8);
        for (int port = 0; port < 8; ++port) shownReady(*page, port);

        // And back to more tiles than drives: all ten.
        ASSERT_NO_FATAL_FAILURE(changeTo(2, 24));
        ASSERT_NO_FATAL_FAILURE(WaitForDrives(*frame.MainPage(), 10));
        for (int port = 0; port < 10; ++port) shownReady(*frame.MainPage(), port);
    };
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        run();
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
}
