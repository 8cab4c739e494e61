// The one-drive RDT result page on an RDT-scanned drive: its views after a
// read, the program-fail threshold of the user settings, the refusals
// before a read, a failed read clearing every view, and the report a save
// writes from what the views show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/INI/IniFile.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/RdtProducedDrive.h"
#include "tests/ui/readers/ReadersFixture.h"
#include "ui/core/Headless.h"
#include "ui/result/RdtDetailDlg.h"

namespace {

using readerstest::ReadersTest;

class RdtDetailTest : public ReadersTest {
protected:
    void TearDown() override {
        page.reset();
        ReadersTest::TearDown();
    }

    // The page with the port's drive: the scanned drive, or one produced
    // without an RDT scan.
    bool Start(bool unscanned = false) {
        if (!StartScanned("B27A-4x2x2x2")) return false;
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        if (unscanned) {
            const testsupport::ProducedDrive* produced = testsupport::GetProducedDriveWithoutRdt();
            if (produced == nullptr) return false;
            ReadProducedDrives();
            cmd.reset();
            simDrive = ProducedSimDrive(*produced, 2, kDisk);
            OpenCmd();
            Attach();
        }
        rec.byPortNo = 2;
        EXPECT_TRUE(store.WriteSlot(rec));
        page = std::make_unique<CRDTResultDlg>(8, &store);
        page->m_localTime = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 11;
            t.tm_mday = 15;
            t.tm_hour = 10;
            return t;
        };
        EXPECT_TRUE(page->Create(nullptr));
        page->UpdateDiskList(nullptr, {rec});
        page->ShowWindow(ui::SW_HIDE);
        page->ShowWindow(ui::SW_SHOW);
        return true;
    }
    std::string Edit(UINT id) const { return page->GetDlgItem(static_cast<int>(id))->GetWindowText(); }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& b : backend.Boxes()) out.push_back(b.text);
        return out;
    }
    std::filesystem::path ReportPath() const {
        return std::filesystem::path(root.HostPath("UI_3/log/RDT/20261215100000/RdtLog.txt"));
    }
    std::string Report() const {
        std::ifstream in(ReportPath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ui::CHeadlessBackend backend;
    std::unique_ptr<CRDTResultDlg> page;
};

TEST_F(RdtDetailTest, AReadFillsEveryViewAndTheReportSavesThem) {
    if (!Start()) GTEST_SKIP() << "no code set";
    ASSERT_EQ(page->m_cbPort.GetCount(), 1);
    EXPECT_EQ(page->m_cbPort.GetCurSel(), 0);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_FREE);
    EXPECT_EQ(page->m_edResult.GetWindowText(), "RDT PASS !");
    EXPECT_EQ(page->m_edResult.m_crText, RGB(0, 255, 0));
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_FAIL_PLACE), "CH0-CE0:0x00");
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_ERROR_CODE), "00");
    EXPECT_EQ(page->m_lstSettings.GetItemText(0, 1), "2");
    EXPECT_EQ(page->m_lstSettings.GetItemText(1, 1), "20");
    EXPECT_EQ(page->m_lstPerCe.GetItemCount(), 8) << "4 channels x 2 CEs";
    ASSERT_GT(page->m_lstBadBlocks.GetItemCount(), 0);
    const int programShown = std::stoi(Edit(CRDTResultDlg::IDC_PROGRAM_FAIL));
    EXPECT_GT(programShown, 0) << "SPECIAL_PARAM absent: program fails on their own";
    bool progRow = false;
    for (int r = 0; r < page->m_lstBadBlocks.GetItemCount(); ++r)
        progRow |= page->m_lstBadBlocks.GetItemText(r, 1).rfind("Prog Fail", 0) == 0;
    EXPECT_TRUE(progRow);

    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SAVE_FILE, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{CRDTResultDlg::kSaveDone});
    const std::string report = Report();
    EXPECT_EQ(report.rfind("RDT result ==> RDT PASS !\r\n\r\nTotal Run Time(H:M:S) = ", 0), 0u) << report;
    EXPECT_NE(report.find("SLC => Test Loop = 2, ECC TH = 20 bits\r\n"), std::string::npos);
    EXPECT_NE(report.find("RDT firmware version = " + Edit(CRDTResultDlg::IDC_VERSION) + "\r\n"), std::string::npos);
    // One line per table row in sections 3 and 4.
    const std::size_t s3 = report.find("<< Bad Block information >>");
    const std::size_t s4 = report.find("<< Per CH Bad Block information >>");
    ASSERT_NE(s3, std::string::npos);
    ASSERT_NE(s4, std::string::npos);
    auto lines = [](const std::string& t) { return static_cast<int>(std::count(t.begin(), t.end(), '\n')); };
    EXPECT_EQ(lines(report.substr(s3, s4 - s3)), 3 + page->m_lstBadBlocks.GetItemCount());
    EXPECT_EQ(lines(report.substr(s4)), 3 + 8);
    if (!HasFailure()) testsupport::CheckGoldenFile("rdt-result/RdtLog.txt", report);
}

