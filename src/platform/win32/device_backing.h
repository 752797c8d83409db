// Where the bytes of a raw device path live on Linux. The recovery writers use it to refuse an
// output folder on the volume they recover from, and to copy from an image file into an output
// file inside the kernel; it has no Windows counterpart.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

struct DeviceBacking {
    std::string linuxPath;  // image file or block device
    bool blockDevice = false;
    uint64_t offset = 0;    // the path's byte window on it
    uint64_t length = 0;
};

// \\.\PHYSICALDRIVEn or \\.\X:; false for any other path or when nothing stands behind it.
bool GetDeviceBacking(const char* devicePath, DeviceBacking* out);

// The descriptor behind an open file or device handle, with the byte window a device handle sees
// of it. The descriptor stays the handle's: the caller neither closes it nor moves its offset.
struct HandleDescriptor {
    int fd = -1;
    bool device = false;          // raw rules apply to the handle's own transfers
    bool canWrite = false;
    bool failingSectors = false;  // its disk entry makes transfers fail on some sectors
    uint64_t windowOffset = 0;    // device handles: the window on the medium, else 0 and 0
    uint64_t windowLength = 0;
};
// False for a handle that is not a file or device (pipes included).
bool GetHandleDescriptor(HANDLE handle, HandleDescriptor* out);
