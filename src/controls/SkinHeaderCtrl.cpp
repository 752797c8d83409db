/*
 * Paints a horizontal header from skin bitmaps and centred titles. A paint draws the background
 * strip, then the edges and title of each section that is not hidden, into an off-screen buffer
 * that reaches the viewport when it is destroyed. DrawItem is a hook called once per painted
 * section.
 */
#include "controls/SkinHeaderCtrl.h"

#include <QPainter>

#include <cstring>

#include "controls/SkinBufferDC.h"

CSkinHeaderCtrl::CSkinHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void CSkinHeaderCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

// Takes a logical index; the position already allows for scrolling and moved sections.
CRect CSkinHeaderCtrl::ItemRect(int item) const {
    int left = sectionViewportPosition(item);
    return CRect(left, 0, left + sectionSize(item), viewport()->height());
}

void CSkinHeaderCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    CDC paintDC(&painter);
    CRect r(0, 0, viewport()->width(), viewport()->height());
    // Declared last so that it is destroyed first: its destructor copies the drawing through
    // paintDC while the painter still exists.
    CSkinBufferDC buffer(&paintDC, r);
    buffer.FillSolidRect(r, RGB(255, 255, 255));
    StretchSkinBitmap(&buffer, 188, CRect(r.left + 1, 0, r.left + 1 + r.Width(), 17));
    LOGFONTA logFont;
    std::memset(&logFont, 0, sizeof logFont);
    logFont.lfHeight = 15;
    std::strcpy(logFont.lfFaceName, "Arial");
    for (int i = 0; i < count(); ++i) {
        if (isSectionHidden(i)) continue;
        CRect item = ItemRect(i);
        // i is a logical index, so the leftmost section is found by its visual one.
        if (visualIndex(i) == 0) {
            CopySkinBitmap(&buffer, 198, item.left, item.top, 2, 17);
        } else {
            CopySkinBitmap(&buffer, 188, item.left + 1, item.top, 1, 17);
        }
        CopySkinBitmap(&buffer, 187, item.right - 2, 0, 2, 17);
        DRAWITEMSTRUCT drawItem{};
        drawItem.hwndItem = this;
        drawItem.hDC = &paintDC;
        drawItem.rcItem = item;
        DrawItem(&drawItem);
        CFont font;
        font.CreateFontIndirect(&logFont);
        CFont* old = buffer.SelectObject(&font);
        buffer.SetBkMode(TRANSPARENT);
        CRect text = item;
        text.DeflateRect(2, 2);
        QString title = model() ? model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
        buffer.DrawText(title.left(255), text, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        buffer.SelectObject(old);
    }
}
