/*
 * Finds the newest copy of the table index in a drive's op-block and converts cluster addresses to
 * and from channel, CE, LUN, block and page. Init stores the flash configuration, the models, the
 * driver and the UDP pieces, then loads the index; the address methods depend on that state. An
 * index load takes the op-block from the super-block manager, lets GetOpBlock check it and derive
 * its sizes, and has SearchNewest bisect it through ReadCopy and RowOfOpPage. GetMultiIndex
 * continues from where that search ended and walks back through older copies.
 */
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "mirrordata/IODriver/IODriver.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

using AnalysisLayerDef::T_SUPER_INDEX;
using AnalysisLayerDef::T_TAB_CLST_2KB_INDEX;
using MirrorDataMgrDef::_BLK_ADDR;
using MirrorDataMgrDef::_INDEX_ADDR;
using MirrorDataMgrDef::_RWE_REQUEST;

namespace {

// printf-friendly wide arithmetic for rows and sizes.
using U64 = unsigned long long;

const char kNoSuperIndex[] = "Get Index's op-block from flash!";
const char kNoOpBlk[] = "Get Index's op-block fail from flash!";
const char kAllocFail[] = "Alloc Index memory fail when gets Index from flash!";
const char kNoExtendFlash[] = "\\ssd\\conf\\extend flash\\flash.ini or flash.dat does not exist!";

// Where the op-block part of a super index (its bytes 16-39) keeps the
// logical LUN and the per-channel blocks.
constexpr std::size_t kOpLun = SuperIndex::FIRST_LUN - INDEX_OP_BLK_OFS;
// One 16-bit block number per channel starts here; the assertion below keeps the last of them
// inside the op-block part.
constexpr std::size_t kOpBlks = SuperIndex::INDEX_BLKS - INDEX_OP_BLK_OFS;
static_assert(kOpBlks + 2 * SuperIndex::CHANNELS <= INDEX_OP_BLK_SIZE);

// The zone entry the UDP keeps in its reserved region.
constexpr std::size_t kZoneDie = 5625 - UdpG3::RESERVED_FF;
// The literal offsets count from the start of the UDP. Subtracting the region's start turns them
// into offsets in m_reserved, which holds a copy of that region alone.
constexpr std::size_t kZoneWord = 5626 - UdpG3::RESERVED_FF;
constexpr std::size_t kZoneRow = 5630 - UdpG3::RESERVED_FF;

constexpr DWORD kRowConvertPages = 4;  // pages per word line group; page 3 of each is absent

// The only test for whether a slot holds a copy. ReadCopy fills failed reads with 0xFF, so
// MAGIC_VAL must not be all ones.
bool HasMagic(const BYTE* p) { return LeLoad32(p, Index2K::MAGIC) == Index2K::MAGIC_VAL; }
DWORD CounterOf(const BYTE* p) { return LeLoad32(p, Index2K::VERSION); }

// A shift by 32 is undefined for a 32-bit value, so full width is handled apart. Mask(3) is 7 and
// Mask(0) is 0.
DWORD Mask(DWORD bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

// An op-block as the search sees it: P planes, C channels, T pages over all planes and channels,
// and G pages for one index copy. GetOpBlock fills it, and the other methods rely on its checks
// having passed.
struct CAlgTabMirrorDataMgr::OpBlock {
    BYTE lun = 0;  // logical
    std::array<WORD, SuperIndex::CHANNELS> blk{};
    DWORD P = 0, C = 0, T = 0, G = 0, pageBytes = 0, realPages = 0;
};

// Gives the divisor that splits an address's page field into block and page. ED3 flash rounds its
// SLC pages and its pages per word line separately before multiplying. A null configuration gives
// 0, which GetLayout refuses.
DWORD GetBlockPageSpan(CBaseFlashConf* conf) {
    if (conf == nullptr) return 0;
    const _STR_FLASH_PARAM& f = conf->m_tFlashParam;
    if (conf->GetFlashKind() == "ED3")
        return GetPowerOf2Ceil(f.wSlcPageOfBlock) * GetPowerOf2Ceil(f.byPageOfWl);
    return GetPowerOf2Ceil(f.wPageOfBlock);
}

// The index and the error record exist from here on, so IsIndexValid can be called before Init and
// then reports no index.
CAlgTabMirrorDataMgr::CAlgTabMirrorDataMgr()
    : m_pIndex(std::make_unique<T_TAB_CLST_2KB_INDEX>()), m_pErrorCode(std::make_unique<CErrorCode>()) {
    InitChannelModel(m_tChannelModel);
    InitCeModel(m_tCeModel);
}

CAlgTabMirrorDataMgr::~CAlgTabMirrorDataMgr() = default;

// The three pointers are kept, not owned, so their objects must outlive this one; the models are
// copied. When the index load fails, the stored state stays, and the address methods can still use
// it.
e_Bool CAlgTabMirrorDataMgr::Init(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce,
                                  CIODriver* driver, const ALG_TAB_UDP_PIECES& udp, CSuperBlkMirrorDataMgr* superBlk) {
    m_pFlashConf = conf;
    m_tChannelModel = ch;
    m_tCeModel = ce;
    m_pDriver = driver;
    m_pSuperBlk = superBlk;
    // A null piece leaves the member as it was. Any other must supply at least the member's full
    // size, since no length comes with it.
    auto take = [](auto& dst, const BYTE* src) {
        if (src != nullptr) std::memcpy(dst.data(), src, dst.size());
    };
    take(m_geometry, udp.geometry);
    take(m_blkMapB, udp.blkMapB);
    take(m_header, udp.header);
    take(m_reserved, udp.reserved);
    take(m_tabBlk, udp.tabBlk);
    take(m_fdl, udp.fdl);
    // Has to come last: the load reads the copy size from m_geometry and the extra blocks from
    // m_tabBlk.
    return LoadIndex(*m_pIndex);
}

WORD CAlgTabMirrorDataMgr::ExtraBlocksPerPlane() const {
    // The low half of the virtual group count.
    return LeLoad16(m_tabBlk.data(), UdpG3::TabBlk::VIRTUAL_GROUP_CNT);
}

// From the top, an address holds the channel index, E bits of logical LUN, B bits of page field
// and P bits of cluster. The flag picks the table or the data widths; E is common to both.
bool CAlgTabMirrorDataMgr::GetLayout(bool tabLayout, Layout& l) const {
    l.P = m_geometry[tabLayout ? UdpG3::Geo::B_TC : UdpG3::Geo::B_DC];
    l.B = m_geometry[tabLayout ? UdpG3::Geo::B_Z : UdpG3::Geo::B_ROW];
    l.E = m_geometry[UdpG3::Geo::B_CL];
    l.sectors = m_geometry[tabLayout ? UdpG3::Geo::T : UdpG3::Geo::D];
    l.N = GetBlockPageSpan(m_pFlashConf);
    // A sum of 32 would make the channel shift undefined. Widths of 3, 20 and 3 use 26 bits and
    // leave 6 for the channel.
    if (l.E + l.B + l.P >= 32) {
        LogError("Cluster address widths E %u + B %u + P %u leave no channel bits", l.E, l.B, l.P);
        return false;
    }
    if (l.N == 0) {
        LogError("Cluster address: no block page span");
        return false;
    }
    return true;
}

// With E 3, B 20, P 3, N 512 and 8 sectors, 0x0500201D splits into channel index 1, logical LUN 2,
// page field 1027 and cluster 5, hence block 2, page 3 and byte offset 20480. True means only that
// the address splits: the caller must still check the channel, CE and LUN for CHCELUN_NONE, as
// ReadTabClst does.
e_Bool CAlgTabMirrorDataMgr::DecomposeClstAddr(DWORD addr, CLST_POS& pos, e_Bool tabLayout) const {
    Layout l;
    if (!GetLayout(tabLayout, l)) return false;
    const DWORD clst = addr & Mask(l.P);
    const DWORD field = (addr >> l.P) & Mask(l.B);
    const DWORD logLun = (addr >> (l.P + l.B)) & Mask(l.E);
    const DWORD chIdx = addr >> (l.E + l.B + l.P);
    const U64 offset = U64{clst} * l.sectors * 512;
    if (offset > 0xFFFFFFFFu) {
        LogError("Cluster address 0x%08X: byte offset %llu beyond 32 bits", addr, offset);
        return false;
    }
    // Written only after the checks, so a refused address leaves the caller's position untouched.
    pos = CLST_POS{};
    pos.dwByteOffset = static_cast<DWORD>(offset);
    pos.dwPage = field % l.N;
    pos.dwBlock = field / l.N;
    // The index may be wider than a byte; without the bound, 256 would be cast to 0 and name the
    // wrong channel.
    if (chIdx <= 0xFF) pos.byChannel = GetPhyChNoOfMap(m_tChannelModel, static_cast<BYTE>(chIdx));
    if (pos.byChannel != CHCELUN_NONE && logLun <= 0xFF)
        MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, static_cast<BYTE>(chIdx),
                      static_cast<BYTE>(logLun), pos.byCe, pos.byLun);
    return true;
}

// Inverts the logical-to-physical mapping by trying indices upwards. The channel search stops at
// the first index without a channel, so it relies on present channels filling the indices from 0
// without holes. Index 256 counts as absent, which ends the loop.
bool CAlgTabMirrorDataMgr::LogicalPosOf(BYTE ch, BYTE ce, BYTE lun, DWORD limit, DWORD& chIdx,
                                        DWORD& logLun) const {
    for (chIdx = 0;; ++chIdx) {
        const BYTE phy = chIdx <= 0xFF ? GetPhyChNoOfMap(m_tChannelModel, static_cast<BYTE>(chIdx)) : CHCELUN_NONE;
        if (phy == ch) break;
        if (phy == CHCELUN_NONE) return false;
    }
    for (logLun = 0; logLun < limit && logLun <= 0xFF; ++logLun) {
        BYTE phyCe = CHCELUN_NONE, phyLun = CHCELUN_NONE;
        MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, static_cast<BYTE>(chIdx), static_cast<BYTE>(logLun),
                      phyCe, phyLun);
        if (phyCe == ce && phyLun == lun) return true;
    }
    return false;
}

