/*
 * Edits the capacity levels of the bins in a modal dialog. m_rec is the working record: it is
 * loaded at the start of a run, takes colours and the level count as they are chosen, and takes
 * the typed capacities and the switch when OK is pressed. ShowLevels draws the rows from it, and
 * m_bFilling keeps that drawing from being mistaken for typing. OK closes the dialog only when the
 * levels are in order and the settings accepted the record.
 */
#include "ui/param/CapacityLevelDlg.h"

#include <cstdio>

#include "common/SettingConf.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/CommonDialogs.h"
#include "ui/core/EditStyles.h"

using uiparam::Ctl;

namespace {

// Makes rows for all 16 levels, whatever the record says; ShowLevels later hides those not in use,
// so a new level count needs no new controls.
ui::DialogTemplate CapacityTemplate() {
    using D = CCapacityLevelSettingDlg;
    ui::DialogTemplate t{"CapacityLevelSetting", uiparam::Dlu(0, 0, 156, 384), {}};
    auto& c = t.controls;
    c.push_back(Ctl(D::IDC_OPEN_BIN, "CheckBox", 10, 8, 60, 10, "OpenBinCfg"));
    c.push_back(Ctl(D::IDC_LEVEL_COUNT, "ComboBox", 90, 6, 50, 12, {}, WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST));
    for (UINT i = 0; i < BIN_LEVEL_COUNT; ++i) {
        // Rows are 20 apart: L1 stands at 26 and L16 at 326, ending at 340, above the OK button at
        // 350.
        int const y = 26 + static_cast<int>(i) * 20;
        c.push_back(Ctl(D::IDC_FIRST_BUTTON + i, "Button", 10, y, 30, 14, "L" + std::to_string(i + 1)));
        c.push_back(Ctl(D::IDC_FIRST_EDIT + i, "Edit", 48, y, 60, 14));
        c.push_back(Ctl(D::IDC_FIRST_LABEL + i, "Static", 114, y + 2, 20, 10, "GB"));
    }
    c.push_back(Ctl(D::IDC_OK, "Button", 95, 350, 50, 16, "OK"));
    return t;
}

// The leading decimal digits of a level text, as a 32-bit unsigned number;
// a text that does not start with a digit reads 0.
std::uint32_t LevelNumber(const std::string& text) {
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') break;
        // Held to the limit after each digit, so a long text cannot overflow the 64-bit product:
        // "4294967296" gives 4294967295, and further digits leave it there. "12a" gives 12, and an
        // empty text gives 0.
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(ch - '0'), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

CCapacityLevelSettingDlg::CCapacityLevelSettingDlg() : ui::CDialog(CapacityTemplate()) {
    // IDC_OK is 1176 and not the standard IDOK, so the button runs just this handler, which closes
    // the dialog itself.
    OnCommandId(IDC_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_OPEN_BIN, [this] { OnOpenBin(); });
    OnControl(IDC_LEVEL_COUNT, ui::CBN_SELCHANGE, [this] {
        if (m_cbCount.GetCurSel() < 0) return;
        // Item 0 stands for one level and item 15 for 16, hence the + 1 here and the - 1 when the
        // selection is set.
        m_rec.MAX_BIN_LEVEL = static_cast<BYTE>(m_cbCount.GetCurSel() + 1);
        ShowLevels(false);
    });
    for (std::size_t i = 0; i < BIN_LEVEL_COUNT; ++i) {
        // The index is captured by value, as the loop variable is gone when the command arrives.
        OnCommandId(static_cast<UINT>(IDC_FIRST_BUTTON + i), [this, i] { OnLevelColour(i); });
    }
}

// The "GB" labels have no member; ShowLevels looks them up by id.
void CCapacityLevelSettingDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    for (UINT i = 0; i < BIN_LEVEL_COUNT; ++i) {
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_BUTTON + i), m_btnLevels[i]);
        ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_EDIT + i), m_edLevels[i]);
    }
    ui::DDX_Control(pDX, IDC_OPEN_BIN, m_chkOpenBin);
    ui::DDX_Control(pDX, IDC_LEVEL_COUNT, m_cbCount);
}

