// Building a flow's device-information record from the drive's disk record
// and the flash and MCU configuration.
#include <cstring>
#include <map>
#include <memory>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/GroupInfo.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"

namespace {

// Returns false in every case, so a caller can store its reason and fail in one return statement;
// a null reason only drops the text.
bool Refuse(std::string* reason, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return false;
}

// MP kinds 5 and 6 leave the first two scan switches of every LUN off.
bool ScanSwitchesOff(BYTE mpKind) { return mpKind == 5 || mpKind == 6; }

// Fills t[off] and t[off + 1], low byte first, so off may be at most 15 in the 17-byte block.
void PutWord(std::array<BYTE, DEV_THRESHOLD_LEN>& t, std::size_t off, WORD v) { LeStore16(t.data(), off, v); }

}  // namespace

bool BuildDeviceModel(_STR_DEVICE_MODEL& model, const _STR_DISK_PARAM& disk, BYTE lunOfChip, std::string* reason) {
    // The reset comes first because the code below writes only the entries within the MCU and LUN
    // counts; the other off flags rely on the 0xFF set here.
    InitDeviceModel(model);
    std::string mcuPath;
    if (!CMcuConf::GetMcuCfgPath(mcuPath)) return Refuse(reason, "no MCU configuration is named");
    const CMcuConf* mcu = CMcuConf::GetInstance();
    if (mcu == nullptr || mcu->m_byChannelNum == 0) return Refuse(reason, "the MCU configuration gives no channels");
    const BYTE chNum = mcu->m_byChannelNum;
    const BYTE ceNum = mcu->m_byCeNum;
    if (chNum > DEV_MAX_CHANNEL) return Refuse(reason, "MCU channel count " + std::to_string(chNum) + " above 8");
    if (ceNum > DEV_MAX_CE) return Refuse(reason, "MCU CE count " + std::to_string(ceNum) + " above 16");
    if (lunOfChip > DEV_SUPPORTED_LUN) {
        return Refuse(reason, "LUN_OF_CHIP " + std::to_string(lunOfChip) + " above " +
                                  std::to_string(DEV_SUPPORTED_LUN));
    }

    model.byChannelNum = chNum;
    // All eight flags are copied, also those at chNum and above. The loop below does not check
    // these, and ForEachPopulated stops at byChannelNum.
    std::memcpy(model.abyChannelOff, disk.tChannelModel.abyChannel, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (model.abyChannelOff[ch] == 0 && ch >= DEV_SUPPORTED_CHANNEL) {
            return Refuse(reason, "populated channel " + std::to_string(ch) + " beyond the supported 4");
        }
        _STR_DEV_CE_BLOCK& ce = model.atCe[ch];
        ce.byCeNum = ceNum;
        std::memcpy(ce.abyCeOff, disk.tCeModel.abyCe[ch], ceNum);
        for (BYTE e = 0; e < ceNum; ++e) {
            const bool present = ce.abyCeOff[e] == 0;
            // A CE at 4 or above is refused only when it is present on a channel that is on. With
            // 8 CEs configured, a drive using CEs 0 to 3 passes, while CE 5 present on channel 0
            // fails.
            if (model.abyChannelOff[ch] == 0 && present && e >= DEV_SUPPORTED_CE) {
                return Refuse(reason, "populated CE " + std::to_string(e) + " of channel " + std::to_string(ch) +
                                          " beyond the supported 4");
            }
            _STR_DEV_LUN_BLOCK& lun = model.Lun(ch, e);
            lun.byLunNum = lunOfChip;
            // With lunOfChip 2, a present CE gets flags 0, 0 and keeps 0xFF for LUNs 2 to 15. The
            // channel's flag is not consulted here; IsValidLun tests all three levels.
            std::memset(lun.abyLunOff, present ? 0 : DEV_POSITION_OFF, lunOfChip);
        }
    }
    return true;
}