// The reverse of DecomposeClstAddr, with the page field passed whole as pageInLun. The address is
// written only on success.
e_Bool CAlgTabMirrorDataMgr::ComposeClstAddr(BYTE ch, BYTE ce, BYTE lun, DWORD clstInPage, DWORD pageInLun,
                                             e_Bool tabLayout, DWORD& addr) const {
    Layout l;
    if (!GetLayout(tabLayout, l)) return false;
    DWORD chIdx = 0, logLun = 0;
    // The limit is the number of LUNs that E bits can express, at most 256: 3 bits allow 8.
    if (!LogicalPosOf(ch, ce, lun, std::min<DWORD>(Mask(l.E), 0xFF) + 1, chIdx, logLun)) {
        LogError("Compose cluster address: channel %u CE %u LUN %u is no present die within %u LUN bits", ch, ce, lun,
                 l.E);
        return false;
    }
    // A value too large would spill into the field above it. With 3 cluster bits, cluster 8 would
    // set the lowest page bit.
    if (clstInPage > Mask(l.P) || pageInLun > Mask(l.B) || chIdx > Mask(32 - (l.E + l.B + l.P))) {
        LogError("Compose cluster address: cluster %u, page %u or channel index %u beyond its field", clstInPage,
                 pageInLun, chIdx);
        return false;
    }
    addr = (chIdx << (l.E + l.B + l.P)) | (logLun << (l.B + l.P)) | (pageInLun << l.P) | clstInPage;
    return true;
}

