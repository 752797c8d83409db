// The Qt message box answers MessageBoxA with the pressed button, on the GUI thread also when a
// worker thread asks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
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

}  // namespace
