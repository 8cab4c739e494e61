/*
 * Two settings pages and the tabbed frame that hosts them. Each page holds a record read from
 * CSettingConf: building the page fills the record, OnInitDialog copies it into the controls,
 * GetUIParam copies the controls back, and SaveParam hands the record to CSettingConf. The frame
 * creates both pages as children of its tab control, and its OK button only runs GetUIParam on
 * them, so storing the values takes separate SaveParam calls. Tables of control ids and member
 * pointers drive the repeated rows, so layout, binding, showing and reading share one index. A
 * last helper cuts a flash name out of a comma-separated selection string.
 */
#include "ui/param/OtherParamDlg.h"

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"

using uiparam::Ctl;

namespace {

constexpr DWORD kList = WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST;

void Check(ui::CButton& box, BOOL on) { box.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED); }
// Yields exactly 1 or 0, since the result is stored directly into record fields; a box in a third,
// indeterminate state would count as checked.
BOOL Checked(const ui::CButton& box) { return box.GetCheck() != ui::BST_UNCHECKED ? 1 : 0; }

}  // namespace

// ---- CID and other settings ----

const std::array<CCIDOtherDlg::Attribute, 10> CCIDOtherDlg::kAttributes = {{
    {1600, 1604, "SMART C3:", "EN_SMART_C3_UI", &_STR_OTHER_CID::SMART_C3},
    {1185, 1605, "SMART C4:", "EN_SMART_C4_UI", &_STR_OTHER_CID::SMART_C4},
    {1509, 1606, "SMART C5:", "EN_SMART_C5_UI", &_STR_OTHER_CID::SMART_C5},
    {1601, 1607, "SMART C6:", "EN_SMART_C6_UI", &_STR_OTHER_CID::SMART_C6},
    {1602, 1608, "SMART C7:", "EN_SMART_C7_UI", &_STR_OTHER_CID::SMART_C7},
    {1603, 1609, "SMART 05:", "EN_SMART_05_UI", &_STR_OTHER_CID::SMART_05},
    {1610, 1611, "SMART A3:", "EN_SMART_A3_UI", &_STR_OTHER_CID::SMART_A3},
    {1612, 1613, "SMART B5:", "EN_SMART_B5_UI", &_STR_OTHER_CID::SMART_B5},
    {1614, 1615, "SMART B6:", "EN_SMART_B6_UI", &_STR_OTHER_CID::SMART_B6},
    {1616, 1617, "SMART A9:", "EN_SMART_A9_UI", &_STR_OTHER_CID::SMART_A9},
}};

namespace {

// Places the fixed temperature and cache controls on the left and one row per kAttributes entry on
// the right. A new attribute needs only a table entry here, but the selector array and the list
// texts in OnInitDialog depend on the table's order as well.
ui::DialogTemplate CidTemplate() {
    using D = CCIDOtherDlg;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 422, 243), {}};
    auto& c = t.controls;
    c.push_back(Ctl(D::IDC_FIX_TEMP, "CheckBox", 7, 9, 120, 10, "Fix Device Temperature"));
    c.push_back(Ctl(D::IDC_ADJUST_LABEL, "Static", 7, 28, 75, 10, "Adjust Temperature"));
    c.push_back(Ctl(D::IDC_ADJUST_TEMP, "Edit", 84, 25, 28, 14));
    c.push_back(Ctl(D::IDC_MAX_TEMP_SWITCH, "CheckBox", 7, 49, 75, 10, "Maximum Temp"));
    c.push_back(Ctl(D::IDC_MAX_TEMP, "Edit", 84, 46, 28, 14));
    c.push_back(Ctl(D::IDC_CACHE_SCAN, "CheckBox", 7, 69, 75, 10, "Cache RB Speed"));
    c.push_back(Ctl(D::IDC_CACHE_SPEED, "Edit", 84, 66, 28, 14));
    for (std::size_t i = 0; i < D::kAttributes.size(); ++i) {
        // Rows are 20 dialog units apart: entry 0 sits at 8 and entry 9 at 188, inside the page
        // height of 243.
        int const y = 8 + static_cast<int>(i) * 20;
        c.push_back(Ctl(D::kAttributes[i].label, "Static", 146, y + 2, 55, 10, D::kAttributes[i].caption));
        c.push_back(Ctl(D::kAttributes[i].selector, "ComboBox", 205, y, 72, 12, {}, kList));
    }
    return t;
}

}  // namespace

