#include "OfficialAlg/zone/Zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "common/LogManage.h"
#include "tests/OfficialAlg/zone/ZoneTestDrive.h"
#include "tests/support/TempToolRoot.h"

using zonetest::ZoneDrive;

namespace {

// Every block of LUN 1 from `good` on is too weak.
void KeepLowest(ZoneDrive& d, std::size_t good) {
    auto& blocks = d.Lun(0, 0, 1)->blocks;
    for (std::size_t b = good; b < blocks.size(); ++b) blocks[b].byFlag = 200;
}

}  // namespace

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
    // Per LUN, the sizing's first step: T0 = ceil(2 x 512 x 489 / (1000 x 256))
    // = 2, X = 2 x (P x CH) = 4, table = ceil((X + T0) / G) x G = 8 over 2 LUNs;
    // the spare growth that takes the zone to 56 does not count here.
    EXPECT_EQ(z.m_dwTabBlksPerLun, 4u);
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

TEST(Zone, SlcMaximumBeyondTheZoneEndRaisesIt) {
    ZoneDrive d;
    d.Make();
    d.Lun(0, 0, 1)->wSlcBlkNo = 100;
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    EXPECT_EQ(z.m_tabRange[ZoneSlot(0, 0, 1)].last, 100u);  // no cache range: the table range grows
    EXPECT_EQ(z.m_tabRange[ZoneSlot(0, 0, 0)].last, 33u);
    // The absorbed groups are no longer free for the data zone of that LUN.
    EXPECT_EQ(z.m_dataShareList[0].byLun, 1);
    zonetest::CheckPlan(z, d);

    ZoneDrive beyond;
    beyond.Make();
    beyond.Lun(0, 0, 0)->wSlcBlkNo = 512;
    CZone z2;
    EXPECT_FALSE(z2.Build(beyond.Input()));
    EXPECT_EQ(z2.m_wFirstErr, 39);
}

TEST(Zone, LargeFreeLunsShareTheFirstValue) {
    ZoneDrive d;
    d.Make();
    for (WORD b = 100; b < 140; ++b) d.Lun(0, 0, 1)->blocks[b].byFlag = 200;
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    ASSERT_EQ(z.m_lunBlkCntList.size(), 2u);
    EXPECT_EQ(z.m_lunBlkCntList[0].byLun, 1);  // fewer free blocks first
    // LUN 0 on its own would get 406, as on a drive without the bad blocks.
    EXPECT_LT(z.m_lunBlkCntList[0].dwVal, 400u);
    EXPECT_EQ(z.m_lunBlkCntList[1].dwVal, z.m_lunBlkCntList[0].dwVal);
    zonetest::CheckPlan(z, d);
}

TEST(Zone, BindChoicesPerPlaneCount) {
    const std::pair<BYTE, size_t> cases[] = {{2, 2}, {3, 1}, {4, 1}};
    for (auto [planes, choices] : cases) {
        DWORD planned[2] = {};
        for (DWORD groups : {0u, 1u}) {
            ZoneDrive d;
            d.geo.planes = planes;
            d.geo.blocks = static_cast<WORD>(510 / planes * planes);
            d.bind.dwVirtualGroupCnt = groups;
            d.Make();
            CZone z;
            ASSERT_TRUE(z.Build(d.Input())) << int(planes) << " " << z.m_wFirstErr;
            EXPECT_EQ(z.m_bindBlkList.size(), groups != 0 ? choices : 0u) << int(planes);
            planned[groups] = z.m_dwPlannedTotal;
            zonetest::CheckPlan(z, d);
        }
        EXPECT_EQ(planned[0], planned[1]) << int(planes);
    }
}

TEST(Zone, CapacityCandidates) {
    auto sectors = [](long long gb) { return static_cast<DWORD>((gb - 50) * 1953504LL + 97696368LL); };
    struct Case {
        bool bin;
        std::vector<ULONGLONG> caps;
        long long configuredGb;
        bool ok;
        DWORD n;
    };
    const Case cases[] = {
        {false, {2, 4, 100}, 3, true, (sectors(4) + 2047 + 16384) / 16384},  // 100 does not fit, 4 does
        {false, {2, 4, 100}, 5, false, 0},  // 4 is below the configured size: 2 is never tried
        {true, {4, 100}, 3, true, (sectors(4) + 2047 + 16384) / 16384},      // levels from level 1 up
    };
    for (const Case& c : cases) {
        ZoneDrive d;
        d.set.cap.CAP_TYPE = 0;
        d.set.dwConfiguredSectors = sectors(c.configuredGb);
        if (c.bin) {
            d.set.bin.OPEN_BIN_LEVEL = 1;
            d.set.bin.MAX_BIN_LEVEL = static_cast<BYTE>(c.caps.size());
            for (size_t i = 0; i < c.caps.size(); ++i) d.set.bin.EDIT_LEVEL[i] = static_cast<WORD>(c.caps[i]);
        } else {
            d.set.cap.CAP = c.caps;
        }
        d.Make();
        CZone z;
        EXPECT_EQ(z.Build(d.Input()), c.ok);
        if (c.ok) {
            EXPECT_EQ(z.m_dwDataBlkCnt, c.n);
        } else {
            EXPECT_EQ(z.m_wFirstErr, 3);
        }
    }
}

