// A rich-edit control for a running log: text is appended at the end, which is then scrolled into
// view; the whole text goes to the clipboard as plain text in one call; and the parent is told of
// every character typed, before the control takes it, by the message NEWRICHEDIT_CHAR (wParam the
// character code, lParam the key data: repeat count 1, bit 30 when the key was already down).
#pragma once

#include <QTextEdit>

#include "platform/qt/Messages.h"

#define NEWRICHEDIT_CHAR (WM_USER + 13)

class CNewRichEdit : public QTextEdit {
public:
    explicit CNewRichEdit(QWidget* parent = nullptr);

    // Appends at the end; when line starts lie below the visible area, scrolls down by their count
    // plus one line. TRUE when nothing needed scrolling, else the scroll's result.
    BOOL AppendText(const QString& text);
    // FALSE, the clipboard left alone, when the control is empty.
    BOOL CopyAllToClipboard();
    // EM_LINESCROLL: moves the view down (up for a negative count) by whole lines.
    virtual BOOL LineScroll(int lines);
    // The index of the first line whose start is in view.
    int GetFirstVisibleLine() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Where each laid-out line of the document starts, in viewport coordinates.
    std::vector<QPoint> LineStarts() const;
};
