// The icon combo box: its closed face (white, frame, rounded corners, the arrow by state), its
// 30-pixel items with icon, two coloured texts and the hot item's outline and arrow, keys that
// change nothing, and a face that keeps the hover arrow until it is painted again.
#include <QAbstractItemView>
#include <QTest>

#include <gtest/gtest.h>

#include "controls/ComboBoxCheck.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using controltest::At;

// The icon as the face shows it: drawn on white.
QImage IconOnWhite(UINT id) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).drawImage(0, 0, LoadResourceIconImage(id));
    return image;
}

// Whether the face shows the icon at its arrow's place.
bool ShowsIcon(const QImage& face, QRect at, UINT id) {
    const QImage icon = IconOnWhite(id);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (At(face, at.left() + x, at.top() + y) != At(icon, x, y)) return false;
    return true;
}

class ComboPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class ComboBoxCheckTest : public testing::Test {
protected:
    void SetUp() override {
        combo.setParent(&host);
        combo.setGeometry(10, 10, 160, 24);
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(QColor(220, 0, 0));
        combo.AddItem({QIcon(QPixmap::fromImage(red)), "Disk 0", "40 GB", RGB(0, 0, 160), RGB(0, 130, 0)});
        combo.AddItem({QIcon(QPixmap::fromImage(red)), "Disk 1", "2 TB", RGB(0, 0, 160), RGB(0, 130, 0)});
        combo.AddItem({QIcon(QPixmap::fromImage(red)), "Disk 2", "8 GB", RGB(0, 0, 160), RGB(0, 130, 0)});
        host.resize(500, 200);
        host.ShowActive();
        guitest::PumpEvents();
    }
    QImage Face() { return guitest::Grab(&combo); }

    controltest::WidgetHost host;
    CComboBoxCheck combo;
};

TEST_F(ComboBoxCheckTest, FaceShowsTheArrowOfItsState) {
    QImage face = Face();
    EXPECT_EQ(At(face, 0, 0), RGB(248, 248, 248));
    EXPECT_EQ(At(face, 159, 23), RGB(248, 248, 248));
    EXPECT_EQ(At(face, 1, 0), RGB(164, 185, 227));
    EXPECT_EQ(At(face, 0, 12), RGB(164, 185, 227));
    EXPECT_EQ(At(face, 40, 12), RGB(255, 255, 255));
    const QRect arrow(160 - 19, 3, 16, 16);
    EXPECT_TRUE(ShowsIcon(face, arrow, 312));
    guitest::SaveScreenshot(guitest::Grab(&host), "combo_check_face");

    QTest::mouseMove(&combo, QPoint(40, 12));
    EXPECT_EQ(combo.GetHover(), 1);
    EXPECT_EQ(combo.IsTracking(), 1);
    EXPECT_TRUE(ShowsIcon(Face(), arrow, 311));
    combo.SetPressed(1);
    EXPECT_EQ(combo.IsTracking(), 0);
    EXPECT_TRUE(ShowsIcon(Face(), arrow, 310));
    combo.ResetState();

    // Leaving asks for no paint: the hover arrow stays until something repaints the face.
    guitest::PumpEvents();
    ComboPaintCounter counter;
    combo.installEventFilter(&counter);
    controltest::SendLeave(&combo);
    guitest::PumpEvents();
    EXPECT_EQ(combo.GetHover(), 0);
    EXPECT_EQ(counter.paints, 0);
    combo.removeEventFilter(&counter);
    EXPECT_TRUE(ShowsIcon(Face(), arrow, 312));
}

TEST_F(ComboBoxCheckTest, KeysChangeNothing) {
    combo.setCurrentIndex(1);
    combo.setFocus();
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_D, Qt::Key_Space}) QTest::keyClick(&combo, key);
    guitest::PumpEvents();
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.view()->isVisible(), false);
}

TEST_F(ComboBoxCheckTest, ItemsShowIconTextsAndTheHotItem) {
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.GetHotItem(), 1);
    combo.showPopup();
    guitest::PumpEvents();
    QAbstractItemView* view = combo.view();
    ASSERT_TRUE(view->isVisible());
    const QRect hot = view->visualRect(combo.model()->index(1, 0));
    const QRect plain = view->visualRect(combo.model()->index(2, 0));
    EXPECT_EQ(hot.height(), 30);
    EXPECT_EQ(plain.height(), 30);
    const QImage list = guitest::Grab(view->viewport());
    guitest::SaveScreenshot(list, "combo_check_items");
    for (const QRect& item : {hot, plain}) {
        EXPECT_EQ(At(list, item.left() + 8, item.top() + 12), RGB(220, 0, 0));  // the item's icon
        EXPECT_GT(controltest::CountColour(list, QRect(item.left() + 26, item.top(), 60, 30), RGB(0, 0, 160)), 5);
        EXPECT_GT(controltest::CountColour(list, QRect(item.right() - 91, item.top(), 92, 30), RGB(0, 130, 0)), 5);
    }
    // Only the hot item has the arrow at its right end and the white outline over the highlight.
    const QImage arrow = IconOnWhite(310);
    const COLORREF arrowFace = At(arrow, 2, 2);
    EXPECT_EQ(At(list, hot.right() + 1 - 18 + 2, hot.top() + 3 + 2), arrowFace);
    EXPECT_NE(At(list, plain.right() + 1 - 18 + 2, plain.top() + 3 + 2), arrowFace);
    EXPECT_EQ(At(list, hot.center().x(), hot.top()), RGB(255, 255, 255));
    combo.hidePopup();
}

}  // namespace
