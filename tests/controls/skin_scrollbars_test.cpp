// The bitmap scroll bars over a real report list, driven by the mouse: the thumb follows the list
// and stops at the ends of its travel, a list with nothing to scroll shows no thumb and divides by
// nothing, an arrow click steps one line and leaves no timer, a held arrow repeats on its timers,
// track presses page towards the pointer, and the release rules of the two bars differ.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "controls/SkinBufferDC.h"
#include "controls/SkinHorizontalScrollbar.h"
#include "controls/SkinVerticleScrollbar.h"
#include "gui_support.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr int kH = 200, kW = 220;

// A list of `rows` rows in one column `columnWidth` wide, with a vertical bar at its right and a
// horizontal bar below it.
struct BarsFixture {
    WidgetHost host{QSize(kW + 20, kH + 30)};
    CListCtrl list;
    CSkinVerticleScrollbar vbar;
    CSkinHorizontalScrollbar hbar;

    explicit BarsFixture(int rows, int columnWidth = 120) {
        list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, kW, kH), &host, 100);
        list.InsertColumn(0, "Name", LVCFMT_LEFT, columnWidth);
        for (int i = 0; i < rows; ++i) list.InsertItem(i, QString("row %1").arg(i));
        vbar.Create(WS_CHILD | WS_VISIBLE, CRect(kW, 0, kW + 12, kH), &host, 101);
        hbar.Create(WS_CHILD | WS_VISIBLE, CRect(0, kH, kW, kH + 20), &host, 102);
        vbar.m_pList = &list;
        hbar.m_pList = &list;
        host.ShowActive();
        guitest::PumpEvents();
        vbar.SyncThumb();
        hbar.SyncThumb();
    }
    int VPos() const { return list.GetScrollPos(SB_VERT); }
    int HPos() const { return list.GetScrollPos(SB_HORZ); }
    void Click(QWidget* bar, QPoint at) {
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    }
    void PressRelease(QWidget* bar, QPoint press, QPoint release) {
        QTest::mousePress(bar, Qt::LeftButton, {}, press);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, release);
    }
};

int ExpectedThumb(int pos, int limit, int length, int reserve, int first, int last) {
    int at = int(std::trunc(pos * double(length - reserve) / limit)) + first;
    return std::clamp(at, first, last);
}

TEST(SkinScrollbars, ThumbFollowsTheListAndStopsAtTheEndsOfItsTravel) {
    BarsFixture f(200, 900);
    int vlimit = f.list.GetScrollLimit(SB_VERT), hlimit = f.list.GetScrollLimit(SB_HORZ);
    ASSERT_GT(vlimit, 10);
    ASSERT_GT(hlimit, 10);
    for (int pos : {0, 1, vlimit / 3, vlimit - 1, vlimit}) {
        f.list.verticalScrollBar()->setValue(pos);
        f.vbar.SyncThumb();
        EXPECT_EQ(f.vbar.ThumbTop(), ExpectedThumb(pos, vlimit, kH, 98, 36, kH - 62)) << pos;
    }
    for (int pos : {0, 7, hlimit / 2, hlimit}) {
        f.list.horizontalScrollBar()->setValue(pos);
        f.hbar.SyncThumb();
        EXPECT_EQ(f.hbar.ThumbLeft(), ExpectedThumb(pos, hlimit, kW, 75, 25, kW - 51)) << pos;
    }
    // Dragged past either end, the thumbs stop at the ends and the list follows to its ends.
    f.list.verticalScrollBar()->setValue(0);
    f.vbar.SyncThumb();
    QTest::mousePress(&f.vbar, Qt::LeftButton, {}, QPoint(6, 40));
    QTest::mouseMove(&f.vbar, QPoint(6, kH + 80));
    EXPECT_EQ(f.vbar.ThumbTop(), kH - 62);
    EXPECT_EQ(f.VPos(), vlimit);
    QTest::mouseMove(&f.vbar, QPoint(6, -50));
    EXPECT_EQ(f.vbar.ThumbTop(), 36);
    EXPECT_EQ(f.VPos(), 0);
    QTest::mouseRelease(&f.vbar, Qt::LeftButton, {}, QPoint(6, 40));
    f.list.horizontalScrollBar()->setValue(0);
    f.hbar.SyncThumb();
    QTest::mousePress(&f.hbar, Qt::LeftButton, {}, QPoint(30, 6));
    QTest::mouseMove(&f.hbar, QPoint(kW + 100, 6));
    EXPECT_EQ(f.hbar.ThumbLeft(), kW - 51);
    EXPECT_EQ(f.HPos(), hlimit);
    QTest::mouseMove(&f.hbar, QPoint(-40, 6));
    EXPECT_EQ(f.hbar.ThumbLeft(), 25);
    EXPECT_EQ(f.HPos(), 0);
    QTest::mouseRelease(&f.hbar, Qt::LeftButton, {}, QPoint(30, 6));
    guitest::SaveScreenshot(guitest::Grab(&f.host), "skin_scrollbars");
}

