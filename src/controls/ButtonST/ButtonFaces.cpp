/*
 * Shared painters for the faces of the skinned buttons: flat, gradient, two-band and bitmap faces,
 * and embossed pictures. The painters of known colours return a CaptionGround, a list of bands
 * with their top edge and two end colours, from which a caption's background can be judged.
 * ReadableCaptionColour is the counterpart: it takes a text colour and two such end colours and
 * replaces the text colour if it would be hard to read. The functions keep no state of their own,
 * but DrawGradientFace sets the style of the global caption painter.
 */
#include "controls/ButtonST/ButtonFaces.h"

#include <algorithm>
#include <cmath>

#include "controls/CaptionPainter.h"
#include "controls/Draw.h"

namespace {

// The frame just inside the margin: top, left, bottom and right lines, corners left out.
void InnerFrame(CDC* dc, const CRect& c, COLORREF color) {
    // The end points suit lines that leave out their last pixel, as GDI's LineTo does. With left 0
    // and right 100 the top line covers 2 to 97, and the bottom one starts at 97 and stops before
    // 1.
    DrawSolidLine(dc, color, {c.left + 2, c.top + 1}, {c.right - 2, c.top + 1});
    DrawSolidLine(dc, color, {c.left + 1, c.top + 2}, {c.left + 1, c.bottom - 2});
    DrawSolidLine(dc, color, {c.right - 3, c.bottom - 2}, {c.left + 1, c.bottom - 2});
    DrawSolidLine(dc, color, {c.right - 2, c.bottom - 3}, {c.right - 2, c.top + 1});
}

// Builds a two-pixel frame whose corners look round: the edge lines stop short of the corners, and
// single pixels set one step further in close the gap diagonally.
void OuterRoundedFrame(CDC* dc, const CRect& c, COLORREF outer, COLORREF inner) {
    DrawSolidLine(dc, outer, {c.left + 2, c.top}, {c.right - 2, c.top});
    DrawSolidLine(dc, outer, {c.left, c.top + 2}, {c.left, c.bottom - 2});
    DrawSolidLine(dc, outer, {c.right - 3, c.bottom - 1}, {c.left + 1, c.bottom - 1});
    DrawSolidLine(dc, outer, {c.right - 1, c.bottom - 3}, {c.right - 1, c.top + 1});
    InnerFrame(dc, c, inner);
    for (POINT p : {POINT{c.left + 1, c.top + 1}, POINT{c.right - 2, c.top + 1}, POINT{c.left + 1, c.bottom - 2},
                    POINT{c.right - 2, c.bottom - 2}})
        dc->SetPixel(p.x, p.y, outer);
    // These four pixels lie on the corners of the area inside the frame, so the face has to be
    // painted before the frame or it would cover them.
    for (POINT p : {POINT{c.left + 2, c.top + 2}, POINT{c.right - 3, c.top + 2}, POINT{c.left + 2, c.bottom - 3},
                    POINT{c.right - 3, c.bottom - 3}})
        dc->SetPixel(p.x, p.y, inner);
}

// The relative luminance of an sRGB colour, from 0 for black to 1 for white. Channels are made
// linear first, since the weights hold only for linear light.
double RelativeLuminance(COLORREF colour) {
    auto linear = [](int channel) {
        const double s = channel / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(GetRValue(colour)) + 0.7152 * linear(GetGValue(colour)) + 0.0722 * linear(GetBValue(colour));
}

// Symmetric in its arguments and between 1 and 21: black on white gives (1 + 0.05) / (0 + 0.05) =
// 21.
double ContrastRatio(COLORREF a, COLORREF b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double LowestContrast(COLORREF text, COLORREF from, COLORREF to) {
    return std::min(ContrastRatio(text, from), ContrastRatio(text, to));
}

}  // namespace

// Keeps the wanted colour if it reaches a contrast of 4.5, the WCAG minimum for normal text,
// against both end colours. Otherwise black or white is taken, whichever does better at its worse
// end, black on a tie. Grey (128, 128, 128) on plain white reaches about 3.95 and so becomes
// black.
COLORREF ReadableCaptionColour(COLORREF text, COLORREF from, COLORREF to) {
    if (LowestContrast(text, from, to) >= 4.5) return text;
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    return LowestContrast(black, from, to) >= LowestContrast(white, from, to) ? black : white;
}

CaptionGround DrawFilledFace(CDC* dc, const CRect& c, COLORREF fill) {
    dc->FillSolidRect(c, fill);
    const COLORREF light = RGB(255, 255, 255), dark = RGB(64, 64, 64);
    DrawSolidLine(dc, light, {c.left, c.top}, {c.right - 1, c.top});
    DrawSolidLine(dc, light, {c.left, c.top}, {c.left, c.bottom - 1});
    DrawSolidLine(dc, dark, {c.right - 1, c.top}, {c.right - 1, c.bottom - 1});
    // Runs to c.right, not c.right - 1, because the right-hand line stops short of the bottom
    // corner pixel.
    DrawSolidLine(dc, dark, {c.left, c.bottom - 1}, {c.right, c.bottom - 1});
    return {{{c.top, fill, fill}}};
}

CaptionGround DrawGradientFace(CDC* dc, const CRect& band, GradientBand colours) {
    // A band of no height is skipped by the painter itself.
    CDC scratch;
    // The painter is shared, so the style is set before each use rather than relied on. The empty
    // strings and the null argument leave it only the gradient to draw.
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(dc, &scratch, band, CRect(), nullptr, QString(), QString(), band.left + 30, colours.from,
                           colours.to, 0, 1, 0);
    return {{{band.top, colours.from, colours.to}}};
}

CaptionGround DrawBandedFace(CDC* dc, const CRect& c, GradientBand upper, GradientBand lower, BandFrame frame) {
    // The upper band has a fixed height of 23 pixels and the lower one takes the rest. A face 60
    // pixels high gets bands from 2 to 25 and from 25 to 58.
    const CRect upperBand(c.left + 2, c.top + 2, c.right - 2, c.top + 25);
    const CRect lowerBand(c.left + 2, c.top + 25, c.right - 2, c.bottom - 2);
    DrawGradientFace(dc, upperBand, upper);
    DrawGradientFace(dc, lowerBand, lower);
    if (frame == BandFrame::Thin) InnerFrame(dc, c, RGB(166, 177, 181));
    else OuterRoundedFrame(dc, c, RGB(166, 214, 239), RGB(255, 255, 255));
    CaptionGround ground{{{upperBand.top, upper.from, upper.to}}};
    // Faces up to 27 pixels high have no lower band, so its colours must not count as ground for
    // the caption.
    if (lowerBand.Height() > 0) ground.bands.push_back({lowerBand.top, lower.from, lower.to});
    return ground;
}

void DrawEmbossedImage(CDC* dc, CPoint at, const QImage& image) {
    if (image.isNull()) return;
    // The conversion gives pixel() one known format with plain alpha; a source without an alpha
    // channel becomes fully opaque.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Tells whether a pixel belongs to the figure: at least half opaque and not pure white.
    // Positions outside the picture count as empty, which lets the loops below ask for x - 1 and y
    // - 1 unchecked.
    auto shape = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= source.width() || y >= source.height()) return false;
        const QRgb p = source.pixel(x, y);
        return qAlpha(p) >= 128 && (p & 0xFFFFFFu) != 0xFFFFFFu;
    };
    const QColor light = ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)), dark = ToQColor(GetSysColor(COLOR_BTNSHADOW));
    // One picture of both copies, drawn at once: the shadow copy covers the highlight one.
    QImage relief(source.width() + 1, source.height() + 1, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and those outside both copies are never written below.
    relief.fill(Qt::transparent);
    for (int y = 0; y < relief.height(); ++y)
        for (int x = 0; x < relief.width(); ++x) {
            // The highlight copy sits one pixel right and down, hence the extra row and column. A
            // single figure pixel at (0, 0) gives shadow at (0, 0) and highlight at (1, 1).
            if (shape(x, y)) relief.setPixelColor(x, y, dark);
            else if (shape(x - 1, y - 1)) relief.setPixelColor(x, y, light);
        }
    dc->DrawImage(at.x, at.y, relief);
}

