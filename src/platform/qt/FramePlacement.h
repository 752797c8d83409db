// A top-level window placed by its outer rectangle, frame and caption included, as the system's
// window positions are given. Qt places a window by its client area, and a window manager tells
// the frame's width only once the window is mapped, so the placement is made again when the
// reported frame changes.
#pragma once

#include <QMargins>
#include <QRect>
#include <QWidget>

// How far the window's frame reaches beyond its client area on each side (none before the window
// manager has reported it).
QMargins WindowFrameMargins(const QWidget* window);

class CFramePlacement {
public:
    // Gives the window the client area that leaves `outer` to its frame.
    void Place(QWidget* window, const QRect& outer);
    // From the window's show and move events: places it again when its frame is no longer the
    // one the last placement allowed for.
    void Follow(QWidget* window);
    // The outer rectangle of the last placement.
    QRect Outer() const { return m_outer; }

private:
    QRect m_outer;
    QMargins m_margins;
    bool m_placed = false;
};
