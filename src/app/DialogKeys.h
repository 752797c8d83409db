// The keys a dialog swallows so that they neither end it nor move its lists, from the fewest to
// the most: Esc and Enter, the up and down arrows too, the paging keys too.
#pragma once

#include <Qt>

inline bool IsEscapeOrEnterKey(int key) {
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

inline bool IsEscapeEnterOrUpDownKey(int key) {
    return IsEscapeOrEnterKey(key) || key == Qt::Key_Up || key == Qt::Key_Down;
}

// What the job and chooser dialogs swallow.
inline bool IsSwallowedDialogKey(int key) {
    return IsEscapeEnterOrUpDownKey(key) || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}
