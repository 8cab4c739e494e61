/*
 * Builds the record that lets good blocks of broken plane groups be used again. For each enabled
 * LUN, CollectOrphans gathers those blocks by plane, and BuildBindRecord interleaves them into one
 * candidate list and cuts it into virtual groups, one block per plane position. The order of
 * writes matters: each of the two hashes covers bytes stored before it, so the header and bind
 * list come first, then the first hash, then the tagged matrix area and the second hash.
 */
#include "OfficialAlg/BuildBindRecord.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include "OfficialAlg/BlkHelper.h"
#include "boot/AlgBlkManage.h"
#include "common/Checksum.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "platform/path.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

// Both tests are needed: a block with an erase record can still be too weak, and one without a
// record has nothing to be judged by.
bool BlkGood(const _STR_DEVICE_INFO* p, DWORD lun, DWORD blk) {
    return !IsBlkWithoutEraseRecord(p, lun, blk) && !IsBlkTooWeak(p, lun, blk);
}

}  // namespace

// A group with no bad block yields nothing, since it works as it stands. With 4 planes and block 9
// bad, group 8 to 11 is broken, and blocks 8, 10 and 11 go to the lists of planes 0, 2 and 3.
ORPHAN_LISTS CollectOrphans(const _STR_DEVICE_INFO* pSlcInfo, const CAlgBlkManage* pBlkMap, BYTE planes, DWORD nb,
                            BYTE ch, BYTE ce, BYTE lun) {
    ORPHAN_LISTS lists;
    const DWORD packed = PackLunAddr(ch, ce, lun);
    for (DWORD g = 0; g + planes <= nb; g += planes) {
        bool whole = true;
        for (DWORD b = g; b < g + planes && whole; ++b) whole = BlkGood(pSlcInfo, packed, b);
        if (whole) continue;
        for (DWORD b = g; b < g + planes; ++b) {
            if (!BlkGood(pSlcInfo, packed, b)) continue;
            // A good block the block map already holds is left out, so it is not bound a second
            // time. Without a map this test is skipped.
            if (pBlkMap != nullptr && pBlkMap->IsBlkExist(ALG_BLK_ADDR{ch, ce, lun, 0, b, 0})) continue;
            lists[static_cast<BYTE>(b % planes)].push_back(static_cast<WORD>(b));
        }
    }
    return lists;
}

std::string GetMatrixFolder() { return plat::ToolRoot() + "/ssd/conf/mcu"; }

bool ReadMatrixFile(const CMcuConf& mcu, WORD eccMode, const std::string& folder, BYTE* dest, std::size_t len) {
    const McuConf::_STR_ECC_MODE* ecc = mcu.FindEccMode(static_cast<std::int16_t>(eccMode));
    if (ecc == nullptr || (ecc->wValue4 & 0xFF) != 1) return false;
    char name[32];
    std::snprintf(name, sizeof name, "mtx_%d.dat", ecc->wCode & 0xFF);
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(len));
    // A file shorter than len still counts as success; the bytes of dest behind it keep what they
    // held.
    return in.gcount() > 0;
}

