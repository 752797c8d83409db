// The XP-look button's faces: the outline, the 64-brush gradient (the rows past the last brush
// take it), the thin hover frame, the thick focus frame, the emphasised colours of a focused,
// pressed or default button and the caption; hover and leave from Qt's events.
#include <gtest/gtest.h>

#include <memory>

#include "controls/XPButton.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// PaintXpButton turns each value into a button state before it grabs the picture. Default takes
// effect through the creation style, Normal adds nothing, and the others act on the live widget.
// FocusedHover goes through both the focus and the enter step.
enum class Look { Normal, Hover, Pressed, Disabled, Focused, FocusedHover, Default, Alternative };

// The point is relative to the button's own top left corner, so for a 100 x 30 button x runs from
// 0 to 99 and y from 0 to 29.
struct XpSample {
    QPoint at;
    COLORREF colour;
};

// The button is created with the host as its parent and is held here as a plain pointer, so it may
// be used only while this host lives. Keeping the host on the heap leaves its address unchanged
// when the shot is returned by value.
struct XpShot {
    std::unique_ptr<WidgetHost> host = std::make_unique<WidgetHost>(QSize(140, 100));
    CXPButton* button = nullptr;
    QImage image;
};

// The steps run in a fixed order: create, font, focus, hover, then the remaining states, with the
// grab last so that the picture holds them together.
XpShot PaintXpButton(Look look, QSize size) {
    XpShot shot;
    shot.button = new CXPButton(shot.host.get());
    shot.button->Create("&OK", WS_CHILD | WS_VISIBLE | (look == Look::Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                        CRect(QRect(QPoint(10, 10), size)), shot.host.get(), 1);
    QFont font("Arial");
    font.setPixelSize(13);
    // Antialiased glyph edges would blend the text colour with the face, and the caption test
    // counts exact black, shadow and white pixels.
    font.setStyleStrategy(QFont::NoAntialias);
    shot.button->setFont(font);
    if (look == Look::Focused || look == Look::FocusedHover) {
        // Qt gives keyboard focus to a widget in the active window, so the host has to be shown
        // and active before setFocus.
        shot.host->ShowActive();
        shot.button->setFocus();
    }
    if (look == Look::Hover || look == Look::FocusedHover) SendEnter(shot.button);
    if (look == Look::Pressed) shot.button->setDown(true);
    if (look == Look::Disabled) shot.button->setEnabled(false);
    if (look == Look::Alternative) shot.button->UseAlternativeFace();
    // Grabbing through the parent keeps what lies behind the button: the corner sample at (0, 0)
    // expects the host's colour there, not the button's.
    shot.image = GrabInParent(shot.button);
    return shot;
}

// Each case paints a fresh button and compares single pixels. The row picks the brush: row 4 of a
// 30-row button gives 4 * 63 / 26 = 9, row 15 gives 36, and row 28 gives 67, which is held at 63.
TEST(XPButton, FacesMatchTheBrushTableAndFrames) {
    const COLORREF black = RGB(0, 0, 0);
    // 100 x 30: the face fills rows 2 to 28 of the shrunk rectangle (2, 2, 98, 28), height 26; row
    // y takes brush y * 63 / 26, and rows 27 and 28 (brushes 65 and 67) take brush 63.
    // Brush 9 is row 4, brush 36 row 15, brush 63 the last rows.
    const COLORREF hoverLeft = RGB(149, 211, 240), hoverRight = RGB(150, 217, 250), hoverTop = RGB(151, 225, 255),
                   hoverBottom = RGB(167, 188, 252), focusLeft = RGB(153, 198, 252), focusRight = RGB(162, 189, 252),
                   focusTop = RGB(162, 201, 255);
    struct Case {
        Look look;
        QSize size;
        std::vector<XpSample> samples;
    } cases[] = {
        {Look::Normal, {100, 30}, {{{6, 4}, RGB(252, 252, 254)}, {{6, 15}, RGB(243, 243, 248)}, {{6, 28}, RGB(234, 234, 243)},
                                   {{50, 0}, black}, {{0, 15}, black}, {{99, 15}, black}, {{50, 29}, black},
                                   {{0, 0}, kHostColour}, {{2, 15}, RGB(243, 243, 248)}}},
        {Look::Hover, {100, 30}, {{{6, 4}, RGB(253, 253, 254)}, {{6, 28}, hoverBottom}, {{10, 28}, hoverBottom},
                                  {{2, 15}, hoverLeft}, {{97, 15}, hoverRight}, {{50, 2}, hoverTop}, {{50, 0}, black}}},
        {Look::Pressed, {100, 30}, {{{6, 4}, RGB(252, 252, 253)}, {{6, 28}, RGB(234, 234, 240)}, {{2, 15}, RGB(243, 243, 246)}}},
        {Look::Disabled, {100, 30}, {{{6, 4}, RGB(252, 252, 254)}, {{2, 15}, RGB(243, 243, 248)}}},
        {Look::Default, {100, 30}, {{{6, 4}, RGB(252, 252, 253)}, {{2, 15}, RGB(243, 243, 246)}}},
        {Look::Focused, {100, 30}, {{{6, 4}, RGB(252, 252, 253)}, {{1, 15}, focusLeft}, {{3, 15}, focusLeft},
                                    {{97, 15}, focusRight}, {{50, 1}, focusTop}, {{98, 15}, focusRight}}},
        {Look::FocusedHover, {100, 30}, {{{6, 4}, RGB(253, 253, 252)}, {{2, 15}, hoverLeft}, {{1, 15}, RGB(255, 255, 255)},
                                         {{50, 2}, hoverTop}}},
        {Look::Alternative, {100, 30}, {{{6, 4}, RGB(246, 251, 253)}, {{6, 28}, RGB(192, 224, 240)}}},
        // 100 x 70: height 66, row 40 takes brush 38, rows 67 and 68 pass 63 and take it.
        {Look::Normal, {100, 70}, {{{6, 40}, RGB(243, 243, 248)}, {{6, 66}, RGB(234, 234, 243)}, {{6, 68}, RGB(234, 234, 243)},
                                   {{50, 69}, black}}},
    };
    for (const Case& c : cases) {
        XpShot shot = PaintXpButton(c.look, c.size);
        // Without real focus the button would paint its normal face and the colour samples would
        // fail for a misleading reason, so the test stops here instead.
        if (c.look == Look::Focused || c.look == Look::FocusedHover) { ASSERT_TRUE(shot.button->hasFocus()); }
        for (const XpSample& s : c.samples)
            EXPECT_EQ(Hex(At(shot.image, s.at)), Hex(s.colour))
                << "look " << int(c.look) << " " << c.size.height() << " rows at (" << s.at.x() << ", " << s.at.y() << ")";
    }
}

TEST(XPButton, CaptionIsEmbossedWhenDisabledAndMovesWhenPressed) {
    XpShot normal = PaintXpButton(Look::Normal, {100, 30}), pressed = PaintXpButton(Look::Pressed, {100, 30}),
         disabled = PaintXpButton(Look::Disabled, {100, 30});
    // Covers x 20 to 79 and y 5 to 24, which leaves out the black outline on rows 0 and 29 and
    // columns 0 and 99. Black found inside is therefore caption ink.
    QRect middle(20, 5, 60, 20);
    EXPECT_GT(CountColour(normal.image, middle, RGB(0, 0, 0)), 0);
    EXPECT_EQ(CountColour(disabled.image, middle, RGB(0, 0, 0)), 0);
    EXPECT_GT(CountColour(disabled.image, middle, GetSysColor(COLOR_BTNSHADOW)), 0);
    EXPECT_GT(CountColour(disabled.image, middle, RGB(255, 255, 255)), 0);
    // The pressed caption is the normal one one pixel right and down.
    auto firstBlack = [&](const QImage& image) {
        // QRect's bottom and right are inclusive, so the loops use <=; here they end at row 24 and
        // column 79.
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                if (At(image, x, y) == RGB(0, 0, 0)) return QPoint(x, y);
        // Finding no black cannot pass unnoticed: with both pictures empty the comparison would be
        // (-1, -1) against (0, 0).
        return QPoint(-1, -1);
    };
    EXPECT_EQ(firstBlack(pressed.image), firstBlack(normal.image) + QPoint(1, 1));
}

// Follows the hover and tracking flags through enter, leave and a plain move. The events are sent
// straight to the button, so its state can be read right after each call without running the event
// loop.
TEST(XPButton, HoverComesWithTheMouseAndGoesWhenItLeaves) {
    XpShot shot = PaintXpButton(Look::Normal, {100, 30});
    EXPECT_FALSE(shot.button->IsHovering());
    SendEnter(shot.button);
    EXPECT_TRUE(shot.button->IsHovering());
    EXPECT_TRUE(shot.button->IsTracking());
    SendLeave(shot.button);
    EXPECT_FALSE(shot.button->IsHovering());
    EXPECT_FALSE(shot.button->IsTracking());
    // A move after the leave asks again.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), shot.button->mapToGlobal(QPointF(5, 5)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(shot.button, &move);
    EXPECT_TRUE(shot.button->IsHovering());
}

}  // namespace
