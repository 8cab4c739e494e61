/*
 * Shows the error codes and their explanations in a two-column list. The language setting, or
 * failing that the system's language, picks one of two table files; the file is parsed and put in
 * the list once, when the dialog opens. Nothing is edited or written back.
 */
#include "ui/param/ErrCodeInstructionDlg.h"

#include "common/ErrcodeDescribe.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "ui/main/Language.h"

using uiparam::Ctl;

namespace {

ui::DialogTemplate ErrCodeTemplate() {
    using D = CErrCodeInstructionDlg;
    ui::DialogTemplate t{"\xB4\xED\xCE\xF3\xC2\xEB\xCB\xB5\xC3\xF7", uiparam::Dlu(0, 0, 306, 310), {}};
    t.controls.push_back(Ctl(D::IDC_LIST, "ListCtrl", 7, 7, 292, 278, {}, WS_CHILD | WS_VISIBLE | LVS_REPORT));
    // Carries the cancel command's id, so the dialog needs no handler of its own for it.
    t.controls.push_back(Ctl(ui::IDCANCEL_COMMAND, "Button", 249, 289, 50, 14, "\xCD\xCB\xB3\xF6"));
    return t;
}

}  // namespace

CErrCodeInstructionDlg::CErrCodeInstructionDlg() : ui::CDialog(ErrCodeTemplate()) {}

// The setting is cut to a byte first, so 257 counts as 1. Values other than 1 to 3 leave the
// choice to the system: 0 with 0x0804 gives false, 0 with 0x0409 gives true.
bool CErrCodeInstructionDlg::UsesEnglishTable(int languageType, WORD systemLangId) {
    switch (static_cast<BYTE>(languageType)) {
    case 1: return true;
    case 2:
    case 3: return false;
    default: return systemLangId != 0x0404 && systemLangId != 0x0804;
    }
}

void CErrCodeInstructionDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_LIST, m_list);
}

BOOL CErrCodeInstructionDlg::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    SetWindowText(uiparam::LanguageText("MENU_ITEM_HELP_ERR_CODE_DESCRIPTION"));
    uiparam::ApplyLanguageText(*this, ui::IDCANCEL_COMMAND, "QUIT");
    // Adds grid lines to the extended styles already set instead of replacing them.
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES);
    m_list.InsertColumn(0, "Error Code", ui::LVCFMT_LEFT, 80);
    m_list.InsertColumn(1, "Explain", ui::LVCFMT_LEFT, 340);
    // Comes after the columns are made, since each row also fills column 1.
    LoadErrCodeList();
    uiparam::FitCaptionsToText(*this);
    return result;
}

void CErrCodeInstructionDlg::LoadErrCodeList() {
    bool const english =
        UsesEnglishTable(CSettingConf::GetInstance()->GetLaguageType(), CLanguage::SystemDefaultLangID());
    std::string text;
    // A missing table leaves the list empty.
    if (!PublicW32::LoadFileToString(ErrcodeDescribePath(english), text)) return;
    // Each line goes on top, so the list shows the table's last line first.
    for (const CErrcodeDescribe& e : ParseErrcodeDescribe(text)) {
        m_list.InsertItem(0, e.code);
        // The row just inserted is row 0, so both calls must name the same index.
        m_list.SetItemText(0, 1, e.text);
    }
}
