/*
 * Lets the user drag a vertical bar inside its parent and resizes the panes on both sides. A press
 * works out the allowed range and raises a rubber band, mouse moves shift only that band, and
 * EndDrag then moves the bar, lays out the panes and calls the moved handler. Bar and pane
 * positions are compared directly, so the panes must be children of the same parent as the bar.
 */
#include "controls/xSplitterWnd.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

CxSplitterWnd::CxSplitterWnd(QWidget* parent) : CStatic(parent) {}

BOOL CxSplitterWnd::BindWithControl(QWidget* parent, UINT id) {
    m_parent = parent;
    m_minLeft = m_minRight = 10;
    SetDlgCtrlID(id);
    ModifyStyle(0, SS_NOTIFY);
    setCursor(Qt::SizeHorCursor);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return TRUE;
}

void CxSplitterWnd::Unbind() {
    DetachAllPanes();
    m_parent = nullptr;
    unsetCursor();
}

void CxSplitterWnd::SetMinWidth(int left, int right) {
    m_minLeft = left;
    m_minRight = right;
}

BOOL CxSplitterWnd::AttachAsLeftPane(QWidget* pane) {
    m_left.push_back(pane);
    return TRUE;
}

BOOL CxSplitterWnd::AttachAsRightPane(QWidget* pane) {
    m_right.push_back(pane);
    return TRUE;
}

BOOL CxSplitterWnd::DetachAllPanes() {
    m_left.clear();
    m_right.clear();
    return TRUE;
}

void CxSplitterWnd::RecalcLayout() {
    // QRect's right() is the last pixel inside, so the panes touch the bar: a bar at 100 that is 6
    // wide makes left panes end at 99 and right panes start at 106.
    const QRect bar = geometry();
    for (QWidget* pane : m_left) {
        QRect r = pane->geometry();
        r.setRight(bar.left() - 1);
        pane->setGeometry(r);
    }
    for (QWidget* pane : m_right) {
        QRect r = pane->geometry();
        r.setLeft(bar.right() + 1);
        pane->setGeometry(r);
    }
    if (m_parent) m_parent->update();
}

bool CxSplitterWnd::DragRange(int* lowest, int* highest) const {
    if (!m_parent) return false;
    // For a 400-pixel parent filled by one pane on each side, minimums of 10 and a bar 6 wide, low
    // is 10 and high 390, so the left edge may go from 10 to 384.
    int low = m_minLeft, high = m_parent->rect().right() + 1 - m_minRight;
    for (const QWidget* pane : m_left) low = std::max(low, pane->geometry().left() + m_minLeft);
    for (const QWidget* pane : m_right) high = std::min(high, pane->geometry().right() + 1 - m_minRight);
    if (low >= high) return false;  // no room to drag the bar
    *lowest = low;
    *highest = std::max(low, high - width());
    return true;
}

void CxSplitterWnd::mousePressEvent(QMouseEvent* event) {
    if (m_dragging) {
        // The right button ends a drag as a release does.
        if (event->button() == Qt::RightButton) EndDrag();
        return;
    }
    if (event->button() != Qt::LeftButton || QWidget::mouseGrabber() || !DragRange(&m_lowest, &m_highest)) return;
    m_dragging = true;
    m_pressX = event->position().toPoint().x();
    m_dx = 0;
    m_band = std::make_unique<QRubberBand>(QRubberBand::Rectangle, m_parent);
    m_band->setGeometry(geometry());
    m_band->show();
    grabMouse();
    grabKeyboard();
}

void CxSplitterWnd::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    const int wanted = event->position().toPoint().x() - m_pressX;
    // The bar itself stays put during the drag, so event positions keep one origin; the clamp
    // works on its left edge.
    m_dx = std::clamp(geometry().left() + wanted, m_lowest, m_highest) - geometry().left();
    m_band->setGeometry(geometry().translated(m_dx, 0));
}

void CxSplitterWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) EndDrag();
}

void CxSplitterWnd::keyPressEvent(QKeyEvent* event) {
    // Escape ends the drag where it is; other keys are dropped while dragging.
    if (!m_dragging) return CStatic::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape) EndDrag();
}

void CxSplitterWnd::EndDrag() {
    m_dragging = false;
    releaseMouse();
    releaseKeyboard();
    m_band.reset();
    if (m_dx == 0) return;
    // The bar moves first because RecalcLayout reads its geometry.
    move(geometry().left() + m_dx, geometry().top());
    RecalcLayout();
    if (m_moved) m_moved(m_dx, GetDlgCtrlID());
}
