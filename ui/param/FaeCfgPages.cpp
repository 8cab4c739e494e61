/*
 * Implements the shared flash selection and three pages that edit driver registers, flash driving
 * values and algorithm settings. SetFlashName gives a page its flash and calls LoadParam, which
 * fills members; ShowParam copies them to the controls, GetUIParam brings them back and SaveParam
 * stores them. The flash and algorithm pages share one extended flash record, the PHY page uses
 * the driver parameters, and the algorithm page also writes station settings. Before saving, a
 * page reads the shared record again and replaces just its own fields, so the pages can be saved
 * one after another.
 */
#include "ui/param/FaeCfgPages.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "ui/core/EditStyles.h"
#include "ui/param/ParamDialogKit.h"

using uiparam::Ctl;

namespace {

// These lists are not sorted, so an index in the list equals the index in the table or item list
// that filled it. The pages store and look up values by that index.
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST;
constexpr DWORD kReadOnly = WS_CHILD | WS_VISIBLE | ui::ES_READONLY;

// The wide form pads to eight digits: 0x84 gives "00000084", otherwise "84". No prefix is written,
// since the pages have a separate "0x" caption.
std::string Hex(DWORD value, bool wide) {
    char text[16];
    std::snprintf(text, sizeof text, wide ? "%08x" : "%x", static_cast<unsigned>(value));
    return text;
}

void Check(ui::CButton& box, bool on) { box.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED); }
BYTE Checked(const ui::CButton& box) { return box.GetCheck() == ui::BST_CHECKED ? 1 : 0; }

// The order of the items matters, because the PHY mode and the snap read setting are stored as the
// index of the chosen item.
void Fill(ui::CComboBox& combo, std::initializer_list<std::string> items) {
    combo.ResetContent();
    for (const std::string& item : items) combo.AddString(item);
}

// The extended record of the flash entry, when its extended flash file has a
// section for the flash: a missing section would read as a record of zeros,
// and saving it would add a section for a part the station does not know.
bool CopyFlashRecord(const std::string& name, const std::string& flashId, _STR_EXTEND_FLASH_INFO& rec) {
    // Each early return leaves rec as the caller passed it. Callers have to test the result before
    // they use or save the record.
    if (name.empty()) return false;
    std::string path;
    if (!GetExtendFlashCfgPath(flashId.c_str(), name, path) || path.empty()) return false;
    std::vector<std::string> keys, values;
    if (!PublicW32::IIniFile(path).GetSection(flashId, keys, values) || keys.empty()) return false;
    return CExtendFlashConf::GetInstance()->CopyFlashInfo(name, &rec, flashId.c_str()) != 0;
}

}  // namespace

// Reading stops at the first character that is not a hexadecimal digit, so "1g" gives 1 and an
// empty text gives 0. A leading "0x" is accepted.
DWORD HexOfText(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 16)); }

void CFaePageBase::SetFlashName(const std::string& name) {
    // A name of the same flash kind does not reload the page, so values already taken from the
    // controls survive; the earlier name is kept as well.
    if (CExtendFlashConf::IsSameFlashKind(m_strFlashName, name)) return;
    m_strFlashName = name;
    m_strFlashId = CExtendFlashConf::GetFlashIdOfName(name);
    // LoadParam looks the record up by name and ID, so both have to be set before this call. It
    // runs the version of the derived page.
    LoadParam();
}

// ---- "Phy Cfg" ----

const std::array<UINT, 8> CDlgFaePhyParam::kPresetEdits = {IDC_A0, IDC_A1, IDC_A2, IDC_A3,
                                                           IDC_D0, IDC_D1, IDC_D2, IDC_D3};
// Row 0 is the set for "Old Param" and row 1 the set for "New Param". The columns follow
// kPresetEdits, A0 to A3 and then D0 to D3, unlike kPhyRegisters, which begins with D0. In row 0
// the value 0xE0020706 therefore belongs to the A0 edit.
const std::array<std::array<DWORD, 8>, 2> CDlgFaePhyParam::kPresets = {{
    {0xE0020706, 0x4010C000, 0x80878F50, 0x00000084, 0x00000002, 0x00000030, 0, 0},
    {0xE0720703, 0x8010C000, 0x80878F00, 0x00000084, 0x00000002, 0x00000030, 0, 0},
}};

