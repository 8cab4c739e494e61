// The Main page's production control on the headless backend with a
// recording thread manager: the start checks and claims, the remote
// controller's handlers on the page, the port-count change, the detail
// window rules and the test description's password.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "tests/support/ToolTree.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Headless.h"
#include "ui/main/Controller.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/core/EditStyles.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/ResultText.h"
#include "ui/main/TestDescribePassword.h"
#include "ui/result/MPDetailInfoDlg.h"

namespace {

using namespace mainres;

class Threads : public IThreadManage {
public:
    std::vector<BYTE> started, stopped, removed;
    std::array<bool, 32> running{};
    e_Bool StartProduction(BYTE port) override {
        started.push_back(port);
        running[port % 32] = true;
        return 1;
    }
    e_Bool StopProduction(BYTE port) override {
        stopped.push_back(port);
        running[port % 32] = false;
        return 1;
    }
    e_Bool AddDisk(const _STR_DISK_INFO*, std::string) override { return 1; }
    void RemoveDisk(BYTE port) override { removed.push_back(port); }
    void RefreshDisk(const _STR_DISK_INFO*) override {}
    e_Bool IsAllIdle() override { return std::none_of(running.begin(), running.end(), [](bool r) { return r; }); }
    e_Bool IsPortIdle(BYTE port) override { return !running[port % 32]; }
    _STR_DISK_PARAM* GetDiskParam(BYTE) override { return nullptr; }
    void SetChCeMap(BYTE, _STR_CHANNEL_MODEL, _STR_CE_MODEL) override {}
    e_Bool IsPortState10(BYTE) override { return 0; }
    e_Bool IsPortState11(BYTE) override { return 0; }
    e_Bool IsPortFinished(BYTE) override { return 0; }
    e_Bool IsPortReady(BYTE port) override { return !running[port % 32]; }
    e_Bool IsPortFailed(BYTE) override { return 0; }
    e_Bool SetPortState(BYTE, int) override { return 1; }
    e_Bool SendPortText(BYTE, const std::string&) override { return 1; }
    void SetPortPath(BYTE, std::string) override {}
};

// A watcher that holds drives on ports until asked to remove them; a held
// port stays when sticky.
class Watcher : public ITessoly {
public:
    std::array<bool, 32> held{};
    bool sticky = false;
    std::vector<std::pair<BYTE, int>> statuses;
    void Init(_STR_MONITOR_CFG) override {}
    int LoadVirtualDisks(_STR_VDISK_INFO*) override { return 0; }
    int StartScan() override { return 1; }
    int RescanPorts(const BYTE*) override { return 1; }
    int Rescan() override { return 1; }
    int RemoveDisk(BYTE port) override {
        if (!sticky) held[port % 32] = false;
        return 1;
    }
    int UpdateDiskStatus(BYTE port, int status) override {
        statuses.emplace_back(port, status);
        return 1;
    }
    int SetDiskStatus(BYTE, int) override { return 1; }
    int RefreshDisk(const BYTE*) override { return 1; }
    void SetLocateMode(int, int, BYTE) override {}
    int GetDiskInfo(BYTE port, _STR_DISK_INFO*) override { return held[port % 32] ? 1 : 0; }
    int Relocate() override { return 1; }
    void SetOptionFlags(int) override {}
    void ClearPortLocation() override {}
    int UpdateDiskInfo(const _STR_DISK_INFO*) override { return 1; }
    void SetExcludedDrive(char) override {}
    std::uint64_t SetLocateParam(int, int) override { return 0; }
    int DeletePortFile() override { return 1; }
};

// A controller window that keeps what it is sent.
struct ControllerWindow {
    std::vector<std::array<std::uintptr_t, 3>> got;
    HWND hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        got.push_back({msg, w, static_cast<std::uintptr_t>(l)});
        return 0;
    });
    ~ControllerWindow() { plat::DestroyWindow(hWnd); }
};

class PageControlsTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        Conf()->SetPortNum(0);
        Conf()->SetIsParameterSave(1);
    }

    // The frame's modal loop runs body once on its page, with the recording
    // thread manager and watcher bound; the page gives them back at the end.
    void RunPage(const std::function<void(CMainFramDlg&, CPelmoraDlg&)>& body) {
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& wnd) {
            if (&wnd != &frame) {
                if (onNestedModal) onNestedModal(wnd);
                return;
            }
            CPelmoraDlg& page = *frame.MainPage();
            page.m_pThreadManage = &threads;
            page.m_pTessoly = &watcher;
            body(frame, page);
            for (BYTE p = 0; p < 32; ++p) threads.running[p] = false;
            // A port-count change has rebuilt the pages meanwhile.
            CPelmoraDlg& now = *frame.MainPage();
            if (now.m_pThreadManage == &threads) now.m_pThreadManage = nullptr;
            if (now.m_pTessoly == &watcher) now.m_pTessoly = nullptr;
            frame.PostMessage(WM_CLOSE);
        });
        frame.DoModal();
    }

    // A drive of the page: slot, lock entry and a held watcher record.
    static void AddDrive(CPelmoraDlg& page, std::size_t slot, BYTE port, BYTE disk, int validity = 0) {
        _STR_DISK_PARAM& rec = page.m_diskParams[slot];
        InitDiskParam(&rec);
        rec.byPortNo = port;
        rec.byPhyDiskNo = disk;
        rec.nDisplayState = validity;
        CDiskLockMgr::GetInstance()->AddDisk(disk);
    }

    // The end-of-run notice of the drive's run, as its flow sends it.
    static void SendRunEnd(CPelmoraDlg& page, BYTE disk, WORD code, const char* text) {
        struct {
            WORD code;
            char text[64];
        } block{code, {}};
        std::snprintf(block.text, sizeof block.text, "%s", text);
        _STR_UI_PROCESS_MSG end{};
        end.nStepKind = 254;
        end.byDisk = disk;
        end.pData = &block;
        _STR_UI_PROGRESS progress{0, 10, 20, 0};
        page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&end), reinterpret_cast<LPARAM>(&progress));
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const ui::BoxRecord& b : backend.Boxes()) texts.push_back(b.text);
        return texts;
    }
    bool Shown(const std::string& text) const {
        const auto texts = BoxTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    ui::CHeadlessBackend backend;
    Threads threads;
    Watcher watcher;
    std::function<void(ui::CWnd&)> onNestedModal;
};