bool DrawFaceBitmap(CDC* dc, const CRect& c, int bitmapId, const std::function<void()>& fallback) {
    CBitmap bitmap;
    // The test for -1 comes first, so that this marker for no bitmap is not converted to UINT and
    // looked up as a resource id.
    if (bitmapId == -1 || !bitmap.LoadBitmap(UINT(bitmapId))) {
        fallback();
        return false;
    }
    CSize size = bitmap.GetSize();
    // A bitmap that is too small gets the fallback beneath it. On a face of 100 by 30 an 80 by 30
    // bitmap leaves the fallback visible in the 20 columns at the right, and the result is still
    // true.
    if (size.cx < c.Width() || size.cy < c.Height()) fallback();
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* previous = memory.SelectObject(&bitmap);
    // Copies from the top left without scaling: the smaller extent of face and bitmap limits each
    // direction, so a larger bitmap is cut off.
    dc->BitBlt(c.left, c.top, std::min<int>(c.Width(), size.cx), std::min<int>(c.Height(), size.cy), &memory, 0, 0,
               SRCCOPY);
    // GDI cannot delete a bitmap that is still selected into a device context, so the old one goes
    // back before `bitmap` is destroyed on return.
    memory.SelectObject(previous);
    memory.DeleteDC();
    return true;
}
