// The dump control's keyboard, mouse and wheel: navigation by real key presses, drag selection and
// its notification, the wheel; in-place editing by double click, Enter, Tab and the hot keys, with
// the notifications it sends and the values it refuses; tooltips and the context menu.
#include <QAction>
#include <QMenu>
#include <QTimer>

#include "dump_fixture.h"

namespace {

using namespace controltest;

// 40 bytes, 16 per line, two of the three lines shown (a page of 32 elements).
struct NavigationFixture : DumpFixture {
    // The 542 pixel width gives 16 elements per line and the height of 50 leaves two full lines
    // below the header. The asserts stop a test early if that changes, since the indices in the
    // tests count on it. The focus lets key presses reach the control.
    void SetUp() override {
        DumpFixture::SetUp();
        Show(40, 542, 50);
        ASSERT_EQ(dump->GetElementsPerLine(), 16);
        ASSERT_EQ(dump->GetElementsPerPage(), 32);
        dump->setFocus();
    }
};

// Lines start at 0, 16 and 32, and the last one ends at 39. With two lines shown, the top index
// can only be 0 or 16. A move that would leave the data keeps the selection but can still scroll:
// Down from 28 would reach 44, so 28 stays and the top becomes 16. Page Up from 20 keeps the
// column and lands on 4 in the first line, while Page Down from 20 would reach 52 and stays.
TEST_F(NavigationFixture, KeysMoveTheSelectionAndScroll) {
    struct Case {
        const char* what;
        // Both are element indices; top is the first element shown, not a line number.
        int selection, top;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expectedSelection, expectedTop;
    } cases[] = {
        {"Down above a short last line", 28, 0, Qt::Key_Down, Qt::NoModifier, 28, 16},
        {"Down onto the last line", 20, 0, Qt::Key_Down, Qt::NoModifier, 36, 16},
        {"Up on the first line", 5, 16, Qt::Key_Up, Qt::NoModifier, 5, 0},
        {"Left on element 0", 0, 16, Qt::Key_Left, Qt::NoModifier, 0, 0},
        {"Right across a line", 15, 0, Qt::Key_Right, Qt::NoModifier, 16, 0},
        {"Right past the end", 39, 16, Qt::Key_Right, Qt::NoModifier, 39, 16},
        {"Page Up on the first page", 20, 0, Qt::Key_PageUp, Qt::NoModifier, 4, 0},
        {"Page Down", 3, 0, Qt::Key_PageDown, Qt::NoModifier, 35, 16},
        {"Page Down past the end", 20, 0, Qt::Key_PageDown, Qt::NoModifier, 20, 16},
        {"Home", 20, 0, Qt::Key_Home, Qt::NoModifier, 16, 0},
        {"End", 20, 0, Qt::Key_End, Qt::NoModifier, 31, 0},
        {"End on the short line", 35, 16, Qt::Key_End, Qt::NoModifier, 39, 16},
        {"Ctrl+Home", 35, 16, Qt::Key_Home, Qt::ControlModifier, 0, 0},
        {"Ctrl+End", 3, 0, Qt::Key_End, Qt::ControlModifier, 39, 16},
    };
    for (const Case& c : cases) {
        dump->SetSelection(c.selection, -1, FALSE);
        dump->SetTopIndex(c.top, FALSE);
        // Cleared after the starting state is set, so that only notices caused by the key are
        // counted.
        host.notices.clear();
        Key(c.key, c.modifiers);
        EXPECT_EQ(Selection(), c.expectedSelection) << c.what;
        EXPECT_EQ(dump->GetTopIndex(), c.expectedTop) << c.what;
        auto tops = host.Codes(DUMPN_TOP_CHANGED);
        if (c.top == c.expectedTop) {
            EXPECT_TRUE(tops.empty()) << c.what;
        } else {
            // A scroll sends exactly one notice, carrying the new top index and the control's id;
            // a key that does not scroll sends none.
            ASSERT_EQ(tops.size(), 1u) << c.what;
            EXPECT_EQ(tops[0].first, c.expectedTop) << c.what;
            EXPECT_EQ(tops[0].id, 1300u) << c.what;
        }
    }
}

TEST_F(NavigationFixture, DragSelectsARangeAndReportsItOnRelease) {
    dump->SetMultiSelect(TRUE);
    const int hex = DUMP_AREA_COLUMN(DUMP_KIND_HEX);
    QPoint from = CellCentre(2, hex), to = CellCentre(20, hex);
    MoveTo(from);
    Press(from);
    EXPECT_TRUE(dump->hasFocus()) << "a click gives the control the keyboard focus";
    MoveTo(to, Qt::LeftButton);
    int start, end;
    dump->GetSelection(&start, &end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 20);
    EXPECT_TRUE(host.Codes(DUMPN_SELECTION_CHANGED).empty()) << "only on release";
    Release(to);
    ASSERT_EQ(host.Codes(DUMPN_SELECTION_CHANGED).size(), 1u);
    // Backwards from the anchor, then back to where the drag began: one element, no notice.
    host.notices.clear();
    // The press makes 20 the anchor. Dragging up to 7 must still report the lower index as the
    // start, so the range reads 7 to 20 and not 20 to 7.
    Press(to);
    MoveTo(CellCentre(7, hex), Qt::LeftButton);
    dump->GetSelection(&start, &end);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(end, 20);
    MoveTo(to, Qt::LeftButton);
    Release(to);
    EXPECT_TRUE(host.Codes(DUMPN_SELECTION_CHANGED).empty());
    dump->GetSelection(&start, &end);
    EXPECT_EQ(start, 20);
    EXPECT_EQ(end, 20);
    // Without multi-selection a drag moves nothing.
    dump->SetMultiSelect(FALSE);
    // The press alone selects element 2. With one element selected, GetSelection gives the same
    // index for start and end.
    Press(from);
    MoveTo(to, Qt::LeftButton);
    Release(to);
    dump->GetSelection(&start, &end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 2);
    EXPECT_TRUE(host.Codes(DUMPN_SELECTION_CHANGED).empty());
}

// Any delta moves one whole line, so -15 scrolls as far as -120. The second step in each direction
// meets the end of the range and changes nothing.
TEST_F(NavigationFixture, WheelScrollsOneLinePerMessageWithinTheRange) {
    struct Step {
        int delta, top;
    } steps[] = {{-120, 16}, {-120, 16}, {120, 0}, {120, 0}, {-15, 16}};
    for (const Step& s : steps) {
        Wheel(s.delta);
        EXPECT_EQ(dump->GetTopIndex(), s.top) << s.delta;
        // The scroll bar counts lines while the top index counts elements: top 16 is bar value 1.
        EXPECT_EQ(dump->GetScrollBar()->value(), s.top / 16);
    }
    // Steps one, three and five moved the top; the two steps at an end send no notice.
    EXPECT_EQ(host.Codes(DUMPN_TOP_CHANGED).size(), 3u);
    // The scroll bar's own actions scroll the same way.
    QScrollBar* bar = dump->GetScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(dump->GetTopIndex(), 0);
    // A page is two lines, but the range ends at value 1, so the page step stops there. The three
    // actions each move the top and bring the count from 3 to 6.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(dump->GetTopIndex(), 16);
    EXPECT_EQ(bar->value(), 1);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(dump->GetTopIndex(), 0);
    EXPECT_EQ(host.Codes(DUMPN_TOP_CHANGED).size(), 6u);
    // Scrolling closes an edit of a column cell without committing it.
    dump->SetSelection(20, -1, FALSE);
    Key(Qt::Key_Return);
    ASSERT_NE(dump->GetEditor(), nullptr);
    // The typed digit changes the value, so a commit would send a notice; the empty list at the
    // end shows that the edit was dropped.
    QTest::keyClicks(dump->GetEditor(), "7");
    Wheel(120);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_EQ(dump->GetTopIndex(), 0);
    EXPECT_TRUE(host.Codes(DUMPN_VALUE_EDITED).empty());
}

TEST_F(NavigationFixture, DoubleClickEditsADataCellAndEnterCommitsAChangedValue) {
    const int hex = DUMP_AREA_COLUMN(DUMP_KIND_HEX);
    // Element 5 holds 38, which the hex editor shows as 26. The editor must cover exactly the
    // cell's rectangle and take the focus.
    DoubleClick(CellCentre(5, hex));
    CPPNumEdit* edit = dump->GetEditor();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(Selection(), 5);
    EXPECT_EQ(edit->GetWindowText(), "26");
    EXPECT_EQ(edit->GetFormat(), PPNUM_FORMAT_HEX);
    EXPECT_TRUE(CRect(edit->geometry()) == dump->GetCellRect(5, hex));
    EXPECT_TRUE(edit->hasFocus());
    dump->Invalidate();
    guitest::SaveScreenshot(GrabInParent(dump), "dump_ctrl_editing");
    // Unchanged: no value notice.
    Key(Qt::Key_Return);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_TRUE(host.Codes(DUMPN_VALUE_EDITED).empty());
    // Changed.
    DoubleClick(CellCentre(5, hex));
    // Typing straight after the double click replaces the old 26 and gives 0xAB; no selection has
    // to be made first.
    QTest::keyClicks(dump->GetEditor(), "ab");
    Key(Qt::Key_Return);
    auto edits = host.Codes(DUMPN_VALUE_EDITED);
    ASSERT_EQ(edits.size(), 1u);
    // The notice carries the element in first and the new value in second. Storing the value is
    // left to the receiver, as the data check below shows.
    EXPECT_EQ(edits[0].first, 5);
    EXPECT_EQ(edits[0].second, 0xAB);
    EXPECT_EQ(data[5], 38) << "the control never writes the data";
    EXPECT_TRUE(dump->hasFocus());
}

TEST_F(NavigationFixture, AddressEditSelectsTheTypedAddressAlsoWhenReadOnly) {
    // With offset 0x100 and 40 elements the addresses run from 0x100 to 0x127, and these become
    // the limits of the address editor.
    dump->SetAddressOffset(0x100, FALSE);
    dump->SetReadOnly(TRUE);
    Paint();
    DoubleClick(CellCentre(17, DUMP_AREA_COLUMN(DUMP_KIND_HEX)));
    EXPECT_EQ(dump->GetEditor(), nullptr) << "values are read-only";
    DoubleClick(CellCentre(16, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)));
    CPPNumEdit* edit = dump->GetEditor();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetWindowText(), "110") << "the row's first element, digits of the last address 0x127";
    EXPECT_EQ(edit->GetMin(), 0x100u);
    EXPECT_EQ(edit->GetMax(), 0x127u);
    edit->selectAll();
    // Address 0x126 less the offset 0x100 is element 0x26, or 38. It lies on the last line, so the
    // top moves to 16. Enter in an address edit selects and sends no value notice.
    QTest::keyClicks(edit, "126");
    Key(Qt::Key_Return);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_EQ(Selection(), 0x26);
    EXPECT_EQ(dump->GetTopIndex(), 16);
    EXPECT_TRUE(host.Codes(DUMPN_VALUE_EDITED).empty());
    // An address below the offset is out of range: Enter is swallowed, Escape cancels.
    DoubleClick(CellCentre(32, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)));
    ASSERT_NE(dump->GetEditor(), nullptr);
    dump->GetEditor()->selectAll();
    // The text is read as hex, so 99 is 0x99 and below the minimum 0x100. The editor stays open
    // and marked invalid, and the selection does not move.
    QTest::keyClicks(dump->GetEditor(), "99");
    Key(Qt::Key_Return);
    ASSERT_NE(dump->GetEditor(), nullptr);
    EXPECT_FALSE(dump->GetEditor()->IsValid());
    Key(Qt::Key_Escape);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_EQ(Selection(), 0x26);
}

