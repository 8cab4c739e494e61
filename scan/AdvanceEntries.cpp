/*
 * Converts the data held for one (ch, ce) pair into typed byte entries, compares such entries with
 * the current data, and loads them back. PutEntry alone lays out each type; BuildEntry runs it
 * with an AppendSink and EntryUnchanged with a CompareSink, so the two share one layout.
 * DecodeCeEntries goes the other way: it stages the pieces in a CeStage and writes to info only
 * after the last check, so a false return leaves the data as it was. Per-LUN pieces carry no LUN
 * number, so the LUNs that UnitLuns lists must be the same when writing and when reading.
 */
#include "scan/AdvanceEntries.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/AdvanceFormats.h"

namespace adv {

namespace {

using Bytes = std::vector<BYTE>;
using Luns = std::vector<std::pair<BYTE, CLunDevInfo*>>;

// Where a builder's bytes go: appended to an entry, or compared with the
// bytes an earlier build gave, so that a record can be checked against an
// entry without building it again (no allocation, nothing written).
class AppendSink {
  public:
    explicit AppendSink(Bytes& out) : m_out(out) {}
    void Reserve(std::size_t n) { m_out.reserve(m_out.size() + n); }
    void Append(const BYTE* p, std::size_t n) {
        // An empty source may come with a null p, so nothing is inserted when n is 0.
        if (n != 0) m_out.insert(m_out.end(), p, p + n);
    }
    void Fill(std::size_t n, BYTE v) { m_out.insert(m_out.end(), n, v); }
    template <typename It, typename F>
    void Transform(It first, It last, F f) {
        // The position is kept as an index because the resize may move the storage and invalidate
        // earlier iterators.
        const std::size_t at = m_out.size();
        m_out.resize(at + static_cast<std::size_t>(std::distance(first, last)));
        std::transform(first, last, m_out.begin() + static_cast<std::ptrdiff_t>(at), f);
    }

  private:
    Bytes& m_out;
};

// Walks the expected bytes in step with PutEntry's calls, with m_at on the next byte to match. The
// first mismatch or shortage clears m_same for good, and later calls return at once through Room.
// A null expect looks like an empty vector here, so a caller that must tell them apart tests the
// pointer itself. The bytes are not copied and must outlive the sink.
class CompareSink {
  public:
    explicit CompareSink(const Bytes* expect)
        : m_at(expect ? expect->data() : nullptr), m_end(expect ? expect->data() + expect->size() : nullptr) {}
    void Reserve(std::size_t) {}
    void Append(const BYTE* p, std::size_t n) {
        if (!Room(n)) return;
        if (n != 0 && std::memcmp(m_at, p, n) != 0) m_same = false;
        m_at += n;
    }
    void Fill(std::size_t n, BYTE v) {
        if (!Room(n)) return;
        for (const BYTE* e = m_at + n; m_at != e; ++m_at)
            if (*m_at != v) {
                m_same = false;
                return;
            }
    }
    template <typename It, typename F>
    void Transform(It first, It last, F f) {
        if (!Room(static_cast<std::size_t>(std::distance(first, last)))) return;
        for (; first != last; ++first, ++m_at)
            if (*m_at != f(*first)) {
                m_same = false;
                return;
            }
    }
    // The position test catches expected bytes left over: if 10 are expected and only 8 are
    // produced, those 8 may match and the entry still differs.
    bool Same() const { return m_same && m_at == m_end; }

