/*
 * Divides the flash blocks of every enabled LUN into table, cache, data, spare and DWA areas.
 * Build is the entry and runs strictly in order: it marks unusable plane groups, sets aside the
 * VMC, super-index, reserved and bind blocks, sizes the zones for a capacity, then turns those
 * sizes into one block range per LUN. The steps share the zone flags, the list marks, the good
 * counts per LUN and their sum m_total, so each step sees what earlier ones took. Blocks are
 * mostly handled in groups of m_P neighbours, one per plane. The getters at the end read the
 * ranges Build left behind.
 */
#include "OfficialAlg/zone/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "boot/AlgBlkManage.h"
#include "common/INI/IniFile.h"
#include "common/Idema.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

// Build maps each failing step to one of these. Two serve more than their name says: ERR_RESERVED
// also reports switches that exclude each other and a plane count of 0, and ERR_CACHE_RANGE also
// reports a DWA range that could not be placed. ERR_VMC reports a missing input.
enum : WORD {
    ERR_SUPER_INDEX = 2,
    ERR_SIZING = 3,
    ERR_TAB_RANGE = 4,
    ERR_CACHE_RANGE = 5,
    ERR_DATA = 6,
    ERR_RESERVED = 38,
    ERR_SLC_MAX = 39,
    ERR_VMC = 49,
};

// These three hold for a >= 0 and a positive divisor, since integer division truncates toward
// zero. With a = 10 and m = 4, RoundUp gives 12 and RoundDown gives 8.
long long CeilDiv(long long a, long long b) { return (a + b - 1) / b; }
long long RoundUp(long long a, long long m) { return CeilDiv(a, m) * m; }
long long RoundDown(long long a, long long m) { return a / m * m; }

}  // namespace

ZONE_SETTINGS ReadZoneSettings(const CSettingConf& s) {
    ZONE_SETTINGS z;
    z.bSlcAlgDebug = s.GetEnableSlcAlgDebug();
    z.bVirtualPlaneBind = s.GetIsVirtualPlaenBindBlk();
    z.bVmcTable = s.GetIsVmcTable();
    z.bTableShareWithCache = s.GetIsTableShareWithCache();
    z.algType = s.GetAlgType();
    z.cap = s.GetCapacity();
    z.dwConfiguredSectors = s.GetDiskCapSectors();
    s.GetBinLevelUi(z.bin);
    z.fae = s.GetFaeSet();
    z.zoneIniFolder = s.GetPindrelPath();
    return z;
}

// Zone sizes in blocks counted over all planes and dies. A dwa of 0xFFFFFFFF means no size was
// set, and PlaceDwa then runs to the end of each LUN.
struct CZone::Sizing {
    long long table = 0, cache = 0, op = 0, dwa = 0xFFFFFFFF, planned = 0;
};

// The flag and mark vectors of a slot stay empty until Build sizes them for an enabled LUN, so
// HasFlags is false for every block of an absent slot.
CZone::CZone() : m_zoneFlags(ZONE_SLOT_NUM), m_listMarks(ZONE_SLOT_NUM), m_goodCnt(ZONE_SLOT_NUM, 0) {}

bool CZone::Fail(WORD code, const std::string& why) {
    SetError(code);
    if (m_in.pLog != nullptr)
        m_in.pLog->WriteDebugLog(LOG_ERROR, __FILE__, "CZone::Build",
                                 "zone plan failed: " + (why.empty() ? std::string("no cause recorded") : why), code,
                                 __LINE__);
    return false;
}

// Stores the cause and returns false, so a step can end with "return Why(...)"; Build then hands
// m_why to Fail together with the step's error code.
bool CZone::Why(std::string why) {
    m_why = std::move(why);
    return false;
}

std::string CZone::LunText(BYTE ch, BYTE ce, BYTE lun) {
    return "CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" + std::to_string(lun);
}

// The first error is kept while the last one moves on; 0 stands for no error yet.
void CZone::SetError(WORD code) {
    m_wLastErr = code;
    if (m_wFirstErr == 0) m_wFirstErr = code;
}

bool CZone::HasFlags(DWORD slot, DWORD blk) const {
    return slot < ZONE_SLOT_NUM && blk < m_zoneFlags[slot].size();
}

// Indexes without a bounds check, so the slot and block must be known to exist, through HasFlags
// or a loop limited to m_NB on an enabled LUN.
bool CZone::Flags(DWORD slot, DWORD blk, BYTE mask) const { return (m_zoneFlags[slot][blk] & mask) != 0; }

// The list keeps the order, and the mark byte lets IsBlkInUse answer without searching. Only the
// named block is marked, normally the first of its group, which is enough for GroupFree because it
// looks at every block of the group.
void CZone::AddListed(std::vector<LUN_ENTRY>& list, BYTE mark, const LUN_ENTRY& e) {
    list.push_back(e);
    const DWORD slot = ZoneSlot(e.byCh, e.byCe, e.byLun);
    if (slot < ZONE_SLOT_NUM && e.dwVal < m_listMarks[slot].size()) m_listMarks[slot][e.dwVal] |= mark;
}

// Clears just this list's bit, so a block that another list also claims stays in use.
void CZone::ClearListed(std::vector<LUN_ENTRY>& list, BYTE mark) {
    for (const LUN_ENTRY& e : list) {
        const DWORD slot = ZoneSlot(e.byCh, e.byCe, e.byLun);
        if (slot < ZONE_SLOT_NUM && e.dwVal < m_listMarks[slot].size())
            m_listMarks[slot][e.dwVal] &= static_cast<BYTE>(~mark);
    }
    list.clear();
}

bool CZone::IsBlkInUseByListSearch(const LUN_ENTRY& e) const {
    auto on = [&e](const std::vector<LUN_ENTRY>& list) {
        return std::find(list.begin(), list.end(), e) != list.end();
    };
    return on(m_superIndexList) || on(m_vmcList) || on(m_bindBlkList) || on(m_reservedList);
}

