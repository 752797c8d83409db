#include "platform/qt/Messages.h"

LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* receiver = dynamic_cast<CMessageTarget*>(target);
    return receiver ? receiver->OnWindowMessage(message, wParam, lParam) : 0;
}