BOOL CCapacityLevelSettingDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    // Loading here gives each run the stored table, so a colour picked in a run that was then
    // cancelled does not stay in m_rec.
    ShowLevels(true);
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

// Holds the stored count to 1..16: 0 gives 1 and 20 gives 16. The loops over the level arrays rely
// on this to stay inside them.
std::size_t CCapacityLevelSettingDlg::LevelsInUse() const {
    return std::min<std::size_t>(std::max<std::size_t>(m_rec.MAX_BIN_LEVEL, 1), BIN_LEVEL_COUNT);
}

// With fromSettings the record is reloaded and the switch and the count list are set from it;
// without it the rows alone are redrawn from m_rec.
void CCapacityLevelSettingDlg::ShowLevels(bool fromSettings) {
    // Setting an edit's text raises EN_CHANGE just as typing does; OnLevelEdited returns at once
    // while this is set.
    m_bFilling = true;
    if (fromSettings) {
        CSettingConf::GetInstance()->GetBinLevelUi(m_rec);
        // The clamped count is written back, so the selection below falls on one of the 16 items.
        m_rec.MAX_BIN_LEVEL = static_cast<BYTE>(LevelsInUse());
        m_chkOpenBin.SetCheck(m_rec.OPEN_BIN_LEVEL ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_cbCount.ResetContent();
        for (int n = 1; n <= static_cast<int>(BIN_LEVEL_COUNT); ++n) m_cbCount.AddString(std::to_string(n));
        m_cbCount.SetCurSel(m_rec.MAX_BIN_LEVEL - 1);
    }
    bool const open = m_rec.OPEN_BIN_LEVEL != 0;
    for (std::size_t i = 0; i < BIN_LEVEL_COUNT; ++i) {
        bool const used = i < LevelsInUse();
        CWnd* label = GetDlgItem(static_cast<int>(IDC_FIRST_LABEL + i));
        for (CWnd* w : {static_cast<CWnd*>(&m_btnLevels[i]), static_cast<CWnd*>(&m_edLevels[i]), label}) {
            if (w) w->ShowWindow(used ? ui::SW_SHOW : ui::SW_HIDE);
        }
        // A hidden row keeps its values in m_rec. OK does not read its box either, so they are
        // written back as they were loaded.
        if (!used) continue;
        m_btnLevels[i].EnableWindow(open);
        m_edLevels[i].EnableWindow(open);
        ui::CMFCButton& b = m_btnLevels[i];
        b.m_nFlatStyle = ui::CMFCButton::BUTTONSTYLE_NOBORDERS;
        b.m_bTransparent = false;
        b.m_bDrawFocus = false;
        b.EnableWindowsTheming(false);
        b.SetFaceColor(m_rec.BUTTON_LEVEL_COLOC[i]);
        // An empty level shows as an empty box, as OK stores an empty box.
        WORD const gb = m_rec.EDIT_LEVEL[i];
        m_edLevels[i].SetWindowText(gb == kEmptyLevel ? std::string() : std::to_string(gb));
    }
    m_bFilling = false;
}

BOOL CCapacityLevelSettingDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT const id = static_cast<UINT>(wParam & 0xFFFF);
    UINT const code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    // The low word holds the control id and the high word the notification. Id 1703 is level index
    // 2, the L3 box; other commands go on to the base class.
    if (code == ui::EN_CHANGE && id >= IDC_FIRST_EDIT && id < IDC_FIRST_EDIT + BIN_LEVEL_COUNT) {
        OnLevelEdited(id - IDC_FIRST_EDIT);
        return TRUE;
    }
    return ui::CDialog::OnCommand(wParam, lParam);
}

