/*
 * Builds the management tables of a drive as tagged clusters and assigns them to flash pages. The
 * builders turn zone flags and erase counts into clusters, the Find functions choose pages, and
 * Place hands a cluster to the address map and notes its address in m_placed. Later steps read
 * those notes: the bitmap marks what table 1 occupies, the index arrays and the index store
 * addresses, and the super index points to the index. The steps of BuildTable therefore depend on
 * their order, as do the block pools in m_in.pAlloc that several of them draw from.
 */
#include "OfficialAlg/BuildTable.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "OfficialAlg/BitBuffer.h"
#include "OfficialAlg/BlkAlloc.h"
#include "common/FileOp/FileOp.h"
#include "common/Idema.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

// "<name> = <value>", the shape of the builder's count messages.
std::string Fmt(const char* name, long long v) { return std::string(name) + " = " + std::to_string(v); }

// Both ends belong to the range, and an empty range contains no block.
bool InRange(const ZONE_RANGE& r, DWORD b) { return !r.Empty() && b >= r.first && b <= r.last; }

// Fills count u16 words at ofs with v.
void FillWords(BYTE* p, std::size_t ofs, std::size_t count, WORD v) {
    for (std::size_t i = 0; i < count; ++i) LeStore16(p, ofs + 2 * i, v);
}

}  // namespace

BUILD_TABLE_SETTINGS ReadBuildTableSettings(const CSettingConf& s) {
    BUILD_TABLE_SETTINGS b;
    b.bBuildCsBs = s.GetIsBuildCsBs();
    b.bTableShareWithCache = s.GetIsTableShareWithCache();
    b.bEnableDwa = s.GetEnableDwa();
    b.bSlcAlgDebug = s.GetEnableSlcAlgDebug();
    b.algType = s.GetAlgType();
    b.fae = s.GetFaeSet();
    b.mpType = s.GetMpType();
    b.udpPath = s.GetFlashUdpPath();
    b.cap = s.GetCapacity();
    b.dwConfiguredSectors = s.GetDiskCapSectors();
    s.GetBinLevelUi(b.bin);
    return b;
}

// One enabled LUN, logical and physical.
struct CBuildTable::Lun {
    // The zone arrays and device records go by physical position, while table numbers and packed
    // addresses use the logical one, so both are kept side by side.
    BYTE logCh, logLun, ch, ce, lun;
    // packed is the form the block helpers take; slot is the index into the per-LUN arrays of the
    // zone plan, such as m_zoneFlags and m_tabRange.
    DWORD packed, slot;
};

// The geometry of one build, checked once.
struct CBuildTable::Geo {
    // aligned is the distance between two blocks in linear page numbers. It can exceed the pages a
    // block has, so slcPages and pagesOfBlk are kept for loops over real pages.
    DWORD P = 0, NB = 0, aligned = 0, slcPages = 0, pagesOfBlk = 0;
    BYTE chNum = 0, ceNum = 0, lunNum = 0;
    DWORD lunsPerCh = 0;
    // One table cluster in three units: S sectors, S x 512 bytes and S x 4096 bits. With S = 4
    // that is 2048 bytes or 16384 bits.
    DWORD S = 0, clstBytes = 0, clstBits = 0;
    DWORD tabSectors = 0xFF, tabPerPage = 0, dataPerPage = 0;
    DWORD maxTabBlk = 0;
    BYTE physChNum = 0;
};

// A null map leaves an empty member, whose first valid value is 0xFF; BuildTable refuses that
// value for either map, and GetSecCap refuses it for the TLC map when it needs one.
CBuildTable::CBuildTable(const BUILD_TABLE_INPUT& in) : m_in(in) {
    if (in.pSlcMap != nullptr) m_slcMap = *in.pSlcMap;
    if (in.pTlcMap != nullptr) m_tlcMap = *in.pTlcMap;
    if (in.pExt != nullptr) m_ext = *in.pExt;
}

// Defined here because Geo is complete only in this source file, and destroying the pointer that
// owns it needs the complete type.
CBuildTable::~CBuildTable() = default;

// The first code survives later failures, while the last one is overwritten by each new one.
void CBuildTable::SetError(WORD code) {
    m_wLastErr = code;
    if (m_wFirstErr == 0) m_wFirstErr = code;
}

// Logs and returns false, so that a failing step can return its result directly. It does not store
// the code; that is left to SetError, which BuildTable calls for a failed step.
bool CBuildTable::Fail(const char* func, const std::string& msg, WORD code, int line) {
    if (m_in.pLog != nullptr) m_in.pLog->WriteDebugLog(LOG_ERROR, __FILE__, func, msg, code, line);
    return false;
}

// LUN counts are held four to a row: logical LUN 6 is found at [1][2]. Positions outside the 8 x
// 16 x 4 array read as 0.
DWORD CBuildTable::OutsideCacheCnt(BYTE logCh, BYTE logLun) const {
    if (logCh >= 8 || logLun >= 64) return 0;
    return m_outsideCache[logCh][logLun / 4][logLun % 4];
}

// For clusters that are written to several places: the caller's record stays intact and a copy is
// given away.
bool CBuildTable::Place(const TAB_CLST& c, DWORD page, DWORD slot, DWORD packedLun, DWORD blk) {
    return Place(TAB_CLST(c), page, slot, packedLun, blk);
}

// Notes where a cluster goes and passes it to the address map. The note is taken first, because
// the move leaves nothing dependable in c, but it is stored only after the map accepted the
// cluster. m_placed therefore lists accepted clusters of a kind in placement order, which later
// steps rely on. A valid m_geo is needed, so BuildTable has to set the geometry before any call.
bool CBuildTable::Place(TAB_CLST&& c, DWORD page, DWORD slot, DWORD packedLun, DWORD blk) {
    const Geo& g = *m_geo;
    const BYTE ch = static_cast<BYTE>(packedLun), ce = static_cast<BYTE>(packedLun >> 8),
               lun = static_cast<BYTE>(packedLun >> 16);
    const DWORD kind = c.kind;
    Placed p;
    const auto base = GetTabTagBase(kind, g.S);
    const DWORD tag = GetTabClstTag(c.userData);
    // The number is the cluster's position within its kind: a tag of base + 5 gives 5. A kind
    // without a tag base keeps the whole tag.
    p.number = base ? tag - *base : tag;
    p.logCh = GetLogChNo(m_in.pSlcInfo, ch);
    p.logLun = PhyToLogLunNo(m_in.pSlcInfo, ch, ce, lun);
    // With 256 aligned pages per block, page 3 of block 10 is linear page 10 x 256 + 3 = 2563.
    // SetBitmapForTab1 and FillIndexArrays take it apart again with the same divisor.
    p.linearPage = blk * g.aligned + page;
    p.slot = slot;
    p.addr = MakeTabAddr(m_ext, g.chNum, g.ceNum, g.lunNum, g.maxTabBlk + 1, g.tabSectors, m_in.pFlash, p.logCh,
                         p.logLun, slot, p.linearPage);
    if (!m_in.pAddrMap->AddTabClst(std::move(c), static_cast<WORD>(page), static_cast<BYTE>(slot), packedLun, blk))
        return false;
    m_placed[kind - TAB_KIND_FIRST].push_back(p);
    return true;
}

// ---------------------------------------------------------------- BuildTable

