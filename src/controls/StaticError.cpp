/*
 * Accepts left and right presses and double clicks, which stops Qt from passing them on to the
 * parent, and leaves the other buttons to CStatic.
 */
#include "controls/StaticError.h"

#include <QMouseEvent>

namespace {

bool Swallowed(const QMouseEvent* event) {
    return event->button() == Qt::LeftButton || event->button() == Qt::RightButton;
}

}  // namespace

void CStaticError::mousePressEvent(QMouseEvent* event) {
    if (Swallowed(event)) {
        event->accept();
        return;
    }
    CStatic::mousePressEvent(event);
}

void CStaticError::mouseDoubleClickEvent(QMouseEvent* event) {
    if (Swallowed(event)) {
        event->accept();
        return;
    }
    CStatic::mouseDoubleClickEvent(event);
}
