// What the Recover command asks of the system, each replaceable so tests pick the destination,
// the free space and the clock. Production code never changes them; tests restore them with
// ResetRecoverServices.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win32.h"

class QWidget;

struct RecoverServices {
    // The folder browser: the chosen folder's path, or false when the user cancelled.
    std::function<bool(QWidget* owner, const std::string& title, std::string* path)> browseForFolder;
    // Free bytes of the file system that holds `path` (0 when the query fails).
    std::function<uint64_t(const std::string& path)> freeBytes;
    std::function<SYSTEMTIME()> localTime;
};

RecoverServices& TheRecoverServices();
void ResetRecoverServices();
