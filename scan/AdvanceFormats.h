// The byte images of the advance data that the station keeps on the drive
// for every enabled channel/CE: the 10-byte header of an encoded item, the
// unit summary, the page records and their page-list record, the index
// record a reader finds the unit by, and the per-channel/CE advance record.
// Each is a fixed layout with named offsets (little-endian) and an encoder
// and a decoder; the decoders take bytes from a drive and refuse what does
// not fit before copying anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

namespace adv {

// The record type of the RDT information blocks the advance record carries.
using RdtInfoList = scan::RdtRecordTable;
using RdtInfoEntry = RdtInfoList::value_type::value_type;
// One channel/CE's per-block table: its byte length and the bytes.
struct BlockTableEntry {
    DWORD dwLen = 0;
    std::vector<BYTE> data;
};
// Per channel, per CE.
using BlockTableList = std::vector<std::vector<BlockTableEntry>>;

// Entry types of a unit, and the request kinds of its structures.
enum : BYTE {
    TYPE_DEV_BLOCK = 140,    // the record's 512-byte block
    TYPE_CE_BLOCK = 141,     // the CE's 64-byte block
    TYPE_LUN_CHAR = 142,     // per LUN 504 bytes and their hash
    TYPE_PLANE_REC = 150,    // per LUN the plane records and the LUN state
    TYPE_BLK_BYTES = 152,    // per LUN per block: its page bytes
    TYPE_BLK_STATUS = 153,   // per LUN per block: its status byte
    TYPE_BAD_COLUMNS = 154,  // per LUN: header and per-plane bad columns
    TYPE_LUN_BLOB = 155,     // per LUN: its own buffer
    TYPE_PAGE_MAPS = 156,    // per LUN: header and per-plane page maps (0 / 0xFF)
    TYPE_PLANE_BYTES = 157,  // per LUN: header and per-plane byte lists
    TYPE_KB_LISTS = 158,     // per LUN: header and per-plane 32-bit lists
    TYPE_SUMMARY = 159,
    TYPE_RECORD = 166,       // the channel/CE's advance record
};
enum : DWORD {
    KIND_INDEX = 160,
    KIND_PAGE_LIST = 161,
    KIND_PAGE_REC_LIST = 162,
    KIND_OTHER = 163,
    KIND_OPTIONAL = 164,
};

// The version the advance record is tagged with.
inline constexpr char kVersion[] = "V02.000";
constexpr std::size_t VERSION_LEN = 8;

// ---- Encoded item header ---------------------------------------------------
namespace ItemHdr {
constexpr std::size_t SIZE = 10;
constexpr std::size_t PLAIN_LEN = 0;   // u32 bytes before compression
constexpr std::size_t STORED_LEN = 4;  // u32 payload as stored (packed block or plain)
constexpr std::size_t SEED = 8;        // u16 first scrambler seed index
}  // namespace ItemHdr
struct ItemHeader {
    DWORD plainLen = 0;
    DWORD storedLen = 0;
    WORD seed = 0;
};
void EncodeItemHeader(const ItemHeader& h, BYTE* out);
ItemHeader DecodeItemHeader(const BYTE* in);

// ---- Unit summary (type 159) -----------------------------------------------
namespace Summary {
constexpr std::size_t SIZE = 64;
constexpr std::size_t MAGIC_A = 0;   // 2 x u32
constexpr std::size_t PAGES = 8;     // u8 per type 150 .. 158
constexpr std::size_t PAGES_NUM = 9;
constexpr std::size_t THRESHOLD = 17;
constexpr std::size_t MAGIC_B = 52;  // 2 x u32
constexpr std::size_t XOR = 60;
constexpr DWORD kMagicA[2] = {0x1620CDAB, 0x36112712};
constexpr DWORD kMagicB[2] = {0x1620BDAC, 0x66552712};
}  // namespace Summary
struct UnitSummary {
    std::array<BYTE, Summary::PAGES_NUM> pages{};  // pages of type 150 + i (low byte)
    BYTE threshold = 0;
};
std::array<BYTE, Summary::SIZE> EncodeSummary(const UnitSummary& s);
// Both magics and the XOR dword must hold; len must be the summary's size.
std::optional<UnitSummary> DecodeSummary(const BYTE* in, std::size_t len);

// ---- Page record -----------------------------------------------------------
namespace PageRec {
constexpr std::size_t SIZE = 32;
constexpr std::size_t MAGIC = 0;   // 2 x u32
constexpr std::size_t PAGES = 8;   // u16 pages of the entry
constexpr std::size_t TYPE = 10;
constexpr std::size_t INDEX = 11;  // u16 page index within the entry
constexpr std::size_t ROW = 13;    // u32
constexpr std::size_t BYTES = 17;  // u32 encoded bytes in this page
constexpr std::size_t XOR = 28;
constexpr DWORD kMagic[2] = {0x1620ADCA, 0x88771005};
}  // namespace PageRec
struct PageRecord {
    WORD pages = 0;
    BYTE type = 0;
    WORD index = 0;
    DWORD row = 0;
    DWORD bytes = 0;
    bool operator==(const PageRecord&) const = default;
};
std::array<BYTE, PageRec::SIZE> EncodePageRecord(const PageRecord& r);
// The magic and the XOR dword of bytes 0-27 must hold.
std::optional<PageRecord> DecodePageRecord(const BYTE* in);

// ---- Page-list record ------------------------------------------------------
namespace PageList {
constexpr std::size_t SIZE = 136;
constexpr std::size_t COUNT = 0;     // u8 rows of the page-record list
constexpr std::size_t ROWS = 4;      // 32 x u32
constexpr std::size_t MAX_ROWS = 32;
constexpr std::size_t ENC_LEN = 132;  // u32 encoded length of the page-record list
}  // namespace PageList
struct PageListRecord {
    std::vector<DWORD> rows;
    DWORD encodedLen = 0;
};
// False when there are more rows than the record holds.
bool EncodePageList(const PageListRecord& r, std::array<BYTE, PageList::SIZE>& out);
// A count above 32 is refused.
std::optional<PageListRecord> DecodePageList(const BYTE* in, std::size_t len);

// ---- Index record ----------------------------------------------------------
namespace Index {
constexpr std::size_t SIZE = 128;
constexpr std::size_t MAGIC = 0;         // 2 x u32 (written, not checked by readers)
constexpr std::size_t KEY = 8;           // u16 unit key
constexpr std::size_t WRITE_WORD = 10;   // u32 table-write word
constexpr std::size_t CODER_WORD = 14;   // u16 low half of the coder's fifth word
constexpr std::size_t CODEWORD = 16;     // u16 C
constexpr std::size_t PARITY = 18;       // u16 P
constexpr std::size_t EXTRA_SLOTS = 20;  // 4 slots of the extra block
constexpr std::size_t SECOND_SLOTS = 52; // 4 slots of the second optional item
constexpr std::size_t LIST_SLOTS = 84;   // 4 slots of the page-list copies
constexpr std::size_t SLOT_SIZE = 8;     // u32 row, u16 0, u16 encoded length
constexpr std::size_t SLOT_NUM = 4;
constexpr std::size_t CAPACITY = 116;    // u32 K
constexpr std::size_t MODE = 120;        // 1 TLC unit, 0 SLC unit
constexpr std::size_t XOR = 124;
constexpr DWORD kMagic[2] = {0x1620CEAD, 0x66551005};
}  // namespace Index
struct IndexSlot {
    DWORD row = 0;
    WORD encodedLen = 0;
    bool operator==(const IndexSlot&) const = default;
};
struct IndexRecord {
    WORD key = 0;
    DWORD writeWord = 0;
    WORD coderWord = 0;
    WORD codeword = 0;
    WORD parity = 0;
    std::array<IndexSlot, Index::SLOT_NUM> extra{};
    std::array<IndexSlot, Index::SLOT_NUM> second{};
    std::array<IndexSlot, Index::SLOT_NUM> pageLists{};
    DWORD capacity = 0;
    BYTE mode = 0;
};
std::array<BYTE, Index::SIZE> EncodeIndex(const IndexRecord& r);
// The XOR dword of bytes 0-123 and the mode byte must hold.
std::optional<IndexRecord> DecodeIndex(const BYTE* in, std::size_t len, BYTE expectedMode);

// The table-write word of the extra flag byte, DMA length, bad-column flag and flag.
constexpr DWORD MakeWriteWord(BYTE extra, WORD dmaLen, bool badCol, bool flag) {
    return static_cast<DWORD>(extra) | ((static_cast<DWORD>(dmaLen) & 0xFFF) << 12) | (badCol ? 1u << 30 : 0u) |
           (flag ? 1u << 31 : 0u);
}
constexpr WORD WriteWordDmaLen(DWORD word) { return static_cast<WORD>((word >> 12) & 0xFFF); }
static_assert(MakeWriteWord(0, 1024, false, false) == 0x00400000);

// ---- Advance record --------------------------------------------------------
namespace Record {
constexpr std::size_t SLC_MAX_0 = 0;    // u32 new SLC maximum block of LUN 0
constexpr std::size_t SLC_MAX_1 = 4;    // LUN 1
constexpr std::size_t ENTRY_BYTES = 8;  // u32 bytes of the 6-byte entry list
constexpr std::size_t TRAIL_LEN = 12;   // u32 48
constexpr std::size_t LGWR_LOW = 16;
constexpr std::size_t LGWR_HIGH = 20;
constexpr std::size_t SLC_MAX_2 = 24;   // LUN 2
constexpr std::size_t SLC_MAX_3 = 28;   // LUN 3
constexpr std::size_t VERSION = 32;     // 8 bytes, zero-filled
constexpr std::size_t LEN_RDT = 40;
constexpr std::size_t LEN_BLK_TAB = 44;
constexpr std::size_t LEN_DISK = 48;
constexpr std::size_t LEN_PARAM_LOG = 52;
constexpr std::size_t DATA = 56;
constexpr std::size_t TRAIL_SIZE = 48;
constexpr std::size_t ENTRY_SIZE = 6;
constexpr std::size_t XOR_SIZE = 4;
constexpr std::array<std::size_t, 4> kSlcMax = {SLC_MAX_0, SLC_MAX_1, SLC_MAX_2, SLC_MAX_3};
}  // namespace Record
// One {u32, u16} value of the flow's entry list.
using Entry6 = std::array<BYTE, Record::ENTRY_SIZE>;

struct AdvanceRecord {
    std::array<DWORD, 4> slcMax{};
    DWORD lgWrLow = 0xFFFFFFFF;
    DWORD lgWrHigh = 0xFFFFFFFF;
    std::string version = kVersion;
    std::vector<BYTE> rdtInfo;
    std::vector<BYTE> blockTable;
    std::vector<BYTE> diskInfo;
    std::vector<BYTE> paramLog;
    std::vector<BYTE> entries;  // whole 6-byte entries
    std::array<BYTE, Record::TRAIL_SIZE> trail{};
};
// Padded to even length, the XOR dword of everything before it last.
std::vector<BYTE> EncodeRecord(const AdvanceRecord& r);
// Every length is checked against the record before anything is copied: the
// trailing block must be 48 bytes, the entry list whole entries, and the
// parts must lie inside the record before its XOR dword.
std::optional<AdvanceRecord> DecodeRecord(const BYTE* in, std::size_t len);
// Rewrites the trailing XOR dword of an encoded record.
void ResealRecord(std::vector<BYTE>& rec);
bool RecordXorHolds(const std::vector<BYTE>& rec);

}  // namespace adv
