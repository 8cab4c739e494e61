// The frame and the Main page on the headless backend, over a tool tree
// without the production libraries: pages and templates by port count,
// message routing to the page and the other pages, the parameter file label,
// titles, proportional resizing, the production summary and the page's small
// operations.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "platform/message.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ToolTree.h"
#include "threadmanage/IThreadManage.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/core/Headless.h"
#include "scan/RdtEvaluate.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/ResultText.h"

namespace {

using namespace mainres;

// Gives each test a fresh tool tree, port count setting 0 and a headless window backend. Most
// tests pass a body to RunFrame, so their checks run while the frame's windows exist and its
// messages are being dispatched.
class FrameTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        Conf()->SetPortNum(0);
    }

    // Runs a frame modally; body acts inside its modal loop, then it closes.
    INT_PTR RunFrame(const std::function<void(CMainFramDlg&)>& body) {
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd&) {
            body(frame);
            // An ASSERT that fails inside body returns from body alone, so this post still happens
            // and DoModal comes back instead of hanging the test.
            frame.PostMessage(WM_CLOSE);
        });
        return frame.DoModal();
    }

    // Writes through a temporary IIniFile on the same UI.conf the frame reads, so a test can
    // change a setting before a frame opens or while one is running.
    void UiConf(const std::string& section, const std::string& key, const std::string& value) {
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString(section, key, value);
    }

    // Tiles share ids with the start buttons of the last ports: count the statics.
    static int CountTiles(const CPelmoraDlg& page) {
        int n = 0;
        for (UINT id = IDC_TILE_FIRST; id < IDC_TILE_FIRST + 32; ++id) {
            const ui::CWnd* w = page.GetDlgItem(static_cast<int>(id));
            n += w && w->Kind() == "Static" ? 1 : 0;
        }
        return n;
    }

    static _STR_DISK_PARAM Record(BYTE port, BYTE disk) {
        _STR_DISK_PARAM rec;
        // The record starts uninitialised, so this call has to come before the two assignments;
        // the fields a test does not set then have their default values.
        InitDiskParam(&rec);
        rec.byPortNo = port;
        rec.byPhyDiskNo = disk;
        return rec;
    }

    ui::CHeadlessBackend backend;
};

TEST_F(FrameTest, PortCountSettingChoosesTemplatesTilesAndTabs) {
    struct Case {
        int portNum;
        bool binTab;
        UINT mainTemplate;
        int tiles;
        const char* paramId;
        const char* rdtResultId;
    };
    // Settings 0, 1 and 2 stand for 8, 16 and 24 ports. Setting 5 has no layout of its own and
    // must end up with the same 24 tiles and templates as 2. The BIN tab switch is independent of
    // the count, so both its values appear with the 24-port layout.
    for (const Case& c : {Case{0, false, 177, 8, "(152)", "(169)"}, Case{1, true, 176, 16, "(178)", "(192)"},
                          Case{2, false, 190, 24, "(178)", "(191)"}, Case{5, true, 190, 24, "(178)", "(191)"}}) {
        SCOPED_TRACE(c.portNum);
        Conf()->SetPortNum(static_cast<unsigned>(c.portNum));
        UiConf("UI", "IS_SHOW_BIN_CFG_DLG", c.binTab ? "True" : "False");
        RunFrame([&](CMainFramDlg& frame) {
            CPelmoraDlg* page = frame.MainPage();
            // Compares only the number of controls, which is enough to tell the templates apart as
            // long as their counts differ.
            EXPECT_EQ(page->Template().controls.size(), MainPageTemplate(c.mainTemplate).controls.size());
            EXPECT_EQ(page->m_byPortCount, c.tiles);
            EXPECT_EQ(CountTiles(*page), c.tiles);
            // Every port has its start button, and only those ports.
            EXPECT_NE(page->GetDlgItem(static_cast<int>(PORT_BUTTONS[static_cast<std::size_t>(c.tiles - 1)])), nullptr);
            // 24 is the largest layout, so there is no next port whose button could be looked up;
            // for 8 tiles this checks the button at index 8, for 16 the one at index 16.
            if (c.tiles < 24) {
                EXPECT_EQ(page->GetDlgItem(static_cast<int>(PORT_BUTTONS[static_cast<std::size_t>(c.tiles)])), nullptr);
            }
            EXPECT_NE(frame.ParameterPage()->GetWindowText().find(c.paramId), std::string::npos);
            EXPECT_NE(frame.RdtResultPage()->GetWindowText().find(c.rdtResultId), std::string::npos);
            EXPECT_EQ(frame.Tab().GetItemCount(), c.binTab ? 5 : 4);
            EXPECT_TRUE(page->IsWindowVisible());
            // The BIN page always has its window; without its tab it never shows.
            ASSERT_NE(frame.BinPage()->m_hWnd, nullptr);
            // Walks every tab there is, so the BIN page is checked as hidden even when the strip
            // has four tabs and nothing can select it.
            for (int tab = 0; tab < frame.Tab().GetItemCount(); ++tab) {
                frame.SelectTab(tab);
                EXPECT_EQ(frame.BinPage()->IsWindowVisible(), tab == TAB_BIN);
                EXPECT_EQ(page->IsWindowVisible(), tab == TAB_MAIN);
                // The page keeps its own visibility flag beside the window state; both have to
                // follow the selected tab.
                EXPECT_EQ(page->m_bPageVisible, tab == TAB_MAIN ? 1u : 0u);
            }
        });
    }
}

