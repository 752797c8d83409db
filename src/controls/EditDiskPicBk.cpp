#include "controls/EditDiskPicBk.h"

#include "controls/Draw.h"

// Its frame takes the whole window: no edge, and no margins beside a text it never shows.
CEditDiskPicBk::CEditDiskPicBk(QWidget* parent) : CEdit(parent) {
    SetNonClientEdge(0);
    SetMargins(0, 0);
}

bool CEditDiskPicBk::PaintClient(CDC* dc) {
    const CRect c = GetClientRect();
    const int L = c.left, T = c.top, R = c.right, B = c.bottom;
    const COLORREF light = RGB(212, 208, 200), grey = RGB(128, 128, 128), dark = RGB(64, 64, 64),
                   white = RGB(255, 255, 255);
    // Top and left darken inwards, bottom and right lighten inwards; the outermost bottom and
    // right lines lie on R and B, just outside the client area.
    struct Pair {
        COLORREF color;
        POINT corner, horizontalEnd, verticalEnd;
    };
    const Pair pairs[] = {
        {light, {L, T}, {R, T}, {L, B}},
        {grey, {L + 1, T + 1}, {R - 1, T + 1}, {L + 1, B - 1}},
        {dark, {L + 2, T + 2}, {R - 2, T + 2}, {L + 2, B - 2}},
        {light, {R, B}, {L, B}, {R, T}},
        {white, {R - 1, B - 1}, {L + 1, B - 1}, {R - 1, T + 1}},
        {light, {R - 2, B - 2}, {L + 2, B - 2}, {R - 2, T + 2}},
    };
    for (const Pair& pair : pairs) {
        DrawSolidLine(dc, pair.color, pair.corner, pair.horizontalEnd);
        DrawSolidLine(dc, pair.color, pair.corner, pair.verticalEnd);
    }
    return true;
}
