// The wear-table and bad-block loaders of the algorithm-table analyser.
//
// The firmware keeps erase counts in several places; they are gathered in a
// fixed order, later sources overwriting earlier ones: the table-zone wear
// clusters, the data-zone wear table (blocks past the physical end of a
// plane through the virtual bind map), the super-block counts of the index
// and the special blocks the UDP lists.
//
// Every position comes from the drive. A position the caller's table does
// not hold, or that names a channel or die the drive does not have, is never
// written: the table-building steps fail on it, the special-block steps skip
// it with a log line.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/Checksum.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "mirrordata/IODriver/IODriver.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

using MirrorDataMgrDef::_BLK_ADDR;
using MirrorDataMgrDef::_RWE_REQUEST;
using MirrorDataMgrDef::E_WEAR_TAB_TYPE;

namespace {

using U64 = unsigned long long;

constexpr DWORD kAddrNone = 0xFFFFFFFF;
// Marks an empty 16-bit slot in the bind map and the UDP pair tables, and a count that was not
// recorded.
constexpr WORD kWordNone = 0xFFFF;
// The last wear value that still counts as good: 65519 passes, 65520 up to 0xFFFF is bad.
constexpr WORD kBadAbove = 65519;

// The 1 KB index (2-sector table clusters) keeps its wear-index list in a
// place of its own and holds neither table-zone wear addresses nor
// super-block counts.
constexpr DWORD kSectors1K = 2;

// The table-block region's bind-map addresses: six dwords from byte 40 on
// fill the region to its end.
constexpr std::size_t kBindCopies = 6;
// Ties the copy limit to the region's size: ReadBindMap caps its count at kBindCopies and then
// reads address c without a further bounds check.
static_assert(UdpG3::TabBlk::BIND_ADDRS + 4 * kBindCopies == UdpG3::TAB_BLK_SIZE);
// This and the next three constants are halved byte offsets, because BindWord takes word indexes.
// Mixing in a byte offset would read from twice the intended distance.
constexpr std::size_t kBindWords = BindMap::SIZE / 2;
constexpr std::size_t kBindV0 = BindMap::DIRECT_PER_PLANE / 2;
constexpr std::size_t kBindRowStart = BindMap::FIRST_POS / 2;
constexpr std::size_t kBindRows = BindMap::BIND_LIST / 2;

// UDP header fields, offsets inside the header piece.
constexpr std::size_t kSpecialValue = UdpG3::Hdr::ALG_BLK_ERASE_CNT;
constexpr std::size_t kSpecialRow = UdpG3::Hdr::ALG_BLK_FIRST_ROW;
constexpr std::size_t kTabBlkAddr = UdpG3::TabBlk::FIRST_RESERVED;
constexpr std::size_t kTabBlkValue = UdpG3::TabBlk::FIRST_RESERVED_ERASE_CNT;
constexpr std::size_t kLastDataBlk = UdpG3::Geo::LAST_DIRECT_BLK;


}  // namespace

// The state the steps of one load share: the caller's tables, which are borrowed, the dimensions
// MakeWearCtx derives, and the bind map once ReadBindMap has loaded it. GetBadBlk also fills one,
// just to learn the dimensions for its own table.
struct CAlgTabMirrorDataMgr::WearCtx {
    WearTab* tab = nullptr;
    WearTypeTab* type = nullptr;
    DWORD P = 0;         // planes
    DWORD C = 0;         // channel indexes
    DWORD M = 0;         // logical LUNs per channel index
    DWORD T = 0;         // sectors of a table cluster
    DWORD A = 0;         // last table-zone per-plane block
    DWORD L = 0;         // last per-plane block of a LUN's data-zone wear list
    DWORD B = 0;         // blocks of a LUN
    DWORD virt = 0;      // B + P x X
    std::vector<BYTE> bindMap;
    // Set after a copy's hash has matched. While it is false the contents of bindMap must not be
    // used, and wear values of virtual blocks are dropped.
    bool hasBindMap = false;

