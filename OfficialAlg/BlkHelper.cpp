/*
 * Answers questions about blocks, pages and table addresses from the device record, the bind map
 * and the flash geometry. Block numbers below planes x D name real blocks; higher ones are virtual
 * and go through the bind list to a physical block. Where a LUN, block or page has no record, the
 * lookups lean to the bad answer, such as unusable or ERASE_CNT_NONE. MakeTabAddr and PackTabAddr
 * build packed table addresses, and SplitTabAddr takes them apart by masks.
 */
#include "OfficialAlg/BlkHelper.h"

#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

const CLunDevInfo* LunOf(const _STR_DEVICE_INFO* p, DWORD lun) {
    return GetLunDevInfo(p, static_cast<BYTE>(lun), static_cast<BYTE>(lun >> 8), static_cast<BYTE>(lun >> 16));
}

const _STR_BLK_ENTRY* BlkOf(const _STR_DEVICE_INFO* p, DWORD lun, DWORD blk) {
    const CLunDevInfo* rec = LunOf(p, lun);
    if (rec == nullptr || blk >= rec->blocks.size()) return nullptr;
    return &rec->blocks[blk];
}

// The physical block behind a bound block; nullopt when the LUN has no bind
// slot or the bind list has no block at the position.
std::optional<DWORD> BoundPhyBlk(const _STR_DEVICE_INFO* p, const T_BADBLK_BINDMAP_DATA& bind, LUN_BLK b,
                                 BYTE planes) {
    const BYTE ch = static_cast<BYTE>(b.dwLun), ce = static_cast<BYTE>(b.dwLun >> 8),
               lun = static_cast<BYTE>(b.dwLun >> 16);
    const std::optional<DWORD> slot = GetBindSlot(p, ch, ce, lun);
    if (!slot) return std::nullopt;
    const WORD first = bind.FirstPos(*slot);
    if (first == BindMap::NONE) return std::nullopt;
    // Valid only for blocks that IsDirect refuses, or the subtraction wraps. With 4 planes, D 500
    // and first 8, block 2006 is group 501, plane 2: 8 + 1 x 4 + 2 = 14.
    const DWORD pos = first + (b.dwBlk / planes - bind.DirectPerPlane()) * planes + b.dwBlk % planes;
    if (pos >= BindMap::BIND_LIST_LEN) return std::nullopt;
    const WORD phy = bind.BindEntry(pos);
    if (phy == BindMap::NONE) return std::nullopt;
    return phy;
}

bool IsDirect(const T_BADBLK_BINDMAP_DATA& bind, DWORD blk, BYTE planes) {
    // A record fresh from InitBindRecord has D 0xFFFF, so block numbers below planes x 65535 count
    // as direct and the unfilled bind list is not read.
    return blk < DWORD{planes} * bind.DirectPerPlane();
}

}  // namespace

std::optional<DWORD> GetBindSlot(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun) {
    constexpr DWORD kPerChannel = 4;
    const DWORD logCh = GetLogChNo(pDevInfo, ch);
    const DWORD logLun = PhyToLogLunNo(pDevInfo, ch, ce, lun);
    // The map has 16 slots, 4 per channel: logical channel 2, LUN 1 is slot 9. Without the check a
    // fifth LUN would use the next channel's slot.
    if (logCh >= BindMap::SLOT_NUM / kPerChannel || logLun >= kPerChannel) return std::nullopt;
    return logCh * kPerChannel + logLun;
}

// This is the stride between blocks in linear page numbers, not the number of pages in use. Code
// that builds such a number and code that splits it must both take it from here.
DWORD GetAlignedPagesPerBlk(CBaseFlashConf* pFlash) {
    const _STR_FLASH_PARAM& f = pFlash->m_tFlashParam;
    if (pFlash->IsED3()) return f.wRealPageOfBlock * GetPowerOf2Ceil(f.byPageOfWl);
    return GetPowerOf2Ceil(f.wPageOfBlock);
}

DWORD GetTabPagesPerBlk(CBaseFlashConf* pFlash) {
    const _STR_FLASH_PARAM& f = pFlash->m_tFlashParam;
    return pFlash->IsED3() ? f.wRealPageOfBlock : f.wSlcPageOfBlock;
}