// Reads the record before any window exists, so SaveParam on a page that was never shown writes
// back what was loaded. The configuration path is remembered with it, and OnInitDialog compares
// against that path.
CCIDOtherDlg::CCIDOtherDlg() : ui::CDialog(CidTemplate()) {
    CSettingConf* conf = CSettingConf::GetInstance();
    m_rec = conf->GetOtherCid();
    m_strCfgPath = conf->GetCfgPath();
    OnCommandId(IDC_FIX_TEMP, [this] { OnFixTemp(); });
    OnCommandId(IDC_MAX_TEMP_SWITCH, [this] { OnMaxTemp(); });
    // The speed edit follows its box directly; unlike the two temperature switches, this one has
    // no partner to lock.
    OnCommandId(IDC_CACHE_SCAN, [this] { m_edCacheSpeed.EnableWindow(Checked(m_chkCacheScan) != 0); });
    // Shown or hidden: the captions in the operator's language of the moment.
    OnMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        SetLanguageTexts();
        return 0;
    });
}

void CCIDOtherDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_FIX_TEMP, m_chkFixTemp);
    ui::DDX_Control(pDX, IDC_ADJUST_TEMP, m_edAdjust);
    ui::DDX_Control(pDX, IDC_MAX_TEMP_SWITCH, m_chkMaxTemp);
    ui::DDX_Control(pDX, IDC_MAX_TEMP, m_edMaxTemp);
    ui::DDX_Control(pDX, IDC_CACHE_SCAN, m_chkCacheScan);
    ui::DDX_Control(pDX, IDC_CACHE_SPEED, m_edCacheSpeed);
    // Selector i is bound to attribute i; OnInitDialog and GetUIParam rely on this pairing to
    // reach the right record field.
    for (std::size_t i = 0; i < kAttributes.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kAttributes[i].selector), m_cbAttributes[i]);
    }
}

// Fills the controls from the record and sets up the enabled states that OnFixTemp and OnMaxTemp
// maintain afterwards.
BOOL CCIDOtherDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    CSettingConf* conf = CSettingConf::GetInstance();
    // The record is reread only when another configuration file has become current. With the same
    // path, values taken by an earlier GetUIParam but not yet saved survive reopening the page.
    if (std::string const path = conf->GetCfgPath(); path != m_strCfgPath) {
        m_rec = conf->GetOtherCid();
        m_strCfgPath = path;
    }
    Check(m_chkFixTemp, m_rec.IS_FIX_DEVICE_TEMP);
    m_edAdjust.SetWindowText(std::to_string(m_rec.ADJUST_TEMP));
    m_edMaxTemp.SetWindowText(std::to_string(m_rec.MAX_TEMPERATURE));
    if (m_rec.IS_FIX_DEVICE_TEMP) {
        // The two temperature switches exclude each other; the fix wins.
        Check(m_chkMaxTemp, 0);
        m_chkMaxTemp.EnableWindow(false);
        m_edMaxTemp.EnableWindow(false);
    } else {
        // With the fix off its value edit is locked, and the maximum switch decides the rest: on,
        // it locks the fix box; off, it locks its own edit.
        m_edAdjust.EnableWindow(false);
        Check(m_chkMaxTemp, m_rec.IS_MAX_TEMP_AT_54);
        if (m_rec.IS_MAX_TEMP_AT_54) {
            m_chkFixTemp.EnableWindow(false);
        } else {
            m_edMaxTemp.EnableWindow(false);
        }
    }
    Check(m_chkCacheScan, m_rec.IS_CACHE_RB_SCAN);
    m_edCacheSpeed.EnableWindow(m_rec.IS_CACHE_RB_SCAN != 0);
    m_edCacheSpeed.SetWindowText(std::to_string(m_rec.CACHE_RB_SCAN_SPEED));

    std::string const settings = PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini";
    // Without the settings file the selectors get no entries and stay hidden. GetUIParam then
    // finds no selection and leaves the attribute fields as they were.
    bool const haveSettings = PublicW32::IsFileExist(settings);
    PublicW32::IIniFile ini(settings);
    for (std::size_t i = 0; i < kAttributes.size(); ++i) {
        ui::CComboBox& selector = m_cbAttributes[i];
        bool shown = false;
        if (haveSettings) {
            selector.ResetContent();
            selector.AddString("Enable");
            selector.AddString("Disable");
            // The last attribute alone, index 9 (SMART A9), offers a fixed 100 instead of a fixed
            // 0 as its third choice.
            selector.AddString(i + 1 == kAttributes.size() ? "Fix 100" : "Fix 0");
            BYTE const value = m_rec.*kAttributes[i].field;
            // The stored byte is the list index: 1 selects "Disable". A value of 3 or more selects
            // nothing, and GetUIParam then keeps that byte instead of replacing it.
            selector.SetCurSel(value < 3 ? value : -1);
            // A missing key reads as 0 and hides the row. Hiding affects only visibility: the
            // selector is still filled, and its selection is still read back.
            shown = ini.GetInt64("OPTION", kAttributes[i].switchKey, 0) != 0;
        }
        selector.ShowWindow(shown ? ui::SW_SHOW : ui::SW_HIDE);
        if (CWnd* label = GetDlgItem(static_cast<int>(kAttributes[i].label))) {
            label->ShowWindow(shown ? ui::SW_SHOW : ui::SW_HIDE);
        }
    }
    // The page is made visible: it shows its captions from the start.
    SetLanguageTexts();
    return TRUE;
}

