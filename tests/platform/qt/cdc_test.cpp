// The device context draws on the pixels GDI would: rectangles with exclusive right and bottom
// edges, 3-D frames, lines that stop short of their end, text placed by its cell and the DT_
// flags, memory contexts and block transfers.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <vector>

#include "gui_support.h"
#include "platform/qt/CDC.h"

namespace {

// Draws through a device context onto small images and then reads single pixels, or the box around
// everything that is not white. White is therefore the untouched state that most of the tests
// start from. The context paints through a QPainter, which has to be finished before the image is
// read: a test either closes the scope that holds the context or ends the painter itself. Block
// transfers take their source from a bitmap selected into a memory context.
QImage WhiteImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Converted to a COLORREF so that it compares directly with RGB(), which keeps red in the low
// byte.
COLORREF At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// The bounding box of the pixels that differ from white.
QRect InkBox(const QImage& image) {
    // Starts as a null rectangle, which united() ignores, so the first differing pixel sets the
    // box and an untouched image gives an empty one.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) box = box.united(QRect(x, y, 1, 1));
    return box;
}

// 5 * 1 / 2 = 2.5 becomes 3 and -2.5 becomes -3, while 7 * 3 / 4 = 5.25 becomes 5. A result that
// does not fit 32 bits gives -1, just as a zero divisor does.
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
        // The inner scope ends the context, and with it the painting, before the pixels are read.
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
        // Right and bottom are exclusive here as well: the fill covers 20 to 24 in both
        // directions.
        dc.FillSolidRect(CRect(20, 20, 25, 25), RGB(9, 9, 9));
    }
    EXPECT_EQ(At(image, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 11, 11), RGB(255, 0, 0));
    // The first pixel past the outline, since the corner given as (12, 12) is not part of the
    // rectangle.
    EXPECT_EQ(At(image, 12, 12), RGB(255, 255, 255));
    EXPECT_EQ(At(image, 3, 3), RGB(0, 0, 255));
    EXPECT_EQ(At(image, 10, 10), RGB(0, 0, 255));
    // 3-D frame: top and left in the first colour, right and bottom in the second, inside untouched.
    EXPECT_EQ(At(image, 20, 2), RGB(0, 255, 0));
    EXPECT_EQ(At(image, 28, 2), RGB(0, 255, 0));
    // The two corners where the colours meet, (29, 2) and (20, 11), both belong to the second
    // colour, so the first colour stops one pixel short of them.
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
    // No pen was selected, so the outline comes from the context's default black one.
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
        // An empty box would make the gaps below meaningless.
        ASSERT_FALSE(ink.isEmpty()) << c.name;
        // CRect's right edge is exclusive and QRect's right() is inclusive, hence the 1: a box
        // ending at 190 has 189 as its last column.
        int leftGap = ink.left() - box.left, rightGap = box.right - 1 - ink.right();
        // DT_LEFT is zero and cannot be tested as a bit, so the left-aligned case is what remains
        // in the last branch.
        if (c.format & DT_CENTER) {
            EXPECT_NEAR(leftGap, rightGap, 3) << c.name;
        } else if (c.format & DT_RIGHT) {
            EXPECT_LT(rightGap, 5) << c.name;
            // Tells the bottom from the middle: a 16-pixel cell centred in the box would end near
            // 48.
            EXPECT_GT(ink.bottom(), 55) << c.name;
        } else {
            EXPECT_LT(leftGap, 5) << c.name;
            // The tolerance allows for capitals that do not sit in the exact middle of their cell,
            // which also has room for descenders.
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
    // A positive height asks for the whole cell; a negative one would ask for the character height
    // without the internal leading.
    EXPECT_NEAR(dc.GetTextHeight(), 16, 1);
    dc.SetBkMode(TRANSPARENT);
    // The capital and the descender together reach high and low in the cell, so the ink shows
    // where the cell lies: between y = 20 and 20 + 16.
    dc.TextOut(5, 20, "Hg");
    // The context is still in scope here, so the painter is ended by hand before the image is
    // read.
    dc.Painter()->end();
    QRect ink = InkBox(image);
    EXPECT_GE(ink.top(), 20);
    EXPECT_LE(ink.bottom(), 20 + 16);
}

