// The side bar driven as a user drives it, offscreen: its pictures in the three draw styles
// (pixels sampled where the style-3 recipe puts its colours), layout and scrolling, hot tracking
// with the mouse, clicks that send commands, groups from a menu, images from a toolbar and the
// in-place editor of an edit item.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <vector>

#include "gui_support.h"
#include "panel/SideBarCommand.h"
#include "panel/WndDirectUI.h"
#include "panel/memdc_sidebar.h"
#include "platform/qt/Menu.h"
#include "platform/qt/Resources.h"

namespace {

// A COLORREF keeps red in its lowest byte, so this value is red F6, green F7 and blue F8.
constexpr COLORREF kBack = 0x00F8F7F6;
constexpr COLORREF kBand = 0x00F1F5D8;
constexpr COLORREF kFrame = 0x00CE9D6D;
constexpr COLORREF kHotFrame = 0x00F3CCB0;
constexpr int kLinkHeight = 21;  // 19-pixel menus * 9 / 8
// A link takes 21 + 5 = 26 pixels, so LineTop gives 43, 69 and 95 for the first three lines. This
// holds only below links, since a text item has a height of its own.
constexpr int kLinkPitch = kLinkHeight + 5;

// Converts the pixel to a COLORREF, so it can be compared directly with the constants above and
// with GetSysColor.
COLORREF At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// QRect::right() and bottom() are the last column and row inside the area, hence the <= in both
// loops. A count equal to width times height shows that the area has one colour throughout.
int CountColour(const QImage& image, const QRect& area, COLORREF colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += At(image, x, y) == colour;
    return count;
}

// Top of the k-th line of the first group (groups start 10 pixels down, lines 5 below the band).
int LineTop(int k) { return 10 + 28 + 5 + k * kLinkPitch; }

// A shown window holding a 250-pixel side bar at its top-left, and a line edit to take the focus.
class SideBarWindow : public QWidget {
public:
    explicit SideBarWindow(int height = 400) {
        // The window is at least 60 pixels high, so the line edit, which ends at 10 + 24 = 34,
        // fits even beside a very low bar.
        resize(400, std::max(height, 60));
        bar.Create(CRect(0, 0, 250, height), this, 1000);
        other = new QLineEdit(this);
        other->setGeometry(260, 10, 100, 24);
        move(400, 300);
        show();
        activateWindow();
        guitest::PumpUntil([this] { return isActiveWindow(); }, 2000);
        // The command target is set through a free function and outlives this object, while the
        // lambda captures this. The destructor therefore has to clear it, or a later command would
        // write into a destroyed window.
        SetSideBarCommandTarget([this](UINT message, WPARAM wParam, LPARAM lParam) {
            commands.push_back({message, wParam, lParam});
        });
    }
    ~SideBarWindow() override { SetSideBarCommandTarget(nullptr); }

    // The bar's picture once its layout (and so its scroll bar) has settled.
    QImage Paint() {
        QImage image = guitest::Grab(&bar);
        // A scroll bar that appears or goes changes the width left for the groups, so one picture
        // may show an outdated layout. The bar is grabbed again until two pictures in a row agree
        // on the scroll bar, three times at most so that a bar that keeps switching cannot hang
        // the test.
        for (int i = 0; i < 3; ++i) {
            const bool scrolled = bar.HasScrollBar();
            image = guitest::Grab(&bar);
            if (scrolled == bar.HasScrollBar()) break;
        }
        return image;
    }
    void Move(QPoint at) {
        QTest::mouseMove(&bar, at);
        guitest::PumpEvents();
    }
    // The mouse moves there first because a click works on the line or band that is hot, and
    // events are pumped so that the hover is handled before the button goes down.
    void Click(QPoint at) {
        Move(at);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, at);
        guitest::PumpEvents();
    }

    struct Command {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CWndDirectUI bar;
    QLineEdit* other = nullptr;
    std::vector<Command> commands;
};

// A style-3 bar with one group of links.
void AddLinks(CWndDirectUI& bar, const char* group, std::initializer_list<std::pair<const char*, int>> links) {
    const int index = bar.AddGroup(group);
    for (const auto& [caption, id] : links) bar.AddLinkItem(index, caption, id);
}

TEST(SideBarPicture, AnEmptyStyle3BarIsItsBackgroundOnly) {
    SideBarWindow window(200);
    window.bar.SetDrawStyle(3);
    const QImage image = window.Paint();
    // All 250 * 200 = 50,000 pixels must have the background colour, so a single stray pixel fails
    // the test.
    EXPECT_EQ(CountColour(image, QRect(0, 0, 250, 200), kBack), 250 * 200);
    EXPECT_FALSE(window.bar.HasScrollBar());
}

TEST(SideBarPicture, Style3GroupBandButtonAndLines) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Disk Operations", {{"Properties", 32796}, {"Clone Disk", 32930}});
    // The item is created with new and handed over to the bar, which deletes it along with its
    // group.
    window.bar.AddItem(0, new CDirectUITextItem("Create Partition 1 on disk 0"));
    const QImage image = window.Paint();
    guitest::SaveScreenshot(image, "side_bar_style3");
    CDirectUIGroup* group = window.bar.GetGroup(0);
    ASSERT_NE(group, nullptr);

