// The shaded button's generated faces with a fixed seed of the run-time library's generator: the
// grain-free smooth shade, the vertical shade's range, the clamped bump, noise for types above 8,
// the palette ramp and tint, and the hovered and pressed picture moved one pixel.
#include <gtest/gtest.h>

#include <string>

#include "btnst_support.h"
#include "controls/ButtonST/ShadeButtonST.h"

namespace {

using namespace controltest;

constexpr QSize kShadeSize(60, 30);

// The picture's indices, storage row i (row 0 the bottom line), column j.
int Index(const CCeXDib& dib, int i, int j) { return dib.GetBits()[uint32_t(i) * dib.GetLineWidth() + uint32_t(j)]; }

struct Shaded {
    ButtonHost h;
    CShadeBtnST* button = nullptr;
    Shaded(UINT type, BYTE granularity, BYTE highlight = 10, BYTE coloring = 0, COLORREF colour = 0, unsigned seed = 1) {
        button = h.Make<CShadeBtnST>(QRect(QPoint(10, 10), kShadeSize), BS_PUSHBUTTON, "");
        // The seed is set after the button is made and right before SetShade, which draws its
        // grain from the same generator. Random numbers taken in between would change the picture.
        crt_srand(seed);
        button->SetShade(type, granularity, highlight, coloring, colour);
    }
    const CCeXDib& Normal() const { return button->NormalPicture(); }
};

TEST(CrtRand, TheRunTimeLibrarySequence) {
    crt_srand(1);
    EXPECT_EQ(crt_rand(), 41);
    EXPECT_EQ(crt_rand(), 18467);
    EXPECT_EQ(crt_rand(), 6334);
    // Seeding again with the same value restarts the sequence at 41. The picture comparisons below
    // depend on this.
    crt_srand(1);
    EXPECT_EQ(crt_rand(), 41);
}

TEST(ShadeBtnST, PatternsStayInTheirRanges) {
    const int W = kShadeSize.width(), H = kShadeSize.height();
    {
        SCOPED_TRACE("granularity 0: smooth vertical shade");
        Shaded s(CShadeBtnST::SHS_HSHADE, 0);
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) {
                // The expected index climbs with the row alone: 0 at the bottom, 255 * 29 / 30 =
                // 246 at the top. The difference of 1 allows for rounding, and checking every
                // column shows there is no grain.
                const int d = Index(s.Normal(), i, j) - 255 * i / H;
                ASSERT_TRUE(d == 0 || d == 1) << i << "," << j;
            }
    }
    {
        SCOPED_TRACE("granularity 20: from 20 at the bottom to about 235, each pixel -20 to +20");
        Shaded s(CShadeBtnST::SHS_HSHADE, 20);
        int bottom = 0, topRow = 0;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) {
                // The ramp is narrowed by the granularity at both ends, 20 to 235, so that grain
                // of up to 20 either way stays within 0 to 255. The upper limit of 21 leaves one
                // step for rounding.
                const int d = Index(s.Normal(), i, j) - (20 + 215 * i / H);
                ASSERT_GE(d, -20);
                ASSERT_LE(d, 21);
                if (i == 0) bottom += Index(s.Normal(), i, j);
                if (i == H - 1) topRow += Index(s.Normal(), i, j);
            }
        // Averaging the 60 pixels of a row lets the grain largely cancel out, which exposes the
        // ramp beneath: near 20 at the bottom and 20 + 207 = 227 in the top row.
        EXPECT_NEAR(bottom / W, 20, 5);
        EXPECT_NEAR(topRow / W, 20 + 215 * (H - 1) / H, 5);
    }
    {
        SCOPED_TRACE("type 6 is clamped to lo..hi before the grain");
        Shaded s(CShadeBtnST::SHS_SOFTBUMP, 20);
        // Unclamped, these corners would wrap round to the far end of the ramp.
        EXPECT_LE(Index(s.Normal(), 0, W - 1), 40);
        // Both corner limits are the clamp bounds with full grain added: 20 + 20 = 40 at the low
        // end and 235 - 20 = 215 at the high end.
        EXPECT_GE(Index(s.Normal(), H - 1, 0), 215);
    }
    for (UINT type = 0; type <= 8; ++type) {
        SCOPED_TRACE("type " + std::to_string(type) + " is the same picture for the same seed");
        // Each constructor seeds the generator anew, so the second picture does not continue the
        // first one's sequence.
        Shaded a(type, 12), b(type, 12);
        EXPECT_EQ(a.Normal().ToImage(), b.Normal().ToImage());
    }
    // The last argument of `other` is its seed, 2 in place of the default 1. The values before it
    // merely repeat the defaults.
    Shaded noise(0, 20), nine(9, 20), other(0, 20, 10, 0, 0, 2);
    EXPECT_EQ(noise.Normal().ToImage(), nine.Normal().ToImage()) << "types 0 and 9";
    EXPECT_NE(noise.Normal().ToImage(), other.Normal().ToImage()) << "another seed";
}

