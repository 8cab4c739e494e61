/*
 * Divides each LUN's table range into pools of plane groups and hands blocks out of them.
 * BuildBlkAlloc serves the big blocks first, then the small ones, and lists what is left as single
 * blocks, with one taken set keeping a group from entering two pools. The take functions later
 * mark a pool entry with a state or note a group in a taken list; nothing here gives a block back.
 * TakeFreeTabBlk and TakeReservedListBlk search a given range or list instead of the pools.
 */
#include "OfficialAlg/BlkAlloc.h"

#include <algorithm>
#include <set>

#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

// Blocks already in a big or small block, per LUN.
using TakenSet = std::set<std::pair<DWORD, DWORD>>;

// One unusable, taken or out-of-zone block spoils the whole group, and so does running past the
// end of the LUN's flags.
bool GroupOk(const CZone& zone, const LUN_ENTRY& lun, DWORD g, DWORD P, const TakenSet& taken) {
    const DWORD slot = ZoneSlot(lun.byCh, lun.byCe, lun.byLun);
    const auto& flags = zone.m_zoneFlags[slot];
    const DWORD packed = PackLunAddr(lun);
    for (DWORD b = g; b < g + P; ++b) {
        if (b >= flags.size() || (flags[b] & ZF_UNUSABLE) || taken.count({packed, b})) return false;
        if (!zone.IsTabZoneBlk({lun.byCh, lun.byCe, lun.byLun, b})) return false;
    }
    return true;
}

// The lowest good group of the LUN's table range; the group that starts at
// the range's last block only when lastToo.
bool LowestGroup(const CZone& zone, const LUN_ENTRY& lun, DWORD P, const TakenSet& taken, bool lastToo, DWORD& out) {
    const ZONE_RANGE& r = zone.m_tabRange[ZoneSlot(lun.byCh, lun.byCe, lun.byLun)];
    if (r.Empty() || (!lastToo && r.first >= r.last)) return false;
    // The step keeps the remainder of r.first, so a range has to begin on a multiple of P to yield
    // a group. For P 4 and the range 8 to 15 it tries 8 and 12; for P 1 without lastToo it stops
    // before block 15.
    for (DWORD g = r.first; lastToo ? g <= r.last : g < r.last; g += P)
        if (g % P == 0 && GroupOk(zone, lun, g, P, taken)) {
            out = g;
            return true;
        }
    return false;
}

void TakeGroup(TakenSet& taken, const LUN_ENTRY& lun, DWORD g, DWORD P) {
    for (DWORD b = g; b < g + P; ++b) taken.insert({PackLunAddr(lun), b});
}

}  // namespace

bool CalcBigBlkCount(const CBaseFlashConf& flash, const _STR_EXTEND_FLASH_INFO* pExt, DWORD luns, BYTE& count) {
    if (pExt == nullptr) return false;
    const _STR_FLASH_PARAM& f = flash.m_tFlashParam;
    const std::uint64_t U = pExt->wAlgUsePageOfBlk, SP = f.bySectorOfPage, NB = f.wTotalBlock;
    const BYTE dc = static_cast<BYTE>(pExt->tClstInfo.wDataClstDmaLen * pExt->tClstInfo.byDmaCntOfDataClst);
    const std::uint64_t b = std::uint64_t{f.byPlaneNum} * f.wSlcPageOfBlock * luns * SP;
    // b is 0 when planes, SLC pages, LUNs or sectors per page are 0, so after a success
    // BuildBlkAlloc can divide by the plane count.
    if (dc == 0 || b == 0) return false;
    // One bit per data cluster plus two bytes per block of every LUN, in units of 512 bytes.
    const std::uint64_t C = ((U * luns * SP * NB / dc) / 8 + 2 * luns * NB) >> 9;
    // Rounds up to whole big blocks of b sectors and adds one more: C 1015 and b 400 give 3 + 1 =
    // 4.
    count = static_cast<BYTE>((C + b - 1) / b + 1);
    return true;
}