// Two ready drives and one held by an RDT result page: the two start and are
// claimed, the third is named with its state, the started ports' buttons,
// Start and the combos go grey, and the watcher hears of each start.
TEST_F(PageControlsTest, StartClaimsReadyDrivesAndNamesAHeldOne) {
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 0, 10);
        AddDrive(page, 1, 1, 11);
        AddDrive(page, 2, 2, 12);
        AddDrive(page, 3, 3, 13, 1);  // invalid: skipped
        CDiskLockMgr::GetInstance()->TryLockDisk(12, DISK_LOCK_RDT_INFO);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1}));
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(10), DISK_LOCK_MP);
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(12), DISK_LOCK_RDT_INFO);
        EXPECT_TRUE(Shown("Disk 2 is getting GET RDT INFO"));
        EXPECT_TRUE(Shown("The 3 disk is invalid, can not product"));  // nobody remote is connected
        EXPECT_FALSE(page.GetDlgItem(static_cast<int>(PORT_BUTTONS[0]))->IsWindowEnabled());
        EXPECT_FALSE(page.GetDlgItem(IDC_PORT_COUNT_COMBO)->IsWindowEnabled());
        EXPECT_TRUE(page.m_bInProduction);
        EXPECT_EQ(watcher.statuses, (std::vector<std::pair<BYTE, int>>{{0, 1}, {1, 1}}));
    });
}

// The checks before any drive: each refuses the whole start with its message
// and claims nothing; with IS_SPI_RDT an invalid drive starts.
TEST_F(PageControlsTest, ChecksBeforeTheStart) {
    struct Case {
        const char* name;
        std::function<void(CSettingConf&, CPelmoraDlg&)> arrange;
        bool starts;
        const char* message;  // "" none expected
    };
    const Case cases[] = {
        {"integrity", [](CSettingConf&, CPelmoraDlg& p) { p.m_bIntegrityFailed = 1; }, false,
         "the cfg is be tamper, forbid start!"},
        // The box says why nothing started, not that the settings were saved.
        {"parameters unsaved", [](CSettingConf& c, CPelmoraDlg&) { c.SetIsParameterSave(0); }, false,
         "Settings not saved: nothing started. Save them on the Parameter page first."},
        // A set removed behind the station's back: named, and no stub of it
        // is left for the next start to take.
        {"parameter set missing",
         [](CSettingConf& c, CPelmoraDlg&) { c.SetCfgPath(PublicW32::GetModulePath() + "\\UI_3\\Parameter\\gone.conf"); },
         false, ""},
        {"empty bar code",
         [](CSettingConf& c, CPelmoraDlg&) {
             _STR_SERIAL_NO_INFO sn = c.GetSerialNoInfo();
             sn.SN_TYPE = 3;
             c.SetSerialNoInfo(&sn);
         },
         false, "Port 5: SN Is Empty!!!"},
        {"spi rdt",
         [](CSettingConf& c, CPelmoraDlg& p) {
             c.SetIsSpiRdt(1);
             p.m_diskParams[0].nDisplayState = 1;
         },
         true, ""},
    };
    std::string const cfg = Conf()->GetCfgPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        threads.started.clear();
        RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
            AddDrive(page, 0, 4, 20);
            c.arrange(*Conf(), page);
            std::size_t const boxesBefore = backend.Boxes().size();
            page.SendMessage(WM_COMMAND, PORT_BUTTONS[4], 0);
            EXPECT_EQ(threads.started.size(), c.starts ? 1u : 0u);
            EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(20), c.starts ? DISK_LOCK_MP : DISK_LOCK_FREE);
            if (!c.starts) {
                EXPECT_GT(backend.Boxes().size(), boxesBefore);
            }
            if (*c.message) {
                EXPECT_TRUE(Shown(c.message));
            }
            EXPECT_FALSE(root.Exists("UI_3/Parameter/gone.conf"));
            CDiskLockMgr::GetInstance()->RemoveDisk(20);
        });
        if (Conf()->GetCfgPath() != cfg) {
            EXPECT_TRUE(std::any_of(backend.Boxes().begin(), backend.Boxes().end(), [](const ui::BoxRecord& b) {
                return b.text.find("cannot be used: ") != std::string::npos &&
                       b.text.find("gone.conf does not exist.") != std::string::npos;
            }));
            Conf()->SetCfgPath(cfg);
            // The frame's end marks the set it leaves active saved.
            std::filesystem::remove(root.HostPath("UI_3/Parameter/gone.conf"));
        }
        Conf()->SetIsParameterSave(1);
        Conf()->SetIsSpiRdt(0);
        _STR_SERIAL_NO_INFO sn = Conf()->GetSerialNoInfo();
        sn.SN_TYPE = 2;
        Conf()->SetSerialNoInfo(&sn);
    }
}