BYTE GetFirstValidMapVal(const SECTOR_OF_PAGE_MAP& map) {
    for (const auto& ch : map)
        for (const auto& ce : ch)
            for (const auto& planes : ce)
                for (BYTE b : planes)
                    if (b != 0xFF) return b;
    return 0xFF;
}

const SOP_BADCOL_INFO* GetFirstValidBadColInfo(const SOP_BADCOL_MAP& map) {
    const SOP_BADCOL_INFO* first = nullptr;
    for (const auto& ch : map)
        for (const auto& ce : ch)
            for (const auto& planes : ce)
                for (const auto& e : planes) {
                    // Kept as the fallback: if every unit count is 0 the first entry is returned,
                    // and null only when the map has no entry. The pointer leads into map, which
                    // must outlive it.
                    if (first == nullptr) first = &e;
                    if (e.dwUnitCnt != 0) return &e;
                }
    return first;
}

DWORD GetEnabledLunCnt(const _STR_DEVICE_INFO* pDevInfo) {
    return static_cast<DWORD>(GetValidChCeLunList(pDevInfo).size());
}

std::optional<BYTE> GetExponent(DWORD value) {
    // Starts at 1, so even a field with a single value gets a bit: 1 and 2 give 1, 5 gives 3.
    // Above 2^31 there is no result.
    for (BYTE i = 1; i < 32; ++i)
        if ((DWORD{1} << i) >= value) return i;
    return std::nullopt;
}

DWORD GetBlkEraseCnt(const _STR_DEVICE_INFO* pDevInfo, const T_BADBLK_BINDMAP_DATA& bind, LUN_BLK blk,
                     BYTE planes) {
    if (planes == 0) return ERASE_CNT_NONE;
    DWORD phy = blk.dwBlk;
    if (!IsDirect(bind, blk.dwBlk, planes)) {
        const auto bound = BoundPhyBlk(pDevInfo, bind, blk, planes);
        if (!bound) return ERASE_CNT_NONE;
        phy = *bound;
    }
    const _STR_BLK_ENTRY* e = BlkOf(pDevInfo, blk.dwLun, phy);
    return e == nullptr ? ERASE_CNT_NONE : e->wWearCnt;
}

bool IsBlkWithoutEraseRecord(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk) {
    const _STR_BLK_ENTRY* e = BlkOf(pDevInfo, lun, blk);
    return e == nullptr || e->wWearCnt == ERASE_CNT_NONE;
}

bool IsBlkTooWeak(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk) {
    const _STR_BLK_ENTRY* e = BlkOf(pDevInfo, lun, blk);
    const BYTE level = e == nullptr ? 0xFF : e->byFlag;
    return level >= GetBadBlkThreshold(pDevInfo);
}

bool IsBlkUnusable(const _STR_DEVICE_INFO* pDevInfo, const T_BADBLK_BINDMAP_DATA& bind, LUN_BLK blk,
                   BYTE planes) {
    if (planes == 0) return true;
    if (IsDirect(bind, blk.dwBlk, planes))
        return IsBlkWithoutEraseRecord(pDevInfo, blk.dwLun, blk.dwBlk) || IsBlkTooWeak(pDevInfo, blk.dwLun, blk.dwBlk);
    // A bound block passes once the bind list names it; its own wear count and flag are not looked
    // at here.
    return !BoundPhyBlk(pDevInfo, bind, blk, planes).has_value();
}

bool IsPageTooWeak(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk, DWORD page) {
    const _STR_BLK_ENTRY* e = BlkOf(pDevInfo, lun, blk);
    if (e == nullptr) return true;
    const WORD threshold = GetBadBlkThreshold(pDevInfo);
    // A block that carries a page-level buffer is judged page by page.
    if (!e->pageStatus.empty()) return page >= e->pageStatus.size() || e->pageStatus[page] >= threshold;
    return e->byFlag >= threshold;
}

