#include "OfficialAlg/BlkAlloc.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/OfficialAlg/zone/ZoneTestDrive.h"

namespace {

// The zone planner's small drive, planned.
struct AllocEnv {
    zonetest::ZoneDrive d;
    CZone zone;
    STR_DIE_BLK_ALLOC alloc;
    bool Init() {
        d.ext.tClstInfo.wDataClstDmaLen = 8;
        d.ext.tClstInfo.byDmaCntOfDataClst = 1;
        d.Make();
        return zone.Build(d.Input());
    }
    WORD Build() { return BuildBlkAlloc(alloc, d.flash.get(), zone, &d.ext, &d.info); }
};

struct BlkAllocTest : ::testing::Test, AllocEnv {
    void SetUp() override { ASSERT_TRUE(Init()) << zone.m_wFirstErr; }
};

std::vector<DWORD> Blocks(const std::vector<STR_VIRTUAL_BIG_BLK>& list, BYTE lun) {
    std::vector<DWORD> out;
    for (const auto& v : list)
        for (DWORD i = 0; i < v.phyBlkNum; ++i)
            if (v.entries[i].byLun == lun) out.push_back(v.entries[i].dwVal);
    return out;
}

}  // namespace

TEST_F(BlkAllocTest, PoolsFromTheTableZone) {
    BYTE count = 0;
    ASSERT_TRUE(CalcBigBlkCount(*d.flash, &d.ext, 2, count));
    EXPECT_EQ(count, 2);  // C = 516 against 32768 pages of a big block
    ASSERT_EQ(Build(), 0);
    ASSERT_EQ(alloc.bigBlks.size(), 2u);
    EXPECT_EQ(alloc.bigBlks[0].phyBlkNum, 2u);
    EXPECT_EQ(Blocks(alloc.bigBlks, 0), (std::vector<DWORD>{6, 8}));  // above super index and reserved groups
    EXPECT_EQ(Blocks(alloc.bigBlks, 1), (std::vector<DWORD>{6, 8}));
    // One channel: the rotation names LUN 0, then LUN 1.
    ASSERT_EQ(alloc.smallBlks.size(), 2u);
    EXPECT_EQ(alloc.smallBlks[0].entries[0], (LUN_ENTRY{0, 0, 0, 10}));
    EXPECT_EQ(alloc.smallBlks[1].entries[0], (LUN_ENTRY{0, 0, 1, 10}));
    EXPECT_EQ(Blocks(alloc.singleBlks, 0).size(), 11u);
    EXPECT_EQ(Blocks(alloc.singleBlks, 0).back(), 32u);
    for (const auto& v : alloc.singleBlks) EXPECT_EQ(v.state, VBB_STATE_FREE);
}

TEST(BlkAlloc, GroupAtTheRangesEndGoesToSingleBlocksOnly) {
    // One plane: a group starts at every block, the range's last one too.
    AllocEnv t;
    t.d.geo.planes = 1;
    ASSERT_TRUE(t.Init()) << t.zone.m_wFirstErr;
    const ZONE_RANGE& r = t.zone.m_tabRange[ZoneSlot(0, 0, 0)];
    ASSERT_EQ(r.first, 0u);
    // Blocks 0, 1 super index, 2 reserved: big blocks 3, 4, small block 5, then 6 at the end.
    t.zone.m_tabRange[ZoneSlot(0, 0, 0)].last = 6;
    ASSERT_EQ(t.Build(), 0);
    EXPECT_EQ(Blocks(t.alloc.bigBlks, 0), (std::vector<DWORD>{3, 4}));
    EXPECT_EQ(Blocks(t.alloc.smallBlks, 0), (std::vector<DWORD>{5}));
    EXPECT_EQ(Blocks(t.alloc.singleBlks, 0), (std::vector<DWORD>{6}));

    AllocEnv u;
    u.d.geo.planes = 1;
    ASSERT_TRUE(u.Init());
    u.zone.m_tabRange[ZoneSlot(0, 0, 0)].last = 5;  // the small block would need the group at the end
    EXPECT_EQ(u.Build(), BLKALLOC_ERR_SMALL);
}