// The pools are appended to, not cleared, and the taken set starts empty on each call, so alloc
// should come in fresh. After an error the blocks built before it stay in their pools.
WORD BuildBlkAlloc(STR_DIE_BLK_ALLOC& alloc, CBaseFlashConf* pFlash, const CZone& zone,
                   const _STR_EXTEND_FLASH_INFO* pExt, const _STR_DEVICE_INFO* pSlcInfo) {
    const std::vector<_STR_CH_CE_LUN> luns = GetValidChCeLunList(pSlcInfo);
    BYTE count = 0;
    if (pFlash == nullptr || !CalcBigBlkCount(*pFlash, pExt, static_cast<DWORD>(luns.size()), count))
        return BLKALLOC_ERR_COUNT;
    const DWORD P = pFlash->m_tFlashParam.byPlaneNum;
    TakenSet taken;
    auto entryOf = [](const _STR_CH_CE_LUN& l) { return LUN_ENTRY{l.byCh, l.byCe, l.byLun, 0}; };

    // Big blocks: one group of every LUN each.
    for (BYTE i = 0; i < count; ++i) {
        STR_VIRTUAL_BIG_BLK vbb;
        for (const auto& l : luns) {
            LUN_ENTRY e = entryOf(l);
            if (vbb.phyBlkNum >= VBB_MAX_ENTRY || !LowestGroup(zone, e, P, taken, false, e.dwVal))
                return BLKALLOC_ERR_BIG;
            TakeGroup(taken, e, e.dwVal, P);
            vbb.entries[vbb.phyBlkNum++] = e;
        }
        alloc.bigBlks.push_back(vbb);
    }

    // Small blocks: one LUN of every channel each, the LUN rotating.
    BYTE validCh = 0, validCe = 0, validLun = 0;
    GetValidChCeLunNum(pSlcInfo, validCh, validCe, validLun);
    for (int i = 0; i < 2; ++i) {
        STR_VIRTUAL_BIG_BLK vbb;
        for (BYTE logCh = 0; logCh < validCh; ++logCh) {
            const BYTE ch = GetPhyChNo(pSlcInfo, logCh);
            BYTE ce = 0xFF, lun = 0xFF;
            LogToPhyLunNo(pSlcInfo, logCh, alloc.bySmallRotation, ce, lun);
            if (ce == 0xFF || lun == 0xFF || !IsValidLun(pSlcInfo, ch, ce, lun)) {
                // When the rotation points past the channel's LUNs it restarts at 0, for the
                // channels after this one as well. Starting from 0 with two LUNs per channel, the
                // two small blocks use logical LUN 0 and then 1; with one LUN, both use 0.
                alloc.bySmallRotation = 0;
                LogToPhyLunNo(pSlcInfo, logCh, 0, ce, lun);
            }
            LUN_ENTRY e{ch, ce, lun, 0};
            if (vbb.phyBlkNum >= VBB_MAX_ENTRY || !LowestGroup(zone, e, P, taken, false, e.dwVal))
                return BLKALLOC_ERR_SMALL;
            TakeGroup(taken, e, e.dwVal, P);
            vbb.entries[vbb.phyBlkNum++] = e;
        }
        alloc.smallBlks.push_back(vbb);
        ++alloc.bySmallRotation;
    }

    // Single blocks: every group left in every LUN's table range. The records
    // are large; they are counted first so that the list is allocated once.
    std::vector<LUN_ENTRY> singles;
    for (const auto& l : luns) {
        const LUN_ENTRY e = entryOf(l);
        const ZONE_RANGE& r = zone.m_tabRange[ZoneSlot(l.byCh, l.byCe, l.byLun)];
        if (r.Empty()) return BLKALLOC_ERR_SINGLE;
        // Includes a group that starts at r.last, which the big and small blocks leave out.
        for (DWORD g = r.first; g <= r.last; g += P)
            if (g % P == 0 && GroupOk(zone, e, g, P, taken)) singles.push_back({l.byCh, l.byCe, l.byLun, g});
    }
    alloc.singleBlks.reserve(alloc.singleBlks.size() + singles.size());
    for (const LUN_ENTRY& s : singles) {
        STR_VIRTUAL_BIG_BLK& vbb = alloc.singleBlks.emplace_back();
        vbb.entries[0] = s;
        vbb.phyBlkNum = 1;
    }
    return 0;
}

bool GetABigBlk(std::vector<STR_VIRTUAL_BIG_BLK>& bigBlks, DWORD kind, STR_VIRTUAL_BIG_BLK& out) {
    for (auto& v : bigBlks) {
        if (v.state != VBB_STATE_FREE) continue;
        // The state is set before the copy, so out carries the kind as well.
        v.state = kind;
        out = v;
        return true;
    }
    return false;
}

