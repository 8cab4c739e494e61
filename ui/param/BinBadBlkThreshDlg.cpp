/*
 * Shows and edits the bad-block thresholds of the bins on one page. Values reach the boxes by two
 * ways: from the settings when the window is made, through a _STR_BIN_THRESH, or from an INI file
 * chosen by the operator, straight into the boxes. The boxes themselves are the working copy, with
 * no record kept beside them. Save reads them back into a fresh table, narrowing the numbers to
 * the table's widths, and hands that to CSettingConf.
 */
#include "ui/param/BinBadBlkThreshDlg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/CommonDialogs.h"
#include "ui/param/ParamDialogKit.h"

using uiparam::Ctl;

namespace {

using D = CBinBadBlkThreshDlg;

// Tops of the bin rows in the template's units; the steps vary between 21 and 23, so a row's place
// is looked up and not calculated.
constexpr int kRowY[BIN_THRESH_BIN_COUNT] = {51, 73, 96, 117, 139, 160, 182, 204, 226};
constexpr COLORREF kBinColours[BIN_THRESH_BIN_COUNT] = {
    RGB(0, 255, 0),    RGB(0, 205, 0),     RGB(127, 255, 0),   RGB(102, 205, 0),  RGB(192, 255, 62),
    RGB(154, 205, 50), RGB(255, 246, 143), RGB(205, 198, 115), RGB(139, 134, 78)};
// The position of a text is the PLAN_MODE number that is stored, so the order must not change:
// "S-2P" is 2.
constexpr const char* kPlanModes[] = {"C-2P", "C-4P", "S-2P", "S-4P"};
constexpr int kPlanModeCount = 4;

ui::DialogTemplate BinTemplate() {
    ui::DialogTemplate t{"BIN Cfg", uiparam::Dlu(0, 0, 671, 406), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "GroupBox", 14, 9, 464, 259, "Bin_BadBlk_Thresh_Cfg"));
    c.push_back(Ctl(0, "Static", 64, 33, 68, 10, "Cap(GB)"));
    c.push_back(Ctl(0, "Static", 141, 33, 68, 10, "Total bad blk th"));
    c.push_back(Ctl(0, "Static", 221, 33, 68, 10, "Prog bad blk th"));
    c.push_back(Ctl(0, "Static", 301, 33, 68, 10, "Read bad blk th"));
    c.push_back(Ctl(0, "Static", 388, 33, 62, 10, "Plan Mode"));
    // Each control's id is its column's first id plus the row, and DoDataExchange relies on the
    // same sum. The ranges are packed closely: a tenth row would give its read box 1028 + 9 =
    // 1037, the id of the first capacity box.
    for (UINT i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        int const y = kRowY[i];
        c.push_back(Ctl(D::IDC_FIRST_BIN_BUTTON + i, "Button", 25, y, 34, 14, "BIN " + std::to_string(i + 1)));
        c.push_back(Ctl(D::IDC_FIRST_CAP + i, "Edit", 64, y, 68, 14));
        c.push_back(Ctl(D::IDC_FIRST_TOTAL + i, "Edit", 141, y, 68, 14));
        c.push_back(Ctl(D::IDC_FIRST_PROG + i, "Edit", 221, y, 68, 14));
        c.push_back(Ctl(D::IDC_FIRST_READ + i, "Edit", 301, y, 68, 14));
        c.push_back(
            Ctl(D::IDC_FIRST_PLAN + i, "ComboBox", 388, y, 62, 14, {}, WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST));
    }
    c.push_back(Ctl(D::IDC_IMPORT_PATH, "Edit", 25, 279, 330, 14));
    c.push_back(Ctl(D::IDC_BROWSE, "Button", 362, 279, 24, 14, "..."));
    c.push_back(Ctl(D::IDC_IMPORT, "Button", 392, 279, 50, 14, "\xB5\xBC\xC8\xEB"));
    c.push_back(Ctl(D::IDC_LED_MODE, "CheckBox", 25, 307, 60, 10, "LED_MODE"));
    c.push_back(Ctl(D::IDC_SAVE, "Button", 315, 386, 50, 14, "\xB1\xA3\xB4\xE6",
                    WS_CHILD | WS_VISIBLE | ui::BS_DEFPUSHBUTTON));
    return t;
}

// A threshold box's number as the C library reads an unsigned one with the
// base from its prefix ("0x" hexadecimal, "0" octal), kept to 16 bits as the
// table holds it: 70000 is stored as 4464.
WORD ThresholdOf(const std::string& text) {
    // Reading stops at the first character that does not fit the number, so "12abc" gives 12 and
    // an empty box 0. A minus sign wraps round: "-1" gives 65535. A leading zero changes the base:
    // "010" gives 8.
    return static_cast<WORD>(std::strtoull(text.c_str(), nullptr, 0) & 0xFFFFu);
}

