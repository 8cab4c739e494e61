// The MP detail window as the operator reaches it: a drive on a port of the
// Main page, its run under way, a right-click on its tile opens the window;
// the run's final code arriving while it is open reaches its edits. Captured
// to mp-detail-running.png and mp-detail-failed.png; the tile menu of an
// idle port opens its disk detail window (disk-detail.png).
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/SettingConf.h"
#include "drivewatch/DiskInfo.h"
#include "platform/message.h"
#include "production/ProgressReport.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ProgressNotices.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/main/PortProgress.h"
#include "ui/result/DiskDetailDlg.h"
#include "ui/result/MPDetailInfoDlg.h"
#include "ui/wx/WxBackend.h"

namespace {

void Send(CPelmoraDlg& page, const testsupport::ProgressNotice& n) {
    page.SendMessage(WM_MP_STATUS, reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
}

class MpDetailCaptureTest : public testsupport::ToolTreeTest {
protected:
    // A drive on the port of the page, its run under way: started as Start
    // sets it up, its steps then as the flow sends them.
    static void RunOnPort(CPelmoraDlg& page, BYTE disk, BYTE port) {
        _STR_DISK_INFO drive;
        InitDiskInfo(drive, disk);
        drive.diskPortNo = port;
        drive.chMap[0] = 0;
        for (int ce = 0; ce < 2; ++ce) {
            drive.ceMap[0][ce] = 0;
            std::strcpy(drive.flashId[0][ce], "2CC40832A600");
        }
        page.OnDiskEvent(reinterpret_cast<WPARAM>(&drive), 0);
        if (!page.m_progress) {
            page.m_progress = std::make_unique<uimain::CPortProgress>(
                [&page](int p) { return page.m_tiles[static_cast<std::size_t>(p)].get(); });
        }
        Send(page, testsupport::StartNotice(disk, 100, 0, 70));
        Send(page, testsupport::ScanNotice(disk, 0, _STR_RDT_STATISTIC{}, 70, 72));
        Send(page, testsupport::TableNotice(disk, 1, 2097152u * 480u, 0, 72, 90));
        Send(page, testsupport::WriteTableNotice(disk, 1, "SN0001", 90, 99, 0, 1, 0));
    }

    // Pixels of the window that are not its background, captured again
    // until there are some.
    int Capture(uiwx::CWxBackend& backend, ui::CWnd& dlg, const std::string& name) {
        int drawn = 0;
        testwx::RunUntil([&] {
            wxImage image;
            if (!uiwx::GrabFromScreen(backend, dlg, image)) return false;
            const char* dir = std::getenv("STATION_CAPTURE_DIR");
            image.SaveFile(std::string(dir ? dir : ".") + "/" + name + ".png", wxBITMAP_TYPE_PNG);
            for (int y = 0; y < image.GetHeight(); ++y)
                for (int x = 0; x < image.GetWidth(); ++x)
                    if (RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) != RGB(240, 240, 240)) ++drawn;
            return drawn > 0;
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        return drawn;
    }
};

TEST_F(MpDetailCaptureTest, RightClickOnARunningTileOpensTheMpWindowAndTheTileMenuTheDiskWindow) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    d.WriteSettings(root);
    CSettingConf::ReleaseInstance();
    Conf()->SetPortNum(0);
    Conf()->SetLaguageType(1);
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv",
                   "ErrCode,Describe,Explanation,Suggestion\r\n"
                   "8801,Table,Write table failed,1\xA1\xA2" "Check the flash2\xA1\xA2" "Retry\r\n");
    ASSERT_TRUE(testwx::StartWx("mp-detail"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    int running = 0, failed = 0, opened = 0, diskDrawn = 0;
    std::string caption, status, info, diskCaption, firstBadCaption, cell;
    {
        uiwx::CWxBackend backend;
        CMainFramDlg frame;
        constexpr BYTE kDisk = 3, kPort = 1;
        CPelmoraDlg* page = nullptr;
        backend.SetModalHook([&](ui::CWnd& dlg) {
            if (auto* disk = dynamic_cast<CDetailInfoDlg*>(&dlg)) {
                diskCaption = dlg.GetWindowText();
                firstBadCaption = disk->Page()->GetDlgItem(DeviceDetailInfoDlg::IDC_FIRST_BAD_CAPTION)->GetWindowText();
                cell = disk->Page()->m_cells[CDeviceSummary::Cell(0, 1, 0)].GetWindowText();
                diskDrawn = Capture(backend, dlg, "disk-detail");
                dlg.PostMessage(WM_CLOSE);
                return;
            }
            if (&dlg != &frame) {
                ++opened;
                caption = dlg.GetWindowText();
                running = Capture(backend, dlg, "mp-detail-running");
                // The run fails while the window is open.
                auto b = std::make_shared<MpResultBlock>();
                std::memset(b.get(), 0, sizeof(MpResultBlock));
                b->wFirstErrNo = 8801;
                std::strcpy(b->szText, "[8801:8801:Table]");
                Send(*page, testsupport::MakeNotice(MP_STEP_RESULT, kDisk, 0, b, 100, 100));
                ui::CWnd* statusEdit = dlg.GetDlgItem(CMPDetailInfoDlg::IDC_STATUS);
                testwx::RunUntil([&] { return statusEdit->GetWindowText().find("8801") != std::string::npos; });
                failed = Capture(backend, dlg, "mp-detail-failed");
                status = statusEdit->GetWindowText();
                info = dlg.GetDlgItem(CMPDetailInfoDlg::IDC_INFO)->GetWindowText();
                dlg.PostMessage(WM_CLOSE);
                return;
            }
            page = frame.MainPage();
            ASSERT_NE(page, nullptr);
            RunOnPort(*page, kDisk, kPort);
            ui::CWnd* tile = page->m_tiles[kPort].get();
            ASSERT_TRUE(tile && tile->m_hWnd);
            // The operator's right-click on the tile; the window runs
            // modally inside it.
            tile->PostMessage(WM_RBUTTONDOWN, 0, 0);
            testwx::RunUntil([&] { return opened > 0; });
            // The run has ended: the tile menu opens the drive's disk detail window.
            page->SendMessage(WM_SHOW_MP_DETAIL, kPort, 0);
            testwx::RunUntil([&] { return !diskCaption.empty(); });
            frame.EndDialog(IDCANCEL);
        });
        frame.DoModal();
        backend.SetModalHook({});
        uiwx::RunFor(100);
    }
    wxEntryCleanup();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(caption, "MP Info[Port-2]");
    EXPECT_GT(running, 0);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(status, "(8801):Write table failed");
    EXPECT_NE(info.find("<< Write Table Fail Result >>"), std::string::npos) << info;
    EXPECT_NE(info.find("CE1\tFail\t"), std::string::npos) << info;
    EXPECT_EQ(diskCaption, "Disk Detail Info[Port - 2]");
    EXPECT_EQ(firstBadCaption, "Orig Bad") << "a drive that cannot be read";
    EXPECT_EQ(cell, "2C");
    EXPECT_GT(diskDrawn, 0);
    EXPECT_NE(info.find("\r\nSuggest:\r\n1\xA1\xA2" "Check the flash\r\n2\xA1\xA2Retry\r\n"), std::string::npos) << info;
}

// Ports that report their steps without pause keep the UI thread busy: the
// window opened by a right-click on a running tile still draws itself while
// they go on, and a second right-click on the tile brings the open window
// back to the front instead of opening another.
TEST_F(MpDetailCaptureTest, WindowDrawsAndIsNotStackedWhilePortsFloodTheUiThread) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    d.WriteSettings(root);
    CSettingConf::ReleaseInstance();
    Conf()->SetPortNum(0);
    ASSERT_TRUE(testwx::StartWx("mp-detail-flood"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    int opened = 0, drawn = 0;
    bool drawnWhileFlooding = false, raised = false;
    std::atomic<bool> stop{false};
    {
        uiwx::CWxBackend backend;
        CMainFramDlg frame;
        constexpr BYTE kDisk = 3, kPort = 1;
        CPelmoraDlg* page = nullptr;
        backend.SetModalHook([&](ui::CWnd& dlg) {
            if (&dlg != &frame) {
                if (++opened > 1) {
                    dlg.PostMessage(WM_CLOSE);  // a stacked window
                    return;
                }
                drawn = Capture(backend, dlg, "mp-detail-flood");
                drawnWhileFlooding = drawn > 0 && !stop;
                // The operator clicks the page, then the tile again.
                page->SetFocus();
                page->m_tiles[kPort]->PostMessage(WM_RBUTTONDOWN, 0, 0);
                raised = testwx::RunUntil([&] {
                    for (const ui::CWnd* f = ui::CWnd::GetFocus(); f; f = f->GetParent())
                        if (f == &dlg) return true;
                    return false;
                });
                dlg.PostMessage(WM_CLOSE);
                return;
            }
            page = frame.MainPage();
            ASSERT_NE(page, nullptr);
            RunOnPort(*page, kDisk, kPort);
            // The ports' notices: each sender waits for the UI thread to
            // handle its notice (about half a millisecond of the page's
            // work) and sends the next at once. The flood ends after a
            // minute whatever the UI thread did meanwhile.
            HWND const sink = plat::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
                auto const end = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
                while (std::chrono::steady_clock::now() < end) {
                }
                return 0;
            });
            std::vector<std::thread> ports;
            for (int p = 0; p < 24; ++p) {
                ports.emplace_back([&] {
                    auto const end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                    while (!stop && std::chrono::steady_clock::now() < end) plat::SendMessageA(sink, WM_USER, 0, 0);
                    stop = true;
                });
            }
            page->m_tiles[kPort]->PostMessage(WM_RBUTTONDOWN, 0, 0);
            testwx::RunUntil([&] { return opened > 0; }, 90000);
            stop = true;
            plat::DestroyWindow(sink);  // releases the senders that wait
            for (auto& t : ports) t.join();
            frame.EndDialog(IDCANCEL);
        });
        frame.DoModal();
        backend.SetModalHook({});
        uiwx::RunFor(100);
    }
    wxEntryCleanup();
    EXPECT_EQ(opened, 1) << "the second right-click opened a second window";
    EXPECT_GT(drawn, 0);
    EXPECT_TRUE(drawnWhileFlooding) << "the window was drawn only once the ports had stopped";
    EXPECT_TRUE(raised) << "the second right-click did not bring the window to the front";
}

}  // namespace
