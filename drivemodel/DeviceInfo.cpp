/*
 * Builds and serves the device-information record: a model of the populated positions and,
 * parallel to it, nested lists by channel, CE and LUN. BuildDeviceInfoRecord copies the model,
 * recounts its valid positions and sizes the lists from the stored counts, creating a LUN record
 * only where all three flags are 0. The accessors check both the flags and the list sizes, because
 * the model can be filled while the lists are still empty or shorter. The options have to be in
 * the record before the build, since they decide whether blocks get page statuses that later
 * resets rely on.
 */
#include "drivemodel/DeviceInfo.h"

#include <algorithm>
#include <cstring>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"

const std::array<BYTE, PLANE_STATE_LEN> g_defaultPlaneState = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};

// The off mark has to be nonzero, as 0 reads as populated; after this IsValidLun refuses every
// position.
void InitDeviceModel(_STR_DEVICE_MODEL& model) {
    model.byChannelNum = 0;
    model.byValidChannelNum = 0;
    std::memset(model.abyChannelOff, DEV_POSITION_OFF, sizeof(model.abyChannelOff));
    for (auto& ce : model.atCe) {
        ce.byCeNum = 0;
        ce.byValidCeNum = 0;
        std::memset(ce.abyCeOff, DEV_POSITION_OFF, sizeof(ce.abyCeOff));
    }
    for (auto& lun : model.atLun) {
        lun.byLunNum = 0;
        lun.byValidLunNum = 0;
        std::memset(lun.abyLunOff, DEV_POSITION_OFF, sizeof(lun.abyLunOff));
    }
}

// Counts zero flags over the whole grid, whatever the stored channel, CE and LUN counts say, and
// writes only the valid counts of dest.
void CountValidChCeLun(_STR_DEVICE_MODEL& dest, const _STR_DEVICE_MODEL& src) {
    const auto zeros = [](const BYTE* flags, std::size_t n) {
        return static_cast<BYTE>(std::count(flags, flags + n, BYTE{0}));
    };
    dest.byValidChannelNum = zeros(src.abyChannelOff, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch) {
        dest.atCe[ch].byValidCeNum = zeros(src.atCe[ch].abyCeOff, DEV_MAX_CE);
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            dest.Lun(ch, ce).byValidLunNum = zeros(src.Lun(ch, ce).abyLunOff, DEV_MAX_LUN);
        }
    }
}

CLunDevInfo::CLunDevInfo() { UpdateCharactersHash(); }

// The hash is a stored value: after a change to characters it is out of date until this runs
// again.
void CLunDevInfo::UpdateCharactersHash() {
    dwCharactersHash = PublicW32::CalcHash33(characters.data(), static_cast<WORD>(characters.size()), 5381);
}

_STR_DEVICE_INFO::_STR_DEVICE_INFO() { InitDeviceModel(model); }

// The LUN records are owned by lunRecords, so pointers obtained from GetLunDevInfo end with the
// record.
_STR_DEVICE_INFO::~_STR_DEVICE_INFO() {
    lunRecords.clear();
    ceNames.clear();
    lunState.clear();
    ceLists.clear();
}

WORD GetBadBlkThreshold(const _STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr) return 0;
    return LeLoad16(pDevInfo->threshold.data(), 7);
}

// This is the length of a walk, not the number of populated CEs: with only CEs 0 and 2 on, it must
// be at least 3 for a walk to reach CE 2, while the valid count is 2.
BYTE GetCeNum(BYTE ch, const _STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr || ch >= DEV_MAX_CHANNEL) return 0;
    return pDevInfo->model.atCe[ch].byCeNum;
}

BYTE GetLunNum(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr || ch >= DEV_MAX_CHANNEL || ce >= DEV_MAX_CE) return 0;
    return pDevInfo->model.Lun(ch, ce).byLunNum;
}

bool IsValidLun(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun) {
    if (pDevInfo == nullptr || ch >= DEV_MAX_CHANNEL || ce >= DEV_MAX_CE || lun >= DEV_MAX_LUN) return false;
    const _STR_DEVICE_MODEL& m = pDevInfo->model;
    return m.abyChannelOff[ch] == 0 && m.atCe[ch].abyCeOff[ce] == 0 && m.Lun(ch, ce).abyLunOff[lun] == 0;
}

// The result can be null even for a populated position, when the lists were not built or are
// shorter than the model. The record keeps ownership, and a rebuild invalidates the pointer.
CLunDevInfo* GetLunDevInfo(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun) {
    if (!IsValidLun(pDevInfo, ch, ce, lun)) return nullptr;
    const auto& recs = pDevInfo->lunRecords;
    if (ch >= recs.size() || ce >= recs[ch].size() || lun >= recs[ch][ce].size()) return nullptr;
    return recs[ch][ce][lun].get();
}