// Runs at the end of OnInitDialog and again on each show or hide message, so a language change is
// picked up when the operator switches tabs. The captions are set first because the fitting pass
// works on the texts then in place.
void CCIDOtherDlg::SetLanguageTexts() {
    const std::pair<UINT, const char*> texts[] = {{IDC_FIX_TEMP, "CHECK_FIX_DEVICE_TEMPERATURE"},
                                                  {IDC_ADJUST_LABEL, "STATIC_ADJUST_TEMPERATURE"},
                                                  {IDC_MAX_TEMP_SWITCH, "CHECK_MAX_TEMP"}};
    for (const auto& [id, key] : texts) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->SetWindowText(uiparam::LanguageText(key));
    }
    uiparam::FitCaptionsToText(*this);
}

// Turning the fix on clears and locks the maximum switch together with its edit. Turning it off
// unlocks the switch but leaves the maximum edit locked, because that switch is unchecked at this
// point and OnMaxTemp opens the edit once it is checked.
void CCIDOtherDlg::OnFixTemp() {
    bool const on = Checked(m_chkFixTemp) != 0;
    m_edAdjust.EnableWindow(on);
    if (on) Check(m_chkMaxTemp, 0);
    m_chkMaxTemp.EnableWindow(!on);
    if (on) m_edMaxTemp.EnableWindow(false);
}

// Mirror of OnFixTemp: checking this box clears and locks the fix and its edit, so at most one of
// the two is on. Unchecking frees the fix box, while the adjustment edit waits for OnFixTemp.
void CCIDOtherDlg::OnMaxTemp() {
    bool const on = Checked(m_chkMaxTemp) != 0;
    if (on) Check(m_chkFixTemp, 0);
    m_chkFixTemp.EnableWindow(!on);
    m_edMaxTemp.EnableWindow(on);
    if (on) m_edAdjust.EnableWindow(false);
}