// Without conversion the row is linear. With it, the caller's page is also replaced by its number
// counted without the absent pages, so the argument must not be reused as the original page.
e_Bool CAlgTabMirrorDataMgr::RowOfBlockPage(DWORD& page, e_Bool convert, DWORD block, DWORD& row) const {
    if (m_pFlashConf == nullptr) return false;
    const DWORD real = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    bool wlRows = false;
    if (convert) {
        const std::string ini = PublicW32::GetModulePath() + "\\ssd\\conf\\extend flash\\flash.ini";
        std::string file;
        // The text obtained from flash.dat takes precedence; flash.ini serves only when that gives
        // no file.
        if (!GetDatTempTxtPath(PublicW32::RemoveExtension(ini) + ".dat", file)) file = ini;
        if (!PublicW32::IsFileExist(file)) {
            LogError("%s", kNoExtendFlash);
            return false;
        }
        PublicW32::IIniFile rd(file);
        wlRows = rd.GetInt64(m_pFlashConf->m_tFlashParam.szFlashName, "NEED_WL_ROWADDR_CONVERSION", 0) != 0;
    }
    if (!wlRows) {
        row = block * real + page;
        return true;
    }
    // Page 7 is the absent fourth page of its group and is refused; page 5 becomes 1 * 3 + 1 = 4.
    if (page % kRowConvertPages == 3) return false;
    const DWORD e = DWORD{static_cast<WORD>(page / kRowConvertPages)} * 3 + page % kRowConvertPages;
    page = e;
    // Counts the bits that the block number is shifted by: 256 real pages give 8. Block 2 with
    // page 5, now 4, then yields 0x200 + 2 * 0x1000000 + 1 = 0x02000201, the top byte being the
    // position in the word line plus one.
    DWORD b = 1;
    for (DWORD v = real; v > 2; v /= 2) ++b;
    row = (block << b) + (e % 3 + 1) * 0x1000000u + ((e / 3) & 0xFF);
    return true;
}