// A block is in use when it is one of the two reserved blocks, is on a list, or lies in a placed
// table or cache range. The DWA range does not count, because it overlays blocks that remain
// usable for data.
bool CZone::IsBlkInUse(const LUN_ENTRY& e) const {
    const DWORD slot = ZoneSlot(e.byCh, e.byCe, e.byLun);
    if (IsReservedBlk(e.byCh, e.byCe, e.byLun, e.dwVal)) return true;
    if (m_bListSearchInUse) {
        if (IsBlkInUseByListSearch(e)) return true;
    } else if (slot < ZONE_SLOT_NUM && e.dwVal < m_listMarks[slot].size() && m_listMarks[slot][e.dwVal] != 0) {
        return true;
    }
    if (slot < ZONE_SLOT_NUM) {
        const ZONE_RANGE& t = m_tabRange[slot];
        if (!t.Empty() && e.dwVal >= t.first && e.dwVal <= t.last) return true;
        // A cache range starting at 0 is passed over here. That happens when table and cache share
        // their blocks, and the table range tested above then has the same start.
        const ZONE_RANGE& c = m_cacheRange[slot];
        if (!c.Empty() && c.first != 0 && e.dwVal >= c.first && e.dwVal <= c.last) return true;
    }
    return false;
}

// The slot number is taken apart as channel x 256 + CE x 16 + LUN: slot 289 is channel 1, CE 2,
// LUN 1. DistributeData sets cacheCountsFree in SLC debug mode, so that blocks of the cache range
// count as room for data.
bool CZone::GroupFree(DWORD slot, DWORD start, bool cacheCountsFree) const {
    const BYTE ch = static_cast<BYTE>(slot / 256), ce = static_cast<BYTE>(slot / 16 % 16),
               lun = static_cast<BYTE>(slot % 16);
    const ZONE_RANGE& c = m_cacheRange[slot];
    for (DWORD b = start; b < start + m_P; ++b) {
        if (!HasFlags(slot, b) || Flags(slot, b, ZF_UNUSABLE)) return false;
        if (IsBlkInUse({ch, ce, lun, b})) {
            if (cacheCountsFree && !c.Empty() && b >= c.first && b <= c.last) continue;
            return false;
        }
    }
    return true;
}

// Unlike GroupFree, this ignores the table and cache ranges. RaiseToSlcMax depends on that: it
// extends a range first and then asks about groups that already lie inside it.
bool CZone::GroupSpare(DWORD slot, DWORD start) const {
    const BYTE ch = static_cast<BYTE>(slot / 256), ce = static_cast<BYTE>(slot / 16 % 16),
               lun = static_cast<BYTE>(slot % 16);
    for (DWORD b = start; b < start + m_P; ++b) {
        if (!HasFlags(slot, b) || Flags(slot, b, ZF_UNUSABLE | ZF_VMC | ZF_SUPER_INDEX)) return false;
        if (IsReservedBlk(ch, ce, lun, b) || IsBindBlk(PackLunAddr(ch, ce, lun), b)) return false;
    }
    return true;
}

void CZone::MarkGroup(DWORD slot, DWORD start, BYTE bit) {
    for (DWORD b = start; b < start + m_P && b < m_zoneFlags[slot].size(); ++b) m_zoneFlags[slot][b] |= bit;
}

// Only whole groups are considered. With 1022 blocks and 4 planes the last group starts at 1016,
// and blocks 1020 and 1021 are never offered. start is left alone on failure.
bool CZone::LowestFreeGroup(DWORD slot, DWORD& start) const {
    for (DWORD g = 0; g + m_P <= m_NB; g += m_P)
        if (GroupFree(slot, g)) {
            start = g;
            return true;
        }
    return false;
}

bool CZone::IsBindBlk(DWORD packedLun, DWORD blk) const {
    for (const LUN_ENTRY& e : m_bindBlkList)
        if (PackLunAddr(e) == packedLun && e.dwVal == blk) return true;
    return false;
}

bool CZone::IsReservedBlk(BYTE ch, BYTE ce, BYTE lun, DWORD blk) const {
    for (const ZONE_RESERVED_BLK* r : {&m_firstReserved, &m_secondReserved})
        if (r->byCh == ch && r->byCe == ce && r->byLun == lun && r->dwBlk == blk) return true;
    return false;
}

// A table range is one unbroken span and can enclose blocks taken earlier for other purposes, so
// lying inside it is not enough. ZF_UNUSABLE is not consulted.
bool CZone::IsTabZoneBlk(const LUN_ENTRY& e) const {
    const DWORD slot = ZoneSlot(e.byCh, e.byCe, e.byLun);
    if (slot >= ZONE_SLOT_NUM) return false;
    const ZONE_RANGE& t = m_tabRange[slot];
    if (t.Empty() || e.dwVal < t.first || e.dwVal > t.last) return false;
    if (HasFlags(slot, e.dwVal) && Flags(slot, e.dwVal, ZF_VMC | ZF_SUPER_INDEX)) return false;
    return !IsReservedBlk(e.byCh, e.byCe, e.byLun, e.dwVal) && !IsBindBlk(PackLunAddr(e), e.dwVal);
}

// Takes the lowest free group of the LUN with the most good blocks, the first such LUN on a tie,
// and lowers its count so that the next call tends to pick another. With two LUNs at 100 and 4
// planes, the first call leaves 96 and the second takes the other LUN. One LUN without good blocks
// fails the whole choice. The caller must record the result before calling again, or the same
// group is found twice.
bool CZone::ChooseReserved(LUN_ENTRY& out) {
    long long best = -1;
    const _STR_CH_CE_LUN* pick = nullptr;
    for (const auto& l : m_luns) {
        const long long cnt = m_goodCnt[ZoneSlot(l.byCh, l.byCe, l.byLun)];
        if (cnt <= 0) return false;
        if (cnt > best) best = cnt, pick = &l;
    }
    if (pick == nullptr) return false;
    const DWORD slot = ZoneSlot(pick->byCh, pick->byCe, pick->byLun);
    DWORD start = 0;
    if (!LowestFreeGroup(slot, start)) return false;
    out = {pick->byCh, pick->byCe, pick->byLun, start};
    m_goodCnt[slot] -= m_P;
    m_total -= m_P;
    return true;
}