// A button of a port without a drive, or beyond the port count, starts
// nothing; the operator hears of it only while nobody remote is connected.
TEST_F(PageControlsTest, NothingToStartIsShownOnlyWithoutAController) {
    ControllerWindow controller;
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        page.SendMessage(WM_COMMAND, PORT_BUTTONS[5], 0);
        EXPECT_TRUE(Shown("No deivce start,Please select or add valid device!"));
        std::size_t const before = backend.Boxes().size();
        EXPECT_TRUE(page.StartOnePort(8));  // beyond the 8 ports: done, nothing checked
        page.SendMessage(WM_REMOTE_REGISTER, reinterpret_cast<WPARAM>(controller.hWnd), 0);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(backend.Boxes().size(), before);
        EXPECT_TRUE(threads.started.empty());
    });
}

// The remote controller on the page: the last registration gets the
// acknowledgements; a remote-mode start skips the excluded ports, also on a
// later start without a list; the list form starts one port through the
// start road and reports the running ones; a remote stop stops a running
// drive the Stop button leaves alone; a run's end is reported as (254, pass).
TEST_F(PageControlsTest, RemoteControllerDrivesThePage) {
    ControllerWindow first, second;
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        for (BYTE p = 0; p < 7; ++p) AddDrive(page, p, p, static_cast<BYTE>(30 + p));
        EXPECT_EQ(page.SendMessage(WM_REMOTE_REGISTER, reinterpret_cast<WPARAM>(first.hWnd), 0), 1);
        EXPECT_EQ(page.SendMessage(WM_REMOTE_REGISTER, reinterpret_cast<WPARAM>(second.hWnd), 0), 1);
        EXPECT_EQ(page.SendMessage(WM_REMOTE_MODE, 0, 0), 0);
        EXPECT_EQ(page.SendMessage(WM_REMOTE_POLL, 0, 0), 0);

        std::array<BYTE, 256> excluded{};
        excluded.fill(0xFF);
        excluded[0] = 3;
        excluded[1] = 5;
        EXPECT_EQ(page.SendMessage(WM_REMOTE_START, 1, reinterpret_cast<LPARAM>(excluded.data())), 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1, 2, 4, 6}));
        page.SendMessage(WM_REMOTE_STOP, 0, 0);
        EXPECT_EQ(threads.stopped, (std::vector<BYTE>{0, 1, 2, 3, 4, 5, 6}));
        for (BYTE p = 0; p < 7; ++p) {
            page.SendMessage(WM_PORT_DONE, 0, p);
            CDiskLockMgr::GetInstance()->UnlockDisk(static_cast<BYTE>(30 + p));
        }
        EXPECT_EQ(page.m_nFailCount, 0u) << "a run the remote stop ended is no failure of its drive";
        EXPECT_EQ(page.m_counter.Stopped(), 5u) << "each started run that the stop ended counts as stopped";
        page.SendMessage(WM_ALL_PORTS_DONE, 30, 0);
        threads.started.clear();
        page.SendMessage(WM_REMOTE_START, 0, 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1, 2, 4, 6})) << "the last list still holds";

        // End of port 2's run, failed: the controller hears (254, 0).
        struct {
            WORD code;
            char text[32];
        } block{5012, "[5012:Erase fail]"};
        _STR_UI_PROCESS_MSG end{};
        end.nStepKind = 254;
        end.byDisk = 32;
        end.pData = &block;
        _STR_UI_PROGRESS progress{0, 10, 20, 0};
        page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&end), reinterpret_cast<LPARAM>(&progress));
        ASSERT_FALSE(second.got.empty());
        EXPECT_EQ(second.got.back(), (std::array<std::uintptr_t, 3>{WM_REMOTE_RESULT, 254, 0}));
        EXPECT_EQ(first.got.size(), 1u) << "only the first acknowledgement went to the first window";
        EXPECT_EQ(second.got.front()[0], WM_REMOTE_ACK);
    });
}

// A passed run's end takes its share of the bar like any step: a run that
// ends before its bar caught up shows the whole bar in its pass colour.
TEST_F(PageControlsTest, PassedRunEndsWithTheWholeBar) {
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 0, 30);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        ASSERT_EQ(threads.started, std::vector<BYTE>{0});
        ui::CProgressEdit& tile = *page.m_tiles[0];
        tile.m_nProgressMax = 100;
        tile.m_nProgress = 76;
        tile.m_nProgressTarget = 86;
        struct {
            WORD code;
            char text[32];
        } block{0, "PASS !"};
        _STR_UI_PROCESS_MSG end{};
        end.nStepKind = 254;
        end.byDisk = 30;
        end.nFlag = 1;
        end.pData = &block;
        _STR_UI_PROGRESS progress{0, 100, 100, 0};
        page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&end), reinterpret_cast<LPARAM>(&progress));
        EXPECT_EQ(page.m_nSuccessCount, 1u);
        EXPECT_EQ(tile.m_nProgress, 100u);
        EXPECT_EQ(tile.m_crCustom, uimain::COLOR_PASS);
    });
}