// On success the allocated buffer stays with the request for the caller; a failed read releases it
// here. The refusals before that allocate nothing.
e_Bool CAlgTabMirrorDataMgr::ReadTabClst(_RWE_REQUEST& req, DWORD addr) {
    CLST_POS pos;
    if (m_pDriver == nullptr || !DecomposeClstAddr(addr, pos, true)) return false;
    const DWORD sectors = m_geometry[UdpG3::Geo::T];
    if (pos.byChannel == CHCELUN_NONE || pos.byCe == CHCELUN_NONE || pos.byLun == CHCELUN_NONE || sectors == 0) {
        LogError("Table cluster 0x%08X: channel %u CE %u LUN %u, %u sectors; not read", addr, pos.byChannel, pos.byCe,
                 pos.byLun, sectors);
        return false;
    }
    // The configuration cannot be null here, as the decomposition would have failed. Rows count
    // real pages, not the rounded span: block 2, page 3 with 384 real pages is row 771. The 64-bit
    // product lets the check below see an overflow.
    const U64 row = U64{pos.dwBlock} * m_pFlashConf->m_tFlashParam.wRealPageOfBlock + pos.dwPage;
    if (row > 0xFFFFFFFFu) {
        LogError("Table cluster 0x%08X: row %llu beyond 32 bits, not read", addr, row);
        return false;
    }
    req.byChannel = pos.byChannel;
    req.byCe = pos.byCe;
    req.byLun = pos.byLun;
    req.dwRow = static_cast<DWORD>(row);
    req.dwColumn = pos.dwByteOffset;
    req.dwType = MirrorDataMgrDef::RWE_SPLIT;
    req.dwDataLen = sectors * 512;
    req.AllocData(req.dwDataLen);
    if (m_pDriver->Read(req)) return true;
    ReleaseRweRequest(req);
    return false;
}