// pOut must have room for LUN_STATE_LEN bytes; it is left untouched when the result is false.
bool GetCharactersByLun(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun, BYTE* pOut) {
    if (pOut == nullptr || !IsValidLun(pDevInfo, ch, ce, lun)) return false;
    const auto& st = pDevInfo->lunState;
    if (ch >= st.size() || ce >= st[ch].size() || lun >= st[ch][ce].size()) return false;
    std::memcpy(pOut, st[ch][ce][lun].data(), LUN_STATE_LEN);
    return true;
}

// Scans the full grid by flags alone, so it may list a position beyond the stored counts, for
// which GetLunDevInfo gives null. A null record gives an empty list.
std::vector<_STR_CH_CE_LUN> GetValidChCeLunList(const _STR_DEVICE_INFO* pDevInfo) {
    std::vector<_STR_CH_CE_LUN> list;
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch) {
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            for (BYTE lun = 0; lun < DEV_MAX_LUN; ++lun) {
                if (IsValidLun(pDevInfo, ch, ce, lun)) list.push_back({ch, ce, lun});
            }
        }
    }
    return list;
}

// Works on a copy, so the page map keeps its values: 0, 3, 1 comes back as 0, 0xFF, 0xFF.
std::vector<BYTE> GetDevArrayFlags(const CLunDevInfo* pLun, BYTE plane) {
    if (pLun == nullptr || plane >= pLun->planePageMaps.size()) return {};
    std::vector<BYTE> flags = pLun->planePageMaps[plane];
    for (BYTE& b : flags) {
        if (b != 0) b = 0xFF;
    }
    return flags;
}

bool SetBlkFlag(DWORD index, CLunDevInfo* pLun, BYTE value) {
    if (pLun == nullptr || pLun->blocks.empty() || index >= pLun->blocks.size()) return false;
    pLun->blocks[index].byFlag = value;
    return true;
}

// Zeroes the page statuses and leaves each block's byFlag alone. Blocks ahead of one without
// enough statuses stay cleared when this returns false; a LUN without blocks gives true.
bool ClearLunBlkFlags(CLunDevInfo* pLun) {
    if (pLun == nullptr) return false;
    for (_STR_BLK_ENTRY& blk : pLun->blocks) {
        if (blk.pageStatus.empty() || blk.pageStatus.size() < pLun->wPagePerBlk) return false;
        std::fill(blk.pageStatus.begin(), blk.pageStatus.end(), BYTE{0});
    }
    return true;
}

bool SetLunBuffer(const BYTE* pData, DWORD size, CLunDevInfo* pLun) {
    if (pData == nullptr || size == 0 || pLun == nullptr) return false;
    pLun->lunBuffer.assign(pData, pData + size);
    return true;
}

// No separator is added after basePath, so it must bring its own. Channel 0, CE 1, LUN 2 appends
// CH0_CE1_LUN2 and then the mode folder, which is SLC for mode 0 and for a null record.
std::string GetLunPath(const _STR_DEVICE_INFO* pDevInfo, const std::string& basePath, BYTE ch, BYTE ce, BYTE lun) {
    std::string path = basePath + "CH" + std::to_string(ch) + "_CE" + std::to_string(ce) + "_LUN" + std::to_string(lun);
    path += (pDevInfo != nullptr && pDevInfo->mode != 0) ? "\\NORMAL" : "\\SLC";
    return path;
}

bool ResetBootTestBlkFlags(_STR_DEVICE_INFO* pDevInfo) {
    if (pDevInfo == nullptr) return false;
    auto resetLun = [&](CLunDevInfo* pLun) {
        if (pLun == nullptr) return false;
        if (pDevInfo->option[0] != 0) {
            for (_STR_BLK_ENTRY& blk : pLun->blocks) blk.byFlag = 0;
        }
        // Page statuses exist only if option[1] was already set at build time; switching it on
        // afterwards makes this step fail for a LUN that has blocks.
        if (pDevInfo->option[1] != 0 && !ClearLunBlkFlags(pLun)) return false;
        return pLun->planePageMaps.size() >= pLun->byPlaneNum;
    };
    // Stays true when no position is populated. LUNs reset before a failure are not restored.
    bool ok = true;
    ForEachPopulated(pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        ok = resetLun(GetLunDevInfo(pDevInfo, ch, ce, lun));
        return ok;
    });
    return ok;
}

