// The faces of the four skinned button classes in every skin (1 to 9 and values outside) and every
// state, sampled against the face tables: fills and edges, gradient bands and frames, the skin-6
// fill, face bitmaps copied 1:1, white faces without a bitmap, and the caption colours (drawn with
// an unsmoothed font so that text pixels carry exactly the text colour). All pictures go onto one
// contact sheet in the screenshots folder.
#include <gtest/gtest.h>

#include <QPainter>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/ButtonST/BtnSTdownload.h"
#include "controls/ButtonST/BtnSTstatic.h"
#include "controls/ButtonST/BtnSTtab.h"
#include "controls/Skin.h"
#include "platform/qt/Resources.h"
#include "contact_sheet.h"
#include "widget_host.h"

namespace {

using namespace controltest;

enum class Kind { Ast, Static, Tab, Download };
enum class State { Normal, Hover, Pressed, Disabled, Selected, Focused };

const char* Name(Kind kind) {
    static const char* names[] = {"CBtnSTAst", "CBtnSTStatic", "CBtnSTTab", "CBtnSTDownload"};
    return names[int(kind)];
}
const char* Name(State state) {
    static const char* names[] = {"normal", "hover", "pressed", "disabled", "selected/checked", "focused"};
    return names[int(state)];
}

constexpr COLORREF kFaceWhite = RGB(255, 255, 255), kDark = RGB(64, 64, 64);
constexpr COLORREF kFaceOuter = RGB(166, 214, 239), kThin = RGB(166, 177, 181);
constexpr COLORREF kAstFill = RGB(27, 160, 225);
constexpr COLORREF kTabSelectedFill = RGB(98, 62, 188), kTabNormalFill = RGB(10, 87, 195);
constexpr COLORREF kTabHoverText = RGB(80, 80, 80), kTabIdleText = RGB(60, 60, 60);
constexpr QSize kDialogButton(90, 40), kScanButton(80, 68);
const int kSkins[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

struct Sample {
    QPoint at;
    COLORREF colour;
};
using Samples = std::vector<Sample>;

// Step `step` of the 256-step blend from `from` to `to`.
COLORREF Step(COLORREF from, COLORREF to, int step) {
    auto mix = [&](int a, int b) { return a + MulDiv(b - a, step, 255); };
    return RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
               mix(GetBValue(from), GetBValue(to)));
}

// Design A: the whole face one colour, white edges top and left, dark right and bottom.
Samples FilledFace(QSize size, COLORREF fill) {
    const int w = size.width(), h = size.height();
    return {{{5, 5}, fill},          {{0, 0}, kFaceWhite},        {{0, h / 2}, kFaceWhite}, {{w / 2, 0}, kFaceWhite},
            {{w - 1, 0}, kDark},     {{w - 1, h / 2}, kDark}, {{w / 2, h - 1}, kDark}, {{0, h - 1}, kDark}};
}

// Designs B and C: the upper band's bottom row is its first colour and its top row (23 rows up)
// step 245; the lower band's bottom row its first colour; the 2-pixel margin keeps the host.
Samples BandedFace(QSize size, COLORREF upperFrom, COLORREF upperTo, COLORREF lowerFrom, bool rounded) {
    const int w = size.width(), h = size.height();
    Samples samples = {{{0, 0}, kHostColour}, {{5, 24}, upperFrom}, {{5, 2}, Step(upperFrom, upperTo, 245)},
                       {{5, h - 3}, lowerFrom}};
    Samples frame = rounded ? Samples{{{1, 1}, kFaceOuter}, {{w / 2, 0}, kFaceOuter}, {{0, h / 2}, kFaceOuter},
                                      {{w - 1, h / 2}, kFaceOuter}, {{w / 2, 1}, kFaceWhite}, {{2, 2}, kFaceWhite}}
                            : Samples{{{1, 1}, kHostColour}, {{w / 2, 0}, kHostColour}, {{0, h / 2}, kHostColour},
                                      {{w / 2, 1}, kThin}, {{1, h / 2}, kThin}, {{w - 2, h / 2}, kThin}};
    samples.insert(samples.end(), frame.begin(), frame.end());
    return samples;
}

Samples Fill(QSize size, COLORREF fill) { return {{{0, 0}, fill}, {{5, 5}, fill}, {{size.width() - 1, size.height() - 1}, fill}}; }

// The whole-face gradient of the tab faces: the bottom row the first colour, the top row step 252.
Samples WholeGradient(QSize size, COLORREF from, COLORREF to) {
    return {{{5, size.height() - 1}, from}, {{5, 0}, Step(from, to, MulDiv(256, size.height() - 1, size.height()))}};
}

Samples BitmapFace(QSize size, int bitmapId) {
    QImage bitmap = LoadResourceBitmap(UINT(bitmapId));
    Samples samples;
    const int w = size.width(), h = size.height();
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(w / 2, 20), QPoint(5, h - 1), QPoint(w - 1, h - 1)})
        samples.push_back({p, FromQColor(bitmap.pixelColor(p))});
    return samples;
}