TEST_F(FrameTest, MessagesReachThePageAndKeepTheOtherPagesInStep) {
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        // A status message names a disk, but the production flags are kept by port. This record is
        // what lets the frame turn disk 3 into port 5, and the two numbers differ so that a mix-up
        // would show.
        page->m_diskParams[0] = Record(5, 3);  // port 5 holds disk 3
        page->m_calls.clear();
        HWND const h = frame.m_hWnd;

        _STR_UI_PROCESS_MSG status{};
        status.byDisk = 3;
        EXPECT_EQ(plat::SendMessageA(h, WM_MP_STATUS, reinterpret_cast<WPARAM>(&status), 0), 1);
        EXPECT_TRUE(frame.ParameterPage()->m_portInProduction.Get(5));
        EXPECT_TRUE(frame.RdtDetailPage()->m_inProduction.Get(5));
        // With port 5 in production the parameter file must not be saved, so the call reports
        // failure.
        EXPECT_FALSE(frame.ParameterPage()->SaveParamFile());

        // A drive no record holds changes no flag.
        _STR_UI_PROCESS_MSG stranger{};
        stranger.byDisk = 9;
        plat::SendMessageA(h, WM_MP_STATUS, reinterpret_cast<WPARAM>(&stranger), 0);
        // Port 0 would be set if a failed lookup were taken as port 0, and port 9 if the disk
        // number were used as the port.
        EXPECT_FALSE(frame.ParameterPage()->m_portInProduction.Get(0));
        EXPECT_FALSE(frame.ParameterPage()->m_portInProduction.Get(9));

        // A port byte of 32 or more is forwarded and clears nothing; port 5 is cleared.
        EXPECT_EQ(plat::SendMessageA(h, WM_PORT_DONE, 0, 0x1FF), 1);
        EXPECT_TRUE(frame.ParameterPage()->m_portInProduction.Get(5));
        // The run moved the set's first serial on: the Parameter page shows it.
        PublicW32::IIniFile(CSettingConf::GetInstance()->GetCfgPath())
            .WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000777");
        // The serial is written to the settings file just before, so the value in the edit field
        // can only come from the page reading it again on this message.
        EXPECT_EQ(plat::SendMessageA(h, WM_PORT_DONE, 0, 0x105), 1);
        EXPECT_FALSE(frame.ParameterPage()->m_portInProduction.Get(5));
        EXPECT_EQ(frame.ParameterPage()->m_edBeginSerial.GetWindowText(), "AA0000000777");
        EXPECT_FALSE(frame.RdtDetailPage()->m_inProduction.Get(5));

        // Disk lists go to the result and parameter pages after a full scan or refresh only.
        plat::SendMessageA(h, WM_DISK_EVENT, 0, DISK_EVENT_RESCAN_DONE);
        // No update yet: the rescan event alone does not pass the list on. The two events that
        // follow bring the counter to 2, one for each.
        EXPECT_EQ(frame.RdtDetailPage()->m_nListUpdates, 0);
        plat::SendMessageA(h, WM_DISK_EVENT, 0, DISK_EVENT_SCAN_DONE);
        plat::SendMessageA(h, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
        EXPECT_EQ(frame.RdtDetailPage()->m_nListUpdates, 2);
        EXPECT_EQ(frame.RdtResultPage()->m_nListUpdates, 2);
        // The parameter page gets all 32 records, also those without a drive, whereas the result
        // pages get a filtered list.
        ASSERT_EQ(frame.ParameterPage()->m_disks.size(), 32u);
        EXPECT_EQ(frame.ParameterPage()->m_disks[0].byPortNo, 5);
        // The result pages keep the records of located ports only.
        ASSERT_FALSE(frame.RdtResultPage()->m_disks.empty());
        EXPECT_EQ(frame.RdtResultPage()->m_disks[0].byPhyDiskNo, 3);
        for (const _STR_DISK_PARAM& d : frame.RdtResultPage()->m_disks) EXPECT_NE(d.byPortNo, 0xFF);

        // A simulated drive's record goes to the parameter page alone.
        _STR_DISK_PARAM vdisk = Record(0, 7);
        // The answer comes only after the pages have taken the record, so a record on the stack is
        // fine here. The parameter page's list of 32 is replaced by this single entry.
        EXPECT_EQ(plat::SendMessageA(h, WM_VDEVICE_UP, reinterpret_cast<WPARAM>(&vdisk), 0), 1);
        ASSERT_EQ(frame.ParameterPage()->m_disks.size(), 1u);
        EXPECT_EQ(frame.ParameterPage()->m_disks[0].byPhyDiskNo, 7);

        // Answers and forwards of the remaining messages, each with words its
        // handler can take (no controller window, a copy of a kind nothing stores).
        std::int32_t const kindNone = 3;
        // Big enough for the leading 32-bit kind plus four zero bytes. The kind is copied in with
        // memcpy because a char array need not be aligned for an int.
        char payload[8] = {};
        std::memcpy(payload, &kindNone, sizeof kindNone);
        COPYDATASTRUCT cds{0, sizeof payload, payload};
        auto const cdsWord = reinterpret_cast<LPARAM>(&cds);
        struct Fwd {
            UINT msg;
            WPARAM w;
            LPARAM l;
            LRESULT answer;
            const char* handler;
        };
        // Each row gives the message, its two words, the answer the frame must return and the
        // handler the page must record. The words 11 and 22 differ so that swapped arguments would
        // show. WM_REMOTE_MODE, WM_REMOTE_POLL and WM_OUTPUT_DMP are answered with 0, the rest
        // with 1.
        const Fwd fwd[] = {{WM_VDEVICE_DOWN, 11, 22, 1, "OnVDeviceDown"},
                           {WM_ALL_PORTS_DONE, 11, 22, 1, "OnAllPortsDone"},
                           {WM_REMOTE_REGISTER, 0, 22, 1, "OnRemoteRegister"},
                           {WM_REMOTE_RESET_VDEVICE, 11, 22, 1, "OnRemoteResetVDevice"},
                           {WM_REMOTE_START, 11, 22, 1, "OnRemoteStart"},
                           {WM_REMOTE_STOP, 11, 22, 1, "OnRemoteStop"},
                           {WM_REMOTE_MODE, 11, 22, 0, "OnRemoteMode"},
                           {WM_REMOTE_POLL, 11, 22, 0, "OnRemotePoll"},
                           {WM_COPYDATA, 11, cdsWord, 1, "OnCopyData"},
                           {WM_OUTPUT_DMP, 11, 22, 0, "OnOutputDmp"}};
        // Calls recorded by the messages above would otherwise come first in the list and shift
        // the comparison by index.
        page->m_calls.clear();
        for (const Fwd& f : fwd) EXPECT_EQ(plat::SendMessageA(h, f.msg, f.w, f.l), f.answer) << f.handler;
        // The reset's own detach and attach are handlers of their own; a
        // batch's end refreshes the side panel on its way.
        std::vector<PageCall> calls;
        for (const PageCall& c : page->m_calls) {
            if (c.handler == "UpdateBasicInfo") continue;
            // Keeps the OnVDeviceDown call that carries the 11 sent from the table; the one made
            // by the reset carries another word and is dropped. OnVDeviceUp is not in the table at
            // all, so it is always dropped.
            if (c.handler != "OnVDeviceDown" || c.wParam == 11) {
                if (c.handler != "OnVDeviceUp") calls.push_back(c);
            }
        }
        // An ASSERT, because the loop below indexes calls by the table's positions. Equal sizes
        // also show that nothing was forwarded twice.
        ASSERT_EQ(calls.size(), std::size(fwd));
        for (std::size_t i = 0; i < std::size(fwd); ++i) {
            EXPECT_EQ(calls[i], (PageCall{fwd[i].handler, fwd[i].w, fwd[i].l}));
        }
        // Puts the filtered list back, so the size check after the next two messages starts from
        // exactly the table's count.
        page->m_calls = calls;
        EXPECT_EQ(plat::SendMessageA(h, WM_MP_STARTED, 0, 0), 1);
        EXPECT_EQ(plat::SendMessageA(h, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), 1);
        EXPECT_EQ(page->m_bDeviceChanged, 1u);
        EXPECT_EQ(page->m_calls.size(), std::size(fwd));  // neither is a recorded handler

        // WM_COMM_SEND: answered 0, nothing sent for a buffer not starting with 0.
        char buffer[32] = "X\0\0\0\0\0\0\0\0text";
        EXPECT_EQ(plat::SendMessageA(h, WM_COMM_SEND, reinterpret_cast<WPARAM>(buffer), 0), 0);
        // A null buffer gets the same answer, 0, so the handler has to test the pointer before it
        // looks at the first byte.
        EXPECT_EQ(plat::SendMessageA(h, WM_COMM_SEND, 0, 0), 0);
    });
}

