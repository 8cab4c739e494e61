// What the RDT-scan firmware keeps about its own NAND scan, as byte images:
// the RDT information block of a CH/CE (its reply to request 0x56), the
// page-location records inside it, the status, map, summary and loop pages
// it writes into flash, the RDT parameter block, the RDT1 record the host
// assembles from all of them (and the older layout it still reads), and the
// page-read request the host sends for those pages. The station's reader and
// the simulated firmware both take the offsets from here. Multi-byte fields
// are little-endian (common/LeBytes.h); flash pages are 4096 bytes.
#pragma once

#include <cstddef>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace TarqRdtForm {

constexpr DWORD kPageSize = 4096;

// Vendor request numbers of the RDT-scan firmware.
constexpr BYTE kInfoRequest = 0x56;       // the information block of (ch, ce)
constexpr BYTE kNoOfflineScanRequest = 0x58;

// ---- the RDT information block (1688 bytes) ---------------------------------------------

namespace Info {
constexpr DWORD SIZE = 1688;
constexpr DWORD TAG0 = 0x5A5A5A5A;
constexpr DWORD TAG1 = 0xA5A5A5A5;
constexpr std::size_t TAG0_AT = 0;
constexpr std::size_t TAG1_AT = 4;
constexpr std::size_t SLC_LOC = 8;          // page-location record of the SLC status pages
constexpr std::size_t TLC_LOC = 92;         // of the TLC status pages
constexpr std::size_t MAP_ROWS = 176;       // u32 rows of the bad-block-map pages
constexpr std::size_t MAP_ROW_SLOTS = 9;    // rows 176..211
constexpr std::size_t SUMMARY_ROW = 212;    // u32; 0 or 0xFFFFFFFF: none
constexpr std::size_t MAP_PAGES = 216;      // u8
constexpr std::size_t TEMPERATURE = 218;    // u8
constexpr std::size_t RECORD_BLOCK = 220;   // u16: a block the firmware keeps its records in
constexpr std::size_t SCAN_SECONDS = 224;   // u32
constexpr std::size_t PARAM = 228;          // the 84-byte RDT parameter block
constexpr std::size_t PARAM_SIZE = 84;
constexpr std::size_t RECORD_BLOCK2 = 312;  // u16: a block the firmware keeps its records in
constexpr std::size_t CARRIED = 316;        // 24 bytes copied to RDT1 header +8
constexpr std::size_t CARRIED_SIZE = 24;
constexpr std::size_t VERSION = 340;        // 16 bytes, NUL-padded
constexpr std::size_t VERSION_SIZE = 16;
constexpr std::size_t END_MARKER = 372;     // u32
constexpr DWORD kIncompleteMarker = 0x5A5A050A;
constexpr std::size_t ORIGINAL_BAD = 380;   // u32: factory-bad blocks of the CE
constexpr std::size_t DEBUG_LOG_BLOCK = 384; // u16
constexpr std::size_t LOOPS_DONE = 386;     // u8
constexpr std::size_t VDT_COUNT = 387;      // u8, copied to RDT1 header +88
constexpr std::size_t SLC_LOOP_LOC = 400;   // + 84 x i, i = 0..3
constexpr std::size_t TLC_LOOP_LOC = 652;   // + 84 x i, i = 0..3
constexpr std::size_t kLoopLocs = 4;
// What the host writes when it prepares a CE for the scan (request 0x56,
// write form): the pages it placed and the values the scan starts from.
constexpr std::size_t ORG_ROWS = MAP_ROWS;       // u32 x 2: original-bad-block pages
constexpr std::size_t kOrgRowSlots = 2;
constexpr std::size_t WEAR_ROWS = 184;           // u32 x 7: wear-table and log pages
constexpr std::size_t kWearRowSlots = 7;
constexpr std::size_t BIN_ROW = SUMMARY_ROW;     // u32: the bin configuration page
constexpr std::size_t ORG_ROW_COUNT = MAP_PAGES; // u8
constexpr std::size_t WEAR_ROW_COUNT = 217;      // u8
constexpr std::size_t INFO_BLOCK = RECORD_BLOCK; // u16: block of the record's own page
constexpr std::size_t ORG_LAST_BLOCK = RECORD_BLOCK2;  // u16; 0xFFFF: none
constexpr std::size_t UDP_INPUT = 356;           // 16 bytes of the CE's SLC block numbers
constexpr std::size_t UDP_INPUT_SIZE = 16;
constexpr std::size_t INHERIT_VALUE = 380;       // u32
constexpr std::size_t FIRST_BOOT_BLOCK = 384;    // u16
constexpr std::size_t PLANES = 392;              // u8
constexpr std::size_t LAYER = 393;               // u8: 28 or 48 for the parts that need it
constexpr std::size_t MODEL_LAYERS = 394;        // u8: 128, 96 or 0
constexpr std::size_t CHANGE_ID = PARAM + 73;    // u8: the flash is a changed ID of another
constexpr std::size_t PRO_CACHE = PARAM + 79;    // u8
// The write form's header: sub-code 0 at 1, channel and CE at 4 and 5,
// 4 at 6 (u16), the row of the record's page at 8 (u32).
constexpr std::size_t REQ_SUBCODE = 1;
constexpr std::size_t REQ_CHANNEL = 4;
constexpr std::size_t REQ_CE = 5;
constexpr std::size_t REQ_KIND = 6;
constexpr std::size_t REQ_ROW = 8;
constexpr BYTE kWriteForm = 0;
constexpr BYTE kReadForm = 1;
constexpr DWORD kNoSummary0 = 0;
constexpr DWORD kNoSummary1 = 0xFFFFFFFF;
inline bool HasSummary(DWORD row) { return row != kNoSummary0 && row != kNoSummary1; }
// Whether a test ran on the CE of the block: what the host writes starts
// "incomplete, no loop done"; a test that ran, even one stopped early,
// leaves its loops or its end.
inline bool TestRan(const BYTE* info) { return LeLoad32(info, END_MARKER) != kIncompleteMarker || info[LOOPS_DONE] != 0; }
}  // namespace Info

