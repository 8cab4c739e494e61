#include "scan/AdvanceUnitReader.h"

#include <algorithm>
#include <set>

namespace adv {

namespace {

using Bytes = std::vector<BYTE>;

class CUnitReader {
  public:
    CUnitReader(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape, const UnitAt& at)
        : m_read(read), m_coder(coder), m_shape(shape), m_at(at) {}

    // len bytes of a page; nullopt when the read fails or the page looks
    // erased or cleared.
    std::optional<Bytes> Page(DWORD kind, DWORD row, DWORD len, WORD dma, DWORD badCol = 0, DWORD flag = 0) const {
        if (len == 0 || len > m_shape.geo.pageBuf || m_shape.pagesPerBlock == 0) return std::nullopt;
        _STR_TAB_ADDR_INFO r;
        r.dwTabKind = kind;
        r.dwLen = len;
        r.wDmaLen = dma;
        r.byCh = m_at.ch;
        r.byCe = m_at.ce;
        r.byLun = m_at.lun;
        r.dwBlock = row / m_shape.pagesPerBlock;
        r.dwBlkOrPoint = r.dwBlock;
        r.dwPage = row % m_shape.pagesPerBlock;
        r.byPlane = static_cast<BYTE>(r.dwBlock % std::max<BYTE>(m_shape.planes, 1));
        r.dwRow = r.dwRowAgain = row;
        r.dwBadColMode = badCol;
        r.dwRandomize = flag;
        Bytes buf(m_shape.geo.pageBuf, 0);
        if (!m_read || !m_read(r, buf.data())) return std::nullopt;
        buf.resize(len);
        if (!PagePassesChecks(buf.data(), buf.size())) return std::nullopt;
        return buf;
    }
    // A structure in one page: read, decoded and descrambled.
    std::optional<Bytes> Structure(DWORD kind, DWORD row, DWORD len, WORD dma) const {
        auto page = Page(kind, row, len, dma);
        Bytes plain;
        if (!page || !DecodeItemFrames(m_coder, *page) || !DecodeItemPayload(m_coder, *page, plain))
            return std::nullopt;
        return plain;
    }

    std::optional<IndexRecord> ReadIndex(BYTE mode) const {
        const Geometry& g = m_shape.geo;
        if (g.D == 0 || g.C == 0) return std::nullopt;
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
        if (K == 0 || K > g.pageBuf) return std::nullopt;
        if (!OptionalItem(index->extra) || !OptionalItem(index->second)) return std::nullopt;

        std::optional<PageListRecord> list;
        for (const IndexSlot& s : index->pageLists) {
            if (s.encodedLen == 0 || s.encodedLen > K) continue;
            if (const auto plain = Structure(KIND_PAGE_REC_LIST, s.row, s.encodedLen, kDmaLen))
                if ((list = DecodePageList(plain->data(), plain->size()))) break;
        }
        if (!list || list->encodedLen == 0 || list->encodedLen > std::uint64_t(K) * list->rows.size())
            return std::nullopt;

        Bytes coded;
        DWORD left = list->encodedLen;
        for (const DWORD row : list->rows) {
            if (left == 0) break;
            const DWORD len = std::min(left, K);
            const auto page = Page(KIND_PAGE_REC_LIST, row, len, kDmaLen);
            if (!page) return std::nullopt;
            coded.insert(coded.end(), page->begin(), page->end());
            left -= len;
        }
        Bytes recBytes;
        if (!DecodeItemFrames(m_coder, coded) || !DecodeItemPayload(m_coder, coded, recBytes)) return std::nullopt;

        std::vector<PageRecord> recs;
        for (std::size_t at = 0; at + PageRec::SIZE <= recBytes.size(); at += PageRec::SIZE) {
            const auto r = DecodePageRecord(recBytes.data() + at);
            if (!r) break;
            if (r->pages == 0 || r->index >= r->pages || r->bytes == 0 || r->bytes > K) return std::nullopt;
            recs.push_back(*r);
        }
        if (!EntriesFrom(recs, *index, out.entries)) return std::nullopt;

        const auto summary = out.entries.find(TYPE_SUMMARY);
        if (summary == out.entries.end()) return std::nullopt;
        Bytes plain;
        std::optional<UnitSummary> s;
        if (DecodeItemPayload(m_coder, summary->second, plain)) s = DecodeSummary(plain.data(), plain.size());
        if (!s) return std::nullopt;
        out.threshold = s->threshold;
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
            const DWORD len = (s.encodedLen + 511u) / 512u * 512u;
            auto page = Page(KIND_OPTIONAL, s.row, len, kDmaLen);
            if (!page) return false;
            page->resize(s.encodedLen);
            Bytes plain;
            if (DecodeItemFrames(m_coder, *page) && DecodeItemPayload(m_coder, *page, plain)) return true;
        }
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
        for (const auto& [type, n] : pages)
            if (seen[type].size() != n) return false;

        const WORD dma = WriteWordDmaLen(index.writeWord);
        const DWORD badCol = (index.writeWord >> 30) & 1 ? 3 : 0;
        const DWORD flag = index.writeWord >> 31;
        std::size_t i = 0;
        while (i < recs.size()) {
            const BYTE type = recs[i].type;
            std::map<WORD, std::vector<const PageRecord*>> run;
            for (; i < recs.size() && recs[i].type == type; ++i) run[recs[i].index].push_back(&recs[i]);
            if (run.size() != pages[type]) continue;  // a partial copy at the end of the rows
            Bytes joined;
            for (const auto& [k, copies] : run) {
                std::optional<Bytes> page;
                for (const PageRecord* r : copies) {
                    page = Page(type, r->row, r->bytes, dma, badCol, flag);
                    if (page && DecodeItemFrames(m_coder, *page)) break;
                    page.reset();
                }
                if (!page) return false;
                joined.insert(joined.end(), page->begin(), page->end());
            }
            const auto [it, fresh] = entries.emplace(type, joined);
            if (!fresh && it->second != joined) return false;
        }
        return entries.size() == pages.size();
    }

    const TabRead& m_read;
    T_LDPC_CODER* m_coder;
    const ReadShape& m_shape;
    const UnitAt& m_at;
};

}  // namespace

std::optional<IndexRecord> ReadIndexAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                       const UnitAt& at, BYTE mode) {
    return CUnitReader(read, coder, shape, at).ReadIndex(mode);
}

std::optional<UnitRead> ReadUnitAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                   const UnitAt& at, BYTE mode) {
    return CUnitReader(read, coder, shape, at).Read(mode);
}

}  // namespace adv
