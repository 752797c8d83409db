#include "platform/qt/Cursor.h"

#include <QApplication>
#include <QCursor>
#include <QMetaObject>

#include "platform/win32/win32.h"

namespace {
bool g_waitShown = false;

void ApplyOnGuiThread(uintptr_t cursorId) {
    const bool wait = cursorId == reinterpret_cast<uintptr_t>(IDC_WAIT);
    if (wait == g_waitShown) return;
    // One override at a time: the stack of override cursors must not grow with repeated calls.
    if (wait) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else QApplication::restoreOverrideCursor();
    g_waitShown = wait;
}
}  // namespace

void ApplyCursorId(uintptr_t cursorId) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Workers call SetCursor too (a progress simulation runs on one); the cursor belongs to the GUI.
    QMetaObject::invokeMethod(app, [cursorId] { ApplyOnGuiThread(cursorId); }, Qt::AutoConnection);
}

void InstallQtCursorHandler() { win32::SetCursorHandler(ApplyCursorId); }