// ---- page-location record (84 bytes) ------------------------------------------------------

// Three groups of pages (erase, program, read status); a group's pages are
// read in row order and laid end to end, group 2 after group 1, group 3
// after group 2.
namespace PageLoc {
constexpr std::size_t SIZE = 84;
constexpr std::size_t COUNT = 0;   // u8 x 3: pages of groups 1, 2, 3; byte 3 reserved
constexpr std::size_t ROWS1 = 4;   // u32 x 2
constexpr std::size_t ROWS2 = 12;  // u32 x 2
constexpr std::size_t ROWS3 = 20;  // u32 x 16
constexpr std::size_t kGroups = 3;
constexpr BYTE kSlots[kGroups] = {2, 2, 16};
constexpr std::size_t kRowsAt[kGroups] = {ROWS1, ROWS2, ROWS3};
// The row of page i of group g (0-based); i below kSlots[g].
inline DWORD Row(const BYTE* loc, std::size_t g, std::size_t i) { return LeLoad32(loc, kRowsAt[g] + 4 * i); }
// Whether every group's page count fits its row slots.
inline bool CountsFit(const BYTE* loc) {
    for (std::size_t g = 0; g < kGroups; ++g)
        if (loc[COUNT + g] > kSlots[g]) return false;
    return true;
}
inline DWORD TotalPages(const BYTE* loc) { return DWORD{loc[0]} + loc[1] + loc[2]; }
}  // namespace PageLoc

// ---- RDT parameter block (84 bytes) ------------------------------------------------------

