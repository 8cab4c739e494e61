// The two user-data parameter (UDP) images the firmware starts from: the G3
// image (8296 bytes: address layout, zone plan, flash-driver block, LDPC
// matrix) and the G0 image (1024 bytes: identity, thermal and PHY settings,
// the IDENTIFY page). Both are byte images with named offsets; every field
// another part of the station reads is named here, and readers use the
// accessors below rather than their own offsets.
//
// All fields are little-endian. Offsets inside a region are relative to the
// region's start; the absolute offsets readers need are spelled out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "OfficialAlg/BlkHelper.h"
#include "flashconf/FDLTable.h"
#include "platform/wintypes.h"

namespace UdpG3 {
constexpr std::size_t SIZE = 8296;

// Regions, in image order; together they cover the image.
constexpr std::size_t HEADER = 0;
constexpr std::size_t HEADER_SIZE = 384;
constexpr std::size_t HEADER_RECORD_SIZE = 256;  // the part of the header that starts zeroed
constexpr std::size_t LDPC_MATRIX = 384;
constexpr std::size_t LDPC_MATRIX_SIZE = 5208;
constexpr std::size_t RESERVED_FF = 5592;
constexpr std::size_t RESERVED_FF_SIZE = 256;
constexpr std::size_t RESERVED_ZERO = 5848;
constexpr std::size_t RESERVED_ZERO_SIZE = 160;
constexpr std::size_t BLK_MAP_B = 6008;
constexpr std::size_t BLK_MAP_B_SIZE = 96;
constexpr std::size_t TAB_BLK = 6104;
constexpr std::size_t TAB_BLK_SIZE = 64;
constexpr std::size_t SUPER_INDEX = 6168;
constexpr std::size_t SUPER_INDEX_SIZE = 192;
constexpr std::size_t GEOMETRY = 6360;
constexpr std::size_t GEOMETRY_SIZE = 756;
constexpr std::size_t RESERVED_ZERO2 = 7116;
constexpr std::size_t RESERVED_ZERO2_SIZE = 328;
constexpr std::size_t FDL_BLOCK = 7444;
constexpr std::size_t FDL_BLOCK_SIZE = 852;
static_assert(FDL_BLOCK + FDL_BLOCK_SIZE == SIZE);

constexpr std::size_t SLOT_NUM = 16;  // 4 channels x 4 CEs or logical LUNs

// Header fields.
namespace Hdr {
constexpr std::size_t CHECKSUM = 0;            // u32, see CalcUdpChecksum
constexpr std::size_t TAG = 4;                 // "TarqUDP" and a NUL
constexpr std::size_t TAG_SIZE = 8;
constexpr std::size_t VERSION = 12;            // model and MP version text, no terminator
constexpr std::size_t VERSION_SIZE = 24;
constexpr std::size_t PROD_YEAR = 36;          // u16
constexpr std::size_t PROD_MONTH = 38;
constexpr std::size_t PROD_DAY = 39;
constexpr std::size_t TEMPERATURE = 40;
constexpr std::size_t LLF_RDT = 41;
constexpr std::size_t ZONE_WORD0 = 44;         // u32: word 0 of the zone block-count record (bad-block count)
constexpr std::size_t TAB_BLK_ERASE_CNT = 48;  // 16 x u16 by physical slot, 0xFFFF = none
constexpr std::size_t TAB_BLK_ADDR = 80;       // 16 x u16: LUN x p2(NB) + block
constexpr std::size_t TAB_BLK_PAGE = 112;      // 16 x u16: the entry's third value (page)
constexpr std::size_t LAYER_CODE = 144;
constexpr std::size_t WL_LAYERS = 145;
constexpr std::size_t ZONE_WORDS123 = 148;     // u32: words 1 + 2 + 3
constexpr std::size_t ZONE_WORD4 = 152;        // u32
constexpr std::size_t ALG_BLK_ERASE_CNT = 156; // 16 x u16 by slot (lc, ll)
constexpr std::size_t ALG_BLK_FIRST_ROW = 188; // 16 x u16: block x REAL_PAGE_OF_BLOCK, a page row
constexpr std::size_t ZONE_WORD2 = 220;
constexpr std::size_t ZONE_WORD1 = 224;
constexpr std::size_t ZONE_WORD3 = 228;
constexpr std::size_t ZONE_CLOSE = 232;        // u8
constexpr std::size_t PLANES = 233;
constexpr std::size_t CUSTOMER_INFO = 240;     // u16
constexpr std::size_t FF_AREA = 256;           // all 0xFF in an image this station builds
constexpr std::size_t FF_AREA_SIZE = 108;
constexpr std::size_t SEC_CAP = 364;           // u32 sectors
constexpr std::size_t USER_CAP = 368;          // u32 sectors - 2048
constexpr std::size_t USER_CAP2 = 372;
constexpr std::size_t ALL_ONES = 376;
constexpr std::size_t EXTERN_CAP = 380;        // u16 2048, u16 0 at 382
constexpr std::size_t EXTERN_CAP_HI = 382;
constexpr DWORD EXTERN_SECTORS = 2048;
constexpr char TAG_TEXT[] = "TarqUDP";
}  // namespace Hdr

// Block map B: the header's three slot tables, from device record B.
namespace MapB {
constexpr std::size_t ERASE_CNT = 0;
constexpr std::size_t ADDR = 32;
constexpr std::size_t PAGE = 64;
}  // namespace MapB

// Table-block region.
namespace TabBlk {
constexpr std::size_t FIRST_RESERVED = 0;
constexpr std::size_t FIRST_RESERVED_NEXT = 4;
constexpr std::size_t ALL_ONES = 8;
constexpr std::size_t SECOND_RESERVED = 12;
constexpr std::size_t FIRST_RESERVED_ERASE_CNT = 16;  // u16
constexpr std::size_t BIND_ENTRY_CNT = 36;             // u8: P x bind blocks
constexpr std::size_t BIND_CLST_CNT = 37;              // u8: ceil(5216 / (T x 512))
constexpr std::size_t BIND_ADDRS = 40;                 // u32 each
constexpr std::size_t BIND_ADDR_MAX = 4;               // the entries end where the group count starts
constexpr std::size_t VIRTUAL_GROUP_CNT = 56;          // u32
constexpr std::size_t DEBUG_MODE = 63;
static_assert(BIND_ADDRS + 4 * BIND_ADDR_MAX == VIRTUAL_GROUP_CNT);
}  // namespace TabBlk
constexpr std::size_t VIRTUAL_GROUP_CNT = TAB_BLK + TabBlk::VIRTUAL_GROUP_CNT;  // 6160

// Super-index and tuning region.
namespace SuperIdx {
constexpr std::size_t BLOCKS = 0;       // 64 x u16, [lc][ll][4]
constexpr std::size_t BLOCKS_SIZE = 128;
constexpr std::size_t PLACES = 4;
constexpr std::size_t TUNING = 128;     // four bytes
constexpr std::size_t SEG_CNT = 156;    // 16 x u16
}  // namespace SuperIdx

// Geometry region.
namespace Geo {
constexpr std::size_t D = 0, T = 1, DC = 2, TC = 3;
constexpr std::size_t B_CH = 4, B_CL = 5, B_DC = 6, B_TC = 7, B_ROW = 8;
constexpr std::size_t DATA_CLST_SHIFT = 9, DATA_CH_SHIFT = 10, DATA_CL_SHIFT = 11;
constexpr std::size_t B_Z = 12, TAB_CLST_SHIFT = 13, TAB_CH_SHIFT = 14, TAB_CL_SHIFT = 15;
constexpr std::size_t HIGH_HALF = 16, DATA_BLK_MASK = 20, TAB_BLK_MASK = 24;
constexpr std::size_t DATA_CH_MASK = 28, DATA_CL_MASK = 32, DATA_ROW_MASK = 36, DATA_CLST_MASK = 40;
constexpr std::size_t TAB_CH_MASK = 44, TAB_CL_MASK = 48, TAB_PAGE_MASK = 52, TAB_CLST_MASK = 56;
constexpr std::size_t W60 = 60, W64 = 64, W68 = 68, W72 = 72, W76 = 76, W80 = 80, W84 = 84;
constexpr std::size_t TAB_UNITS = 88, W90 = 90, ZERO_TABLES = 92, ZERO_TABLES_SIZE = 64;
constexpr std::size_t B156 = 156, B157 = 157, B158 = 158, B159 = 159, W160 = 160, W162 = 162;
constexpr std::size_t W164 = 164, W168 = 168, W172 = 172, W176 = 176;
constexpr std::size_t B180 = 180, B181 = 181, B182 = 182, B183 = 183, B184_S = 184, B185 = 185;
constexpr std::size_t B186 = 186, B187 = 187, DATA_CLST_BYTES = 188, TAB_CLST_BYTES = 190;
constexpr std::size_t W192 = 192, W196 = 196, W198 = 198, W200 = 200, W202 = 202, W204 = 204, W206 = 206;
constexpr std::size_t B208 = 208, B209 = 209, W210 = 210, SLC_PAGES = 212, WEAR_THRESHOLD = 214;
constexpr std::size_t W216 = 216, W218 = 218, W220 = 220, W224 = 224, W228 = 228, W230 = 230;
constexpr std::size_t E = 232, E2 = 234, B236 = 236, B237 = 237, B238 = 238, B239 = 239;
constexpr std::size_t TAB_ZONE_END = 240;     // 16 x u32 by slot: end block / P
constexpr std::size_t LAST_DIRECT_BLK = 304;  // (NB - 1) / P
constexpr std::size_t MAX_CACHE_END = 308;    // largest cache-zone end / P
constexpr std::size_t CACHE_END = 312;        // 16 x u32
constexpr std::size_t DWA_LAST = 376;         // 16 x u32
constexpr std::size_t MAX_DWA_END = 440;
constexpr std::size_t CACHE_THRESHOLD = 444;  // 16 x u32
constexpr std::size_t LUN_PAGES = 508;        // 16 x u32
constexpr std::size_t DWA_GOOD = 572;         // 16 x u16
constexpr std::size_t CACHE_GOOD = 604;       // 16 x u16
constexpr std::size_t GOOD_BLKS = 636;        // 16 x u16
constexpr std::size_t W668 = 668, W672 = 672, B674 = 674, B675 = 675;
constexpr std::size_t WEAR_CLASS_DAT = 676, WEAR_CLASS_TAB = 678, WEAR_CLASS_CACHE = 680;
constexpr std::size_t B682 = 682, DWA_CFG_EN = 683, DWA_SIZE = 684, B688 = 688, W690 = 690;
constexpr std::size_t SECTOR_BITS = 692, W696 = 696;
constexpr std::size_t GROUP_CNT = 700, GROUP_FIRST = 704, LAST_GROUP_CNT = 708, GROUP_SIZE = 709;
constexpr std::size_t FIRST_CACHE_GOOD = 710, GROUP_NUM = 712, B713 = 713, B714 = 714, B715 = 715;
constexpr std::size_t CH_PER_DIE = 716, PLANE_BITS = 720, B724 = 724, PAGE_BITS = 725;
constexpr std::size_t CACHE_FREE_TH = 726, TLC_FREE_TH = 727, B728 = 728, B729 = 729, W730 = 730;
constexpr std::size_t DIE_LAYOUT = 732, DIE_LAYOUT_CNT = 734, DIE_LAYOUT_FLAGS = 735;
constexpr std::size_t K2_MARK = 737, W738 = 738, DIE_TABLE = 740, DIE_TABLE_SIZE = 16;
static_assert(DIE_TABLE + DIE_TABLE_SIZE == GEOMETRY_SIZE);
}  // namespace Geo
constexpr std::size_t TAB_ZONE_END = GEOMETRY + Geo::TAB_ZONE_END;    // 6600
constexpr std::size_t MAX_CACHE_END = GEOMETRY + Geo::MAX_CACHE_END;  // 6668

// Flash-driver block: descriptor table bytes as the part classes fill them.
namespace Fdl {
constexpr std::size_t CHANNELS = 0x190;
constexpr std::size_t CES_PER_CH = 0x191;
constexpr std::size_t LUNS_PER_CE = 0x192;
constexpr std::size_t LUNS_PER_CH = 0x193;
constexpr std::size_t LUN_TOTAL = 0x194;
constexpr std::size_t PLANES = 0x195;
constexpr std::size_t BLOCK_LIMIT = 0x1A4;      // u16
constexpr std::size_t RUNTIME_CH = 0x244;       // 4 physical channels by logical channel
constexpr std::size_t RUNTIME_CE = 0x248;       // 4 CEs for each of physical channels 0-3
constexpr std::size_t CPM_TRX_CLK_PERIOD = 228;
constexpr std::size_t CPM_TRX_CLK_SOUR_SEL = 244;
constexpr std::size_t VDT_LEVEL = 361;
constexpr std::size_t PAD_FLASH_ODT = 362;
constexpr std::size_t FLASH_DIFF_SIGNAL_EN = 363;
constexpr std::size_t BLKS_PER_LUN_SRC = 420;   // u16
constexpr std::size_t BLKS_PER_TARGET = 432;    // u16
constexpr std::size_t BLKS_PER_TARGET_P2 = 434; // u16
constexpr std::size_t RETRY_SVALUE = 578;       // u16
constexpr std::size_t RDT_PRO_CACHE_EN = 756;
constexpr std::size_t SNAP_READ_EN = 758;
constexpr std::size_t RDT_IGNOR_PRO_STS_EN = 759;
}  // namespace Fdl
constexpr std::size_t FDL_CHANNELS = FDL_BLOCK + Fdl::CHANNELS;        // 7844
constexpr std::size_t FDL_CES_PER_CH = FDL_BLOCK + Fdl::CES_PER_CH;    // 7845
constexpr std::size_t FDL_LUNS_PER_CE = FDL_BLOCK + Fdl::LUNS_PER_CE;  // 7846
constexpr std::size_t FDL_LUNS_PER_CH = FDL_BLOCK + Fdl::LUNS_PER_CH;  // 7847
constexpr std::size_t FDL_LUN_TOTAL = FDL_BLOCK + Fdl::LUN_TOTAL;      // 7848
constexpr std::size_t FDL_PLANES = FDL_BLOCK + Fdl::PLANES;            // 7849
constexpr std::size_t FDL_BLOCK_LIMIT = FDL_BLOCK + Fdl::BLOCK_LIMIT;  // 7864
constexpr std::size_t RUNTIME_CH = FDL_BLOCK + Fdl::RUNTIME_CH;        // 8024
constexpr std::size_t RUNTIME_CE = FDL_BLOCK + Fdl::RUNTIME_CE;        // 8028 + 4 x channel
}  // namespace UdpG3

