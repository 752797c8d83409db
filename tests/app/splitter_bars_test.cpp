// The recovery window's split bars as the window paints them and as the mouse meets them: the light
// bar beside the task links over the outer splitter's own background, the white bar under the scan
// buttons, and the white bar between tree and list with its grip of six marks, the only one a drag
// moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "gui_support.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// A bar is the 3-pixel bar with a 2-pixel border of the pane on either side.
constexpr int kBarWidth = 7;

class SplitBars : public ::testing::Test {
protected:
    void SetUp() override {
        InitSharedBuffers();
        frame_ = std::make_unique<CMainFrame>();
        frame_->resize(1200, 800);
        frame_->show();
        ASSERT_TRUE(guitest::PumpUntil([&] { return Outer()->m_pMiddle->m_pInner->handle(1)->height() > 200; }));
    }
    void TearDown() override {
        frame_.reset();
        FreeSharedBuffers();
    }
    CSplitterWnd_4* Outer() { return frame_->Splitter(); }
    CSplitterWnd_3* Middle() { return Outer()->m_pMiddle; }
    CSplitterWnd_2* Inner() { return Middle()->m_pInner; }
    // The bar of a splitter in the frame's coordinates.
    QRect BarIn(QSplitter* splitter) {
        QWidget* bar = splitter->handle(1);
        return QRect(bar->mapTo(frame_.get(), QPoint(0, 0)), bar->size());
    }
    // Presses the left button on the bar at `from` (bar coordinates), drags by `by` and releases.
    void Drag(QSplitter* splitter, QPoint from, QPoint by) {
        QWidget* bar = splitter->handle(1);
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), bar->mapToGlobal(QPointF(from + by)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, from + by);
        guitest::PumpEvents();
    }

    ScopedDisks disks_{""};
    std::unique_ptr<CMainFrame> frame_;
};

// Every pixel of a bar in one colour, but for the listed exceptions.
void ExpectBarColour(const QImage& shot, const QRect& bar, const QColor& colour, const std::function<bool(QPoint)>& skip = {}) {
    int wrong = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y)
        for (int x = bar.left(); x <= bar.right(); ++x)
            if (!(skip && skip(QPoint(x - bar.left(), y - bar.top()))) && shot.pixelColor(x, y) != colour) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels of the bar at " << bar.x() << "," << bar.y() << " not in its colour";
}

TEST_F(SplitBars, EachSplitterPaintsItsOwnBars) {
    const QImage shot = guitest::Grab(frame_.get());
    guitest::SaveScreenshot(shot, "split_bars");
    const QRect outer = BarIn(Outer()), middle = BarIn(Middle()), inner = BarIn(Inner());
    EXPECT_EQ(outer.width(), kBarWidth);
    EXPECT_EQ(middle.height(), kBarWidth);
    EXPECT_EQ(inner.width(), kBarWidth);
    ExpectBarColour(shot, outer, QColor(246, 247, 248));
    ExpectBarColour(shot, middle, Qt::white);

    // The tree/list bar: the panes' grey frames along both edges, white between, and the grip:
    // with x0 = 2 and y0 = half the bar's height - 40, marks at (x0 + 1, y0 + d), (x0 + 1, y0 + d - 1)
    // and (x0, y0 + d) for d = 3, 13, 23 above the middle and 63, 73, 83 below.
    const int y0 = inner.height() / 2 - 40;
    std::vector<QPoint> marks;
    for (int d : {3, 13, 23, 63, 73, 83}) marks.insert(marks.end(), {{3, y0 + d}, {3, y0 + d - 1}, {2, y0 + d}});
    const auto isMark = [&](QPoint p) { return std::find(marks.begin(), marks.end(), p) != marks.end(); };
    const auto isEdge = [&](QPoint p) { return p.x() == 0 || p.x() == kBarWidth - 1; };
    ExpectBarColour(shot, inner, Qt::white, [&](QPoint p) { return isMark(p) || isEdge(p); });
    for (const QPoint& mark : marks) EXPECT_EQ(shot.pixelColor(inner.topLeft() + mark), QColor(Qt::black)) << mark.y();
    for (int y : {0, inner.height() / 2, inner.height() - 1}) {
        EXPECT_EQ(shot.pixelColor(inner.left(), inner.top() + y), QColor(170, 170, 170));
        EXPECT_EQ(shot.pixelColor(inner.right(), inner.top() + y), QColor(170, 170, 170));
    }

    // The outer splitter's own background, without the panes over it.
    QImage own(Outer()->size(), QImage::Format_ARGB32);
    own.fill(Qt::red);
    Outer()->render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(own.pixelColor(100, 100), QColor(250, 250, 250));
}

TEST_F(SplitBars, OnlyTheBarBetweenTreeAndListFollowsADrag) {
    const int tree = Middle()->m_pTree->width(), assist = Outer()->m_pAssist->width();
    const int row = Middle()->m_pTopButton->height();
    QWidget* innerBar = Inner()->handle(1);
    EXPECT_EQ(innerBar->cursor().shape(), Qt::SplitHCursor);
    Drag(Inner(), QPoint(3, innerBar->height() / 2), QPoint(80, 0));
    EXPECT_EQ(Middle()->m_pTree->width(), tree + 80);

    for (QSplitter* fixed : {static_cast<QSplitter*>(Outer()), static_cast<QSplitter*>(Middle())}) {
        QWidget* bar = fixed->handle(1);
        EXPECT_NE(bar->cursor().shape(), Qt::SplitHCursor);
        EXPECT_NE(bar->cursor().shape(), Qt::SplitVCursor);
        Drag(fixed, QPoint(bar->width() / 2, bar->height() / 2), QPoint(60, 60));
    }
    EXPECT_EQ(Outer()->m_pAssist->width(), assist);
    EXPECT_EQ(Middle()->m_pTopButton->height(), row);
    EXPECT_EQ(row, kScanButtonRowHeight);
}

}  // namespace