    // The band (10, 10)-(217, 38): fill, frame, softened top corners, dark caption text.
    EXPECT_EQ(At(image, 10, 10), kBack);
    EXPECT_EQ(At(image, 216, 10), kBack);
    EXPECT_EQ(At(image, 11, 10), kFrame);
    EXPECT_EQ(At(image, 10, 20), kFrame);
    EXPECT_EQ(At(image, 200, 20), kBand);
    // 505050 is the normal caption colour and C85050 the hot one; the mouse has not been over the
    // band, so the hot colour must be absent. Text is smoothed, so only a minimum of exact matches
    // is asked for.
    EXPECT_GT(CountColour(image, QRect(15, 11, 150, 26), 0x00505050), 10);
    EXPECT_EQ(CountColour(image, QRect(15, 11, 150, 26), 0x00C85050), 0);
    // Expand button (216, 14)-(240, 35), centre (228, 24): two upward chevrons while expanded.
    EXPECT_EQ(At(image, 228, 24), kFrame);
    EXPECT_EQ(At(image, 230, 26), kFrame);
    EXPECT_EQ(At(image, 228, 21), kFrame);
    // The collapsed test checks the mirror image: there (228, 27) is drawn and (228, 21) is not.
    // Together the two points tell the directions of the chevrons apart.
    EXPECT_NE(At(image, 228, 27), kFrame) << "no chevron below the centre";
    EXPECT_EQ(At(image, 225, 14), kHotFrame) << "top edge of the button";
    // The hit area covers the whole band from x = 10, not just the drawn button from 216, so a
    // click on the caption toggles the group too.
    EXPECT_EQ(group->GetButtonHitRect(), CRect(10, 14, 240, 35));
    // The lines' box: outlined, window-coloured inside.
    EXPECT_EQ(At(image, 10, 60), kFrame);
    EXPECT_EQ(At(image, 239, 60), kFrame);
    EXPECT_EQ(At(image, 235, 60), kWhite);

    // Icons by exact caption: "Properties" has icon 474 at (21, 46); "Clone Disk" has none.
    QImage icon = LoadResourceIconImage(474);
    ASSERT_FALSE(icon.isNull());
    icon = icon.scaled(16, 16);
    // Only fully opaque icon pixels are compared, because translucent ones are mixed with the
    // background. The minimum of 20 keeps the comparison from passing on an icon with hardly any
    // opaque pixels.
    int same = 0, opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (qAlpha(icon.pixel(x, y)) == 255) {
                ++opaque;
                same += At(image, 21 + x, LineTop(0) + 3 + y) == FromQColor(QColor(icon.pixel(x, y)));
            }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(same, opaque);
    // 256 is 16 * 16: every pixel of the icon's place is still white, so nothing was drawn for the
    // caption without an icon.
    EXPECT_EQ(CountColour(image, QRect(21, LineTop(1) + 3, 16, 16), kWhite), 256);
    for (int k : {0, 1}) {
        CDirectUIItem* link = group->GetItem(k);
        EXPECT_EQ(link->GetHitRect(), CRect(28, LineTop(k), 229, LineTop(k) + kLinkHeight)) << k;
    }
    // The text line in the highlight colour.
    CDirectUIItem* text = group->GetItem(2);
    EXPECT_GT(CountColour(image, text->GetHitRect().ToQRect(), GetSysColor(COLOR_HIGHLIGHT)), 10);
    // The height starts from the 32 pixels of a collapsed group and adds each line with its gap of
    // 5: 32 + 2 * 26 = 84, plus the text's own height and 5. The text is asked for its height
    // because that depends on the font.
    EXPECT_EQ(group->GetHeight(), 32 + 2 * kLinkPitch + text->GetHeight(nullptr, 3, nullptr) + 5);
}

