/*
 * Keeps a row of cells and paints them from left to right, each starting where the one before it
 * ended. SetParts fixes their number and right edges; the text and icon calls then work on a cell
 * by its index and refuse one that Valid rejects. Changes only store the value and ask for a
 * repaint.
 */
#include "platform/qt/StatusBar.h"

#include <QFontMetrics>
#include <QPainter>

CStatusBarCtrl::CStatusBarCtrl(QWidget* parent) : QWidget(parent), CWindowStyle(WS_CHILD | WS_VISIBLE) {}

BOOL CStatusBarCtrl::Create(DWORD style, QWidget* parent, UINT id) {
    // One text line plus 6 pixels, set against the parent's bottom edge: a 16 pixel font in a
    // parent 300 high gives height 22 and top 278.
    const int height = QFontMetrics(font()).height() + 6;
    const int width = parent ? parent->width() : 0;
    const int top = parent ? parent->height() - height : 0;
    CreateChild(this, parent, CRect(0, top, width, top + height), id, style, [] {});
    return TRUE;
}

BOOL CStatusBarCtrl::SetParts(int count, const int* rightEdges) {
    if (count < 1 || count > kMaxParts || !rightEdges) return FALSE;
    // Cells below the new count keep their text and icon; those beyond it are lost.
    m_cells.resize(count);
    for (int i = 0; i < count; ++i) m_cells[i].right = rightEdges[i];
    update();
    return TRUE;
}

// Returns the number of all parts even when fewer edges are copied, so a null array just asks for
// the count.
int CStatusBarCtrl::GetParts(int count, int* rightEdges) const {
    for (int i = 0; rightEdges && i < count && i < int(m_cells.size()); ++i) rightEdges[i] = m_cells[i].right;
    return int(m_cells.size());
}

BOOL CStatusBarCtrl::SetText(const QString& text, int part, int type) {
    if (!Valid(part)) return FALSE;
    m_cells[part].text = text;
    m_cells[part].type = type;
    update();
    return TRUE;
}

QString CStatusBarCtrl::GetText(int part) const { return Valid(part) ? m_cells[part].text : QString(); }

int CStatusBarCtrl::GetTextType(int part) const { return Valid(part) ? m_cells[part].type : 0; }

BOOL CStatusBarCtrl::SetIcon(int part, const QIcon& icon) {
    if (!Valid(part)) return FALSE;
    m_cells[part].icon = icon;
    update();
    return TRUE;
}

QIcon CStatusBarCtrl::GetIcon(int part) const { return Valid(part) ? m_cells[part].icon : QIcon(); }

void CStatusBarCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    int left = 0;
    for (const Cell& cell : m_cells) {
        // A negative edge stretches the cell to the widget's right border.
        const int right = cell.right < 0 ? width() : cell.right;
        // A cell that ends at or before the previous one is skipped, and left stays put for the
        // next.
        if (right <= left) continue;
        // Two pixels stay free as a gap: edges 100 and -1 in a width of 300 give boxes 98 and 198
        // wide.
        QRect box(left, 1, right - left - 2, height() - 2);
        painter.setPen(palette().dark().color());
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        QRect inside = box.adjusted(2, 1, -2, -1);
        if (!cell.icon.isNull()) {
            // The icon is a square as high as the inner box; at a bar height of 22 it is 18
            // pixels, and the text moves right by 20.
            const int side = inside.height();
            cell.icon.paint(&painter, QRect(inside.left(), inside.top(), side, side));
            inside.setLeft(inside.left() + side + 2);
        }
        painter.setPen(palette().windowText().color());
        painter.drawText(inside, Qt::AlignVCenter | Qt::AlignLeft, cell.text);
        left = right;
    }
}
