/*
 * Routes a link's command id to the installed target or else to the main window, and silently
 * drops it when neither exists.
 */
#include "panel/SideBarCommand.h"

#include "controls/Tools.h"

namespace {

SideBarCommandTarget& Target() {
    static SideBarCommandTarget target;
    return target;
}

}  // namespace

void SetSideBarCommandTarget(SideBarCommandTarget target) { Target() = std::move(target); }

void PostSideBarCommand(UINT id) {
    if (Target()) {
        Target()(WM_COMMAND, WPARAM(id), 0);
        return;
    }
    if (QWidget* main = FindMainWindow()) PostMessage(main, WM_COMMAND, WPARAM(id), 0);
}
