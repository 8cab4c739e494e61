/*
 * Turns the advance data's structures into little-endian byte images and back. The encoders that
 * own their buffer start from zeroes, store the fields at named offsets and, where the layout has
 * an XOR dword, seal it as the last step, so a byte changed later needs a new seal. The decoders
 * that can refuse test what their layout offers (length, magic, XOR, mode or count) and return
 * nullopt before filling a result. The advance record has parts of varying length, whose order
 * must be the same in EncodeRecord and DecodeRecord, and its XOR is checked apart from decoding,
 * by RecordXorHolds. No state is kept between calls.
 */
#include "scan/AdvanceFormats.h"

#include <algorithm>
#include <cstring>

#include "common/Checksum.h"
#include "common/LeBytes.h"

namespace adv {

namespace {

void PutMagic(BYTE* out, std::size_t at, const DWORD (&magic)[2]) {
    LeStore32(out, at, magic[0]);
    LeStore32(out, at + 4, magic[1]);
}
bool HasMagic(const BYTE* in, std::size_t at, const DWORD (&magic)[2]) {
    return LeLoad32(in, at) == magic[0] && LeLoad32(in, at + 4) == magic[1];
}
// The XOR dword of the first n bytes must equal the u32 at n.
bool XorAt(const BYTE* in, std::size_t n) { return PublicW32::CalcXorDword(in, n) == LeLoad32(in, n); }
// Has to run after the last store into the first n bytes; a field written afterwards would make
// XorAt fail on the image.
void SealAt(BYTE* out, std::size_t n) { LeStore32(out, n, PublicW32::CalcXorDword(out, n)); }

// Bytes 4 and 5 of a slot are skipped, so they keep the zero the caller's buffer was filled with.
// Slot 1 of a group at offset 20 puts its row at 28 and its length at 34.
void PutSlots(BYTE* out, std::size_t at, const std::array<IndexSlot, Index::SLOT_NUM>& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        LeStore32(out, at + i * Index::SLOT_SIZE, slots[i].row);
        LeStore16(out, at + i * Index::SLOT_SIZE + 6, slots[i].encodedLen);
    }
}
void GetSlots(const BYTE* in, std::size_t at, std::array<IndexSlot, Index::SLOT_NUM>& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].row = LeLoad32(in, at + i * Index::SLOT_SIZE);
        slots[i].encodedLen = LeLoad16(in, at + i * Index::SLOT_SIZE + 6);
    }
}

}  // namespace

void EncodeItemHeader(const ItemHeader& h, BYTE* out) {
    LeStore32(out, ItemHdr::PLAIN_LEN, h.plainLen);
    LeStore32(out, ItemHdr::STORED_LEN, h.storedLen);
    LeStore16(out, ItemHdr::SEED, h.seed);
}

// Does no checking of its own: the caller must hold at least 10 bytes and must test the lengths
// against what it really has.
ItemHeader DecodeItemHeader(const BYTE* in) {
    return {LeLoad32(in, ItemHdr::PLAIN_LEN), LeLoad32(in, ItemHdr::STORED_LEN), LeLoad16(in, ItemHdr::SEED)};
}

std::array<BYTE, Summary::SIZE> EncodeSummary(const UnitSummary& s) {
    std::array<BYTE, Summary::SIZE> out{};
    PutMagic(out.data(), Summary::MAGIC_A, Summary::kMagicA);
    std::copy(s.pages.begin(), s.pages.end(), out.begin() + Summary::PAGES);
    out[Summary::THRESHOLD] = s.threshold;
    PutMagic(out.data(), Summary::MAGIC_B, Summary::kMagicB);
    SealAt(out.data(), Summary::XOR);
    return out;
}

std::optional<UnitSummary> DecodeSummary(const BYTE* in, std::size_t len) {
    // The length test comes first, so that the magic and XOR reads, the last of which ends at byte
    // 63, stay inside the input.
    if (len != Summary::SIZE || !HasMagic(in, Summary::MAGIC_A, Summary::kMagicA) ||
        !HasMagic(in, Summary::MAGIC_B, Summary::kMagicB) || !XorAt(in, Summary::XOR))
        return std::nullopt;
    UnitSummary s;
    std::copy_n(in + Summary::PAGES, s.pages.size(), s.pages.begin());
    s.threshold = in[Summary::THRESHOLD];
    return s;
}

std::array<BYTE, PageRec::SIZE> EncodePageRecord(const PageRecord& r) {
    std::array<BYTE, PageRec::SIZE> out{};
    PutMagic(out.data(), PageRec::MAGIC, PageRec::kMagic);
    LeStore16(out.data(), PageRec::PAGES, r.pages);
    out[PageRec::TYPE] = r.type;
    // The index sits at the odd offset 11, right behind the type byte, which is why it goes
    // through a byte-wise store and not a struct overlay.
    LeStore16(out.data(), PageRec::INDEX, r.index);
    LeStore32(out.data(), PageRec::ROW, r.row);
    LeStore32(out.data(), PageRec::BYTES, r.bytes);
    SealAt(out.data(), PageRec::XOR);
    return out;
}

