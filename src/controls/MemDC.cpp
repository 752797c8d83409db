/*
 * Chooses the surface once, in the constructor: a painter on the bitmap, or the target's own
 * painter when no bitmap is used. The destructor copies back only in the first case, so the target
 * must outlive this object.
 */
#include "controls/MemDC.h"

#include <QPaintDevice>

CMemDC::CMemDC(CDC* pDC) : m_pDC(pDC) {
    QPainter* target = pDC ? pDC->Painter() : nullptr;
    if (!target) return;
    bool printing = target->device() && target->device()->devType() == QInternal::Printer;
    pDC->GetClipBox(&m_rect);
    m_bMemDC = !printing && !m_rect.IsRectEmpty() &&
               m_bitmap.CreateCompatibleBitmap(pDC, m_rect.Width(), m_rect.Height());
    if (!m_bMemDC) {
        Attach(target);
        return;
    }
    m_ownedPainter = std::make_unique<QPainter>(&m_bitmap.Image());
    // Callers keep the target's coordinates: with a clip box starting at (10, 20), that point
    // lands on bitmap pixel (0, 0).
    m_ownedPainter->translate(-m_rect.left, -m_rect.top);
    Attach(m_ownedPainter.get());
    FillSolidRect(m_rect, pDC->GetBkColor());
}

CMemDC::~CMemDC() {
    if (!m_bMemDC) return;
    // Painting must end before the image is read for the copy.
    m_ownedPainter->end();
    m_pDC->Painter()->drawImage(QPoint(m_rect.left, m_rect.top), m_bitmap.Image());
}
