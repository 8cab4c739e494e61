/*
 * Answers what a flow asks of a disk record before it builds on it: the part number behind a
 * selection text, whether the configured capacity fits the raw flash, and whether the die and CE
 * counts stay within limits. For capacity, RawCapSectorsOf sums the populated CEs, CapLimitSectors
 * turns the sum into a limit and JudgeCapSectors compares. JudgeCapConfig only supplies the
 * configured figure from the settings. The capacity judgements record no error, while JudgeCap
 * records its own. SetAllGoodBlk is the one function here that changes a device record.
 */
#include "production/DiskParamCheck.h"

#include <algorithm>

#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/FlowFlashConf.h"

namespace {

constexpr const char* kB0kbTag = "L06B_B0KB";
constexpr const char* kB0kbPartNo = "PF29F48B2ALCTG2";
constexpr ULONGLONG kCapPercent = 96;

}  // namespace

void GetFlashPartNo(std::string flashSelect, std::string& out) {
    // Tested before any field is parsed, so the tag wins wherever it stands in the text.
    if (flashSelect.find(kB0kbTag) != std::string::npos) {
        out = kB0kbPartNo;
        return;
    }
    if (flashSelect.empty()) return;
    std::size_t start = 0;
    // Steps past two commas: for "a,b,PF(X),c" start goes 0, 2, 4, and the third field is "PF(X)",
    // which gives "PF".
    for (int field = 0; field < 2; ++field) {
        start = flashSelect.find(',', start);
        if (start == std::string::npos) return;
        ++start;
    }
    const std::string third = flashSelect.substr(start, flashSelect.find(',', start) - start);
    const std::size_t paren = third.find('(');
    if (paren != std::string::npos) out = third.substr(0, paren);
}

namespace {

ULONGLONG RawCapSectorsOf(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext,
                          const _STR_FLASH_PARAM& fp) {
    // The first factor is 64 bits wide, which keeps the whole product in 64 bits. 1000 blocks x 32
    // sectors x 1 LUN x 1152 pages gives 36,864,000 sectors per CE.
    const ULONGLONG perCe = ULONGLONG{fp.wTotalBlock} *
                            fp.bySectorOfPage * fp.byLunOfChip * ext.wAlgUsePageOfBlk;
    ULONGLONG raw = 0;
    for (BYTE ch = 0; ch < 8; ++ch) {
        // In both maps 0 means switched on, so a nonzero channel drops all its CEs.
        if (pDisk->tChannelModel.abyChannel[ch] != 0) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (pDisk->tCeModel.abyCe[ch][ce] == 0) raw += perCe;
        }
    }
    return raw;
}

}  // namespace

ULONGLONG RawCapSectors(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext) {
    const std::string flashId = FieldText(pDisk->szFlashId, sizeof(pDisk->szFlashId));
    return RawCapSectorsOf(pDisk, ext, MakeFlowFlashConf(flashId)->m_tFlashParam);
}

ULONGLONG CapLimitSectors(ULONGLONG raw, bool slcShare, WORD algPages, WORD slcPages) {
    // Dividing first drops the remainder: raw 1050 gives 10 x 96 = 960, not 1008.
    const ULONGLONG limit = raw / 100 * kCapPercent;
    if (!slcShare) return limit;
    // Truncates once more: limit 960 with 300 and 100 pages gives 3 x 100 = 300.
    return algPages == 0 ? 0 : limit / algPages * slcPages;
}

bool JudgeCapConfig(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext, std::string* why) {
    if (pDisk == nullptr) return false;
    return JudgeCapSectors(pDisk, ext, CSettingConf::GetInstance()->GetDiskCapSectors64(), why);
}

bool JudgeCapSectors(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext, ULONGLONG configured,
                     std::string* why) {
    if (pDisk == nullptr) return false;
    const CSettingConf* conf = CSettingConf::GetInstance();
    const std::string flashId = FieldText(pDisk->szFlashId, sizeof(pDisk->szFlashId));
    // The part's configuration is read from its files: once for both figures.
    const std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(flashId);
    const WORD slcPages = flash->m_tFlashParam.wSlcPageOfBlock;
    const ULONGLONG raw = RawCapSectorsOf(pDisk, ext, flash->m_tFlashParam);
    const ULONGLONG limit = CapLimitSectors(raw, conf->GetEnableSlcAlgDebug(), ext.wAlgUsePageOfBlk, slcPages);
    // A capacity equal to the limit passes.
    if (configured <= limit) return true;
    if (why != nullptr) {
        *why = "configured " + std::to_string(configured) + " sectors above the limit " + std::to_string(limit) +
               " of raw " + std::to_string(raw) + " (ALG_USE_PAGE_OF_BLK " + std::to_string(ext.wAlgUsePageOfBlk) +
               ")";
    }
    return false;
}

void SetAllGoodBlk(_STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr) return;
    const bool clearFlags = pDevInfo->option[0] != 0;
    const bool clearPages = pDevInfo->option[1] != 0;
    // Option word 1 has no effect alone: without word 0 nothing is cleared.
    if (!clearFlags) return;
    for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(pDevInfo)) {
        CLunDevInfo* lun = GetLunDevInfo(pDevInfo, p.byCh, p.byCe, p.byLun);
        if (lun == nullptr) continue;
        for (_STR_BLK_ENTRY& blk : lun->blocks) {
            blk.byFlag = 0;
            if (!clearPages) continue;
            // The smaller count keeps the fill inside pageStatus when it is shorter than the LUN's
            // page count.
            const std::size_t n = std::min<std::size_t>(lun->wPagePerBlk, blk.pageStatus.size());
            std::fill_n(blk.pageStatus.begin(), n, BYTE{0});
        }
    }
}

bool JudgeCap(const _STR_DISK_PARAM* pDisk, CSSDErrorCode* err, const _STR_FLASH_PARAM& flashParam,
              const _STR_EXTEND_FLASH_INFO& ext) {
    if (pDisk == nullptr) return false;
    const unsigned ces = pDisk->tCeModel.byCeNum;
    const unsigned dies = pDisk->tChannelModel.byChannelNum * ces;
    short index = 0;
    // Tested first, so a record that meets both conditions reports 171. Two channels of 4 CEs make
    // 8 dies and can meet both.
    if (dies >= 6 && flashParam.wPageOfBlock > 4096 && CSettingConf::GetInstance()->GetIsVirtualPlaenBindBlk() &&
        ext.dwAlgVirtualBindNeedPlaneAlign == 0)
        index = 171;
    else if (ces >= 4 && flashParam.byPlaneNum >= 4)
        index = 172;
    if (index == 0) return true;
    if (err != nullptr) err->SetErrorCode("drenvik", index);
    return false;
}
