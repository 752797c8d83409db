// Glyph buttons inside a host window: the pixels of each kind in the classic and the flat look,
// and the capture loop driven with the mouse and keys (the repeat commands of a spin pair, Escape,
// a release outside, a disabled button), the flat hover and the timer that drops it.
#include <gtest/gtest.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "controls/Draw.h"
#include "controls/GlyphButton.h"
#include "widget_host.h"

namespace {

using controltest::At;
using controltest::Hex;

// Samples that expect this colour prove that the button left the pixel alone, as in the flat look
// without a resting face or the unpressed half of a spin pair whose other half is held.
constexpr COLORREF kGlyphBack = RGB(200, 0, 200);
constexpr COLORREF kBlack = RGB(0, 0, 0);

COLORREF Sys(int index) { return GetSysColor(index); }

// A 16 x 16 button (or a 16 x 32 spin pair) drawn alone on a magenta ground.
QImage Drawn(UINT flags, UINT state = 0, QSize size = QSize(16, 16)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(ToQColor(kGlyphBack));
    CImageDC dc(&image);
    CGlyphButton button(flags, CRect(0, 0, size.width(), size.height()));
    // The button keeps the flags it was built with; a state other than 0 is used for this one
    // painting in their place.
    button.Draw(&dc, state);
    return image;
}

TEST(GlyphTriangle, ApexAndRows) {
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner scope ends the device context before the pixels of the image are read.
        CImageDC dc(&image);
        CPen pen(PS_SOLID, 1, kBlack);
        dc.SelectObject(&pen);
        // The third number counts rows, and row i reaches i pixels to each side of the apex. With
        // the apex at (5, 2) and 3 rows, the last row is y = 4 from x = 3 to x = 7. FALSE grows
        // downwards from the apex, TRUE upwards.
        DrawGlyphTriangle(&dc, 5, 2, 3, FALSE);
        DrawGlyphTriangle(&dc, 14, 12, 3, TRUE);
    }
    const char* want[] = {
        // up: apex (5, 2), rows 2..4; down: apex (14, 12), rows 12..10
        "5,2", "4,3", "6,3", "3,4", "7,4", "14,12", "13,11", "15,11", "12,10", "16,10",
    };
    for (const char* p : want) {
        int x, y;
        std::sscanf(p, "%d,%d", &x, &y);
        EXPECT_EQ(At(image, x, y), kBlack) << p;
    }
    // Near misses: the pixels just beyond the row ends, the row above the upper apex and the rows
    // past the last one. For the second triangle, 14,9 lies one row past 12..10 and 11,10 one
    // pixel left of its widest row.
    for (const char* p : {"4,2", "6,2", "2,4", "8,4", "5,5", "5,1", "13,12", "14,9", "11,10"}) {
        int x, y;
        std::sscanf(p, "%d,%d", &x, &y);
        EXPECT_NE(At(image, x, y), kBlack) << p;
    }
}

TEST(GlyphButtonDraw, ClassicUpArrowHasItsApexAtEightSix) {
    const QImage image = Drawn(kGlyphUp);
    guitest::SaveScreenshot(image.scaled(64, 64), "glyph_classic_up");
    // Row i must end exactly at 8 - i and 8 + i. For i = 3 that is x = 5 and x = 11 on y = 9, with
    // 4 and 12 left clear, so a triangle that is too wide fails as well as one that is too narrow.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(At(image, 8 - i, 6 + i), kBlack) << i;
        EXPECT_EQ(At(image, 8 + i, 6 + i), kBlack) << i;
        EXPECT_NE(At(image, 7 - i, 6 + i), kBlack) << i;
        EXPECT_NE(At(image, 9 + i, 6 + i), kBlack) << i;
    }
    EXPECT_NE(At(image, 8, 5), kBlack);
    EXPECT_NE(At(image, 8, 10), kBlack);
}

struct GlyphSample {
    int x, y;
    COLORREF colour;
};

// The cases that set a state repeat the kind and look bits in it, because the state replaces the
// flags and is not added to them.
struct DrawCase {
    const char* name;
    UINT flags;
    UINT state;  // 0: the flags
    QSize size;
    std::vector<GlyphSample> samples;
};

