// The merge of the flows' table-map lists into one map per die, and the
// boot blocks the UDP records.
#include "production/TableBuildSteps.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// Feeds hand-made table pieces to MergeAllMap and BootTableBlkMaps and compares the maps that come
// out. Piece makes one record, MapOf collects records into a map, and Pages flattens a merged map
// into tuples that can be compared with the expected ones. This page count per block ties a
// piece's row to its block and page, so the helpers and the merge calls have to use the same
// value.
constexpr DWORD kRealPages = 256;

_STR_TAB_ADDR_INFO Piece(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, WORD pieceCnt = 0, DWORD kind = 12) {
    _STR_TAB_ADDR_INFO r;
    r.byCh = ch;
    r.byCe = ce;
    r.byLun = lun;
    r.dwBlock = block;
    r.dwPage = page;
    r.dwRow = r.dwRowAgain = block * kRealPages + page;
    r.wPieceCnt = pieceCnt;
    r.dwTabKind = kind;
    r.dwLen = 512;
    return r;
}

// A refused Insert means that the test's own input is wrong; it is reported here, but the map is
// still returned without that piece.
TAB_MAP MapOf(const std::vector<_STR_TAB_ADDR_INFO>& pieces) {
    TAB_MAP m;
    for (const auto& p : pieces) EXPECT_TRUE(m.Insert(p));
    return m;
}

using Page = std::tuple<int, int, int, DWORD, DWORD, DWORD>;  // ch, ce, lun, block, page, kind
// The row check also covers the pages the merge fills in, which need rows of their own: page 0 of
// block 9 has row 2304, not the 2307 of the page 3 piece it was filled from.
std::vector<Page> Pages(const TAB_MAP& m) {
    std::vector<Page> out;
    for (const auto& r : m) {
        EXPECT_EQ(r.dwRow, r.dwBlock * kRealPages + r.dwPage);
        out.emplace_back(r.byCh, r.byCe, r.byLun, r.dwBlock, r.dwPage, r.dwTabKind);
    }
    return out;
}

}  // namespace

TEST(MergeAllMapTest, OneMapPerDieInFirstSeenOrderWithTheBlocksFilledFromTheirFirstPage) {
    // Each entry of lists is one flow's maps, and each entry of want is one merged die. In the
    // third case a piece on page 3 with count 4 fills pages 0 to 2 with its kind. In the fourth,
    // page 2 keeps its own kind 141, and pages 3 and 4 stay absent because the piece on page 5 is
    // not the first of its block.
    const struct {
        const char* name;
        std::vector<std::vector<TAB_MAP>> lists;
        std::vector<std::vector<Page>> want;
    } cases[] = {
        {"two lists of one die merge; empty maps are skipped",
         {{MapOf({Piece(0, 0, 0, 5, 0), Piece(0, 0, 0, 5, 1)}), TAB_MAP{}},
          {MapOf({Piece(0, 0, 0, 6, 0)}), TAB_MAP{}}},
         {{{0, 0, 0, 5, 0, 12}, {0, 0, 0, 5, 1, 12}, {0, 0, 0, 6, 0, 12}}}},
        {"dies keep the order they were first seen in",
         {{MapOf({Piece(1, 0, 0, 5, 0)}), MapOf({Piece(0, 1, 0, 5, 0)})}, {MapOf({Piece(1, 0, 0, 7, 0)})}},
         {{{1, 0, 0, 5, 0, 12}, {1, 0, 0, 7, 0, 12}}, {{0, 1, 0, 5, 0, 12}}}},
        {"a block's first piece with a page count fills the pages before it",
         {{MapOf({Piece(0, 0, 0, 9, 3, 4, 150)})}},
         {{{0, 0, 0, 9, 0, 150}, {0, 0, 0, 9, 1, 150}, {0, 0, 0, 9, 2, 150}, {0, 0, 0, 9, 3, 150}}}},
        {"pages that hold a piece keep it; later pieces of the block fill nothing",
         {{MapOf({Piece(0, 0, 0, 9, 1, 3, 140), Piece(0, 0, 0, 9, 2, 2, 141), Piece(0, 0, 0, 9, 5, 6, 142)})}},
         {{{0, 0, 0, 9, 0, 140}, {0, 0, 0, 9, 1, 140}, {0, 0, 0, 9, 2, 141}, {0, 0, 0, 9, 5, 142}}}},
        {"every new block starts again; a page count of 0 fills nothing",
         {{MapOf({Piece(0, 0, 1, 4, 1, 0), Piece(0, 0, 1, 8, 1, 2)})}},
         {{{0, 0, 1, 4, 1, 12}, {0, 0, 1, 8, 0, 12}, {0, 0, 1, 8, 1, 12}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const std::vector<TAB_MAP>*> in;
        for (const auto& l : c.lists) in.push_back(&l);
        std::vector<TAB_MAP> out = {MapOf({Piece(3, 3, 3, 1, 1)})};  // emptied first
        ASSERT_TRUE(MergeAllMap(kRealPages, out, in));
        ASSERT_EQ(out.size(), c.want.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(Pages(out[i]), c.want[i]) << i;
    }
}

// The piece from the earlier list stays. The later one, kind 13, goes to the optional lost list
// and turns the result false, yet page 1 from the same map is still merged.
TEST(MergeAllMapTest, TwoPiecesForOnePageAreReported) {
    const std::vector<TAB_MAP> a = {MapOf({Piece(0, 0, 0, 5, 0)})};
    const std::vector<TAB_MAP> b = {MapOf({Piece(0, 0, 0, 5, 0, 0, 13), Piece(0, 0, 0, 5, 1)})};
    std::vector<TAB_MAP> out;
    std::vector<_STR_TAB_ADDR_INFO> lost;
    EXPECT_FALSE(MergeAllMap(kRealPages, out, {&a, &b}, &lost));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].dwTabKind, 13u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 2u);  // the rest still merged
}

TEST(BootTableBlkMapsTest, EachCeBootBlocksByBootNumber) {
    auto index = [](BYTE ch, BYTE ce, DWORD boot, DWORD block) {
        _STR_TAB_ADDR_INFO r = Piece(ch, ce, 0, block, 0, 1, 0);
        r.dwBootNo = boot;
        return r;
    };
    // The outer index of the results is the channel, and the inner one is a position, not a CE
    // number: channel 1 has only CE 1, found at 0. Boot 0 goes to a and boot 1 to b whatever the
    // input order, and the kind 1 piece on block 2 adds no entry.
    const std::vector<TAB_MAP> boot = {
        MapOf({index(0, 0, 0, 2), index(0, 0, 1, 3), Piece(0, 0, 0, 2, 1, 1, 1)}),
        MapOf({index(1, 1, 1, 7), index(1, 1, 0, 6), index(0, 1, 0, 4)}),
    };
    UDP_TAB_BLK_MAP a, b;
    BootTableBlkMaps(boot, a, b);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[0].size(), 2u);  // CE 0 then CE 1 of channel 0
    EXPECT_EQ(a[0][0].dwBlock, 2u);
    EXPECT_EQ(a[0][1].dwBlock, 4u);
    EXPECT_EQ(a[1].at(0).dwBlock, 6u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].size(), 1u);
    EXPECT_EQ(b[0][0].dwBlock, 3u);
    EXPECT_EQ(b[1].at(0).dwBlock, 7u);
}