    // Tests the table and, when given, the type table, so a type table of a smaller shape refuses
    // the position instead of being written past its end. The entry is 64 bits wide so that block
    // x planes cannot wrap into range.
    bool In(DWORD i, DWORD j, U64 entry) const {
        if (i >= tab->size() || j >= (*tab)[i].size() || entry >= (*tab)[i][j].size()) return false;
        return type == nullptr ||
               (i < type->size() && j < (*type)[i].size() && entry < (*type)[i][j].size());
    }
    // Writes entries first .. first + n - 1 of [i][j]; nothing when one of
    // them lies outside the table.
    bool Put(DWORD i, DWORD j, U64 first, DWORD n, WORD value, E_WEAR_TAB_TYPE t) {
        // Testing the last entry is enough, as the run is contiguous and starts at or above 0. The
        // n == 0 test comes first because first + n - 1 would otherwise wrap. The check precedes
        // the loop, so a run is written whole or not at all.
        if (n == 0 || !In(i, j, first + n - 1)) return false;
        for (DWORD k = 0; k < n; ++k) {
            (*tab)[i][j][first + k] = value;
            if (type != nullptr) (*type)[i][j][first + k] = t;
        }
        return true;
    }
    // Steps in the order the wear lists are stored: logical LUN first, then channel index. With M
    // = 2 the order is (0,0), (0,1), (1,0). i is not limited here; callers compare it with C
    // before using it.
    void NextLun(DWORD& i, DWORD& j) const {
        if (++j >= M) {
            j = 0;
            ++i;
        }
    }
    // w counts words, not bytes, and is not checked: the map must be loaded and w below
    // kBindWords.
    WORD BindWord(std::size_t w) const { return LeLoad16(bindMap.data(), 2 * w); }
};

// Derives the dimensions from the configuration, the channel and CE models and the UDP geometry,
// without looking into tab, which may still be empty. It fails on zero planes, channels or cluster
// sectors, because later steps divide by P and by the cluster size.
bool CAlgTabMirrorDataMgr::MakeWearCtx(WearTab& tab, WearTypeTab* type, WearCtx& ctx) const {
    if (m_pFlashConf == nullptr) return false;
    ctx.tab = &tab;
    ctx.type = type;
    ctx.P = m_pFlashConf->GetPlaneNum(0);
    ctx.C = m_tChannelModel.byChannelNum;
    ctx.T = m_geometry[UdpG3::Geo::T];
    ctx.B = m_pFlashConf->m_tFlashParam.wTotalBlock;
    // X extra blocks on each plane raise the LUN's count by P x X; virt / P is thus the number of
    // directly addressed blocks per plane that PlaceDataZoneWear compares with.
    ctx.virt = ctx.B + ctx.P * ExtraBlocksPerPlane();
    ctx.L = LeLoad32(m_geometry.data(), kLastDataBlk);
    const BYTE first = GetPhyChNoOfMap(m_tChannelModel, 0);
    bool anyCe = false;
    // The test of first keeps abyCe from being indexed with a channel number outside its range. If
    // channel index 0 has no CE at all, M becomes 0.
    for (std::size_t ce = 0; first < 8 && ce < 16; ++ce) anyCe = anyCe || m_tCeModel.abyCe[first][ce] != 0xFF;
    ctx.M = anyCe ? DWORD{m_pFlashConf->m_tFlashParam.byLunOfChip} * m_tCeModel.byCeNum : 0;
    DWORD zone[4][4];
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) zone[r][c] = LeLoad32(m_geometry.data(), UdpG3::Geo::TAB_ZONE_END + 4 * (4 * r + c));
    // One bound serves all LUNs: the largest of the sixteen zone ends. Blocks 0 to A of a plane
    // are treated as table zone by both wear loaders.
    GetMaxOf4x4Table(zone, ctx.A);
    if (ctx.P == 0 || ctx.C == 0 || ctx.T == 0) {
        LogError("Wear table: planes %u, channels %u, table cluster sectors %u; nothing read", ctx.P, ctx.C, ctx.T);
        return false;
    }
    return true;
}

