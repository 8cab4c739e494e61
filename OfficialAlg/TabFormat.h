// The algorithm tables as the firmware reads them from the table zone: the
// cluster record the table builder produces, the user-data tag header, the
// table kinds and their tag bases, and the byte layouts of the index (1 KB and
// 2 KB clusters), its two counter records and the super index. Every layout
// is a byte image with named offsets; fields are little-endian
// (common/LeBytes.h). Bit n of a bit table is bit n % 8 of byte n / 8.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

// Table kinds (the ids of the system's table-name list).
enum : DWORD {
    TAB_KIND_FIRST = 11,
    TAB_KIND_CS = 11,
    TAB_KIND_WEAR = 12,
    TAB_KIND_BITMAP = 13,
    TAB_KIND_CS_INDEX = 14,
    TAB_KIND_WEAR_INDEX = 15,
    TAB_KIND_TZ_WEAR = 16,
    TAB_KIND_TZ_COUNTER = 17,  // embedded in the 2 KB index, never a cluster of its own
    TAB_KIND_DZ_COUNTER = 18,  // likewise
    TAB_KIND_INDEX = 19,
    TAB_KIND_SUPER_INDEX = 20,
    TAB_KIND_BIND_MAP = 21,
    TAB_KIND_DZ_WEAR_BACKUP = 22,
    TAB_KIND_TZ_WEAR_BACKUP = 23,
    TAB_KIND_TZ_WEAR_BACKUP_INDEX = 24,
    TAB_KIND_VMC = 25,
    TAB_KIND_LAST = 25,
};

constexpr DWORD SUPER_INDEX_CLST_LEN = 80;
constexpr DWORD TAB_CLST_SECTORS_1K = 2;
constexpr DWORD TAB_CLST_SECTORS_2K = 4;

// Tag base of a kind for S-sector table clusters: the 1 KB column for S = 2,
// the 2 KB column for any other S (only the index refuses other sizes).
// None for kinds whose tag is not a fixed base (the bind map's comes from the
// map itself; 17 and 18 are never clusters).
std::optional<DWORD> GetTabTagBase(DWORD kind, DWORD sectors);

// One cluster as the builder hands it to the placement: the cluster's bytes
// (pre-filled 0xFF, then the content), its user data (TABZONE_USER_DATA_LEN
// bytes) and whether it must start on a fresh page.
struct TAB_CLST {
    DWORD kind = 0;
    std::vector<BYTE> data;
    std::vector<BYTE> userData;
    bool newPage = false;
};

// The 64-byte header a cluster's user data is cut from: u32 tag, then zeros.
namespace TagHeader {
constexpr std::size_t SIZE = 64;
constexpr std::size_t TAG = 0;
}  // namespace TagHeader

// userDataLen bytes (at most 64 come from the header, any beyond stay 0xFF).
std::vector<BYTE> MakeTabUserData(DWORD tag, std::size_t userDataLen);
// A cluster of clusterBytes bytes: 0xFF, then len bytes of src (len is cut
// to the cluster), user data from the tag.
TAB_CLST MakeTabClst(DWORD kind, DWORD tag, const BYTE* src, std::size_t len, std::size_t clusterBytes,
                     std::size_t userDataLen, bool newPage);
// The tag a cluster's user data carries (0xFFFFFFFF when it has fewer than 4 bytes).
DWORD GetTabClstTag(const std::vector<BYTE>& userData);

// The zone block entry both counter records hold per LUN (88 bytes).
namespace ZoneBlkEntry {
constexpr std::size_t SIZE = 88;
constexpr std::size_t FREE_CNT = 0;     // u8
constexpr std::size_t WASTE_CNT = 1;    // u8
constexpr std::size_t TOTAL_CNT = 3;    // u8
constexpr std::size_t FREE_BLKS = 4;    // u16[12], block / plane count
constexpr std::size_t WASTE_BLKS = 28;  // u16[8]
constexpr std::size_t FREE_EC = 44;     // u16[12]
constexpr std::size_t WASTE_EC = 68;    // u16[8]
constexpr std::size_t FREE_MAX = 12;
constexpr std::size_t WASTE_MAX = 8;
constexpr std::size_t ENTRIES = 16;     // logical channel x 4 + logical LUN
constexpr std::size_t LUNS_PER_CH = 4;
}  // namespace ZoneBlkEntry

