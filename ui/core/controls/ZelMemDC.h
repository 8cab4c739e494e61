// A memory canvas for flicker-free painting: drawing goes off-screen into a
// bitmap of the replaced canvas's clip box, with the same coordinates, and is
// copied onto it when the memory canvas ends. A printer canvas is drawn on
// directly.
//
// When the clip box is the whole of the replaced canvas's bitmap (a window's
// paint), the copy would replace every pixel of it: the pixels are then drawn
// in that bitmap itself, cleared first as a new memory bitmap would be, and
// only the display list stays off-screen until the end. Nothing is shown
// before the paint ends either way, and a tile repainted every few hundred
// milliseconds neither allocates nor copies a bitmap for it.
#pragma once

#include "ui/core/Canvas.h"

namespace ui {

class CZelMemDC : public CDC {
public:
    explicit CZelMemDC(CDC* pDC);
    ~CZelMemDC() override;

private:
    CDC* m_pDC;
    CBitmap m_bitmap;
    CBitmap* m_oldBitmap = nullptr;
    CRect m_rect;
    bool m_bMemDC;
    bool m_bInPlace = false;  // pixels drawn in the replaced canvas's own bitmap
};

}  // namespace ui
