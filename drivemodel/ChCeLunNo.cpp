/*
 * Translates between grid positions and dense numbers by walking the on/off flags in ascending
 * order and counting the populated ones, so the two directions agree only while they skip the same
 * positions. One group of routines walks the device model of the record, the other the channel and
 * CE models, and the two test presence differently. The LUN conversions first fetch the valid
 * counts, then use the LUN count as the stride from one CE to the next. Nothing here changes a
 * record or a model; a failed lookup gives 255, 0 or unchanged outputs, depending on the routine.
 */
#include "drivemodel/ChCeLunNo.h"

#include <algorithm>
#include <cassert>

#include "flashconf/BaseFlashConf.h"

namespace {

// In the device model 0 means populated and a nonzero byte means off. The bound is tested before
// the flag, so a number such as 255 cannot index past the array.
bool ChannelOn(const _STR_DEVICE_MODEL& m, BYTE ch) { return ch < DEV_MAX_CHANNEL && m.abyChannelOff[ch] == 0; }

bool CeOn(const _STR_DEVICE_MODEL& m, BYTE ch, BYTE ce) {
    return ChannelOn(m, ch) && ce < DEV_MAX_CE && m.atCe[ch].abyCeOff[ce] == 0;
}

bool LunOn(const _STR_DEVICE_MODEL& m, BYTE ch, BYTE ce, BYTE lun) {
    return CeOn(m, ch, ce) && lun < DEV_MAX_LUN && m.Lun(ch, ce).abyLunOff[lun] == 0;
}

// Walk bounds: the stored count, never past the grid.
BYTE ChannelWalkEnd(const _STR_DEVICE_INFO* p) { return std::min(p->model.byChannelNum, DEV_MAX_CHANNEL); }
// GetCeNum gives 0 for a channel outside the grid, which makes the walk empty rather than out of
// range.
BYTE CeWalkEnd(const _STR_DEVICE_INFO* p, BYTE ch) { return std::min(GetCeNum(ch, p), DEV_MAX_CE); }
BYTE LunWalkEnd(const _STR_DEVICE_INFO* p, BYTE ch, BYTE ce) { return std::min(GetLunNum(ch, ce, p), DEV_MAX_LUN); }

// Only 0xFF means absent here, so a byte of 1 counts as present, unlike in the device model.
bool MapChannelOn(const _STR_CHANNEL_MODEL& m, BYTE ch) {
    return ch < DEV_MAX_CHANNEL && m.abyChannel[ch] != CHCE_MODEL_ABSENT;
}

bool MapCeOn(const _STR_CE_MODEL& m, BYTE ch, BYTE ce) {
    return ch < DEV_MAX_CHANNEL && ce < DEV_MAX_CE && m.abyCe[ch][ce] != CHCE_MODEL_ABSENT;
}

}  // namespace

// Looks no further than the first populated channel: if that has no populated CE below its count,
// validLun is not set, even when a later channel has one. The callers here start their variables
// at 0 for this reason.
void GetValidChCeLunNum(const _STR_DEVICE_INFO* pDevInfo, BYTE& validCh, BYTE& validCe, BYTE& validLun) {
    assert(pDevInfo != nullptr);
    const _STR_DEVICE_MODEL& m = pDevInfo->model;
    validCh = m.byValidChannelNum;
    for (BYTE ch = 0; ch < ChannelWalkEnd(pDevInfo); ++ch) {
        if (!ChannelOn(m, ch)) continue;
        validCe = m.atCe[ch].byValidCeNum;
        const BYTE ceNum = GetCeNum(ch, pDevInfo);
        if (ceNum == 0) return;
        for (BYTE ce = 0; ce < ceNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            validLun = m.Lun(ch, ce).byValidLunNum;
            return;
        }
        return;
    }
}

