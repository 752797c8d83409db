#include "platform/qt/Messages.h"

#include <QMetaObject>
#include <QPointer>

LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* receiver = dynamic_cast<CMessageTarget*>(target);
    return receiver ? receiver->OnWindowMessage(message, wParam, lParam) : 0;
}

void PostMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!target) return;
    QPointer<QWidget> guard(target);
    QMetaObject::invokeMethod(
        target,
        [guard, message, wParam, lParam] {
            if (guard) SendMessage(guard.data(), message, wParam, lParam);
        },
        Qt::QueuedConnection);
}