  private:
    // Gate before each read: true only while the bytes so far agree and n more remain, so m_at can
    // move on by n without passing m_end.
    bool Room(std::size_t n) {
        if (m_same && static_cast<std::size_t>(m_end - m_at) >= n) return true;
        m_same = false;
        return false;
    }
    const BYTE* m_at;
    const BYTE* m_end;
    bool m_same = true;
};

// The per-plane types: per LUN a header, then each plane's bytes. False when
// a LUN has more planes than the header holds or every plane of a LUN is
// empty. length(lun, j) is plane j's byte count, plane(lun, j, out) puts it.
template <typename Sink, typename Length, typename Plane>
bool BuildPlaneLists(const Luns& luns, Sink& out, Length length, Plane plane) {
    for (const auto& [lunNo, lun] : luns) {
        const BYTE n = lun->byPlaneNum;
        if (n > LunHdr::MAX_PLANES) return false;
        // Zeroed so that the length slots of unused planes are 0 and equal data gives equal header
        // bytes, which CompareSink depends on.
        std::array<BYTE, LunHdr::SIZE> hdr{};
        hdr[LunHdr::PLANES] = n;
        std::size_t total = 0;
        for (BYTE j = 0; j < n; ++j) {
            const std::size_t len = length(*lun, j);
            // Lengths go out ahead of the plane bytes, so length() must give exactly the count
            // plane() puts later. Planes of 3 and 5 WORDs store 6 and 10.
            LeStore32(hdr.data(), LunHdr::LENGTHS + 4 * j, static_cast<DWORD>(len));
            total += len;
        }
        // Also taken when byPlaneNum is 0. Earlier LUNs may already be in out, so the caller has
        // to discard the bytes on false.
        if (total == 0) return false;
        out.Append(hdr.data(), hdr.size());
        for (BYTE j = 0; j < n; ++j) plane(*lun, j, out);
    }
    return true;
}

// A LUN may hold fewer lists than byPlaneNum; a plane beyond them counts as empty instead of being
// read out of range.
template <typename T>
const std::vector<T>* PlaneOf(const std::vector<std::vector<T>>& lists, BYTE j) {
    return j < lists.size() ? &lists[j] : nullptr;
}
template <typename T>
std::size_t RawLength(const std::vector<std::vector<T>>& lists, BYTE j) {
    const std::vector<T>* v = PlaneOf(lists, j);
    return v != nullptr ? v->size() * sizeof(T) : 0;
}
// Puts as many bytes as RawLength reports, in the machine's own byte order; WordsOf copies them
// back the same way.
template <typename T, typename Sink>
void AppendRaw(Sink& out, const std::vector<std::vector<T>>& lists, BYTE j) {
    if (const std::vector<T>* v = PlaneOf(lists, j); v != nullptr && !v->empty())
        out.Append(reinterpret_cast<const BYTE*>(v->data()), v->size() * sizeof(T));
}

// A per-plane type whose planes are a LUN's lists as they are in memory.
template <typename Sink, typename T>
bool RawPlaneLists(const Luns& luns, Sink& out, std::vector<std::vector<T>> CLunDevInfo::*lists) {
    return BuildPlaneLists(
        luns, out, [lists](const CLunDevInfo& lun, BYTE j) { return RawLength(lun.*lists, j); },
        [lists](const CLunDevInfo& lun, BYTE j, Sink& o) { AppendRaw(o, lun.*lists, j); });
}

// The content of one entry type for (ch, ce) into out; false when the type
// is left out (bytes put before that are meaningless).
template <typename Sink>
bool PutEntry(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce, Sink& out) {
    const Luns luns = UnitLuns(info, ch, ce);
    switch (type) {
        case TYPE_DEV_BLOCK:
            out.Append(info.advBlock.data(), info.advBlock.size());
            return true;
        case TYPE_CE_BLOCK: {
            // This type has a fixed length: a longer list is cut at CE_BLOCK_LEN bytes, and a
            // short or absent one is filled up with zeros.
            std::size_t have = 0;
            if (ch < info.ceLists.size() && ce < info.ceLists[ch].size()) {
                const auto& v = info.ceLists[ch][ce];
                have = std::min(v.size() * sizeof(DWORD), CE_BLOCK_LEN);
                out.Append(reinterpret_cast<const BYTE*>(v.data()), have);
            }
            out.Fill(CE_BLOCK_LEN - have, 0);
            return true;
        }
        case TYPE_LUN_CHAR:
            // The hash is written as stored, not computed here; DecodeCeEntries recomputes it and
            // passes over a LUN where the two differ.
            for (const auto& [l, lun] : luns) {
                out.Append(lun->characters.data(), lun->characters.size());
                BYTE h[4];
                LeStore32(h, 0, lun->dwCharactersHash);
                out.Append(h, 4);
            }
            return true;
        case TYPE_PLANE_REC:
            for (const auto& [l, lun] : luns) {
                // The loop below indexes planeStates up to byPlaneNum, so one short list leaves
                // out the whole entry.
                if (lun->planeStates.size() < lun->byPlaneNum) return false;
                for (BYTE j = 0; j < lun->byPlaneNum; ++j) out.Append(lun->planeStates[j].data(), PLANE_STATE_LEN);
                std::array<BYTE, LUN_STATE_LEN> state{};
                if (!GetCharactersByLun(&info, ch, ce, l, state.data())) return false;
                out.Append(state.data(), state.size());
            }
            return true;
        case TYPE_BLK_BYTES:
            // info.option[1] switches the type on as a whole, while lun->option[1] below picks the
            // source of each LUN's bytes.
            if (info.option[1] == 0) return false;
            for (const auto& [l, lun] : luns) {
                const std::size_t width = lun->wPagePerBlk;
                out.Reserve(width * lun->blocks.size());
                for (const _STR_BLK_ENTRY& b : lun->blocks) {
                    // Each block takes exactly width bytes, so the reader can step through without
                    // lengths. With width 4, a pageStatus of 3 bytes is followed by one 0xFF; if
                    // the LUN's option[1] is 0, byFlag is put 4 times instead.
                    if (lun->option[1] != 0) {
                        const std::size_t have = std::min(width, b.pageStatus.size());
                        out.Append(b.pageStatus.data(), have);
                        out.Fill(width - have, 0xFF);
                    } else {
                        out.Fill(width, b.byFlag);
                    }
                }
            }
            return true;
        case TYPE_BLK_STATUS:
            if (info.option[0] == 0) return false;
            for (const auto& [l, lun] : luns)
                out.Transform(lun->blocks.begin(), lun->blocks.end(), [](const _STR_BLK_ENTRY& b) { return b.byFlag; });
            return true;
        case TYPE_LUN_BLOB:
            // One length for all: the reader splits the entry evenly.
            if (luns.empty() || luns.front().second->lunBuffer.empty()) return false;
            for (const auto& [l, lun] : luns)
                if (lun->lunBuffer.size() != luns.front().second->lunBuffer.size()) return false;
            for (const auto& [l, lun] : luns) out.Append(lun->lunBuffer.data(), lun->lunBuffer.size());
            return true;
        case TYPE_BAD_COLUMNS:
            return RawPlaneLists(luns, out, &CLunDevInfo::planeBadColumns);
        case TYPE_PAGE_MAPS:
            // A page's flag as the drive keeps it: 0 good, anything else 0xFF.
            return BuildPlaneLists(
                luns, out, [](const CLunDevInfo& lun, BYTE j) { return RawLength(lun.planePageMaps, j); },
                [](const CLunDevInfo& lun, BYTE j, Sink& o) {
                    // One byte in gives one byte out, so the length from RawLength still holds.
                    // Flags 1 and 0xFF both come out as 0xFF, so EntryUnchanged sees no difference
                    // between them.
                    if (const Bytes* map = PlaneOf(lun.planePageMaps, j))
                        o.Transform(map->begin(), map->end(), [](BYTE b) { return b != 0 ? BYTE{0xFF} : BYTE{0}; });
                });
        case TYPE_PLANE_BYTES:
            return RawPlaneLists(luns, out, &CLunDevInfo::planeBytes);
        case TYPE_KB_LISTS:
            return RawPlaneLists(luns, out, &CLunDevInfo::planeKbLists);
        default:
            return false;
    }
}

// ---- decoding into a staged copy ----

struct LunStage {
    // These are one LUN's decoded pieces. An empty optional means the entry was absent or not
    // accepted, and the LUN then keeps what it has.
    std::optional<std::array<BYTE, LUN_CHARACTER_LEN>> characters;
    // Set together with characters, so the write step reads it without a test of its own.
    std::optional<DWORD> hash;
    std::optional<std::vector<std::array<BYTE, PLANE_STATE_LEN>>> planeStates;
    std::optional<std::array<BYTE, LUN_STATE_LEN>> lunState;
    std::optional<std::vector<Bytes>> blkBytes;  // the first blocks' page bytes
    std::optional<Bytes> blkStatus;
    std::optional<std::vector<std::vector<WORD>>> badColumns;
    std::optional<Bytes> blob;
    std::optional<std::vector<Bytes>> pageMaps;
    std::optional<std::vector<Bytes>> planeBytes;
    std::optional<std::vector<std::vector<std::int32_t>>> kbLists;
};

// Lives for one DecodeCeEntries call. luns runs parallel to the list from UnitLuns, by position
// and not by LUN number.
struct CeStage {
    std::optional<std::array<BYTE, DEV_ADVANCE_BLOCK_LEN>> devBlock;
    std::optional<std::vector<DWORD>> ceBlock;
    std::vector<LunStage> luns;
};

// Walks a per-plane entry: per LUN a header (n <= 8, every length inside the
// entry), then the planes' bytes handed to take(lun index, planes).
bool SplitPlaneLists(const Bytes& e, std::size_t lunCount,
                     const std::function<bool(std::size_t, std::vector<Bytes>&&)>& take) {
    // at never passes e.size(), which keeps the unsigned subtractions below from wrapping.
    std::size_t at = 0;
    for (std::size_t l = 0; l < lunCount; ++l) {
        if (e.size() - at < LunHdr::SIZE) return false;
        const BYTE n = e[at + LunHdr::PLANES];
        if (n > LunHdr::MAX_PLANES) return false;
        // The plane count comes from the entry, not from the LUN's byPlaneNum, so take may get
        // more or fewer planes than the LUN has.
        std::vector<Bytes> planes(n);
        std::size_t p = at + LunHdr::SIZE;
        for (BYTE j = 0; j < n; ++j) {
            const DWORD len = LeLoad32(e.data(), at + LunHdr::LENGTHS + 4 * j);
            // Compares with what is left instead of adding len to p, so a huge length cannot
            // overflow. With 100 bytes and p at 40, a len of 60 passes and 61 fails.
            if (len > e.size() - p) return false;
            planes[j].assign(e.begin() + static_cast<std::ptrdiff_t>(p), e.begin() + static_cast<std::ptrdiff_t>(p + len));
            p += len;
        }
        if (!take(l, std::move(planes))) return false;
        at = p;
    }
    // Leftover bytes fail the entry. With a lunCount of 0, only an empty entry passes.
    return at == e.size();
}

// Reverses AppendRaw. memcpy is used because the bytes need not be aligned for T. A size that is
// no multiple of T gives nullopt, such as 7 bytes for WORD, while empty input gives an empty list.
template <typename T>
std::optional<std::vector<T>> WordsOf(const Bytes& b) {
    if (b.size() % sizeof(T) != 0) return std::nullopt;
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), b.size());
    return v;
}

