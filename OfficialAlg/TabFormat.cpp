/*
 * Builds the cluster records of the algorithm tables. A tag base is chosen by table kind and
 * cluster size, and the tag a caller passes in is written at the front of the cluster's user data,
 * where it can be read back later. No state is kept between calls.
 */
#include "OfficialAlg/TabFormat.h"

#include <algorithm>
#include <array>

#include "common/LeBytes.h"

std::optional<DWORD> GetTabTagBase(DWORD kind, DWORD sectors) {
    const bool k1 = sectors == TAB_CLST_SECTORS_1K;
    // Index entries per cluster: a CS or wear index cluster n covers entries n x E on.
    const DWORD E = sectors * 512 / 4;
    switch (kind) {
    case TAB_KIND_CS: return 0x10000000u + (k1 ? 0x7B000u : 0x40000u);
    case TAB_KIND_WEAR: return 0x10000000u + (k1 ? 0x7F000u : 0x46000u);
    case TAB_KIND_BITMAP: return 0x20000000u + (k1 ? 2048u : 570u);
    // With 2-sector clusters E is 2 x 512 / 4 = 256, so this base offset is 0x7B000 / 256 = 1968
    // and the wear index's is 2032. The division runs only when k1 holds, so sectors = 0 never
    // divides by zero.
    case TAB_KIND_CS_INDEX: return 0x20000000u + (k1 ? 0x7B000u / E : 512u);
    case TAB_KIND_WEAR_INDEX: return 0x20000000u + (k1 ? 0x7F000u / E : 560u);
    case TAB_KIND_TZ_WEAR: return 0x20000000u + (k1 ? 2560u : 890u);
    case TAB_KIND_INDEX: return 0x40000000u;
    case TAB_KIND_SUPER_INDEX: return 0xAAAAAAAAu;
    case TAB_KIND_DZ_WEAR_BACKUP: return 0x20000000u + 922u;
    case TAB_KIND_TZ_WEAR_BACKUP: return 0x10000000u + 0x47000u;
    case TAB_KIND_TZ_WEAR_BACKUP_INDEX: return 0x20000000u + 568u;
    case TAB_KIND_VMC: return 0x564D43u;
    default: return std::nullopt;
    }
}

std::vector<BYTE> MakeTabUserData(DWORD tag, std::size_t userDataLen) {
    std::array<BYTE, TagHeader::SIZE> header{};
    LeStore32(header.data(), TagHeader::TAG, tag);
    std::vector<BYTE> ud(userDataLen, 0xFF);
    // A user data length below 4 keeps only part of the tag.
    std::copy_n(header.begin(), std::min(userDataLen, header.size()), ud.begin());
    return ud;
}

TAB_CLST MakeTabClst(DWORD kind, DWORD tag, const BYTE* src, std::size_t len, std::size_t clusterBytes,
                     std::size_t userDataLen, bool newPage) {
    TAB_CLST c;
    c.kind = kind;
    // The source bytes, then the cluster's rest erased: each byte written once.
    c.data.reserve(clusterBytes);
    // A null src gives a fully erased cluster, whatever len says.
    if (src != nullptr) c.data.assign(src, src + std::min(len, clusterBytes));
    c.data.resize(clusterBytes, 0xFF);
    c.userData = MakeTabUserData(tag, userDataLen);
    c.newPage = newPage;
    return c;
}

DWORD GetTabClstTag(const std::vector<BYTE>& userData) {
    // The fallback equals a stored tag of all ones, so the two cannot be told apart.
    return userData.size() < 4 ? 0xFFFFFFFFu : LeLoad32(userData.data(), TagHeader::TAG);
}
