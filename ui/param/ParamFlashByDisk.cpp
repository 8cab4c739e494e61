// Following the flash of the attached drives: the main window hands the page
// its drive records, the page keeps the flash ID of the first located drive,
// and "Auto"/"Manual" rebuild the flash-entry list from it (or from the
// single flash ID the private configuration may fix). Choosing an entry loads
// that flash's clock words into the page.
#include <cstring>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParameterDlg.h"

using ui::BST_CHECKED;
using ui::BST_UNCHECKED;
using ui::CBN_SELCHANGE;

namespace {

// Alternate flash IDs that bring one more entry, for the part they are
// programmed as.
constexpr const char* kL06bAltIds[] = {"89A46432AA01", "89B47832AA01"};
// Its alternate ID is never listed by "Auto".
constexpr const char* kNoAltFlashId = "2CA36032C600";

struct FlashOfId {
    std::string name;    // the configuration's flash name
    std::string field4;  // type field 4
};

// The flash configuration of confId, with the files the selection record of
// selectId and the stored FLASH_SELECT resolve.
FlashOfId FlashConfOf(const std::string& selectId, const std::string& confId) {
    _STR_FLASH_SELECT const select = GetFlashSelect(selectId, CSettingConf::GetInstance()->GetFlashSelect());
    std::string cq, wordLineMap, type, ini;
    GetFlashCfgPaths(select, cq, wordLineMap, type, ini);
    CBaseFlashConf conf(confId, type, ini, cq, wordLineMap);
    return {conf.m_tFlashParam.szFlashName, conf.GetFlashTypeField4()};
}

// The clock list's entry for a clock: 200, 187, 166 and 100 MHz.
int ClockListIndex(DWORD clockMhz) {
    switch (clockMhz) {
        case 100: return 3;
        case 166: return 2;
        case 187: return 1;
        default: return 0;
    }
}

}  // namespace

void CParameterDlg::WireFlashByDiskHandlers() {
    OnCommandId(IDC_AUTO_SELECT, [this] { OnAutoSelect(); });
    OnCommandId(IDC_MANUAL_SELECT, [this] { OnManualSelect(); });
    OnControl(IDC_FLASH_SELECT, CBN_SELCHANGE, [this] { OnSelChangeFlashSelect(); });
}

void CParameterDlg::UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks) {
    m_strDiskFlashId.clear();
    for (const _STR_DISK_PARAM& disk : disks) {
        if (disk.byPortNo == 0xFF) continue;
        m_strDiskFlashId.assign(disk.szFlashId, strnlen(disk.szFlashId, sizeof(disk.szFlashId)));
        break;
    }
    m_disks = std::move(disks);
    ++m_nFlashUpdates;
}

void CParameterDlg::OnAutoSelect() {
    CSettingConf& settings = *CSettingConf::GetInstance();
    m_cbFlashSelect.ResetContent();
    std::string id = settings.GetSingleSupportFlashId();
    if (id.empty()) id = m_strDiskFlashId;
    FlashOfId const flash = FlashConfOf(id, id);
    if (IsFlashIdAllowed(id, settings)) AddFlashNames(flash.name, id);

    CExtendFlashConf* const ext = CExtendFlashConf::GetInstance();
    std::string alt = ext->GetChangeIdTo(id.c_str());
    if (alt.empty()) alt = ext->GetChangeIdFrom(id.c_str());
    bool const altAllowed = !alt.empty() && IsFlashIdAllowed(alt, settings);
    if (altAllowed && id != kNoAltFlashId) AddFlashNames(flash.name, alt);
    if (altAllowed && (alt == kL06bAltIds[0] || alt == kL06bAltIds[1])) {
        std::vector<WORD> caps;
        CBaseFlashConf::GetCapacityList(id, caps);
        // Without a capacity there is no entry to make.
        if (!caps.empty())
            m_cbFlashSelect.AddString(flash.field4 + "," + std::to_string(caps.front()) + "Gbit," + flash.name +
                                      "(L06B_B0KB)(ZelVoskXT)");
    }
    m_cbFlashSelect.ShowDropDown(true);
    settings.SetIsAutoSelect(FALSE);  // the key holds the negation: "True"
    HandFlashToFaeFrame();
}

void CParameterDlg::OnManualSelect() {
    CSettingConf& settings = *CSettingConf::GetInstance();
    m_cbFlashSelect.ResetContent();
    std::string const single = settings.GetSingleSupportFlashId();
    if (single.empty()) {
        FlashOfId const flash = FlashConfOf(m_strDiskFlashId, m_strDiskFlashId);
        std::vector<std::string> ids;
        CBaseFlashConf::GetExtendFlashNameList(ids);
        for (const std::string& id : ids)
            if (IsFlashIdAllowed(id, settings)) AddFlashNames(flash.name, id);
    } else {
        FlashOfId const flash = FlashConfOf(m_strDiskFlashId, single);
        if (IsFlashIdAllowed(single, settings)) AddFlashNames(flash.name, single);
    }
    m_cbFlashSelect.ShowDropDown(true);
    settings.SetIsAutoSelect(TRUE);  // "False"
    HandFlashToFaeFrame();
}

void CParameterDlg::OnSelChangeFlashSelect() {
    int const sel = m_cbFlashSelect.GetCurSel();
    std::string const text = sel >= 0 ? m_cbFlashSelect.GetLBText(sel) : std::string();
    if (!text.empty()) {
        std::string flash;
        GetFlashNameOfFlashSelect(text, flash);
        std::string section;
        if (!flash.empty()) CBaseFlashConf::FindFlashSection(section, flash);
        _STR_EXTEND_FLASH_INFO info{};
        CExtendFlashConf::GetInstance()->CopyFlashInfo(text, &info, section.c_str());
        m_flashClockA = info.dwCpmTrxClkSourSel;
        m_flashClockB = info.dwCpmTrxClkPeriod;
        SelectFlashClockOfWords();
    }
    HandFlashToFaeFrame();
}

void CParameterDlg::SelectFlashClockOfWords() {
    for (const TrxClockRow& row : TrxClockTable) {
        if (row.dwCpmTrxClkSourSel == m_flashClockA && row.dwCpmTrxClkPeriod == m_flashClockB) {
            m_cbFlashClock.SetCurSel(ClockListIndex(row.dwClockMhz));
            return;
        }
    }
    m_cbFlashClock.SetCurSel(0);
}

void CParameterDlg::HandFlashToFaeFrame() {
    if (!m_pFaeCfgFramDlg) return;
    int const sel = m_cbFlashSelect.GetCurSel();
    std::string const text = sel >= 0 ? m_cbFlashSelect.GetLBText(sel) : std::string();
    if (text != m_pFaeCfgFramDlg->GetFlashName()) m_pFaeCfgFramDlg->SetFlashName(text);
}
