/*
 * Paints a push button from its attributes, layer by layer: face, border, focus rectangle, then
 * the caption on top.
 */
#include "ui/core/controls/MFCButton.h"

namespace ui {

void CMFCButton::SetFaceColor(COLORREF color, bool redraw) {
    m_faceColor = color;
    m_bFaceColor = true;
    if (redraw) Invalidate();
}

void CMFCButton::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    // A transparent button skips the fill, so its face colour has no effect on the painting.
    if (!m_bTransparent) dc.FillSolidRect(rc, m_faceColor);
    if (m_nFlatStyle != BUTTONSTYLE_NOBORDERS) dc.Draw3dRect(rc, RGB(255, 255, 255), RGB(110, 110, 110));
    if (m_bDrawFocus && GetFocus() == this) {
        CRect focus = rc;
        // Three pixels in, the focus rectangle stays clear of the border.
        focus.DeflateRect(3, 3);
        dc.Draw3dRect(focus, RGB(0, 0, 0), RGB(0, 0, 0));
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(IsWindowEnabled() ? RGB(0, 0, 0) : RGB(110, 110, 110));
    if (GetFont()) dc.SelectObject(GetFont());
    dc.DrawText(GetWindowText(), rc, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace ui
