/*
 * Implements two report lists and the header control that one of them paints itself. The first
 * list draws its rows as bare text at a fixed height. The second finds its cells by column title,
 * so callers and the copy command do not depend on column positions. Both attach their header
 * object to the existing header window while being subclassed. The painted header redraws columns
 * from its own titles and alignments, both on paint and directly on mouse moves. A right click
 * leads through the popup menu to the clipboard, and destruction writes the column layout to the
 * profile.
 */
#include "ui/core/controls/MPListCtrl.h"

#include <algorithm>
#include <cstdio>

#include "common/LeBytes.h"
#include "ui/core/App.h"

namespace ui {

const char* const kCopyMenuText = "\xB8\xB4\xD6\xC6";

void CMPListCtrl::PreSubclassWindow() {
    // This style makes the list ask for the row height and hand over the drawing of each row,
    // which MeasureItem and DrawItem answer.
    ModifyStyle(0, LVS_OWNERDRAWFIXED);
    CListCtrl::PreSubclassWindow();
    if (CHeaderCtrl* h = GetHeaderCtrl()) m_header.SubclassWindow(h->m_hWnd);
}

void CMPListCtrl::MeasureItem(MEASUREITEMSTRUCT* mis) {
    // A height of zero or less leaves the proposed row height as it is.
    if (m_nRowHeight > 0) mis->itemHeight = static_cast<UINT>(m_nRowHeight);
}

void CMPListCtrl::DrawItem(DRAWITEMSTRUCT* dis) {
    CHeaderCtrl* header = GetHeaderCtrl();
    int const columns = header ? header->GetItemCount() : 0;
    int const row = static_cast<int>(dis->itemID);
    for (int col = 0; col < columns; ++col) {
        CRect rc;
        // A column whose rectangle cannot be had is skipped; the others are still drawn.
        if (!GetSubItemRect(row, col, LVIR_LABEL, rc)) continue;
        rc.left += 5;
        rc.right -= 1;
        dis->pDC->DrawText(GetItemText(row, col), rc, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    }
}

CHeaderCtrlCl::CHeaderCtrlCl() {
    OnMessage(HDM_LAYOUT, [this](WPARAM, LPARAM lParam) -> LRESULT {
        // The default handling has to run first, because it fills in the position and rectangle
        // that are adjusted below.
        LRESULT const r = Default();
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        if (layout && layout->pwpos && layout->prc) {
            // With the scale 1.2 a header 20 pixels high becomes 24, the fraction being cut off.
            // The list's area must then start at that same height, or the first row would lie
            // partly under the header.
            layout->pwpos->cy = static_cast<int>(static_cast<float>(layout->pwpos->cy) * m_fHeightScale);
            layout->prc->top = layout->pwpos->cy;
        }
        return r;
    });
}

void CHeaderCtrlCl::DrawEdge(CDC& dc, const CRect& rc) {
    CPen pen(PS_SOLID, 1, kEdge);
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(rc.right, rc.top);
    dc.LineTo(rc.right, rc.bottom);
    dc.SelectObject(old);
}

// Fills line by line, taking step off each colour part after every line and stopping at 0. Step 0
// gives a flat colour; step 5 turns 130, 209, 230 into 125, 204, 225 on the second line.
void CHeaderCtrlCl::FillGradient(CDC& dc, const CRect& rc, int step) {
    int r = m_nColorR, g = m_nColorG, b = m_nColorB;
    for (int y = rc.top; y < rc.bottom; ++y) {
        dc.FillSolidRect({rc.left, y, rc.right, y + 1}, RGB(r, g, b));
        r = std::max(0, r - step);
        g = std::max(0, g - step);
        b = std::max(0, b - step);
    }
}

void CHeaderCtrlCl::DrawColumn(CDC& dc, int index, int step) {
    CRect rc;
    if (!GetItemRect(index, &rc)) return;
    // The previous column's edge is drawn at its right bound, which is this column's left, so the
    // fill starts one pixel later and leaves that line standing.
    rc.left += 1;
    FillGradient(dc, rc, step);
    CPen pen(PS_SOLID, 1, kEdge);
    CPen* oldPen = dc.SelectObject(&pen);
    dc.MoveTo(rc.left, rc.bottom - 1);
    dc.LineTo(rc.right, rc.bottom - 1);
    dc.SelectObject(oldPen);

    std::size_t const i = static_cast<std::size_t>(index);
    std::string const title = i < m_astrTitles.size() ? m_astrTitles[i] : std::string();
    // A column without an alignment character is centred, and one without a title is drawn blank.
    char const align = i < m_strAlign.size() ? m_strAlign[i] : '1';
    UINT format = DT_SINGLELINE;
    if (align == '0') {
        format |= DT_LEFT;
        rc.left += 3;
    } else if (align == '2') {
        format |= DT_RIGHT;
        rc.right -= 3;
    } else {
        format |= DT_CENTER;
    }
    // Centred on the character height (the font height is given negative).
    int const charHeight = m_nFontHeight < 0 ? -m_nFontHeight : m_nFontHeight;
    // The format has no vertical centring, so the top is moved instead: in a height of 24 with
    // font height -12 the text starts 6 pixels down.
    rc.top += (rc.Height() - charHeight) / 2;
    CFont font;
    font.CreateFont(m_nFontHeight, 0, 0, 0, FW_THIN, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "Tahoma");
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    COLORREF const oldText = dc.SetTextColor(m_crTitleText);
    dc.DrawText(title, rc, format);
    dc.SetTextColor(oldText);
    dc.SelectObject(oldFont);
}

void CHeaderCtrlCl::OnPaint() {
    CPaintDC dc(this);
    CRect last{};
    for (int i = 0; i < GetItemCount(); ++i) {
        // After the loop this still holds the last column's rectangle, from which the rest of the
        // header is filled.
        GetItemRect(i, &last);
        DrawEdge(dc, last);
        DrawColumn(dc, i, m_nGradientStep);
    }
    CRect client;
    GetClientRect(&client);
    // With no columns, a right bound of -1 makes the fill below start at 0 and cover the whole
    // width.
    if (GetItemCount() == 0) last = {-1, client.top, -1, client.bottom};
    FillGradient(dc, {last.right + 1, last.top, client.right, last.bottom}, m_nGradientStep);
}

void CHeaderCtrlCl::OnMouseMove(UINT flags, CPoint point) {
    // Leave tracking is requested once per visit; OnMouseLeave clears the flag so that the next
    // move requests it again. Without tracking no column is highlighted, since nothing would tell
    // when to take the highlight away.
    if (!m_bTracking) {
        IBackend* backend = Backend();
        if (!backend || !backend->TrackMouseLeave(*this)) {
            Default();
            return;
        }
        m_bTracking = 1;
    }
    int const previous = m_nHotItem;
    bool inside = false;
    {
        CClientDC dc(this);
        for (int i = 0; i < GetItemCount(); ++i) {
            CRect rc;
            GetItemRect(i, &rc);
            DrawEdge(dc, rc);
            // Both bounds are excluded, so no column is hot while the pointer is on a dividing
            // line.
            if (point.x > rc.left && point.x < rc.right) {
                // The hot column differs only by its steeper gradient: with the default step of 0
                // it darkens by 5 a line while the others stay flat.
                DrawColumn(dc, i, m_nGradientStep + 5);
                m_nHotItem = i;
                inside = true;
            } else if (i == previous) {
                // The column that was hot before this move gets its plain look back.
                DrawColumn(dc, i, m_nGradientStep);
            }
        }
    }
    if (!inside) m_nHotItem = -1;
    (void)flags;
    Default();
}

void CHeaderCtrlCl::OnMouseLeave() {
    m_bTracking = 0;
    if (m_nHotItem >= 0) {
        CClientDC dc(this);
        DrawColumn(dc, m_nHotItem, m_nGradientStep);
    }
    Default();
}

// The popup menu names this list as its owner, so choosing the copy entry arrives here as a
// command.
CListCtrlExClWH::CListCtrlExClWH() { OnCommandId(ID_COPY_ROWS, [this] { CopySelectedRows(); }); }

void CListCtrlExClWH::PreSubclassWindow() {
    CListCtrl::PreSubclassWindow();
    if (CHeaderCtrl* h = GetHeaderCtrl()) m_headerCtrl.SubclassWindow(h->m_hWnd);
}

// Returns the first match when titles repeat, and -1 when there is no header or no such title.
int CListCtrlExClWH::FindColumnByTitle(const std::string& title) const {
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header) return -1;
    for (int i = 0; i < header->GetItemCount(); ++i) {
        if (header->GetItemText(i) == title) return i;
    }
    return -1;
}

// An unknown title is ignored without notice.
void CListCtrlExClWH::SetItemTextByColumn(int row, const std::string& title, const std::string& text) {
    int const col = FindColumnByTitle(title);
    if (col >= 0) SetItemText(row, col, text);
}

// An unknown title reads as an empty string, which the caller cannot tell from an empty cell.
std::string CListCtrlExClWH::GetItemTextByColumn(int row, const std::string& title) const {
    int const col = FindColumnByTitle(title);
    return col >= 0 ? GetItemText(row, col) : std::string();
}

bool CListCtrlExClWH::DeleteAllItems() { return CListCtrl::DeleteAllItems(); }

BOOL CListCtrlExClWH::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    // The message is tested before the header is read, because lParam points to a notice header
    // only for WM_NOTIFY.
    if (msg != WM_NOTIFY || !hdr || hdr->code != NM_RCLICK || !m_bCopyMenu) {
        return CListCtrl::OnChildNotify(msg, wParam, lParam, result);
    }
    *result = 0;
    // With no row selected the click counts as handled, but no menu appears.
    if (GetSelectedRows().empty()) return TRUE;
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, ID_COPY_ROWS, kCopyMenuText);
    menu.SetBackground(RGB(206, 230, 240));
    CPoint const at = GetCursorPos();
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
    return TRUE;
}

