// The tip-of-the-day dialog on a temporary program folder: the fields of a tip line, skipped lines,
// a file without tips, stepping with wrap-around, the position kept between showings and reset for
// a replaced file, a failed positioning, what Close and the close box store, "Tell Me More" and
// the picture.
#include <gtest/gtest.h>

#include <utime.h>

#include <QTest>
#include <QTimer>

#include "dialogs/TipDlg.h"
#include "gui_support.h"
#include "platform/qt/UrlOpener.h"
#include "platform/win32/win32.h"
#include "support/support.h"

namespace {

class TipDialog : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CTipDlg::s_programFolder;
        const std::string folder = folder_.path() + "/";
        CTipDlg::s_programFolder = [folder] { return folder; };
    }
    void TearDown() override { CTipDlg::s_programFolder = saved_; }
    void WriteTips(const std::string& text) {
        testsupport::WriteWholeFile(folder_ / "Tips.txt", std::vector<uint8_t>(text.begin(), text.end()));
    }
    void SetTipsTime(time_t when) {
        const utimbuf times{when, when};
        ASSERT_EQ(utime((folder_ / "Tips.txt").c_str(), &times), 0);
    }
    // The stored value of the profile section, or -2 when it is missing.
    static long long ProfileInt(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\drovanel\\Tip", 0, KEY_READ, &key) != ERROR_SUCCESS) return -2;
        DWORD type = 0, value = 0, size = sizeof value;
        const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return result == ERROR_SUCCESS ? static_cast<long long>(value) : -2;
    }
    static void SetProfileInt(const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\drovanel\\Tip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    testsupport::ScopedDisks disks_{""};
    testsupport::TempDir folder_;
    std::function<std::string()> saved_;
};

TEST_F(TipDialog, FieldsOfTheFirstTipLine) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no tips file
        QString tip, header, footer;
        int help;
        bool nextEnabled;
    };
    const Case cases[] = {
        {"four fields", "Tip one\tHead\tFoot\t1234\n", "Tip one", "Head", "Foot", 1234, true},
        {"empty header", "Tip two\t\tFoot\n", "Tip two", "Did you know...", "Foot\n", 0, true},
        {"two fields", "Only\tHeader\n", "Only", "Header\n", "", 0, true},
        {"skipped lines", "; note\n\n  indented\n\tindented\nReal tip\n", "Real tip\n", "Did you know...", "", 0, true},
        {"no tips file", nullptr, "Tips file does not exist in the prescribed directory", "Oops!", "", 0, false},
        {"no tip line", "; only a comment\n\n", "Trouble reading the tips file", "Oops!", "", 0, false},
    };
    time_t when = 1000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((folder_ / "Tips.txt").c_str());
        if (c.file) {
            // Each file its own time stamp, so that none continues at the position of the one before.
            WriteTips(c.file);
            SetTipsTime(when++);
        }
        testsupport::ScopedMessageBoxes boxes;
        CTipDlg dialog;
        EXPECT_EQ(dialog.TipControl()->text(), c.tip);
        EXPECT_EQ(dialog.HeaderControl()->text(), c.header);
        EXPECT_EQ(dialog.FooterControl()->text(), c.footer);
        EXPECT_EQ(dialog.HelpId(), c.help);
        EXPECT_EQ(dialog.MoreButton()->isEnabled(), c.help != 0);
        EXPECT_EQ(dialog.NextButton()->isEnabled(), c.nextEnabled);
        EXPECT_TRUE(dialog.StartUpBox()->isChecked());
        EXPECT_TRUE(boxes.calls().empty());
    }
}

TEST_F(TipDialog, NextWrapsAndTheNextShowingContinues) {
    WriteTips("A\n;x\nB\tHb\tFb\t7\nC\n");
    SetTipsTime(1000000000);
    {
        CTipDlg dialog;
        EXPECT_EQ(dialog.Tip(), "A\n");
        const QString expected[] = {"B", "C\n", "A\n", "B"};
        for (const QString& tip : expected) {
            dialog.OnNextTip();
            EXPECT_EQ(dialog.TipControl()->text(), tip);
            EXPECT_EQ(dialog.MoreButton()->isEnabled(), tip == "B");
        }
    }
    EXPECT_GT(ProfileInt("FilePos"), 0);
    {
        CTipDlg dialog;
        EXPECT_EQ(dialog.Tip(), "C\n");
    }
    // A replaced file starts again at the top although the stored position is valid.
    WriteTips("A\n;x\nB\tHb\tFb\t7\nC\n");
    SetTipsTime(1100000000);
    {
        CTipDlg dialog;
        EXPECT_EQ(dialog.Tip(), "A\n");
    }
    // A position the file cannot be moved to is reported.
    SetProfileInt("FilePos", 0xFFFFFFFFu);
    testsupport::ScopedMessageBoxes boxes;
    CTipDlg dialog;
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Trouble reading the tips file");
}

