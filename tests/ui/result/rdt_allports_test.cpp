// The all-ports RDT result page on 8, 16 and 24 RDT-scanned drives: what each port
// shows after a read judged by the drive's own settings and by the current
// ones, a drive that cannot be read among drives that can, the lock table
// before and after, and the day's CSV file and port files a save writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/FileOp/FileOp.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/RdtProducedDrive.h"
#include "tests/ui/readers/ReadersFixture.h"
#include "ui/core/App.h"
#include "ui/core/Backend.h"
#include "ui/core/Canvas.h"
#include "ui/core/Headless.h"
#include "ui/result/RdtAllPortsDlg.h"
#include "ui/result/RdtResultText.h"

namespace {

using readerstest::ReadersTest;

std::string ReadHost(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RdtAllPortsTest : public ReadersTest {
protected:
    void TearDown() override {
        for (BYTE d : disks) CDiskLockMgr::GetInstance()->RemoveDisk(d);
        page.reset();
        drives.clear();
        ReadersTest::TearDown();
    }

    struct Drive {
        std::shared_ptr<TarqSim::TarqSimDrive> sim;
        std::unique_ptr<CTarqCMD> cmd;
    };

    // A drive on each of the page's ports (disk 8 + port): copies of one
    // scanned drive, or on the ports in unscanned of a drive produced
    // without an RDT scan. The drives of the ports in pulled hang at their
    // first request, until they are pulled.
    bool MakeDrives(const std::set<BYTE>& pulled, int ports = 8, const std::set<BYTE>& unscanned = {}) {
        if (!StartScanned("B27A-4x2x2x2")) return false;
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        if (!unscanned.empty()) ReadProducedDrives();
        for (BYTE i = 0; i < ports; ++i) {
            auto d = std::make_unique<Drive>();
            const BYTE disk = static_cast<BYTE>(8 + i);
            if (unscanned.count(i) != 0) {
                const testsupport::ProducedDrive* produced = testsupport::GetProducedDriveWithoutRdt();
                if (produced == nullptr) return false;
                d->sim = ProducedSimDrive(*produced, static_cast<BYTE>(2 + i), disk);
            } else {
                d->sim = testsupport::MakeRdtScannedSimDrive(*scanned, static_cast<BYTE>(2 + i));
                d->sim->SetRunningCode("CODE");
                opener->AttachDisk(disk, d->sim);
            }
            if (pulled.count(i) != 0) d->sim->InjectFault(TarqSim::Fault::Hang);
            d->cmd = std::make_unique<CTarqCMD>();
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            b.byRetryCount = 1;
            EXPECT_EQ(d->cmd->Init(&b), 1);
            _STR_DISK_PARAM r = rec;
            r.byPhyDiskNo = disk;
            r.byPortNo = i;
            r.pCmd = d->cmd.get();
            EXPECT_TRUE(store.WriteSlot(r));
            CDiskLockMgr::GetInstance()->AddDisk(disk);
            disks.push_back(disk);
            records.push_back(r);
            drives.push_back(std::move(d));
        }
        page = std::make_unique<C8PRDTResultDlg>(ports, &store);
        page->m_localTime = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 11;
            t.tm_mday = 15;
            t.tm_hour = 9;
            t.tm_min = 8;
            t.tm_sec = 7;
            return t;
        };
        EXPECT_TRUE(page->Create(nullptr));
        page->UpdateDiskList(nullptr, records);
        page->ShowWindow(ui::SW_HIDE);
        page->ShowWindow(ui::SW_SHOW);
        return true;
    }

    // Presses a read button and runs the window's loop until the read ended.
    void Read(UINT button) {
        page->SendMessage(WM_COMMAND, button, 0);
        ASSERT_TRUE(ui::PumpUntil([this] { return !page->IsReading(); }, 60000));
    }

    // The lines of a CSV file, each ended by CR LF.
    static std::vector<std::string> CsvLines(const std::string& csv) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < csv.size();) {
            const std::size_t end = csv.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "every line ends with CR LF";
                break;
            }
            lines.push_back(csv.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : backend.Boxes()) out.push_back(b.text);
        return out;
    }

    ui::CHeadlessBackend backend;
    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<_STR_DISK_PARAM> records;
    std::vector<BYTE> disks;
    std::unique_ptr<C8PRDTResultDlg> page;
};