// Tab and Shift+Tab step through the shown data columns only and wrap round at both ends; the info
// bar's fields, also shown, are not visited. Ctrl+Right keeps the column and goes to the next
// element instead, from 3 to 4.
TEST_F(NavigationFixture, EnterTabAndShiftTabWalkTheShownAreas) {
    dump->SetStyles(kPlainColumns | DUMP_COL_DEC | DUMP_BAR_HEX | DUMP_BAR_DEC, FALSE);
    dump->setGeometry(0, 0, 700, 80);
    dump->SetData(40, data.data(), nullptr, FALSE);
    Paint();
    dump->SetSelection(3, -1, FALSE);
    dump->setFocus();
    Key(Qt::Key_Return);
    ASSERT_NE(dump->GetEditor(), nullptr);
    EXPECT_EQ(dump->GetEditedArea(), DUMP_AREA_COLUMN(DUMP_KIND_HEX));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int area;
    } steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, DUMP_AREA_COLUMN(DUMP_KIND_DEC)},
        {Qt::Key_Tab, Qt::NoModifier, DUMP_AREA_COLUMN(DUMP_KIND_ASCII)},
        {Qt::Key_Tab, Qt::NoModifier, DUMP_AREA_COLUMN(DUMP_KIND_HEX)},
        {Qt::Key_Backtab, Qt::ShiftModifier, DUMP_AREA_COLUMN(DUMP_KIND_ASCII)},
        {Qt::Key_Backtab, Qt::ShiftModifier, DUMP_AREA_COLUMN(DUMP_KIND_DEC)},
        {Qt::Key_Right, Qt::ControlModifier, DUMP_AREA_COLUMN(DUMP_KIND_DEC)},
    };
    for (const Step& s : steps) {
        Key(s.key, s.modifiers);
        ASSERT_NE(dump->GetEditor(), nullptr) << s.key;
        EXPECT_EQ(dump->GetEditedArea(), s.area) << s.key;
        // Each move places the editor over the new cell, so its geometry is checked at every step
        // and not just its area.
        EXPECT_TRUE(CRect(dump->GetEditor()->geometry()) == dump->GetCellRect(dump->GetEditedIndex(), s.area));
    }
    EXPECT_EQ(Selection(), 4) << "Ctrl+Right moved on";
    // The editor's colours follow the control's.
    dump->SetColor(DUMP_CLR_EDIT_BACK, RGB(1, 2, 3));
    EXPECT_EQ(dump->GetEditor()->GetColor(1), RGB(1, 2, 3));
    EXPECT_EQ(dump->GetEditor()->GetWindowText(), "31") << "element 4 in decimal";
    // A changed value commits on a move; an out-of-range one swallows moves and Enter.
    dump->GetEditor()->selectAll();
    // 200 fits in a byte, so Down first reports it for element 4 and then moves the edit to
    // element 14, one line of ten further.
    QTest::keyClicks(dump->GetEditor(), "200");
    Key(Qt::Key_Down);
    auto edits = host.Codes(DUMPN_VALUE_EDITED);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, 4);
    EXPECT_EQ(edits[0].second, 200);
    EXPECT_EQ(Selection(), 14) << "ten per line";
    ASSERT_NE(dump->GetEditor(), nullptr);
    dump->GetEditor()->selectAll();
    // 300 is above the 255 a byte can hold. None of the three keys may move, close or commit the
    // edit; only Escape ends it, and the notice count stays at 1.
    QTest::keyClicks(dump->GetEditor(), "300");
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Return, Qt::Key_Tab}) Key(key);
    ASSERT_NE(dump->GetEditor(), nullptr);
    EXPECT_EQ(Selection(), 14);
    EXPECT_EQ(dump->GetEditedArea(), DUMP_AREA_COLUMN(DUMP_KIND_DEC));
    Key(Qt::Key_Escape);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_EQ(host.Codes(DUMPN_VALUE_EDITED).size(), 1u);
}