bool InitDeviceInfo(_STR_DEVICE_INFO* pDevInfo, const _STR_DISK_PARAM* pDisk, std::int32_t mode,
                    std::int32_t slcPagesFlag, CBaseFlashConf* pFlash, const _STR_EXTEND_FLASH_INFO* pExtInfo,
                    std::string* reason) {
    if (pDevInfo == nullptr || pDisk == nullptr || pFlash == nullptr || pExtInfo == nullptr) {
        return Refuse(reason, "no record, disk record or flash configuration");
    }
    _STR_FLASH_PARAM fp;
    std::memcpy(&fp, &pFlash->m_tFlashParam, sizeof(fp));

    _STR_DEVICE_MODEL model;
    // The model is built in a local, so a refusal here leaves *pDevInfo untouched.
    if (!BuildDeviceModel(model, *pDisk, fp.byLunOfChip, reason)) return false;

    const bool off = ScanSwitchesOff(CSettingConf::GetInstance()->GetMpType());
    auto& t = pDevInfo->threshold;
    t[0] = t[1] = off ? 0 : 1;
    t[2] = t[3] = t[4] = 1;
    PutWord(t, 5, 1);
    // The division truncates: an ECC mode of 72 gives 5760 / 100 = 57, so a block status of 58 is
    // the first one above the threshold. The largest WORD gives 52428, which still fits the 16
    // bits.
    PutWord(t, 7, static_cast<WORD>(static_cast<DWORD>(pExtInfo->wEccMode) * 80 / 100));
    PutWord(t, 9, pExtInfo->wDmaLen);
    // Byte 11 is not written in this function and keeps what the record held, 0 in a new one.
    for (std::size_t i = 12; i < DEV_THRESHOLD_LEN; ++i) t[i] = 0;
    pDevInfo->option = DEV_OPTION_DEFAULT;

    if (!BuildDeviceInfoRecord(model, pDevInfo, fp, mode, slcPagesFlag)) {
        return Refuse(reason, "the model has no channels");
    }
    bool any = false;
    // This walk has to follow BuildDeviceInfoRecord, which fills the model it reads and the per-CE
    // vectors it indexes. Only bytes 0 and 1 of each state entry are set.
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        auto& state = pDevInfo->lunState[ch][ce][lun];
        state[0] = off ? 0 : 1;
        state[1] = 1;
        any = true;
        return true;
    });
    // On this failure the record has already been built and stays so; only the return value tells
    // the caller that nothing is enabled.
    return any ? true : Refuse(reason, "no LUN of the drive is enabled");
}

// Takes each page count from the size of the existing plane map, so the LUN records must be built
// before this runs. An empty map stays empty.
bool InitGroupInfo(_STR_DEVICE_INFO* pDevInfo, CBaseFlashConf* pFlash) {
    if (pDevInfo == nullptr || pFlash == nullptr) return false;
    const _STR_FLASH_PARAM& fp = pFlash->m_tFlashParam;
    const bool slcMode = fp.dwIsSupportSlcMode != 0;
    // One map per page count: every plane of every LUN of a record has the same.
    std::map<std::size_t, std::vector<BYTE>> maps;
    // Builds a map on the first request for a page count and returns the stored one afterwards.
    // The pointer stays valid while more maps are added, because std::map does not move its
    // elements. Null means BuildGroupInfo failed.
    const auto mapFor = [&](std::size_t pages) -> const std::vector<BYTE>* {
        auto it = maps.find(pages);
        if (it != maps.end()) return &it->second;
        std::vector<BYTE> map(pages, 0xFF);
        if (slcMode) {
            // With 768 pages and wSlcPageOfBlock 256, pages 0 to 255 become 0 and the rest stay
            // 0xFF. A block with no more pages than wSlcPageOfBlock becomes all 0.
            for (std::size_t p = 0; p < pages && p < fp.wSlcPageOfBlock; ++p) map[p] = 0;
        } else {
            auto groups = std::make_unique<CGroupInfo>();
            groups->m_byGroupType = fp.byGroupType;
            groups->m_wPageNum = static_cast<WORD>(pages);
            groups->m_wReserved = 0;
            if (!groups->BuildGroupInfo()) return nullptr;
            for (DWORD g = 0; g < groups->m_dwGroupNum && g < CGroupInfo::MAX_GROUP_NUM; ++g) {
                const WORD page = groups->m_awGroup[g][0];
                // Groups {0, 1, 2} and {3, 4, 5} would mark pages 0 and 3 only. A first member
                // beyond the block's pages is skipped, which keeps the write inside the map.
                if (page < pages) map[page] = 0;
            }
        }
        return &maps.emplace(pages, std::move(map)).first->second;
    };
    bool ok = true;
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* rec = GetLunDevInfo(pDevInfo, ch, ce, lun);
        if (rec == nullptr) return true;
        for (auto& planeMap : rec->planePageMaps) {
            const std::vector<BYTE>* map = mapFor(planeMap.size());
            if (map == nullptr) {
                // ForEachPopulated returns nothing, so the failure travels through ok while
                // returning false ends the walk. Planes handled earlier keep their new maps.
                ok = false;
                return false;
            }
            planeMap = *map;
        }
        return true;
    });
    return ok;
}