// A page without drives (here bridge-chip settings the drives do not
// match, so none is accepted) shows no tile in the pass colour, nor a time.
TEST_F(PageControlsTest, TilesWithoutADriveAreNeverGreen) {
    ASSERT_TRUE(PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteBool("UI", "IS_USB_CFG_DEL", TRUE));
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        for (BYTE p = 0; p < 8; ++p) {
            SCOPED_TRACE(static_cast<int>(p));
            const ui::CProgressEdit& t = *page.m_tiles[p];
            EXPECT_NE(ui::CProgressEdit::PaletteColor(t.m_nColorIndex, t.m_crCustom), uimain::COLOR_PASS);
            EXPECT_NE(ui::CProgressEdit::PaletteColor(t.m_nColorIndex, t.m_crCustom), RGB(76, 237, 71));
            EXPECT_EQ(t.m_strMpTime, "");
        }
    });
}

// Bar-code serials with codes for ports 1 and 2 only: the start is refused
// as a whole, the message names the third port as the operator numbers it,
// and only that port's tile blames its own code. A code a run gave its drive
// is spent: the port's next start is refused the same way.
TEST_F(PageControlsTest, MissingBarCodeBlamesOnlyThePortWithoutOne) {
    _STR_SERIAL_NO_INFO sn = Conf()->GetSerialNoInfo();
    sn.SN_TYPE = 3;
    Conf()->SetSerialNoInfo(&sn);
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        for (BYTE p = 0; p < 3; ++p) AddDrive(page, p, p, static_cast<BYTE>(50 + p));
        Conf()->SetBarCodePort({"BC0001", "BC0002", ""});
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_TRUE(threads.started.empty());
        EXPECT_TRUE(Shown("Port 3: SN Is Empty!!!"));
        EXPECT_EQ(page.m_tiles[2]->m_strStep, std::string(uimain::kNotStarted) + "no bar code entered for this port");
        for (BYTE p = 0; p < 2; ++p) {
            SCOPED_TRACE(static_cast<int>(p));
            EXPECT_EQ(page.m_tiles[p]->m_strStep, std::string(uimain::kNotStarted) + "port 3 has no bar code");
        }
        // With every code entered all three start.
        Conf()->SetBarCodePort({"BC0001", "BC0002", "BC0003"});
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1, 2}));
        // Ports 1 and 3 give their drives their codes (port 2's run ends
        // before it gets there); the run keeps its code however often it asks.
        for (BYTE p : {0, 2}) {
            Conf()->PrepareRun(p);
            std::string code;
            ASSERT_EQ(Conf()->GetNextSerialNo(&code, p), 1);
            ASSERT_EQ(Conf()->GetNextSerialNo(&code, p), 1);
            EXPECT_EQ(code, "BC000" + std::to_string(p + 1));
            EXPECT_EQ(Conf()->GetBarCodePort(p), "") << "spent in the set";
        }
        EXPECT_EQ(Conf()->GetBarCodePort(1), "BC0002");
        for (BYTE p = 0; p < 3; ++p) {
            threads.running[p] = false;
            page.SendMessage(WM_PORT_DONE, 0, p);
        }
        page.SendMessage(WM_ALL_PORTS_DONE, 50, 0);
        threads.started.clear();
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_TRUE(threads.started.empty()) << "the next batch would give the same codes again";
        EXPECT_TRUE(Shown("Port 1: SN Is Empty!!!"));
        page.SendMessage(WM_COMMAND, PORT_BUTTONS[1], 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{1})) << "port 2 has not used its code";
    });
    sn.SN_TYPE = 2;
    Conf()->SetSerialNoInfo(&sn);
}

// A start refused for an unsaved set: a return to the page with the set still
// unsaved keeps the refusal; once the set is saved the tiles show their
// drives' lines again, and the next start names an invalid drive's own fault.
TEST_F(PageControlsTest, SavingTheSetTakesItsRefusalOffTheTiles) {
    RunPage([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        AddDrive(page, 0, 0, 10);
        AddDrive(page, 1, 1, 11, 1);
        page.m_tiles[1]->m_strStep = "Flash ID mismatching";
        Conf()->SetIsParameterSave(0);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        std::string const refusal = std::string(uimain::kNotStarted) + "the parameter set is not saved";
        for (BYTE p : {0, 1}) EXPECT_EQ(page.m_tiles[p]->m_strStep, refusal) << static_cast<int>(p);
        frame.SelectTab(TAB_PARAMETER);
        frame.SelectTab(TAB_MAIN);
        EXPECT_EQ(page.m_tiles[0]->m_strStep, refusal) << "the set is still unsaved";

        ASSERT_TRUE(frame.ParameterPage()->SaveParamFile());
        EXPECT_EQ(page.m_tiles[0]->m_strStep, "");
        EXPECT_EQ(page.m_tiles[1]->m_strStep, "Flash ID mismatching");
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(threads.started, (std::vector<BYTE>{0}));
        EXPECT_EQ(page.m_tiles[1]->m_strStep, std::string(uimain::kNotStarted) + "Flash ID mismatching");
    });
}