namespace UdpG0 {
constexpr std::size_t SIZE = 1024;
constexpr std::size_t USER_CAP = 0;       // u32 sectors - 2048
constexpr std::size_t EXTERN_CAP = 8;     // u16 2048
constexpr std::size_t SMART_C7 = 12;
constexpr std::size_t TEMP_MODE = 13;
constexpr std::size_t TEMPERATURE = 14;
constexpr std::size_t SMART_C3 = 15;
constexpr std::size_t PHY_XCFGD = 16;     // 4 x u32
constexpr std::size_t PHY_XCFGA = 32;     // 4 x u32
constexpr std::size_t USABLE_BLKS = 48;   // u16
constexpr std::size_t SMART_C4 = 56;
constexpr std::size_t SMART_C5 = 57;
constexpr std::size_t SMART_C6 = 58;
constexpr std::size_t SMART_05 = 59;
constexpr std::size_t VENDOR_PARAM0 = 60;
constexpr std::size_t SMART_A3 = 61;
constexpr std::size_t SMART_B5 = 62;
constexpr std::size_t SMART_B6 = 63;
constexpr std::size_t D2H = 64;           // u16
constexpr std::size_t BIND_MODE = 66;
constexpr std::size_t SCAN_MODE = 67;
constexpr std::size_t PHY_BISTCR = 68;    // u32
constexpr std::size_t SMART_A9 = 72;
constexpr std::size_t IDENTIFY = 512;
constexpr std::size_t IDENTIFY_SIZE = 512;
}  // namespace UdpG0

