/*
 * Keeps a table of label and value texts and serves it to a report list on request, so the list
 * holds no text of its own here. A dialog writes rows with Set, and Answer copies a cell into the
 * list's request record when the list asks for it. FitColumns measures the same texts, so it
 * belongs after the labels are set. The frame class supplies window, painting and key handling,
 * and leaves the meaning of a cancel to the derived dialog.
 */
#include "dialogs/ProgressListRows.h"

#include <QCloseEvent>
#include <QColor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "app/DialogKeys.h"
#include "controls/ListMakeSure.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "platform/qt/CDC.h"

namespace {
constexpr int kDialogWidth = 578;
constexpr int kDialogHeight = 418;
constexpr int kRequestWrap = 1024;
// The list draws a cell's text this far into the cell; a label keeps a gap to its value.
constexpr int kCellTextIndent = 20;
constexpr int kCellTextGap = 8;

std::string CutToCell(const std::string& text) {
    return text.size() > CProgressListRows::kCellChars ? text.substr(0, CProgressListRows::kCellChars) : text;
}
}  // namespace

void CProgressListRows::Clear() {
    // Only the texts go: the number of rows stays as constructed, so row numbers remain valid.
    for (Row& row : m_rows) row = {};
}

void CProgressListRows::Set(int row, const std::string& column0, const std::string& column1) {
    if (row < 0 || row >= Count()) return;
    m_rows[size_t(row)] = {CutToCell(column0), CutToCell(column1)};
}

QString CProgressListRows::Cell(int row, int column) const {
    if (row < 0 || row >= Count()) return QString();
    if (column == 0) return QString::fromStdString(m_rows[size_t(row)].column0);
    if (column == 1) return QString::fromStdString(m_rows[size_t(row)].column1);
    return QString();
}

// lParam must point to the record that belongs to the message, since it is cast unchecked and the
// answer is written into it.
void CProgressListRows::Answer(CListMakeSure* list, UINT message, LPARAM lParam) {
    if (message == WM_QUICKLIST_GETCELLINFO) {
        auto* info = reinterpret_cast<CQuickListCellInfo*>(lParam);
        info->m_strText = Cell(info->m_nItem, info->m_nSubItem);
        info->m_bBold = info->m_bItalic = info->m_bNoSelection = 0;
        if (m_nCellRequests == -1) {
            list->SetFocus();
            list->Invalidate();
        }
        // The count runs from -1 to 1024 and then restarts at 0, not at -1, so wrapping does not
        // take the focus again; only Reset does.
        m_nCellRequests = m_nCellRequests >= kRequestWrap ? 0 : m_nCellRequests + 1;
    } else if (message == WM_QUICKLIST_NAVIGATIONTEST) {
        auto* info = reinterpret_cast<QuickListNavigateInfo*>(lParam);
        if (info->requested == 2) info->allow = 0;
    }
}

CProgressDialogFrame::CProgressDialogFrame(QWidget* parent) : QDialog(parent) {
    // A caption and no close box: the dialog waits for its worker.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Operation Progress");
    setModal(true);
    resize(kDialogWidth, kDialogHeight);
    SwallowDialogKeys(this);
}

void CProgressDialogFrame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    setGeometry(area.width() / 2 - kDialogWidth / 2, area.height() / 2 - kDialogHeight / 2, kDialogWidth,
                kDialogHeight);
}

void CProgressDialogFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintDialogBody(painter, rect(), 50, RGB(248, 248, 248));
}

// Ignoring the event keeps Qt from hiding the dialog; whether it ends is left to OnCancel.
void CProgressDialogFrame::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnCancel();
}

void CProgressListRows::FitColumns(CListMakeSure* list) const {
    const int inside = list->viewport()->width();
    QFont bold = list->font();
    bold.setBold(true);
    const QFontMetrics plain(list->font()), title(bold);
    int labels = 0;
    for (int row = 0; row < Count(); ++row) {
        // Measured as the list draws a cell (single line, a label's tab as its gap); row 1 is the bold title.
        const QString text = Cell(row, 0);
        if (!text.isEmpty())
            labels = std::max(labels, DrawnTextWidth(row == 1 ? title : plain, Qt::TextSingleLine, text));
    }
    // In a list 400 pixels wide, labels of 120 give a first column of 148 and leave 252 for the
    // values; labels of 290 would need 318 and are held to 300.
    const int first = std::min(labels + kCellTextIndent + kCellTextGap, inside / 2 + inside / 4);
    list->SetColumnWidth(0, first);
    list->SetColumnWidth(1, std::max(0, inside - first));
}