TEST(SideBarPicture, HotLinkBoxFollowsTheMouse) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Wizard", {{"Disk Copy Wizard", 32913}, {"Partition Copy Wizard", 32914}});
    // The bar is painted before the mouse moves, because lines and bands that have not been drawn
    // cannot be hit.
    window.Paint();
    window.Move(QPoint(100, LineTop(1) + 10));
    CDirectUIItem* hot = window.bar.GetGroup(0)->GetItem(1);
    EXPECT_EQ(window.bar.GetHotItem(), hot);
    EXPECT_TRUE(hot->IsHot());
    EXPECT_EQ(window.bar.cursor().shape(), Qt::BitmapCursor) << "the hand of cursor 146";
    const QImage image = window.Paint();
    guitest::SaveScreenshot(image, "side_bar_hot_link");
    // Box H = (17, top + 1)-(231, bottom): outer and inner frame, rounded corners, gradient inside.
    const int top = LineTop(1) + 1, bottom = LineTop(1) + kLinkHeight - 1;
    // LineTop(1) is 69, so top is 70 and bottom 89. The three outermost pixels of the upper left
    // corner stay white and the frame colour shows one pixel further in, at (18, 71), which makes
    // the corner look rounded.
    EXPECT_EQ(At(image, 120, top), kHotFrame);
    EXPECT_EQ(At(image, 120, top + 1), 0x00FDFDFD);
    EXPECT_EQ(At(image, 17, top), kWhite);
    EXPECT_EQ(At(image, 18, top), kWhite);
    EXPECT_EQ(At(image, 17, top + 1), kWhite);
    EXPECT_EQ(At(image, 18, top + 1), kHotFrame);
    EXPECT_EQ(At(image, 230, bottom), kWhite);
    EXPECT_EQ(At(image, 229, bottom - 1), kHotFrame);
    // The exact gradient value is left open: the pixel only has to differ from white and keep a
    // red part of at least E5.
    const COLORREF inside = At(image, 225, top + 10);
    EXPECT_NE(inside, kWhite);
    EXPECT_GE(GetRValue(inside), 0xE5);
    EXPECT_EQ(CountColour(image, QRect(17, LineTop(0), 214, kLinkHeight), kHotFrame), 0) << "the other link";

    // y = 5 lies above the first group, which starts at 10, so the mouse is on the bar but on no
    // line or band.
    window.Move(QPoint(100, 5));
    EXPECT_EQ(window.bar.GetHotItem(), nullptr);
    EXPECT_FALSE(hot->IsHot());
    EXPECT_EQ(window.bar.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(CountColour(window.Paint(), QRect(17, LineTop(1), 214, kLinkHeight), kHotFrame), 0);
}

TEST(SideBarPicture, Styles2And4LayOutButDrawNoGroup) {
    const struct {
        int style;
        COLORREF back;
    } cases[] = {{2, GetSysColor(COLOR_WINDOW)}, {4, RGB(131, 165, 220)}};
    for (const auto& c : cases) {
        SideBarWindow window(180);
        for (int g = 0; g < 2; ++g)
            AddLinks(window.bar, "Group",
                     {{"Properties", 1}, {"Surface Test", 2}, {"Wipe Disk", 3}, {"Rebuild MBR", 4}});
        // The second group is collapsed before the style is set, which shows the difference
        // between the styles. With gaps of 10, style 4 needs 10 + 136 + 10 + 32 + 10 = 198 pixels;
        // style 2 expands the group again and needs 302. Both exceed the 180 available.
        window.bar.SetGroupExpanded(1, FALSE);
        window.bar.SetDrawStyle(c.style);
        const QImage image = window.Paint();
        guitest::SaveScreenshot(image, QString("side_bar_style%1").arg(c.style));
        // Groups of 136 and 32 pixels (style 2 expands every group) overflow 180 pixels.
        EXPECT_EQ(window.bar.GetGroup(0)->GetHeight(), 32 + 4 * kLinkPitch) << c.style;
        EXPECT_EQ(window.bar.GetGroup(1)->GetHeight(), c.style == 2 ? 32 + 4 * kLinkPitch : 32) << c.style;
        EXPECT_TRUE(window.bar.HasScrollBar()) << c.style;
        // The scroll bar covers the right edge, so only the columns to its left are counted.
        const int content = 250 - GetSystemMetrics(SM_CXHTHUMB);
        EXPECT_EQ(CountColour(image, QRect(0, 0, content, 180), c.back), content * 180) << c.style;
        // In style 3 this point would be on the first group's band, which reaches from 10 to 38.
        window.Move(QPoint(100, 25));
        EXPECT_EQ(window.bar.GetHotGroup(), nullptr) << "no band was drawn to hit";
        EXPECT_EQ(window.bar.GetHotItem(), nullptr);
    }
}