// A fixed-size byte image with little-endian access at byte offsets.
template <std::size_t N>
struct UDP_BYTE_IMAGE {
    std::array<BYTE, N> bytes{};

    BYTE Byte(std::size_t ofs) const { return bytes[ofs]; }
    WORD Word(std::size_t ofs) const { return fdltable::GetU16(bytes.data(), ofs); }
    DWORD DWord(std::size_t ofs) const { return fdltable::GetU32(bytes.data(), ofs); }
    void SetByte(std::size_t ofs, BYTE v) { bytes[ofs] = v; }
    void SetWord(std::size_t ofs, WORD v) { fdltable::PutU16(bytes.data(), ofs, v); }
    void SetDWord(std::size_t ofs, DWORD v) { fdltable::PutU32(bytes.data(), ofs, v); }
    void Fill(std::size_t ofs, std::size_t len, BYTE v) { std::fill_n(bytes.begin() + ofs, len, v); }
};

// The G3 image. Readers fill it from a drive or a file and read it through
// the accessors; it holds no pointer.
struct UNIVERSAL_DISK_PARAM_T : UDP_BYTE_IMAGE<UdpG3::SIZE> {};
struct T_G0_UDP : UDP_BYTE_IMAGE<UdpG0::SIZE> {};
static_assert(sizeof(UNIVERSAL_DISK_PARAM_T) == UdpG3::SIZE);
static_assert(sizeof(T_G0_UDP) == UdpG0::SIZE);

