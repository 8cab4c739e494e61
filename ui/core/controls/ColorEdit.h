// Edit boxes of the operator program: one with its own colours and font, and
// the borderless in-place box laid over a port tile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/core/Controls.h"

namespace ui {

class CColorEdit : public CEdit {
public:
    COLORREF m_crText = RGB(0, 0, 0);
    COLORREF m_crBack = RGB(240, 240, 240);  // behind the characters only
    CBrush m_brush;                          // the control's background, made once
    std::unique_ptr<CFont> m_pFont;

    // Replaces the box's font by "Arial" of the given size and redraws.
    void SetTextFont(int width, int height, int weight);

protected:
    BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// The Enter notice of CHideEdit to its owner: wParam the item, lParam the
// text (const char*, valid only during the call).
constexpr UINT WM_HIDE_EDIT_ENTER = 0x86F;

class CHideEdit : public CEdit {
public:
    std::uint32_t m_nCurBytes = 0;
    std::uint32_t m_nMaxBytes = 0;
    std::int32_t m_nItem = 0;
    CWnd* m_pOwner = nullptr;

    BOOL PreTranslateMessage(MSG* msg) override;

    // The lead-byte-pending flag that all boxes of the process share.
    static bool LeadBytePending();
    static void ResetLeadBytePending();

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnChar(UINT nChar, UINT repCnt, UINT flags) override;
};

}  // namespace ui