Samples AstFace(int skin, bool hover) {
    const QSize s = kDialogButton;
    switch (skin) {
    case 2:
        return hover ? BandedFace(s, RGB(148, 162, 177), RGB(250, 250, 250), RGB(40, 68, 79), false)
                     : BandedFace(s, RGB(102, 120, 142), RGB(250, 250, 250), RGB(24, 40, 53), false);
    case 3:
        return BandedFace(s, hover ? RGB(230, 243, 251) : RGB(205, 232, 246), RGB(250, 250, 250), RGB(240, 240, 240),
                          true);
    case 9:
        return hover ? BandedFace(s, RGB(252, 252, 252), RGB(255, 255, 255), RGB(241, 241, 241), true)
                     : BandedFace(s, RGB(242, 242, 242), RGB(250, 250, 250), RGB(231, 231, 231), true);
    case 4:
    case 8: return FilledFace(s, hover ? RGB(189, 217, 251) : RGB(158, 197, 248));
    case 6: return FilledFace(s, hover ? RGB(132, 132, 132) : kAstFill);
    case 7: return FilledFace(s, hover ? RGB(201, 225, 249) : RGB(175, 210, 244));
    default: return FilledFace(s, hover ? RGB(170, 234, 224) : RGB(216, 245, 241));
    }
}

Samples TabFace(int skin, bool hover, bool selected) {
    const QSize s = kScanButton;
    auto pick = [&](COLORREF h, COLORREF sel, COLORREF normal) { return hover ? h : selected ? sel : normal; };
    switch (skin) {
    case 1: return Fill(s, pick(RGB(249, 253, 253), RGB(240, 251, 250), RGB(216, 245, 241)));
    case 2: return hover ? Fill(s, RGB(250, 250, 250)) : WholeGradient(s, RGB(59, 109, 161), RGB(58, 97, 136));
    case 4: return Fill(s, pick(RGB(255, 255, 255), RGB(158, 197, 248), RGB(240, 239, 244)));
    case 5: return hover ? Fill(s, RGB(250, 250, 250)) : WholeGradient(s, RGB(249, 250, 254), RGB(194, 223, 249));
    case 6: return Fill(s, pick(RGB(132, 132, 132), kTabSelectedFill, kTabNormalFill));
    case 7: return Fill(s, pick(RGB(241, 242, 245), RGB(217, 221, 236), RGB(217, 221, 236)));
    // The selected tab's near-black caption keeps the light skin-5 face; the others show the bitmaps.
    case 8: return selected && !hover ? TabFace(5, false, true) : BitmapFace(s, hover ? 546 : 545);
    case 9: return selected && !hover ? TabFace(5, false, true) : BitmapFace(s, hover ? 548 : 547);
    default:
        return BandedFace(s, hover ? RGB(230, 243, 251) : RGB(205, 232, 246), RGB(250, 250, 250), RGB(240, 240, 240),
                          true);
    }
}