// XOR of the u32 words of header bytes 4-383 and of bytes 5592 to the end;
// the LDPC matrix is not covered.
DWORD CalcUdpChecksum(const UNIVERSAL_DISK_PARAM_T& udp);
// Stores the checksum at offset 0; the last thing done to a built image.
void SetUdpChecksum(UNIVERSAL_DISK_PARAM_T& udp);
bool IsUdpChecksumValid(const UNIVERSAL_DISK_PARAM_T& udp);

// ---- fields other parts read ----

// The first seven tag characters are "TarqUDP".
bool IsUdpTagValid(const UNIVERSAL_DISK_PARAM_T& udp);
// The version text: up to its first NUL, never past the 24-byte field.
std::string GetUdpVersionText(const UNIVERSAL_DISK_PARAM_T& udp);
// Bytes 256-363 are all 0xFF, as every image this station builds has them.
bool IsUdpFfAreaBlank(const UNIVERSAL_DISK_PARAM_T& udp);

// Zone block-count words: word 0 (the bad-block count) at 44, words 1 + 2 + 3
// at 148, word 4 at 152.
inline DWORD GetUdpZoneBadBlkCnt(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::Hdr::ZONE_WORD0); }
inline DWORD GetUdpZoneWords123(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::Hdr::ZONE_WORDS123); }
inline DWORD GetUdpZoneWord4(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::Hdr::ZONE_WORD4); }

