// The recovery window's split bars as the window paints them and as the mouse meets them: the light
// bar beside the task links over the outer splitter's own background, the white bar under the scan
// buttons, and the white bar between tree and list with its grip of six marks, the only one a drag
// moves: an inverted tracker follows the mouse and the panes take their widths on release. And the
// middle splitter going away with its panes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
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

// A drag as the user makes it: pressed on the tree/list bar's middle, moved through `moves`
// (distances from the press), then ended by releasing the button or by Escape and a release.
struct TrackerDrag {
    const char* name;
    std::vector<int> moves;
    bool escape;
    bool applied;
};

// Pixels of `area` that `during` does not show as `before` with the tracker over it: inside
// `tracker` every other pixel inverted, as a checkerboard whose phase the tracker's top-left pixel
// gives, the others unchanged; outside it every pixel unchanged. All in the splitter's coordinates.
int PixelsOffTracker(const QImage& before, const QImage& during, const QRect& area, const QRect& tracker) {
    const auto shows = [&](QPoint p, bool inverted) {
        const QRgb was = before.pixel(p) & 0xFFFFFFu;
        return (during.pixel(p) & 0xFFFFFFu) == (inverted ? was ^ 0xFFFFFFu : was);
    };
    const QPoint corner = tracker.topLeft();
    const int phase = (corner.x() + corner.y() + (shows(corner, true) ? 0 : 1)) % 2;
    int wrong = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            wrong += !shows(QPoint(x, y), tracker.contains(x, y) && (x + y + phase) % 2 == 0);
    return wrong;
}

TEST_F(SplitBars, TheTreeListBarDragsATrackerAndMovesThePanesOnRelease) {
    QWindow* window = frame_->windowHandle();
    ASSERT_NE(window, nullptr);
    for (const TrackerDrag& drag : {TrackerDrag{"right by 80", {30, 80}, false, true},
                                    TrackerDrag{"left by 60", {-20, -60}, false, true},
                                    TrackerDrag{"Escape gives it up", {80}, true, false},
                                    TrackerDrag{"back where it started", {40, 0}, false, true},
                                    TrackerDrag{"press and release", {}, false, true},
                                    TrackerDrag{"far left stops at the tree's least width", {-1000}, false, true}}) {
        SCOPED_TRACE(drag.name);
        guitest::PumpEvents();
        auto* bar = static_cast<CTrackedSplitterBar*>(Inner()->handle(1));
        const int tree = Middle()->m_pTree->width(), list = Middle()->m_pList->width(), barX = bar->x();
        // The splitter as the frame shows it, the tracker over its panes included.
        const QRect splitter(Inner()->mapTo(frame_.get(), QPoint(0, 0)), Inner()->size());
        const auto shoot = [&] { return frame_->grab(splitter).toImage(); };
        const QPoint press = BarIn(Inner()).center();
        const QImage before = shoot();
        QTest::mousePress(window, Qt::LeftButton, {}, press);
        for (int by : drag.moves) QTest::mouseMove(window, press + QPoint(by, 0));
        guitest::PumpEvents();

        // While dragging only the tracker moves: the bar grown by a pixel on every side, inverted.
        ASSERT_TRUE(bar->TrackerPosition().has_value());
        const int trackerX = *bar->TrackerPosition();
        if (!drag.moves.empty() && drag.moves.back() > -1000) {
            EXPECT_EQ(trackerX, barX + drag.moves.back());
        }
        EXPECT_EQ(Middle()->m_pTree->width(), tree);
        EXPECT_EQ(Middle()->m_pList->width(), list);
        const QImage during = shoot();
        if (drag.moves.size() > 1)
            guitest::SaveScreenshot(guitest::Grab(frame_.get()),
                                    drag.moves.back() > 0 ? "split_bar_tracker_right" : "split_bar_tracker_left");
        const QRect tracker = Inner()->TrackerRect(trackerX).adjusted(-1, -1, 1, 1).intersected(Inner()->rect());
        const QRect around = QRect(trackerX - 40, 0, 90, Inner()->height()).intersected(Inner()->rect());
        EXPECT_EQ(PixelsOffTracker(before, during, around, tracker), 0);

        if (drag.escape) QTest::keyClick(window, Qt::Key_Escape);
        QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(drag.moves.empty() ? 0 : drag.moves.back(), 0));
        guitest::PumpEvents();
        EXPECT_FALSE(bar->TrackerPosition().has_value());
        const int moved = drag.applied ? trackerX - barX : 0;
        EXPECT_EQ(bar->x(), barX + moved);
        EXPECT_EQ(Middle()->m_pTree->width(), tree + moved);
        EXPECT_EQ(Middle()->m_pList->width(), list - moved);
        // Nothing of the tracker is left: the bar shows white beside its grey edge again.
        const QImage after = shoot();
        for (int x : {1, 4}) EXPECT_EQ(after.pixelColor(bar->x() + x, bar->height() / 2), QColor(Qt::white));
    }
}

TEST_F(SplitBars, DestroyInnerTakesTheMiddleSplitterAndItsPanes) {
    QPointer<QWidget> middle = Middle(), tree = Middle()->m_pTree, list = Middle()->m_pList,
                      buttons = Middle()->m_pTopButton;
    EXPECT_EQ(Outer()->DestroyInner(), 1);
    EXPECT_EQ(Outer()->m_pMiddle, nullptr);
    for (const QPointer<QWidget>& gone : {middle, tree, list, buttons}) EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(Outer()->DestroyInner(), 1) << "a second call finds nothing to destroy";
    // The task links that started the scan-button view's jobs now reach nothing.
    for (UINT id : {1515u, 1516u}) {
        CBtnSTAst* link = Outer()->m_pAssist->Link(id);
        ASSERT_TRUE(link && link->isVisible()) << id;
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        guitest::PumpEvents();
    }
}

}  // namespace