// Counts and lists are added to without being cleared first, so this expects a newly constructed
// object. m_in keeps the input's pointers after the return, and GetDwaGoodBlkCnt still reads
// pSlcInfo, so the device record has to outlive the plan.
bool CZone::Build(const ZONE_INPUT& in) {
    m_in = in;
    // pLog and pBlkMap may be null and are therefore not in this test; each is checked where it is
    // used.
    if (in.pSlcInfo == nullptr || in.pFlash == nullptr || in.pExt == nullptr || in.pSet == nullptr ||
        in.pBind == nullptr || in.pSlcMap == nullptr || in.pTlcMap == nullptr)
        return Fail(ERR_VMC, "an input of the plan is missing");
    m_set = *in.pSet;
    m_pFlash = in.pFlash;
    m_ext = *in.pExt;
    m_dwDataBlkPages = m_ext.wAlgUsePageOfBlk;
    // 1. Switches that cannot go together; a flash without planes.
    m_P = in.pFlash->m_tFlashParam.byPlaneNum;
    m_NB = in.pFlash->m_tFlashParam.wTotalBlock;
    // A plane count of 0 has to stop here: the loops below step by m_P and would never end, and
    // the group roundings divide by it.
    if ((m_set.bSlcAlgDebug && m_set.bVirtualPlaneBind) || m_P == 0)
        return Fail(ERR_RESERVED, "SLC debug " + std::to_string(m_set.bSlcAlgDebug) + " with virtual plane bind " +
                                      std::to_string(m_set.bVirtualPlaneBind) + ", plane count " + std::to_string(m_P));
    GetValidChCeLunNum(in.pSlcInfo, m_CH, m_CE, m_LUN);
    m_dies = DWORD{m_CH} * m_CE * m_LUN;
    // One group on every die. Zone sizes are rounded to this so that all dies can give the same
    // share; 4 planes on 2 channels x 2 CEs x 1 LUN make 16.
    m_G = m_P * m_dies;
    m_luns = GetValidChCeLunList(in.pSlcInfo);
    const STR_BIND_RECORD& bind = *in.pBind;

    // 2. Zone flags and good counts.
    for (const auto& l : m_luns) {
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        m_zoneFlags[slot].assign(m_NB, 0);
        m_listMarks[slot].assign(m_NB, 0);
        const DWORD packed = PackLunAddr(l.byCh, l.byCe, l.byLun);
        // A group is good only as a whole: with 4 planes, a bad block 6 costs blocks 4 to 7.
        // Blocks behind the last whole group are neither flagged nor counted.
        for (DWORD g = 0; g + m_P <= m_NB; g += m_P) {
            bool bad = false;
            for (DWORD b = g; b < g + m_P && !bad; ++b)
                bad = IsBlkUnusable(in.pSlcInfo, bind.map, {packed, b}, static_cast<BYTE>(m_P));
            if (bad) {
                MarkGroup(slot, g, ZF_UNUSABLE);
            } else {
                m_goodCnt[slot] += m_P;
                m_total += m_P;
            }
        }
    }
    // Blocks the algorithm already holds are withdrawn as whole groups. Skipping groups that are
    // already flagged keeps a second entry in the same group, or one in a bad group, from being
    // subtracted twice.
    if (in.pBlkMap != nullptr) {
        for (const auto& [n, entry] : in.pBlkMap->Entries()) {
            const ALG_BLK_ADDR& a = entry.addr;
            const DWORD slot = ZoneSlot(a.byCh, a.byCe, a.byLun);
            const DWORD g = a.dwBlock / m_P * m_P;
            if (slot >= ZONE_SLOT_NUM || !HasFlags(slot, g) || Flags(slot, g, ZF_UNUSABLE)) continue;
            MarkGroup(slot, g, ZF_UNUSABLE);
            m_goodCnt[slot] -= m_P;
            m_total -= m_P;
        }
    }

    // 3. One VMC block per LUN.
    long long vmcTaken = 0;
    if (m_set.bVmcTable) {
        for (const auto& l : m_luns) {
            const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
            // The first usable block becomes the LUN's VMC block; a LUN without one is passed over
            // and nothing fails. The counts drop only if the rest of the group is free too. A
            // block in the incomplete tail of the LUN fails that test, and since the tail was
            // never counted as good, leaving the counts alone is right.
            for (DWORD b = 0; b < m_NB; ++b) {
                if (Flags(slot, b, ZF_UNUSABLE) || IsBlkInUse({l.byCh, l.byCe, l.byLun, b})) continue;
                AddListed(m_vmcList, LM_VMC, {l.byCh, l.byCe, l.byLun, b});
                const DWORD g = b / m_P * m_P;
                bool partnersFree = true;
                for (DWORD o = g; o < g + m_P; ++o)
                    if (o != b && (!HasFlags(slot, o) || Flags(slot, o, ZF_UNUSABLE) ||
                                   IsBlkInUse({l.byCh, l.byCe, l.byLun, o})))
                        partnersFree = false;
                if (partnersFree) {
                    m_goodCnt[slot] -= m_P;
                    m_total -= m_P;
                    vmcTaken += m_P;
                    MarkGroup(slot, g, ZF_VMC);
                }
                break;
            }
        }
    }

    // 4. Super-index blocks: two passes over the first enabled channel.
    if (m_luns.empty() || m_NB == 0)
        return Fail(ERR_SUPER_INDEX,
                    std::to_string(m_luns.size()) + " enabled LUNs, " + std::to_string(m_NB) + " blocks a LUN");
    const BYTE firstCh = m_luns.front().byCh;
    // Two passes, not two blocks per LUN at once, so the list first holds one block of each LUN
    // and then the second of each.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& l : m_luns) {
            if (l.byCh != firstCh) continue;
            const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
            DWORD start = 0;
            if (!LowestFreeGroup(slot, start))
                return Fail(ERR_SUPER_INDEX, "no free group for a super-index block on " + LunText(l.byCh, l.byCe, l.byLun));
            // The list mark is what makes the second pass move on to the next group. The zone flag
            // set below serves GroupSpare and IsTabZoneBlk, which look at flags.
            AddListed(m_superIndexList, LM_SUPER_INDEX, {l.byCh, l.byCe, l.byLun, start});
            MarkGroup(slot, start, ZF_SUPER_INDEX);
        }
    }
    // The counts are settled after both passes: each LUN of the first channel gave two groups,
    // which matches the 2 x m_P taken from it below.
    m_total -= static_cast<long long>(m_P) * m_superIndexList.size();
    for (const auto& l : m_luns)
        if (l.byCh == firstCh) m_goodCnt[ZoneSlot(l.byCh, l.byCe, l.byLun)] -= 2LL * m_P;

    // 5. Two reserved blocks.
    LUN_ENTRY r{};
    if (!ChooseReserved(r)) return Fail(ERR_RESERVED, "no block left for a reserved or bind block");
    m_firstReserved = {r.byCh, r.byCe, r.byLun, 0xFF, r.dwVal};
    // m_firstReserved must be set before this call, since IsReservedBlk reads it and so keeps the
    // search off the first group.
    if (!ChooseReserved(r)) return Fail(ERR_RESERVED, "no block left for a reserved or bind block");
    m_secondReserved = {r.byCh, r.byCe, r.byLun, 0xFF, r.dwVal};

    // 6. Bind blocks.
    if (bind.dwVirtualGroupCnt != 0) {
        // Takes 4 / m_P groups, so plane counts 1, 2 and 4 each give four blocks in total: 4, 2 or
        // 1 groups.
        for (DWORD i = 0; i < 4 / m_P; ++i) {
            if (!ChooseReserved(r)) return Fail(ERR_RESERVED, "no block left for a reserved or bind block");
            AddListed(m_bindBlkList, LM_BIND, r);
        }
    }

    // 7. Capacity and zone sizing.
    Sizing s;
    const bool sized = ChooseCapacity(s);
    // SizeZones sets m_dwPlannedTotal for the zones alone, and the blocks set aside earlier are
    // added here. This comes before the failure check, so the figure is complete when no capacity
    // fits as well.
    m_dwPlannedTotal += static_cast<DWORD>(m_P * (2 + 4 / m_P) + m_P * m_superIndexList.size() + vmcTaken);
    if (!sized) return Fail(ERR_SIZING, m_why);

    // 8 - 10. Table and cache ranges.
    if (!AllocRanges(static_cast<DWORD>(s.table), nullptr, m_tabRange))
        return Fail(ERR_TAB_RANGE, "the table zone's " + std::to_string(s.table) + " blocks do not fit the free groups");
    // The cache search starts right behind each LUN's table range, so the table ranges have to be
    // final before this call.
    if (!AllocRanges(static_cast<DWORD>(s.cache), &m_tabRange, m_cacheRange))
        return Fail(ERR_CACHE_RANGE, "the cache zone's " + std::to_string(s.cache) + " blocks do not fit the free groups");
    // Both zones get the joined range: table 0-7 and cache 8-39 become 0-39 for each.
    if (m_set.bTableShareWithCache) {
        for (DWORD slot = 0; slot < ZONE_SLOT_NUM; ++slot) {
            m_tabRange[slot].last = m_cacheRange[slot].last;
            m_cacheRange[slot].first = m_tabRange[slot].first;
        }
    }
    // The order of these three matters. Raising the SLC ends moves the zone ends that
    // DistributeData uses to count free groups and bound the spares, and PlaceDwa walks the share
    // list DistributeData builds and starts behind the final cache ends.
    if (!RaiseToSlcMax()) return Fail(ERR_SLC_MAX, m_why);
    if (!DistributeData()) return Fail(ERR_DATA, m_why);
    if (!PlaceDwa()) return Fail(ERR_CACHE_RANGE, m_why);
    WriteZoneIni();
    return true;
}

