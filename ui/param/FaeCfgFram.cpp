/*
 * Holds four pages under one tab control and moves them together through opening, tab change and
 * OK. SetFlashName hands the flash entry to the pages, which load their own values; OnInitDialog
 * creates their windows; OnOkButton collects and then stores their input. Tab numbers and the
 * order of Pages have to agree.
 */
#include "ui/param/FaeCfgFram.h"

#include "ui/config/CfgCheck.h"
#include "ui/param/ParamDialogKit.h"

using uiparam::Ctl;

namespace {

// The texts stand in the order of Pages, because OnTabChange matches the two by index.
constexpr const char* kTabTexts[] = {"Normal Cfg", "Flash Cfg", "Phy Cfg", "Alg Cfg"};

}  // namespace

CDlgFaeCfgFram::CDlgFaeCfgFram()
    : ui::CDialog(ui::DialogTemplate{"FAE CFG",
                                     uiparam::Dlu(0, 0, 352, 303),
                                     {Ctl(0, "GroupBox", 7, 7, 338, 30),
                                      Ctl(IDC_NAME, "Edit", 14, 16, 324, 16),
                                      Ctl(IDC_TAB, "TabCtrl", 7, 40, 338, 233),
                                      Ctl(IDC_OK, "Button", 215, 276, 57, 20, "OK"),
                                      Ctl(IDC_CANCEL, "Button", 288, 276, 57, 20, "Cancel")}}),
      m_pAlgDlg(std::make_unique<CDlgFaeAlgParam>()),
      m_pFlashDlg(std::make_unique<CDlgFaeCfgFlashSingleParam>()),
      m_pPhyDlg(std::make_unique<CDlgFaePhyParam>()),
      m_pConfigDlg(std::make_unique<CFAECfgDlg>()) {
    OnNotifyCode(IDC_TAB, ui::TCN_SELCHANGE, [this] { OnTabChange(); });
    OnCommandId(IDC_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_CANCEL, [this] { OnCancel(); });
}

CDlgFaeCfgFram::~CDlgFaeCfgFram() = default;

std::vector<CFaePageBase*> CDlgFaeCfgFram::Pages() { return {m_pConfigDlg.get(), m_pFlashDlg.get(), m_pPhyDlg.get(), m_pAlgDlg.get()}; }

void CDlgFaeCfgFram::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_TAB, m_tab);
    ui::DDX_Control(pDX, IDC_NAME, m_edName);
}

void CDlgFaeCfgFram::SetFlashName(const std::string& name) {
    m_strFlashName = name;
    // Before the window exists the name is just kept, and OnInitDialog shows it later.
    if (m_hWnd) m_edName.SetWindowText(name);
    for (CFaePageBase* page : Pages()) page->SetFlashName(name);
}

BOOL CDlgFaeCfgFram::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    m_edName.SetWindowText(m_strFlashName);
    m_edName.EnableWindow(false);
    int tab = 0;
    for (const char* text : kTabTexts) m_tab.InsertItem(tab++, text);
    ui::CRect const page = uiparam::TabPageRect(m_tab);
    bool first = true;
    for (CFaePageBase* p : Pages()) {
        // All pages are created at opening, hidden ones too, so OK can read a page whose tab was
        // not visited.
        if (!p->Create(&m_tab)) return FALSE;
        p->MoveWindow(page);
        p->ShowWindow(first ? ui::SW_SHOW : ui::SW_HIDE);
        first = false;
    }
    return result;
}

void CDlgFaeCfgFram::OnTabChange() {
    int const sel = m_tab.GetCurSel();
    int i = 0;
    // With no tab selected the index is -1 and all pages are hidden.
    for (CFaePageBase* p : Pages()) p->ShowWindow(i++ == sel ? ui::SW_SHOW : ui::SW_HIDE);
}

void CDlgFaeCfgFram::OnOkButton() {
    // The pages are all read before the first one writes, so no write can influence what is read
    // from the controls.
    m_pAlgDlg->GetUIParam();
    m_pFlashDlg->GetUIParam();
    m_pPhyDlg->GetUIParam();
    m_pConfigDlg->GetUIParam();
    // The keeper is set up before the first write and committed after the last, so the writes of
    // all pages lie between the two.
    CCfgCheckKeeper keepListTrue;
    // Each write reads the flash's record afresh, so the pages' fields stay
    // apart; a failed write does not keep the frame open.
    m_pAlgDlg->SaveParam();
    m_pFlashDlg->SaveParam();
    m_pPhyDlg->SaveParam();
    m_pConfigDlg->SaveParam();
    keepListTrue.Commit();
    EndDialog(IDOK);
}
