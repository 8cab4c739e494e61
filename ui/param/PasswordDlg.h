// The password dialogs that guard the parameter set: CPasswordDlg asks for a
// password and hands the typed text to its caller, which compares it (the
// caller's CheckPassWord); its "change password" button opens
// CPasswordEditDlg, which stores a new field-engineer password after the old
// one checks. Both edit boxes of either dialog are masked; the texts are
// never logged.
#pragma once

#include <string>

#include "ui/param/ParamDialogKit.h"

// Dialog 153: the masked edit 1268, OK (1) and the change-password button
// 1016; the close box cancels.
class CPasswordDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 153;
    static constexpr UINT IDC_PASSWORD = 1268;
    static constexpr UINT IDC_CHANGE_PASSWORD = 1016;
    // The language key of what the caller shows when the typed password
    // does not match.
    static constexpr const char* kWrongPasswordKey = "LOG_WRONG_PASSWORD";

    CPasswordDlg();
    // The text of the edit when the dialog was closed with OK.
    std::string GetPassword() const { return m_strPassword; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::string m_strPassword;
};

// Dialog 196: old password 1005, new password 1006, the failure mark 1681,
// OK (1) and Cancel (2). OK stores the new password ([APP] PASS_WORD of
// FASet.ini, in hash form) when the old one is right and closes; a wrong old
// password empties its box and shows "X".
class CPasswordEditDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 196;
    static constexpr UINT IDC_OLD = 1005;
    static constexpr UINT IDC_NEW = 1006;
    static constexpr UINT IDC_MARK = 1681;
    // The language key of what a stored new password is told with.
    static constexpr const char* kChangedKey = "LOG_PASSWORD_CHANGED";

    CPasswordEditDlg();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};