// Takes no length, so the caller must supply a full 32 bytes.
std::optional<PageRecord> DecodePageRecord(const BYTE* in) {
    if (!HasMagic(in, PageRec::MAGIC, PageRec::kMagic) || !XorAt(in, PageRec::XOR)) return std::nullopt;
    PageRecord r;
    r.pages = LeLoad16(in, PageRec::PAGES);
    r.type = in[PageRec::TYPE];
    r.index = LeLoad16(in, PageRec::INDEX);
    r.row = LeLoad32(in, PageRec::ROW);
    r.bytes = LeLoad32(in, PageRec::BYTES);
    return r;
}

// This layout has neither magic nor XOR; the count byte is the one thing a decoder can test. The
// 32 rows fill bytes 4 to 131, directly before the encoded length at 132, so a 33rd row would
// overwrite that field.
bool EncodePageList(const PageListRecord& r, std::array<BYTE, PageList::SIZE>& out) {
    if (r.rows.size() > PageList::MAX_ROWS) return false;
    out.fill(0);
    out[PageList::COUNT] = static_cast<BYTE>(r.rows.size());
    for (std::size_t i = 0; i < r.rows.size(); ++i) LeStore32(out.data(), PageList::ROWS + 4 * i, r.rows[i]);
    LeStore32(out.data(), PageList::ENC_LEN, r.encodedLen);
    return true;
}

std::optional<PageListRecord> DecodePageList(const BYTE* in, std::size_t len) {
    // Longer input is accepted and its tail ignored. The count is tested before the resize, which
    // keeps the row reads below the encoded-length field.
    if (len < PageList::SIZE || in[PageList::COUNT] > PageList::MAX_ROWS) return std::nullopt;
    PageListRecord r;
    r.rows.resize(in[PageList::COUNT]);
    for (std::size_t i = 0; i < r.rows.size(); ++i) r.rows[i] = LeLoad32(in, PageList::ROWS + 4 * i);
    r.encodedLen = LeLoad32(in, PageList::ENC_LEN);
    return r;
}

std::array<BYTE, Index::SIZE> EncodeIndex(const IndexRecord& r) {
    std::array<BYTE, Index::SIZE> out{};
    BYTE* o = out.data();
    PutMagic(o, Index::MAGIC, Index::kMagic);
    LeStore16(o, Index::KEY, r.key);
    LeStore32(o, Index::WRITE_WORD, r.writeWord);
    LeStore16(o, Index::CODER_WORD, r.coderWord);
    LeStore16(o, Index::CODEWORD, r.codeword);
    LeStore16(o, Index::PARITY, r.parity);
    PutSlots(o, Index::EXTRA_SLOTS, r.extra);
    PutSlots(o, Index::SECOND_SLOTS, r.second);
    PutSlots(o, Index::LIST_SLOTS, r.pageLists);
    LeStore32(o, Index::CAPACITY, r.capacity);
    o[Index::MODE] = r.mode;
    SealAt(o, Index::XOR);
    return out;
}

std::optional<IndexRecord> DecodeIndex(const BYTE* in, std::size_t len, BYTE expectedMode) {
    // The length test must precede the XOR, which reads up to byte 127. An intact index of the
    // other mode is refused as well, so a TLC reader does not follow an SLC unit's rows.
    if (len < Index::SIZE || !XorAt(in, Index::XOR) || in[Index::MODE] != expectedMode) return std::nullopt;
    IndexRecord r;
    r.key = LeLoad16(in, Index::KEY);
    r.writeWord = LeLoad32(in, Index::WRITE_WORD);
    r.coderWord = LeLoad16(in, Index::CODER_WORD);
    r.codeword = LeLoad16(in, Index::CODEWORD);
    r.parity = LeLoad16(in, Index::PARITY);
    GetSlots(in, Index::EXTRA_SLOTS, r.extra);
    GetSlots(in, Index::SECOND_SLOTS, r.second);
    GetSlots(in, Index::LIST_SLOTS, r.pageLists);
    r.capacity = LeLoad32(in, Index::CAPACITY);
    r.mode = in[Index::MODE];
    return r;
}

