// LoadCursorA and SetCursor: standard cursors only, shown through a replaceable handler (the GUI
// maps them onto its override cursor; tests record them).
#include <mutex>

#include "platform/win32/layer_internal.h"

namespace win32 {
namespace {
std::mutex g_cursorMutex;
CursorHandler g_cursorHandler;
HCURSOR g_currentCursor = nullptr;
}  // namespace

void SetCursorHandler(CursorHandler handler) {
    std::lock_guard lock(g_cursorMutex);
    g_cursorHandler = std::move(handler);
}

}  // namespace win32

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    const auto id = reinterpret_cast<uintptr_t>(lpCursorName);
    // Only the system's own cursors exist here: ids below 65,536 with no module.
    if (hInstance != nullptr || id == 0 || id > 0xFFFF) return nullptr;
    return reinterpret_cast<HCURSOR>(id);
}

HCURSOR SetCursor(HCURSOR hCursor) {
    win32::CursorHandler handler;
    HCURSOR previous;
    {
        std::lock_guard lock(win32::g_cursorMutex);
        handler = win32::g_cursorHandler;
        previous = win32::g_currentCursor;
        win32::g_currentCursor = hCursor;
    }
    if (handler) handler(reinterpret_cast<uintptr_t>(hCursor));
    return previous;
}
