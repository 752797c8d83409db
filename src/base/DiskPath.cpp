/*
 * Builds a disk's device path from its number and opens it; the caller closes the handle.
 */
#include "base/DiskPath.h"

std::string PhysicalDrivePath(int number) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(number); }

HANDLE OpenPhysicalDrive(int number) {
    return CreateFileA(PhysicalDrivePath(number).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}
