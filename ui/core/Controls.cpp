#include "ui/core/Controls.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"

#include <algorithm>
#include <cstdlib>

#include "ui/core/controls/DateTimeCtrl.h"
#include "ui/core/controls/TabCombo.h"

namespace ui {
namespace {

CPoint g_cursor;

}  // namespace

CPoint GetCursorPos() { return g_cursor; }

void NotifyParent(CWnd& control, UINT code) {
    if (CWnd* parent = control.GetParent()) {
        WPARAM const w = (static_cast<WPARAM>(code) << 16) | (static_cast<WPARAM>(control.GetDlgCtrlID()) & 0xFFFF);
        parent->SendMessage(WM_COMMAND, w, reinterpret_cast<LPARAM>(control.m_hWnd));
    }
}
void SetCursorPos(CPoint point) { g_cursor = point; }

std::unique_ptr<CWnd> MakePlainControl(const std::string& kind) {
    if (kind == "Static") return std::make_unique<CStatic>();
    if (kind == "Edit") return std::make_unique<CEdit>();
    if (kind == "Button" || kind == "Radio" || kind == "GroupBox") return std::make_unique<CButton>();
    if (kind == "DateTime") return std::make_unique<CDateTimeCtrl>();
    if (kind == "ListCtrl") return std::make_unique<CListCtrl>();
    if (kind == "Header") return std::make_unique<CHeaderCtrl>();
    if (kind == "TabCtrl") return std::make_unique<CTabCtrl>();
    if (kind == "ComboBox") return std::make_unique<CComboBox>();
    if (kind == "CheckBox") return std::make_unique<CCheckBox>();
    return std::make_unique<CWnd>();
}

void CStatic::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.SetBkMode(TRANSPARENT);
    if (GetFont()) dc.SelectObject(GetFont());
    dc.DrawText(GetWindowText(), rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

DWORD CButton::ButtonKind() const {
    DWORD const kind = GetStyle() & BS_TYPEMASK;
    if (kind != BS_PUSHBUTTON) return kind;
    if (Kind() == "CheckBox") return BS_AUTOCHECKBOX;
    if (Kind() == "Radio") return BS_AUTORADIOBUTTON;
    if (Kind() == "GroupBox") return BS_GROUPBOX;
    return kind;
}

bool CButton::IsRadio() const {
    DWORD const kind = ButtonKind();
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

void CButton::SetCheck(int check) {
    DWORD const kind = ButtonKind();
    bool const threeState = kind == BS_3STATE || kind == BS_AUTO3STATE;
    int const state = check == BST_INDETERMINATE && threeState ? BST_INDETERMINATE
                      : check != BST_UNCHECKED                 ? BST_CHECKED
                                                               : BST_UNCHECKED;
    if (state == m_nCheck) return;
    m_nCheck = state;
    Invalidate();
}

std::vector<CButton*> CButton::RadioGroup() const {
    std::vector<CButton*> group;
    CWnd* parent = GetParent();
    if (!parent || !IsRadio()) return group;
    const std::vector<CWnd*>& siblings = parent->Children();
    auto self = std::find(siblings.begin(), siblings.end(), this);
    if (self == siblings.end()) return group;
    auto first = self;
    while (first != siblings.begin() && !((*first)->GetStyle() & WS_GROUP)) --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && ((*it)->GetStyle() & WS_GROUP)) break;
        auto* button = dynamic_cast<CButton*>(*it);
        if (button && button->IsRadio()) group.push_back(button);
    }
    return group;
}

void CButton::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    COLORREF const text = IsWindowEnabled() ? RGB(0, 0, 0) : RGB(160, 160, 160);
    if (GetFont()) dc.SelectObject(GetFont());
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(text);
    DWORD const kind = ButtonKind();
    if (kind == BS_GROUPBOX) {
        CRect frame = rc;
        frame.top += 7;
        dc.Draw3dRect(frame, RGB(160, 160, 160), RGB(255, 255, 255));
        CRect caption{rc.left + 8, rc.top, rc.right - 8, rc.top + 14};
        if (!GetWindowText().empty()) {
            CRect back = caption;
            back.right = std::min(caption.right, caption.left + 7 * static_cast<int>(GetWindowText().size()) + 6);
            dc.FillSolidRect(back, RGB(240, 240, 240));
        }
        caption.left += 3;
        dc.DrawText(GetWindowText(), caption, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        return;
    }
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
        dc.FillSolidRect(rc, RGB(225, 225, 225));
        dc.Draw3dRect(rc, RGB(255, 255, 255), RGB(160, 160, 160));
        if (kind == BS_DEFPUSHBUTTON) {
            CRect inner = rc;
            inner.DeflateRect(1, 1);
            dc.Draw3dRect(inner, RGB(0, 120, 215), RGB(0, 120, 215));
        }
        dc.DrawText(GetWindowText(), rc, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
        return;
    }
    // Check boxes and radio buttons: a mark, then the caption.
    int const box = std::min(13, rc.Height());
    CRect const b{0, (rc.Height() - box) / 2, box, (rc.Height() - box) / 2 + box};
    dc.FillSolidRect(b, IsWindowEnabled() ? RGB(255, 255, 255) : RGB(230, 230, 230));
    dc.Draw3dRect(b, RGB(100, 100, 100), RGB(100, 100, 100));
    if (m_nCheck != BST_UNCHECKED) {
        CRect inner = b;
        inner.DeflateRect(IsRadio() ? 4 : 3, IsRadio() ? 4 : 3);
        dc.FillSolidRect(inner, m_nCheck == BST_INDETERMINATE ? RGB(150, 150, 150) : text);
    }
    CRect label = rc;
    label.left = box + 4;
    dc.DrawText(GetWindowText(), label, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void CButton::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {
    if (!IsWindowEnabled()) return;
    switch (ButtonKind()) {
    case BS_GROUPBOX: return;
    case BS_AUTOCHECKBOX: SetCheck(m_nCheck == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
    case BS_AUTO3STATE:
        SetCheck(m_nCheck == BST_UNCHECKED ? BST_CHECKED
                 : m_nCheck == BST_CHECKED ? BST_INDETERMINATE
                                           : BST_UNCHECKED);
        break;
    case BS_AUTORADIOBUTTON:
        for (CButton* other : RadioGroup()) other->SetCheck(other == this ? BST_CHECKED : BST_UNCHECKED);
        break;
    default: break;
    }
    NotifyParent(*this, BN_CLICKED);
}

std::string CEdit::DisplayText() const {
    std::string const text = GetWindowText();
    if (!(GetStyle() & ES_PASSWORD)) return text;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++chars) {
        if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
    }
    return std::string(chars, '*');
}

void CEdit::OnTextChanged() {
    m_nFirstLine = 0;
    // A text the program sets has no selection and the caret at its end;
    // typing puts the caret back where it typed afterwards.
    m_anchor = m_caret = GetWindowText().size();
    Invalidate();
    NotifyParent(*this, EN_CHANGE);
}

bool CEdit::IsMultiLine() const { return (GetStyle() & ES_MULTILINE) != 0; }

namespace {

// The lines of a box's text, broken at CR LF or LF.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::size_t const end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back(text.substr(at, end - at));
    }
    lines.push_back(text.substr(at));
    return lines;
}

// The bytes of the character at byte i of a code page 936 text (2 for a
// double-byte one), and where the character before or after byte at begins
// or ends: a double-byte character is stepped over whole.
std::size_t CharLength(const std::string& text, std::size_t i) {
    return CEdit::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

std::size_t CharBefore(const std::string& text, std::size_t at) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < at && i < text.size(); i += CharLength(text, i)) last = i;
    return last;
}

std::size_t CharAfter(const std::string& text, std::size_t at) {
    std::size_t i = 0;
    while (i <= at && i < text.size()) i += CharLength(text, i);
    return std::min(i, text.size());
}

int LineHeight(const CFont* font) {
    int const h = font ? std::abs(font->Spec().height) : 0;
    return h > 0 ? h + 2 : 16;
}

}  // namespace

