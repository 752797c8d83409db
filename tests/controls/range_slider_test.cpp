// The range slider in a test window, driven by mouse and keys: limits and reversal, the painted
// scale, box, used-space bar and knobs sampled pixel by pixel, grip and span drags with their
// change codes, arrow steps, the system-partition lock, and scales too small to divide by.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/ProcessServices.h"
#include "controls/RangeSlider.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using controltest::At;
using controltest::Hex;

class RangeHost : public controltest::WidgetHost, public CMessageTarget {
public:
    RangeHost() : WidgetHost(QSize(440, 100)) {}
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The message number is registered at run time and so is not a constant, which rules out a
        // switch label. The code in wParam is 0 for the left value, 1 for the right and 2 for both
        // together.
        if (message == g_uRangeChangedMsg) {
            codes.push_back(int(wParam));
            EXPECT_EQ(lParam, 0);
        }
        return 0;
    }
    std::vector<int> codes;
};

// The current partition is the system partition while the selection's name starts with the
// system drive's letter (either case).
class SystemPartition {
public:
    // The selection's name is a global pointer, so the text has to live in this object for as long
    // as the pointer is set. The buffer starts zeroed and the copy stops one byte short of its
    // end, so a long name is still terminated.
    explicit SystemPartition(const char* name) : m_oldName(g_pszSelName), m_oldDrive(g_chSystemDrive) {
        std::strncpy(m_name, name, sizeof m_name - 1);
        g_pszSelName = m_name;
        g_chSystemDrive = 'c';
    }
    // Puts back what the constructor found. Two of these in one scope unwind correctly because
    // locals are destroyed in reverse order.
    ~SystemPartition() {
        g_pszSelName = m_oldName;
        g_chSystemDrive = m_oldDrive;
    }

private:
    char m_name[512] = {};
    char* m_oldName;
    char m_oldDrive;
};

class RangeSliderTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 400, kHeight = 70;

    // The limits go in before the selection because a selection is clamped to the limits in force.
    // The codes are cleared last, so a test sees only the changes it causes.
    void SetUp() override {
        ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + kWidth, 10 + kHeight), &host, 1201));
        host.ShowActive();
        slider.SetLimits(0, 1000000);
        slider.SetSelection(200000, 600000);
        Paint();
        host.codes.clear();
    }
    QImage Paint() { return guitest::Grab(&slider); }
    void Press(QPoint p) { QTest::mousePress(&slider, Qt::LeftButton, {}, p); }
    void Move(QPoint p) { QTest::mouseMove(&slider, p); }
    void Release(QPoint p) { QTest::mouseRelease(&slider, Qt::LeftButton, {}, p); }
    // A press at from, moves to each point and a release at the last, repainting between events
    // as the screen would.
    void Drag(QPoint from, std::initializer_list<QPoint> to) {
        // The release happens at the last point moved to and adds no movement of its own, so each
        // code a test counts belongs to one of the listed moves.
        Press(from);
        QPoint last = from;
        for (QPoint p : to) {
            Move(p);
            Paint();
            last = p;
        }
        Release(last);
        Paint();
    }
    static QPoint Centre(const CRect& r) { return r.CenterPoint().ToQPoint(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&slider, key, modifiers);
        Paint();
    }

    // Declared before the slider so that it is destroyed after it. In the other order the parent
    // window would try to delete a child that is a member of this fixture.
    RangeHost host;
    CRangeSlider slider;
};