TEST(GlyphButtonDraw, EveryKindInBothLooks) {
    // The expected tints come from the same function and the current system highlight, so the
    // cases hold for whatever palette GetSysColor reports.
    const COLORREF hot = TintColor(Sys(COLOR_HIGHLIGHT), 70, -57);
    const COLORREF pressedFill = TintColor(Sys(COLOR_HIGHLIGHT), 50, -50);
    const COLORREF face = Sys(COLOR_BTNFACE);
    const QSize spin(16, 32);
    // The samples encode a few offsets. A pressed classic glyph moves one pixel right and down:
    // the up arrow's apex goes from (8, 6) to (9, 7), and the left end of its last row to (6, 10).
    // A pressed flat glyph stays at (8, 7) and changes colour instead. The lower half of a spin
    // pair starts at y = 16, so its apex is at 16 + 9 = 25. With one half of a classic pair
    // pressed, the other half is not drawn and shows the ground.
    const std::vector<DrawCase> cases = {
        {"classic down", kGlyphDown, 0, {16, 16},
         {{8, 9, kBlack}, {5, 6, kBlack}, {11, 6, kBlack}, {8, 10, face}, {5, 7, face}}},
        {"classic up pressed", kGlyphUp, kGlyphUp | kGlyphPressed, {16, 16},
         {{9, 7, kBlack}, {6, 10, kBlack}, {9, 6, face}, {0, 0, Sys(COLOR_3DDKSHADOW)}}},
        {"classic up at rest: raised edge", kGlyphUp, 0, {16, 16},
         {{0, 0, Sys(COLOR_3DLIGHT)}, {15, 15, Sys(COLOR_3DDKSHADOW)}, {1, 1, Sys(COLOR_BTNHIGHLIGHT)}}},
        {"classic disabled", kGlyphUp | kGlyphDisabled, 0, {16, 16}, {{8, 6, Sys(COLOR_GRAYTEXT)}}},
        {"classic left-top edge", kGlyphUp | kGlyphLeftTopEdge, 0, {16, 16},
         {{15, 0, Sys(COLOR_3DDKSHADOW)}, {5, 0, face}, {0, 9, face}, {1, 1, Sys(COLOR_3DLIGHT)}}},
        {"flat up at rest", kGlyphUp | kGlyphFlat, 0, {16, 16},
         {{0, 0, Sys(COLOR_WINDOW)}, {3, 3, face}, {8, 7, kBlack}, {8, 6, face}}},
        {"flat up at rest with a left-top edge", kGlyphUp | kGlyphFlat | kGlyphLeftTopEdge, 0, {16, 16},
         {{0, 0, Sys(COLOR_BTNSHADOW)}, {3, 3, face}}},
        {"flat up hot", kGlyphUp | kGlyphFlat | kGlyphHot, 0, {16, 16},
         {{0, 0, Sys(COLOR_HIGHLIGHT)}, {3, 3, hot}, {8, 7, kBlack}}},
        {"flat up pressed", kGlyphUp | kGlyphFlat | kGlyphHot, kGlyphUp | kGlyphFlat | kGlyphHot | kGlyphPressed,
         {16, 16}, {{0, 0, Sys(COLOR_HIGHLIGHT)}, {3, 3, pressedFill}, {8, 7, RGB(248, 248, 248)}}},
        {"flat without a resting face", kGlyphUp | kGlyphFlat | kGlyphNoRestingFace, 0, {16, 16},
         {{0, 0, kGlyphBack}, {3, 3, kGlyphBack}, {8, 7, kBlack}}},
        {"classic spin pair", kGlyphSpin, 0, spin,
         {{8, 6, kBlack}, {6, 8, kBlack}, {8, 25, kBlack}, {6, 23, kBlack}, {8, 12, face}, {8, 16, Sys(COLOR_3DLIGHT)}}},
        {"classic spin, down half pressed", kGlyphSpin, kGlyphSpin | kGlyphDownPressed, spin,
         {{9, 26, kBlack}, {8, 6, kGlyphBack}, {0, 16, Sys(COLOR_3DDKSHADOW)}}},
        {"classic spin, up half pressed", kGlyphSpin, kGlyphSpin | kGlyphPressed, spin,
         {{9, 7, kBlack}, {8, 25, kGlyphBack}, {0, 0, Sys(COLOR_3DDKSHADOW)}}},
        {"flat spin hot", kGlyphSpin | kGlyphFlat | kGlyphHot, 0, spin,
         {{0, 0, Sys(COLOR_HIGHLIGHT)}, {3, 3, hot}, {8, 7, kBlack}, {8, 25, kBlack}, {0, 16, Sys(COLOR_HIGHLIGHT)}}},
        {"flat cross", kGlyphCross | kGlyphFlat, 0, {16, 16},
         {{4, 4, kBlack}, {7, 7, kBlack}, {10, 10, kBlack}, {10, 4, kBlack}, {4, 10, kBlack}, {13, 4, face}}},
        {"classic cross", kGlyphCross, 0, {16, 16}, {{4, 4, kBlack}, {9, 9, kBlack}, {9, 4, kBlack}, {12, 4, face}}},
        {"kind 3: the face alone", 3, 0, {16, 16}, {{8, 6, face}, {8, 8, face}, {0, 0, Sys(COLOR_3DLIGHT)}}},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = Drawn(c.flags, c.state, c.size);
        // Each run of characters other than letters and digits becomes one underscore, so the case
        // names, with their blanks and colons, give usable file names.
        guitest::SaveScreenshot(image.scaled(c.size * 4), QString("glyph_%1").arg(c.name).replace(QRegularExpression("[^A-Za-z0-9]+"), "_"));
        for (const GlyphSample& s : c.samples) EXPECT_EQ(Hex(At(image, s.x, s.y)), Hex(s.colour)) << s.x << "," << s.y;
    }
    // The ellipsis: three dots at the bottom of the face, in the glyph colour.
    for (UINT flags : {kGlyphEllipsis, kGlyphEllipsis | kGlyphFlat}) {
        const QImage image = Drawn(flags, 0, QSize(24, 16));
        guitest::SaveScreenshot(image.scaled(96, 64), QString("glyph_ellipsis_%1").arg(flags));
        // Counts pixels darker than a grey of 90 instead of looking for one exact colour or place.
        // QRect's bottom() and right() are the last row and column inside it, hence the <= in both
        // loops.
        auto dark = [&image](QRect area) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) < 90;
            return n;
        };
        // The first area covers rows 2 to 6 and must be empty; the second covers rows 8 to 13 and
        // must hold at least three dark pixels, one for each dot.
        EXPECT_EQ(dark(QRect(2, 2, 20, 5)), 0);
        EXPECT_GT(dark(QRect(2, 8, 20, 6)), 2);
    }
}