bool CAlgTabMirrorDataMgr::ReadWearClst(DWORD addr, _RWE_REQUEST& req) {
    if (ReadTabClst(req, addr)) return true;
    const WORD code = m_pDriver != nullptr ? m_pDriver->GetFirstErrorCode() : 0;
    LogError("Wear table: cluster 0x%08X not read (driver's first error %u)", addr, code);
    // The number is recorded together with the driver's own part name, since an error number has a
    // meaning only within its part.
    if (code != 0)
        m_pErrorCode->SetErrorCode(m_pDriver->GetPartNameOfFirstErr(), static_cast<short>(code));
    else
        m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, ALG_TAB_ERR_READ);
    return false;
}

// Each listed cluster belongs to one logical LUN, and its word b is the count of per-plane block
// b. The count goes to that block on all planes: with P = 4, block 5 fills entries 20 to 23. A
// failure leaves the LUNs already written in the table.
bool CAlgTabMirrorDataMgr::LoadTabZoneWear(WearCtx& ctx) {
    if (ctx.T == kSectors1K) return true;
    const DWORD words = ctx.T * 256;
    DWORD i = 0, j = 0;
    for (std::size_t n = 0; n < Index2K::TZ_WEAR_MAX; ++n) {
        const DWORD addr = m_pIndex->DWord(Index2K::TZ_WEAR + 4 * n);
        // The list has no stored length; the first empty address ends it, or its maximum size
        // does.
        if (addr == kAddrNone) break;
        // Words 0 to A must fit in the one cluster read: with T = 4 that is 1024 words, so A may
        // be 1023 at most. The sum is done in 64 bits because A = 0xFFFFFFFF would otherwise wrap
        // to 0 and pass.
        if (i >= ctx.C || U64{ctx.A} + 1 > words) {
            LogError("Table-zone wear cluster %zu: channel index %u of %u, %u blocks in a cluster of %u words", n, i,
                     ctx.C, ctx.A + 1, words);
            return false;
        }
        _RWE_REQUEST req;
        if (!ReadWearClst(addr, req)) return false;
        for (DWORD b = 0; b <= ctx.A; ++b) {
            if (!ctx.Put(i, j, U64{b} * ctx.P, ctx.P, LeLoad16(req.pDataBuff, 2 * b), MirrorDataMgrDef::WEAR_TAB_TZ)) {
                LogError("Table-zone wear: block %u of channel index %u, logical LUN %u outside the table", b, i, j);
                return false;
            }
        }
        ctx.NextLun(i, j);
    }
    return true;
}

