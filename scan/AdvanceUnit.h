// One advance-data unit: the entries of one channel/CE for one
// device-information record, encoded as items (10-byte header, payload
// optionally packed and always scrambled, the whole LDPC-coded and cut into
// pages of capacity K), the structures a reader finds them by (page records,
// page-list record, index record), the unit's page needs and the table
// requests that put it on the drive.
//
// The geometry comes from the flow's LDPC coder and the flash: D, C, P per
// frame; usable bytes per page U = min(DMA length x floor(page buffer / DMA
// length), sectors per page x 512), S = ceil(U / 512), K = C x floor(S x 512
// / C). A coder without D, C or P, or a page that holds no codeword, gives no
// geometry and no unit.
//
// One unit per (channel, CE, record) on the flow's thread; the coder is
// borrowed and must outlive it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "boot/TabTypes.h"
#include "common/CompressBlock.h"
#include "platform/wintypes.h"
#include "scan/AdvanceFormats.h"

struct T_LDPC_CODER;
struct _STR_DEVICE_INFO;

namespace adv {

constexpr WORD kDmaLen = 1024;
constexpr WORD kIndexDmaLen = 512;

struct Geometry {
    DWORD D = 0, C = 0, P = 0;
    DWORD S = 0;        // sectors of a page in use
    DWORD K = 0;        // page capacity
    DWORD pageBuf = 0;  // bytes of a page buffer
    bool operator==(const Geometry&) const = default;
};
// What a reader needs of the flash besides the geometry.
struct ReadShape {
    DWORD pagesPerBlock = 0;
    BYTE planes = 1;
    Geometry geo;
};

std::optional<Geometry> MakeGeometry(const T_LDPC_CODER* coder, DWORD pageBufBytes, DWORD sectorsPerPage);

// E(n): the encoded length of n bytes.
std::uint64_t EncodedLen(const Geometry& g, std::uint64_t n);

struct EncodedItem {
    std::vector<BYTE> bytes;  // whole codewords (structures: also whole DMA units)
    DWORD encodedLen = 0;     // e
    WORD pages = 0;           // ceil(e / K)
};

// Packed items by the plain bytes they were made from. Packing is the
// costliest step of an item and its block depends on the plain bytes alone;
// its coded bytes depend besides only on the first scrambler seed, the
// rounding and the coder. A save makes the same items again and again: the
// main manager builds every unit twice (for its rows, then for its requests,
// each from seed 0), and blocks such as the device information's advance
// block are the same in every CE's unit. One cache per manager, used on its
// thread only; what it returns is what encoding afresh would give.
class PackCache {
  public:
    struct Coded {
        WORD seed = 0;
        WORD seedAfter = 0;
        bool roundToDma = false;
        const T_LDPC_CODER* coder = nullptr;
        DWORD D = 0, C = 0, P = 0, K = 0;
        EncodedItem item;
    };
    struct Block {
        std::vector<BYTE> plain;
        std::vector<BYTE> packed;
        std::vector<Coded> coded;
        bool kept = false;
    };

    PackCache();
    ~PackCache();
    PackCache(const PackCache&) = delete;
    PackCache& operator=(const PackCache&) = delete;

    // The block of n bytes at data: the one kept, or packed now (kept while
    // the cache has room). Null when packing fails. Valid until the next call.
    Block* Find(const BYTE* data, DWORD n);
    // Keeps an item coded from a kept block.
    void KeepCoded(Block& b, Coded c);
    // Forgets everything (a new coder or flash).
    void Clear();
    std::size_t KeptBytes() const { return m_keptBytes; }

    // Bytes kept at most; beyond, items are made afresh and not kept, so a
    // drive with very large entries costs no more memory than without the
    // cache.
    static constexpr std::size_t kMaxKeptBytes = 8u << 20;

    // Packs n bytes as PublicW32::CompressBlock does, in the room an item
    // allows; nullopt when they do not fit.
    std::optional<std::vector<BYTE>> Pack(const BYTE* data, DWORD n);

