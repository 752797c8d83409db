// Colour conversions, tints, scope objects and the off-screen context of the drawing helpers.
#include <gtest/gtest.h>

#include <QImage>

#include "controls/Draw.h"
#include "controls/Tools.h"
#include "gui_support.h"

namespace {

// The packed value holds hue in the low byte, lightness in the second and saturation in the third,
// each from 0 to 255, with the top byte zero. Green has hue 85 and blue 170, thirds of the 255
// circle, and pure red is expected at 255, not 0. Lightness is the mean of the largest and
// smallest channel, rounded down: (255 + 0) / 2 = 127.
TEST(DrawColours, HlsPackingOfKnownColours) {
    struct Case {
        COLORREF color;
        int hue, lightness, saturation;
    } cases[] = {
        {RGB(255, 255, 255), 0, 255, 0}, {RGB(0, 0, 0), 0, 0, 0},     {RGB(255, 0, 0), 255, 127, 255},
        {RGB(0, 255, 0), 85, 127, 255},  {RGB(0, 0, 255), 170, 127, 255}, {RGB(90, 90, 90), 0, 90, 0},
    };
    for (const Case& c : cases) {
        DWORD hls = ColorToHls(c.color);
        EXPECT_EQ(int(hls & 0xFF), c.hue) << std::hex << c.color;
        EXPECT_EQ(int((hls >> 8) & 0xFF), c.lightness) << std::hex << c.color;
        EXPECT_EQ(int((hls >> 16) & 0xFF), c.saturation) << std::hex << c.color;
        EXPECT_EQ(hls >> 24, 0u);
    }
    EXPECT_EQ(HlsToColor(ColorToHls(RGB(255, 255, 255))), RGB(255, 255, 255));
    EXPECT_EQ(HlsToColor(ColorToHls(RGB(0, 0, 0))), RGB(0, 0, 0));
    // Greys have saturation 0, so they must survive the trip through HLS exactly; no such promise
    // is checked for saturated colours.
    for (int grey : {1, 64, 128, 200, 254}) EXPECT_EQ(HlsToColor(ColorToHls(RGB(grey, grey, grey))), RGB(grey, grey, grey));
}

TEST(DrawColours, TintMovesLightnessToTheEnds) {
    const COLORREF blue = RGB(49, 106, 197);
    // Compared with the converted colour instead of blue itself, so that rounding in the two
    // conversions is not blamed on the tint.
    EXPECT_EQ(TintColor(blue, 0, 0), HlsToColor(ColorToHls(blue)));
    EXPECT_EQ(TintColor(blue, 100, 0), RGB(255, 255, 255));
    EXPECT_EQ(TintColor(blue, -100, 0), RGB(0, 0, 0));
    COLORREF lighter = TintColor(blue, 50, 0);
    EXPECT_GT(GetRValue(lighter) + GetGValue(lighter) + GetBValue(lighter),
              GetRValue(blue) + GetGValue(blue) + GetBValue(blue));
    // The third argument works on saturation: -100 must bring the saturation byte to 0 and so
    // leave a grey.
    DWORD grey = ColorToHls(TintColor(blue, 0, -100));
    EXPECT_EQ((grey >> 16) & 0xFF, 0u);
}

TEST(DrawScopes, PenAndBrushAreRestoredAndTheHollowBrushDrawsOnlyTheOutline) {
    QImage image(30, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    CImageDC dc(&image);
    // Gives the context a known filled brush, so that a hollow brush still selected after the
    // scope would show up in the IsHollow check.
    dc.SelectStockObject(WHITE_BRUSH);
    {
        CScopedPenDC pen(&dc, RGB(255, 0, 0));
        CScopedBrushDC brush(&dc, CLR_NONE);
        EXPECT_EQ(brush.GetColor(), CLR_NONE);
        dc.Rectangle(0, 0, 10, 10);
        brush.SetColor(RGB(0, 128, 0));
        pen.SetColor(RGB(0, 0, 255));
        dc.Rectangle(12, 0, 22, 10);
        EXPECT_EQ(dc.GetCurrentPen()->Color(), RGB(0, 0, 255));
    }
    EXPECT_EQ(dc.GetCurrentPen()->Color(), RGB(0, 0, 0));
    EXPECT_FALSE(dc.GetCurrentBrush()->IsHollow());
    // Painting on the image ends before its pixels are read back.
    dc.Painter()->end();
    EXPECT_EQ(FromQColor(image.pixelColor(0, 0)), RGB(255, 0, 0));
    EXPECT_EQ(FromQColor(image.pixelColor(5, 5)), RGB(255, 255, 255));
    EXPECT_EQ(FromQColor(image.pixelColor(12, 0)), RGB(0, 0, 255));
    EXPECT_EQ(FromQColor(image.pixelColor(17, 5)), RGB(0, 128, 0));
}

// The scope treats 600 as not yet bold: asking for bold raises it to 700, asking for normal leaves
// 600 alone. Only 700 is lowered to 400, and a weight that already fits the request stays as it
// is.
TEST(DrawScopes, BoldScopeChangesOnlyWhatIsNotAlreadyAsked) {
    struct Case {
        int weight;
        BYTE bold;
        int expected;
    } cases[] = {{600, 1, 700}, {600, 0, 600}, {700, 0, 400}, {700, 1, 700}, {400, 1, 700}};
    for (const Case& c : cases) {
        QImage image(4, 4, QImage::Format_RGB32);
        CImageDC dc(&image);
        CFont font;
        font.CreateFont(-12, 0, 0, 0, c.weight, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
        dc.SelectObject(&font);
        {
            CScopedBoldFontDC scope(&dc, c.bold);
            LOGFONTA lf{};
            dc.GetCurrentFont()->GetLogFont(&lf);
            EXPECT_EQ(lf.lfWeight, c.expected) << c.weight << " bold " << int(c.bold);
        }
        LOGFONTA lf{};
        dc.GetCurrentFont()->GetLogFont(&lf);
        // The exact old weight must return, so 600 comes back as 600 and not as 400 or 700.
        EXPECT_EQ(lf.lfWeight, c.weight);
    }
}

TEST(DrawScopes, FontScopeSelectsByFaceOrStockAndRestoresFontAndColour) {
    QImage image(4, 4, QImage::Format_RGB32);
    CImageDC dc(&image);
    CFont font;
    font.CreateFont(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
    dc.SelectObject(&font);
    dc.SetTextColor(RGB(10, 20, 30));
    {
        CScopedFontDC scope(&dc, "Verdana", RGB(200, 0, 0));
        EXPECT_EQ(scope.GetFaceName(), "Verdana");
        EXPECT_EQ(dc.GetTextColor(), RGB(200, 0, 0));
        scope.SetTextColor(RGB(0, 0, 200));
        scope.SetStockFont(DEFAULT_GUI_FONT);
        EXPECT_EQ(scope.GetFaceName(), "MS Shell Dlg");
    }
    // The colour from before the scope returns, although it was changed twice inside: by the
    // constructor and by SetTextColor.
    EXPECT_EQ(dc.GetTextColor(), RGB(10, 20, 30));
    {
        // The colour 0xFF000000 tells the scope to leave the text colour alone.
        CScopedFontDC untouched(&dc, DEFAULT_GUI_FONT, 0xFF000000u);
        EXPECT_EQ(dc.GetTextColor(), RGB(10, 20, 30));
        // Face names are compared without regard to case. The two scopes nest and end in reverse
        // order, after which Tahoma must be selected again.
        CScopedFontDC same(&dc, "ms shell dlg", 0xFF000000u);  // already selected: nothing happens
        EXPECT_EQ(same.GetFaceName(), "MS Shell Dlg");
    }
    LOGFONTA lf{};
    dc.GetCurrentFont()->GetLogFont(&lf);
    EXPECT_STREQ(lf.lfFaceName, "Tahoma");
}

TEST(DrawOffscreen, OnlyTheAreaReachesTheTarget) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        CImageDC target(&image);
        CRect area(10, 20, 30, 35);
        COffscreenDC offscreen(&target, &area);
        // The bitmap reaches from the origin to the area's right and bottom edges, 30 by 35, not
        // the area's own 20 by 15, so drawing can keep the target's coordinates.
        EXPECT_EQ(offscreen.GetCurrentBitmap()->GetSize().cx, 30);
        EXPECT_EQ(offscreen.GetCurrentBitmap()->GetSize().cy, 35);
        // Fills more than the area on purpose. The pixels reach the target when the scope ends,
        // where the off-screen context is destroyed before the target because it was declared
        // after it.
        offscreen.FillSolidRect(CRect(0, 0, 40, 40), RGB(0, 0, 160));
    }
    EXPECT_EQ(FromQColor(image.pixelColor(10, 20)), RGB(0, 0, 160));
    EXPECT_EQ(FromQColor(image.pixelColor(29, 34)), RGB(0, 0, 160));
    EXPECT_EQ(FromQColor(image.pixelColor(9, 20)), RGB(255, 255, 255));
    EXPECT_EQ(FromQColor(image.pixelColor(10, 19)), RGB(255, 255, 255));
    EXPECT_EQ(FromQColor(image.pixelColor(30, 35)), RGB(255, 255, 255));
    guitest::PumpEvents();
}

TEST(Tools, WindowsVersionClassOfTheLayersReportedVersion) {
    OSVERSIONINFOA info{};
    // GetVersionExA needs the structure's size filled in before the call.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    int version = GetWinVersion();
    if (info.dwPlatformId == 2 && info.dwMajorVersion == 5 && info.dwMinorVersion == 1) {
        EXPECT_EQ(version, 8);
    } else if (info.dwPlatformId == 2 && info.dwMajorVersion >= 6) {
        EXPECT_EQ(version, 5);
    }
    EXPECT_EQ(GetWinVersion(), version);
}

}  // namespace