bool CBuildTable::BuildTable(DWORD seqLow, DWORD seqHigh) {
    static const char* kFunc = "CBuildTable::BuildTable";
    const BUILD_TABLE_INPUT& in = m_in;
    if (in.pZone == nullptr || in.pAlloc == nullptr || in.pAddrMap == nullptr || in.pSlcInfo == nullptr ||
        in.pTlcInfo == nullptr || in.pFlash == nullptr || in.pExt == nullptr || in.pBlkMap == nullptr ||
        in.pSet == nullptr || in.pBind == nullptr) {
        // The code names the step that would have run first: CS when that table is wanted,
        // otherwise wear. A null settings pointer counts as wear.
        SetError(m_in.pSet != nullptr && m_in.pSet->bBuildCsBs ? BT_ERR_CS : BT_ERR_WEAR);
        return Fail(kFunc, "param is null", m_wLastErr);
    }
    // Geometry, with every divisor the configuration gives checked.
    m_geo = std::make_unique<Geo>();
    Geo& g = *m_geo;
    const _STR_FLASH_PARAM& f = in.pFlash->m_tFlashParam;
    g.P = f.byPlaneNum;
    g.NB = f.wTotalBlock;
    g.aligned = GetAlignedPagesPerBlk(in.pFlash);
    g.slcPages = f.wSlcPageOfBlock;
    g.pagesOfBlk = f.wPageOfBlock;
    g.physChNum = std::min<BYTE>(in.pSlcInfo->model.byChannelNum, DEV_MAX_CHANNEL);
    GetValidChCeLunNum(in.pSlcInfo, g.chNum, g.ceNum, g.lunNum);
    g.lunsPerCh = DWORD{g.ceNum} * g.lunNum;
    const _STR_CLST_INFO& ci = m_ext.tClstInfo;
    g.S = static_cast<BYTE>(ci.wTabClstDmaLen * ci.byDmaCntOfTabClst);
    g.clstBytes = g.S * 512;
    g.clstBits = g.S * 4096;
    g.tabSectors = GetFirstValidMapVal(m_slcMap);
    const DWORD dataSectors = static_cast<BYTE>(ci.wDataClstDmaLen * ci.byDmaCntOfDataClst);
    const DWORD tlcSectors = GetFirstValidMapVal(m_tlcMap);
    const WORD firstStep = in.pSet->bBuildCsBs ? BT_ERR_CS : BT_ERR_WEAR;
    // These values are divisors, loop steps or cluster sizes further on. A plane count of 0, for
    // instance, would keep the loops over block groups from advancing.
    if (g.P == 0 || g.NB == 0 || g.aligned == 0 || g.S == 0 || g.chNum == 0 || g.lunsPerCh == 0 ||
        g.tabSectors == 0xFF || tlcSectors == 0xFF || dataSectors == 0) {
        SetError(firstStep);
        return Fail(kFunc,
                    "geometry: planes " + std::to_string(g.P) + ", blocks " + std::to_string(g.NB) +
                        ", cluster sectors " + std::to_string(g.S) + ", channels " + std::to_string(g.chNum) +
                        ", LUNs per channel " + std::to_string(g.lunsPerCh) + ", map values " +
                        std::to_string(g.tabSectors) + "/" + std::to_string(tlcSectors),
                    firstStep);
    }
    // Whole clusters per plane page: 32 usable sectors hold 8 table clusters of 4 sectors, or 4
    // data clusters of 8. A remainder stays unused, and a result of 0 table clusters is refused
    // when placement starts.
    g.tabPerPage = g.tabSectors / g.S;
    g.dataPerPage = tlcSectors / dataSectors;
    // Without a highest table-zone block the value is 0, which BuildIndexTable later rejects.
    if (!in.pZone->GetMaxTabZoneBlkNo(g.maxTabBlk)) g.maxTabBlk = 0;

    // The list runs by logical channel, then logical LUN. The CS table needs this order, since its
    // cluster numbers only move forward from LUN to LUN and jump when the channel changes.
    m_luns.clear();
    for (BYTE c = 0; c < g.chNum; ++c)
        for (DWORD u = 0; u < g.lunsPerCh; ++u) {
            Lun l{};
            l.logCh = c;
            l.logLun = static_cast<BYTE>(u);
            l.ch = GetPhyChNo(in.pSlcInfo, c);
            // Preset to an impossible position, so that a translation that sets nothing does not
            // pass for CE 0, LUN 0 in the check below.
            l.ce = l.lun = 0xFF;
            LogToPhyLunNo(in.pSlcInfo, c, l.logLun, l.ce, l.lun);
            if (!IsValidLun(in.pSlcInfo, l.ch, l.ce, l.lun)) continue;
            l.packed = PackLunAddr(l.ch, l.ce, l.lun);
            l.slot = ZoneSlot(l.ch, l.ce, l.lun);
            m_luns.push_back(l);
        }
    // Addresses of an earlier run would otherwise end up in this run's indexes.
    for (auto& v : m_placed) v.clear();

    Recs cs, wear, tzWear, bitmap, indexArrays;
    // A failed step records its code; the steps log their own lines.
    auto step = [this](bool ok, WORD code) {
        if (!ok) SetError(code);
        return ok;
    };
    // Copies of src behind dst under another kind, tags from that kind's base.
    auto appendCopies = [&](Recs& dst, const Recs& src, DWORD kind) {
        const DWORD base = *GetTabTagBase(kind, g.S);
        for (std::size_t i = 0; i < src.size(); ++i) {
            // The copy keeps the data and the new-page mark of its source; kind and user data are
            // replaced, so the tags of the copies count from 0 within the new kind.
            dst.push_back(src[i]);
            dst.back().kind = kind;
            dst.back().userData = MakeTabUserData(base + static_cast<DWORD>(i), in.tabUserDataLen);
        }
    };
    // 1 - 3. CS, wear and table-zone wear tables.
    if (in.pSet->bBuildCsBs && !step(BuildCsTable(cs), BT_ERR_CS)) return false;
    // Runs even without CS tables. It also fills m_outsideCache, which the data-zone counters of
    // the 2K index read later.
    if (!step(BuildWearTable(wear), BT_ERR_WEAR)) return false;
    if (!step(BuildTabWearTable(tzWear), BT_ERR_TZ_WEAR)) return false;
    // 4. Table 1: CS, wear and the backup copies of the table-zone wear clusters.
    if (tzWear.size() > TZ_WEAR_CLST_MAX) {
        SetError(BT_ERR_TAB1);
        return Fail(kFunc, Fmt("tableZoneWearNum", static_cast<long long>(tzWear.size())), BT_ERR_TAB1);
    }
    // The wear clusters are copied here instead of moved, because table 2 needs them again as
    // backups. The same holds for the table-zone wear clusters, which go into table 2 as
    // originals.
    Recs tab1 = std::move(cs);
    tab1.insert(tab1.end(), wear.begin(), wear.end());
    appendCopies(tab1, tzWear, TAB_KIND_TZ_WEAR_BACKUP);
    // Table 1 has to be placed before the bitmap and the index arrays are built, since both work
    // from the addresses noted here.
    if (!step(FindTableAddrFromBigBlk(std::move(tab1)), BT_ERR_TAB1)) return false;
    Recs().swap(tab1);
    // 5, 6. Bitmap table with its table-1 bits, and the index arrays of table 2.
    if (in.pSet->bBuildCsBs && !step(BuildBitMapTable(bitmap), BT_ERR_BITMAP)) return false;
    if (!step(BuildIndexArrays(indexArrays), BT_ERR_INDEX_ARRAYS)) return false;
    // 7. Table 2: bitmap, table-zone wear, index arrays and the wear backup copies.
    Recs tab2 = std::move(bitmap);
    // Last use of these clusters, so they can be moved; wear is only read by the copy step below.
    tab2.insert(tab2.end(), std::make_move_iterator(tzWear.begin()), std::make_move_iterator(tzWear.end()));
    tab2.insert(tab2.end(), std::make_move_iterator(indexArrays.begin()), std::make_move_iterator(indexArrays.end()));
    appendCopies(tab2, wear, TAB_KIND_DZ_WEAR_BACKUP);
    if (!step(FindTableAddrFromBigBlk(std::move(tab2)), BT_ERR_TAB2))
        return Fail(kFunc, "FindAddrFormBigBlkForTable2 fail", BT_ERR_TAB2);
    // 8. Index.
    const ULONGLONG seq = IndexSequence(ULONGLONG{seqHigh} << 32 | seqLow);
    // The index stores addresses of table-2 clusters, so it cannot be built before table 2 is
    // placed. The super index in turn reads where the index went.
    if (!step(BuildIndexTable(seq), BT_ERR_INDEX)) return Fail(kFunc, "BuildIndexTable fail", BT_ERR_INDEX);
    // 9. Super index.
    if (!step(BuildSuperIndexTable(), BT_ERR_SUPER_INDEX))
        return Fail(kFunc, "BuildSuperIndexTable fail", BT_ERR_SUPER_INDEX);
    // 10 and 11 record no code.
    if (!BuildBindMap()) return false;
    return BuildVmc();
}

// ----------------------------------------------------------------- bit tables