TEST_F(RdtAllPortsTest, EightDrivesReadAtOnceShowTheirResultsAndSave) {
    if (!MakeDrives({3})) GTEST_SKIP() << "no code set";
    for (std::size_t p = 0; p < 8; ++p) EXPECT_EQ(page->m_status[p].GetWindowText(), "Ready");
    Conf()->SetIsUseCurRdtThreshold(TRUE);
    // Drive 4 is pulled while its reader waits on it: that reader ends, the
    // others finish.
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_FALSE(page->GetDlgItem(C8PRDTResultDlg::IDC_SAVE_ALL)->IsWindowEnabled());
    ASSERT_TRUE(drives[3]->sim->WaitHung());
    EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(disks[3]), DISK_LOCK_RDT_RESULT);
    drives[3]->sim->SetGone(true);
    ASSERT_TRUE(ui::PumpUntil([this] { return !page->IsReading(); }, 60000));
    EXPECT_TRUE(page->GetDlgItem(C8PRDTResultDlg::IDC_SAVE_ALL)->IsWindowEnabled());
    // Judged by the drive's own settings: the operator's choice in the file stays.
    EXPECT_TRUE(Conf()->GetIsUseCurRdtThreshold());
    for (std::size_t p = 0; p < 8; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(disks[p]), DISK_LOCK_FREE);
        if (p == 3) {
            EXPECT_EQ(page->m_status[p].GetWindowText(), "Read RDT Failed");
            EXPECT_EQ(page->m_status[p].m_crText, C8PRDTResultDlg::kRed);
            EXPECT_EQ(page->m_detail[p].GetWindowText(), "");
            continue;
        }
        EXPECT_EQ(page->m_status[p].GetWindowText(), "RDT Result: PASS");
        EXPECT_EQ(page->m_status[p].m_crText, C8PRDTResultDlg::kGreen);
        EXPECT_EQ(page->m_detail[p].GetWindowText(), page->m_detail[0].GetWindowText());
    }
    const std::string detail = page->m_detail[0].GetWindowText();
    EXPECT_EQ(detail.rfind("RDT Version = ", 0), 0u) << detail;
    EXPECT_NE(detail.find("\r\nTotal RunTime = "), std::string::npos) << detail;
    EXPECT_NE(detail.find("SLC Loop = 2\r\nTLC Loop = 1\r\nSLC ECC TH = 20 bits\r\n"), std::string::npos) << detail;
    // The box shows the text line under line from its top, the counts among
    // them, not its first line alone.
    page->m_detail[0].UpdateWindow();
    std::vector<std::string> shown;
    for (const ui::DrawOp& op : ui::Flatten(page->m_detail[0].LastPaint()))
        if (op.kind == ui::DrawKind::Text) shown.push_back(op.text);
    ASSERT_GE(shown.size(), 10u) << "the version, run time, temperature, VDT and the six counts";
    for (std::size_t i = 0, at = 0; i < shown.size(); ++i) {
        const std::size_t end = detail.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(shown[i], detail.substr(at, end - at)) << i;
        at = end + 2;
    }
    EXPECT_EQ(shown[4].rfind("TotalFailCnt = ", 0), 0u);

    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{C8PRDTResultDlg::kSaveSuccess});
    const std::filesystem::path base(root.HostPath("UI_3/log/RDT_8P"));
    const std::string csv = ReadHost(base / "20261215" / "RdtDetailInfo.csv");
    const std::vector<std::string> lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0] + "\r\n", uiresult::RdtCsvHeader());
    EXPECT_EQ(lines[4], "4, 4, FAILE,");
    EXPECT_EQ(lines[1].rfind("1, 1, PASS,", 0), 0u) << lines[1];
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 24) << "25 columns";
    EXPECT_EQ(ReadHost(base / "20261215090807" / "port1.txt"), "RDT Result: PASS\r\n" + detail);
    EXPECT_EQ(ReadHost(base / "20261215090807" / "port4.txt"), "Read RDT Failed\r\n");
    if (!HasFailure()) {
        testsupport::CheckGoldenFiles("rdt-result", {{"RdtDetailInfo.csv", csv},
                                                     {"port1.txt", ReadHost(base / "20261215090807" / "port1.txt")}});
    }

    // A second save the same day numbers its rows on.
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    const std::string again = ReadHost(base / "20261215" / "RdtDetailInfo.csv");
    EXPECT_NE(again.find("\r\n9, 1, PASS,"), std::string::npos);
    EXPECT_NE(again.find("\r\n16, 8, PASS,"), std::string::npos);
}