TEST_F(RangeSliderTest, LimitsAreOrderedAndNegatedWhenReversed) {
    struct Case {
        const char* name;
        BOOL reversed;
        double a, b, min, max;
    } cases[] = {
        {"in order", FALSE, 1, 5, 1, 5},
        {"swapped", FALSE, 5, 1, 1, 5},
        {"reversed", TRUE, 5, 1, -5, -1},
        {"reversed, in order", TRUE, 1, 5, -5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRangeSlider s;
        // The direction is set before the limits here, so SetLimits does the negating. With 1 and
        // 5 it gets -1 and -5 and still has to order them as -5 and -1. The second half of the
        // test covers the opposite order of calls.
        s.SetReversed(c.reversed);
        s.SetLimits(c.a, c.b);
        EXPECT_EQ(s.GetMin(), c.min);
        EXPECT_EQ(s.GetMax(), c.max);
    }
    // Reversing later negates and swaps what is held: the selection keeps its place on the scale.
    CRangeSlider s;
    s.SetLimits(1, 5);
    s.SetSelection(2, 3);
    // Negating turns 2..3 into -2..-3, and swapping restores the order, giving -3..-2. The limits
    // 1..5 become -5..-1 in the same way.
    s.SetReversed(TRUE);
    EXPECT_EQ(s.GetMin(), -5);
    EXPECT_EQ(s.GetMax(), -1);
    EXPECT_EQ(s.GetLeft(), -3);
    EXPECT_EQ(s.GetRight(), -2);
    // Callers keep passing unreversed values after the switch: 4 and 5 are stored as -5 and -4.
    s.SetSelection(4, 5);
    EXPECT_EQ(s.GetLeft(), -5);
    EXPECT_EQ(s.GetRight(), -4);
}

TEST_F(RangeSliderTest, PaintsScaleBoxGripsAndBarWhereTheArithmeticPutsThem) {
    // The first two numbers are the total and the used size, so the bar is half filled.
    slider.SetPartitionInfo({100, 50, 0, "C: SYSTEM", "", 1, 0, 0});
    slider.SetBarStyle(1);
    const QImage image = Paint();
    guitest::SaveScreenshot(image, "range_slider_style1");

    // Scale width 400 - 32; p(v) = trunc(v / 1e6 * 368 + 0.5).
    EXPECT_EQ(slider.ScaleWidth(), 368);
    // 200000 gives trunc(73.6 + 0.5) = 74 and 600000 gives trunc(220.8 + 0.5) = 221. Both are
    // offset by the 16-pixel margin, and the extra 1 makes the right edge exclusive, so the box
    // covers x 90 to 237.
    EXPECT_EQ(slider.SpanRect(), CRect(16 + 74, 1, 16 + 221 + 1, kHeight));
    EXPECT_EQ(slider.LeftGripRect(), CRect(75, 28, 88, 41));
    // The two grips are not mirror images. The left one is 13 pixels wide and ends two pixels
    // before the box, while the right one is 16 wide and starts on the box's last column.
    EXPECT_EQ(slider.RightGripRect(), CRect(16 + 221, 27, 32 + 221, 43));
    EXPECT_EQ(slider.ScaleRect(), CRect(16, 0, kWidth - 16, kHeight));
    // The bar begins 9 pixels inside the box, at x 99, and ends before 229. Half of the box's
    // width of 148 puts the end of the fill at 164, so x 200 lies in the unused part.
    const struct {
        const char* what;
        QPoint at;
        COLORREF colour;
    } samples[] = {
        {"margin", {5, 30}, RGB(248, 248, 248)},
        {"free scale", {40, 50}, RGB(173, 207, 200)},
        {"scale frame, left side", {16, 30}, RGB(189, 189, 189)},
        {"box top line", {150, 1}, RGB(165, 175, 210)},
        {"box bottom line", {150, kHeight - 1}, RGB(165, 175, 210)},
        {"box inside", {150, 5}, RGB(255, 255, 255)},
        {"bar frame", {99, 18}, RGB(55, 173, 49)},
        {"bar inner highlight", {100, 18}, RGB(248, 248, 248)},
        {"bar beyond the used part", {200, 18}, RGB(155, 225, 151)},
        {"free scale right of the box", {300, 50}, RGB(173, 207, 200)},
    };
    // Colours are compared as hex text, which makes a failed check readable.
    for (const auto& s : samples) EXPECT_EQ(Hex(At(image, s.at)), Hex(s.colour)) << s.what;
    // Both knobs at rest: icon 308 at each grip's top-left corner.
    const QImage knob = LoadResourceIconImage(308);
    ASSERT_FALSE(knob.isNull());
    EXPECT_EQ(Hex(At(image, 75 + 8, 28 + 8)), Hex(At(knob, 8, 8)));
    EXPECT_EQ(Hex(At(image, 237 + 8, 27 + 8)), Hex(At(knob, 8, 8)));
    // The second line is the selected span's size.
    EXPECT_EQ(slider.SizeText().toStdString(), CMyPartition::FormatSize(400000));
}

// The filled part of the bar by total and used size: half of the reference width, the minimum of
// 3 pixels for a partition of no size, the whole inner bar when more is used than there is.
TEST_F(RangeSliderTest, UsedFillFollowsTheFractionWithinItsBounds) {
    const CRect span = slider.SpanRect();
    // With the selection from SetUp the bar spans x 99 to 229, a width of 130. Two pixels of frame
    // on each side leave 126 for the fill, the limit expected when more is used than there is.
    const CRect bar(span.left + 9, span.top + 9, span.right - 9, span.top + 25);
    struct Case {
        const char* name;
        int64_t total, used;
        int fill;
    } cases[] = {
        {"half", 100, 50, int(span.left + span.Width() * 0.5) - (bar.left + 2)},
        {"total of 0", 0, 0, 3},
        {"used of a total of 0", 0, 7, 3},
        {"nothing used", 100, 0, 3},
        {"more used than there is", 100, 300, bar.Width() - 4},
    };
    // For the half case the fill ends at 90 + 148 * 0.5 = 164. The inside starts at 101, so 63
    // pixels are expected. The fraction is taken of the box's width, not of the bar's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slider.SetPartitionInfo({c.total, c.used, 0, "D:", "", 0, 0, 0});
        slider.SetBarStyle(2);
        const QImage image = Paint();
        const int y = bar.top + 8;
        int filled = 0;
        // Every inner pixel that differs from the empty colour counts as filled, so shades within
        // the fill do not matter. The frame is left out of the range.
        for (int x = bar.left + 2; x < bar.right - 2; ++x) filled += At(image, x, y) != RGB(138, 230, 227);
        EXPECT_EQ(filled, c.fill);
        EXPECT_EQ(Hex(At(image, bar.left, y)), Hex(RGB(27, 124, 122)));
        if (c.total == 0 && c.used == 0) guitest::SaveScreenshot(image, "range_slider_total0");
    }
    // The neutral style: the bar's inside and frame in one light grey, nothing filled.
    slider.SetPartitionInfo({100, 50, 0, "D:", "", 0, 0, 0});
    // Half of the partition is used here too, so an unfilled bar is due to the style and not to
    // the sizes.
    slider.SetBarStyle(9);
    const QImage image = Paint();
    for (int x : {int(bar.left), int(bar.right) - 1}) EXPECT_EQ(Hex(At(image, x, bar.top + 8)), Hex(RGB(245, 245, 245)));
    for (int x = bar.left + 2; x < bar.right - 2; ++x)
        EXPECT_EQ(Hex(At(image, x, bar.top + 8)), Hex(RGB(245, 245, 245))) << x;
}