std::vector<BYTE> EncodeRecord(const AdvanceRecord& r) {
    // Integer division drops an incomplete last entry: 20 bytes give 3 entries, 18 bytes.
    // DecodeRecord refuses a length that is no multiple of 6.
    const std::size_t entryBytes = r.entries.size() / Record::ENTRY_SIZE * Record::ENTRY_SIZE;
    std::size_t body = Record::DATA + r.rdtInfo.size() + r.blockTable.size() + r.diskInfo.size() + r.paramLog.size() +
                       entryBytes + Record::TRAIL_SIZE;
    // The pad byte lies between the trailing block and the XOR dword and is covered by the XOR. A
    // 5-byte RDT part alone gives 56 + 5 + 48 = 109, padded to 110, and a record of 114 bytes.
    body += body & 1;
    std::vector<BYTE> out(body + Record::XOR_SIZE, 0);
    BYTE* o = out.data();
    for (std::size_t k = 0; k < Record::kSlcMax.size(); ++k) LeStore32(o, Record::kSlcMax[k], r.slcMax[k]);
    LeStore32(o, Record::ENTRY_BYTES, static_cast<DWORD>(entryBytes));
    LeStore32(o, Record::TRAIL_LEN, static_cast<DWORD>(Record::TRAIL_SIZE));
    LeStore32(o, Record::LGWR_LOW, r.lgWrLow);
    LeStore32(o, Record::LGWR_HIGH, r.lgWrHigh);
    // At most 7 characters are copied, so the eighth byte stays 0 and ends the string even for an
    // overlong version.
    std::memcpy(o + Record::VERSION, r.version.data(), std::min(r.version.size(), VERSION_LEN - 1));
    LeStore32(o, Record::LEN_RDT, static_cast<DWORD>(r.rdtInfo.size()));
    LeStore32(o, Record::LEN_BLK_TAB, static_cast<DWORD>(r.blockTable.size()));
    LeStore32(o, Record::LEN_DISK, static_cast<DWORD>(r.diskInfo.size()));
    LeStore32(o, Record::LEN_PARAM_LOG, static_cast<DWORD>(r.paramLog.size()));
    BYTE* p = o + Record::DATA;
    // The parts lie back to back without markers; a reader finds them by the four lengths, so this
    // order must stay equal to that of DecodeRecord.
    for (const auto* part : {&r.rdtInfo, &r.blockTable, &r.diskInfo, &r.paramLog}) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!part->empty()) std::memcpy(p, part->data(), part->size());
        p += part->size();
    }
    if (entryBytes != 0) std::memcpy(p, r.entries.data(), entryBytes);
    p += entryBytes;
    std::memcpy(p, r.trail.data(), r.trail.size());
    ResealRecord(out);
    return out;
}

std::optional<AdvanceRecord> DecodeRecord(const BYTE* in, std::size_t len) {
    if (in == nullptr || len < Record::DATA + Record::XOR_SIZE) return std::nullopt;
    // The lengths are held in 64 bits because they come from the input: four values near 4 GiB
    // would wrap a 32-bit sum to a small one and pass the size test below.
    const std::uint64_t entryBytes = LeLoad32(in, Record::ENTRY_BYTES);
    if (LeLoad32(in, Record::TRAIL_LEN) != Record::TRAIL_SIZE || entryBytes % Record::ENTRY_SIZE != 0)
        return std::nullopt;
    const std::uint64_t lens[4] = {LeLoad32(in, Record::LEN_RDT), LeLoad32(in, Record::LEN_BLK_TAB),
                                   LeLoad32(in, Record::LEN_DISK), LeLoad32(in, Record::LEN_PARAM_LOG)};
    const std::uint64_t need =
        Record::DATA + lens[0] + lens[1] + lens[2] + lens[3] + entryBytes + Record::TRAIL_SIZE + Record::XOR_SIZE;
    // Surplus bytes are accepted, since the pad byte of an odd-sized record is not counted in
    // need.
    if (need > len) return std::nullopt;
    AdvanceRecord r;
    for (std::size_t k = 0; k < Record::kSlcMax.size(); ++k) r.slcMax[k] = LeLoad32(in, Record::kSlcMax[k]);
    r.lgWrLow = LeLoad32(in, Record::LGWR_LOW);
    r.lgWrHigh = LeLoad32(in, Record::LGWR_HIGH);
    const char* v = reinterpret_cast<const char*>(in + Record::VERSION);
    // The search for the terminator is bounded by the field, so a version without a zero byte
    // yields 8 characters and does not run into the lengths behind it.
    r.version.assign(v, strnlen(v, VERSION_LEN));
    const BYTE* p = in + Record::DATA;
    std::vector<BYTE>* parts[4] = {&r.rdtInfo, &r.blockTable, &r.diskInfo, &r.paramLog};
    for (std::size_t i = 0; i < 4; ++i) {
        parts[i]->assign(p, p + lens[i]);
        p += lens[i];
    }
    r.entries.assign(p, p + entryBytes);
    p += entryBytes;
    std::memcpy(r.trail.data(), p, r.trail.size());
    return r;
}

// Works on the last 4 bytes of the vector, so the record must have its final size. A vector
// shorter than the dword is left alone.
void ResealRecord(std::vector<BYTE>& rec) {
    if (rec.size() < Record::XOR_SIZE) return;
    const std::size_t n = rec.size() - Record::XOR_SIZE;
    LeStore32(rec.data(), n, PublicW32::CalcXorDword(rec.data(), n));
}

bool RecordXorHolds(const std::vector<BYTE>& rec) {
    // The size is tested first, as the subtraction would wrap around for a record below 4 bytes.
    return rec.size() >= Record::XOR_SIZE && XorAt(rec.data(), rec.size() - Record::XOR_SIZE);
}

}  // namespace adv
