/*
 * Classifies the running Windows version, looks up main windows and docked bars among Qt widgets,
 * and tracks whether the mouse is over an owner widget. The version number is kept process-wide
 * once known. A hover tracker needs Init before its mouse handlers; these change the hover state
 * and then let ApplyOptions notify the owner as the flags ask.
 */
#include "controls/Tools.h"

#include "platform/qt/ToolBar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>

#include <atomic>

namespace {
// 0 stands for not known yet. Threads that race on the first call compute the same number, so
// either store will do.
std::atomic<int> g_winVersion{0};

int ClassifyVersion(const OSVERSIONINFOA& info) {
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    if (info.dwPlatformId == 0) return 1;
    // For example 5.1 gives 8, while 5.2 and 6.0 both fall through to 5.
    if (info.dwPlatformId == 2) {
        if (major == 4) return 6;
        if (major == 5 && minor == 0) return 7;
        if (major == 5 && minor == 1) return 8;
        return 5;
    }
    // Platform 1 and any unknown platform number.
    if (major == 4 && minor == 10) return 3;
    if (major == 4 && minor == 90) return 4;
    return 2;
}
}  // namespace

int GetWinVersion() {
    int known = g_winVersion.load();
    if (known != 0) return known;
    OSVERSIONINFOA info{};
    // GetVersionExA tells the structure variants apart by this size, so it must be set before the
    // call.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return 0;
    int version = ClassifyVersion(info);
    g_winVersion.store(version);
    return version;
}

// A CControlBar parent decides by its floating state alone; a dock widget must also sit directly
// in a main window.
bool IsInDockedControlBar(const QWidget* widget) {
    if (auto* bar = dynamic_cast<const CControlBar*>(widget ? widget->parentWidget() : nullptr)) return !bar->IsFloating();
    auto* dock = qobject_cast<QDockWidget*>(widget ? widget->parentWidget() : nullptr);
    return dock && !dock->isFloating() && qobject_cast<QMainWindow*>(dock->parentWidget());
}

QWidget* FindMainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(window)) return window;
    return nullptr;
}

void CHoverTracker::Init(QWidget* owner, WORD flags) {
    m_owner = owner;
    m_tracked = nullptr;
    m_flags = flags;
    m_hovering = 0;
}

bool CHoverTracker::OnMouseMove(QWidget* track) {
    if (!track) track = m_owner;
    if (m_hovering) {
        // Qt reports every widget's leave by itself: moving the tracking is only a record.
        if (track != m_tracked) m_tracked = track;
        return false;
    }
    // Set before ApplyOptions, because sendEvent runs the owner's handler at once and that handler
    // may ask IsHovering.
    m_hovering = 1;
    ApplyOptions();
    m_tracked = track;
    return true;
}

bool CHoverTracker::OnMouseLeave(QWidget* window) {
    if (!window) window = m_owner;
    // A late leave from a window that is no longer tracked must not end the hover.
    if (window != m_tracked) return false;
    m_hovering = 0;
    ApplyOptions();
    return true;
}

void CHoverTracker::ApplyOptions() {
    if (!m_owner) return;
    if (m_flags & HOVER_INVALIDATE) m_owner->update();
    if (m_flags & HOVER_FRAME_CHANGED) {
        // The frame is the widget's contents rectangle: tell it that it changed.
        QEvent changed(QEvent::ContentsRectChange);
        QCoreApplication::sendEvent(m_owner, &changed);
    }
}