int CEdit::GetLineCount() const { return static_cast<int>(TextLines(GetWindowText()).size()); }

int CEdit::VisibleLines() const {
    CRect rc;
    GetClientRect(&rc);
    return std::max(1, rc.Height() / LineHeight(GetFont()));
}

void CEdit::LineScroll(int lines) {
    if (!IsMultiLine()) return;
    int const last = std::max(0, GetLineCount() - VisibleLines());
    int const first = std::clamp(m_nFirstLine + lines, 0, last);
    if (first == m_nFirstLine) return;
    m_nFirstLine = first;
    Invalidate();
}

void CEdit::SetSel(int start, int end) {
    std::size_t const size = GetWindowText().size();
    if (start < 0) {
        m_anchor = m_caret = size;
    } else {
        m_caret = end < 0 ? size : std::min<std::size_t>(static_cast<std::size_t>(end), size);
        m_anchor = std::min<std::size_t>(static_cast<std::size_t>(start), m_caret);
    }
    Invalidate();
}

void CEdit::GetSel(int& start, int& end) const {
    start = static_cast<int>(SelStart());
    end = static_cast<int>(SelEnd());
}

LRESULT CEdit::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEWHEEL:
        if (!IsMultiLine()) break;
        {
            // Three lines a notch; a turn away from the operator scrolls down.
            auto const delta = static_cast<short>((wParam >> 16) & 0xFFFF);
            LineScroll(-3 * delta / WHEEL_DELTA);
        }
        return 0;
    case EM_SETSEL: SetSel(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
    case WM_LBUTTONDBLCLK:
        SetFocus();
        SetSel(0, -1);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The caret and the selection show only in the box with the focus.
        Invalidate();
        break;
    default: break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

void CEdit::MoveCaret(UINT key, bool extend) {
    std::string const text = GetWindowText();
    std::size_t const caret = std::min(m_caret, text.size());
    std::size_t to = caret;
    switch (key) {
    case VK_HOME: to = 0; break;
    case VK_END: to = text.size(); break;
    case VK_LEFT:
        // A selection given up from its left end, as the system's box does.
        to = !extend && m_anchor != m_caret ? SelStart() : CharBefore(text, caret);
        break;
    case VK_RIGHT: to = !extend && m_anchor != m_caret ? SelEnd() : CharAfter(text, caret); break;
    default: return;
    }
    m_caret = to;
    if (!extend) m_anchor = to;
    m_nPendingLead = -1;
    m_bTrailRefused = false;
    Invalidate();
}

void CEdit::DeleteSelectionOr(bool forward) {
    if ((GetStyle() & ES_READONLY) || !IsWindowEnabled()) return;
    std::string text = GetWindowText();
    std::size_t start = std::min(SelStart(), text.size());
    std::size_t end = std::min(SelEnd(), text.size());
    if (start == end) {
        // Without a selection the character after (Delete) or before
        // (Backspace) the caret goes, whole.
        if (forward) {
            end = CharAfter(text, start);
        } else {
            start = CharBefore(text, start);
        }
    }
    if (start == end) return;
    text.erase(start, end - start);
    SetWindowText(text);
    m_anchor = m_caret = start;
}

void CEdit::OnKeyDown(UINT nChar, UINT repCnt, UINT flags) {
    // A locked (disabled) box neither moves a caret nor deletes.
    if (!IsWindowEnabled()) {
        CWnd::OnKeyDown(nChar, repCnt, flags);
        return;
    }
    if (!IsMultiLine()) {
        switch (nChar) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: MoveCaret(nChar, IsShiftHeld()); break;
        case VK_DELETE: DeleteSelectionOr(true); break;
        default: CWnd::OnKeyDown(nChar, repCnt, flags); break;
        }
        return;
    }
    int const page = VisibleLines();
    switch (nChar) {
    case VK_UP: LineScroll(-1); break;
    case VK_DOWN: LineScroll(1); break;
    case VK_PRIOR: LineScroll(-page); break;
    case VK_NEXT: LineScroll(page); break;
    case VK_HOME: LineScroll(-GetLineCount()); break;
    case VK_END: LineScroll(GetLineCount()); break;
    default: CWnd::OnKeyDown(nChar, repCnt, flags); break;
    }
}

