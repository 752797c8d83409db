// The painter of one XP-look menu item: background by state, separator line, then text,
// accelerator, check mark and image.
#include <algorithm>

#include "controls/CaptionPainter.h"
#include "controls/Draw.h"
#include "controls/MenuXP.h"

namespace {
constexpr int kIconColumnRight = 22;
constexpr int kTextLeft = 30;
constexpr COLORREF kHotBarPen = RGB(47, 132, 177);

// Borrows the shared g_captionPainter, so the style is set on each call; it stays at 0 afterwards.
void PaintGradient(CDC* dc, const CRect& band, COLORREF from, COLORREF to, int direction) {
    CDC memory;
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(dc, &memory, band, CRect(), nullptr, QString(), QString(), band.left, from, to, direction, 1, 0);
}

// Darkens one pixel's bytes to p percent.
void Darken(CDC* dc, int x, int y, int percent) {
    const COLORREF c = dc->GetPixel(x, y);
    dc->SetPixel(x, y, RGB(GetRValue(c) * percent / 100, GetGValue(c) * percent / 100, GetBValue(c) * percent / 100));
}

// The shadow of an open bar item on its own 4-pixel strip at the right.
void DarkenBarItemShadow(CDC* dc, const CRect& rc) {
    for (int i = 0; i < 4; ++i) {
        const int start = i < 2 ? 2 - i : 0;
        const int end = rc.Height() - i - 1 - (i == 0 ? 1 : 0);
        for (int j = start; j < end; ++j) {
            // Columns run from the right edge inward. The first three rows limit the depth, so the
            // shadow fades in at the top; from the fourth row on the columns keep 93, 88, 83 and
            // 78 percent.
            const int depth = j == 0 ? 0 : j == 1 ? (i >= 2 ? 1 : 0) : j == 2 ? std::min(i, 2) : i;
            Darken(dc, rc.right - 1 - i, rc.top + 4 + j, 93 - 5 * depth);
        }
    }
}

// Builds the rounded frame in layers: the gradient inset by 2 pixels, the inner and outer frames,
// then the corners. The corner pixels overwrite the other layers, so they come last.
void PaintHighlight(CDC* dc, const CRect& rc) {
    CRect band = rc;
    band.DeflateRect(2, 2);
    PaintGradient(dc, band, RGB(181, 208, 244), RGB(252, 253, 254), 0);
    const COLORREF fill = RGB(243, 242, 240), corner = RGB(176, 204, 243);
    CBrush inner(fill), outer(RGB(181, 191, 231));
    CRect frame = rc;
    frame.DeflateRect(1, 1);
    dc->FrameRect(frame, &inner);
    dc->FrameRect(rc, &outer);
    const int L = rc.left, T = rc.top, R = rc.right, B = rc.bottom;
    // Each corner: three pixels of the fill colour, one in the corner colour, one more of the fill.
    struct Corner {
        int x, y, dx, dy;
    };
    // R and B lie one past the last pixel, and dx and dy point into the item. With L and T at 0,
    // the fill goes to (0,0), (1,0), (0,1) and (2,2), and the corner colour to (1,1).
    for (const Corner& c : {Corner{L, T, 1, 1}, Corner{R - 1, T, -1, 1}, Corner{L, B - 1, 1, -1}, Corner{R - 1, B - 1, -1, -1}}) {
        dc->SetPixel(c.x, c.y, fill);
        dc->SetPixel(c.x + c.dx, c.y, fill);
        dc->SetPixel(c.x, c.y + c.dy, fill);
        dc->SetPixel(c.x + c.dx, c.y + c.dy, corner);
        dc->SetPixel(c.x + 2 * c.dx, c.y + 2 * c.dy, fill);
    }
}

// The column ends at the fixed x 22, not at an offset from rc.left, so it is 22 pixels wide only
// for items that start at x 0.
void PaintPlainPopup(CDC* dc, const CRect& rc, COLORREF face) {
    PaintGradient(dc, CRect(rc.left, rc.top, kIconColumnRight, rc.bottom), RGB(241, 240, 239), RGB(180, 187, 206), 2);
    dc->FillSolidRect(CRect(kIconColumnRight, rc.top, rc.right, rc.bottom), TintColor(face, 75, 0));
}

// The check mark of the classic menus: a 7-pixel tick, three rows thick.
void DrawCheckMark(CDC* dc, const CRect& box, int top, COLORREF color) {
    const int x = box.left + 4, y = top + 3;
    // Row offset of each column: the tick falls over three columns and rises over four, covering
    // the rows top + 3 to top + 9.
    static const int kRows[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i)
        for (int t = 0; t < 3; ++t) dc->SetPixel(x + i, y + kRows[i] + t, color);
}
}  // namespace

