/*
 * Runs a nested event loop with a filter on the application around it, so pointer and key events
 * reach the filter before any widget and become OnMove, OnRelease or the loop's exit.
 */
#include "controls/ModalMouseLoop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

void CModalMouseLoop::Run() {
    qApp->installEventFilter(this);
    m_loop.exec();
    qApp->removeEventFilter(this);
}

bool CModalMouseLoop::eventFilter(QObject*, QEvent* event) {
    // Tested before the event type, so a lost grab ends the loop at the next event of any kind.
    if (QWidget::mouseGrabber() != m_holder) {
        // Another window took the mouse: the event goes on to it and the loop ends.
        m_loop.exit();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseMove: OnMove(static_cast<QMouseEvent*>(event)->globalPosition()); return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            OnRelease();
            m_loop.exit();
        }
        return true;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) m_loop.exit();
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) m_loop.exit();
        return true;
    case QEvent::KeyRelease:
    case QEvent::MouseButtonDblClick: return true;
    default: return false;
    }
}