TEST_F(RangeSliderTest, NarrowSpanShowsNoBarButBothTexts) {
    slider.SetPartitionInfo({100, 50, 0, "E: DATA", "", 0, 0, 0});
    slider.SetBarStyle(1);
    // The ends fall on pixels 184 and 213, which makes the box 213 - 184 + 1 = 30 pixels wide.
    slider.SetSelection(500000, 580000);
    const QImage image = Paint();
    guitest::SaveScreenshot(image, "range_slider_narrow");
    const CRect span = slider.SpanRect();
    // Guards the premise: if the box were wide enough for a bar, the checks below would test
    // something else.
    ASSERT_LT(span.Width(), CRangeSlider::kBarMinWidth);
    // This row runs through the height a bar would occupy, 9 to 25 pixels below the box's top.
    // White from side to side means no bar was drawn.
    for (int x = span.left + 1; x < span.right - 1; ++x)
        EXPECT_EQ(Hex(At(image, x, span.top + 17)), Hex(RGB(255, 255, 255))) << x;
    auto inked = [&image](const CRect& r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(image, x, y) != RGB(255, 255, 255);
        return n;
    };
    // The two bands do not overlap, so each text has to leave its own ink. They also stay clear of
    // the box's outline, which would otherwise be counted.
    EXPECT_GT(inked(CRect(span.left + 7, span.top + 30, span.right - 4, span.top + 46)), 0) << "name";
    EXPECT_GT(inked(CRect(span.left + 7, span.top + 48, span.right - 4, span.bottom - 1)), 0) << "size";
}

