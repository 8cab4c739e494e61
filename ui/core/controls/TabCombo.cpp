#include "ui/core/controls/TabCombo.h"

#include <algorithm>

namespace ui {

int CTabCtrl::InsertItem(int index, const std::string& text) {
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    m_items.insert(m_items.begin() + index, text);
    if (m_nCurSel < 0) m_nCurSel = 0;
    Invalidate();
    return index;
}

std::string CTabCtrl::GetItemText(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)] : std::string();
}

int CTabCtrl::SetCurSel(int index) {
    if (index < 0 || index >= GetItemCount()) return -1;
    int const old = m_nCurSel;
    m_nCurSel = index;
    Invalidate();
    return old;
}

bool CTabCtrl::GetItemRect(int index, CRect* rect) const {
    if (!rect || index < 0 || index >= GetItemCount()) return false;
    *rect = {index * ITEM_WIDTH, 0, (index + 1) * ITEM_WIDTH, ITEM_HEIGHT};
    return true;
}

void CTabCtrl::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(client, RGB(240, 240, 240));
    for (int i = 0; i < GetItemCount(); ++i) {
        CRect r;
        GetItemRect(i, &r);
        dc.FillSolidRect(r, i == m_nCurSel ? RGB(255, 255, 255) : RGB(218, 218, 218));
        dc.Draw3dRect(r, RGB(255, 255, 255), RGB(160, 160, 160));
        dc.SetBkMode(TRANSPARENT);
        dc.DrawText(m_items[static_cast<std::size_t>(i)], r, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

void CTabCtrl::OnLButtonDown(UINT /*flags*/, CPoint point) {
    for (int i = 0; i < GetItemCount(); ++i) {
        CRect r;
        GetItemRect(i, &r);
        if (!r.PtInRect(point)) continue;
        if (i == m_nCurSel) return;
        SetCurSel(i);
        if (CWnd* parent = GetParent()) {
            NMHDR hdr{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), TCN_SELCHANGE};
            parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&hdr));
        }
        return;
    }
}

void CComboBox::ResetContent() {
    m_items.clear();
    m_nCurSel = -1;
    Invalidate();
}

int CComboBox::AddString(const std::string& text) {
    m_items.push_back(text);
    return GetCount() - 1;
}

int CComboBox::SetCurSel(int index) {
    m_nCurSel = index >= 0 && index < GetCount() ? index : -1;
    Invalidate();
    return m_nCurSel;
}

std::string CComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : std::string();
}

void CComboBox::Choose(int index) {
    if (SetCurSel(index) < 0) return;
    NotifyCommand(*this, CBN_SELCHANGE);
}

void CComboBox::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(rc, IsWindowEnabled() ? RGB(255, 255, 255) : RGB(240, 240, 240));
    dc.Draw3dRect(rc, RGB(160, 160, 160), RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    CRect text = rc;
    text.left += 3;
    dc.DrawText(GetLBText(m_nCurSel), text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void CCheckBox::SetCheck(int check) {
    m_nCheck = check == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    Invalidate();
}

void CCheckBox::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    int const box = std::min(13, rc.Height());
    CRect const b{0, (rc.Height() - box) / 2, box, (rc.Height() - box) / 2 + box};
    dc.FillSolidRect(b, RGB(255, 255, 255));
    dc.Draw3dRect(b, RGB(100, 100, 100), RGB(100, 100, 100));
    if (m_nCheck == BST_CHECKED) {
        CRect inner = b;
        inner.DeflateRect(3, 3);
        dc.FillSolidRect(inner, RGB(0, 0, 0));
    }
    dc.SetBkMode(TRANSPARENT);
    CRect text = rc;
    text.left = box + 4;
    dc.DrawText(GetWindowText(), text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void CCheckBox::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {
    if (!IsWindowEnabled()) return;
    SetCheck(m_nCheck == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    NotifyCommand(*this, BN_CLICKED);
}

}  // namespace ui