  private:
    PublicW32::BlockPacker m_packer;
    Block m_scratch;  // a block packed but not kept
    std::size_t m_keptBytes = 0;
    // By a hash of the plain bytes; equal hashes are told apart by the bytes.
    std::unordered_multimap<std::uint64_t, Block> m_blocks;
};

// Encodes n bytes as an item; the scrambler's seed counter runs on. A packed
// item takes its block from packs when one is given. False when packing
// fails or the item does not fit 32 bits.
bool EncodeItem(const Geometry& g, T_LDPC_CODER* coder, const BYTE* data, DWORD n, bool pack, bool roundToDma,
                WORD& seedCounter, EncodedItem& out, PackCache* packs = nullptr);

// LDPC-decodes pages as read (each whole codewords but the last) in place;
// the bytes become the item's header and scrambled payload. False when a
// frame does not decode.
bool DecodeItemFrames(T_LDPC_CODER* coder, std::vector<BYTE>& bytes);
// Header and scrambled payload to the plain item: descrambled, and expanded
// when it is a packed block. False when the header's lengths do not fit the
// bytes or a block does not expand.
bool DecodeItemPayload(const T_LDPC_CODER* coder, const std::vector<BYTE>& coded, std::vector<BYTE>& plain);

// A page read back is refused when 32 or more of its first 64 bytes are 0xFF
// (erased) or 0x00.
bool PagePassesChecks(const BYTE* page, std::size_t len);

// The pages a unit needs, each in pages of capacity K.
struct UnitNeeds {
    WORD index = 0;
    WORD extra = 0;      // the extra block's copies (none here)
    WORD second = 0;     // the second optional item's copies (none here)
    WORD pageList = 0;   // four copies of the page-list record
    WORD pageRecList = 0;
    WORD entries = 0;    // all entry pages
    // Rows of one copy beside the index rows, counted in 16 bits.
    WORD CopyRows() const {
        return static_cast<WORD>(extra + second + pageList + pageRecList + entries);
    }
};

// The rows of one CE: index rows, then per copy its other rows.
struct UnitAlloc {
    BYTE ce = 0;
    std::vector<TAB_PAGE_ADDR> indexRows;
    std::vector<std::vector<TAB_PAGE_ADDR>> copyRows;
};
// Channel -> one element per enabled CE, in order.
using AllocMap = std::map<BYTE, std::vector<UnitAlloc>>;

struct UnitInput {
    BYTE ch = 0, ce = 0;
    WORD key = 0;
    DWORD writeWord = MakeWriteWord(0, kDmaLen, false, false);
    BYTE mode = 0;  // 1 for the normal (TLC) record
    BYTE planes = 1;
    BYTE copies = 1;
    BYTE threshold = 0;
    Geometry geo;
    T_LDPC_CODER* coder = nullptr;
    const _STR_DEVICE_INFO* info = nullptr;
    std::vector<BYTE> record;  // the advance record; empty: none
    PackCache* packs = nullptr;  // borrowed; none: every item packed afresh
    // Keep every entry's plain bytes after the build, so that Renew can
    // check the record against them.
    bool keepPlain = false;
};

// Unit key: CE << 4 | channel in byte 0, planes << 4 in byte 1.
constexpr WORD UnitKey(BYTE ch, BYTE ce, BYTE planes) {
    return static_cast<WORD>(static_cast<BYTE>((ce << 4) | (ch & 0xF)) | (static_cast<WORD>(planes << 4) << 8));
}

class CAdvanceUnit {
  public:
    explicit CAdvanceUnit(UnitInput in);

    // The entries in build order (150, 152, 153, 155, 166, 154, 157, 156,
    // 158, 140, 141, 159, 142); a type that cannot be built is left out.
    // False when no entry pages result or more than the page-record list
    // can name.
    bool BuildEntries();
    // False when a structure or the entries need no page, or the
    // page-record list needs more than 32 rows.
    bool Size(UnitNeeds& needs) const;
    // A unit built with its plain bytes kept (and not yet written) becomes
    // the unit BuildEntries would build from now: the same settings, and
    // maybe another advance record, threshold or device information. Only
    // the entries whose plain bytes changed are built again, and only the
    // items whose bytes or first scrambler seed moved are coded again. False
    // when the settings differ, nothing was kept or an entry fails: the unit
    // is then of no use and one is built afresh.
    bool Renew(UnitInput now);
    // Takes the CE's rows from alloc (they leave it), builds the structures
    // and appends one request per page to out; buffers keeps their bytes.
    bool BuildRequests(UnitAlloc& alloc, TAB_MAP& out, std::deque<std::vector<BYTE>>& buffers);

    const std::map<BYTE, EncodedItem>& Entries() const { return m_entries; }
    const UnitInput& Input() const { return m_in; }
    bool Built() const { return m_built; }
    // The plain bytes the unit keeps.
    std::size_t KeptBytes() const;

  private:
    // One entry type in build order: its plain bytes (none: left out; the
    // record's are the input's) and the scrambler seed before and after it.
    struct Step {
        BYTE type = 0;
        std::optional<std::vector<BYTE>> plain;
        WORD seedBefore = 0;
        WORD seedAfter = 0;
        bool done = false;
    };
    bool AddEntry(BYTE type, const std::vector<BYTE>& plain, bool pack);
    // Codes every step that changed or whose first seed moved; the others
    // keep their items. Then checks the entry pages.
    bool EncodeSteps(const std::vector<bool>& changed);
    DWORD MaxEntryPages() const;

    UnitInput m_in;
    WORD m_seed = 0;
    bool m_built = false;
    bool m_plainKept = false;
    bool m_written = false;
    std::map<BYTE, EncodedItem> m_entries;
    std::vector<Step> m_steps;
};

}  // namespace adv
