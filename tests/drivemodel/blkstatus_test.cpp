#include "drivemodel/BlkStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "flashconf/BaseFlashConf.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/support/ToolTree.h"

namespace {

// A flash configuration of a tool root without flash files, with the block
// count of a LUN set by hand.
class BlkStatusTest : public ::testing::Test {
protected:
    std::unique_ptr<CBaseFlashConf> Flash(WORD blocks, WORD extend = 0) {
        auto conf = std::make_unique<CBaseFlashConf>("0000000000AA", "", "", "", "");
        conf->m_tFlashParam.wBlockOfLun = blocks;
        conf->m_tFlashParam.wExtendBlockOfLun = extend;
        conf->m_tFlashParam.wTotalBlock = static_cast<WORD>(blocks + extend);
        return conf;
    }

    // One channel, one CE, LUNs 0..lunNum-1 populated, each with `blocks` entries of status 0.
    static void OneCe(_STR_DEVICE_INFO& info, BYTE lunNum, WORD blocks) {
        devgen::Spec s;
        s.chNum = 1;
        s.ceNum = 1;
        s.lunNum = lunNum;
        s.blocks = blocks;
        devgen::Build(info, s);
    }

    static void SetThreshold(_STR_DEVICE_INFO& info, WORD t) {
        info.threshold[7] = static_cast<BYTE>(t);
        info.threshold[8] = static_cast<BYTE>(t >> 8);
    }

    static std::vector<BYTE*> Status(_STR_DEVICE_INFO& info, BYTE ch, BYTE ce, BYTE lun) {
        std::vector<BYTE*> out;
        for (auto& b : GetLunDevInfo(&info, ch, ce, lun)->blocks) out.push_back(&b.byFlag);
        return out;
    }

    testsupport::TempToolRoot root;
};

TEST_F(BlkStatusTest, MergeRulesBlockByBlock) {
    const auto flash = Flash(1);
    const struct {
        BYTE a, b, thA, thB, wantA, wantB;
    } cases[] = {
        {3, 250, 2, 255, 250, 250},    // a above its threshold, b a mark: a takes it
        {3, 4, 255, 3, 255, 255},      // two counts, one above: both bad
        {1, 2, 5, 5, 1, 2},            // nothing above: unchanged
        {245, 3, 255, 2, 245, 245},    // b above, a a mark: b takes it
        {241, 250, 0, 0, 241, 250},    // two marks: unchanged
        {239, 240, 238, 255, 240, 240},  // 240 is a mark, 239 a count
        // Each threshold exactly met is not exceeded; one more is.
        {7, 1, 7, 255, 7, 1},
        {8, 1, 7, 255, 255, 255},
        {1, 7, 255, 7, 1, 7},
        {1, 8, 255, 7, 255, 255},
        {6, 1, 7, 255, 6, 1},
    };
    for (const auto& c : cases) {
        _STR_DEVICE_INFO a, b;
        OneCe(a, 1, 1);
        OneCe(b, 1, 1);
        *Status(a, 0, 0, 0)[0] = c.a;
        *Status(b, 0, 0, 0)[0] = c.b;
        EXPECT_EQ(MergeBlkStatusInfo(flash.get(), c.thA, c.thB, &a, &b), 1);
        EXPECT_EQ(*Status(a, 0, 0, 0)[0], c.wantA) << int(c.a) << "/" << int(c.b);
        EXPECT_EQ(*Status(b, 0, 0, 0)[0], c.wantB) << int(c.a) << "/" << int(c.b);
    }
}

TEST_F(BlkStatusTest, MergeReadsMissingBlocksAsBadAndStopsAtMissingPositions) {
    const auto flash = Flash(4);
    _STR_DEVICE_INFO a, b;
    OneCe(a, 2, 5);  // one block more than the flash has
    OneCe(b, 2, 3);  // one block fewer
    for (BYTE* s : Status(a, 0, 0, 0)) *s = 7;
    *Status(a, 0, 0, 0)[4] = 9;
    EXPECT_EQ(MergeBlkStatusInfo(flash.get(), 200, 200, &a, &b), 1);
    // Block 3 is missing from B: read as 255, a mark, which A's count takes.
    EXPECT_EQ(*Status(a, 0, 0, 0)[3], 255);
    EXPECT_EQ(*Status(a, 0, 0, 0)[2], 7);
    EXPECT_EQ(*Status(a, 0, 0, 0)[4], 9);  // beyond the flash's block count
    EXPECT_EQ(GetLunDevInfo(&b, 0, 0, 0)->blocks.size(), 3u);  // nothing written past B's list

    // LUN 1 of A has no counterpart in B: 0, after LUN 0 was merged.
    _STR_DEVICE_INFO c, d;
    OneCe(c, 2, 1);
    OneCe(d, 1, 1);
    *Status(c, 0, 0, 0)[0] = 1;
    *Status(c, 0, 0, 1)[0] = 1;
    *Status(d, 0, 0, 0)[0] = 250;
    EXPECT_EQ(MergeBlkStatusInfo(flash.get(), 0, 0, &c, &d), 0);
    EXPECT_EQ(*Status(c, 0, 0, 0)[0], 250);
    EXPECT_EQ(*Status(c, 0, 0, 1)[0], 1);
    // A position without a LUN record, and no flash configuration.
    d.lunRecords[0][0][0].reset();
    EXPECT_EQ(MergeBlkStatusInfo(flash.get(), 0, 0, &c, &d), 0);
    EXPECT_EQ(MergeBlkStatusInfo(nullptr, 0, 0, &c, &c), 0);
}

TEST_F(BlkStatusTest, CountsAndListsOfBadBlocks) {
    devgen::Spec s;
    s.chNum = 2;
    s.ceNum = 2;
    s.lunNum = 1;
    s.offCe = {{0, 1}};
    s.blocks = 10;
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);
    SetThreshold(info, 100);
    *Status(info, 0, 0, 0)[3] = 101;
    *Status(info, 0, 0, 0)[4] = 100;   // at the threshold: good
    *Status(info, 1, 1, 0)[9] = 0xF2;  // a mark above the threshold is bad too
    GetLunDevInfo(&info, 1, 0, 0)->blocks.resize(3);  // a short list