namespace {

// Cuts whole clusters off the front of a bit buffer; at a LUN's end also the
// partial rest, its bytes after the bits 0xFF.
bool CutBits(CBit& bits, DWORD clstBits, bool flush, DWORD kind, DWORD base, DWORD& number, bool& newPage,
             std::size_t udl, std::vector<TAB_CLST>& out) {
    // Without flush, fewer bits than a cluster stay in the buffer and wait for the next group. The
    // new-page mark goes to the first cluster cut after the caller set it, which is the first one
    // of a LUN.
    while (bits.BitCount() >= clstBits || (flush && bits.BitCount() > 0)) {
        const DWORD take = std::min(bits.BitCount(), clstBits);
        out.push_back(MakeTabClst(kind, base + number, bits.Data(), (take + 7) / 8, clstBits / 8, udl, newPage));
        ++number;
        newPage = false;
        // The amount is a whole number of bytes, capped at one cluster. With 100 bits left at the
        // end of a LUN, 13 bytes are copied and 104 bits are removed, which ends the loop.
        if (!bits.RemovePreBit(std::min(clstBits, (bits.BitCount() + 7) / 8 * 8))) return false;
    }
    return true;
}

// Next multiple of m: 5 with m = 4 becomes 8, and 8 stays 8. With m = 0 the value is returned as
// it is.
DWORD RoundUp(DWORD v, DWORD m) { return m == 0 ? v : (v + m - 1) / m * m; }

// One block group of a bit table: the waiting bits padded to the cluster
// boundary when the group would straddle it, then per plane block `perBlk`
// zero bits, or for a bad group `ones` one bits and zeros up to perBlk.
bool AddGroupBits(CBit& bits, bool bad, DWORD perBlk, DWORD ones, DWORD planes, DWORD clstBits) {
    // Callers cut whole clusters after each group, so fewer than clstBits bits wait here and the
    // subtraction below cannot wrap. With 15000 bits waiting, clusters of 16384 and a group of 4 x
    // 1024 bits, 1384 zeros are added first. An empty buffer gets no padding, even for a group
    // larger than a cluster.
    const DWORD waiting = bits.BitCount();
    if (waiting != 0 && ULONGLONG{waiting} + ULONGLONG{planes} * perBlk > clstBits &&
        !bits.AddBit(clstBits - waiting, 0))
        return false;
    for (DWORD p = 0; p < planes; ++p) {
        const bool ok = bad ? bits.AddBit(ones, 1) && bits.AddBit(perBlk - ones, 0) : bits.AddBit(perBlk, 0);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// One bad block spoils the whole plane group. A block fails when it lies beyond the flag list, is
// unusable, or is reserved without being in the cache range or on the reserved list. Since blocks
// beyond the flags count as bad, BuildWearTable may index the flags of a group that passed without
// a further bounds check.
bool CBuildTable::DataGroupBad(const Lun& l, DWORD grp) const {
    const CZone& z = *m_in.pZone;
    const auto& flags = z.m_zoneFlags[l.slot];
    const ZONE_RANGE& cache = z.m_cacheRange[l.slot];
    for (DWORD b = grp; b < grp + m_geo->P; ++b)
        if (b >= flags.size() || (flags[b] & ZF_UNUSABLE) ||
            (z.IsReservedBlk(l.ch, l.ce, l.lun, b) && !InRange(cache, b) && !(flags[b] & ZF_RESERVED_LIST)))
            return true;
    return false;
}

// Makes a bit map of the data clusters, LUN by LUN: 0 bits for a usable block group, 1 bits for
// the real pages of a bad one. Cluster numbers are spaced so that a number follows from channel,
// LUN and position; the gaps this leaves are kept by the index arrays as empty addresses. Clusters
// are appended to out, and out may be partly filled on failure.
bool CBuildTable::BuildCsTable(Recs& out) {
    static const char* kFunc = "CBuildTable::BuildCSTable";
    const Geo& g = *m_geo;
    // Bits per block are counted on aligned pages. With 256 aligned pages, 250 real ones and 4
    // data clusters per page, a block takes 1024 bits, of which a bad block sets the first 1000.
    const DWORD B = g.aligned * g.dataPerPage;
    const DWORD badBits = std::min(B, g.pagesOfBlk * g.dataPerPage);
    const ULONGLONG groupBits = ULONGLONG{g.P} * B;
    if (B == 0 || groupBits % 8 != 0)
        return Fail(kFunc, "block group of " + std::to_string(groupBits) + " bits, cluster of " +
                               std::to_string(g.clstBits), BT_ERR_CS);
    // L is the number of cluster numbers a LUN owns: 1024 bits x 2048 blocks (1040 rounded up) /
    // 16384 = 128. Q is the number of LUN shares a channel owns, at least 2 even when it has a
    // single LUN.
    const DWORD L = static_cast<DWORD>(ULONGLONG{B} * GetPowerOf2Ceil(g.NB) / g.clstBits);
    const DWORD Q = g.lunsPerCh == 1 ? 2 : GetPowerOf2Ceil(g.lunsPerCh);
    if (L == 0) return Fail(kFunc, Fmt("clusters per LUN", L), BT_ERR_CS);
    const DWORD base = *GetTabTagBase(TAB_KIND_CS, g.S);
    CBit bits(m_in.pLog);
    DWORD n = 0;
    BYTE curCh = 0;
    for (const Lun& l : m_luns) {
        if (l.logCh != curCh) {
            // Moves on to the share of the next channel: with L = 128 and Q = 4, a channel starts
            // at a multiple of 512.
            n = RoundUp(n, L * Q);
            curCh = l.logCh;
        }
        // The first cluster of a LUN has to open a page of its own; FindTableAddrFromBigBlk ends
        // the current page when it meets the mark.
        bool newPage = true;
        for (DWORD grp = 0; grp < g.NB; grp += g.P) {
            if (!AddGroupBits(bits, DataGroupBad(l, grp), B, badBits, g.P, g.clstBits))
                return Fail(kFunc, "AddBit fail", BT_ERR_CS);
            if (!CutBits(bits, g.clstBits, false, TAB_KIND_CS, base, n, newPage, m_in.tabUserDataLen, out))
                return Fail(kFunc, Fmt("RemovePreBit Fail, size", bits.BitCount()), BT_ERR_CS);
        }
        // Flushing here keeps the bits of two LUNs out of one cluster. The number then moves to
        // the next multiple of L, whatever the LUN used.
        if (!CutBits(bits, g.clstBits, true, TAB_KIND_CS, base, n, newPage, m_in.tabUserDataLen, out))
            return Fail(kFunc, Fmt("RemovePreBit Fail, size", bits.BitCount()), BT_ERR_CS);
        n = RoundUp(n, L);
    }
    return true;
}

// Makes a bit map of the table zone in the same shape as the CS table, one bit per table cluster
// position, then sets the bits of positions that table 1 already takes. It has to run after table
// 1 is placed. It also sets m_bitmapPerLun, on which the numbering and SetBitmapForTab1 both
// depend.
bool CBuildTable::BuildBitMapTable(Recs& out) {
    static const char* kFunc = "CBuildTable::BuildBitMapTable";
    const Geo& g = *m_geo;
    const CZone& z = *m_in.pZone;
    // SLC page counts apply only when the flash supports the mode and the settings use it.
    // SetBitmapForTab1 repeats this choice and has to stay in step, or its bit positions would not
    // match.
    const bool slcMode = m_in.pFlash->m_tFlashParam.dwIsSupportSlcMode != 0 && m_ext.dwIsUseSlcMode != 0;
    const DWORD tabPages = slcMode ? g.slcPages : g.pagesOfBlk;
    const DWORD Bp = GetPowerOf2Ceil(tabPages) * g.tabPerPage;
    const DWORD badBits = std::min(Bp, tabPages * g.tabPerPage);
    const ULONGLONG groupBits = ULONGLONG{g.P} * Bp;
    if (Bp == 0 || groupBits % 8 != 0)
        return Fail(kFunc, "block group of " + std::to_string(groupBits) + " bits, cluster of " +
                               std::to_string(g.clstBits), BT_ERR_BITMAP);
    // Rounded up: with 2048 bits per block and 99 as the highest block, 100 x 2048 / 16384 = 12.5
    // gives 13 clusters per LUN. Block 0 counts too, hence the + 1.
    const ULONGLONG lp = (ULONGLONG{Bp} * (ULONGLONG{g.maxTabBlk} + 1) + g.clstBits - 1) / g.clstBits;
    if (lp == 0 || lp > 0xFFFF) return Fail(kFunc, Fmt("bitmap clusters per LUN", lp), BT_ERR_BITMAP);
    m_bitmapPerLun = static_cast<DWORD>(lp);
    const DWORD base = *GetTabTagBase(TAB_KIND_BITMAP, g.S);
    CBit bits(m_in.pLog);
    for (const Lun& l : m_luns) {
        const ZONE_RANGE& r = z.m_tabRange[l.slot];
        // A LUN without a table range gets no clusters; its numbers stay unused, and the numbers
        // of the other LUNs do not shift.
        if (r.Empty()) continue;
        const auto& flags = z.m_zoneFlags[l.slot];
        // The LUN's clusters are numbered inside its own share of L' numbers.
        const DWORD first = (DWORD{l.logCh} * g.lunsPerCh + l.logLun) * m_bitmapPerLun;
        DWORD n = first;
        bool newPage = true;
        for (DWORD grp = r.first; grp <= r.last; grp += g.P) {
            bool usable = true;
            for (DWORD b = grp; b < grp + g.P && usable; ++b) {
                // Blocks that hold code, the super index, the bind map or other reserved content
                // are marked as used, like broken ones. The range test also fails a last group
                // that runs past the end of the zone.
                usable = b < flags.size() && InRange(r, b) &&
                         !(flags[b] & (ZF_UNUSABLE | ZF_VMC | ZF_SUPER_INDEX)) &&
                         !z.IsReservedBlk(l.ch, l.ce, l.lun, b) && !z.IsBindBlk(l.packed, b);
            }
            if (!AddGroupBits(bits, !usable, Bp, badBits, g.P, g.clstBits))
                return Fail(kFunc, "AddBit fail", BT_ERR_BITMAP);
            if (!CutBits(bits, g.clstBits, false, TAB_KIND_BITMAP, base, n, newPage, m_in.tabUserDataLen, out))
                return Fail(kFunc, Fmt("RemovePreBit Fail, size", bits.BitCount()), BT_ERR_BITMAP);
            if (grp + g.P < grp) break;  // a range ending at the top of 32 bits
        }
        if (!CutBits(bits, g.clstBits, true, TAB_KIND_BITMAP, base, n, newPage, m_in.tabUserDataLen, out))
            return Fail(kFunc, Fmt("RemovePreBit Fail, size", bits.BitCount()), BT_ERR_BITMAP);
        // More clusters than its share would give this LUN numbers that belong to the next one.
        if (n - first > m_bitmapPerLun)
            return Fail(kFunc, Fmt("bitmap clusters of a LUN", n - first), BT_ERR_BITMAP);
    }
    // Has to wait until the clusters of all LUNs are cut, because the bits are set in the finished
    // data.
    if (!SetBitmapForTab1(out, TAB_KIND_CS, "SetBitmapForTab1:CS_TABLE fail") ||
        !SetBitmapForTab1(out, TAB_KIND_WEAR, "SetBitmapForTab1:WEAR_TABLE fail") ||
        !SetBitmapForTab1(out, TAB_KIND_TZ_WEAR_BACKUP, "SetBitmapForTab1:TABLE_ZONE_WEAR_BACKUP_TABLE fail"))
        return false;
    return true;
}

// Finds the bitmap cluster for each placed cluster of the kind by its tag and sets one bit in it.
// A missing cluster, or a page outside the SLC pages, is an error, since that position would
// otherwise stay marked as free.
bool CBuildTable::SetBitmapForTab1(Recs& bitmap, DWORD kind, const char* what) {
    static const char* kFunc = "CBuildTable::BuildBitMapTable";
    const Geo& g = *m_geo;
    const DWORD tabPages = m_in.pFlash->m_tFlashParam.dwIsSupportSlcMode != 0 && m_ext.dwIsUseSlcMode != 0
                               ? g.slcPages
                               : g.pagesOfBlk;
    const DWORD Bp = GetPowerOf2Ceil(tabPages) * g.tabPerPage;
    const DWORD base = *GetTabTagBase(TAB_KIND_BITMAP, g.S);
    std::map<DWORD, TAB_CLST*> byTag;
    // The map points into the vector, so bitmap must not grow or shrink while it is in use.
    for (TAB_CLST& c : bitmap) byTag[GetTabClstTag(c.userData)] = &c;
    for (const Placed& p : m_placed[kind - TAB_KIND_FIRST]) {
        const DWORD pageInBlk = p.linearPage % g.aligned;
        if (pageInBlk >= g.slcPages) return Fail(kFunc, what, BT_ERR_BITMAP);
        // Bit position within the LUN. Linear page 2563 with 256 aligned pages is page 3 of block
        // 10; with 2048 bits per block, 8 clusters per page and slot 2 this gives 20480 + 2 + 24 =
        // 20506.
        const ULONGLONG t = ULONGLONG{p.linearPage / g.aligned} * Bp + p.slot + ULONGLONG{pageInBlk} * g.tabPerPage;
        const ULONGLONG number = base + (ULONGLONG{p.logCh} * g.lunsPerCh + p.logLun) * m_bitmapPerLun + t / g.clstBits;
        const auto it = byTag.find(static_cast<DWORD>(number));
        // The lookup uses the low 32 bits of the number, so a larger value is refused here even
        // when the shortened tag happens to exist.
        if (number > 0xFFFFFFFFull || it == byTag.end()) return Fail(kFunc, what, BT_ERR_BITMAP);
        const ULONGLONG bit = t % g.clstBits;
        std::vector<BYTE>& data = it->second->data;
        if (bit / 8 >= data.size()) {
            Fail("SetBitmapByBitLocal",
                 "byteOff = " + std::to_string(bit / 8) + ", _bitmapTabUnit.dataLen = " + std::to_string(data.size()),
                 BT_ERR_BITMAP);
            return Fail(kFunc, what, BT_ERR_BITMAP);
        }
        // Bits count from the lowest of a byte: position 20506 is bit 4122 of the LUN's second
        // cluster of 16384 bits, which is bit 2 of byte 515.
        data[bit / 8] = static_cast<BYTE>(data[bit / 8] | 1u << (bit % 8));
    }
    return true;
}

// ---------------------------------------------------------------- word tables

namespace {

// The word counterpart of CutBits: full clusters leave the buffer as soon as they are complete,
// and flush also sends the rest. Removal matches the words taken exactly, so no rounding is
// needed. On return number is the next free cluster number.
bool CutWords(CWord& words, DWORD perClst, bool flush, DWORD kind, DWORD base, DWORD& number, bool& newPage,
              std::size_t udl, std::vector<TAB_CLST>& out) {
    while (words.Count() >= perClst || (flush && words.Count() > 0)) {
        const DWORD take = std::min(words.Count(), perClst);
        out.push_back(MakeTabClst(kind, base + number, reinterpret_cast<const BYTE*>(words.Data()), take * 2,
                                  perClst * 2, udl, newPage));
        ++number;
        newPage = false;
        if (!words.RemovePreWord(take)) return false;
    }
    return true;
}

}  // namespace

// Writes one word per plane group of every listed LUN, covering all blocks and not just the data
// zone, so a group's position in the table follows from its block number. Unlike the CS table,
// cluster numbers run on without gaps between LUNs. Along the way it counts the groups outside the
// cache zone for the data-zone counters.
bool CBuildTable::BuildWearTable(Recs& out) {
    static const char* kFunc = "CBuildTable::BuildWearTable";
    const Geo& g = *m_geo;
    const CZone& z = *m_in.pZone;
    const BUILD_TABLE_SETTINGS& set = *m_in.pSet;
    const DWORD perClst = g.clstBytes / 2;
    const DWORD base = *GetTabTagBase(TAB_KIND_WEAR, g.S);
    CWord words;
    DWORD n = 0;
    for (const Lun& l : m_luns) {
        DWORD& outside = m_outsideCache[l.logCh][l.logLun / 4 % 16][l.logLun % 4];
        // Reset on each run, since the loop below adds to it.
        outside = 0;
        const auto& flags = z.m_zoneFlags[l.slot];
        const ZONE_RANGE& cache = z.m_cacheRange[l.slot];
        const ZONE_RANGE& dwa = z.m_dwaRange[l.slot];
        bool newPage = true;
        for (DWORD grp = 0; grp < g.NB; grp += g.P) {
            bool bad = DataGroupBad(l, grp);
            // Tables sharing the cache zone keep their own blocks out of it.
            for (DWORD b = grp; b < grp + g.P && !bad && set.bTableShareWithCache; ++b)
                bad = (flags[b] & (ZF_UNUSABLE | ZF_VMC | ZF_SUPER_INDEX)) || z.IsReservedBlk(l.ch, l.ce, l.lun, b) ||
                      z.IsBindBlk(l.packed, b);
            // 0xFFFF stands for a group that may not be used.
            WORD w = 0xFFFF;
            if (!bad) {
                // The count keeps 14 bits, which leaves the top two for the zone marks below. An
                // unknown count of 0xFFFF becomes 0x3FFF at this point.
                w = static_cast<WORD>(GetBlkEraseCnt(m_in.pTlcInfo, m_in.pBind->map, {l.packed, grp},
                                                     static_cast<BYTE>(g.P)) & 0x3FFF);
                // Outside the cache zone, a count of 5 becomes 0xC005 without DWA. With DWA it
                // becomes 0x8005 inside the DWA range, and 0xC005 outside that range or when the
                // block is on the reserved list.
                if (set.algType == 1 && !InRange(cache, grp)) {
                    const bool bit3 = (flags[grp] & ZF_RESERVED_LIST) != 0;
                    if (!set.bEnableDwa) {
                        w |= 0xC000;
                    } else {
                        w |= 0x8000;
                        if (!InRange(dwa, grp) || bit3) w |= 0x4000;
                        // Blocks on the reserved list are left out of this count; OutsideCacheCnt
                        // returns it to BuildZoneCounters.
                        if (!bit3) ++outside;
                    }
                }
            }
            if (!words.AddWord(w)) return Fail(kFunc, "AddWord fail", BT_ERR_WEAR);
            if (!CutWords(words, perClst, false, TAB_KIND_WEAR, base, n, newPage, m_in.tabUserDataLen, out))
                return Fail(kFunc, Fmt("RemovePreWord Fail, size", words.Count()), BT_ERR_WEAR);
        }
        if (!CutWords(words, perClst, true, TAB_KIND_WEAR, base, n, newPage, m_in.tabUserDataLen, out))
            return Fail(kFunc, Fmt("RemovePreWord Fail, size", words.Count()), BT_ERR_WEAR);
    }
    return true;
}

// Erase counts of the table zone, one word per plane group starting at the first block of each
// LUN's range. The words carry no zone marks. The same result serves twice in BuildTable: as
// backup copies in table 1 and as originals in table 2.
bool CBuildTable::BuildTabWearTable(Recs& out) {
    static const char* kFunc = "CBuildTable::BuildTabeWearTable";
    const Geo& g = *m_geo;
    const CZone& z = *m_in.pZone;
    const DWORD perClst = g.clstBytes / 2;
    const DWORD base = *GetTabTagBase(TAB_KIND_TZ_WEAR, g.S);
    CWord words;
    DWORD n = 0;
    long long perLun = -1;
    for (const Lun& l : m_luns) {
        const ZONE_RANGE& r = z.m_tabRange[l.slot];
        if (r.Empty() || r.last < r.first) continue;
        const auto& flags = z.m_zoneFlags[l.slot];
        const DWORD before = n;
        bool newPage = true;
        for (DWORD grp = r.first; grp <= r.last; grp += g.P) {
            bool bad = false;
            for (DWORD b = grp; b < grp + g.P && !bad; ++b) {
                // The same exclusions as in BuildBitMapTable, so both tables agree on which groups
                // of the table zone are usable.
                bad = b >= flags.size() || !InRange(r, b) || (flags[b] & (ZF_UNUSABLE | ZF_VMC | ZF_SUPER_INDEX)) ||
                      z.IsReservedBlk(l.ch, l.ce, l.lun, b) || z.IsBindBlk(l.packed, b);
            }
            const WORD w = bad ? WORD{0xFFFF}
                               : static_cast<WORD>(GetBlkEraseCnt(m_in.pTlcInfo, m_in.pBind->map, {l.packed, grp},
                                                                  static_cast<BYTE>(g.P)) & 0x3FFF);
            if (!words.AddWord(w)) return Fail(kFunc, "AddWord fail", BT_ERR_TZ_WEAR);
            if (!CutWords(words, perClst, false, TAB_KIND_TZ_WEAR, base, n, newPage, m_in.tabUserDataLen, out))
                return Fail(kFunc, Fmt("RemovePreWord Fail, size", words.Count()), BT_ERR_TZ_WEAR);
            if (grp + g.P < grp) break;
        }
        if (!CutWords(words, perClst, true, TAB_KIND_TZ_WEAR, base, n, newPage, m_in.tabUserDataLen, out))
            return Fail(kFunc, Fmt("RemovePreWord Fail, size", words.Count()), BT_ERR_TZ_WEAR);
        const long long made = n - before;
        // All LUNs with a table range must yield the same number of clusters. The first one sets
        // the number, for which -1 stands until then, and skipped LUNs are not compared.
        if (perLun >= 0 && made != perLun) return Fail(kFunc, "table zone wear num not equality!", BT_ERR_TZ_WEAR);
        perLun = made;
    }
    return true;
}

// -------------------------------------------------------------- index arrays

bool CBuildTable::BuildIndexArrays(Recs& out) {
    // Makes the clusters that list the addresses of table-1 clusters, so the index has to hold
    // only the addresses of these lists. It reads m_placed and therefore needs table 1 placed
    // first.
    static const char* kFunc = "CBuildTable::AddTab1IndexTab2Vector";
    const Geo& g = *m_geo;
    // Addresses of four bytes per cluster: a 2048-byte cluster holds 512.
    const DWORD E = g.clstBytes / 4;
    const std::size_t udl = m_in.tabUserDataLen;
    auto cluster = [&](DWORD kind, DWORD number, const std::vector<DWORD>& addrs) {
        out.push_back(MakeTabClst(kind, *GetTabTagBase(kind, g.S) + number,
                                  reinterpret_cast<const BYTE*>(addrs.data()), addrs.size() * 4, g.clstBytes, udl,
                                  false));
    };
    // CS index: positions by CS cluster number; an index cluster without any
    // CS address is not made.
    std::map<DWORD, std::vector<DWORD>> csIndex;
    for (const Placed& p : m_placed[TAB_KIND_CS - TAB_KIND_FIRST]) {
        auto& v = csIndex[p.number / E];
        // Created on first use and filled with the empty address, so that the gaps in the CS
        // numbering can be told from real entries. With 512 per cluster, CS cluster 1300 goes to
        // index cluster 2, position 276.
        if (v.empty()) v.assign(E, TAB_ADDR_NONE);
        v[p.number % E] = p.addr;
    }
    for (const auto& [n, v] : csIndex) cluster(TAB_KIND_CS_INDEX, n, v);
    // Wear and table-zone wear backup indexes: placement order, no gaps.
    auto packed = [&](DWORD kind, DWORD listKind, DWORD perClst) {
        CDWord d;
        DWORD n = 0;
        const auto& list = m_placed[listKind - TAB_KIND_FIRST];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!d.AddDWord(list[i].addr)) return false;
            // Written when full or at the last address, so an exact multiple does not leave an
            // empty extra cluster, and an empty list makes none at all.
            if (d.Count() == perClst || i + 1 == list.size()) {
                std::vector<DWORD> v(d.Data(), d.Data() + d.Count());
                v.resize(perClst, TAB_ADDR_NONE);
                cluster(kind, n++, v);
                if (!d.RemovePreDWord(d.Count()))
                    return Fail(kFunc, Fmt("RemovePreDWord fail, size", d.Count()), BT_ERR_INDEX_ARRAYS);
            }
        }
        return true;
    };
    if (!packed(TAB_KIND_WEAR_INDEX, TAB_KIND_WEAR, E)) return false;
    // Made for 2048-byte table clusters only; the 512 addresses fill exactly one of them.
    if (g.S == TAB_CLST_SECTORS_2K && !packed(TAB_KIND_TZ_WEAR_BACKUP_INDEX, TAB_KIND_TZ_WEAR_BACKUP, 512))
        return false;
    return true;
}

// ------------------------------------------------------------------ placement

bool CBuildTable::FindTableAddrFromBigBlk(Recs&& recs) {
    // Spreads clusters over big blocks, which have an entry on every enabled LUN. The records are
    // used up in their given order, so the position of a cluster depends on the order the builders
    // produced. A further big block is taken when the pages of the current one run out, and a
    // failure leaves the clusters placed so far in the map.
    static const char* kFunc = "CBuildTable::FindTableAddrFromBigBlk";
    const Geo& g = *m_geo;
    if (g.tabSectors == 0xFF || g.tabPerPage == 0) return Fail(kFunc, "table clusters per page = 0");
    std::size_t idx = 0;
    while (idx < recs.size()) {
        STR_VIRTUAL_BIG_BLK vbb;
        if (!GetABigBlk(m_in.pAlloc->bigBlks, recs[idx].kind, vbb))
            return Fail(kFunc, Fmt("GetABigBlk Fail, phyBlkNum", static_cast<long long>(m_in.pAlloc->bigBlks.size())));
        // The channel changes fastest, then LUN, then CE, and the page last. Neighbouring clusters
        // thus land on different channels before a second page of the same block is used.
        for (DWORD page = 0; page < g.slcPages; ++page)
            for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce)
                for (BYTE lun = 0; lun < DEV_MAX_LUN; ++lun)
                    for (BYTE ch = 0; ch < g.physChNum; ++ch) {
                        if (!IsValidLun(m_in.pSlcInfo, ch, ce, lun) ||
                            GetLunDevInfo(m_in.pSlcInfo, ch, ce, lun) == nullptr)
                            continue;
                        const auto entry = GetBigBlkEntry(vbb, ch, ce, lun);
                        if (!entry) {
                            return Fail(kFunc, "GetPhyBlkFromBigBlk Fail, chNo = " + std::to_string(ch) +
                                                   ", ceNo = " + std::to_string(ce) +
                                                   ", lunNo = " + std::to_string(lun) +
                                                   ", virtualBigBlk.phyBlkNum = " + std::to_string(vbb.phyBlkNum));
                        }
                        for (DWORD p = 0; p < g.P; ++p) {
                            const DWORD blk = entry->dwBlk + p;
                            // A weak or flagged page is passed over without using up a record; the
                            // next plane takes the cluster instead.
                            if (!IsPageUsableForTab(m_in.pSlcInfo, page, m_in.pFlash, entry->dwLun, blk)) continue;
                            const DWORD kind = recs[idx].kind;
                            for (DWORD slot = 0; slot < g.tabPerPage && idx < recs.size(); ++slot) {
                                // A page holds one kind. A cluster marked for a new page ends the
                                // current one, except in slot 0, where it already opens a page;
                                // without that exception it could not be placed at all.
                                if (recs[idx].kind != kind || (slot > 0 && recs[idx].newPage)) break;
                                if (!Place(std::move(recs[idx]), page, slot, entry->dwLun, blk))
                                    return Fail(kFunc, "AddTableMap Fail");
                                ++idx;
                            }
                            // Leaves before the next page reads recs[idx], which would lie past
                            // the end.
                            if (idx == recs.size()) return true;
                        }
                    }
    }
    return true;
}

