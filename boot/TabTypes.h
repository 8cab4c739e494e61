// The records that travel between the boot-table managers, the block and
// address manager and the table writers: page addresses, block requests,
// algorithm block entries and the table requests gathered in a TAB_MAP.
//
// A LUN key is one 32-bit word: channel in byte 0, CE in byte 1, LUN in
// byte 2, plane in byte 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/wintypes.h"

constexpr DWORD MakeLunKey(BYTE ch, BYTE ce, BYTE lun, BYTE plane) {
    return static_cast<DWORD>(ch) | (static_cast<DWORD>(ce) << 8) | (static_cast<DWORD>(lun) << 16) |
           (static_cast<DWORD>(plane) << 24);
}
constexpr BYTE LunKeyCh(DWORD key) { return static_cast<BYTE>(key); }
constexpr BYTE LunKeyCe(DWORD key) { return static_cast<BYTE>(key >> 8); }
constexpr BYTE LunKeyLun(DWORD key) { return static_cast<BYTE>(key >> 16); }
constexpr BYTE LunKeyPlane(DWORD key) { return static_cast<BYTE>(key >> 24); }
// The key without its plane byte: the channel, CE and LUN alone.
constexpr DWORD LunKeyDie(DWORD key) { return key & 0x00FFFFFFu; }

// One page that can be handed out for a table.
struct TAB_PAGE_ADDR {
    DWORD dwLunKey;      // plane byte as the requester gave it
    DWORD dwBlock;
    DWORD dwPage;        // page in block
    DWORD dwRow;         // block * REAL_PAGE_OF_BLOCK + page in block
    DWORD dwSlotOffset;  // byte offset of a 512-byte slot in the page
};
static_assert(sizeof(TAB_PAGE_ADDR) == 20);

// An allocation request. The first five fields are also the 20-byte request
// of the advance-data build (count, search mode 0, pool, reuse mode 1, LUN key).
struct TAB_BLK_REQ {
    DWORD dwCount;       // pages wanted
    DWORD dwSearchMode;  // 1: by block quality; other: beside the table blocks
    DWORD dwPool;        // 0 pool A, 1 pool B reserved pages, 2 pool B, 3 pool C
    DWORD dwReuseMode;   // 0 parked pages may be reused, 1 new blocks only
    DWORD dwLunKey;
    DWORD dwBlock;       // carried along, not used by the allocation
    DWORD dwPage;        // carried along, not used by the allocation
};
static_assert(sizeof(TAB_BLK_REQ) == 28);

// A block in the algorithm block map. Two addresses name the same block when
// channel, CE, LUN and block are equal.
struct ALG_BLK_ADDR {
    BYTE byCh;
    BYTE byCe;
    BYTE byLun;
    BYTE bySpare;
    DWORD dwBlock;
    DWORD dwPage;
};
static_assert(sizeof(ALG_BLK_ADDR) == 12);

constexpr bool SameAlgBlk(const ALG_BLK_ADDR& a, const ALG_BLK_ADDR& b) {
    return a.byCh == b.byCh && a.byCe == b.byCe && a.byLun == b.byLun && a.dwBlock == b.dwBlock;
}

constexpr std::size_t ALG_BLK_KIND_SLOTS = 8;
constexpr std::int32_t ALG_BLK_KIND_FREE = -1;

struct ALG_BLK_ENTRY {
    std::int32_t aKind[ALG_BLK_KIND_SLOTS];
    ALG_BLK_ADDR addr;
};
static_assert(sizeof(ALG_BLK_ENTRY) == 44);

// A reserved position: an absolute page and a 512-byte slot in it.
struct RESERVED_POS {
    DWORD dwPage;
    WORD wOffset;
    bool operator==(const RESERVED_POS&) const = default;
};

// Table kinds of the boot content.
enum : DWORD {
    TAB_KIND_BOOT_INDEX = 0,
    TAB_KIND_BOOT_TAB = 1,
    TAB_KIND_MAIN_CODE_SEG0 = 2,
    TAB_KIND_MAIN_CODE_SEG1 = 3,
    TAB_KIND_CODE_SEG0 = 4,
    TAB_KIND_CODE_SEG1 = 7,
};