bool GetSmallBlk(std::vector<STR_VIRTUAL_BIG_BLK>& result, std::vector<STR_VIRTUAL_BIG_BLK>& smallBlks, DWORD kind) {
    for (auto& v : smallBlks) {
        if (v.state != VBB_STATE_FREE) continue;
        v.state = kind;
        result.push_back(v);
        if (result.size() == 1) return true;
    }
    return false;
}

// Appends copies and returns true even when no block has the state, so the caller has to look at
// the size of result.
bool CollectIndexSmallBlks(std::vector<STR_VIRTUAL_BIG_BLK>& result, const std::vector<STR_VIRTUAL_BIG_BLK>& smallBlks) {
    for (const auto& v : smallBlks)
        if (v.state == VBB_STATE_INDEX) result.push_back(v);
    return true;
}

bool TakeSingleBlk(BYTE ch, BYTE ce, BYTE lun, STR_DIE_BLK_ALLOC& alloc, DWORD& blk) {
    for (auto& v : alloc.singleBlks) {
        const LUN_ENTRY& e = v.entries[0];
        if (v.state != VBB_STATE_FREE || e.byCh != ch || e.byCe != ce || e.byLun != lun) continue;
        v.state = VBB_STATE_ZONE_COUNTER;
        blk = e.dwVal;
        return true;
    }
    return false;
}

bool TakeFreeTabBlk(const ZONE_RANGE& range, STR_DIE_BLK_ALLOC& alloc, const CZone& zone, bool shareWithCache,
                    DWORD n, BYTE ch, BYTE ce, BYTE lun, DWORD& blk) {
    // With n 0 the loop would never advance, and a range.last below n - 1 would wrap the loop's
    // limit.
    if (n == 0 || range.last == 0xFFFFFFFF || range.last + 1 < n) return false;
    const DWORD slot = ZoneSlot(ch, ce, lun);
    const auto& flags = zone.m_zoneFlags[slot];
    // Groups are counted from range.first, not from multiples of n: 10 to 17 with n 4 offers 10
    // and 14.
    for (DWORD f = range.first; f <= range.last - n + 1; f += n) {
        bool ok = true;
        for (DWORD b = f; b < f + n && ok; ++b) {
            ok = b < flags.size() && !(flags[b] & ZF_UNUSABLE);
            if (ok && shareWithCache) {
                ok = !(flags[b] & (ZF_VMC | ZF_SUPER_INDEX)) && !zone.IsReservedBlk(ch, ce, lun, b) &&
                     !zone.IsBindBlk(PackLunAddr(ch, ce, lun), b);
            }
        }
        const LUN_ENTRY e{ch, ce, lun, f};
        // Only the first block is compared, so the calls for one LUN need the same range start and
        // n for overlapping groups to be recognised.
        if (!ok || std::find(alloc.takenTabBlks.begin(), alloc.takenTabBlks.end(), e) != alloc.takenTabBlks.end())
            continue;
        alloc.takenTabBlks.push_back(e);
        blk = f;
        return true;
    }
    return false;
}

bool TakeReservedListBlk(STR_DIE_BLK_ALLOC& alloc, const CZone& zone, const std::vector<LUN_ENTRY>& list, DWORD n,
                         BYTE ch, BYTE ce, BYTE lun, DWORD& blk) {
    const DWORD slot = ZoneSlot(ch, ce, lun);
    const auto& flags = zone.m_zoneFlags[slot];
    // The list's order decides, not the block number. What is taken here is noted apart from
    // takenTabBlks, so neither search sees the other's blocks.
    for (const LUN_ENTRY& e : list) {
        if (e.byCh != ch || e.byCe != ce || e.byLun != lun) continue;
        bool ok = true;
        for (DWORD b = e.dwVal; b < e.dwVal + n && ok; ++b) ok = b < flags.size() && !(flags[b] & ZF_UNUSABLE);
        auto& taken = alloc.takenReservedListBlks;
        if (!ok || std::find(taken.begin(), taken.end(), e) != taken.end()) continue;
        taken.push_back(e);
        blk = e.dwVal;
        return true;
    }
    return false;
}