// Tries the copies in turn until one matches its stored hash. Must run before LoadDataZoneWear,
// which looks virtual blocks up in the result.
bool CAlgTabMirrorDataMgr::ReadBindMap(WearCtx& ctx) {
    const DWORD first = LeLoad32(m_tabBlk.data(), UdpG3::TabBlk::BIND_ADDRS);
    // A drive without a bind map is a success with hasBindMap left false; it is not the same as
    // having a map of which no copy matches, which fails the load.
    if (first == kAddrNone) return true;
    ctx.bindMap.assign(BindMap::SIZE, 0);
    std::size_t copies = m_tabBlk[UdpG3::TabBlk::BIND_ENTRY_CNT];
    if (copies > kBindCopies) {
        LogError("Bind map: %zu copies named, the table-block region holds %zu; the rest are not read", copies,
                 kBindCopies);
        copies = kBindCopies;
    }
    const std::size_t n = std::size_t{ctx.T} * 512;
    // Rounds up so that a last partial cluster is read too. When the size is an exact multiple of
    // n this is one too many, and the d * n test in the loop drops it.
    const std::size_t pieces = BindMap::SIZE / n + 1;
    for (std::size_t c = 0; c < copies; ++c) {
        const DWORD addr = LeLoad32(m_tabBlk.data(), UdpG3::TabBlk::BIND_ADDRS + 4 * c);
        // A copy occupies consecutive cluster addresses starting at addr. The copy length is cut
        // for the last piece so that it cannot run past the buffer.
        for (std::size_t d = 0; d < pieces && d * n < BindMap::SIZE; ++d) {
            _RWE_REQUEST req;
            if (!ReadWearClst(static_cast<DWORD>(addr + d), req)) return false;
            std::memcpy(ctx.bindMap.data() + d * n, req.pDataBuff, std::min(n, BindMap::SIZE - d * n));
        }
        // The hash covers the bytes from LDPC_TAG up to the stored hash, which is itself left out.
        // On a mismatch the next copy overwrites the same buffer.
        const DWORD hash = PublicW32::CalcHash33(ctx.bindMap.data() + BindMap::LDPC_TAG,
                                                 static_cast<WORD>(BindMap::HASH2 - BindMap::LDPC_TAG),
                                                 BindMap::HASH_SEED);
        if (hash == LeLoad32(ctx.bindMap.data(), BindMap::HASH2)) {
            ctx.hasBindMap = true;
            return true;
        }
        LogError("Bind map copy %zu at 0x%08X: hash 0x%08X, stored 0x%08X", c, addr, hash,
                 LeLoad32(ctx.bindMap.data(), BindMap::HASH2));
    }
    return false;
}

// Places one data-zone value for per-plane block b of LUN (i, j). A block below virt / P is
// written directly to all its planes; a higher one is virtual and is written to the real blocks
// the bind map gives for it. A virtual block without a binding is skipped and counts as success.
bool CAlgTabMirrorDataMgr::PlaceDataZoneWear(WearCtx& ctx, DWORD b, WORD value, DWORD i, DWORD j) {
    if (i >= ctx.C) return true;
    ScopedLunWords virtWords(m_pFlashConf, static_cast<WORD>(ctx.virt));
    if (b < ctx.virt / ctx.P) {
        if (ctx.Put(i, j, U64{b} * ctx.P, ctx.P, value, MirrorDataMgrDef::WEAR_TAB_DZ)) return true;
        LogError("Data-zone wear: block %u of channel index %u, logical LUN %u outside the table", b, i, j);
        return false;
    }
    // A virtual block: its row starts are laid out four logical LUNs per
    // channel index, for four channel indexes.
    if (!ctx.hasBindMap || j >= ctx.M || i >= 4 || j >= 4) return true;
    // Word 4 x i + j of the row-start list: channel index 2, logical LUN 1 uses word 9. An empty
    // word means this LUN has no virtual blocks bound.
    const WORD r = ctx.BindWord(kBindRowStart + 4 * i + j);
    if (r == kWordNone) return true;
    const WORD v0 = ctx.BindWord(kBindV0);
    // A virtual block's row has P words, one per plane, and rows follow each other from v0 on.
    // With P = 4, r = 8 and v0 = 100, block 102 starts at kBindRows + 8 + 8.
    const U64 row = kBindRows + U64{r} + U64{ctx.P} * (b - v0);
    // b - v0 wraps when b is below v0, so row may be used only after this test. Adding P makes
    // sure the row's last plane is inside the map as well.
    if (b < v0 || row + ctx.P > kBindWords) {
        LogError("Data-zone wear: virtual block %u (first %u) of row start %u lies outside the bind map", b, v0, r);
        return false;
    }
    // An empty first word leaves the whole row out, whatever the other planes hold; further down
    // an empty word skips just its own plane.
    if (ctx.BindWord(row) == kWordNone) return true;
    for (DWORD p = 0; p < ctx.P; ++p) {
        const WORD blk = ctx.BindWord(row + p);
        if (blk == kWordNone) continue;
        // Planes may be bound to different blocks, so one entry is written per plane: with P = 4,
        // plane 1 bound to block 50 is entry 201.
        if (!ctx.Put(i, j, p + U64{ctx.P} * blk, 1, value, MirrorDataMgrDef::WEAR_TAB_DZ)) {
            LogError("Data-zone wear: virtual block %u, plane %u bound to block %u outside the table", b, p, blk);
            return false;
        }
    }
    return true;
}

