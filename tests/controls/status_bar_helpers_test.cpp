// The process-wide status window: creation, the widths measured from the part texts on every set,
// which parts get an icon, and the click-blind static beside a plain one.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPixmap>
#include <QTest>

#include <vector>

#include "controls/StaticError.h"
#include "controls/StatusBarHelpers.h"
#include "widget_host.h"

namespace {

// Reads the right edge of each part from the process-wide window. The returned count is checked
// too, so a bar with fewer parts fails here and not just in the comparison that follows.
std::vector<int> Edges() {
    int edges[kStatusBarParts] = {};
    EXPECT_EQ(g_hStatusBar->GetParts(kStatusBarParts, edges), kStatusBarParts);
    return std::vector<int>(edges, edges + kStatusBarParts);
}

QIcon Swatch(Qt::GlobalColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

class StatusBarHelpers : public ::testing::Test {
protected:
    // The owner and the three icons are globals that the tests set by hand after creation. The
    // owner's width of 400 is the number that comes back as the edge of part 4.
    void SetUp() override {
        host.resize(400, 100);
        ASSERT_EQ(StatusBar_Create(&host), 1);
        g_hStatusOwner = &host;
        g_hStatusIcon1 = Swatch(Qt::red);
        g_hStatusIcon2 = Swatch(Qt::green);
        g_hStatusIcon3 = Swatch(Qt::blue);
    }
    // The globals outlive the fixture, while the host is destroyed after this runs. Clearing them
    // keeps the next test from meeting a dangling owner or leftover icons.
    void TearDown() override {
        g_hStatusOwner = nullptr;
        g_hStatusIcon1 = g_hStatusIcon2 = g_hStatusIcon3 = QIcon();
    }
    // Measures with the host's font, so the expected edges follow whatever font the platform
    // supplies.
    int Width(const char* text) const { return QFontMetrics(host.font()).horizontalAdvance(QString::fromUtf8(text)); }

    controltest::WidgetHost host;
};

TEST_F(StatusBarHelpers, CreatesSixEmptyPartsAtTheBottom) {
    ASSERT_TRUE(g_hStatusBar);
    EXPECT_EQ(g_hStatusBar->parentWidget(), &host);
    EXPECT_EQ(g_hStatusBar->GetDlgCtrlID(), kStatusBarId);
    EXPECT_EQ(g_hStatusBar->GetStyle(), 0x50800000u);
    EXPECT_GT(g_nStatusBarHeight, 0);
    EXPECT_EQ(g_nStatusBarHeight, g_hStatusBar->height());
    EXPECT_EQ(g_hStatusBar->geometry().bottom(), host.height() - 1);
    EXPECT_EQ(Edges(), std::vector<int>(kStatusBarParts, 0));

    EXPECT_EQ(StatusBar_Create(nullptr), 0) << "a child window needs a parent";
}

TEST_F(StatusBarHelpers, EveryTextReMeasuresPartsZeroToThree) {
    // An empty text in every measured part: only the margins and the icon room remain.
    EXPECT_EQ(StatusBar_SetText("", 0, 0), 0);
    EXPECT_EQ(g_hStatusBar->GetText(0), "");
    // With texts of width 0, each edge is the one before plus 4 and the part's icon room: 0 + 4 =
    // 4, 4 + 4 + 17 = 25, 25 + 4 + 16 = 45, 45 + 4 + 15 = 64. Part 4 ends at the owner's width,
    // and -1 lets the last part run to the right end of the bar.
    EXPECT_EQ(Edges(), (std::vector<int>{4, 25, 45, 64, 400, -1}));

    struct Case {
        const char* text;
        UINT part;
    };
    // Part 0 is set after parts 1 to 3 on purpose: its text moves their edges too, so they must be
    // measured again from the texts already stored.
    const Case cases[] = {{"0 dirs", 1}, {"12 files", 2}, {"3 fragmented", 3}, {"ready", 0}, {"not analyzed", 4},
                          {"tail", 5}};
    for (const Case& c : cases) StatusBar_SetText(c.text, c.part, 0);
    // The edges accumulate: each starts from the one before and adds its own text, the margin of 4
    // and, for parts 1 to 3, the icon room.
    const int w0 = Width("ready") + 4;
    const int w1 = w0 + Width("0 dirs") + 4 + 17;
    const int w2 = w1 + Width("12 files") + 4 + 16;
    const int w3 = w2 + Width("3 fragmented") + 4 + 15;
    EXPECT_EQ(Edges(), (std::vector<int>{w0, w1, w2, w3, 400, -1}));
    for (const Case& c : cases) EXPECT_EQ(g_hStatusBar->GetText(int(c.part)), c.text);

    // Resizing alone is not enough for the check: the edges are worked out when a text is set,
    // hence the call after it.
    host.resize(520, 100);
    StatusBar_SetText("", 4, 0);
    EXPECT_EQ(Edges()[4], 520) << "part 4 follows the owner's client width";
    EXPECT_EQ(Edges()[3], w3) << "an empty part 4 leaves the measured parts alone";
}

TEST_F(StatusBarHelpers, TypeBitsAndIcons) {
    struct Case {
        UINT part;
        int result;
        Qt::GlobalColor icon;  // Qt::transparent: no icon
    };
    // The result equals the part number except for part 3, which returns 1. Parts 1 to 3 carry
    // icons 1 to 3 in that order.
    const Case cases[] = {{0, 0, Qt::transparent}, {1, 1, Qt::red},          {2, 2, Qt::green},
                          {3, 1, Qt::blue},        {4, 4, Qt::transparent}, {5, 5, Qt::transparent}};
    for (const Case& c : cases) {
        EXPECT_EQ(StatusBar_SetText("x", c.part, 0x0100u), c.result) << c.part;
        EXPECT_EQ(g_hStatusBar->GetTextType(int(c.part)), 0x0100) << c.part;
        const QIcon icon = g_hStatusBar->GetIcon(int(c.part));
        if (c.icon == Qt::transparent) {
            EXPECT_TRUE(icon.isNull()) << c.part;
        } else {
            ASSERT_FALSE(icon.isNull()) << c.part;
            // The centre pixel of the one-colour swatch is enough to tell which of the three icons
            // was set.
            EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(c.icon)) << c.part;
        }
    }
}

TEST_F(StatusBarHelpers, TypeBitsInThePartWord) {
    // The part word is 0x0202: its low bits pick part 2, and 0x0200 joins the type 0x0100 to make
    // 0x0300. The whole word comes back as the result, not just the 2.
    EXPECT_EQ(StatusBar_SetText("y", 2 | 0x0200u, 0x0100u), int(2 | 0x0200u));
    EXPECT_EQ(g_hStatusBar->GetText(2), "y");
    EXPECT_EQ(g_hStatusBar->GetTextType(2), 0x0300) << "the part's bits join the type's";
    EXPECT_TRUE(g_hStatusBar->GetIcon(2).isNull()) << "only a bare part number 1 to 3 gets an icon";
}

TEST_F(StatusBarHelpers, WithoutOwnerOrWindow) {
    g_hStatusOwner = nullptr;
    StatusBar_SetText("", 0, 0);
    EXPECT_EQ(Edges()[4], g_hStatusBar->width()) << "the status window stands in for a missing owner";
    // Deleting the widget also takes it out of the host's children, so the host does not delete it
    // again. The global pointer clears itself, which the next line checks.
    delete g_hStatusBar.data();
    EXPECT_FALSE(g_hStatusBar);
    EXPECT_EQ(StatusBar_SetText("gone", 2, 0), 0);
}

// Sends the double-click event alone. QTest::mouseDClick would add presses and releases, and with
// them further notifications to count.
void DoubleClick(QWidget* widget, Qt::MouseButton button) {
    const QPointF at(5, 5);
    QMouseEvent event(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Records the WM_COMMAND notifications of its statics.
class NotifyHost : public controltest::WidgetHost, public CMessageTarget {
public:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM) override {
        // WM_COMMAND carries the notification code in the high word of wParam and the control's id
        // in the low word, so the shift keeps the code.
        if (message == WM_COMMAND) codes.push_back(int(wParam >> 16));
        return 0;
    }
    std::vector<int> codes;
};

TEST(StaticError, SwallowsClicksWhereAPlainStaticNotifies) {
    // The host is declared before the statics so that it is destroyed after them. The other way
    // round it would try to delete child widgets that live on the stack.
    NotifyHost host;
    CStatic plain;
    CStaticError blind;
    ASSERT_TRUE(plain.Create("plain", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(0, 0, 80, 20), &host, 10));
    ASSERT_TRUE(blind.Create("blind", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(0, 40, 80, 60), &host, 11));
    host.show();

    QTest::mouseClick(&plain, Qt::LeftButton);
    EXPECT_EQ(host.codes, (std::vector<int>{STN_CLICKED}));
    DoubleClick(&plain, Qt::LeftButton);
    QTest::mouseClick(&plain, Qt::RightButton);
    DoubleClick(&plain, Qt::RightButton);
    EXPECT_EQ(host.codes, (std::vector<int>{STN_CLICKED, STN_DBLCLK})) << "right clicks are no notification";

    // Empties the record of the plain static's codes, so that anything found below came from the
    // blind one.
    host.codes.clear();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mouseClick(&blind, button);
        DoubleClick(&blind, button);
    }
    EXPECT_TRUE(host.codes.empty());

    // Keys pass on as from a plain static: neither takes them.
    for (CStatic* control : {&plain, static_cast<CStatic*>(&blind)}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(control, &key);
        // A Qt event starts out accepted, and an ignored key travels on to the parent. False here
        // therefore means that neither the static nor the host took it.
        EXPECT_FALSE(key.isAccepted()) << control->GetWindowText().toStdString();
    }
}

}  // namespace