void CEdit::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    // A disabled edit shows the dialog face, as the system's edit does.
    COLORREF const face = IsWindowEnabled() ? RGB(255, 255, 255) : RGB(240, 240, 240);
    dc.SetBkColor(face);
    // The parent reflects the colour request to the control that may answer it.
    auto* brush = reinterpret_cast<CBrush*>(
        GetParent() ? GetParent()->RouteWindowMessage(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(&dc),
                                                      reinterpret_cast<LPARAM>(m_hWnd))
                    : 0);
    if (brush) {
        dc.FillRect(rc, brush);
    } else {
        dc.FillSolidRect(rc, face);
        dc.SetBkColor(face);
    }
    if (GetFont()) dc.SelectObject(GetFont());
    if (!IsWindowEnabled()) dc.SetTextColor(RGB(120, 120, 120));
    dc.SetBkMode(OPAQUE);
    CRect text = rc;
    text.left += 2;
    std::string const shown = DisplayText();
    if (IsMultiLine()) {
        std::vector<std::string> const lines = TextLines(shown);
        int const height = LineHeight(GetFont());
        for (std::size_t i = static_cast<std::size_t>(m_nFirstLine); i < lines.size() && text.top < rc.bottom; ++i) {
            dc.DrawText(lines[i], {text.left, text.top, text.right, text.top + height}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            text.top += height;
        }
        return;
    }
    dc.DrawText(shown, text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // A locked box shows no caret, as it takes no keys.
    if (GetFocus() != this || !IsWindowEnabled()) return;
    // The caret, or the selection over the text in the system's highlight
    // colours; a masked text is measured by its characters.
    std::string const all = GetWindowText();
    auto shownPrefix = [&](std::size_t bytes) {
        if (!(GetStyle() & ES_PASSWORD)) return shown.substr(0, bytes);
        std::size_t chars = 0;
        for (std::size_t i = 0; i < bytes && i < all.size(); ++i, ++chars)
            if (IsLeadByte(static_cast<unsigned char>(all[i])) && i + 1 < bytes) ++i;
        return shown.substr(0, chars);
    };
    std::string const before = shownPrefix(SelStart());
    int const left = std::min<int>(text.right - 1, text.left + dc.GetTextExtent(before).cx);
    if (m_anchor == m_caret) {
        int const height = std::min(rc.Height() - 4, LineHeight(GetFont()));
        int const top = rc.top + (rc.Height() - height) / 2;
        dc.FillSolidRect({left, top, left + 1, top + height}, RGB(0, 0, 0));
        return;
    }
    std::string const upTo = shownPrefix(SelEnd());
    CRect mark = text;
    mark.left = left;
    mark.right = std::min<int>(text.right, text.left + dc.GetTextExtent(upTo).cx);
    dc.FillSolidRect(mark, RGB(0, 120, 215));
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(upTo.substr(before.size()), mark, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void CEdit::Paste() {
    if ((GetStyle() & ES_READONLY) || !IsWindowEnabled()) return;
    m_nPendingLead = -1;
    m_bTrailRefused = false;
    // A box of one line takes the clipboard's first line; other control
    // characters are no text of a box.
    std::string clip = GetClipboardText();
    if (!IsMultiLine()) clip = clip.substr(0, clip.find_first_of("\r\n"));
    std::string pasted;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        auto const c = static_cast<unsigned char>(clip[i]);
        if (IsLeadByte(c) && i + 1 < clip.size()) {
            pasted.append(clip, i++, 2);
        } else if (!IsLeadByte(c) && (c >= 0x20 || (IsMultiLine() && (c == '\r' || c == '\n'))) && c != 0x7F) {
            pasted.push_back(static_cast<char>(c));
        }
    }
    std::string text = GetWindowText();
    std::size_t const start = std::min(SelStart(), text.size());
    std::size_t const end = std::min(SelEnd(), text.size());
    // What fits of it, in whole characters, as the system's box pastes.
    std::size_t const kept = text.size() - (end - start);
    std::size_t const room = m_nLimit > static_cast<int>(kept) ? static_cast<std::size_t>(m_nLimit) - kept : 0;
    std::size_t fits = 0;
    while (fits < pasted.size()) {
        std::size_t const next = fits + (IsLeadByte(static_cast<unsigned char>(pasted[fits])) ? 2 : 1);
        if (next > room) break;
        fits = next;
    }
    if (fits == 0) return;
    text.replace(start, end - start, pasted.substr(0, fits));
    SetWindowText(text);
    m_anchor = m_caret = start + fits;
}

void CEdit::OnChar(UINT nChar, UINT /*repCnt*/, UINT /*flags*/) {
    constexpr UINT kSelectAll = 0x01;  // ctrl+A
    constexpr UINT kPaste = 0x16;      // ctrl+V
    if (nChar == kSelectAll) {
        SetSel(0, -1);
        return;
    }
    if (nChar == kPaste) {
        Paste();
        return;
    }
    if (nChar == VK_BACK) {
        DeleteSelectionOr(false);
        return;
    }
    // Return, Tab, Escape and the other control keys type nothing.
    if (nChar < 0x20 || nChar == 0x7F) return;
    if ((GetStyle() & ES_READONLY) || !IsWindowEnabled()) return;
    std::string text = GetWindowText();
    std::size_t const start = std::min(SelStart(), text.size());
    std::size_t const end = std::min(SelEnd(), text.size());
    std::string typed;
    if (m_bTrailRefused) {
        // The second half of a character refused whole is not a character of its own.
        m_bTrailRefused = false;
        return;
    }
    if (m_nPendingLead >= 0) {
        typed = {static_cast<char>(m_nPendingLead), static_cast<char>(nChar & 0xFF)};
        m_nPendingLead = -1;
    } else if (IsLeadByte(static_cast<unsigned char>(nChar & 0xFF))) {
        // Refused at once when even the whole character would not fit.
        if (static_cast<int>(text.size() - (end - start)) + 2 <= m_nLimit)
            m_nPendingLead = static_cast<int>(nChar & 0xFF);
        else
            m_bTrailRefused = true;
        return;
    } else {
        typed.push_back(static_cast<char>(nChar & 0xFF));
    }
    // What is typed replaces the selection, within the limit.
    if (static_cast<int>(text.size() - (end - start) + typed.size()) > m_nLimit) return;
    text.replace(start, end - start, typed);
    SetWindowText(text);
    m_anchor = m_caret = start + typed.size();
}

void CEdit::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {
    if (!IsWindowEnabled()) return;
    SetFocus();
    SetSel(-1, -1);
}

bool CHeaderCtrl::GetItemRect(int index, CRect* rect) const {
    if (index < 0 || index >= GetItemCount()) return false;
    CRect client;
    GetClientRect(&client);
    int x = 0;
    for (int i = 0; i < index; ++i) x += m_items[static_cast<std::size_t>(i)].width;
    *rect = {x, 0, x + m_items[static_cast<std::size_t>(index)].width, client.Height()};
    return true;
}

std::string CHeaderCtrl::GetItemText(int index) const {
    const HeaderItem* item = Item(index);
    if (!item) return {};
    return item->text.substr(0, 255);
}

void CHeaderCtrl::InsertItem(int index, const HeaderItem& item) {
    index = std::clamp(index, 0, GetItemCount());
    m_items.insert(m_items.begin() + index, item);
    Invalidate();
}

void CHeaderCtrl::DeleteItem(int index) {
    if (index < 0 || index >= GetItemCount()) return;
    m_items.erase(m_items.begin() + index);
    Invalidate();
}

const HeaderItem* CHeaderCtrl::Item(int index) const {
    if (index < 0 || index >= GetItemCount()) return nullptr;
    return &m_items[static_cast<std::size_t>(index)];
}

LRESULT CHeaderCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == HDM_LAYOUT) {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        if (!layout || !layout->prc || !layout->pwpos) return FALSE;
        CRect& rc = *layout->prc;
        *layout->pwpos = {rc.left, rc.top, rc.Width(), m_nDefaultHeight};
        rc.top += m_nDefaultHeight;
        return TRUE;
    }
    return CWnd::DefWindowProc(msg, wParam, lParam);
}