TEST(Zone, DwaWithAConfiguredSize) {
    ZoneDrive d;
    d.ext.dwDwaAreaCfgEn = 1;
    d.ext.dwDwaAreaSize = 8192 * 10;  // 10 units of (32 / 8) x 8 x 256 sectors: 12 blocks over G = 4
    d.Make();
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    EXPECT_EQ(z.m_dwDwaBlks, 12u);
    const ZONE_RANGE& first = z.m_dwaRange[ZoneSlot(z.m_dataShareList[0].byCh, 0, z.m_dataShareList[0].byLun)];
    const ZONE_RANGE& second = z.m_dwaRange[ZoneSlot(z.m_dataShareList[1].byCh, 0, z.m_dataShareList[1].byLun)];
    EXPECT_EQ(first.first, 34u);
    EXPECT_EQ(first.last, 39u);  // cursor 46 rounded down to 4 planes' groups
    EXPECT_EQ(second.first, 34u);
    EXPECT_LT(second.last, second.first);
}

TEST(Zone, FailureCodes) {
    struct Case {
        const char* what;
        std::function<void(ZoneDrive&)> seed;
        WORD code;
        const char* cause;  // in the one debug-log line of the failure
    };
    const Case cases[] = {
        {"SLC debug with plane binding", [](ZoneDrive& d) { d.set.bSlcAlgDebug = d.set.bVirtualPlaneBind = true; }, 38, "virtual plane bind 1"},
        {"no good group for the super index",
         [](ZoneDrive& d) {
             for (auto& b : d.Lun(0, 0, 1)->blocks) b.byFlag = 200;
         },
         2, "super-index block on CH0 CE0 LUN1"},
        {"a LUN without good blocks for the reserved choice",
         [](ZoneDrive& d) {
             d.topo.chNum = 2;
             d.Make();
             for (auto& b : d.Lun(1, 0, 0)->blocks) b.byFlag = 200;
         },
         38, "reserved or bind block"},
        {"G of 256", [](ZoneDrive& d) {
             d.geo.planes = 4;
             d.geo.blocks = 64;
             d.topo.chNum = d.topo.ceNum = d.topo.lunNum = 4;
             d.Make();
         },
         3, "group of 256 blocks"},
        {"no table cluster size", [](ZoneDrive& d) { d.ext.tClstInfo.byDmaCntOfTabClst = 0; }, 3, "table cluster sectors 0"},
        {"configured capacity refused", [](ZoneDrive& d) { d.set.dwConfiguredSectors = 0; }, 3, "configured sectors 0"},
        {"capacity beyond the blocks", [](ZoneDrive& d) { d.set.dwConfiguredSectors = 0xF0000000; }, 3, "good"},
        // LUN 1 keeps only its lowest groups; the table zone needs 12 groups of each LUN.
        {"table range beyond a LUN's good groups",
         [](ZoneDrive& d) {
             d.set.fae.TAB_OP_BLK = 10;
             d.set.dwConfiguredSectors = 2000000;
             KeepLowest(d, 20);
         },
         4, "table zone's"},
        {"cache range beyond a LUN's good groups",
         [](ZoneDrive& d) {
             d.set.algType = 1;
             d.set.dwConfiguredSectors = 4000000;
             KeepLowest(d, 16);
         },
         5, "cache zone's"},
        {"DWA blocks beyond the first LUN's free groups",
         [](ZoneDrive& d) {
             d.ext.dwDwaAreaCfgEn = 1;
             d.ext.dwDwaAreaSize = 8192 * 2000;
         },
         5, "DWA: "},
        {"a LUN with no more free blocks than the recycle reserve",
         [](ZoneDrive& d) {
             d.set.fae.TAB_OP_BLK = 4;
             d.set.dwConfiguredSectors = 2000000;
             KeepLowest(d, 16);
         },
         6, "kept free"},
    };
    testsupport::TempToolRoot root;
    int run = 0;
    for (const Case& c : cases) {
        ZoneDrive d;
        d.Make();
        c.seed(d);
        CZone z;
        const std::string name = "zone" + std::to_string(run++);
        CLogManage log(name);
        ZONE_INPUT in = d.Input();
        in.pLog = &log;
        EXPECT_FALSE(z.Build(in)) << c.what;
        EXPECT_EQ(z.m_wFirstErr, c.code) << c.what;
        const std::string text = root.ReadFile("UI_3/log/" + name + "/debuglog.txt");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
        EXPECT_NE(text.find("zone plan failed: "), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.what << ": " << text;
    }
}

TEST(Zone, ZoneIniListsEveryLun) {
    testsupport::TempToolRoot root;
    ZoneDrive d;
    d.set.zoneIniFolder = root.Host();
    d.Make();
    CZone z;
    ASSERT_TRUE(z.Build(d.Input()));
    const std::string ini = root.ReadFile("Zone.ini");
    EXPECT_NE(ini.find("[TABLE_ZONE]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("BEGIN=[0, 33];[512, 545];"), std::string::npos) << ini;
    EXPECT_NE(ini.find("BEGIN=[34, 33];[546, 545];"), std::string::npos) << ini;
    EXPECT_NE(ini.find("BEGIN=[0, 511];[512, 1023];"), std::string::npos) << ini;
}

TEST(Zone, SlcDebugMode) {
    ZoneDrive d;
    d.set.bSlcAlgDebug = true;
    d.set.algType = 1;
    d.set.dwConfiguredSectors = 1000000;
    d.Make();
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    // A data block holds dS x SLC pages: (1000000 + 2047 + 32 x 256) / (32 x 256).
    EXPECT_EQ(z.m_dwDataBlkCnt, 123u);
    EXPECT_EQ(z.m_dwOpBlks, 0u);
    // No spare groups are taken from the top of the LUNs.
    EXPECT_TRUE(z.m_reservedList.empty());
    for (DWORD slot : {ZoneSlot(0, 0, 0), ZoneSlot(0, 0, 1)})
        for (BYTE f : z.m_zoneFlags[slot]) EXPECT_EQ(f & ZF_RESERVED_LIST, 0);
    zonetest::CheckPlan(z, d);

    ZoneDrive normal;
    normal.set.algType = 1;
    normal.set.dwConfiguredSectors = 1000000;
    normal.Make();
    CZone n;
    ASSERT_TRUE(n.Build(normal.Input())) << n.m_wFirstErr;
    EXPECT_EQ(n.m_dwDataBlkCnt, 62u);  // dS x ALG_USE_PAGE_OF_BLK sectors a block
    EXPECT_FALSE(n.m_reservedList.empty());
}

TEST(Zone, VmcBlocks) {
    ZoneDrive d;
    d.set.bVmcTable = true;
    d.Make();
    CZone z;
    ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
    ASSERT_EQ(z.GetVmcBlkList(), (std::vector<LUN_ENTRY>{{0, 0, 0, 0}, {0, 0, 1, 0}}));
    for (DWORD slot : {ZoneSlot(0, 0, 0), ZoneSlot(0, 0, 1)}) {
        EXPECT_EQ(z.m_zoneFlags[slot][0], ZF_VMC);
        EXPECT_EQ(z.m_zoneFlags[slot][1], ZF_VMC);
    }
    EXPECT_EQ(z.m_superIndexList[0].dwVal, 2u);  // above the VMC group
    EXPECT_EQ(z.m_dwGoodTotal, 1012u - 2 * 2);
    EXPECT_EQ(z.m_dwPlannedTotal, 501u + 2 * (2 + 2) + 8 + 2 * 2);
    zonetest::CheckPlan(z, d);

    // With three planes the last two blocks form no group: the first usable
    // block is 510, whose partner 512 lies beyond the LUN. It is listed, its
    // group is neither flagged nor counted off; the build then finds no group
    // for the super index.
    ZoneDrive partial;
    partial.set.bVmcTable = true;
    partial.geo.planes = 3;
    partial.Make();
    for (BYTE lun : {0, 1})
        for (std::size_t b = 0; b < 510; ++b) partial.Lun(0, 0, lun)->blocks[b].byFlag = 200;
    CZone p;
    EXPECT_FALSE(p.Build(partial.Input()));
    EXPECT_EQ(p.m_wFirstErr, 2);
    ASSERT_EQ(p.GetVmcBlkList(), (std::vector<LUN_ENTRY>{{0, 0, 0, 510}, {0, 0, 1, 510}}));
    EXPECT_EQ(p.m_zoneFlags[ZoneSlot(0, 0, 0)][510], 0);
    EXPECT_EQ(p.m_zoneFlags[ZoneSlot(0, 0, 0)][511], 0);
}

// The in-use test reads per-block marks of the lists; searching the lists
// themselves must give the same plan, whatever lists the drive fills.
TEST(Zone, ListMarksAgreeWithTheListSearch) {
    struct CListSearchZone : CZone {
        CListSearchZone() { m_bListSearchInUse = true; }
    };
    for (bool vmc : {false, true}) {
        ZoneDrive d;
        d.set.bVmcTable = vmc;
        d.set.algType = 1;
        d.bind.dwVirtualGroupCnt = 1;  // bind blocks too
        d.Make();
        for (WORD b : {7, 40, 300, 501}) d.Lun(0, 0, 1)->blocks[b].byFlag = 200;
        CZone marks;
        CListSearchZone lists;
        ASSERT_TRUE(marks.Build(d.Input())) << marks.m_wFirstErr;
        ASSERT_TRUE(lists.Build(d.Input())) << lists.m_wFirstErr;
        EXPECT_FALSE(marks.m_reservedList.empty());
        EXPECT_EQ(marks.m_reservedList, lists.m_reservedList);
        EXPECT_EQ(marks.m_superIndexList, lists.m_superIndexList);
        EXPECT_EQ(marks.m_bindBlkList, lists.m_bindBlkList);
        EXPECT_EQ(marks.m_vmcList, lists.m_vmcList);
        EXPECT_EQ(marks.m_dataShareList, lists.m_dataShareList);
        EXPECT_EQ(marks.m_lunBlkCntList, lists.m_lunBlkCntList);
        EXPECT_EQ(marks.m_zoneFlags, lists.m_zoneFlags);
        for (DWORD slot : {ZoneSlot(0, 0, 0), ZoneSlot(0, 0, 1)}) {
            for (auto range : {&CZone::m_tabRange, &CZone::m_cacheRange, &CZone::m_dwaRange}) {
                EXPECT_EQ((marks.*range)[slot].first, (lists.*range)[slot].first);
                EXPECT_EQ((marks.*range)[slot].last, (lists.*range)[slot].last);
            }
        }
        // A listed spare group's first block is in use; its partner, which no
        // list holds, is not, in either form.
        const LUN_ENTRY spare = marks.m_reservedList.front();
        EXPECT_TRUE(marks.IsBlkInUse(spare));
        EXPECT_TRUE(lists.IsBlkInUse(spare));
        const LUN_ENTRY partner{spare.byCh, spare.byCe, spare.byLun, spare.dwVal + 1};
        EXPECT_FALSE(marks.IsBlkInUse(partner));
        EXPECT_FALSE(lists.IsBlkInUse(partner));
    }
}
// LUN 1 keeps 8 free blocks above its table zone (4 plane groups of 2); the
// recycle reserve is (threshold + 1) groups. A LUN with exactly the reserve
// free has no data to hold; one group more holds one group of data.
TEST(Zone, RecycleReserveAtAndAroundALunsFreeBlocks) {
    const struct {
        WORD threshold;  // reserve (threshold + 1) x 2 blocks
        bool ok;
        DWORD data;      // LUN 1's data share
    } cases[] = {{1, true, 4}, {2, true, 2}, {3, false, 0}, {4, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        ZoneDrive d;
        d.Make();
        d.set.fae.TAB_OP_BLK = 4;
        d.set.dwConfiguredSectors = 2000000;
        d.set.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH = c.threshold;
        KeepLowest(d, 24);
        CZone z;
        ASSERT_EQ(z.Build(d.Input()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(z.m_wFirstErr, 6);
            continue;
        }
        ASSERT_EQ(z.m_dataShareList.size(), 2u);
        EXPECT_EQ(z.m_dataShareList[0].byLun, 1);
        EXPECT_EQ(z.m_dataShareList[0].dwVal, c.data);
        EXPECT_EQ(z.m_lunBlkCntList[0].dwVal, c.data);
        zonetest::CheckPlan(z, d);
    }
}
// One LUN of one plane, so a group is one block and the spare left over
// after the plan (E) moves by one per good block: at 508 good blocks E is
// exactly 10. Below ten spare blocks the table zone gets none of them; from
// ten on it gets one in ten, the rest going to over-provisioning.
TEST(Zone, SpareBlocksForTheTableZoneFromTenOn) {
    const struct {
        std::size_t good;
        DWORD table, op;
    } cases[] = {{507, 4, 10}, {508, 5, 10}, {509, 5, 11}, {517, 5, 19}, {518, 6, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.good);
        ZoneDrive d;
        d.geo.planes = 1;
        d.geo.blocks = 1024;
        d.topo.lunNum = 1;
        d.Make();
        auto& blocks = d.Lun(0, 0, 0)->blocks;
        for (std::size_t b = c.good; b < blocks.size(); ++b) blocks[b].byFlag = 200;
        CZone z;
        ASSERT_TRUE(z.Build(d.Input())) << z.m_wFirstErr;
        EXPECT_EQ(z.m_dwTabBlks, c.table);
        EXPECT_EQ(z.m_dwOpBlks, c.op);
        zonetest::CheckPlan(z, d);
    }
}
