// The buttons built on the base button: the hybrid copy (fixed face and caption colours, its own
// alignments), the skin-routine copy in every skin with and without the accent, and the XP-style
// frame button with plain and rounded outlines; sampled pixels and a contact sheet.
#include <gtest/gtest.h>

#include <string>

#include "btnst_support.h"
#include "controls/ButtonST/BtnSThyb.h"
#include "controls/ButtonST/BtnSTsys.h"
#include "controls/ButtonST/WinXPButtonST.h"
#include "controls/Skin.h"

namespace {

using namespace controltest;

// Row and column expectations below derive from this size, so changing it moves the sampled
// points, but the worked numbers in these comments hold only for 100 x 60.
constexpr QSize kCopySize(100, 60);
constexpr COLORREF kCopyRed = RGB(255, 0, 0), kCopyBlue = RGB(0, 0, 255), kHybFace = RGB(250, 250, 250);

// Step `step` of the 256-step blend from `from` to `to`, as the caption painter makes it.
COLORREF BlendStep(COLORREF from, COLORREF to, int step) {
    // The divisor is 255, so step 0 gives `from` and step 255 gives exactly `to`. MulDiv rounds to
    // the nearest integer where plain division would truncate, which matters because the samples
    // are compared as exact colours. From 61 to 250 at step 252 the channel is 61 + 187 = 248.
    auto mix = [&](int a, int b) { return a + MulDiv(b - a, step, 255); };
    return RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
               mix(GetBValue(from), GetBValue(to)));
}
// The top row of a gradient over the whole button: step 256 x 59 / 60 of the 256 steps.
COLORREF TopOf(COLORREF from, COLORREF to) { return BlendStep(from, to, MulDiv(256, kCopySize.height() - 1, kCopySize.height())); }

