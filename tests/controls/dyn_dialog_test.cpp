// Run-time dialogs on screen (offscreen): every type code's control at its rectangle converted from
// dialog units, the exchange of each kind of value in both directions, OK and "Annuleren", commands
// passed on to the parent, a control that cannot be made, the caller's control objects, a screenshot.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "controls/DynDialogEx.h"
#include "controls/QuickList.h"
#include "gui_support.h"
#include "platform/qt/Button.h"
#include "platform/qt/Edit.h"
#include "platform/qt/Static.h"
#include "support/support.h"

namespace {

// Builds dialogs from run-time item lists, shows them with real widgets and checks geometry, value
// exchange, commands, failures and ownership. Modal tests hand a callback to RunModal, which works
// the controls from inside the dialog's own event loop and has to close the dialog itself.
// Modeless tests call DoModal directly, which returns at once, and look at the open dialog from
// the test body. Controls are found by id while the dialog is open, and bound variables are
// compared after it has closed.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Runs the dialog modally with `during` called once it shows.
int RunModal(CDynDialogEx& dialog, const std::function<void()>& during) {
    // Queued before DoModal blocks, so it fires from the modal loop. The callback must end the
    // dialog by OK, cancel or Escape, or DoModal does not return.
    QTimer::singleShot(0, &dialog, during);
    return dialog.DoModal();
}

// The assertion returns from Click alone: a missing control fails the test without a null
// dereference, and the caller goes on.
void Click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    // Near the left edge, because a Qt check box or radio button reacts only over its indicator
    // and label, and the middle of a wide one may be blank.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
}

// Gives null both for an unknown id and for a control of another Qt class. CEdit, CStatic and
// CQuickList are reached by dynamic_cast instead.
template <class T>
T* Control(const CDynDialogEx& dialog, UINT id) {
    return qobject_cast<T*>(dialog.GetDlgItem(id));
}

// A parent that keeps the WM_COMMAND messages the dialog passes on, in order of arrival, and
// answers 0 to every message. The first of each pair is wParam, with the control id in the low
// word and the notification code in the high word; the second is lParam, the control.
class CommandSink : public QWidget, public CMessageTarget {
public:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) commands.push_back({wParam, lParam});
        return 0;
    }
    std::vector<std::pair<WPARAM, LPARAM>> commands;
};

TEST(DynDialogRender, DialogUnitsToPixels) {
    // Horizontal units are quarters of the base width and vertical ones eighths of the base
    // height: 10 * 8 / 4 = 20 and 16 * 16 / 8 = 32. Halves round away from zero, so -2 * 7 / 4 =
    // -3.5 becomes -4. A base of 4 x 8 changes nothing.
    const struct {
        CRect units;
        QSize base;
        CRect pixels;
    } cases[] = {
        {CRect(10, 16, 60, 30), QSize(8, 16), CRect(20, 32, 120, 60)},
        {CRect(1, 1, 3, 3), QSize(6, 13), CRect(2, 2, 5, 5)},  // 1.5, 1.625, 4.5 and 4.875 round up
        {CRect(-2, -8, 0, 0), QSize(7, 15), CRect(-4, -15, 0, 0)},
        {CRect(0, 0, 120, 35), QSize(4, 8), CRect(0, 0, 120, 35)},
    };
    for (const auto& c : cases) EXPECT_EQ(MapDialogRect(c.units, c.base), c.pixels) << c.units.left << "," << c.units.top;
}