TEST_F(NavigationFixture, CtrlHotKeysOpenInfoBarFieldsAndSwallowHiddenOnes) {
    dump->SetStyles(kPlainColumns | DUMP_BAR_HEX | DUMP_BAR_DEC | DUMP_BAR_BIN | DUMP_BAR_ASCII, FALSE);
    dump->setGeometry(0, 0, 542, 80);
    dump->SetData(40, data.data(), nullptr, FALSE);
    Paint();
    dump->SetSelection(6, -1, FALSE);
    dump->setFocus();
    // A shortcut of the window on the same keys does not take them from the control or its editor.
    int shortcutsRun = 0;
    // Qt offers a key to the focused widget before it runs a window shortcut. The counter must
    // stay at 0 even for Ctrl+O, whose field is hidden: the control takes that key too and does
    // nothing with it.
    QAction shortcut(&host);
    shortcut.setShortcuts({QKeySequence("Ctrl+H"), QKeySequence("Ctrl+O"), QKeySequence("Ctrl+D")});
    QObject::connect(&shortcut, &QAction::triggered, [&] { ++shortcutsRun; });
    host.addAction(&shortcut);
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dump->GetEditor(), nullptr) << "no octal field";
    struct Step {
        Qt::Key key;
        int area;
        int format;
    } steps[] = {
        {Qt::Key_H, DUMP_AREA_BAR(DUMP_KIND_HEX), PPNUM_FORMAT_HEX},
        {Qt::Key_D, DUMP_AREA_BAR(DUMP_KIND_DEC), PPNUM_FORMAT_DEC},
        {Qt::Key_B, DUMP_AREA_BAR(DUMP_KIND_BIN), PPNUM_FORMAT_BIN},
        {Qt::Key_O, DUMP_AREA_BAR(DUMP_KIND_BIN), PPNUM_FORMAT_BIN},  // hidden: the edit stays
        {Qt::Key_A, DUMP_AREA_BAR(DUMP_KIND_ASCII), PPNUM_FORMAT_CHAR},
    };
    for (const Step& s : steps) {
        Key(s.key, Qt::ControlModifier);
        ASSERT_NE(dump->GetEditor(), nullptr) << s.key;
        EXPECT_EQ(dump->GetEditedArea(), s.area) << s.key;
        EXPECT_EQ(dump->GetEditor()->GetFormat(), s.format) << s.key;
        EXPECT_EQ(dump->GetEditedIndex(), 6);
        // The bar's area code is one more than the field's kind, so taking 1 away gives the index
        // GetInfoFieldRect expects.
        EXPECT_TRUE(CRect(dump->GetEditor()->geometry()) == dump->GetInfoFieldRect(s.area - 1));
    }
    Key(Qt::Key_Escape);
    EXPECT_EQ(dump->GetEditor(), nullptr);
    EXPECT_EQ(shortcutsRun, 0);
    // A double click on a field edits the selected element there.
    DoubleClick(CellCentre(-1, DUMP_AREA_BAR(DUMP_KIND_DEC)));
    ASSERT_NE(dump->GetEditor(), nullptr);
    EXPECT_EQ(dump->GetEditedArea(), DUMP_AREA_BAR(DUMP_KIND_DEC));
    EXPECT_EQ(dump->GetEditedIndex(), 6);
    EXPECT_EQ(dump->GetEditor()->GetWindowText(), "45");
    Key(Qt::Key_Escape);
    // Read-only: the hot keys open nothing.
    dump->SetReadOnly(TRUE);
    dump->setFocus();
    Key(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(dump->GetEditor(), nullptr);
}