// Drives the station produced without an RDT scan carry no RDT result: the
// page says so for each, beside a drive that has one, and its files say so
// too. A save whose files hold no drive's result (nothing read yet, or only
// drives without one or whose read failed) claims no success.
class RdtNoResultTest : public RdtAllPortsTest {
protected:
    // Made before the test's own tool root and settings.
    static void SetUpTestSuite() { testsupport::GetProducedDriveWithoutRdt(); }
};

TEST_F(RdtNoResultTest, DrivesWithoutAnRdtResultSaySoAndASaveOfNoResultIsNoSuccess) {
    if (!MakeDrives({2}, 8, {1, 3})) GTEST_SKIP() << "no code set";
    records.resize(4);
    page->UpdateDiskList(nullptr, records);
    const std::filesystem::path base(root.HostPath("UI_3/log/RDT_8P"));
    const auto portFile = [&](int port) { return ReadHost(base / "20261215090807" / ("port" + std::to_string(port) + ".txt")); };

    // Nothing read yet.
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "Saved, but no drive's RDT result is in the files: 4 not read yet (Show MP Result reads them).");

    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
    ASSERT_TRUE(drives[2]->sim->WaitHung());
    drives[2]->sim->SetGone(true);
    ASSERT_TRUE(ui::PumpUntil([this] { return !page->IsReading(); }, 60000));
    EXPECT_EQ(page->m_status[0].GetWindowText(), "RDT Result: PASS");
    EXPECT_EQ(page->m_status[2].GetWindowText(), "Read RDT Failed");
    for (std::size_t p : {1, 3}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(page->m_status[p].GetWindowText(), uiresult::kNoRdtResult);
        EXPECT_NE(page->m_status[p].m_crText, C8PRDTResultDlg::kRed) << "no failure";
        EXPECT_NE(page->m_status[p].m_crText, C8PRDTResultDlg::kGreen) << "no pass";
        EXPECT_EQ(page->m_detail[p].GetWindowText(), "");
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(disks[p]), DISK_LOCK_FREE);
    }
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    EXPECT_EQ(BoxTexts().back(), C8PRDTResultDlg::kSaveSuccess) << "drive 1's result is in the files";
    const std::vector<std::string> lines = CsvLines(ReadHost(base / "20261215" / "RdtDetailInfo.csv"));
    ASSERT_EQ(lines.size(), 9u) << "4 rows of the first save, 4 of this one";
    EXPECT_EQ(lines[6], "6, 2, No RDT result on this drive,");
    EXPECT_EQ(lines[7], "7, 3, FAILE,");
    EXPECT_EQ(portFile(2), "No RDT result on this drive\r\n");

    // Without the drive that has a result, no drive's result is saved.
    records.erase(records.begin());
    page->UpdateDiskList(nullptr, records);
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    EXPECT_EQ(BoxTexts().back(),
              "Saved, but no drive's RDT result is in the files: 2 with no RDT result on the drive, 1 whose read failed.");
    EXPECT_EQ(portFile(4), "No RDT result on this drive\r\n");
}