// ---- The capture loop ------------------------------------------------------------------------

class GlyphParent : public controltest::WidgetHost, public CMessageTarget {
public:
    GlyphParent() : WidgetHost(QSize(200, 120)) {}
    // The low word of wParam is the control's id, the high word the command code, and lParam names
    // the sender. The time stamp is what lets a test tell repeats sent before, during and after an
    // excursion of the pointer. The clock must be running by then; SetUp starts it.
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) commands.push_back({UINT(wParam & 0xFFFF), UINT(wParam >> 16), lParam, clock.elapsed()});
        return 0;
    }
    struct Command {
        UINT id, code;
        LPARAM from;
        qint64 at;
    };
    std::vector<Command> commands;
    QElapsedTimer clock;
};

class GlyphHost : public CSurfaceWnd {
public:
    explicit GlyphHost(QWidget* parent) : CSurfaceWnd(parent) {
        // The tests expect this id in the low word of each command the parent receives.
        SetDlgCtrlID(77);
        setGeometry(10, 10, 120, 60);
        // Qt delivers moves without a held button only to widgets that track the mouse; the hover
        // tests depend on them.
        setMouseTracking(true);
    }
    std::vector<CGlyphButton> buttons;
    UINT repeat = 0;
    // Gets one value per Track call, and only once that call has returned, so it stays empty while
    // a button is held.
    std::vector<UINT> results;

protected:
    void OnPaint(CDC* dc) override {
        dc->FillSolidRect(GetClientRect(), kGlyphBack);
        // State 0 leaves the look to each button's own flags, so a hover flag set between two
        // paintings shows up in the next one.
        for (CGlyphButton& b : buttons) b.Draw(dc, 0);
    }
    // Track runs its loop inside this handler, so the press event does not return until the loop
    // ends. The vector of buttons must not change size meanwhile, since the range loop and Track
    // still refer to its elements.
    void mousePressEvent(QMouseEvent* event) override {
        const CPoint p(event->position().toPoint());
        for (CGlyphButton& b : buttons)
            if (b.HitTest(p)) results.push_back(b.Track(this, p, repeat));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Each button gets each move, also those outside its rectangle; that is how the one the
        // pointer has left learns to drop its hover.
        for (CGlyphButton& b : buttons) b.OnMouseMove(this, CPoint(event->position().toPoint()));
    }
};

class GlyphTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests address these by index: 0 is the spin pair, whose lower half starts at y = 26,
        // 1 the classic arrow and 2 the flat one.
        host.buttons = {CGlyphButton(kGlyphSpin, CRect(10, 10, 26, 42)), CGlyphButton(kGlyphUp, CRect(40, 10, 56, 26)),
                        CGlyphButton(kGlyphUp | kGlyphFlat, CRect(70, 10, 86, 26))};
        parent.ShowActive();
        // Paints once at rest, so that the surface already holds valid pixels when a test copies
        // them before its first press.
        host.UpdateWindow();
        parent.clock.start();
    }
    // Presses at `at`, then runs the steps at their times (ms after the press) inside the loop.
    void PressAndPlay(QPoint at, std::vector<std::pair<int, std::function<void()>>> steps) {
        // The timers must be set before the press, because mousePress blocks until tracking ends;
        // they fire from the event loop that Track runs. Each lambda holds its own copy of the
        // step. A sequence has to end in a release or Escape, or the call would not come back.
        for (auto& [ms, step] : steps) QTimer::singleShot(ms, [step] { step(); });
        QTest::mousePress(&host, Qt::LeftButton, {}, at);
    }
    COLORREF Pixel(int x, int y) { return At(host.Surface(), x, y); }

    GlyphParent parent;
    // Declared after the parent and so destroyed before it. In the other order the parent would
    // delete this member as one of its children.
    GlyphHost host{&parent};
};

TEST_F(GlyphTrackTest, SpinDownHalfRepeatsOnlyWhileOver) {
    // The high word, 5, is the command of the down half and the low word, 4, that of the up half.
    host.repeat = 0x00050004;
    qint64 leftAt = 0, backAt = 0;
    QImage pressed, outside;
    PressAndPlay({18, 34}, {{350, [&] {
                                 // A detached copy, taken while the loop still runs, since the
                                 // next move repaints the surface.
                                 pressed = host.Surface().copy();
                                 leftAt = parent.clock.elapsed();
                                 QTest::mouseMove(&host, {100, 50});
                                 outside = host.Surface().copy();
                             }},
                            {750, [&] {
                                 backAt = parent.clock.elapsed();
                                 QTest::mouseMove(&host, {18, 36});
                             }},
                            {1100, [&] { QTest::mouseRelease(&host, Qt::LeftButton, {}, {18, 36}); }}});
    guitest::SaveScreenshot(pressed, "glyph_spin_down_pressed");
    ASSERT_EQ(host.results, std::vector<UINT>({5u | kGlyphDownPressed}));
    int before = 0, after = 0;
    for (const auto& c : parent.commands) {
        EXPECT_EQ(c.id, 77u);
        EXPECT_EQ(c.code, 5u);
        EXPECT_EQ(c.from, reinterpret_cast<LPARAM>(static_cast<QWidget*>(&host)));
        // The 5 ms allow for a command sent right at the moment of leaving. From then until the
        // pointer is back, not one may arrive.
        EXPECT_FALSE(c.at > leftAt + 5 && c.at < backAt) << "a command at " << c.at << " ms while outside";
        if (c.at <= leftAt) ++before;
        if (c.at >= backAt) ++after;
    }
    // At least one command on each side of the gap: the first 350 ms over the button are enough
    // for a repeat, and it starts again after the return at 750 ms, before the release at 1100 ms.
    EXPECT_GE(before, 1);
    EXPECT_GE(after, 1);
    // Pressed: only the down half, sunken; outside: the pair at rest again.
    EXPECT_EQ(Hex(At(pressed, 10, 26)), Hex(Sys(COLOR_3DDKSHADOW)));
    // (10, 26) is the top left corner of the lower half, which shows the dark edge when sunken and
    // the light one when raised.
    EXPECT_EQ(Hex(At(outside, 10, 26)), Hex(Sys(COLOR_3DLIGHT)));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // No command once the loop is over.
    const size_t count = parent.commands.size();
    // The next test gets a command within 250 ms of holding, so a repeat still running would show
    // up in this wait.
    QTest::qWait(250);
    EXPECT_EQ(parent.commands.size(), count);
}

TEST_F(GlyphTrackTest, UpHalfSendsTheLowWord) {
    host.repeat = 0x00050004;
    PressAndPlay({18, 14}, {{250, [&] { QTest::mouseRelease(&host, Qt::LeftButton, {}, {18, 14}); }}});
    // The 5 is not the command code: the down half returns it too, while the commands sent here
    // carry 4. Only the pressed bit tells the halves apart.
    ASSERT_EQ(host.results, std::vector<UINT>({5u | kGlyphPressed}));
    ASSERT_FALSE(parent.commands.empty());
    for (const auto& c : parent.commands) EXPECT_EQ(c.code, 4u);
}