// Replaces only the planes delivered and never shrinks the list: with 4 lists and 2 planes, lists
// 2 and 3 keep their content.
template <typename T>
void PutPlanes(std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>&& planes) {
    if (lists.size() < planes.size()) lists.resize(planes.size());
    for (std::size_t j = 0; j < planes.size(); ++j) lists[j] = std::move(planes[j]);
}

}  // namespace

// Numbers without a CLunDevInfo are skipped, so position and LUN number can differ: if LUN 1 of
// three is missing, position 1 holds LUN 2. The pointers are writable although info is const, and
// DecodeCeEntries stores through them.
std::vector<std::pair<BYTE, CLunDevInfo*>> UnitLuns(const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce) {
    Luns out;
    const BYTE n = std::min(GetLunNum(ch, ce, &info), DEV_MAX_LUN);
    for (BYTE l = 0; l < n; ++l)
        if (CLunDevInfo* lun = GetLunDevInfo(&info, ch, ce, l)) out.emplace_back(l, lun);
    return out;
}

// nullopt means the type is left out, and whatever was put before that is dropped. An empty vector
// is a different result: the type exists but has no bytes, as TYPE_LUN_CHAR does when there are no
// LUNs.
std::optional<std::vector<BYTE>> BuildEntry(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce) {
    Bytes out;
    AppendSink sink(out);
    if (!PutEntry(type, info, ch, ce, sink)) return std::nullopt;
    return out;
}

