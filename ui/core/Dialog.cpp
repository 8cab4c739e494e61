#include "ui/core/Dialog.h"

#include "ui/core/Backend.h"
#include "ui/core/Controls.h"

namespace ui {

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || control.m_hWnd) return;
    control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

CDialog::CDialog(DialogTemplate tmpl, CWnd* parent) : m_template(std::move(tmpl)), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    if (m_hWnd) DestroyWindow();
}

bool CDialog::CreateFromTemplate(CWnd* parent) {
    DWORD const style = parent ? WS_CHILD | WS_VISIBLE : WS_VISIBLE;
    if (!CWnd::Create("Dialog", m_template.caption, style, m_template.rect, parent, 0)) return false;
    m_plainControls.clear();
    for (const ControlTemplate& c : m_template.controls) {
        std::unique_ptr<CWnd> plain = MakePlainControl(c.kind);
        if (!plain->Create(c.kind, c.caption, c.style | WS_CHILD, c.rect, this, c.id)) return false;
        m_plainControls.push_back(std::move(plain));
    }
    return true;
}

INT_PTR CDialog::DoModal() {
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
    }
    m_bRunning = true;
    if (!m_bEnded && m_hWnd) {
        if (IBackend* b = Backend()) {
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
    OnInitDialog();
    return m_hWnd != nullptr;
}

void CDialog::EndDialog(int result) {
    m_nResult = result;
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
    switch (wParam & 0xFFFF) {
    case IDOK_COMMAND: OnOK(); return TRUE;
    case IDCANCEL_COMMAND: OnCancel(); return TRUE;
    default: return FALSE;
    }
}

}  // namespace ui