TEST(SideBarLayout, ACollapsedGroupIs32PixelsAndShowsDownwardChevrons) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Wizard", {{"Disk Copy Wizard", 32913}, {"Partition Copy Wizard", 32914}});
    AddLinks(window.bar, "Partition Operations", {{"Properties", 32810}});
    EXPECT_TRUE(window.bar.SetGroupExpanded(0, FALSE));
    EXPECT_TRUE(window.bar.SetGroupExpanded(0, FALSE)) << "unchanged, still answered";
    // There is no group 5, so the call answers FALSE; a call that merely changes nothing still
    // answers TRUE.
    EXPECT_FALSE(window.bar.SetGroupExpanded(5, TRUE));
    const QImage image = window.Paint();
    guitest::SaveScreenshot(image, "side_bar_collapsed");
    EXPECT_EQ(window.bar.GetGroup(0)->GetHeight(), 32);
    EXPECT_EQ(At(image, 228, 24), kFrame);
    EXPECT_EQ(At(image, 230, 22), kFrame) << "upward-right stroke of a downward chevron";
    EXPECT_EQ(At(image, 228, 27), kFrame) << "the second chevron below";
    EXPECT_NE(At(image, 228, 21), kFrame);
    // The next group's band starts 10 pixels below the collapsed one.
    EXPECT_EQ(At(image, 11, 52), kFrame);
    EXPECT_EQ(At(image, 100, 60), kBand);
    // A collapsed group's lines cannot become hot, nor be clicked.
    window.Move(QPoint(100, LineTop(0) + 10));
    // LineTop(0) + 10 = 53 is now on the second group's band, which starts at 10 + 32 + 10 = 52,
    // so the mouse hits a band where a line was before.
    EXPECT_EQ(window.bar.GetHotItem(), nullptr);
}

TEST(SideBarLayout, ScrollBarAppearsOnePixelPastTheFit) {
    // One group of three links ends at 10 + 32 + 78 = 120, and needs 10 more below it.
    for (const auto& [height, scrolls] : {std::pair{130, false}, std::pair{129, true}}) {
        SideBarWindow window(height);
        window.bar.SetDrawStyle(3);
        AddLinks(window.bar, "Wizard",
                 {{"Disk Copy Wizard", 1}, {"Partition Copy Wizard", 2}, {"Partition Recovery Wizard", 3}});
        window.Paint();
        EXPECT_EQ(window.bar.HasScrollBar(), scrolls) << height;
        EXPECT_EQ(window.bar.GetScrollBar()->isVisible(), scrolls) << height;
        if (scrolls) {
            EXPECT_EQ(window.bar.GetScrollBar()->pageStep(), height);
            // At a height of 129 the maximum is 130 - 129 + 1 = 2, one more than the single pixel
            // that does not fit.
            EXPECT_EQ(window.bar.GetScrollBar()->maximum(), 130 - height + 1);
        }
    }
}

TEST(SideBarLayout, ALineScrollsOnePixel) {
    // The three links need 130 pixels, so a height of 100 gives a scroll maximum of 130 - 100 + 1
    // = 31.
    SideBarWindow window(100);
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Wizard",
             {{"Disk Copy Wizard", 1}, {"Partition Copy Wizard", 2}, {"Partition Recovery Wizard", 3}});
    const QImage before = window.Paint();
    ASSERT_TRUE(window.bar.HasScrollBar());
    window.bar.OnVScroll(kSbLineDown, 0);
    EXPECT_EQ(window.bar.GetScrollOffset(), 1);
    const QImage after = window.Paint();
    guitest::SaveScreenshot(after, "side_bar_scrolled");
    const int width = 250 - GetSystemMetrics(SM_CXHTHUMB);
    // After scrolling one pixel, rows 0 to 98 must equal the former rows 1 to 99. The last row is
    // left out because it shows content that was not visible before.
    EXPECT_EQ(after.copy(0, 0, width, 99), before.copy(0, 1, width, 99));
    window.bar.OnVScroll(kSbBottom, 0);
    EXPECT_EQ(window.bar.GetScrollOffset(), window.bar.GetScrollBar()->maximum());
    window.bar.OnVScroll(kSbPageUp, 0);
    EXPECT_EQ(window.bar.GetScrollOffset(), window.bar.GetScrollBar()->maximum() - 21)
        << "a page is a menu bar and 1/8";
    // The offset is 31 - 21 = 10 here, less than a page, so this step has to stop at 0 and the
    // line step after it must stay there.
    window.bar.OnVScroll(kSbPageUp, 0);
    window.bar.OnVScroll(kSbLineUp, 0);
    EXPECT_EQ(window.bar.GetScrollOffset(), 0) << "never above the top";
    window.bar.OnVScroll(kSbThumbTrack, 7);
    EXPECT_EQ(window.bar.GetScrollOffset(), 7);
    // Hit tests follow the scrolled content: the first line is 7 pixels higher on screen.
    window.Paint();
    // y = 43 + 1 - 7 = 37 hits the first line only with the offset taken into account; unscrolled,
    // this point belongs to the band, which ends at 38.
    window.Move(QPoint(100, LineTop(0) + 1 - 7));
    EXPECT_EQ(window.bar.GetHotItem(), window.bar.GetGroup(0)->GetItem(0));
}