TEST_F(RangeSliderTest, LeftGripStopsAtTheMinimumSpan) {
    EXPECT_EQ(slider.SetPartitionKind(3, 0), 0);
    EXPECT_EQ(slider.GetMinSpan(), 78000.0);
    // The first move stays within the allowed range. The second goes past the right grip, where
    // the value is held at 600000 - 78000 = 522000. Both moves report, including the one that was
    // held back.
    Drag(Centre(slider.LeftGripRect()), {QPoint(150, 35), QPoint(390, 35)});
    EXPECT_EQ(slider.GetLeft(), 600000 - 78000.0);
    EXPECT_EQ(slider.GetRight(), 600000);
    EXPECT_EQ(host.codes, std::vector<int>({0, 0}));
    guitest::SaveScreenshot(Paint(), "range_slider_min_span");

    // A span rule of 2 takes the record's minimum span; another rule none.
    EXPECT_EQ(slider.SetPartitionInfo({1, 0, 0, "", "", 0, 2, 12345}), 2);
    EXPECT_EQ(slider.GetMinSpan(), 12345.0);
    slider.SetPartitionInfo({1, 0, 0, "", "", 0, 5, 12345});
    EXPECT_EQ(slider.GetMinSpan(), 0.0);
}

TEST_F(RangeSliderTest, SpanDraggedAgainstEitherEndKeepsItsWidth) {
    const CRect span = slider.SpanRect();
    // Halfway between the grips and at y 60, below both of them, so the press takes hold of the
    // box and not of a knob.
    const QPoint middle((slider.LeftGripRect().right + slider.RightGripRect().left) / 2, 60);
    Drag(middle, {QPoint(middle.x() - 40, 60), QPoint(-300, 60)});
    EXPECT_EQ(slider.GetLeft(), 0);
    // The end that meets the limit is exact. The other is derived from it and the span's width in
    // floating point, hence the tolerance.
    EXPECT_NEAR(slider.GetRight(), 400000, 1e-6);
    guitest::SaveScreenshot(Paint(), "range_slider_span_left_end");
    // The grips moved with the first drag, so the point to press is worked out again.
    const QPoint now((slider.LeftGripRect().right + slider.RightGripRect().left) / 2, 60);
    Drag(now, {QPoint(900, 60)});
    EXPECT_NEAR(slider.GetLeft(), 600000, 1e-6);
    EXPECT_EQ(slider.GetRight(), 1000000);
    EXPECT_EQ(host.codes, std::vector<int>({2, 2, 2}));
    // Compares with the box from before both drags, to show that the painted position followed the
    // values.
    EXPECT_NE(slider.SpanRect().left, span.left);
}

