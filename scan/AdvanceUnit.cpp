/*
 * Builds one channel/CE's advance-data unit and turns it into table-write requests, and decodes
 * single items. BuildEntries collects the plain bytes of the entry types in a fixed order, and
 * EncodeSteps packs, scrambles and LDPC-encodes them through EncodeItem, with one seed counter
 * running through all of them. Renew repeats just the steps whose input or starting seed moved.
 * BuildRequests, which needs a built unit, goes on with the same counter to encode page records,
 * page list and index for each copy, after which Renew refuses. A PackCache can be handed in to
 * reuse packed and encoded items, and the requests point into buffers the caller must keep.
 */
#include "scan/AdvanceUnit.h"

#include <algorithm>
#include <cstring>

#include "common/CompressBlock.h"
#include "common/LeBytes.h"
#include "boot/BootCheck.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/AdvanceEntries.h"
#include "scan/LdpcCoder.h"

namespace adv {

namespace {

using Bytes = std::vector<BYTE>;

// b must not be 0, and a + b - 1 must fit 64 bits. CeilDiv(9, 4) is 3 and RoundUp(9, 4) is 12.
constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }
constexpr std::uint64_t RoundUp(std::uint64_t a, std::uint64_t b) { return CeilDiv(a, b) * b; }

// The largest plain item a drive's header may announce; a packed block that
// claims more is damaged, not something to allocate for.
constexpr DWORD kMaxPlainItem = 64u << 20;

void LogUnit(const UnitInput& in, const std::string& what) {
    boot::LogRefusal("CAdvanceUnit", "CH" + std::to_string(in.ch) + " CE" + std::to_string(in.ce) + " mode " +
                                         std::to_string(in.mode) + ": " + what);
}

// The page share k of an item of e bytes: K, the last page the rest.
DWORD Share(DWORD e, DWORD K, DWORD k) { return static_cast<DWORD>(std::min<std::uint64_t>(K, e - std::uint64_t(k) * K)); }

}  // namespace

// Derives the page capacity K that the rest of the unit is cut by. The usable bytes are the
// smaller of the whole DMA lengths in the page buffer and the page's sectors; K is the whole
// codewords that fit them. With 32 sectors and a 1100-byte codeword, 16384 / 1100 gives 14
// codewords and K = 15400.
std::optional<Geometry> MakeGeometry(const T_LDPC_CODER* coder, DWORD pageBufBytes, DWORD sectorsPerPage) {
    if (coder == nullptr || coder->data_bytes == 0 || coder->codeword_bytes == 0 || coder->parity_bytes == 0 ||
        coder->codeword_bytes != coder->data_bytes + coder->parity_bytes) {
        boot::LogRefusal("advance data", "LDPC coder without geometry (D " +
                                             std::to_string(coder ? coder->data_bytes : 0) + ", C " +
                                             std::to_string(coder ? coder->codeword_bytes : 0) + ", P " +
                                             std::to_string(coder ? coder->parity_bytes : 0) + ")");
        return std::nullopt;
    }
    Geometry g;
    g.D = coder->data_bytes;
    g.C = coder->codeword_bytes;
    g.P = coder->parity_bytes;
    g.pageBuf = pageBufBytes;
    const DWORD U = std::min<DWORD>(kDmaLen * (pageBufBytes / kDmaLen), sectorsPerPage * 512u);
    g.S = static_cast<DWORD>(CeilDiv(U, 512));
    g.K = g.C * (g.S * 512 / g.C);
    // A zero K would become a divisor in EncodeItem and Size, so such a geometry is never handed
    // out.
    if (g.K == 0) {
        boot::LogRefusal("advance data", "a page of " + std::to_string(U) + " usable bytes holds no " +
                                             std::to_string(g.C) + "-byte codeword");
        return std::nullopt;
    }
    return g;
}

// Whole data blocks become full codewords, while a shorter rest keeps its length and gains full
// parity. With D 1000, P 100 and C 1100, 2500 bytes take 2 * 1100 + 500 + 100 = 2800, and 2000
// bytes take just 2200.
std::uint64_t EncodedLen(const Geometry& g, std::uint64_t n) {
    return n / g.D * g.C + n % g.D + (n % g.D ? g.P : 0);
}

