#include "barcode/KelpwayDlg.h"

#include <string>

namespace barcode {

namespace {

// The template's dialog units in pixels of the layer (the dialog font at
// 96 dots per inch: a unit is 1.5 pixels wide and 1.625 pixels high).
int DluX(int x) { return x * 3 / 2; }
int DluY(int y) { return y * 13 / 8; }
ui::CRect Dlu(int x, int y, int cx, int cy) { return {DluX(x), DluY(y), DluX(x + cx), DluY(y + cy)}; }

}  // namespace

ui::DialogTemplate KelpwayTemplate() {
    ui::DialogTemplate t;
    t.caption = "BarCodeScanning";
    t.rect = Dlu(0, 0, 629, 405);
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i) {
        int const x = i < 16 ? 60 : 375;
        int const y = 20 + 20 * (i % 16);
        t.controls.push_back(
            {IDC_CODE_FIRST + static_cast<UINT>(i), "Edit", Dlu(x, y, 230, 14), "", WS_CHILD | WS_VISIBLE | WS_BORDER});
    }
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i) {
        int const x = i < 16 ? 20 : 335;
        int const y = 22 + 20 * (i % 16);
        t.controls.push_back({IDC_LABEL_FIRST + static_cast<UINT>(i), "Static", Dlu(x, y, 30, 8),
                              "Port " + std::to_string(i + 1) + ":"});
    }
    t.controls.push_back({IDC_FINISH, "Button", Dlu(483, 384, 50, 14), "Finish"});
    t.controls.push_back({IDC_CANCEL, "Button", Dlu(572, 384, 50, 14), "Cancel"});
    return t;
}

KelpwayLayout LayOut(int n, int W, int H, int w, int h) {
    KelpwayLayout l;
    l.height = static_cast<int>(n * 0.03125 * H + 50);
    int const half = n / 2;
    if (n >= 2) {
        for (int i = 0; i < half; ++i) {
            l.label[static_cast<std::size_t>(i)] = {50, 30 + 30 * i};
            l.box[static_cast<std::size_t>(i)] = {100, 30 + 30 * i};
        }
    }
    for (int i = half; i < n && i < KELPWAY_CODE_COUNT; ++i) {
        l.label[static_cast<std::size_t>(i)] = {500, 30 + 30 * (i - half)};
        l.box[static_cast<std::size_t>(i)] = {550, 30 + 30 * (i - half)};
    }
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i) l.shown[static_cast<std::size_t>(i)] = i < n;
    l.finish = {W - 4 * w, l.height - 3 * h};
    l.cancel = {W - 2 * w, l.height - 3 * h};
    return l;
}

// The count before the caller's first SetPortCount shows every box.
CKelpwayDlg::CKelpwayDlg() : ui::CDialog(KelpwayTemplate()), m_byPortCount(KELPWAY_CODE_COUNT) {}

void CKelpwayDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i)
        ui::DDX_Control(pDX, static_cast<int>(IDC_CODE_FIRST) + i, m_edits[static_cast<std::size_t>(i)]);
}

BOOL CKelpwayDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    // The library's icon and its apartment set-up have no counterpart in the
    // layer. Each box starts with its port's code as the caller gave it.
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i)
        m_edits[static_cast<std::size_t>(i)].SetWindowText(m_strCodes[static_cast<std::size_t>(i)]);
    ApplyLayout();
    // The first box takes the scanner's typing, as the first tab stop would.
    if (m_byPortCount > 0) FocusBox(m_edits[0]);
    return TRUE;
}

void CKelpwayDlg::ApplyLayout() {
    ui::CRect client;
    GetClientRect(&client);
    ui::CWnd* finish = GetDlgItem(static_cast<int>(IDC_FINISH));
    ui::CWnd* cancel = GetDlgItem(static_cast<int>(IDC_CANCEL));
    ui::CRect button;
    if (finish) finish->GetClientRect(&button);
    KelpwayLayout const l = LayOut(m_byPortCount, client.Width(), client.Height(), button.Width(), button.Height());

    ui::CRect win;
    GetWindowRect(&win);
    MoveWindow({win.left, win.top, win.left + client.Width(), win.top + l.height});

    // Every move keeps the control's size.
    auto moveTo = [](ui::CWnd* wnd, ui::CPoint at) {
        if (!wnd) return;
        ui::CRect r;
        wnd->GetWindowRect(&r);
        wnd->MoveWindow({at.x, at.y, at.x + r.Width(), at.y + r.Height()});
    };
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i) {
        auto const k = static_cast<std::size_t>(i);
        ui::CWnd* label = GetDlgItem(static_cast<int>(IDC_LABEL_FIRST) + i);
        ui::CWnd* box = GetDlgItem(static_cast<int>(IDC_CODE_FIRST) + i);
        if (l.shown[k]) {
            moveTo(label, l.label[k]);
            moveTo(box, l.box[k]);
        } else {
            if (label) label->ShowWindow(ui::SW_HIDE);
            if (box) box->ShowWindow(ui::SW_HIDE);
        }
    }
    moveTo(finish, l.finish);
    moveTo(cancel, l.cancel);
}

void CKelpwayDlg::OnOK() {
    // Hidden boxes too: their texts are empty, as the dialog started them.
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i)
        m_strCodes[static_cast<std::size_t>(i)] = m_edits[static_cast<std::size_t>(i)].GetWindowText();
    ui::CDialog::OnOK();
}

BOOL CKelpwayDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        OnOK();
        return TRUE;
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
        FocusNextBox();
        return TRUE;
    }
    return ui::CDialog::PreTranslateMessage(msg);
}

void CKelpwayDlg::FocusNextBox() {
    int current = -1;
    for (int i = 0; i < KELPWAY_CODE_COUNT; ++i)
        if (ui::CWnd::GetFocus() == &m_edits[static_cast<std::size_t>(i)]) current = i;
    for (int step = 1; step <= KELPWAY_CODE_COUNT; ++step) {
        ui::CEdit& next = m_edits[static_cast<std::size_t>((current + step + KELPWAY_CODE_COUNT) % KELPWAY_CODE_COUNT)];
        if (next.IsWindowVisible()) {
            FocusBox(next);
            return;
        }
    }
}

void CKelpwayDlg::FocusBox(ui::CEdit& box) {
    box.SetFocus();
    // A box reached by the keyboard has its text selected, as a tab stop
    // does: a scan replaces the code it holds instead of running on from it.
    box.SetSel(0, -1);
}

}  // namespace barcode