// Walks two levels: index clusters hold addresses of wear clusters, and these hold one word per
// per-plane block. i, j and b live outside the loops because a LUN's list can span several wear
// clusters and go on in the next index cluster.
bool CAlgTabMirrorDataMgr::LoadDataZoneWear(WearCtx& ctx) {
    // The wear-index clusters: one in the 2 KB index, a list in the 1 KB one.
    std::vector<DWORD> indexClsts;
    if (ctx.T == kSectors1K) {
        for (std::size_t n = 0; n < Index1K::WEAR_INDEX_ROOM; ++n) {
            const DWORD a = m_pIndex->DWord(Index1K::WEAR_INDEX + 4 * n);
            if (a == kAddrNone) break;
            indexClsts.push_back(a);
        }
    } else if (const DWORD a = m_pIndex->DWord(Index2K::WEAR_INDEX); a != kAddrNone) {
        indexClsts.push_back(a);
    }
    // A sector of 512 bytes holds 128 addresses or 256 counts.
    const DWORD addrsPerClst = ctx.T * 128, wordsPerClst = ctx.T * 256;
    DWORD i = 0, j = 0, b = 0;
    for (DWORD indexAddr : indexClsts) {
        _RWE_REQUEST ix;
        if (!ReadWearClst(indexAddr, ix)) return false;
        for (DWORD k = 0; k < addrsPerClst; ++k) {
            const DWORD addr = LeLoad32(ix.pDataBuff, 4 * k);
            // An empty address ends the whole walk, including any index clusters still to come.
            if (addr == kAddrNone) return true;
            if (i >= ctx.C) {
                LogError("Data-zone wear: cluster 0x%08X past the last channel index %u", addr, ctx.C);
                return false;
            }
            _RWE_REQUEST req;
            if (!ReadWearClst(addr, req)) return false;
            for (DWORD w = 0; w < wordsPerClst; ++w) {
                const WORD value = LeLoad16(req.pDataBuff, 2 * w);
                // The table also has words for the table-zone blocks. An empty one is passed over
                // so that the value LoadTabZoneWear stored stays; a present one replaces it and
                // keeps the table-zone type.
                if (b <= ctx.A) {
                    if (value != kWordNone &&
                        !ctx.Put(i, j, U64{b} * ctx.P, ctx.P, value, MirrorDataMgrDef::WEAR_TAB_TZ)) {
                        LogError("Data-zone wear: table-zone block %u of channel index %u, logical LUN %u outside "
                                 "the table",
                                 b, i, j);
                        return false;
                    }
                    ++b;
                    continue;
                }
                if (!PlaceDataZoneWear(ctx, b, value, i, j)) return false;
                // After block L the next LUN starts in a new cluster, so the rest of this one is
                // ignored. With 1024 words per cluster and L = 1499, a LUN takes two clusters and
                // the last 548 words of the second are unused.
                if (++b > ctx.L) {
                    ctx.NextLun(i, j);
                    b = 0;
                    break;
                }
            }
        }
    }
    return true;
}