namespace {

// The register edits in the page's edit order, with their captions and fields.
struct PhyRegister {
    UINT id;
    const char* caption;
    DWORD _STR_DRIVER_PARAM::*field;
};
// The row number is the index into m_edRegisters. The last row has no place in kPresetEdits, so
// its edit stays open in every mode and no preset overwrites it.
const std::array<PhyRegister, 9> kPhyRegisters = {{
    {CDlgFaePhyParam::IDC_D0, "PhyXcfgD0", &_STR_DRIVER_PARAM::PHY_XCFGD0},
    {CDlgFaePhyParam::IDC_D1, "PhyXcfgD1", &_STR_DRIVER_PARAM::PHY_XCFGD1},
    {CDlgFaePhyParam::IDC_D2, "PhyXcfgD2", &_STR_DRIVER_PARAM::PHY_XCFGD2},
    {CDlgFaePhyParam::IDC_D3, "PhyXcfgD3", &_STR_DRIVER_PARAM::PHY_XCFGD3},
    {CDlgFaePhyParam::IDC_A0, "PhyXcfgA0", &_STR_DRIVER_PARAM::PHY_XCFGA0},
    {CDlgFaePhyParam::IDC_A1, "PhyXcfgA1", &_STR_DRIVER_PARAM::PHY_XCFGA1},
    {CDlgFaePhyParam::IDC_A2, "PhyXcfgA2", &_STR_DRIVER_PARAM::PHY_XCFGA2},
    {CDlgFaePhyParam::IDC_A3, "PhyXcfgA3", &_STR_DRIVER_PARAM::PHY_XCFGA3},
    {CDlgFaePhyParam::IDC_J1900, "J1900 Param", &_STR_DRIVER_PARAM::PHY_BISTCR},
}};

ui::DialogTemplate PhyTemplate() {
    using D = CDlgFaePhyParam;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 334, 306), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "Static", 14, 14, 50, 10, "PhyParam\xA3\xBA"));
    c.push_back(Ctl(D::IDC_MODE, "ComboBox", 70, 12, 80, 12, {}, kList));
    for (std::size_t i = 0; i < kPhyRegisters.size(); ++i) {
        // Rows are 17 units apart: the first stands at 32 and the ninth at 168, just above the
        // check box at 188.
        int const y = 32 + static_cast<int>(i) * 17;
        c.push_back(Ctl(0, "Static", 14, y + 2, 60, 10, kPhyRegisters[i].caption));
        c.push_back(Ctl(0, "Static", 78, y + 2, 10, 10, "0x"));
        c.push_back(Ctl(kPhyRegisters[i].id, "Edit", 90, y, 70, 13));
    }
    c.push_back(Ctl(D::IDC_PULL_UP, "CheckBox", 14, 188, 100, 10, "DevSleepExPullUp"));
    return t;
}

}  // namespace

CDlgFaePhyParam::CDlgFaePhyParam() : CFaePageBase(PhyTemplate()) {
    // The page shows the stored registers even before a flash is chosen.
    LoadParam();
    OnControl(IDC_MODE, ui::CBN_SELCHANGE, [this] { OnModeChange(); });
}

void CDlgFaePhyParam::DoDataExchange(ui::CDataExchange* pDX) {
    CFaePageBase::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_MODE, m_cbMode);
    for (std::size_t i = 0; i < kPhyRegisters.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kPhyRegisters[i].id), m_edRegisters[i]);
    }
    ui::DDX_Control(pDX, IDC_PULL_UP, m_chkPullUp);
}