TEST(CDC, CalcRectMeasuresWithoutDrawingAndPrefixesFollowTheFlag) {
    QImage image = WhiteImage(300, 40);
    CImageDC dc(&image);
    // The height starts at zero so that the check below can see DT_CALCRECT write the measured one
    // into the rectangle.
    CRect measured(0, 0, 300, 0);
    dc.DrawText("A&&B", &measured, DT_SINGLELINE | DT_CALCRECT);
    CRect literal(0, 0, 300, 0);
    dc.DrawText("A&&B", &literal, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    CRect single(0, 0, 300, 0);
    dc.DrawText("A&B", &single, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    // "&&" shows one ampersand, so with prefixes it measures like the literal "A&B".
    EXPECT_EQ(measured.Width(), single.Width());
    // Without prefixes both ampersands count, which makes "A&&B" one character wider than "A&B".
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
    // Declared outside the block because it has to be selected again after both fonts in there are
    // gone.
    CFont* previous;
    {
        CFont temporary;
        temporary.CreateFont(30, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        previous = dc.SelectObject(&temporary);
        CFont second;
        second.CreateFont(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        // The font handed back must still describe the 30-pixel one although another has just
        // taken its place.
        CFont* middle = dc.SelectObject(&second);
        LOGFONTA m{};
        middle->GetLogFont(&m);
        EXPECT_EQ(m.lfHeight, 30);
    }
    LOGFONTA current{};
    dc.GetCurrentFont()->GetLogFont(&current);
    EXPECT_EQ(current.lfHeight, 12);  // a copy: the context outlives the font object
    // Neither font of the block exists any more; going back to the first one must still restore
    // the original height and face.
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
    // Nothing was selected before, so there is no previous bitmap to return.
    EXPECT_EQ(memory.SelectObject(&bitmap), nullptr);
    // Left half red, right half blue, so a shifted or mirrored copy would show.
    memory.FillSolidRect(CRect(0, 0, 2, 2), RGB(200, 0, 0));
    memory.FillSolidRect(CRect(2, 0, 4, 2), RGB(0, 0, 200));
    dc.BitBlt(1, 1, 4, 2, &memory, 0, 0, SRCCOPY);
    // Four source columns spread over eight target columns, two each: 0 to 3 come out red and 4 to
    // 7 blue.
    dc.StretchBlt(0, 5, 8, 1, &memory, 0, 0, 4, 1, SRCCOPY);
    // The cast picks the bitmap overload of SelectObject, since a bare nullptr would fit several
    // of them.
    memory.SelectObject(static_cast<CBitmap*>(nullptr));
    memory.DeleteDC();
    dc.Painter()->end();
    EXPECT_EQ(At(target, 1, 1), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 4, 2), RGB(0, 0, 200));
    // The first column to the right of the copy, which covers columns 1 to 4.
    EXPECT_EQ(At(target, 5, 1), RGB(255, 255, 255));
    EXPECT_EQ(At(target, 0, 5), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 3, 5), RGB(200, 0, 0));
    EXPECT_EQ(At(target, 4, 5), RGB(0, 0, 200));
    EXPECT_EQ(At(target, 7, 5), RGB(0, 0, 200));
    guitest::PumpEvents();
}

// Thin lines light one pixel per step of the longer axis, from the start point up to but not
// including the end point, in every direction; each pixel lies within half a pixel of the line.
TEST(CDC, ThinLinesStopOneShortOfTheirEndInEveryDirection) {
    const QPoint from(20, 20);
    const QPoint ends[] = {
        {27, 20}, {13, 20}, {20, 27}, {20, 13},  // right, left, down, up
        {26, 26}, {14, 26}, {26, 14}, {14, 14},  // down-right, down-left, up-right, up-left
        {27, 23}, {23, 27}, {13, 23}, {17, 27},  // shallow and steep, each way
        {13, 17}, {17, 13}, {27, 17}, {23, 13}, {21, 21}, {19, 21}, {21, 19}, {19, 19},
    };
    for (const QPoint& to : ends) {
        SCOPED_TRACE(testing::Message() << "to " << to.x() << "," << to.y());
        QImage image = WhiteImage(40, 40);
        {
            CImageDC dc(&image);
            CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
            dc.SelectObject(&pen);
            dc.MoveTo(from.x(), from.y());
            dc.LineTo(to.x(), to.y());
            // The position moves to the end point although that pixel is not drawn, so a following
            // line starts there and lights it.
            EXPECT_EQ(dc.GetCurrentPosition(), CPoint(to.x(), to.y()));
        }
        const int dx = to.x() - from.x(), dy = to.y() - from.y();
        // For the end (27, 23) the longer axis gives 7 steps, so 7 pixels in columns 20 to 26.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        std::vector<QPoint> lit;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) lit.emplace_back(x, y);
        EXPECT_EQ(int(lit.size()), steps);
        EXPECT_NE(image.pixel(from), qRgb(255, 255, 255)) << "the start point is drawn";
        EXPECT_EQ(image.pixel(to), qRgb(255, 255, 255)) << "the end point is left out";
        for (const QPoint& p : lit) {
            // Distance from the ideal line along the shorter axis, in units of half a pixel.
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            const int along = xMajor ? p.x() - from.x() : p.y() - from.y();
            const int across = xMajor ? p.y() - from.y() : p.x() - from.x();
            const int major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
            // The sign turns every direction into a forward one, so a negative value means a pixel
            // on the wrong side of the start.
            EXPECT_GE(along * (major > 0 ? 1 : -1), 0) << p.x() << "," << p.y() << " behind the start";
            // The half-pixel limit multiplied by twice the longer axis, which avoids fractions.
            // For the line to (27, 23) and the pixel (23, 21), along is 3 and across 1: |2 * (1 *
            // 7 - 3 * 3)| = 4, within 7.
            EXPECT_LE(std::abs(2 * (across * major - along * minor)), std::abs(major))
                << p.x() << "," << p.y() << " off the line";
        }
    }
}

// The raster operations combine source, brush pattern and target bit by bit on each colour
// channel, as GDI does; operations without a source need none, the others fail without one.
TEST(CDC, RasterOperationsCombineSourcePatternAndTargetBitByBit) {
    const uint32_t S = 0xCC5A99, P = 0xF00F3C, D = 0xAA66E1;  // 0xBBGGRR, a different mix per channel
    // The expected values come from plain bit operators on S, P and D. The last operation is given
    // by its table, where bit 4P + 2S + D holds the result: 0x82 has bits 1 and 7 set, so D stays
    // where P and S are equal.
    struct Case {
        const char* name;
        DWORD rop;
        uint32_t expected;
    } cases[] = {
        {"SRCCOPY", SRCCOPY, S},
        {"SRCPAINT", SRCPAINT, S | D},
        {"SRCAND", SRCAND, S & D},
        {"SRCINVERT", SRCINVERT, S ^ D},
        {"SRCERASE", SRCERASE, S & ~D},
        {"NOTSRCCOPY", NOTSRCCOPY, ~S},
        {"NOTSRCERASE", NOTSRCERASE, ~(S | D)},
        {"MERGECOPY", MERGECOPY, P & S},
        {"MERGEPAINT", MERGEPAINT, ~S | D},
        {"PATCOPY", PATCOPY, P},
        {"PATPAINT", PATPAINT, P | ~S | D},
        {"PATINVERT", PATINVERT, P ^ D},
        {"DSTINVERT", DSTINVERT, ~D},
        {"BLACKNESS", BLACKNESS, 0},
        {"WHITENESS", WHITENESS, 0xFFFFFF},
        {"D AND NOT (P XOR S), by its table", 0x00820000u, D & ~(P ^ S)},
    };
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(2, 1));
    bitmap.Image().fill(ToQColor(S));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new target for each operation, because many results depend on what was there before.
        QImage target(6, 3, QImage::Format_RGB32);
        target.fill(ToQColor(D));
        {
            CImageDC dc(&target);
            CBrush brush(P);
            dc.SelectObject(&brush);
            CDC memory;
            memory.CreateCompatibleDC(&dc);
            memory.SelectObject(&bitmap);
            // Covers (1, 1) and (2, 1); the stretched copy below covers columns 3 and 4 of rows 0
            // and 1.
            EXPECT_TRUE(dc.BitBlt(1, 1, 2, 1, &memory, 0, 0, c.rop));
            // Stretched: each source pixel covers two target pixels.
            EXPECT_TRUE(dc.StretchBlt(3, 0, 2, 2, &memory, 0, 0, 1, 1, c.rop));
            memory.DeleteDC();
        }
        for (QPoint p : {QPoint(1, 1), QPoint(2, 1), QPoint(3, 0), QPoint(4, 1)}) {
            // The complements also set the byte above the three channels, so it is masked off:
            // ~0xCC5A99 is 0xFF33A566 and becomes 0x33A566.
            EXPECT_EQ(At(target, p.x(), p.y()), c.expected & 0xFFFFFFu) << p.x() << "," << p.y();
            // Inverting operations must leave the alpha alone, or the pixel would turn
            // transparent.
            EXPECT_EQ(qAlpha(target.pixel(p)), 255);
        }
        // Neighbours to the left of, above, right of and below the painted areas still hold the
        // old colour.
        for (QPoint p : {QPoint(0, 1), QPoint(1, 0), QPoint(5, 0), QPoint(3, 2)})
            EXPECT_EQ(At(target, p.x(), p.y()), D) << "outside " << p.x() << "," << p.y();
    }
    QImage target = WhiteImage(4, 4);
    CImageDC dc(&target);
    EXPECT_TRUE(dc.BitBlt(0, 0, 2, 2, nullptr, 0, 0, BLACKNESS));
    // Overlaps the black square in (1, 1) only: that pixel turns white again, while the rest of
    // this square goes from white to black.
    EXPECT_TRUE(dc.BitBlt(1, 1, 2, 2, nullptr, 0, 0, DSTINVERT));
    EXPECT_FALSE(dc.BitBlt(0, 0, 2, 2, nullptr, 0, 0, SRCAND));
    dc.Painter()->end();
    EXPECT_EQ(At(target, 0, 0), RGB(0, 0, 0));
    // Still white after the SRCAND call without a source, which therefore failed without painting.
    EXPECT_EQ(At(target, 1, 1), RGB(255, 255, 255));
    EXPECT_EQ(At(target, 2, 2), RGB(0, 0, 0));
}

