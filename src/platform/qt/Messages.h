// Window messages between controls and their owners. A control sends its private messages
// (cell requests, clicks) to its parent widget; an owner that wants them implements
// CMessageTarget. A parent without it answers 0, as a window that ignores the message would.
#pragma once

#include <QWidget>

#include <cstdint>

#include "platform/win32/win32.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// The system messages the controls exchange.
#define WM_CLOSE 0x0010u
#define WM_NOTIFY 0x004Eu
#define WM_COMMAND 0x0111u
#define WM_USER 0x0400u

class CMessageTarget {
public:
    virtual ~CMessageTarget() = default;
    virtual LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Delivers the message synchronously on the caller's thread; 0 when the target does not take
// messages.
LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam);

// Registered window messages: one process-wide table of names. The same name, compared without
// regard to case, always gets the same number, from 0xC000 on; 0 for a null or empty name and once
// the range is used up. Safe from static initialisers of any source and from any thread.
UINT RegisterWindowMessageA(LPCSTR name);

// Queues the message for the target's thread and returns at once; dropped when the target is gone
// by the time it would be delivered.
void PostMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam);