// Does nothing without a window, so the record keeps its loaded values. The edits are read even
// while disabled, so a locked temperature value is kept.
void CCIDOtherDlg::GetUIParam() {
    if (!m_hWnd) return;
    m_rec.IS_FIX_DEVICE_TEMP = Checked(m_chkFixTemp);
    m_rec.IS_MAX_TEMP_AT_54 = Checked(m_chkMaxTemp);
    m_rec.IS_CACHE_RB_SCAN = Checked(m_chkCacheScan);
    m_rec.ADJUST_TEMP = static_cast<WORD>(uiparam::LeadingNumber(m_edAdjust.GetWindowText()));
    m_rec.MAX_TEMPERATURE = static_cast<WORD>(uiparam::LeadingNumber(m_edMaxTemp.GetWindowText()));
    m_rec.CACHE_RB_SCAN_SPEED = static_cast<WORD>(uiparam::LeadingNumber(m_edCacheSpeed.GetWindowText()));
    for (std::size_t i = 0; i < kAttributes.size(); ++i) {
        int const sel = m_cbAttributes[i].GetCurSel();
        // No selection means a stored value outside the list or a list never filled; the field
        // must then stay untouched.
        if (sel >= 0) m_rec.*kAttributes[i].field = static_cast<BYTE>(sel);
    }
}

// Replaces the record, dropping values not yet saved, without touching the controls; an open page
// shows the new values only after its next OnInitDialog.
void CCIDOtherDlg::ReloadParam() {
    CSettingConf* conf = CSettingConf::GetInstance();
    m_rec = conf->GetOtherCid();
    m_strCfgPath = conf->GetCfgPath();
}

// Writes the record as it stands, so GetUIParam has to run first for edits to count. The target is
// the configuration current now, and noting its path keeps the next OnInitDialog from rereading
// the record.
bool CCIDOtherDlg::SaveParam() {
    CSettingConf* conf = CSettingConf::GetInstance();
    m_strCfgPath = conf->GetCfgPath();
    return conf->SetOtherCid(m_rec);
}

// ---- transfer protocol ----

const std::array<CProtocolDlg::Switch, 8> CProtocolDlg::kSwitches = {{
    {1099, "Support CFast", &_STR_PROTOCOL_PARAM::IS_SUPORT_CFAST},
    {1307, "Support NCQ", &_STR_PROTOCOL_PARAM::IS_SUPPORT_NCQ},
    {1091, "Enable HPA", &_STR_PROTOCOL_PARAM::ENABLE_HPA},
    {1092, "Enable Smart", &_STR_PROTOCOL_PARAM::ENABLE_SMART},
    {1094, "Standby Mode", &_STR_PROTOCOL_PARAM::STANDBY_MODE},
    {1308, "Write Cache", &_STR_PROTOCOL_PARAM::IS_SUPPORT_WRITE_CACHE},
    {1534, "RZAT", &_STR_PROTOCOL_PARAM::IS_RZAT},
    {1537, "DRAT", &_STR_PROTOCOL_PARAM::IS_DRAT},
}};

namespace {

// Lays out the four mode lists in the upper group and the switches below. Switch rows are 14 units
// apart: the eighth starts at 174 and ends at 184, just inside the group, which ends at 192, so a
// further row would need a taller group.
ui::DialogTemplate ProtocolTemplate() {
    using D = CProtocolDlg;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 330, 255), {}};
    auto& c = t.controls;
    c.push_back(Ctl(D::IDC_TRANSFER_GROUP, "GroupBox", 7, 7, 316, 48, "Transfer Mode"));
    c.push_back(Ctl(0, "Static", 15, 20, 70, 10, "Protocol Mode"));
    c.push_back(Ctl(1124, "Static", 95, 20, 70, 10, "PIO Mode"));
    c.push_back(Ctl(1125, "Static", 175, 20, 70, 10, "MDMA Mode"));
    c.push_back(Ctl(1126, "Static", 255, 20, 60, 10, "UDMA Mode"));
    c.push_back(Ctl(D::IDC_PROTOCOL, "ComboBox", 15, 33, 70, 12, {}, kList));
    c.push_back(Ctl(D::IDC_PIO, "ComboBox", 95, 33, 70, 12, {}, kList));
    c.push_back(Ctl(D::IDC_MDMA, "ComboBox", 175, 33, 70, 12, {}, kList));
    c.push_back(Ctl(D::IDC_UDMA, "ComboBox", 255, 33, 60, 12, {}, kList));
    c.push_back(Ctl(0, "GroupBox", 7, 62, 316, 130, "Feature Set"));
    for (std::size_t i = 0; i < D::kSwitches.size(); ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE;
        c.push_back(Ctl(D::kSwitches[i].id, "CheckBox", 15, 76 + static_cast<int>(i) * 14, 100, 10,
                        D::kSwitches[i].caption, style));
    }
    return t;
}

}  // namespace

