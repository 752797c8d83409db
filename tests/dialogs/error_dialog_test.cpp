// The error dialog opened on an error report, as a caller would: the report text built from the
// title, the description and the layer's text for the device error, the log box shown only with
// a log, and a window that Enter and Esc do not end, whose report box takes no key or click and
// whose log box scrolls.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "base/ProcessServices.h"
#include "dialogs/DLGError.h"
#include "gui_support.h"

namespace {

// One error report as a caller would leave it. Code 0 stands for no device error, and an empty log
// for no log box.
struct Report {
    std::string title, description;
    uint32_t code;
    std::string log;
};

// The dialog takes no arguments: what it shows comes from these four globals. All four are written
// on every call, so nothing from an earlier report lingers in the next one.
void Publish(const Report& report) {
    g_strErrorTitle = report.title;
    g_strErrorDescription = report.description;
    g_dwLastError = report.code;
    g_strEngineLog = report.log;
}

// DoModal blocks until the dialog ends, so the timer has to be armed first; `act` then runs inside
// the modal loop and must itself end the dialog, by a click on OK or by close().
int RunDialog(CDLGError& dialog, const std::function<void()>& act) {
    QTimer::singleShot(20, &dialog, act);
    return dialog.DoModal();
}

// The edit shows the text with its line ends as the edit keeps them.
QString ShownText(const std::string& text) { return QString::fromStdString(text).remove('\r'); }

class ErrorDialog : public ::testing::Test {
protected:
    // The globals outlive a test, so they are emptied here, which also happens after a failed
    // assertion.
    void TearDown() override { Publish({"", "", 0, ""}); }
};

TEST_F(ErrorDialog, ReportAndLogComeFromTheErrorReport) {
    struct Case {
        const char* what;
        Report report;
        std::string text;  // the report box's
        bool logShown;
        const char* shot;
    };
    // Each non-empty piece gets its own line end, even if it already has one: the first title ends
    // in "\r\n", gains another, and so leaves a blank line before the device line. The system's
    // text for codes 5 and 21 ends in a line break too, which pushes the closing "." onto a line
    // of its own; code 1234 has no text, so the "." follows the colon directly.
    const Case cases[] = {
        {"a title with its own line ends and access denied",
         {"Copy partition error!\r\n Description: \r\n", "", 5, ""},
         "Copy partition error!\r\n Description: \r\n\r\nDevice read write error(code 5): Access is denied.\r\n.\r\n",
         false, "error_dialog"},
        {"a description and one log message, no device error",
         {"", "Open NTFS volume failed.", 0, "Open NTFS volume failed.\r\n"}, "Open NTFS volume failed.\r\n", true,
         "error_dialog_with_log"},
        {"every piece",
         {"Resize partition error!", "The volume is dirty.", 21, "Step 1 failed.\r\nStep 2 failed.\r\n"},
         "Resize partition error!\r\nThe volume is dirty.\r\nDevice read write error(code 21): The device is not "
         "ready.\r\n.\r\n",
         true, "error_dialog_every_piece"},
        {"a code the system has no text for", {"", "", 1234, ""}, "Device read write error(code 1234): .\r\n", false,
         "error_dialog_unknown_code"},
        {"nothing", {"", "", 0, ""}, "", false, "error_dialog_empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before both BuildReportText and the dialog's construction, as both depend on
        // the published report.
        Publish(c.report);
        EXPECT_EQ(CDLGError::BuildReportText(), c.text);
        CDLGError dialog;
        const int result = RunDialog(dialog, [&] {
            EXPECT_EQ(dialog.ReportBox()->GetWindowText(), ShownText(c.text));
            EXPECT_EQ(dialog.TitleBox()->GetWindowText(), ShownText(c.report.title));
            // The title box is filled yet stays hidden; the title is visible to the user only as
            // part of the report text.
            EXPECT_FALSE(dialog.TitleBox()->isVisible());
            EXPECT_EQ(dialog.LogBox()->isVisible(), c.logShown);
            if (c.logShown) {
                // The box adds a line end after the log, on top of the one the log already ends
                // with.
                EXPECT_EQ(dialog.LogBox()->GetWindowText(), ShownText(c.report.log + "\r\n"));
            }
            EXPECT_TRUE(dialog.Icon()->isVisible());
            guitest::SaveScreenshot(guitest::Grab(&dialog), c.shot);
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        EXPECT_EQ(result, IDOK);
    }
}

TEST_F(ErrorDialog, PlacesItsBoxesAndPaintsItsBands) {
    Publish({"Copy partition error!", "", 5, "One.\r\n"});
    CDLGError dialog;
    RunDialog(dialog, [&] {
        const QRect r = dialog.rect();
        // A QRect made from two points includes both corners: the report box covers rows 20 to
        // 139, 120 in all, and the log box starts at row 140, with neither gap nor overlap.
        EXPECT_EQ(dialog.ReportBox()->geometry(), QRect(QPoint(75, 20), QPoint(r.width() - 25 - 1, 139)));
        EXPECT_EQ(dialog.LogBox()->geometry(), QRect(QPoint(75, 140), QPoint(r.width() - 25 - 1, r.height() - 60 - 1)));
        EXPECT_EQ(dialog.Icon()->geometry(), QRect(24, 20, 32, 32));
        const QImage shot = guitest::Grab(&dialog);
        // The bottom 50 rows form the button band: row height - 51 is the last white one, height -
        // 50 is the grey dividing line, and the lighter fill lies below.
        EXPECT_EQ(shot.pixelColor(5, r.height() - 51), QColor(255, 255, 255));
        EXPECT_EQ(shot.pixelColor(5, r.height() - 50), QColor(179, 179, 179));
        EXPECT_EQ(shot.pixelColor(5, r.height() - 5), QColor(248, 248, 248));
        dialog.close();
    });
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the close box cancels";
}

TEST_F(ErrorDialog, KeysDoNotCloseItAndTheReportBoxTakesNoInput) {
    std::string log;
    // Forty lines, enough to overflow the log box and give its scroll bar a range.
    for (int i = 1; i <= 40; ++i) log += "Engine message " + std::to_string(i) + ".\r\n";
    Publish({"Copy partition error!", "Bad sector.", 23, log});
    CDLGError dialog;
    const int result = RunDialog(dialog, [&] {
        for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(dialog.OkButton()),
                                static_cast<QWidget*>(dialog.ReportBox()), static_cast<QWidget*>(dialog.LogBox())}) {
            // The keys go straight to each widget in turn, since a focused button or edit could
            // handle Enter or Esc differently from the dialog itself.
            target->setFocus();
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(target, key);
        }
        EXPECT_TRUE(dialog.isVisible()) << "a key closed the dialog";

        CEditError* report = dialog.ReportBox();
        // Text and caret are recorded first, because a click that only moved the caret would leave
        // the text unchanged.
        const QString before = report->GetWindowText();
        const int caret = report->textCursor().position();
        QTest::keyClicks(report->viewport(), "xyz");
        QTest::keyClick(report, Qt::Key_Delete);
        // In an edit that took the mouse, the double click would select a word and the drag a
        // range of text.
        QTest::mouseDClick(report->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
        QTest::mousePress(report->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(report->viewport(), QPoint(100, 40));
        QTest::mouseRelease(report->viewport(), Qt::LeftButton, {}, QPoint(100, 40));
        EXPECT_EQ(report->GetWindowText(), before);
        EXPECT_FALSE(report->textCursor().hasSelection());
        EXPECT_EQ(report->textCursor().position(), caret);

        // The log is longer than its box: its scroll bar moves it.
        QScrollBar* bar = dialog.LogBox()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        const int top = bar->value();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
        // Only the direction is checked, so the test doesn't depend on how far one click scrolls.
        EXPECT_GT(bar->value(), top);
        guitest::SaveScreenshot(guitest::Grab(&dialog), "error_dialog_long_log");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
}

}  // namespace
