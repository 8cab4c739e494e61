// ModifyDiskParam: the disk record made to describe the selected flash and
// the channels and CEs that are to be used.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/PindrelTag.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/DiskParamCheck.h"
#include "production/StepErrorSince.h"
#include "drivemodel/FlowFlashConf.h"
#include "scan/NorScanEnvir.h"
#include "scan/RdtInfoManage.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr short kErrFlashSelectEmpty = 75;
constexpr short kErrForeignFlashId = 70;
constexpr short kErrLayerValue = 76;
constexpr short kErrLayerMismatch = 77;
constexpr short kErrMapAbsentCe = 72;
constexpr short kErrCeCountDiffers = 73;
constexpr short kErrMapEmpty = 74;
// The callers' index for a disk record that could not be adjusted.
constexpr short kErrDiskParam = 1;
constexpr BYTE kMpKindSimulated = 6;
constexpr BYTE kLayerQueryCmd = 0x81;
constexpr std::size_t kVendorRecordLen = 512;
// These two bounds also shape the reply: one byte per CE, four CEs to a channel, 16 bytes in all.
constexpr BYTE kLayerChannels = 4;
constexpr BYTE kLayerCes = 4;
constexpr BYTE kLayer28 = 1;
constexpr BYTE kLayer48 = 2;

// Tells which entries step 3 leaves as they are: placeholders, one fixed ID text, and entries that
// already hold the selected ID. The text "FFFFFFFFFFFF" and raw 0xFF bytes are different contents,
// hence the two tests.
bool NeedsNoCorrection(const char* entry, const std::string& selected) {
    const std::string first12(entry, 12);
    if (first12 == "000000000000" || first12 == "FFFFFFFFFFFF") return true;
    if (std::all_of(entry, entry + DISK_FLASH_ID_LEN, [](char c) { return static_cast<BYTE>(c) == 0xFF; }))
        return true;
    const std::string text = FieldText(entry, DISK_FLASH_ID_LEN);
    return text == "474F43414348" || text == selected;
}

bool IsLayerFlash28(const std::string& flashId, const std::string& tag) {
    return (flashId == "2CB47832AA04" || flashId == "2CB47832AA05") && tag == "28";
}

// Step 5: the layer of every populated CE 0-3 of channels 0-3 through the
// scan firmware, against the tag of FLASH_SELECT.
bool CheckB0kbLayers(_STR_DISK_PARAM* pDisk, CBaseFlashConf* flash, const std::string& flashSelect,
                     const std::string& tag, const std::string& logFolder, BYTE* out16, CSSDErrorCode* err) {
    _STR_EXTEND_FLASH_INFO ext{};
    const std::string firstId = FieldText(pDisk->szFlashId, DISK_FLASH_ID_LEN);
    // Uses the record's first flash ID, which step 3 may just have replaced with the selected one.
    if (!GetExtendFlashInfo(flashSelect, firstId, &ext)) return false;
    CCodeManage code(std::string(), 0);
    const int singleCe = pDisk->tChannelModel.byChannelNum == 2 && pDisk->tCeModel.byCeNum == 1 ? 1 : 0;
    if (!code.Init(&ext, pDisk->pCmd, singleCe, IsLayerFlash28(flash->GetFlashId(), tag) ? 1 : 0, 0)) return false;
    // The order counts: the query further down is sent to the scan firmware, so the switch and the
    // environment have to be in place before it.
    if (!code.SwitchCode(E_SCAN_CODE)) return false;
    if (!SetDontOfflineScan(pDisk->pCmd)) return false;
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    if (!InitDeviceInfo(slc.get(), pDisk, 0, flash->m_tFlashParam.dwIsSupportSlcMode != 0 ? 1 : 0, flash, &ext))
        return false;
    InitGroupInfo(slc.get(), flash);
    scan::CTarqNorScanEnvir envir(pDisk->pCmd, logFolder);
    envir.InitEnvir(flash, &ext, nullptr, slc.get());
    envir.ReloadEnvir(0);

    std::array<BYTE, kVendorRecordLen> req{};
    std::array<BYTE, kVendorRecordLen> reply{};
    req[0] = kLayerQueryCmd;
    // A code the query raised is filed under the command set's own key: under
    // this module's key its number would name another failure. None, or one
    // the set held before, says nothing about the query: the callers' index
    // stands in.
    const CStepErrorSince beforeQuery(pDisk->pCmd);
    if (!pDisk->pCmd->ExecVendorCmd(req.data(), reply.data(), static_cast<DWORD>(reply.size()))) {
        beforeQuery.RecordOr(err, kDrenvik, kErrDiskParam);
        return false;
    }
    // Copied before the comparison, so the caller has the 16 layer bytes even when a CE is then
    // rejected.
    if (out16 != nullptr) std::memcpy(out16, reply.data(), 16);
    // Any tag other than "28" is compared as 48.
    const BYTE want = tag == "28" ? kLayer28 : kLayer48;
    for (BYTE ch = 0; ch < kLayerChannels; ++ch) {
        if (pDisk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < kLayerCes; ++ce) {
            if (pDisk->tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            // Channel 2, CE 1 is byte 2 * 4 + 1 = 9 of the reply.
            const BYTE v = reply[ch * kLayerCes + ce];
            if (v == want) continue;
            // A valid layer that is not the wanted one gives 77, a value that is neither layer
            // gives 76. For tag "28", a reply of 2 is a mismatch and a reply of 0 a bad value.
            if (err != nullptr) err->SetErrorCode(kDrenvik, v == kLayer28 || v == kLayer48 ? kErrLayerMismatch : kErrLayerValue);
            return false;
        }
    }
    return true;
}

}  // namespace

