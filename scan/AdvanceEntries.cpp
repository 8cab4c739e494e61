#include "scan/AdvanceEntries.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/AdvanceFormats.h"

namespace adv {

namespace {

using Bytes = std::vector<BYTE>;
using Luns = std::vector<std::pair<BYTE, CLunDevInfo*>>;

void Append(Bytes& out, const BYTE* p, std::size_t n) {
    if (n != 0) out.insert(out.end(), p, p + n);
}

// The per-plane types: a header, then each plane's bytes, written straight
// into out. nullopt when a LUN has more planes than the header holds or
// every plane of a LUN is empty. plane(lun, j, out) appends plane j.
template <typename AppendPlane>
std::optional<Bytes> BuildPlaneLists(const Luns& luns, AppendPlane plane) {
    Bytes out;
    for (const auto& [lunNo, lun] : luns) {
        const BYTE n = lun->byPlaneNum;
        if (n > LunHdr::MAX_PLANES) return std::nullopt;
        const std::size_t hdrAt = out.size();
        out.resize(hdrAt + LunHdr::SIZE, 0);
        out[hdrAt + LunHdr::PLANES] = n;
        for (BYTE j = 0; j < n; ++j) {
            const std::size_t at = out.size();
            plane(*lun, j, out);
            LeStore32(out.data() + hdrAt, LunHdr::LENGTHS + 4 * j, static_cast<DWORD>(out.size() - at));
        }
        if (out.size() == hdrAt + LunHdr::SIZE) return std::nullopt;
    }
    return out;
}

template <typename T>
void AppendRaw(Bytes& out, const std::vector<T>* v) {
    if (v != nullptr && !v->empty())
        Append(out, reinterpret_cast<const BYTE*>(v->data()), v->size() * sizeof(T));
}
template <typename T>
const std::vector<T>* PlaneOf(const std::vector<std::vector<T>>& lists, BYTE j) {
    return j < lists.size() ? &lists[j] : nullptr;
}

// ---- decoding into a staged copy ----

struct LunStage {
    std::optional<std::array<BYTE, LUN_CHARACTER_LEN>> characters;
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

struct CeStage {
    std::optional<std::array<BYTE, DEV_ADVANCE_BLOCK_LEN>> devBlock;
    std::optional<std::vector<DWORD>> ceBlock;
    std::vector<LunStage> luns;
};

// Walks a per-plane entry: per LUN a header (n <= 8, every length inside the
// entry), then the planes' bytes handed to take(lun index, planes).
bool SplitPlaneLists(const Bytes& e, std::size_t lunCount,
                     const std::function<bool(std::size_t, std::vector<Bytes>&&)>& take) {
    std::size_t at = 0;
    for (std::size_t l = 0; l < lunCount; ++l) {
        if (e.size() - at < LunHdr::SIZE) return false;
        const BYTE n = e[at + LunHdr::PLANES];
        if (n > LunHdr::MAX_PLANES) return false;
        std::vector<Bytes> planes(n);
        std::size_t p = at + LunHdr::SIZE;
        for (BYTE j = 0; j < n; ++j) {
            const DWORD len = LeLoad32(e.data(), at + LunHdr::LENGTHS + 4 * j);
            if (len > e.size() - p) return false;
            planes[j].assign(e.begin() + static_cast<std::ptrdiff_t>(p), e.begin() + static_cast<std::ptrdiff_t>(p + len));
            p += len;
        }
        if (!take(l, std::move(planes))) return false;
        at = p;
    }
    return at == e.size();
}

template <typename T>
std::optional<std::vector<T>> WordsOf(const Bytes& b) {
    if (b.size() % sizeof(T) != 0) return std::nullopt;
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), b.size());
    return v;
}

template <typename T>
void PutPlanes(std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>&& planes) {
    if (lists.size() < planes.size()) lists.resize(planes.size());
    for (std::size_t j = 0; j < planes.size(); ++j) lists[j] = std::move(planes[j]);
}

}  // namespace