// Tries capacities in order and keeps the first for which SizeZones succeeds. The order is the
// configured size alone, or the bin levels from 1 upward, or the capacity list from its last entry
// to its first. A candidate below the configured sectors or beyond 32 bits ends the search instead
// of being skipped.
bool CZone::ChooseCapacity(Sizing& s) {
    const ZONE_SETTINGS& z = m_set;
    // Topologies the sizing cannot hold, and divisors the configuration gives.
    if (m_G == 0 || m_G >= 256) return Why("group of " + std::to_string(m_G) + " blocks (planes x dies) out of 1 to 255");
    const BYTE tS = GetFirstValidMapVal(*m_in.pSlcMap);
    const BYTE dS = GetFirstValidMapVal(*m_in.pTlcMap);
    const DWORD U = m_ext.wAlgUsePageOfBlk;
    const DWORD S = m_pFlash->m_tFlashParam.wSlcPageOfBlock;
    // In SLC debug mode data is written at the SLC page count, so a block holds fewer sectors
    // whenever S is below U, and more data blocks are needed.
    const long long dSec = z.bSlcAlgDebug ? static_cast<long long>(dS) * S : static_cast<long long>(dS) * U;
    if (dS == 0xFF || tS == 0xFF || dSec == 0 || z.dwConfiguredSectors == 0)
        return Why("data sectors a page " + std::to_string(dS) + ", table sectors a page " + std::to_string(tS) +
                   ", data sectors a block " + std::to_string(dSec) + ", configured sectors " +
                   std::to_string(z.dwConfiguredSectors));

    std::vector<long long> candidates;
    if (z.cap.CAP_TYPE != 0) {
        candidates.push_back(z.dwConfiguredSectors);
    } else if (z.bin.OPEN_BIN_LEVEL) {
        for (BYTE lv = 1; lv <= z.bin.MAX_BIN_LEVEL && lv <= BIN_LEVEL_COUNT; ++lv)
            candidates.push_back(static_cast<long long>(IdemaSectors(z.bin.EDIT_LEVEL[lv - 1])));
    } else {
        for (auto it = z.cap.CAP.rbegin(); it != z.cap.CAP.rend(); ++it)
            candidates.push_back(static_cast<long long>(IdemaSectors(*it)));
    }
    for (long long c : candidates) {
        if (c < static_cast<long long>(z.dwConfiguredSectors) || c > 0xFFFFFFFFLL)
            return Why("capacity of " + std::to_string(c) + " sectors against " +
                       std::to_string(z.dwConfiguredSectors) + " configured");
        // This is the capacity plus 2048 sectors, divided by the sectors of a block and rounded
        // up. With 4096 sectors a block and c = 8192, 14335 / 4096 gives 3, the ceiling of 2.5.
        const long long n = (c + 2047 + dSec) / dSec;
        if (n > 0xFFFFFFFFLL) return Why(std::to_string(n) + " data blocks");
        m_dwDataBlkCnt = static_cast<DWORD>(n);
        if (SizeZones(static_cast<DWORD>(n), s)) {
            m_dwTabBlks = static_cast<DWORD>(s.table);
            m_dwCacheBlks = static_cast<DWORD>(s.cache);
            m_dwOpBlks = static_cast<DWORD>(s.op);
            m_dwDwaBlks = static_cast<DWORD>(s.dwa);
            m_dwGoodTotal = static_cast<DWORD>(m_total);
            return true;
        }
    }
    if (candidates.empty()) return Why("no capacity to plan for");
    return false;  // SizeZones said why for the last capacity
}