BOOL CDlgFaePhyParam::OnInitDialog() {
    CFaePageBase::OnInitDialog();
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

ui::CEdit& CDlgFaePhyParam::Edit(UINT id) {
    for (std::size_t i = 0; i < kPhyRegisters.size(); ++i) {
        if (kPhyRegisters[i].id == id) return m_edRegisters[i];
    }
    // An unknown ID gives the last edit, so the reference is valid in any case. The IDs in
    // kPresetEdits all have a row.
    return m_edRegisters.back();
}

// The driver parameters are read without a flash name, so this page shows the same registers
// whichever flash is chosen.
void CDlgFaePhyParam::LoadParam() { CSettingConf::GetInstance()->GetDriverParam(m_rec); }

void CDlgFaePhyParam::ShowParam() {
    Fill(m_cbMode, {"Disable", "Old Param", "New Param", "Edit"});
    // A stored mode above MODE_EDIT leaves the list without a selection, and GetUIParam then keeps
    // that stored value.
    m_cbMode.SetCurSel(m_rec.PHY_XCFG_STATUS <= MODE_EDIT ? m_rec.PHY_XCFG_STATUS : -1);
    for (UINT id : kPresetEdits) Edit(id).EnableWindow(m_rec.PHY_XCFG_STATUS == MODE_EDIT);
    for (std::size_t i = 0; i < kPhyRegisters.size(); ++i) {
        // The edits show the stored registers even in the "Old Param" and "New Param" modes; a
        // preset is filled in when the operator changes the mode.
        m_edRegisters[i].SetWindowText(Hex(m_rec.*kPhyRegisters[i].field, true));
    }
    // Any value other than kPullUpOn shows as unticked, and GetUIParam turns it into kPullUpOff.
    Check(m_chkPullUp, m_rec.PAD_PE_CTRL4 == kPullUpOn);
}

// Locks the preset edits first, then either fills in a preset or, for "Edit", opens them again.
// Only texts change here; the record follows in GetUIParam.
void CDlgFaePhyParam::OnModeChange() {
    for (UINT id : kPresetEdits) Edit(id).EnableWindow(false);
    int const formFactor = CSettingConf::GetInstance()->GetFormFactor();
    int preset = -1;
    switch (m_cbMode.GetCurSel()) {
    // "Disable" takes its preset from the form factor: 0 gives row 0 and 1 gives row 1. With any
    // other form factor the texts stay as they are.
    case MODE_DISABLE: preset = formFactor == 0 ? 0 : formFactor == 1 ? 1 : -1; break;
    case MODE_OLD: preset = 0; break;
    case MODE_NEW: preset = 1; break;
    case MODE_EDIT:
        for (UINT id : kPresetEdits) Edit(id).EnableWindow(true);
        break;
    default: break;
    }
    // In "Edit" mode the texts stay, so the operator starts from the values last shown.
    if (preset < 0) return;
    for (std::size_t i = 0; i < kPresetEdits.size(); ++i) {
        Edit(kPresetEdits[i]).SetWindowText(Hex(kPresets[static_cast<std::size_t>(preset)][i], true));
    }
}

void CDlgFaePhyParam::GetUIParam() {
    if (!m_hWnd) return;
    if (int const sel = m_cbMode.GetCurSel(); sel >= 0) m_rec.PHY_XCFG_STATUS = static_cast<BYTE>(sel);
    for (std::size_t i = 0; i < kPhyRegisters.size(); ++i) {
        // Locked edits are read as well, which is how the preset shown on the page gets into the
        // record.
        m_rec.*kPhyRegisters[i].field = HexOfText(m_edRegisters[i].GetWindowText());
    }
    m_rec.PAD_PE_CTRL4 = Checked(m_chkPullUp) ? kPullUpOn : kPullUpOff;
}

bool CDlgFaePhyParam::SaveParam() {
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_DRIVER_PARAM rec;
    // Starting from the stored record keeps the driver parameters that this page does not show.
    conf->GetDriverParam(rec);
    rec.PHY_XCFG_STATUS = m_rec.PHY_XCFG_STATUS;
    for (const PhyRegister& r : kPhyRegisters) rec.*r.field = m_rec.*r.field;
    rec.PAD_PE_CTRL4 = m_rec.PAD_PE_CTRL4;
    conf->SetDriverParam(rec);
    return true;
}

// ---- "Flash Cfg" ----

const std::array<CDlgFaeCfgFlashSingleParam::Choice, 4> CDlgFaeCfgFlashSingleParam::kTerminations = {{
    {"50ohm", 0x00FFFFFF}, {"75ohm", 0x00555555}, {"150ohm", 0x00AAAAAA}, {"Disable", 0}}};
// "Disable" has to stay the last row, here and in kTerminations, because ChoiceIndex falls back to
// the last one. The value 0x04444444 is found at index 3 and shown as "20mA".
const std::array<CDlgFaeCfgFlashSingleParam::Choice, 8> CDlgFaeCfgFlashSingleParam::kStrengths = {{
    {"38mA", 0x07777777},
    {"30mA", 0x06666666},
    {"28mA", 0x05555555},
    {"20mA", 0x04444444},
    {"18mA", 0x03333333},
    {"10mA", 0x02222222},
    {"08mA", 0x01111111},
    {"Disable", 0},
}};

namespace {

// The decimal threshold edits: id, caption, page value and its width.
struct Threshold {
    UINT id;
    const char* caption;
};
using F = CDlgFaeCfgFlashSingleParam;
// The order decides nothing but the places on the page; ShowParam and GetUIParam reach each edit
// through its own member.
const Threshold kThresholds[] = {{F::IDC_RD_BLK_CNT, "RdBlkCntThresh"},   {F::IDC_FORCE_MOVE, "ForceMoveThresh"},
                                 {F::IDC_SLC_STOP_WR, "SLCStopWrThres"},  {F::IDC_XLC_STOP_WR, "XLCStopWrThres"},
                                 {F::IDC_DWA, "DWAThresh"},               {F::IDC_PE_SCALE, "PEScaleOfSLC_NotSLC"}};

ui::DialogTemplate FlashTemplate() {
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 334, 247), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "Static", 10, 12, 50, 10, "FlashClock:"));
    c.push_back(Ctl(F::IDC_CLOCK, "ComboBox", 62, 10, 50, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 118, 12, 40, 10, "( Sour: 0x"));
    // This box and the period box are read-only because both values come from the chosen clock row
    // and cannot be set apart from each other.
    c.push_back(Ctl(F::IDC_CLOCK_SOUR, "Edit", 160, 10, 50, 13, {}, kReadOnly));
    c.push_back(Ctl(0, "Static", 214, 12, 45, 10, ", Period:0x"));
    c.push_back(Ctl(F::IDC_CLOCK_PERIOD, "Edit", 262, 10, 50, 13, {}, kReadOnly));
    c.push_back(Ctl(0, "Static", 10, 34, 70, 10, "CPM_DQSDelayCtrl"));
    c.push_back(Ctl(0, "Static", 84, 34, 10, 10, "0x"));
    c.push_back(Ctl(F::IDC_DQS_DELAY, "Edit", 96, 32, 60, 13));
    c.push_back(Ctl(0, "Static", 170, 34, 60, 10, "wRetrySvalue"));
    c.push_back(Ctl(0, "Static", 234, 34, 10, 10, "0x"));
    c.push_back(Ctl(F::IDC_RETRY_SVALUE, "Edit", 246, 32, 60, 13));
    c.push_back(Ctl(0, "Static", 10, 56, 70, 10, "PAD_SSelCtrl0to3"));
    c.push_back(Ctl(F::IDC_STRENGTH, "ComboBox", 84, 54, 72, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 170, 56, 60, 10, "PAD_TSEL_CTRL"));
    c.push_back(Ctl(F::IDC_TERMINATION, "ComboBox", 234, 54, 72, 12, {}, kList));
    c.push_back(Ctl(F::IDC_ODT, "CheckBox", 10, 78, 70, 10, "PAD_FLASH_ODT"));
    c.push_back(Ctl(F::IDC_DIFF, "CheckBox", 90, 78, 70, 10, "PAD_SEL_DIFF"));
    c.push_back(Ctl(F::IDC_CACHE_WRITE, "CheckBox", 170, 78, 70, 10, "CacheWriteEn"));
    c.push_back(Ctl(F::IDC_IGNORE_PROG_STS, "CheckBox", 250, 78, 75, 10, "IgnorProgStsEn"));
    c.push_back(Ctl(0, "Static", 10, 100, 70, 10, "SnapReadEn"));
    c.push_back(Ctl(F::IDC_SNAP_READ, "ComboBox", 84, 98, 72, 12, {}, kList));
    int n = 0;
    for (const Threshold& th : kThresholds) {
        // Two edits stand in a row: n = 3 gives the right column, x = 170, and the second row, y =
        // 146.
        int const x = n % 2 == 0 ? 10 : 170;
        int const y = 124 + (n / 2) * 22;
        c.push_back(Ctl(0, "Static", x, y + 2, 75, 10, th.caption));
        c.push_back(Ctl(th.id, "Edit", x + 84, y, 50, 13));
        ++n;
    }
    return t;
}