bool BuildDeviceInfoRecord(const _STR_DEVICE_MODEL& model, _STR_DEVICE_INFO* pDevInfo,
                           const _STR_FLASH_PARAM& flashParam, std::int32_t mode, std::int32_t slcPagesFlag) {
    if (pDevInfo == nullptr) return false;
    _STR_DEVICE_INFO& info = *pDevInfo;
    std::memcpy(&info.model, &model, sizeof(model));
    // The valid counts that came with the caller's model are replaced by counts taken from its
    // flags.
    CountValidChCeLun(info.model, model);
    info.mode = mode;
    const _STR_DEVICE_MODEL& m = info.model;
    // By this point the model and mode are already the new ones, while the lists still hold their
    // former content.
    if (m.byChannelNum == 0) return false;

    // The length is bounded because the field may be filled to its end without a terminator.
    const std::string flashId(flashParam.szFlashId, strnlen(flashParam.szFlashId, sizeof(flashParam.szFlashId)));
    // The SLC page count needs both mode 0 and a flag of exactly 1; other combinations take the
    // normal count.
    const WORD pagesPerBlk = (mode == 0 && slcPagesFlag == 1) ? flashParam.wSlcPageOfBlock : flashParam.wPageOfBlock;
    const WORD blockNum = static_cast<WORD>(flashParam.wBlockOfLun + flashParam.wExtendBlockOfLun);
    // Two sectors make one KB: 32 sectors give 16, and an odd count rounds down.
    const WORD kbPerPage = static_cast<WORD>(flashParam.bySectorOfPage / 2);
    const BYTE planeNum = flashParam.byPlaneNum;

    // resize alone would keep old elements, and records of positions that are now off would
    // survive, since the loops below skip those.
    info.lunRecords.clear();
    info.ceNames.clear();
    info.lunState.clear();
    info.ceLists.clear();
    info.lunRecords.resize(m.byChannelNum);
    info.ceNames.resize(m.byChannelNum);
    info.lunState.resize(m.byChannelNum);
    info.ceLists.resize(m.byChannelNum);
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        // The lists of an absent channel stay empty, which is why the accessors compare sizes
        // before indexing.
        if (m.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = m.atCe[ch].byCeNum;
        info.lunRecords[ch].resize(ceNum);
        info.ceNames[ch].resize(ceNum);
        info.lunState[ch].resize(ceNum);
        info.ceLists[ch].resize(ceNum);
        for (BYTE ce = 0; ce < ceNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            const BYTE lunNum = m.Lun(ch, ce).byLunNum;
            info.lunRecords[ch][ce].resize(lunNum);
            info.lunState[ch][ce].assign(lunNum, std::array<BYTE, LUN_STATE_LEN>{});
            info.ceNames[ch][ce] = flashId;
            for (BYTE lun = 0; lun < lunNum && lun < DEV_MAX_LUN; ++lun) {
                // The slot of an absent LUN stays a null pointer, and its state bytes stay 0.
                if (m.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                auto rec = std::make_unique<CLunDevInfo>();
                rec->wPagePerBlk = pagesPerBlk;
                rec->blocks.resize(blockNum);
                for (WORD k = 0; k < blockNum; ++k) {
                    _STR_BLK_ENTRY& blk = rec->blocks[k];
                    blk.byFlag = 0xFF;
                    blk.wWearCnt = 0;
                    blk.wBlkNo = k;
                    // Without option[1] the list stays empty, which saves a byte per page but
                    // makes ClearLunBlkFlags refuse the LUN.
                    if (info.option[1] != 0) blk.pageStatus.assign(pagesPerBlk, 0xFF);
                }
                rec->option = info.option;
                rec->wKbPerPage = kbPerPage;
                rec->planePageMaps.assign(planeNum, std::vector<BYTE>(pagesPerBlk, 0));
                rec->planeBadColumns.assign(planeNum, {});
                rec->planeBytes.assign(planeNum, {});
                rec->planeStates.assign(planeNum, g_defaultPlaneState);
                rec->planeKbLists.assign(planeNum, std::vector<std::int32_t>(kbPerPage, 0));
                rec->byPlaneNum = planeNum;
                // Moves ownership into the record; rec is empty from here on.
                info.lunRecords[ch][ce][lun] = std::move(rec);
                auto& state = info.lunState[ch][ce][lun];
                for (std::size_t i : {0, 1, 2, 3, 7}) state[i] = 1;
            }
        }
    }
    return true;
}

// Without a configuration instance this returns false and leaves pDest untouched.
bool GetExtendFlashInfo(const std::string& flashSelect, const std::string& flashId, _STR_EXTEND_FLASH_INFO* pDest) {
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    if (conf == nullptr) return false;
    return conf->CopyFlashInfo(flashSelect, pDest, flashId.c_str());
}
