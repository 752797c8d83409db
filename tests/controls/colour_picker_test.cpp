// The colour picker and its popup driven as a user would: the picker's size and face, the popup's
// size, place and chosen box when it opens, the arrow keys of its table, the ends by keys, mouse,
// colour chooser and the application's deactivation, and the messages the picker's parent gets.
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "controls/ColourPopup.h"
#include "widget_host.h"

namespace {

using controltest::At;

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Stands in for the picker's parent window and keeps each message in the order it arrives, so a
// test can compare a whole sequence through Codes() or look at the colour and control ID of a
// single one.
class PickerHost : public controltest::WidgetHost, public CMessageTarget {
public:
    PickerHost() : WidgetHost(QSize(260, 60)) {}
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.push_back({message, wParam, lParam});
        return 0;
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> codes;
        for (const Message& m : messages) codes.push_back(m.message);
        return codes;
    }
    std::vector<Message> messages;
};

class ColourPickerTest : public testing::Test {
protected:
    void SetUp() override {
        // The rectangle is only 10 pixels high (10 to 20), yet the first test expects a height of
        // 20, so the picker must set its own height. The ID 5 comes back as the lParam of its
        // messages and is the key for DDX_ColourPicker.
        picker.Create("", WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 20), &host, 5);
        host.ShowActive();
        guitest::PumpEvents();
    }
    void TearDown() override {
        // The chooser is set by a free function rather than on the picker, and one test installs a
        // lambda that captures its own locals by reference. It has to go before those locals are
        // used again from another test. The popup is closed here too, because a failed ASSERT
        // leaves its test early with the popup still open.
        SetColourChooser(nullptr);
        if (CColourPopup* popup = Popup()) popup->close();
        guitest::PumpEvents();
    }

    // Relies on the popup being a child of the picker: findChild gives null as soon as the popup
    // has been deleted or was never opened. Open(), Closed() and TearDown all depend on this.
    CColourPopup* Popup() { return picker.findChild<CColourPopup*>(); }
    CColourPopup* Open() {
        // Cleared before the click, so that the list of each opening starts with its own
        // CPN_DROPDOWN. The result is null if the click opened nothing.
        host.messages.clear();
        QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(20, 10));
        guitest::PumpEvents();
        return Popup();
    }
    bool Closed() {
        // Pumps events until the popup object is gone instead of looking once, since its deletion
        // may need the event loop. A pointer taken from Open() must not be used after this
        // succeeds.
        return guitest::PumpUntil([this] { return Popup() == nullptr; }, 2000);
    }
    QPoint CellCentre(CColourPopup* popup, int entry) {
        CRect cell;
        popup->GetCellRect(entry, &cell);
        return cell.CenterPoint().ToQPoint();
    }

    PickerHost host;
    CColourPicker picker;
};

TEST_F(ColourPickerTest, PickerTakesItsHeightAndPaintsItsFace) {
    EXPECT_EQ(picker.geometry(), QRect(10, 10, 200, 20));  // 16-pixel arrow side and two 2-pixel edges
    // The picker is 200 by 20: inside its 2-pixel edges the arrow's right side is 198 and its left
    // side 198 - 16 = 182, from y 2 to 18.
    EXPECT_EQ(picker.GetArrowRect(), CRect(182, 2, 198, 18));
    picker.SetColour(CLR_DEFAULT);
    QImage face = guitest::Grab(&picker);
    EXPECT_EQ(At(face, 50, 10), GetSysColor(COLOR_3DFACE));
    EXPECT_EQ(At(face, 0, 0), GetSysColor(COLOR_3DSHADOW));  // the sunken edge
    picker.SetColour(RGB(255, 0, 0));
    face = guitest::Grab(&picker);
    // The point (50, 10) lies well left of the arrow, which starts at x 182, so it reads the
    // colour area alone.
    EXPECT_EQ(At(face, 50, 10), RGB(255, 0, 0));
    EXPECT_EQ(picker.GetBkColour(), RGB(255, 0, 0));
    guitest::SaveScreenshot(guitest::Grab(&host), "colour_picker_face");
}