// ---- Building a button in a state ---------------------------------------------------------------
struct Shot {
    std::unique_ptr<WidgetHost> host;
    CSkinButton* button = nullptr;
    QImage image;
};

constexpr QPoint kAt(6, 6);

CSkinButton* MakeButton(Kind kind, WidgetHost* host, QSize size, State state, int skin) {
    CSkinButton* button = nullptr;
    QRect rect(kAt, size);
    DWORD style = WS_CHILD | WS_VISIBLE;
    switch (kind) {
    case Kind::Ast: {
        auto* ast = new CBtnSTAst(host);
        // A check-box button shows the checked state; the others are plain push buttons.
        ast->Create("Recover", style | (state == State::Selected ? BS_AUTOCHECKBOX : 0), CRect(rect), host, 1001);
        ast->SetColors(kAstFill, kAstFill);
        ast->SetCheck(1, TRUE);
        button = ast;
        break;
    }
    case Kind::Static: {
        auto* tip = new CBtnSTStatic(host);
        tip->Create("Try Full Scan", style, CRect(rect), host, 0);
        button = tip;
        break;
    }
    case Kind::Tab:
    case Kind::Download: {
        CBtnSTTab* tab = kind == Kind::Tab ? new CBtnSTTab(host) : new CBtnSTDownload(host);
        tab->Create("Fast Scan", style, CRect(rect), host, 1500);
        tab->SetFaceColors(kTabSelectedFill, kTabNormalFill);
        tab->SetFaceBitmaps(kind == Kind::Download || skin == 8 ? 545 : 547, kind == Kind::Download || skin == 8 ? 546 : 548);
        tab->SetColor(SKINBTN_COLOR_HOVER_TEXT, kTabHoverText, TRUE);
        tab->SetColor(SKINBTN_COLOR_IDLE_TEXT, kTabIdleText, TRUE);
        tab->SetSelected(state == State::Selected ? 1 : 0);
        button = tab;
        break;
    }
    }
    button->SetFlat(TRUE, TRUE);
    button->SetDrawBorder(FALSE, TRUE);
    QFont font("Arial");
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    button->SetFont(font, TRUE);
    return button;
}

Shot Paint(Kind kind, int skin, State state, QSize size) {
    Shot shot;
    shot.host = std::make_unique<WidgetHost>(size + QSize(12, 12));
    shot.button = MakeButton(kind, shot.host.get(), size, state, skin);
    g_skinIndex = skin;
    if (state == State::Focused) {
        shot.host->ShowActive();
        shot.button->setFocus();
    }
    if (state == State::Hover) SendEnter(shot.button);
    if (state == State::Pressed) shot.button->setDown(true);
    if (state == State::Disabled) shot.button->setEnabled(false);
    shot.image = GrabInParent(shot.button);
    return shot;
}

QSize SizeOf(Kind kind) { return kind == Kind::Ast || kind == Kind::Static ? kDialogButton : kScanButton; }

Samples ExpectedFace(Kind kind, int skin, State state) {
    bool hover = state == State::Hover, selected = state == State::Selected;
    switch (kind) {
    case Kind::Ast: return AstFace(skin, hover);
    case Kind::Static: return {{{0, 0}, kHostColour}, {{5, 5}, kHostColour}, {{89, 39}, kHostColour}};
    case Kind::Tab: return TabFace(skin, hover, selected);
    case Kind::Download: return BitmapFace(kScanButton, hover ? 546 : 545);
    }
    return {};
}