// Takes the block numbers from the super-block analyser and their counts from the held index. A
// slot without a block is passed over, and a block outside the table is logged and skipped without
// failing the load.
bool CAlgTabMirrorDataMgr::LoadSuperBlkWear(WearCtx& ctx) {
    if (m_pSuperBlk == nullptr) return false;
    if (ctx.T == kSectors1K) return true;
    for (DWORD i = 0; i < SUPER_BLK_CH_NUM; ++i)
        for (DWORD j = 0; j < SUPER_BLK_LUN_NUM; ++j)
            for (DWORD k = 0; k < SUPER_BLK_SLOT_NUM; ++k) {
                const WORD e = m_pSuperBlk->GetSuperBlk(i, j, k);
                if (e == SUPER_BLK_NONE) continue;
                // The counts form a flat array of words by channel index, logical LUN and slot:
                // (1, 2, 3) is word 27, at byte 54 of the array.
                const WORD value = m_pIndex->Word(Index2K::SUPER_EC + 2 * (16 * i + 4 * j + k));
                // e is a per-plane block, so the count goes to the P entries from P x e on.
                if (!ctx.Put(i, j, U64{ctx.P} * e, ctx.P, value, MirrorDataMgrDef::WEAR_TAB_SUPER_BLK))
                    LogError("Super block %u of channel index %u, logical LUN %u outside the wear table; skipped", e,
                             i, j);
            }
    return true;
}

// The header names these blocks by row address, and a row divided by the real pages per block
// gives the table entry directly. Hence the check for 0 and the single entry written per slot.
void CAlgTabMirrorDataMgr::LoadUdpBlkWear(WearCtx& ctx) {
    const DWORD real = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (real == 0) {
        LogError("Special blocks: REAL_PAGE_OF_BLOCK 0; not placed");
        return;
    }
    for (DWORD n = 0; n < UdpG3::SLOT_NUM; ++n) {
        const WORD row = LeLoad16(m_header.data(), kSpecialRow + 2 * n);
        const WORD value = LeLoad16(m_header.data(), kSpecialValue + 2 * n);
        // The header's rows start zeroed but its counts start 0xFFFF: a slot
        // without an algorithm block reads row 0 with count 0xFFFF, and a
        // count of 0xFFFF is never a real one. Placing it would report block 0
        // of every such LUN bad.
        if (row == kWordNone || value == kWordNone) continue;
        // With 256 real pages per block, slot 6 with row 1030 is channel index 1, logical LUN 2,
        // entry 4.
        const DWORD i = n / 4, j = n % 4, entry = row / real;
        if (!ctx.Put(i, j, entry, 1, value, MirrorDataMgrDef::WEAR_TAB_SPECIAL))
            LogError("Special block at row %u of channel index %u, logical LUN %u outside the wear table; skipped",
                     row, i, j);
    }
}

// Two UDP pieces hold tables of the same form: words for count, block address and presence,
// sixteen of each, indexed by 4 x channel + CE. These are physical numbers, unlike in the other
// steps, so LogicalPosOf must translate them before anything is written.
void CAlgTabMirrorDataMgr::LoadUdpPairWear(WearCtx& ctx) {
    ScopedLunWords virtWords(m_pFlashConf, static_cast<WORD>(ctx.virt));
    // Read while virtWords is in force, so that the span covers the virtual blocks too. The LUN
    // number sits above the block number in the address, which is why the span is a power of two.
    const DWORD span = GetPowerOf2Ceil(m_pFlashConf->m_tFlashParam.wTotalBlock);
    if (span == 0) return;
    struct Table {
        const BYTE* base;
        std::size_t value, addr, presence;
    } const tables[] = {
        {m_blkMapB.data(), UdpG3::MapB::ERASE_CNT, UdpG3::MapB::ADDR, UdpG3::MapB::PAGE},
        {m_header.data(), UdpG3::Hdr::TAB_BLK_ERASE_CNT, UdpG3::Hdr::TAB_BLK_ADDR, UdpG3::Hdr::TAB_BLK_PAGE},
    };
    for (BYTE c = 0; c < 4; ++c)
        for (BYTE e = 0; e < 4; ++e)
            for (const Table& t : tables) {
                const std::size_t n = 2u * (4u * c + e);
                if (LeLoad16(t.base, t.presence + n) == kWordNone) continue;
                const WORD addr = LeLoad16(t.base, t.addr + n);
                // With a span of 2048, address 2100 is LUN 1, entry 52.
                const BYTE lun = static_cast<BYTE>(addr / span);
                const WORD entry = static_cast<WORD>(addr % span);
                DWORD i = 0, j = 0;
                if (!LogicalPosOf(c, e, lun, ctx.M, i, j) ||
                    !ctx.Put(i, j, entry, 1, LeLoad16(t.base, t.value + n), MirrorDataMgrDef::WEAR_TAB_MAP_B))
                    LogError("Table block %u of channel %u, CE %u, LUN %u: no such place in the wear table; skipped",
                             entry, c, e, lun);
            }
}

