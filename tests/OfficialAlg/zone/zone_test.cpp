#include "OfficialAlg/zone/Zone.h"

#include <gtest/gtest.h>

#include "tests/OfficialAlg/zone/ZoneTestDrive.h"
#include "tests/support/TempToolRoot.h"

using zonetest::ZoneDrive;

TEST(Zone, PlanOfASmallDrive) {
    ZoneDrive d;
    d.Make();
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    // Super index: two passes over the CEs and LUNs of the first channel.
    ASSERT_EQ(z.m_superIndexList.size(), 4u);
    EXPECT_EQ(z.m_superIndexList[0], (LUN_ENTRY{0, 0, 0, 0}));
    EXPECT_EQ(z.m_superIndexList[1], (LUN_ENTRY{0, 0, 1, 0}));
    EXPECT_EQ(z.m_superIndexList[2], (LUN_ENTRY{0, 0, 0, 2}));
    EXPECT_EQ(z.m_superIndexList[3], (LUN_ENTRY{0, 0, 1, 2}));
    EXPECT_EQ(z.m_firstReserved.byLun, 0);
    EXPECT_EQ(z.m_firstReserved.dwBlk, 4u);
    EXPECT_EQ(z.m_secondReserved.byLun, 1);
    EXPECT_EQ(z.m_secondReserved.dwBlk, 4u);
    EXPECT_TRUE(z.m_bindBlkList.empty());
    // N = (8000000 + 2047 + 16384) / 16384.
    EXPECT_EQ(z.m_dwDataBlkCnt, 489u);
    EXPECT_EQ(z.m_dwTabBlks, 56u);
    EXPECT_EQ(z.m_dwTabBlksPerLun, 28u);
    EXPECT_EQ(z.m_dwCacheBlks, 0u);
    EXPECT_EQ(z.m_dwGoodTotal, 1012u);
    EXPECT_EQ(z.m_dwPlannedTotal, 501u + 2 * (2 + 2) + 8);
    for (DWORD slot : {ZoneSlot(0, 0, 0), ZoneSlot(0, 0, 1)}) {
        EXPECT_EQ(z.m_tabRange[slot].first, 0u);
        EXPECT_EQ(z.m_tabRange[slot].last, 33u);
        // Without ALG_TYPE 1 the cache range is empty just above the table zone.
        EXPECT_EQ(z.m_cacheRange[slot].first, 34u);
        EXPECT_EQ(z.m_cacheRange[slot].last, 33u);
        EXPECT_EQ(z.m_dwaRange[slot].first, 34u);
        EXPECT_EQ(z.m_dwaRange[slot].last, 511u);
    }
    EXPECT_EQ(z.m_dwaRange[ZoneSlot(0, 0, 2)].last, 0xFFFFFFFFu);
    ASSERT_EQ(z.m_dataShareList.size(), 2u);
    EXPECT_EQ(z.m_dataShareList[0].dwVal, 246u);
    EXPECT_EQ(z.m_lunBlkCntList[0].dwVal, 406u);
    EXPECT_EQ(z.m_lunBlkCntList[1].dwVal, 406u);  // the first large-F value
    EXPECT_EQ(z.m_reservedList.size(), 2u * 116);
    EXPECT_EQ(z.m_reservedList.front(), (LUN_ENTRY{0, 0, 0, 510}));
    zonetest::CheckPlan(z, d);

    DWORD v = 0;
    EXPECT_TRUE(z.GetMaxTabZoneBlkNo(v));
    EXPECT_EQ(v, 33u);
    EXPECT_FALSE(z.GetMaxCacheZoneBlkNo(v));
    EXPECT_EQ(z.GetCacheZoneGoodBlkCnt(), 0u);
    EXPECT_EQ(z.GetDwaGoodBlkCnt(0, 0, 0), 246u);  // 34 up to the spare groups from 280
    EXPECT_EQ(z.GetDwaGoodBlkCnt(0, 0, 3), 0xFFFFFFFFu);
    WORD slcMax[SLC_MAX_BLK_NO_NUM] = {};
    EXPECT_TRUE(z.GetNewSlcMaxBlkNo(&d.info, slcMax));
    EXPECT_EQ(slcMax[1], 33);
    EXPECT_FALSE(z.GetNewSlcMaxBlkNo(&d.info, nullptr));
    EXPECT_TRUE(z.IsTabZoneBlk({0, 0, 0, 6}));
    EXPECT_FALSE(z.IsTabZoneBlk({0, 0, 0, 0}));  // super index
    EXPECT_FALSE(z.IsTabZoneBlk({0, 0, 0, 34}));
}

TEST(Zone, CacheZoneAndSharing) {
    for (bool share : {false, true}) {
        ZoneDrive d;
        d.set.algType = 1;
        d.set.bTableShareWithCache = share;
        d.Make();
        CZone z;
        ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
        EXPECT_GT(z.m_dwCacheBlks, 0u);
        zonetest::CheckPlan(z, d);
        const ZONE_RANGE& t = z.m_tabRange[0];
        const ZONE_RANGE& c = z.m_cacheRange[0];
        if (share) {
            EXPECT_EQ(t.first, c.first);
            EXPECT_EQ(t.last, c.last);
            EXPECT_EQ(t.first, 0u);
        } else {
            EXPECT_EQ(c.first, t.last + 1);
            EXPECT_GT(z.GetCacheZoneGoodBlkCnt(), 0u);
        }
        DWORD v = 0;
        EXPECT_TRUE(z.GetMaxCacheZoneBlkNo(v));
        EXPECT_EQ(v, c.last);
    }
}