    EXPECT_EQ(CountBadBlkByLun(&info), 2u);
    // Plane pairs: (2,3) of LUN (0,0,0), (2,3) of the short list, (8,9) of (1,1,0).
    EXPECT_EQ(CountBadBlkByPlane(&info, 2), 6u);
    // Groups of four: the last group of a ten-block list reaches past its end.
    EXPECT_EQ(CountBadBlkByPlane(&info, 4), 16u);
    EXPECT_EQ(CountBadBlkByPlane(&info, 0), 0u);

    std::vector<_STR_BAD_BLK_ITEM> list = {{9, 9, 9, 0, 9}};  // appended to
    GetBadBlkList(&info, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].byCh, 0);
    EXPECT_EQ(list[1].wBlk, 3);
    EXPECT_EQ(list[2].byCh, 1);
    EXPECT_EQ(list[2].byCe, 1);
    EXPECT_EQ(list[2].wBlk, 9);
    EXPECT_EQ(list[2].byReserved, 0);

    list.clear();
    GetBadBlkListByPlane(&info, 2, list);
    std::vector<std::tuple<int, int, int>> got;
    for (const auto& e : list) got.emplace_back(e.byCh, e.byCe, e.wBlk);
    const std::vector<std::tuple<int, int, int>> want = {{0, 0, 2}, {0, 0, 3}, {1, 0, 2}, {1, 0, 3}, {1, 1, 8}, {1, 1, 9}};
    EXPECT_EQ(got, want);  // block 3 of the short list is listed though it has no entry
}

TEST_F(BlkStatusTest, PartWithHalfGoodBlockGroupsMarksBlocksSixAndSeven) {
    _STR_DEVICE_INFO info;
    OneCe(info, 2, 16);
    SetThreshold(info, 200);
    info.ceNames = {{"9BD5588D2000", "2CC41832A200"}};
    // LUN 0 reads the text at index 0, LUN 1 the one at index 1.
    EXPECT_EQ(CountBadBlkByLun(&info), 4u);
    EXPECT_EQ(*Status(info, 0, 0, 0)[6], 255);
    EXPECT_EQ(*Status(info, 0, 0, 0)[15], 255);
    EXPECT_EQ(*Status(info, 0, 0, 0)[8], 0);
    EXPECT_EQ(*Status(info, 0, 0, 1)[6], 0);

    std::string text;
    GetFlashIdText(&info, 0, 1, text);
    EXPECT_EQ(text, "2CC41832A200");
    GetFlashIdText(&info, 0, 2, text);
    EXPECT_EQ(text, "");
    GetFlashIdText(&info, 1, 0, text);
    EXPECT_EQ(text, "");
}