// Each state is painted and checked for face, caption colour and caption position. The tolerance
// of 3 accepts a caption centre from 27 to 33; centring below the top 20 rows would put it near 40
// and fail.
TEST(BtnSTHybrid, FixedFaceCaptionColoursAndAlignments) {
    ContactSheet sheet;
    // Green appears in no expected result, so a single green pixel would show that the caption had
    // taken its colour from these slots.
    auto greenSlots = [](CBtnSTHyb* b) {
        b->SetColor(BTNST_COLOR_FG_IN, RGB(0, 128, 0), FALSE);
        b->SetColor(BTNST_COLOR_FG_OUT, RGB(0, 128, 0), FALSE);
    };
    struct Case {
        const char* what;
        FaceState state;
        COLORREF caption;
    } cases[] = {{"idle", FaceState::Idle, kCopyBlue}, {"hovered", FaceState::Hover, kCopyRed}, {"pressed", FaceState::Pressed, kCopyRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shot shot = PaintButton<CBtnSTHyb>(kCopySize, BS_PUSHBUTTON, "Scan", greenSlots, c.state);
        EXPECT_EQ(Hex(At(shot.image, 3, 3)), Hex(kHybFace));
        EXPECT_GT(CountColour(shot.image, shot.image.rect(), c.caption), 0);
        EXPECT_EQ(CountColour(shot.image, shot.image.rect(), RGB(0, 128, 0)), 0) << "the slots are not used";
        // Centred in the whole item, not below its top 20 rows.
        EXPECT_NEAR(CaptionBox(shot.image, c.caption).center().y(), kCopySize.height() / 2, 3);
        sheet.Add(QString("hybrid %1").arg(c.what), shot.image);
    }

    ButtonHost h;
    auto* b = h.Make<CBtnSTHyb>();
    // The refused value comes first and the accepted one second, so GetAlign has to report 3.
    EXPECT_EQ(b->SetAlign(2, FALSE), SKINBTN_INVALID_ALIGN);
    EXPECT_EQ(b->SetAlign(3, FALSE), SKINBTN_OK);
    EXPECT_EQ(b->GetAlign(), 3);
    auto iconAt = [](BYTE align) {
        return [align](CBtnSTHyb* b) {
            b->SetIcon(526, 0);
            b->SetAlign(align, FALSE);
        };
    };
    Shot right = PaintButton<CBtnSTHyb>(kCopySize, BS_PUSHBUTTON, "Scan", iconAt(3), FaceState::Idle);
    // With a 16-pixel icon and a 3-pixel margin the origin is x = 100 - 16 - 3 = 81 and y = (60 -
    // 16) / 2 = 22.
    EXPECT_EQ(ImageOrigin(right.image, 526), QPoint(kCopySize.width() - 16 - 3, (kCopySize.height() - 16) / 2));
    EXPECT_LT(CaptionBox(right.image, kCopyBlue).right(), kCopySize.width() - 16 - 3) << "the caption stays left of the image";
    Shot above = PaintButton<CBtnSTHyb>(kCopySize, BS_PUSHBUTTON, "Scan", iconAt(1), FaceState::Idle);
    EXPECT_EQ(ImageOrigin(above.image, 526).y(), 3);
    // A disabled hybrid embosses its icon: none of the icon's own colour is left.
    Shot disabled = PaintButton<CBtnSTHyb>(kCopySize, BS_PUSHBUTTON, "Scan", iconAt(0), FaceState::Disabled);
    EXPECT_EQ(ImageOrigin(disabled.image, 526), QPoint(-1000, -1000));
    // A blank image would also lack the icon's own colour, so the shadow pixels are counted to
    // prove that something was drawn.
    EXPECT_GT(CountColour(disabled.image, disabled.image.rect(), GetSysColor(COLOR_BTNSHADOW)), 20);
    for (auto [name, shot] : {std::pair{"hybrid right", right}, std::pair{"hybrid above", above},
                              std::pair{"hybrid disabled", disabled}})
        sheet.Add(name, shot.image);
    sheet.Save("btnst_hybrid");
}

TEST(BtnSTSys, EverySkinWithAndWithoutTheAccent) {
    ContactSheet sheet;
    const COLORREF green = RGB(61, 182, 142), blue = RGB(160, 191, 222), lavender = RGB(215, 219, 236),
                   grey = RGB(215, 215, 215), top = RGB(250, 250, 250), accent = RGB(218, 10, 31);
    const int h = kCopySize.height();
    // Skins 2, 3 and 4 have their own colours; the other indexes keep the green defaults, where
    // equal top and bottom values mean a flat idle face.
    for (int skin = 0; skin <= 10; ++skin) {
        // The hovered bottom colour and the idle face's bottom and top rows.
        COLORREF hovered = green, idleBottom = green, idleTop = green;
        if (skin == 2) hovered = blue, idleBottom = lavender, idleTop = TopOf(lavender, top);
        if (skin == 3) hovered = blue, idleBottom = blue, idleTop = blue;
        // The idle gradient runs the other way here, from near white at the bottom to grey at the
        // top.
        if (skin == 4) hovered = grey, idleBottom = top, idleTop = TopOf(top, grey);
        // The skin index is a global, so it has to be set before the button is painted.
        g_skinIndex = skin;
        for (BYTE accentFlag : {0, 1}) {
            for (FaceState state : {FaceState::Idle, FaceState::Hover}) {
                const bool hover = state == FaceState::Hover;
                SCOPED_TRACE("skin " + std::to_string(skin) + (accentFlag ? " accent" : "") + (hover ? " hovered" : ""));
                // The transparent look does not change the skin face.
                Shot shot = PaintButton<CBtnSTSys>(kCopySize, BS_PUSHBUTTON, "Scan", [&](CBtnSTSys* b) {
                    b->SetAccent(accentFlag);
                    b->SetTransparent(FALSE);
                }, state);
                // The accent replaces the bottom colour only while hovered; the idle expectation
                // is the same with the flag on or off.
                const COLORREF bottom = hover ? (accentFlag ? accent : hovered) : idleBottom;
                // A hovered face blends up to near white whatever the skin. TopOf uses step
                // MulDiv(256, 59, 60) = 252, just short of the end, so the accent (218, 10, 31)
                // gives (250, 247, 247) in the top row, not 250 throughout.
                const COLORREF topRow = hover ? TopOf(bottom, top) : idleTop;
                ExpectSamples(shot.image, {{{3, h - 1}, bottom}, {{3, 0}, topRow}});
                sheet.Add(QString("sys %1%2%3").arg(skin).arg(accentFlag ? " accent" : "").arg(hover ? " hover" : ""),
                          shot.image);
            }
        }
    }
    // The global outlives this test, so it is put on a fixed skin instead of being left at 10 for
    // whatever runs next in the process.
    g_skinIndex = 8;
    sheet.Save("btnst_sys");
}

TEST(BtnSTSys, LeavingRepaintsEvenWithoutHover) {
    ButtonHost h;
    auto* b = h.Make<CBtnSTSys>();
    b->SetFlat(FALSE, FALSE);
    h.host->ShowActive();
    // Paints caused by showing the window are drained before the filter is installed, otherwise
    // they would be counted as the leave's repaint.
    guitest::PumpEvents();
    int paints = 0;
    struct Counter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            // Returning false lets the event go on to the button, so counting does not suppress
            // the painting.
            return false;
        }
    } counter;
    // The pointer has no initial value, so it must be set before the filter can receive an event.
    counter.count = &paints;
    b->installEventFilter(&counter);
    SendLeave(b);
    // A repaint requested through the event queue arrives only when events are pumped, so the
    // count is read afterwards.
    guitest::PumpEvents();
    EXPECT_GT(paints, 0);
}