// The caption colour that must show, or CLR_INVALID where the check says nothing.
COLORREF ExpectedCaption(Kind kind, int skin, State state) {
    switch (kind) {
    case Kind::Static: return skin == 2 || skin == 4 || skin == 6 ? RGB(235, 235, 235) : RGB(40, 40, 40);
    case Kind::Ast: return state == State::Disabled ? GetSysColor(COLOR_BTNSHADOW) : CLR_INVALID;
    case Kind::Tab:
    case Kind::Download: {
        if (state == State::Disabled) return RGB(128, 128, 128);
        // Where the face gives the caption less than 4.5:1, black or white: white over the dark
        // gradient of skin 2 and the dark blues of skin 6 (pressed too: the face follows the
        // pointer only), black over the grey of skin 6's hovered face.
        const bool hover = state == State::Hover;
        if (kind == Kind::Tab && skin == 2 && !hover) return RGB(255, 255, 255);
        if (kind == Kind::Tab && skin == 6) return hover ? RGB(0, 0, 0) : RGB(255, 255, 255);
        if (hover || state == State::Pressed) return kTabHoverText;
        return state == State::Selected ? RGB(10, 10, 10) : kTabIdleText;
    }
    }
    return CLR_INVALID;
}


TEST(SkinnedButtonFaces, EveryClassInEverySkinAndStateMatchesTheFaceTables) {
    const State states[] = {State::Normal, State::Hover, State::Pressed, State::Disabled, State::Selected, State::Focused};
    ContactSheet sheet;
    int checked = 0;
    for (Kind kind : {Kind::Ast, Kind::Static, Kind::Tab, Kind::Download}) {
        for (int skin : kSkins) {
            for (State state : states) {
                Shot shot = Paint(kind, skin, state, SizeOf(kind));
                std::string where = std::string(Name(kind)) + " skin " + std::to_string(skin) + " " + Name(state);
                if (state == State::Focused) { ASSERT_TRUE(shot.button->hasFocus()) << where; }
                for (const Sample& sample : ExpectedFace(kind, skin, state)) {
                    EXPECT_EQ(Hex(At(shot.image, sample.at)), Hex(sample.colour))
                        << where << " at (" << sample.at.x() << ", " << sample.at.y() << ")";
                    ++checked;
                }
                COLORREF caption = ExpectedCaption(kind, skin, state);
                // The caption's middle, clear of the bitmaps' plain-grey left columns.
                QRect middle(10, shot.image.height() / 2 - 10, shot.image.width() - 20, 20);
                if (caption != CLR_INVALID) { EXPECT_GT(CountColour(shot.image, middle, caption), 0) << where << " caption"; }
                sheet.Add(QString("%1 %2 %3").arg(Name(kind)).arg(skin).arg(Name(state)), shot.image);
            }
        }
    }
    sheet.Save("skinned_button_faces");
    EXPECT_GT(checked, 1000);
    g_skinIndex = 8;
}

