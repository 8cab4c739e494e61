/*
 * Colours an edit box by answering the WM_CTLCOLOREDIT its parent reflects, and runs an in-place
 * edit that limits its text by bytes, with two-byte characters counted whole, and sends the text
 * to its owner on Return.
 */
#include "ui/core/controls/ColorEdit.h"

namespace ui {
namespace {

// Shared by all CHideEdit objects: true between the two halves of a two-byte character.
bool g_leadPending = false;

}  // namespace

void CColorEdit::SetTextFont(int width, int height, int weight) {
    auto font = std::make_unique<CFont>();
    font->CreateFont(height, width, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "Arial");
    m_pFont = std::move(font);
    // Must follow the move, which frees the font the window still points to.
    SetFont(m_pFont.get(), true);
}

BOOL CColorEdit::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg != WM_CTLCOLOREDIT) return CEdit::OnChildNotify(msg, wParam, lParam, result);
    auto* dc = reinterpret_cast<CDC*>(wParam);
    dc->SetTextColor(m_crText);
    dc->SetBkColor(m_crBack);
    if (!m_brush.IsCreated()) m_brush.CreateSolidBrush(RGB(240, 240, 240));
    *result = reinterpret_cast<LRESULT>(&m_brush);
    return TRUE;
}

bool CHideEdit::LeadBytePending() { return g_leadPending; }
void CHideEdit::ResetLeadBytePending() { g_leadPending = false; }

void CHideEdit::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {
    // Focus only: the click does not reach the edit, so the caret stays.
    SetFocus();
}

void CHideEdit::OnChar(UINT nChar, UINT repCnt, UINT flags) {
    CWnd* focus = GetFocus();
    std::string text = focus ? focus->GetWindowText() : std::string();
    if (text.size() > 1023) text.resize(1023);
    if (nChar == VK_BACK) {
        CEdit::OnChar(nChar, repCnt, flags);
        return;
    }
    if (nChar == VK_RETURN) ShowWindow(SW_HIDE);

    std::uint32_t len = 0;
    // A lead byte and its follower count as 2, so a pair and one letter give 3.
    for (std::size_t i = 0; i < text.size(); ++i, ++len) {
        if (IsLeadByte(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++len;
        }
    }
    m_nCurBytes = len;
    if (len > m_nMaxBytes - 1) return;
    if (g_leadPending) m_nCurBytes = ++len;  // the pending lead byte is not in the text yet
    if (nChar >= 0xA2 && nChar <= 0xFD) {
        // A first half needs room for both: with a limit of 10 it is refused at 9 bytes but
        // accepted at 8, where the second half then counts 9 and passes.
        if ((!g_leadPending && len > m_nMaxBytes - 2) || (g_leadPending && len > m_nMaxBytes - 1)) return;
        g_leadPending = !g_leadPending;
        CEdit::OnChar(nChar, repCnt, flags);
        return;
    }
    g_leadPending = false;
    CEdit::OnChar(nChar, repCnt, flags);
}

BOOL CHideEdit::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_LBUTTONDOWN) {
        SetFocus();
        return FALSE;
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        std::string const text = GetWindowText();
        if (m_pOwner) {
            // The pointer is to a local copy, valid only during this call; an owner that keeps the
            // text must copy it.
            m_pOwner->SendMessage(WM_HIDE_EDIT_ENTER, static_cast<WPARAM>(m_nItem),
                                  reinterpret_cast<LPARAM>(text.c_str()));
        }
        ShowWindow(SW_HIDE);
        return FALSE;
    }
    return CEdit::PreTranslateMessage(msg);
}

}  // namespace ui
