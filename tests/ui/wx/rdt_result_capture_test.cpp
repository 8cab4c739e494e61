// The "RDT Result" tab of the frame on a (virtual) screen after a read of
// eight RDT-scanned drives, one of them gone: captured to rdt-result.png and
// probed for the green status boxes of the passed drives and the red one of
// the drive that could not be read. Then the "RDT Detail Result" tab after a
// read of the first drive, captured to rdt-detail.png.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdlib>
#include <string>

#include "tests/support/StationLibraries.h"
#include "tests/ui/readers/ReadersFixture.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/main/MainFramDlg.h"
#include "ui/result/RdtAllPortsDlg.h"
#include "ui/result/RdtDetailDlg.h"
#include "ui/wx/WxBackend.h"

namespace {

using readerstest::ReadersTest;

class RdtResultCaptureTest : public ReadersTest {
protected:
    // Captures the frame to the file until a pixel of the colour (and one
    // of the other) shows; the number of such pixels.
    static int CaptureCounting(uiwx::CWxBackend& backend, CMainFramDlg& frame, const std::string& name,
                               COLORREF colour, int* other = nullptr, COLORREF otherColour = 0) {
        int count = 0;
        testwx::RunUntil([&] {
            wxImage image;
            if (!uiwx::GrabFromScreen(backend, frame, image)) return false;
            const char* dir = std::getenv("STATION_CAPTURE_DIR");
            EXPECT_TRUE(image.SaveFile(std::string(dir ? dir : ".") + "/" + name, wxBITMAP_TYPE_PNG));
            count = 0;
            if (other != nullptr) *other = 0;
            for (int y = 0; y < image.GetHeight(); ++y) {
                for (int x = 0; x < image.GetWidth(); ++x) {
                    const COLORREF c = RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
                    if (c == colour) ++count;
                    if (other != nullptr && c == otherColour) ++*other;
                }
            }
            return count > 0 && (other == nullptr || *other > 0);
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        return count;
    }
};

TEST_F(RdtResultCaptureTest, TheTabShowsEachPortsResultAfterARead) {
    if (!StartScanned("B27A-4x2x2x2")) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    Conf()->SetPortNum(0);
    ASSERT_TRUE(testwx::StartWx("rdt-result"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    int green = 0, red = 0, detailGreen = 0;
    {
        uiwx::CWxBackend backend;
        CMainFramDlg frame;
        ASSERT_TRUE(frame.Create(nullptr));
        uiwx::RunFor(500);
        // The drives come after the frame, whose start opens the process's
        // drive table afresh.
        std::vector<std::shared_ptr<TarqSim::TarqSimDrive>> sims;
        std::vector<std::unique_ptr<CTarqCMD>> cmds;
        std::vector<_STR_DISK_PARAM> records;
        for (BYTE i = 0; i < 8; ++i) {
            const BYTE disk = static_cast<BYTE>(10 + i);
            sims.push_back(testsupport::MakeRdtScannedSimDrive(*scanned, static_cast<BYTE>(2 + i)));
            sims.back()->SetRunningCode("CODE");
            opener->AttachDisk(disk, sims.back());
            if (i == 5) sims.back()->SetGone(true);
            cmds.push_back(std::make_unique<CTarqCMD>());
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            b.byRetryCount = 1;
            ASSERT_EQ(cmds.back()->Init(&b), 1);
            _STR_DISK_PARAM r = rec;
            r.byPhyDiskNo = disk;
            r.byPortNo = i;
            r.pCmd = cmds.back().get();
            CDiskInfoMgr::GetInstance()->WriteSlot(r);
            CDiskLockMgr::GetInstance()->AddDisk(disk);
            records.push_back(r);
        }
        C8PRDTResultDlg* page = frame.RdtResultPage();
        page->UpdateDiskList(nullptr, records);
        frame.SelectTab(TAB_RDT_RESULT);
        uiwx::RunFor(300);
        page->GetDlgItem(C8PRDTResultDlg::IDC_SHOW_MP)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        page->GetDlgItem(C8PRDTResultDlg::IDC_SHOW_MP)->SendMessage(WM_LBUTTONUP, 0, 0);
        testwx::RunUntil([&] { return !page->IsReading(); }, 60000);
        ASSERT_FALSE(page->IsReading());
        EXPECT_EQ(page->m_status[0].GetWindowText(), "RDT Result: PASS");
        EXPECT_EQ(page->m_status[5].GetWindowText(), "Read RDT Failed");
        green = CaptureCounting(backend, frame, "rdt-result.png", C8PRDTResultDlg::kGreen, &red,
                                C8PRDTResultDlg::kRed);

        CRDTResultDlg* detail = frame.RdtDetailPage();
        detail->UpdateDiskList(nullptr, records);
        frame.SelectTab(TAB_RDT_DETAIL);
        uiwx::RunFor(300);
        detail->GetDlgItem(CRDTResultDlg::IDC_SHOW_MP)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        detail->GetDlgItem(CRDTResultDlg::IDC_SHOW_MP)->SendMessage(WM_LBUTTONUP, 0, 0);
        testwx::RunUntil([&] {
            return detail->m_edResult.GetWindowText() == "RDT PASS !" && detail->m_lstBadBlocks.GetItemCount() > 0;
        });
        EXPECT_EQ(detail->m_edResult.GetWindowText(), "RDT PASS !");
        EXPECT_GT(detail->m_lstBadBlocks.GetItemCount(), 0);
        detailGreen = CaptureCounting(backend, frame, "rdt-detail.png", RGB(0, 255, 0));
        frame.DestroyWindow();
        uiwx::RunFor(100);
    }
    wxEntryCleanup();
    for (BYTE i = 0; i < 8; ++i) CDiskLockMgr::GetInstance()->RemoveDisk(static_cast<BYTE>(10 + i));
    EXPECT_GT(green, 0) << "the passed drives' status text";
    EXPECT_GT(red, 0) << "the gone drive's status text";
    EXPECT_GT(detailGreen, 0) << "the one drive's result line";
}

}  // namespace
