/*
 * Builds a gradient as a 32-bit pixel array, copies it to the target through a memory context,
 * then writes the title and subtitle over it. A colour table is computed first and a direction
 * rule picks one entry for each pixel, so colours are interpolated once per step rather than once
 * per pixel. The text colour comes from the style last set on the shared painter, so the style
 * must be set before painting.
 */
#include "controls/CaptionPainter.h"

#include <new>
#include <vector>

CCaptionPainter g_captionPainter;

CaptionGradient CaptionGradientForSkin(int skin) {
    static const CaptionGradient kSkins[9] = {
        {RGB(168, 231, 222), RGB(240, 251, 250)}, {RGB(159, 183, 244), RGB(216, 245, 241)},
        {RGB(177, 218, 239), RGB(248, 248, 248)}, {RGB(200, 200, 200), RGB(250, 250, 250)},
        {RGB(141, 198, 244), RGB(250, 250, 254)}, {RGB(144, 144, 144), RGB(240, 251, 250)},
        {RGB(97, 139, 197), RGB(255, 255, 255)},  {RGB(110, 110, 110), RGB(110, 110, 110)},
        {RGB(54, 184, 246), RGB(53, 127, 180)},
    };
    return skin >= 1 && skin <= 9 ? kSkins[skin - 1] : kSkins[4];
}

namespace {

// Entry 0 is exactly from and the last entry exactly to. With 256 steps, a component going from
// 177 to 248 has 177 + 71 * 128 / 255, rounded to 213, at entry 128. A single step would divide by
// zero, hence its own case.
std::vector<uint32_t> GradientTable(COLORREF from, COLORREF to, int steps) {
    std::vector<uint32_t> table(static_cast<size_t>(steps));
    auto component = [&](int a, int b, int i) { return uint32_t(steps == 1 ? a : a + MulDiv(b - a, i, steps - 1)) & 0xFF; };
    for (int i = 0; i < steps; ++i) {
        uint32_t r = component(GetRValue(from), GetRValue(to), i);
        uint32_t g = component(GetGValue(from), GetGValue(to), i);
        uint32_t b = component(GetBValue(from), GetBValue(to), i);
        // A COLORREF keeps red in its lowest byte, the pixel keeps it in bits 16 to 23.
        table[size_t(i)] = (r << 16) | (g << 8) | b;
    }
    return table;
}

// Table index of the pixel at row r (from the bottom) and column c. Indexes that round past the
// table (the last rows or columns of large bands) take the last entry.
int GradientIndex(int direction, int r, int c, int cx, int cy, int steps) {
    int h = steps / 2;
    int index = 0;
    switch (direction) {
    case 0: index = MulDiv(steps, r, cy); break;
    case 1: index = MulDiv(h, r, cy) + MulDiv(h - 1, c, cx); break;
    case 2: index = MulDiv(steps, c, cx); break;
    case 3: index = MulDiv(h, r, cy) + h - 1 - MulDiv(h - 1, c, cx); break;
    default: index = 0; break;
    }
    // The lower bound serves a single step: h is 0 then, and h - 1 can bring the diagonals to -1.
    return std::clamp(index, 0, steps - 1);
}

}  // namespace

std::unique_ptr<CBitmap> CCaptionPainter::MakeGradientBitmap(CDC*, COLORREF from, COLORREF to, int cx, int cy,
                                                            int direction, int steps) {
    steps = std::min(steps, 256);
    // Tested before the table is built, since a negative step count cast to size_t would ask for a
    // huge vector.
    if (cx <= 0 || cy <= 0 || steps <= 0) return nullptr;
    std::vector<uint32_t> table = GradientTable(from, to, steps);
    std::vector<uint32_t> pixels;
    try {
        pixels.resize(size_t(cx) * size_t(cy));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (int r = 0; r < cy; ++r)
        for (int c = 0; c < cx; ++c)
            pixels[size_t(r) * size_t(cx) + size_t(c)] = table[size_t(GradientIndex(direction, r, c, cx, cy, steps))];
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->CreateFromDib(cx, cy, pixels.data())) return nullptr;
    return bitmap;
}

void CCaptionPainter::Paint(CDC* pDC, CDC* pMemDC, CRect band, CRect, CBitmap*, const QString& title,
                            const QString& subtitle, int textX, COLORREF from, COLORREF to, int direction, BYTE bold,
                            int) {
    if (!pDC) return;
    std::unique_ptr<CBitmap> gradient = MakeGradientBitmap(pDC, from, to, band.Width(), band.Height(), direction, 256);
    if (gradient && pMemDC) {
        pMemDC->CreateCompatibleDC(pDC);
        CBitmap* previous = pMemDC->SelectObject(gradient.get());
        pDC->BitBlt(band.left, band.top, band.Width(), band.Height(), pMemDC, 0, 0, SRCCOPY);
        // The gradient must be out of the memory context before it is deleted.
        pMemDC->SelectObject(previous);
        gradient.reset();
        pMemDC->DeleteDC();
    }
    CFont titleFont, subtitleFont;
    titleFont.CreateFont(16, 0, 0, 0, bold == 1 ? 700 : 300, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    subtitleFont.CreateFont(15, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    CFont* previousFont = pDC->SelectObject(&titleFont);
    COLORREF previousColor = pDC->GetTextColor();
    pDC->SetTextColor(TextColour(m_style));
    pDC->SetBkMode(TRANSPARENT);
    if (!title.isEmpty()) pDC->TextOut(textX, band.top + 16, title);
    pDC->SelectObject(previousFont);
    // The caller's font is back in place here, so this saves it again for the last restore.
    CFont* beforeSubtitle = pDC->SelectObject(&subtitleFont);
    if (!subtitle.isEmpty()) pDC->TextOut(textX, band.top + 32, subtitle);
    pDC->SetTextColor(previousColor);
    pDC->SelectObject(beforeSubtitle);
}