TEST_F(FrameTest, ParameterFileLabelShowsTheNameUpToItsLastDot) {
    PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "IS_SHOW_FRAM_CFG", "True");
    // Two dots on purpose: cutting at the first one would give base, cutting at the last gives
    // base.old. The folder part and its backslashes must go as well.
    UiConf("CFG", "CFG_PATH", "D:\\cfg\\base.old.conf");
    RunFrame([&](CMainFramDlg& frame) {
        ui::CWnd* label = frame.GetDlgItem(IDC_PARAM_FILE_LABEL);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetWindowText(), "base.old");
        UiConf("CFG", "CFG_PATH", "D:\\other\\next.conf");
        // The label does not watch the file; it reads UI.conf again when this message arrives.
        EXPECT_EQ(frame.SendMessage(WM_PARAM_FILE_CHANGE), 1);
        EXPECT_EQ(label->GetWindowText(), "next");
        // With the switch off the label keeps what it shows.
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "IS_SHOW_FRAM_CFG", "False");
        UiConf("CFG", "CFG_PATH", "D:\\other\\third.conf");
        frame.SendMessage(WM_PARAM_FILE_CHANGE);
        EXPECT_EQ(label->GetWindowText(), "next");
    });
}

TEST_F(FrameTest, TitleCarriesControllerCodeAndVersionSuffix) {
    struct Case {
        int mcu;
        const char* suffix;
        const char* ending;
    };
    // The controller type chooses the name, and a suffix is added in brackets. An empty suffix and
    // the suffix 0 both add nothing, while B2 becomes [B2]. Type 9 is unknown and still gives a
    // title, with an error text in place of the name.
    for (const Case& c : {Case{3, "", "  -- VaqTarqXT"}, Case{0, "0", "  -- VaqYorl"}, Case{5, "B2", "  -- VaqPellHC[B2]"},
                          Case{9, "x", "  -- VaqError Type[x]"}}) {
        Conf()->SetMcuType(c.mcu);
        root.WriteFile("UserCfg/Setting.ini", std::string("[OPTION]\r\nVERSION_SUFFIX=") + c.suffix + "\r\n");
        std::string const title = BuildMainTitle();
        // Must stop the test, because with a title shorter than the ending the subtraction below
        // would wrap around and substr would throw.
        ASSERT_GE(title.size(), std::string(c.ending).size());
        EXPECT_EQ(title.substr(title.size() - std::string(c.ending).size()), c.ending) << title;
        // rfind with position 0 can only match at the start, so this is a prefix test; the title
        // has to open with the running program's name.
        EXPECT_EQ(title.rfind("test_uimain ", 0), 0u) << title;
    }
}

TEST_F(FrameTest, DoublingTheFrameDoublesOffsetsAndThePagesFollowTheTab) {
    RunFrame([&](CMainFramDlg& frame) {
        ui::CRect f;
        frame.GetWindowRect(&f);
        ui::CRect tab0;
        frame.Tab().GetWindowRect(&tab0);
        // Another page than the Main page is in front, so the checks below show that resizing lays
        // out the selected page and does not bring the Main page back.
        frame.SelectTab(TAB_RDT_RESULT);
        frame.MoveWindow({f.left, f.top, f.left + 2 * f.Width(), f.top + 2 * f.Height()});
        // Sent by hand so that the layout has run when the call returns; the rectangles are read
        // right after it.
        frame.SendMessage(WM_SIZE, 0, 0);
        ui::CRect tab;
        frame.Tab().GetWindowRect(&tab);
        // The right and bottom offsets from the frame's edges double too.
        EXPECT_EQ(tab.left, 2 * tab0.left);
        EXPECT_EQ(tab.top, 2 * tab0.top);
        // Doubling a margin means that the tab's right edge does not simply double its width: a
        // gap of 10 to the frame's edge becomes 20. The same holds at the bottom.
        EXPECT_EQ(2 * f.Width() - tab.right, 2 * (f.Width() - tab0.right));
        EXPECT_EQ(2 * f.Height() - tab.bottom, 2 * (f.Height() - tab0.bottom));
        ui::CRect page;
        frame.RdtResultPage()->GetWindowRect(&page);
        // The page fills the tab below its strip of labels. The strip keeps its fixed height at
        // both sizes, so only the right and bottom edges follow the tab.
        EXPECT_EQ(page, (ui::CRect{0, ui::CTabCtrl::ITEM_HEIGHT, tab.Width(), tab.Height()}));
        EXPECT_TRUE(frame.RdtResultPage()->IsWindowVisible());
        EXPECT_FALSE(frame.MainPage()->IsWindowVisible());
        // Minimised: nothing moves.
        frame.MoveWindow(f);
        // The frame has already been moved back to its first size here, so a handler that ignored
        // the minimised flag would shrink the tab again. The variable page now holds the tab's
        // rectangle, which must equal the doubled one.
        frame.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
        frame.Tab().GetWindowRect(&page);
        EXPECT_EQ(page, tab);
    });
}

