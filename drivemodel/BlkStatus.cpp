/*
 * Merges, counts and lists block statuses kept per LUN, and judges NAND status bytes and LUN gaps
 * for a flash part. The counting and listing functions walk the populated LUNs and compare each
 * block's flag with the device's bad-block threshold, either block by block or by whole plane
 * groups. The judging functions turn a raw status byte into a verdict, with fail bits from a fixed
 * ID list or from masks read out of the flash configuration and cached for the process. The gap
 * functions take the LUN count from the part name.
 */
#include "drivemodel/BlkStatus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "flashconf/BaseFlashConf.h"

namespace {

// A missing record or an index past its end reads as bad, so callers can loop to a configured
// block count without checking the record's size. SetStatusAt drops writes to such positions.
BYTE StatusAt(const CLunDevInfo* lun, std::size_t k) {
    return (lun == nullptr || k >= lun->blocks.size()) ? BLK_STATUS_BAD : lun->blocks[k].byFlag;
}

void SetStatusAt(CLunDevInfo* lun, std::size_t k, BYTE value) {
    if (k < lun->blocks.size()) lun->blocks[k].byFlag = value;
}

// The total is held in 16 bits, so every index below it fits the WORD block numbers in the lists.
std::size_t LunBlockCount(const CBaseFlashConf* pFlashConf) {
    const _STR_FLASH_PARAM& fp = pFlashConf->m_tFlashParam;
    return static_cast<WORD>(fp.wBlockOfLun + fp.wExtendBlockOfLun);
}

// The plane groups of a LUN that hold a bad block, by their first block.
// Group starts are 16-bit numbers.
template <typename F>
void ForEachBadGroup(const CLunDevInfo* lun, BYTE planeNum, WORD threshold, F&& f) {
    // A step of 0 would never advance the loop below.
    if (planeNum == 0) return;
    const std::size_t n = lun == nullptr ? 0 : lun->blocks.size();
    for (std::size_t start = 0; start < n && start <= 0xFFFF; start += planeNum) {
        // The last group may reach past the record, where StatusAt answers bad. With 10 blocks and
        // 4 planes, group 8 includes the absent blocks 10 and 11.
        for (std::size_t k = start; k < start + planeNum; ++k) {
            if (StatusAt(lun, k) > threshold) {
                f(static_cast<WORD>(start));
                // One block over the threshold is enough; leaving here reports each group once.
                break;
            }
        }
    }
}

const char* const kEraseBit2Ids[] = {"983C98B37672", "983E99B37AF2", "983C98B376F2", "453C98B3766B",
                                     "983C98B376E3", "983E98B376E3", "453C98B37672", "453E98B37672"};

// The order matters: JudgeStatusByMasks picks entry kind - 1 and treats kinds 3 and 4 as erases,
// so the erase keys must stay third and fourth.
const char* const kJudgeMaskKeys[6] = {
    "JUDGE_BAD_BLK_BY_SLC_PROG_STATUS",  "JUDGE_BAD_BLK_BY_TLC_PROG_STATUS",
    "JUDGE_BAD_BLK_BY_SLC_ERASE_STATUS", "JUDGE_BAD_BLK_BY_TLC_ERASE_STATUS",
    "JUDGE_BAD_BLK_BY_SLC_CACHE_PROG_STATUS", "JUDGE_BAD_BLK_BY_TLC_CACHE_PROG_STATUS",
};

// Guards g_maskCache; held only around the lookup and the insert, not while the file is read.
std::mutex g_maskCacheLock;
std::map<std::string, std::array<DWORD, 6>> g_maskCache;

// The position of "lun" in the lower-cased part name, or npos.
std::size_t FindLun(const _STR_FLASH_PARAM* pParam, std::string& lower) {
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // read correctly.
    lower.assign(pParam->szFlashName, strnlen(pParam->szFlashName, sizeof(pParam->szFlashName)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("lun");
}

// The count is the digit right before "lun": "4lun" gives 4. A name without "lun", or with no
// digit before it, gives 0.
DWORD LunDigit(const std::string& lower, std::size_t pos) {
    if (pos == 0 || pos == std::string::npos) return 0;
    const unsigned char c = static_cast<unsigned char>(lower[pos - 1]);
    return std::isdigit(c) ? static_cast<DWORD>(c - '0') : 0;
}

}  // namespace

// Brings two status tables into agreement, changing both in place. Returns 0 when a LUN populated
// in pA has no record in pB; LUNs merged before that keep their changes.
int MergeBlkStatusInfo(const CBaseFlashConf* pFlashConf, BYTE threshA, BYTE threshB, _STR_DEVICE_INFO* pA,
                       _STR_DEVICE_INFO* pB) {
    if (pFlashConf == nullptr || pA == nullptr || pB == nullptr) return 0;
    const std::size_t blocks = LunBlockCount(pFlashConf);
    int result = 1;
    ForEachPopulated(pA, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* a = GetLunDevInfo(pA, ch, ce, lun);
        CLunDevInfo* b = IsValidLun(pB, ch, ce, lun) ? GetLunDevInfo(pB, ch, ce, lun) : nullptr;
        if (a == nullptr || b == nullptr) {
            result = 0;
            return false;
        }
        for (std::size_t k = 0; k < blocks; ++k) {
            const BYTE sa = StatusAt(a, k);
            const BYTE sb = StatusAt(b, k);
            if (!(sb > threshB || sa > threshA)) continue;
            // Statuses from BLK_STATUS_MARK up are never overwritten. If both sides are below it,
            // both become bad; if one side is, it takes over the other's status; if neither is,
            // both stay.
            const bool countA = sa < BLK_STATUS_MARK;
            const bool countB = sb < BLK_STATUS_MARK;
            if (countA && countB) {
                SetStatusAt(a, k, BLK_STATUS_BAD);
                SetStatusAt(b, k, BLK_STATUS_BAD);
            } else if (countB) {
                SetStatusAt(b, k, sa);
            } else if (countA) {
                SetStatusAt(a, k, sb);
            }
        }
        return true;
    });
    return result;
}

// Not a pure count: for one flash ID it also writes bad flags into the records, so lists taken
// afterwards include those blocks.
DWORD CountBadBlkByLun(_STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr) return 0;
    const WORD threshold = GetBadBlkThreshold(pDevInfo);
    DWORD count = 0;
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* rec = GetLunDevInfo(pDevInfo, ch, ce, lun);
        if (rec == nullptr) return true;
        std::string flashId;
        GetFlashIdText(pDevInfo, ch, lun, flashId);
        if (flashId == "9BD5588D2000") {
            for (std::size_t k = 0; k < rec->blocks.size(); ++k) {
                // Marks the last two of every eight blocks (6, 7, 14, 15 and so on) before the
                // count below, so that they are included in it.
                if (k % 8 == 6 || k % 8 == 7) rec->blocks[k].byFlag = BLK_STATUS_BAD;
            }
        }
        for (const _STR_BLK_ENTRY& blk : rec->blocks) {
            if (blk.byFlag > threshold) ++count;
        }
        return true;
    });
    return count;
}

