// Windows utilities of the drawing code: the class of the running Windows version (the menus
// choose their popup shadow by it), a mouse-hover tracker and the docked-bar test.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/win32/win32.h"

// 0 failed, 1 Win32s, 2 the 95 family, 3 98, 4 Me, 5 NT (and every version after XP), 6 NT 4,
// 7 2000, 8 XP. Computed once; a failure is retried on the next call.
int GetWinVersion();

// True when the widget's parent is a dock widget docked in a main window: the Qt form of a
// control bar sitting in a dock bar.
bool IsInDockedControlBar(const QWidget* widget);

// The application's main window (its first top-level main window), or null before it exists.
QWidget* FindMainWindow();

// Option flags of CHoverTracker.
constexpr WORD HOVER_INVALIDATE = 1;     // repaint the owner when the hover starts or ends
constexpr WORD HOVER_FRAME_CHANGED = 2;  // make the owner recompute its frame at those moments

// Follows the mouse over an owner window from the owner's mouse-move and mouse-leave handlers:
// the first move starts the hover, the leave of the tracked window ends it.
class CHoverTracker {
public:
    void Init(QWidget* owner, WORD flags);
    void Reset() { m_hovering = 0; }
    bool IsHovering() const { return m_hovering != 0; }
    QWidget* TrackedWindow() const { return m_tracked; }
    // track null: the owner. True when this move started the hover; a move while hovering only
    // moves the leave tracking to `track` when that is another window.
    bool OnMouseMove(QWidget* track = nullptr);
    // window null: the owner. True when it was the tracked window's leave and ended the hover.
    bool OnMouseLeave(QWidget* window = nullptr);

private:
    void ApplyOptions();

    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_tracked;
    WORD m_flags = 0;
    BYTE m_hovering = 0;
};