// Expects only the op-block part of a super index, not its start. The zero checks protect the
// later divisions, and the channel limit keeps RowOfOpPage inside the blk array.
bool CAlgTabMirrorDataMgr::GetOpBlock(const BYTE* opBlk, DWORD copyBytes, OpBlock& ob) const {
    if (m_pDriver == nullptr || m_pFlashConf == nullptr || opBlk == nullptr) return false;
    ob.lun = opBlk[kOpLun];
    for (std::size_t c = 0; c < ob.blk.size(); ++c) ob.blk[c] = LeLoad16(opBlk, kOpBlks + 2 * c);
    ob.P = m_pFlashConf->GetPlaneNum(0);
    ob.C = m_tChannelModel.byChannelNum;
    ob.realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const U64 pageBytes = U64{m_pDriver->GetDataUnitSize()} * m_pDriver->GetUnitsPerRead();
    const U64 slc = m_pFlashConf->m_tFlashParam.wSlcPageOfBlock;
    if (ob.P == 0 || ob.C == 0 || ob.C > SuperIndex::CHANNELS || slc == 0 || ob.realPages == 0 || pageBytes == 0 ||
        pageBytes > 0xFFFFFFFFu) {
        LogError("Index op-block: planes %u, channels %u, SLC pages %llu, REAL_PAGE_OF_BLOCK %u, page bytes %llu; "
                 "nothing read",
                 ob.P, ob.C, slc, ob.realPages, pageBytes);
        return false;
    }
    ob.pageBytes = static_cast<DWORD>(pageBytes);
    // For example, 256 SLC pages on 2 planes and 4 channels make 2048 pages.
    ob.T = static_cast<DWORD>(slc * ob.P * ob.C);
    // Rounds up to whole pages: 40000 bytes on pages of 16384 take 3. The search steps and divides
    // by this count, so 0 is refused below.
    ob.G = static_cast<DWORD>((U64{copyBytes} + pageBytes - 1) / pageBytes);
    if (ob.G == 0 || ob.G > ob.T) {
        LogError("Index of %u bytes takes %u pages of an op-block of %u", copyBytes, ob.G, ob.T);
        return false;
    }
    return true;
}

// Consecutive pages run over the planes first, then the channels, then the page number. With 2
// planes and 4 channels, page 13 is plane 1, channel index 2, page 1.
bool CAlgTabMirrorDataMgr::RowOfOpPage(const OpBlock& ob, DWORD o, _INDEX_ADDR& at) const {
    if (o >= ob.T) return false;
    const DWORD plane = o % ob.P;
    const BYTE c = static_cast<BYTE>((o / ob.P) % ob.C);
    const DWORD page = o / (ob.P * ob.C);
    at.byChannel = GetPhyChNoOfMap(m_tChannelModel, c);
    at.byCe = CHCELUN_NONE;
    at.byLun = CHCELUN_NONE;
    if (at.byChannel != CHCELUN_NONE) MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, c, ob.lun, at.byCe, at.byLun);
    if (at.byChannel == CHCELUN_NONE || at.byCe == CHCELUN_NONE || at.byLun == CHCELUN_NONE) {
        LogError("Index op-block: channel index %u, logical LUN %u: no present die, not read", c, ob.lun);
        return false;
    }
    // The stored number names a block across all planes. Block 10 with 2 planes, plane 1, 256 real
    // pages and page 1 gives (20 + 1) * 256 + 1 = 5377.
    const U64 row = (U64{ob.blk[c]} * ob.P + plane) * ob.realPages + page;
    if (row > 0xFFFFFFFFu) {
        LogError("Index op-block %u, plane %u, page %u: row %llu beyond 32 bits, not read", ob.blk[c], plane, page, row);
        return false;
    }
    at.dwRow = static_cast<DWORD>(row);
    return true;
}

