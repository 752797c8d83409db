// The partition count Windows reports for an open disk.
#include <memory>
#include <new>

#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"

using scan::kLayoutBufferSize;

int GetDiskPartitionCount(HANDLE disk) {
    std::unique_ptr<uint8_t[]> extended(new (std::nothrow) uint8_t[kLayoutBufferSize]());
    std::unique_ptr<uint8_t[]> legacy(new (std::nothrow) uint8_t[kLayoutBufferSize]());
    if (!extended || !legacy) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    if (!disk || disk == INVALID_HANDLE_VALUE) return 0;
    DWORD returned = 0;
    // PartitionCount is the second DWORD of the extended layout and the first of the legacy one.
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, extended.get(), kLayoutBufferSize,
                        &returned, nullptr) &&
        returned >= 8)
        return static_cast<int>(extended[4] | (extended[5] << 8) | (extended[6] << 16) | (extended[7] << 24));
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, legacy.get(), kLayoutBufferSize, &returned,
                        nullptr) &&
        returned >= 4)
        return static_cast<int>(legacy[0] | (legacy[1] << 8) | (legacy[2] << 16) | (legacy[3] << 24));
    return 0;
}