// The range is tested on the 64-bit value, before it is narrowed; 4294967297 gives item 0, where a
// cast first would have made it 1.
int PlanItemOf(std::int64_t mode) { return mode >= 0 && mode < kPlanModeCount ? static_cast<int>(mode) : 0; }

}  // namespace

CBinBadBlkThreshDlg::CBinBadBlkThreshDlg(std::function<std::string()> mainTitle)
    : ui::CDialog(BinTemplate()), m_mainTitle(std::move(mainTitle)) {
    OnCommandId(IDC_BROWSE, [this] { OnBrowse(); });
    OnCommandId(IDC_IMPORT, [this] { OnImport(); });
    OnCommandId(IDC_SAVE, [this] { OnSave(); });
    OnMessage(WM_SIZE, [this](WPARAM type, LPARAM) -> LRESULT {
        LRESULT const result = Default();
        // A minimized window has no useful client size to lay the controls out in, so the layout
        // stands until the window is restored.
        if (type != SIZE_MINIMIZED) m_layout.Resize(*this);
        return result;
    });
}

// The member controls are attached to child windows and the handlers capture this. The window is
// destroyed in the body because members are still alive here; they are gone by the time the base
// destructor runs.
CBinBadBlkThreshDlg::~CBinBadBlkThreshDlg() {
    if (m_hWnd) DestroyWindow();
}

// Ties the member controls to the windows the template made, by the same first id plus row as in
// BinTemplate. The rest of the page works through these members and not by id.
void CBinBadBlkThreshDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    for (UINT i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_BIN_BUTTON + i), m_btnBins[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_CAP + i), m_edCap[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_TOTAL + i), m_edTotal[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_PROG + i), m_edProg[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_READ + i), m_edRead[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_PLAN + i), m_cbPlan[i]);
    }
    ui::DDX_Control(pDX, IDC_IMPORT_PATH, m_edPath);
    ui::DDX_Control(pDX, IDC_LED_MODE, m_chkLed);
}

BOOL CBinBadBlkThreshDlg::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    // An empty std::function throws when it is called, so it is tested before each use.
    if (m_mainTitle) SetWindowText(m_mainTitle());
    uiparam::ApplyLanguageText(*this, IDC_SAVE, "BNT_SAVE_CFG");
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        ui::CMFCButton& b = m_btnBins[i];
        b.m_nFlatStyle = ui::CMFCButton::BUTTONSTYLE_NOBORDERS;
        b.m_bTransparent = false;
        b.m_bDrawFocus = false;
        b.EnableWindowsTheming(false);
        b.SetFaceColor(kBinColours[i]);
        // The list is emptied first and then filled in the order of kPlanModes, so the item's
        // index and the stored mode are the same number.
        m_cbPlan[i].ResetContent();
        for (const char* mode : kPlanModes) m_cbPlan[i].AddString(mode);
        // The capacity comes with the table; the operator does not type it.
        m_edCap[i].EnableWindow(false);
    }
    // Starts zeroed, so a field the settings do not fill shows as 0 or as an empty text.
    _STR_BIN_THRESH table{};
    CSettingConf::GetInstance()->GetBinThresh(&table);
    ShowTable(table);
    // Recorded when the page is made, so that its rows follow the page's size.
    m_layout.Record(*this);
    return result;
}

