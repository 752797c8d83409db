// The in-place cell editors and the sort header: what each way of ending an edit reports to the
// parent, the combo's start text and selection rules, a show while open keeping the window, the
// valid-character filter on typing and pasting, and the sort arrow and pressed look in pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include <vector>

#include "controls/ListCtrlCellEx.h"
#include "gui_support.h"
#include "platform/qt/Beep.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// The list the editors open over: takes the focus and records the end notifications.
class FakeList : public QWidget, public CMessageTarget, public CWindowStyle {
public:
    // One record for each LVN_ENDLABELEDIT received. The text is copied into a QString, so it
    // stays readable after the notification's buffer is gone.
    struct End {
        int row, column;
        QString text;
        UINT_PTR idFrom;
        bool fromSelf;
    };
    std::vector<End> ends;
    FakeList() : CWindowStyle(0) { setFocusPolicy(Qt::StrongFocus); }
    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM lParam) override {
        // The cast alone reads nothing. The header is looked at only once the message is known to
        // be WM_NOTIFY, because && stops before it otherwise.
        auto* info = reinterpret_cast<LV_DISPINFO*>(lParam);
        if (message == WM_NOTIFY && info->hdr.code == UINT(LVN_ENDLABELEDIT))
            ends.push_back({info->item.iItem, info->item.iSubItem, QString::fromLocal8Bit(info->item.pszText),
                            info->hdr.idFrom, info->hdr.hwndFrom == this});
        return 0;
    }
};

// Members are destroyed in reverse order, so list and elsewhere detach from host before it goes.
// Declared the other way round, host would try to delete children that are not on the heap.
struct EditorFixture {
    WidgetHost host{QSize(300, 200)};
    FakeList list;
    QLineEdit elsewhere;
    EditorFixture() {
        list.setParent(&host);
        list.setGeometry(0, 0, 300, 150);
        elsewhere.setParent(&host);
        elsewhere.setGeometry(0, 160, 100, 24);
        // Shown last because a child added to an already visible widget stays hidden until it is
        // shown itself.
        host.ShowActive();
    }
    // This body runs before the members are destroyed, so the shared editors go while the list
    // they reported to still exists. It also keeps a remembered start text from reaching the next
    // fixture.
    ~EditorFixture() {
        CListCtrlExInPlaceCombo::DeleteInstance();
        CListCtrlExInPlaceEdit::DeleteInstance();
    }
    // Ends the edit and waits for the window to close itself.
    void Finish(QWidget* editor, const char* how) {
        // Keys go to whatever holds the focus, so one helper serves both editors, but the editor
        // must have the focus by now. Any other word for how means a click outside.
        if (QString(how) == "escape") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (QString(how) == "enter") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else QTest::mouseClick(&elsewhere, Qt::LeftButton), elsewhere.setFocus();
        // A timeout is not reported here; it shows up in the caller's own checks.
        guitest::PumpUntil([editor] { return !editor->isVisible(); }, 2000);
    }
    // Id 77 and column 2 here, against 78 and 3 in ShowCombo, let a test tell which editor sent a
    // report.
    CListCtrlExInPlaceEdit* ShowEdit(const QString& text, const QString& valid = "", int row = 1) {
        auto* edit = CListCtrlExInPlaceEdit::GetInstance();
        EXPECT_TRUE(edit->ShowEditCtrl(0, CRect(10, 20, 110, 40), &list, 77, row, 2, valid, text));
        guitest::PumpUntil([edit] { return edit->hasFocus(); }, 2000);
        return edit;
    }
    CListCtrlExInPlaceCombo* ShowCombo(const QString& text, int index, int row = 1) {
        // Static because the combo gets the address of the vector, which must stay valid for as
        // long as the editor may use it.
        static const std::vector<QString> entries = {"Alpha", "Beta", "Gamma"};
        auto* combo = CListCtrlExInPlaceCombo::GetInstance();
        EXPECT_TRUE(combo->ShowComboCtrl(0, CRect(10, 20, 150, 44), &list, 78, row, 3, &entries, text, index));
        guitest::PumpUntil([combo] { return combo->hasFocus(); }, 2000);
        return combo;
    }
};