// ---- Mouse and commands ---------------------------------------------------------------------------

TEST(SideBarMouse, ClickingALinkSendsItsCommand) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Disk Operations", {{"Surface Test", 32794}, {"Properties", 32796}});
    window.Paint();
    window.Click(QPoint(100, LineTop(1) + 10));
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0].message, WM_COMMAND);
    EXPECT_EQ(window.commands[0].wParam, WPARAM(32796));
    EXPECT_EQ(window.commands[0].lParam, 0);
    // The icon at the link's left belongs to the link; the margin left of it does not.
    window.Click(QPoint(29, LineTop(0) + 10));
    // x = 29 is just inside the link's hit rectangle, which starts at 28, while x = 15 is left of
    // it. So the two clicks add one command, not two.
    window.Click(QPoint(15, LineTop(0) + 10));
    ASSERT_EQ(window.commands.size(), 2u);
    EXPECT_EQ(window.commands[1].wParam, WPARAM(32794));
}

// The band toggles its group; a link the mouse left for the band is neither hot nor clicked there.
TEST(SideBarMouse, ClickingABandTogglesItsGroupAndRunsNoLink) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Disk Operations", {{"Properties", 32796}});
    window.Paint();
    // The mouse first makes the link hot, then goes to the band. A link that stayed hot would run
    // its command on the click below.
    window.Move(QPoint(100, LineTop(0) + 10));
    window.Move(QPoint(100, 25));
    EXPECT_EQ(window.bar.GetHotGroup(), window.bar.GetGroup(0));
    EXPECT_EQ(window.bar.GetHotItem(), nullptr);
    EXPECT_EQ(window.bar.cursor().shape(), Qt::BitmapCursor);
    const QImage hot = window.Paint();
    EXPECT_GT(CountColour(hot, QRect(15, 11, 150, 26), 0x00C85050), 10) << "hot caption colour";
    EXPECT_EQ(CountColour(hot, QRect(11, LineTop(0), 228, kLinkHeight), kHotFrame), 0);
    window.Click(QPoint(100, 25));
    EXPECT_TRUE(window.commands.empty());
    EXPECT_TRUE(window.bar.GetGroup(0)->IsCollapsed());
    window.Paint();
    EXPECT_EQ(window.bar.GetGroup(0)->GetHeight(), 32);
    window.Click(QPoint(100, 25));
    EXPECT_FALSE(window.bar.GetGroup(0)->IsCollapsed());
    // A double click toggles the band once: its second press is the double click, not a press.
    auto send = [&](QEvent::Type type, ulong time) {
        const QPointF at(100, 25);
        QMouseEvent event(type, at, window.bar.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        // The timestamps are set by hand, so the intervals between the presses do not depend on
        // how fast the test runs.
        event.setTimestamp(time);
        QApplication::sendEvent(&window.bar, &event);
    };
    send(QEvent::MouseButtonPress, 100000);
    send(QEvent::MouseButtonRelease, 100050);
    EXPECT_TRUE(window.bar.GetGroup(0)->IsCollapsed());
    // The press and the double click carry the same time, 150 ms after the first press. They must
    // not toggle the group again, so it stays collapsed from the first press.
    send(QEvent::MouseButtonPress, 100150);
    send(QEvent::MouseButtonDblClick, 100150);
    send(QEvent::MouseButtonRelease, 100200);
    EXPECT_TRUE(window.bar.GetGroup(0)->IsCollapsed());
    // This press comes 850 ms after the last one and counts as a new click. The check follows
    // without a release, so the band toggles on the press itself.
    send(QEvent::MouseButtonPress, 101000);
    EXPECT_FALSE(window.bar.GetGroup(0)->IsCollapsed()) << "a later press is a click again";
}