TEST_F(FrameTest, DoublingThePageDoublesChildOffsetsAndRecordedFonts) {
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        page->m_editTestDescribe.SetTextFont(10, 20, 700);
        // Records positions and fonts as the base for later scaling. It has to follow the font
        // change, or the new font would not be part of what is scaled, and come before the resize,
        // which is measured against it.
        page->SaveLayout();
        ui::CRect p;
        page->GetWindowRect(&p);
        // Taken in screen coordinates for both the field and the page; subtracting the page's
        // corner gives offsets that do not depend on where the frame stands.
        ui::CRect const edit0 = ScreenRect(page->m_editTestDescribe);
        ui::CRect const page0 = ScreenRect(*page);
        page->MoveWindow({p.left, p.top, p.left + 2 * p.Width(), p.top + 2 * p.Height()});
        page->SendMessage(WM_SIZE, 0, 0);
        ui::CRect const edit = ScreenRect(page->m_editTestDescribe);
        ui::CRect const page1 = ScreenRect(*page);
        EXPECT_EQ(edit.left - page1.left, 2 * (edit0.left - page0.left));
        EXPECT_EQ(edit.top - page1.top, 2 * (edit0.top - page0.top));
        EXPECT_EQ(page1.right - edit.right, 2 * (page0.right - edit0.right));
        EXPECT_EQ(page1.bottom - edit.bottom, 2 * (page0.bottom - edit0.bottom));
        ASSERT_NE(page->m_editTestDescribe.GetFont(), nullptr);
        // Width goes from 10 to 20 and height from 20 to 40 with the page, but the weight stays
        // 700, since boldness is not a length.
        EXPECT_EQ(page->m_editTestDescribe.GetFont()->Spec().width, 20);
        EXPECT_EQ(page->m_editTestDescribe.GetFont()->Spec().height, 40);
        EXPECT_EQ(page->m_editTestDescribe.GetFont()->Spec().weight, 700);
    });
}

TEST_F(FrameTest, PortCountChangeRebuildsEveryPageAndShowsTheMainPage) {
    RunFrame([&](CMainFramDlg& frame) {
        frame.SelectTab(TAB_RDT_DETAIL);
        frame.ParameterPage()->m_nFlashUpdates = 99;  // marks the old page
        Conf()->SetPortNum(2);
        // Sent, not posted, so all pages have been rebuilt when the call returns. Page pointers
        // taken before it must not be used afterwards; the checks below ask the frame for each
        // page again.
        EXPECT_EQ(frame.SendMessage(WM_PORT_NUM_CHANGE), 1);
        EXPECT_EQ(frame.PortCount(), 24);
        EXPECT_EQ(CountTiles(*frame.MainPage()), 24);
        EXPECT_EQ(frame.ParameterPage()->m_nFlashUpdates, 0);
        EXPECT_NE(frame.ParameterPage()->GetWindowText().find("(178)"), std::string::npos);
        EXPECT_TRUE(frame.MainPage()->IsWindowVisible());
        EXPECT_FALSE(frame.RdtDetailPage()->IsWindowVisible());
        // The rebuild shows the Main page without moving the tab strip's selection, so strip and
        // visible page differ at this point.
        EXPECT_EQ(frame.Tab().GetCurSel(), TAB_RDT_DETAIL);
    });
}

// The frame keeps its place at every port count: the window, the tab strip
// and the pages stand where they stood before the change, also in a window
// the operator made larger.
TEST_F(FrameTest, PortCountChangeKeepsTheFrameInItsPlace) {
    RunFrame([&](CMainFramDlg& frame) {
        // Reads the frame, the tab strip and the Main page in that order. The page is fetched anew
        // on each call because a port count change replaces it.
        auto rects = [&] {
            std::vector<ui::CRect> r(3);
            frame.GetWindowRect(&r[0]);
            frame.Tab().GetWindowRect(&r[1]);
            frame.MainPage()->GetWindowRect(&r[2]);
            return r;
        };
        auto shown = [](const std::vector<ui::CRect>& r) {
            std::string text;
            for (const ui::CRect& c : r)
                text += " (" + std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.right) +
                        "," + std::to_string(c.bottom) + ")";
            return text;
        };
        // The first pass uses the frame as it opened; the second makes it 120 larger each way, so
        // a rebuild that fell back to the template's size would show.
        for (int grown : {0, 120}) {
            if (grown) {
                ui::CRect w;
                frame.GetWindowRect(&w);
                frame.MoveWindow({w.left, w.top, w.right + grown, w.bottom + grown}, true);
                ui::PumpPending();  // the frame lays its children out again
            }
            // Taken once for all three settings, so a small shift on each change would add up and
            // be seen, not be hidden by a new baseline.
            auto const before = rects();
            // The frame starts at setting 0, so 2, 1, 0 is a real change at each step and leaves 0
            // for the second pass.
            for (unsigned setting : {2u, 1u, 0u}) {
                SCOPED_TRACE(setting);
                Conf()->SetPortNum(setting);
                ASSERT_EQ(frame.SendMessage(WM_PORT_NUM_CHANGE), 1);
                auto const after = rects();
                EXPECT_TRUE(after == before) << "before" << shown(before) << ", after" << shown(after);
            }
        }
    });
}

