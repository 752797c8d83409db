// BCMenu's measuring, the parts both looks share (image resolution, categories, text layout, check
// marks, images in relief) and the classic three-dimensional look.
#include "controls/ButtonST/BCMenuDraw.h"

#include <algorithm>

namespace bcmenu {

Resolved Resolve(const BCMenuEntry* entry) {
    Resolved image;
    if (!entry) return image;
    image.s = entry->m_iconId;
    image.x = entry->m_imageIndex;
    image.list = entry->m_images;
    // An entry's own image wins; the shared list is used only when there is none. Setting s to 0
    // marks the image as present, since later tests take a negative s for "no image".
    if (image.s < 0 && entry->m_globalImage >= 0) {
        image.x = entry->m_globalImage;
        image.s = 0;
        image.list = &BCMenu::s_imageList;
    }
    return image;
}

Category Categorise(const BCMenu& menu, const Resolved& image, UINT state) {
    const bool selected = state & ODS_SELECTED, grayed = state & ODS_GRAYED, checked = state & ODS_CHECKED;
    // This test comes before the one for no image, because a check bitmap applies precisely to
    // checked items without a picture.
    if (checked && image.s < 0 &&
        ((selected && menu.m_checkSelectedBitmapId > 0) || menu.m_checkBitmapId > 0))
        return Category::CheckBitmap;
    if (image.s == -1) return Category::None;
    // Grayed outranks selected: an item in both states falls through to Disabled and is drawn in
    // relief.
    if (selected && !grayed) return Category::Selected;
    return grayed ? Category::Disabled : Category::Plain;
}

// Two images are needed because the painter takes index 0 for a normal item and index 1 for a
// selected one.
bool HasCheckImages(const BCMenu& menu) { return menu.m_checkImages && menu.m_checkImages->GetImageCount() >= 2; }

void DrawImage(CDC* dc, CImageList* list, int index, CPoint at) {
    // An entry can have an image index but no list, so a null list draws nothing.
    if (list) list->Draw(dc, index, at, ILD_TRANSPARENT);
}

void DrawEtchedTop(CDC* dc, const CRect& rect) {
    dc->FillSolidRect(rect.left, rect.top, rect.Width(), 1, GetSysColor(COLOR_BTNSHADOW));
    dc->FillSolidRect(rect.left, rect.top + 1, rect.Width(), 1, GetSysColor(COLOR_BTNHIGHLIGHT));
}

HBITMAP CheckedBitmap(BCMenu& menu, UINT id) {
    MENUITEMINFO info;
    // The FALSE makes this a lookup by command id, not by position.
    return menu.GetMenuItemInfo(id, &info, FALSE) ? info.hbmpChecked : nullptr;
}

// Halves round up and negative results become 0: 7 gives 4, 6 gives 3 and -3 gives 0.
int HalfUp(int value) { return std::max(0, int(value / 2.0 + 0.5)); }

}  // namespace bcmenu

using namespace bcmenu;

void BCMenu::MeasureItem(LPMEASUREITEMSTRUCT measure) {
    auto* entry = measure ? reinterpret_cast<BCMenuEntry*>(measure->itemData) : nullptr;
    if (!entry) return;
    const int spacing = IsXPDrawing() && s_shadeImages ? 7 : 4;
    if (entry->m_flags & MF_SEPARATOR) {
        measure->itemWidth = 0;
        // A separator gets about half the height of an item: with an icon height of 16 and a
        // spacing of 4 the second value is 10, and half the system menu height wins if it is
        // larger.
        measure->itemHeight = UINT(std::max(GetSystemMetrics(SM_CYMENU) >> 1, (m_iconY + spacing) / 2));
        return;
    }
    // Measuring needs a device context but draws nothing, so a single pixel is enough.
    QImage screen(1, 1, QImage::Format_ARGB32);
    CImageDC dc(&screen);
    CFont font;
    CreateMenuFont(font);
    // The menu font has to be selected before the text is measured, or the width would be that of
    // another font.
    if (HasModernShell()) dc.SelectObject(&font);
    const int textWidth = dc.GetTextExtent(entry->m_text).cx;
    // With an icon width of 16 and a text width of 50, the XP look with a spacing of 7 gives 16 +
    // 7 + 50 + 8 = 81, and the classic look gives 50 + 32 + 1 = 83.
    measure->itemWidth = UINT(IsXPDrawing() ? m_iconX + spacing + textWidth + 8 : textWidth + 2 * m_iconX + 1);
    measure->itemHeight = UINT(std::max(GetSystemMetrics(SM_CYMENU), m_iconY + spacing));
}

