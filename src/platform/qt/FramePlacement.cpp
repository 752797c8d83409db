/*
 * Keeps a window's outer rectangle fixed by subtracting its frame margins, and does so again when
 * they change.
 */
#include "platform/qt/FramePlacement.h"

QMargins WindowFrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry(), client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void CFramePlacement::Place(QWidget* window, const QRect& outer) {
    m_outer = outer;
    // Stored before setGeometry: a Follow it triggers sees equal margins and does not place again.
    m_margins = WindowFrameMargins(window);
    m_placed = true;
    window->setGeometry(outer - m_margins);
}

void CFramePlacement::Follow(QWidget* window) {
    if (m_placed && window->isVisible() && WindowFrameMargins(window) != m_margins) Place(window, m_outer);
}