// Takes a cluster address apart by the table layout and writes the count to the P entries from the
// decoded block on. From the top the fields are channel index, E bits of logical LUN, B bits of
// page in LUN and P bits of cluster in page.
void CAlgTabMirrorDataMgr::LoadAddrBlkWear(WearCtx& ctx, DWORD addr, E_WEAR_TAB_TYPE t, const char* what) {
    Layout l;
    // Has to succeed first: the shifts below need field widths that fit in 32 bits, and the
    // division needs a block page span other than 0.
    if (!GetLayout(true, l)) return;
    const DWORD i = addr >> (l.E + l.B + l.P);
    const DWORD j = (addr >> (l.B + l.P)) & ((1u << l.E) - 1);
    // The page-in-LUN field is block x N + page, so the division drops the page: with N = 512,
    // field 2567 is block 5, page 7.
    const DWORD block = ((addr >> l.P) & ((1u << l.B) - 1)) / l.N;
    const WORD value = LeLoad16(m_tabBlk.data(), kTabBlkValue);
    if (i >= ctx.C || !ctx.Put(i, j, block, ctx.P, value, t))
        LogError("%s at 0x%08X: block %u of channel index %u, logical LUN %u outside the wear table; skipped", what,
                 addr, block, i, j);
}

void CAlgTabMirrorDataMgr::LoadClstBlkWear(WearCtx& ctx) {
    LoadAddrBlkWear(ctx, LeLoad32(m_tabBlk.data(), kTabBlkAddr), MirrorDataMgrDef::WEAR_TAB_TAB_BLK, "Table block");
}

void CAlgTabMirrorDataMgr::LoadBindMapBlkWear(WearCtx& ctx) {
    const DWORD addr = LeLoad32(m_tabBlk.data(), UdpG3::TabBlk::BIND_ADDRS);
    if (addr != kAddrNone) LoadAddrBlkWear(ctx, addr, MirrorDataMgrDef::WEAR_TAB_BIND_MAP, "Bind-map block");
}

e_Bool CAlgTabMirrorDataMgr::GetWearTab(WearTab& tab) { return LoadWear(tab, nullptr); }

e_Bool CAlgTabMirrorDataMgr::GetWearTab(WearTab& tab, WearTypeTab& type) { return LoadWear(tab, &type); }

// Answers from the memo when nothing can have changed, otherwise loads from flash and remembers
// the result. The held index must carry its magic.
bool CAlgTabMirrorDataMgr::LoadWear(WearTab& tab, WearTypeTab* type) {
    if (m_pIndex->DWord(Index2K::MAGIC) != Index2K::MAGIC_VAL) return false;
    // The load is a function of the index and UDP this object holds, the
    // drive's flash and the tables given: with the same tables on a drive
    // nothing was sent to since, it gives what it gave.
    ULONGLONG changes = 0;
    const bool counted = m_pDriver != nullptr && m_pDriver->GetChangeCount(changes);
    WearMemo& memo = m_wearMemo;
    // The tables as given are part of the key because a load leaves unwritten positions as the
    // caller had them; other starting contents would give another result.
    if (counted && memo.valid && memo.changes == changes && memo.typed == (type != nullptr) && memo.in == tab &&
        (type == nullptr || memo.typeIn == *type)) {
        tab = memo.out;
        if (type != nullptr) *type = memo.typeOut;
        return true;
    }
    // Dropped before the load, so a failed or uncounted load cannot leave an older result behind.
    memo = WearMemo{};
    if (!counted) return LoadWearFromFlash(tab, type);
    memo.in = tab;
    if (type != nullptr) memo.typeIn = *type;
    if (!LoadWearFromFlash(tab, type)) {
        memo = WearMemo{};
        return false;
    }
    // Asked again after the load, because the load's own commands may have moved the count; the
    // earlier value could then never match. If the driver gives no count now, the memo stays
    // invalid.
    memo.valid = m_pDriver->GetChangeCount(memo.changes);
    memo.typed = type != nullptr;
    memo.out = tab;
    if (type != nullptr) memo.typeOut = *type;
    return true;
}

