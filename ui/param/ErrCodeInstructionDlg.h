// The error-code list: every error number of the station with its operator
// text, from \UI_3\ErrcodeDescribe.csv or \UI_3\ErrcodeDescribe_en.csv by
// the operator's language, the table's last line first. It reads the table
// once per opening and changes nothing. Return and Escape do not close it.
#pragma once

#include <string>

#include "ui/core/Controls.h"
#include "ui/param/ParamDialogKit.h"

class CErrCodeInstructionDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 170;
    static constexpr UINT IDC_LIST = 1483;

    CErrCodeInstructionDlg();

    // True when the operator's language reads the English table: language
    // type 1, or a type other than 2 and 3 on a system whose language is
    // not Chinese (traditional 0x0404, simplified 0x0804).
    static bool UsesEnglishTable(int languageType, WORD systemLangId);

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void LoadErrCodeList();

    ui::CListCtrl m_list;
};
