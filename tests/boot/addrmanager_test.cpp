/*
 * Exercises CAddrManagerBasic on a one-LUN drive held in memory, then checks CTabPageSet against
 * std::set. The fixture tests build a flash configuration and device record, initialise a manager
 * over both, request pages and compare the addresses with rows worked out by hand. The manager
 * keeps state between calls: a pool's current pages, the parked rest of earlier blocks, pages
 * handed out and the map of used blocks. A test that needs a fresh start therefore calls Make
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/ReservedPos.h"
#include "tests/boot/BootTestDrive.h"

namespace {

using boottest::Geometry;

constexpr DWORD kKey = MakeLunKey(0, 0, 0, 0);

// mgr is declared last and so destroyed first, before the dev and flash whose addresses Init was
// given.
class AddrManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    // Flash and record come before the manager, because Init takes pointers to both. g is read at
    // the time of the call, so a test edits g first and calls Make afterwards. A failed ASSERT
    // here leaves only Make, not the calling test.
    void Make(BYTE quality = 0, WORD limit = 100, WORD cap = 200) {
        flash = boottest::MakeFlash(g);
        boottest::MakeDevice(dev, g, boottest::OneLun(), quality, limit);
        mgr = std::make_unique<CAddrManagerBasic>();
        ASSERT_TRUE(mgr->Init(&dev, flash.get(), cap, "TabBlk"));
    }
    CLunDevInfo& Lun() { return *GetLunDevInfo(&dev, 0, 0, 0); }
    // A search of 1 goes by quality alone; 0 looks beside existing table blocks first. Reuse
    // decides what follows when the current block runs short: 0 tries parked pages, 1 opens a new
    // block, 2 gives up.
    static TAB_BLK_REQ Req(DWORD count, DWORD search, DWORD pool, DWORD reuse, DWORD key = kKey) {
        return {count, search, pool, reuse, key, 0, 0};
    }
    std::vector<DWORD> Blocks() const {
        std::vector<DWORD> blocks;
        for (const auto& [no, e] : mgr->GetAlgBlkManage().Entries()) blocks.push_back(e.addr.dwBlock);
        return blocks;
    }
    // Rows count real pages, so page 20 of block 5 becomes row 5 * 256 + 20 = 1300. The given
    // order is kept, which lets a test pass pages unsorted.
    std::vector<TAB_PAGE_ADDR> BlockPages(DWORD block, std::initializer_list<DWORD> pages, DWORD key = kKey) const {
        std::vector<TAB_PAGE_ADDR> list;
        for (DWORD p : pages) list.push_back({key, block, p, block * g.realPages + p, 0});
        return list;
    }

    testsupport::TempToolRoot root;
    Geometry g;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
    std::unique_ptr<CAddrManagerBasic> mgr;
};

TEST_F(AddrManagerTest, InitRefusesMissingRecordsAndNamesTheMap) {
    CAddrManagerBasic other;
    EXPECT_FALSE(other.Init(nullptr, flash.get(), 1, "x"));
    EXPECT_FALSE(other.Init(&dev, nullptr, 1, "x"));
    std::vector<TAB_PAGE_ADDR> out;
    EXPECT_FALSE(other.AllocTabPage(Req(1, 1, 0, 1), out));
    EXPECT_EQ(mgr->GetAlgBlkManage().GetName(), "TabBlk");
}

TEST_F(AddrManagerTest, ReservedMapKeepsOnlySlotsInsideThePage) {
    // With 4096 bytes a 512-byte slot can start at 3584 at the latest. The two size checks below
    // make sure this bound cuts the list without emptying it.
    g.maxByte = 4096;
    Make();
    const auto all = GetReservedBlkList(0, 256);
    std::vector<RESERVED_POS> inside;
    std::copy_if(all.begin(), all.end(), std::back_inserter(inside),
                 [](const RESERVED_POS& p) { return p.wOffset + 512u <= 4096u; });
    EXPECT_GT(inside.size(), 0u);
    EXPECT_LT(inside.size(), all.size());
    // Every block's positions, in the list's order, and no others.
    std::vector<RESERVED_POS> byBlock;
    // The last position gives the highest block, which relies on the list rising by page. Joining
    // the per-block lists must give back the filtered list, so a lost, repeated or misplaced
    // position shows up.
    for (DWORD blk = 0; blk <= all.back().dwPage / 256; ++blk)
        for (const RESERVED_POS& pos : mgr->ReservedOfBlock(static_cast<WORD>(blk))) {
            EXPECT_EQ(pos.dwPage / 256, blk);
            byBlock.push_back(pos);
        }
    EXPECT_EQ(byBlock, inside);
    EXPECT_EQ(mgr->ReservedPositions(), inside);
    EXPECT_TRUE(mgr->ReservedOfBlock(static_cast<WORD>(all.back().dwPage / 256 + 1)).empty());
    ASSERT_NE(mgr->FindReservedPos(41), nullptr);
    EXPECT_EQ(mgr->FindReservedPos(41)->wOffset, 512);
    EXPECT_EQ(mgr->FindReservedPos(40), nullptr);

    // ED3: no reserved page with a low byte of 86 or more but block starts.
    g.kind = "ED3";
    g.maxByte = 18336;
    Make();
    for (const RESERVED_POS& pos : mgr->ReservedPositions()) {
        if ((pos.dwPage & 0xFF) >= 86) ADD_FAILURE() << pos.dwPage;
    }
    // Page 123 lies past the bound of 86, while 287 is 256 + 31 and its low byte of 31 keeps it.
    EXPECT_EQ(mgr->FindReservedPos(123), nullptr);
    EXPECT_NE(mgr->FindReservedPos(287), nullptr);
}

TEST_F(AddrManagerTest, SetCurTabBlkTakesOneBlockOnly) {
    EXPECT_FALSE(mgr->SetCurTabBlk({}));
    auto mixed = BlockPages(5, {10, 11});
    mixed.push_back(BlockPages(6, {12})[0]);
    EXPECT_FALSE(mgr->SetCurTabBlk(mixed));
    // The block number agrees but the key names plane 1, so the LUN key has to match as well.
    auto otherPlane = BlockPages(5, {10});
    otherPlane.push_back(BlockPages(5, {11}, MakeLunKey(0, 0, 0, 1))[0]);
    EXPECT_FALSE(mgr->SetCurTabBlk(otherPlane));
    EXPECT_TRUE(mgr->CurrentSet(0).empty());
    EXPECT_TRUE(mgr->GetAlgBlkManage().Entries().empty());

    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(5, {12, 10, 11})));
    EXPECT_EQ(mgr->CurrentSet(0).size(), 3u);
    EXPECT_EQ(Blocks(), std::vector<DWORD>{5});
    EXPECT_EQ(mgr->GetAlgBlkManage().GetUsedBlkList().size(), 1u);

    // A new current block parks the rest of the old one.
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(7, {1})));
    ASSERT_EQ(mgr->ParkedStore(0).count(kKey), 1u);
    EXPECT_EQ(mgr->ParkedStore(0).at(kKey).size(), 3u);
}

// Four pages are current and three are wanted, so the reuse mode must not matter, not even 7,
// which the other tests give no meaning. Pages come out lowest first, although 40 was listed
// first.
TEST_F(AddrManagerTest, EnoughPagesInTheCurrentBlockNeverOpenANewOne) {
    for (DWORD reuse : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(reuse);
        Make();
        ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(5, {40, 20, 30, 50})));
        std::vector<TAB_PAGE_ADDR> out;
        ASSERT_TRUE(mgr->AllocTabPage(Req(3, 1, 0, reuse), out));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].dwPage, 20u);
        EXPECT_EQ(out[2].dwPage, 40u);
        EXPECT_EQ(Blocks(), std::vector<DWORD>{5});
        EXPECT_EQ(mgr->HandedOutStore(0).at(kKey).size(), 3u);
    }
}

TEST_F(AddrManagerTest, ShortBlockFailsOrMovesOnByReuseMode) {
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(5, {20, 30})));
    std::vector<TAB_PAGE_ADDR> out;
    EXPECT_FALSE(mgr->AllocTabPage(Req(3, 1, 0, 2), out));
    EXPECT_EQ(out.size(), 2u);  // what was taken stays

    Make();
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(5, {20, 30})));
    out.clear();
    // 300 pages are 2 from block 5, 256 from block 0 and 42 from block 1. Index 258 is thus the
    // first page of block 1, and 256 - 42 = 214 pages stay current.
    ASSERT_TRUE(mgr->AllocTabPage(Req(300, 1, 0, 1), out));
    ASSERT_EQ(out.size(), 300u);
    // The two pages of block 5, then every page of the first new blocks by
    // quality (block 0, then block 1), in row order.
    EXPECT_EQ(out[0].dwRow, 5u * 256 + 20);
    EXPECT_EQ(out[2].dwRow, 0u);
    EXPECT_EQ(out[258].dwRow, 256u);
    EXPECT_EQ(Blocks(), (std::vector<DWORD>{5, 0, 1}));
    EXPECT_EQ(mgr->CurrentSet(0).size(), 256u - 42);

    // Reuse mode 0 takes parked pages of the LUN before any new block.
    Make();
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(5, {20, 30, 40})));
    // Making block 6 current parks 20, 30 and 40. The request gets one page from block 6 and two
    // parked ones, so page 40 stays parked and no block is opened.
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(6, {1})));
    out.clear();
    ASSERT_TRUE(mgr->AllocTabPage(Req(3, 1, 0, 0), out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].dwRow, 5u * 256 + 20);
    EXPECT_EQ(out[2].dwRow, 5u * 256 + 30);
    EXPECT_EQ(mgr->ParkedStore(0).at(kKey).size(), 1u);
    EXPECT_EQ(Blocks(), (std::vector<DWORD>{5, 6}));
}

// The cases place the first threshold at 60. A cap of 60 allows no pass; a cap of 61 allows one,
// which quality 61 fails, and the next threshold of 65 is already beyond the cap.
TEST_F(AddrManagerTest, QualitySearchWalksThresholdsAndStopsAtLimitAndCap) {
    struct Case {
        const char* name;
        WORD limit, cap;
        std::vector<std::pair<DWORD, BYTE>> quality;  // block, quality; others 0
        BYTE others;
        int expectBlock;  // -1: nothing found
    };
    // In the second case 60 and 65 admit nothing; at 70 block 1 with 66 passes and block 0 with 71
    // does not. A quality equal to the limit is out, so a limit of 0 rejects even quality 0.
    const Case cases[] = {
        {"first good block", 100, 200, {{0, 90}}, 0, 1},
        {"threshold loosens by five", 100, 200, {{0, 71}, {1, 66}}, 80, 1},
        {"quality at the limit never", 100, 200, {}, 100, -1},
        {"limit word 0", 0, 200, {}, 0, -1},
        {"cap not above the threshold", 100, 60, {}, 0, -1},
        {"cap above the first threshold only", 100, 61, {{0, 61}}, 70, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.others, c.limit, c.cap);
        // Qualities change after Init, so the expected block is found only if the search reads the
        // record at request time.
        for (const auto& [blk, q] : c.quality) Lun().blocks[blk].byFlag = q;
        std::vector<TAB_PAGE_ADDR> out;
        const bool ok = mgr->AllocTabPage(Req(1, 1, 0, 1), out);
        EXPECT_EQ(ok, c.expectBlock >= 0);
        if (ok) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].dwBlock, static_cast<DWORD>(c.expectBlock));
        }
    }
}

TEST_F(AddrManagerTest, BlocksNeedAUsableReservedPositionAndAValidLun) {
    // Block 0's reserved pages are all flagged bad in plane 0: block 1 (plane 1).
    ASSERT_FALSE(mgr->ReservedOfBlock(0).empty());
    // Page flags are kept per plane, not per block. Block 1 belongs to plane 1, whose map stays
    // untouched.
    for (const RESERVED_POS& pos : mgr->ReservedOfBlock(0)) Lun().planePageMaps[0][pos.dwPage % 256] = 0xFF;
    std::vector<TAB_PAGE_ADDR> out;
    ASSERT_TRUE(mgr->AllocTabPage(Req(1, 1, 0, 1), out));
    EXPECT_EQ(out[0].dwBlock, 1u);
    out.clear();
    EXPECT_FALSE(mgr->AllocTabPage(Req(1, 1, 0, 1, MakeLunKey(0, 1, 0, 0)), out));
    EXPECT_FALSE(mgr->AllocTabPage(Req(1, 1, 4, 1), out));  // no such pool
}

TEST_F(AddrManagerTest, PoolBTakesReservedPositionsWithTheirSlots) {
    std::vector<TAB_PAGE_ADDR> out;
    ASSERT_TRUE(mgr->AllocTabBlk(Req(6, 1, 1, 1), out));
    ASSERT_EQ(out.size(), 6u);
    // Pairs of row and slot offset. The jump from 3 to 41 passes over pages that are still in the
    // block; the plain request further down starts with 4 and 5.
    const std::vector<std::pair<DWORD, DWORD>> expect = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {41, 512}, {42, 512}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::make_pair(out[i].dwRow, out[i].dwSlotOffset), expect[i]) << i;
    }
    // The block is recorded as a table block of another kind than the boot's.
    ASSERT_EQ(mgr->GetAlgBlkManage().Entries().size(), 1u);
    EXPECT_EQ(mgr->GetAlgBlkManage().Entries().at(0).aKind[0], 3);
    EXPECT_TRUE(mgr->GetAlgBlkManage().GetUsedBlkList().empty());
    // The rest stays current in pool B; the plain form takes the lowest pages.
    out.clear();
    ASSERT_TRUE(mgr->AllocTabBlkEx(Req(2, 1, 2, 1), out));
    EXPECT_EQ(out[0].dwRow, 4u);
    EXPECT_EQ(out[1].dwRow, 5u);
    EXPECT_TRUE(mgr->CurrentSet(0).empty());

    // A selector that names no pool fails at once, though the current block
    // still has pages for it: none is handed out.
    const std::size_t left = mgr->CurrentSet(1).size();
    ASSERT_GT(left, 0u);
    for (DWORD pool : {4u, 0xFFFFFFFFu}) {
        out.clear();
        EXPECT_FALSE(mgr->AllocTabBlk(Req(1, 1, pool, 1), out)) << pool;
        EXPECT_FALSE(mgr->AllocTabBlkEx(Req(1, 1, pool, 1), out)) << pool;
        EXPECT_TRUE(out.empty()) << pool;
    }
    EXPECT_EQ(mgr->CurrentSet(1).size(), left);
}

TEST_F(AddrManagerTest, SearchBesideTablesPrefersPlaneNeighbours) {
    // A table block at 9: its plane group is 8-9, so block 8 comes next,
    // though blocks 0 to 7 would pass the quality search.
    ASSERT_TRUE(mgr->SetCurTabBlk(BlockPages(9, {1})));
    std::vector<TAB_PAGE_ADDR> out;
    ASSERT_TRUE(mgr->AllocTabPage(Req(2, 0, 0, 1), out));
    EXPECT_EQ(out[1].dwBlock, 8u);
    // The group is full: the next search falls back to quality, block 0.
    out.clear();
    // Block 8 still has 255 pages, so a request for 256 needs exactly one from a new block.
    ASSERT_TRUE(mgr->AllocTabPage(Req(256, 0, 0, 1), out));
    EXPECT_EQ(out.back().dwBlock, 0u);
    EXPECT_EQ(Blocks(), (std::vector<DWORD>{9, 8, 0}));
}

// Init accepts a plane count of 0, as Make asserts, so both kinds of search have to cope with it.
// A page count of 0 is already refused by Init.
TEST_F(AddrManagerTest, ZeroPlanesFailTheSearchInsteadOfDividing) {
    g.planes = 0;
    Make();
    std::vector<TAB_PAGE_ADDR> out;
    EXPECT_FALSE(mgr->AllocTabPage(Req(1, 1, 0, 1), out));
    EXPECT_FALSE(mgr->AllocTabPage(Req(1, 0, 0, 1), out));
    g.planes = 2;
    g.realPages = 0;
    flash = boottest::MakeFlash(g);
    CAddrManagerBasic other;
    EXPECT_FALSE(other.Init(&dev, flash.get(), 200, "x"));
    EXPECT_TRUE(other.ReservedPositions().empty());
}

// The page set against an ordered set of the same order (rows as signed
// numbers, the first page of a row kept): random inserts, merges both ways,
// pages taken from the front and by a rule, rows at and past the sign bit.
TEST(TabPageSetTest, KeepsTheOrderAndUniquenessOfAnOrderedSet) {
    struct RowLess {
        bool operator()(const TAB_PAGE_ADDR& a, const TAB_PAGE_ADDR& b) const { return CTabPageSet::Less(a, b); }
    };
    using Model = std::set<TAB_PAGE_ADDR, RowLess>;
    // The slot offset carries a tag from the step, so the check sees which of two pages with the
    // same row was kept.
    const auto same = [](const CTabPageSet& s, const Model& m) {
        std::vector<std::pair<DWORD, DWORD>> a, b;
        for (const TAB_PAGE_ADDR& p : s) a.emplace_back(p.dwRow, p.dwSlotOffset);
        for (const TAB_PAGE_ADDR& p : m) b.emplace_back(p.dwRow, p.dwSlotOffset);
        return a == b;
    };
    DWORD x = 99;
    // The fixed start makes each run repeat the same sequence. The low bits of such a generator
    // have short periods, so eight of them are dropped.
    const auto next = [&x](DWORD n) { return (((x = x * 1103515245u + 12345u) >> 8) & 0xFFFF) % n; };
    const DWORD rows[] = {0, 1, 2, 5, 9, 40, 41, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const auto page = [&](DWORD tag) {
        // One draw in four picks from the edge rows, where 0x80000000 is the lowest signed value.
        // The others fall in 0 to 63, a range small enough for frequent duplicates.
        const DWORD row = next(4) == 0 ? rows[next(10)] : next(64);
        return TAB_PAGE_ADDR{kKey, row / 8, row % 8, row, tag};
    };
    CTabPageSet s[2];
    Model m[2];
    for (DWORD step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const DWORD k = next(2), op = next(6);
        if (op <= 1) {
            const TAB_PAGE_ADDR p = page(step);
            EXPECT_EQ(s[k].insert(p), m[k].insert(p).second);
        } else if (op == 2) {
            // A row present in both sets stays in the source, so the source is compared too.
            s[k].merge(s[1 - k]);
            m[k].merge(m[1 - k]);
            ASSERT_TRUE(same(s[1 - k], m[1 - k]));
        } else if (op == 3) {
            const std::size_t n = std::min<std::size_t>(next(5), m[k].size());
            s[k].pop_front(n);
            m[k].erase(m[k].begin(), std::next(m[k].begin(), static_cast<std::ptrdiff_t>(n)));
        } else if (op == 4) {
            const DWORD odd = next(2), n = next(4);
            std::vector<DWORD> took;
            // The predicate records what it accepts, so took equals expect only if no further
            // matching page is offered once n are taken, even when n is 0.
            const std::size_t taken = s[k].TakeWhere(n, [&](const TAB_PAGE_ADDR& p) {
                if (p.dwRow % 2 != odd) return false;
                took.push_back(p.dwRow);
                return true;
            });
            EXPECT_EQ(taken, took.size());
            std::vector<DWORD> expect;
            for (auto it = m[k].begin(); it != m[k].end() && expect.size() < n;)
                if (it->dwRow % 2 == odd) {
                    expect.push_back(it->dwRow);
                    it = m[k].erase(it);
                } else {
                    ++it;
                }
            EXPECT_EQ(took, expect);
        } else if (next(8) == 0) {
            // Reached in about one step of 48, which lets the sets grow in between. The list may
            // be empty or repeat a row.
            std::vector<TAB_PAGE_ADDR> list;
            for (DWORD i = next(12); i-- > 0;) list.push_back(page(step * 100 + i));
            s[k] = CTabPageSet(list);
            m[k] = Model(list.begin(), list.end());
        }
        ASSERT_TRUE(same(s[k], m[k]));
        ASSERT_EQ(s[k].size(), m[k].size());
        const DWORD probe = page(0).dwRow;
        EXPECT_EQ(s[k].contains(probe), m[k].count(TAB_PAGE_ADDR{0, 0, 0, probe, 0}) == 1);
    }
}

}  // namespace