// With CEs 0 and 2 populated and two valid LUNs each, CE 2 LUN 1 has one CE and one LUN before it:
// 1 x 2 + 1 = 3. The result 0 is also the number of the first populated position, so a caller that
// needs to tell them apart must check the position itself.
BYTE PhyToLogLunNo(const _STR_DEVICE_INFO* pDevInfo, BYTE phyCh, BYTE phyCe, BYTE phyLun) {
    assert(pDevInfo != nullptr);
    BYTE validCh = 0, validCe = 0, validLun = 0;
    GetValidChCeLunNum(pDevInfo, validCh, validCe, validLun);
    const _STR_DEVICE_MODEL& m = pDevInfo->model;
    if (!ChannelOn(m, phyCh)) return 0;
    unsigned int cesBefore = 0;
    for (BYTE ce = 0; ce < CeWalkEnd(pDevInfo, phyCh); ++ce) {
        if (!CeOn(m, phyCh, ce)) continue;
        if (ce != phyCe) {
            ++cesBefore;
            continue;
        }
        unsigned int lunsBefore = 0;
        for (BYTE lun = 0; lun < LunWalkEnd(pDevInfo, phyCh, ce); ++lun) {
            if (!LunOn(m, phyCh, ce, lun)) continue;
            // A full grid of 16 CEs with 16 LUNs ends at 15 x 16 + 15 = 255, which still fits the
            // byte.
            if (lun == phyLun) return static_cast<BYTE>(cesBefore * validLun + lunsBefore);
            ++lunsBefore;
        }
    }
    return 0;
}

void LogToPhyLunNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh, BYTE logLunNo, BYTE& phyCe, BYTE& phyLun) {
    assert(pDevInfo != nullptr);
    BYTE validCh = 0, validCe = 0, validLun = 0;
    GetValidChCeLunNum(pDevInfo, validCh, validCe, validLun);
    // Without a populated channel both counts stay 0, so every number is refused here and gives
    // 255.
    if (logLunNo >= static_cast<unsigned int>(validCe) * validLun) {
        phyCe = CHCELUN_NONE;
        phyLun = CHCELUN_NONE;
        return;
    }
    const _STR_DEVICE_MODEL& m = pDevInfo->model;
    const BYTE ch = GetPhyChNo(pDevInfo, logCh);
    if (ch == CHCELUN_NONE) return;
    unsigned int k = 0;
    for (BYTE ce = 0; ce < CeWalkEnd(pDevInfo, ch); ++ce) {
        if (!CeOn(m, ch, ce)) continue;
        unsigned int l = 0;
        for (BYTE lun = 0; lun < LunWalkEnd(pDevInfo, ch, ce); ++lun) {
            if (!LunOn(m, ch, ce, lun)) continue;
            // k and l count populated CEs and LUNs only, mirroring PhyToLogLunNo. With two valid
            // LUNs, number 3 matches at k = 1, l = 1, the second populated LUN of the second
            // populated CE.
            if (k * validLun + l == logLunNo) {
                phyCe = ce;
                phyLun = lun;
                return;
            }
            ++l;
        }
        ++k;
    }
}

void GetValidChCeLunNumOfMap(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel,
                             const CBaseFlashConf* pFlashConf, BYTE& validCh, BYTE& validCe, BYTE& validLun) {
    validCh = chModel.byChannelNum;
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch) {
        if (!MapChannelOn(chModel, ch)) continue;
        validCe = ceModel.byCeNum;
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            if (!MapCeOn(ceModel, ch, ce)) continue;
            // Without a flash configuration validLun keeps its value, which is 0 when
            // LogLunNoToCeLun calls, and then no position matches.
            if (pFlashConf != nullptr) validLun = pFlashConf->m_tFlashParam.byLunOfChip;
            return;
        }
        return;
    }
}

void LogLunNoToCeLun(const _STR_CHANNEL_MODEL& chModel, BYTE logCh, const _STR_CE_MODEL& ceModel,
                     const CBaseFlashConf* pFlashConf, BYTE logLunNo, BYTE& ce, BYTE& lun) {
    BYTE validCh = 0, validCe = 0, validLun = 0;
    GetValidChCeLunNumOfMap(chModel, ceModel, pFlashConf, validCh, validCe, validLun);
    if (logLunNo > static_cast<unsigned int>(validCe) * validLun) return;
    const BYTE phyCh = GetPhyChNoOfMap(chModel, logCh);
    if (phyCh == CHCELUN_NONE) return;
    unsigned int p = 0;
    for (BYTE k = 0; k < DEV_MAX_CE; ++k) {
        if (!MapCeOn(ceModel, phyCh, k)) continue;
        for (BYTE l = 0; l < validLun; ++l) {
            // p counts present CEs, not grid positions: with CEs 1 and 3 present and two LUNs per
            // chip, number 3 is p = 1, l = 1 and gives CE 3, LUN 1.
            if (p * validLun + l == logLunNo) {
                ce = k;
                lun = l;
                return;
            }
        }
        ++p;
    }
}

