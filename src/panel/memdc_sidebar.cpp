/*
 * Picks direct or buffered painting in the constructor, and in the destructor copies a buffered
 * picture back.
 */
#include "panel/memdc_sidebar.h"

#include <QPaintDevice>

CMemDCSideBar::CMemDCSideBar(CDC* target, const RECT* rect) : m_pDC(target) {
    QPainter* painter = target ? target->Painter() : nullptr;
    if (!painter) return;
    const bool printing = painter->device() && painter->device()->devType() == QInternal::Printer;
    if (rect) m_rect = *rect;
    else target->GetClipBox(&m_rect);
    m_bMemDC = !printing && !m_rect.IsRectEmpty() &&
               m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
    if (!m_bMemDC) {
        Attach(painter);
        FillSolidRect(m_rect, target->GetBkColor());
        return;
    }
    m_ownedPainter = std::make_unique<QPainter>(&m_bitmap.Image());
    // For a rectangle starting at (10, 20), target point (10, 20) lands on bitmap pixel (0, 0), so
    // callers keep the target's coordinates.
    m_ownedPainter->translate(-m_rect.left, -m_rect.top);
    Attach(m_ownedPainter.get());
    FillSolidRect(m_rect, target->GetBkColor());
}

CMemDCSideBar::~CMemDCSideBar() {
    if (!m_bMemDC) return;
    // Painting on the image must end before the image is drawn.
    m_ownedPainter->end();
    m_pDC->Painter()->drawImage(QPoint(m_rect.left, m_rect.top), m_bitmap.Image());
}