// All or nothing: one unreadable page blanks the whole copy, so the search never accepts a copy
// with a good head and a missing tail.
void CAlgTabMirrorDataMgr::ReadCopy(const OpBlock& ob, DWORD first, std::vector<BYTE>& probe) const {
    probe.assign(std::size_t{ob.G} * ob.pageBytes, 0xFF);
    for (DWORD k = 0; k < ob.G; ++k) {
        _INDEX_ADDR at;
        _RWE_REQUEST req;
        bool ok = RowOfOpPage(ob, first + k, at);
        if (ok) {
            req.byChannel = at.byChannel;
            req.byCe = at.byCe;
            req.byLun = at.byLun;
            req.dwRow = at.dwRow;
            req.dwColumn = 0;
            req.dwType = MirrorDataMgrDef::RWE_SPLIT;
            req.dwDataLen = ob.pageBytes;
            // The request reads straight into its own stretch of probe, so nothing is allocated or
            // copied per page.
            req.pDataBuff = probe.data() + std::size_t{k} * ob.pageBytes;
            req.dwDataBuffSize = ob.pageBytes;
            ok = m_pDriver->Read(req);
        }
        if (!ok) {
            std::fill(probe.begin(), probe.end(), BYTE{0xFF});
            return;
        }
    }
}

// Bisects on the rule that copies fill the op-block from its start: a copy found moves the search
// up, an empty slot moves it down. Slots start at multiples of G. With 2048 pages and 3 per copy,
// the first probe is 1023, and a hit moves on to 1536. The last two outputs give the counter of
// the last copy found and the last slot probed, which may itself be empty.
e_Bool CAlgTabMirrorDataMgr::SearchNewest(const OpBlock& ob, std::vector<BYTE>& result, bool anyCounter,
                                          DWORD& lastCounter, DWORD& lastMid) const {
    std::vector<BYTE> probe;
    const long long G = ob.G;
    long long lo = 0, hi = static_cast<long long>(ob.T) - 1;
    long long mid = G * ((hi / 2) / G);
    lastCounter = 0;
    lastMid = 0;
    while (hi >= lo) {
        ReadCopy(ob, static_cast<DWORD>(mid), probe);
        lastMid = static_cast<DWORD>(mid);
        if (HasMagic(probe.data())) {
            const DWORD counter = CounterOf(probe.data());
            lastCounter = counter;
            // Without anyCounter, a copy must beat the counter already in result, so the caller's
            // initial fill matters: zeros let counters from 1 upwards in.
            if (anyCounter || CounterOf(result.data()) < counter)
                std::copy_n(probe.begin(), std::min(probe.size(), result.size()), result.begin());
            lo = mid + G;
        } else {
            if (mid < G) break;
            hi = mid - G;
        }
        mid = G * (((lo + hi) / 2) / G);
    }
    return HasMagic(result.data());
}

DWORD CAlgTabMirrorDataMgr::IndexCopyBytes() const {
    // 2-sector table clusters make the 1 KB index, half the pages a copy.
    constexpr BYTE kSectors1K = 2;
    return m_geometry[UdpG3::Geo::T] == kSectors1K ? static_cast<DWORD>(Index1K::SIZE) : static_cast<DWORD>(Index2K::SIZE);
}

// Clears the output first, so an early failure leaves no stale index. Each failure also records
// ALG_TAB_ERR_NO_INDEX.
e_Bool CAlgTabMirrorDataMgr::LoadIndex(T_TAB_CLST_2KB_INDEX& out) {
    out = T_TAB_CLST_2KB_INDEX{};
    auto fail = [this] {
        m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, ALG_TAB_ERR_NO_INDEX);
        return false;
    };
    T_SUPER_INDEX si;
    if (m_pSuperBlk == nullptr || !m_pSuperBlk->GetLatestSuperIndex(si)) {
        LogError("%s", kNoSuperIndex);
        return fail();
    }
    OpBlock ob;
    if (!GetOpBlock(si.bytes.data() + INDEX_OP_BLK_OFS, IndexCopyBytes(), ob)) return fail();

    const WORD total = m_pFlashConf->m_tFlashParam.wTotalBlock;
    // Lives until the function returns, so the reads below run under it. With 1000 blocks, 2
    // planes and 24 extra blocks per plane it is given 1048.
    ScopedLunWords virtWords(m_pFlashConf, static_cast<WORD>(total + ob.P * ExtraBlocksPerPlane()));

    bool ok = false;
    try {
        std::vector<BYTE> result(Index2K::SIZE, 0);
        DWORD lastCounter = 0, lastMid = 0;
        ok = SearchNewest(ob, result, false, lastCounter, lastMid);
        std::copy(result.begin(), result.end(), out.bytes.begin());
    } catch (const std::bad_alloc&) {
        LogError("%s", kAllocFail);
    }
    return ok ? true : fail();
}

