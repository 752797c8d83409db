/*
 * Translates Qt key codes, mouse state and modifiers into Win32 values by plain lookup, keeping no
 * state of its own.
 */
#include "platform/qt/Input.h"

#include <QGuiApplication>

UINT VirtualKeyFromQt(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return UINT(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return UINT(key);
    // F1 to F24 are consecutive in both sets, so an offset is enough: F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return UINT(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
    }
}

UINT MouseFlagsFromQt(const QMouseEvent* event) {
    UINT flags = 0;
    // buttons() holds the buttons still down, so the flag of a button being released is already
    // missing in its release event.
    if (event->buttons() & Qt::LeftButton) flags |= MK_LBUTTON;
    if (event->buttons() & Qt::RightButton) flags |= MK_RBUTTON;
    if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

bool IsKeyDown(int virtualKey) {
    // Asks the window system for the present state; keyboardModifiers() would give the state as of
    // the last event Qt handled.
    Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    if (virtualKey == VK_SHIFT) return modifiers & Qt::ShiftModifier;
    if (virtualKey == VK_CONTROL) return modifiers & Qt::ControlModifier;
    return false;
}