TEST_F(ColourPickerTest, PopupWithoutTextsIsTheGridAlone) {
    picker.SetDefaultText(nullptr);
    picker.SetCustomText("");
    picker.SetColour(RGB(255, 0, 0));
    CColourPopup* popup = Open();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(148, 94));
    // The popup hangs from the picker's bottom left corner, which is at y 20 in the picker's own
    // coordinates.
    EXPECT_EQ(popup->pos(), picker.mapToGlobal(QPoint(0, 20)));
    ASSERT_EQ(host.Codes(), std::vector<UINT>{CPN_DROPDOWN});
    EXPECT_EQ(host.messages[0].lParam, 5);
    EXPECT_EQ(popup->GetChosenSelection(), 16);  // red, from the picker's face
    guitest::SaveScreenshot(guitest::Grab(popup), "colour_popup_grid");
}

TEST_F(ColourPickerTest, PopupStaysOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The picker now starts about 90 pixels from the right edge of the screen and has about 10
    // pixels below it. Even the bare grid of 148 by 94 would fit in neither direction, so the
    // popup has to shift left and flip upwards.
    host.move(screen.width() - 100, screen.height() - 40);
    guitest::PumpEvents();
    CColourPopup* popup = Open();
    ASSERT_NE(popup, nullptr);
    const QRect placed = popup->geometry();
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to compare with an
    // exclusive edge.
    EXPECT_EQ(placed.right() + 1, screen.width());                      // moved left
    EXPECT_EQ(placed.bottom() + 1, picker.mapToGlobal(QPoint(0, 0)).y());  // above the picker
    guitest::SaveScreenshot(guitest::Grab(popup), "colour_popup_boxes");
}