void CHeaderCtrl::OnPaint() {
    CPaintDC dc(this);
    for (int i = 0; i < GetItemCount(); ++i) {
        CRect rc;
        GetItemRect(i, &rc);
        dc.FillSolidRect(rc, RGB(240, 240, 240));
        dc.Draw3dRect(rc, RGB(255, 255, 255), RGB(160, 160, 160));
        dc.SetBkMode(TRANSPARENT);
        dc.DrawText(GetItemText(i), rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    }
}

CListCtrl::CListCtrl() = default;
CListCtrl::~CListCtrl() {
    if (m_hWnd) DestroyWindow();
}

LRESULT CListCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE && !GetHeaderCtrl()) {
        m_plainHeader = std::make_unique<CHeaderCtrl>();
        CRect client;
        GetClientRect(&client);
        m_plainHeader->Create("Header", "", WS_CHILD | WS_VISIBLE, {0, 0, client.Width(), 20}, this, 0);
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
    for (CWnd* child : Children()) {
        if (child->Kind() == "Header") return dynamic_cast<CHeaderCtrl*>(child);
    }
    return nullptr;
}

int CListCtrl::InsertColumn(int col, const std::string& text, int fmt, int width) {
    col = std::clamp(col, 0, GetColumnCount());
    HeaderItem const item{text, width, fmt};
    m_columns.insert(m_columns.begin() + col, item);
    for (Row& r : m_rows) {
        if (static_cast<std::size_t>(col) <= r.cells.size()) r.cells.insert(r.cells.begin() + col, std::string());
    }
    if (CHeaderCtrl* h = GetHeaderCtrl()) h->InsertItem(col, item);
    Invalidate();
    return col;
}