CProtocolDlg::CProtocolDlg() : ui::CDialog(ProtocolTemplate()) {
    CSettingConf::GetInstance()->GetProtocol(m_rec);
}

void CProtocolDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_PIO, m_cbPio);
    ui::DDX_Control(pDX, IDC_MDMA, m_cbMdma);
    ui::DDX_Control(pDX, IDC_UDMA, m_cbUdma);
    ui::DDX_Control(pDX, IDC_PROTOCOL, m_cbProtocol);
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(kSwitches[i].id), m_chkSwitches[i]);
    }
}

// Rereads the record on each creation of the window, unlike the CID page, which does so only for a
// changed path. Values taken by GetUIParam but not saved are therefore lost when the page is
// created again.
BOOL CProtocolDlg::OnInitDialog() {
    if (!ui::CDialog::OnInitDialog()) return FALSE;
    CSettingConf::GetInstance()->GetProtocol(m_rec);
    auto fill = [](ui::CComboBox& combo, std::initializer_list<const char*> items) {
        combo.ResetContent();
        for (const char* item : items) combo.AddString(item);
    };
    fill(m_cbPio, {"Default", "0", "1", "2", "3", "4"});
    fill(m_cbMdma, {"Disable", "0", "1", "2"});
    fill(m_cbUdma, {"Disable", "0", "1", "2", "3", "4", "5"});
    fill(m_cbProtocol, {"Auto", "SICI", "SICI_DIRECT", "SATA"});
    // Entry 0 stands for the disabled value, so a real mode sits one place further down: mode 2
    // selects entry 3, whose text is "2". The disabled value is tested first, before the mode is
    // treated as a number.
    auto selectMode = [](ui::CComboBox& combo, DWORD mode) {
        combo.SetCurSel(mode == PROTOCOL_MODE_DISABLED ? 0
                        : mode < static_cast<DWORD>(combo.GetCount()) ? static_cast<int>(mode) + 1
                                                                      : -1);
    };
    // PIO is stored as the list index itself, without the shift used for the other two: a stored 3
    // selects the entry with the text "2", and 0 selects "Default".
    m_cbPio.SetCurSel(m_rec.PIO_MODE < static_cast<DWORD>(m_cbPio.GetCount()) ? static_cast<int>(m_rec.PIO_MODE) : -1);
    selectMode(m_cbMdma, m_rec.MDMA_MODE);
    selectMode(m_cbUdma, m_rec.UDMA_MODE);
    m_cbProtocol.SetCurSel(m_rec.PROTOCOL_TYPE);
    // Boxes are addressed by their position in kSwitches. The lock on box 5 below means "Write
    // Cache" only while the table keeps its order.
    for (std::size_t i = 0; i < kSwitches.size(); ++i) Check(m_chkSwitches[i], m_rec.*kSwitches[i].field);
    // The operator sees the write-cache switch but cannot change it.
    m_chkSwitches[5].EnableWindow(false);
    if (CWnd* group = GetDlgItem(IDC_TRANSFER_GROUP)) group->SetWindowText(uiparam::LanguageText("TRANSISION_MODE_GROUP"));
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

// Inverse of the selection code in OnInitDialog. A list without a selection leaves its field
// alone, so a stored value the list cannot show is not overwritten.
void CProtocolDlg::GetUIParam() {
    if (!m_hWnd) return;
    if (int const sel = m_cbProtocol.GetCurSel(); sel >= 0) m_rec.PROTOCOL_TYPE = static_cast<BYTE>(sel);
    if (int const sel = m_cbPio.GetCurSel(); sel >= 0) m_rec.PIO_MODE = static_cast<DWORD>(sel);
    auto mode = [](const ui::CComboBox& combo, DWORD& field) {
        int const sel = combo.GetCurSel();
        // Undoes the shift of selectMode: entry 0 becomes the disabled value, and entry 3 becomes
        // mode 2.
        if (sel >= 0) field = sel == 0 ? PROTOCOL_MODE_DISABLED : static_cast<DWORD>(sel - 1);
    };
    mode(m_cbMdma, m_rec.MDMA_MODE);
    mode(m_cbUdma, m_rec.UDMA_MODE);
    // The locked write-cache box is read like the others and gives back the state it was shown
    // with, as 1 or 0.
    for (std::size_t i = 0; i < kSwitches.size(); ++i) m_rec.*kSwitches[i].field = Checked(m_chkSwitches[i]);
}

// Stores the record only; edits in the controls reach it through GetUIParam beforehand.
bool CProtocolDlg::SaveParam() { return CSettingConf::GetInstance()->SetProtocol(m_rec); }

// Refreshes the record but not the controls, so a GetUIParam on an open page would put the
// displayed values back over it.
void CProtocolDlg::ReloadParam() { CSettingConf::GetInstance()->GetProtocol(m_rec); }

// ---- the frame ----

COtherParamFrameDlg::COtherParamFrameDlg()
    : ui::CDialog(ui::DialogTemplate{"Other Parament",
                                     uiparam::Dlu(0, 0, 414, 315),
                                     {Ctl(IDC_TAB, "TabCtrl", 7, 7, 400, 273),
                                      // Return presses OK, which takes the pages' values: the
                                      // standard OK command would end the frame without them.
                                      Ctl(IDC_OK, "Button", 292, 287, 52, 21, "OK",
                                          WS_CHILD | WS_VISIBLE | ui::BS_DEFPUSHBUTTON),
                                      Ctl(IDC_CANCEL, "Button", 355, 287, 52, 21, "Cancel")}}),
      m_pCidPage(std::make_unique<CCIDOtherDlg>()),
      m_pProtocolPage(std::make_unique<CProtocolDlg>()) {
    OnNotifyCode(IDC_TAB, ui::TCN_SELCHANGE, [this] { OnTabChange(); });
    OnCommandId(IDC_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_CANCEL, [this] { OnCancel(); });
}

void COtherParamFrameDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_TAB, m_tab);
}