// The variant for the index, whose small blocks are used through one entry per channel instead of
// one per LUN. Pages run across the logical channels, then to the next page number. New-page marks
// are not looked at here.
bool CBuildTable::FindTableAddrFromSmallBlk(Recs&& recs) {
    static const char* kFunc = "CBuildTable::FindTableAddrFromSmallBlk";
    const Geo& g = *m_geo;
    if (g.tabPerPage == 0) return Fail(kFunc, "table clusters per page = 0");
    std::size_t idx = 0;
    while (idx < recs.size()) {
        std::vector<STR_VIRTUAL_BIG_BLK> got;
        if (!GetSmallBlk(got, m_in.pAlloc->smallBlks, recs[idx].kind)) return Fail(kFunc, "GetSmallBlk fail");
        const STR_VIRTUAL_BIG_BLK& vbb = got.front();
        for (DWORD page = 0; page < g.slcPages; ++page)
            for (BYTE c = 0; c < g.chNum; ++c) {
                const BYTE ch = GetPhyChNo(m_in.pSlcInfo, c);
                const LUN_ENTRY* e = nullptr;
                // The first entry of a channel counts, and the search is limited to the array even
                // if phyBlkNum is larger. A channel without an entry ends the build step.
                for (DWORD i = 0; i < std::min<DWORD>(vbb.phyBlkNum, VBB_MAX_ENTRY) && e == nullptr; ++i)
                    if (vbb.entries[i].byCh == ch) e = &vbb.entries[i];
                if (e == nullptr) return Fail(kFunc, "GetPhyBlkFromSmallBlk fail, chNo = " + std::to_string(ch));
                for (DWORD p = 0; p < g.P; ++p) {
                    const DWORD blk = e->dwVal + p;
                    if (!IsPageUsableForTab(m_in.pSlcInfo, page, m_in.pFlash, PackLunAddr(*e), blk)) continue;
                    const DWORD kind = recs[idx].kind;
                    for (DWORD slot = 0; slot < g.tabPerPage && idx < recs.size() && recs[idx].kind == kind; ++slot) {
                        if (!Place(std::move(recs[idx]), page, slot, PackLunAddr(*e), blk))
                            return Fail(kFunc, "AddTableMap fail ");
                        ++idx;
                    }
                    if (idx == recs.size()) return true;
                }
            }
    }
    return true;
}

