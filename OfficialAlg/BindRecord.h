// The records kept between the zone plan and the table builder: the bind
// record (good blocks of broken plane groups bound into virtual plane groups
// above each LUN's real blocks, plus the LDPC matrix), written to the drive
// as table kind 21, and the records of the per-die table-block pools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

// Byte offsets of the stored bind map (little-endian).
namespace BindMap {
constexpr std::size_t SIZE = 13592;
constexpr std::size_t TAG = 0;                // u32 BIND_TAG
constexpr std::size_t VIRTUAL_GROUPS = 4;     // u16 virtual groups over all LUNs
constexpr std::size_t DIRECT_PER_PLANE = 6;   // u16 D = NB / P
constexpr std::size_t DIRECT_PAGES = 8;       // u32 P x D x REAL_PAGE_OF_BLOCK
constexpr std::size_t FIRST_POS = 12;         // 16 x u16, slot = logical channel x 4 + logical LUN
constexpr std::size_t BIND_LIST = 44;         // BIND_LIST_LEN x u16 physical blocks
constexpr std::size_t BIND_LIST_LEN = 2560;
constexpr std::size_t PLANE_BLKS = 5164;      // 16 x u16: D + the LUN's complete groups
constexpr std::size_t ADDR_MASK = 5196;       // u32
constexpr std::size_t HASH1 = 5208;           // u32 over bytes [0, HASH1)
constexpr std::size_t LDPC_TAG = 8376;        // u32 MATRIX_TAG
constexpr std::size_t MATRIX = 8380;
constexpr std::size_t MATRIX_LEN = 5208;
constexpr std::size_t HASH2 = 13588;          // u32 over bytes [LDPC_TAG, HASH2)
constexpr std::size_t SLOT_NUM = 16;
constexpr DWORD BIND_TAG = 0x4D424250;        // "PBBM"
constexpr DWORD MATRIX_TAG = 0x4350444C;      // "LDPC"
constexpr DWORD HASH_SEED = 5381;
constexpr WORD NONE = 0xFFFF;
}  // namespace BindMap

// The stored bind map as a byte image with typed access at its offsets.
struct T_BADBLK_BINDMAP_DATA {
    std::array<BYTE, BindMap::SIZE> bytes;

    WORD Word(std::size_t ofs) const { return LeLoad16(bytes.data(), ofs); }
    DWORD DWord(std::size_t ofs) const { return LeLoad32(bytes.data(), ofs); }
    void SetWord(std::size_t ofs, WORD v) { LeStore16(bytes.data(), ofs, v); }
    void SetDWord(std::size_t ofs, DWORD v) { LeStore32(bytes.data(), ofs, v); }
    // Word-indexed reads as the block helpers address the map.
    WORD FirstPos(std::size_t slot) const { return Word(BindMap::FIRST_POS + 2 * slot); }
    WORD BindEntry(std::size_t pos) const { return Word(BindMap::BIND_LIST + 2 * pos); }
    WORD DirectPerPlane() const { return Word(BindMap::DIRECT_PER_PLANE); }
};

// The bind record as COfficialAlg keeps it: the stored map, then the memory-only
// counters and the one-byte buffer the record owns.
struct STR_BIND_RECORD {
    T_BADBLK_BINDMAP_DATA map;
    DWORD dwVirtualGroupCnt = 0;  // the largest number of virtual groups of any LUN
    DWORD dwUnboundCnt = 0;       // good blocks of broken groups that stayed unbound
    std::vector<BYTE> owned;

    STR_BIND_RECORD();
};

// Map all 0xFF, both counters 0, a one-byte owned buffer.
void InitBindRecord(STR_BIND_RECORD& rec);

// One die's block: channel, CE, LUN (physical) and a block number or count.
struct LUN_ENTRY {
    BYTE byCh = 0;
    BYTE byCe = 0;
    BYTE byLun = 0;
    DWORD dwVal = 0;
    bool operator==(const LUN_ENTRY&) const = default;
};
static_assert(sizeof(LUN_ENTRY) == 8);

inline DWORD PackLunAddr(BYTE ch, BYTE ce, BYTE lun) {
    return static_cast<DWORD>(ch) | static_cast<DWORD>(ce) << 8 | static_cast<DWORD>(lun) << 16;
}
inline DWORD PackLunAddr(const LUN_ENTRY& e) { return PackLunAddr(e.byCh, e.byCe, e.byLun); }

constexpr std::size_t VBB_MAX_ENTRY = 64;
constexpr DWORD VBB_STATE_FREE = 10;

// A virtual big block: one block from each of up to 64 dies, handed out as a
// unit; the state is VBB_STATE_FREE or the table kind that took it.
struct STR_VIRTUAL_BIG_BLK {
    std::array<LUN_ENTRY, VBB_MAX_ENTRY> entries{};
    DWORD phyBlkNum = 0;
    DWORD state = VBB_STATE_FREE;
};
static_assert(sizeof(STR_VIRTUAL_BIG_BLK) == 520);

// The pools of table-zone blocks and what has been handed out of them.
struct STR_DIE_BLK_ALLOC {
    std::vector<STR_VIRTUAL_BIG_BLK> bigBlks;
    std::vector<STR_VIRTUAL_BIG_BLK> smallBlks;
    std::vector<STR_VIRTUAL_BIG_BLK> singleBlks;
    std::vector<LUN_ENTRY> takenTabBlks;
    std::vector<LUN_ENTRY> furtherBlks;
    std::vector<LUN_ENTRY> takenReservedListBlks;
    BYTE bySmallRotation = 0;
};