TEST(DynDialogRender, EachTypeMakesItsControlAtTheConvertedRectangle) {
    // The class named is the Qt base to look for, tested with inherits(), so a wrapper derived
    // from it passes too. Buttons share type 128 and are told apart by style.
    const struct {
        UINT type;
        DWORD style;
        const char* qtClass;
    } cases[] = {
        {128, BS_PUSHBUTTON, "QPushButton"},   {128, BS_AUTOCHECKBOX, "QCheckBox"},
        {128, BS_AUTORADIOBUTTON, "QRadioButton"}, {128, BS_GROUPBOX, "QGroupBox"},
        {129, 0, "QPlainTextEdit"},            {130, 0, "QLabel"},
        {131, 0, "QListWidget"},               {132, SBS_VERT, "QScrollBar"},
        {133, CBS_DROPDOWNLIST, "QComboBox"},  {134, 0, "QSpinBox"},
        {135, 0, "QProgressBar"},              {136, 0, "QSlider"},
        {137, 0, "QKeySequenceEdit"},          {138, 0, "QTableView"},
        {139, 0, "QTreeWidget"},               {140, 0, "QTabBar"},
        {141, 0, "QLabel"},                    {142, 0, "QTextEdit"},
        {143, DTS_TIMEFORMAT, "QDateTimeEdit"}, {144, 0, "QCalendarWidget"},
        {145, 0, "QLineEdit"},                 {146, 0, "QComboBox"},
        {147, 0, "CListCtrl"},  // a CQuickList, checked below
    };
    testsupport::ScopedMessageBoxes boxes;
    CDynDialogEx dialog;
    dialog.SetWindowTitle("All types");
    // Modeless, so DoModal returns TRUE with the dialog still open and the checks below can run
    // without a callback.
    dialog.SetModeless(TRUE);
    std::vector<CRect> rects;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A grid of four columns, 60 units apart and 55 wide, with rows 30 apart and 25 high: i =
        // 5 gives (65, 35) to (120, 60). The 23 cases fill six rows and end at 180, above the
        // template controls at 190.
        rects.emplace_back(5 + int(i % 4) * 60, 5 + int(i / 4) * 30, 60 + int(i % 4) * 60, 30 + int(i / 4) * 30);
        dialog.AddDlgControl(WORD(cases[i].type), "c", kChild | cases[i].style, 0, &rects[i], nullptr, UINT(2000 + i));
    }
    // Template controls are made by the window from the template, by ordinal.
    const CRect templated(5, 190, 100, 204);
    dialog.AddTemplateControl("BUTTON", "In template", kChild, 0, &templated, 2100);
    const CRect hidden(110, 190, 200, 204);
    dialog.AddTemplateControl("EDIT", "", WS_CHILD, 0, &hidden, 2101);

    ASSERT_EQ(dialog.DoModal(), TRUE);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "All types");
    const QSize base = dialog.BaseUnits();
    // With a base of 4 x 8 pixels would equal units, and the geometry checks below could not tell
    // whether a conversion took place.
    ASSERT_GT(base.width(), 4);  // Arial at 15 points: larger than the unit itself
    CRect whole;
    // Read after DoModal, which has added the system buttons by then, so their row counts in the
    // expected size.
    dialog.GetDlgRect(&whole);
    EXPECT_EQ(dialog.size(), MapDialogRect(CRect(0, 0, whole.Width(), whole.Height()), base).ToQRect().size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].qtClass);
        QWidget* control = dialog.GetDlgItem(UINT(2000 + i));
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(cases[i].qtClass)) << control->metaObject()->className();
        EXPECT_EQ(control->parentWidget(), &dialog);
        EXPECT_EQ(control->geometry(), MapDialogRect(rects[i], base).ToQRect());
        EXPECT_TRUE(control->isVisible());
        // Made before the dialog font was known, given the dialog's own 15-pixel Arial afterwards.
        EXPECT_EQ(control->font(), dialog.GetDialogFont()->ToQFont());
    }
    // The table could name only CListCtrl for the last item, id 2022; the C++ type shows that it
    // is the derived list.
    EXPECT_TRUE(dynamic_cast<CQuickList*>(dialog.GetDlgItem(2000 + std::size(cases) - 1)));
    QWidget* inTemplate = dialog.GetDlgItem(2100);
    ASSERT_NE(inTemplate, nullptr);
    EXPECT_TRUE(inTemplate->inherits("QPushButton"));
    EXPECT_EQ(inTemplate->geometry(), MapDialogRect(templated, base).ToQRect());
    ASSERT_NE(dialog.GetDlgItem(2101), nullptr);
    EXPECT_FALSE(dialog.GetDlgItem(2101)->isVisible());  // no WS_VISIBLE
    EXPECT_TRUE(boxes.calls().empty());
    guitest::SaveScreenshot(guitest::Grab(&dialog), "dyn_dialog_all_types");

    Click(dialog.GetDlgItem(IDCANCEL));  // "Annuleren" ends a modeless dialog too
    EXPECT_FALSE(dialog.isVisible());
    // Closing takes the controls away, so a lookup by id finds nothing until the next showing.
    EXPECT_EQ(dialog.GetDlgItem(2000), nullptr);
}