// In word mode the six bytes form the elements 0x1234, 0xABCD and 0x0041. A number after the
// percent sign counts bytes; without it the element size is used. A plus sign reads the high byte
// first and a minus sign the low byte first, whatever the style says. Tabs fill with spaces to the
// next multiple of four in the current line, so four characters go on to column 8 and five get
// three spaces.
TEST_F(NavigationFixture, TooltipFormatsAndTheDataCellsThatShowThem) {
    data = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x41};
    dump->SetStyles(kPlainColumns | DUMP_WORD, FALSE);
    dump->SetData(int(data.size()), data.data(), nullptr, FALSE);
    Paint();
    struct Case {
        const char* format;
        DWORD order;
        int index;
        const char* text;
    } cases[] = {
        {"%+2H%t%D", 0, 0, "1234    4660"},
        {"%+2H%t%D", DUMP_LITTLE_ENDIAN, 0, "1234    13330"},
        {"%-H %H", 0, 1, "CDAB ABCD"},
        {"%R|%1R|%3R", 0, 2, "0002|02|000002"},
        {"ab%n%tX%n12345%tY", 0, 0, "ab\r\n    X\r\n12345   Y"},
        {"100%% %x %", 0, 0, "100% x "},
        {"%4H", 0, 1, "ABCD0041"},
        {"%4H", 0, 2, "0041"},  // two of the four bytes lie past the data
        {"%2A|%B", 0, 2, "A|00000000-01000001"},
        {"%2O|%D", 0, 1, "125715|43981"},
    };
    for (const Case& c : cases) {
        // Sets or clears the byte order for every row, so that no row inherits it from the one
        // before. With the low byte first, element 0 reads 0x3412, which is 13330.
        dump->ModifyStyles(c.order, DUMP_LITTLE_ENDIAN, FALSE);
        dump->SetTooltipText(c.format);
        // An unknown letter is kept without its percent sign, and a single percent sign at the end
        // disappears, as in the row with 100%%.
        EXPECT_EQ(dump->FormatTooltip(c.index).toStdString(), c.text) << c.format;
    }
    // The tooltip follows the hovered data cell: prepared inactive, activated by the next move.
    Paint();
    dump->SetTooltipText("%H");
    CToolTipCtrl* tip = dump->GetTooltip();
    QPoint cell = CellCentre(1, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
    MoveTo(cell);
    EXPECT_EQ(tip->GetText(1), "ABCD");
    EXPECT_FALSE(tip->IsActive());
    // One pixel further within the same cell is enough: the first move only sets the text, and the
    // second one activates the tip.
    MoveTo(cell + QPoint(1, 0));
    EXPECT_TRUE(tip->IsActive());
    MoveTo(CellCentre(0, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)));
    EXPECT_EQ(tip->GetText(1), "") << "the address column has no tip";
    EXPECT_FALSE(tip->IsActive());
    // An empty format: no tip at all.
    dump->SetTooltipText("");
    MoveTo(cell);
    MoveTo(cell + QPoint(1, 0));
    EXPECT_EQ(dump->FormatTooltip(1), "");
}

