/*
 * Walks from one index row to the entries of its unit, each stage giving the rows and lengths the
 * next one reads. ReadIndexAt stops after the index; ReadUnitAt goes on through the page list and
 * page records to the entries, which come back decoded but still scrambled. Both build a
 * short-lived CUnitReader whose steps share one page buffer and one frame buffer, so a page must
 * be copied out before the next read. Failures come back as an empty optional.
 */
#include "scan/AdvanceUnitReader.h"

#include <algorithm>
#include <set>

namespace adv {

namespace {

using Bytes = std::vector<BYTE>;

class CUnitReader {
  public:
    // Without caller buffers, m_buf refers to this object's own m_own. The other reference members
    // are borrowed too, so the reader must not outlive the constructor's arguments.
    CUnitReader(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape, const UnitAt& at,
                ReadBuffers* buffers)
        : m_read(read), m_coder(coder), m_shape(shape), m_at(at), m_buf(buffers != nullptr ? *buffers : m_own) {}

    // The first len bytes of a page, in the page buffer until the next read;
    // nullptr when the read fails or the page looks erased or cleared.
    const BYTE* ReadPage(DWORD kind, DWORD row, DWORD len, WORD dma, DWORD badCol = 0, DWORD flag = 0) const {
        // Keeps the divisions by pagesPerBlock below from dividing by zero, and len inside the
        // page buffer, whatever length a record from the drive asked for.
        if (len == 0 || len > m_shape.geo.pageBuf || m_shape.pagesPerBlock == 0 || !m_read) return nullptr;
        _STR_TAB_ADDR_INFO r;
        r.dwTabKind = kind;
        r.dwLen = len;
        r.wDmaLen = dma;
        r.byCh = m_at.ch;
        r.byCe = m_at.ce;
        r.byLun = m_at.lun;
        // A row counts pages across blocks: with 384 pages per block, row 1000 is block 2, page
        // 232, and with two planes it lies in plane 0.
        r.dwBlock = row / m_shape.pagesPerBlock;
        r.dwBlkOrPoint = r.dwBlock;
        r.dwPage = row % m_shape.pagesPerBlock;
        r.byPlane = static_cast<BYTE>(r.dwBlock % std::max<BYTE>(m_shape.planes, 1));
        r.dwRow = r.dwRowAgain = row;
        r.dwBadColMode = badCol;
        r.dwRandomize = flag;
        // The drive may fill up to a whole page buffer; only the first len
        // bytes are ever looked at, and they start as zeros as a fresh
        // buffer's would.
        Bytes& buf = m_buf.page;
        if (buf.size() < m_shape.geo.pageBuf) buf.resize(m_shape.geo.pageBuf);
        std::fill_n(buf.begin(), len, BYTE{0});
        if (!m_read(r, buf.data()) || !PagePassesChecks(buf.data(), len)) return nullptr;
        return buf.data();
    }
    // A structure in one page: read, decoded and descrambled.
    std::optional<Bytes> Structure(DWORD kind, DWORD row, DWORD len, WORD dma) const {
        const BYTE* page = ReadPage(kind, row, len, dma);
        if (page == nullptr) return std::nullopt;
        Bytes& frame = m_buf.frame;
        // Decoding works in place, so it is done on a copy; the frame buffer keeps its capacity
        // from one row to the next.
        frame.assign(page, page + len);
        Bytes plain;
        if (!DecodeItemFrames(m_coder, frame) || !DecodeItemPayload(m_coder, frame, plain)) return std::nullopt;
        return plain;
    }

    std::optional<IndexRecord> ReadIndex(BYTE mode) const {
        const Geometry& g = m_shape.geo;
        if (g.D == 0 || g.C == 0) return std::nullopt;
        // No record read so far gives the index's length, so it is computed from the geometry; D
        // and C must therefore be set.
        const auto ixLen = static_cast<DWORD>(EncodedLen(g, ItemHdr::SIZE + Index::SIZE));
        const auto ix = Structure(KIND_INDEX, m_at.row, ixLen, kIndexDmaLen);
        if (!ix) return std::nullopt;
        return DecodeIndex(ix->data(), ix->size(), mode);
    }