std::vector<std::pair<BYTE, CLunDevInfo*>> UnitLuns(const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce) {
    Luns out;
    const BYTE n = std::min(GetLunNum(ch, ce, &info), DEV_MAX_LUN);
    for (BYTE l = 0; l < n; ++l)
        if (CLunDevInfo* lun = GetLunDevInfo(&info, ch, ce, l)) out.emplace_back(l, lun);
    return out;
}

std::optional<std::vector<BYTE>> BuildEntry(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce) {
    const Luns luns = UnitLuns(info, ch, ce);
    Bytes out;
    switch (type) {
        case TYPE_DEV_BLOCK:
            Append(out, info.advBlock.data(), info.advBlock.size());
            return out;
        case TYPE_CE_BLOCK: {
            out.assign(CE_BLOCK_LEN, 0);
            if (ch < info.ceLists.size() && ce < info.ceLists[ch].size()) {
                const auto& v = info.ceLists[ch][ce];
                if (!v.empty()) std::memcpy(out.data(), v.data(), std::min(v.size() * sizeof(DWORD), CE_BLOCK_LEN));
            }
            return out;
        }
        case TYPE_LUN_CHAR:
            for (const auto& [l, lun] : luns) {
                Append(out, lun->characters.data(), lun->characters.size());
                BYTE h[4];
                LeStore32(h, 0, lun->dwCharactersHash);
                Append(out, h, 4);
            }
            return out;
        case TYPE_PLANE_REC:
            for (const auto& [l, lun] : luns) {
                if (lun->planeStates.size() < lun->byPlaneNum) return std::nullopt;
                for (BYTE j = 0; j < lun->byPlaneNum; ++j) Append(out, lun->planeStates[j].data(), PLANE_STATE_LEN);
                std::array<BYTE, LUN_STATE_LEN> state{};
                if (!GetCharactersByLun(&info, ch, ce, l, state.data())) return std::nullopt;
                Append(out, state.data(), state.size());
            }
            return out;
        case TYPE_BLK_BYTES:
            if (info.option[1] == 0) return std::nullopt;
            for (const auto& [l, lun] : luns) {
                const std::size_t width = lun->wPagePerBlk;
                out.reserve(out.size() + width * lun->blocks.size());
                for (const _STR_BLK_ENTRY& b : lun->blocks) {
                    if (lun->option[1] != 0) {
                        const std::size_t have = std::min(width, b.pageStatus.size());
                        Append(out, b.pageStatus.data(), have);
                        out.insert(out.end(), width - have, BYTE{0xFF});
                    } else {
                        out.insert(out.end(), width, b.byFlag);
                    }
                }
            }
            return out;
        case TYPE_BLK_STATUS:
            if (info.option[0] == 0) return std::nullopt;
            for (const auto& [l, lun] : luns) {
                const std::size_t at = out.size();
                out.resize(at + lun->blocks.size());
                std::transform(lun->blocks.begin(), lun->blocks.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                               [](const _STR_BLK_ENTRY& b) { return b.byFlag; });
            }
            return out;
        case TYPE_LUN_BLOB: {
            // One length for all: the reader splits the entry evenly.
            for (const auto& [l, lun] : luns)
                if (lun->lunBuffer.size() != luns.front().second->lunBuffer.size()) return std::nullopt;
            for (const auto& [l, lun] : luns) Append(out, lun->lunBuffer.data(), lun->lunBuffer.size());
            if (out.empty()) return std::nullopt;
            return out;
        }
        case TYPE_BAD_COLUMNS:
            return BuildPlaneLists(luns, [](const CLunDevInfo& lun, BYTE j, Bytes& o) {
                AppendRaw(o, PlaneOf(lun.planeBadColumns, j));
            });
        case TYPE_PAGE_MAPS:
            return BuildPlaneLists(luns, [](const CLunDevInfo& lun, BYTE j, Bytes& o) {
                const Bytes flags = GetDevArrayFlags(&lun, j);
                Append(o, flags.data(), flags.size());
            });
        case TYPE_PLANE_BYTES:
            return BuildPlaneLists(luns, [](const CLunDevInfo& lun, BYTE j, Bytes& o) {
                AppendRaw(o, PlaneOf(lun.planeBytes, j));
            });
        case TYPE_KB_LISTS:
            return BuildPlaneLists(luns, [](const CLunDevInfo& lun, BYTE j, Bytes& o) {
                AppendRaw(o, PlaneOf(lun.planeKbLists, j));
            });
        default:
            return std::nullopt;
    }
}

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

    if (const Bytes* e = find(TYPE_DEV_BLOCK)) {
        if (e->size() != DEV_ADVANCE_BLOCK_LEN) return false;
        st.devBlock.emplace();
        std::copy(e->begin(), e->end(), st.devBlock->begin());
    }
    if (const Bytes* e = find(TYPE_CE_BLOCK)) {
        if (e->size() != CE_BLOCK_LEN || ch >= info.ceLists.size() || ce >= info.ceLists[ch].size()) return false;
        st.ceBlock = WordsOf<DWORD>(*e);
    }
    if (const Bytes* e = find(TYPE_LUN_CHAR)) {
        if (e->size() != n * LUN_CHAR_BLOCK_LEN) return false;
        for (std::size_t l = 0; l < n; ++l) {
            const BYTE* p = e->data() + l * LUN_CHAR_BLOCK_LEN;
            const DWORD hash = LeLoad32(p, LUN_CHARACTER_LEN);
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
            const std::size_t count = std::min(lun->blocks.size(), e->size() / width / n);
            if (e->size() - at < count * width) {
                blkBytesDecoded = false;
                break;
            }
            auto& rows = st.luns[l].blkBytes.emplace();
            for (std::size_t b = 0; b < count; ++b) {
                if (lun->blocks[b].pageStatus.size() < width) {
                    blkBytesDecoded = false;
                    break;
                }
                rows.emplace_back(e->begin() + static_cast<std::ptrdiff_t>(at),
                                  e->begin() + static_cast<std::ptrdiff_t>(at + width));
                at += width;
            }
        }
        if (!blkBytesDecoded)
            for (auto& s : st.luns) s.blkBytes.reset();
    }
    bool blkStatusDecoded = false;
    if (const Bytes* e = find(TYPE_BLK_STATUS); e != nullptr && info.option[0] != 0) {
        std::size_t total = 0;
        for (const auto& [l, lun] : luns) total += lun->blocks.size();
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
        if (s.planeStates) std::copy(s.planeStates->begin(), s.planeStates->end(), lun.planeStates.begin());
        if (s.lunState) info.lunState[ch][ce][luns[l].first] = *s.lunState;
        if (s.blkBytes)
            for (std::size_t b = 0; b < s.blkBytes->size(); ++b)
                std::copy((*s.blkBytes)[b].begin(), (*s.blkBytes)[b].end(), lun.blocks[b].pageStatus.begin());
        if (s.blkStatus)
            for (std::size_t b = 0; b < s.blkStatus->size(); ++b) lun.blocks[b].byFlag = (*s.blkStatus)[b];
        if (s.badColumns) PutPlanes(lun.planeBadColumns, std::move(*s.badColumns));
        if (s.blob) lun.lunBuffer = std::move(*s.blob);
        if (s.pageMaps) PutPlanes(lun.planePageMaps, std::move(*s.pageMaps));
        if (s.planeBytes) PutPlanes(lun.planeBytes, std::move(*s.planeBytes));
        if (s.kbLists) PutPlanes(lun.planeKbLists, std::move(*s.kbLists));
    }
    info.option = {blkStatusDecoded ? 1 : 0, blkBytesDecoded ? 1 : 0, 0};
    info.threshold[11] = threshold;
    return true;
}

}  // namespace adv