namespace Param {
constexpr std::size_t SIZE = 84;
constexpr std::size_t REF_MODE = 0;
constexpr std::size_t WRITE_READ_SQ = 1;
constexpr std::size_t IS_ERASE = 2;
constexpr std::size_t IS_PROGRAM = 4;
constexpr std::size_t IS_READ = 6;
constexpr std::size_t SLC_LOOP = 16;          // u16
constexpr std::size_t TLC_LOOP = 18;          // u16
constexpr std::size_t SLC_ECC_TH = 20;        // u16
constexpr std::size_t TLC_ECC_TH = 24;        // u16
constexpr std::size_t TEMP_TH = 28;
constexpr std::size_t ERASE_FAIL_CNT_TH = 32;
constexpr std::size_t PROGRAM_FAIL_CNT_TH = 36;
constexpr std::size_t READ_FAIL_CNT_TH = 40;
constexpr std::size_t TOTAL_FAIL_CNT_TH = 44;
constexpr std::size_t BAD_BLOCK_CNT_TH = 48;
// u16: the flash interface clock in MHz the firmware drove its test at; the
// host leaves it to the firmware (0xFFFF: unknown).
constexpr std::size_t FLASH_CLOCK = 52;
constexpr WORD kFlashClockUnknown = 0xFFFF;
constexpr std::size_t LED_MODE = 65;
// Whether the test retried failing reads: the station's setting, which the
// firmware of a test started from its parameter image keeps here.
constexpr std::size_t SCAN_RETRY_EN = 70;
constexpr std::size_t CACHE_PROGRAM = 79;     // non-zero: program status judged with the cache kinds
constexpr std::size_t VDT_CNT_TH = 80;
}  // namespace Param

// ---- the register block (144 bytes) of the scan environment and the image below

namespace RegCfg {
// The flash interface clock's source code and divider, one byte each (the
// extended flash record's CPM_TRX_CLK_SOUR_SEL and CPM_TRX_CLK_PERIOD).
constexpr std::size_t CLOCK_SOURCE = 61;
constexpr std::size_t CLOCK_PERIOD = 62;
}  // namespace RegCfg

// ---- the RDT-scan code's parameter image ---------------------------------------------------

// The 27,256-byte image the RDT-scan code starts from: the fields the
// firmware takes its test's settings from, which the station's image builder
// writes.
namespace ScanUdp {
constexpr std::size_t SIZE = 27256;
constexpr std::size_t RDT_OP = 8280;   // an RDT parameter block (Param layout)
constexpr std::size_t REG_CFG = 8364;  // a register block (RegCfg layout)
constexpr std::size_t KIND_TAG = 26660;
constexpr DWORD KIND_TAG_RDT = 0x5A0BA05B;
}  // namespace ScanUdp

// ---- status pages --------------------------------------------------------------------------

// A status page is cut into one section per LUN (4096 / LUNs bytes): an
// 8-byte section header, then one byte per block. Page p of a group covers
// blocks p x cap .. (p + 1) x cap - 1 of every LUN.
namespace Status {
constexpr std::size_t SECTION_HEADER = 8;
constexpr BYTE kNotTested = 0xEF;
constexpr BYTE kUncorrectable1 = 0xF1;
constexpr BYTE kUncorrectable2 = 0xF2;
// Block values per LUN section; 0 for a LUN count of 0.
inline DWORD Cap(DWORD luns) { return luns == 0 ? 0 : kPageSize / luns - SECTION_HEADER; }
// Byte offset, from the group's first page, of block b of LUN n.
inline std::size_t ValueAt(DWORD cap, DWORD lun, DWORD block) {
    return std::size_t{block / cap} * kPageSize + std::size_t{lun} * (cap + SECTION_HEADER) + SECTION_HEADER +
           block % cap;
}
}  // namespace Status

// The loop ("POOL") pages carry these letters in their first four bytes.
constexpr BYTE kPoolMark[4] = {'P', 'O', 'O', 'L'};

// ---- summary page (1028 bytes) -----------------------------------------------------------

namespace Summary {
constexpr DWORD SIZE = 1028;
constexpr DWORD TAG0 = 0x55AA55AA;
constexpr DWORD TAG1 = 0xAA55AA55;
constexpr std::size_t SLC_LOOP_LOC = 8;   // page-location record of the SLC loop pages
constexpr std::size_t TLC_LOOP_LOC = 92;  // of the TLC loop pages
constexpr std::size_t TEXT = 196;         // 32 bytes handed to the advance RDT step
constexpr std::size_t TEXT_SIZE = 32;
}  // namespace Summary

// ---- RDT1 record ---------------------------------------------------------------------------