void CListCtrlExClWH::OnKeyDown(UINT nChar, UINT repCnt, UINT flags) {
    // The list neither moves its selection nor scrolls on these keys.
    if (nChar == VK_TAB || nChar == VK_LEFT || nChar == VK_RIGHT || nChar == VK_UP || nChar == VK_DOWN) return;
    CListCtrl::OnKeyDown(nChar, repCnt, flags);
}

void CListCtrlExClWH::CopySelectedRows() {
    CHeaderCtrl* header = GetHeaderCtrl();
    int const columns = header ? header->GetItemCount() : 0;
    std::string text;
    for (int row : GetSelectedRows()) {
        if (row < 0 || row >= GetItemCount()) continue;
        for (int i = 0; i < columns; ++i) {
            std::size_t const k = static_cast<std::size_t>(i);
            // The header gives the number of cells and m_astrColumns their order. A title the
            // header lacks, or a position past the end of the titles, yields an empty cell, so the
            // columns stay aligned.
            if (k < m_astrColumns.size()) text += GetItemTextByColumn(row, m_astrColumns[k]);
            text += '\t';
        }
        // Only the one tab after the last cell goes, so an empty last cell keeps its separator.
        // Two rows of two cells become "a\tb\nc\td" once the final line feed is dropped too.
        if (!text.empty() && text.back() == '\t') text.pop_back();
        text += '\n';
    }
    if (!text.empty()) text.pop_back();
    // When the clipboard cannot be opened its content is left alone, and there is nothing to
    // close.
    if (!OpenClipboard(this)) {
        AfxMessageBox("Please close another program and try once again", MB_OK);
        return;
    }
    EmptyClipboard();
    SetClipboardText(text);
    CloseClipboard();
}

