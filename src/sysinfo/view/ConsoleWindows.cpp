/*
 * Applies each line edit to a local copy of the lines and then queues the same edit for the
 * widget, so GetText and FindExact can answer at once from the copy. The base class checks or
 * clamps the index, and the list and list box classes supply the widget calls, which go through
 * Post and are dropped once the widget is gone. The edit window keeps no copy and queues its
 * appended text itself.
 */
#include "sysinfo/view/ConsoleWindows.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace {

std::vector<std::string> ListCtrlLines(CListCtrl* list) {
    std::vector<std::string> lines;
    for (int item = 0, count = list->GetItemCount(); item < count; ++item)
        lines.push_back(list->GetItemText(item, 0).toStdString());
    return lines;
}

std::vector<std::string> ListBoxLines(QListWidget* listBox) {
    std::vector<std::string> lines;
    for (int row = 0; row < listBox->count(); ++row) lines.push_back(listBox->item(row)->text().toStdString());
    return lines;
}

}  // namespace

PostedLineWindow::PostedLineWindow(QObject* target, std::vector<std::string> lines)
    : target_(target), lines_(std::move(lines)) {}

// Queued calls from one thread to one object run in the order they were posted.
template <class Change>
void PostedLineWindow::Post(Change change) {
    QObject* target = target_.data();
    if (!target) return;
    QMetaObject::invokeMethod(
        target, [guard = QPointer<QObject>(target), change] {
            // Checked again because the widget may be destroyed between the posting and the run.
            if (guard) change();
        },
        Qt::QueuedConnection);
}

std::string PostedLineWindow::GetText(int index) const {
    return index >= 0 && index < GetCount() ? lines_[index] : std::string();
}

void PostedLineWindow::SetText(int index, const std::string& text) {
    if (index < 0 || index >= GetCount()) return;
    lines_[index] = text;
    PostSet(index, QString::fromStdString(text));
}

void PostedLineWindow::InsertText(int index, const std::string& text) {
    // An index outside the range is pulled in rather than refused: with 3 lines, 9 becomes 3 and
    // appends. The widget is sent the same clamped index, so its rows stay in step with lines_.
    index = std::clamp(index, 0, GetCount());
    lines_.insert(lines_.begin() + index, text);
    PostInsert(index, QString::fromStdString(text));
}

void PostedLineWindow::DeleteText(int index) {
    if (index < 0 || index >= GetCount()) return;
    lines_.erase(lines_.begin() + index);
    PostDelete(index);
}

// Compares whole lines and returns the first of any duplicates, or -1 if there is none.
int PostedLineWindow::FindExact(const std::string& text) const {
    auto found = std::find(lines_.begin(), lines_.end(), text);
    return found == lines_.end() ? -1 : static_cast<int>(found - lines_.begin());
}

ConsoleListCtrlWindow::ConsoleListCtrlWindow(CListCtrl* list)
    : PostedLineWindow(list, list ? ListCtrlLines(list) : std::vector<std::string>()), list_(list) {}

void ConsoleListCtrlWindow::EnsureVisible(int index) {
    // The captured pointer is the same widget as the target, so the guard in Post covers it too.
    Post([list = list_, index] { list->EnsureVisible(index, FALSE); });
}

void ConsoleListCtrlWindow::PostSet(int index, const QString& text) {
    Post([list = list_, index, text] { list->SetItemText(index, 0, text); });
}

void ConsoleListCtrlWindow::PostInsert(int index, const QString& text) {
    Post([list = list_, index, text] { list->InsertItem(index, text); });
}

void ConsoleListCtrlWindow::PostDelete(int index) {
    Post([list = list_, index] { list->DeleteItem(index); });
}

ConsoleListBoxWindow::ConsoleListBoxWindow(QListWidget* listBox)
    : PostedLineWindow(listBox, listBox ? ListBoxLines(listBox) : std::vector<std::string>()), listBox_(listBox) {}

void ConsoleListBoxWindow::EnsureVisible(int index) {
    Post([listBox = listBox_, index] {
        // item() gives null for a row that is not there, and the request then does nothing.
        if (QListWidgetItem* item = listBox->item(index)) listBox->scrollToItem(item);
    });
}

void ConsoleListBoxWindow::PostSet(int index, const QString& text) {
    Post([listBox = listBox_, index, text] {
        if (QListWidgetItem* item = listBox->item(index)) item->setText(text);
    });
}

void ConsoleListBoxWindow::PostInsert(int index, const QString& text) {
    Post([listBox = listBox_, index, text] { listBox->insertItem(index, text); });
}

void ConsoleListBoxWindow::PostDelete(int index) {
    // takeItem only detaches the item and hands over its ownership, so it has to be deleted here.
    Post([listBox = listBox_, index] { delete listBox->takeItem(index); });
}

// A Windows line break is one break of the edit; everything else is shown as received.
void ConsoleEditCtrlWindow::AppendAtEnd(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QPointer<CEdit> edit = edit_;
    if (!edit) return;
    QMetaObject::invokeMethod(
        edit.data(), [edit, shown] {
            if (!edit) return;
            bool undo = edit->isUndoRedoEnabled();
            edit->setUndoRedoEnabled(false);
            QTextCursor cursor = edit->textCursor();
            // Moving without selecting drops any selection in this copy of the cursor; otherwise
            // insertText would replace the selected text.
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(shown);
            // The edit's own cursor is set only here, so scrolling to it has to come after.
            edit->setTextCursor(cursor);
            edit->ensureCursorVisible();
            edit->setUndoRedoEnabled(undo);
        },
        Qt::QueuedConnection);
}
