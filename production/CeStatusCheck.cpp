#include "production/CeStatusCheck.h"

#include <algorithm>
#include <cstring>

#include "production/DeviceInfo.h"
#include "production/DiskParam.h"

using namespace cestat;

namespace {

constexpr const char* kStateCheckFlash = "2CA36032C600";
constexpr const char* kMarkCheckFlash = "89D31C32C600";
// A FLASH_SELECT naming this capacity of the state-check flash needs no check.
constexpr const char* kStateCheckExempt = "58G";
constexpr BYTE kSimulatedMpKind = 6;
constexpr BYTE kCheckedChannels = 4;
constexpr BYTE kCheckedCes = 4;

}  // namespace

E_TAB_CE_CHECK GetTabCeCheck(const std::string& flashName, const std::string& flashSelect, BYTE mpKind) {
    if (mpKind == kSimulatedMpKind) return E_TAB_CE_CHECK::None;
    if (flashName == kMarkCheckFlash) return E_TAB_CE_CHECK::Mark;
    if (flashName == kStateCheckFlash && flashSelect.find(kStateCheckExempt) == std::string::npos)
        return E_TAB_CE_CHECK::State;
    return E_TAB_CE_CHECK::None;
}

bool JudgeScanCeStatus(const BYTE* result, std::size_t len) {
    if (result == nullptr || len < RESULT_LEN) return false;
    return std::all_of(result, result + RESULT_LEN, [](BYTE b) { return b == 0; });
}

bool JudgeTabCeStatus(E_TAB_CE_CHECK check, const BYTE* reply, const _STR_DISK_PARAM* pDisk,
                      const _STR_DEVICE_INFO* pNormal, BYTE* result, std::int32_t* allMarked) {
    if (check == E_TAB_CE_CHECK::None) return true;
    if (reply == nullptr || pDisk == nullptr || pNormal == nullptr || result == nullptr) return false;
    // The drive's count of dies to be marked, 8 bits wide as the record keeps it.
    const BYTE n = static_cast<BYTE>(pDisk->tChannelModel.byChannelNum * pDisk->tCeModel.byCeNum);
    BYTE marked = 0;
    const _STR_DEVICE_MODEL& model = pNormal->model;
    for (BYTE ch = 0; ch < kCheckedChannels; ++ch) {
        if (model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < kCheckedCes; ++ce) {
            if (model.atCe[ch].abyCeOff[ce] != 0) continue;
            const std::size_t at = ch * kCheckedCes + ce;
            if (check == E_TAB_CE_CHECK::Mark) {
                if (reply[TAB_MARKS + at] == TAB_MARKED) ++marked;
            } else if (reply[at] != TAB_STATE_READY) {
                std::memcpy(result, reply, RESULT_LEN);
                return false;
            }
        }
    }
    if (check == E_TAB_CE_CHECK::State || marked == 0) return true;
    if (marked == n) {
        if (allMarked != nullptr) *allMarked = 1;
        return true;
    }
    std::memcpy(result, reply + TAB_MARKS, RESULT_LEN);
    return false;
}