TEST_F(BlkAllocTest, FailureCodes) {
    struct Case {
        const char* what;
        std::function<void(AllocEnv&)> seed;
        WORD code;
    };
    const Case cases[] = {
        {"no cluster size", [](AllocEnv& t) { t.d.ext.tClstInfo.byDmaCntOfDataClst = 0; }, BLKALLOC_ERR_COUNT},
        {"empty range", [](AllocEnv& t) { t.zone.m_tabRange[ZoneSlot(0, 0, 1)] = {7, 6}; }, BLKALLOC_ERR_BIG},
        {"range of one group", [](AllocEnv& t) { t.zone.m_tabRange[ZoneSlot(0, 0, 1)] = {6, 6}; }, BLKALLOC_ERR_BIG},
        {"no free group left", [](AllocEnv& t) { t.zone.m_tabRange[ZoneSlot(0, 0, 0)].last = 7; }, BLKALLOC_ERR_BIG},
    };
    for (const Case& c : cases) {
        AllocEnv t;
        ASSERT_TRUE(t.Init());
        c.seed(t);
        EXPECT_EQ(t.Build(), c.code) << c.what;
    }
    EXPECT_EQ(BuildBlkAlloc(alloc, d.flash.get(), zone, nullptr, &d.info), BLKALLOC_ERR_COUNT);
}

TEST_F(BlkAllocTest, TakeOperations) {
    ASSERT_EQ(Build(), 0);
    STR_VIRTUAL_BIG_BLK got;
    EXPECT_TRUE(GetABigBlk(alloc.bigBlks, 14, got));
    EXPECT_EQ(got.state, 14u);
    EXPECT_TRUE(GetABigBlk(alloc.bigBlks, 15, got));
    EXPECT_FALSE(GetABigBlk(alloc.bigBlks, 16, got));

    std::vector<STR_VIRTUAL_BIG_BLK> result;
    EXPECT_TRUE(GetSmallBlk(result, alloc.smallBlks, VBB_STATE_INDEX));
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(alloc.smallBlks[1].state, VBB_STATE_FREE);
    // A filled result list takes every remaining free small block and fails.
    EXPECT_FALSE(GetSmallBlk(result, alloc.smallBlks, 18));
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(alloc.smallBlks[1].state, 18u);
    std::vector<STR_VIRTUAL_BIG_BLK> index;
    EXPECT_TRUE(CollectIndexSmallBlks(index, alloc.smallBlks));
    EXPECT_EQ(index.size(), 1u);

    DWORD blk = 0;
    EXPECT_TRUE(TakeSingleBlk(0, 0, 1, alloc, blk));
    EXPECT_EQ(blk, 12u);
    EXPECT_TRUE(TakeSingleBlk(0, 0, 1, alloc, blk));
    EXPECT_EQ(blk, 14u);
    EXPECT_FALSE(TakeSingleBlk(0, 0, 2, alloc, blk));

    // Free table blocks: lowest first, never twice; a bad group is skipped.
    zone.m_zoneFlags[ZoneSlot(0, 0, 0)][3] |= ZF_UNUSABLE;
    const ZONE_RANGE r{0, 7};
    std::vector<DWORD> taken;
    while (TakeFreeTabBlk(r, alloc, zone, false, 2, 0, 0, 0, blk)) taken.push_back(blk);
    EXPECT_EQ(taken, (std::vector<DWORD>{0, 4, 6}));
    // Sharing with the cache keeps super-index and reserved groups out.
    STR_DIE_BLK_ALLOC fresh;
    taken.clear();
    while (TakeFreeTabBlk(r, fresh, zone, true, 2, 0, 0, 0, blk)) taken.push_back(blk);
    EXPECT_EQ(taken, (std::vector<DWORD>{6}));

    const std::vector<LUN_ENTRY> list = {{0, 0, 1, 500}, {0, 0, 0, 2}, {0, 0, 0, 500}, {0, 0, 0, 502}};
    zone.m_zoneFlags[ZoneSlot(0, 0, 0)][501] |= ZF_UNUSABLE;
    EXPECT_TRUE(TakeReservedListBlk(alloc, zone, list, 2, 0, 0, 0, blk));
    EXPECT_EQ(blk, 502u);  // 2 holds a bad block, 500 a bad partner
    EXPECT_FALSE(TakeReservedListBlk(alloc, zone, list, 2, 0, 0, 0, blk));
    EXPECT_TRUE(TakeReservedListBlk(alloc, zone, list, 2, 0, 0, 1, blk));
    EXPECT_EQ(blk, 500u);
}
