// Where the bytes of a raw device path live on Linux. The recovery writers use it to refuse an
// output folder on the volume they recover from; it has no Windows counterpart.
#pragma once

#include <cstdint>
#include <string>

struct DeviceBacking {
    std::string linuxPath;  // image file or block device
    bool blockDevice = false;
    uint64_t offset = 0;    // the path's byte window on it
    uint64_t length = 0;
};

// \\.\PHYSICALDRIVEn or \\.\X:; false for any other path or when nothing stands behind it.
bool GetDeviceBacking(const char* devicePath, DeviceBacking* out);
