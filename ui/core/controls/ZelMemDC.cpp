/*
 * The constructor picks one of three ways to paint (straight to a printer, in the target's own
 * bitmap, or in a separate one) and the destructor completes it, so the replaced canvas must
 * outlive this object.
 */
#include "ui/core/controls/ZelMemDC.h"

namespace ui {

CZelMemDC::CZelMemDC(CDC* pDC) : m_pDC(pDC), m_bMemDC(!pDC->IsPrinting()) {
    if (!m_bMemDC) {
        ShareWith(*pDC);
        return;
    }
    CreateCompatibleDC(pDC);
    pDC->GetClipBox(&m_rect);
    CBitmap* const target = pDC->Bitmap();
    CPoint const org = pDC->GetWindowOrg();
    m_bInPlace = target != nullptr && m_rect.left == org.x && m_rect.top == org.y &&
                 m_rect.Width() == target->Width() && m_rect.Height() == target->Height();
    // Callers keep their coordinates: with a clip box starting at (40, 20), a point drawn there
    // lands on pixel (0, 0) of the bitmap.
    SetWindowOrg(m_rect.left, m_rect.top);
    if (m_bInPlace) {
        // What a fresh memory bitmap holds before anything is drawn.
        target->FillRect({0, 0, target->Width(), target->Height()}, RGB(0, 0, 0));
        m_oldBitmap = SelectObject(target);
        return;
    }
    m_bitmap.CreateCompatibleBitmap(pDC, m_rect.Width(), m_rect.Height());
    m_oldBitmap = SelectObject(&m_bitmap);
}

CZelMemDC::~CZelMemDC() {
    if (!m_bMemDC) return;
    if (m_bInPlace) {
        m_pDC->RecordBlit({m_rect.left, m_rect.top, m_rect.right, m_rect.bottom}, SharedOps());
    } else {
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
    }
    // Deselects m_bitmap before the member itself is destroyed, which happens after this body.
    SelectObject(m_oldBitmap);
}

}  // namespace ui
