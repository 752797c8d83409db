/*
 * Translates a raw device path into a Linux path with a byte window, and an open handle into its
 * descriptor with the window it sees. Path lookups end in the configured disk list: a drive number
 * indexes it directly, while a drive letter first goes through the volume lookup for disk, offset
 * and length. Handle lookups read the layer's file object instead.
 */
#include "platform/win32/device_backing.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/win32/layer_internal.h"

using namespace win32::layer;

namespace {

bool FillFromDisk(int disk, uint64_t offset, uint64_t length, DeviceBacking* out) {
    const auto& disks = ConfiguredDisks();
    if (disk < 0 || disk >= static_cast<int>(disks.size())) return false;
    out->linuxPath = disks[disk].path;
    out->blockDevice = disks[disk].blockDevice;
    out->offset = offset;
    out->length = length;
    return true;
}

}  // namespace

bool GetDeviceBacking(const char* devicePath, DeviceBacking* out) {
    if (!devicePath || !out) return false;
    const std::string name = devicePath;
    // The prefix has 17 characters and the name must be longer, so digits[0] below exists.
    if (name.size() > 17 && strncasecmp(name.c_str(), "\\\\.\\PHYSICALDRIVE", 17) == 0) {
        const std::string digits = name.substr(17);
        if (digits.size() > 2 || !std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        // At most two digits get here, so the number lies between 0 and 99.
        const int disk = std::atoi(digits.c_str());
        return FillFromDisk(disk, 0, DiskSizeBytes(disk), out);
    }
    if (name.size() == 6 && strncmp(name.c_str(), "\\\\.\\", 4) == 0 && name[5] == ':') {
        const auto volume = LookupVolume(name[4]);
        return volume && FillFromDisk(volume->disk, volume->offset, volume->length, out);
    }
    return false;
}

bool GetHandleDescriptor(HANDLE handle, HandleDescriptor* out) {
    const FileObject* file = out ? LookupFile(handle) : nullptr;
    // Refusal comes before the first write, so the caller's record stays as it was.
    if (!file || file->pipe || file->fd < 0) return false;
    *out = HandleDescriptor{};
    out->fd = file->fd;
    out->device = file->device;
    out->canWrite = file->canWrite && !file->readOnlyMedium;
    out->failingSectors = file->failing != nullptr;
    if (file->device) {
        out->windowOffset = file->windowOffset;
        out->windowLength = file->windowLength;
    }
    return true;
}