TEST(WinXPBtnST, PlainAndRoundedOutlinesAndTheIdleBaseFace) {
    ContactSheet sheet;
    const int w = kCopySize.width(), h = kCopySize.height();
    const COLORREF face = GetSysColor(COLOR_BTNFACE), black = RGB(0, 0, 0);
    // Corner samples tell the outlines apart: a plain one blackens (0, 0), while a rounded one
    // leaves the host's colour there and is black only at the edge midpoints.
    struct Case {
        const char* what;
        BOOL rounded;
        DWORD type;
        FaceState state;
        Samples samples;
    } cases[] = {
        {"idle", FALSE, BS_PUSHBUTTON, FaceState::Idle, {{{0, 0}, RGB(240, 240, 240)}, {{5, 5}, RGB(240, 240, 240)}}},
        {"hovered", FALSE, BS_PUSHBUTTON, FaceState::Hover,
         {{{0, 0}, black}, {{w - 1, h - 1}, black}, {{w / 2, 0}, black}, {{5, 5}, face}}},
        {"pressed rounded", TRUE, BS_PUSHBUTTON, FaceState::Pressed,
         {{{0, 0}, kHostColour}, {{w / 2, 0}, black}, {{0, h / 2}, black}, {{5, 5}, face}}},
        {"checked counts as pressed", FALSE, BS_AUTOCHECKBOX, FaceState::Idle, {{{0, 0}, black}, {{5, 5}, face}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shot shot = PaintButton<CWinXPBtnST>(kCopySize, c.type, "", [&](CWinXPBtnST* b) {
            b->SetRounded(c.rounded, FALSE);
            b->SetDrawBorder(TRUE, FALSE);  // drawn by nothing: the outline is the only border
            // Every case is checked, yet the idle push button must still show the base face
            // without an outline; only the checkbox type turns the check into the pressed look.
            b->SetCheck(1, FALSE);
        }, c.state);
        ExpectSamples(shot.image, c.samples);
        sheet.Add(c.what, shot.image);
    }
    sheet.Save("btnst_winxp");

    ButtonHost host;
    auto* b = host.Make<CWinXPBtnST>();
    EXPECT_EQ(b->SetRounded(TRUE, TRUE), SKINBTN_OK);
    EXPECT_TRUE(b->IsRounded());
}

}  // namespace