// ---------------------------------------------------------------------- index

bool CBuildTable::BuildIndexTable(ULONGLONG sequence) {
    // Composes the index image, cuts it into clusters and places them in small blocks. The image
    // starts as 0xFF, so bytes that no line writes keep that value. Table 2 has to be placed
    // before, and the 2K layout also takes free blocks from the allocation for its counters, which
    // makes a repeated call on the same allocation give other results.
    const Geo& g = *m_geo;
    const bool k2 = g.S == TAB_CLST_SECTORS_2K;
    const char* kFunc = k2 ? "CBuildTable::Build2KIndexTable" : "CBuildTable::Build1KIndexTable";
    if (g.S != TAB_CLST_SECTORS_1K && !k2)
        return Fail("CBuildTable::BuildIndexTable", Fmt("table cluster sectors", g.S), BT_ERR_INDEX);
    if (g.maxTabBlk == 0) return Fail(kFunc, "highest table-zone block = 0", BT_ERR_INDEX);
    m_index.assign(k2 ? Index2K::SIZE : Index1K::SIZE, 0xFF);
    BYTE* img = m_index.data();
    LeStore32(img, IndexCommon::MAGIC, IndexCommon::MAGIC_VAL);
    LeStore32(img, IndexCommon::VERSION, 1);
    if (!FillIndexArrays(k2)) return false;
    const std::size_t enabled = m_luns.size();
    // Twice the number of enabled LUNs, for example 8 for 4 LUNs; 16 LUNs have a code of their
    // own.
    const BYTE lunCode = enabled == 16 ? IndexCommon::LUN_CODE_16 : static_cast<BYTE>(2 * enabled);
    if (k2) {
        FillWords(img, Index2K::FF_WORDS_A, 16, 0xFFFF);
        FillWords(img, Index2K::ZERO_WORDS, 16, 0);
        FillWords(img, Index2K::FF_WORDS_B, 16, 0xFFFF);
        LeStore32(img, 0xFA8, 0);
        LeStore32(img, 0xFAC, 0);
        img[Index2K::ONE_BYTE] = 1;
        LeStore16(img, Index2K::SLC_PAGES, static_cast<WORD>(g.P * g.slcPages));
        img[Index2K::LUN_CODE] = lunCode;
        LeStore16(img, 0x1056, 0);
        std::fill_n(img + Index2K::ZERO_AREA, 80, 0);
        LeStore16(img, 0x10A8, 0);
        FillWords(img, Index2K::SUPER_EC, Index2K::SUPER_EC_MAX, 0);
        std::array<BYTE, 16> seen{};
        for (const LUN_ENTRY& e : m_in.pZone->m_superIndexList) {
            if (!IsValidLun(m_in.pSlcInfo, e.byCh, e.byCe, e.byLun)) continue;
            const BYTE c = GetLogChNo(m_in.pSlcInfo, e.byCh), u = PhyToLogLunNo(m_in.pSlcInfo, e.byCh, e.byCe, e.byLun);
            // Every LUN has four slots for its super-index blocks. Without this check a fifth
            // block would write into the slots of the next LUN.
            if (c >= 4 || u >= 4 || seen[c * 4 + u] >= 4)
                return Fail(kFunc, "super-index block of logical channel " + std::to_string(c) + ", LUN " +
                                       std::to_string(u) + " beyond the 64 erase-count slots", BT_ERR_INDEX);
            const DWORD ec = GetBlkEraseCnt(m_in.pSlcInfo, m_in.pBind->map, {PackLunAddr(e), e.dwVal},
                                            static_cast<BYTE>(g.P));
            // The second block of logical channel 1, LUN 2 gets slot (1 x 4 + 2) x 4 + 1 = 25. The
            // counter in seen moves on after the slot is computed.
            LeStore16(img, Index2K::SUPER_EC + 2 * ((c * 4 + u) * 4 + seen[c * 4 + u]++), static_cast<WORD>(ec));
        }
        LeStore16(img, 0x1364, 0);
        LeStore16(img, 0x148C, 0);
        img[Index2K::ONE_BYTE_B] = 1;
        LeStore32(img, 0x1498, 0);
        LeStore32(img, 0x149C, 0);
        LeStore64(img, Index2K::SEQUENCE, sequence);
        if (!BuildZoneCounters()) return false;
        // The area is cleared as a whole first and the 0xFF exceptions are written afterwards; in
        // the reverse order, those lying inside it would be lost.
        std::fill(img + Index2K::RUNTIME, img + Index2K::RUNTIME_END, 0);
        LeStore32(img, Index2K::RUNTIME_FF_DWORD, 0xFFFFFFFF);
        for (std::size_t keep : {0x7DCA, 0x7DCB, 0x7DE1, 0x7DE5, 0x7DE6, 0x7DE7}) img[keep] = 0xFF;
        std::fill(img + 0x7EB4, img + 0x7ED4, 0xFF);
        LeStore32(img, Index2K::TAIL, Index2K::TAIL_VAL);
    } else {
        FillWords(img, Index1K::FF_WORDS_A, 16, 0xFFFF);
        FillWords(img, Index1K::ZERO_WORDS, 16, 0);
        FillWords(img, Index1K::FF_WORDS_B, 16, 0xFFFF);
        LeStore32(img, 0x2BB8, 0);
        LeStore16(img, 0x2BBC, 0);
        img[0x2BBE] = 0;
        img[Index1K::LUN_CODE] = lunCode;
        LeStore16(img, 0x2C66, 0);
        std::fill_n(img + Index1K::ZERO_AREA, 128, 0);
        LeStore16(img, 0x2EF0, 0);
        LeStore16(img, 0x3018, 0);
        img[Index1K::ONE_BYTE] = 1;
    }
    // Cut into index clusters.
    Recs clusters;
    for (std::size_t ofs = 0, n = 0; ofs < m_index.size(); ofs += g.clstBytes, ++n)
        clusters.push_back(MakeTabClst(TAB_KIND_INDEX, *GetTabTagBase(TAB_KIND_INDEX, g.S) + static_cast<DWORD>(n),
                                       img + ofs, m_index.size() - ofs, g.clstBytes, m_in.tabUserDataLen, false));
    // The dump is an extra: a failure is logged, and the build goes on.
    SaveDump("\\OriginalIndex.bin", m_index, "CBuildTable::BuildIndexTable", "SaveIndex2File fail");
    return FindTableAddrFromSmallBlk(std::move(clusters));
}