TEST_F(BlkStatusTest, CollectMarkedBlocksOverAModelWithHoles) {
    std::mt19937 rng(5);
    const devgen::Spec s = devgen::RandomUniform(rng, 4, 3, 4, 2, 2, 1, 12);
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);
    const auto flash = Flash(8, 2);  // ten blocks per LUN
    const auto positions = GetValidChCeLunList(&info);
    ASSERT_EQ(positions.size(), 6u);
    // Marks on the first and the last position; one beyond the flash's blocks.
    const auto& first = positions.front();
    const auto& last = positions.back();
    *Status(info, first.byCh, first.byCe, first.byLun)[9] = BLK_STATUS_COLLECT;
    *Status(info, first.byCh, first.byCe, first.byLun)[2] = BLK_STATUS_COLLECT;
    *Status(info, first.byCh, first.byCe, first.byLun)[3] = 0xF3;
    *Status(info, last.byCh, last.byCe, last.byLun)[10] = BLK_STATUS_COLLECT;
    *Status(info, last.byCh, last.byCe, last.byLun)[0] = BLK_STATUS_COLLECT;

    std::vector<_STR_LUN_BLK_LIST> list(3);  // replaced
    EXPECT_EQ(CollectBlkByStatus(flash.get(), &info, list), 6u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].byCh, first.byCh);
    EXPECT_EQ(list[0].byCe, first.byCe);
    EXPECT_EQ(list[0].byLun, first.byLun);
    EXPECT_EQ(list[0].blocks, std::vector<WORD>({2, 9}));
    EXPECT_EQ(list[1].byLun, last.byLun);
    EXPECT_EQ(list[1].blocks, std::vector<WORD>({0}));
}

TEST(JudgeStatus, EraseStatusBits) {
    const struct {
        BYTE status;
        const char* id;
        std::int16_t want;
    } cases[] = {
        {0xE1, "2CC41832A200", -6}, {0xE1, "983C98B37672", -6}, {0x84, "983C98B37672", -6},
        {0x84, "453E98B37672", -6}, {0x84, "2CC41832A200", 0},  {0x80, "983C98B37672", 0},
        {0x01, "2CC41832A200", -7}, {0x00, "983C98B37672", -7}, {0x84, "983c98b37672", 0},  // compared exactly
    };
    for (const auto& c : cases) {
        std::int16_t verdict = 99;
        EXPECT_EQ(JudgeEraseStatus(c.status, c.id, verdict), 1);
        EXPECT_EQ(verdict, c.want) << std::hex << int(c.status) << " " << c.id;
    }
}

class JudgeFlashStatusTest : public testsupport::ToolTreeTest {};

TEST_F(JudgeFlashStatusTest, MasksOfTheMainExtendedFile) {
    const struct {
        const char* id;
        int kind;
        BYTE status;
        std::int16_t want;
    } cases[] = {
        {"2CD40C32AA00", 3, 0xC1, -6},  // SLC erase mask 0x01
        {"2CD40C32AA00", 3, 0x41, -7},  // bit 7 clear wins
        {"2CD40C32AA00", 3, 0x84, 0},   // the ssd sub-folder's mask (0x04) is not used
        {"2CD40C32AA00", 4, 0x84, -6},  // TLC erase mask 0x05
        {"2CD40C32AA00", 1, 0x81, -5},
        {"2CD40C32AA00", 6, 0x82, -5},
        {"2CC41832A200", 6, 0x81, 0},    // mask 0x102: only the low byte counts
        {"2CC41832A200", 2, 0x82, -5},
        {"2CC41832A200", 7, 0xFF, 0},    // no such kind
        {"2CC41832A200", 0, 0x7F, -7},
        {"123456789ABC", 1, 0xFF, 0},    // no section: masks 0
    };
    for (const auto& c : cases) {
        std::int16_t verdict = 99;
        EXPECT_EQ(JudgeFlashStatus(c.id, c.status, verdict, c.kind), 1);
        EXPECT_EQ(verdict, c.want) << c.id << " kind " << c.kind << " status " << std::hex << int(c.status);
    }
    std::array<DWORD, 6> masks{};
    ASSERT_EQ(GetJudgeStatusMask("2CC41832A200", masks), 1);
    EXPECT_EQ(masks, (std::array<DWORD, 6>{1, 3, 1, 1, 2, 0x102}));
}