TEST(ShadeBtnST, PaletteRampTintAndHoverCopy) {
    Shaded plain(CShadeBtnST::SHS_HSHADE, 0);
    EXPECT_EQ(plain.Normal().GetPaletteColor(0), GetSysColor(COLOR_BTNSHADOW));
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), face = GetSysColor(COLOR_BTNFACE);
    // Index 64 lies halfway between the shadow and face colours, with each channel's half rounded
    // down.
    EXPECT_EQ(plain.Normal().GetPaletteColor(64),
              RGB((GetRValue(shadow) + GetRValue(face)) / 2, (GetGValue(shadow) + GetGValue(face)) / 2,
                  (GetBValue(shadow) + GetBValue(face)) / 2));
    EXPECT_EQ(plain.Normal().GetPaletteColor(255), GetSysColor(COLOR_BTNHIGHLIGHT));
    // A colouring of 100 replaces the ramp completely, so the first, a middle and the last entry
    // are all the tint itself.
    Shaded tinted(CShadeBtnST::SHS_HSHADE, 0, 10, 100, RGB(200, 0, 0));
    for (int i : {0, 100, 255}) EXPECT_EQ(tinted.Normal().GetPaletteColor(uint8_t(i)), RGB(200, 0, 0));
    // The hover copy: the same indices on a palette moved toward the highlight.
    const CCeXDib& over = plain.button->HoverPicture();
    EXPECT_EQ(Index(over, 5, 5), Index(plain.Normal(), 5, 5));
    const COLORREF from = plain.Normal().GetPaletteColor(0), to = over.GetPaletteColor(0);
    // The default highlight of 10 mixes 90 parts of the old red with 10 parts of 255. A red of
    // 160, for example, becomes (14400 + 2550) / 100 = 169.
    EXPECT_EQ(GetRValue(to), (GetRValue(from) * 90 + 255 * 10) / 100);
}

TEST(ShadeBtnST, HoveredAndPressedShowsTheHoverPictureMovedOnePixel) {
    ContactSheet sheet;
    auto shade = [](CShadeBtnST* b) {
        // Seeding inside the callback gives the three separately built buttons identical grain.
        // Without it, their pixels could not be compared with one another's pictures.
        crt_srand(7);
        b->SetShade(CShadeBtnST::SHS_DIAGSHADE, 16, 30);
    };
    Shot idle = PaintButton<CShadeBtnST>(kShadeSize, BS_PUSHBUTTON, "", shade, FaceState::Idle);
    Shot hover = PaintButton<CShadeBtnST>(kShadeSize, BS_PUSHBUTTON, "", shade, FaceState::Hover);
    Shot both = PaintButton<CShadeBtnST>(kShadeSize, BS_PUSHBUTTON, "", shade, FaceState::HoverPressed);
    const QImage over = static_cast<CShadeBtnST*>(hover.button)->HoverPicture().ToImage();
    const QImage normal = static_cast<CShadeBtnST*>(idle.button)->NormalPicture().ToImage();
    // The last point is (58, 28) because the pressed check looks one pixel further right and down,
    // at (59, 29), the final pixel of a 60 by 30 face.
    for (QPoint p : {QPoint(0, 0), QPoint(20, 10), QPoint(58, 28)}) {
        EXPECT_EQ(Hex(At(idle.image, p)), Hex(At(normal, p)));
        EXPECT_EQ(Hex(At(hover.image, p)), Hex(At(over, p)));
        EXPECT_EQ(Hex(At(both.image, p + QPoint(1, 1))), Hex(At(over, p)));
    }
    EXPECT_NE(At(idle.image, 20, 10), At(hover.image, 20, 10)) << "the hover picture is lighter";
    sheet.Add("shade idle", idle.image);
    sheet.Add("shade hover", hover.image);
    sheet.Add("shade hover pressed", both.image);
    // These faces are only collected for viewing on the contact sheet. The fixed seed keeps the
    // sheet the same from run to run.
    for (UINT type = 0; type <= 8; ++type)
        sheet.Add(QString("type %1").arg(type), PaintButton<CShadeBtnST>(kShadeSize, BS_PUSHBUTTON, "Shade", [&](CShadeBtnST* b) {
                                                     crt_srand(3);
                                                     b->SetShade(type, 8, 20, 30, RGB(0, 90, 200));
                                                 }, FaceState::Idle).image);
    sheet.Save("shade_btnst");
}

TEST(ShadeBtnST, ButtonsTooSmallGetNoFace) {
    ButtonHost h;
    auto* thin = h.Make<CShadeBtnST>(QRect(0, 0, 1, 1), BS_PUSHBUTTON, "");
    thin->SetShade(CShadeBtnST::SHS_HARDBUMP, 8);
    // A face of 1 by 1 pixel is refused and leaves the picture without a memory block, whereas the
    // 3 by 5 button below must get one for every type.
    EXPECT_EQ(thin->NormalPicture().GetBlock(), nullptr);
    auto* narrow = h.Make<CShadeBtnST>(QRect(0, 0, 3, 5), BS_PUSHBUTTON, "");
    for (UINT type = 0; type <= 8; ++type) {
        narrow->SetShade(type, 8);  // widths under 6 and tiny heights must not divide by zero
        EXPECT_NE(narrow->NormalPicture().GetBlock(), nullptr) << type;
    }
}

}  // namespace