namespace {

// The room the format allows a QVOB block of n bytes; nullopt when too much.
std::optional<std::uint64_t> PackRoom(DWORD n) {
    // One thousandth plus 65 bytes on top, rounded down to even: a block and header of 2000 bytes
    // together get 2002 + 65 = 2067, so 2066. The sum is done in 64 bits to keep a large n from
    // wrapping.
    const std::uint64_t room = ((std::uint64_t(n) + PublicW32::QVOB_HEADER_SIZE) * 1001 / 1000 + 65) & ~1ull;
    if (room > kMaxPlainItem * 2ull) return std::nullopt;
    return room;
}

// A QVOB block of n bytes, through the packer's kept stream when one is
// given; nullopt when it does not fit its room.
std::optional<Bytes> PackBlock(const BYTE* data, DWORD n, PublicW32::BlockPacker* packer = nullptr) {
    const auto room = PackRoom(n);
    if (!room) return std::nullopt;
    Bytes packed(*room);
    // len goes in as the room without the header, and the buffer is cut to whatever it holds after
    // the call.
    DWORD len = static_cast<DWORD>(*room - PublicW32::QVOB_HEADER_SIZE);
    if (!(packer != nullptr ? packer->Pack(data, n, packed.data(), len)
                            : PublicW32::CompressBlock(data, n, packed.data(), len)))
        return std::nullopt;
    packed.resize(len);
    return packed;
}

// FNV-1a over 64-bit words, then the tail bytes: cheap beside packing, and
// equal hashes are checked byte for byte anyway.
std::uint64_t HashBytes(const BYTE* p, std::size_t n) {
    // The length is mixed into the start value, so inputs that differ just in trailing zero bytes
    // start apart.
    std::uint64_t h = 0xcbf29ce484222325ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001b3ull;
        // Multiplication carries changes upward only; this shift brings high bits back into the
        // low ones.
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace

PackCache::PackCache() = default;
PackCache::~PackCache() = default;

std::optional<Bytes> PackCache::Pack(const BYTE* data, DWORD n) { return PackBlock(data, n, &m_packer); }

// Returns the packed form of these bytes, packing them on the first request, or null when packing
// fails. The pointer is either to a kept block, valid until Clear, or to the single scratch block,
// which the next block that finds no room replaces.
PackCache::Block* PackCache::Find(const BYTE* data, DWORD n) {
    const std::uint64_t h = HashBytes(data, n);
    const auto [first, last] = m_blocks.equal_range(h);
    for (auto it = first; it != last; ++it) {
        const Bytes& plain = it->second.plain;
        // Equal hashes are not taken as equal content. The n == 0 test keeps memcmp away from
        // possibly null pointers.
        if (plain.size() == n && (n == 0 || std::memcmp(plain.data(), data, n) == 0)) return &it->second;
    }
    auto packed = Pack(data, n);
    if (!packed) return nullptr;
    const std::size_t bytes = std::size_t(n) + packed->size();
    // Plain and packed bytes both count toward the limit. Nothing is evicted: once a block does
    // not fit, it is packed anew on each request until Clear makes room.
    if (m_keptBytes + bytes > kMaxKeptBytes) {
        m_scratch = Block{Bytes(), std::move(*packed), {}, false};
        return &m_scratch;
    }
    m_keptBytes += bytes;
    return &m_blocks.emplace(h, Block{Bytes(data, data + n), std::move(*packed), {}, true})->second;
}

void PackCache::KeepCoded(Block& b, Coded c) {
    const std::size_t bytes = c.item.bytes.size();
    // The scratch block is excluded because its coded items would vanish with its next replacement
    // while their bytes stayed counted in m_keptBytes.
    if (!b.kept || m_keptBytes + bytes > kMaxKeptBytes) return;
    m_keptBytes += bytes;
    b.coded.push_back(std::move(c));
}

// Ends the life of every pointer Find has returned, so it must not run while an item is being
// encoded from one.
void PackCache::Clear() {
    m_blocks.clear();
    m_scratch = Block{};
    m_keptBytes = 0;
}

// Makes the stored form of an item: optional packing, a 10-byte header, padding to even length,
// scrambling and LDPC encoding. seedCounter enters as the item's first seed and leaves as the next
// item's, whether the work was done or taken from the cache. A failure after scrambling leaves the
// counter advanced.
bool EncodeItem(const Geometry& g, T_LDPC_CODER* coder, const BYTE* data, DWORD n, bool pack, bool roundToDma,
                WORD& seedCounter, EncodedItem& out, PackCache* packs) {
    // Kept because scrambling moves the counter on, and the cache must be keyed by the value the
    // item started with.
    const WORD firstSeed = seedCounter;
    // Lives at function scope because payload goes on pointing into it after the packing branch
    // has ended.
    std::optional<Bytes> fresh;
    PackCache::Block* block = nullptr;
    const BYTE* payload = data;
    DWORD stored = n;
    if (pack) {
        const Bytes* packed = nullptr;
        if (packs != nullptr) {
            block = packs->Find(data, n);
            if (block != nullptr) packed = &block->packed;
        } else if ((fresh = PackBlock(data, n))) {
            packed = &*fresh;
        }
        if (packed == nullptr) return false;
        // The same packed bytes encode differently under another seed, coder, geometry or
        // rounding, so all of these must match. K takes part since the page count depends on it.
        if (block != nullptr)
            for (const PackCache::Coded& c : block->coded)
                if (c.seed == firstSeed && c.roundToDma == roundToDma && c.coder == coder && c.D == g.D &&
                    c.C == g.C && c.P == g.P && c.K == g.K) {
                    out = c.item;
                    // Moves the counter as real scrambling would have, so the items that follow
                    // get the same seeds with and without a cache hit.
                    seedCounter = c.seedAfter;
                    return true;
                }
        payload = packed->data();
        stored = static_cast<DWORD>(packed->size());
    }
    ItemHeader h;
    h.plainLen = n;
    h.storedLen = stored;
    // Scrambling works on an even length; the header keeps the true one. 7 stored bytes are
    // scrambled as 8, and DecodeItemPayload cuts the eighth off again.
    const DWORD L = stored + (stored & 1);
    Bytes item(ItemHdr::SIZE + std::size_t(L), pack ? 0xFF : 0x00);
    if (stored != 0) std::memcpy(item.data() + ItemHdr::SIZE, payload, stored);
    // Must be read before ScrambleChunks advances the counter. The header itself stays
    // unscrambled, since a reader needs this seed to undo the rest.
    h.seed = seedCounter;
    if (L != 0 && ScrambleChunks(coder, &seedCounter, seedCounter, item.data() + ItemHdr::SIZE, L) == 0) return false;
    EncodeItemHeader(h, item.data());
    const std::uint64_t e = EncodedLen(g, item.size());
    // The buffer is rounded up to whole codewords, and on request to whole DMA lengths, but
    // encodedLen and pages are taken from the unrounded length e, so the padding is not counted as
    // content.
    std::uint64_t bufLen = RoundUp(e, g.C);
    if (roundToDma) bufLen = RoundUp(bufLen, kDmaLen);
    // These bounds make the narrowing casts below exact: the buffer length must fit 32 bits and
    // the page count 16.
    if (bufLen > 0xFFFFFFFFull || CeilDiv(e, g.K) > 0xFFFF) return false;
    out.bytes.assign(bufLen, 0);
    if (EncodeLdpcBuffer(out.bytes.data(), coder, item.data(), static_cast<DWORD>(item.size()),
                         static_cast<DWORD>(bufLen)) == 0)
        return false;
    out.encodedLen = static_cast<DWORD>(e);
    out.pages = static_cast<WORD>(CeilDiv(e, g.K));
    if (block != nullptr) packs->KeepCoded(*block, {firstSeed, seedCounter, roundToDma, coder, g.D, g.C, g.P, g.K, out});
    return true;
}

// Decodes in place and shortens the vector to the length the decoder reports. After a failure the
// contents must not be used, as decoding may have begun.
bool DecodeItemFrames(T_LDPC_CODER* coder, std::vector<BYTE>& bytes) {
    auto len = static_cast<uint32_t>(bytes.size());
    if (bytes.size() > 0xFFFFFFFFu || DecodeLdpcBuffer(bytes.data(), &len, coder) == 0) return false;
    bytes.resize(len);
    return true;
}

// Undoes EncodeItem after the LDPC step: checks the header, descrambles, cuts the pad byte and
// unpacks if the payload is a packed block. plain is assigned on success alone.
bool DecodeItemPayload(const T_LDPC_CODER* coder, const std::vector<BYTE>& coded, std::vector<BYTE>& plain) {
    if (coded.size() < ItemHdr::SIZE) return false;
    const ItemHeader h = DecodeItemHeader(coded.data());
    // Widened to 64 bits, as a stored length of 0xFFFFFFFF plus its pad byte would wrap to 0 and
    // pass the next test.
    const std::uint64_t L = std::uint64_t(h.storedLen) + (h.storedLen & 1);
    if (L > coded.size() - ItemHdr::SIZE) return false;
    Bytes payload(coded.begin() + ItemHdr::SIZE, coded.begin() + static_cast<std::ptrdiff_t>(ItemHdr::SIZE + L));
    if (L != 0 && DescrambleChunks(payload.data(), coder, h.seed, static_cast<DWORD>(L)) == 0) return false;
    payload.resize(h.storedLen);
    // Nothing in the item header tells packed from plain, so the payload's own block header
    // decides; a payload without one is returned as it is.
    if (PublicW32::CheckBlockHeader(payload.data(), h.storedLen) == 0) {
        plain = std::move(payload);
        return true;
    }
    const DWORD announced = LeLoad32(payload.data(), 8);
    // The length in the block and the one in the item header must agree and stay within 64 MiB
    // before memory is taken for it.
    if (announced != h.plainLen || announced > kMaxPlainItem) return false;
    // At least one byte, so that an empty block still unpacks into a real address; the resize
    // below brings it back to 0.
    Bytes out(std::max<DWORD>(announced, 1));
    DWORD outLen = 0;
    if (!PublicW32::UncompressBlock(payload.data(), h.storedLen, out.data(), outLen) || outLen != announced)
        return false;
    out.resize(outLen);
    plain = std::move(out);
    return true;
}

// Looks at no more than the first 64 bytes. 31 bytes of 0xFF beside 31 zeroes pass; 32 of either
// value fail, as an erased or blank page would.
bool PagePassesChecks(const BYTE* page, std::size_t len) {
    const std::size_t n = std::min<std::size_t>(len, 64);
    const auto ff = std::count(page, page + n, BYTE{0xFF});
    const auto zero = std::count(page, page + n, BYTE{0x00});
    return ff < 32 && zero < 32;
}

// ---- CAdvanceUnit --------------------------------------------------------------------

CAdvanceUnit::CAdvanceUnit(UnitInput in) : m_in(std::move(in)) {}

// Although computed as plain bytes per page, this is a page count: the page-record list has up to
// 32 rows and a record takes 32 bytes, so the two factors cancel. With 14 codewords of 1000 data
// bytes, 14000 is cut to 13984, which is 437 records on each of 32 rows.
DWORD CAdvanceUnit::MaxEntryPages() const {
    const Geometry& g = m_in.geo;
    return static_cast<DWORD>((std::uint64_t(g.S) * 512 / g.C * g.D) & ~std::uint64_t(31));
}

bool CAdvanceUnit::AddEntry(BYTE type, const std::vector<BYTE>& plain, bool pack) {
    EncodedItem item;
    // These four types have their buffer rounded up to whole DMA lengths; the others end on a
    // codeword.
    if (!EncodeItem(m_in.geo, m_in.coder, plain.data(), static_cast<DWORD>(plain.size()), pack, type == TYPE_SUMMARY ||
                    type == TYPE_DEV_BLOCK || type == TYPE_CE_BLOCK || type == TYPE_RECORD, m_seed, item,
                    m_in.packs)) {
        // A failing type is left out and the unit goes on without it; EncodeSteps does not look at
        // the result.
        LogUnit(m_in, "type " + std::to_string(type) + " cannot be encoded; left out");
        return false;
    }
    m_entries[type] = std::move(item);
    return true;
}

namespace {

// The order decides which seeds an item gets, so moving a type changes the encoding of those after
// it. The summary must follow types 150 to 158, whose page counts it carries.
constexpr BYTE kBuildOrder[] = {TYPE_PLANE_REC, TYPE_BLK_BYTES,  TYPE_BLK_STATUS, TYPE_LUN_BLOB, TYPE_RECORD,
                                TYPE_BAD_COLUMNS, TYPE_PLANE_BYTES, TYPE_PAGE_MAPS,  TYPE_KB_LISTS, TYPE_DEV_BLOCK,
                                TYPE_CE_BLOCK,  TYPE_SUMMARY,    TYPE_LUN_CHAR};

bool BuiltByEntries(BYTE type) { return type != TYPE_RECORD && type != TYPE_SUMMARY; }

// Everything of a unit's input but the record, the threshold and whether
// plain bytes are kept: what a unit cannot be renewed across.
bool SameSettings(const UnitInput& a, const UnitInput& b) {
    // info is compared as a pointer. Changes inside the record it points to are found by
    // EntryUnchanged, and a changed threshold by EncodeSteps when it rebuilds the summary.
    return a.ch == b.ch && a.ce == b.ce && a.key == b.key && a.writeWord == b.writeWord && a.mode == b.mode &&
           a.planes == b.planes && a.copies == b.copies && a.geo == b.geo && a.coder == b.coder &&
           a.info == b.info && a.packs == b.packs;
}

}  // namespace

// Does nothing on a unit already built. Otherwise it starts afresh, with every step marked as
// changed; a type that BuildEntry leaves out still gets its step, without plain bytes.
bool CAdvanceUnit::BuildEntries() {
    if (m_built) return true;
    if (m_in.coder == nullptr || m_in.info == nullptr) return false;
    m_entries.clear();
    m_steps.clear();
    for (const BYTE type : kBuildOrder) {
        Step& s = m_steps.emplace_back();
        s.type = type;
        if (BuiltByEntries(type)) s.plain = BuildEntry(type, *m_in.info, m_in.ch, m_in.ce);
    }
    return EncodeSteps(std::vector<bool>(m_steps.size(), true));
}

// Brings a built unit up to date with new input by encoding just what differs. It refuses, with
// the unit unchanged, when the plain bytes were dropped, requests were already built or any
// setting differs; the caller then needs a new unit.
bool CAdvanceUnit::Renew(UnitInput now) {
    if (!m_built || !m_plainKept || m_written || now.info == nullptr || !SameSettings(m_in, now)) return false;
    std::vector<bool> changed(m_steps.size(), false);
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        Step& s = m_steps[i];
        if (s.type == TYPE_RECORD) {
            // The record's bytes live in the input and not in the step, so old and new input are
            // compared directly. That is why m_in may be replaced only after this loop.
            changed[i] = now.record != m_in.record;
        } else if (BuiltByEntries(s.type) &&
                   !EntryUnchanged(s.type, *now.info, now.ch, now.ce, s.plain ? &*s.plain : nullptr)) {
            s.plain = BuildEntry(s.type, *now.info, now.ch, now.ce);
            changed[i] = true;
        }
    }
    m_in = std::move(now);
    // Cleared first, so that a failure in EncodeSteps leaves a unit that BuildRequests and a
    // further Renew refuse.
    m_built = false;
    return EncodeSteps(changed);
}

// Walks the steps in build order and re-encodes those that need it, carrying the seed counter
// along. changed must have one flag per step.
bool CAdvanceUnit::EncodeSteps(const std::vector<bool>& changed) {
    m_seed = 0;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        Step& s = m_steps[i];
        // A step is also redone when its starting seed moved. If a changed entry leaves the
        // counter where it ended before, the later steps are kept; if it ends elsewhere, they are
        // encoded again until the counter meets its old value.
        bool redo = changed[i] || !s.done || s.seedBefore != m_seed;
        if (s.type == TYPE_SUMMARY) {
            // Counts the pages of the types before it, whatever their build.
            UnitSummary sum;
            for (std::size_t k = 0; k < sum.pages.size(); ++k) {
                const auto it = m_entries.find(static_cast<BYTE>(TYPE_PLANE_REC + k));
                // A type that was left out counts as 0, and a count above 255 keeps its low byte:
                // 300 pages are written as 44.
                sum.pages[k] = it == m_entries.end() ? 0 : static_cast<BYTE>(it->second.pages);
            }
            sum.threshold = m_in.threshold;
            const auto bytes = EncodeSummary(sum);
            if (!s.plain || !std::equal(bytes.begin(), bytes.end(), s.plain->begin(), s.plain->end())) {
                s.plain.emplace(bytes.begin(), bytes.end());
                redo = true;
            }
        }
        if (!redo) {
            // A kept step still has to move the counter past the seeds it used, or the next step
            // would see a false change.
            m_seed = s.seedAfter;
            continue;
        }
        // The old item goes first, so a type now left out or failing to encode does not survive
        // with outdated pages.
        m_entries.erase(s.type);
        s.seedBefore = m_seed;
        if (s.type == TYPE_RECORD) {
            // The advance record goes into SLC units alone (mode 0), and an empty one is left out.
            if (m_in.mode == 0 && !m_in.record.empty()) AddEntry(s.type, m_in.record, true);
        } else if (s.plain) {
            AddEntry(s.type, *s.plain, s.type != TYPE_SUMMARY);
        }
        s.seedAfter = m_seed;
        s.done = true;
    }
    // Dropping the plain bytes saves memory at the price of Renew, which has nothing to compare
    // with afterwards.
    m_plainKept = m_in.keepPlain;
    if (!m_plainKept)
        for (Step& s : m_steps) s.plain.reset();
    std::uint64_t total = 0;
    for (const auto& [t, e] : m_entries) total += e.pages;
    // Checked after all steps, because the limit applies to the sum: more pages than this could
    // not be listed on the 32 rows of the page-record list.
    if (total == 0 || total > MaxEntryPages()) {
        LogUnit(m_in, std::to_string(total) + " entry pages, at most " + std::to_string(MaxEntryPages()));
        return false;
    }
    m_built = true;
    return true;
}

