/*
 * Keeps the items and the selection of a tab strip and of a drop-down list, paints them, and turns
 * clicks into selection changes. SetCurSel repaints but tells the parent nothing; a click calls it
 * too and then sends the notice, so a parent can set a selection while handling one without being
 * notified again. The list's searches and its sorted insertion compare lower-cased copies, while
 * the stored items keep their spelling.
 */
#include "ui/core/controls/TabCombo.h"

#include <algorithm>

namespace ui {
namespace {

// Only A to Z are changed, whatever the locale; bytes outside ASCII pass through as they are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

int CTabCtrl::InsertItem(int index, const std::string& text) {
    // An index outside 0..count means append: with three items, both -1 and 7 become 3.
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    m_items.insert(m_items.begin() + index, text);
    // The first item becomes the selected one, without a notice to the parent.
    if (m_nCurSel < 0) m_nCurSel = 0;
    Invalidate();
    return index;
}

std::string CTabCtrl::GetItemText(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)] : std::string();
}

int CTabCtrl::SetCurSel(int index) {
    // A refused index leaves the selection as it was, unlike CComboBox::SetCurSel, which clears
    // it.
    if (index < 0 || index >= GetItemCount()) return -1;
    int const old = m_nCurSel;
    m_nCurSel = index;
    Invalidate();
    return old;
}

// Tabs have a fixed width from the left edge: tab 2 spans x from 260 to 390. Painting and hit
// testing both take their rectangles from here, so a change keeps them in step.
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
            // The notice can live on the stack because SendMessage returns only after the parent
            // has handled it. The new selection is already set by then.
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
    int index = GetCount();
    if (GetStyle() & CBS_SORT) {
        std::string const key = Lower(text);
        // The place found is after items with an equal key, so texts that differ only in case keep
        // the order they were added in: "b" added to A, B, C gets index 2. The search relies on
        // the items already being in this order.
        auto at = std::upper_bound(m_items.begin(), m_items.end(), key,
                                   [](const std::string& k, const std::string& item) { return k < Lower(item); });
        index = static_cast<int>(at - m_items.begin());
    }
    return InsertString(index, text);
}

int CComboBox::InsertString(int index, const std::string& text) {
    if (index < 0) index = GetCount();
    if (index > GetCount()) return CB_ERR;
    m_items.insert(m_items.begin() + index, text);
    // The selection stays on its item.
    if (m_nCurSel >= index) ++m_nCurSel;
    Invalidate();
    return index;
}

int CComboBox::DeleteString(int index) {
    if (index < 0 || index >= GetCount()) return CB_ERR;
    m_items.erase(m_items.begin() + index);
    // Deleting the selected item leaves nothing selected; deleting one before it moves the index
    // with its item, so selection 3 becomes 2 when item 1 goes.
    if (m_nCurSel == index) {
        m_nCurSel = -1;
    } else if (m_nCurSel > index) {
        --m_nCurSel;
    }
    Invalidate();
    return GetCount();
}

int CComboBox::SetCurSel(int index) {
    m_nCurSel = index >= 0 && index < GetCount() ? index : -1;
    Invalidate();
    return m_nCurSel;
}

std::string CComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : std::string();
}

int CComboBox::Find(int startAfter, const std::string& text, bool whole) const {
    int const n = GetCount();
    if (n == 0) return CB_ERR;
    if (startAfter < 0 || startAfter >= n) startAfter = -1;
    std::string const key = Lower(text);
    for (int step = 1; step <= n; ++step) {
        // The modulo wraps the search, and the item at startAfter is tried last: with four items
        // and startAfter 2 the order is 3, 0, 1, 2.
        int const i = (startAfter + step) % n;
        std::string const item = Lower(m_items[static_cast<std::size_t>(i)]);
        // An item shorter than the prefix does not match, and an empty prefix matches the first
        // item tried.
        if (whole ? item == key : item.compare(0, key.size(), key) == 0) return i;
    }
    return CB_ERR;
}

int CComboBox::FindString(int startAfter, const std::string& prefix) const { return Find(startAfter, prefix, false); }

int CComboBox::FindStringExact(int startAfter, const std::string& text) const { return Find(startAfter, text, true); }

int CComboBox::SelectString(int startAfter, const std::string& prefix) {
    int const found = FindString(startAfter, prefix);
    if (found != CB_ERR) SetCurSel(found);
    return found;
}

void CComboBox::ShowDropDown(bool show) {
    if (m_bDropped == show) return;
    m_bDropped = show;
    if (show) NotifyParent(*this, CBN_DROPDOWN);
    Invalidate();
}

void CComboBox::Choose(int index) {
    if (SetCurSel(index) < 0) return;
    NotifyParent(*this, CBN_SELCHANGE);
}

void CComboBox::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {
    IBackend* backend = Backend();
    if (!IsWindowEnabled() || !backend || GetCount() == 0) return;
    ShowDropDown(true);
    PopupRequest list;
    // Ids are the index plus one, because an answer of 0 means that nothing was chosen; id 3 is
    // item 2.
    for (int i = 0; i < GetCount(); ++i) list.items.push_back({static_cast<UINT>(i + 1), GetLBText(i)});
    // Under the box, in the top-level window's coordinates.
    CRect r;
    GetWindowRect(&r);
    list.at = {r.left, r.bottom};
    // Adds the offset of each ancestor that has a parent itself. The top-level window's own
    // position is left out, as the result is relative to it.
    for (CWnd* w = GetParent(); w && w->GetParent(); w = w->GetParent()) {
        CRect p;
        w->GetWindowRect(&p);
        list.at.x += p.left;
        list.at.y += p.top;
    }
    UINT const chosen = backend->TrackPopupMenu(list, this);
    // The list is marked closed before the choice is reported, so the parent handling
    // CBN_SELCHANGE finds GetDroppedState false.
    ShowDropDown(false);
    if (chosen > 0) Choose(static_cast<int>(chosen) - 1);
}

void CComboBox::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(rc, IsWindowEnabled() ? RGB(255, 255, 255) : RGB(240, 240, 240));
    dc.Draw3dRect(rc, RGB(160, 160, 160), RGB(255, 255, 255));
    // The arrow's button at the right.
    int const arrow = std::min(17, rc.Width() / 3);
    CRect const button{rc.right - arrow, rc.top + 1, rc.right - 1, rc.bottom - 1};
    dc.FillSolidRect(button, RGB(225, 225, 225));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(IsWindowEnabled() ? RGB(0, 0, 0) : RGB(120, 120, 120));
    dc.DrawText("v", button, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    CRect text = rc;
    text.left += 3;
    text.right -= arrow;
    // With nothing selected the index is -1, GetLBText gives an empty text and the box stays
    // blank.
    dc.DrawText(GetLBText(m_nCurSel), text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace ui