TEST_F(RangeSliderTest, ChangeCodesFollowWhatMoved) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<int> codes;
    } cases[] = {
        {"selection below the scale: left clamped", [&] { slider.SetSelection(-10, 500000); }, {0}},
        {"selection above the scale: right clamped", [&] { slider.SetSelection(100000, 2e6); }, {1}},
        {"both below: left, then right pulled up to it", [&] { slider.SetSelection(-20, -10); }, {0, 1}},
        {"both above: right, then left pulled down to it", [&] { slider.SetSelection(2e6, 3e6); }, {1, 0}},
        {"limits narrowed under the selection", [&] {
             // This case sets its own starting selection and drops the codes from doing so.
             // Narrowing then lifts the left value from 200000 to 300000 and lowers the right from
             // 600000 to 500000, in that order.
             slider.SetSelection(200000, 600000);
             host.codes.clear();
             slider.SetLimits(300000, 500000);
         }, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection carries over from the case before, so the full scale is restored first.
        // Any codes from that are cleared before the action runs.
        slider.SetLimits(0, 1000000);
        host.codes.clear();
        c.act();
        EXPECT_EQ(host.codes, c.codes);
    }
    slider.SetLimits(0, 1000000);
    slider.SetSelection(200000, 600000);
    Paint();
    // A right-grip move that changes the value sends 1; one that the maximum holds back sends 0.
    host.codes.clear();
    const QPoint right = Centre(slider.RightGripRect());
    // The second point lies beyond the control and still changes the value, up to the maximum. The
    // third goes further out and finds the value already there, so it sends 0.
    Drag(right, {QPoint(right.x() + 20, right.y()), QPoint(kWidth + 50, right.y()), QPoint(kWidth + 80, right.y())});
    EXPECT_EQ(host.codes, std::vector<int>({1, 1, 0}));
    EXPECT_EQ(slider.GetRight(), 1000000);
    // A left-grip move sends 0 whatever happens.
    host.codes.clear();
    const QPoint left = Centre(slider.LeftGripRect());
    Drag(left, {QPoint(left.x() + 10, left.y())});
    EXPECT_EQ(host.codes, std::vector<int>({0}));
}

TEST_F(RangeSliderTest, ArrowKeysStepByPixelsAndRefuseThePastTheEnd) {
    slider.setFocus();
    // The value of one pixel on the 368-pixel scale, about 2717.39.
    const double d = 1000000.0 / 368;
    Key(Qt::Key_Right);
    // A step works from the painted pixel and not from the stored value: 200000 sits at pixel 74,
    // so the result is 75 * d, about 203804.
    EXPECT_DOUBLE_EQ(slider.GetLeft(), (74 + 1) * d);
    EXPECT_DOUBLE_EQ(slider.GetRight(), (221 + 1) * d);
    Key(Qt::Key_Left);
    // Stepping back gives 74 * d, about 201087, and not the original 200000. The first step has
    // already tied the values to whole pixels.
    EXPECT_DOUBLE_EQ(slider.GetLeft(), 74 * d);
    EXPECT_EQ(host.codes, std::vector<int>({2, 2}));

    // Shift moves the end alone.
    host.codes.clear();
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(slider.GetLeft(), 74 * d);
    EXPECT_DOUBLE_EQ(slider.GetRight(), 222 * d);
    EXPECT_EQ(host.codes, std::vector<int>({1}));

    // A step past the start leaves the values and still reports.
    slider.SetSelection(0, 300000);
    // Cleared once for both ends of the scale, so the check at the end counts one code for each
    // refused step and none for the SetSelection call between them.
    host.codes.clear();
    Key(Qt::Key_Left);
    EXPECT_EQ(slider.GetLeft(), 0);
    EXPECT_EQ(slider.GetRight(), 300000);
    slider.SetSelection(700000, 1000000);
    Key(Qt::Key_Right);
    EXPECT_EQ(slider.GetLeft(), 700000);
    EXPECT_EQ(slider.GetRight(), 1000000);
    // A refused step keeps both values, so the span does not shrink against the end of the scale.
    EXPECT_EQ(host.codes, std::vector<int>({2, 2}));

    // Up and down belong to a vertical slider; Ctrl passes the key on.
    host.codes.clear();
    Key(Qt::Key_Up);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_TRUE(host.codes.empty());
    EXPECT_EQ(slider.OnGetDlgCode(), DLGC_WANTARROWS);
}