// Escape gives back the start text and the other two ways give the typed text. The edit begins
// with "5" and typing "12" yields "12", not "512", so its text must be selected on opening. The
// combo begins with entry 1, "Beta".
TEST(CellEditors, EndingAnEditReportsTheStartOrTheTypedText) {
    struct Case {
        bool combo;
        const char* how;
        const char* expected;
    } cases[] = {
        {false, "escape", "5"}, {false, "enter", "12"}, {false, "click", "12"},
        {true, "escape", "Beta"}, {true, "enter", "12"}, {true, "click", "12"},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        QWidget* editor = c.combo ? static_cast<QWidget*>(f.ShowCombo("", 1)) : f.ShowEdit("5");
        // Selects the start text explicitly, so that typing replaces "Beta" instead of adding to
        // it.
        if (c.combo) static_cast<QComboBox*>(editor)->lineEdit()->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), "12");
        f.Finish(editor, c.how);
        // Exactly one report: closing the editor also takes its focus away, and that must not send
        // a second one. The assertion stops the test before ends[0] is read from an empty vector.
        ASSERT_EQ(f.list.ends.size(), 1u) << c.combo << c.how;
        const FakeList::End& end = f.list.ends[0];
        EXPECT_EQ(end.text, c.expected) << c.combo << c.how;
        EXPECT_EQ(end.row, 1);
        EXPECT_EQ(end.column, c.combo ? 3 : 2);
        EXPECT_EQ(end.idFrom, c.combo ? 78u : 77u);
        EXPECT_TRUE(end.fromSelf) << "sent as if the list raised it";
        EXPECT_FALSE(editor->isVisible());
    }
}

TEST(CellEditors, ComboStartTextAndSelectionRules) {
    EditorFixture f;
    // A choice from the drop-down list reports at once.
    CListCtrlExInPlaceCombo* combo = f.ShowCombo("Alpha", -1);
    EXPECT_EQ(combo->currentText(), "Alpha");
    combo->showPopup();
    guitest::PumpEvents();
    EXPECT_TRUE(f.list.ends.empty()) << "opening the list ends nothing";
    QAbstractItemView* view = combo->view();
    // The highlight starts on Alpha, so two steps down reach Gamma.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    guitest::PumpUntil([&] { return !f.list.ends.empty(); }, 2000);
    ASSERT_EQ(f.list.ends.size(), 1u);
    EXPECT_EQ(f.list.ends.back().text, "Gamma");
    // The report can arrive before the window is gone. Waiting here makes the next ShowCombo open
    // a window instead of meeting the old one.
    guitest::PumpUntil([combo] { return !combo->HasWindow(); }, 2000);

    // Index -1 with an empty text keeps the earlier show's start text.
    combo = f.ShowCombo("", -1);
    f.Finish(combo, "escape");
    // Not "Gamma": choosing an entry does not replace the remembered start text.
    EXPECT_EQ(f.list.ends.back().text, "Alpha");
    // An index equal to the count selects by text (case-insensitive prefix).
    combo = f.ShowCombo("gam", 3);
    EXPECT_EQ(combo->currentText(), "Gamma");
    f.Finish(combo, "enter");
    EXPECT_EQ(f.list.ends.back().text, "Gamma");
}

// A second show leaves the rectangle and the visible text alone but replaces the cell and the
// start text that the end of the edit will report.
TEST(CellEditors, ShowWhileOpenKeepsTheWindowButTakesTheNewCell) {
    EditorFixture f;
    CListCtrlExInPlaceEdit* edit = f.ShowEdit("5", "", 1);
    QTest::keyClicks(edit, "7");
    // Succeeds although no new window is opened.
    EXPECT_TRUE(edit->ShowEditCtrl(0, CRect(0, 0, 50, 20), &f.list, 77, 4, 2, "", "9"));
    EXPECT_EQ(edit->GetWindowText(), "7");
    EXPECT_EQ(edit->geometry(), QRect(10, 20, 100, 20));
    f.Finish(edit, "escape");
    ASSERT_EQ(f.list.ends.size(), 1u);
    EXPECT_EQ(f.list.ends[0].row, 4);
    // "9" was never displayed; Escape reports the start text of the latest show.
    EXPECT_EQ(f.list.ends[0].text, "9");
    // The object outlives its window; the next show opens it again.
    EXPECT_EQ(CListCtrlExInPlaceEdit::GetInstance(), edit);
    EXPECT_FALSE(edit->HasWindow());
}

