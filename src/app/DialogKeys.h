// The keys a dialog swallows so that they neither end it nor move its lists, from the fewest to
// the most: Esc and Enter, the up and down arrows too, the paging keys too.
#pragma once

#include <Qt>

class QWidget;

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

// Swallows the key presses `swallowed` picks that go to the dialog or to any control inside it,
// made now or later, before the control acts on them: a dialog's own filter sees its controls'
// keys first, so a focused button or list never gets an Enter, Esc or arrow the dialog drops. A
// separate window the dialog opens (a message box) keeps its keys. The filter lives as long as
// the dialog.
void SwallowDialogKeys(QWidget* dialog, bool (*swallowed)(int key) = IsSwallowedDialogKey);