// Splits the m_total good blocks between the zones for n data blocks. First come minimum sizes,
// then the spare blocks are shared out so that the sum is again exactly the good total. The sizing
// result and m_dwTabBlksPerLun are written only on success, but m_dwPlannedTotal changes with
// every attempt that reaches step 4. The numbers in the steps below follow one example: P = 4, 4
// dies, G = 16, U = 1152, S = 384 and N = 10000.
bool CZone::SizeZones(DWORD n, Sizing& s) {
    const ZONE_SETTINGS& z = m_set;
    const _STR_FAE_SET& f = z.fae;
    const long long P = m_P, G = m_G, N = n;
    const long long U = m_ext.wAlgUsePageOfBlk;
    const long long S = m_pFlash->m_tFlashParam.wSlcPageOfBlock;
    const long long tS = GetFirstValidMapVal(*m_in.pSlcMap);
    const long long Tc = static_cast<long long>(m_ext.tClstInfo.wTabClstDmaLen) * m_ext.tClstInfo.byDmaCntOfTabClst;
    // The setting is used in thousandths despite its name: 70 gives r = 0.07.
    const double r = f.DZ_TLC_RECY_OP_BLK_PERCENTAGE / 1000.0;
    // tS / Tc, the table clusters in a page, divides in step 8, so a table cluster larger than a
    // page is refused here.
    if (U == 0 || S == 0 || Tc == 0 || tS / Tc == 0)
        return Why("pages a block " + std::to_string(U) + ", SLC pages a block " + std::to_string(S) +
                   ", table cluster sectors " + std::to_string(Tc) + ", table sectors a page " + std::to_string(tS));
    const long long A = m_total;

    // 1. Table zone.
    const long long t0 = CeilDiv(2 * U * N, 1000 * S);
    const long long x = ((static_cast<long long>(f.TAB_OP_BLK) + f.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH) * G +
                         2 * (P * m_CH)) % 65536;
    // t0 is 2 x 1152 x 10000 / 384000 = 60. With TAB_OP_BLK 2, an exit threshold of 3 and 2
    // channels, x is 5 x 16 + 16 = 96. The sum of 156 is rounded up to 160 blocks, 40 for each
    // die.
    long long table = CeilDiv(x + t0, G) * G;
    // The table blocks per LUN are this step's; the growth of step 7 adds to
    // the zone, not to the reported figure.
    const long long tablePerLun = table / static_cast<long long>(m_dies);
    // 2. Cache zone.
    long long cache = 0;
    // For algorithm type 1 the cache is the largest of three minimums. At a wear scale of 30, a is
    // 333 x 1152 / 384 = 999 and b is 200; with OP_SEQ_BIND_BLK 1 and a cache threshold of 5, c is
    // (1 + 5 + 3) x 16 = 144. 999 is rounded up to 1008. Other types start from an empty cache.
    if (z.algType == 1) {
        if (m_ext.wAlgPeScaleOfSlcTlc == 0) return Why("SLC/TLC wear scale 0");
        const long long a = (N / m_ext.wAlgPeScaleOfSlcTlc) * U / S;
        const long long b = 2 * (N / 100);
        const long long c = static_cast<long long>(
            (f.OP_SEQ_BIND_BLK + f.DZ_CACHE_EXIT_RECY_FREE_BLK_TH + static_cast<double>(U) / S) * G);
        cache = RoundUp(std::max({a, b, c}), G);
    }
    // 3. Over-provisioning.
    const long long opDz = static_cast<long long>(N * r) + (f.DZ_TLC_EXIT_RECY_FREE_BLK_TH + 1LL) * G;
    // With r = 0.07 and a TLC exit threshold of 5, opDz is 700 + 6 x 16 = 796, which brings the
    // planned total to 11964. SLC debug mode plans no over-provisioning.
    long long op = z.bSlcAlgDebug ? 0 : opDz;
    // 4. Planned total.
    const long long total = cache + table + N + op;
    m_dwPlannedTotal = static_cast<DWORD>(total);
    if (total > A)
        return Why(std::to_string(N) + " data blocks: table " + std::to_string(table) + " + cache " +
                   std::to_string(cache) + " + data + over-provisioning " + std::to_string(op) + " = " +
                   std::to_string(total) + " blocks, " + std::to_string(A) + " good");
    // 5. Spare estimate over the groups the plan would take, lowest first.
    std::vector<long long> cnt = m_goodCnt;
    // Takes groups on a copy of the counts, one per LUN in each round from the lowest position up,
    // as AllocRanges will do later. What is left shows how evenly the spare blocks are spread.
    long long taken = 0;
    for (DWORD pos = 0; pos + m_P <= m_NB && taken < total; pos += m_P) {
        for (const auto& l : m_luns) {
            if (taken >= total) break;
            const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
            if (!GroupSpare(slot, pos)) continue;
            cnt[slot] -= P;
            taken += P;
        }
    }
    long long minCnt = -1;
    for (const auto& l : m_luns) {
        const long long c = cnt[ZoneSlot(l.byCh, l.byCe, l.byLun)];
        if (minCnt < 0 || c < minCnt) minCnt = c;
    }
    // Only what every die can give counts as shareable, so the poorest LUN sets E. With 40, 52, 44
    // and 60 blocks left, E is 4 x 40 = 160. The uneven rest of 36 goes to over-provisioning in
    // step 6, making it 832 when A is 12160.
    const long long E = static_cast<long long>(m_dies) * std::max(0LL, minCnt);
    // 6.
    if (!z.bSlcAlgDebug && A > total + E) op += A - total - E;
    // 7.
    long long q = E < 10 ? 0 : RoundDown(RoundUp(E * 10 / 100, P), G);
    // q is a tenth of E in whole multiples of G, or nothing below 10 blocks. E = 160 gives 16, and
    // the table zone grows from 160 to 176.
    table += q;
    // 8. The table zone's addresses must stay below 2^31.
    const WORD p2 = static_cast<WORD>(GetPowerOf2Ceil(static_cast<DWORD>(S)));
    // The power of two is cut to a WORD, so a ceiling of 65536 arrives as 0 and must not reach the
    // division below.
    if (p2 == 0) return Why("SLC pages a block " + std::to_string(S) + " have no power of two");
    const long long L = 0x7FFFFFFFLL / (tS / Tc) / p2;
    if (table > L) {
        // What the limit cuts off the table is taken out of q as well, even below zero, so steps 9
        // and 10 pass those blocks on and the sum still comes out at A.
        q -= table - L;
        table = L;
    }
    // 9.
    long long y2 = 0;
    // The cache gets the rest of E, scaled by S / U outside SLC debug mode: (160 - 16) x 384 /
    // 1152 = 48, already a multiple of 16, so the cache grows from 1008 to 1056.
    if (z.algType == 1) {
        long long y = z.bSlcAlgDebug ? E - q : (E - q) * S / U;
        if (!z.bSlcAlgDebug) y = y < P ? 0 : RoundUp(y, P);
        y2 = RoundDown(y, G);
        cache += y2;
    }
    // 10.
    if (!z.bSlcAlgDebug) {
        // Over-provisioning takes what table and cache left of E: 832 + 160 - 48 - 16 = 928. The
        // check proves that no block was lost or counted twice: 12160 - 928 - 176 - 1056 = 10000,
        // which is N.
        op += E - y2 - q;
        if (A - op - table - cache != N)
            return Why(std::to_string(A) + " good blocks less over-provisioning " + std::to_string(op) + ", table " +
                       std::to_string(table) + " and cache " + std::to_string(cache) + " are not the " +
                       std::to_string(N) + " data blocks");
    }
    // 11. DWA blocks.
    long long dwa = 0xFFFFFFFF;
    // The configured size becomes SLC blocks, counting only whole table clusters in a page. With
    // tS = 32, Tc = 8 and S = 384 a block holds 12288 sectors, so 1000000 sectors give 81 blocks,
    // rounded up to 96 for G = 16.
    if (m_ext.dwDwaAreaCfgEn != 0 && m_ext.dwDwaAreaSize != 0xFFFFFFFF) {
        const long long unit = (tS / Tc) * Tc * S;
        dwa = CeilDiv(static_cast<long long>(m_ext.dwDwaAreaSize) / unit, G) * G;
    }
    if (table < 0 || cache < 0 || op < 0)
        return Why("table " + std::to_string(table) + ", cache " + std::to_string(cache) + ", over-provisioning " +
                   std::to_string(op) + " blocks");
    s.table = table;
    s.cache = cache;
    s.op = op;
    s.dwa = dwa;
    s.planned = total;
    m_dwTabBlksPerLun = static_cast<DWORD>(tablePerLun);
    return true;
}