DWORD CountBadBlkByPlane(const _STR_DEVICE_INFO* pDevInfo, BYTE planeNum) {
    if (pDevInfo == nullptr) return 0;
    const WORD threshold = GetBadBlkThreshold(pDevInfo);
    DWORD count = 0;
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        // A group counts in full however many of its blocks are bad: with 4 planes, one bad block
        // adds 4.
        ForEachBadGroup(GetLunDevInfo(pDevInfo, ch, ce, lun), planeNum, threshold, [&](WORD) { count += planeNum; });
        return true;
    });
    return count;
}

// Appends to list without clearing it, so results of several devices can be gathered; a caller
// wanting only this device passes an empty list.
void GetBadBlkList(const _STR_DEVICE_INFO* pDevInfo, std::vector<_STR_BAD_BLK_ITEM>& list) {
    if (pDevInfo == nullptr) return;
    const WORD threshold = GetBadBlkThreshold(pDevInfo);
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        const CLunDevInfo* rec = GetLunDevInfo(pDevInfo, ch, ce, lun);
        if (rec == nullptr) return true;
        for (std::size_t k = 0; k < rec->blocks.size(); ++k) {
            if (rec->blocks[k].byFlag > threshold) list.push_back({ch, ce, lun, 0, static_cast<WORD>(k)});
        }
        return true;
    });
}