TEST_F(JudgeFlashStatusTest, MasksAreReadOncePerProcess) {
    const std::string copy = testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat");
    std::ofstream(copy, std::ios::app) << "\r\n[CAC4E0000001]\r\nJUDGE_BAD_BLK_BY_SLC_PROG_STATUS=0x1\r\n";
    std::int16_t verdict = 0;
    ASSERT_EQ(JudgeFlashStatus("CAC4E0000001", 0x81, verdict, 1), 1);
    EXPECT_EQ(verdict, -5);
    std::ofstream(copy, std::ios::trunc) << "[CAC4E0000001]\r\nJUDGE_BAD_BLK_BY_SLC_PROG_STATUS=0x0\r\n";
    ASSERT_EQ(JudgeFlashStatus("CAC4E0000001", 0x81, verdict, 1), 1);
    EXPECT_EQ(verdict, -5);
}

TEST(JudgeStatusNoFile, WithoutTheExtendedFileThereIsNoJudgement) {
    testsupport::TempToolRoot root;
    std::int16_t verdict = 99;
    EXPECT_EQ(JudgeFlashStatus("0FF11E000001", 0x01, verdict, 1), 0);
    EXPECT_EQ(verdict, 0);
    std::array<DWORD, 6> masks{};
    EXPECT_EQ(GetJudgeStatusMask("0FF11E000001", masks), 0);
}

_STR_FLASH_PARAM Param(const char* name, WORD blocks, WORD extend, WORD gap) {
    _STR_FLASH_PARAM p{};
    std::strncpy(p.szFlashName, name, sizeof(p.szFlashName) - 1);
    p.wBlockOfLun = blocks;
    p.wExtendBlockOfLun = extend;
    p.wTotalBlock = static_cast<WORD>(blocks + extend);
    p.wGapsBetweenLun = gap;
    return p;
}

TEST(LunAddrRange, LunsPerTargetFromTheName) {
    const std::pair<const char*, DWORD> cases[] = {
        {"MT29F_2LUN_TLC", 2}, {"x4lunY", 4}, {"B27A_512Gb_TLC", 0}, {"LUN", 0}, {"ALUN", 0}, {"1Lun2Lun", 1},
    };
    for (const auto& [name, want] : cases) {
        const _STR_FLASH_PARAM p = Param(name, 0, 0, 0);
        DWORD count = 99;
        GetLunCntFromName(&p, count);
        EXPECT_EQ(count, want) << name;
    }
}

TEST(LunAddrRange, GapsAndBoundaries) {
    _STR_LUN_ADDR_RANGE r;
    const _STR_FLASH_PARAM two = Param("N_2LUN", 1000, 24, 16);
    std::memset(&r, 0x77, sizeof(r));
    CalcLunAddrRange(4, 2, &two, r);
    EXPECT_EQ(r.dwTargetGap, 16u);
    EXPECT_EQ(r.dwDriveGap, 128u);
    const DWORD want2[8] = {504, 520, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.adwBoundary, want2, sizeof(want2)), 0);

    const _STR_FLASH_PARAM one = Param("N_1LUN", 1024, 0, 16);
    std::memset(&r, 0x77, sizeof(r));
    CalcLunAddrRange(4, 2, &one, r);
    EXPECT_EQ(r.dwTargetGap, 0u);
    EXPECT_EQ(r.dwDriveGap, 0u);
    for (DWORD b : r.adwBoundary) EXPECT_EQ(b, 0u);

    // Without "lun" the gaps are 0 and the boundaries stay.
    const _STR_FLASH_PARAM none = Param("B27A_512Gb_TLC", 1024, 0, 16);
    std::memset(&r, 0x77, sizeof(r));
    CalcLunAddrRange(4, 2, &none, r);
    EXPECT_EQ(r.dwTargetGap, 0u);
    EXPECT_EQ(r.adwBoundary[0], 0x77777777u);

    // Four LUNs: each of the three gaps gets its pair, S = (1024 - 48) / 4 = 244.
    const _STR_FLASH_PARAM four = Param("Q_4LUN", 1024, 0, 16);
    CalcLunAddrRange(1, 1, &four, r);
    EXPECT_EQ(r.dwTargetGap, 48u);
    const DWORD want4[8] = {244, 260, 504, 520, 764, 780, 0, 0};
    EXPECT_EQ(std::memcmp(r.adwBoundary, want4, sizeof(want4)), 0);

    // A LUN digit of 0: no gaps, and no division by it.
    const _STR_FLASH_PARAM zero = Param("Z_0LUN", 1024, 0, 16);
    std::memset(&r, 0x77, sizeof(r));
    CalcLunAddrRange(1, 1, &zero, r);
    EXPECT_EQ(r.dwTargetGap, 0u);
    EXPECT_EQ(r.adwBoundary[0], 0u);
}

}  // namespace
