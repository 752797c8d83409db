/*
 * Keeps a window's picture in an image and redraws only what was invalidated. InvalidateRect joins
 * the clipped rectangles into one bounding box and queues a Qt paint. UpdateWindow hands that box
 * to OnPaint as the clip, and paintEvent calls it first, then copies the surface to the screen.
 */
#include "platform/qt/SurfaceWnd.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

CSurfaceWnd::CSurfaceWnd(QWidget* parent) : QWidget(parent), CWindowStyle(WS_CHILD | WS_VISIBLE) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSurfaceWnd::EnsureSurface() {
    QSize size(std::max(1, width()), std::max(1, height()));
    if (m_surface.size() == size) return;
    QImage grown(size, QImage::Format_RGB32);
    grown.fill(Qt::white);
    if (!m_surface.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(QPoint(0, 0), m_surface);
    }
    m_surface = grown;
}

void CSurfaceWnd::Invalidate(BOOL) { InvalidateRect(GetClientRect()); }

void CSurfaceWnd::InvalidateRect(const RECT& rect) {
    CRect part;
    part.IntersectRect(rect, GetClientRect());
    if (part.IsRectEmpty()) return;
    CRect joined;
    joined.UnionRect(m_invalid, part);
    m_invalid = joined;
    update(part.ToQRect());
}

void CSurfaceWnd::UpdateWindow() {
    if (m_invalid.IsRectEmpty()) return;
    EnsureSurface();
    CRect part = m_invalid;
    // Emptied before OnPaint runs, so a part invalidated during the drawing stays marked for the
    // next round.
    m_invalid.SetRectEmpty();
    CImageDC dc(&m_surface);
    dc.IntersectClipRect(part);
    OnPaint(&dc);
}

void CSurfaceWnd::paintEvent(QPaintEvent* event) {
    UpdateWindow();
    QPainter painter(this);
    painter.drawImage(event->rect(), m_surface, event->rect());
}

void CSurfaceWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both directions redraw the whole window (CS_HREDRAW | CS_VREDRAW).
    EnsureSurface();
    Invalidate();
}

// The comma expression brings the surface to the window's size before the base class takes its
// address.
CClientDC::CClientDC(CSurfaceWnd* window) : CImageDC((window->EnsureSurface(), &window->m_surface)), m_window(window) {}

CClientDC::~CClientDC() {
    if (m_ownedPainter && m_ownedPainter->isActive()) m_ownedPainter->end();
    m_window->update();
}