// Counts the steps' plain bytes; the encoded items and the record held in the input are not
// included.
std::size_t CAdvanceUnit::KeptBytes() const {
    std::size_t n = 0;
    for (const Step& s : m_steps)
        if (s.plain) n += s.plain->size();
    return n;
}

// Works out the rows one copy needs for index, page lists, page-record list and entries. needs is
// written only on success.
bool CAdvanceUnit::Size(UnitNeeds& needs) const {
    const Geometry& g = m_in.geo;
    if (g.K == 0 || g.D == 0) return false;
    std::uint64_t entries = 0;
    for (const auto& [t, e] : m_entries) entries += e.pages;
    // The structures are sized by what they take encoded, so that the
    // page-record list of a unit just above a page fits its rows.
    const std::uint64_t index = CeilDiv(EncodedLen(g, ItemHdr::SIZE + Index::SIZE), g.K);
    // The page list is stored four times, hence the factor; BuildRequests divides by 4 again to
    // find the rows of one group.
    const std::uint64_t pageList = CeilDiv(EncodedLen(g, ItemHdr::SIZE + PageList::SIZE), g.K) * 4;
    // The header and parity can tip the list over a page. With D 1000, C 1100 and K 15400, 437
    // records encode to 15394 bytes and take one page, while 438 encode to 15526 and take two.
    const std::uint64_t pageRecList = CeilDiv(EncodedLen(g, ItemHdr::SIZE + PageRec::SIZE * entries), g.K);
    if (index == 0 || pageList == 0 || pageRecList == 0 || entries == 0 || pageRecList > PageList::MAX_ROWS ||
        entries > 0xFFFF || pageList > 0xFFFF) {
        LogUnit(m_in, "page needs: index " + std::to_string(index) + ", page lists " + std::to_string(pageList) +
                          ", page-record list " + std::to_string(pageRecList) + ", entries " + std::to_string(entries));
        return false;
    }
    needs = UnitNeeds{};
    needs.index = static_cast<WORD>(index);
    needs.pageList = static_cast<WORD>(pageList);
    needs.pageRecList = static_cast<WORD>(pageRecList);
    needs.entries = static_cast<WORD>(entries);
    return true;
}