int ChoiceIndex(const auto& choices, DWORD value) {
    // The loop leaves out the last row, which is the answer for every value not found. A
    // termination of 0x00123456 is thus shown as "Disable", and reading the page back turns it
    // into 0.
    for (std::size_t i = 0; i + 1 < choices.size(); ++i) {
        if (choices[i].value == value) return static_cast<int>(i);
    }
    return static_cast<int>(choices.size()) - 1;  // "Disable"
}

}  // namespace

CDlgFaeCfgFlashSingleParam::CDlgFaeCfgFlashSingleParam() : CFaePageBase(FlashTemplate()) {
    // A new clock choice updates the two read-only boxes at once.
    OnControl(IDC_CLOCK, ui::CBN_SELCHANGE, [this] { ShowClockRow(m_cbClock.GetCurSel()); });
}

void CDlgFaeCfgFlashSingleParam::DoDataExchange(ui::CDataExchange* pDX) {
    CFaePageBase::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_CLOCK, m_cbClock);
    ui::DDX_Control(pDX, IDC_STRENGTH, m_cbStrength);
    ui::DDX_Control(pDX, IDC_TERMINATION, m_cbTermination);
    ui::DDX_Control(pDX, IDC_SNAP_READ, m_cbSnapRead);
    ui::DDX_Control(pDX, IDC_DQS_DELAY, m_edDqsDelay);
    ui::DDX_Control(pDX, IDC_CLOCK_SOUR, m_edClockSour);
    ui::DDX_Control(pDX, IDC_CLOCK_PERIOD, m_edClockPeriod);
    ui::DDX_Control(pDX, IDC_RETRY_SVALUE, m_edRetrySValue);
    ui::DDX_Control(pDX, IDC_RD_BLK_CNT, m_edRdBlkCnt);
    ui::DDX_Control(pDX, IDC_FORCE_MOVE, m_edForceMove);
    ui::DDX_Control(pDX, IDC_SLC_STOP_WR, m_edSlcStopWr);
    ui::DDX_Control(pDX, IDC_XLC_STOP_WR, m_edXlcStopWr);
    ui::DDX_Control(pDX, IDC_DWA, m_edDwa);
    ui::DDX_Control(pDX, IDC_PE_SCALE, m_edPeScale);
    ui::DDX_Control(pDX, IDC_ODT, m_chkOdt);
    ui::DDX_Control(pDX, IDC_DIFF, m_chkDiff);
    ui::DDX_Control(pDX, IDC_CACHE_WRITE, m_chkCacheWrite);
    ui::DDX_Control(pDX, IDC_IGNORE_PROG_STS, m_chkIgnoreProgSts);
}

