// The one-drive RDT result page on a drive as the station's RDT road leaves
// it: the RDT download writes the drive's RDT-scan boot and records, the
// drive powered on runs its test, and the page reads that test's result from
// the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "common/INI/IniFile.h"
#include "deviceio/sim/fw/RdtScanHandler.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/MultiProduction.h"
#include "tests/support/ProductionRunFixture.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/core/Headless.h"
#include "ui/result/RdtDetailDlg.h"

namespace {

class RdtTestedPageTest : public testsupport::ProductionRunTest {
protected:
    void TearDown() override {
        page.reset();
        CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);
        ProductionRunTest::TearDown();
    }
    // The drive after the RDT download, as the next job takes it: powered
    // on, in the record store and the lock table as the page finds it.
    bool TestedDrive() {
        UseOneCeRdtBoot();
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
        Load("B17A-1x1x1x2");
        if (!testsupport::GiveTheCodeTree(root, drive->part.flashId)) return false;
        ReleaseFlashObjects();
        AttachExampleDrive(kSeed, 0);
        rec.pCmd = cmd.get();
        UseRdtDownload();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&rec));
            if (!mp.Production()) {
                const auto steps = window->Steps();
                ADD_FAILURE() << "the RDT download: " << (steps.empty() ? std::string() : steps.back().Text(2, 128));
                return false;
            }
        }
        (void)simDrive->PowerCycle();
        cmd->CloseDevice();
        rec.byPortNo = 2;
        EXPECT_TRUE(store.WriteSlot(rec));
        CDiskLockMgr::GetInstance()->AddDisk(kDisk);
        return true;
    }
    std::string Edit(UINT id) const { return page->GetDlgItem(static_cast<int>(id))->GetWindowText(); }

    static constexpr std::uint64_t kSeed = 5;
    CDiskInfoMgr store;
    ui::CHeadlessBackend backend;
    std::unique_ptr<CRDTResultDlg> page;
};

TEST_F(RdtTestedPageTest, ThePageShowsTheResultOfTheTestTheDriveRan) {
    ASSERT_TRUE(TestedDrive());
    page = std::make_unique<CRDTResultDlg>(8, &store);
    ASSERT_TRUE(page->Create(nullptr));
    page->UpdateDiskList(nullptr, {rec});
    page->ShowWindow(ui::SW_HIDE);
    page->ShowWindow(ui::SW_SHOW);
    page->SendMessage(WM_COMMAND, CRDTResultDlg::IDC_SHOW_MP, 0);
    for (const auto& box : backend.Boxes()) ADD_FAILURE() << "the page said: " << box.text;

    // The set's loops and thresholds, which the download gave the drive's
    // record, are those the test ran by.
    const PublicW32::IIniFile set(root.HostPath("ssd/conf/MP_" + drive->name + ".conf"));
    EXPECT_EQ(page->m_lstSettings.GetItemText(0, 1), std::to_string(set.GetInt64("RDT", "SLC_LOOP", -1)));
    EXPECT_EQ(page->m_lstSettings.GetItemText(1, 1), std::to_string(set.GetInt64("RDT", "SLC_ECC_TH", -1)));
    EXPECT_EQ(page->m_lstPerCe.GetItemCount(), 1) << "one channel, one CE";
    // A good drive: its only bad blocks are the factory's, which the test
    // took from the download's map and did not test; the page lists each by
    // its plane group (the part's two planes), every plane of it.
    constexpr DWORD kPlanes = 2;
    std::set<std::pair<std::string, std::string>> want, shown;
    for (const auto& die : testsupport::ExampleModelSetup(*drive, kSeed).defects)
        for (DWORD b : die.factoryBad)
            for (DWORD plane = 0; plane < kPlanes; ++plane) want.insert({std::to_string(plane), std::to_string(b / kPlanes)});
    ASSERT_FALSE(want.empty());
    for (int r = 0; r < page->m_lstBadBlocks.GetItemCount(); ++r) {
        EXPECT_EQ(page->m_lstBadBlocks.GetItemText(r, 1).rfind("Orig Fail", 0), 0u) << r;
        shown.insert({page->m_lstBadBlocks.GetItemText(r, 5), page->m_lstBadBlocks.GetItemText(r, 6)});
    }
    EXPECT_EQ(shown, want);
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_PROGRAM_FAIL), "0");
    EXPECT_EQ(page->m_edResult.GetWindowText(), "RDT PASS !");
    // The version the drive's RDT-scan firmware reported, as text.
    EXPECT_EQ(Edit(CRDTResultDlg::IDC_VERSION), TarqSim::fw::kRdtScanFirmwareVersion);
    // The interface clock the test ran the flash at, that of the part's
    // extended flash record, and the set's retry switch it ran with.
    _STR_EXTEND_FLASH_INFO x{};
    ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(drive->FlashSelect(), &x, drive->part.flashId.c_str()));
    const auto row = std::find_if(std::begin(TrxClockTable), std::end(TrxClockTable), [&](const TrxClockRow& r) {
        return r.dwCpmTrxClkSourSel == x.dwCpmTrxClkSourSel && r.dwCpmTrxClkPeriod == x.dwCpmTrxClkPeriod;
    });
    ASSERT_NE(row, std::end(TrxClockTable)) << "the part's clock words name a clock";
    EXPECT_EQ(page->m_lstSettings.GetItemText(16, 1), std::to_string(row->dwClockMhz) + " MHZ");
    EXPECT_EQ(page->m_lstSettings.GetItemText(17, 1), std::to_string(set.GetInt64("RDT", "SCAN_RETRY_EN", -1)));
}

}  // namespace
