/*
 * Shows one record of USB identity settings in an editable page, hosted as the single tab of a
 * frame dialog. The page loads its record when its window is created; later edits live only in the
 * controls until the frame's OK calls SaveParam, which moves them into the record and on to the
 * settings store. Load INI replaces the record and the shown values, but writes nothing before
 * that OK. The stand-by timer goes through the same clamp when it is shown and when it is saved,
 * so box and record agree on the range.
 */
#include "ui/param/UsbSettingDlg.h"

#include <cstdlib>

#include "common/SettingConf.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/CommonDialogs.h"
#include "ui/core/EditStyles.h"
#include "ui/param/ParamDialogKit.h"

using uiparam::Ctl;

namespace {

ui::DialogTemplate NormalCfgTemplate() {
    using D = CUSBSettingNormalCfgDlg;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 300, 152), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "Static", 14, 12, 40, 10, "PID:"));
    c.push_back(Ctl(D::IDC_PID, "Edit", 58, 10, 50, 13));
    c.push_back(Ctl(0, "Static", 112, 12, 10, 10, "4"));
    c.push_back(Ctl(0, "Static", 150, 12, 30, 10, "VID:"));
    c.push_back(Ctl(D::IDC_VID, "Edit", 184, 10, 50, 13));
    c.push_back(Ctl(0, "Static", 238, 12, 10, 10, "4"));
    const struct {
        UINT id;
        const char* caption;
        int y;
    } texts[] = {{D::IDC_MANUF, "Manuf:", 30}, {D::IDC_USB_PROD, "USB Prod:", 48}, {D::IDC_SN, "SN:", 66}};
    // Label and length hint sit 2 units below the top of the 13-unit box, which lines their text
    // up with the text inside it.
    for (const auto& row : texts) {
        c.push_back(Ctl(0, "Static", 14, row.y + 2, 40, 10, row.caption));
        c.push_back(Ctl(row.id, "Edit", 58, row.y, 176, 13));
        c.push_back(Ctl(0, "Static", 238, row.y + 2, 12, 10, "60"));
    }
    // Beside the stand-by timer, inside the page: the serial row is full.
    c.push_back(Ctl(D::IDC_AUTO_INCREASE, "CheckBox", 184, 105, 70, 10, "Auto Increase"));
    c.push_back(Ctl(0, "Static", 14, 86, 40, 10, "HDD:"));
    c.push_back(Ctl(D::IDC_HDD1, "Edit", 58, 84, 60, 13));
    c.push_back(Ctl(0, "Static", 122, 86, 10, 10, "8"));
    c.push_back(Ctl(D::IDC_HDD2, "Edit", 140, 84, 94, 13));
    c.push_back(Ctl(0, "Static", 238, 86, 12, 10, "16"));
    // "StandbyTimer(300~600)" and a full-width colon.
    c.push_back(Ctl(0, "Static", 14, 106, 90, 10, "StandbyTimer(300~600)\xA3\xBA"));
    c.push_back(Ctl(D::IDC_STANDBY, "Edit", 108, 104, 50, 13));
    c.push_back(Ctl(0, "Static", 162, 106, 10, 10, "S"));
    c.push_back(Ctl(D::IDC_LOAD_INI, "Button", 184, 126, 50, 14, "Load INI"));
    return t;
}

// The first count characters of a text of the station's code page (a
// double-byte character stays whole).
std::string FirstChars(const std::string& text, int count) {
    // Counts characters but advances in bytes: with count 4, two double-byte characters followed
    // by "ABC" give 2 + 2 + 1 + 1 = 6 bytes. A lead byte at the very end counts as one byte, so
    // the position never passes the end of the text.
    std::size_t at = 0;
    for (int n = 0; n < count && at < text.size(); ++n) {
        at += ui::CEdit::IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
    }
    return text.substr(0, at);
}

// Steps through the text exactly as FirstChars does. The two must agree: a text cut to kIdMaxLen
// has to count as no more than that here, or OnIdChanged would report and cut it again.
int CharCount(const std::string& text) {
    int n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
        at += ui::CEdit::IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
    }
    return n;
}