TEST_F(RangeSliderTest, SystemPartitionKeepsItsStart) {
    // The name has a capital letter and the drive a small one, so the match must ignore case. The
    // setting holds until the test ends.
    SystemPartition system("C: WINDOWS");
    const QImage image = Paint();
    guitest::SaveScreenshot(image, "range_slider_system_partition");
    const QImage knob = LoadResourceIconImage(308);
    const CRect grip = slider.LeftGripRect();
    // One pixel at the spot where the knob's middle would be is enough to tell whether it was
    // drawn.
    EXPECT_NE(Hex(At(image, grip.left + 8, grip.top + 8)), Hex(At(knob, 8, 8))) << "no left knob";
    EXPECT_EQ(Hex(At(image, slider.RightGripRect().left + 8, slider.RightGripRect().top + 8)), Hex(At(knob, 8, 8)));

    const double left = slider.GetLeft(), right = slider.GetRight();
    Drag(Centre(grip), {QPoint(200, 35)});
    // The box is tried as well as the grip, because moving the whole span would also move the
    // partition's start.
    const QPoint between((grip.right + slider.RightGripRect().left) / 2, 60);
    Drag(between, {QPoint(between.x() + 50, 60)});
    EXPECT_FALSE(slider.IsDragging());
    EXPECT_EQ(slider.GetLeft(), left);
    EXPECT_EQ(slider.GetRight(), right);
    EXPECT_TRUE(host.codes.empty());
    // The keys obey the lock: a plain step is refused, Shift still moves the end.
    slider.setFocus();
    Key(Qt::Key_Right);
    EXPECT_EQ(slider.GetLeft(), left);
    EXPECT_TRUE(host.codes.empty());

    const QPoint end = Centre(slider.RightGripRect());
    // Extending the end leaves the start alone, so the right grip stays usable under the lock.
    Drag(end, {QPoint(end.x() + 30, end.y())});
    EXPECT_GT(slider.GetRight(), right);
    EXPECT_EQ(slider.GetLeft(), left);
    EXPECT_EQ(host.codes, std::vector<int>({1}));

    // Another letter (or none) is not the system partition.
    SystemPartition other("d: DATA");
    EXPECT_FALSE(CRangeSlider::IsSystemPartitionCurrent());
}

// Cursor 137 over the grips, 136 over the box; with the system partition current, neither over
// the left grip nor over the box.
TEST_F(RangeSliderTest, CursorsOverGripsAndBox) {
    // The two cursors differ in their hot spots, (16, 16) and (15, 16), and the test tells them
    // apart by that.
    const std::optional<QCursor> grip = LoadResourceCursor(137), box = LoadResourceCursor(136);
    ASSERT_TRUE(grip && box);
    EXPECT_EQ(grip->hotSpot(), QPoint(16, 16));
    EXPECT_EQ(box->hotSpot(), QPoint(15, 16));
    auto shownAt = [this](QPoint p) {
        Move(p);
        // A widget without a cursor of its own reports an inherited one, so the attribute is
        // checked first. (-1, -1) stands for no cursor set.
        return slider.testAttribute(Qt::WA_SetCursor) ? slider.cursor().hotSpot() : QPoint(-1, -1);
    };
    const QPoint left = Centre(slider.LeftGripRect()), right = Centre(slider.RightGripRect()), inBox(160, 60);
    EXPECT_EQ(shownAt(left), QPoint(16, 16));
    EXPECT_EQ(shownAt(inBox), QPoint(15, 16));
    EXPECT_EQ(shownAt(right), QPoint(16, 16));
    // This point is on the scale but to the right of the box, which ends at x 238.
    EXPECT_EQ(shownAt(QPoint(300, 60)), QPoint(-1, -1));
    SystemPartition system("c:");
    EXPECT_EQ(shownAt(left), QPoint(-1, -1));
    EXPECT_EQ(shownAt(inBox), QPoint(-1, -1));
    EXPECT_EQ(shownAt(right), QPoint(16, 16));
}

