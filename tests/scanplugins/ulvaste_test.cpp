// The whole-page check plug-in, run by a script on a simulated example
// drive: the blocks each check type finds, the page addressing of "ED3"
// parts, and the failures that end it.
#include <gtest/gtest.h>

#include "deviceio/CdbFields.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scanplugins/CheckPageFixture.h"
#include "tests/scanplugins/ScanFakes.h"

namespace {

using scantest::BlockKey;

// The tests run the Ulvaste plug-in by script against a drive attached here, after changing the
// check type, flash parameters, LUN state or injected faults it will meet. They judge a run by
// three things: the script's return value (1 for a finished scan, 0 for a failed one), the number
// of 0x50 read and 0x52 erase commands the drive received, and the blocks marked 0xFD. The
// parameters and error state are fixture members, so they must be set before the plug-in runs.
class UlvasteTest : public scantest::CheckPageTest {
  protected:
    void SetUp() override {
        CheckPageTest::SetUp();
        AttachStuckDrive("B17A-1x1x1x2");
    }
};

TEST_F(UlvasteTest, EachCheckTypeMarksTheBlocksBadAtItsAddresses) {
    const auto& part = drive->part;
    ExpectEveryTypeFindsItsCells("Ulvaste", static_cast<WORD>(part.pages - 1),
                                 // Type 2 erases once, before the check; the others never.
                                 [](int type) -> DWORD { return type == 2 ? 1 : 0; });
}

TEST_F(UlvasteTest, RefusalsBeforeAnyRead) {
    struct Case {
        const char* what;
        int type;
        DWORD maxBytes;
        BYTE wlPages;
        const char* planes;  // the operator's plane count
        bool lunOff;
    };
    const BYTE wl = flash->m_tFlashParam.byPageOfWl;
    // In the type 6 row, 18432 is exactly 36 x 512 bytes, while the 18592 of the other rows leaves
    // 160 bytes over.
    const Case cases[] = {
        {"unknown type 0", 0, 18592, wl, "2", false},
        {"unknown type 10", 10, 18592, wl, "2", false},
        {"type 6 past a page buffer of whole sectors", 6, 18432, wl, "2", false},
        {"type 2 without pages a word line", 2, 18592, 0, "2", false},
        {"type 2 on no planes", 2, 18592, wl, "0", false},
        {"type 1 on no planes", 1, 18592, wl, "0", false},
        {"LUN 0 of the first CE off", 1, 18592, wl, "2", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetType(k.type);
        SetParam("TEST_PROCEDURE", "PLANE_NUM", k.planes);
        // Each pass rewrites every varied setting, so nothing from the previous row, such as the
        // zero word-line count, carries over.
        flash->m_tFlashParam.dwMaxBytePerPage = k.maxBytes;
        flash->m_tFlashParam.byPageOfWl = k.wlPages;
        normal->model.Lun(0, 0).abyLunOff[0] = k.lunOff ? DEV_POSITION_OFF : 0;
        // Cleared so that the 902 expected below cannot be left over from the previous row.
        errors = CErrorCode();
        EXPECT_EQ(RunPlugin("Ulvaste"), 0);
        EXPECT_EQ(errors.GetLastErrorCode(), 902);
        EXPECT_EQ(HeadersOf(0x50), 0u);
        EXPECT_EQ(HeadersOf(0x52), 0u);
    }
}

TEST_F(UlvasteTest, AFailedEraseFirstFailsTheScanBeforeAnyCheck) {
    SetType(2);
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1, 0x52);
    EXPECT_EQ(RunPlugin("Ulvaste"), 0);
    EXPECT_EQ(HeadersOf(0x50), 0u);
    EXPECT_TRUE(BlocksWith(0xFD).empty());
}

TEST_F(UlvasteTest, AFailedPageReadFailsTheScan) {
    SetType(9);
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1, 0x50);
    EXPECT_EQ(RunPlugin("Ulvaste"), 0);
    // Exactly one read shows that the scan stops at the failure, with no retry and no further
    // page.
    EXPECT_EQ(HeadersOf(0x50), 1u);
    EXPECT_TRUE(BlocksWith(0xFD).empty());
}

