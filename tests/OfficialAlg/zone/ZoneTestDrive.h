// A drive for the zone planner: a flash configuration of the test's geometry,
// an SLC device record, the extended record's cluster and algorithm fields,
// settings gathered in a record, and sector-of-page maps of the test's value.
#pragma once

#include <set>

#include "OfficialAlg/zone/Zone.h"
#include "boot/AlgBlkManage.h"
#include "tests/boot/BootTestDrive.h"

namespace zonetest {

struct ZoneDrive {
    boottest::Geometry geo;
    devgen::Spec topo;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    ZONE_SETTINGS set;
    STR_BIND_RECORD bind;
    CAlgBlkManage blkMap;
    SECTOR_OF_PAGE_MAP slcMap{{{{32}}}};
    SECTOR_OF_PAGE_MAP tlcMap{{{{32}}}};

    // 1 channel x 1 CE x 2 LUNs, 2 planes, 512 blocks of 256 SLC pages, 16 KiB
    // pages; 512 pages of a data block; about 4 GB asked for.
    ZoneDrive() {
        geo.blocks = 512;
        geo.slcPages = 256;
        topo.chNum = 1;
        topo.ceNum = 1;
        topo.lunNum = 2;
        ext.wAlgUsePageOfBlk = 512;
        ext.wAlgPeScaleOfSlcTlc = 4;
        ext.tClstInfo.wTabClstDmaLen = 2;
        ext.tClstInfo.byDmaCntOfTabClst = 4;
        ext.dwDwaAreaSize = 0xFFFFFFFF;
        set.cap.CAP_TYPE = 2;
        set.dwConfiguredSectors = 8000000;
    }
    // Builds the flash and the record (every block good, erase count 5).
    void Make() {
        flash = boottest::MakeFlash(geo);
        boottest::MakeDevice(info, geo, topo, 0, 100);
        ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
            for (auto& b : GetLunDevInfo(&info, ch, ce, lun)->blocks) b.wWearCnt = 5;
            return true;
        });
    }
    CLunDevInfo* Lun(BYTE ch, BYTE ce, BYTE lun) { return GetLunDevInfo(&info, ch, ce, lun); }
    ZONE_INPUT Input() {
        ZONE_INPUT in;
        in.pSlcInfo = &info;
        in.pBlkMap = &blkMap;
        in.pFlash = flash.get();
        in.pExt = &ext;
        in.pSet = &set;
        in.pBind = &bind;
        in.pSlcMap = &slcMap;
        in.pTlcMap = &tlcMap;
        return in;
    }
};

// Every range, list and flag of a successful plan inside its LUN and apart
// from the others; A - op - table - cache = N unless the SLC debug mode is on.
inline void CheckPlan(const CZone& z, const CBaseFlashConf& flash, const _STR_DEVICE_INFO& info,
                      const ZONE_SETTINGS& set) {
    const DWORD NB = flash.m_tFlashParam.wTotalBlock;
    const DWORD P = flash.m_tFlashParam.byPlaneNum;
    struct {
        const ZONE_SETTINGS& set;
        const _STR_DEVICE_INFO& info;
    } d{set, info};
    if (!d.set.bSlcAlgDebug) {
        EXPECT_EQ(static_cast<long long>(z.m_dwGoodTotal) - z.m_dwOpBlks - z.m_dwTabBlks - z.m_dwCacheBlks,
                  z.m_dwDataBlkCnt);
    }
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(&d.info)) {
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        const ZONE_RANGE& t = z.m_tabRange[slot];
        const ZONE_RANGE& c = z.m_cacheRange[slot];
        std::set<DWORD> used;
        auto claim = [&](DWORD b, const char* what) {
            EXPECT_LT(b, NB) << what;
            EXPECT_TRUE(used.insert(b).second) << what << " block " << b << " slot " << slot;
        };
        auto claimGroup = [&](const std::vector<LUN_ENTRY>& list, const char* what) {
            for (const LUN_ENTRY& e : list)
                if (ZoneSlot(e.byCh, e.byCe, e.byLun) == slot)
                    for (DWORD b = e.dwVal; b < e.dwVal + P; ++b) claim(b, what);
        };
        claimGroup(z.m_superIndexList, "super index");
        claimGroup(z.m_reservedList, "reserved list");
        claimGroup(z.m_bindBlkList, "bind");
        for (const ZONE_RESERVED_BLK* r : {&z.m_firstReserved, &z.m_secondReserved})
            if (ZoneSlot(r->byCh, r->byCe, r->byLun) == slot)
                for (DWORD b = r->dwBlk; b < r->dwBlk + P; ++b) claim(b, "reserved");
        if (!t.Empty() && !(d.set.bTableShareWithCache))
            for (DWORD b = t.first; b <= t.last; ++b)
                if (!used.count(b)) claim(b, "table");  // the range spans the fixed groups below it
        for (const LUN_ENTRY& e : z.m_vmcList)
            if (ZoneSlot(e.byCh, e.byCe, e.byLun) == slot) {
                EXPECT_LT(e.dwVal, NB);
            }
        for (const LUN_ENTRY& e : z.m_reservedList)
            if (ZoneSlot(e.byCh, e.byCe, e.byLun) == slot) {
                EXPECT_GT(e.dwVal, c.Placed() ? c.last : t.last);
                for (DWORD b = e.dwVal; b < e.dwVal + P; ++b) EXPECT_TRUE(z.m_zoneFlags[slot][b] & ZF_RESERVED_LIST);
            }
        if (!c.Empty() && !d.set.bTableShareWithCache) {
            EXPECT_GT(c.first, t.last);
            EXPECT_LT(c.last, NB);
        }
    }
}

inline void CheckPlan(const CZone& z, const ZoneDrive& d) { CheckPlan(z, *d.flash, d.info, d.set); }

}  // namespace zonetest