namespace Rdt1 {
constexpr DWORD TAG = 0x31544452;  // "RDT1"
constexpr std::size_t TAG_AT = 0;
constexpr std::size_t HEADER_LEN = 4;   // H
constexpr std::size_t PARAM_LEN = 8;    // L
constexpr std::size_t MAP_LEN = 12;     // M
constexpr std::size_t SLC_LEN = 16;     // S
constexpr std::size_t TLC_LEN = 20;     // T
constexpr std::size_t SUMMARY_LEN = 24; // U
constexpr std::size_t POOL_LEN = 28;    // P
constexpr std::size_t HEADER = 516;
constexpr DWORD kHeaderLen = 92;
constexpr DWORD kParamLen = 84;
constexpr DWORD kFixed = 696;           // record length less M + S + T + U + P
constexpr std::size_t DATA = HEADER + kHeaderLen + kParamLen;  // 692
}  // namespace Rdt1

// The 92-byte RDT header (in both layouts).
namespace Header {
constexpr std::size_t SIZE = 92;
constexpr std::size_t TEMPERATURE = 0;
constexpr std::size_t INCOMPLETE = 1;
constexpr std::size_t SCAN_SECONDS = 4;  // u32
constexpr std::size_t CARRIED = 8;       // information 316..339
constexpr std::size_t VERSION = 48;      // information 340..355
constexpr std::size_t VDT_COUNT = 88;    // information 387
}  // namespace Header

// The older layout: header at 4, parameters at 96, then length-prefixed map,
// SLC and TLC areas; no summary or loop pages.
namespace Old {
constexpr std::size_t HEADER = 4;
constexpr std::size_t PARAM = 96;
constexpr std::size_t MAP_LEN = 180;  // u32 M, the map follows
constexpr std::size_t MAP = 184;
}  // namespace Old

// ---- the page-read request (437 bytes, ReadFlash kind 1) ---------------------------------

namespace ReadCmd {
constexpr std::size_t SIZE = 437;
constexpr BYTE kKindRow = 1;
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;          // u32
constexpr std::size_t BLOCK = 5;        // u16: (row & 0xFFFF) / REAL_PAGE_OF_BLOCK
constexpr std::size_t PAGE = 7;         // u16: row mod REAL_PAGE_OF_BLOCK
constexpr std::size_t CHANNEL = 9;
constexpr std::size_t CE = 10;
constexpr std::size_t LUN = 11;
constexpr std::size_t PLANE = 12;
constexpr std::size_t DATA_LEN = 13;    // u32
constexpr std::size_t SECTORS = 17;     // u16
constexpr std::size_t SEED = 19;        // u16: TarqScrambler::ScanSeed of the row's low 16 bits
constexpr std::size_t TAB_DMA = 281;    // low byte of DMA_CNT_OF_TAB_CLST x TAB_CLST_DMA_LEN
constexpr std::size_t DATA_DMA = 282;   // low byte of DMA_CNT_OF_DATA_CLST x DATA_CLST_DMA_LEN
}  // namespace ReadCmd

// ---- the debug-log page --------------------------------------------------------------------

// The RDT-scan firmware's debug log of a CE: one page at a fixed page of the
// block the information block names (byte 384), read whole in 20 sectors.
namespace DebugLog {
constexpr DWORD SIZE = 9936;
constexpr DWORD PAGE = 200;            // page within the debug-log block
constexpr WORD SECTORS = 20;
constexpr char MARK[] = "DEBUGLOG";     // the first eight bytes of a valid page
constexpr std::size_t MARK_LEN = 8;
// After the mark: the CE's channel and CE, the code of its first failure
// (u16: 0 none, 1 erase, 2 program, 3 uncorrectable read) and the loop it
// happened in (0-based; 0xFF none).
constexpr std::size_t FAIL_CH = 8;
constexpr std::size_t FAIL_CE = 9;
constexpr std::size_t FAIL_CODE = 10;
constexpr std::size_t FAIL_LOOP = 12;
constexpr WORD kFailErase = 1;
constexpr WORD kFailProgram = 2;
constexpr WORD kFailRead = 3;
}  // namespace DebugLog

// The smallest power of two not below blocks (2^31 when none up to it is):
// the span of rows one LUN takes is REAL_PAGE_OF_BLOCK times this.
inline DWORD LunBlockSpan(DWORD blocks) {
    for (DWORD k = 0; k < 31; ++k)
        if ((DWORD{1} << k) >= blocks) return DWORD{1} << k;
    return DWORD{1} << 31;
}

}  // namespace TarqRdtForm