const HeaderItem* CListCtrl::Column(int col) const {
    if (col < 0 || col >= GetColumnCount()) return nullptr;
    return &m_columns[static_cast<std::size_t>(col)];
}

int CListCtrl::InsertItem(int row, const std::string& text) {
    row = std::clamp(row, 0, GetItemCount());
    Row r;
    r.cells.assign(static_cast<std::size_t>(std::max(1, GetColumnCount())), std::string());
    r.cells[0] = text;
    m_rows.insert(m_rows.begin() + row, std::move(r));
    Invalidate();
    return row;
}

bool CListCtrl::SetItemText(int row, int col, const std::string& text) {
    if (row < 0 || row >= GetItemCount() || col < 0) return false;
    auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
    if (static_cast<std::size_t>(col) >= cells.size()) cells.resize(static_cast<std::size_t>(col) + 1);
    cells[static_cast<std::size_t>(col)] = text;
    Invalidate();
    return true;
}

std::string CListCtrl::GetItemText(int row, int col) const {
    if (row < 0 || row >= GetItemCount() || col < 0) return {};
    const auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
    return static_cast<std::size_t>(col) < cells.size() ? cells[static_cast<std::size_t>(col)] : std::string();
}

bool CListCtrl::DeleteAllItems() {
    m_rows.clear();
    Invalidate();
    return true;
}