// Paints the background first, because text and marks go on top of it, then a separator line or
// the text and, for popup items, the image or mark. The early returns pass on openBarItem, so an
// open item without text is still reported.
bool MenuXPDrawItem(CMenuXPItem& item, CDC* dc, const RECT& rcItem, bool selected, bool barItem, bool hot,
                    bool inactive, bool noAccel) {
    (void)noAccel;  // keyboard cues count as on: mnemonics always show
    const CRect rc(rcItem);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    bool openBarItem = false;

    // The order of the tests matters: an open bar item wins over a hot one, and a disabled popup
    // item fails the third test and keeps the plain background even when selected.
    if (barItem && selected) {
        CScopedPenDC pen(dc, GetSysColor(COLOR_3DDKSHADOW));
        CScopedBrushDC brush(dc, TintColor(face, 20, 0));
        CRect r = rc;
        r.right -= 4;
        g_menuXPLastBarItemRect = r;
        openBarItem = true;
        dc->Rectangle(r);
        // The strip is filled before it is darkened, because DarkenBarItemShadow reads the pixels
        // back; without the fill, repeated painting would darken it further.
        dc->FillSolidRect(CRect(rc.right - 4, rc.top, rc.right, rc.bottom), face);
        DarkenBarItemShadow(dc, rc);
    } else if (barItem && hot && !inactive) {
        CScopedPenDC pen(dc, kHotBarPen);
        CScopedBrushDC brush(dc, item.IsDisabled() ? TintColor(face, 73, 0) : TintColor(kHotBarPen, 70, -57));
        dc->Rectangle(CRect(rc.left, rc.top, rc.right - 4, rc.bottom));
        dc->FillSolidRect(CRect(rc.right - 4, rc.top, rc.right, rc.bottom), face);
    } else if (!barItem && (selected || (hot && !inactive)) && !item.IsDisabled()) {
        PaintHighlight(dc, rc);
    } else if (barItem) {
        dc->FillSolidRect(rc, face);
    } else {
        PaintPlainPopup(dc, rc, face);
    }

    if (item.IsSeparator()) {
        DrawSolidLine(dc, TintColor(face, -18, 0), CPoint(rc.left + kTextLeft, (rc.top + rc.bottom) / 2),
                      CPoint(rc.right - 1, (rc.top + rc.bottom) / 2));
        return openBarItem;
    }
    QString text;
    // An item without text ends here, so its check mark and image are not drawn either.
    if (item.GetText(text) == 0) return openBarItem;

    dc->SetTextColor(inactive ? GetSysColor(COLOR_BTNSHADOW)
                     : item.IsDisabled() ? TintColor(face, -18, 0)
                                         : GetSysColor(COLOR_MENUTEXT));
    dc->SetBkMode(TRANSPARENT);
    if (barItem) {
        // Centred without the 4-pixel strip in every bar state, so the label does not shift when
        // the item opens.
        dc->DrawText(text, CRect(rc.left, rc.top, rc.right - 4, rc.bottom), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return openBarItem;
    }
    {
        CScopedBoldFontDC bold(dc, item.IsDefault());
        dc->DrawText(text, CRect(kTextLeft, rc.top, rc.right, rc.bottom), DT_VCENTER | DT_SINGLELINE | DT_LEFT);
        QString accel;
        // The accelerator ends 12 pixels before the right edge. DT_NOPREFIX prints an ampersand in
        // it as it is, while the label uses one to mark its mnemonic.
        if (item.GetAccelText(accel) > 0)
            dc->DrawText(accel, CRect(kTextLeft, rc.top, rc.right - 12, rc.bottom),
                         DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }

    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF markBack = item.IsDisabled() ? TintColor(face, 73, 0)
                              : selected        ? TintColor(highlight, 50, -50)
                                                : TintColor(highlight, 70, -57);
    if (item.IsChecked()) {
        CScopedPenDC pen(dc, highlight);
        CScopedBrushDC brush(dc, markBack);
        dc->Rectangle(rc.left + 1, rc.top + 1, rc.left + 20, rc.bottom - 1);
    }
    const CMenuXPImage& image = item.Image();
    if (image.list && image.index != -1) {
        // The image of a selected, unchecked item moves one pixel up and left; a checked one stays
        // put within its frame.
        const int d = selected && !item.IsChecked() ? 2 : 3;
        if (!item.IsDisabled()) image.list->Draw(dc, image.index, CPoint(rc.left + d, rc.top + d), ILD_TRANSPARENT);
    } else if (item.IsChecked()) {
        const CRect box(rc.left + 5, rc.top, rc.left + 20, rc.bottom);
        const COLORREF mark = item.IsDisabled() ? TintColor(face, -27, 0) : GetSysColor(COLOR_MENUTEXT);
        if (item.IsRadioCheck()) {
            // For an item at (0,0) that is 22 high the centre is (12,11), and the dot's 7 by 7
            // square starts at (8,8).
            const CPoint c((box.left + box.right) / 2, (box.top + box.bottom) / 2);
            CScopedPenDC pen(dc, mark);
            CScopedBrushDC brush(dc, mark);
            dc->Ellipse(CRect(c.x - 4, c.y - 3, c.x + 3, c.y + 4));
            dc->SetPixel(c.x + 1, c.y + 2, markBack);
        } else {
            dc->SetBkColor(markBack);
            DrawCheckMark(dc, box, rc.top, mark);
        }
    }
    return openBarItem;
}