TEST_F(RdtDetailTest, ProgramFailsUpToTheSpecialParamReadAsReadFails) {
    if (!Start()) GTEST_SKIP() << "no code set";
    PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString("OPTION", "SPECIAL_PARAM", "1000");
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_PROGRAM_FAIL), "0");
    for (int r = 0; r < page->m_lstBadBlocks.GetItemCount(); ++r)
        EXPECT_NE(page->m_lstBadBlocks.GetItemText(r, 1).rfind("Prog Fail", 0), 0u) << r;
    for (int r = 0; r < page->m_lstPerCe.GetItemCount(); ++r) EXPECT_EQ(page->m_lstPerCe.GetItemText(r, 4), "0");
}

TEST_F(RdtDetailTest, RefusalsAndAFailedReadClearEverything) {
    if (!Start()) GTEST_SKIP() << "no code set";
    page->m_inProduction.Set(2, true);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    page->m_inProduction.Set(2, false);
    ASSERT_EQ(CDiskLockMgr::GetInstance()->TryLockDisk(kDisk, DISK_LOCK_MP), DISK_LOCK_FREE);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_MP);
    CDiskLockMgr::GetInstance()->UnlockDisk(kDisk);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{CRDTResultDlg::kInProductionText,
                                                 "Disk " + std::to_string(kDisk) + " cannot be operated"}));
    EXPECT_EQ(page->m_edResult.GetWindowText(), "");

    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    ASSERT_EQ(page->m_edResult.GetWindowText(), "RDT PASS !");
    // The drive is pulled: its next read fails and leaves no view of it.
    simDrive->SetGone(true);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_EQ(backend.Boxes().size(), 3u);
    EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_FREE);
    EXPECT_EQ(page->m_edResult.GetWindowText(), "");
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_FAIL_PLACE), "");
    EXPECT_EQ(page->m_lstPerCe.GetItemCount(), 0);
    EXPECT_EQ(page->m_lstBadBlocks.GetItemCount(), 0);
    EXPECT_EQ(page->m_lstSettings.GetItemText(0, 1), "");
    EXPECT_TRUE(page->GetDlgItem(CRDTResultDlg::IDC_SHOW_MP)->IsWindowEnabled());
}

// A drive produced without an RDT scan: the page says it carries no RDT
// result, which is no failed read, and its report says so and nothing else.
// With no drive's result shown (before a read, after a failed one) Save File
// writes no report and claims none.
class RdtDetailNoResultTest : public RdtDetailTest {
protected:
    // Made before the test's own tool root and settings.
    static void SetUpTestSuite() { testsupport::GetProducedDriveWithoutRdt(); }
};

TEST_F(RdtDetailNoResultTest, ADriveWithoutAnRdtResultSaysSoAndOnlyWhatIsShownIsSaved) {
    if (!Start(true)) GTEST_SKIP() << "no code set";
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SAVE_FILE, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{CRDTResultDlg::kNothingShown});
    EXPECT_FALSE(std::filesystem::exists(ReportPath()));

    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_EQ(Boxes().back(), uiresult::kNoRdtResult);
    EXPECT_EQ(page->m_edResult.GetWindowText(), uiresult::kNoRdtResult);
    EXPECT_NE(page->m_edResult.m_crText, RGB(255, 0, 0));
    EXPECT_EQ(page->m_lstBadBlocks.GetItemCount(), 0);
    EXPECT_EQ(page->m_lstSettings.GetItemText(0, 1), "");
    EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(kDisk), DISK_LOCK_FREE);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SAVE_FILE, 0);
    EXPECT_EQ(Boxes().back(), CRDTResultDlg::kNoResultSaved);
    EXPECT_EQ(Report(), "RDT result ==> No RDT result on this drive\r\n");

    // The drive is pulled: its read fails, and nothing is left to save.
    std::filesystem::remove(ReportPath());
    simDrive->SetGone(true);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_EQ(page->m_edResult.GetWindowText(), "");
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SAVE_FILE, 0);
    EXPECT_EQ(Boxes().back(), CRDTResultDlg::kNothingShown);
    EXPECT_FALSE(std::filesystem::exists(ReportPath()));
    for (const std::string& box : Boxes()) EXPECT_NE(box, CRDTResultDlg::kSaveDone);
}

// The port list is in port order, whatever order the drives were listed in
// and whatever disk numbers the system gave them (a disk's number does not
// rise with its port: the order of arrival numbers them).
TEST_F(RdtDetailTest, PortListIsInPortOrder) {
    if (!Start()) GTEST_SKIP() << "no code set";
    std::vector<_STR_DISK_PARAM> disks;
    // {port, disk}, in the order the drives were listed.
    const std::pair<BYTE, BYTE> listed[] = {{3, 14}, {4, 9}, {2, 17}, {5, 15}, {8, 10}, {6, 16}, {1, 12}, {7, 11}};
    for (const auto& [port, disk] : listed) {
        _STR_DISK_PARAM r = rec;
        r.byPortNo = static_cast<BYTE>(port - 1);
        r.byPhyDiskNo = disk;
        disks.push_back(r);
    }
    page->UpdateDiskList(nullptr, disks);
    page->ShowWindow(ui::SW_HIDE);
    page->ShowWindow(ui::SW_SHOW);
    ASSERT_EQ(page->m_cbPort.GetCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(page->m_cbPort.GetLBText(i), std::to_string(i + 1)) << i;
    // A choice reads the drive of the port it names.
    page->m_cbPort.Choose(4);
    ASSERT_TRUE(page->m_selected.has_value());
    EXPECT_EQ(page->m_selected->byPortNo, 4);
    EXPECT_EQ(page->m_selected->byPhyDiskNo, 15);
}

}  // namespace
