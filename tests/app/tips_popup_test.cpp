// The tips popup of the main frame: its frame at the bottom-right of the full-screen area, its
// controls in their rows on white, the five product links and the mail link clicked where they are
// drawn, the keys it ignores, its close box, and a second showing of the frame, in skins 8 and 9;
// a window owned by the frame, shown once the frame is mapped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "app/StartupServices.h"
#include "base/ProcessServices.h"
#include "controls/Skin.h"
#include "gui_support.h"
#include "platform/qt/UrlOpener.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr int kFullWidth = 1280, kFullHeight = 984;

class TipsPopup : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStartupServices();
        TheStartupServices().workArea = [] { return QRect(0, 0, kFullWidth, 1024); };
        TheStartupServices().fullScreenArea = [] { return QRect(0, 0, kFullWidth, kFullHeight); };
        InitSharedBuffers();
        previous_ = SetUrlOpenHandler([this](const QString& target) {
            opened_.push_back(target);
            return true;
        });
    }
    void TearDown() override {
        SetUrlOpenHandler(previous_);
        FreeSharedBuffers();
        ResetStartupServices();
        g_skinIndex = 8;
    }
    // The popup of the frame's latest showing, once it is on the screen; a popup made before that
    // showing is `previous`, which the showing deletes. Watched by a guarding pointer rather than
    // compared by address: the new popup may be allocated where the deleted one was.
    static CDLGPromote2* ShownPopup(CMainFrame& frame, const QPointer<CDLGPromote2>& previous = {}) {
        EXPECT_TRUE(guitest::PumpUntil([&] { return !previous && frame.TipsPopup() && frame.TipsPopup()->isVisible(); }))
            << "no new popup on the screen";
        CDLGPromote2* popup = frame.TipsPopup();
        if (popup) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
        }
        return popup;
    }
    ScopedDisks disks_{""};
    UrlOpenHandler previous_;
    std::vector<QString> opened_;
};

// The frame of the popup fills (cx - 277, cy - 362) to (cx - 2, cy - 2) of the full-screen area,
// so the window, caption and borders included, lies on the screen; its client area starts at the
// frame's inside. The controls take the rows of the client area.
TEST_F(TipsPopup, FramePlacedInTheCornerControlsInTheirRows) {
    CMainFrame frame;
    frame.show();
    CDLGPromote2* popup = ShownPopup(frame);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->frameGeometry(), QRect(QPoint(1003, 622), QPoint(1277, 981)));
    EXPECT_EQ(popup->windowTitle(), "Do you known");
    const QRect c = popup->rect();
    auto row = [&](int top, int bottom, int inset) {
        return QRect(QPoint(c.left() + inset, top), QPoint(c.right() - inset, bottom - 1));
    };
    EXPECT_EQ(popup->PictureStatic()->geometry(), row(0, 73, 0));
    EXPECT_EQ(popup->Paragraph()->geometry(), row(73, 185, 5));
    const struct {
        UINT id;
        int top, bottom;
    } rows[] = {{1558, 185, 205}, {1560, 205, 225}, {1561, 225, 245}, {1559, 245, 265}, {1566, 265, 285}, {1339, 295, 340}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_NE(popup->Link(r.id), nullptr);
        EXPECT_EQ(popup->Link(r.id)->geometry(), row(r.top, r.bottom, 5));
        EXPECT_TRUE(popup->Link(r.id)->isVisible());
        EXPECT_TRUE(popup->Link(r.id)->IsUnderlinedNow());
    }
    // The client area is white where no control draws.
    const QImage shot = guitest::Grab(popup);
    EXPECT_EQ(shot.pixelColor(c.right() - 2, 290), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(c.right() - 2, c.bottom() - 2), QColor(Qt::white));
}

// A click on each link's text opens its product page on the maker's web site (a different page per
// link, this product's own among them) or the sales address; in skins 8 and 9.
TEST_F(TipsPopup, ClicksOnTheLinksOpenTheirTargets) {
    for (int skin : {8, 9}) {
        SCOPED_TRACE("skin " + std::to_string(skin));
        CMainFrame frame;
        g_skinIndex = skin;
        frame.show();
        CDLGPromote2* popup = ShownPopup(frame);
        ASSERT_NE(popup, nullptr);
        guitest::SaveScreenshot(guitest::Grab(popup), QString("tips_popup_skin%1").arg(skin));
        opened_.clear();
        // Just inside each row's left end, where its text is drawn.
        const int rowsMiddle[] = {195, 215, 235, 255, 275, 305};
        for (int y : rowsMiddle) {
            const QPoint at(15, y);
            QWidget* target = popup->childAt(at);
            ASSERT_NE(target, nullptr) << "nothing at y " << y;
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(popup, at));
        }
        ASSERT_EQ(opened_.size(), 6u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(opened_[size_t(i)].startsWith("http://www.korvalune.example/support/")) << opened_[size_t(i)].toStdString();
            EXPECT_TRUE(opened_[size_t(i)].endsWith(".html"));
            for (int j = 0; j < i; ++j) EXPECT_NE(opened_[size_t(i)], opened_[size_t(j)]);
        }
        EXPECT_EQ(opened_[4], "http://www.korvalune.example/support/kelmoria.html") << "this product's link is 1566";
        EXPECT_EQ(opened_[5], "mailto:sales@korvalune.example");
        EXPECT_EQ(popup->Link(1566)->text(), "Kelmoria");
        EXPECT_TRUE(popup->Link(1558)->GetVisited());
    }
}

// Escape and Enter leave the popup open, the close box hides it; showing the frame again replaces it
// by a new popup in the same place.
TEST_F(TipsPopup, KeysCloseBoxAndASecondShowing) {
    CMainFrame frame;
    frame.show();
    CDLGPromote2* first = ShownPopup(frame);
    ASSERT_NE(first, nullptr);
    const QPointer<CDLGPromote2> closed = first;
    const QRect place = first->frameGeometry();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Up, Qt::Key_PageDown})
        QTest::keyClick(first->windowHandle(), key);
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_FALSE(first->isVisible());
    frame.hide();
    frame.show();
    CDLGPromote2* second = ShownPopup(frame, closed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(closed.isNull()) << "the second showing replaced the closed popup";
    EXPECT_EQ(second->frameGeometry(), place);
}

// The popup is a window of its own owned by the frame, so that a window manager keeps it above the
// frame, also after a click on the frame. A window manager can only do so when the frame is already
// mapped as the popup is: at the first showing and at a later one.
TEST_F(TipsPopup, OwnedByTheFrameAndShownAfterTheFrameIsMapped) {
    CMainFrame frame;
    // Whether the frame's window was visible as each popup was shown.
    struct PopupShows : QObject {
        CMainFrame* frame = nullptr;
        std::vector<bool> frameMapped;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && dynamic_cast<CDLGPromote2*>(watched))
                frameMapped.push_back(frame->windowHandle() && frame->windowHandle()->isVisible());
            return false;
        }
    } shows;
    shows.frame = &frame;
    qApp->installEventFilter(&shows);
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE("showing " + std::to_string(showing));
        const QPointer<CDLGPromote2> previous = frame.TipsPopup();
        frame.hide();
        guitest::PumpEvents();
        frame.show();
        CDLGPromote2* popup = ShownPopup(frame, previous);
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isWindow());
        ASSERT_NE(popup->windowHandle(), nullptr);
        EXPECT_EQ(popup->windowHandle()->transientParent(), frame.windowHandle());
    }
    qApp->removeEventFilter(&shows);
    EXPECT_EQ(shows.frameMapped, (std::vector<bool>{true, true}));
}

}  // namespace