    std::optional<UnitRead> Read(BYTE mode) {
        const Geometry& g = m_shape.geo;
        const auto index = ReadIndex(mode);
        if (!index) return std::nullopt;
        UnitRead out;
        out.index = *index;
        const DWORD K = index->capacity;
        // Later lengths are bounded by the capacity the index records, not by the geometry's K, so
        // it must itself fit the page buffer.
        if (K == 0 || K > g.pageBuf) return std::nullopt;
        if (!OptionalItem(index->extra) || !OptionalItem(index->second)) return std::nullopt;

        std::optional<PageListRecord> list;
        for (const IndexSlot& s : index->pageLists) {
            // An empty or oversized slot is passed over, as is a copy that does not read or
            // decode; the unit fails only if no slot yields a list.
            if (s.encodedLen == 0 || s.encodedLen > K) continue;
            if (const auto plain = Structure(KIND_PAGE_REC_LIST, s.row, s.encodedLen, kDmaLen))
                if ((list = DecodePageList(plain->data(), plain->size()))) break;
        }
        // The product is taken in 64 bits so that a large capacity times many rows cannot wrap and
        // let an overlong length through.
        if (!list || list->encodedLen == 0 || list->encodedLen > std::uint64_t(K) * list->rows.size())
            return std::nullopt;

        Bytes coded;
        DWORD left = list->encodedLen;
        for (const DWORD row : list->rows) {
            if (left == 0) break;
            // Every page but the last is full: with K = 16000, an encoded length of 40000 is read
            // as 16000, 16000 and 8000 bytes.
            const DWORD len = std::min(left, K);
            const BYTE* page = ReadPage(KIND_PAGE_REC_LIST, row, len, kDmaLen);
            if (page == nullptr) return std::nullopt;
            coded.insert(coded.end(), page, page + len);
            left -= len;
        }
        Bytes recBytes;
        if (!DecodeItemFrames(m_coder, coded) || !DecodeItemPayload(m_coder, coded, recBytes)) return std::nullopt;

        std::vector<PageRecord> recs;
        for (std::size_t at = 0; at + PageRec::SIZE <= recBytes.size(); at += PageRec::SIZE) {
            const auto r = DecodePageRecord(recBytes.data() + at);
            // The first record that does not decode ends the list; EntriesFrom then checks that
            // the records before it are complete.
            if (!r) break;
            // Page indexes start at 0, so index must stay below pages; EntriesFrom relies on this
            // when it counts distinct indexes.
            if (r->pages == 0 || r->index >= r->pages || r->bytes == 0 || r->bytes > K) return std::nullopt;
            recs.push_back(*r);
        }
        if (!EntriesFrom(recs, *index, out.entries)) return std::nullopt;

        const auto summary = out.entries.find(TYPE_SUMMARY);
        // Also refuses an empty record list, which EntriesFrom accepts.
        if (summary == out.entries.end()) return std::nullopt;
        Bytes plain;
        std::optional<UnitSummary> s;
        if (DecodeItemPayload(m_coder, summary->second, plain)) s = DecodeSummary(plain.data(), plain.size());
        if (!s) return std::nullopt;
        out.threshold = s->threshold;
        // Erased last, since the iterator is still needed to decode the summary's payload.
        out.entries.erase(summary);
        return out;
    }