TEST_F(GlyphTrackTest, EscapeReleaseOutsideAndDisabledReturnZero) {
    const QImage atRest = host.Surface().copy(40, 10, 16, 16);
    QImage held;
    // No release is sent here, so it is Escape alone that ends the loop and lets PressAndPlay
    // return.
    PressAndPlay({48, 18}, {{30, [&] {
                                 held = host.Surface().copy(40, 10, 16, 16);
                                 QTest::keyClick(&host, Qt::Key_Escape);
                             }}});
    EXPECT_EQ(host.results, std::vector<UINT>({0u}));
    EXPECT_NE(held, atRest) << "drawn pressed while held";
    EXPECT_EQ(host.Surface().copy(40, 10, 16, 16), atRest) << "drawn unpressed after Escape";

    host.results.clear();
    PressAndPlay({48, 18}, {{30, [&] {
                                 // (48, 40) is below the button, which ends at y = 26, but still
                                 // inside the host.
                                 QTest::mouseMove(&host, {48, 40});
                                 QTest::mouseRelease(&host, Qt::LeftButton, {}, {48, 40});
                             }}});
    EXPECT_EQ(host.results, std::vector<UINT>({0u}));
    host.results.clear();
    // The release need not hit the point of the press; another point of the same button counts as
    // a click.
    PressAndPlay({48, 18}, {{30, [&] { QTest::mouseRelease(&host, Qt::LeftButton, {}, {50, 20}); }}});
    EXPECT_EQ(host.results, std::vector<UINT>({kGlyphUp | kGlyphPressed}));

    // Disabled: no capture, no loop.
    host.buttons[1].m_flags |= kGlyphDisabled;
    host.results.clear();
    QTest::mousePress(&host, Qt::LeftButton, {}, {48, 18});
    // The result is one 0 and not an empty list: HitTest still accepts a disabled button, and
    // Track is what refuses it. No timer is set, so a loop started here would hang the test.
    EXPECT_EQ(host.results, std::vector<UINT>({0u}));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QTest::mouseRelease(&host, Qt::LeftButton, {}, {48, 18});
    // Another window holding the mouse: no loop either.
    host.buttons[1].m_flags &= ~kGlyphDisabled;
    parent.grabMouse();
    // Called directly, because with the parent holding the mouse the press is not what is being
    // tested; Track has to return at once.
    EXPECT_EQ(host.buttons[1].Track(&host, CPoint(48, 18), 0), 0u);
    parent.releaseMouse();
}

TEST_F(GlyphTrackTest, FlatHoverAndTheLeaveTimer) {
    const COLORREF hot = TintColor(Sys(COLOR_HIGHLIGHT), 70, -57);
    QTest::mouseMove(&host, {78, 18});
    EXPECT_TRUE(host.buttons[2].m_flags & kGlyphHot);
    // (73, 13) is the point (3, 3) of the button at (70, 10), the same face sample as in the
    // drawing cases.
    EXPECT_EQ(Hex(Pixel(73, 13)), Hex(hot));
    guitest::SaveScreenshot(host.Surface(), "glyph_flat_hot");
    // A move outside the button but inside the host drops the hover at once.
    QTest::mouseMove(&host, {100, 50});
    EXPECT_FALSE(host.buttons[2].m_flags & kGlyphHot);
    // The flag falls within the move itself, but the resting face is read only after a forced
    // repaint.
    host.UpdateWindow();
    EXPECT_EQ(Hex(Pixel(73, 13)), Hex(Sys(COLOR_BTNFACE)));

    // Leaving the host altogether: the timer sees the pointer elsewhere and posts the move.
    QTest::mouseMove(&host, {78, 18});
    ASSERT_TRUE(host.buttons[2].m_flags & kGlyphHot);
    // (195, 115) is inside the parent and outside the host, which ends at (130, 70). The host gets
    // no move of its own from the test, so the flag can fall only through the timer.
    QCursor::setPos(parent.mapToGlobal(QPoint(195, 115)));
    // The 2000 ms are an upper limit; the wait ends as soon as the flag is gone.
    EXPECT_TRUE(guitest::PumpUntil([this] { return !(host.buttons[2].m_flags & kGlyphHot); }, 2000));
    host.UpdateWindow();
    EXPECT_EQ(Hex(Pixel(73, 13)), Hex(Sys(COLOR_BTNFACE)));
    guitest::SaveScreenshot(host.Surface(), "glyph_flat_left");
    // The classic look has no hover.
    QTest::mouseMove(&host, {48, 18});
    EXPECT_FALSE(host.buttons[1].m_flags & kGlyphHot);
}

}  // namespace