// Stores the addresses of the index arrays and table-2 clusters in the image and collects the
// blocks they lie on. That list is built as a side effect of the fill helper, so a kind that is
// not passed through it would also be missing from the block list.
bool CBuildTable::FillIndexArrays(bool k2) {
    const Geo& g = *m_geo;
    const char* kFunc = k2 ? "CBuildTable::Build2KIndexTable" : "CBuildTable::Build1KIndexTable";
    BYTE* img = m_index.data();
    struct Tab2Blk {
        BYTE ch, lun;
        WORD grp;
        bool operator==(const Tab2Blk&) const = default;
    };
    std::vector<Tab2Blk> blks;
    auto note = [&](const Placed& p) {
        // The list names plane groups, not blocks: linear page 2563 with 256 pages per block is
        // block 10, and with 4 planes that is group 2.
        const Tab2Blk b{p.logCh, p.logLun, static_cast<WORD>(static_cast<WORD>(p.linearPage / g.aligned) / g.P)};
        if (std::find(blks.begin(), blks.end(), b) == blks.end()) blks.push_back(b);
    };
    // By cluster number (gaps stay 0xFFFFFFFF) or in placement order.
    auto fill = [&](DWORD kind, std::size_t ofs, std::size_t room, bool byNumber) {
        const auto& list = m_placed[kind - TAB_KIND_FIRST];
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Kinds with gaps in their numbers use the number as position, so a reader can compute
            // the slot. The others are packed in the order they were placed.
            const std::size_t pos = byNumber ? list[i].number : i;
            if (pos >= room) {
                Fail(kFunc, "kind " + std::to_string(kind) + " position " + std::to_string(pos) + " beyond its " +
                                std::to_string(room) + " slots", BT_ERR_INDEX);
                return false;
            }
            LeStore32(img, ofs + 4 * pos, list[i].addr);
            note(list[i]);
        }
        return true;
    };
    auto count = [&](DWORD kind) { return static_cast<long long>(m_placed[kind - TAB_KIND_FIRST].size()); };
    if (k2) {
        if (!fill(TAB_KIND_CS_INDEX, Index2K::CS_INDEX, Index2K::CS_INDEX_ROOM, true))
            return Fail(kFunc, Fmt("csTab2IndxAddrIndex", count(TAB_KIND_CS_INDEX)), BT_ERR_INDEX);
        // For kinds in placement order the position is below the count, so after this check the
        // fill cannot run out of room and its result need not be tested.
        if (count(TAB_KIND_WEAR_INDEX) > static_cast<long long>(Index2K::WEAR_INDEX_MAX))
            return Fail(kFunc, Fmt("wearIndexTableNum", count(TAB_KIND_WEAR_INDEX)), BT_ERR_INDEX);
        fill(TAB_KIND_WEAR_INDEX, Index2K::WEAR_INDEX, Index2K::WEAR_INDEX_MAX, false);
        if (count(TAB_KIND_TZ_WEAR_BACKUP_INDEX) > static_cast<long long>(Index2K::TZWB_INDEX_MAX))
            return Fail(kFunc, Fmt("tabZoneWearBackupIndexTableNum", count(TAB_KIND_TZ_WEAR_BACKUP_INDEX)),
                        BT_ERR_INDEX);
        fill(TAB_KIND_TZ_WEAR_BACKUP_INDEX, Index2K::TZWB_INDEX, Index2K::TZWB_INDEX_MAX, false);
        if (!fill(TAB_KIND_BITMAP, Index2K::BITMAP, Index2K::BITMAP_MAX, true))
            return Fail(kFunc, Fmt("bitmapIndxAddrIndex", count(TAB_KIND_BITMAP)), BT_ERR_INDEX);
        if (count(TAB_KIND_TZ_WEAR) > static_cast<long long>(Index2K::TZ_WEAR_MAX))
            return Fail(kFunc, Fmt("tableWearTableNum", count(TAB_KIND_TZ_WEAR)), BT_ERR_INDEX);
        fill(TAB_KIND_TZ_WEAR, Index2K::TZ_WEAR, Index2K::TZ_WEAR_MAX, false);
        if (count(TAB_KIND_DZ_WEAR_BACKUP) > static_cast<long long>(Index2K::DZ_WEAR_BACKUP_MAX))
            return Fail(kFunc, Fmt("dataZoneWearBackupTabNum", count(TAB_KIND_DZ_WEAR_BACKUP)), BT_ERR_INDEX);
        fill(TAB_KIND_DZ_WEAR_BACKUP, Index2K::DZ_WEAR_BACKUP, Index2K::DZ_WEAR_BACKUP_MAX, false);
    } else {
        if (count(TAB_KIND_CS_INDEX) > static_cast<long long>(Index1K::CS_INDEX_MAX))
            return Fail(kFunc, Fmt("csIndexTableNum", count(TAB_KIND_CS_INDEX)), BT_ERR_INDEX);
        if (!fill(TAB_KIND_CS_INDEX, Index1K::CS_INDEX, Index1K::CS_INDEX_ROOM, true)) return false;
        if (!fill(TAB_KIND_WEAR_INDEX, Index1K::WEAR_INDEX, Index1K::WEAR_INDEX_ROOM, false)) return false;
        if (count(TAB_KIND_BITMAP) > static_cast<long long>(Index1K::BITMAP_MAX))
            return Fail(kFunc, Fmt("bitmapTableNum", count(TAB_KIND_BITMAP)), BT_ERR_INDEX);
        if (!fill(TAB_KIND_BITMAP, Index1K::BITMAP, Index1K::BITMAP_ROOM, true)) return false;
    }
    // Checked before the list is written; it also lets the count fit its single byte.
    if (blks.size() > IndexCommon::TAB2_BLK_ROOM)
        return Fail(kFunc, "table-2 blocks = " + std::to_string(blks.size()) + " beyond the list's 40",
                    BT_ERR_INDEX);
    const std::size_t listOfs = k2 ? Index2K::TAB2_BLKS : Index1K::TAB2_BLKS;
    std::fill_n(img + listOfs, IndexCommon::TAB2_BLK_ROOM * IndexCommon::TAB2_BLK_LEN, 0);
    if (!k2) std::fill_n(img + Index1K::TAB2_EC, 2 * IndexCommon::TAB2_BLK_ROOM, 0);
    for (std::size_t i = 0; i < blks.size(); ++i) {
        const std::size_t o = listOfs + IndexCommon::TAB2_BLK_LEN * i;
        img[o] = blks[i].ch;
        img[o + 1] = blks[i].lun;
        LeStore16(img, o + 2, blks[i].grp);
        if (!k2) {
            // The 1K layout also stores the erase count of each block. The list holds logical
            // positions and group numbers, so both are turned back into a physical LUN and first
            // block here.
            BYTE ce = 0xFF, lun = 0xFF;
            LogToPhyLunNo(m_in.pSlcInfo, blks[i].ch, blks[i].lun, ce, lun);
            const BYTE ch = GetPhyChNo(m_in.pSlcInfo, blks[i].ch);
            const DWORD ec = GetBlkEraseCnt(m_in.pSlcInfo, m_in.pBind->map,
                                            {PackLunAddr(ch, ce, lun), DWORD{blks[i].grp} * g.P},
                                            static_cast<BYTE>(g.P));
            LeStore16(img, Index1K::TAB2_EC + 2 * i, static_cast<WORD>(ec));
        }
    }
    img[k2 ? Index2K::TAB2_BLK_CNT : Index1K::TAB2_BLK_CNT] = static_cast<BYTE>(blks.size());
    return true;
}

