// The hover tracker on a bare widget: enter, move, leave and re-enter with each option flag,
// counting the owner's repaints and frame changes; and the docked-bar test on dock widgets.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMainWindow>

#include <memory>

#include "controls/Tools.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// A bare owner that counts its paints and frame changes.
class HoverOwner : public QWidget {
public:
    int paints = 0;
    int frameChanges = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    bool event(QEvent* event) override {
        // Qt sends this event when a widget's contents margins change, which serves here as the
        // sign of a frame change. The event still goes on to QWidget.
        if (event->type() == QEvent::ContentsRectChange) ++frameChanges;
        return QWidget::event(event);
    }
};

// The rows run in order on one tracker, each starting from the state the last one left. The
// tracker follows one widget at a time: after a move over the child, a leave of the owner changes
// nothing and only the child's leave ends the hover. The result is true in just the rows where
// hovering starts or ends, which are also those where the options apply.
TEST(HoverTracker, StartsOnTheFirstMoveEndsOnTheTrackedLeaveAndAppliesItsOptions) {
    struct Step {
        const char* what;
        enum { Move, MoveOther, Leave, LeaveOther } action;
        bool result;
        bool hovering;
        bool notifies;  // the options apply
    } steps[] = {
        {"enter", Step::Move, true, true, true},
        {"move", Step::Move, false, true, false},
        {"move over a child moves the tracking", Step::MoveOther, false, true, false},
        {"the owner's leave is no longer tracked", Step::Leave, false, true, false},
        {"the child's leave ends the hover", Step::LeaveOther, true, false, true},
        {"re-enter", Step::Move, true, true, true},
        {"leave", Step::Leave, true, false, true},
        {"leave again: still tracked, nothing hovers", Step::LeaveOther, false, false, false},
    };
    for (WORD flags : {WORD(0), HOVER_INVALIDATE, HOVER_FRAME_CHANGED, WORD(HOVER_INVALIDATE | HOVER_FRAME_CHANGED)}) {
        WidgetHost host;
        auto* owner = new HoverOwner;
        // The host owns the owner widget, and that one the child, so each round of flags starts
        // with new widgets and frees them at its end.
        owner->setParent(&host);
        owner->setGeometry(10, 10, 100, 60);
        auto* child = new QWidget(owner);
        host.ShowActive();
        // Lets the first paintings pass before anything is counted.
        guitest::PumpEvents();
        CHoverTracker tracker;
        tracker.Init(owner, flags);
        for (const Step& step : steps) {
            owner->paints = owner->frameChanges = 0;
            bool result = false;
            switch (step.action) {
            case Step::Move: result = tracker.OnMouseMove(); break;
            case Step::MoveOther: result = tracker.OnMouseMove(child); break;
            case Step::Leave: result = tracker.OnMouseLeave(); break;
            case Step::LeaveOther: result = tracker.OnMouseLeave(child); break;
            }
            // Repaints are queued, so the counters mean nothing until the events have run.
            guitest::PumpEvents();
            std::string where = std::string(step.what) + ", flags " + std::to_string(flags);
            EXPECT_EQ(result, step.result) << where;
            EXPECT_EQ(tracker.IsHovering(), step.hovering) << where;
            // Tested as "some" or "none", since Qt may merge repaints. It checks both ways:
            // without the flag, no painting may happen at all.
            EXPECT_EQ(owner->paints > 0, step.notifies && (flags & HOVER_INVALIDATE)) << where;
            EXPECT_EQ(owner->frameChanges > 0, step.notifies && (flags & HOVER_FRAME_CHANGED)) << where;
        }
        // The table ends with nothing hovering, so this move starts a new hover, which Reset must
        // end without any leave.
        tracker.OnMouseMove();
        tracker.Reset();
        EXPECT_FALSE(tracker.IsHovering());
    }
}

TEST(DockedControlBar, OnlyAWidgetInADockedDockWidgetIsInADockedBar) {
    QMainWindow frame;
    auto* dock = new QDockWidget("Tasks", &frame);
    auto* inDock = new QWidget;
    dock->setWidget(inDock);
    frame.addDockWidget(Qt::LeftDockWidgetArea, dock);
    auto* grandChild = new QWidget(inDock);
    auto* central = new QWidget;
    frame.setCentralWidget(central);
    QDockWidget loose("Loose");
    auto* inLoose = new QWidget;
    loose.setWidget(inLoose);

    // The frame is never shown, so the answer must come from the parent and its docking state, not
    // from visibility.
    EXPECT_TRUE(IsInDockedControlBar(inDock));
    EXPECT_FALSE(IsInDockedControlBar(grandChild)) << "the parent must be the bar itself";
    EXPECT_FALSE(IsInDockedControlBar(central));
    EXPECT_FALSE(IsInDockedControlBar(inLoose)) << "a dock widget outside a main window";
    EXPECT_FALSE(IsInDockedControlBar(nullptr));
    // Floating keeps the dock widget a child of the frame, so looking at the parents alone would
    // not be enough.
    dock->setFloating(true);
    EXPECT_FALSE(IsInDockedControlBar(inDock)) << "floating";
}

}  // namespace
