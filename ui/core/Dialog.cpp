/*
 * Builds a dialog's window and controls from its template and runs it in a nested loop or
 * modeless. Both ways create the windows first, then send WM_INITDIALOG and call OnInitDialog,
 * whose UpdateData(false) has DoDataExchange bind the member controls and load their values
 * through the DDX functions. UpdateData(true) runs the same exchange the other way. EndDialog only
 * leaves a flag and a result; DoModal's loop watches the flag, and DoModal destroys the window and
 * returns the result.
 */
#include "ui/core/Dialog.h"

#include "ui/core/App.h"
#include "ui/core/Backend.h"
#include "ui/core/Controls.h"

namespace ui {

// An exchange runs at each UpdateData, so a control that already has its window is passed over and
// only the first exchange attaches it.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || control.m_hWnd) return;
    control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    CWnd* control = pDX && pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (!control) return;
    if (pDX->m_bSaveAndValidate) {
        value = control->GetWindowText();
    } else {
        control->SetWindowText(value);
    }
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    // An id that is missing or belongs to something other than a CButton gives null here, and
    // value then keeps what it held.
    auto* button = pDX && pDX->m_pDlgWnd ? dynamic_cast<CButton*>(pDX->m_pDlgWnd->GetDlgItem(id)) : nullptr;
    if (!button) return;
    if (pDX->m_bSaveAndValidate) {
        value = button->GetCheck();
    } else {
        button->SetCheck(value);
    }
}

void DDX_Radio(CDataExchange* pDX, int firstId, int& value) {
    auto* first = pDX && pDX->m_pDlgWnd ? dynamic_cast<CButton*>(pDX->m_pDlgWnd->GetDlgItem(firstId)) : nullptr;
    if (!first) return;
    std::vector<CButton*> const group = first->RadioGroup();
    if (pDX->m_bSaveAndValidate) {
        // An empty group or one with nothing checked leaves -1; with the second of three buttons
        // checked the loop stops at index 1.
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i]->GetCheck() != BST_UNCHECKED) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Each button is set explicitly, so a value outside the group, such as -1, matches no
        // index and clears them all.
        group[i]->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    bool const dialogKey = msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE);
    if (!dialogKey || !m_bRunning || GetParent()) return CWnd::PreTranslateMessage(msg);
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) return FALSE;
    if (msg->wParam == VK_ESCAPE) {
        RouteWindowMessage(WM_COMMAND, IDCANCEL_COMMAND, 0);
        return TRUE;
    }
    UINT id = IDOK_COMMAND;
    for (CWnd* child : Children()) {
        auto* button = dynamic_cast<CButton*>(child);
        if (button && button->ButtonKind() == BS_DEFPUSHBUTTON) {
            id = static_cast<UINT>(button->GetDlgCtrlID());
            // A disabled default button swallows Return: the key counts as handled, but no command
            // is sent, not even IDOK.
            if (!button->IsWindowEnabled()) return TRUE;
            break;
        }
    }
    // The high word is 0, as in a BN_CLICKED notice, so OnCommand takes the key for a press of
    // that button.
    RouteWindowMessage(WM_COMMAND, id, 0);
    return TRUE;
}

CDialog::CDialog(DialogTemplate tmpl, CWnd* parent) : m_template(std::move(tmpl)), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    // Destroyed here because the members go only after this body, so the plain control objects
    // still exist while their windows are taken down.
    if (m_hWnd) DestroyWindow();
}

bool CDialog::CreateFromTemplate(CWnd* parent) {
    // A dialog of its own is shown once its init has laid it out (ShowLaidOut),
    // as a dialog box is: never first at its template's size and place.
    DWORD const style = parent ? WS_CHILD | WS_VISIBLE : 0;
    if (!CWnd::Create("Dialog", m_template.caption, style, m_template.rect, parent, 0)) return false;
    m_plainControls.clear();
    for (const ControlTemplate& c : m_template.controls) {
        std::unique_ptr<CWnd> plain = MakePlainControl(c.kind);
        // A failure leaves the dialog's window and the earlier controls in place; DoModal and
        // Create clean up after it.
        if (!plain->Create(c.kind, c.caption, c.style | WS_CHILD, c.rect, this, c.id)) return false;
        // A new control is painted once, as every new window is.
        plain->Invalidate();
        m_plainControls.push_back(std::move(plain));
    }
    return true;
}

namespace {

// Climbs from the focused window through its parents, so focus in one of the dialog's controls
// counts as the dialog's own.
bool HoldsFocus(const CWnd& wnd) {
    for (const CWnd* w = CWnd::GetFocus(); w; w = w->GetParent()) {
        if (w == &wnd) return true;
    }
    return false;
}

}  // namespace

INT_PTR CDialog::DoModal() {
    // Cleared before the init, so the object can run again and an EndDialog called inside
    // OnInitDialog still counts.
    m_bEnded = false;
    m_nResult = 0;
    if (!CreateFromTemplate(nullptr)) {
        if (m_hWnd) DestroyWindow();
        return -1;
    }
    (void)m_pParentWnd;
    RouteWindowMessage(WM_INITDIALOG, 0, 0);
    if (!OnInitDialog()) {
        // An init that fails ends the run at once, as a failed creation does.
        m_bEnded = true;
    } else {
        ShowLaidOut();
        // An init that leaves the focus alone gets it given to the dialog, so
        // Escape and Enter reach the dialog and not the window beneath it.
        if (!HoldsFocus(*this)) SetFocus();
    }
    m_bRunning = true;
    if (!m_bEnded && m_hWnd) {
        if (IBackend* b = Backend()) {
            // The window is tested as well as the flag, since a dialog destroyed without EndDialog
            // would otherwise keep the loop waiting. The result is then still 0.
            b->RunModal(*this, [this] { return m_bEnded || !m_hWnd; });
        } else {
            PumpUntil([this] { return m_bEnded || !m_hWnd; }, INFINITE);
        }
    }
    m_bRunning = false;
    if (m_hWnd) DestroyWindow();
    m_plainControls.clear();
    return m_nResult;
}

bool CDialog::Create(CWnd* parent) {
    if (m_hWnd || !CreateFromTemplate(parent)) {
        if (m_hWnd && !m_bRunning) DestroyWindow();
        m_plainControls.clear();
        return false;
    }
    RouteWindowMessage(WM_INITDIALOG, 0, 0);
    // Unlike in DoModal, the init's return value is not looked at; Create fails afterwards only if
    // the window is gone.
    OnInitDialog();
    if (!parent) ShowLaidOut();
    return m_hWnd != nullptr;
}

void CDialog::ShowLaidOut() {
    // An init that ended or closed its dialog leaves it unseen.
    if (m_hWnd && !m_bEnded) ShowWindow(SW_SHOW);
}

void CDialog::EndDialog(int result) {
    m_nResult = result;
    // Set before the message is posted, so the loop finds the flag when it wakes. The window
    // itself stays until DoModal destroys it.
    m_bEnded = true;
    // Wakes the loop that waits for a message.
    if (m_hWnd) PostMessage(WM_NULL);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(false);
    return TRUE;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    // Keeps control notices from passing for OK or Cancel. EN_CHANGE from an edit box with id 1
    // arrives as wParam 0x03000001, whose low word alone would call OnOK; a click has code 0 and
    // goes on.
    if (lParam != 0 && ((wParam >> 16) & 0xFFFF) != 0) return FALSE;
    switch (wParam & 0xFFFF) {
    case IDOK_COMMAND: OnOK(); return TRUE;
    case IDCANCEL_COMMAND: OnCancel(); return TRUE;
    default: return FALSE;
    }
}

}  // namespace ui