// Writes the free and waste block lists of the table and data zones into the 2K image. Blocks come
// from the shared allocation, so those listed here are taken out of it and the order of the three
// passes decides who gets them: table zone, cache zone, reserved list. Needs m_index at its 2K
// size and the counts left by BuildWearTable.
bool CBuildTable::BuildZoneCounters() {
    static const char* kFunc = "CBuildTable::Build2KIndexTable";
    const Geo& g = *m_geo;
    const BUILD_TABLE_SETTINGS& set = *m_in.pSet;
    const CZone& z = *m_in.pZone;
    const _STR_FAE_SET& fae = set.fae;
    if (fae.ALG_FREE_BLK_CNT_MAX > ZoneBlkEntry::FREE_MAX || fae.ALG_WASTE_BLK_CNT_MAX > ZoneBlkEntry::WASTE_MAX)
        return Fail(kFunc, "ALG_FREE_BLK_CNT_MAX = " + std::to_string(fae.ALG_FREE_BLK_CNT_MAX) +
                               ", ALG_WASTE_BLK_CNT_MAX = " + std::to_string(fae.ALG_WASTE_BLK_CNT_MAX) +
                               " beyond the entry's 12 and 8", BT_ERR_INDEX);
    // Records have 4 entries for each of 4 logical channels. A larger position would compute an
    // address in another LUN's entry or behind the record.
    for (const Lun& l : m_luns)
        if (l.logCh >= ZoneBlkEntry::LUNS_PER_CH || l.logLun >= ZoneBlkEntry::LUNS_PER_CH)
            return Fail(kFunc, "logical channel " + std::to_string(l.logCh) + ", LUN " + std::to_string(l.logLun) +
                                   " beyond the 16 counter entries", BT_ERR_INDEX);
    BYTE* tz = m_index.data() + Index2K::TZ_COUNTER;
    BYTE* dz = m_index.data() + Index2K::DZ_COUNTER;
    auto entryOf = [](BYTE* rec, std::size_t entries, const Lun& l) {
        return rec + entries + ZoneBlkEntry::SIZE * (l.logCh * ZoneBlkEntry::LUNS_PER_CH + l.logLun);
    };
    // Free blocks first, then waste blocks; false when take() runs dry
    // before min blocks.
    auto fillEntry = [&](BYTE* e, const Lun& l, const _STR_DEVICE_INFO* info, DWORD min, WORD ecFlags,
                         auto take) {
        DWORD got = 0;
        DWORD blk = 0;
        BYTE nFree = 0, nWaste = 0;
        // The limit is tested before take, so a full list does not use up a further block.
        for (; nFree < fae.ALG_FREE_BLK_CNT_MAX && take(blk); ++nFree, ++got) {
            // Lists store group numbers, while take returns the first block of a group: block 40
            // with 4 planes is stored as 10.
            LeStore16(e, ZoneBlkEntry::FREE_BLKS + 2 * nFree, static_cast<WORD>(blk / g.P));
            const DWORD ec = GetBlkEraseCnt(info, m_in.pBind->map, {l.packed, blk}, static_cast<BYTE>(g.P));
            LeStore16(e, ZoneBlkEntry::FREE_EC + 2 * nFree, static_cast<WORD>(ec | ecFlags));
        }
        for (; nWaste < fae.ALG_WASTE_BLK_CNT_MAX && take(blk); ++nWaste, ++got) {
            LeStore16(e, ZoneBlkEntry::WASTE_BLKS + 2 * nWaste, static_cast<WORD>(blk / g.P));
            const DWORD ec = GetBlkEraseCnt(info, m_in.pBind->map, {l.packed, blk}, static_cast<BYTE>(g.P));
            LeStore16(e, ZoneBlkEntry::WASTE_EC + 2 * nWaste, static_cast<WORD>(ec | ecFlags));
        }
        e[ZoneBlkEntry::FREE_CNT] = nFree;
        e[ZoneBlkEntry::WASTE_CNT] = nWaste;
        e[ZoneBlkEntry::TOTAL_CNT] = static_cast<BYTE>(nFree + nWaste);
        // The minimum is compared with free and waste blocks together.
        return got >= min;
    };

    // Table-zone counter record: bytes not named keep the image's 0xFF.
    LeStore32(tz, TzCounter::MAGIC, TzCounter::MAGIC_VAL);
    FillWords(tz, TzCounter::FF_WORDS_A, 16, 0xFFFF);
    FillWords(tz, TzCounter::ZERO_WORDS, 16, 0);
    FillWords(tz, TzCounter::FF_WORDS_B, 16, 0xFFFF);
    LeStore32(tz, 184, 0);
    LeStore16(tz, 188, 0);
    tz[190] = 0;
    std::fill_n(tz + TzCounter::ENTRIES, ZoneBlkEntry::SIZE * ZoneBlkEntry::ENTRIES, 0);
    if (!set.bTableShareWithCache)
        for (const Lun& l : m_luns) {
            // When the tables share the cache zone this pass is left out, and the table-zone
            // entries keep their zeros.
            auto take = [&](DWORD& blk) { return TakeSingleBlk(l.ch, l.ce, l.lun, *m_in.pAlloc, blk); };
            if (!fillEntry(entryOf(tz, TzCounter::ENTRIES, l), l, m_in.pSlcInfo, fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH,
                           0, take))
                return Fail(kFunc, "table-zone blocks of CH" + std::to_string(l.ch) + " CE" + std::to_string(l.ce) +
                                       " LUN" + std::to_string(l.lun) + " below ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH " +
                                       std::to_string(fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH), BT_ERR_INDEX);
        }
    LeStore32(tz, TzCounter::CONST_2048, 2048);
    tz[1800] = 0;
    LeStore16(tz, 1801, 0);
    std::fill_n(tz + TzCounter::TAIL_FF, TzCounter::TAIL_FF_LEN, 0xFF);
    tz[TzCounter::TAIL_ZERO] = 0;

    // Data-zone counter record: everything not named is 0.
    std::fill_n(dz, DzCounter::SIZE, 0);
    LeStore32(dz, DzCounter::MAGIC, DzCounter::MAGIC_VAL);
    std::fill_n(dz + DzCounter::FF_DWORDS, 4 * 144, 0xFF);
    FillWords(dz, DzCounter::FF_BYTE_WORDS, 144, 0x00FF);
    LeStore16(dz, DzCounter::FF_BYTE_WORD, 0x00FF);
    const DWORD sectorBytes = DWORD{m_in.pFlash->m_tFlashParam.bySectorOfPage} * 512;
    const DWORD pageAll = g.P * sectorBytes * g.chNum;
    if (pageAll == 0) return Fail(kFunc, "sectors per page = 0", BT_ERR_INDEX);
    const DWORD rows = g.lunsPerCh;
    // Number of LUN rows needed to reach 128 KiB in one page stripe, at most all of them. Two
    // planes of 16 KiB on one channel give 32 KiB per row, so 4 rows; 8 rows then form 2 groups.
    const DWORD G = std::min((0x20000 + pageAll - 1) / pageAll, rows);
    const DWORD groups = rows / G;
    for (std::size_t d = 0; d < 9; ++d) {
        BYTE* desc = dz + DzCounter::DESCRIPTORS + DzCounter::DESCRIPTOR_LEN * d;
        LeStore32(desc, 0, 0xFFFFFFFF);
        LeStore32(desc, 4, 0xFFFFFFFF);
        desc[8] = 0xFF;
        desc[0x15] = 0xFF;
        // Wraps round for the first five descriptors, where the value is not used because the row
        // is 0.
        const std::size_t k = d - 5;
        // Descriptors 5 to 8 get the first row of their group. With 8 rows, groups of 4 and a LUN
        // count of 1, the bytes are 0, 4, 0xFF and 0xFF.
        desc[DzCounter::DESC_ROW] =
            d < 5 ? 0 : static_cast<BYTE>((k < groups ? k * G : 0xFF) * g.lunNum);
    }
    std::fill_n(dz + DzCounter::FF_BYTES, 72, 0xFF);
    std::fill_n(dz + DzCounter::FF_PAIRS, 72 * 8, 0xFF);
    for (const Lun& l : m_luns)
        LeStore16(dz, DzCounter::OUTSIDE_CACHE + 2 * (l.logCh * 4 + l.logLun),
                  static_cast<WORD>(OutsideCacheCnt(l.logCh, l.logLun)));
    for (const Lun& l : m_luns) {
        BYTE* e = entryOf(dz, DzCounter::CACHE_ENTRIES, l);
        const ZONE_RANGE& cache = z.m_cacheRange[l.slot];
        // A LUN without its own cache range gets lists of 0xFFFF; its three counts stay 0 from the
        // fill above.
        if (cache.Empty() || cache.last < cache.first || (cache.first == 0 && !set.bTableShareWithCache)) {
            FillWords(e, ZoneBlkEntry::FREE_BLKS, ZoneBlkEntry::FREE_MAX, 0xFFFF);
            FillWords(e, ZoneBlkEntry::WASTE_BLKS, ZoneBlkEntry::WASTE_MAX, 0xFFFF);
            continue;
        }
        // With tables sharing the cache zone, the table-zone test of the
        // allocation applies to every block taken; its first refusal ends the list.
        auto take = [&](DWORD& blk) {
            return TakeFreeTabBlk(cache, *m_in.pAlloc, z, set.bTableShareWithCache, g.P, l.ch, l.ce, l.lun, blk);
        };
        if (!fillEntry(e, l, m_in.pTlcInfo, fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH, 0, take))
            return Fail(kFunc, "cache-zone blocks of CH" + std::to_string(l.ch) + " CE" + std::to_string(l.ce) +
                                   " LUN" + std::to_string(l.lun) + " below DZ_CACHE_EXIT_RECY_FREE_BLK_TH " +
                                   std::to_string(fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH), BT_ERR_INDEX);
    }
    FillWords(dz, DzCounter::FF_WORDS_A, 16, 0xFFFF);
    FillWords(dz, DzCounter::FF_WORDS_B, 16, 0xFFFF);
    dz[DzCounter::ONE_BYTE] = 1;
    LeStore16(dz, DzCounter::SLC_PAGES, static_cast<WORD>(g.P * g.slcPages));
    // In SLC debug mode no reserved-list blocks are taken, and these entries stay 0.
    if (!set.bSlcAlgDebug)
        for (const Lun& l : m_luns) {
            const ZONE_RANGE& dwa = z.m_dwaRange[l.slot];
            const auto& flags = z.m_zoneFlags[l.slot];
            auto take = [&](DWORD& blk) {
                return TakeReservedListBlk(*m_in.pAlloc, z, z.m_reservedList, g.P, l.ch, l.ce, l.lun, blk);
            };
            // The zone bits depend on the block taken: fill, then mark each word.
            BYTE* e = entryOf(dz, DzCounter::RESERVED_ENTRIES, l);
            if (!fillEntry(e, l, m_in.pTlcInfo, fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH, 0, take))
                return Fail(kFunc, "reserved-list blocks of CH" + std::to_string(l.ch) + " CE" + std::to_string(l.ce) +
                                       " LUN" + std::to_string(l.lun) + " below DZ_TLC_EXIT_RECY_FREE_BLK_TH " +
                                       std::to_string(fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH), BT_ERR_INDEX);
            auto mark = [&](std::size_t blkOfs, std::size_t ecOfs, BYTE cnt) {
                for (BYTE i = 0; i < cnt; ++i) {
                    // The list holds group numbers, so the first block is recovered by multiplying
                    // with the plane count before the range and flag tests.
                    const DWORD blk = DWORD{LeLoad16(e, blkOfs + 2 * i)} * g.P;
                    WORD w = static_cast<WORD>(LeLoad16(e, ecOfs + 2 * i) | 0x8000);
                    // The same two marks as in the wear table with DWA: 0x8000 alone inside the
                    // DWA range, 0xC000 outside it or for a block on the reserved list.
                    if (!InRange(dwa, blk) || (blk < flags.size() && (flags[blk] & ZF_RESERVED_LIST))) w |= 0x4000;
                    LeStore16(e, ecOfs + 2 * i, w);
                }
            };
            mark(ZoneBlkEntry::FREE_BLKS, ZoneBlkEntry::FREE_EC, e[ZoneBlkEntry::FREE_CNT]);
            mark(ZoneBlkEntry::WASTE_BLKS, ZoneBlkEntry::WASTE_EC, e[ZoneBlkEntry::WASTE_CNT]);
        }
    FillWords(dz, DzCounter::FF_WORDS_C, 16, 0xFFFF);
    FillWords(dz, DzCounter::FF_WORDS_D, 16, 0xFFFF);
    LeStore16(dz, DzCounter::CONST_0102, 0x0102);
    LeStore16(dz, DzCounter::USE_PAGES, static_cast<WORD>(g.P * m_ext.wAlgUsePageOfBlk));
    LeStore32(dz, DzCounter::CONST_2048, 2048);
    LeStore32(dz, DzCounter::CONST_256, 256);
    std::fill_n(dz + DzCounter::TAIL_FF, 68, 0xFF);
    dz[DzCounter::TAIL_ZERO] = 0;
    return true;
}

// ---------------------------------------------------------------- super index