// Both bounds are allowed values: 299 becomes 300, 600 stays 600.
int ClampStandby(int seconds) {
    if (seconds < CUSBSettingNormalCfgDlg::kStandbyMin) return CUSBSettingNormalCfgDlg::kStandbyMin;
    if (seconds > CUSBSettingNormalCfgDlg::kStandbyMax) return CUSBSettingNormalCfgDlg::kStandbyMax;
    return seconds;
}

}  // namespace

int StandbyTimerOfText(const std::string& text) {
    // The record holds 32 bits; a typed "-5" is -5, as the file would keep it.
    auto const value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    // Back to signed before the clamp: "-5" arrives as 0xFFFFFFFB, becomes -5 and ends at 300.
    // "0x200" is 512 and passes unchanged, a text without digits is 0 and gives 300, and
    // 3000000000 turns negative and therefore also gives 300, not 600.
    return ClampStandby(static_cast<int>(value));
}

// ---- the "Normal Cfg" page ----

CUSBSettingNormalCfgDlg::CUSBSettingNormalCfgDlg() : ui::CDialog(NormalCfgTemplate()) {
    // Both ID boxes share one handler; the name is passed only for the message text.
    OnControl(IDC_PID, ui::EN_CHANGE, [this] { OnIdChanged(m_edPid, "PID"); });
    OnControl(IDC_VID, ui::EN_CHANGE, [this] { OnIdChanged(m_edVid, "VID"); });
    OnCommandId(IDC_LOAD_INI, [this] { OnLoadIni(); });
}

CUSBSettingNormalCfgDlg::~CUSBSettingNormalCfgDlg() {
    // The window goes while the member controls bound to it still exist; they are destroyed before
    // the base class destructor runs.
    if (m_hWnd) DestroyWindow();
}

// Only ties the members to their controls. No values are exchanged here: ShowParam and SaveParam
// copy them by hand, so a new field needs a line in all three.
void CUSBSettingNormalCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_PID, m_edPid);
    ui::DDX_Control(pDX, IDC_VID, m_edVid);
    ui::DDX_Control(pDX, IDC_MANUF, m_edManuf);
    ui::DDX_Control(pDX, IDC_USB_PROD, m_edUsbProd);
    ui::DDX_Control(pDX, IDC_SN, m_edSn);
    ui::DDX_Control(pDX, IDC_HDD1, m_edHdd1);
    ui::DDX_Control(pDX, IDC_HDD2, m_edHdd2);
    ui::DDX_Control(pDX, IDC_STANDBY, m_edStandby);
    ui::DDX_Control(pDX, IDC_AUTO_INCREASE, m_chkAutoIncrease);
}

BOOL CUSBSettingNormalCfgDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    // Read at every opening: a Cancel last time leaves the file's values.
    m_rec = CSettingConf::GetInstance()->GetNormalCfg(std::string());
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