BOOL CDlgFaeCfgFlashSingleParam::OnInitDialog() {
    CFaePageBase::OnInitDialog();
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

void CDlgFaeCfgFlashSingleParam::LoadParam() {
    _STR_EXTEND_FLASH_INFO rec{};
    // Without a record for the flash the page keeps what it had.
    if (!CopyFlashRecord(m_strFlashName, m_strFlashId, rec)) return;
    // The page keeps its own fields and not the whole record, because SaveParam starts from a
    // newly read one.
    Values& v = m_values;
    v.dqsDelay = rec.dwDqsDelayCtrl;
    v.clockSour = rec.dwCpmTrxClkSourSel;
    v.clockPeriod = rec.dwCpmTrxClkPeriod;
    v.strength = rec.dwPadSselCtrl;
    v.termination = rec.dwPadTselCtrl;
    v.odt = rec.byPadFlashOdt;
    v.diff = rec.byFlashDiffSignalEn;
    v.cacheWrite = rec.byRdtProCacheEn;
    v.snapRead = rec.bySnapReadEn;
    v.ignoreProgSts = rec.byRdtIgnorProStsEn;
    v.rdBlkCnt = rec.byAlgFtlRdBlkCntThre;
    v.forceMove = rec.byAlgRdBlkMoveThre;
    v.slcStopWr = rec.byAlgSlcOpenBlkStopWrThre;
    v.xlcStopWr = rec.byAlgXlcOpenBlkStopWrThre;
    v.dwa = rec.wDwaThresholdH;
    v.peScale = rec.wAlgPeScaleOfSlcTlc;
    v.retrySValue = rec.wRetrySValue;
}

void CDlgFaeCfgFlashSingleParam::ShowClockRow(int row) {
    // A list without a selection gives -1; the two boxes then keep their texts.
    if (row < 0 || row >= static_cast<int>(TRX_CLOCK_ROW_NUM)) return;
    m_edClockSour.SetWindowText(Hex(TrxClockTable[row].dwCpmTrxClkSourSel, true));
    m_edClockPeriod.SetWindowText(Hex(TrxClockTable[row].dwCpmTrxClkPeriod, true));
}

void CDlgFaeCfgFlashSingleParam::ShowParam() {
    const Values& v = m_values;
    m_cbClock.ResetContent();
    int row = 0;
    for (std::size_t i = 0; i < TRX_CLOCK_ROW_NUM; ++i) {
        m_cbClock.AddString(std::to_string(TrxClockTable[i].dwClockMhz));
    }
    for (std::size_t i = 0; i < TRX_CLOCK_ROW_NUM; ++i) {
        // Both values have to match, since the pair together identifies a clock row. If no row
        // fits, row 0 stays selected, and GetUIParam then takes over the pair of that row.
        if (TrxClockTable[i].dwCpmTrxClkSourSel == v.clockSour && TrxClockTable[i].dwCpmTrxClkPeriod == v.clockPeriod) {
            row = static_cast<int>(i);
            break;
        }
    }
    m_cbClock.SetCurSel(row);
    ShowClockRow(row);
    m_edDqsDelay.SetWindowText(Hex(v.dqsDelay, false));
    m_cbTermination.ResetContent();
    for (const Choice& c : kTerminations) m_cbTermination.AddString(c.text);
    m_cbTermination.SetCurSel(ChoiceIndex(kTerminations, v.termination));
    Check(m_chkOdt, v.odt != 0);
    Check(m_chkDiff, v.diff != 0);
    m_cbStrength.ResetContent();
    for (const Choice& c : kStrengths) m_cbStrength.AddString(c.text);
    m_cbStrength.SetCurSel(ChoiceIndex(kStrengths, v.strength));
    Check(m_chkCacheWrite, v.cacheWrite != 0);
    Check(m_chkIgnoreProgSts, v.ignoreProgSts != 0);
    Fill(m_cbSnapRead, {"OFF", "SINGLE PLAN", "TWO PLAN"});
    // The stored number is the list index; anything other than 1 or 2 is shown as "OFF".
    m_cbSnapRead.SetCurSel(v.snapRead == 1 || v.snapRead == 2 ? v.snapRead : 0);
    m_edRetrySValue.SetWindowText(Hex(v.retrySValue, false));
    m_edRdBlkCnt.SetWindowText(std::to_string(v.rdBlkCnt));
    m_edForceMove.SetWindowText(std::to_string(v.forceMove));
    m_edSlcStopWr.SetWindowText(std::to_string(v.slcStopWr));
    m_edXlcStopWr.SetWindowText(std::to_string(v.xlcStopWr));
    m_edDwa.SetWindowText(std::to_string(v.dwa));
    m_edPeScale.SetWindowText(std::to_string(v.peScale));
}

void CDlgFaeCfgFlashSingleParam::GetUIParam() {
    if (!m_hWnd) return;
    Values& v = m_values;
    // The pair is taken from the table by row and not parsed from the read-only boxes.
    if (int const row = m_cbClock.GetCurSel(); row >= 0 && row < static_cast<int>(TRX_CLOCK_ROW_NUM)) {
        v.clockSour = TrxClockTable[row].dwCpmTrxClkSourSel;
        v.clockPeriod = TrxClockTable[row].dwCpmTrxClkPeriod;
    }
    v.dqsDelay = HexOfText(m_edDqsDelay.GetWindowText());
    // The index is valid for the table because ShowParam filled the list from it in order. Without
    // a selection the earlier value stays, and the same holds for the next two lists.
    if (int const sel = m_cbTermination.GetCurSel(); sel >= 0) v.termination = kTerminations[sel].value;
    if (int const sel = m_cbStrength.GetCurSel(); sel >= 0) v.strength = kStrengths[sel].value;
    if (int const sel = m_cbSnapRead.GetCurSel(); sel >= 0) v.snapRead = static_cast<BYTE>(sel);
    v.odt = Checked(m_chkOdt);
    v.diff = Checked(m_chkDiff);
    v.cacheWrite = Checked(m_chkCacheWrite);
    v.ignoreProgSts = Checked(m_chkIgnoreProgSts);
    // The field has 16 bits, so the text "12345" is kept as 0x2345.
    v.retrySValue = static_cast<WORD>(HexOfText(m_edRetrySValue.GetWindowText()));
    auto number = [](const ui::CEdit& e) { return uiparam::LeadingNumber(e.GetWindowText()); };
    // The thresholds are decimal, unlike the two hexadecimal edits above, and each is cut to the
    // width of its field, BYTE or WORD.
    v.rdBlkCnt = static_cast<BYTE>(number(m_edRdBlkCnt));
    v.forceMove = static_cast<BYTE>(number(m_edForceMove));
    v.slcStopWr = static_cast<BYTE>(number(m_edSlcStopWr));
    v.xlcStopWr = static_cast<BYTE>(number(m_edXlcStopWr));
    v.dwa = static_cast<WORD>(number(m_edDwa));
    v.peScale = static_cast<WORD>(number(m_edPeScale));
}

bool CDlgFaeCfgFlashSingleParam::SaveParam() {
    _STR_EXTEND_FLASH_INFO rec{};
    // Afresh, so the fields another page wrote before stay; without a
    // record nothing is written.
    if (!CopyFlashRecord(m_strFlashName, m_strFlashId, rec)) return false;
    const Values& v = m_values;
    rec.byFlashDiffSignalEn = v.diff;
    rec.dwDqsDelayCtrl = v.dqsDelay;
    // The clock pair is written under this setting alone. Otherwise the record keeps its own
    // clock, whatever row the page shows.
    if (CSettingConf::GetInstance()->GetIsFaeCfgDel()) {
        rec.dwCpmTrxClkSourSel = v.clockSour;
        rec.dwCpmTrxClkPeriod = v.clockPeriod;
    }
    rec.dwPadSselCtrl = v.strength;
    rec.byPadFlashOdt = v.odt;
    rec.dwPadTselCtrl = v.termination;
    rec.byRdtProCacheEn = v.cacheWrite;
    rec.wRetrySValue = v.retrySValue;
    rec.byRdtIgnorProStsEn = v.ignoreProgSts;
    rec.bySnapReadEn = v.snapRead;
    rec.wDwaThresholdH = v.dwa;
    rec.byAlgFtlRdBlkCntThre = v.rdBlkCnt;
    rec.byAlgRdBlkMoveThre = v.forceMove;
    rec.wAlgPeScaleOfSlcTlc = v.peScale;
    rec.byAlgSlcOpenBlkStopWrThre = v.slcStopWr;
    rec.byAlgXlcOpenBlkStopWrThre = v.xlcStopWr;
    // The complete record goes back under the flash's ID and name, with the fields not set above
    // as they were just read.
    return CExtendFlashConf::GetInstance()->SetFlashParam(rec, m_strFlashId.c_str(), m_strFlashName) != 0;
}

// ---- "Alg Cfg" ----

const std::array<std::pair<UINT, const char*>, 8> CDlgFaeAlgParam::kAlgSwitches = {{
    {1308, "Watchdog"},
    {1534, "ReadRfy"},
    {1537, "ReadCheckBySValue"},
    {1307, "BlkReadCheckBySeg"},
    {1535, "ExtWrCacheEn"},
    {1538, "DoNotScanFullBlk"},
    {1679, "IDLELowPower"},
    {1309, "EnhanceDevSlp"},
}};
// The index also selects the edit in m_edThresholds. DoDataExchange, ShowParam and SaveParam rely
// on the table, so a new row also needs the array sizes to grow.
const std::array<CDlgFaeAlgParam::Threshold, 9> CDlgFaeAlgParam::kThresholds = {{
    {1005, "TlcRecyOpBlkPercentage:", &_STR_FAE_SET::DZ_TLC_RECY_OP_BLK_PERCENTAGE},
    {1006, "CacheExitRecyFreeBlk:", &_STR_FAE_SET::DZ_CACHE_EXIT_RECY_FREE_BLK_TH},
    {1008, "TlcExitRecyFreeBlk:", &_STR_FAE_SET::DZ_TLC_EXIT_RECY_FREE_BLK_TH},
    {1009, "OpSeqBindBlk:", &_STR_FAE_SET::OP_SEQ_BIND_BLK},
    {1010, "D2H:", &_STR_FAE_SET::D2H},
    {1011, "TabZoneExitRecyFreeBlk:", &_STR_FAE_SET::ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH},
    {1012, "TabOpBlk:", &_STR_FAE_SET::TAB_OP_BLK},
    {1013, "AlgFreeBlkCntMax:", &_STR_FAE_SET::ALG_FREE_BLK_CNT_MAX},
    {1014, "AlgWasteBlkCntMax:", &_STR_FAE_SET::ALG_WASTE_BLK_CNT_MAX},
}};
// Each row names the getter and setter of one station setting. VirtualPlaneMapping has to stay
// first: the template skips row 0 in its loop, and ShowParam and OnVirtualPlane use index 0 for
// the preference buttons.
const std::array<CDlgFaeAlgParam::DebugSwitch, 4> CDlgFaeAlgParam::kDebugSwitches = {{
    {IDC_VIRTUAL_PLANE, "VirtualPlaneMapping", &CSettingConf::GetIsVirtualPlaenBindBlk,
     &CSettingConf::SetIsVirtualPlaenBindBlk},
    {1536, "Inherit LgWrCnt", &CSettingConf::GetIsInheritLgWrCnt, &CSettingConf::SetIsInheritLgWrCnt},
    {1539, "Erase All Blk", &CSettingConf::GetIsEraseAllBlk, &CSettingConf::SetIsEraseAllBlk},
    {1540, "TableShareWithCache", &CSettingConf::GetIsTableShareWithCache, &CSettingConf::SetIsTableShareWithCache},
}};

namespace {

ui::DialogTemplate AlgTemplate() {
    using D = CDlgFaeAlgParam;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 316, 193), {}};
    auto& c = t.controls;
    for (std::size_t i = 0; i < D::kAlgSwitches.size(); ++i) {
        // Three switches stand in a row: i = 7 is column 1 of row 2, which gives x = 110 and y =
        // 32.
        int const x = 10 + static_cast<int>(i % 3) * 100;
        int const y = 6 + static_cast<int>(i / 3) * 13;
        c.push_back(Ctl(D::kAlgSwitches[i].first, "CheckBox", x, y, 96, 10, D::kAlgSwitches[i].second));
    }
    // Row 0 is left out here and placed at the top edge of the group box below, with the two
    // preference buttons it controls.
    for (std::size_t i = 1; i < D::kDebugSwitches.size(); ++i) {
        int const x = 10 + static_cast<int>(i - 1) * 100;
        c.push_back(Ctl(D::kDebugSwitches[i].id, "CheckBox", x, 48, 96, 10, D::kDebugSwitches[i].caption));
    }
    c.push_back(Ctl(0, "GroupBox", 7, 62, 300, 30));
    c.push_back(Ctl(D::IDC_VIRTUAL_PLANE, "CheckBox", 12, 62, 90, 10, "VirtualPlaneMapping"));
    // WS_GROUP opens the radio group at this button, so DDX_Radio counts it as 0 and the next one
    // as 1. The "CFG" box carries the same style and ends the group.
    c.push_back(Ctl(D::IDC_CAPACITY_PREFERRED, "Radio", 20, 76, 100, 10, "Capacity Preferred",
                    WS_CHILD | WS_VISIBLE | WS_GROUP));
    c.push_back(Ctl(D::IDC_PERFORMANCE_PREFERRED, "Radio", 140, 76, 110, 10, "Performance Preferred"));
    c.push_back(Ctl(0, "GroupBox", 7, 96, 300, 94, "CFG", WS_CHILD | WS_VISIBLE | WS_GROUP));
    for (std::size_t i = 0; i < D::kThresholds.size(); ++i) {
        // Even numbers stand on the left and odd ones on the right: i = 8 gives x = 12 and y =
        // 171.
        int const x = i % 2 == 0 ? 12 : 160;
        int const y = 107 + static_cast<int>(i / 2) * 16;
        c.push_back(Ctl(0, "Static", x, y + 2, 92, 10, D::kThresholds[i].caption));
        c.push_back(Ctl(D::kThresholds[i].id, "Edit", x + 94, y, 46, 13));
    }
    return t;
}

}  // namespace