// Deals out free groups one per LUN in turn until target blocks are reached. A range spans
// everything from its start to the cursor, skipped groups included, so it can be longer than the
// blocks counted for it. With 4 planes, two LUNs, a target of 16 and blocks 4-7 bad on the first,
// the ranges are 0-11 and 0-7. The ranges are written even when the search fails.
bool CZone::AllocRanges(DWORD target, const std::array<ZONE_RANGE, ZONE_SLOT_NUM>* prev,
                        std::array<ZONE_RANGE, ZONE_SLOT_NUM>& out) {
    std::vector<DWORD> start(ZONE_SLOT_NUM), cursor(ZONE_SLOT_NUM);
    for (DWORD slot = 0; slot < ZONE_SLOT_NUM; ++slot)
        start[slot] = cursor[slot] = prev == nullptr ? 0 : (*prev)[slot].last + 1;
    DWORD allocated = 0;
    bool ok = true;
    while (allocated < target && ok && !m_luns.empty()) {
        for (const auto& l : m_luns) {
            const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
            bool found = false;
            while (cursor[slot] < m_NB) {
                const DWORD g = cursor[slot];
                cursor[slot] += m_P;
                if (GroupFree(slot, g)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                ok = false;
                break;
            }
            allocated += m_P;
            if (allocated >= target) break;
        }
    }
    for (DWORD slot = 0; slot < ZONE_SLOT_NUM; ++slot) {
        // A cursor at 0 was never moved, so that slot keeps the range it had. With a target of 0
        // behind a placed zone the cursor equals the start and last becomes first - 1: the range
        // is empty, yet last + 1 still points right behind the previous zone.
        if (cursor[slot] == 0) continue;
        out[slot].first = start[slot];
        out[slot].last = cursor[slot] - 1;
    }
    return ok;
}

// Extends each LUN's last SLC zone, the cache if placed and otherwise the table, to the block
// number in its device record. An end that already lies higher stays.
bool CZone::RaiseToSlcMax() {
    struct Raise {
        DWORD slot, oldEnd, newEnd;
    };
    std::vector<Raise> raised;
    for (const auto& l : m_luns) {
        const CLunDevInfo* rec = GetLunDevInfo(m_in.pSlcInfo, l.byCh, l.byCe, l.byLun);
        if (rec == nullptr || rec->wSlcBlkNo >= m_NB)
            return Why("SLC end of " + LunText(l.byCh, l.byCe, l.byLun) + ": " +
                       (rec == nullptr ? std::string("no record") : std::to_string(rec->wSlcBlkNo)) + " of " +
                       std::to_string(m_NB) + " blocks");
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        ZONE_RANGE& range = m_cacheRange[slot].Placed() ? m_cacheRange[slot] : m_tabRange[slot];
        const DWORD oldEnd = range.last;
        if (oldEnd < rec->wSlcBlkNo) range.last = rec->wSlcBlkNo;
        raised.push_back({slot, oldEnd, range.last});
    }
    for (const Raise& r : raised) {
        // Charges the groups a raise newly encloses. From 39 to 60 with 4 planes these are the
        // groups at 40 to 60, 24 blocks if all are spare. An end that was not raised gives no
        // pass.
        for (DWORD g = r.oldEnd + 1; g <= r.newEnd && g + m_P <= m_NB; g += m_P) {
            if (!GroupSpare(r.slot, g)) continue;
            if (m_total - m_P <= 0) return Why("raising the SLC ends uses up the " + std::to_string(m_total) + " good blocks");
            m_total -= m_P;
        }
    }
    const _STR_FAE_SET& f = m_set.fae;
    // The same formula as opDz in SizeZones; a change to one belongs in the other.
    const long long opDz = static_cast<long long>(m_dwDataBlkCnt * (f.DZ_TLC_RECY_OP_BLK_PERCENTAGE / 1000.0)) +
                           (f.DZ_TLC_EXIT_RECY_FREE_BLK_TH + 1LL) * m_G;
    if (m_set.bSlcAlgDebug || m_total >= opDz) return true;
    return Why(std::to_string(m_total) + " good blocks after the SLC ends, " + std::to_string(opDz) +
               " needed for over-provisioning");
}

// Gives each LUN its part of the data blocks, poorest LUN first, so that what a small LUN cannot
// hold is spread over the larger ones after it. m_dataShareList and m_lunBlkCntList end up in that
// sorted order, not in channel order.
bool CZone::DistributeData() {
    const _STR_FAE_SET& f = m_set.fae;
    const long long P = m_P;
    const double r = f.DZ_TLC_RECY_OP_BLK_PERCENTAGE / 1000.0;
    struct Lun {
        _STR_CH_CE_LUN pos;
        long long free;
    };
    std::vector<Lun> luns;
    for (const auto& l : m_luns) {
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        long long cnt = 0;
        for (DWORD g = 0; g + m_P <= m_NB; g += m_P)
            if (GroupFree(slot, g, m_set.bSlcAlgDebug)) cnt += P;
        luns.push_back({l, cnt});
    }
    std::stable_sort(luns.begin(), luns.end(), [](const Lun& a, const Lun& b) { return a.free < b.free; });
    const long long L = static_cast<BYTE>(luns.size());
    if (L == 0) return Why("no enabled LUN to take the data");
    long long share = RoundUp(CeilDiv(m_dwDataBlkCnt, L), P);
    const long long R = m_set.bSlcAlgDebug ? (f.DZ_CACHE_EXIT_RECY_FREE_BLK_TH + 4LL) * P
                                           : (f.DZ_TLC_EXIT_RECY_FREE_BLK_TH + 1LL) * P;
    m_lunBlkCntList.clear();
    m_dataShareList.clear();
    long long remaining = m_dwDataBlkCnt;
    // A LUN's value is its share plus 70 percent of the spare above R, rounded down to whole
    // groups: spare 324, R = 24 and d = 2500 give 210 + 2500 = 2710, stored as 2708.
    auto lunValue = [&](long long spare, long long d) { return RoundDown(spare > R ? (spare - R) * 70 / 100 + d : d, P); };
    bool haveFirstLarge = false;
    long long firstLargeValue = 0;
    std::vector<long long> spares;
    for (long long i = 0; i < L; ++i) {
        const Lun& l = luns[i];
        const long long need = static_cast<long long>(R + share + share * r);
        long long d = 0, spare = 0, value = 0;
        // Because of the sort, once one LUN can hold the full share all later ones can too, so
        // share and remaining need no update in this branch. All of them get the value of the
        // first, which has the fewest free blocks among them.
        if (l.free > need) {
            d = share;
            spare = l.free - share;
            if (!haveFirstLarge) firstLargeValue = lunValue(spare, d), haveFirstLarge = true;
            value = firstLargeValue;
        } else {
            if (l.free <= R)
                return Why(LunText(l.pos.byCh, l.pos.byCe, l.pos.byLun) + " has " + std::to_string(l.free) +
                           " free blocks, " + std::to_string(R) + " kept free");
            d = RoundUp(static_cast<long long>((l.free - R) / (1 + r)), P);
            spare = l.free - d;
            value = lunValue(spare, d);
            // Spreads the rest over the LUNs still to come. For 10000 blocks on 4 LUNs the share
            // is 2500; a LUN with 2600 free, R = 24 and r = 0.07 takes 2408, and the other three
            // then get 2532 each. The last LUN is excluded because the divisor would be 0.
            if (i + 1 < L) {
                remaining -= d;
                share = RoundUp(CeilDiv(std::max(0LL, remaining), L - i - 1), P);
            }
        }
        m_dataShareList.push_back({l.pos.byCh, l.pos.byCe, l.pos.byLun, static_cast<DWORD>(d)});
        m_lunBlkCntList.push_back({l.pos.byCh, l.pos.byCe, l.pos.byLun, static_cast<DWORD>(value)});
        spares.push_back(spare);
    }
    if (m_set.bSlcAlgDebug) return true;
    // Spare groups from the top of each LUN.
    ClearListed(m_reservedList, LM_RESERVED_LIST);
    for (long long i = 0; i < L; ++i) {
        const _STR_CH_CE_LUN& l = luns[i].pos;
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        const DWORD bound = m_cacheRange[slot].Placed() ? m_cacheRange[slot].last : m_tabRange[slot].last;
        long long taken = 0;
        // Walks down from the last whole group, 1016 for 1022 blocks and 4 planes, and stops above
        // the SLC zones. g is signed so that stepping below 0 ends the loop instead of wrapping.
        for (long long g = static_cast<long long>(m_NB / m_P * m_P) - P; g > static_cast<long long>(bound) &&
                                                                          taken < spares[i] && g >= 0;
             g -= P) {
            if (!GroupFree(slot, static_cast<DWORD>(g))) continue;
            AddListed(m_reservedList, LM_RESERVED_LIST, {l.byCh, l.byCe, l.byLun, static_cast<DWORD>(g)});
            // GetDwaGoodBlkCnt leaves groups with this flag out of its count.
            MarkGroup(slot, static_cast<DWORD>(g), ZF_RESERVED_LIST);
            taken += P;
        }
        if (taken < spares[i])
            return Why(LunText(l.byCh, l.byCe, l.byLun) + " has " + std::to_string(taken) + " spare blocks above its zones, " +
                       std::to_string(spares[i]) + " needed");
    }
    return true;
}

// Starts each LUN's DWA range right behind its cache range and moves the cursor over groups until
// the wanted blocks are found. Without a configured size, 0xFFFFFFFF, reaching the end of a LUN is
// no failure.
bool CZone::PlaceDwa() {
    std::vector<DWORD> cursor(ZONE_SLOT_NUM);
    for (DWORD slot = 0; slot < ZONE_SLOT_NUM; ++slot) cursor[slot] = m_dwaRange[slot].first = m_cacheRange[slot].last + 1;
    const DWORD W = m_dwDwaBlks;
    DWORD remaining = W;
    for (const LUN_ENTRY& e : m_dataShareList) {
        const DWORD slot = ZoneSlot(e.byCh, e.byCe, e.byLun);
        if (cursor[slot] >= m_NB) {
            if (remaining != 0 && W != 0xFFFFFFFF)
                return Why("DWA: " + std::to_string(remaining) + " of " + std::to_string(W) + " blocks not placed");
            continue;
        }
        while (true) {
            const DWORD g = cursor[slot];
            cursor[slot] += m_P;
            // remaining is unsigned, so a last part smaller than a group is set to 0 rather than
            // allowed to wrap.
            if (GroupFree(slot, g)) remaining = remaining < m_P ? 0 : remaining - m_P;
            if (remaining == 0) break;
            if (cursor[slot] >= m_NB) {
                if (W != 0xFFFFFFFF)
                    return Why("DWA: " + std::to_string(remaining) + " of " + std::to_string(W) + " blocks not placed");
                break;
            }
        }
    }
    const DWORD c = m_in.pBind->dwVirtualGroupCnt;
    // Blocks for virtual groups are kept out, one plane group for each. With 1022 blocks, 4 planes
    // and 10 virtual groups, real is 982; K is then 976 with the DWA area enabled, in steps of 16,
    // and 980 without it, in steps of 4.
    const long long real = static_cast<long long>(m_NB) - static_cast<long long>(m_P) * c;
    const bool en = m_ext.dwDwaAreaCfgEn != 0;
    const long long K = en ? 4LL * m_P * ((real / m_P) / 4) : static_cast<long long>(m_P) * (real / m_P);
    const DWORD t = en ? 4 * m_P : m_P;
    for (DWORD slot = 0; slot < ZONE_SLOT_NUM; ++slot) {
        if (cursor[slot] == 0) continue;
        // Ends the range on a multiple of t: a cursor of 500 with t = 16 gives 495. An end beyond
        // K is pulled back to K - 1.
        DWORD last = cursor[slot] / t * t - 1;
        if (static_cast<long long>(last) > K) last = static_cast<DWORD>(K - 1);
        m_dwaRange[slot].last = last;
    }
    return true;
}

void CZone::WriteZoneIni() const {
    if (m_set.zoneIniFolder.empty()) return;
    PublicW32::IIniFile ini(m_set.zoneIniFolder + "\\Zone.ini");
    std::string tab, cache, data;
    char item[64];
    for (const auto& l : m_luns) {
        const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
        // The file numbers the blocks of a CE's LUNs in one run, so LUN 1 with 1022 blocks a LUN
        // starts at 1022 and its table range 0-39 is written as [1022, 1061].
        const long long o = static_cast<long long>(l.byLun) * m_NB;
        auto add = [&](std::string& to, long long a, long long b) {
            std::snprintf(item, sizeof item, "[%d, %d];", static_cast<int>(a), static_cast<int>(b));
            to += item;
        };
        // The cast to int turns an unset 0xFFFFFFFF into -1 before the LUN offset is added.
        add(tab, o + static_cast<int>(m_tabRange[slot].first), o + static_cast<int>(m_tabRange[slot].last));
        add(cache, o + static_cast<int>(m_cacheRange[slot].first), o + static_cast<int>(m_cacheRange[slot].last));
        add(data, o, o + m_NB - 1);
    }
    // One replacement of the file (and one wait for the disk) for the three.
    ini.WriteStrings({{"TABLE_ZONE", "BEGIN", tab}, {"CACHE_ZONE", "BEGIN", cache}, {"DATA_ZONE", "BEGIN", data}});
}

namespace {

// Finds the highest end among the ranges that hold blocks. A highest end of 0 counts as nothing
// found, and out is then left alone.
bool MaxLast(const std::array<ZONE_RANGE, ZONE_SLOT_NUM>& ranges, bool skipFirstZero, DWORD& out) {
    DWORD best = 0;
    for (const ZONE_RANGE& r : ranges) {
        if (r.last < r.first || r.last == 0xFFFFFFFF) continue;
        if (skipFirstZero && r.first == 0) continue;
        best = std::max(best, r.last);
    }
    if (best == 0) return false;
    out = best;
    return true;
}

}  // namespace

bool CZone::GetMaxTabZoneBlkNo(DWORD& out) const { return MaxLast(m_tabRange, false, out); }
bool CZone::GetMaxCacheZoneBlkNo(DWORD& out) const {
    // A cache range starting at 0 is normally skipped as not placed. With shared zones it takes
    // over the table's start, so it has to be counted there.
    return MaxLast(m_cacheRange, !m_set.bTableShareWithCache, out);
}
bool CZone::GetMaxDwaBlkNo(DWORD& out) const { return MaxLast(m_dwaRange, true, out); }

// Covers the first enabled LUN only and counts whole groups, with the start rounded up to a group:
// 10-39 with 4 planes gives the groups at 12 to 36, 28 blocks if all are good. Only ZF_UNUSABLE
// rules a group out, so groups taken for other purposes still count.
DWORD CZone::GetCacheZoneGoodBlkCnt() const {
    if (m_luns.empty() || m_P == 0) return 0;
    const auto& l = m_luns.front();
    const DWORD slot = ZoneSlot(l.byCh, l.byCe, l.byLun);
    const ZONE_RANGE& c = m_cacheRange[slot];
    if (c.Empty() || (!m_set.bTableShareWithCache && c.first == 0)) return 0;
    DWORD cnt = 0;
    for (DWORD g = (c.first + m_P - 1) / m_P * m_P; g < c.last; g += m_P) {
        bool good = true;
        for (DWORD b = g; b < g + m_P && good; ++b) good = HasFlags(slot, b) && !Flags(slot, b, ZF_UNUSABLE);
        if (good) cnt += m_P;
    }
    return cnt;
}

// Returns 0xFFFFFFFF for a LUN that is not valid and 0 for a valid LUN without a DWA range, so
// callers have to tell the two apart.
DWORD CZone::GetDwaGoodBlkCnt(BYTE ch, BYTE ce, BYTE lun) const {
    const DWORD slot = ZoneSlot(ch, ce, lun);
    if (m_in.pSlcInfo == nullptr || !IsValidLun(m_in.pSlcInfo, ch, ce, lun) || slot >= ZONE_SLOT_NUM) return 0xFFFFFFFF;
    const ZONE_RANGE& d = m_dwaRange[slot];
    if (d.Empty() || d.first == 0 || m_P == 0) return 0;
    DWORD cnt = 0;
    for (DWORD g = (d.first + m_P - 1) / m_P * m_P; g < d.last; g += m_P) {
        bool good = true;
        for (DWORD b = g; b < g + m_P && good; ++b)
            good = HasFlags(slot, b) && !Flags(slot, b, ZF_UNUSABLE | ZF_RESERVED_LIST);
        if (good) cnt += m_P;
    }
    return cnt;
}

// Writes each enabled LUN's final SLC end, as raised by RaiseToSlcMax, so it is useful only after
// Build. out must have room for SLC_MAX_BLK_NO_NUM entries, and those of switched-off channels and
// CEs are not touched.
bool CZone::GetNewSlcMaxBlkNo(const _STR_DEVICE_INFO* pDevInfo, WORD* out) const {
    if (out == nullptr || pDevInfo == nullptr) return false;
    const BYTE chNum = std::min(pDevInfo->model.byChannelNum, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (pDevInfo->model.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = std::min<BYTE>(GetCeNum(ch, pDevInfo), 16);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            if (pDevInfo->model.atCe[ch].abyCeOff[ce] != 0) continue;
            const BYTE lunNum = GetLunNum(ch, ce, pDevInfo);
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                // This index packs 16 CEs of 4 LUNs into each channel, unlike ZoneSlot: channel 1,
                // CE 2, LUN 3 is 64 + 8 + 3 = 75.
                const std::size_t idx = std::size_t{ch} * 64 + std::size_t{ce} * 4 + lun;
                if (idx >= SLC_MAX_BLK_NO_NUM) continue;
                const DWORD slot = ZoneSlot(ch, ce, lun);
                const DWORD end = m_cacheRange[slot].Placed() ? m_cacheRange[slot].last : m_tabRange[slot].last;
                out[idx] = static_cast<WORD>(end);
            }
        }
    }
    return true;
}