TEST_F(ColourPickerTest, OpeningMarksTheChosenBox) {
    picker.SetColour(CLR_DEFAULT);
    EXPECT_EQ(Open()->GetChosenSelection(), CColourPopup::kDefaultBox);
    QTest::keyClick(Popup(), Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    // This colour is not in the grid, so the mark falls on the custom box. With the custom text
    // removed further down, the same colour has no entry left to mark and kNoEntry results.
    picker.SetColour(RGB(1, 2, 3));
    EXPECT_EQ(Open()->GetChosenSelection(), CColourPopup::kCustomBox);
    QTest::keyClick(Popup(), Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    picker.SetCustomText(nullptr);
    EXPECT_EQ(Open()->GetChosenSelection(), CColourPopup::kNoEntry);
}

TEST_F(ColourPickerTest, ArrowKeysFollowTheTable) {
    // The expected value is the current entry after the last key: -2 is the custom box, -3 the
    // default box and 0 to 39 are the cells of the grid.
    struct Case {
        bool defaultBox, customBox;
        std::vector<Qt::Key> keys;
        int expected;
    };
    using K = Qt::Key;
    const K down = Qt::Key_Down, up = Qt::Key_Up, left = Qt::Key_Left, right = Qt::Key_Right;
    // The entries form a ring: custom box, default box, then the grid. Down and Up move by a row
    // of 8 inside the grid, Right and Left by one cell. With both boxes, four Downs give -2, -3,
    // 0, 8, and a Left then gives 7; four Ups give -3, -2, 39, 31. A box that is switched off
    // drops out of the ring, so with neither box the first Down lands on 0 and the first Up on 39.
    const Case cases[] = {
        {true, true, {down}, -2},           {true, true, {down, down}, -3},      {true, true, {down, down, down}, 0},
        {true, true, {down, down, down, down}, 8},                               {true, true, {up}, -3},
        {true, true, {up, up}, -2},          {true, true, {up, up, up}, 39},     {true, true, {up, up, up, up}, 31},
        {true, true, {up, up, up, right}, -2}, {true, true, {right}, -2},        {true, true, {right, right}, -3},
        {true, true, {right, right, right}, 0}, {true, true, {right, right, right, right}, 1},
        {true, true, {left}, -3},            {true, true, {left, left}, -2},     {true, true, {left, left, left}, 39},
        {true, true, {left, left, left, left}, 38},                              {true, true, {down, down, down, down, left}, 7},
        {true, true, {down, down, down, left}, -3},                              {true, true, {down, down, down, up}, -3},
        {false, false, {down}, 0},           {false, false, {up}, 39},           {false, false, {left}, 39},
        {false, false, {right}, 0},          {false, false, {up, down}, 0},      {false, false, {down, left}, 39},
        {true, false, {down}, -3},           {true, false, {down, down}, 0},     {true, false, {up, up}, 39},
        {false, true, {down}, -2},           {false, true, {down, down}, 0},     {false, true, {up}, -2},
        {false, true, {up, up}, 39},         {false, true, {up, up, down}, -2},
    };
    picker.SetColour(RGB(0, 0, 255));
    for (const Case& c : cases) {
        picker.SetDefaultText(c.defaultBox ? "Automatic" : nullptr);
        picker.SetCustomText(c.customBox ? "More Colours..." : nullptr);
        CColourPopup* popup = Open();
        ASSERT_NE(popup, nullptr);
        for (K key : c.keys) QTest::keyClick(popup, key);
        std::string keys;
        for (K key : c.keys) keys += key == down ? "D" : key == up ? "U" : key == left ? "L" : "R";
        EXPECT_EQ(popup->GetCurrentSelection(), c.expected) << keys << " default " << c.defaultBox << " custom " << c.customBox;
        // The colour that the last CPN_SELCHANGE has to carry: the custom box previews the
        // picker's present colour, the default box CLR_DEFAULT, and a cell its own colour.
        const COLORREF shown = c.expected == -2 ? RGB(0, 0, 255) : c.expected == -3 ? CLR_DEFAULT : CColourPopup::GetColour(c.expected);
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages.back().message, UINT(CPN_SELCHANGE));
        EXPECT_EQ(COLORREF(host.messages.back().wParam), shown) << keys;
        // Escape puts blue back, so each case starts from the same colour. Waiting for the close
        // matters as well, or the next Open() could find the old popup.
        QTest::keyClick(popup, Qt::Key_Escape);
        ASSERT_TRUE(Closed());
    }
}

TEST_F(ColourPickerTest, EscapeReturnAndTheMouseEndTheChoice) {
    picker.SetColour(RGB(0, 0, 255));
    CColourPopup* popup = Open();
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);  // cell 0, black
    QTest::keyClick(popup, Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    // One CPN_SELCHANGE for each Down (custom box, default box, cell 0), then CPN_CLOSEUP before
    // the message with the outcome. That last one carries the colour from before the opening, not
    // the black last previewed.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CPN_DROPDOWN, CPN_SELCHANGE, CPN_SELCHANGE, CPN_SELCHANGE, CPN_CLOSEUP, CPN_SELENDCANCEL}));
    EXPECT_EQ(COLORREF(host.messages.back().wParam), RGB(0, 0, 255));
    EXPECT_EQ(picker.GetColour(), RGB(0, 0, 255));
    EXPECT_FALSE(picker.IsPopupOpen());

    popup = Open();
    EXPECT_TRUE(picker.IsPopupOpen());
    for (int i = 0; i < 4; ++i) QTest::keyClick(popup, Qt::Key_Down);  // cell 8, dark red
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(host.messages[host.messages.size() - 2].message, UINT(CPN_CLOSEUP));
    EXPECT_EQ(host.messages.back().message, UINT(CPN_SELENDOK));
    EXPECT_EQ(picker.GetColour(), RGB(139, 0, 0));

    // The mouse: the pointer over "Gold", its name as the tip, the button let go there.
    popup = Open();
    const QPoint gold = CellCentre(popup, 25);
    QTest::mouseMove(popup, gold);
    guitest::PumpEvents();
    EXPECT_EQ(popup->GetCurrentSelection(), 25);
    // The tooltip event is sent directly, which avoids waiting for the hover delay.
    QHelpEvent tip(QEvent::ToolTip, gold, popup->mapToGlobal(gold));
    QApplication::sendEvent(popup, &tip);
    EXPECT_EQ(QToolTip::text(), "Gold");
    // One tool for each cell; the default and custom boxes, which this popup also shows, have
    // none.
    EXPECT_EQ(popup->ToolTips().GetToolCount(), 40);
    guitest::SaveScreenshot(guitest::Grab(popup), "colour_popup_highlight");
    QTest::mousePress(popup, Qt::LeftButton, {}, gold);
    QTest::mouseRelease(popup, Qt::LeftButton, {}, gold);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(host.messages.back().message, UINT(CPN_SELENDOK));
    EXPECT_EQ(picker.GetColour(), RGB(255, 215, 0));

    // Let go outside: cancel, with the colour it opened with.
    popup = Open();
    // Passing over cell 0 first makes black the current entry, so the check at the end proves that
    // a release outside drops the preview and keeps gold.
    QTest::mouseMove(popup, CellCentre(popup, 0));
    QTest::mousePress(popup, Qt::LeftButton, {}, QPoint(-30, 10));
    QTest::mouseRelease(popup, Qt::LeftButton, {}, QPoint(-30, 10));
    ASSERT_TRUE(Closed());
    EXPECT_EQ(host.messages.back().message, UINT(CPN_SELENDCANCEL));
    EXPECT_EQ(picker.GetColour(), RGB(255, 215, 0));
}

TEST_F(ColourPickerTest, CustomBoxAsksTheChooser) {
    picker.SetColour(RGB(0, 0, 255));
    std::vector<COLORREF> asked;
    bool accept = false;
    // The lambda writes a colour even when it is about to return false, so the first half proves
    // that the picker ignores the colour of a refused dialog. Since accept is captured by
    // reference, the second half only has to flip it.
    SetColourChooser([&](QWidget*, COLORREF initial, COLORREF* chosen) {
        asked.push_back(initial);
        *chosen = RGB(10, 20, 30);
        return accept;
    });
    CColourPopup* popup = Open();
    QTest::keyClick(popup, Qt::Key_Down);  // the custom box
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(Closed());
    // The chooser was asked once and was offered the picker's present colour to start from.
    EXPECT_EQ(asked, std::vector<COLORREF>{RGB(0, 0, 255)});
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CPN_DROPDOWN, CPN_SELCHANGE, CPN_CLOSEUP, CPN_SELENDCANCEL}));
    EXPECT_EQ(COLORREF(host.messages.back().wParam), RGB(0, 0, 255));

    accept = true;
    popup = Open();
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Space);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(host.messages.back().message, UINT(CPN_SELENDOK));
    EXPECT_EQ(picker.GetColour(), RGB(10, 20, 30));
}