TEST_F(FrameTest, LocateTypeSelectsTheLocationItem) {
    Conf()->SetLaguageType(1);
    root.WriteFile("UI_3/language/language_en.ini",
                   "[LANGUAGETEXT]\r\nORDER_LOCATE=By order\r\nHUB_LOCATE=By hub\r\nCLEAR_CFG=Clear\r\nSTART=Go\r\n");
    // Pairs of location type and expected selection: type 4 selects item 0, type 3 item 1, and
    // types 1 and 7 select nothing, which the combo reports as -1. All three items are present in
    // each case.
    for (const auto& c : {std::pair{4, 0}, std::pair{3, 1}, std::pair{1, -1}, std::pair{7, -1}}) {
        const int type = c.first, sel = c.second;
        Conf()->SetLocateType(static_cast<unsigned>(type));
        RunFrame([&](CMainFramDlg& frame) {
            CPelmoraDlg* page = frame.MainPage();
            EXPECT_EQ(page->m_comboLocate.GetCurSel(), sel) << type;
            EXPECT_EQ(page->m_comboLocate.GetCount(), 3);
            // By hub and Go exist only in the language file written above, so they show that the
            // texts were read for language 1 and not taken from the template.
            EXPECT_EQ(page->m_comboLocate.GetLBText(1), "By hub");
            EXPECT_EQ(page->GetDlgItem(IDC_START)->GetWindowText(), "Go");
            EXPECT_EQ(page->m_comboLanguage.GetCurSel(), 1);
        });
    }
}