// The masked drawing of a picture with a transparent colour: the target ANDed with the mask
// (white where transparent), then ORed with the picture blackened where transparent.
TEST(CDC, MaskAndPaintShowThePictureOverTheTarget) {
    const COLORREF background = RGB(10, 200, 30), ink = RGB(200, 40, 90);
    CBitmap picture, mask;
    ASSERT_TRUE(picture.CreateBitmap(2, 1));  // black: transparent pixel left, ink right
    ASSERT_TRUE(mask.CreateBitmap(2, 1));
    picture.Image().setPixelColor(1, 0, ToQColor(ink));
    mask.Image().setPixelColor(0, 0, Qt::white);
    QImage target(2, 1, QImage::Format_RGB32);
    target.fill(ToQColor(background));
    {
        CImageDC dc(&target);
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        memory.SelectObject(&mask);
        // This has to come first: it keeps the background on the left and clears the right pixel
        // to black. In the reverse order the black half of the mask would wipe out the ink just
        // painted.
        dc.BitBlt(0, 0, 2, 1, &memory, 0, 0, SRCAND);
        memory.SelectObject(&picture);
        // ORing with black changes nothing on the left, and on the right the cleared pixel takes
        // the ink unmixed.
        dc.BitBlt(0, 0, 2, 1, &memory, 0, 0, SRCPAINT);
        memory.DeleteDC();
    }
    EXPECT_EQ(At(target, 0, 0), background);
    EXPECT_EQ(At(target, 1, 0), ink);
}

TEST(CDC, DeviceIndependentBitmapsStartAtTheBottomLine) {
    const uint32_t pixels[] = {0x00FF0000, 0x0000FF00};  // bottom row red, top row green
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateFromDib(1, 2, pixels));
    // The first value in memory ends up in the lower row, y = 1. These values keep red in the
    // third byte, the reverse of a COLORREF, so red and blue must be exchanged on the way.
    EXPECT_EQ(FromQColor(bitmap.Image().pixelColor(0, 1)), RGB(255, 0, 0));
    EXPECT_EQ(FromQColor(bitmap.Image().pixelColor(0, 0)), RGB(0, 255, 0));
    // A bitmap without any width is refused.
    EXPECT_FALSE(bitmap.CreateFromDib(0, 2, pixels));
}

}  // namespace
