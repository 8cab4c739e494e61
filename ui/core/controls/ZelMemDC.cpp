#include "ui/core/controls/ZelMemDC.h"

namespace ui {

CZelMemDC::CZelMemDC(CDC* pDC) : m_pDC(pDC), m_bMemDC(!pDC->IsPrinting()) {
    if (!m_bMemDC) {
        ShareWith(*pDC);
        return;
    }
    CreateCompatibleDC(pDC);
    pDC->GetClipBox(&m_rect);
    m_bitmap.CreateCompatibleBitmap(pDC, m_rect.Width(), m_rect.Height());
    SetWindowOrg(m_rect.left, m_rect.top);
    m_oldBitmap = SelectObject(&m_bitmap);
}

CZelMemDC::~CZelMemDC() {
    if (!m_bMemDC) return;
    m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top, SRCCOPY);
    SelectObject(m_oldBitmap);
}

}  // namespace ui