// A port that showed a drive's result, then holds a drive without one:
// nothing of the earlier drive's result stays in its detail box.
TEST_F(RdtNoResultTest, APortWhoseNewDriveHasNoResultKeepsNoDetailOfTheOldOne) {
    if (!MakeDrives({})) GTEST_SKIP() << "no code set";
    Read(C8PRDTResultDlg::IDC_SHOW_MP);
    ASSERT_EQ(page->m_status[1].GetWindowText(), "RDT Result: PASS");
    ASSERT_NE(page->m_detail[1].GetWindowText(), "");

    const testsupport::ProducedDrive* produced = testsupport::GetProducedDriveWithoutRdt();
    ASSERT_NE(produced, nullptr);
    ReadProducedDrives();
    drives[1]->sim = ProducedSimDrive(*produced, 3, disks[1]);
    Read(C8PRDTResultDlg::IDC_SHOW_MP);
    EXPECT_EQ(page->m_status[1].GetWindowText(), uiresult::kNoRdtResult);
    EXPECT_EQ(page->m_detail[1].GetWindowText(), "");
    EXPECT_EQ(page->m_status[0].GetWindowText(), "RDT Result: PASS");
    EXPECT_NE(page->m_detail[0].GetWindowText(), "");
}

// Drives listed in the order they came in: a save's rows go by port.
TEST_F(RdtAllPortsTest, ASaveListsThePortsInPortOrder) {
    if (!MakeDrives({})) GTEST_SKIP() << "no code set";
    std::vector<_STR_DISK_PARAM> arrived;
    for (std::size_t i : {5, 2, 7, 0, 3, 6, 1, 4}) arrived.push_back(records[i]);
    page->UpdateDiskList(nullptr, arrived);
    Read(C8PRDTResultDlg::IDC_SHOW_MP);
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{C8PRDTResultDlg::kSaveSuccess});
    const std::filesystem::path base(root.HostPath("UI_3/log/RDT_8P"));
    const std::vector<std::string> lines = CsvLines(ReadHost(base / "20261215" / "RdtDetailInfo.csv"));
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t row = 1; row <= 8; ++row) {
        const std::string start = std::to_string(row) + ", " + std::to_string(row) + ", PASS,";
        EXPECT_EQ(lines[row].rfind(start, 0), 0u) << lines[row];
    }
}

TEST_F(RdtAllPortsTest, CurrentThresholdsJudgeTheDrivesAndFailThem) {
    if (!MakeDrives({})) GTEST_SKIP() << "no code set";
    Param().WriteString("RDT", "TOTAL_FAIL_CNT_TH", "1");
    Conf()->SetIsUseCurRdtThreshold(FALSE);
    Read(C8PRDTResultDlg::IDC_SHOW_UI);
    EXPECT_FALSE(Conf()->GetIsUseCurRdtThreshold()) << "the file is left as the operator set it";
    for (std::size_t p = 0; p < 8; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(page->m_status[p].GetWindowText(), "RDT Fail: FAIL BLK OVER");
        EXPECT_EQ(page->m_status[p].m_crText, C8PRDTResultDlg::kRed);
        EXPECT_NE(page->m_detail[p].GetWindowText().find("TotalFailCnt = 1 counts\r\n"), std::string::npos);
    }
}

TEST_F(RdtAllPortsTest, ADriveInUseRefusesTheReadAndNothingStaysClaimed) {
    if (!MakeDrives({})) GTEST_SKIP() << "no code set";
    ASSERT_EQ(CDiskLockMgr::GetInstance()->TryLockDisk(disks[5], DISK_LOCK_MP), DISK_LOCK_FREE);
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
    EXPECT_FALSE(page->IsReading());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{C8PRDTResultDlg::kInUse});
    for (std::size_t p = 0; p < 8; ++p) {
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(disks[p]), p == 5 ? DISK_LOCK_MP : DISK_LOCK_FREE) << p;
        EXPECT_EQ(page->m_status[p].GetWindowText(), "Ready");
    }
    EXPECT_TRUE(page->GetDlgItem(C8PRDTResultDlg::IDC_SHOW_MP)->IsWindowEnabled());
}

