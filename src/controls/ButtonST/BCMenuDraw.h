// What the two looks of BCMenu share: an item's resolved image and its category.
#pragma once

#include "controls/ButtonST/BCMenu.h"

namespace bcmenu {

// s: the record's icon id (-1 no image); x: the image index in `list`.
struct Resolved {
    int s = -1;
    int x = -1;
    CImageList* list = nullptr;
};

enum class Category { None, CheckBitmap, Selected, Disabled, Plain };

Resolved Resolve(const BCMenuEntry* entry);
Category Categorise(const BCMenu& menu, const Resolved& image, UINT state);
// The two check marks are there (a failed SetCheckBitmaps leaves the shared list empty).
bool HasCheckImages(const BCMenu& menu);
void DrawImage(CDC* dc, CImageList* list, int index, CPoint at);
void DrawEtchedTop(CDC* dc, const CRect& rect);
// The checked-state bitmap of the menu's item with that command.
HBITMAP CheckedBitmap(BCMenu& menu, UINT id);
// value / 2 rounded half up, at least 0.
int HalfUp(int value);

}  // namespace bcmenu