// Faces outside the main grid: missing and smaller face bitmaps, the transparent tab, the raised
// and focus borders of a button that is not flat, the flat border hook, a button too short for
// the lower band.
TEST(SkinnedButtonFaces, BordersMissingBitmapsTransparencyAndShortButtons) {
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    struct Case {
        const char* what;
        int skin;
        QSize size;
        std::function<CSkinButton*(WidgetHost*)> make;
        std::function<void(CSkinButton*)> state;
        Samples samples;
    };
    auto ast = [](bool flat, bool border) {
        return [flat, border](WidgetHost* host) {
            auto* b = new CBtnSTAst(host);
            b->Create("", WS_CHILD | WS_VISIBLE, CRect(QRect(kAt, QSize(90, 40))), host, 1);
            b->SetFlat(flat, TRUE);
            b->SetDrawBorder(border, TRUE);
            return static_cast<CSkinButton*>(b);
        };
    };
    auto tab = [](bool download, QSize size, int normal, int hover) {
        return [=](WidgetHost* host) {
            CBtnSTTab* b = download ? new CBtnSTDownload(host) : new CBtnSTTab(host);
            b->Create("", WS_CHILD | WS_VISIBLE, CRect(QRect(kAt, size)), host, 1);
            b->SetFaceBitmaps(normal, hover);
            b->SetDrawBorder(FALSE, TRUE);
            return static_cast<CSkinButton*>(b);
        };
    };
    auto none = [](CSkinButton*) {};
    auto hover = [](CSkinButton* b) { SendEnter(b); };
    auto focus = [](CSkinButton* b) {
        static_cast<WidgetHost*>(b->parentWidget())->ShowActive();
        b->setFocus();
    };
    const Case cases[] = {
        {"tab in skin 8 without bitmaps, idle: the skin-5 gradient", 8, kScanButton, tab(false, kScanButton, -1, -1), none,
         {{{5, 67}, RGB(249, 250, 254)}}},
        {"tab in skin 9 without bitmaps, hovered", 9, kScanButton, tab(false, kScanButton, -1, -1), hover,
         {{{5, 5}, RGB(250, 250, 250)}}},
        {"tab in skin 8 with an id that names no bitmap", 8, kScanButton, tab(false, kScanButton, 999, 999), none,
         {{{5, 67}, RGB(249, 250, 254)}}},
        {"tab larger than its bitmap: the skin-5 face around it", 8, QSize(100, 80), tab(false, QSize(100, 80), 545, 546),
         none, {{{90, 79}, RGB(249, 250, 254)}, {{5, 67}, FromQColor(LoadResourceBitmap(545).pixelColor(5, 67))}}},
        {"download without bitmaps: white", 3, kScanButton, tab(true, kScanButton, -1, -1), none,
         {{{0, 0}, kFaceWhite}, {{40, 60}, kFaceWhite}}},
        {"download with the normal bitmap only, hovered: white", 5, kScanButton, tab(true, kScanButton, 545, -1), hover,
         {{{0, 0}, kFaceWhite}, {{40, 60}, kFaceWhite}}},
        {"raised button focused: black frame under the face, raised edge, focus dots", 1, kDialogButton,
         ast(false, false), focus,
         {{{1, 20}, highlight}, {{2, 20}, GetSysColor(COLOR_3DLIGHT)}, {{88, 20}, GetSysColor(COLOR_3DDKSHADOW)},
          {{87, 20}, shadow}, {{45, 38}, GetSysColor(COLOR_3DDKSHADOW)}, {{0, 20}, kFaceWhite}}},
        {"raised button focused in skin 2: the frame shows in the margin", 2, kDialogButton, ast(false, false), focus,
         {{{0, 20}, RGB(0, 0, 0)}}},
        {"raised button pressed: a shadow frame", 1, kDialogButton, ast(false, false),
         [](CSkinButton* b) { b->setDown(true); }, {{{0, 20}, shadow}, {{89, 20}, shadow}}},
        {"flat button hovered with border", 1, kDialogButton, ast(true, true), hover,
         {{{0, 0}, highlight}, {{89, 39}, shadow}, {{5, 5}, RGB(170, 234, 224)}}},
        {"flat button pressed with border", 1, kDialogButton, ast(true, true), [](CSkinButton* b) { b->setDown(true); },
         {{{0, 0}, shadow}, {{89, 39}, highlight}}},
        {"26 rows in skin 3: no lower band", 3, QSize(90, 26),
         [](WidgetHost* host) {
             auto* b = new CBtnSTAst(host);
             b->Create("", WS_CHILD | WS_VISIBLE, CRect(QRect(kAt, QSize(90, 26))), host, 1);
             return static_cast<CSkinButton*>(b);
         },
         none,
         {{{5, 23}, Step(RGB(205, 232, 246), RGB(250, 250, 250), MulDiv(256, 1, 23))}, {{5, 24}, kFaceWhite},
          {{5, 25}, kFaceOuter}}},
    };
    for (const Case& c : cases) {
        WidgetHost host(c.size + QSize(12, 12));
        g_skinIndex = c.skin;
        CSkinButton* button = c.make(&host);
        c.state(button);
        QImage image = GrabInParent(button);
        for (const Sample& sample : c.samples)
            EXPECT_EQ(Hex(At(image, sample.at)), Hex(sample.colour))
                << c.what << " at (" << sample.at.x() << ", " << sample.at.y() << ")";
        // The dotted focus rectangle lies 3 pixels inside the working rectangle (1, 1, 89, 39).
        bool focusedRaised = button->hasFocus() && !button->IsFlat();
        int dots = CountColour(image, QRect(4, 4, 82, 1), RGB(0, 0, 0));
        if (focusedRaised && c.skin == 1) EXPECT_GT(dots, 10) << c.what;
        else if (c.skin == 1) { EXPECT_EQ(dots, 0) << c.what; }
    }

    // The transparent tab shows what its parent painted beneath it, saved at the first paint.
    WidgetHost host(kScanButton + QSize(12, 12));
    g_skinIndex = 1;
    CSkinButton* made = tab(false, kScanButton, -1, -1)(&host);
    auto* transparent = static_cast<CBtnSTTab*>(made);
    transparent->SetTransparent(TRUE);
    EXPECT_EQ(Hex(At(GrabInParent(transparent), 5, 5)), Hex(kHostColour));
    EXPECT_TRUE(transparent->HasSavedBackground());
    transparent->SetTransparent(FALSE);
    EXPECT_FALSE(transparent->HasSavedBackground());
    EXPECT_EQ(Hex(At(GrabInParent(transparent), 5, 5)), Hex(RGB(216, 245, 241)));
    g_skinIndex = 8;
}