// Removing the group under the mouse forgets the hot line and band it owned; the next mouse move
// touches nothing freed.
TEST(SideBarMouse, RemovingAGroupClearsItsHotItemAndBand) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Wizard", {{"Disk Copy Wizard", 1}});
    AddLinks(window.bar, "Pending Operations", {{"Apply Changes", 2}});
    window.Paint();
    // The second band starts at 10 + 32 + 26 + 10 = 78: the top gap, a group with one link and the
    // gap below it. The line in that group is then hovered at y = 121.
    const int secondTop = 10 + 32 + kLinkPitch + 10;
    window.Move(QPoint(100, secondTop + 28 + 5 + 10));
    ASSERT_EQ(window.bar.GetHotItem(), window.bar.GetGroup(1)->GetItem(0));
    EXPECT_TRUE(window.bar.RemoveGroup(1));
    EXPECT_EQ(window.bar.GetHotItem(), nullptr);
    // The mouse goes back to where the removed group was. Leaving the old hot line would use a
    // deleted item if the bar still kept a pointer to it.
    window.Move(QPoint(100, secondTop + 5));
    window.Move(QPoint(100, LineTop(0) + 10));
    EXPECT_EQ(window.bar.GetHotItem(), window.bar.GetGroup(0)->GetItem(0));

    AddLinks(window.bar, "Pending Operations", {{"Apply Changes", 2}});
    window.Paint();
    window.Move(QPoint(100, secondTop + 15));
    ASSERT_EQ(window.bar.GetHotGroup(), window.bar.GetGroup(1));
    EXPECT_TRUE(window.bar.RemoveGroup(1));
    EXPECT_EQ(window.bar.GetHotGroup(), nullptr);
    window.Move(QPoint(100, 25));
    EXPECT_EQ(window.bar.GetHotGroup(), window.bar.GetGroup(0));

    EXPECT_FALSE(window.bar.RemoveGroup(1));
    EXPECT_FALSE(window.bar.RemoveGroup(-1));
    EXPECT_EQ(window.bar.GetGroupCount(), 1);
}

// Lines drawn in style 3 and then hidden by another style, or disabled under the mouse, run nothing.
TEST(SideBarMouse, HiddenOrDisabledLinksTakeNoClick) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Disk Operations", {{"Properties", 32796}});
    window.Paint();
    const QPoint link(100, LineTop(0) + 10);
    window.Move(link);
    // The link is disabled while it is hot, so the click has to check its state again and cannot
    // rely on the earlier hover.
    window.bar.EnableCommand(32796, FALSE);
    window.Click(link);
    EXPECT_TRUE(window.commands.empty()) << "disabled under the mouse";
    window.bar.EnableCommand(32796, TRUE);
    window.Move(QPoint(100, 5));
    for (int style : {2, 4}) {
        window.bar.SetDrawStyle(style);
        window.Paint();
        window.Click(link);
        window.Move(QPoint(100, 25));
        EXPECT_EQ(window.bar.GetHotItem(), nullptr) << style;
        EXPECT_EQ(window.bar.GetHotGroup(), nullptr) << style;
    }
    EXPECT_TRUE(window.commands.empty());
    window.bar.SetDrawStyle(3);
    window.Paint();
    // Style 3 with a new painting makes the link clickable again. The single command shows that
    // the earlier clicks were dropped and not stored up for later.
    window.Click(link);
    EXPECT_EQ(window.commands.size(), 1u);
}

// ---- Items --------------------------------------------------------------------------------------

TEST(SideBarItems, EnablingAndDisabling) {
    CDirectUIItem link("Properties", 32796, -1);
    EXPECT_FALSE(link.Enable(TRUE)) << "already enabled";
    link.OnMouseEnter(CPoint(0, 0), 0, 0);
    EXPECT_TRUE(link.Enable(FALSE));
    EXPECT_FALSE(link.Enable(FALSE));
    EXPECT_EQ(link.GetState(), kDirectUIItemDisabled | kDirectUIItemHot);
    // The state was disabled and hot together; enabling leaves 0, so the item needs a new mouse
    // enter before it is hot again.
    EXPECT_TRUE(link.Enable(TRUE));
    EXPECT_EQ(link.GetState(), 0) << "enabling a hot item clears its hot bit too";

    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    AddLinks(window.bar, "Wizard", {{"Disk Copy Wizard", 7}, {"Partition Copy Wizard", 8}});
    AddLinks(window.bar, "Other", {{"Disk Copy Wizard", 7}});
    window.Paint();
    window.bar.SetGroupExpanded(1, FALSE);
    window.bar.EnableCommand(7, FALSE);
    EXPECT_TRUE(window.bar.GetGroup(0)->GetItem(0)->IsDisabled());
    EXPECT_FALSE(window.bar.GetGroup(0)->GetItem(1)->IsDisabled());
    EXPECT_TRUE(window.bar.GetGroup(1)->GetItem(0)->IsDisabled()) << "collapsed groups change too";
    // The result is false although the item does change, as the next line shows. A caller can use
    // the result to decide on repainting, but not to learn whether the command was found.
    EXPECT_FALSE(window.bar.GetGroup(1)->EnableCommand(7, TRUE)) << "a collapsed group reports no change";
    EXPECT_FALSE(window.bar.GetGroup(1)->GetItem(0)->IsDisabled());
    // A disabled link is not hit.
    window.Move(QPoint(100, LineTop(0) + 10));
    EXPECT_EQ(window.bar.GetHotItem(), nullptr);
}