// Writes one section for the list and one per title under it, for example LIST5 and
// LIST5\column:0. A title missing from the header is saved as not visible, with format and width
// 0.
void CListCtrlExClWH::SaveLayout() {
    CProfile const profile = AppProfile();
    char section[64];
    std::snprintf(section, sizeof section, "LIST%d", GetDlgCtrlID());
    profile.WriteInt(section, "columncount", static_cast<int>(m_astrColumns.size()));
    for (std::size_t i = 0; i < m_astrColumns.size(); ++i) {
        std::snprintf(section, sizeof section, "LIST%d\\column:%d", GetDlgCtrlID(), static_cast<int>(i));
        int const col = FindColumnByTitle(m_astrColumns[i]);
        const HeaderItem* item = col >= 0 ? Column(col) : nullptr;
        profile.WriteInt(section, "IsVisible", col >= 0 ? 1 : 0);
        // The column description in its 32-bit layout: mask (format, width,
        // text), format, width, the text address (0: no address leaves the
        // process), text capacity, then six fields left 0.
        std::vector<std::uint8_t> coldata(44, 0);
        // Five fields of 4 bytes and the six left at 0 make up the 44 bytes; offset 12, the
        // address, is passed over.
        LeStore32(coldata.data(), 0, 7);
        LeStore32(coldata.data(), 4, static_cast<std::uint32_t>(item ? item->fmt : 0));
        LeStore32(coldata.data(), 8, static_cast<std::uint32_t>(item ? item->width : 0));
        LeStore32(coldata.data(), 16, 260);
        profile.WriteBinary(section, "coldata", coldata);
        profile.WriteString(section, "Text", m_astrColumns[i]);
    }
}

void CListCtrlExClWH::OnDestroy() {
    // Saving reads the header's columns, so it comes before the base class handles the
    // destruction.
    SaveLayout();
    CListCtrl::OnDestroy();
}

}  // namespace ui
