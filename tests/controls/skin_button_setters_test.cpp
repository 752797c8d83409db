// The skinned buttons' setters, their result codes and repaints; where the icon and the caption go
// for each alignment; the grey icon copy; hover, check-box mode, clicks, default-button style and
// the tool tip.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QSignalSpy>

#include <memory>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/ButtonST/BtnSTstatic.h"
#include "controls/ButtonST/BtnSTtab.h"
#include "controls/Skin.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr COLORREF kIconColour = RGB(98, 62, 188);  // icon 366's disc

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // Qt drops an event filter by itself when the filter object is destroyed, so a counter on the
    // stack can go out of scope while the widget lives on.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets the paint event go on to the widget; returning true would swallow it,
    // and the widget under test would no longer draw.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The buttons are allocated with the host as parent and are not deleted here, so use the raw
// pointers from Make only while the Fixture lives.
struct Fixture {
    std::unique_ptr<WidgetHost> host = std::make_unique<WidgetHost>(QSize(220, 120));
    template <class Button>
    Button* Make(QRect rect = QRect(10, 10, 100, 60), DWORD type = BS_PUSHBUTTON, const char* caption = "Scan") {
        // The host is passed twice, to the constructor as parent and to Create as the parent
        // window. Buttons made here share the id 1500, so tests tell them apart by pointer, not by
        // id.
        auto* button = new Button(host.get());
        button->Create(caption, WS_CHILD | WS_VISIBLE | type, CRect(rect), host.get(), 1500);
        button->SetDrawBorder(FALSE, TRUE);
        return button;
    }
    // Paints that the call causes, on a shown host.
    int PaintsOf(QWidget* widget, const std::function<void()>& call) {
        // Showing the host and pumping first drains the paints still pending from the show and
        // from earlier setters, so the counter, installed afterwards, starts from a quiet widget.
        host->ShowActive();
        guitest::PumpEvents();
        PaintCounter counter(widget);
        call();
        // A setter that merely queues an update has not painted when it returns; this pump
        // delivers the queued paint while the counter is still installed.
        guitest::PumpEvents();
        return counter.paints;
    }
};

