#include "panel/SideBarCommand.h"

#include <QApplication>
#include <QMainWindow>

namespace {

SideBarCommandTarget& Target() {
    static SideBarCommandTarget target;
    return target;
}

QWidget* SideBarCommandMainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(window)) return window;
    return nullptr;
}

}  // namespace

void SetSideBarCommandTarget(SideBarCommandTarget target) { Target() = std::move(target); }

void PostSideBarCommand(UINT id) {
    if (Target()) {
        Target()(WM_COMMAND, WPARAM(id), 0);
        return;
    }
    if (QWidget* main = SideBarCommandMainWindow()) PostMessage(main, WM_COMMAND, WPARAM(id), 0);
}