// Start values bound to the controls. radio is a zero-based index within its group, so 1 means B;
// day has midnight as its time because a calendar yields only a date. The test later sets each
// value but the label to something else, so an exchange left out would show.
struct Values {
    int radio = 1, check = 1, scroll = 30, slider = 70;
    QString edit = "abc", label = "Label";
    QDateTime when = QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10));
    QDateTime day = QDateTime(QDate(2023, 7, 14), QTime(0, 0));
};

enum : UINT { kRadioA = 3001, kRadioB, kRadioC, kOtherGroup, kCheck, kEdit, kLabel, kScroll, kSlider, kWhen, kDay };

void AddValueControls(CDynDialogEx& dialog, Values& v) {
    // The variable belongs to the first button of the group, the one with WS_GROUP, and stands for
    // the whole group; B and C pass none.
    dialog.AddDlgControl(WORD(128), "A", kChild | WS_GROUP | BS_AUTORADIOBUTTON, 0, nullptr, &v.radio, kRadioA);
    dialog.AddDlgControl(WORD(128), "B", kChild | BS_AUTORADIOBUTTON, 0, nullptr, nullptr, kRadioB);
    dialog.AddDlgControl(WORD(128), "C", kChild | BS_AUTORADIOBUTTON, 0, nullptr, nullptr, kRadioC);
    // WS_GROUP starts a new group here, which ends the one of A, B and C. Without it a click on
    // this button would clear C.
    dialog.AddDlgControl(WORD(128), "Other", kChild | WS_GROUP | BS_AUTORADIOBUTTON, 0, nullptr, nullptr, kOtherGroup);
    dialog.AddDlgControl(WORD(128), "Check", kChild | BS_AUTOCHECKBOX, 0, nullptr, &v.check, kCheck);
    dialog.AddDlgControl(WORD(129), "", kChild, 0, nullptr, &v.edit, kEdit);
    dialog.AddDlgControl(WORD(130), "", kChild, 0, nullptr, &v.label, kLabel);
    dialog.AddDlgControl(WORD(132), "", kChild, 0, nullptr, &v.scroll, kScroll);
    dialog.AddDlgControl(WORD(136), "", kChild, 0, nullptr, &v.slider, kSlider);
    dialog.AddDlgControl(WORD(143), "", kChild, 0, nullptr, &v.when, kWhen);
    // An edit or label row without a rectangle is only 12 units high, too low for a month, so the
    // calendar gets 200 x 100 units to the right of the rows.
    const CRect calendar(130, 10, 330, 110);
    dialog.AddDlgControl(WORD(144), "", kChild, 0, &calendar, &v.day, kDay);
}