TEST(SideBarItems, AGroupPerMenuPopUpUpToItsFirstSeparator) {
    RegisterMenuResource(
        9401, {{"Disk Operations", {{32791, "Rebuild MBR"}, {32796, "Properties"}, {0, ""}, {32811, "Wipe Disk"}}},
               {"Starts With A Separator", {{0, ""}, {32794, "Surface Test"}}},
               {"Wizard", {{32913, "Disk Copy Wizard"}}}});
    SideBarWindow window;
    // This group shows that loading a menu replaces the groups already there and does not add to
    // them.
    window.bar.AddGroup("Old");
    ASSERT_TRUE(window.bar.LoadFromMenu(9401));
    ASSERT_EQ(window.bar.GetGroupCount(), 3);
    EXPECT_EQ(window.bar.GetGroupCaption(0), "Disk Operations");
    // The pop-up has four entries, the third being the separator with command 0, so only the two
    // before it become items.
    ASSERT_EQ(window.bar.GetGroup(0)->GetItemCount(), 2);
    EXPECT_EQ(window.bar.GetGroup(0)->GetItem(1)->GetCaption(), "Properties");
    EXPECT_EQ(window.bar.GetGroup(0)->GetItem(1)->GetCommandId(), 32796);
    EXPECT_EQ(window.bar.GetGroupCaption(1), "Starts With A Separator");
    EXPECT_EQ(window.bar.GetGroup(1)->GetItemCount(), 0);
    EXPECT_EQ(window.bar.GetGroup(2)->GetItemCount(), 1);

    EXPECT_FALSE(window.bar.LoadFromMenu(9499));
    EXPECT_EQ(window.bar.GetGroupCount(), 0) << "the groups went before the menu failed";
}

TEST(SideBarItems, ImagesFromAToolbar) {
    // Toolbar 900 has the buttons 32801, 32802, a separator, 32807 and 32808 (images 0 to 3).
    SideBarWindow window;
    // 40000 belongs to no button of the toolbar, so that link must stay without an image.
    AddLinks(window.bar, "Links", {{"First", 32801}, {"Second", 32802}, {"Third", 32807}, {"Elsewhere", 40000}});
    window.bar.AddItem(0, new CDirectUITextItem("Text"));
    ASSERT_TRUE(window.bar.LoadImages(900, -1, ILC_COLOR8, RGB(255, 0, 255), 16));
    CDirectUIGroup* group = window.bar.GetGroup(0);
    EXPECT_EQ(group->GetItem(0)->GetImage(), -1) << "bitmap index 0 gives no image";
    // Images are numbered by button without counting the separator, so 32802 gets 1 and 32807 gets
    // 2, not 3.
    EXPECT_EQ(group->GetItem(1)->GetImage(), 1);
    EXPECT_EQ(group->GetItem(2)->GetImage(), 2);
    EXPECT_EQ(group->GetItem(3)->GetImage(), -1);
    EXPECT_EQ(group->GetItem(4)->GetImage(), -1) << "text items take no image";
    EXPECT_EQ(window.bar.GetImageList()->GetImageCount(), 4);
    EXPECT_EQ(window.bar.GetImageList()->GetIconSize().cx, 16);

    ASSERT_TRUE(window.bar.LoadImages(900, 900, ILC_COLOR24, RGB(192, 192, 192), 8));
    EXPECT_EQ(window.bar.GetImageList()->GetImageCount(), 8) << "a 64-pixel strip cut in 8-pixel images";
    EXPECT_FALSE(window.bar.LoadImages(9999, -1, ILC_COLOR8, 0, 16));
    EXPECT_EQ(group->GetItem(1)->GetImage(), 1) << "a failed load leaves the items";
    EXPECT_FALSE(window.bar.LoadImages(900, 9999, ILC_COLOR8, 0, 16)) << "no such bitmap";
}

