#include "ui/param/PasswordDlg.h"

#include "common/SettingConf.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/Controls.h"
#include "ui/core/EditStyles.h"

using uiparam::Ctl;

namespace {

constexpr DWORD kMasked = WS_CHILD | WS_VISIBLE | ui::ES_PASSWORD;
constexpr DWORD kDefault = WS_CHILD | WS_VISIBLE | ui::BS_DEFPUSHBUTTON;

// "修改密码" (change password) in the station's code page.
constexpr const char* kChangePassword = "\xD0\xDE\xB8\xC4\xC3\xDC\xC2\xEB";

}  // namespace

CPasswordDlg::CPasswordDlg()
    : ui::CDialog(ui::DialogTemplate{"Password",
                                     uiparam::Dlu(0, 0, 231, 70),
                                     {Ctl(IDC_PASSWORD, "Edit", 14, 14, 203, 14, {}, kMasked),
                                      Ctl(ui::IDOK_COMMAND, "Button", 40, 42, 60, 16, "OK", kDefault),
                                      Ctl(IDC_CHANGE_PASSWORD, "Button", 130, 42, 60, 16, kChangePassword)}}) {
    OnCommandId(IDC_CHANGE_PASSWORD, [this] {
        CPasswordEditDlg edit;
        edit.DoModal();
        // Back to the password, changed or not: its box takes the keys again,
        // so the operator types it and Return presses OK.
        if (CWnd* box = GetDlgItem(IDC_PASSWORD)) box->SetFocus();
    });
}

void CPasswordDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
}

BOOL CPasswordDlg::OnInitDialog() {
    m_strPassword.clear();
    ui::CDialog::OnInitDialog();
    if (CWnd* edit = GetDlgItem(IDC_PASSWORD)) edit->SetFocus();
    // The focus is set; the layer takes FALSE as a failed start.
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

void CPasswordDlg::OnOK() {
    UpdateData(true);
    EndDialog(IDOK);
}

CPasswordEditDlg::CPasswordEditDlg()
    : ui::CDialog(ui::DialogTemplate{"Dialog",
                                     uiparam::Dlu(0, 0, 196, 94),
                                     {Ctl(0, "Static", 14, 16, 55, 10, "Old Password:"),
                                      Ctl(IDC_OLD, "Edit", 72, 14, 100, 14, {}, kMasked),
                                      Ctl(IDC_MARK, "Static", 177, 16, 12, 10),
                                      Ctl(0, "Static", 14, 40, 55, 10, "New Password:"),
                                      Ctl(IDC_NEW, "Edit", 72, 38, 100, 14, {}, kMasked),
                                      Ctl(ui::IDOK_COMMAND, "Button", 40, 68, 50, 16, "OK", kDefault),
                                      Ctl(ui::IDCANCEL_COMMAND, "Button", 106, 68, 50, 16, "Cancel")}}) {}

BOOL CPasswordEditDlg::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    // The old password's box takes the keys at once, so Return presses OK.
    if (CWnd* oldBox = GetDlgItem(IDC_OLD)) oldBox->SetFocus();
    uiparam::FitCaptionsToText(*this);
    return result;
}

void CPasswordEditDlg::OnOK() {
    CWnd* oldBox = GetDlgItem(IDC_OLD);
    CWnd* newBox = GetDlgItem(IDC_NEW);
    if (!oldBox || !newBox) return;
    CSettingConf* conf = CSettingConf::GetInstance();
    // The check may convert an old password kept in the clear; either write
    // keeps the configuration list true.
    CCfgCheckKeeper keepListTrue;
    if (!conf->CheckPassWord(oldBox->GetWindowText())) {
        oldBox->SetWindowText("");
        if (CWnd* mark = GetDlgItem(IDC_MARK)) mark->SetWindowText("X");
        return;
    }
    if (!conf->SetPassWord(newBox->GetWindowText())) {
        ui::AfxMessageBox("The new password could not be stored; the old one still holds.", MB_OK);
        return;
    }
    ui::AfxMessageBox(uiparam::LanguageText(kChangedKey), MB_OK);
    EndDialog(IDOK);
}