void BuildBindRecord(const CMcuConf& mcu, const _STR_EXTEND_FLASH_INFO& ext, STR_BIND_RECORD& rec,
                     CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcInfo, const CAlgBlkManage* pBlkMap,
                     DWORD& planeAlign, const std::string& matrixFolder) {
    T_BADBLK_BINDMAP_DATA& m = rec.map;
    rec.dwUnboundCnt = 0;
    const _STR_FLASH_PARAM& f = pFlash->m_tFlashParam;
    const BYTE P = f.byPlaneNum;
    const DWORD NB = f.wTotalBlock;
    const DWORD realPages = f.wRealPageOfBlock;
    const WORD D = P == 0 ? 0 : static_cast<WORD>(NB / P);
    m.SetDWord(BindMap::TAG, BindMap::BIND_TAG);
    m.SetWord(BindMap::DIRECT_PER_PLANE, D);
    m.SetDWord(BindMap::DIRECT_PAGES, DWORD{P} * D * realPages);

    const std::vector<_STR_CH_CE_LUN> luns = GetValidChCeLunList(pSlcInfo);
    WORD cap = 0;
    if (P != 0 && !luns.empty() && realPages != 0) {
        // Virtual blocks must stay below the highest row the controller can address.
        const long long headroom =
            std::max(0LL, (static_cast<long long>(ext.dwMaxRowAddrVal / realPages) - static_cast<long long>(NB)) / P);
        // The smallest of three limits wins. With 8 LUNs and 4 planes the first is 2560 / 8 / 4 =
        // 80 groups per LUN; the flash setting and the row headroom can lower it.
        cap = static_cast<WORD>(std::min<long long>(
            {2560LL / static_cast<long long>(luns.size()) / P, ext.dwAlgMaxVirtualPlaneBindBlkNum, headroom}));
    }

    WORD totalGroups = 0;
    DWORD n = 0;
    for (const auto& l : luns) {
        if (P == 0) break;
        const ORPHAN_LISTS lists = CollectOrphans(pSlcInfo, pBlkMap, P, NB, l.byCh, l.byCe, l.byLun);
        if (lists.size() != P) continue;
        // Element k of every plane that has one, plane by plane, up to P x cap.
        std::vector<WORD> cand;
        DWORD complete = 0;
        const std::size_t limit = std::size_t{P} * cap;
        for (std::size_t k = 0; cand.size() < limit; ++k) {
            std::size_t added = 0;
            for (const auto& [plane, list] : lists) {
                if (k >= list.size() || cand.size() >= limit) continue;
                cand.push_back(list[k]);
                ++added;
            }
            if (added == 0) break;
            // A round that took a block from every plane is a complete, plane-aligned group.
            if (added == P) ++complete;
        }
        if (planeAlign != 1) planeAlign = ext.dwAlgVirtualBindNeedPlaneAlign;
        // A LUN the map has no slot for keeps its orphans unbound: its virtual
        // blocks could not be found again.
        const std::optional<DWORD> slot = GetBindSlot(pSlcInfo, l.byCh, l.byCe, l.byLun);
        // With lists of 3, 2, 2 and 1 blocks on 4 planes and no limit reached, the rounds add 4, 3
        // and 1 blocks. That makes one complete group when alignment is needed, and 8 / 4 = 2
        // groups when it is not.
        const DWORD Q = !slot ? 0 : planeAlign != 0 ? complete : static_cast<DWORD>(cand.size() / P);
        std::size_t orphans = 0;
        for (const auto& [plane, list] : lists) orphans += list.size();
        rec.dwUnboundCnt += static_cast<DWORD>(orphans - std::size_t{Q} * P);
        rec.dwVirtualGroupCnt = std::max(rec.dwVirtualGroupCnt, Q);
        totalGroups = static_cast<WORD>(totalGroups + Q);
        // LUNs get ranges of fixed length: with cap 80 and 4 planes, the third LUN that reaches
        // this point starts at 640, however many groups the earlier ones filled.
        const WORD first = static_cast<WORD>(n * cap * P);
        ++n;
        if (Q == 0) continue;
        m.SetWord(BindMap::FIRST_POS + 2 * *slot, first);
        m.SetWord(BindMap::PLANE_BLKS + 2 * *slot, static_cast<WORD>(D + complete));
        for (std::size_t i = 0; i < std::size_t{Q} * P && first + i < BindMap::BIND_LIST_LEN; ++i)
            m.SetWord(BindMap::BIND_LIST + 2 * (first + i), cand[i]);
    }
    m.SetWord(BindMap::VIRTUAL_GROUPS, totalGroups);

    // The mask clears the block bits of a row address, virtual blocks included. With 1000 blocks,
    // 4 planes and 10 groups, 1040 rounds up to 2048; 256 pages shift by 8, so the mask is
    // ~0x7FF00 = 0xFFF800FF.
    const DWORD a = GetPowerOf2Ceil(static_cast<WORD>(NB + DWORD{P} * rec.dwVirtualGroupCnt));
    const auto i = GetExponent(realPages);
    const DWORD shift = i ? *i : 0;
    m.SetDWord(BindMap::ADDR_MASK, ~((a - 1) << shift));
    // Must follow the last write below HASH1; a field changed afterwards would no longer match the
    // hash.
    m.SetDWord(BindMap::HASH1, PublicW32::CalcHash33(m.bytes.data(), BindMap::HASH1, BindMap::HASH_SEED));

    m.SetDWord(BindMap::LDPC_TAG, BindMap::MATRIX_TAG);
    ReadMatrixFile(mcu, ext.tClstInfo.wDataClstEccMode, matrixFolder, &m.bytes[BindMap::MATRIX], BindMap::MATRIX_LEN);
    m.SetDWord(BindMap::HASH2, PublicW32::CalcHash33(&m.bytes[BindMap::LDPC_TAG], BindMap::HASH2 - BindMap::LDPC_TAG,
                                                     BindMap::HASH_SEED));
}
