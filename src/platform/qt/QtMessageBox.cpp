#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include "platform/qt/GuiThread.h"

std::vector<MessageBoxButton> MessageBoxButtons(UINT type) {
    using B = QMessageBox;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
    case MB_YESNO: return {{B::Yes, IDYES}, {B::No, IDNO}};
    case MB_RETRYCANCEL: return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
    default: return {{B::Ok, IDOK}};
    }
}

namespace {
QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The window a box belongs to, as a box's owner window on Windows: the modal dialog in front, else
// the active window, else the program's visible main window. The active window alone is not
// enough: between a dialog closing and the window system activating the next one it is none or
// the closed dialog, and a box without a shown parent leaves the window beneath it inactive when
// it closes.
QWidget* BoxOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible()) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMainWindow*>(window)) return window;
    return nullptr;
}
}  // namespace

int ShowQtMessageBox(const std::string& text, const std::string& caption, UINT type) {
    QWidget* owner = BoxOwner();
    QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::NoButton,
                    owner);
    std::vector<MessageBoxButton> buttons = MessageBoxButtons(type);
    QMessageBox::StandardButtons set;
    for (const MessageBoxButton& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    size_t defaultIndex = (type & MB_DEFMASK) >> 8;
    if (defaultIndex >= buttons.size()) defaultIndex = 0;
    box.setDefaultButton(buttons[defaultIndex].button);
    // Escape gives Cancel where the box has one, else the only button of an OK box.
    for (const MessageBoxButton& b : buttons)
        if (b.id == IDCANCEL || buttons.size() == 1) box.setEscapeButton(b.button);
    QPointer<QWidget> ownerAfter(owner);
    box.exec();
    // Closing the box gives its owner the focus back, as ending a modal window does on Windows.
    if (ownerAfter && ownerAfter->isVisible()) ownerAfter->activateWindow();
    auto* clicked = box.clickedButton();
    for (const MessageBoxButton& b : buttons)
        if (clicked && box.button(b.button) == clicked) return b.id;
    return win32::DefaultMessageBoxButton(type);
}

void InstallQtMessageBoxHandler() {
    win32::SetMessageBoxHandler([](const std::string& text, const std::string& caption, UINT type) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return win32::DefaultMessageBoxButton(type);
        return RunOnObjectThread(app, [&] { return ShowQtMessageBox(text, caption, type); });
    });
}