TEST(CellEditors, ValidCharactersFilterTypingAndPasting) {
    EditorFixture f;
    int beeps = 0;
    // The comparison adds 1 for the exclamation beep and 0 for other types. The handler refers to
    // the local counter, so it has to be replaced before this test returns.
    BeepHandler previous = SetBeepHandler([&](UINT type) { beeps += type == MB_ICONEXCLAMATION; });
    CListCtrlExInPlaceEdit* edit = f.ShowEdit("", "0123456789");
    QTest::keyClicks(edit, "1a2");
    EXPECT_EQ(edit->GetWindowText(), "12");
    EXPECT_EQ(beeps, 1);
    // Backspace and the Ctrl shortcuts below work although they are not among the valid
    // characters.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->GetWindowText(), "1");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "1");
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->GetWindowText(), "");
    QApplication::clipboard()->setText("34");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->GetWindowText(), "34");
    // A paste is judged as a whole: the valid 5 is dropped together with the b. Typing "1a2" above
    // lost only the a.
    QApplication::clipboard()->setText("5b");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->GetWindowText(), "34") << "a paste with a letter inserts nothing";
    EXPECT_EQ(beeps, 1) << "silently";
    // Closes the window so that the next show opens with its own, empty set of valid characters.
    f.Finish(edit, "enter");
    // Without valid characters everything passes.
    edit = f.ShowEdit("");
    QTest::keyClicks(edit, "x1");
    QApplication::clipboard()->setText("y2");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->GetWindowText(), "x1y2");
    EXPECT_EQ(beeps, 1);
    SetBeepHandler(previous);
}

TEST(SortHead, ArrowOnTheSortColumnAndThePressedShiftOnlyForExactlySelected) {
    QStandardItemModel model(0, 3);
    model.setHorizontalHeaderLabels({"Name", "Size", "Type"});
    CListCtrlExSortHead header;
    header.setModel(&model);
    header.resize(300, 20);
    for (int c = 0; c < 3; ++c) header.resizeSection(c, 100);
    // Paints one header item straight into an image of its own, at the same place for each column.
    // The black fill makes it possible to tell what DrawItem painted.
    auto draw = [&](int column, UINT state) {
        QImage image(100, 20, QImage::Format_RGB32);
        image.fill(Qt::black);
        CImageDC dc(&image);
        DRAWITEMSTRUCT item{};
        item.itemState = state;
        item.hDC = &dc;
        item.rcItem = CRect(0, 0, 100, 20);
        item.itemID = UINT(column);
        header.DrawItem(&item);
        return image;
    };
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    header.SetSortImage(1, FALSE);
    QImage up = draw(1, 0);
    header.SetSortImage(1, TRUE);
    QImage down = draw(1, 0);
    // The right 40 pixels of the 100 wide item, where the arrow is expected.
    QRect arrowArea(60, 0, 40, 20);
    for (const QImage* image : {&up, &down}) {
        EXPECT_GT(CountColour(*image, arrowArea, light), 3);
        EXPECT_GT(CountColour(*image, arrowArea, dark), 3);
    }
    EXPECT_NE(up, down);
    // Up: lit base at the bottom; down: dark edge along the top.
    int upBottomLight = 0, downTopDark = 0;
    for (int y = 10; y < 20; ++y) upBottomLight += CountColour(up, QRect(60, y, 40, 1), light);
    for (int y = 0; y < 10; ++y) downTopDark += CountColour(down, QRect(60, y, 40, 1), dark);
    EXPECT_GT(upBottomLight, 2);
    EXPECT_GT(downTopDark, 2);
    // The earlier sort column keeps drawing its title, without an arrow.
    header.SetSortImage(2, FALSE);
    QImage former = draw(1, 0);
    EXPECT_EQ(CountColour(former, arrowArea, light) + CountColour(former, arrowArea, dark), 0);
    EXPECT_GT(CountColour(former, QRect(0, 0, 60, 20), GetSysColor(COLOR_BTNFACE)), 0);
    // Pressed: exactly ODS_SELECTED shifts the title; with another bit it does not.
    QImage plain = draw(0, 0), pressed = draw(0, ODS_SELECTED), focused = draw(0, ODS_SELECTED | ODS_FOCUS);
    EXPECT_NE(plain, pressed);
    EXPECT_EQ(plain, focused);
    guitest::SaveScreenshot(up, "sort_head_up");
    guitest::SaveScreenshot(down, "sort_head_down");
}

}  // namespace