CDlgFaeAlgParam::CDlgFaeAlgParam() : CFaePageBase(AlgTemplate()) {
    // Until a flash record has been read the switches hold 0xFF, which ShowParam shows as ticked.
    // SaveParam writes them to a flash record only if the flash has one.
    m_algSwitches.fill(0xFF);
    // The thresholds are read once, here. LoadParam does not read them again, so a change of flash
    // leaves them alone.
    m_faeSet = CSettingConf::GetInstance()->GetFaeSet();
    // The production switches do not depend on the flash: the page shows and
    // keeps the stored ones before a flash is chosen.
    LoadDebugSwitches();
    OnCommandId(IDC_VIRTUAL_PLANE, [this] { OnVirtualPlane(); });
}

void CDlgFaeAlgParam::DoDataExchange(ui::CDataExchange* pDX) {
    CFaePageBase::DoDataExchange(pDX);
    for (std::size_t i = 0; i < kAlgSwitches.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kAlgSwitches[i].first), m_chkAlg[i]);
    }
    for (std::size_t i = 0; i < kDebugSwitches.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kDebugSwitches[i].id), m_chkDebug[i]);
    }
    for (std::size_t i = 0; i < kThresholds.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kThresholds[i].id), m_edThresholds[i]);
    }
    // The other lines bind a control to a member, while this one carries a value: the number of
    // the chosen button, in the direction that pDX gives.
    ui::DDX_Radio(pDX, IDC_CAPACITY_PREFERRED, m_nPreference);
}