// Works on the caller's record in place, step by step, and later steps rely on what earlier ones
// wrote. A false return can therefore leave a record that is already partly adjusted.
bool ModifyDiskParam(CSettingConf* conf, BYTE* out16, std::string logFolder, _STR_DISK_PARAM* pDisk,
                     CSSDErrorCode* err) {
    if (conf == nullptr || pDisk == nullptr) return false;
    const auto fail = [&](short index) {
        if (err != nullptr) err->SetErrorCode(kDrenvik, index);
        return false;
    };
    const std::string flashSelect = conf->GetFlashSelect();
    if (flashSelect.empty()) return fail(kErrFlashSelectEmpty);

    // Step 2: the flash ID whose FLASH_NAME is the selection's part number.
    std::string partNo;
    GetFlashPartNo(flashSelect, partNo);
    std::string selected;
    {
        const std::unique_ptr<CBaseFlashConf> lookup = MakeFlowFlashConf(FieldText(pDisk->szFlashId, DISK_FLASH_ID_LEN));
        // A failed search must not leave text behind: with selected empty, no change rule applies,
        // and any entry that needs correction is refused with 70.
        if (!lookup->FindFlashSection(selected, partNo)) selected.clear();
    }
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    ext->SetCurFlashSelect(flashSelect);

    // Step 3: every CE's flash ID is the selected one or may become it.
    const std::string changeFrom = ext->GetChangeIdFrom(selected.c_str());
    const std::string changeTo = ext->GetChangeIdTo(selected.c_str());
    // The selected ID may stand on either side of the change rule. The empty tests matter because
    // a missing rule and a missing selection could otherwise compare equal as empty texts.
    const bool ruleAccepts = (!selected.empty() && changeFrom == selected) || (!selected.empty() && changeTo == selected);
    for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        for (BYTE ce = 0; ce < DISK_MAX_CE; ++ce) {
            char* entry = pDisk->aszFlashId[ch][ce];
            if (NeedsNoCorrection(entry, selected)) continue;
            // A foreign ID is refused even under an accepting rule when the CE model says no CE is
            // there.
            if (!ruleAccepts || pDisk->tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) return fail(kErrForeignFlashId);
            // The record's first ID follows the correction too, since the flash configuration of
            // the next steps is built from it.
            SetFieldText(pDisk->szFlashId, DISK_FLASH_ID_LEN, selected);
            SetFieldText(entry, DISK_FLASH_ID_LEN, selected);
        }
    }

    // Steps 4-5: the layer query of a B0KB flash.
    if (conf->GetMpType() != kMpKindSimulated) {
        // Built anew instead of reusing the lookup object, because step 3 may have changed the ID.
        const std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(FieldText(pDisk->szFlashId, DISK_FLASH_ID_LEN));
        std::string tag;
        GetB0KBLayerTag(flashSelect, tag);
        if (flash->GetFlashTypeField5() == "B0KB" && !tag.empty()) {
            if (!CheckB0kbLayers(pDisk, flash.get(), flashSelect, tag, logFolder, out16, err)) return false;
        }
    }

    // Step 6: the channel/CE map.
    _STR_CH_CE_MAP map;
    conf->GetChCeMap(&map);
    _STR_CHANNEL_MODEL& chm = pDisk->tChannelModel;
    _STR_CE_MODEL& cem = pDisk->tCeModel;
    // In the map 0 means use and any other value means leave out. Without the map switch the
    // models stay as they came and go straight to step 7.
    if (map.IS_CH_CE_MAP) {
        for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch)
            if (map.IS_CH[ch] != 0) chm.abyChannel[ch] = CHCE_MODEL_ABSENT;
        // Both counts are rebuilt from the CEs that remain, so the old values must not carry over.
        chm.byChannelNum = 0;
        cem.byCeNum = 0;
        for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
            BYTE counted = 0;
            for (BYTE ce = 0; ce < DISK_MAX_CE; ++ce) {
                // An enabled CE that exists is counted, an existing one that is not enabled is
                // marked absent, and an enabled one that does not exist ends the step with 72. The
                // map can thus narrow the record but not add to it.
                const bool enabled = map.IS_CH[ch] == 0 && map.IS_CE[ce] == 0;
                if (cem.abyCe[ch][ce] != CHCE_MODEL_ABSENT) {
                    if (enabled)
                        ++counted;
                    else
                        cem.abyCe[ch][ce] = CHCE_MODEL_ABSENT;
                } else if (enabled) {
                    return fail(kErrMapAbsentCe);
                }
            }
            if (counted == 0) continue;
            ++chm.byChannelNum;
            // The first channel with CEs sets the count and the others must match it: 2 CEs on
            // channel 0 and 1 on channel 1 give 73. The 0 from the reset means no count has been
            // set yet.
            if (cem.byCeNum != 0 && cem.byCeNum != counted) return fail(kErrCeCountDiffers);
            cem.byCeNum = counted;
        }
        // Reached with zero counts when the map leaves out every channel or every CE.
        if (chm.byChannelNum == 0 || cem.byCeNum == 0) return fail(kErrMapEmpty);
    }

    // Step 7: the first <channel count> populated channels hold <CE count> CEs each.
    BYTE seen = 0;
    // Also runs without a map, so a record whose counts and models disagree is caught here. With a
    // channel count of 2 and channels 0, 2 and 3 populated, 0 and 2 are checked and the loop stops
    // before 3.
    for (BYTE ch = 0; ch < DISK_MAX_CHANNEL && seen < chm.byChannelNum; ++ch) {
        if (chm.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        ++seen;
        const auto n = std::count_if(cem.abyCe[ch], cem.abyCe[ch] + DISK_MAX_CE,
                                     [](BYTE b) { return b != CHCE_MODEL_ABSENT; });
        if (n != cem.byCeNum) return fail(kErrCeCountDiffers);
    }
    return true;
}