// Table-zone counter record (inside the 2 KB index).
namespace TzCounter {
constexpr std::size_t SIZE = 1872;
constexpr DWORD MAGIC_VAL = 0xDDDDDDDD;
constexpr std::size_t MAGIC = 0;
constexpr std::size_t FF_WORDS_A = 8;     // u16[16] 0xFFFF
constexpr std::size_t ZERO_WORDS = 40;    // u16[16] 0
constexpr std::size_t FF_WORDS_B = 72;    // u16[16] 0xFFFF
constexpr std::size_t ENTRIES = 196;      // 16 zone block entries
constexpr std::size_t CONST_2048 = 1732;  // u32
constexpr std::size_t TAIL_FF = 1804;     // 68 bytes 0xFF
constexpr std::size_t TAIL_FF_LEN = 68;
constexpr std::size_t TAIL_ZERO = 1868;   // u8 0 inside the tail
}  // namespace TzCounter

// Data-zone counter record (inside the 2 KB index).
namespace DzCounter {
constexpr std::size_t SIZE = 25008;
constexpr DWORD MAGIC_VAL = 0xCCCCCCCC;
constexpr std::size_t MAGIC = 0;
constexpr std::size_t FF_DWORDS = 0x20;         // u32[144] 0xFFFFFFFF
constexpr std::size_t FF_BYTE_WORDS = 0x4A0;    // u16[144] 0x00FF
constexpr std::size_t FF_BYTE_WORD = 0x654;     // u16 0x00FF
constexpr std::size_t DESCRIPTORS = 0x2E60;     // 5 x 32 bytes
constexpr std::size_t GROUP_DESCRIPTORS = 0x2F00;  // 4 x 32 bytes
constexpr std::size_t DESCRIPTOR_LEN = 32;
constexpr std::size_t DESC_ROW = 0x17;          // u8 in a descriptor
constexpr std::size_t FF_BYTES = 0x3094;        // u8[72] 0xFF
constexpr std::size_t FF_PAIRS = 0x30DC;        // 72 x {u32, u32} 0xFFFFFFFF
constexpr std::size_t OUTSIDE_CACHE = 0x339C;   // u16[16]
constexpr std::size_t CACHE_ENTRIES = 0x33BC;   // 16 zone block entries
constexpr std::size_t FF_WORDS_A = 0x393C;      // u16[16] 0xFFFF
constexpr std::size_t FF_WORDS_B = 0x397C;      // u16[16] 0xFFFF
constexpr std::size_t ONE_BYTE = 0x39F4;        // u8 1
constexpr std::size_t SLC_PAGES = 0x39F6;       // u16 planes x SLC_PAGE_OF_BLOCK
constexpr std::size_t RESERVED_ENTRIES = 0x39F8;  // 16 zone block entries
constexpr std::size_t FF_WORDS_C = 0x3F78;      // u16[16] 0xFFFF
constexpr std::size_t FF_WORDS_D = 0x3FB8;      // u16[16] 0xFFFF
constexpr std::size_t CONST_0102 = 0x402F;      // u16 0x0102
constexpr std::size_t USE_PAGES = 0x4032;       // u16 planes x ALG_USE_PAGE_OF_BLK
constexpr std::size_t CONST_2048 = 0x40B4;      // u32
constexpr std::size_t CONST_256 = 0x4138;       // u32
constexpr std::size_t TAIL_FF = 0x4180;         // 68 bytes 0xFF
constexpr std::size_t TAIL_ZERO = 0x41C0;       // u8 0 inside the tail
}  // namespace DzCounter