// A caption keeps the colour it is given where the face beneath stands out from it by 4.5:1 and
// takes black or white elsewhere, band by band: on a push button in skin 2, whose caption crosses
// from the light upper band into the dark lower one at row 25, the black caption turns white below
// that row; the tab's light caption over the dark gradient of skin 2 turns white; a caption that
// stands out keeps its colour.
TEST(SkinnedButtonFaces, CaptionTakesAColourThatStandsOutFromEachBandOfTheFace) {
    struct Case {
        const char* what;
        int skin;
        bool tab;
        QSize size;
        COLORREF above, below;  // the caption's colour above row 25 and from there on
    };
    const Case cases[] = {
        {"push button in skin 2: black over the upper band, white over the lower", 2, false, QSize(90, 50),
         RGB(0, 0, 0), RGB(255, 255, 255)},
        {"push button in skin 3: black over both bands", 3, false, QSize(90, 50), RGB(0, 0, 0), RGB(0, 0, 0)},
        {"push button in skin 6 over a dark blue: white", 6, false, QSize(90, 50), RGB(255, 255, 255),
         RGB(255, 255, 255)},
        {"tab in skin 2: white over the dark gradient", 2, true, QSize(90, 50), RGB(255, 255, 255), RGB(255, 255, 255)},
        {"tab in skin 1: its own dark grey", 1, true, QSize(90, 50), RGB(60, 60, 60), RGB(60, 60, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WidgetHost host(c.size + QSize(12, 12));
        g_skinIndex = c.skin;
        CSkinButton* button = nullptr;
        if (c.tab) {
            auto* tab = new CBtnSTTab(&host);
            tab->Create("Deep typing", WS_CHILD | WS_VISIBLE, CRect(QRect(kAt, c.size)), &host, 1);
            tab->SetColor(SKINBTN_COLOR_IDLE_TEXT, RGB(60, 60, 60), TRUE);
            button = tab;
        } else {
            auto* ast = new CBtnSTAst(&host);
            ast->Create("Deep typing", WS_CHILD | WS_VISIBLE, CRect(QRect(kAt, c.size)), &host, 1);
            ast->SetColors(RGB(10, 87, 195), RGB(10, 87, 195));
            button = ast;
        }
        QFont font("Arial");
        font.setPixelSize(15);
        font.setStyleStrategy(QFont::NoAntialias);
        button->SetFont(font, TRUE);
        const QImage image = GrabInParent(button);
        // The caption is centred: its glyphs reach from above row 25 to below it ("p", "y", "g").
        const QRect above(4, 10, c.size.width() - 8, 15), below(4, 25, c.size.width() - 8, 12);
        EXPECT_GT(CountColour(image, above, c.above), 10);
        EXPECT_GT(CountColour(image, below, c.below), 3);
        if (c.above != c.below) {
            EXPECT_EQ(CountColour(image, above, c.below), 0);
            EXPECT_EQ(CountColour(image, below, c.above), 0);
        }
    }
    g_skinIndex = 8;
}

}  // namespace
