// Keyboard and mouse facts of Qt events in the Win32 shape the controls' handlers take.
#pragma once

#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/qt/Gdi.h"

// The virtual-key code of a Qt key (letters as upper-case ASCII, digits as ASCII); 0 when the
// key has no code here.
UINT VirtualKeyFromQt(int key);
// MK_ flags of the buttons and modifiers held during a mouse event.
UINT MouseFlagsFromQt(const QMouseEvent* event);
// Whether a modifier key is held now (GetKeyState's high bit for VK_SHIFT and VK_CONTROL).
bool IsKeyDown(int virtualKey);