// A port that runs again: its MP detail window drops the last run's pass at
// the start (it shows the run under way, or nothing yet), and the side
// panel's first serial is the set's as the batch's end moves it on.
TEST_F(PageControlsTest, WindowsShowTheRunUnderWayAndTheSetsFirstSerial) {
    SequentialSerials();
    const PublicW32::IIniFile p = Param();
    RunPage([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        AddDrive(page, 0, 0, 30);
        AddDrive(page, 1, 1, 31);
        const auto panelSerial = [&] { return page.m_editBasicInfo[2].GetWindowText(); };
        const auto setSerial = [this] { return std::string(Conf()->GetSerialNoInfo().BEGIN_SERIAL); };
        EXPECT_EQ(panelSerial(), "0000000100");
        const auto runToItsEnd = [&] {
            page.SendMessage(WM_COMMAND, IDC_START, 0);
            struct {
                WORD code;
                char text[32];
            } block{0, "PASS !"};
            for (BYTE port : {0, 1}) {
                _STR_UI_PROCESS_MSG end{};
                end.nStepKind = 254;
                end.byDisk = static_cast<BYTE>(30 + port);
                end.nFlag = 1;
                end.pData = &block;
                _STR_UI_PROGRESS progress{0, 100, 100, 0};
                page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&end), reinterpret_cast<LPARAM>(&progress));
                threads.running[port] = false;
                page.SendMessage(WM_PORT_DONE, 0, port);
            }
            page.SendMessage(WM_ALL_PORTS_DONE, 30, 0);
        };
        runToItsEnd();
        ASSERT_EQ(threads.started, (std::vector<BYTE>{0, 1}));
        EXPECT_EQ(setSerial(), "0000000102") << "the batch's end moved the set on";
        EXPECT_EQ(panelSerial(), setSerial());
        CMPDetailInfoDlg& w = *page.m_detailWnds[30];
        ASSERT_EQ(w.StatusBoxText().rfind("PASS", 0), 0u) << w.StatusBoxText();

        // Started again: nothing of the pass before.
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(w.StatusBoxText(), "");
        EXPECT_EQ(w.InfoText(), "");
        EXPECT_EQ(w.m_portNo, 0);
        EXPECT_EQ(page.m_detailWnds[31]->StatusBoxText(), "");

        // A save of the Parameter page tells the frame: the panel follows.
        p.WriteString("SERIAL_NO", "BEGIN_SERIAL", "0000000500");
        frame.SendMessage(WM_PARAM_FILE_CHANGE, 0, 0);
        EXPECT_EQ(panelSerial(), "0000000500");
    });
}

// A port of a running batch started again by its button: the set's first
// serial moves past the serial the port is given (the batch's start had
// moved it past those of its ports) and the side panel shows it at once;
// when the set's range was cut below it meanwhile, the operator is told so
// and nothing starts.
TEST_F(PageControlsTest, PortStartedAgainWithinARunningBatch) {
    for (const bool advances : {true, false}) {
        SCOPED_TRACE(advances ? "advances" : "cannot advance");
        SequentialSerials();
        // The case before gave the same serials: the station's record of them goes too.
        std::filesystem::remove(root.HostPath("UI_3/log/GivenSerials.txt"));
        threads.started.clear();
        RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
            AddDrive(page, 0, 0, 30);
            AddDrive(page, 1, 1, 31);
            page.SendMessage(WM_COMMAND, IDC_START, 0);
            ASSERT_EQ(threads.started, (std::vector<BYTE>{0, 1}));
            // Port 2 ends; port 1 runs on.
            threads.running[1] = false;
            page.SendMessage(WM_PORT_DONE, 0, 1);
            if (!advances) Param().WriteString("SERIAL_NO", "END_SERIAL", "0000000101");
            std::size_t const boxes = backend.Boxes().size();
            page.SendMessage(WM_COMMAND, PORT_BUTTONS[1], 0);
            const std::string panel = page.m_editBasicInfo[2].GetWindowText();
            if (advances) {
                EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1, 1}));
                EXPECT_EQ(Param().GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "0000000104");
                EXPECT_EQ(panel, "0000000104") << "the panel shows the new first serial at once";
                EXPECT_EQ(backend.Boxes().size(), boxes);
            } else {
                EXPECT_EQ(threads.started, (std::vector<BYTE>{0, 1})) << "nothing starts";
                EXPECT_EQ(backend.Boxes().size(), boxes + 1) << "the operator is told";
                EXPECT_EQ(Param().GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "0000000102");
                EXPECT_EQ(panel, "0000000102");
                EXPECT_EQ(page.m_tiles[1]->m_strStep,
                          std::string(uimain::kNotStarted) + "the serial-number range is used up");
                EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(31), DISK_LOCK_FREE);
            }
        });
    }
}

