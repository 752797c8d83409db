// The device context draws on the pixels GDI would: rectangles with exclusive right and bottom
// edges, 3-D frames, lines that stop short of their end, text placed by its cell and the DT_
// flags, memory contexts and block transfers.
#include <gtest/gtest.h>

#include <QImage>

#include "gui_support.h"
#include "platform/qt/CDC.h"

namespace {

QImage WhiteImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

COLORREF At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// The bounding box of the pixels that differ from white.
QRect InkBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) box = box.united(QRect(x, y, 1, 1));
    return box;
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesZeroDivisor) {
    struct Case {
        int number, numerator, denominator, expected;
    } cases[] = {
        {256, 1, 2, 128}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 3, 4, 5}, {255, 49, 49, 255}, {1, 1, 0, -1},
        {0x7FFFFFFF, 2, 1, -1}, {100, 0, 7, 0}, {-7, 1, -2, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected) << c.number << "*" << c.numerator << "/" << c.denominator;
}

TEST(CDC, RectanglesFramesAndLinesLandOnGdiPixels) {
    QImage image = WhiteImage(40, 40);
    {
        CImageDC dc(&image);
        CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
        CBrush brush(RGB(0, 0, 255));
        dc.SelectObject(&pen);
        dc.SelectObject(&brush);
        dc.Rectangle(2, 2, 12, 12);  // outline 2..11, inside 3..10
        dc.Draw3dRect(CRect(20, 2, 30, 12), RGB(0, 255, 0), RGB(0, 0, 0));
        dc.MoveTo(2, 20);
        dc.LineTo(12, 20);  // pixels 2..11
        dc.MoveTo(30, 30);
        dc.LineTo(30, 34);  // pixels 30..33
        dc.FillSolidRect(CRect(20, 20, 25, 25), RGB(9, 9, 9));
    }
    EXPECT_EQ(At(image, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 11, 11), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 12, 12), RGB(255, 255, 255));
    EXPECT_EQ(At(image, 3, 3), RGB(0, 0, 255));
    EXPECT_EQ(At(image, 10, 10), RGB(0, 0, 255));
    // 3-D frame: top and left in the first colour, right and bottom in the second, inside untouched.
    EXPECT_EQ(At(image, 20, 2), RGB(0, 255, 0));
    EXPECT_EQ(At(image, 28, 2), RGB(0, 255, 0));
    EXPECT_EQ(At(image, 29, 2), RGB(0, 0, 0));
    EXPECT_EQ(At(image, 20, 11), RGB(0, 0, 0));
    EXPECT_EQ(At(image, 25, 6), RGB(255, 255, 255));
    EXPECT_EQ(At(image, 2, 20), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 11, 20), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 30, 30), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 30, 33), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 30, 34), RGB(255, 255, 255));
    EXPECT_EQ(At(image, 12, 20), RGB(255, 255, 255));
    EXPECT_EQ(At(image, 24, 24), RGB(9, 9, 9));
    EXPECT_EQ(At(image, 25, 25), RGB(255, 255, 255));
}