TEST_F(FrameTest, ControllerTypeGivesLibraryPathModelAndChipRange) {
    struct Case {
        int mcu;
        const char* folder;
        const char* model;
        int low, high;
    };
    // For a known type the path contains that type's folder and the library name. Types 6 and -1,
    // one past the known range and one below it, give an empty path, the error name and the chip
    // range 79 to 79, the same range as type 0.
    for (const Case& c : {Case{0, "\\U2\\Dll\\", "Yorl", 79, 79}, Case{1, "\\U3\\Dll\\", "Lorb", 16, 21},
                          Case{2, "\\emmc\\Dll\\", "Xarn", 45, 49}, Case{4, "\\ssd\\Dll\\", "Vosk", 58, 69},
                          Case{6, nullptr, "Error Type", 79, 79}, Case{-1, nullptr, "Error Type", 79, 79}}) {
        SCOPED_TRACE(c.mcu);
        std::string const path = CPelmoraDlg::SettingsDialogLibraryPath(c.mcu);
        if (c.folder) {
            EXPECT_NE(path.find(std::string(c.folder) + "Cestrow.dll"), std::string::npos) << path;
        } else {
            EXPECT_EQ(path, "");
        }
        EXPECT_EQ(CPelmoraDlg::GetMcuModelName(c.mcu), c.model);
        // Both are filled by reference and start at 0, a value no row expects, so a type that left
        // them unset would fail.
        std::int32_t low = 0, high = 0;
        CPelmoraDlg::GetChipTypeRange(c.mcu, low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
    // With an unknown type the page starts without the settings dialog; the
    // menu command then does nothing.
    Conf()->SetMcuType(9);
    RunFrame([&](CMainFramDlg& frame) {
        EXPECT_EQ(frame.MainPage()->m_hSettingsDialog, nullptr);
        // The command is sent with no settings dialog loaded; getting past this call is the check,
        // as there is no result to compare.
        frame.MainPage()->SendMessage(WM_COMMAND, ID_MENU_BOOT_CFG, 0);
    });
}

TEST_F(FrameTest, ProductionSummaryIsWrittenAtClose) {
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        page->m_nSuccessCount = 3;
        page->m_nFailCount = 1;
        page->m_dYield = 75.0;
        // A fixed time makes the file name predictable. tm_year counts from 1900 and tm_mon from
        // 0, so 124, 0 and 2 give 20240102, and the time adds 030405.
        std::tm local{};
        local.tm_year = 124;
        local.tm_mon = 0;
        local.tm_mday = 2;
        local.tm_hour = 3;
        local.tm_min = 4;
        local.tm_sec = 5;
        page->WriteProductionSummary(local);
    });
    std::string const text = root.ReadFile("UI_3/log/Brellum/Production_20240102030405.txt");
    // The three counters are printed as they were set on the page, the yield with two decimals:
    // 75.0 becomes 75.00%.
    EXPECT_EQ(text, "\r\n--\r\nProduction Result\r\n20240102030405 Pass:3 Fail:1 Yield:75.00%");
    // The close itself wrote one too, with the run's counts.
    int files = 0;
    // The folder may hold other logs, so only names that begin with Production_ are counted.
    for (const auto& e : std::filesystem::directory_iterator(root.HostPath("UI_3/log/Brellum"))) {
        files += e.path().filename().string().rfind("Production_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(FrameTest, SimulatedDriveModeStartsNoRefreshNorDriveTimer) {
    // Type 6 is the simulated drive mode, type 0 an ordinary one. Running both shows that the
    // timer and the device-change flag depend on the type, while the missing refresh and the
    // greyed buttons also hold for type 0.
    for (BYTE mpType : {BYTE{6}, BYTE{0}}) {
        ASSERT_TRUE(Conf()->SetMpType(mpType));
        RunFrame([&](CMainFramDlg& frame) {
            CPelmoraDlg* page = frame.MainPage();
            EXPECT_EQ(page->m_bDriveTimerStarted, mpType != 6);
            page->SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
            EXPECT_EQ(page->m_bDeviceChanged, mpType != 6 ? 1u : 0u);
            // Without a thread manager there is no Refresh, and production stays off.
            for (const PageCall& call : page->m_calls) EXPECT_NE(call.handler, "OnRefresh");
            EXPECT_FALSE(page->GetDlgItem(IDC_START)->IsWindowEnabled());
            EXPECT_FALSE(page->GetDlgItem(static_cast<int>(PORT_BUTTONS[0]))->IsWindowEnabled());
        });
    }
}

TEST_F(FrameTest, QrPictureFillsTheTopOfTheRightColumnWhenPresent) {
    ui::CBitmap red;
    red.Resize(4, 3, RGB(200, 0, 0));
    red.SetPixel(3, 2, RGB(0, 0, 200));  // the last pixel: the picture is stretched, not tiled
    // The run without a picture has to come first: once the file is saved it stays in the tool
    // tree for the next frame.
    for (bool present : {false, true}) {
        if (present) {
            ASSERT_TRUE(ui::SavePng(red, root.HostPath("DOVRA_QRCode.png")));
        }
        RunFrame([&](CMainFramDlg& frame) {
            CPelmoraDlg* page = frame.MainPage();
            page->Invalidate();
            page->UpdateWindow();
            ui::CRect g, l;
            page->GetDlgItem(IDC_RIGHT_GROUP)->GetWindowRect(&g);
            page->GetDlgItem(IDC_LABEL_LANGUAGE)->GetWindowRect(&l);
            int const bottom = l.top - 5;  // group top + 5 + (label top - group top - 10)
            const ui::CBitmap& s = page->Surface();
            // A point near the top left must be red only when the picture exists. With no file
            // both colour comparisons are false, which is also what present says.
            EXPECT_EQ(s.GetPixel(g.left + 4, g.top + 6) == RGB(200, 0, 0), present);
            // Near the bottom right corner the stretched picture shows its single blue pixel; a
            // tiled or unscaled 4 by 3 picture would not reach this point with that colour.
            EXPECT_EQ(s.GetPixel(g.right - 4, bottom - 1) == RGB(0, 0, 200), present);
            // One pixel below the computed bottom and one pixel inside the group's left edge lie
            // outside the picture, so together with the points above they pin its borders.
            EXPECT_NE(s.GetPixel(g.left + 4, bottom + 1), RGB(200, 0, 0));
            EXPECT_NE(s.GetPixel(g.left + 1, g.top + 6), RGB(200, 0, 0));
        });
    }
}

// A thread manager that records what the page asks of it.
class RecordingThreadManage : public IThreadManage {
public:
    // Ports in the order the page named them; the tests compare whole vectors, so a second call
    // for the same port would fail them.
    std::vector<BYTE> added, started, removed;
    std::array<bool, 32> running{};
    e_Bool StartProduction(BYTE port) override {
        started.push_back(port);
        // The remainder keeps the index inside the 32 flags whatever port number arrives.
        running[port % 32] = true;
        return 1;
    }
    // The flag drops at once, as no worker thread exists here. A test has to send the port's end
    // messages itself.
    e_Bool StopProduction(BYTE port) override {
        running[port % 32] = false;
        return 1;
    }
    e_Bool AddDisk(const _STR_DISK_INFO* info, std::string) override {
        added.push_back(info->diskPortNo);
        return 1;
    }
    void RemoveDisk(BYTE port) override { removed.push_back(port); }
    void RefreshDisk(const _STR_DISK_INFO*) override {}
    // Goes by the running flags, so a test can make the page see a busy station by setting one of
    // them directly.
    e_Bool IsAllIdle() override {
        for (bool r : running) {
            if (r) return 0;
        }
        return 1;
    }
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

// One drive through the page: accepted on port 2 (record, store, lock entry,
// thread manager, tile lines), started through Start (claimed, Start greyed),
// failed with 5012 (red tile, FAIL step, counters), given back at the port's
// end, Start back after the last port, then pulled (every entry gone).
TEST_F(FrameTest, DriveArrivesRunsFailsAndIsPulled) {
    // The drive's flash is listed and is the selected one, so Start takes it.
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    d.WriteSettings(root);
    // The files above are written first; dropping the settings object makes the next use build a
    // new one from them. The port count is set again afterwards, because the fixture set it on the
    // object that is now gone.
    CSettingConf::ReleaseInstance();
    Conf()->SetPortNum(0);
    RecordingThreadManage threads;
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        // The recorder outlives the frame because it is declared before RunFrame. The pointer is
        // cleared at the end of the body, so the closing frame does not ask it anything.
        page->m_pThreadManage = &threads;
        HWND const h = frame.m_hWnd;
        // Disk 21 on port 2: the record and lock are looked up by disk, the tile and thread
        // manager by port, so unequal numbers show which one was used.
        constexpr BYTE kDisk = 21;
        constexpr BYTE kPort = 2;
        _STR_DISK_INFO info;
        InitDiskInfo(info, kDisk);
        info.diskPortNo = kPort;
        info.rdtScanCode = 255;
        info.chMap[0] = 0;
        // Two chip enables on channel 0, both with the same flash id, are what the page has to
        // count as CE:2 in the tile.
        for (int ce : {0, 1}) {
            info.ceMap[0][ce] = 0;
            std::snprintf(info.flashId[0][ce], sizeof(info.flashId[0][ce]), "%s", "2CC40832A600");
        }
        plat::SendMessageA(h, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&info), DISK_EVENT_ACCEPTED);
        BYTE port = 0xFF;
        ASSERT_TRUE(page->FindPortOfDisk(kDisk, port));
        EXPECT_EQ(port, kPort);
        // The first accepted drive takes record 0, although its port is 2: the records are filled
        // in order of arrival, not by port.
        EXPECT_EQ(page->m_diskParams[0].tCeModel.byCeNum, 2);
        EXPECT_STREQ(page->m_diskParams[0].szFlashId, "2CC40832A600");
        ASSERT_TRUE(CDiskInfoMgr::GetInstance()->ReadSlot(kDisk).has_value());
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_FREE);
        EXPECT_EQ(threads.added, std::vector<BYTE>{kPort});
        ui::CProgressEdit& tile = *page->m_tiles[kPort];
        EXPECT_EQ(tile.m_strFlashId, "ID:2CC40832A600 / CE:2");
        EXPECT_NE(tile.m_strStatus.find(":Ready"), std::string::npos) << tile.m_strStatus;

        Conf()->SetIsParameterSave(1);
        page->SendMessage(WM_COMMAND, IDC_START, 0);
        EXPECT_EQ(threads.started, std::vector<BYTE>{kPort});
        // Start must claim the drive for production in the lock table, not only start the port, so
        // other activities find it taken.
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_MP);
        EXPECT_FALSE(page->GetDlgItem(IDC_START)->IsWindowEnabled());
        // Stop clears the port's flag in the recorder but leaves the lock as it was; the claim is
        // given back later, by WM_PORT_DONE.
        page->SendMessage(WM_COMMAND, IDC_STOP, 0);
        EXPECT_FALSE(threads.running[kPort]) << "Stop stops the running port";

        // A code followed directly by its text. The status message points to it through pData, and
        // since the message is sent and not posted, the block can live on the stack.
        struct {
            WORD code;
            char text[128];
        } block{5012, "[5012:5012:Erase fail]"};
        _STR_UI_PROCESS_MSG end{};
        end.nStepKind = 254;
        end.byDisk = kDisk;
        end.nFlag = 0;
        end.pData = &block;
        _STR_UI_PROGRESS progress{0, 10, 20, 0};
        plat::SendMessageA(h, WM_MP_STATUS, reinterpret_cast<WPARAM>(&end), reinterpret_cast<LPARAM>(&progress));
        // The run ended after the operator's Stop: stopped, not failed.
        EXPECT_EQ(tile.m_crCustom, uimain::COLOR_STOPPED);
        EXPECT_EQ(tile.m_strStep, uimain::kStoppedByOperator);
        // The error code is still shown in the status line, although the run counts as stopped and
        // not as failed.
        EXPECT_NE(tile.m_strStatus.find(":[5012]"), std::string::npos) << tile.m_strStatus;
        // The page writes into the sender's progress structure: none of the four values it was
        // given is 100, so this one was set while the message was handled.
        EXPECT_EQ(progress.byEnd, 100);
        EXPECT_EQ(page->m_nFailCount, 0u);
        EXPECT_EQ(page->m_counter.Stopped(), 1u);
        EXPECT_EQ(page->GetDlgItem(IDC_FAIL_COUNT)->GetWindowText(), "0");
        // The run's thread still holds the drive until the port is done.
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_MP);

        // Carries the port, not the disk; the page has to find the drive on port 2 to free the
        // lock of disk 21.
        plat::SendMessageA(h, WM_PORT_DONE, 0, kPort);
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_FREE);
        plat::SendMessageA(h, WM_ALL_PORTS_DONE, kDisk, 0);
        EXPECT_TRUE(page->GetDlgItem(IDC_START)->IsWindowEnabled());

        plat::SendMessageA(h, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&info), DISK_EVENT_REMOVED);
        EXPECT_FALSE(page->FindPortOfDisk(kDisk, port));
        // Pulled means no entry at all, which is a different answer from the free state checked
        // after the port's end.
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_NONE);
        EXPECT_EQ(threads.removed, std::vector<BYTE>{kPort});
        page->m_pThreadManage = nullptr;
    });
}

