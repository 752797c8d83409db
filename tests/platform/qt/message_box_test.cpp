// The Qt message box answers MessageBoxA with the pressed button, on the GUI thread also when a
// worker thread asks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "gui_support.h"
#include "platform/qt/QtMessageBox.h"

namespace {

struct Seen {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool defaultIsSecond = false;
    QWidget* parent = nullptr;
};

// Presses the given button of the next message box that opens, noting what it showed.
void PressWhenShown(QMessageBox::StandardButton button, Seen* seen) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen->text = box->text();
        seen->title = box->windowTitle();
        seen->icon = box->icon();
        seen->buttons = int(box->buttons().size());
        seen->defaultIsSecond = box->buttons().size() > 1 && box->defaultButton() == box->button(QMessageBox::No);
        seen->parent = box->parentWidget();
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start(10);
}

TEST(QtMessageBox, BoxTypesMapToButtonsIconsAndDefaults) {
    InstallQtMessageBoxHandler();
    Seen seen;
    PressWhenShown(QMessageBox::No, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "Start new scan?", "Info!", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(seen.text, "Start new scan?");
    EXPECT_EQ(seen.title, "Info!");
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.buttons, 2);
    EXPECT_TRUE(seen.defaultIsSecond);

    PressWhenShown(QMessageBox::Retry, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "Disk busy", "Error!", MB_ABORTRETRYIGNORE | MB_ICONERROR), IDRETRY);
    EXPECT_EQ(seen.buttons, 3);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    win32::SetMessageBoxHandler(nullptr);
}

TEST(QtMessageBox, WorkerThreadBoxIsShownByTheGuiThread) {
    InstallQtMessageBoxHandler();
    Seen seen;
    PressWhenShown(QMessageBox::Cancel, &seen);
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = MessageBoxA(nullptr, "Allocate memories failed.", "Error!", MB_OKCANCEL); });
    EXPECT_TRUE(guitest::PumpUntil([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), IDCANCEL);
    EXPECT_EQ(seen.text, "Allocate memories failed.");
    win32::SetMessageBoxHandler(nullptr);
}

// A box belongs to the window in front of the user, as a box's owner window does on Windows: the
// dialog in front, also in the moment after a dialog over it closed, before the window system has
// made it active again (the active window then is the closed dialog or none); with no dialog, the
// main window. Closing the box gives its owner the focus back.
TEST(QtMessageBox, BelongsToTheWindowInFrontAndGivesItTheFocusBack) {
    InstallQtMessageBoxHandler();
    QMainWindow frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QDialog chooser(&frame);
    Seen seen;
    QWidget* activeAfterBox = nullptr;
    QTimer::singleShot(0, &chooser, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&chooser));
        QDialog wizard(&chooser);
        QTimer::singleShot(0, &wizard, [&] {
            EXPECT_TRUE(QTest::qWaitForWindowActive(&wizard));
            wizard.accept();
        });
        wizard.exec();
        // The active window now is the closed wizard or none, as the window system has it.
        PressWhenShown(QMessageBox::Ok, &seen);
        MessageBoxA(nullptr, "Nothing was copied.", "INFO", MB_OK | MB_ICONINFORMATION);
        guitest::PumpUntil([&] { return QApplication::activeWindow() == &chooser; }, 1000);
        activeAfterBox = QApplication::activeWindow();
        chooser.accept();
    });
    chooser.exec();
    EXPECT_EQ(seen.text, "Nothing was copied.");
    EXPECT_EQ(seen.parent, &chooser);
    EXPECT_EQ(activeAfterBox, &chooser);

    seen = {};
    PressWhenShown(QMessageBox::Ok, &seen);
    MessageBoxA(nullptr, "Nothing was written.", "INFO", MB_OK);
    EXPECT_EQ(seen.parent, &frame);
    EXPECT_TRUE(guitest::PumpUntil([&] { return QApplication::activeWindow() == &frame; }, 1000));
    win32::SetMessageBoxHandler(nullptr);
}

}  // namespace