TEST(CDC, HollowBrushDrawsOnlyTheOutline) {
    QImage image = WhiteImage(20, 20);
    {
        CImageDC dc(&image);
        dc.SelectStockObject(NULL_BRUSH);
        dc.Rectangle(0, 0, 10, 10);
    }
    EXPECT_EQ(At(image, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(At(image, 5, 5), RGB(255, 255, 255));
}

TEST(CDC, TextIsPlacedByItsCellAndTheAlignmentFlags) {
    CFont font;
    font.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    struct Case {
        UINT format;
        const char* name;
    } cases[] = {{DT_LEFT | DT_SINGLELINE | DT_VCENTER, "left"},
                 {DT_CENTER | DT_SINGLELINE | DT_VCENTER, "center"},
                 {DT_RIGHT | DT_SINGLELINE | DT_BOTTOM, "right-bottom"}};
    CRect box(10, 10, 190, 70);
    for (const Case& c : cases) {
        QImage image = WhiteImage(200, 80);
        {
            CImageDC dc(&image);
            dc.SelectObject(&font);
            dc.SetBkMode(TRANSPARENT);
            dc.DrawText("MMMM", box, c.format);
        }
        QRect ink = InkBox(image);
        ASSERT_FALSE(ink.isEmpty()) << c.name;
        int leftGap = ink.left() - box.left, rightGap = box.right - 1 - ink.right();
        if (c.format & DT_CENTER) {
            EXPECT_NEAR(leftGap, rightGap, 3) << c.name;
        } else if (c.format & DT_RIGHT) {
            EXPECT_LT(rightGap, 5) << c.name;
            EXPECT_GT(ink.bottom(), 55) << c.name;
        } else {
            EXPECT_LT(leftGap, 5) << c.name;
            EXPECT_NEAR(ink.center().y(), box.CenterPoint().y, 4) << c.name;
        }
    }
}

TEST(CDC, PositiveFontHeightIsTheCellHeightAndTextOutStartsAtTheCellTop) {
    QImage image = WhiteImage(200, 60);
    CImageDC dc(&image);
    CFont font;
    font.CreateFont(16, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    dc.SelectObject(&font);
    EXPECT_NEAR(dc.GetTextHeight(), 16, 1);
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(5, 20, "Hg");
    dc.Painter()->end();
    QRect ink = InkBox(image);
    EXPECT_GE(ink.top(), 20);
    EXPECT_LE(ink.bottom(), 20 + 16);
}

TEST(CDC, CalcRectMeasuresWithoutDrawingAndPrefixesFollowTheFlag) {
    QImage image = WhiteImage(300, 40);
    CImageDC dc(&image);
    CRect measured(0, 0, 300, 0);
    dc.DrawText("A&&B", &measured, DT_SINGLELINE | DT_CALCRECT);
    CRect literal(0, 0, 300, 0);
    dc.DrawText("A&&B", &literal, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    CRect single(0, 0, 300, 0);
    dc.DrawText("A&B", &single, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    // "&&" shows one ampersand, so with prefixes it measures like the literal "A&B".
    EXPECT_EQ(measured.Width(), single.Width());
    EXPECT_GT(literal.Width(), single.Width());
    EXPECT_GT(measured.Height(), 0);
    dc.Painter()->end();
    EXPECT_TRUE(InkBox(image).isEmpty());
}

TEST(CDC, SelectObjectReturnsThePreviousObjectEvenAfterTheSelectedOneIsGone) {
    QImage image = WhiteImage(10, 10);
    CImageDC dc(&image);
    LOGFONTA before{};
    dc.GetCurrentFont()->GetLogFont(&before);
    CFont* previous;
    {
        CFont temporary;
        temporary.CreateFont(30, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        previous = dc.SelectObject(&temporary);
        CFont second;
        second.CreateFont(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        CFont* middle = dc.SelectObject(&second);
        LOGFONTA m{};
        middle->GetLogFont(&m);
        EXPECT_EQ(m.lfHeight, 30);
    }
    LOGFONTA current{};
    dc.GetCurrentFont()->GetLogFont(&current);
    EXPECT_EQ(current.lfHeight, 12);  // a copy: the context outlives the font object
    dc.SelectObject(previous);
    dc.GetCurrentFont()->GetLogFont(&current);
    EXPECT_EQ(current.lfHeight, before.lfHeight);
    EXPECT_STREQ(current.lfFaceName, before.lfFaceName);
}

TEST(CDC, MemoryContextsCopyAndStretchTheirBitmaps) {
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(4, 2));
    QImage target = WhiteImage(20, 10);
    CImageDC dc(&target);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    EXPECT_EQ(memory.SelectObject(&bitmap), nullptr);
    memory.FillSolidRect(CRect(0, 0, 2, 2), RGB(200, 0, 0));
    memory.FillSolidRect(CRect(2, 0, 4, 2), RGB(0, 0, 200));
    dc.BitBlt(1, 1, 4, 2, &memory, 0, 0, SRCCOPY);
    dc.StretchBlt(0, 5, 8, 1, &memory, 0, 0, 4, 1, SRCCOPY);
    memory.SelectObject(static_cast<CBitmap*>(nullptr));
    memory.DeleteDC();
    dc.Painter()->end();
    EXPECT_EQ(At(target, 1, 1), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 4, 2), RGB(0, 0, 200));
    EXPECT_EQ(At(target, 5, 1), RGB(255, 255, 255));
    EXPECT_EQ(At(target, 0, 5), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 3, 5), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 4, 5), RGB(0, 0, 200));
    EXPECT_EQ(At(target, 7, 5), RGB(0, 0, 200));
    guitest::PumpEvents();
}

TEST(CDC, DeviceIndependentBitmapsStartAtTheBottomLine) {
    const uint32_t pixels[] = {0x00FF0000, 0x0000FF00};  // bottom row red, top row green
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateFromDib(1, 2, pixels));
    EXPECT_EQ(FromQColor(bitmap.Image().pixelColor(0, 1)), RGB(255, 0, 0));
    EXPECT_EQ(FromQColor(bitmap.Image().pixelColor(0, 0)), RGB(0, 255, 0));
    EXPECT_FALSE(bitmap.CreateFromDib(0, 2, pixels));
}

}  // namespace