// Takes the copy size from the settings file instead of the geometry and records no error code.
// The output points into m_sizedIndex, which this object owns, so the next successful search setup
// replaces the buffer. It is set even when no copy was found; only the return value tells.
e_Bool CAlgTabMirrorDataMgr::LoadIndexBuf(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce,
                                          CIODriver* driver, CSuperBlkMirrorDataMgr* superBlk,
                                          const std::string& settingsPath, BYTE*& out) {
    if (settingsPath.empty()) return false;
    m_pFlashConf = conf;
    m_tChannelModel = ch;
    m_tCeModel = ce;
    m_pDriver = driver;
    m_pSuperBlk = superBlk;
    const std::int64_t size = PublicW32::IIniFile(settingsPath).GetInt64("INDEX", "INDEX_SIZE", 0);
    if (size <= 0 || size > 0xFFFFFFFF) {
        LogError("INDEX_SIZE %lld of %s: no index to read", static_cast<long long>(size), settingsPath.c_str());
        return false;
    }
    std::array<BYTE, INDEX_OP_BLK_SIZE> op{};
    if (superBlk == nullptr || !superBlk->GetIndexOpBlk(op.data())) {
        LogError("%s", kNoOpBlk);
        return false;
    }
    OpBlock ob;
    if (!GetOpBlock(op.data(), static_cast<DWORD>(size), ob)) return false;
    try {
        // The 0xFF fill reads as the highest possible counter, which no copy could beat; that is
        // why the search is told to accept any counter.
        std::vector<BYTE> result(std::size_t{ob.G} * ob.pageBytes, 0xFF);
        DWORD lastCounter = 0, lastMid = 0;
        const bool ok = SearchNewest(ob, result, true, lastCounter, lastMid);
        m_sizedIndex = std::move(result);
        out = m_sizedIndex.data();
        return ok;
    } catch (const std::bad_alloc&) {
        LogError("%s", kAllocFail);
        return false;
    }
}

