// What the window system offers a popup's drop shadow: whether a compositor blends windows with
// what lies beneath them (a see-through margin then shows it darkened), and whether a client may
// read the screen's pixels (the shadow can then be painted over a copy of them).
//
// Asked every time a popup is about to show, since a compositor may start or stop at any time.
// The answer goes through a replaceable handler, so tests can choose it offscreen.
#pragma once

#include <functional>

struct ScreenComposition {
    bool compositing = false;
    bool capture = false;
};

using ScreenCompositionHandler = std::function<ScreenComposition()>;

// X11: a compositor runs when the _NET_WM_CM_S<screen> selection has an owner, and the screen can
// be read. Wayland: the display server composites every window, and no client reads the screen.
// Any other platform: neither.
ScreenComposition QueryScreenComposition();
// Installs a handler (an empty one restores the window system's answer) and returns the one it
// replaces.
ScreenCompositionHandler SetScreenCompositionHandler(ScreenCompositionHandler handler);
