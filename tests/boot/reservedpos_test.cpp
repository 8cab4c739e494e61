/*
 * Checks the lists of reserved page and offset pairs: two generators, each in mode 0 and in ED3
 * mode, and the merged list that GetReservedBlkList makes of them. kHead is the common start that
 * both generators are compared with. The merged list is then tested for order, for duplicates and
 * for the block starts added when a page count per block is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "boot/ReservedPos.h"

namespace {

using boot::GenReservedPositions;

// The cut stops at the list's end, so a list that is too short fails the comparison instead of
// being read past its end.
std::vector<RESERVED_POS> Head(const std::vector<RESERVED_POS>& list, std::size_t n) {
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size()))};
}

// Group k covers four pages from 41 * k at offset 512 * k: group 2 is pages 82 to 85 at 1024. The
// last entry opens group 3.
const std::vector<RESERVED_POS> kHead = {{0, 0},      {1, 0},      {2, 0},      {3, 0},     {41, 512},
                                         {42, 512},   {43, 512},   {44, 512},   {82, 1024}, {83, 1024},
                                         {84, 1024},  {85, 1024},  {123, 1536}};

TEST(ReservedPos, GeneratorsOfMode0HaveTheirLengthsAndEndOnSlot0) {
    struct Case {
        int generator;
        std::size_t count;
    };
    for (const Case c : {Case{1, 2506}, Case{2, 2175}}) {
        const auto list = GenReservedPositions(c.generator, 0);
        SCOPED_TRACE(c.generator);
        EXPECT_EQ(list.size(), c.count);
        EXPECT_EQ(Head(list, kHead.size()), kHead);
        EXPECT_EQ(list.back().wOffset, 0);
        for (const RESERVED_POS& pos : list) EXPECT_EQ(pos.wOffset % 512, 0);
    }
}

TEST(ReservedPos, Ed3ModeDropsHighLowBytesFromTheThirteenthEntry) {
    for (int generator : {1, 2}) {
        const auto list = GenReservedPositions(generator, boot::RESERVED_MODE_ED3);
        std::vector<RESERVED_POS> expect(kHead.begin(), kHead.begin() + 12);
        // Groups 3 to 6 start at pages 123, 164, 205 and 246, whose low bytes are 86 or more, and
        // are dropped whole. Group 7 starts at 7 * 41 = 287, low byte 31, with offset 7 * 512 =
        // 3584.
        expect.push_back({287, 3584});
        EXPECT_EQ(Head(list, 13), expect);
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const RESERVED_POS& p) { return (p.dwPage & 0xFF) >= 86; }));
    }
}

TEST(ReservedPos, MergedListIsSortedUniqueAndStartsEveryBlockItEnters) {
    const auto plain = GetReservedBlkList(0, 0);
    const auto g1 = GenReservedPositions(1, 0);
    const auto g2 = GenReservedPositions(2, 0);
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end(), [](const RESERVED_POS& a, const RESERVED_POS& b) {
        return a.dwPage != b.dwPage ? a.dwPage < b.dwPage : a.wOffset < b.wOffset;
    }));
    // Comparing neighbours finds every duplicate only because the list is sorted by page and then
    // offset.
    EXPECT_TRUE(std::adjacent_find(plain.begin(), plain.end()) == plain.end());
    for (const auto* gen : {&g1, &g2}) {
        for (const RESERVED_POS& pos : *gen) EXPECT_NE(std::find(plain.begin(), plain.end(), pos), plain.end());
    }
    // Both generators begin with kHead, so merging them has to remove at least those repeats.
    EXPECT_LT(plain.size(), g1.size() + g2.size());

    // With 256 pages per block, every block the list reaches into has an
    // entry on its first page; the added ones use slot 0.
    const auto withStarts = GetReservedBlkList(0, 256);
    EXPECT_GT(withStarts.size(), plain.size());
    for (const RESERVED_POS& pos : plain) {
        const DWORD start = pos.dwPage / 256 * 256;
        EXPECT_TRUE(std::any_of(withStarts.begin(), withStarts.end(),
                                [start](const RESERVED_POS& p) { return p.dwPage == start; }))
            << pos.dwPage;
    }
    for (const RESERVED_POS& pos : withStarts) {
        const bool added = std::find(plain.begin(), plain.end(), pos) == plain.end();
        if (added) {
            // Comparing the entry with its own block start also proves its page is a multiple of
            // 256: an added page 300 would be compared with 256 and fail.
            EXPECT_EQ(pos, (RESERVED_POS{pos.dwPage / 256 * 256, 0}));
        }
    }
    // No pages per block, no block starts.
    EXPECT_EQ(GetReservedBlkList(0, 0), plain);

    // ED3: nothing with a low byte of 86 or more but the block starts.
    for (const RESERVED_POS& pos : GetReservedBlkList(boot::RESERVED_MODE_ED3, 256)) {
        if ((pos.dwPage & 0xFF) >= 86) ADD_FAILURE() << pos.dwPage;
    }
}

}  // namespace