// Creates both pages at once, not on first use, so that OnOkButton can read the second one even if
// its tab was never opened. A page that cannot be created ends the setup with FALSE.
BOOL COtherParamFrameDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    m_tab.InsertItem(0, "Other CID Cfg");
    m_tab.InsertItem(1, "Protocol Cfg");
    ui::CRect const page = uiparam::TabPageRect(m_tab);
    if (!m_pCidPage->Create(&m_tab)) return FALSE;
    m_pCidPage->MoveWindow(page);
    m_pCidPage->ShowWindow(ui::SW_SHOW);
    if (!m_pProtocolPage->Create(&m_tab)) return FALSE;
    m_pProtocolPage->MoveWindow(page);
    m_pProtocolPage->ShowWindow(ui::SW_HIDE);
    return TRUE;
}

// Shows the page whose index matches the insertion order of the tabs, 0 for CID and 1 for
// protocol; both windows stay alive, so edits survive switching.
void COtherParamFrameDlg::OnTabChange() {
    int const tab = m_tab.GetCurSel();
    m_pCidPage->ShowWindow(tab == 0 ? ui::SW_SHOW : ui::SW_HIDE);
    m_pProtocolPage->ShowWindow(tab == 1 ? ui::SW_SHOW : ui::SW_HIDE);
}

// The pages must be read before EndDialog, while their controls still exist. Cancel skips this
// step, leaving both records without the operator's edits.
void COtherParamFrameDlg::OnOkButton() {
    m_pCidPage->GetUIParam();
    m_pProtocolPage->GetUIParam();
    EndDialog(IDOK);
}

// Takes the part of the third comma-separated piece that precedes its first parenthesis:
// "a,b,X1(2),c" gives "X1". With an empty string, fewer than three pieces or no parenthesis, name
// keeps the caller's value, so the caller should set it beforehand to recognise that case.
void GetFlashNameOfFlashSelect(std::string flashSelect, std::string& name) {
    if (flashSelect.empty()) return;
    std::vector<std::string> const pieces = SplitString(flashSelect, ",");
    if (pieces.size() < 3) return;
    std::size_t const paren = pieces[2].find('(');
    if (paren != std::string::npos) name = pieces[2].substr(0, paren);
}