TEST_F(ColourPickerTest, DeactivatingTheApplicationCancels) {
    picker.SetColour(RGB(0, 147, 0));
    CColourPopup* popup = Open();
    QTest::keyClick(popup, Qt::Key_Right);
    // The signal is emitted by hand because the test cannot make the platform deactivate the
    // application. Only code connected to the signal notices; the state that Qt itself reports
    // does not change.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(host.Codes().back(), UINT(CPN_SELENDCANCEL));
    EXPECT_EQ(host.Codes()[host.Codes().size() - 2], UINT(CPN_CLOSEUP));
    EXPECT_EQ(picker.GetColour(), RGB(0, 147, 0));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
}

TEST_F(ColourPickerTest, DataExchangeMovesTheColourBothWays) {
    // The first member gives the direction: FALSE loads the variable into the control, TRUE saves
    // the control's colour into the variable.
    CDataExchange load{FALSE, &host};
    COLORREF value = RGB(255, 192, 203);
    DDX_ColourPicker(&load, 5, value);
    EXPECT_EQ(picker.GetColour(), RGB(255, 192, 203));
    EXPECT_EQ(At(guitest::Grab(&picker), 50, 10), RGB(255, 192, 203));
    picker.SetColour(RGB(72, 0, 72));
    CDataExchange save{TRUE, &host};
    DDX_ColourPicker(&save, 5, value);
    EXPECT_EQ(value, RGB(72, 0, 72));
    COLORREF untouched = 7;
    // No control has the ID 99, so the variable must keep its 7.
    DDX_ColourPicker(&save, 99, untouched);
    EXPECT_EQ(untouched, 7u);
}

}  // namespace