  private:
    // Slots in use: the first that reads and decodes; a page that looks
    // erased fails the unit, and so do slots in use of which none decodes.
    bool OptionalItem(const std::array<IndexSlot, Index::SLOT_NUM>& slots) const {
        bool inUse = false;
        for (const IndexSlot& s : slots) {
            if (s.encodedLen == 0) continue;
            inUse = true;
            // The read is rounded up to whole 512-byte sectors, but only encodedLen bytes are
            // decoded: 4700 bytes are read as 5120.
            const DWORD len = (s.encodedLen + 511u) / 512u * 512u;
            const BYTE* page = ReadPage(KIND_OPTIONAL, s.row, len, kDmaLen);
            if (page == nullptr) return false;
            Bytes& frame = m_buf.frame;
            frame.assign(page, page + s.encodedLen);
            Bytes plain;
            if (DecodeItemFrames(m_coder, frame) && DecodeItemPayload(m_coder, frame, plain)) return true;
        }
        // With no slot in use there is nothing to verify, and the unit passes.
        return !inUse;
    }

    // Groups the page records by type; a type met in a second run of
    // records must read back identical.
    bool EntriesFrom(const std::vector<PageRecord>& recs, const IndexRecord& index,
                     std::map<BYTE, Bytes>& entries) const {
        std::map<BYTE, WORD> pages;
        std::map<BYTE, std::set<WORD>> seen;
        for (const PageRecord& r : recs) {
            const auto [it, fresh] = pages.emplace(r.type, r.pages);
            if (!fresh && it->second != r.pages) return false;
            seen[r.type].insert(r.index);
        }
        // Every index is below n, so n distinct ones mean that pages 0 to n - 1 are all named.
        for (const auto& [type, n] : pages)
            if (seen[type].size() != n) return false;

        // The entries were written with the settings in the index's write word, so they are read
        // with the same: the DMA length, bit 30 as bad-column mode 3 or 0, and bit 31 as the
        // randomize flag.
        const WORD dma = WriteWordDmaLen(index.writeWord);
        const DWORD badCol = (index.writeWord >> 30) & 1 ? 3 : 0;
        const DWORD flag = index.writeWord >> 31;
        std::size_t i = 0;
        while (i < recs.size()) {
            const BYTE type = recs[i].type;
            // The map orders pages by index whatever the record order, and lists the rows recorded
            // for one page in the order they are tried.
            std::map<WORD, std::vector<const PageRecord*>> run;
            for (; i < recs.size() && recs[i].type == type; ++i) run[recs[i].index].push_back(&recs[i]);
            // For a two-page type A, the records A0 A1 B0 A0 end in a run with one page of two,
            // which is skipped rather than failing the unit.
            if (run.size() != pages[type]) continue;  // a partial copy at the end of the rows
            Bytes joined;
            Bytes& frame = m_buf.frame;
            for (const auto& [k, copies] : run) {
                bool decoded = false;
                for (const PageRecord* r : copies) {
                    const BYTE* page = ReadPage(type, r->row, r->bytes, dma, badCol, flag);
                    if (page == nullptr) continue;
                    frame.assign(page, page + r->bytes);
                    // Each page holds whole codewords, so it decodes alone and a bad copy of one
                    // page can be replaced from another row.
                    if ((decoded = DecodeItemFrames(m_coder, frame))) break;
                }
                if (!decoded) return false;
                joined.insert(joined.end(), frame.begin(), frame.end());
            }
            const auto known = entries.find(type);
            if (known == entries.end())
                entries.emplace(type, std::move(joined));
            else if (known->second != joined)
                return false;
        }
        // Fails when some type had only partial runs: its pages were all named, but never within
        // one run.
        return entries.size() == pages.size();
    }

    const TabRead& m_read;
    T_LDPC_CODER* m_coder;
    const ReadShape& m_shape;
    const UnitAt& m_at;
    ReadBuffers m_own;
    ReadBuffers& m_buf;
};

}  // namespace

std::optional<IndexRecord> ReadIndexAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                       const UnitAt& at, BYTE mode, ReadBuffers* buffers) {
    return CUnitReader(read, coder, shape, at, buffers).ReadIndex(mode);
}

std::optional<UnitRead> ReadUnitAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                   const UnitAt& at, BYTE mode, ReadBuffers* buffers) {
    return CUnitReader(read, coder, shape, at, buffers).Read(mode);
}

}  // namespace adv
