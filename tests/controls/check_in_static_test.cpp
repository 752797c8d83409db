// The check-box caption static: geometry from SetCaption, the check box made on the first timer
// tick with icons 214 and 215, clicks anywhere toggling it, SetCheck and GetCheck, the caption on
// the background; and the letter test of the same source.
#include <gtest/gtest.h>

#include <QTest>

#include "controls/CheckInStatic.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr COLORREF kBackground = RGB(220, 235, 250);

TEST(CheckInStatic, TheCheckBoxComesAtTheFirstTickAndClicksToggleIt) {
    WidgetHost host(QSize(240, 60));
    CCheckInStatic check;
    // The rectangle is moved to the control's own origin, so only its 200 x 20 size counts. The
    // box takes 16 pixels and the text starts at 20.
    check.SetCaption("Search deleted files only", CRect(100, 50, 300, 70), kBackground);
    EXPECT_TRUE(check.GetWholeRect() == CRect(0, 0, 200, 20));
    EXPECT_TRUE(check.GetCheckRect() == CRect(0, 0, 16, 16));
    EXPECT_TRUE(check.GetTextRect() == CRect(20, 0, 200, 20));
    check.Create("", WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 30), &host, 1200);
    EXPECT_EQ(check.CheckBox(), nullptr);
    EXPECT_EQ(check.GetCheck(), 0) << "before the first tick";
    host.ShowActive();

    // The timer fires only while events are processed. The assertion guards the use of the pointer
    // below.
    ASSERT_TRUE(guitest::PumpUntil([&] { return check.CheckBox() != nullptr; }, 2000));
    CBtnST* box = check.CheckBox();
    EXPECT_TRUE(box->IsCheckMode());
    EXPECT_EQ(box->geometry(), QRect(0, 0, 16, 16));
    EXPECT_EQ(box->GetIconSlot(0).hIcon, LoadResourceIconImage(IDI_CHECKINSTATIC_ON));
    EXPECT_EQ(box->GetIconSlot(1).hIcon, LoadResourceIconImage(IDI_CHECKINSTATIC_OFF));
    EXPECT_TRUE(box->IsTransparent());
    EXPECT_FALSE(box->DrawsBorder());

    // (120, 10) lies in the text rectangle, well outside the 16 x 16 box.
    QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(check.GetCheck(), 1) << "a click on the caption";
    // The box is a child of the control; a click on it must toggle once, not once in each widget.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(check.GetCheck(), 0) << "a click on the box";
    check.SetCheck(1);
    EXPECT_EQ(check.GetCheck(), 1);
    check.SetCheck(2);
    EXPECT_EQ(check.GetCheck(), 0) << "any value but 1 unchecks";

    check.SetCheck(1);
    // Lets the pending repaint happen before the picture is taken.
    guitest::PumpEvents();
    const QImage checked = GrabInParent(&check);
    guitest::SaveScreenshot(checked, "check_in_static_checked");
    // The tick of icon 215, the background around the caption, no white cell behind the text.
    EXPECT_GT(CountColour(checked, QRect(0, 0, 16, 16), RGB(0, 0, 0)), 10);
    EXPECT_EQ(At(checked, 199, 19), kBackground);
    // x 18 is in the gap between the box, which ends at 15, and the text at 20.
    EXPECT_EQ(At(checked, 18, 10), kBackground);
    EXPECT_EQ(CountColour(checked, QRect(20, 0, 180, 20), RGB(255, 255, 255)), 0);
    EXPECT_LT(CountColour(checked, QRect(20, 0, 180, 20), kBackground), 180 * 20) << "the caption";
    check.SetCheck(0);
    guitest::PumpEvents();
    const QImage unchecked = GrabInParent(&check);
    guitest::SaveScreenshot(unchecked, "check_in_static_unchecked");
    // The inner 10 x 10 pixels of the unticked box are white throughout, so all 100 are counted.
    EXPECT_EQ(CountColour(unchecked, QRect(3, 3, 10, 10), RGB(0, 0, 0)), 0);
    EXPECT_EQ(CountColour(unchecked, QRect(3, 3, 10, 10), RGB(255, 255, 255)), 100);
}

TEST(CheckInStatic, IsAsciiLetter) {
    // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges and catch a bound
    // that is off by one. The last three are negative where char is signed, and count as no
    // letters.
    const struct {
        char c;
        BYTE letter;
    } cases[] = {{'a', 1}, {'z', 1}, {'A', 1}, {'Z', 1}, {'m', 1}, {'0', 0}, {'9', 0}, {'_', 0}, {'@', 0},
                 {'[', 0}, {'`', 0}, {'{', 0}, {' ', 0}, {'\0', 0}, {char(0xC4), 0}, {char(0xE9), 0}, {char(0xFF), 0}};
    // The cast prints 0xC4 as 196 rather than as a negative number.
    for (const auto& c : cases) EXPECT_EQ(IsAsciiLetter(c.c), c.letter) << int(static_cast<unsigned char>(c.c));
}

}  // namespace