void GetBadBlkListByPlane(const _STR_DEVICE_INFO* pDevInfo, BYTE planeNum, std::vector<_STR_BAD_BLK_ITEM>& list) {
    if (pDevInfo == nullptr) return;
    const WORD threshold = GetBadBlkThreshold(pDevInfo);
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        ForEachBadGroup(GetLunDevInfo(pDevInfo, ch, ce, lun), planeNum, threshold, [&](WORD start) {
            // Lists the good blocks of the group too. With 4 planes, a bad block 5 yields blocks 4
            // to 7.
            for (BYTE i = 0; i < planeNum; ++i) list.push_back({ch, ce, lun, 0, static_cast<WORD>(start + i)});
        });
        return true;
    });
}

// Returns the number of populated LUNs, not the number of entries. Without a flash configuration
// the LUNs are still counted but list stays empty.
DWORD CollectBlkByStatus(const CBaseFlashConf* pFlashConf, const _STR_DEVICE_INFO* pDevInfo,
                         std::vector<_STR_LUN_BLK_LIST>& list) {
    list.clear();
    const std::vector<_STR_CH_CE_LUN> positions = GetValidChCeLunList(pDevInfo);
    const std::size_t blocks = pFlashConf == nullptr ? 0 : LunBlockCount(pFlashConf);
    for (const _STR_CH_CE_LUN& pos : positions) {
        const CLunDevInfo* rec = GetLunDevInfo(pDevInfo, pos.byCh, pos.byCe, pos.byLun);
        _STR_LUN_BLK_LIST entry{pos.byCh, pos.byCe, pos.byLun, {}};
        for (std::size_t k = 0; k < blocks; ++k) {
            if (StatusAt(rec, k) == BLK_STATUS_COLLECT) entry.blocks.push_back(static_cast<WORD>(k));
        }
        // LUNs with nothing to collect get no entry, so list can be shorter than the returned
        // count.
        if (!entry.blocks.empty()) list.push_back(std::move(entry));
    }
    return static_cast<DWORD>(positions.size());
}

void GetFlashIdText(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE index, std::string& text) {
    // Cleared first, so a position outside the tables gives an empty text rather than the caller's
    // old one.
    text.clear();
    if (pDevInfo == nullptr || ch >= pDevInfo->ceNames.size() || index >= pDevInfo->ceNames[ch].size()) return;
    text = pDevInfo->ceNames[ch][index];
}

BYTE EraseFailBits(std::string_view flashId) {
    const bool bit2Too = std::any_of(std::begin(kEraseBit2Ids), std::end(kEraseBit2Ids),
                                     [&](const char* id) { return flashId == id; });
    // 0x05 tests bits 0 and 2, 0x01 only bit 0. An ID must match the list exactly, including upper
    // case.
    return bit2Too ? 0x05 : 0x01;
}

std::int16_t EraseVerdict(BYTE status, BYTE failBits) {
    // Readiness comes first: with bit 7 clear the fail bits are not looked at. Status 0x61 is
    // therefore not ready, while 0xE4 fails under mask 0x05 and passes under 0x01.
    if (!(status & 0x80)) return JUDGE_NOT_READY;
    return (status & failBits) != 0 ? JUDGE_ERASE_FAIL : std::int16_t{0};
}

// The return value is 1 whatever the status; the outcome is in verdict.
int JudgeEraseStatus(BYTE status, const std::string& flashId, std::int16_t& verdict) {
    verdict = EraseVerdict(status, EraseFailBits(flashId));
    return 1;
}

int GetJudgeStatusMask(const std::string& flashId, std::array<DWORD, 6>& masks) {
    // Always the main extended flash file, whatever the flash selection.
    const std::string file = PublicW32::GetModulePath() + "\\ssd\\conf\\extend flash\\flash.ini";
    // Cached per tool folder and part: another folder's file may say otherwise.
    const std::string key = file + '|' + flashId;
    {
        std::lock_guard<std::mutex> guard(g_maskCacheLock);
        const auto it = g_maskCache.find(key);
        if (it != g_maskCache.end()) {
            masks = it->second;
            return 1;
        }
    }
    std::string copy;
    // A failure here is not cached, so a later call tries the file again, and masks is left
    // unchanged.
    if (!GetDatTempTxtPath(PublicW32::RemoveExtension(file) + ".dat", copy)) return 0;
    PublicW32::IIniFile ini(copy);
    std::array<DWORD, 6> read{};
    for (std::size_t i = 0; i < read.size(); ++i) {
        read[i] = static_cast<DWORD>(ini.GetHexU32(flashId, kJudgeMaskKeys[i], 0));
    }
    {
        std::lock_guard<std::mutex> guard(g_maskCacheLock);
        // Two threads may both miss and read the file; emplace keeps the entry stored first.
        g_maskCache.emplace(key, read);
    }
    masks = read;
    return 1;
}