// The 16- and 24-port pages: every port's box shows its own drive, the last
// port's drive pulled mid-read, and a save writes a row and a file per port
// under the page's own folder.
class RdtManyPortsTest : public RdtAllPortsTest {
protected:
    void EveryPortShowsAndSavesItsOwnDrive(int n) {
        const std::size_t last = static_cast<std::size_t>(n) - 1;
        if (!MakeDrives({static_cast<BYTE>(last)}, n)) GTEST_SKIP() << "no code set";
        page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
        ASSERT_TRUE(drives[last]->sim->WaitHung());
        drives[last]->sim->SetGone(true);
        ASSERT_TRUE(ui::PumpUntil([this] { return !page->IsReading(); }, 60000));
        const std::string detail = page->m_detail[0].GetWindowText();
        EXPECT_EQ(detail.rfind("RDT Version = ", 0), 0u) << detail;
        for (std::size_t p = 0; p < last; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(page->m_status[p].GetWindowText(), "RDT Result: PASS");
            EXPECT_EQ(page->m_status[p].m_crText, C8PRDTResultDlg::kGreen);
            EXPECT_EQ(page->m_detail[p].GetWindowText(), detail);
        }
        EXPECT_EQ(page->m_status[last].GetWindowText(), "Read RDT Failed");
        EXPECT_EQ(page->m_status[last].m_crText, C8PRDTResultDlg::kRed);
        EXPECT_EQ(page->m_detail[last].GetWindowText(), "");

        page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{C8PRDTResultDlg::kSaveSuccess});
        const std::filesystem::path base(root.HostPath("UI_3/log/RDT_" + std::to_string(n) + "P"));
        const std::vector<std::string> lines = CsvLines(ReadHost(base / "20261215" / "RdtDetailInfo.csv"));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) + 1);
        EXPECT_EQ(lines[0] + "\r\n", uiresult::RdtCsvHeader());
        for (std::size_t p = 0; p < last; ++p) {
            const std::string row = std::to_string(p + 1) + ", " + std::to_string(p + 1) + ", PASS,";
            EXPECT_EQ(lines[p + 1].rfind(row, 0), 0u) << lines[p + 1];
            EXPECT_EQ(ReadHost(base / "20261215090807" / ("port" + std::to_string(p + 1) + ".txt")),
                      "RDT Result: PASS\r\n" + detail)
                << p;
        }
        EXPECT_EQ(lines[static_cast<std::size_t>(n)], std::to_string(n) + ", " + std::to_string(n) + ", FAILE,");
        EXPECT_EQ(ReadHost(base / "20261215090807" / ("port" + std::to_string(n) + ".txt")), "Read RDT Failed\r\n");
        EXPECT_FALSE(std::filesystem::exists(root.HostPath("UI_3/log/RDT_8P")));
    }
};

TEST_F(RdtManyPortsTest, SixteenPorts) { EveryPortShowsAndSavesItsOwnDrive(16); }
TEST_F(RdtManyPortsTest, TwentyFourPorts) { EveryPortShowsAndSavesItsOwnDrive(24); }

}  // namespace

// With no drive listed a save writes nothing and says so, not that it saved.
TEST_F(RdtAllPortsTest, SaveAllWithoutDrivesWritesNothingAndSaysWhy) {
    page = std::make_unique<C8PRDTResultDlg>(8, &store);
    ASSERT_TRUE(page->Create(nullptr));
    page->UpdateDiskList(nullptr, {});
    page->SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SAVE_ALL, 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{C8PRDTResultDlg::kNothingToSave});
    EXPECT_FALSE(std::filesystem::exists(root.HostPath("UI_3/log/RDT_8P")));
}