// A null built stands for no entry. A type left out now matches only null, and a type produced now
// matches only a non-null built with equal bytes.
bool EntryUnchanged(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce, const std::vector<BYTE>* built) {
    CompareSink sink(built);
    if (!PutEntry(type, info, ch, ce, sink)) return built == nullptr;
    return built != nullptr && sink.Same();
}

// A malformed entry ends the decode with false, except that a LUN with a wrong characters hash is
// passed over, and so is an unusable entry of the two block types. A type missing from entries
// leaves its data alone, though info.option is rewritten on success.
bool DecodeCeEntries(const std::map<BYTE, std::vector<BYTE>>& entries, _STR_DEVICE_INFO& info, BYTE ch, BYTE ce,
                     BYTE threshold) {
    const Luns luns = UnitLuns(info, ch, ce);
    const std::size_t n = luns.size();
    CeStage st;
    st.luns.resize(n);
    auto find = [&](BYTE type) -> const Bytes* {
        const auto it = entries.find(type);
        return it == entries.end() ? nullptr : &it->second;
    };

    // advBlock belongs to info as a whole, so each (ch, ce) decoded with this type overwrites it.
    if (const Bytes* e = find(TYPE_DEV_BLOCK)) {
        if (e->size() != DEV_ADVANCE_BLOCK_LEN) return false;
        st.devBlock.emplace();
        std::copy(e->begin(), e->end(), st.devBlock->begin());
    }
    if (const Bytes* e = find(TYPE_CE_BLOCK)) {
        // The ceLists slot is checked here because the write step indexes it without looking
        // again.
        if (e->size() != CE_BLOCK_LEN || ch >= info.ceLists.size() || ce >= info.ceLists[ch].size()) return false;
        st.ceBlock = WordsOf<DWORD>(*e);
    }
    if (const Bytes* e = find(TYPE_LUN_CHAR)) {
        if (e->size() != n * LUN_CHAR_BLOCK_LEN) return false;
        for (std::size_t l = 0; l < n; ++l) {
            const BYTE* p = e->data() + l * LUN_CHAR_BLOCK_LEN;
            const DWORD hash = LeLoad32(p, LUN_CHARACTER_LEN);
            // A mismatch costs only this LUN its characters and hash; the other LUNs and types go
            // on.
            if (PublicW32::CalcHash33(p, LUN_CHARACTER_LEN, 5381) != hash) continue;
            st.luns[l].characters.emplace();
            std::copy_n(p, LUN_CHARACTER_LEN, st.luns[l].characters->begin());
            st.luns[l].hash = hash;
        }
    }
    if (const Bytes* e = find(TYPE_PLANE_REC)) {
        std::size_t at = 0;
        for (std::size_t l = 0; l < n; ++l) {
            const CLunDevInfo* lun = luns[l].second;
            const std::size_t need = lun->byPlaneNum * PLANE_STATE_LEN + LUN_STATE_LEN;
            // The write step copies into planeStates without resizing it, so the room must exist
            // already. The entry has no header; the length of each piece follows from the LUN's
            // current byPlaneNum.
            if (lun->planeStates.size() < lun->byPlaneNum || e->size() - at < need) return false;
            auto& states = st.luns[l].planeStates.emplace(lun->byPlaneNum);
            for (auto& s : states) {
                std::copy_n(e->data() + at, PLANE_STATE_LEN, s.begin());
                at += PLANE_STATE_LEN;
            }
            auto& state = st.luns[l].lunState.emplace();
            std::copy_n(e->data() + at, LUN_STATE_LEN, state.begin());
            at += LUN_STATE_LEN;
            if (ch >= info.lunState.size() || ce >= info.lunState[ch].size() ||
                luns[l].first >= info.lunState[ch][ce].size())
                return false;
        }
        if (at != e->size()) return false;
    }
    bool blkBytesDecoded = false;
    // Trouble in this entry drops the entry alone, not the decode, and the outcome ends up in
    // info.option[1]. n is tested because it is a divisor below.
    if (const Bytes* e = find(TYPE_BLK_BYTES); e != nullptr && info.option[1] != 0 && n != 0) {
        blkBytesDecoded = true;
        std::size_t at = 0;
        for (std::size_t l = 0; l < n && blkBytesDecoded; ++l) {
            const CLunDevInfo* lun = luns[l].second;
            const std::size_t width = lun->wPagePerBlk;
            if (width == 0) {
                blkBytesDecoded = false;
                break;
            }
            // Each LUN reads at most an even share of the entry. With 6000 bytes, width 100 and n
            // of 2, that is 30 blocks per LUN; blocks past count keep their pageStatus.
            const std::size_t count = std::min(lun->blocks.size(), e->size() / width / n);
            if (e->size() - at < count * width) {
                blkBytesDecoded = false;
                break;
            }
            auto& rows = st.luns[l].blkBytes.emplace();
            for (std::size_t b = 0; b < count; ++b) {
                // The rows are copied over pageStatus in place later, so it must already hold
                // width bytes.
                if (lun->blocks[b].pageStatus.size() < width) {
                    blkBytesDecoded = false;
                    break;
                }
                rows.emplace_back(e->begin() + static_cast<std::ptrdiff_t>(at),
                                  e->begin() + static_cast<std::ptrdiff_t>(at + width));
                at += width;
            }
        }
        // One failing LUN withdraws the rows of the others too, so the entry is never applied in
        // part.
        if (!blkBytesDecoded)
            for (auto& s : st.luns) s.blkBytes.reset();
    }
    bool blkStatusDecoded = false;
    if (const Bytes* e = find(TYPE_BLK_STATUS); e != nullptr && info.option[0] != 0) {
        std::size_t total = 0;
        for (const auto& [l, lun] : luns) total += lun->blocks.size();
        // The entry carries no lengths, so it can be cut only if it matches the sum of the LUNs'
        // block counts: two LUNs of 1000 blocks need 2000 bytes. Any other size is ignored.
        if (e->size() == total) {
            blkStatusDecoded = true;
            std::size_t at = 0;
            for (std::size_t l = 0; l < n; ++l) {
                const std::size_t cnt = luns[l].second->blocks.size();
                st.luns[l].blkStatus.emplace(e->begin() + static_cast<std::ptrdiff_t>(at),
                                             e->begin() + static_cast<std::ptrdiff_t>(at + cnt));
                at += cnt;
            }
        }
    }
    if (const Bytes* e = find(TYPE_BAD_COLUMNS)) {
        // A plane with an odd byte count makes the lambda return false, which fails the whole
        // decode, unlike trouble in the block types.
        const bool ok = SplitPlaneLists(*e, n, [&](std::size_t l, std::vector<Bytes>&& planes) {
            auto& lists = st.luns[l].badColumns.emplace();
            for (const Bytes& p : planes) {
                auto words = WordsOf<WORD>(p);
                if (!words) return false;
                lists.push_back(std::move(*words));
            }
            return true;
        });
        if (!ok) return false;
    }
    if (const Bytes* e = find(TYPE_LUN_BLOB)) {
        // n of 0 is refused before it can divide. PutEntry writes equal parts, so 4096 bytes for 2
        // LUNs give 2048 each.
        if (n == 0 || e->size() % n != 0) return false;
        const std::size_t part = e->size() / n;
        for (std::size_t l = 0; l < n; ++l)
            st.luns[l].blob.emplace(e->begin() + static_cast<std::ptrdiff_t>(l * part),
                                    e->begin() + static_cast<std::ptrdiff_t>((l + 1) * part));
    }
    if (const Bytes* e = find(TYPE_PAGE_MAPS)) {
        if (!SplitPlaneLists(*e, n, [&](std::size_t l, std::vector<Bytes>&& p) {
                st.luns[l].pageMaps = std::move(p);
                return true;
            }))
            return false;
    }
    if (const Bytes* e = find(TYPE_PLANE_BYTES)) {
        if (!SplitPlaneLists(*e, n, [&](std::size_t l, std::vector<Bytes>&& p) {
                st.luns[l].planeBytes = std::move(p);
                return true;
            }))
            return false;
    }
    // Each plane must be a multiple of 4 bytes; a plane of 10 fails the decode.
    if (const Bytes* e = find(TYPE_KB_LISTS)) {
        const bool ok = SplitPlaneLists(*e, n, [&](std::size_t l, std::vector<Bytes>&& planes) {
            auto& lists = st.luns[l].kbLists.emplace();
            for (const Bytes& p : planes) {
                auto words = WordsOf<std::int32_t>(p);
                if (!words) return false;
                lists.push_back(std::move(*words));
            }
            return true;
        });
        if (!ok) return false;
    }

    // Everything fits: write it in.
    if (st.devBlock) info.advBlock = *st.devBlock;
    if (st.ceBlock) info.ceLists[ch][ce] = *st.ceBlock;
    for (std::size_t l = 0; l < n; ++l) {
        CLunDevInfo& lun = *luns[l].second;
        LunStage& s = st.luns[l];
        if (s.characters) {
            lun.characters = *s.characters;
            lun.dwCharactersHash = *s.hash;
        }
        // Fits because planeStates was checked against byPlaneNum while staging; states past that
        // count stay.
        if (s.planeStates) std::copy(s.planeStates->begin(), s.planeStates->end(), lun.planeStates.begin());
        if (s.lunState) info.lunState[ch][ce][luns[l].first] = *s.lunState;
        if (s.blkBytes)
            for (std::size_t b = 0; b < s.blkBytes->size(); ++b)
                std::copy((*s.blkBytes)[b].begin(), (*s.blkBytes)[b].end(), lun.blocks[b].pageStatus.begin());
        if (s.blkStatus)
            for (std::size_t b = 0; b < s.blkStatus->size(); ++b) lun.blocks[b].byFlag = (*s.blkStatus)[b];
        if (s.badColumns) PutPlanes(lun.planeBadColumns, std::move(*s.badColumns));
        // Replaced whole, so the buffer takes the entry's size, whereas PutPlanes leaves planes
        // that were not delivered.
        if (s.blob) lun.lunBuffer = std::move(*s.blob);
        if (s.pageMaps) PutPlanes(lun.planePageMaps, std::move(*s.pageMaps));
        if (s.planeBytes) PutPlanes(lun.planeBytes, std::move(*s.planeBytes));
        if (s.kbLists) PutPlanes(lun.planeKbLists, std::move(*s.kbLists));
    }
    // Both flags are overwritten even when their entry was absent, so a 1 means the data was
    // decoded in this call. They also gate the two block types in PutEntry and in the next decode,
    // where a 0 left here makes the type be skipped.
    info.option = {blkStatusDecoded ? 1 : 0, blkBytesDecoded ? 1 : 0, 0};
    info.threshold[11] = threshold;
    return true;
}

}  // namespace adv
