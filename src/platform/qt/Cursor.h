// The layer's SetCursor on Qt: the wait cursor becomes the application's override cursor, any
// other cursor (or none) lifts it.
#pragma once

#include <cstdint>

// Applies a standard cursor id as SetCursor shows it (on the GUI thread; queued from workers).
void ApplyCursorId(uintptr_t cursorId);
// Installs ApplyCursorId as the layer's cursor handler. Needs a QApplication.
void InstallQtCursorHandler();
