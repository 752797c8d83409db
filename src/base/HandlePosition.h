// Moving a disk or file handle to an absolute byte position before a transfer.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// False when the handle refuses the position.
inline bool SeekTo(HANDLE handle, int64_t position) {
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}