void BCMenu::DrawItem(MENUDRAWITEMSTRUCT* draw) {
    if (!draw || !draw->hDC) return;
    // No display has a palette here, so the draw mode alone chooses the painter.
    if (GetDrawMode() == 1) DrawXPItem(draw);
    else DrawClassicItem(draw);
}

void BCMenu::DrawItemText(CDC* dc, const CRect& item, int left, const QString& text, COLORREF colour) {
    const qsizetype firstTab = text.indexOf('\t');
    const QString leftPart = firstTab < 0 ? text : text.left(firstTab);
    // The left part ends at the first tab and the right part starts after the last, so anything
    // between two tabs is not drawn: "Open\tx\tCtrl+O" shows "Open" and "Ctrl+O".
    const QString rightPart = firstTab < 0 ? QString() : text.mid(text.lastIndexOf('\t') + 1);
    CRect box(left, item.top - 1, item.right, item.bottom - 1);
    // Only text with a tab gives up an icon's width at the right, which keeps the right-aligned
    // part off the edge.
    if (firstTab >= 0) box.right -= m_iconX;
    // The context belongs to the caller, so background mode and text colour are put back at the
    // end.
    const int mode = dc->SetBkMode(TRANSPARENT);
    const COLORREF old = dc->SetTextColor(colour);
    dc->DrawText(leftPart, box, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (firstTab >= 0) dc->DrawText(rightPart, box, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    dc->SetTextColor(old);
    dc->SetBkMode(mode);
}

void BCMenu::EmbossImage(CDC* dc, CImageList* list, int index, CPoint at, COLORREF background) {
    CBitmap bitmap;
    // The relief is made from a temporary copy, because EmbossBitmap overwrites its source with
    // the background colour.
    GetBitmapFromImageList(dc, list, index, bitmap);
    if (m_dibEmboss) EmbossDib(dc, at.x, at.y, m_iconX, m_iconY, &bitmap, 0, 0, background);
    else EmbossBitmap(dc, at.x, at.y, m_iconX, m_iconY, bitmap, 0, 0, background);
    bitmap.DeleteObject();
}

void BCMenu::DrawClassicItem(MENUDRAWITEMSTRUCT* draw) {
    CDC* dc = draw->hDC;
    const CRect rect(draw->rcItem);
    const COLORREF m = GetSysColor(IsXPLook() ? COLOR_BTNFACE : COLOR_MENU);
    CBrush menuBrush(m);
    UINT state = draw->itemState;
    // Unless disabled items may be selected, a grayed one loses the flag here, before the
    // category, the bar and the text colour are derived from it.
    if ((state & ODS_GRAYED) && !s_selectDisabled) state &= ~ODS_SELECTED;
    auto* entry = reinterpret_cast<BCMenuEntry*>(draw->itemData);
    if (entry && (entry->m_flags & MF_SEPARATOR)) {
        dc->FillRect(rect, &menuBrush);
        CRect line = rect;
        line.top += line.Height() / 2;
        DrawEtchedTop(dc, line);
        return;
    }
    const bool selected = state & ODS_SELECTED, checked = state & ODS_CHECKED, grayed = state & ODS_GRAYED;
    COLORREF textColour = GetSysColor(COLOR_MENUTEXT);
    const Resolved image = Resolve(entry);
    const Category category = entry ? Categorise(*this, image, state) : Category::None;
    const QString text = entry ? entry->m_text : QString();
    if (selected) {
        CRect fill = rect;
        // The bar starts to the right of the image column, so the picture or check mark keeps its
        // own background. With an icon width of 16 it starts at left + 21.
        if (category != Category::None || checked) fill.left = rect.left + m_iconX + 5;
        dc->FillSolidRect(fill, GetSysColor(COLOR_HIGHLIGHT));
        textColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
        dc->FillRect(rect, &menuBrush);
        dc->Draw3dRect(rect, m, m);
    }
    // This centres the icon with a two-pixel frame on each side. For a row of 24 and an icon of 16
    // it is (24 - 4 - 16) / 2 = 2, so the frame starts at top + 2 and the picture at top + 4. A
    // row that is too low gives 0.
    const int dy = std::max(0, (rect.Height() - 4 - m_iconY) / 2);
    const CRect imageBox(rect.left + 1, rect.top + dy + 1, rect.left + m_iconX + 3, rect.top + m_iconY + dy + 3);
    const CRect outer(rect.left, rect.top + dy, rect.left + m_iconX + 4, rect.top + m_iconY + dy + 4);
    const CPoint at(rect.left + 2, rect.top + dy + 2);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    if (category != Category::None) {
        dc->Draw3dRect(imageBox, m, m);
        const bool checkImages = category == Category::CheckBitmap && HasCheckImages(*this);
        if (checkImages) {
            dc->FillRect(imageBox, &menuBrush);
            dc->Draw3dRect(outer, m, m);
            DrawImage(dc, m_checkImages, selected ? 1 : 0, at);
        } else if (category == Category::Selected) {
            dc->FillRect(imageBox, &menuBrush);
            // Light above and shadow below makes the button look raised; a checked item swaps the
            // colours and looks pressed.
            if (HasModernShell()) dc->Draw3dRect(outer, checked ? shadow : light, checked ? light : shadow);
            DrawImage(dc, image.list, image.x, at);
        } else if (category == Category::Disabled) {
            dc->Draw3dRect(outer, m, m);
            if (image.list) EmbossImage(dc, image.list, image.x, at, m);
        } else {
            // A plain image, or a check-mark-bitmap item without its marks (drawn as a checked
            // item without image).
            if (checked) {
                dc->FillSolidRect(imageBox, LightenColour(m, 0.6));
                if (HasModernShell()) dc->Draw3dRect(outer, shadow, light);
            } else {
                dc->FillRect(imageBox, &menuBrush);
                dc->Draw3dRect(outer, m, m);
            }
            if (category == Category::Plain) DrawImage(dc, image.list, image.x, at);
        }
    }
    // A checked item that has a picture shows its state by the frame alone; the mark is drawn only
    // where there is no picture.
    if (image.s < 0 && checked && category != Category::CheckBitmap) {
        const CRect box(rect.left + 1, rect.top + dy + 2, rect.left + m_iconX + 1, rect.top + m_iconY + dy + 2);
        DrawClassicCheck(dc, box, selected, CheckedBitmap(*this, draw->itemID));
    }
    const int left = rect.left + m_iconX + 9;
    if (!grayed) {
        DrawItemText(dc, rect, left, text, textColour);
    } else if (selected) {
        // On the selection bar a disabled item's text takes the menu's background colour and gets
        // no relief.
        DrawItemText(dc, rect, left, text, m);
    } else {
        CRect moved = rect;
        moved.OffsetRect(1, 1);
        // The highlight copy, one pixel right and down, must come first so that the gray text lies
        // over it.
        DrawItemText(dc, moved, left + 1, text, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawItemText(dc, rect, left, text, GetSysColor(COLOR_GRAYTEXT));
    }
}

BOOL BCMenu::DrawClassicCheck(CDC* dc, CRect box, BOOL selected, HBITMAP checkBitmap) {
    COLORREF fill = GetSysColor(IsXPLook() ? COLOR_BTNFACE : COLOR_MENU);
    if (!selected) fill = LightenColour(fill, 0.6);
    dc->FillSolidRect(box, fill);
    if (HasModernShell()) dc->Draw3dRect(box, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    // The bitmap only chooses the shape, a dot if there is one and a tick if not; its own pixels
    // are not drawn.
    if (checkBitmap) DrawRadioDot(dc, box.left + 5, box.top + 4, GetSysColor(COLOR_MENUTEXT));
    else DrawTick(dc, box.left + 4, box.top + 4, GetSysColor(COLOR_MENUTEXT));
    return TRUE;
}

void BCMenu::DrawTick(CDC* dc, int x, int y, COLORREF colour) {
    // Each value is the top of a column three pixels high. The stroke falls from 2 to 4 over the
    // first three columns and climbs to 0 at the seventh, filling a square of 7 by 7.
    static const int kStarts[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int column = 0; column < 7; ++column) dc->FillSolidRect(x + column, y + kStarts[column], 1, 3, colour);
}

void BCMenu::DrawRadioDot(CDC* dc, int x, int y, COLORREF colour) {
    CBrush brush(colour);
    CPen pen(PS_SOLID, 0, colour);
    CBrush* oldBrush = dc->SelectObject(&brush);
    CPen* oldPen = dc->SelectObject(&pen);
    dc->Ellipse(CRect(x, y, x + 6, y + 6));
    // The old pen and brush go back before the local ones are destroyed, so the context never
    // holds a dead object.
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
}

namespace {
// The relief both methods draw: the shape in the shadow colour at (x, y) over its copy in the
// highlight colour one pixel right and down. `extraEdge`: the right column and bottom row of the
// highlight copy land outside the filled area.
template <class IsShape>
void DrawRelief(CDC* target, int x, int y, int cx, int cy, const QImage& source, int sourceX, int sourceY,
                COLORREF background, IsShape isShape) {
    auto shape = [&](int i, int j) {
        // Anything outside the area or the source counts as background, which lets the loops ask
        // for i - 1 and j - 1 at the edges. The alpha bits are forced on so that colours compare
        // as opaque ones.
        const int sx = sourceX + i, sy = sourceY + j;
        return i >= 0 && j >= 0 && i < cx && j < cy && sx < source.width() && sy < source.height() &&
               isShape(source.pixel(sx, sy) | 0xFF000000u);
    };
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i)
            target->SetPixel(x + i, y + j, shape(i, j) ? dark : shape(i - 1, j - 1) ? light : background);
    // The highlight copy reaches one pixel beyond the area. This loop draws the right column with
    // the corner at (cx, cy), so the loop for the bottom row stops before cx.
    for (int j = 1; j <= cy; ++j)
        if (shape(cx - 1, j - 1)) target->SetPixel(x + cx, y + j, light);
    for (int i = 1; i < cx; ++i)
        if (shape(i - 1, cy - 1)) target->SetPixel(x + i, y + cy, light);
}
}  // namespace

void BCMenu::EmbossBitmap(CDC* target, int x, int y, int cx, int cy, CBitmap& source, int sourceX, int sourceY,
                          COLORREF background) {
    if (!target || cx < 1 || cy < 1 || !source.IsCreated()) return;
    // Pixels of the face or the highlight colour are background; every other pixel is the shape.
    const QRgb face = ToQRgb(GetSysColor(COLOR_BTNFACE)), light = ToQRgb(GetSysColor(COLOR_BTNHIGHLIGHT));
    // The converted copy is read while drawing; the source itself is overwritten only afterwards.
    const QImage image = source.Image().convertToFormat(QImage::Format_RGB32);
    DrawRelief(target, x, y, cx, cy, image, sourceX, sourceY, background,
               [&](QRgb pixel) { return pixel != face && pixel != light; });
    // As with the device-context method, the source ends up holding the background.
    source.Image().fill(ToQColor(background));
}

BOOL BCMenu::EmbossDib(CDC* target, int x, int y, int cx, int cy, CBitmap* source, int sourceX, int sourceY,
                       COLORREF background) {
    if (!target || !source || !source->IsCreated() || cx < 1 || cy < 1) return FALSE;
    // A one-bit copy maps each pixel to the nearer of black and white; black pixels are the shape.
    const QImage image = source->Image().convertToFormat(QImage::Format_RGB32);
    target->FillSolidRect(x, y, cx, cy, background);
    DrawRelief(target, x, y, cx, cy, image, sourceX, sourceY, background, [](QRgb pixel) {
        const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
        // Squared distances are enough for the comparison. Gray 127 gives 48387 to black and 49152
        // to white and belongs to the shape; gray 128 gives the reverse and is background.
        const int toBlack = r * r + g * g + b * b;
        const int toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
        return toBlack < toWhite;
    });
    return TRUE;
}