// Runs at each change of the text, so with a largest capacity of 1024 typing "2048" passes at
// "204" and is stopped at the last digit.
void CCapacityLevelSettingDlg::OnLevelEdited(std::size_t level) {
    if (m_bFilling || !m_edLevels[level].m_hWnd) return;
    _STR_CAPACITY_INFO const caps = CSettingConf::GetInstance()->GetCapacity();
    // Without capacities there is no largest one to hold the level to.
    if (caps.CAP.empty()) return;
    // The last entry is taken as the largest, which needs the capacities to be in ascending order.
    ULONGLONG const largest = caps.CAP.back();
    if (LevelNumber(m_edLevels[level].GetWindowText()) <= largest) return;
    char text[64];
    std::snprintf(text, sizeof text, "WARNING : MAX CapSize %d!!", static_cast<int>(largest));
    ui::AfxMessageBox(text, MB_OK);
    // This raises EN_CHANGE again and re-enters this method; 0 is never above the largest, so the
    // second pass returns without a message.
    m_edLevels[level].SetWindowText("0");
}

void CCapacityLevelSettingDlg::OnLevelColour(std::size_t level) {
    ui::CColorDialog dlg(RGB(0, 0, 0), 0, this);
    if (dlg.DoModal() != IDOK) return;
    m_btnLevels[level].SetFaceColor(dlg.GetColor());
    // Kept in the record as well as on the button, because ShowLevels paints from the record and
    // OK saves it.
    m_rec.BUTTON_LEVEL_COLOC[level] = dlg.GetColor();
}

void CCapacityLevelSettingDlg::OnOpenBin() {
    bool const open = m_chkOpenBin.GetCheck() != ui::BST_UNCHECKED;
    // Rows not in use are hidden and are skipped; ShowLevels sets the state of a row when it
    // brings it into view.
    for (std::size_t i = 0; i < LevelsInUse(); ++i) {
        m_btnLevels[i].EnableWindow(open);
        m_edLevels[i].EnableWindow(open);
    }
}

void CCapacityLevelSettingDlg::OnOkButton() {
    std::size_t const used = LevelsInUse();
    for (std::size_t i = 0; i < used; ++i) {
        std::string const text = m_edLevels[i].GetWindowText();
        // An empty box is stored as 0xFFFF, which ShowLevels turns back into an empty box, so it
        // stays distinct from a typed 0.
        m_rec.EDIT_LEVEL[i] = text.empty() ? kEmptyLevel : static_cast<WORD>(LevelNumber(text));
    }
    if (m_cbCount.GetCurSel() >= 0) m_rec.MAX_BIN_LEVEL = static_cast<BYTE>(m_cbCount.GetCurSel() + 1);
    for (std::size_t i = 1; i < LevelsInUse(); ++i) {
        // Equal neighbours pass, and an empty box counts as 0: 512, 256, empty is accepted, while
        // 512, empty, 256 is refused at the third level. The dialog then stays open for
        // correction.
        if (LevelNumber(m_edLevels[i].GetWindowText()) > LevelNumber(m_edLevels[i - 1].GetWindowText())) {
            ui::AfxMessageBox(kOutOfOrder, MB_OK);
            return;
        }
    }
    m_rec.OPEN_BIN_LEVEL = m_chkOpenBin.GetCheck() != ui::BST_UNCHECKED ? 1 : 0;
    CCfgCheckKeeper keepListTrue;
    bool const saved = CSettingConf::GetInstance()->SetBinLevelUi(m_rec);
    // Committed whether or not the write succeeded, and before the message box.
    keepListTrue.Commit();
    if (!saved) {
        ui::AfxMessageBox("The capacity levels could not be written to the parameter file.", MB_OK);
        // The dialog stays open after a refused write, so what was typed is not lost and OK can be
        // pressed again.
        return;
    }
    EndDialog(IDOK);
}