// Collects copies with counters from low to high, newest first, and G addresses for each. Both
// lists are appended to, and found is only ever set to true, so the caller must clear them
// beforehand.
e_Bool CAlgTabMirrorDataMgr::GetMultiIndex(DWORD low, DWORD high, std::vector<T_TAB_CLST_2KB_INDEX>& indexes,
                                           std::vector<_INDEX_ADDR>& addrs, e_Bool& found, const BYTE* opBlk) {
    OpBlock ob;
    if (!GetOpBlock(opBlk, IndexCopyBytes(), ob)) return false;
    try {
        std::vector<BYTE> result(Index2K::SIZE, 0);
        DWORD lastCounter = 0, pos = 0;
        SearchNewest(ob, result, false, lastCounter, pos);
        // No copy reaches the range; this succeeds with nothing added. An empty op-block gives
        // counter 0 and ends here too unless low is 0.
        if (lastCounter < low) return true;
        std::vector<BYTE> probe;
        // Walks down one copy at a time and skips empty slots. For a range of 5 to 7, counters 9
        // and 8 are passed over, 7, 6 and 5 are kept with distances 0, 1 and 2, and 4 ends the
        // walk.
        for (;; pos -= ob.G) {
            ReadCopy(ob, pos, probe);
            if (HasMagic(probe.data())) {
                const DWORD counter = CounterOf(probe.data());
                if (counter < low) break;
                if (counter == low) found = true;
                if (counter <= high) {
                    T_TAB_CLST_2KB_INDEX copy;
                    std::copy_n(probe.begin(), std::min(probe.size(), copy.bytes.size()), copy.bytes.begin());
                    indexes.push_back(copy);
                    for (DWORD k = 0; k < ob.G; ++k) {
                        _INDEX_ADDR at;
                        // The result needs no check, because ReadCopy has just resolved these same
                        // pages to get a copy with the magic.
                        RowOfOpPage(ob, pos + k, at);
                        at.dwCounter = counter;
                        at.dwDistance = high - counter;
                        addrs.push_back(at);
                    }
                }
            }
            // Must precede the loop's subtraction, as pos is unsigned and would wrap below slot 0.
            if (pos < ob.G) break;
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogError("%s", kAllocFail);
        return false;
    }
}

// A read that works but brings no magic also counts as failure, though the bytes stay in the
// output.
e_Bool CAlgTabMirrorDataMgr::ReadIndexFromRam(T_TAB_CLST_2KB_INDEX& out) {
    if (!ReadRamRecorded(m_pDriver, RAM_INDEX, out.bytes.data(), Index2K::SIZE, "index", *m_pErrorCode,
                         SUPER_BLK_ERR_PART, ALG_TAB_ERR_RAM_INDEX))
        return false;
    if (HasMagic(out.bytes.data())) return true;
    LogError("Index in RAM at 0x%X without magic: 0x%08X", RAM_INDEX, out.DWord(Index2K::MAGIC));
    m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, ALG_TAB_ERR_RAM_INDEX);
    return false;
}

// Looks only at the magic of the index held since Init, and records an error when it is missing,
// so the query changes state.
e_Bool CAlgTabMirrorDataMgr::IsIndexValid() {
    if (HasMagic(m_pIndex->bytes.data())) return true;
    m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, ALG_TAB_ERR_NO_INDEX);
    return false;
}

// Gives one entry or none; a die byte of 0xFF means none. Its high half is the channel and its low
// half the CE, so 0x21 is channel 2, CE 1.
void CAlgTabMirrorDataMgr::GetZoneBlkList(std::vector<_BLK_ADDR>& out) {
    out.clear();
    const BYTE die = m_reserved[kZoneDie];
    if (die == 0xFF || m_pFlashConf == nullptr) return;
    const WORD total = m_pFlashConf->m_tFlashParam.wTotalBlock;
    const WORD virt = static_cast<WORD>(total + m_pFlashConf->GetPlaneNum(0) * ExtraBlocksPerPlane());
    BYTE gaps = 0;
    {
        // The inner block limits the guard to this one read; the gap count must be taken while it
        // is in force.
        ScopedLunWords virtWords(m_pFlashConf, virt);
        gaps = static_cast<BYTE>(m_pFlashConf->m_tFlashParam.wGapsBetweenLun);
    }
    _BLK_ADDR e;
    e.byChannel = static_cast<BYTE>(die >> 4);
    e.byCe = static_cast<BYTE>(die & 0x0F);
    e.byLun = static_cast<BYTE>(LeLoad16(m_reserved.data(), kZoneRow) % GetPowerOf2Ceil(virt) + gaps);
    e.byReserved = 0;
    e.wBlock = LeLoad16(m_reserved.data(), kZoneWord);
    out.push_back(e);
}

short CAlgTabMirrorDataMgr::GetFirstErrorCode() const { return m_pErrorCode->GetFirstErrorCode(); }

std::string CAlgTabMirrorDataMgr::GetPartNameOfFirstErr() const { return m_pErrorCode->GetFirstErrorKey(); }

}  // namespace osmerel