void CUSBSettingNormalCfgDlg::ShowParam() {
    m_edPid.SetWindowText(m_rec.PID);
    m_edVid.SetWindowText(m_rec.VID);
    m_edManuf.SetWindowText(m_rec.MANUF);
    m_edUsbProd.SetWindowText(m_rec.USB_PROD);
    m_edSn.SetWindowText(m_rec.SN);
    m_edHdd1.SetWindowText(m_rec.HDD1);
    m_edHdd2.SetWindowText(m_rec.HDD2);
    // Corrects the record as well as the text: a file value of 0 is shown and kept as 300.
    m_rec.STANDARD_TIME = ClampStandby(m_rec.STANDARD_TIME);
    m_edStandby.SetWindowText(std::to_string(m_rec.STANDARD_TIME));
    // Only the value 1 ticks the box; another number shows it clear and is saved as 0.
    m_chkAutoIncrease.SetCheck(m_rec.IS_AUTO_INCREASE == 1 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

void CUSBSettingNormalCfgDlg::OnIdChanged(ui::CEdit& box, const char* name) {
    std::string const text = box.GetWindowText();
    // The limit is in characters, so four double-byte characters (8 bytes) pass. This return also
    // ends the nested call that the SetWindowText below sets off.
    if (CharCount(text) <= kIdMaxLen) return;
    ui::AfxMessageBox(std::string(name) + " MAX LEN:" + std::to_string(kIdMaxLen), MB_OK);
    // The cut text tells EN_CHANGE again, now within the limit.
    box.SetWindowText(FirstChars(text, kIdMaxLen));
}

void CUSBSettingNormalCfgDlg::OnLoadIni() {
    ui::CFileDialog dlg(true, {}, "USBSetting.ini", ui::OFN_HIDEREADONLY,
                        "INI Files(*.ini)|*.ini|CFG File(*.conf)|*.conf|All Files(*.*)|*.*||", this);
    if (dlg.DoModal() != IDOK) return;
    // Replaces the whole record, so edits not yet saved are lost. The chosen path is not kept:
    // SaveParam hands over the record alone.
    m_rec = CSettingConf::GetInstance()->GetNormalCfg(dlg.GetPathName());
    ShowParam();
}

bool CUSBSettingNormalCfgDlg::SaveParam() {
    // The values are read from the controls, so a page that has no window has nothing to save and
    // the record stays as it was.
    if (!m_hWnd) return false;
    m_rec.PID = m_edPid.GetWindowText();
    m_rec.VID = m_edVid.GetWindowText();
    m_rec.MANUF = m_edManuf.GetWindowText();
    m_rec.USB_PROD = m_edUsbProd.GetWindowText();
    m_rec.SN = m_edSn.GetWindowText();
    m_rec.HDD1 = m_edHdd1.GetWindowText();
    m_rec.HDD2 = m_edHdd2.GetWindowText();
    // Kept to the range the box shows, so the file holds what the operator saw.
    m_rec.STANDARD_TIME = StandbyTimerOfText(m_edStandby.GetWindowText());
    m_rec.IS_AUTO_INCREASE = m_chkAutoIncrease.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    return CSettingConf::GetInstance()->SetNormalCfg(m_rec);
}

// ---- the frame ----

CDlgUSBSettingFram::CDlgUSBSettingFram()
    : ui::CDialog(ui::DialogTemplate{
          "USB Setting",
          uiparam::Dlu(0, 0, 320, 220),
          {Ctl(IDC_TAB, "TabCtrl", 7, 17, 306, 176),
           Ctl(IDC_OK, "Button", 205, 199, 50, 14, "OK", WS_CHILD | WS_VISIBLE | ui::BS_DEFPUSHBUTTON),
           Ctl(IDC_CANCEL, "Button", 263, 199, 50, 14, "Cancel")}}),
      m_pNormalCfgDlg(std::make_unique<CUSBSettingNormalCfgDlg>()) {
    // The buttons carry ids of their own instead of IDOK and IDCANCEL, so both have to be wired up
    // by hand.
    OnCommandId(IDC_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_CANCEL, [this] { OnCancel(); });
}

CDlgUSBSettingFram::~CDlgUSBSettingFram() = default;

void CDlgUSBSettingFram::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_TAB, m_tab);
}

BOOL CDlgUSBSettingFram::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    m_tab.InsertItem(0, "Normal Cfg");
    ui::CRect const page = uiparam::TabPageRect(m_tab);
    // The page becomes a child of the tab control, so the tab must be bound first and the page
    // rectangle is in the tab's coordinates. Returning FALSE makes the window layer end the frame.
    if (!m_pNormalCfgDlg->Create(&m_tab)) return FALSE;
    m_pNormalCfgDlg->MoveWindow(page, true);
    m_pNormalCfgDlg->ShowWindow(ui::SW_SHOW);
    return result;
}

void CDlgUSBSettingFram::OnOkButton() {
    // The keeper has to exist before the save and is committed after it, so that the settings
    // write falls between the two.
    CCfgCheckKeeper keepListTrue;
    m_pNormalCfgDlg->SaveParam();
    keepListTrue.Commit();
    EndDialog(IDOK);
}