// Quit asks to end the program, in the operator's language, only when it
// would: while a port runs the frame's refusal tells of the run instead, and
// the program stays.
TEST_F(FrameTest, QuitAsksToEndTheProgramOnlyWhenNoPortRuns) {
    RecordingThreadManage threads;
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        page->m_pThreadManage = &threads;
        const struct {
            int language;
            const char* question;
        } cases[] = {{1, "Quit the program?"},
                     {2, "\xB4_\xB6\xA8\xCD\xCB\xB3\xF6\xB3\xCC\xCA\xBD\xA3\xBF"},  // 確定退出程式？
                     {3, "\xC8\xB7\xB6\xA8\xCD\xCB\xB3\xF6\xB3\xCC\xD0\xF2\xA3\xBF"}};  // 确定退出程序？
        for (const auto& c : cases) {
            SCOPED_TRACE(c.language);
            ASSERT_TRUE(Conf()->SetLaguageType(c.language));
            std::size_t const boxes = backend.Boxes().size();
            // Answers the next box with Cancel, so the frame stays open and the loop can ask again
            // in the next language.
            backend.ScriptBoxAnswer(IDCANCEL);
            page->SendMessage(WM_COMMAND, IDC_QUIT, 0);
            // Compared with the count taken before, because the backend keeps all boxes shown so
            // far; exactly one new box per press is allowed.
            ASSERT_EQ(backend.Boxes().size(), boxes + 1);
            EXPECT_EQ(backend.Boxes().back().text, c.question);
        }
        ASSERT_TRUE(Conf()->SetLaguageType(1));
        // Port 3 now counts as running, so the single box expected below is the refusal and not
        // the question to quit.
        threads.running[3] = true;
        std::size_t const boxes = backend.Boxes().size();
        page->SendMessage(WM_COMMAND, IDC_QUIT, 0);
        ui::PumpPending();  // the close the button posts
        threads.running[3] = false;  // so that the frame closes at the end whatever was shown
        page->m_pThreadManage = nullptr;
        EXPECT_FALSE(frame.IsEnded());
        ASSERT_EQ(backend.Boxes().size(), boxes + 1);
        EXPECT_EQ(backend.Boxes().back().text, "In production");
    });
}

// A drive that shows up for its figures only once the other drive of the
// pair has too (at most 5 s): reads one after another never meet.
class CMeetingCMD : public testsupport::CCountingCMD {
public:
    struct Meeting {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
    };
    explicit CMeetingCMD(Meeting& meeting) : m_meeting(meeting) {}
    // Counts this drive in, then waits until two have come. With reads one after another the first
    // waits its full 5 s with arrived at 1 and gets met = false; the second finds 2 at once and
    // gets true. That is why the test checks both drives.
    int IsRealDevice() override {
        std::unique_lock<std::mutex> lk(m_meeting.m);
        ++m_meeting.arrived;
        m_meeting.cv.notify_all();
        // The wait releases the mutex, so the other drive can enter and raise the count. It
        // returns the condition's value at the end, hence false after a timeout.
        met = m_meeting.cv.wait_for(lk, std::chrono::seconds(5), [this] { return m_meeting.arrived >= 2; });
        return 0;  // nothing further to read
    }
    // Written on the thread that reads the drive and checked on the test's thread, so it is
    // atomic.
    std::atomic<bool> met{false};

private:
    Meeting& m_meeting;
};

