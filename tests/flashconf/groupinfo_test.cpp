/*
 * Checks how CGroupInfo sorts the pages of a flash block into groups of up to four members, one
 * construction per group type. Build sets the type and page count, runs BuildGroupInfo and hands
 * back the filled object, whose m_awGroup rows the tests compare with worked examples or scan for
 * missing and repeated pages. MarkGroupPages works on those rows, so the tests call it only after
 * a build. Other tests cover type values, first pages, and page counts that a build must refuse.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flashconf/GroupInfo.h"
#include "platform/logsink.h"

namespace {

// Fills each unused member slot, so a row such as {87, 91, 94, X} is a group of three.
constexpr WORD X = CGroupInfo::NO_PAGE;

// The object is large (about 170 KB); tests keep it on the heap.
std::unique_ptr<CGroupInfo> Build(BYTE type, WORD pages, bool expectOk = true) {
    auto info = std::make_unique<CGroupInfo>();
    info->m_byGroupType = type;
    info->m_wPageNum = pages;
    info->m_wReserved = 0;
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The int cast
    // makes the message print the type as a number, where a BYTE would stream as a character.
    EXPECT_EQ(info->BuildGroupInfo(), expectOk) << "type " << int(type) << " pages " << pages;
    return info;
}

// Copies all four slots without looking at m_dwGroupNum, so a test can also inspect rows past the
// group count.
std::vector<WORD> Group(const CGroupInfo& info, DWORD g) {
    return {info.m_awGroup[g][0], info.m_awGroup[g][1], info.m_awGroup[g][2], info.m_awGroup[g][3]};
}

// Collects the log lines written while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The sink holds a pointer to this object, so the destructor has to remove it; a later log
        // line would otherwise write into a dead vector.
        plat::SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { plat::SetLogSink({}); }
};

}  // namespace

TEST(GroupInfo, WorkedGroupsOfTheTypes) {
    // 32 groups of three cover the 96 pages exactly, yet members are not consecutive: the last two
    // groups interleave as 87, 91, 94 and 90, 93, 95.
    auto t5 = Build(5, 96);
    EXPECT_EQ(t5->m_dwGroupNum, 32u);
    EXPECT_EQ(t5->m_dwMemberNum, 3u);
    EXPECT_EQ(t5->m_dwGroupCode, 5u);
    EXPECT_EQ(Group(*t5, 0), (std::vector<WORD>{0, 2, 5, X}));
    EXPECT_EQ(Group(*t5, 30), (std::vector<WORD>{87, 91, 94, X}));
    EXPECT_EQ(Group(*t5, 31), (std::vector<WORD>{90, 93, 95, X}));

    auto t3 = Build(3, 96);
    EXPECT_EQ(t3->m_dwGroupNum, 48u);
    EXPECT_EQ(Group(*t3, 47), (std::vector<WORD>{93, 95, X, X}));

    auto t11 = Build(11, 96);
    EXPECT_EQ(t11->m_dwGroupNum, 35u);
    // With 96 pages the block ends at page 95, so member 96 lies one past it.
    EXPECT_EQ(Group(*t11, 32), (std::vector<WORD>{94, 95, 96, X}));

    // 97 pages still count as 32 groups of three. The odd page 96 is written to row 32, just past
    // the counted rows 0 to 31.
    auto t12 = Build(12, 97);
    EXPECT_EQ(t12->m_dwGroupNum, 32u);
    EXPECT_EQ(t12->m_dwGroupCode, 0u);
    EXPECT_EQ(Group(*t12, 31), (std::vector<WORD>{93, 94, 95, X}));
    EXPECT_EQ(Group(*t12, 32), (std::vector<WORD>{96, X, X, X}));

    auto t19 = Build(19, 96);
    EXPECT_EQ(t19->m_dwGroupNum, 36u);
    EXPECT_EQ(Group(*t19, 33), (std::vector<WORD>{87, 95, X, X}));
    EXPECT_EQ(Group(*t19, 34), (std::vector<WORD>{92, X, X, X}));

    auto t23 = Build(23, 1024);
    EXPECT_EQ(t23->m_dwGroupNum, 544u);
    // The last 32 groups hold one odd page each, from 961 for group 512 up to 961 + 2 * 31 = 1023
    // for group 543.
    for (DWORD g = 512; g < 544; ++g) EXPECT_EQ(Group(*t23, g), (std::vector<WORD>{WORD(961 + 2 * (g - 512)), X, X, X}));
    EXPECT_EQ(Group(*t23, 64), (std::vector<WORD>{65, 128, X, X}));

    auto t25 = Build(25, 1024);
    EXPECT_EQ(t25->m_dwGroupNum, 544u);
    // The first member runs from 1008 to 1023, the end of the block; the second runs from 1024 to
    // 1039 and is stored although it lies beyond it.
    for (DWORD g = 528; g < 544; ++g)
        EXPECT_EQ(Group(*t25, g), (std::vector<WORD>{WORD(1008 + g - 528), WORD(1024 + g - 528), X, X}));

    // These two values give the plain layout: group g holds page g alone, so there are as many
    // groups as pages.
    for (BYTE type : {BYTE(0), BYTE(40)}) {
        auto plain = Build(type, 100);
        EXPECT_EQ(plain->m_dwGroupNum, 100u);
        EXPECT_EQ(plain->m_dwMemberNum, 1u);
        EXPECT_EQ(plain->m_dwGroupCode, 1u);
        EXPECT_EQ(Group(*plain, 99), (std::vector<WORD>{99, X, X, X}));
    }
}

// Where a type puts every page of the block in exactly one group (a page on
// one word line), a slip in a construction or a run shows as a page missing
// or given twice.
TEST(GroupInfo, EveryPageInExactlyOneGroup) {
    struct Case {
        BYTE type;
        WORD pages;
    };
    // Type 12 runs with 96 pages here. With 97, page 96 would sit in row 32, past the group count,
    // and be reported as missing.
    const Case cases[] = {{1, 94},    {2, 96},    {3, 96},    {4, 96},    {5, 96},   {6, 96},   {7, 96},
                          {8, 96},    {9, 96},    {10, 96},   {12, 96},   {13, 96},  {14, 96},  {15, 97},
                          {16, 96},   {17, 97},   {18, 96},   {20, 96},   {21, 96},  {22, 96},  {24, 1536},
                          {26, 576},  {27, 768},  {28, 384},  {29, 2304}, {30, 5184}, {31, 96}, {32, 792},
                          {33, 3456}, {34, 768},  {35, 512},  {128, 3072}};
    for (const Case& c : cases) {
        auto info = Build(c.type, c.pages);
        std::vector<int> seen(c.pages, 0);
        int outside = 0;
        for (DWORD g = 0; g < info->m_dwGroupNum; ++g)
            for (DWORD k = 0; k < CGroupInfo::MAX_MEMBER_NUM; ++k) {
                const WORD p = info->m_awGroup[g][k];
                // Skips the slot but goes on with the row, because an empty slot can come before a
                // used one, as in {14, X, 17, X} of type 22.
                if (p == X) continue;
                if (p < c.pages)
                    ++seen[p];
                else
                    ++outside;
            }
        int missing = 0, twice = 0;
        for (int s : seen) {
            // Each comparison adds 0 or 1, so a page found three times still counts once in twice.
            missing += s == 0;
            twice += s > 1;
        }
        EXPECT_EQ(missing, 0) << "type " << int(c.type);
        EXPECT_EQ(twice, 0) << "type " << int(c.type);
        EXPECT_EQ(outside, 0) << "type " << int(c.type);
    }
}

TEST(GroupInfo, TypeValuesAndTheCreatorsOwn) {
    auto t2 = Build(2, 96);
    EXPECT_EQ(t2->m_wTypeParam, 0x0604);
    EXPECT_EQ(t2->m_byTypeParam, 2);
    auto t20 = Build(20, 96);
    EXPECT_EQ(t20->m_wTypeParam, 0x0606);
    EXPECT_EQ(t20->m_byTypeParam, 1);

    // Build is bypassed because the type values must be set before BuildGroupInfo runs. Type 7 has
    // none of its own and must leave the creator's 0x1234 and 0x56 in place, unlike types 2 and
    // 20.
    auto t7 = std::make_unique<CGroupInfo>();
    t7->m_byGroupType = 7;
    t7->m_wPageNum = 96;
    t7->m_wTypeParam = 0x1234;
    t7->m_byTypeParam = 0x56;
    ASSERT_TRUE(t7->BuildGroupInfo());
    EXPECT_EQ(t7->m_wTypeParam, 0x1234);
    EXPECT_EQ(t7->m_byTypeParam, 0x56);
}

TEST(GroupInfo, FirstPagesSkipEmptyAndOutOfRangeMembers) {
    auto t11 = Build(11, 96);  // G32 = {94, 95, 96}; G33 and G34 stay empty
    EXPECT_EQ(t11->m_awFirstPage[32], 94);
    EXPECT_EQ(Group(*t11, 33)[0], X);
    // An empty group reports 0, not NO_PAGE. Since 0 is also a real page number, this array alone
    // does not tell an empty group from one starting at page 0.
    EXPECT_EQ(t11->m_awFirstPage[33], 0);

    auto t23 = Build(23, 64);  // the first pass of the loop always runs: G64 = {65}
    EXPECT_EQ(Group(*t23, 64)[0], 65);
    EXPECT_EQ(t23->m_awFirstPage[63], 63);
    // Page 65 lies outside a block of 64 pages, so the group has no usable member and its first
    // page reads 0.
    EXPECT_EQ(t23->m_awFirstPage[64], 0);
}

TEST(GroupInfo, MarkersFollowTheMembers) {
    auto t11 = Build(11, 96);
    ASSERT_TRUE(t11->MarkGroupPages());
    const auto& mark = t11->m_abyPageMark;
    // G0 = {0, 2}: page 0 member 0, page 2 member 1. G2 = {4, 5, 6}.
    const BYTE M = CGroupInfo::PAGE_MARK;
    // Gathers one page's entry from each marker array, so element a of the result belongs to array
    // a.
    auto column = [&](WORD p) {
        std::vector<BYTE> v;
        for (DWORD a = 0; a < CGroupInfo::PAGE_MARK_ARRAY_NUM; ++a) v.push_back(mark[a][p]);
        return v;
    };
    EXPECT_EQ(column(0), (std::vector<BYTE>{M, 0, M, 0, M, 0, 0, 0}));
    EXPECT_EQ(column(2), (std::vector<BYTE>{0, M, M, M, M, 0, 0, 0}));
    // Page 6 is member 2 and appears in arrays 3 and 4 only, while page 2, a member 1, is marked
    // in arrays 1 to 4.
    EXPECT_EQ(column(6), (std::vector<BYTE>{0, 0, 0, M, M, 0, 0, 0}));
    // Every page of the block is in array 4; page 96 (= n, in G32) is not marked.
    for (WORD p = 0; p < 96; ++p) EXPECT_EQ(mark[4][p], M) << p;
    EXPECT_EQ(column(96), std::vector<BYTE>(8, 0));

    // Member 3 marks nothing.
    auto t128 = Build(128, 3072);
    ASSERT_TRUE(t128->MarkGroupPages());
    const WORD m3 = t128->m_awGroup[100][3];
    for (DWORD a = 0; a < CGroupInfo::PAGE_MARK_ARRAY_NUM; ++a) EXPECT_EQ(t128->m_abyPageMark[a][m3], 0) << a;
}

TEST(GroupInfo, CombinationsBeyondTheTablesAreRefused) {
    struct Case {
        BYTE type;
        WORD pages;
        bool ok;
    };
    const Case cases[] = {
        {21, 3, false},     {21, 4, true},      // the group count would wrap below 4 pages
        {22, 17, false},    {22, 18, true},     // and below 18
        {0, 4097, false},   {0, 4096, true},    // one group per page
        {31, 4097, false},  {32, 4097, false},  // as many groups as pages
        {23, 9000, false},                      // 544 groups, but the construction runs past 4095
        {25, 16000, false},                     // likewise
        {10, 8, false},                         // the 16-bit bound wraps below 11 pages
        {20, 6, false},                         // below 7 pages
        {1, 12300, false},                      // n / 3 + 3 groups
        {35, 16384, true},  {35, 16385, false}, // pages beyond the marker arrays
    };
    for (const Case& c : cases) {
        // Must exist before Build, since the refusal is logged during the build itself.
        LogCapture log;
        auto info = Build(c.type, c.pages, c.ok);
        if (c.ok) {
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        EXPECT_EQ(info->m_dwGroupNum, 0u);
        // A refused build leaves the table empty from the first row to the last, so no half-built
        // groups remain.
        EXPECT_EQ(Group(*info, 0), (std::vector<WORD>{X, X, X, X}));
        EXPECT_EQ(Group(*info, 4095), (std::vector<WORD>{X, X, X, X}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("refused"), std::string::npos);
        // Marking after a refusal may fail only when the page count exceeds the marker arrays.
        // Otherwise it succeeds and marks nothing, as there are no groups.
        EXPECT_TRUE(info->MarkGroupPages() || c.pages > CGroupInfo::MAX_MARK_PAGE_NUM);
        EXPECT_EQ(info->m_abyPageMark[4][0], 0);
    }
}

TEST(GroupInfo, SmallestBlocksOfTypes21And22) {
    auto t21 = Build(21, 4);
    EXPECT_EQ(t21->m_dwGroupNum, 4u);
    EXPECT_EQ(Group(*t21, 3), (std::vector<WORD>{3, X, X, X}));
    auto t22 = Build(22, 18);
    EXPECT_EQ(t22->m_dwGroupNum, 10u);
    EXPECT_EQ(Group(*t22, 9), (std::vector<WORD>{16, X, X, X}));
    // The empty slot lies between two pages, so the first NO_PAGE does not end a group.
    EXPECT_EQ(Group(*t22, 8), (std::vector<WORD>{14, X, 17, X}));
}
