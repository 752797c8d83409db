// The facts and allocations the start-up depends on, each replaceable, so the failure paths of the
// application object and the main frame can be driven without a failing machine. Production code
// never changes them; tests restore them with ResetStartupServices.
#pragma once

#include <QRect>

#include <functional>

#include "platform/win32/win32.h"

// What the main frame allocates; a failure of one takes its row of the frame's failure table.
enum class FrameAllocation { kBusyNotice, kTextBuffers, kExplorerBuffer, kBlockBuffer, kSplitter, kTipsPopup };

struct StartupServices {
    std::function<int()> initSharedBuffers;
    // The major version (0 when it cannot be read); the minor version into *minor.
    std::function<int(int* minor)> detectOsVersion;
    std::function<int()> detectWow64;
    std::function<int()> startDiskScan;
    // The primary screen's work area and its full-screen area (a maximised window's client area).
    std::function<QRect()> workArea;
    std::function<QRect()> fullScreenArea;
    // false: the allocation fails.
    std::function<bool(FrameAllocation)> allocate;
};

StartupServices& TheStartupServices();
void ResetStartupServices();

// How a failed step of the start-up or of the main frame ends: `text` in a message box of `type`,
// then the process exits with `code`.
[[noreturn]] void ShowMessageAndExit(const char* text, UINT type, UINT code);