BYTE GetPhyChNoOfMap(const _STR_CHANNEL_MODEL& chModel, BYTE logCh) {
    for (BYTE ch = 0, n = 0; ch < DEV_MAX_CHANNEL; ++ch) {
        if (!MapChannelOn(chModel, ch)) continue;
        // n moves on only for present channels: with channels 0, 2 and 3 present, logical 1 gives
        // channel 2.
        if (n++ == logCh) return ch;
    }
    return CHCELUN_NONE;
}

// An unpopulated channel is skipped before the comparison, so asking for one gives 255.
BYTE GetLogChNo(const _STR_DEVICE_INFO* pDevInfo, BYTE phyCh) {
    assert(pDevInfo != nullptr);
    BYTE n = 0;
    for (BYTE ch = 0; ch < ChannelWalkEnd(pDevInfo); ++ch) {
        if (!ChannelOn(pDevInfo->model, ch)) continue;
        if (ch == phyCh) return n;
        ++n;
    }
    return CHCELUN_NONE;
}

BYTE GetPhyChNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh) {
    assert(pDevInfo != nullptr);
    BYTE n = 0;
    for (BYTE ch = 0; ch < ChannelWalkEnd(pDevInfo); ++ch) {
        if (!ChannelOn(pDevInfo->model, ch)) continue;
        if (n == logCh) return ch;
        ++n;
    }
    return CHCELUN_NONE;
}

BYTE GetLogCeNo(BYTE phyCh, const _STR_DEVICE_INFO* pDevInfo, BYTE phyCe) {
    assert(pDevInfo != nullptr);
    BYTE n = 0;
    for (BYTE ce = 0; ce < CeWalkEnd(pDevInfo, phyCh); ++ce) {
        if (!CeOn(pDevInfo->model, phyCh, ce)) continue;
        if (ce == phyCe) return n;
        ++n;
    }
    return CHCELUN_NONE;
}

// CE numbers restart in each channel, so the logical channel has to be resolved first.
BYTE GetPhyCeNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh, BYTE logCe) {
    assert(pDevInfo != nullptr);
    const BYTE phyCh = GetPhyChNo(pDevInfo, logCh);
    if (phyCh == CHCELUN_NONE) return CHCELUN_NONE;
    BYTE n = 0;
    for (BYTE ce = 0; ce < CeWalkEnd(pDevInfo, phyCh); ++ce) {
        if (!CeOn(pDevInfo->model, phyCh, ce)) continue;
        if (n == logCe) return ce;
        ++n;
    }
    return CHCELUN_NONE;
}

BYTE GetLogCeNoOfMap(BYTE phyCh, const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel, BYTE phyCe) {
    if (!MapChannelOn(chModel, phyCh) || !MapCeOn(ceModel, phyCh, phyCe)) return CHCELUN_NONE;
    BYTE present = 0;
    for (BYTE ce = 0; ce <= phyCe; ++ce) {
        if (MapCeOn(ceModel, phyCh, ce)) ++present;
    }
    // The CE itself passed the presence test above, so the count is at least 1 and cannot wrap.
    // With CEs 0, 2 and 5 present, CE 5 gives 3 - 1 = 2.
    return static_cast<BYTE>(present - 1);
}

DWORD GetPowerOf2Ceil(DWORD value) {
    DWORD p = 1;
    // 5 takes three shifts to reach 8. The limit of 31 stops at the top bit; one more shift would
    // make p 0 and the loop would never end for larger values.
    for (int i = 0; i < 31 && p < value; ++i) p <<= 1;
    return p;
}