int JudgeFlashStatus(const std::string& flashId, BYTE status, std::int16_t& verdict, int kind) {
    verdict = 0;
    std::array<DWORD, 6> masks{};
    // On failure verdict is already 0, the same value as a pass, so the caller must check the
    // return value.
    if (!GetJudgeStatusMask(flashId, masks)) return 0;
    JudgeStatusByMasks(masks, status, verdict, kind);
    return 1;
}

void JudgeStatusByMasks(const std::array<DWORD, 6>& masks, BYTE status, std::int16_t& verdict, int kind) {
    verdict = 0;
    // Another kind applies no mask and leaves only the ready check below.
    if (kind >= 1 && kind <= 6) {
        // Only the low byte of the mask can match a status byte. With mask 0x01, status 0xE1 is an
        // erase failure for kind 3 and a program failure for kind 1.
        const BYTE mask = static_cast<BYTE>(masks[kind - 1]);
        if (status & mask) verdict = (kind == 3 || kind == 4) ? JUDGE_ERASE_FAIL : JUDGE_PROG_FAIL;
    }
    // Runs last so that not ready replaces any failure found above.
    if (!(status & 0x80)) verdict = JUDGE_NOT_READY;
}

void GetLunCntFromName(const _STR_FLASH_PARAM* pParam, DWORD& count) {
    count = 0;
    if (pParam == nullptr) return;
    std::string lower;
    const std::size_t pos = FindLun(pParam, lower);
    count = LunDigit(lower, pos);
}

// Works out how many blocks the gaps between LUNs take and where they lie. A name without "lun"
// leaves adwBoundary as the caller had it; a name with no usable count clears it.
void CalcLunAddrRange(BYTE chNum, BYTE ceNum, const _STR_FLASH_PARAM* pParam, _STR_LUN_ADDR_RANGE& range) {
    range.dwTargetGap = 0;
    range.dwDriveGap = 0;
    if (pParam == nullptr) return;
    std::string lower;
    const std::size_t pos = FindLun(pParam, lower);
    if (pos == std::string::npos) return;
    const DWORD luns = LunDigit(lower, pos);
    std::fill(std::begin(range.adwBoundary), std::end(range.adwBoundary), 0u);
    // No LUNs, no gaps (and no division by the count).
    if (luns == 0) return;
    const DWORD gap = pParam->wGapsBetweenLun;
    range.dwTargetGap = gap * (luns - 1);
    // Scales one target's gaps to the drive: 2 channels of 4 CEs with a target gap of 100 give
    // 800.
    range.dwDriveGap = static_cast<DWORD>(chNum) * ceNum * range.dwTargetGap;
    const DWORD total = static_cast<WORD>(pParam->wBlockOfLun + pParam->wExtendBlockOfLun);
    // The total includes the gaps, so they come off before the division: 320 blocks, 3 LUNs and
    // gaps of 10 leave 100 blocks a LUN.
    const DWORD lunBlocks = (total - range.dwTargetGap) / luns;
    // Gap i lies after LUN i: from (i + 1) LUNs and i gaps on, gap blocks long.
    for (DWORD i = 0; i + 1 < luns && 2 * i + 1 < 8; ++i) {
        // With those numbers the gaps are 100 to 110 and 210 to 220, the end being the first block
        // of the next LUN. The loop bound stops after four pairs, the eight boundary slots it may
        // fill.
        const DWORD start = (i + 1) * lunBlocks + i * gap;
        range.adwBoundary[2 * i] = start;
        range.adwBoundary[2 * i + 1] = start + gap;
    }
}