bool CBuildTable::BuildSuperIndexTable() {
    // Makes the single cluster from which the index can be found, and writes a copy to every plane
    // block of the super-index list that has a usable page. The index must be placed before, since
    // its first and last positions are recorded here.
    static const char* kFunc = "CBuildTable::BuildSuperIndexTable";
    const Geo& g = *m_geo;
    m_superIndex.assign(SuperIndex::SIZE, 0xFF);
    BYTE* si = m_superIndex.data();
    LeStore32(si, SuperIndex::MAGIC, SuperIndex::MAGIC_VAL);
    LeStore32(si, SuperIndex::SIX, 6);
    LeStore32(si, SuperIndex::EIGHT, 8);
    si[SuperIndex::ONE] = 1;
    const auto& index = m_placed[TAB_KIND_INDEX - TAB_KIND_FIRST];
    if (index.empty()) return Fail(kFunc, Fmt("indexTableNum", 0), BT_ERR_SUPER_INDEX);
    // Position of the last index cluster, counted across channels: page 3 on logical channel 1 of
    // 4 gives 4 x 3 + 1 = 13.
    const DWORD lastPage =
        DWORD{g.chNum} * (index.back().linearPage % GetPowerOf2Ceil(g.aligned)) + index.back().logCh;
    if (lastPage > 0xFFFF) return Fail(kFunc, Fmt("last index page field", lastPage), BT_ERR_SUPER_INDEX);
    LeStore16(si, SuperIndex::LAST_PAGE, static_cast<WORD>(lastPage));
    si[SuperIndex::FIRST_LUN] = index.front().logLun;
    auto entryOfCh = [](const STR_VIRTUAL_BIG_BLK& v, BYTE ch) -> const LUN_ENTRY* {
        for (DWORD i = 0; i < std::min<DWORD>(v.phyBlkNum, VBB_MAX_ENTRY); ++i)
            if (v.entries[i].byCh == ch) return &v.entries[i];
        return nullptr;
    };
    std::vector<STR_VIRTUAL_BIG_BLK> indexBlks;
    CollectIndexSmallBlks(indexBlks, m_in.pAlloc->smallBlks);
    if (!indexBlks.empty())
        for (BYTE c = 0; c < SuperIndex::CHANNELS && c < g.chNum; ++c) {
            const LUN_ENTRY* e = entryOfCh(indexBlks.front(), GetPhyChNo(m_in.pSlcInfo, c));
            // For the current index block a channel without an entry is passed over and its fields
            // keep 0xFF. For the spare block below, the same case is an error.
            if (e == nullptr) continue;
            LeStore16(si, SuperIndex::INDEX_BLKS + 2 * c, static_cast<WORD>(e->dwVal / g.P));
            const DWORD ec = GetBlkEraseCnt(m_in.pSlcInfo, m_in.pBind->map, {PackLunAddr(*e), e->dwVal},
                                            static_cast<BYTE>(g.P));
            LeStore16(si, SuperIndex::INDEX_EC + 2 * c, static_cast<WORD>(ec));
        }
    std::vector<STR_VIRTUAL_BIG_BLK> spare;
    // Takes one more small block as the spare. This comes after the index is placed, so it cannot
    // take a block the index still needs to be written to.
    if (!GetSmallBlk(spare, m_in.pAlloc->smallBlks, TAB_KIND_INDEX))
        return Fail(kFunc, "GetSmallBlk fail", BT_ERR_SUPER_INDEX);
    for (BYTE c = 0; c < g.chNum; ++c) {
        const LUN_ENTRY* e = entryOfCh(spare.front(), GetPhyChNo(m_in.pSlcInfo, c));
        if (e == nullptr) return Fail(kFunc, "GetPhyBlkFromSmallBlk 0 fail", BT_ERR_SUPER_INDEX);
        if (c >= SuperIndex::CHANNELS)
            return Fail(kFunc, "logical channel " + std::to_string(c) + " beyond the 4 spare slots",
                        BT_ERR_SUPER_INDEX);
        LeStore16(si, SuperIndex::SPARE_BLKS + 2 * c, static_cast<WORD>(e->dwVal / g.P));
        const CLunDevInfo* rec = GetLunDevInfo(m_in.pSlcInfo, e->byCh, e->byCe, e->byLun);
        // Read straight from the device record, not through the bind map; a missing LUN or a block
        // beyond the record gives 0xFFFF.
        const WORD ec = rec != nullptr && e->dwVal < rec->blocks.size() ? rec->blocks[e->dwVal].wWearCnt : WORD{0xFFFF};
        LeStore16(si, SuperIndex::SPARE_EC + 2 * c, ec);
    }
    const TAB_CLST clst = MakeTabClst(TAB_KIND_SUPER_INDEX, *GetTabTagBase(TAB_KIND_SUPER_INDEX, g.S), si,
                                      SuperIndex::SIZE, SuperIndex::SIZE, m_in.tabUserDataLen, false);
    for (const LUN_ENTRY& e : m_in.pZone->m_superIndexList)
        for (DWORD p = 0; p < g.P; ++p) {
            const DWORD blk = e.dwVal + p;
            for (DWORD page = 0; page < g.slcPages; ++page) {
                // The search goes up from page 0 and stops at the first usable page, so each plane
                // block holds at most one copy. A block without a usable page is passed over and
                // is not an error.
                if (!IsPageUsableForTab(m_in.pSlcInfo, page, m_in.pFlash, PackLunAddr(e), blk)) continue;
                if (!Place(clst, page, 0, PackLunAddr(e), blk))
                    return Fail(kFunc, "FindSuperIndexAddr fail", BT_ERR_SUPER_INDEX);
                break;
            }
        }
    SaveDump("\\OriginalSuperIndex.bin", m_superIndex, kFunc, "SaveSuperIndex2File fail");
    return true;
}

// Writes an image next to the UDP files, only for production types 5 and 6 and only when the
// folder exists. Nothing is returned, so callers carry on even if the file cannot be written.
void CBuildTable::SaveDump(const char* name, const std::vector<BYTE>& image, const char* func, const char* failText) {
    const BUILD_TABLE_SETTINGS& set = *m_in.pSet;
    if ((set.mpType != 5 && set.mpType != 6) || set.udpPath.empty() || !PublicW32::IsFolderExist(set.udpPath))
        return;
    const std::string path = set.udpPath + name;
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(path)) ||
        !PublicW32::SaveBuffToFile(path.c_str(), image.data(), image.size(), true))
        Fail(func, failText);
}

// ------------------------------------------------------------- bind map, VMC

bool CBuildTable::BuildBindMap() {
    static const char* kFunc = "CBuildTable::BuildBindMap";
    const Geo& g = *m_geo;
    const STR_BIND_RECORD& bind = *m_in.pBind;
    // Without virtual groups there is nothing to look up, so no map is written and the step
    // succeeds.
    if (bind.dwVirtualGroupCnt == 0) return true;
    const DWORD perPage = m_in.pFlash->m_tFlashParam.bySectorOfPage / g.S;
    if (perPage == 0) return Fail(kFunc, "table clusters per page = 0");
    // The tags continue from the value stored in the map itself instead of coming from a tag base.
    const DWORD tag0 = bind.map.DWord(BindMap::TAG);
    Recs clusters;
    for (std::size_t ofs = 0, n = 0; ofs < BindMap::SIZE; ofs += g.clstBytes, ++n)
        clusters.push_back(MakeTabClst(TAB_KIND_BIND_MAP, tag0 + static_cast<DWORD>(n), bind.map.bytes.data() + ofs,
                                       BindMap::SIZE - ofs, g.clstBytes, m_in.tabUserDataLen, false));
    // Every plane block of the list gets the full map. The clusters are passed as constants and
    // therefore copied, since they are needed again for the next block. With 8 per page, cluster
    // 10 goes to page 1, slot 2.
    for (const LUN_ENTRY& e : m_in.pZone->m_bindBlkList)
        for (DWORD p = 0; p < g.P; ++p)
            for (DWORD k = 0; k < clusters.size(); ++k)
                // The slot is the cluster's place in its page.
                if (!Place(clusters[k], k / perPage, k % perPage, PackLunAddr(e), e.dwVal + p))
                    return Fail(kFunc, "AddTableMap fail");
    return true;
}

// Writes the code files into every block of the code list, on the listed block alone and not on
// the other planes. The page is fixed by the key of each file, so the pages are not tested for
// weakness as the other steps do.
bool CBuildTable::BuildVmc() {
    static const char* kFunc = "CBuildTable::BuildVmc";
    const Geo& g = *m_geo;
    if (m_in.pVmcData == nullptr) return Fail(kFunc, "no code manager");
    const auto& files = *m_in.pVmcData;
    for (const LUN_ENTRY& e : m_in.pZone->m_vmcList)
        for (const auto& [offset, slot] : files) {
            // A file's clusters fill the slots of its page from 0, and tags restart at the base
            // for each file. The last cluster gets just the bytes that are left.
            for (DWORD ofs = 0, i = 0; ofs < slot.dwLen; ofs += g.clstBytes, ++i) {
                const TAB_CLST c = MakeTabClst(TAB_KIND_VMC, *GetTabTagBase(TAB_KIND_VMC, g.S) + i, slot.pData + ofs,
                                               slot.dwLen - ofs, g.clstBytes, m_in.tabUserDataLen, false);
                if (!Place(c, offset, i, PackLunAddr(e), e.dwVal)) return Fail(kFunc, "AddTableMap fail");
            }
        }
    return true;
}

// ------------------------------------------------------------------- capacity

ULONGLONG DataZoneSectors(const CZone& zone, const CBaseFlashConf& flash, bool slcAlgDebug, BYTE tlcSectors) {
    // Sectors the data zone offers, as pages x blocks x usable sectors per page: 256 pages, 4000
    // blocks and 32 sectors give 32768000. SLC debug mode counts SLC pages instead of the zone's
    // data pages. Without a map value the result is 0, so no capacity above 0 fits.
    if (tlcSectors == 0xFF) return 0;
    const ULONGLONG pages = slcAlgDebug ? flash.m_tFlashParam.wSlcPageOfBlock : zone.m_dwDataBlkPages;
    return pages * zone.m_dwDataBlkCnt * tlcSectors;
}

// Chooses the capacity in sectors, including a tail of 2048. It uses the zone plan and the TLC map
// but none of the results of BuildTable. On failure sectors is left unchanged.
bool CBuildTable::GetSecCap(DWORD& sectors) const {
    const BUILD_TABLE_SETTINGS* set = m_in.pSet;
    if (set == nullptr || m_in.pZone == nullptr || m_in.pFlash == nullptr) return false;
    constexpr ULONGLONG kTail = 2048;
    if (set->dwConfiguredSectors == 0) return false;
    // A fixed capacity is taken as configured and not compared with the data zone; only the 32-bit
    // limit applies.
    if (set->cap.CAP_TYPE != 0) {
        const ULONGLONG c = ULONGLONG{set->dwConfiguredSectors} + kTail;
        if (c > 0xFFFFFFFFull) return false;
        sectors = static_cast<DWORD>(c);
        return true;
    }
    const BYTE tlc = GetFirstValidMapVal(m_tlcMap);
    if (tlc == 0xFF) return false;
    const ULONGLONG available = DataZoneSectors(*m_in.pZone, *m_in.pFlash, set->bSlcAlgDebug, tlc);
    std::vector<ULONGLONG> gbs;
    if (set->bin.OPEN_BIN_LEVEL) {
        for (BYTE lv = 1; lv <= set->bin.MAX_BIN_LEVEL && lv <= BIN_LEVEL_COUNT; ++lv)
            gbs.push_back(set->bin.EDIT_LEVEL[lv - 1]);
    } else {
        // The configured list is walked from its end, while bin levels are tried upwards from
        // level 1. The first candidate that fits wins, so this order decides the result.
        gbs.assign(set->cap.CAP.rbegin(), set->cap.CAP.rend());
    }
    for (ULONGLONG gb : gbs) {
        const ULONGLONG c = IdemaSectors(gb);
        // A candidate too large for 32 bits ends the search, even if a later one would fit.
        if (c + kTail > 0xFFFFFFFFull) return false;
        if (c <= available) {
            sectors = static_cast<DWORD>(c + kTail);
            return true;
        }
    }
    return false;
}

// --------------------------------------------------------------- erase blocks

void CBuildTable::CollectEraseBlkList(std::vector<LUN_ENTRY>& out) const {
    // Works on the finished 2K index only; before it is built, or with the 1K layout, nothing is
    // added. Entries are appended, so out keeps what it already held.
    if (m_index.size() != Index2K::SIZE || m_in.pSlcInfo == nullptr) return;
    const BYTE* dz = m_index.data() + Index2K::DZ_COUNTER;
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(m_in.pSlcInfo)) {
        const BYTE c = GetLogChNo(m_in.pSlcInfo, l.byCh), u = PhyToLogLunNo(m_in.pSlcInfo, l.byCh, l.byCe, l.byLun);
        if (c >= ZoneBlkEntry::LUNS_PER_CH || u >= ZoneBlkEntry::LUNS_PER_CH) continue;
        const BYTE* e = dz + DzCounter::CACHE_ENTRIES + ZoneBlkEntry::SIZE * (c * ZoneBlkEntry::LUNS_PER_CH + u);
        // Only the free blocks of the cache zone are reported, not the waste blocks. The value
        // handed out is the stored group number, not a block number.
        const std::size_t n = std::min<std::size_t>(e[ZoneBlkEntry::FREE_CNT], ZoneBlkEntry::FREE_MAX);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({l.byCh, l.byCe, l.byLun, LeLoad16(e, ZoneBlkEntry::FREE_BLKS + 2 * i)});
    }
}