// The operator's Stop: a run it ends says so on its tile whatever step the
// stop caught it in, with or without its end notice, and is counted apart
// from the failures (the yield stays as it was); a run that failed before the
// Stop stays a failure, and a later start of the port is judged afresh. A
// run stopped before it wrote its serial names the serial it was given.
TEST_F(PageControlsTest, OperatorStopIsNoFailure) {
    SequentialSerials();
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        for (BYTE p = 0; p < 3; ++p) AddDrive(page, p, p, static_cast<BYTE>(60 + p));
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        ASSERT_EQ(threads.started, (std::vector<BYTE>{0, 1, 2}));
        struct Block {
            WORD code;
            char text[64];
        };
        const auto end = [&](BYTE disk, Block block) {
            _STR_UI_PROCESS_MSG msg{};
            msg.nStepKind = 254;
            msg.byDisk = disk;
            msg.pData = &block;
            _STR_UI_PROGRESS progress{0, 10, 20, 0};
            page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&msg), reinterpret_cast<LPARAM>(&progress));
        };
        const auto done = [&](BYTE port) {
            threads.running[port] = false;
            page.SendMessage(WM_PORT_DONE, 0, port);
        };
        end(62, {5012, "[5012:Erase fail]"});  // port 3 fails on its own
        done(2);
        page.SendMessage(WM_COMMAND, IDC_STOP, 0);
        end(60, {8116, "[8116:Firmware code step failed (CodeManage 16)]"});
        done(0);
        done(1);  // stopped before its run sent anything
        for (BYTE p = 0; p < 2; ++p) {
            SCOPED_TRACE(static_cast<int>(p));
            EXPECT_EQ(page.m_tiles[p]->m_strStep, uimain::kStoppedByOperator);
            EXPECT_EQ(page.m_tiles[p]->m_crCustom, uimain::COLOR_STOPPED) << "a look of its own, not a failure's";
            const std::string serial = page.m_tiles[p]->m_strSerialNo;
            EXPECT_NE(serial.find(":000000010" + std::to_string(p)), std::string::npos) << serial;
        }
        EXPECT_EQ(page.m_tiles[2]->m_strStep, "FAIL:Erase fail");
        EXPECT_EQ(page.m_tiles[2]->m_crCustom, RGB(255, 0, 0));
        for (COLORREF other : {COLORREF{RGB(255, 0, 0)}, COLORREF{RGB(255, 197, 195)}, COLORREF{uimain::COLOR_PASS},
                               COLORREF{uimain::COLOR_WARNING}, COLORREF{uimain::COLOR_OTHER_BIN},
                               COLORREF{RGB(102, 255, 255)}, COLORREF{RGB(220, 220, 220)}})
            EXPECT_NE(COLORREF{uimain::COLOR_STOPPED}, other);
        EXPECT_EQ(page.m_nFailCount, 1u);
        EXPECT_EQ(page.m_counter.Stopped(), 2u);
        EXPECT_EQ(page.m_editFail.GetWindowText(), "1");

        page.SendMessage(WM_COMMAND, PORT_BUTTONS[0], 0);
        end(60, {5012, "[5012:Erase fail]"});
        done(0);
        EXPECT_EQ(page.m_tiles[0]->m_strStep, "FAIL:Erase fail");
        EXPECT_EQ(page.m_nFailCount, 2u);
        EXPECT_EQ(page.m_counter.Stopped(), 2u);

        std::tm local{};
        local.tm_year = 124;
        local.tm_mday = 1;
        page.WriteProductionSummary(local);
    });
    const std::string summary = root.ReadFile("UI_3/log/Brellum/Production_20240101000000.txt");
    EXPECT_NE(summary.find("Stopped by the operator:2\r\nport 1 (disk 60): stopped by the operator, the run at [8116]"
                           "\r\nport 2 (disk 61): stopped by the operator, the run at [0]"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Pass:0 Fail:2 Yield:0.00%"), std::string::npos) << summary;
}

// The drive's MP detail window of a stopped run says what its tile says,
// with the code of the step the stop caught it in, whether or not the run
// sent its end; a failure of the step is not given as the run's reason.
TEST_F(PageControlsTest, DetailWindowOfAStoppedRunSaysSo) {
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 0, 5);
        AddDrive(page, 1, 1, 6);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        ASSERT_EQ(threads.started, (std::vector<BYTE>{0, 1}));
        page.SendMessage(WM_COMMAND, IDC_STOP, 0);
        SendRunEnd(page, 5, 8116, "[8116:Firmware code step failed (CodeManage 16)]");
        for (BYTE p = 0; p < 2; ++p) {
            threads.running[p] = false;
            page.SendMessage(WM_PORT_DONE, 0, p);
        }
        ASSERT_EQ(page.m_tiles[0]->m_strStep, uimain::kStoppedByOperator);
        EXPECT_EQ(page.m_detailWnds[5]->StatusBoxText(), "(8116):Stopped by the operator");
        EXPECT_EQ(page.m_detailWnds[5]->InfoText(), "") << "no suggestion for the step's failure";
        EXPECT_EQ(page.m_detailWnds[6]->StatusBoxText(), "Stopped by the operator") << "stopped before its end";
    });
}

TEST_F(PageControlsTest, ListFormStartsThroughTheStartRoadAndReportsRunningPorts) {
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 6, 40);
        AddDrive(page, 1, 7, 41);
        threads.running[7] = true;  // already running: reported, not started again
        std::vector<std::array<BYTE, 2>> pairs = {{1, 2}, {1, 3}, {0, 1}, {2, 0}};  // ports 6, 7, 1 (no drive), 8 (beyond)
        std::array<BYTE, 2> outPairs[4]{};
        REMOTE_PORT_LIST in{static_cast<BYTE>(pairs.size()), reinterpret_cast<BYTE(*)[2]>(pairs.data())};
        REMOTE_PORT_LIST out{0, reinterpret_cast<BYTE(*)[2]>(outPairs)};
        {
            const CControllerEndpoint::PassingPortLists passing(&in, &out);
            EXPECT_EQ(page.SendMessage(WM_REMOTE_START, reinterpret_cast<WPARAM>(&in), reinterpret_cast<LPARAM>(&out)),
                      1);
        }
        EXPECT_EQ(threads.started, std::vector<BYTE>{6});
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(40), DISK_LOCK_MP) << "the list form claims its drive";
        ASSERT_EQ(out.count, 2);
        EXPECT_EQ(outPairs[0], (std::array<BYTE, 2>{1, 2}));
        EXPECT_EQ(outPairs[1], (std::array<BYTE, 2>{1, 3}));
    });
}

