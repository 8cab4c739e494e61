// The whole-page check plug-in, run by a script on a simulated example
// drive: the blocks each check type finds, the page addressing of "ED3"
// parts, and the failures that end it.
#include <gtest/gtest.h>

#include "deviceio/CdbFields.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scanplugins/CheckPageFixture.h"

namespace {

using scantest::BlockKey;

class UlvasteTest : public scantest::CheckPageTest {
  protected:
    void SetUp() override {
        CheckPageTest::SetUp();
        AttachStuckDrive("B17A-1x1x1x2");
    }
    void SetType(int type) { flash->m_tFlashParam.byHighScanFlag = static_cast<BYTE>(type); }
};

TEST_F(UlvasteTest, EachCheckTypeMarksTheBlocksBadAtItsAddresses) {
    const auto& part = drive->part;
    const WORD c = static_cast<WORD>(part.sectorsPerPage * 512), l = static_cast<WORD>(part.pages - 1);
    // Type 6 looks one byte past MAX_BYTE_PERPAGE; a smaller value puts that
    // byte inside the page where a cell can be stuck.
    const WORD m = 18000;
    flash->m_tFlashParam.dwMaxBytePerPage = m;
    struct Stuck {
        const char* what;
        DWORD page, column;
        BYTE value;
    };
    const Stuck cells[] = {
        {"A1", 0, 0, 0x00},         {"A2", 0, c, 0xFE},    {"A3", l, 0, 0xF7}, {"A4", l, c, 0x00},
        {"A5", 1, 5, 0x00},         {"A6", 0, m, 0x00},
        {"never", 0, c + 1u, 0x00}, {"never", 2, 0, 0x00}, {"never", 0, 6, 0x00},
        {"never", DWORD{part.slcPages} - 1, 0, 0x00},
    };
    std::map<std::string, BlockKey> at;
    WORD next = 10;
    for (const Stuck& s : cells) {
        const WORD b = GoodBlock(0, 0, 0, next);
        next = static_cast<WORD>(b + 7);
        stuck->Stick({0, 0, 0, b}, s.page, s.column, s.value);
        if (std::string(s.what) != "never") at[s.what] = {0, 0, 0, b};
    }
    const std::set<BlockKey> factoryBad = FactoryBad();
    ASSERT_FALSE(factoryBad.empty());
    struct Case {
        int type;
        std::vector<std::string> marked;
        bool factoryMarkSeen;  // the check at (0, C) sees the factory-bad mark
    };
    const Case cases[] = {
        {1, {"A1", "A2", "A3", "A4"}, true}, {2, {"A1", "A2", "A3", "A4"}, true}, {3, {"A1", "A2", "A3", "A4"}, true},
        {4, {"A1", "A5"}, false},            {5, {"A4"}, false},                   {6, {"A6"}, false},
        {7, {"A2", "A4"}, true},             {8, {}, true},                        {9, {"A1", "A2"}, true},
    };
    const WORD plain = GoodBlock(0, 0, 0, 3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        SetType(k.type);
        const DWORD erasedBefore = simDrive->EraseCount(0, 0, 0, plain);
        ASSERT_EQ(RunPlugin("Ulvaste"), 1);
        std::set<BlockKey> expected = k.factoryMarkSeen ? factoryBad : std::set<BlockKey>{};
        for (const std::string& w : k.marked) expected.insert(at[w]);
        EXPECT_EQ(BlocksWith(0xFD), expected);
        EXPECT_EQ(BlocksWith(0).size(), part.blocks - expected.size());
        // Only type 2 erases, once, before its check.
        EXPECT_EQ(simDrive->EraseCount(0, 0, 0, plain), erasedBefore + (k.type == 2 ? 1 : 0));
    }
    // On the part's own MAX_BYTE_PERPAGE the type-6 byte lies just past the
    // page's spare bytes, where the drive reads 0xFF: no block fails.
    flash->m_tFlashParam.dwMaxBytePerPage = part.bytesPerPage;
    SetType(6);
    ASSERT_EQ(RunPlugin("Ulvaste"), 1);
    EXPECT_TRUE(BlocksWith(0xFD).empty());
}

TEST_F(UlvasteTest, RefusalsBeforeAnyRead) {
    struct Case {
        const char* what;
        int type;
        DWORD maxBytes;
        bool lunOff;
    };
    const Case cases[] = {
        {"unknown type 0", 0, 18592, false},
        {"unknown type 10", 10, 18592, false},
        {"type 6 past a page buffer of whole sectors", 6, 18432, false},
        {"LUN 0 of the first CE off", 1, 18592, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetType(k.type);
        flash->m_tFlashParam.dwMaxBytePerPage = k.maxBytes;
        normal->model.Lun(0, 0).abyLunOff[0] = k.lunOff ? DEV_POSITION_OFF : 0;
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
    EXPECT_EQ(HeadersOf(0x50), 1u);
    EXPECT_TRUE(BlocksWith(0xFD).empty());
}

TEST_F(UlvasteTest, EdThreePartsReadTheWordLineOfTheLastPage) {
    SetType(1);
    flash->m_astrFlashType[1] = "ED3";
    const auto& part = drive->part;
    const DWORD wl = flash->m_tFlashParam.byPageOfWl;
    ASSERT_GT(wl, 1u);
    const DWORD last = part.pages - 1u;
    const WORD read = GoodBlock(0, 0, 0, 20), skipped = GoodBlock(0, 0, 0, static_cast<WORD>(read + 2));
    stuck->Stick({0, 0, 0, read}, last / wl, 0, 0x00);
    stuck->Stick({0, 0, 0, skipped}, last, 0, 0x00);
    ASSERT_EQ(RunPlugin("Ulvaste"), 1);
    const std::set<BlockKey> marked = BlocksWith(0xFD);
    EXPECT_EQ(marked.count({0, 0, 0, read}), 1u);
    EXPECT_EQ(marked.count({0, 0, 0, skipped}), 0u);
    // The last request: the last page's check at C of the last block, its page within the word line.
    const BYTE* q = envir->LastRequest().raw.data();
    const DWORD lastBlock = part.blocks - 1u;
    EXPECT_EQ(CdbFields::GetLe32(q + ScanReq::PAGE_ADDR), last / wl + lastBlock * part.realPages);
    EXPECT_EQ(CdbFields::GetLe16(q + 18), last % wl + 1);
}

class UlvasteWalkTest : public scantest::CheckPageTest {};

TEST_F(UlvasteWalkTest, ALunOffBehindAnEnabledCeFailsWhenReachedKeepingEarlierMarks) {
    AttachStuckDrive("N18A-2x2x2x4");
    flash->m_tFlashParam.byHighScanFlag = 9;
    normal->model.Lun(0, 0).abyLunOff[1] = DEV_POSITION_OFF;
    EXPECT_EQ(RunPlugin("Ulvaste"), 0);
    std::set<BlockKey> lun0;
    for (WORD b : defects->FactoryBadBlocks(0, 0, 0)) lun0.insert({0, 0, 0, b});
    EXPECT_EQ(BlocksWith(0xFD), lun0);
}

}  // namespace
