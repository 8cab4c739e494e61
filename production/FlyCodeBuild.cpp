/*
 * Places the two UDP images into the code manager's fly-code images and folds each image's
 * checksum into the boot tables that refer to them. BuildFlycode walks the maps, picks the image
 * pair through GetFlyCodeKinds, checks a boot table with its lists and images, and only then
 * writes to them. XorDwordsZeroPadded yields the sums and RaiseTo the lengths they cover; a
 * refusal goes into the code manager's log and ends the call.
 */
#include "production/FlyCodeBuild.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "boot/BootTableFormat.h"
#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"

namespace {

// XOR of the little-endian words over the first covered bytes of an image
// of len bytes whose bytes past len count as zero; a partial last word is
// not covered, as the sum over a longer buffer leaves it out.
DWORD XorDwordsZeroPadded(const BYTE* data, DWORD len, ULONGLONG covered) {
    // With len 10 and covered 16 there are four words: two whole ones are read from data, the
    // third is bytes 8 and 9 padded with zeros, and the fourth is all zero and cannot change an
    // XOR. With covered 10 only two words count and bytes 8 and 9 stay out.
    const ULONGLONG words = covered / 4;
    const DWORD whole = static_cast<DWORD>(std::min<ULONGLONG>(words, len / 4));
    DWORD x = PublicW32::CalcXorDword(data, std::size_t{whole} * 4);
    if (whole < words && std::size_t{whole} * 4 < len) {
        BYTE tail[4] = {};
        std::memcpy(tail, data + std::size_t{whole} * 4, len - std::size_t{whole} * 4);
        x ^= PublicW32::CalcXorDword(tail, 4);
    }
    return x;
}

// Rounds up to a multiple of unit: 1000 with unit 512 gives 1024, and 1024 stays 1024. The unit is
// a divisor, so callers rule out 0 first.
ULONGLONG RaiseTo(ULONGLONG n, ULONGLONG unit) { return (n + unit - 1) / unit * unit; }

bool Refuse(CCodeManage* pCode, const std::string& why) {
    pCode->WriteLog(1, "BuildFlycode:" + why + "\r\n");
    return false;
}

}  // namespace

// A core type without a case of its own gets the dual pair.
FLY_CODE_KINDS GetFlyCodeKinds(DWORD coreType) {
    switch (coreType) {
        case 0:
        case 1: return {E_MP_SINGLE_UDP, E_MP_SINGLE_IDENTIFY};
        case 3: return {E_MP_GOCACHE_UDP, E_MP_GOCACHE_IDENTIFY};
        default: return {E_MP_DUAL_UDP, E_MP_DUAL_IDENTIFY};
    }
}

bool BuildFlycode(CCodeManage* pCode, const std::vector<TAB_MAP>& maps, const UDP_TAB_LIST& udpList,
                  const UDP_TAB_LIST& g0List, int checkByte) {
    if (pCode == nullptr) return false;
    const FLY_CODE_KINDS kinds = GetFlyCodeKinds(CSettingConf::GetInstance()->GetCsBtCoreType());
    for (const TAB_MAP& map : maps) {
        for (const _STR_TAB_ADDR_INFO& entry : map) {
            if (entry.dwTabKind != TAB_KIND_BOOT_TAB || entry.wPieceNo != 0) continue;
            // Everything is checked before anything changes.
            BYTE* table = entry.pData;
            // The header has to be there in full before the DMA length is read from it and the
            // checksum words are written into it.
            if (table == nullptr || entry.dwLen < boot::BOOT_TAB_HEAD_LEN)
                return Refuse(pCode, "boot table of " + std::to_string(entry.dwLen) + " bytes has no room for its header");
            const WORD unit = LeLoad16(table, boot::tab::DMA_LEN);
            if (unit == 0) return Refuse(pCode, "boot table DMA length 0");
            if (checkByte != 0) {
                if (entry.wDmaLen == 0) return Refuse(pCode, "boot table request DMA length 0");
                // The check byte is computed over the bytes present, so the table must already
                // fill its last unit: 4608 bytes in units of 512 pass, 4700 would need 5120 and
                // are refused.
                if (RaiseTo(entry.dwLen, entry.wDmaLen) != entry.dwLen)
                    return Refuse(pCode, "boot table of " + std::to_string(entry.dwLen) + " bytes is not whole units of " +
                                             std::to_string(entry.wDmaLen));
            }
            struct Image {
                CODE_DATA_INFO info;
                const UDP_TAB_LIST* list;
                const char* name;
            } images[2] = {{{}, &udpList, "UDP"}, {{}, &g0List, "G0 UDP"}};
            for (Image& im : images) {
                // The address comparison is true for the first array element only, which makes
                // images[0] the UDP and images[1] the G0 UDP. The order of the array therefore
                // matters.
                if (!pCode->GetCodeDataInfo(&im == images ? kinds.udp : kinds.g0Udp, im.info)) return false;
                if (im.list->empty() || im.list->front().pData == nullptr)
                    return Refuse(pCode, std::string("no ") + im.name + " image");
                const UDP_TAB_ENTRY& u = im.list->front();
                if (u.dwLen > im.info.dwLen)
                    return Refuse(pCode, std::string(im.name) + " of " + std::to_string(u.dwLen) +
                                             " bytes does not fit its fly-code image of " +
                                             std::to_string(im.info.dwLen));
            }
            // Two images on the same bytes would leave one UDP written over
            // the other, with checksums over the damage.
            const BYTE* a = images[0].info.pData;
            const BYTE* b = images[1].info.pData;
            // Half-open ranges overlap when each starts before the other ends. Images that merely
            // touch, such as 100 bytes at 0 and the next at 100, pass.
            if (a != nullptr && b != nullptr && a < b + images[1].info.dwLen && b < a + images[0].info.dwLen)
                return Refuse(pCode, "the UDP and the G0 UDP images share bytes (" +
                                         std::to_string(images[0].info.dwLen) + " and " +
                                         std::to_string(images[1].info.dwLen) + " bytes, " +
                                         std::to_string(b >= a ? b - a : a - b) + " apart)");
            for (const Image& im : images) {
                std::memcpy(im.info.pData, im.list->front().pData, im.list->front().dwLen);
                // The sum has to follow the copy because it covers the new UDP bytes as well as
                // the rest of the image, which the copy leaves alone.
                const DWORD sum = XorDwordsZeroPadded(im.info.pData, im.info.dwLen, RaiseTo(im.info.dwLen, unit));
                // Core 0 has the first checksum word and any other core the one 4 bytes on. XORing
                // into the word, not overwriting it, lets two images of the same core both count.
                const std::size_t word = boot::tab::XOR_SUM + (im.info.dwCore == 0 ? 0 : 4);
                LeStore32(table, word, LeLoad32(table, word) ^ sum);
            }
            // Comes last since it covers the checksum words just changed. Byte 0 is left out of
            // its own sum, so the XOR of the whole table becomes 0.
            if (checkByte != 0) table[boot::tab::CHECK] = PublicW32::CalcXorByte(table + 1, entry.dwLen - 1);
        }
    }
    return true;
}