// An environment that cannot send a section its block needs gives no block:
// the command is not sent and the scan fails.
TEST_F(UlvasteTest, ARefusedScanBlockFailsTheScanUnsent) {
    struct CountingDev : scanfakes::CFakeDev {
        // The comma expression counts the call and still returns 1, so a stray read shows up only
        // in the count.
        int ScanDataIn(BYTE*, BYTE*, DWORD) override { return ++reads, 1; }
        std::size_t reads = 0;
    };
    // Type 1 goes straight to its check and type 2 erases first, so the refused block belongs to a
    // different step in each pass.
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        SetType(type);
        scanfakes::CFakeEnvir fakeEnvir;
        CountingDev fakeDev;
        fakeEnvir.buildFailsAt = 1;
        testsupport::InstallScanPlugin(root, "Ulvaste");
        EXPECT_EQ(RunScript("Ulvaste", "return NorScan('Ulvaste')", &fakeDev, &fakeEnvir), 0);
        // One build is attempted and nothing follows its refusal.
        EXPECT_EQ(fakeEnvir.reqs.size(), 1u);
        EXPECT_EQ(fakeDev.reads + fakeDev.sends, 0u);
    }
}

TEST_F(UlvasteTest, EdThreePartsReadTheWordLineOfTheLastPage) {
    SetType(1);
    flash->m_astrFlashType[1] = "ED3";
    const auto& part = drive->part;
    const DWORD wl = flash->m_tFlashParam.byPageOfWl;
    // With one page a word line, last / wl would equal last and the two stuck pages below could
    // not be told apart.
    ASSERT_GT(wl, 1u);
    const DWORD last = part.pages - 1u;
    const WORD read = GoodBlock(0, 0, 0, 20), skipped = GoodBlock(0, 0, 0, static_cast<WORD>(read + 2));
    // If a word line had 3 pages and a block 768, last would be 767: this block is stuck at page
    // 767 / 3 = 255, the other at page 767. Only the first may be marked.
    stuck->Stick({0, 0, 0, read}, last / wl, 0, 0x00);
    stuck->Stick({0, 0, 0, skipped}, last, 0, 0x00);
    ASSERT_EQ(RunPlugin("Ulvaste"), 1);
    const std::set<BlockKey> marked = BlocksWith(0xFD);
    EXPECT_EQ(marked.count({0, 0, 0, read}), 1u);
    EXPECT_EQ(marked.count({0, 0, 0, skipped}), 0u);
    // The last request: the last page's check at C of the last block, its page within the word line.
    const BYTE* q = envir->LastRequest().raw.data();
    const DWORD lastBlock = part.blocks - 1u;
    // Blocks are realPages apart in the address, whatever the number of pages checked.
    EXPECT_EQ(CdbFields::GetLe32(q + ScanReq::PAGE_ADDR), last / wl + lastBlock * part.realPages);
    // The page within the word line counts from 1: in the same example 767 % 3 + 1 = 3.
    EXPECT_EQ(CdbFields::GetLe16(q + 18), last % wl + 1);
}

class UlvasteWalkTest : public scantest::CheckPageTest {};

TEST_F(UlvasteWalkTest, ALunOffBehindAnEnabledCeFailsWhenReachedKeepingEarlierMarks) {
    AttachStuckDrive("N18A-2x2x2x4");
    flash->m_tFlashParam.byHighScanFlag = 9;
    // Unlike LUN 0 of the first CE, which is refused before any read, this LUN fails the scan only
    // after LUN 0 has been checked.
    normal->model.Lun(0, 0).abyLunOff[1] = DEV_POSITION_OFF;
    EXPECT_EQ(RunPlugin("Ulvaste"), 0);
    std::set<BlockKey> lun0;
    for (WORD b : defects->FactoryBadBlocks(0, 0, 0)) lun0.insert({0, 0, 0, b});
    // No cells are stuck here, so the marks must equal LUN 0's factory bad blocks, with none from
    // a later LUN.
    EXPECT_EQ(BlocksWith(0xFD), lun0);
}

}  // namespace
