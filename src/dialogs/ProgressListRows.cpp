#include "dialogs/ProgressListRows.h"

#include <QColor>
#include <QPainter>
#include <QWidget>

#include "controls/ListMakeSure.h"

namespace {
constexpr int kBottomBand = 50;
const QColor kLight(248, 248, 248);
const QColor kMiddle(220, 220, 220);
const QColor kDark(179, 179, 179);
constexpr int kRequestWrap = 1024;

std::string Cut(const std::string& text) {
    return text.size() > CProgressListRows::kCellChars ? text.substr(0, CProgressListRows::kCellChars) : text;
}
}  // namespace

void CProgressListRows::Clear() {
    for (Row& row : m_rows) row = {};
}

void CProgressListRows::Set(int row, const std::string& column0, const std::string& column1) {
    if (row < 0 || row >= Count()) return;
    m_rows[size_t(row)] = {Cut(column0), Cut(column1)};
}

QString CProgressListRows::Cell(int row, int column) const {
    if (row < 0 || row >= Count()) return QString();
    if (column == 0) return QString::fromStdString(m_rows[size_t(row)].column0);
    if (column == 1) return QString::fromStdString(m_rows[size_t(row)].column1);
    return QString();
}

void CProgressListRows::Answer(CListMakeSure* list, UINT message, LPARAM lParam) {
    if (message == WM_QUICKLIST_GETCELLINFO) {
        auto* info = reinterpret_cast<CQuickListCellInfo*>(lParam);
        info->m_strText = Cell(info->m_nItem, info->m_nSubItem);
        info->m_bBold = info->m_bItalic = info->m_bNoSelection = 0;
        if (m_nCellRequests == -1) {
            list->SetFocus();
            list->Invalidate();
        }
        m_nCellRequests = m_nCellRequests >= kRequestWrap ? 0 : m_nCellRequests + 1;
    } else if (message == WM_QUICKLIST_NAVIGATIONTEST) {
        auto* info = reinterpret_cast<QuickListNavigateInfo*>(lParam);
        if (info->requested == 2) info->allow = 0;
    }
}

void CProgressListRows::PaintBackground(QWidget* dialog) {
    QPainter painter(dialog);
    const QRect r = dialog->rect();
    const int line = r.height() - kBottomBand;
    painter.fillRect(QRect(0, 0, r.width(), line), kLight);
    painter.fillRect(QRect(0, line, r.width(), 1), kDark);
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), kMiddle);
}
