/*
 * Draws the pieces that the disk map's rows and blocks have in common, straight into the caller's
 * context. Bands go through the global caption painter, while frames are built from one-pixel
 * lines and single corner pixels. For a found-partition row, PaintFoundRowBand has to run before
 * DrawFoundRowFrameAndLines, or the band would cover the texts.
 */
#include "controls/DiskMapPainting.h"

#include "controls/CaptionPainter.h"
#include "controls/Draw.h"

void PaintMapBand(CDC* dc, const CRect& band, COLORREF from, COLORREF to, int direction) {
    CDC scratch;
    // The painter is shared, so the style is set before each band instead of being relied on.
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(dc, &scratch, band, CRect(), nullptr, QString(), QString(), band.left + 30, from, to,
                           direction, 1, 0);
}

void DrawRoundedFrame(CDC* dc, const CRect& r, COLORREF frame, COLORREF corner, bool full) {
    const LONG L = r.left, T = r.top, R = r.right, B = r.bottom;
    {
        // The braces end this pen's scope, putting the old pen back before the white one is
        // selected.
        CScopedPenDC pen(dc, frame);
        // LineTo leaves out its end point. With L = 0 and R = 10 the top line covers columns 2 to
        // 7, and the bottom line, drawn from 7 down to 2, covers the same ones.
        dc->MoveTo(L + 2, T), dc->LineTo(R - 2, T);
        dc->MoveTo(L, T + 2), dc->LineTo(L, B - 2);
        dc->MoveTo(R - 3, B - 1), dc->LineTo(L + 1, B - 1);
        dc->MoveTo(R - 1, B - 3), dc->LineTo(R - 1, T + 1);
    }
    {
        CScopedPenDC pen(dc, RGB(255, 255, 255));
        dc->MoveTo(L + 2, T + 1), dc->LineTo(R - 2, T + 1);
        dc->MoveTo(L + 1, T + 2), dc->LineTo(L + 1, B - 2);
        dc->MoveTo(R - 3, B - 2), dc->LineTo(L + 1, B - 2);
        dc->MoveTo(R - 2, B - 3), dc->LineTo(R - 2, T + 1);
    }
    // These pixels sit diagonally inside the corners, where neither the outer nor the inner lines
    // reach, and close the rounding.
    for (CPoint p : {CPoint(L + 1, T + 1), CPoint(R - 2, T + 1), CPoint(L + 1, B - 2), CPoint(R - 2, B - 2)})
        dc->SetPixel(p.x, p.y, corner);
    if (!full) return;
    for (CPoint p : {CPoint(L + 2, T + 2), CPoint(R - 3, T + 2), CPoint(L + 2, B - 3), CPoint(R - 3, B - 3)})
        dc->SetPixel(p.x, p.y, RGB(255, 255, 255));
}

const char* DiskStyleText(int style) {
    switch (style) {
    case 0: return "Basic MBR";
    case 1: return "Basic GPT";
    case 2: return "Dynamic MBR";
    case 3: return "Dynamic GPT";
    default: return "RAW Disk";
    }
}

void PaintFoundRowBand(CDC* dc, const CRect& client, COLORREF from, COLORREF to) {
    PaintMapBand(dc, CRect(client.left + 2, client.top + 2, client.right - 2, client.top + 64), from, to, 3);
}

void DrawFoundRowFrameAndLines(CDC* dc, const CRect& client, const QString& disk, const QString& style,
                               const QString& size) {
    DrawRoundedFrame(dc, client, RGB(211, 211, 211), RGB(229, 229, 229), false);
    CFont bold, light;
    bold.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    light.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    dc->SetBkMode(TRANSPARENT);
    CFont* previous = dc->SelectObject(&bold);
    // The text positions count from the context's origin, not from client, so they suit a client
    // rectangle that starts at (0, 0).
    dc->TextOut(54, 10, disk);
    dc->SelectObject(&light);
    dc->TextOut(12, 26, style);
    dc->TextOut(12, 40, size);
    // The old font goes back before the two local fonts are destroyed.
    dc->SelectObject(previous);
}
