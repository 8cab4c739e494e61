// A memory canvas for flicker-free painting: drawing goes off-screen into a
// bitmap of the replaced canvas's clip box, with the same coordinates, and is
// copied onto it when the memory canvas ends. A printer canvas is drawn on
// directly.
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
};

}  // namespace ui
