// Sorting a seven-column file list by one column, with a small embossed arrow on that column's
// header item: columns 1 and 3 compare as integers, the others as text. g_bSortUp non-zero sorts
// texts descending and integers ascending, and draws the arrow pointing up.
#pragma once

#include "platform/qt/ListCtrl.h"

struct ListSortParams {
    int column;
    CListCtrl* list;
};

extern BYTE g_bSortUp;

// The sort callback of CListCtrl::SortItemsEx: `first` and `second` are row indexes, `parameters`
// points to a ListSortParams. Never 0: equal values order by the direction alone.
int CompareListColumns(LPARAM first, LPARAM second, LPARAM parameters);
// A new 16 x 16 arrow bitmap on the button face colour, owned by the caller.
CBitmap* CreateSortArrowBitmap(BOOL up);
// A one-pixel line from `from` up to, not including, `to`, pixel by pixel, as GDI draws it.
void DrawPixelSegment(CDC* dc, CPoint from, CPoint to, COLORREF colour);