// Shows one dialog twice: the first time it is closed with OK, which writes the controls back to
// the variables, the second time with cancel, which must not.
TEST(DynDialogRender, ValuesGoInAndComeBackOnOkOnly) {
    Values v;
    CDynDialogEx dialog;
    AddValueControls(dialog, v);
    const QDateTime newWhen(QDate(2001, 9, 8), QTime(7, 6, 5));
    int result = RunModal(dialog, [&] {
        // Loaded into the controls.
        EXPECT_FALSE(Control<QAbstractButton>(dialog, kRadioA)->isChecked());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, kRadioB)->isChecked());
        EXPECT_FALSE(Control<QAbstractButton>(dialog, kRadioC)->isChecked());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, kCheck)->isChecked());
        EXPECT_EQ(dynamic_cast<CEdit*>(dialog.GetDlgItem(kEdit))->GetWindowText(), "abc");
        EXPECT_EQ(dynamic_cast<CStatic*>(dialog.GetDlgItem(kLabel))->GetWindowText(), "Label");
        EXPECT_EQ(Control<QScrollBar>(dialog, kScroll)->value(), 30);
        EXPECT_EQ(Control<QSlider>(dialog, kSlider)->value(), 70);
        EXPECT_EQ(Control<QDateTimeEdit>(dialog, kWhen)->dateTime(), v.when);
        EXPECT_EQ(Control<QCalendarWidget>(dialog, kDay)->selectedDate(), QDate(2023, 7, 14));
        // Changed by the user: a radio button of the first group clears the others of its group
        // only; the second group is apart.
        Click(dialog.GetDlgItem(kRadioC));
        Click(dialog.GetDlgItem(kOtherGroup));
        EXPECT_FALSE(Control<QAbstractButton>(dialog, kRadioB)->isChecked());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, kRadioC)->isChecked());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, kOtherGroup)->isChecked());
        // The box starts checked, so one click clears it and check comes back as 0.
        Click(dialog.GetDlgItem(kCheck));
        dynamic_cast<CEdit*>(dialog.GetDlgItem(kEdit))->SetWindowText("xyz");
        Control<QScrollBar>(dialog, kScroll)->setValue(55);
        Control<QSlider>(dialog, kSlider)->setValue(15);
        Control<QDateTimeEdit>(dialog, kWhen)->setDateTime(newWhen);
        Control<QCalendarWidget>(dialog, kDay)->setSelectedDate(QDate(2020, 1, 2));
        Click(dialog.GetDlgItem(IDOK));
    });
    EXPECT_EQ(result, IDOK);
    // C is the third button of its group, hence index 2. The click on the other group's button has
    // no variable and does not disturb this one.
    EXPECT_EQ(v.radio, 2);
    EXPECT_EQ(v.check, 0);
    EXPECT_EQ(v.edit, "xyz");
    EXPECT_EQ(v.label, "Label");
    EXPECT_EQ(v.scroll, 55);
    EXPECT_EQ(v.slider, 15);
    EXPECT_EQ(v.when, newWhen);
    // Only the date was chosen; the time comes back as midnight.
    EXPECT_EQ(v.day, QDateTime(QDate(2020, 1, 2), QTime(0, 0)));

    // A second showing loads the saved values, keeps one pair of system buttons, and "Annuleren"
    // leaves the variables alone.
    const size_t items = dialog.Items().size();
    result = RunModal(dialog, [&] {
        EXPECT_TRUE(Control<QAbstractButton>(dialog, kRadioC)->isChecked());
        EXPECT_FALSE(Control<QAbstractButton>(dialog, kCheck)->isChecked());
        // Looks through all child buttons rather than by id, since a pair left over from the first
        // showing would have the same id and a lookup could hide it.
        int okButtons = 0;
        for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
            okButtons += button->isVisible() && button->text() == "OK";
        EXPECT_EQ(okButtons, 1);
        Click(dialog.GetDlgItem(kRadioA));
        dynamic_cast<CEdit*>(dialog.GetDlgItem(kEdit))->SetWindowText("thrown away");
        Control<QSlider>(dialog, kSlider)->setValue(99);
        Click(dialog.GetDlgItem(IDCANCEL));
    });
    EXPECT_EQ(result, IDCANCEL);
    // The system buttons became items in the first showing; an equal count means that the second
    // did not append another pair.
    EXPECT_EQ(dialog.Items().size(), items);
    EXPECT_EQ(v.radio, 2);
    EXPECT_EQ(v.edit, "xyz");
    EXPECT_EQ(v.slider, 15);
}