// Two drives announced at once, each by a sender of its own as the watcher's
// tests announce them: their figures are read side by side, and each sender
// gets its answer with the drive's tile already shown.
TEST_F(FrameTest, DrivesAnnouncedTogetherAreReadSideBySide) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    d.WriteSettings(root);
    CSettingConf::ReleaseInstance();
    Conf()->SetPortNum(0);
    RecordingThreadManage threads;
    CMeetingCMD::Meeting meeting;
    // The test owns both command objects. They are deleted after RunFrame, when the frame that
    // used them through the drive infos is gone.
    std::array<CMeetingCMD*, 2> cmds{new CMeetingCMD(meeting), new CMeetingCMD(meeting)};
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        page->m_pThreadManage = &threads;
        HWND const h = frame.m_hWnd;
        std::array<_STR_DISK_INFO, 2> infos;
        std::array<std::string, 2> shown;
        std::atomic<int> answered{0};
        // Fetched here, on the thread that will wait, so that a sender can wake that wait from its
        // own thread.
        const std::function<void()> wake = plat::ThreadWaker();
        std::vector<std::thread> senders;
        for (int i = 0; i < 2; ++i) {
            _STR_DISK_INFO& info = infos[i];
            InitDiskInfo(info, static_cast<BYTE>(21 + i));
            info.diskPortNo = static_cast<BYTE>(2 + i);
            info.rdtScanCode = 255;
            info.chMap[0] = 0;
            info.pCmd = cmds[i];
            for (int ce : {0, 1}) {
                info.ceMap[0][ce] = 0;
                std::snprintf(info.flashId[0][ce], sizeof(info.flashId[0][ce]), "%s", "2CC40832A600");
            }
            // The index is captured by value, since the loop moves on while the thread runs; the
            // arrays are used by reference and stay in place until both threads are joined.
            senders.emplace_back([&, i] {
                plat::SendMessageA(h, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&infos[i]), DISK_EVENT_ACCEPTED);
                shown[i] = page->m_tiles[2 + i]->m_strFlashId;  // read while the page waits for nothing
                // Raised before the wake, so the woken wait sees the new count when it tests its
                // condition.
                ++answered;
                wake();
            });
        }
        // The senders block until this thread has handled their messages, so it must pump while it
        // waits; a plain join here would never return. The 20 s limit leaves room for both 5 s
        // meetings to time out and report which drive was read alone.
        ASSERT_TRUE(plat::PumpingWait([&] { return answered.load() == 2; }, 20000));
        for (std::thread& t : senders) t.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(cmds[i]->met) << "drive " << i << " was read alone";
            EXPECT_EQ(shown[i], "ID:2CC40832A600 / CE:2") << "drive " << i << " shown before its answer";
        }
        for (int i = 0; i < 2; ++i) plat::SendMessageA(h, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&infos[i]), DISK_EVENT_REMOVED);
        page->m_pThreadManage = nullptr;
    });
    for (CMeetingCMD* c : cmds) delete c;
}

TEST(MainPageOperations, RdtReasonsSummaryAndCsvFields) {
    const char* const reasons[] = {"",
                                   "FAIL BLK OVER",
                                   "ERASE FAIL BLK OVER",
                                   "PROGRAM FAIL BLK OVER",
                                   "READ FAIL BLK OVER",
                                   "BAD BLOCK / LUN OVER",
                                   "TEMPERATURE ERROR",
                                   "RDT INFO CHECK FAIL",
                                   "BOOT BLK SCAN FAIL",
                                   "VDT ERROR",
                                   ""};
    // The table's index is the code. Code 0 and code 10, one past the last known reason, both give
    // an empty text.
    for (int code = 0; code <= 10; ++code) EXPECT_EQ(RdtFailReason(code), reasons[code]) << code;
    EXPECT_EQ(ProductionSummaryPath("20240102030405"), "\\UI_3\\log\\Brellum\\Production_20240102030405.txt");
    std::string line;
    // An empty field is written as one space, and the comma goes in front of a field once the line
    // holds something. So the line grows from a space to a space with ,a and then gets a comma and
    // another space.
    CPelmoraDlg::AppendCsvField(line, "");
    CPelmoraDlg::AppendCsvField(line, "a");
    CPelmoraDlg::AppendCsvField(line, "");
    EXPECT_EQ(line, " ,a, ");
}

TEST(MainPageOperations, RdtResultColumnsFromTheDetail) {
    std::vector<BYTE> detail(RdtSummary::SIZE, 0);
    // Stores a 32-bit value little-endian at the given offset, the byte order the columns are read
    // in.
    const auto put = [&](std::size_t at, DWORD v) { LeStore32(detail.data(), at, v); };
    put(RdtSummary::TOTAL, 9);
    put(RdtSummary::PROGRAM, 3);
    put(RdtSummary::ERASE, 2);
    put(RdtSummary::READ, 1);
    put(RdtSummary::ORIGINAL, 4);
    put(RdtSummary::VERDICT, 3);
    // 300 hours, 5 minutes and 7 seconds are 1080307 seconds. The hours keep only their low byte,
    // 300 - 256 = 44, so the column reads 44:5:7, without leading zeros.
    put(RdtSummary::SCAN_SECONDS, 300 * 3600 + 5 * 60 + 7);  // hours shown modulo 256
    detail[RdtSummary::VDT_COUNT] = 6;
    // Titles end with a comma and values do not: a title is appended with its comma behind it, a
    // value with its comma in front. Starting both strings this way keeps the columns aligned.
    std::string titles = "PortNo,", values = "0";
    CPelmoraDlg::AppendRdtDetailColumns(detail.data(), titles, values);
    EXPECT_EQ(titles,
              "PortNo,(RDT)错误代码,(RDT)Program Fail Connt,(RDT)Erase Fail Connt,(RDT)Read Fail Connt,"
              "(RDT)Original Bad Blk,(RDT)Total Fail Connt,(RDT)TIME 时间(分钟),VDT,(RDT)获取RDT结果,");
    // Verdict 3 is shown as 03 and again at the end as its reason text. Between them stand program
    // 3, erase 2, read 1, original 4, total 9, the time and the VDT count 6.
    EXPECT_EQ(values, "0,03,3,2,1,4,9,44:5:7,6,RDT FAIL : PROGRAM FAIL BLK OVER");

    // The buffer keeps its other counts, so the pass text follows from these two fields even
    // though the failure counts are not zero.
    put(RdtSummary::PASS, 1);
    put(RdtSummary::VERDICT, 0);
    titles.clear();
    values.clear();
    CPelmoraDlg::AppendRdtDetailColumns(detail.data(), titles, values);
    EXPECT_EQ(values.substr(0, 3), "00,");
    EXPECT_NE(values.find(",RDT PASS !"), std::string::npos);

    // A drive whose result cannot be read appends nothing.
    _STR_DISK_PARAM none{};
    none.byPhyDiskNo = 31;
    titles = "t";
    values = "v";
    // The function is called without a page or frame. On failure it must leave both strings as
    // they were, so that a caller can go on with the row it has built.
    EXPECT_FALSE(CPelmoraDlg::AppendRdtResultColumns(none, titles, values));
    EXPECT_EQ(titles, "t");
    EXPECT_EQ(values, "v");
}

}  // namespace