TEST_F(RangeSliderTest, VerticalSliderPaintsNothing) {
    slider.SetVertical(TRUE);
    const QImage image = Paint();
    guitest::SaveScreenshot(image, "range_slider_vertical");
    // All 400 * 70 = 28000 pixels must be white. Even the margins would fail this in horizontal
    // mode, where they are RGB(248, 248, 248).
    EXPECT_EQ(controltest::CountColour(image, image.rect(), RGB(255, 255, 255)), kWidth * kHeight);
    // Back to horizontal paints the control again.
    slider.SetVertical(FALSE);
    EXPECT_LT(controltest::CountColour(Paint(), QRect(0, 0, kWidth, kHeight), RGB(255, 255, 255)), kWidth * kHeight);
}

// Scales with nothing to divide by: a slider narrower than its grips, an empty scale. Painting,
// dragging and stepping leave the values where they were.
TEST_F(RangeSliderTest, DegenerateScalesDivideByNothing) {
    // Taking 32 pixels off for the grips leaves a scale of -12, then 0. The third case has a
    // usable width of 168 but a value range of 0, so the division fails from the other side.
    struct Case {
        const char* name;
        int width;
        double min, max;
    } cases[] = {
        {"narrower than its grips", 20, 0, 1000},
        {"exactly its grips", 32, 0, 1000},
        {"empty scale", 200, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRangeSlider s;
        s.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + c.width, 80), &host, 1202);
        s.SetLimits(c.min, c.max);
        s.SetSelection(c.min, c.max);
        // A total of 0 with 100 used adds a third possible division by zero, in the bar's fill.
        s.SetPartitionInfo({0, 100, 0, "F:", "", 0, 0, 0});
        s.SetBarStyle(3);
        const QImage image = guitest::Grab(&s);
        const double left = s.GetLeft(), right = s.GetRight();
        host.codes.clear();
        // The grip is asked for its place because these widths put it elsewhere than in the other
        // tests.
        const QPoint grip = s.RightGripRect().CenterPoint().ToQPoint();
        QTest::mousePress(&s, Qt::LeftButton, {}, grip);
        QTest::mouseMove(&s, grip + QPoint(15, 0));
        QTest::mouseRelease(&s, Qt::LeftButton, {}, grip + QPoint(15, 0));
        EXPECT_EQ(s.GetLeft(), left);
        EXPECT_EQ(s.GetRight(), right);
        s.setFocus();
        QTest::keyClick(&s, Qt::Key_Right);
        EXPECT_EQ(s.GetLeft(), left);
        EXPECT_EQ(s.GetRight(), right);
        // The code for a step of both values must be missing for the slider narrower than its
        // grips. The other two cases make no statement about codes.
        if (c.width < 32) {
            EXPECT_TRUE(std::find(host.codes.begin(), host.codes.end(), 2) == host.codes.end());
        }
        if (c.width == 200) guitest::SaveScreenshot(image, "range_slider_empty_scale");
    }
}

TEST_F(RangeSliderTest, RegistersOneMessageAndOneWindowClass) {
    // Windows hands out registered message numbers from 0xC000 upwards, clear of the fixed system
    // and application ranges.
    EXPECT_GE(g_uRangeChangedMsg, 0xC000u);
    // Registering the same string again returns the same number, which lets separate modules agree
    // on the message by name alone.
    EXPECT_EQ(RegisterWindowMessageA("range_changed{2e7439a4-12db-42a2-bb95-3462b3ec39ce}crangeslider"),
              g_uRangeChangedMsg);
    EXPECT_NE(RegisterWindowMessageA("another message"), g_uRangeChangedMsg);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    // SetUp has already created a slider by now, so the call must also succeed after the control
    // has been in use.
    EXPECT_TRUE(CRangeSlider::RegisterWindowClass());
}

}  // namespace
