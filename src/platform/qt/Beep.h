// The warning sound of the windows (MessageBeep with a box type). It goes through a replaceable
// handler, so tests can count the beeps; the default rings the desktop's bell.
#pragma once

#include <functional>

#include "platform/win32/win32.h"

using BeepHandler = std::function<void(UINT type)>;

void GuiBeep(UINT type);
// Installs a handler (an empty one restores the default) and returns the one it replaces.
BeepHandler SetBeepHandler(BeepHandler handler);