BOOL CDlgFaeAlgParam::OnInitDialog() {
    if (!CFaePageBase::OnInitDialog()) return FALSE;
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

void CDlgFaeAlgParam::LoadDebugSwitches() {
    CSettingConf* conf = CSettingConf::GetInstance();
    for (std::size_t i = 0; i < kDebugSwitches.size(); ++i) {
        // The result is reduced to 0 or 1 because ShowParam compares with 1.
        m_debugSwitches[i] = (conf->*kDebugSwitches[i].get)() ? 1 : 0;
    }
}

void CDlgFaeAlgParam::LoadParam() {
    _STR_EXTEND_FLASH_INFO rec{};
    if (CopyFlashRecord(m_strFlashName, m_strFlashId, rec)) {
        for (std::size_t bit = 0; bit < m_algSwitches.size(); ++bit) {
            // Switch n is bit n of the mark: 0x05 turns on switches 0 and 2, "Watchdog" and
            // "ReadCheckBySValue".
            m_algSwitches[bit] = (rec.byAlgK2BadBlkQueueMark >> bit) & 1;
        }
        m_byPreferMode = static_cast<BYTE>(rec.dwAlgVirtualBindNeedPlaneAlign);
        m_bySupportCapPre = static_cast<BYTE>(rec.dwAlgVirtualBindSupportCapPre);
    }
    // This stands outside the condition, so the station's switches are refreshed even when the
    // flash has no record.
    LoadDebugSwitches();
}

// Sets which of the two buttons can be chosen and, where capacity is not supported, moves the
// choice to performance. It changes m_nPreference but not the buttons' marks, so callers have to
// run DDX_Radio afterwards.
void CDlgFaeAlgParam::ShowPreference(bool virtualPlane) {
    CWnd* capacity = GetDlgItem(IDC_CAPACITY_PREFERRED);
    CWnd* performance = GetDlgItem(IDC_PERFORMANCE_PREFERRED);
    if (virtualPlane) {
        performance->EnableWindow(true);
        capacity->EnableWindow(m_bySupportCapPre != 0);
        if (m_bySupportCapPre == 0) m_nPreference = 1;
    } else {
        // The choice itself is kept while the buttons are locked, so it is still there when the
        // mapping is switched on again.
        capacity->EnableWindow(false);
        performance->EnableWindow(false);
    }
}

void CDlgFaeAlgParam::ShowParam() {
    for (std::size_t i = 0; i < m_chkAlg.size(); ++i) Check(m_chkAlg[i], m_algSwitches[i] != 0);
    for (std::size_t i = 0; i < m_chkDebug.size(); ++i) Check(m_chkDebug[i], m_debugSwitches[i] == 1);
    // Any stored mode other than 0 counts as performance, button 1.
    m_nPreference = m_byPreferMode != 0 ? 1 : 0;
    ShowPreference(m_debugSwitches[0] != 0);
    for (std::size_t i = 0; i < kThresholds.size(); ++i) {
        m_edThresholds[i].SetWindowText(std::to_string(m_faeSet.*kThresholds[i].field));
    }
    // The exchange comes after ShowPreference, which may have changed the choice.
    ui::CDataExchange load(this, false);
    ui::DDX_Radio(&load, IDC_CAPACITY_PREFERRED, m_nPreference);
}

void CDlgFaeAlgParam::OnVirtualPlane() {
    // The operator's current choice is read first; otherwise the load at the end would put back an
    // older one. ShowPreference may then replace it before it is shown.
    ui::CDataExchange save(this, true);
    ui::DDX_Radio(&save, IDC_CAPACITY_PREFERRED, m_nPreference);
    ShowPreference(Checked(m_chkDebug[0]) != 0);
    ui::CDataExchange load(this, false);
    ui::DDX_Radio(&load, IDC_CAPACITY_PREFERRED, m_nPreference);
}

void CDlgFaeAlgParam::GetUIParam() {
    if (!m_hWnd) return;
    ui::CDataExchange save(this, true);
    ui::DDX_Radio(&save, IDC_CAPACITY_PREFERRED, m_nPreference);
    for (std::size_t i = 0; i < m_chkAlg.size(); ++i) m_algSwitches[i] = Checked(m_chkAlg[i]);
    for (std::size_t i = 0; i < m_chkDebug.size(); ++i) m_debugSwitches[i] = Checked(m_chkDebug[i]);
    // No chosen button counts as 0, the same as capacity. The thresholds are not read in this
    // method but in SaveParam.
    m_byPreferMode = m_nPreference == 1 ? 1 : 0;
}

bool CDlgFaeAlgParam::SaveParam() {
    bool ok = true;
    _STR_EXTEND_FLASH_INFO rec{};
    // Without the flash's record the flash fields are not written.
    if (CopyFlashRecord(m_strFlashName, m_strFlashId, rec)) {
        BYTE mark = 0;
        for (std::size_t bit = 0; bit < m_algSwitches.size(); ++bit) {
            // Builds the mark the opposite way to LoadParam: switches 0 and 2 give 1 and 4,
            // together 0x05.
            if (m_algSwitches[bit] != 0) mark = static_cast<BYTE>(mark | (1u << bit));
        }
        rec.byAlgK2BadBlkQueueMark = mark;
        // The support flag for the capacity choice is read from the record but not set here, so it
        // goes back as it was.
        rec.dwAlgVirtualBindNeedPlaneAlign = m_byPreferMode;
        ok = CExtendFlashConf::GetInstance()->SetFlashParam(rec, m_strFlashId.c_str(), m_strFlashName) != 0;
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    for (std::size_t i = 0; i < kDebugSwitches.size(); ++i) {
        // The setter is called before ok is looked at, so a failed write does not keep the
        // remaining switches from being stored.
        ok = (conf->*kDebugSwitches[i].set)(m_debugSwitches[i] != 0 ? TRUE : FALSE) && ok;
    }
    // Without a window the thresholds read by the constructor are used.
    if (m_hWnd) {
        for (std::size_t i = 0; i < kThresholds.size(); ++i) {
            m_faeSet.*kThresholds[i].field = static_cast<WORD>(uiparam::LeadingNumber(m_edThresholds[i].GetWindowText()));
        }
    }
    // The thresholds are written even if an earlier step failed; the result is true when each
    // write made here succeeded.
    return conf->SetAlgParam(m_faeSet) && ok;
}