// The 2 KB index (4-sector table clusters).
namespace Index2K {
constexpr std::size_t SIZE = 0x8000;
constexpr DWORD MAGIC_VAL = 0xBBBBBBBB;
constexpr std::size_t MAGIC = 0;
constexpr std::size_t VERSION = 4;              // u32 1
constexpr std::size_t CS_INDEX = 0x808;         // u32[48]: positions 0 to 47
constexpr std::size_t CS_INDEX_MAX = 47;        // the last position
constexpr std::size_t CS_INDEX_ROOM = CS_INDEX_MAX + 1;
constexpr std::size_t WEAR_INDEX = 0x8C8;       // u32[1]
constexpr std::size_t WEAR_INDEX_MAX = 1;
constexpr std::size_t TZWB_INDEX = 0x8E8;       // u32[2]
constexpr std::size_t TZWB_INDEX_MAX = 2;
constexpr std::size_t BITMAP = 0x8F0;           // u32[320]
constexpr std::size_t BITMAP_MAX = 320;
constexpr std::size_t TZ_WEAR = 0xDF0;          // u32[32]
constexpr std::size_t TZ_WEAR_MAX = 32;
constexpr std::size_t DZ_WEAR_BACKUP = 0xE70;   // u32[32]
constexpr std::size_t DZ_WEAR_BACKUP_MAX = 32;
constexpr std::size_t FF_WORDS_A = 0xEF8;       // u16[16] 0xFFFF
constexpr std::size_t ZERO_WORDS = 0xF18;       // u16[16] 0
constexpr std::size_t FF_WORDS_B = 0xF38;       // u16[16] 0xFFFF
constexpr std::size_t ONE_BYTE = 0xFB0;         // u8 1
constexpr std::size_t SLC_PAGES = 0xFB2;        // u16 planes x SLC_PAGE_OF_BLOCK
constexpr std::size_t TAB2_BLKS = 0xFB4;        // 40 x {u8 ch, u8 LUN, u16 group}
constexpr std::size_t TAB2_BLK_CNT = 0x1054;    // u8
constexpr std::size_t LUN_CODE = 0x1055;        // u8
constexpr std::size_t ZERO_AREA = 0x1058;       // 80 bytes 0
constexpr std::size_t SUPER_EC = 0x112C;        // u16[64]
constexpr std::size_t SUPER_EC_MAX = 64;
constexpr std::size_t ONE_BYTE_B = 0x148E;      // u8 1
constexpr std::size_t SEQUENCE = 0x14A0;        // u64
constexpr std::size_t TZ_COUNTER = 0x14A8;      // TzCounter
constexpr std::size_t DZ_COUNTER = 0x1BF8;      // DzCounter
constexpr std::size_t RUNTIME = 0x7DA8;         // up to RUNTIME_END: zero but for the keeps below
constexpr std::size_t RUNTIME_END = 0x7F04;
constexpr std::size_t RUNTIME_FF_DWORD = 0x7DDC;  // u32 0xFFFFFFFF
// Words the drive's firmware keeps in the run-time area (0 as written):
// the table-zone wear-table index, the second wear-table index address and
// the save count.
constexpr std::size_t RT_TZ_WEAR_TAB = 0x7DCC;
constexpr std::size_t RT_WEAR_TAB2 = 0x7DD0;
constexpr std::size_t RT_SAVE_CNT = 0x7DD4;
constexpr std::size_t TAIL = 0x7F04;            // u32 0xFEDCBA98
constexpr DWORD TAIL_VAL = 0xFEDCBA98;
}  // namespace Index2K
static_assert(Index2K::TZ_COUNTER + TzCounter::SIZE == Index2K::DZ_COUNTER);
static_assert(Index2K::DZ_COUNTER + DzCounter::SIZE == Index2K::RUNTIME);
static_assert(Index2K::RUNTIME <= Index2K::RT_TZ_WEAR_TAB && Index2K::RT_SAVE_CNT + 4 <= Index2K::RUNTIME_FF_DWORD);
static_assert(Index2K::CS_INDEX + 4 * Index2K::CS_INDEX_ROOM == Index2K::WEAR_INDEX);

