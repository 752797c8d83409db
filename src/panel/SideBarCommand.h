// Where the side bar's links send their commands. A link posts WM_COMMAND (command id, 0) to the
// application's main window; that window is found here, so that a test (or a frame that is not
// the top-level main window) can take the commands instead.
//
// By default the message is posted (PostMessage, delivered later on the GUI thread) to the first
// top-level QMainWindow, which receives it when it is a CMessageTarget. An installed target is
// called at once with the message, wParam and lParam in place of that; an empty one restores the
// default.
#pragma once

#include <functional>

#include "platform/qt/Messages.h"

using SideBarCommandTarget = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;
void SetSideBarCommandTarget(SideBarCommandTarget target);

// Sends WM_COMMAND (id, 0) to the current target.
void PostSideBarCommand(UINT id);