TEST(SkinnedButtonSetters, InvalidArgumentsReturnTheirCodesAndChangeNothing) {
    Fixture f;
    auto* ast = f.Make<CBtnSTAst>();
    auto* tab = f.Make<CBtnSTTab>(QRect(110, 10, 100, 60));
    // These three calls give the buttons settings that the table can recognise later: a refused
    // SetAlign must still read back as TOP, and a refused colour index must leave the idle text at
    // 60, 60, 60.
    ASSERT_EQ(ast->SetAlign(SKINBTN_ALIGN_TOP, FALSE), SKINBTN_OK);
    ASSERT_EQ(tab->SetColor(SKINBTN_COLOR_IDLE_TEXT, RGB(60, 60, 60), FALSE), SKINBTN_OK);
    // A real cursor has to be in place first, otherwise the row with cursor 999 could not show
    // that a failed load also takes the old cursor away and brings back the arrow.
    ASSERT_EQ(ast->SetBtnCursor(146, FALSE), SKINBTN_OK);
    EXPECT_EQ(ast->cursor().shape(), Qt::BitmapCursor);

    struct Case {
        const char* what;
        QWidget* target;
        // Stored as a callable so that it runs inside PaintsOf, after the earlier paints have been
        // drained, and not while the table is being built.
        std::function<DWORD()> call;
        DWORD result;
        // The state expected after the call. For several rows that is a new state, such as both
        // icon slots empty or the background flag at 1.
        std::function<bool()> unchanged;
        bool repaints;
    } cases[] = {
        {"alignment above 2", ast, [&] { return ast->SetAlign(3, TRUE); }, SKINBTN_INVALID_ALIGN,
         [&] { return ast->GetAlign() == SKINBTN_ALIGN_TOP; }, false},
        {"colour index above 5", tab, [&] { return tab->SetColor(6, RGB(1, 2, 3), TRUE); }, SKINBTN_INVALID_INDEX,
         [&] { return tab->GetColor(SKINBTN_COLOR_IDLE_TEXT) == RGB(60, 60, 60) && tab->GetColor(5) == GetSysColor(COLOR_BTNTEXT); },
         false},
        {"cursor that is no resource", ast, [&] { return ast->SetBtnCursor(999, TRUE); }, SKINBTN_INVALID_RESOURCE,
         [&] { return !ast->HasBtnCursor() && ast->cursor().shape() == Qt::ArrowCursor; }, true},
        {"cursor 0 removes the cursor without a repaint", ast, [&] { return ast->SetBtnCursor(0, TRUE); }, SKINBTN_OK,
         [&] { return !ast->HasBtnCursor(); }, false},
        {"icon that is no resource: no icons", ast, [&] { return ast->SetIcon(999999, 0); }, SKINBTN_OK,
         [&] { return ast->GetIconSlot(0).hIcon.isNull() && ast->GetIconSlot(1).hIcon.isNull(); }, true},
        {"second icon that is no resource: slot 1 empty", ast, [&] { return ast->SetIcon(366, 999999); }, SKINBTN_OK,
         [&] { return ast->GetIconSlot(0).cx == 48 && ast->GetIconSlot(1).hIcon.isNull(); }, true},
        {"icon without a hot spot", ast, [&] { return ast->SetIconHandles(QImage(1, 1, QImage::Format_ARGB32), QImage()); },
         SKINBTN_INVALID_RESOURCE, [&] { return ast->GetIconSlot(0).hIcon.isNull(); }, false},
        {"check outside check-box mode", ast, [&] { return ast->SetCheck(1, TRUE); }, SKINBTN_OK,
         [&] { return ast->GetCheck() == 0; }, false},
        {"skin background flag", ast, [&] { return ast->SetSkinBackground(1); }, 1,
         [&] { return ast->GetSkinBackground() == 1; }, false},
        {"selected flag: stored, painted at the next paint", tab, [&] { return DWORD(tab->SetSelected(1)); }, TRUE,
         [&] { return tab->GetSelected() == 1; }, false},
    };
    // The rows share two buttons and run in table order, each starting from what the last one
    // left. The icon without a hot spot, for example, follows a row that filled slot 0 with icon
    // 366, so finding the slot empty shows that the failed call dropped that icon. Reordering rows
    // can change what they prove.
    for (const Case& c : cases) {
        DWORD result = 0;
        // PaintsOf hands back the paint count, so the setter's own result code leaves through the
        // captured variable.
        int paints = f.PaintsOf(c.target, [&] { result = c.call(); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(c.unchanged()) << c.what;
        // Compared as painted or not painted, because Qt may merge several queued updates into one
        // paint event.
        EXPECT_EQ(paints > 0, c.repaints) << c.what;
    }
}

TEST(SkinnedButtonSetters, SkinSixPaintsTheSecondColourOfTheLastPair) {
    Fixture f;
    auto* ast = f.Make<CBtnSTAst>(QRect(10, 10, 100, 40));
    // The skin index is a global that outlives the test, so it is set to 8 again at the end.
    g_skinIndex = 6;
    int paints = f.PaintsOf(ast, [&] {
        ast->SetColors(RGB(1, 2, 3), RGB(4, 5, 6));
        ast->SetColors(RGB(216, 85, 43), RGB(2, 162, 2));
    });
    // SetColors asks for no repaint by itself; the new colour appears below because grabbing the
    // widget renders it afresh.
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(Hex(At(GrabInParent(ast), 5, 5)), Hex(RGB(2, 162, 2)));
    g_skinIndex = 8;
}

// Icon 366 is 48 by 48 (cx = cy = 48) on a 100 by 60 button.
TEST(SkinnedButtonSetters, IconAndCaptionRectanglesFollowTheAlignment) {
    // Worked for the plain button: with a caption, LEFT puts the icon at x 3 and y (60 - 48) / 2 =
    // 6, so the caption starts at 3 + 48 = 51. RIGHT puts it at 100 - 48 - 3 = 49, and the caption
    // runs from 3 to 49. Without a caption it is centred at x (100 - 48) / 2 = 26 for each
    // alignment. Pressing shifts the icon by one pixel right and down. Under TOP with a caption,
    // the tab has y 3 where the button has 12.
    struct Case {
        bool tab;
        BYTE align;
        bool caption;
        bool pressed;
        QRect image;    // left, top, width 48, height 48
        // Given as left, top, right, bottom, unlike the QRect above, whose last two numbers are
        // width and height.
        CRect text;     // the caption rectangle before centring
    } cases[] = {
        {false, SKINBTN_ALIGN_LEFT, true, false, {3, 6, 48, 48}, {51, 0, 100, 60}},
        {false, SKINBTN_ALIGN_TOP, true, false, {26, 12, 48, 48}, {0, 48, 100, 60}},
        {false, SKINBTN_ALIGN_RIGHT, true, false, {49, 6, 48, 48}, {3, 0, 49, 60}},
        {false, SKINBTN_ALIGN_LEFT, false, false, {26, 6, 48, 48}, {0, 0, 100, 60}},
        {false, SKINBTN_ALIGN_TOP, false, false, {26, 6, 48, 48}, {0, 0, 100, 60}},
        {false, SKINBTN_ALIGN_RIGHT, false, false, {26, 6, 48, 48}, {0, 0, 100, 60}},
        {false, SKINBTN_ALIGN_TOP, true, true, {27, 13, 48, 48}, {0, 48, 100, 60}},
        {true, SKINBTN_ALIGN_TOP, true, false, {26, 3, 48, 48}, {0, 48, 100, 60}},
        {true, SKINBTN_ALIGN_RIGHT, true, true, {50, 7, 48, 48}, {3, 0, 49, 60}},
        {true, SKINBTN_ALIGN_TOP, false, false, {26, 6, 48, 48}, {0, 0, 100, 60}},
    };
    g_skinIndex = 1;
    for (const Case& c : cases) {
        // A new host and button for each row, so no alignment, icon or pressed state carries over.
        Fixture f;
        const char* caption = c.caption ? "Scan" : "";
        // The cast gives both branches of the conditional one type; pointers to two sibling
        // classes have no common type of their own.
        CSkinButton* button = c.tab ? static_cast<CSkinButton*>(f.Make<CBtnSTTab>(QRect(10, 10, 100, 60), BS_PUSHBUTTON, caption))
                                    : f.Make<CBtnSTAst>(QRect(10, 10, 100, 60), BS_PUSHBUTTON, caption);
        ASSERT_EQ(button->SetIcon(366, 0), SKINBTN_OK);
        ASSERT_EQ(button->SetAlign(c.align, TRUE), SKINBTN_OK);
        std::string where = std::string(c.tab ? "tab" : "button") + " align " + std::to_string(c.align) +
                            (c.caption ? " caption" : " no caption") + (c.pressed ? " pressed" : "");
        CSkinButton::IconLayout layout = button->LayoutIcon(c.caption, c.pressed);
        EXPECT_EQ(layout.image.ToQRect().topLeft(), c.image.topLeft()) << where;
        // Rows without a caption still carry a rectangle in the table, but it is not compared.
        if (c.caption) { EXPECT_TRUE(layout.caption == c.text) << where; }
        // Painted where laid out: the disc's middle, its black ring two columns in, nothing left of it.
        button->setDown(c.pressed);
        QImage image = GrabInParent(button);
        // For the first row the icon is at (3, 6), so the centre is (27, 30) and the probes below
        // fall at x 15, 5 and 2: columns 12, 2 and -1 of the icon.
        QPoint centre = c.image.topLeft() + QPoint(24, 24);
        EXPECT_EQ(Hex(At(image, centre.x() - 12, centre.y())), Hex(kIconColour)) << where;
        EXPECT_EQ(Hex(At(image, c.image.left() + 2, centre.y())), Hex(RGB(0, 0, 0))) << where;
        EXPECT_NE(At(image, c.image.left() - 1, centre.y()), RGB(0, 0, 0)) << where;
    }
    g_skinIndex = 8;
}

TEST(SkinnedButtonSetters, TheGreyCopyShowsOnTheIdleAndDisabledButtonAndTheColourIconUnderTheMouse) {
    const COLORREF grey = RGB(87, 87, 87);  // 98 * 0.299 + 62 * 0.587 + 188 * 0.114, truncated
    QImage source = LoadResourceIconImage(366);
    QImage copy = CSkinButton::MakeGreyIcon(source);
    ASSERT_EQ(copy.size(), QSize(48, 48));
    EXPECT_EQ(Hex(FromQColor(copy.pixelColor(12, 24))), Hex(grey));
    EXPECT_EQ(Hex(FromQColor(copy.pixelColor(2, 24))), Hex(RGB(0, 0, 0))) << "black stays black";
    EXPECT_EQ(copy.pixelColor(0, 0).alpha(), 0) << "the mask is the source's";

    struct Case {
        const char* state;
        // Passed as the second icon of SetIcon: either the request for a grey copy or 0 for no
        // second icon.
        UINT second;
        COLORREF shown;
    } cases[] = {
        {"idle", UINT(SKINBTN_GREY_ICON), grey},
        {"disabled", UINT(SKINBTN_GREY_ICON), grey},
        {"hover", UINT(SKINBTN_GREY_ICON), kIconColour},
        {"pressed", UINT(SKINBTN_GREY_ICON), kIconColour},
        {"disabled", 0, kIconColour},  // only one icon: shown in every state
        {"idle", 0, kIconColour},
    };
    g_skinIndex = 1;
    for (const Case& c : cases) {
        Fixture f;
        auto* button = f.Make<CBtnSTAst>(QRect(10, 10, 100, 60), BS_PUSHBUTTON, "");
        ASSERT_EQ(button->SetIcon(366, c.second), SKINBTN_OK);
        // The copy to std::string makes the comparisons below compare text, not pointers. "idle"
        // matches none of them and leaves the button as created.
        std::string state = c.state;
        if (state == "disabled") button->setEnabled(false);
        if (state == "hover") SendEnter(button);
        if (state == "pressed") button->setDown(true);
        // Without a caption the icon sits at (26, 6), or (27, 7) when pressed. Adding (12, 24)
        // reaches the disc pixel whose grey value was checked on the copy above.
        QPoint at = state == "pressed" ? QPoint(27 + 12, 7 + 24) : QPoint(26 + 12, 6 + 24);
        EXPECT_EQ(Hex(At(GrabInParent(button), at)), Hex(c.shown)) << c.state << " second icon " << c.second;
    }
    g_skinIndex = 8;
}

TEST(SkinnedButtonBehaviour, HoverStartsOnlyOnFlatButtonsAndEndsOnLeaveFocusLossAndDisabling) {
    Fixture f;
    auto* flat = f.Make<CBtnSTAst>(QRect(10, 10, 90, 40));
    auto* raised = f.Make<CBtnSTAst>(QRect(110, 10, 90, 40));
    auto* tip = f.Make<CBtnSTStatic>(QRect(10, 60, 90, 40));
    // The other two buttons keep the flat setting they were created with, so the static one shows
    // that its type alone keeps hover from starting.
    raised->SetFlat(FALSE, TRUE);
    f.host->ShowActive();

    SendEnter(flat);
    SendEnter(raised);
    SendEnter(tip);
    EXPECT_TRUE(flat->IsHovered());
    EXPECT_FALSE(raised->IsHovered());
    EXPECT_FALSE(tip->IsHovered());
    SendLeave(flat);
    EXPECT_FALSE(flat->IsHovered());

    // A move with the left button held does not start the hover, but keeps one already there.
    QMouseEvent held(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), flat->mapToGlobal(QPointF(5, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the hover state can be read at once without pumping.
    QApplication::sendEvent(flat, &held);
    EXPECT_FALSE(flat->IsHovered());
    SendEnter(flat);
    QApplication::sendEvent(flat, &held);
    EXPECT_TRUE(flat->IsHovered());

    // The button needs the focus before it can lose it; moving the focus to the other button then
    // sends the focus-out that ends the hover still held from the move above.
    flat->setFocus();
    raised->setFocus();
    EXPECT_FALSE(flat->IsHovered()) << "focus loss";
    // Hover is started again, since the focus loss has just ended it and disabling would otherwise
    // have nothing to end.
    SendEnter(flat);
    flat->setEnabled(false);
    EXPECT_FALSE(flat->IsHovered()) << "disabled";
}

TEST(SkinnedButtonBehaviour, DisablingTheFocusedButtonHandsTheFocusOn) {
    Fixture f;
    auto* first = f.Make<CBtnSTAst>(QRect(10, 10, 90, 40));
    auto* second = f.Make<CBtnSTAst>(QRect(110, 10, 90, 40));
    // hasFocus is true only in the active window, so the host must be shown and activated before
    // the focus is set.
    f.host->ShowActive();
    first->setFocus();
    ASSERT_TRUE(first->hasFocus());
    first->EnableWindow(FALSE);
    EXPECT_TRUE(second->hasFocus());
}

TEST(SkinnedButtonBehaviour, ClicksToggleTheCheckBoxModeAndADoubleClickIsTwoClicks) {
    Fixture f;
    auto* check = f.Make<CBtnSTAst>(QRect(10, 10, 90, 40), BS_AUTOCHECKBOX);
    auto* push = f.Make<CBtnSTAst>(QRect(110, 10, 90, 40), BS_DEFPUSHBUTTON);
    EXPECT_TRUE(check->IsCheckMode());
    EXPECT_FALSE(push->IsCheckMode());
    EXPECT_TRUE(push->IsDefaultButton());
    // The default state is kept apart from the type: BS_DEFPUSHBUTTON reads back as a plain push
    // button plus the default flag, while the type bits of the window style read BS_OWNERDRAW.
    EXPECT_EQ(push->GetButtonType(), int(BS_PUSHBUTTON));
    EXPECT_EQ(push->GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
    f.host->ShowActive();

    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(check->GetCheck(), 1);
    EXPECT_TRUE(check->hasFocus());
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(check->GetCheck(), 0);
    // The box is unchecked here, so reading back 1 shows that 2 is stored as 1.
    check->SetCheck(2, TRUE);
    EXPECT_EQ(check->GetCheck(), 1);

    // The system's order of a double click: press, release, double-click, release.
    QSignalSpy clicks(push, &QAbstractButton::clicked);
    QPointF at(10, 10);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        // Qt reports the buttons still down after the event, so a release carries none while a
        // press or double-click carries the left one.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, at, push->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(push, &event);
    }
    // The double-click event stands in for the second press. Unless the button treats it as a
    // press, the last release completes no click and the count stays at 1.
    EXPECT_EQ(clicks.count(), 2);

    // BM_SETSTYLE: a push-button type clears the default state, other types leave it.
    push->SetButtonStyle(BS_CHECKBOX, TRUE);
    EXPECT_TRUE(push->IsDefaultButton());
    push->SetButtonStyle(BS_PUSHBUTTON, TRUE);
    EXPECT_FALSE(push->IsDefaultButton());
    push->SetButtonStyle(BS_DEFPUSHBUTTON, TRUE);
    EXPECT_TRUE(push->IsDefaultButton());
    EXPECT_EQ(push->GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
}

TEST(SkinnedButtonBehaviour, TheToolTipKeepsTheAreaOfItsFirstText) {
    Fixture f;
    auto* button = f.Make<CBtnSTAst>(QRect(10, 10, 90, 40));
    // The cast selects the const char* overload. Null text must not create a tool, so the next
    // call still counts as the first text.
    button->SetTooltipText(static_cast<const char*>(nullptr), TRUE);
    EXPECT_FALSE(button->HasTooltipTool());
    button->SetTooltipText("Search deleted files only.\r\nFAT32 very fast,NTFS fast", TRUE);
    EXPECT_TRUE(button->IsTooltipActive());
    // Resizing between the two texts separates the old area from the new: the rectangle must stay
    // 90 by 40 although the button is now 150 by 60.
    button->resize(150, 60);
    button->SetTooltipText(QString("Change the skin."), FALSE);
    EXPECT_EQ(button->GetTooltipText(), "Change the skin.");
    EXPECT_TRUE(button->GetTooltipRect() == CRect(0, 0, 90, 40));
    EXPECT_FALSE(button->IsTooltipActive());
}

TEST(SkinnedButtonBehaviour, TheTabRepaintsWhenTheMouseLeavesEvenWithoutHover) {
    Fixture f;
    auto* tab = f.Make<CBtnSTTab>();
    auto* ast = f.Make<CBtnSTAst>(QRect(110, 10, 100, 60));
    // No enter was sent before, so there is no hover to end: the tab paints on the leave event
    // itself, while the plain button, given the same event, does not.
    EXPECT_GT(f.PaintsOf(tab, [&] { SendLeave(tab); }), 0);
    EXPECT_EQ(f.PaintsOf(ast, [&] { SendLeave(ast); }), 0);
}

}  // namespace