// The 1 KB index (2-sector table clusters).
namespace Index1K {
constexpr std::size_t SIZE = 0x4000;
constexpr std::size_t CS_INDEX = 0x1EC8;        // u32[64]
constexpr std::size_t CS_INDEX_ROOM = 64;
constexpr std::size_t CS_INDEX_MAX = 48;
constexpr std::size_t WEAR_INDEX = 0x1FC8;      // u32[16]
constexpr std::size_t WEAR_INDEX_ROOM = 16;
constexpr std::size_t BITMAP = 0x2008;          // u32[576]
constexpr std::size_t BITMAP_ROOM = 576;
constexpr std::size_t BITMAP_MAX = 320;
constexpr std::size_t DZ_COUNTER_ADDR = 0x2908; // u32[64], stays 0xFF
constexpr std::size_t TZ_COUNTER_ADDR = 0x2A08; // u32[64], stays 0xFF
constexpr std::size_t FF_WORDS_A = 0x2B08;      // u16[16] 0xFFFF
constexpr std::size_t ZERO_WORDS = 0x2B28;      // u16[16] 0
constexpr std::size_t FF_WORDS_B = 0x2B48;      // u16[16] 0xFFFF
constexpr std::size_t TAB2_BLKS = 0x2BC4;       // 40 x 4 bytes
constexpr std::size_t TAB2_BLK_CNT = 0x2C64;    // u8
constexpr std::size_t LUN_CODE = 0x2C65;        // u8
constexpr std::size_t TAB2_EC = 0x2C68;         // u16[40]
constexpr std::size_t ZERO_AREA = 0x2CB8;       // 128 bytes 0
constexpr std::size_t ONE_BYTE = 0x301A;        // u8 1
}  // namespace Index1K
static_assert(Index1K::CS_INDEX + 4 * Index1K::CS_INDEX_ROOM == Index1K::WEAR_INDEX);
static_assert(Index1K::BITMAP + 4 * Index1K::BITMAP_ROOM == Index1K::DZ_COUNTER_ADDR);

// Shared by both index layouts.
namespace IndexCommon {
constexpr std::size_t MAGIC = 0;
constexpr DWORD MAGIC_VAL = 0xBBBBBBBB;
constexpr std::size_t VERSION = 4;
constexpr std::size_t TAB2_BLK_ROOM = 40;
constexpr std::size_t TAB2_BLK_LEN = 4;  // u8 logical channel, u8 logical LUN, u16 block group
constexpr BYTE LUN_CODE_16 = 20;          // 16 enabled LUNs
}  // namespace IndexCommon

// The super index (80 bytes).
namespace SuperIndex {
constexpr std::size_t SIZE = 80;
constexpr DWORD MAGIC_VAL = 0xAAAAAAAA;
constexpr std::size_t MAGIC = 0;
constexpr std::size_t SIX = 4;          // u32 6
constexpr std::size_t EIGHT = 8;        // u32 8
constexpr std::size_t ONE = 12;         // u8 1
constexpr std::size_t LAST_PAGE = 16;   // u16
constexpr std::size_t FIRST_LUN = 18;   // u8
constexpr std::size_t INDEX_BLKS = 24;  // u16[4]
constexpr std::size_t INDEX_EC = 32;    // u16[4]
constexpr std::size_t SPARE_BLKS = 44;  // u16[4]
constexpr std::size_t SPARE_EC = 52;    // u16[4]
constexpr std::size_t CHANNELS = 4;
}  // namespace SuperIndex
static_assert(SuperIndex::SIZE == SUPER_INDEX_CLST_LEN);

// The image's sequence field: the caller's value plus 2 with bit 0 cleared;
// 0 for 0 and for all ones.
inline ULONGLONG IndexSequence(ULONGLONG v) { return (v == 0 || v == ~0ULL) ? 0 : ((v + 2) & ~1ULL); }