void CListCtrl::SetItemSelected(int row, bool selected) {
    if (row < 0 || row >= GetItemCount()) return;
    m_rows[static_cast<std::size_t>(row)].selected = selected;
    Invalidate();
}

std::vector<int> CListCtrl::GetSelectedRows() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].selected) out.push_back(static_cast<int>(i));
    }
    return out;
}

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
    DWORD const old = m_exStyle;
    m_exStyle = style;
    return old;
}

int CListCtrl::LayoutHeader() {
    CRect rc;
    GetClientRect(&rc);
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header) return rc.top;
    WINDOWPOS pos;
    HDLAYOUT layout{&rc, &pos};
    header->RouteWindowMessage(HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    CRect const want{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    CRect now;
    header->GetWindowRect(&now);
    if (!(now == want)) header->MoveWindow(want, false);
    if (GetStyle() & LVS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mis{static_cast<UINT>(m_nLayoutRowHeight)};
        MeasureItem(&mis);
        m_nLayoutRowHeight = static_cast<int>(mis.itemHeight);
    }
    return rc.top;
}

bool CListCtrl::GetSubItemRect(int row, int col, int /*area*/, CRect& rect) {
    if (row < 0 || row >= GetItemCount() || col < 0 || col >= GetColumnCount()) return false;
    int const top = LayoutHeader() + row * m_nLayoutRowHeight;
    int x = 0;
    for (int i = 0; i < col; ++i) x += m_columns[static_cast<std::size_t>(i)].width;
    rect = {x, top, x + m_columns[static_cast<std::size_t>(col)].width, top + m_nLayoutRowHeight};
    return true;
}

void CListCtrl::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    int const top = LayoutHeader();
    dc.FillSolidRect({client.left, top, client.right, client.bottom}, RGB(255, 255, 255));
    bool const ownerDraw = (GetStyle() & LVS_OWNERDRAWFIXED) != 0;
    for (int row = 0; row < GetItemCount(); ++row) {
        CRect rowRect{client.left, top + row * m_nLayoutRowHeight, client.right, top + (row + 1) * m_nLayoutRowHeight};
        // Rows below the list's bottom are out of view (the canvas does not
        // clip them): a long list must not paint over its neighbours.
        if (rowRect.bottom > client.bottom) break;
        bool const selected = m_rows[static_cast<std::size_t>(row)].selected;
        if (ownerDraw) {
            DRAWITEMSTRUCT dis{static_cast<UINT>(row), selected ? ODS_SELECTED : 0u, &dc, rowRect};
            DrawItem(&dis);
            continue;
        }
        if (selected) dc.FillSolidRect(rowRect, RGB(0, 120, 215));
        dc.SetTextColor(selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
        dc.SetBkMode(TRANSPARENT);
        for (int col = 0; col < GetColumnCount(); ++col) {
            CRect cell;
            GetSubItemRect(row, col, LVIR_LABEL, cell);
            dc.DrawText(GetItemText(row, col), cell, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
}

void CListCtrl::OnKeyDown(UINT nChar, UINT /*repCnt*/, UINT /*flags*/) {
    std::vector<int> const sel = GetSelectedRows();
    int const current = sel.empty() ? -1 : sel.back();
    int next = current;
    if (nChar == VK_DOWN) next = std::min(current + 1, GetItemCount() - 1);
    if (nChar == VK_UP) next = std::max(current - 1, 0);
    if (next == current || next < 0) return;
    for (Row& r : m_rows) r.selected = false;
    SetItemSelected(next, true);
}

void CListCtrl::OnRButtonDown(UINT /*flags*/, CPoint point) {
    CRect rc;
    GetWindowRect(&rc);
    SetCursorPos({rc.left + point.x, rc.top + point.y});
    NMHDR hdr{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), NM_RCLICK};
    if (GetParent()) {
        GetParent()->RouteWindowMessage(WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&hdr));
    }
}

bool CMenu::AppendMenu(UINT /*flags*/, UINT id, const std::string& text) {
    m_request.items.push_back({id, text});
    return true;
}

void CMenu::SetBackground(COLORREF color) {
    m_request.background = color;
    m_request.hasBackground = true;
}

bool CMenu::TrackPopupMenu(UINT /*flags*/, int x, int y, CWnd* owner) {
    IBackend* backend = Backend();
    if (!backend) return false;
    m_request.at = {x, y};
    UINT const cmd = backend->TrackPopupMenu(m_request, owner);
    if (cmd != 0 && owner) owner->RouteWindowMessage(WM_COMMAND, cmd, 0);
    return true;
}

}  // namespace ui