TEST_F(NavigationFixture, ContextMenuNotifiesThenPostsTheChosenCommand) {
    RegisterMenuResource(4711, {{"Dump", {{5001, "&Copy"}, {0, ""}, {5002, "&Fill"}}}});
    ASSERT_TRUE(dump->SetContextMenu(4711));
    EXPECT_FALSE(dump->SetContextMenu(4712)) << "no such menu";
    // Sets the valid menu again after the refused one, so the rest does not depend on what a
    // failed call leaves behind.
    ASSERT_TRUE(dump->SetContextMenu(4711));
    QMenu* popup = GetSubMenu(dump->GetContextMenu(), 0);
    ASSERT_NE(popup, nullptr);
    // Over the address column: neither notice nor menu.
    QPoint address = CellCentre(16, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS));
    MoveTo(address);
    Press(address, Qt::RightButton);
    EXPECT_TRUE(host.Codes(DUMPN_CONTEXT_MENU).empty());

    QPoint cell = CellCentre(19, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
    MoveTo(cell);
    // The timer is started before the press, so that its keys can arrive while the press is still
    // showing the menu. Up with nothing highlighted goes to the last entry, Fill, and Return
    // chooses it.
    QTimer::singleShot(50, [] {
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!open) return;
        QTest::keyClick(open, Qt::Key_Up);
        QTest::keyClick(open, Qt::Key_Return);
    });
    Press(cell, Qt::RightButton);
    auto menus = host.Codes(DUMPN_CONTEXT_MENU);
    ASSERT_EQ(menus.size(), 1u);
    // The notice passes the popup that is about to open, the area and the element, in that order.
    EXPECT_EQ(menus[0].first, reinterpret_cast<long long>(popup));
    EXPECT_EQ(menus[0].second, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
    EXPECT_EQ(menus[0].third, 19);
    // The chosen command is posted, not sent, so it arrives only once events are processed; the
    // wait ends after two seconds at most.
    guitest::PumpUntil([&] { return !host.commands.empty(); }, 2000);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0], 5002u);
}

// The control is constructed but never given a window. Setters must then be harmless: the four
// bytes are not counted, and SetColor and SetContextMenu report 0 and failure.
TEST(DumpWithoutWindow, SettersAndDestructorTouchNothing) {
    CPPDumpCtrl dump;
    BYTE bytes[4] = {1, 2, 3, 4};
    dump.SetData(4, bytes);
    dump.SetSelection(2);
    dump.SetTooltipText("%H");
    EXPECT_EQ(dump.SetColor(DUMP_CLR_TEXT, RGB(1, 2, 3)), 0u);
    EXPECT_EQ(dump.GetCount(), 0);
    EXPECT_FALSE(dump.SetContextMenu(1));
}

}  // namespace
