// The caption band: gradient steps per direction sampled from the painted picture, texts in the
// style's colour at their fixed offsets, and the target context left as the painter found it.
#include <gtest/gtest.h>

#include <QImage>

#include "controls/CaptionPainter.h"
#include "gui_support.h"

namespace {

// Paints caption bands into off-screen images and reads the pixels back; two tests call
// MakeGradientBitmap directly to check the table without any text. PaintBand is the usual way in,
// and the counting helpers then look for exact colours or for dark pixels in chosen areas. The
// painter is one global object whose style outlasts a call, so code that paints text sets the
// style first, and tests that end on style 1 put it back to 0.
COLORREF PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// Paints one band over the whole image, with the texts starting at x = 40. The style is set on
// each call, so one band never inherits it from another.
QImage PaintBand(int w, int h, COLORREF from, COLORREF to, int direction, const QString& title = "",
                 const QString& subtitle = "", BYTE style = 0, BYTE bold = 1) {
    QImage image(w, h, QImage::Format_RGB32);
    // Magenta occurs in none of the gradients used here, so a pixel that the painter missed stands
    // out.
    image.fill(Qt::magenta);
    CImageDC dc(&image);
    CDC memory;
    g_captionPainter.SetStyle(style);
    g_captionPainter.Paint(&dc, &memory, CRect(0, 0, w, h), CRect(), nullptr, title, subtitle, 40, from, to, direction,
                           bold, 1);
    // Painting has to be finished before the image is handed out and read.
    dc.Painter()->end();
    return image;
}

// Both ends of the area are included, as QRect's bottom and right are its last row and column. The
// area must lie inside the image.
int CountPixels(const QImage& image, COLORREF color, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += PixelAt(image, x, y) == color;
    return count;
}

TEST(CaptionPainter, GradientDirectionsPutTheColoursWhereTheCallersExpect) {
    const COLORREF from = RGB(181, 208, 244), to = RGB(252, 253, 254);
    struct Case {
        int direction;
        // The start colour must be exact at fromAt. The opposite end is only near the target,
        // because the last row or column may take an entry just short of the final one, hence the
        // tolerance of 3.
        QPoint fromAt, toNear;
        const char* name;
    } cases[] = {
        {0, {10, 48}, {10, 0}, "vertical: from at the bottom line"},
        {2, {0, 10}, {299, 10}, "horizontal: from at the left"},
        {1, {0, 48}, {299, 0}, "diagonal rising to the right"},
        {3, {299, 48}, {0, 0}, "diagonal rising to the left"},
    };
    for (const Case& c : cases) {
        QImage band = PaintBand(300, 49, from, to, c.direction);
        EXPECT_EQ(PixelAt(band, c.fromAt.x(), c.fromAt.y()), from) << c.name;
        COLORREF near = PixelAt(band, c.toNear.x(), c.toNear.y());
        EXPECT_NEAR(GetRValue(near), GetRValue(to), 3) << c.name;
        EXPECT_NEAR(GetGValue(near), GetGValue(to), 3) << c.name;
        EXPECT_NEAR(GetBValue(near), GetBValue(to), 3) << c.name;
    }
}

TEST(CaptionPainter, GradientStepsFollowTheRoundedTable) {
    // Direction 2 over 256 columns: column c takes entry MulDiv(256, c, 256) = c, and entry i is
    // from + MulDiv(to - from, i, 255) per component.
    const COLORREF from = RGB(0, 100, 255), to = RGB(255, 0, 0);
    auto bitmap = CCaptionPainter::MakeGradientBitmap(nullptr, from, to, 256, 2, 2, 256);
    ASSERT_TRUE(bitmap);
    for (int c : {0, 1, 77, 128, 200, 255}) {
        // Column 77 gives (77, 100 - 30, 255 - 77) = (77, 70, 178). The three components rise,
        // fall slowly and fall fully, so both signs of the rounding are covered.
        COLORREF expected = RGB(MulDiv(255, c, 255), 100 + MulDiv(-100, c, 255), 255 + MulDiv(-255, c, 255));
        EXPECT_EQ(FromQColor(bitmap->Image().pixelColor(c, 0)), expected) << "column " << c;
    }
    // A band 600 pixels high: the rows whose index rounds to 256 take the last entry.
    auto tall = CCaptionPainter::MakeGradientBitmap(nullptr, from, to, 1, 600, 0, 256);
    ASSERT_TRUE(tall);
    // Direction 0 counts from the bottom, so row 0 is step 599: 256 * 599 / 600 is 255.57, which
    // rounds to 256, one past the last entry, 255. It must be held to that entry.
    EXPECT_EQ(FromQColor(tall->Image().pixelColor(0, 0)), to);
    EXPECT_EQ(FromQColor(tall->Image().pixelColor(0, 599)), from);
}

TEST(CaptionPainter, EqualColoursGiveOneFlatColourAndEmptyBandsGiveNoBitmap) {
    QImage band = PaintBand(120, 30, RGB(110, 110, 110), RGB(110, 110, 110), 2);
    // All 3600 pixels must match, so equal end colours may not bring in any rounding error.
    EXPECT_EQ(CountPixels(band, RGB(110, 110, 110), band.rect()), 120 * 30);
    EXPECT_FALSE(CCaptionPainter::MakeGradientBitmap(nullptr, 0, 0, 0, 10, 0, 256));
    EXPECT_FALSE(CCaptionPainter::MakeGradientBitmap(nullptr, 0, 0, 10, 0, 0, 256));
    // A band of zero height paints nothing at all, not even a gradient.
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    {
        CImageDC dc(&image);
        CDC memory;
        // Top and bottom are both 5, which makes the band empty although it is 20 wide.
        g_captionPainter.Paint(&dc, &memory, CRect(0, 5, 20, 5), CRect(), nullptr, "", "", 0, 0, 0xFFFFFF, 2, 0, 0);
    }
    EXPECT_EQ(CountPixels(image, RGB(255, 0, 255), image.rect()), 400);
}

TEST(CaptionPainter, TextsUseTheStyleColourAndSitAtTheirOffsets) {
    const COLORREF dark = RGB(72, 72, 72), light = RGB(240, 240, 240);
    // The style 1 band is painted first, so that style 0 is the one left for the check at the end
    // of the test.
    QImage styled = PaintBand(400, 49, RGB(54, 184, 246), RGB(53, 127, 180), 2, "Fast Scan", "Recover deleted files", 1);
    QImage plain = PaintBand(400, 49, RGB(54, 184, 246), RGB(53, 127, 180), 2, "Fast Scan", "Recover deleted files", 0);
    EXPECT_GT(CountPixels(styled, light, QRect(40, 16, 200, 16)), 20);
    // The two styles must not mix: with style 1 no pixel of the dark text colour may appear
    // anywhere.
    EXPECT_EQ(CountPixels(styled, dark, styled.rect()), 0);
    EXPECT_GT(CountPixels(plain, dark, QRect(40, 16, 200, 16)), 20);
    // The light subtitle is thin, so its strokes are counted by darkness rather than exact colour.
    int subtitleInk = 0;
    // Stops at x = 290 because the gradient itself darkens to the right: its grey value is still
    // about 120 there, but falls to about 109 at the far end, where plain background would count
    // as ink.
    for (int y = 32; y < 49; ++y)
        for (int x = 40; x < 290; ++x) subtitleInk += qGray(plain.pixel(x, y)) < 110;
    EXPECT_GT(subtitleInk, 20);
    // Nothing of the texts lies above the title's cell or left of textX.
    EXPECT_EQ(CountPixels(plain, dark, QRect(0, 0, 400, 16)), 0);
    EXPECT_EQ(CountPixels(plain, dark, QRect(0, 0, 40, 49)), 0);
    // The style stays until the next SetStyle.
    EXPECT_EQ(g_captionPainter.GetStyle(), 0);
}

TEST(CaptionPainter, OnlyBoldOneMakesTheTitleBold) {
    auto title = [](BYTE bold) {
        return PaintBand(300, 49, RGB(200, 200, 200), RGB(250, 250, 250), 2, "Partition Recovery", "", 0, bold);
    };
    QImage light = title(0), two = title(2), bold = title(1);
    // Compares whole pictures, so the value 2 must give exactly the same title as 0. Any non-zero
    // test for bold would fail here.
    EXPECT_EQ(light, two);
    auto ink = [](const QImage& image) {
        int dark = 0;
        for (int y = 16; y < 34; ++y)
            for (int x = 40; x < 300; ++x) dark += qGray(image.pixel(x, y)) < 150;
        return dark;
    };
    EXPECT_GT(ink(bold), ink(light));
}

TEST(CaptionPainter, TargetKeepsItsFontAndTextColourAndIsLeftTransparent) {
    QImage image(200, 49, QImage::Format_RGB32);
    CImageDC dc(&image);
    CFont font;
    font.CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Courier");
    dc.SelectObject(&font);
    dc.SetTextColor(RGB(1, 2, 3));
    // Set to the opposite of what is expected afterwards, so that the transparent mode can only
    // come from Paint.
    dc.SetBkMode(OPAQUE);
    CDC memory;
    g_captionPainter.SetStyle(1);
    g_captionPainter.Paint(&dc, &memory, CRect(0, 0, 200, 49), CRect(), nullptr, "Title", "Subtitle", 4, 0, 0xFFFFFF, 0, 1, 0);
    LOGFONTA after{};
    dc.GetCurrentFont()->GetLogFont(&after);
    // The painter selects fonts of its own for the two texts, so finding height and face unchanged
    // shows that the caller's font was selected again.
    EXPECT_EQ(after.lfHeight, -20);
    EXPECT_STREQ(after.lfFaceName, "Courier");
    EXPECT_EQ(dc.GetTextColor(), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetBkMode(), TRANSPARENT);
    // The scratch context must come back without a memory device, so that the caller can pass it
    // to the next Paint, as the screenshot test does in its loop.
    EXPECT_FALSE(memory.IsMemoryDC());
    g_captionPainter.SetStyle(0);
}

TEST(CaptionPainter, ScreenshotOfTheNineSkins) {
    QImage sheet(420, 9 * 52, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
        CImageDC dc(&sheet);
        CDC memory;
        for (int skin = 1; skin <= 9; ++skin) {
            CaptionGradient colours = CaptionGradientForSkin(skin);
            // Bands are 49 high and start every 52 rows, which leaves 3 white rows between them
            // and makes the sheet 468 high.
            CRect band(0, (skin - 1) * 52, 420, (skin - 1) * 52 + 49);
            g_captionPainter.SetStyle(skin == 9 ? 1 : 0);
            g_captionPainter.Paint(&dc, &memory, band, CRect(), nullptr, QString("Skin %1").arg(skin),
                                   "Recover deleted files from a volume", 48, colours.from, colours.to, 2, 1, 1);
        }
        g_captionPainter.SetStyle(0);
    }
    // Skin 0, which is outside the range 1 to 9 drawn above, must start from the same colour as
    // skin 5.
    EXPECT_EQ(CaptionGradientForSkin(0).from, CaptionGradientForSkin(5).from);
    // Row 426 lies in the ninth band, which starts at 416. With direction 2, column 0 holds the
    // exact start colour of skin 9.
    EXPECT_EQ(FromQColor(sheet.pixelColor(0, 8 * 52 + 10)), RGB(54, 184, 246));
    guitest::SaveScreenshot(sheet, "caption_painter_skins");
}

}  // namespace