TEST(SkinScrollbars, NothingToScrollShowsNoThumbAndDividesByNothing) {
    BarsFixture f(0, 50);
    ASSERT_EQ(f.list.GetScrollLimit(SB_VERT), 0);
    ASSERT_EQ(f.list.GetScrollLimit(SB_HORZ), 0);
    EXPECT_EQ(f.vbar.ThumbTop(), 36);
    EXPECT_EQ(f.hbar.ThumbLeft(), 25);
    // A drag, a step and a page leave the thumbs at the start of their travel.
    QTest::mousePress(&f.vbar, Qt::LeftButton, {}, QPoint(6, 40));
    QTest::mouseMove(&f.vbar, QPoint(6, 120));
    QTest::mouseRelease(&f.vbar, Qt::LeftButton, {}, QPoint(6, 120));
    f.Click(&f.vbar, QPoint(6, kH - 20));
    f.Click(&f.vbar, QPoint(6, 150));
    EXPECT_EQ(f.vbar.ThumbTop(), 36);
    QTest::mousePress(&f.hbar, Qt::LeftButton, {}, QPoint(30, 6));
    QTest::mouseMove(&f.hbar, QPoint(150, 6));
    QTest::mouseRelease(&f.hbar, Qt::LeftButton, {}, QPoint(150, 6));
    f.Click(&f.hbar, QPoint(kW - 10, 6));
    EXPECT_EQ(f.hbar.ThumbLeft(), 25);
    // The thumb's place shows the track: the thumb bitmaps are not drawn.
    QImage v = guitest::Grab(&f.vbar), h = guitest::Grab(&f.hbar);
    for (int y = 37; y < 62; ++y) EXPECT_EQ(Hex(At(v, 6, y)), Hex(At(v, 6, 100))) << y;
    for (int x = 26; x < 51; ++x) EXPECT_EQ(Hex(At(h, x, 6)), Hex(At(h, 100, 6))) << x;
    // With rows the thumb is drawn there.
    BarsFixture g(200, 900);
    QImage withThumb = guitest::Grab(&g.vbar);
    EXPECT_NE(Hex(At(withThumb, 6, 49)), Hex(At(withThumb, 6, 120)));
    guitest::SaveScreenshot(guitest::Grab(&f.host), "skin_scrollbars_empty");
}

TEST(SkinScrollbars, ArrowClickStepsOneLineAndAHeldArrowRepeats) {
    BarsFixture f(200);
    f.Click(&f.vbar, QPoint(6, kH - 20));
    EXPECT_EQ(f.VPos(), 1);
    EXPECT_FALSE(f.vbar.IsTimerRunning(1));
    EXPECT_FALSE(f.vbar.IsTimerRunning(2));
    f.Click(&f.vbar, QPoint(6, 20));
    EXPECT_EQ(f.VPos(), 0);

    // Held: the 250 ms delay (timer 2) gives way to the 50 ms repeat (timer 1).
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(&f.vbar, Qt::LeftButton, {}, QPoint(6, kH - 20));
    EXPECT_TRUE(f.vbar.IsTimerRunning(2));
    EXPECT_FALSE(f.vbar.IsTimerRunning(1));
    EXPECT_EQ(f.VPos(), 0) << "nothing scrolls on the press";
    ASSERT_TRUE(guitest::PumpUntil([&] { return f.vbar.IsTimerRunning(1); }, 2000));
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_FALSE(f.vbar.IsTimerRunning(2));
    ASSERT_TRUE(guitest::PumpUntil([&] { return f.VPos() >= 3; }, 3000));
    QTest::mouseRelease(&f.vbar, Qt::LeftButton, {}, QPoint(6, kH - 20));
    int after = f.VPos();
    EXPECT_FALSE(f.vbar.IsTimerRunning(1));
    EXPECT_FALSE(f.vbar.IsTimerRunning(2));
    guitest::PumpUntil([] { return false; }, 120);
    EXPECT_EQ(f.VPos(), after) << "no repeat after the release";
}

TEST(SkinScrollbars, ReleasesPageTowardsThePointerOrStepALine) {
    BarsFixture f(200, 900);
    int page = f.list.verticalScrollBar()->pageStep();
    ASSERT_GT(page, 1);
    // A track press below the thumb pages down.
    f.Click(&f.vbar, QPoint(6, 150));
    EXPECT_EQ(f.VPos(), page);
    // Up arrow pressed, released on the down arrow: a page down, not a line.
    f.PressRelease(&f.vbar, QPoint(6, 20), QPoint(6, kH - 20));
    EXPECT_EQ(f.VPos(), 2 * page);
    // A press on the thumb released on the track scrolls nothing.
    int thumb = f.vbar.ThumbTop();
    f.PressRelease(&f.vbar, QPoint(6, thumb + 5), QPoint(6, kH - 45));
    EXPECT_EQ(f.VPos(), 2 * page);
    // A track press above the thumb pages up.
    f.Click(&f.vbar, QPoint(6, 38));
    EXPECT_EQ(f.VPos(), page);

    int line = f.list.horizontalScrollBar()->singleStep(), hpage = f.list.horizontalScrollBar()->pageStep();
    f.Click(&f.hbar, QPoint(150, 6));
    EXPECT_EQ(f.HPos(), hpage);
    // Horizontally a track press released on an arrow steps a line.
    f.PressRelease(&f.hbar, QPoint(120, 6), QPoint(5, 6));
    EXPECT_EQ(f.HPos(), hpage - line);
    f.PressRelease(&f.hbar, QPoint(120, 6), QPoint(kW - 5, 6));
    EXPECT_EQ(f.HPos(), hpage);
}

TEST(SkinBufferDC, CopiesItsRectangleToTheTargetOnlyWhenItGoes) {
    QImage target(30, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    CImageDC dc(&target);
    {
        CSkinBufferDC buffer(&dc, CRect(0, 0, 30, 20));
        buffer.FillSolidRect(CRect(0, 0, 30, 20), RGB(0, 0, 255));
        buffer.FillSolidRect(CRect(5, 5, 8, 8), RGB(255, 0, 0));
        EXPECT_EQ(Hex(At(target, 6, 6)), Hex(RGB(0, 0, 0)));
    }
    EXPECT_EQ(Hex(At(target, 6, 6)), Hex(RGB(255, 0, 0)));
    EXPECT_EQ(Hex(At(target, 20, 15)), Hex(RGB(0, 0, 255)));
}

}  // namespace
