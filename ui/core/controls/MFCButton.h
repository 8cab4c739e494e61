// The class library's extended push button as the operator program uses it:
// a colour swatch. Its face colour, border style, transparency, focus
// rectangle and theming are plain attributes that its painting follows.
#pragma once

#include "ui/core/Controls.h"

namespace ui {

class CMFCButton : public CButton {
public:
    enum FlatStyle { BUTTONSTYLE_3D, BUTTONSTYLE_FLAT, BUTTONSTYLE_SEMIFLAT, BUTTONSTYLE_NOBORDERS };

    bool m_bTransparent = false;
    int m_nFlatStyle = BUTTONSTYLE_3D;
    bool m_bDrawFocus = true;

    void SetFaceColor(COLORREF color, bool redraw = true);
    COLORREF GetFaceColor() const { return m_faceColor; }
    bool HasFaceColor() const { return m_bFaceColor; }
    void EnableWindowsTheming(bool enable) { m_bTheming = enable; }
    bool IsWindowsThemingEnabled() const { return m_bTheming; }

protected:
    void OnPaint() override;

private:
    COLORREF m_faceColor = RGB(225, 225, 225);
    bool m_bFaceColor = false;
    bool m_bTheming = true;
};

}  // namespace ui