// Clicks on controls other than the system buttons go to the parent as WM_COMMAND and leave the
// dialog open; Escape ends it like the cancel button, without a command to the parent.
TEST(DynDialogRender, OtherCommandsReachTheParentAndEscapeCancels) {
    CommandSink parent;
    CDynDialogEx dialog(&parent);
    const UINT apply = dialog.AddDlgControl(WORD(128), "Apply", kChild, 0, nullptr, nullptr, 1500);
    // In Windows a static control reports clicks only with SS_NOTIFY, so the label needs the style
    // to send a command.
    const UINT link = dialog.AddDlgControl(WORD(130), "Link", kChild | SS_NOTIFY, 0, nullptr, nullptr, 1501);
    const int result = RunModal(dialog, [&] {
        Click(dialog.GetDlgItem(apply));
        Click(dialog.GetDlgItem(link));
        EXPECT_TRUE(dialog.isVisible());
        // Asserted before the elements are read, since indexing past the end of the vector would
        // be undefined.
        ASSERT_EQ(parent.commands.size(), 2u);
        EXPECT_EQ(parent.commands[0].first, WPARAM(1500));  // BN_CLICKED is 0
        EXPECT_EQ(parent.commands[0].second, LPARAM(dialog.GetDlgItem(apply)));
        EXPECT_EQ(parent.commands[1].first, WPARAM(1501 | (STN_CLICKED << 16)));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(parent.commands.size(), 2u);  // OK and cancel stay with the dialog
}

TEST(DynDialogRender, ControlsThatCannotBeMadeAreReportedAndTheDialogGoesOn) {
    testsupport::ScopedMessageBoxes boxes;
    CDynDialogEx dialog;
    // Bound to a list box below, though it is no control object; it must still be 0 after OK,
    // which shows that the exchange did not write to it.
    int notAControl = 0;
    QString text = "still here";
    // This name matches no entry of the class table, so its type is 0 and there is no control to
    // make.
    dialog.AddDlgControl(QString("Shell.Explorer.2"), "", kChild, 0, nullptr, nullptr, 4001);
    // A list box exchanges its control object; an int cannot be one.
    dialog.AddDlgControl(WORD(131), "", kChild, 0, nullptr, &notAControl, 4002);
    dialog.AddDlgControl(WORD(129), "", kChild, 0, nullptr, &text, 4003);
    const int result = RunModal(dialog, [&] {
        ASSERT_NE(dialog.GetDlgItem(4003), nullptr);
        EXPECT_TRUE(dialog.GetDlgItem(4003)->isVisible());
        EXPECT_EQ(dialog.GetDlgItem(4001), nullptr);
        EXPECT_EQ(dialog.GetDlgItem(4002), nullptr);
        Click(dialog.GetDlgItem(IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(text, "still here");
    EXPECT_EQ(notAControl, 0);
    // Two controls fail but three boxes appear: one about creation, then one about SetWindowPos
    // for each missing control. The list box was added by type code 131 and is still reported
    // under its class name.
    ASSERT_EQ(boxes.calls().size(), 3u);
    EXPECT_EQ(boxes.calls()[0].text, "Failed to create DlgItem.");
    EXPECT_EQ(boxes.calls()[1].text, "Failed SetWindowPos for control Shell.Explorer.2.");
    EXPECT_EQ(boxes.calls()[2].text, "Failed SetWindowPos for control LISTBOX.");
    for (const auto& call : boxes.calls()) {
        EXPECT_EQ(call.caption, "");
        EXPECT_EQ(call.type, UINT(MB_OK));
    }
}

// The caller may bind its own control object instead of a value: the dialog then uses that object
// as the window and lets go of it on closing.
TEST(DynDialogRender, CallersControlObjectsBecomeTheWindowsAndAreHandedBack) {
    // Declared outside the inner block so that both objects outlive the dialog, which is destroyed
    // at the end of it.
    CQuickList list;
    CButton button;
    {
        CDynDialogEx dialog;
        dialog.SetModeless(TRUE);
        const CRect place(10, 10, 200, 80);
        dialog.AddDlgControl(QString("CQuickList"), "", kChild | LVS_REPORT, 0, &place, &list, 5001);
        dialog.AddDlgControl(WORD(128), "Push", kChild, 0, nullptr, &button, 5002);
        // The second round shows that objects handed back once can be taken up again, with the
        // same ids and geometry.
        for (int showing = 0; showing < 2; ++showing) {
            SCOPED_TRACE(showing);
            ASSERT_EQ(dialog.DoModal(), TRUE);
            EXPECT_EQ(dialog.GetDlgItem(5001), &list);
            EXPECT_EQ(list.parentWidget(), &dialog);
            EXPECT_EQ(list.GetDlgCtrlID(), 5001u);
            EXPECT_EQ(list.geometry(), dialog.MapDialogRect(place).ToQRect());
            EXPECT_EQ(list.font(), dialog.GetDialogFont()->ToQFont());  // data controls too
            EXPECT_EQ(button.text(), "Push");
            EXPECT_EQ(button.GetDlgCtrlID(), 5002u);
            // The two controls added above plus OK and cancel, in the second round as well as in
            // the first.
            EXPECT_EQ(dialog.Items().size(), 4u);
            Click(dialog.GetDlgItem(IDOK));  // modeless: closes without ending a loop
            EXPECT_FALSE(dialog.isVisible());
            // The objects must have no parent before the dialog is destroyed: Qt deletes a
            // widget's children with it, and these two live on the stack.
            EXPECT_EQ(list.parentWidget(), nullptr);
            EXPECT_EQ(button.parentWidget(), nullptr);
        }
    }
    // The dialog is gone; the caller's objects live on.
    EXPECT_EQ(list.GetDlgCtrlID(), 5001u);
    // The caption set through the dialog stays with the button after the dialog has been
    // destroyed.
    EXPECT_EQ(button.text(), "Push");
}

TEST(DynDialogRender, Screenshot) {
    CDynDialogEx dialog;
    dialog.SetWindowTitle("Run-time dialog");
    Values v;
    // No ids are given here, so the controls get automatic ones; the test never looks them up.
    dialog.AddDlgControl(WORD(130), "Volume label:", kChild, 0);
    dialog.AddDlgControl(WORD(129), "", kChild | WS_TABSTOP, 0, nullptr, &v.edit);
    dialog.AddDlgControl(WORD(128), "Quick format", kChild | BS_AUTOCHECKBOX, 0, nullptr, &v.check);
    // Starts a group of two with the button after it. The bound radio value is 1, so that second
    // button, FAT32, appears selected.
    dialog.AddDlgControl(WORD(128), "NTFS", kChild | WS_GROUP | BS_AUTORADIOBUTTON, 0, nullptr, &v.radio);
    dialog.AddDlgControl(WORD(128), "FAT32", kChild | BS_AUTORADIOBUTTON, 0);
    dialog.AddDlgControl(WORD(136), "", kChild, 0, nullptr, &v.slider);
    dialog.AddDlgControl(WORD(135), "", kChild, 0);
    dialog.AddDlgControl(WORD(143), "", kChild, 0, nullptr, &v.when);
    QImage shot;
    RunModal(dialog, [&] {
        // Grabbed before OK is clicked, while the controls still exist; the image is kept outside
        // the callback for the checks after closing.
        shot = guitest::Grab(&dialog);
        Click(dialog.GetDlgItem(IDOK));
    });
    EXPECT_EQ(shot.size(), dialog.size());
    guitest::SaveScreenshot(shot, "dyn_dialog");
}

}  // namespace