// The port count changes only on an idle station, after the watcher has
// dropped its drives (waited for a bounded time); else the combo goes back.
TEST_F(PageControlsTest, PortCountChange) {
    plat::FakeClock clock(0, false);
    plat::ScopedClock scoped(clock);
    struct Case {
        const char* name;
        int item;
        bool running;
        bool sticky;
        bool changes;
    };
    const Case cases[] = {
        {"same item", 0, false, false, false},
        {"a port runs", 2, true, false, false},
        {"the watcher keeps a drive", 1, false, true, false},
        {"to 24 ports", 2, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conf()->SetPortNum(0);
        watcher.held.fill(false);
        watcher.held[3] = true;
        watcher.sticky = c.sticky;
        threads.removed.clear();
        RunPage([&](CMainFramDlg& frame, CPelmoraDlg& page) {
            threads.running[1] = c.running;
            page.m_comboPortCount.SetCurSel(c.item);
            // The station's clock passes the wait's limit while the page waits.
            std::thread later([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                clock.Advance(CPelmoraDlg::PORT_COUNT_WAIT_MS + 1000);
            });
            page.SendMessage(WM_COMMAND, (ui::CBN_SELCHANGE << 16) | IDC_PORT_COUNT_COMBO, 0);
            later.join();
            EXPECT_EQ(Conf()->GetPortNum(), c.changes ? c.item : 0);
            EXPECT_EQ(threads.removed.size(), c.changes ? 32u : 0u);
            if (!c.changes) {
                EXPECT_EQ(page.m_comboPortCount.GetCurSel(), 0);
            }
            if (c.changes) {
                ui::PumpUntil([&] { return frame.PortCount() == 24; }, 0);
                EXPECT_EQ(frame.PortCount(), 24) << "the frame rebuilt its pages";
            }
        });
    }
}

// The detail window opens only for a finished or ready tile whose drive is free.
TEST_F(PageControlsTest, DetailWindowRules) {
    int opened = 0;
    onNestedModal = [&](ui::CWnd& wnd) {
        ++opened;
        static_cast<ui::CDialog&>(wnd).EndDialog(IDOK);
    };
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 1, 5);
        ui::CProgressEdit& tile = *page.m_tiles[1];
        tile.m_crCustom = RGB(255, 197, 195);  // pink
        EXPECT_EQ(page.SendMessage(WM_SHOW_MP_DETAIL, 1, 0), 1);
        EXPECT_TRUE(Shown("in production! can't open the detail info window!"));
        tile.m_crCustom = RGB(220, 220, 220);
        CDiskLockMgr::GetInstance()->TryLockDisk(5, DISK_LOCK_MP);
        page.SendMessage(WM_SHOW_MP_DETAIL, 1, 0);
        EXPECT_TRUE(Shown("The disk is occupied by threads and cannot display detailed windows"));
        EXPECT_EQ(opened, 0);
        CDiskLockMgr::GetInstance()->UnlockDisk(5);
        tile.m_crCustom = uimain::COLOR_PASS;
        page.SendMessage(WM_SHOW_MP_DETAIL, 1, 0);
        EXPECT_EQ(opened, 1);
        // A run the operator stopped is over: its drive's window opens too.
        tile.m_crCustom = uimain::COLOR_STOPPED;
        page.SendMessage(WM_SHOW_MP_DETAIL, 1, 0);
        EXPECT_EQ(opened, 2);
        tile.m_crCustom = uimain::COLOR_PASS;
        EXPECT_EQ(page.SendMessage(WM_SHOW_MP_DETAIL, 32, 0), 0);
        // The operator asks by a double click on the tile, under the same rules.
        plat::PostMessageA(tile.m_hWnd, WM_LBUTTONDBLCLK, 0, 0);
        ui::PumpPending();
        EXPECT_EQ(opened, 3);
        tile.m_crCustom = RGB(255, 197, 195);
        plat::PostMessageA(tile.m_hWnd, WM_LBUTTONDBLCLK, 0, 0);
        ui::PumpPending();
        EXPECT_EQ(opened, 3);
        EXPECT_TRUE(Shown("in production! can't open the detail info window!"));
        // A double click on a tile without a drive opens nothing.
        plat::PostMessageA(page.m_tiles[2]->m_hWnd, WM_LBUTTONDBLCLK, 0, 0);
        ui::PumpPending();
        EXPECT_EQ(opened, 3);
    });
}