// One page (or piece) to be written or read. The fields before pData keep
// their byte offsets: dumps and the table environments read them there. The
// data is borrowed: it belongs to whoever built the request and must outlive
// every use of it.
struct _STR_TAB_ADDR_INFO {
    DWORD dwLen = 0;          // bytes to transfer
    DWORD dwBlkOrPoint = 0;   // block; for a boot index the boot point's position
    DWORD dwBootNo = 0;       // boot block within its manager
    DWORD dwRow = 0;
    DWORD dwTabKind = 0;
    WORD wPieceCnt = 0;       // pages of this copy
    WORD wPieceNo = 0;        // page of this copy, from 0
    DWORD adwRes24[3] = {};   // left 0 by the boot managers; other writers use them
    WORD wDmaLen = 0;
    BYTE abyRes38[6] = {};
    DWORD dwFlashOpWord = 0;
    DWORD adwRes48[4] = {};
    BYTE byEccMode = 0;
    BYTE abyRes65[3] = {};
    DWORD dwBadColMode = 0;
    DWORD dwRandomize = 0;
    BYTE byCh = 0;
    BYTE byCe = 0;
    BYTE byLun = 0;
    BYTE byPlane = 0;
    DWORD dwBlock = 0;
    DWORD dwPage = 0;         // page in block
    DWORD dwRowAgain = 0;
    DWORD dwColumn = 0;       // byte offset in the page
    DWORD adwRes96[3] = {};
    BYTE* pData = nullptr;
};
constexpr std::size_t TAB_ADDR_INFO_HEAD_LEN = 108;
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwTabKind) == 16);
static_assert(offsetof(_STR_TAB_ADDR_INFO, wPieceNo) == 22);
static_assert(offsetof(_STR_TAB_ADDR_INFO, wDmaLen) == 36);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwFlashOpWord) == 44);
static_assert(offsetof(_STR_TAB_ADDR_INFO, byEccMode) == 64);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwBadColMode) == 68);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwRandomize) == 72);
static_assert(offsetof(_STR_TAB_ADDR_INFO, byCh) == 76);
static_assert(offsetof(_STR_TAB_ADDR_INFO, byPlane) == 79);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwBlock) == 80);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwRowAgain) == 88);
static_assert(offsetof(_STR_TAB_ADDR_INFO, dwColumn) == 92);
static_assert(offsetof(_STR_TAB_ADDR_INFO, pData) >= TAB_ADDR_INFO_HEAD_LEN);

// The table writers and the table environments name the same record by its
// use: an entry of a table map, a request for one command block.
using _STR_TAB_MAP_ENTRY = _STR_TAB_ADDR_INFO;
using _STR_TAB_REQ = _STR_TAB_ADDR_INFO;

// Offsets within the 108-byte head (EncodeTabAddrHead) that the table
// environments read. Unit length, unit flag and extra word lie in the words
// the boot managers leave 0; the two option bytes are the low bytes of the
// bad-column and randomize words; the user-data length is the low 16 bits of
// the column word.
namespace TabReq {
constexpr std::size_t DATA_LEN = 0;    // 32 bits, bytes to transfer
constexpr std::size_t TYPE = 16;       // 32 bits
constexpr std::size_t UNIT_LEN = 36;   // 16 bits, cluster unit length in bytes
constexpr std::size_t UNIT_FLAG = 40;  // 32 bits (simulated drives only)
constexpr std::size_t EXTRA = 44;      // 32 bits (simulated drives only)
constexpr std::size_t ECC_MODE = 64;   // 0 = none
constexpr std::size_t OPTION_68 = 68;
constexpr std::size_t OPTION_72 = 72;
constexpr std::size_t CHANNEL = 76;
constexpr std::size_t CE = 77;
constexpr std::size_t LUN = 78;
constexpr std::size_t PLANE = 79;
constexpr std::size_t BLOCK = 80;      // 32 bits, 16 used
constexpr std::size_t PAGE = 84;       // 32 bits, 16 used
constexpr std::size_t ROW = 88;        // 32 bits
constexpr std::size_t USER_LEN = 92;   // 16 bits
}  // namespace TabReq

// The 108 bytes before the data pointer, as dumps and readers see them.
void EncodeTabAddrHead(const _STR_TAB_ADDR_INFO& info, BYTE (&out)[TAB_ADDR_INFO_HEAD_LEN]);
// Bytes from p to the end of the buffer [begin, begin + len); nullopt when p
// is not inside it. How a request's builder answers for its buffers.
inline std::optional<std::size_t> BytesBehindIn(const BYTE* p, const BYTE* begin, std::size_t len) {
    if (begin == nullptr || std::less<const BYTE*>()(p, begin) || !std::less<const BYTE*>()(p, begin + len))
        return std::nullopt;
    return len - static_cast<std::size_t>(p - begin);
}

// Fills every field but pData from len bytes; false when fewer than 108.
bool DecodeTabAddrHead(const BYTE* data, std::size_t len, _STR_TAB_ADDR_INFO& info);

// Requests ordered by channel, CE, LUN, row and column. A request whose key
// is already taken is not stored, and the caller is told: two requests for
// one place mean a lost page, never something to drop quietly.
class TAB_MAP {
public:
    struct Less {
        bool operator()(const _STR_TAB_ADDR_INFO& a, const _STR_TAB_ADDR_INFO& b) const;
    };
    using Set = std::set<_STR_TAB_ADDR_INFO, Less>;
    using const_iterator = Set::const_iterator;

    // False (and the map unchanged) when a request with the same channel,
    // CE, LUN, row and column is already in.
    [[nodiscard]] bool Insert(const _STR_TAB_ADDR_INFO& info);
    // Inserts every request of other in its order; the requests that found
    // their place taken are appended to collisions. True when none collided.
    [[nodiscard]] bool Merge(const TAB_MAP& other, std::vector<_STR_TAB_ADDR_INFO>* collisions);

    const_iterator begin() const { return m_set.begin(); }
    const_iterator end() const { return m_set.end(); }
    std::size_t size() const { return m_set.size(); }
    bool empty() const { return m_set.empty(); }
    void clear() { m_set.clear(); }

private:
    Set m_set;
};