// Serves the stored table only; OnImport fills the boxes itself, because its numbers may be wider
// than the table's fields.
void CBinBadBlkThreshDlg::ShowTable(const _STR_BIN_THRESH& table) {
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        // The length is bounded by the field's size, so a capacity that fills the field without a
        // terminator is not read past its end.
        m_edCap[i].SetWindowText(std::string(table.CAP_LEVEL[i], strnlen(table.CAP_LEVEL[i], BIN_CAP_LEVEL_SIZE)));
        m_edTotal[i].SetWindowText(std::to_string(table.BADBLK_THRESH[i]));
        m_edProg[i].SetWindowText(std::to_string(table.PROG_BADBLK_THRESH[i]));
        m_edRead[i].SetWindowText(std::to_string(table.READ_BADBLK_THRESH[i]));
        m_cbPlan[i].SetCurSel(PlanItemOf(table.PLAN_MODE[i]));
    }
    m_chkLed.SetCheck(table.LED_MODE != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

// Puts the chosen path in the box and does no more; the file is read when Import is pressed.
// Cancelling keeps the path that was there.
void CBinBadBlkThreshDlg::OnBrowse() {
    ui::CFileDialog dlg(true, "INI File(*.ini)|*.ini|", "NULL", ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT,
                        "INI File(*.ini)|*.ini|ALL FILE(*.*)|*.*||", this);
    if (dlg.DoModal() == IDOK) m_edPath.SetWindowText(dlg.GetPathName());
}

// Fills the boxes from the file and stores nothing. The flash check comes after the filling, so a
// mismatch warns the operator but leaves the imported values on the page.
void CBinBadBlkThreshDlg::OnImport() {
    std::string const path = m_edPath.GetWindowText();
    std::string content;
    // The load is a test that the file can be read; the text itself is not used, as IIniFile is
    // given the path. Stopping here keeps the boxes as they were.
    if (path.empty() || !PublicW32::LoadFileToString(path, content)) {
        ui::AfxMessageBox(kNoFileText, MB_OK);
        return;
    }
    PublicW32::IIniFile const ini(path);
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        std::string const section = "BIN" + std::to_string(i + 1);
        // The file's numbers show as the 32-bit signed values they become;
        // Save narrows them to the table's 16 bits.
        auto low32 = [&](const char* key) {
            // Keeps the low 32 bits and shows them signed: 4294967295 in the file shows as "-1",
            // which ThresholdOf later turns into 65535.
            auto const v = static_cast<std::uint32_t>(ini.GetInt64(section, key, 0));
            return std::to_string(static_cast<std::int32_t>(v));
        };
        // The defaults, an empty text and 0, overwrite too: a key absent from the file does not
        // keep the value the row had before.
        m_edCap[i].SetWindowText(ini.GetString(section, "CAP", ""));
        m_edTotal[i].SetWindowText(low32("TOTAL_BADBLK_THRESH"));
        m_edProg[i].SetWindowText(low32("PROG_BADBLK_THRESH"));
        m_edRead[i].SetWindowText(low32("READ_BADBLK_THRESH"));
        m_cbPlan[i].SetCurSel(PlanItemOf(ini.GetInt64(section, "PLAN_MODE", 0)));
    }
    std::string const flashType = ini.GetString("FLASH_TYPE", "CUR_CFG_TYPE", "");
    // This is a substring test: the file's type has to occur somewhere in the text of the selected
    // flash, not equal it.
    if (CSettingConf::GetInstance()->GetFlashSelect().find(flashType) == std::string::npos) {
        ui::MessageBoxEx(m_hWnd, kFlashMismatchText, kNoticeCaption, MB_OK, 0);
    }
    // The page's parent is the tab and the tab's parent is the frame; either may be absent, and
    // then no title is set. The title is built anew from m_mainTitle, so a second import replaces
    // the first one's suffix and does not add to it.
    CWnd* const tab = GetParent();
    CWnd* const frame = tab ? tab->GetParent() : nullptr;
    if (frame && m_mainTitle) frame->SetWindowText(m_mainTitle() + "-" + flashType);
}

// The reverse of ShowTable. It reads the boxes afresh at each call, so it returns what the
// operator sees, saved or not.
_STR_BIN_THRESH CBinBadBlkThreshDlg::TableFromPage() const {
    _STR_BIN_THRESH table{};
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        // An imported capacity may be longer than the table's field: it is
        // cut so that the field keeps its terminator.
        std::string const cap = m_edCap[i].GetWindowText();
        // The table was zeroed above, so the bytes after the copied ones already end the text.
        std::memcpy(table.CAP_LEVEL[i], cap.data(), std::min(cap.size(), BIN_CAP_LEVEL_SIZE - 1));
        table.BADBLK_THRESH[i] = ThresholdOf(m_edTotal[i].GetWindowText());
        table.PROG_BADBLK_THRESH[i] = ThresholdOf(m_edProg[i].GetWindowText());
        table.READ_BADBLK_THRESH[i] = ThresholdOf(m_edRead[i].GetWindowText());
        int const sel = m_cbPlan[i].GetCurSel();
        // No selection is -1 and becomes 0, the same fallback as PlanItemOf; 1 to 3 pass
        // unchanged.
        table.PLAN_MODE[i] = static_cast<BYTE>(sel >= 1 && sel < kPlanModeCount ? sel : 0);
    }
    table.LED_MODE = m_chkLed.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    return table;
}

void CBinBadBlkThreshDlg::OnSave() {
    // The table is written key by key; a refused write leaves the keys it
    // could not write as they were, and the operator is told.
    CCfgCheckKeeper keepListTrue;
    // The keeper is made before this write and committed after it; keep the write between the two.
    bool const saved = CSettingConf::GetInstance()->SetBinThresh(TableFromPage());
    // Commits before the result is looked at, since a refused save may still have written some
    // keys, and before a message box can hold the handler up.
    keepListTrue.Commit();
    if (!saved) {
        ui::AfxMessageBox(kSaveFailText, MB_OK);
        return;
    }
    ui::AfxMessageBox(kSaveSuccessText, MB_OK);
}
