// The keys the job and chooser dialogs swallow: neither Esc nor Enter ends them, and paging or
// arrow keys do not move their lists.
#pragma once

#include <Qt>

inline bool IsSwallowedDialogKey(int key) {
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down: return true;
    default: return false;
    }
}
