// Small helpers shared by the table builder, the zone planner, the UDP image
// and the address map: page geometry, the value of a sector-of-page map, the
// erase count and usability of blocks and pages as the device records
// describe them, and packing and splitting table addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "boot/AnalyBadCol.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

// Usable sectors of one page, per channel, CE, LUN and plane (one byte per
// plane); 0xFF marks an entry without a value.
using SECTOR_OF_PAGE_MAP = std::vector<std::vector<std::vector<std::vector<BYTE>>>>;

// What the bad-column analysis returned for one plane's page layout.
struct SOP_BADCOL_INFO {
    DWORD dwDmaLen = 0;    // data bytes of a unit
    DWORD dwEccLen = 0;    // parity bytes of a unit
    DWORD dwUnitCnt = 0;   // usable units; 0 for an entry without an analysis
    DWORD dwExtraLen = 0;  // user-data bytes of the cluster
    BAD_COL_MAP units;
};
using SOP_BADCOL_MAP = std::vector<std::vector<std::vector<std::vector<SOP_BADCOL_INFO>>>>;

constexpr DWORD ERASE_CNT_NONE = 0xFFFF;
constexpr DWORD TAB_ADDR_NONE = 0xFFFFFFFF;

// ED3: REAL_PAGE_OF_BLOCK x the power of two not below PAGE_OF_WL; otherwise
// the power of two not below PAGE_OF_BLOCK.
DWORD GetAlignedPagesPerBlk(CBaseFlashConf* pFlash);
// REAL_PAGE_OF_BLOCK for ED3, otherwise SLC_PAGE_OF_BLOCK.
DWORD GetTabPagesPerBlk(CBaseFlashConf* pFlash);
// The first byte that is not 0xFF walking channel, CE, LUN, plane and byte;
// 0xFF when there is none.
BYTE GetFirstValidMapVal(const SECTOR_OF_PAGE_MAP& map);
// The first plane entry with usable units; the very first entry when none
// has; null for an empty structure.
const SOP_BADCOL_INFO* GetFirstValidBadColInfo(const SOP_BADCOL_MAP& map);
// Enabled (channel < 8, CE < 16, LUN < 16) positions of the record.
DWORD GetEnabledLunCnt(const _STR_DEVICE_INFO* pDevInfo);
// The smallest i in 1..31 with 2^i >= value.
std::optional<BYTE> GetExponent(DWORD value);

// The block helpers take the LUN as packed channel | CE << 8 | LUN << 16.
struct LUN_BLK {
    DWORD dwLun;
    DWORD dwBlk;
};

// The bind map's slot of a LUN: logical channel x 4 + logical LUN index. The
// map has four LUN indices for each of four channels; a LUN beyond them (a
// fifth LUN of a channel, say with 4 CEs of 4 LUNs) has no slot, since its
// index would land on another LUN's slot.
std::optional<DWORD> GetBindSlot(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun);

// Erase count of a block, through the bind map for a bound block; 0xFFFF
// when unknown.
DWORD GetBlkEraseCnt(const _STR_DEVICE_INFO* pDevInfo, const T_BADBLK_BINDMAP_DATA& bind, LUN_BLK blk,
                     BYTE planes);
bool IsBlkWithoutEraseRecord(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk);
bool IsBlkTooWeak(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk);
bool IsBlkUnusable(const _STR_DEVICE_INFO* pDevInfo, const T_BADBLK_BINDMAP_DATA& bind, LUN_BLK blk,
                   BYTE planes);
bool IsPageTooWeak(const _STR_DEVICE_INFO* pDevInfo, DWORD lun, DWORD blk, DWORD page);
bool IsPageFlagged(const _STR_DEVICE_INFO* pDevInfo, DWORD page, CBaseFlashConf* pFlash, DWORD lun, DWORD blk);
// Usable for a table cluster: neither too weak nor flagged.
inline bool IsPageUsableForTab(const _STR_DEVICE_INFO* pDevInfo, DWORD page, CBaseFlashConf* pFlash, DWORD lun,
                               DWORD blk) {
    return !IsPageTooWeak(pDevInfo, lun, blk, page) && !IsPageFlagged(pDevInfo, page, pFlash, lun, blk);
}
// The {packed LUN, block} of the first entry of the big block on that LUN.
std::optional<LUN_BLK> GetBigBlkEntry(const STR_VIRTUAL_BIG_BLK& vbb, BYTE ch, BYTE ce, BYTE lun);

// The packed table address from its field widths' sources: CE x LUN per
// channel, the table zone's pages and the clusters per page. From bit 0 up:
// cluster slot, linear page, logical LUN, logical channel; 0xFFFFFFFF when a
// width cannot be formed.
DWORD PackTabAddr(DWORD lunsPerCh, DWORD zonePages, DWORD clstPerPage, DWORD logCh, DWORD logLun, DWORD slot,
                  DWORD linearPage);
// The packed table address: logical channel, logical LUN, linear page and
// cluster slot, each field as wide as its exponent; 0xFFFFFFFF when an
// exponent cannot be found or the table cluster size is 0.
DWORD MakeTabAddr(const _STR_EXTEND_FLASH_INFO& ext, BYTE chNum, BYTE ceNum, BYTE lunNum, DWORD maxTabBlkPlus1,
                  DWORD sectorsPerPage, CBaseFlashConf* pFlash, DWORD logCh, DWORD logLun, DWORD slot,
                  DWORD linearPage);

// Masks and shifts of the address fields, as the UDP image carries them.
struct TAB_ADDR_FORMAT {
    DWORD chMask, chShift;
    DWORD lunMask, lunShift;
    DWORD pageMask, pageShift;
    DWORD slotMask, slotShift;
};
struct TAB_ADDR_FIELDS {
    DWORD ch, lun, page, slot;
};
TAB_ADDR_FIELDS SplitTabAddr(const TAB_ADDR_FORMAT& fmt, DWORD addr);
