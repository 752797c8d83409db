/*
 * Compares two rows by their cell texts and, from within the comparison, puts the arrow on the
 * sorted column's header. Comparison and arrow both read the direction from g_bSortUp, so it must
 * be set before a sort starts and stay unchanged until it ends. The arrow is drawn pixel by pixel
 * into a new bitmap.
 */
#include "controls/ListSort.h"

#include <cstdlib>
#include <cstring>

BYTE g_bSortUp = 0;

namespace {

// The recovery file list's columns; a sort by any other column leaves the order as it is.
constexpr int kFileListColumns = 7;

bool IsIntegerColumn(int column) { return column == 1 || column == 3; }

// Only the sorted column's header item carries an arrow; the others lose theirs, bitmap and all.
void MarkSortedColumn(CListCtrl* list, int column) {
    for (int item = 0; item < list->GetColumnCount(); ++item) {
        HDITEM header;
        header.mask = HDI_FORMAT | HDI_BITMAP;
        if (!list->GetHeaderItem(item, &header)) continue;
        // Both flags together mark an arrow, so a bitmap without the right-hand flag stays. The
        // sorted column's old arrow goes too, before the new one is set below.
        if ((header.fmt & HDF_BITMAP) && (header.fmt & HDF_BITMAP_ON_RIGHT)) {
            header.fmt &= ~(HDF_BITMAP | HDF_BITMAP_ON_RIGHT);
            header.hbm = nullptr;
            list->SetHeaderItem(item, &header);
        }
    }
    HDITEM sorted;
    sorted.mask = HDI_FORMAT | HDI_BITMAP;
    if (!list->GetHeaderItem(column, &sorted)) return;
    // Adding to the format just read keeps the header's other format bits, such as its alignment.
    sorted.fmt |= HDF_BITMAP | HDF_BITMAP_ON_RIGHT;
    sorted.hbm = CreateSortArrowBitmap(g_bSortUp);
    list->SetHeaderItem(column, &sorted);
}

}  // namespace

int CompareListColumns(LPARAM first, LPARAM second, LPARAM parameters) {
    const auto* params = reinterpret_cast<const ListSortParams*>(parameters);
    if (!params || !params->list || params->column < 0 || params->column >= kFileListColumns) return 1;
    QByteArray a = params->list->GetItemText(int(first), params->column).toUtf8();
    QByteArray b = params->list->GetItemText(int(second), params->column).toUtf8();
    MarkSortedColumn(params->list, params->column);
    if (IsIntegerColumn(params->column)) {
        // As integers, 9 comes before 10 when g_bSortUp is set, while text order would put "10"
        // first. A text that does not start with a number counts as 0.
        bool less = std::atoi(a.constData()) < std::atoi(b.constData());
        return g_bSortUp ? (less ? -1 : 1) : (less ? 1 : -1);
    }
    return g_bSortUp ? std::strcmp(b.constData(), a.constData()) : std::strcmp(a.constData(), b.constData());
}

// The arrows are a few pixels whose ends must be exactly where the segments meet.
void DrawPixelSegment(CDC* dc, CPoint from, CPoint to, COLORREF colour) {
    int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1, error = dx + dy;
    for (CPoint p = from; !(p == to);) {
        dc->SetPixel(p.x, p.y, colour);
        // Both tests use this one value, so a step can be diagonal. From (8, 4) to (12, 11), dx is
        // 4, dy is -7 and error starts at -3: twice is -6, both tests pass and p becomes (9, 5)
        // with error -6. Then twice is -12 and only y moves, to (9, 6).
        int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            p.x += sx;
        }
        if (twice <= dx) {
            error += dx;
            p.y += sy;
        }
    }
}

CBitmap* CreateSortArrowBitmap(BOOL up) {
    auto* bitmap = new CBitmap;
    bitmap->CreateBitmap(16, 16);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(bitmap);
    dc.FillSolidRect(CRect(0, 0, 16, 16), GetSysColor(COLOR_BTNFACE));
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    const int q = 16 / 4;
    if (up) {
        // The end point (12, 11) is left out here and drawn by the next segment, which starts
        // there.
        DrawPixelSegment(&dc, CPoint(2 * q, q), CPoint(3 * q, 11), light);
        DrawPixelSegment(&dc, CPoint(3 * q, 11), CPoint(2, 11), light);
        DrawPixelSegment(&dc, CPoint(3, 11), CPoint(2 * q, 3), dark);
    } else {
        DrawPixelSegment(&dc, CPoint(11, q), CPoint(7, 12), light);
        DrawPixelSegment(&dc, CPoint(6, 12), CPoint(3, q), dark);
        DrawPixelSegment(&dc, CPoint(3, q), CPoint(11, q), dark);
    }
    dc.DeleteDC();
    return bitmap;
}