// One physical slot's table-block entry of the header (map A) or block map B.
struct UDP_TAB_BLK_ENTRY {
    WORD wEraseCnt;  // 0xFFFF = unknown or absent
    WORD wAddr;      // LUN x p2(NB) + block
    WORD wPage;      // the entry's third value
    bool Present() const { return wAddr != 0xFFFF; }
};
UDP_TAB_BLK_ENTRY GetUdpTabBlkEntryA(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t slot);
UDP_TAB_BLK_ENTRY GetUdpTabBlkEntryB(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t slot);
// The used algorithm block of slot (lc, ll): its erase count and its first
// page row (block x REAL_PAGE_OF_BLOCK). The row is a row, not a table index.
inline WORD GetUdpAlgBlkEraseCnt(const UNIVERSAL_DISK_PARAM_T& u, std::size_t slot) {
    return u.Word(UdpG3::Hdr::ALG_BLK_ERASE_CNT + 2 * slot);
}
inline WORD GetUdpAlgBlkFirstRow(const UNIVERSAL_DISK_PARAM_T& u, std::size_t slot) {
    return u.Word(UdpG3::Hdr::ALG_BLK_FIRST_ROW + 2 * slot);
}
inline DWORD GetUdpSecCap(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::Hdr::SEC_CAP); }
inline DWORD GetUdpUserCap(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::Hdr::USER_CAP); }
inline BYTE GetUdpPlaneCnt(const UNIVERSAL_DISK_PARAM_T& u) { return u.Byte(UdpG3::Hdr::PLANES); }

// The bind record's virtual group count (extra blocks per plane): non-zero
// exactly when a bind map exists.
inline DWORD GetUdpVirtualGroupCnt(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::VIRTUAL_GROUP_CNT); }
// Last table-zone block of slot (lc, ll), counted per plane.
inline DWORD GetUdpTabZoneEnd(const UNIVERSAL_DISK_PARAM_T& u, std::size_t slot) {
    return u.DWord(UdpG3::TAB_ZONE_END + 4 * slot);
}
inline DWORD GetUdpMaxCacheEnd(const UNIVERSAL_DISK_PARAM_T& u) { return u.DWord(UdpG3::MAX_CACHE_END); }

// The flash-driver block's topology bytes.
struct UDP_FDL_TOPOLOGY {
    BYTE byChannels, byCesPerCh, byLunsPerCe, byLunsPerCh, byLunTotal, byPlanes;
    WORD wBlockLimit;
};
UDP_FDL_TOPOLOGY GetUdpFdlTopology(const UNIVERSAL_DISK_PARAM_T& udp);
// Runtime channel list: the physical channel of logical channel i (i < 4),
// 0xFF for none; and the four CEs of physical channel ch (ch < 4).
inline BYTE GetUdpRuntimeCh(const UNIVERSAL_DISK_PARAM_T& u, std::size_t i) { return u.Byte(UdpG3::RUNTIME_CH + i); }
inline BYTE GetUdpRuntimeCe(const UNIVERSAL_DISK_PARAM_T& u, std::size_t ch, std::size_t k) {
    return u.Byte(UdpG3::RUNTIME_CE + 4 * ch + k);
}

// Masks and shifts of the table address as the geometry region carries them.
TAB_ADDR_FORMAT GetUdpTabAddrFormat(const UNIVERSAL_DISK_PARAM_T& udp);
inline TAB_ADDR_FIELDS SplitTabAddr(const UNIVERSAL_DISK_PARAM_T& udp, DWORD addr) {
    return SplitTabAddr(GetUdpTabAddrFormat(udp), addr);
}
