// The y-splitter bar bound to a static of a test dialog, dragged with the mouse: no message for a
// press without a move, the distance and bar id after a drag, the panes around the bar, the
// ways out of the modal drag, the range the bar keeps to, and a dialog with no room to drag.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "controls/ySplitterWnd.h"
#include "platform/qt/Static.h"
#include "widget_host.h"

namespace {

constexpr UINT kAboveId = 11, kBelowId = 12, kBarId = 20;

struct Moved {
    int dy;
    LPARAM id;
};

class SplitterDialog : public controltest::WidgetHost, public CMessageTarget {
public:
    explicit SplitterDialog(int height = 260) : WidgetHost(QSize(220, height)) {
        above.Create("above", WS_CHILD | WS_VISIBLE, CRect(10, 10, 200, 100), this, kAboveId);
        bar.Create("", WS_CHILD | WS_VISIBLE, CRect(10, 101, 200, 105), this, kBarId);
        below.Create("below", WS_CHILD | WS_VISIBLE, CRect(10, 106, 200, 250), this, kBelowId);
        for (CStatic* s : {&above, &below}) s->setStyleSheet("background: white");
        bar.setStyleSheet("background: gray");
    }
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_XSPLITTER_MOVED) moved.push_back({int(intptr_t(wParam)), lParam});
        return 0;
    }
    CStatic above, bar, below;
    std::vector<Moved> moved;
};

class YSplitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(splitter.BindWithControl(&dialog, kBarId));
        splitter.AttachAsAbovePane(kAboveId);
        splitter.AttachAsBelowPane(kBelowId);
        dialog.ShowActive();
    }
    // Presses the bar at `at` (bar coordinates) and, once the drag runs, plays `during`.
    void PressAndPlay(QPoint at, std::function<void()> during) {
        QTimer::singleShot(0, [during] { during(); });
        QTest::mousePress(&dialog.bar, Qt::LeftButton, {}, at);
    }
    void MoveBar(QPoint to) { QTest::mouseMove(&dialog.bar, to); }
    void ReleaseBar(QPoint at) { QTest::mouseRelease(&dialog.bar, Qt::LeftButton, {}, at); }

    SplitterDialog dialog;
    CySplitterWnd splitter;
};

TEST_F(YSplitterTest, PressAndReleaseWithoutMovingSendsNothing) {
    EXPECT_TRUE(dialog.bar.GetStyle() & SS_NOTIFY);
    PressAndPlay({50, 2}, [this] { ReleaseBar({50, 2}); });
    EXPECT_FALSE(splitter.IsDragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_TRUE(dialog.moved.empty());
    EXPECT_EQ(dialog.above.geometry(), QRect(10, 10, 190, 90));
    EXPECT_EQ(dialog.bar.geometry(), QRect(10, 101, 190, 4));
    // A move that comes back to where it began is no move either.
    PressAndPlay({50, 2}, [this] {
        MoveBar({50, 30});
        MoveBar({50, 2});
        ReleaseBar({50, 2});
    });
    EXPECT_TRUE(dialog.moved.empty());
}

TEST_F(YSplitterTest, DragUpMovesBarAndPanes) {
    QImage during;
    PressAndPlay({50, 2}, [&] {
        MoveBar({50, -13});
        during = guitest::Grab(&dialog);
        ReleaseBar({50, -13});
    });
    guitest::SaveScreenshot(during, "y_splitter_dragging");
    guitest::SaveScreenshot(guitest::Grab(&dialog), "y_splitter_after_drag");
    ASSERT_EQ(dialog.moved.size(), 1u);
    EXPECT_EQ(dialog.moved[0].dy, -15);
    EXPECT_EQ(dialog.moved[0].id, LPARAM(kBarId));
    EXPECT_EQ(CRect(dialog.bar.geometry()), CRect(10, 86, 200, 90));
    // Right and bottom exclusive: the pane above ends one pixel above the bar's top, the pane
    // below starts one pixel below its bottom.
    EXPECT_EQ(CRect(dialog.above.geometry()), CRect(10, 10, 200, 85));
    EXPECT_EQ(CRect(dialog.below.geometry()), CRect(10, 91, 200, 250));
}

// Escape, the right button and the loss of the mouse end the drag as a release does: the bar
// stays where it was last shown.
TEST_F(YSplitterTest, EveryWayOutKeepsTheLastPosition) {
    struct Case {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"escape", [this] { QTest::keyClick(&dialog.bar, Qt::Key_Escape); }},
        {"right button", [this] {
             QTest::mousePress(&dialog.bar, Qt::RightButton, {}, {50, 22});
             QTest::mouseRelease(&dialog.bar, Qt::RightButton, {}, {50, 22});
         }},
        {"capture lost", [this] {
             dialog.above.grabMouse();
             MoveBar({50, 40});
             dialog.above.releaseMouse();
         }},
    };
    int top = 101;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.moved.clear();
        PressAndPlay({50, 2}, [&] {
            MoveBar({50, 22});
            QTest::keyClick(&dialog.bar, Qt::Key_A);  // other keys are dropped
            c.end();
        });
        top += 20;
        ASSERT_EQ(dialog.moved.size(), 1u);
        EXPECT_EQ(dialog.moved[0].dy, 20);
        EXPECT_EQ(dialog.bar.geometry().top(), top);
        EXPECT_EQ(CRect(dialog.below.geometry()).top, top + 4 + 1);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST_F(YSplitterTest, BarStaysWithinItsRange) {
    // Highest top: the pane above's top plus the minimum above; lowest: the pane below's bottom
    // less the minimum below and the bar's height.
    splitter.SetMinHeight(30, 40);
    CRect range;
    ASSERT_TRUE(splitter.GetDragRange(&range, CPoint(50, 2)));
    const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(range, CRect(origin.x() + 10, origin.y() + 40 + 2, origin.x() + 200, origin.y() + 210 - 2 + 1));
    PressAndPlay({50, 2}, [this] {
        MoveBar({50, -500});
        ReleaseBar({50, -500});
    });
    EXPECT_EQ(dialog.bar.geometry().top(), 40);
    EXPECT_EQ(dialog.moved.back().dy, 40 - 101);
    PressAndPlay({50, 2}, [this] {
        MoveBar({50, 900});
        ReleaseBar({50, 900});
    });
    EXPECT_EQ(dialog.bar.geometry().top(), 210 - 4);
    EXPECT_EQ(dialog.moved.back().dy, 206 - 40);
    guitest::SaveScreenshot(guitest::Grab(&dialog), "y_splitter_lowest");
}

TEST(YSplitterRoom, ShortParentAllowsNoDrag) {
    SplitterDialog dialog(15);
    CySplitterWnd splitter;
    ASSERT_TRUE(splitter.BindWithControl(&dialog, kBarId));
    dialog.ShowActive();
    CRect range;
    EXPECT_FALSE(splitter.GetDragRange(&range, CPoint(0, 0)));
    QTest::mousePress(&dialog.bar, Qt::LeftButton, {}, {50, 2});
    EXPECT_FALSE(splitter.IsDragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QTest::mouseMove(&dialog.bar, {50, 20});
    QTest::mouseRelease(&dialog.bar, Qt::LeftButton, {}, {50, 20});
    EXPECT_TRUE(dialog.moved.empty());
    EXPECT_EQ(dialog.bar.geometry().top(), 101);
    // No such control: nothing is bound.
    CySplitterWnd other;
    EXPECT_FALSE(other.BindWithControl(&dialog, 999));
    splitter.Unbind();
    EXPECT_EQ(splitter.Bar(), nullptr);
}

}  // namespace
