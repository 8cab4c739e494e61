#include "production/BadBlkInherit.h"

#include "drivemodel/ChCeModel.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"

CBadBlkInherit::CBadBlkInherit(CBaseFlashConf* flashConf, const _STR_DISK_PARAM* disk, CLogManage* log,
                               CErrorCode* errStore)
    : m_pFlashConf(flashConf), m_pErrCode(errStore), m_pLog(log),
      m_badBlkMaps(kChannels, std::vector<std::vector<BYTE>>(kCes)) {
    if (flashConf == nullptr || disk == nullptr) return;
    const _STR_FLASH_PARAM& p = flashConf->m_tFlashParam;
    const std::size_t bytes =
        std::size_t{static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun)} * p.byLunOfChip;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (std::size_t ce = 0; ce < kCes; ++ce)
            if (disk->tCeModel.abyCe[ch][ce] != CHCE_MODEL_ABSENT) m_badBlkMaps[ch][ce].assign(bytes, 0);
    }
}

CBadBlkInherit::~CBadBlkInherit() = default;

BYTE* CBadBlkInherit::BadBlkMap(BYTE ch, BYTE ce) {
    if (ch >= kChannels || ce >= kCes || m_badBlkMaps[ch][ce].empty()) return nullptr;
    return m_badBlkMaps[ch][ce].data();
}

DWORD CBadBlkInherit::MapLength(BYTE ch, BYTE ce) const {
    if (ch >= kChannels || ce >= kCes) return 0;
    return static_cast<DWORD>(m_badBlkMaps[ch][ce].size());
}

bool CBadBlkInherit::CounterIndex(BYTE ch, BYTE ce, std::size_t& at) {
    // Four channels of four CEs: the counters' fixed width.
    if (ch >= 4 || ce >= 4) return false;
    at = std::size_t{4} * ch + ce;
    return true;
}

DWORD CBadBlkInherit::BadBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badBlkCnt[at] = n;
}

DWORD CBadBlkInherit::BadSuperBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badSuperBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadSuperBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badSuperBlkCnt[at] = n;
}