// Runs the steps in the order that decides which source wins, since a later one overwrites an
// earlier one. Reordering them changes the values and types of blocks that several sources list.
bool CAlgTabMirrorDataMgr::LoadWearFromFlash(WearTab& tab, WearTypeTab* type) {
    // Wear clusters lie several to a table page.
    const ScopedKeptPieces onePerPiece(m_pDriver);
    WearCtx ctx;
    if (!MakeWearCtx(tab, type, ctx)) return false;
    if (!LoadTabZoneWear(ctx)) {
        LogError("Get table area's wear table fail!");
        return false;
    }
    if (!ReadBindMap(ctx)) {
        LogError("Get virtual bind map table fail!");
        return false;
    }
    LoadDataZoneWear(ctx);
    if (!LoadSuperBlkWear(ctx)) {
        LogError("Get SupperBlk's wear table fail!");
        return false;
    }
    LoadUdpBlkWear(ctx);
    LoadUdpPairWear(ctx);
    LoadClstBlkWear(ctx);
    LoadBindMapBlkWear(ctx);
    return true;
}

// Builds a zeroed table of the drive's shape, loads the wear values into it and collects the bad
// ones. Entries no source wrote stay 0 and are therefore not reported.
e_Bool CAlgTabMirrorDataMgr::GetBadBlk(std::vector<_BLK_ADDR>& out) {
    if (m_pFlashConf == nullptr) return false;
    WearCtx shape;
    WearTab tab;
    if (!MakeWearCtx(tab, nullptr, shape)) return false;
    DWORD entries = 0;
    {
        // The entry count is read with the virtual block count in force. The scope must end before
        // GetWearTab, since MakeWearCtx reads the same field as the plain count and adds the extra
        // blocks itself.
        ScopedLunWords virtWords(m_pFlashConf, static_cast<WORD>(shape.virt));
        entries = m_pFlashConf->m_tFlashParam.wTotalBlock;
    }
    tab.assign(shape.C, std::vector<std::vector<WORD>>(shape.M, std::vector<WORD>(entries, 0)));
    if (!GetWearTab(tab)) return false;
    std::size_t count = 0;
    for (DWORD i = 0; i < shape.C; ++i)
        for (DWORD j = 0; j < shape.M; ++j)
            for (DWORD k = 0; k < entries; ++k) {
                if (tab[i][j][k] <= kBadAbove) continue;
                // The size of out on entry is its capacity. When it runs out, the call fails with
                // the entries found so far written and out not cut.
                if (count >= out.size()) {
                    LogError("Bad blocks: no room for more than %zu", out.size());
                    return false;
                }
                _BLK_ADDR& a = out[count++];
                a = _BLK_ADDR{};
                a.byChannel = GetPhyChNoOfMap(m_tChannelModel, static_cast<BYTE>(i));
                a.byCe = CHCELUN_NONE;
                a.byLun = CHCELUN_NONE;
                MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, static_cast<BYTE>(i), static_cast<BYTE>(j),
                              a.byCe, a.byLun);
                // The table entry, not the per-plane block: with 4 planes, 23 means block 5 on
                // plane 3.
                a.wBlock = static_cast<WORD>(k);
            }
    out.resize(count);
    return true;
}

}  // namespace osmerel