// The editor opens over the item when the mouse enters it and writes its text back when the mouse
// leaves the item, and when it loses the focus.
TEST(SideBarItems, AnEditItemCommitsItsEditorOnLeaveAndOnFocusLoss) {
    SideBarWindow window;
    window.bar.SetDrawStyle(3);
    window.bar.AddGroup("Label");
    auto* edit = new CDirectUIEditItem("Old label", &window.bar);
    window.bar.AddItem(0, edit);
    const QImage image = window.Paint();
    EXPECT_EQ(edit->GetHitRect(), CRect(21, LineTop(0), 229, LineTop(0) + kLinkHeight));
    EXPECT_EQ(At(image, 21, LineTop(0)), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(At(image, 100, LineTop(0) + 1), RGB(245, 244, 235)) << "button face lightened by half";

    window.Move(QPoint(150, LineTop(0) + 10));
    // The pointer is valid only while the editor is open: leaving the item closes it, so it is
    // fetched again after each new entry.
    CSelfCommitEdit* editor = edit->GetEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(window.bar.cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(editor->GetWindowText(), "Old label");
    EXPECT_EQ(editor->geometry(), QRect(21, LineTop(0), 208, kLinkHeight));
    guitest::PumpUntil([&] { return editor->hasFocus(); }, 2000);
    EXPECT_TRUE(editor->hasFocus());
    guitest::SaveScreenshot(guitest::Grab(&window), "side_bar_edit_item");
    QTest::keyClicks(editor, "New label");  // the whole start text was selected
    // Escape, Delete and Control keys are the editor's, not the window's shortcuts.
    int shortcuts = 0;
    // The same keys are made shortcuts of the window. If the editor did not claim them first, the
    // actions would run and the count would no longer be 0.
    for (QKeySequence keys :
         {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Q)}) {
        auto* action = new QAction(&window);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, [&shortcuts] { ++shortcuts; });
        window.addAction(action);
    }
    // X is typed at the end, Left puts the caret before it and Delete removes it. The text is "New
    // label" again only if these keys worked as editing keys, and Escape neither closed the editor
    // nor restored the old text.
    QTest::keyClicks(editor, "X");
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::keyClick(editor, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(editor->GetWindowText(), "New label");
    EXPECT_EQ(shortcuts, 0);
    window.Move(QPoint(150, 5));
    EXPECT_EQ(edit->GetEditor(), nullptr);
    EXPECT_EQ(edit->GetCaption(), "New label");

    window.Move(QPoint(150, LineTop(0) + 10));
    editor = edit->GetEditor();
    ASSERT_NE(editor, nullptr);
    guitest::PumpUntil([&] { return editor->hasFocus(); }, 2000);
    QTest::keyClicks(editor, "Third");
    // The mouse stays over the item, so here it is the lost focus alone that closes the editor and
    // stores the text.
    window.other->setFocus();
    guitest::PumpUntil([&] { return edit->GetEditor() == nullptr; }, 2000);
    EXPECT_EQ(edit->GetCaption(), "Third");

    // An item deleted with its editor open still gets the text first (no crash, nothing leaks).
    window.Move(QPoint(150, 5));
    window.Move(QPoint(150, LineTop(0) + 10));
    ASSERT_NE(edit->GetEditor(), nullptr);
    window.bar.RemoveAllGroups();
    // edit and editor no longer point to live objects here. Pumping events runs whatever the
    // closed editor left in the event queue, so a late access to the deleted item would show up.
    guitest::PumpEvents();
}

// ---- Off-screen surface ---------------------------------------------------------------------------

// Drawing lands in the rectangle only when the surface goes, through the target's own origin, over
// the target's background colour.
TEST(SideBarMemDC, CopiesItsRectangleBackOnce) {
    QImage target(60, 40, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        // mem is declared after dc and so is destroyed first; its destructor copies the surface
        // while the target's device context still exists.
        CImageDC dc(&target);
        dc.SetBkColor(RGB(0, 0, 255));
        dc.Painter()->translate(0, -5);  // the side bar's window origin (0, 5)
        const RECT rect{10, 10, 50, 30};
        CMemDCSideBar mem(&dc, &rect);
        EXPECT_TRUE(mem.IsOffScreen());
        // Coordinates are those of the translated target: the red area from y = 10 to 30 lands in
        // rows 5 to 24 of the image, which is why the checks after the block look at y = 5.
        mem.FillSolidRect(CRect(20, 10, 30, 30), RGB(255, 0, 0));
        EXPECT_EQ(FromQColor(target.pixelColor(25, 10)), RGB(0, 0, 0)) << "nothing shown before the copy";
    }
    EXPECT_EQ(FromQColor(target.pixelColor(25, 5)), RGB(255, 0, 0));
    EXPECT_EQ(FromQColor(target.pixelColor(12, 5)), RGB(0, 0, 255)) << "background colour";
    // The rectangle ends at y = 30, which is row 25 after the shift, so row 25 is the first one
    // that must stay black.
    EXPECT_EQ(FromQColor(target.pixelColor(12, 25)), RGB(0, 0, 0)) << "below the rectangle";
    EXPECT_EQ(FromQColor(target.pixelColor(5, 10)), RGB(0, 0, 0)) << "left of it";
}

}  // namespace