// A right-click on a tile opens its drive's MP detail window, running or
// not; one more while the window is open raises that window instead of
// stacking a second over it.
TEST_F(PageControlsTest, SecondRightClickRaisesTheOpenDetailWindow) {
    int opened = 0;
    bool focusedAfterSecond = false;
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        AddDrive(page, 0, 1, 5);
        page.m_tiles[1]->m_crCustom = RGB(255, 197, 195);  // running
        HWND const tile = page.m_tiles[1]->m_hWnd;
        onNestedModal = [&](ui::CWnd& wnd) {
            ++opened;
            auto& dialog = static_cast<ui::CDialog&>(wnd);
            if (opened == 1) {
                page.SetFocus();  // the operator went back to the page
                plat::PostMessageA(tile, WM_RBUTTONDOWN, 0, 0);
                ui::PumpPending();
                for (const ui::CWnd* f = ui::CWnd::GetFocus(); f; f = f->GetParent())
                    focusedAfterSecond = focusedAfterSecond || f == &wnd;
            }
            dialog.EndDialog(IDOK);
        };
        plat::PostMessageA(tile, WM_RBUTTONDOWN, 0, 0);
        ui::PumpPending();
        EXPECT_EQ(opened, 1) << "the second click opened a second window";
        EXPECT_TRUE(focusedAfterSecond) << "the open window comes to the front with the keys";
        // Closed, the window opens again.
        plat::PostMessageA(tile, WM_RBUTTONDOWN, 0, 0);
        ui::PumpPending();
        EXPECT_EQ(opened, 2);
    });
}

// The frame's close ends a detail window left open over it instead of
// waiting for the operator to shut it.
TEST_F(PageControlsTest, ClosingTheFrameEndsAnOpenDetailWindow) {
    HWND frameWnd = nullptr;
    int opened = 0;
    bool endedByClose = false;
    onNestedModal = [&](ui::CWnd& wnd) {
        auto& dlg = static_cast<ui::CDialog&>(wnd);
        ++opened;
        // The program is asked to end while the window is open.
        plat::PostMessageA(frameWnd, WM_CLOSE, 0, 0);
        endedByClose = ui::PumpUntil([&] { return dlg.IsEnded(); }, 2000);
        if (!endedByClose) dlg.EndDialog(IDCANCEL);
    };
    bool frameEnded = false;
    RunPage([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        frameWnd = frame.m_hWnd;
        AddDrive(page, 0, 1, 5);
        page.m_tiles[1]->m_crCustom = uimain::COLOR_PASS;
        page.SendMessage(WM_SHOW_MP_DETAIL, 1, 0);
        frameEnded = frame.IsEnded();
    });
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(endedByClose);
    EXPECT_TRUE(frameEnded);
}

// The test description opens only with its password: unset, the empty one;
// a wrong one makes the next try wait a second, five in a row a minute.
TEST_F(PageControlsTest, TestDescriptionPassword) {
    plat::FakeClock clock(1000000, false);
    plat::ScopedClock scoped(clock);
    RunPage([&](CMainFramDlg&, CPelmoraDlg& page) {
        std::string typed = "secret";
        int asked = 0;
        page.m_askPassword = [&]() -> std::optional<std::string> {
            ++asked;
            return typed;
        };
        EXPECT_FALSE(page.UnlockTestDescribe()) << "no password set: only the empty one opens";
        clock.Advance(1000);
        typed = "";
        EXPECT_TRUE(page.UnlockTestDescribe()) << "no password set means the empty password";
        page.m_editTestDescribe.ModifyStyle(0, ui::ES_READONLY);
        typed = "secret";
        ASSERT_TRUE(SetTestDescribePassWord("secret"));
        EXPECT_EQ(PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini"))
                      .GetString("OPTION", "TEST_DESCRIBE_PASS_WORD", "")
                      .rfind("$y$", 0),
                  0u)
            << "kept hashed";
        typed = "wrong";
        EXPECT_FALSE(page.UnlockTestDescribe());
        typed = "secret";
        int const askedBefore = asked;
        EXPECT_FALSE(page.UnlockTestDescribe()) << "within the second after a failure";
        EXPECT_EQ(asked, askedBefore) << "not even asked";
        ASSERT_FALSE(backend.Boxes().empty());
        EXPECT_EQ(backend.Boxes().back().text, "Wrong password: try again in 1 s.") << "the language table's text";
        clock.Advance(1000);
        EXPECT_TRUE(page.UnlockTestDescribe());
        EXPECT_FALSE(page.m_editTestDescribe.GetStyle() & ui::ES_READONLY);

        typed = "wrong";
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(page.UnlockTestDescribe());
            clock.Advance(1000);
        }
        typed = "secret";
        clock.Advance(57000);
        EXPECT_FALSE(page.UnlockTestDescribe()) << "a minute after the fifth";
        EXPECT_EQ(backend.Boxes().back().text, "Wrong password: try again in 2 s.");
        ASSERT_TRUE(Conf()->SetLaguageType(3));
        EXPECT_FALSE(page.UnlockTestDescribe());
        EXPECT_EQ(backend.Boxes().back().text,
                  "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\xA3\xAC\xC7\xEB 2 \xC3\xEB\xBA\xF3\xD6\xD8\xCA\xD4\xA1\xA3")
            << "in the operator's language";
        ASSERT_TRUE(Conf()->SetLaguageType(1));
        clock.Advance(2000);
        EXPECT_TRUE(page.UnlockTestDescribe());

        // Enter saves and locks the text again.
        page.m_editTestDescribe.SetWindowText("K9 lot 7");
        MSG enter{page.m_editTestDescribe.m_hWnd, WM_KEYDOWN, VK_RETURN, 0, 0};
        EXPECT_TRUE(page.PreTranslateMessage(&enter));
        EXPECT_EQ(Conf()->GetTestDescribe(), "K9 lot 7");
        EXPECT_TRUE(page.m_editTestDescribe.GetStyle() & ui::ES_READONLY);
    });
}

}  // namespace