TEST_F(TipDialog, CloseStoresTheStartUpChoiceTheCloseBoxDoesNot) {
    WriteTips("First tip\n");
    {
        CTipDlg dialog;
        bool openAfterKeys = false;
        QTimer::singleShot(50, &dialog, [&] {
            for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(dialog.CloseButton())}) {
                target->setFocus();
                QTest::keyClick(target, Qt::Key_Escape);
                QTest::keyClick(target, Qt::Key_Return);
            }
            openAfterKeys = dialog.isVisible();
            guitest::SaveScreenshot(guitest::Grab(&dialog), "tip_of_the_day");
            dialog.StartUpBox()->setChecked(false);
            dialog.CloseButton()->click();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(openAfterKeys);
    }
    std::vector<uint8_t> expected(512, 0);
    expected[0] = 1;
    EXPECT_EQ(testsupport::ReadWholeFile(folder_ / "vol.rg"), expected);
    EXPECT_EQ(ProfileInt("StartUp"), 0);

    // Through the close box: neither the flag file nor "StartUp", but the position.
    std::remove((folder_ / "vol.rg").c_str());
    SetProfileInt("StartUp", 1);
    SetProfileInt("FilePos", 0);
    {
        CTipDlg dialog;
        EXPECT_TRUE(dialog.StartUpBox()->isChecked());
        QTimer::singleShot(50, &dialog, [&] { dialog.reject(); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    EXPECT_FALSE(testsupport::FileExists(folder_ / "vol.rg"));
    EXPECT_EQ(ProfileInt("StartUp"), 1);
    EXPECT_EQ(ProfileInt("FilePos"), 10);
}

// "Tell Me More", clicked where it is drawn, opens the manual page while the tip has a help id and
// is disabled while it has none. The picture stands on the grey band with its white surround in the
// band's colour and its own white highlight kept.
TEST_F(TipDialog, TellMeMoreOpensTheManualAndThePictureSitsOnTheBand) {
    WriteTips("Tip with help\tHead\tFoot\t12\nTip without help\n");
    std::vector<QString> opened;
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    CTipDlg dialog;
    QImage shot;
    QTimer::singleShot(50, &dialog, [&] {
        // "Tell Me &More" is at (110, 140) dialog units, 50 x 14.
        const QPoint more(110 * 3 / 2 + 37, 140 * 13 / 8 + 11);
        QWidget* button = dialog.childAt(more);
        EXPECT_EQ(button, dialog.MoreButton());
        if (!button) return dialog.CloseButton()->click();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->mapFrom(&dialog, more));
        shot = guitest::Grab(&dialog);
        guitest::SaveScreenshot(shot, "tip_of_the_day_picture");
        dialog.NextButton()->click();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->mapFrom(&dialog, more));
        dialog.CloseButton()->click();
    });
    dialog.DoModal();
    SetUrlOpenHandler(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "http://www.korvalune.example/support/manual.htm");
    EXPECT_FALSE(dialog.MoreButton()->isEnabled());

    ASSERT_FALSE(shot.isNull());
    const QColor shadow = ToQColor(GetSysColor(COLOR_BTNSHADOW));
    const QPoint picture(15 * 3 / 2, 20 * 13 / 8);  // the placeholder's corner, in pixels
    EXPECT_EQ(shot.pixelColor(picture), shadow) << "the picture's white corner";
    EXPECT_EQ(shot.pixelColor(picture + QPoint(54, 52)), shadow);
    EXPECT_EQ(shot.pixelColor(picture + QPoint(27, 20)), QColor(255, 255, 0)) << "the bulb";
    EXPECT_EQ(shot.pixelColor(picture + QPoint(19, 14)), QColor(Qt::white)) << "the bulb's highlight";
    EXPECT_EQ(shot.pixelColor(picture + QPoint(60, 40)), QColor(Qt::white)) << "right of the band";
}

}  // namespace