bool IsPageFlagged(const _STR_DEVICE_INFO* pDevInfo, DWORD page, CBaseFlashConf* pFlash, DWORD lun, DWORD blk) {
    const CLunDevInfo* rec = LunOf(pDevInfo, lun);
    const BYTE planes = pFlash->m_tFlashParam.byPlaneNum;
    if (rec == nullptr || planes == 0) return true;
    // Page flags are kept per plane, so the blocks of one plane share them: with 4 planes, block
    // 2006 reads map 2.
    const DWORD plane = blk % planes;
    // A page the record says nothing about is not trusted with a table.
    if (plane >= rec->planePageMaps.size() || page >= rec->planePageMaps[plane].size()) return true;
    return rec->planePageMaps[plane][page] != 0;
}

std::optional<LUN_BLK> GetBigBlkEntry(const STR_VIRTUAL_BIG_BLK& vbb, BYTE ch, BYTE ce, BYTE lun) {
    const DWORD n = std::min<DWORD>(vbb.phyBlkNum, VBB_MAX_ENTRY);
    for (DWORD i = 0; i < n; ++i) {
        const LUN_ENTRY& e = vbb.entries[i];
        if (e.byCh == ch && e.byCe == ce && e.byLun == lun) return LUN_BLK{PackLunAddr(e), e.dwVal};
    }
    return std::nullopt;
}

DWORD MakeTabAddr(const _STR_EXTEND_FLASH_INFO& ext, BYTE /*chNum*/, BYTE ceNum, BYTE lunNum, DWORD maxTabBlkPlus1,
                  DWORD sectorsPerPage, CBaseFlashConf* pFlash, DWORD logCh, DWORD logLun, DWORD slot,
                  DWORD linearPage) {
    const DWORD tc = static_cast<BYTE>(ext.tClstInfo.wTabClstDmaLen * ext.tClstInfo.byDmaCntOfTabClst);
    if (tc == 0) return TAB_ADDR_NONE;
    // Computed in 64 bits because the product could wrap in 32, and a wrapped value would give the
    // page field too few bits.
    const std::uint64_t pages = std::uint64_t{GetAlignedPagesPerBlk(pFlash)} * maxTabBlkPlus1;
    if (pages > 0xFFFFFFFFull) return TAB_ADDR_NONE;
    // The channel sits in the topmost bits and needs no width, so the channel count goes unused.
    return PackTabAddr(DWORD{ceNum} * lunNum, static_cast<DWORD>(pages), sectorsPerPage / tc, logCh, logLun, slot,
                       linearPage);
}

DWORD PackTabAddr(DWORD lunsPerCh, DWORD zonePages, DWORD clstPerPage, DWORD logCh, DWORD logLun, DWORD slot,
                  DWORD linearPage) {
    const auto j = GetExponent(lunsPerCh);
    const auto k = GetExponent(zonePages);
    const auto v = GetExponent(clstPerPage);
    if (!j || !k || !v) return TAB_ADDR_NONE;
    // With 4 LUNs, 1024 pages and 4 clusters the widths are 2, 10 and 2; channel 1, LUN 2, page 5,
    // slot 3 then give 16384 + 8192 + 20 + 3 = 24599. The fields are not masked, so each value
    // must fit its width.
    const unsigned shiftCh = *j + *k + *v;
    if (shiftCh >= 64) return TAB_ADDR_NONE;
    const std::uint64_t addr = (std::uint64_t{logCh} << shiftCh) | (std::uint64_t{logLun} << (*k + *v)) |
                               (std::uint64_t{linearPage} << *v) | slot;
    return static_cast<DWORD>(addr);
}

TAB_ADDR_FIELDS SplitTabAddr(const TAB_ADDR_FORMAT& fmt, DWORD addr) {
    // Shifting a 32-bit value by 32 or more is undefined, so such a field reads as 0. Page mask
    // 0xFFC with shift 2 gets page 5 back from 24599.
    auto field = [addr](DWORD mask, DWORD shift) { return shift >= 32 ? 0u : (addr & mask) >> shift; };
    return {field(fmt.chMask, fmt.chShift), field(fmt.lunMask, fmt.lunShift), field(fmt.pageMask, fmt.pageShift),
            field(fmt.slotMask, fmt.slotShift)};
}