namespace {

_STR_TAB_ADDR_INFO MakeRequest(const UnitInput& in, DWORD kind, const TAB_PAGE_ADDR& at, WORD pages, WORD k,
                               DWORD len, BYTE* data, WORD dmaLen) {
    _STR_TAB_ADDR_INFO r;
    r.dwLen = len;
    r.dwBlkOrPoint = at.dwBlock;
    r.dwRow = at.dwRow;
    r.dwTabKind = kind;
    r.wPieceCnt = pages;
    r.wPieceNo = k;
    // The LDPC words the table writer verifies by: coded from byte 0, all of it.
    r.adwRes24[0] = 1;
    r.adwRes24[1] = 0;
    r.adwRes24[2] = 0;
    r.wDmaLen = dmaLen;
    r.byCh = LunKeyCh(at.dwLunKey);
    r.byCe = LunKeyCe(at.dwLunKey);
    r.byLun = LunKeyLun(at.dwLunKey);
    // The plane follows from the block number: block 13 with 4 planes lies in plane 1. A plane
    // count of 0 is treated as 1 to avoid dividing by zero.
    r.byPlane = static_cast<BYTE>(at.dwBlock % std::max<BYTE>(in.planes, 1));
    r.dwBlock = at.dwBlock;
    r.dwPage = at.dwPage;
    r.dwRowAgain = at.dwRow;
    // Just the pointer is stored, so the buffer behind it must outlive the request.
    r.pData = data;
    return r;
}

// The page buffers of an item: page k's share at k x page buffer bytes, the
// rest 0xFF.
BYTE* PagedBuffer(const EncodedItem& item, const Geometry& g, std::deque<Bytes>& buffers) {
    // A deque does not move its elements when growing at the end, so pointers returned for earlier
    // items stay valid. The page buffer must be at least K bytes, which BuildRequests checks
    // before calling.
    Bytes& b = buffers.emplace_back(std::size_t(g.pageBuf) * item.pages, 0xFF);
    for (WORD k = 0; k < item.pages; ++k)
        std::memcpy(b.data() + std::size_t(k) * g.pageBuf, item.bytes.data() + std::size_t(k) * g.K,
                    Share(item.encodedLen, g.K, k));
    return b.data();
}

// Removes the rows it returns, so successive calls hand out neighbouring ranges. rows must hold at
// least n.
std::vector<TAB_PAGE_ADDR> TakeFront(std::vector<TAB_PAGE_ADDR>& rows, std::size_t n) {
    std::vector<TAB_PAGE_ADDR> out(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

}  // namespace

// Adds the write requests of every copy to out. The structures are encoded from the bottom up,
// since page records name the entry rows, the page list names the page-record rows and the index
// names the page-list rows. Rows are taken out of alloc, and a failure midway leaves the requests
// already inserted in out, so the caller must not use it after false.
bool CAdvanceUnit::BuildRequests(UnitAlloc& alloc, TAB_MAP& out, std::deque<std::vector<BYTE>>& buffers) {
    UnitNeeds nd;
    if (!m_built || !Size(nd)) return false;
    // The structures continue the seed counter: the entries are not to be
    // renewed after this.
    m_written = true;
    const Geometry& g = m_in.geo;
    if (g.pageBuf < g.K) {
        LogUnit(m_in, "page buffer of " + std::to_string(g.pageBuf) + " bytes below the page capacity");
        return false;
    }
    if (alloc.indexRows.size() < std::size_t(m_in.copies) * nd.index || alloc.copyRows.size() < m_in.copies) {
        LogUnit(m_in, "too few rows allocated");
        return false;
    }
    // Every entry page in type and page order.
    std::vector<std::pair<BYTE, WORD>> pageOrder;
    for (const auto& [type, e] : m_entries)
        for (WORD k = 0; k < e.pages; ++k) pageOrder.emplace_back(type, k);
    // The entries are laid out once and shared: the requests of all copies point at the same page
    // buffers, while the structures are encoded per copy because their row numbers differ.
    std::map<BYTE, BYTE*> entryData;
    for (const auto& [type, e] : m_entries) entryData[type] = PagedBuffer(e, g, buffers);

    auto insert = [&](const _STR_TAB_ADDR_INFO& r) {
        if (out.Insert(r)) return true;
        LogUnit(m_in, "two requests for row " + std::to_string(r.dwRow));
        return false;
    };
    for (BYTE copy = 0; copy < m_in.copies; ++copy) {
        std::vector<TAB_PAGE_ADDR> indexRows = TakeFront(alloc.indexRows, nd.index);
        std::vector<TAB_PAGE_ADDR>& rows = alloc.copyRows[copy];
        if (rows.size() < nd.CopyRows()) {
            LogUnit(m_in, "copy " + std::to_string(copy) + " has " + std::to_string(rows.size()) + " rows, needs " +
                              std::to_string(nd.CopyRows()));
            return false;
        }
        const auto listRows = TakeFront(rows, nd.pageList);
        const auto recListRows = TakeFront(rows, nd.pageRecList);
        // These rows are passed over without requests, so that the entry rows begin behind them;
        // the order of the TakeFront calls fixes the layout of a copy.
        TakeFront(rows, nd.second);
        TakeFront(rows, nd.extra);
        const auto entryRows = TakeFront(rows, nd.entries);

        std::vector<PageRecord> recs;
        recs.reserve(entryRows.size());
        Bytes recBytes;
        recBytes.reserve(entryRows.size() * PageRec::SIZE);
        for (std::size_t i = 0; i < entryRows.size(); ++i) {
            const auto [type, k] = pageOrder[i % pageOrder.size()];
            const EncodedItem& e = m_entries.at(type);
            // The row is the one this copy writes the page to, so the same entry page has a
            // different record in every copy that uses other rows.
            PageRecord r{e.pages, type, k, entryRows[i].dwRow, Share(e.encodedLen, g.K, k)};
            recs.push_back(r);
            const auto b = EncodePageRecord(r);
            recBytes.insert(recBytes.end(), b.begin(), b.end());
        }
        EncodedItem recList;
        // Encoded unpacked and without the cache, with the seed counter running on from the
        // entries and from the previous copy.
        if (!EncodeItem(g, m_in.coder, recBytes.data(), static_cast<DWORD>(recBytes.size()), false, true, m_seed,
                        recList) ||
            recList.pages > recListRows.size()) {
            LogUnit(m_in, "page-record list does not fit its rows");
            return false;
        }
        PageListRecord pl;
        for (WORD k = 0; k < recList.pages; ++k) pl.rows.push_back(recListRows[k].dwRow);
        pl.encodedLen = recList.encodedLen;
        std::array<BYTE, PageList::SIZE> plBytes{};
        EncodedItem listItem;
        const std::size_t perGroup = nd.pageList / 4;
        if (!EncodePageList(pl, plBytes) ||
            !EncodeItem(g, m_in.coder, plBytes.data(), PageList::SIZE, false, true, m_seed, listItem) ||
            listItem.pages > perGroup || listItem.encodedLen > 0xFFFF) {
            LogUnit(m_in, "page-list record does not fit its rows");
            return false;
        }
        IndexRecord ix;
        ix.key = m_in.key;
        ix.writeWord = m_in.writeWord;
        ix.coderWord = static_cast<WORD>(m_in.coder->fifth_word);
        ix.codeword = static_cast<WORD>(g.C);
        ix.parity = static_cast<WORD>(g.P);
        // The four slots name the first row of each group. With two pages per group they are
        // listRows 0, 2, 4 and 6, and the groups carry the same bytes.
        for (std::size_t grp = 0; grp < 4; ++grp)
            ix.pageLists[grp] = {listRows[grp * perGroup].dwRow, static_cast<WORD>(listItem.encodedLen)};
        ix.capacity = g.K;
        ix.mode = m_in.mode;
        const auto ixBytes = EncodeIndex(ix);
        EncodedItem ixItem;
        if (!EncodeItem(g, m_in.coder, ixBytes.data(), Index::SIZE, false, true, m_seed, ixItem) ||
            ixItem.pages != 1) {
            LogUnit(m_in, "index record does not fit a page");
            return false;
        }

        // Copied into the caller's deque because ixItem ends with this pass of the loop, while the
        // request keeps pointing at the bytes.
        Bytes& ixBuf = buffers.emplace_back(ixItem.bytes);
        if (!insert(MakeRequest(m_in, KIND_INDEX, indexRows.front(), 1, 0, ixItem.encodedLen, ixBuf.data(),
                                kIndexDmaLen)))
            return false;
        BYTE* listData = PagedBuffer(listItem, g, buffers);
        for (std::size_t grp = 0; grp < 4; ++grp)
            for (WORD k = 0; k < listItem.pages; ++k)
                if (!insert(MakeRequest(m_in, KIND_PAGE_LIST, listRows[grp * perGroup + k], listItem.pages, k,
                                        Share(listItem.encodedLen, g.K, k), listData + std::size_t(k) * g.pageBuf,
                                        kDmaLen)))
                    return false;
        BYTE* recData = PagedBuffer(recList, g, buffers);
        for (WORD k = 0; k < recList.pages; ++k)
            if (!insert(MakeRequest(m_in, KIND_PAGE_REC_LIST, recListRows[k], recList.pages, k,
                                    Share(recList.encodedLen, g.K, k), recData + std::size_t(k) * g.pageBuf, kDmaLen)))
                return false;
        // recs and entryRows run in parallel. The record's page index selects the page buffer
        // within the shared entry data, and its byte count becomes the request's length.
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const PageRecord& r = recs[i];
            if (!insert(MakeRequest(m_in, r.type, entryRows[i], r.pages, r.index, r.bytes,
                                    entryData[r.type] + std::size_t(r.index) * g.pageBuf, kDmaLen)))
                return false;
        }
    }
    return true;
}

}  // namespace adv
