/*
 * Adds line-based calls to QTextEdit. LineStarts turns the document's layout into viewport
 * positions, one for each laid-out line, so a wrapped paragraph gives several. GetFirstVisibleLine
 * and AppendText each build that list afresh, because scrolling or editing makes it stale.
 */
#include "controls/NewRichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

CNewRichEdit::CNewRichEdit(QWidget* parent) : QTextEdit(parent) { setAcceptRichText(true); }

std::vector<QPoint> CNewRichEdit::LineStarts() const {
    std::vector<QPoint> starts;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        const QPointF origin = document()->documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QPointF at = origin + layout->lineAt(i).position();
            starts.push_back(at.toPoint() - scroll);
        }
    }
    return starts;
}

int CNewRichEdit::GetFirstVisibleLine() const {
    const std::vector<QPoint> starts = LineStarts();
    // A line cut off by the upper edge has a negative y and is skipped. When every line starts
    // above the view, the result is the line count.
    for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i].y() >= 0) return int(i);
    return int(starts.size());
}

BOOL CNewRichEdit::AppendText(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Turning undo off also clears the undo stack, so edits made before the append can no longer
    // be undone.
    document()->setUndoRedoEnabled(false);
    cursor.insertText(text);
    document()->setUndoRedoEnabled(true);
    // The caret goes to the end without the view following it: the scrolling is decided below.
    const int top = verticalScrollBar()->value(), left = horizontalScrollBar()->value();
    setTextCursor(cursor);
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(left);
    const std::vector<QPoint> starts = LineStarts();
    const QRect client = viewport()->rect();
    int below = 0;
    int line = int(starts.size()) - 1;
    while (line >= 0 && !client.contains(starts[size_t(line)])) {
        ++below;
        --line;
    }
    // A view that holds no line start at all (no height) is brought to the end once.
    if (line < 0 && below > 0) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return TRUE;
    }
    // With three line starts below the view this scrolls four lines; the extra one brings in a
    // last line that would still be partly cut off.
    return below > 0 ? LineScroll(below + 1) : TRUE;
}

BOOL CNewRichEdit::LineScroll(int lines) {
    QScrollBar* bar = verticalScrollBar();
    // The bar counts pixels, hence the factor; setValue keeps the result within the bar's range.
    bar->setValue(bar->value() + lines * fontMetrics().lineSpacing());
    return TRUE;
}

BOOL CNewRichEdit::CopyAllToClipboard() {
    const QString text = toPlainText();
    if (text.isEmpty()) return FALSE;
    QApplication::clipboard()->setText(text);
    return TRUE;
}

void CNewRichEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (!typed.isEmpty()) {
        // Laid out like the lParam of WM_CHAR: a repeat count of 1, and bit 30 set when the key
        // was already down.
        LPARAM keyData = 1 | (event->isAutoRepeat() ? LPARAM(1) << 30 : 0);
        SendMessage(parentWidget(), NEWRICHEDIT_CHAR, WPARAM(typed.at(0).unicode()), keyData);
    }
    QTextEdit::keyPressEvent(event);
}
