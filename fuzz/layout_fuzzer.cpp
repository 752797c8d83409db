// The layer's partition readers (MBR, EBR chain, GPT) through the drive layout control codes, and
// the mount manager's boot-sector, label and free-space reads of every volume it finds.
#include <vector>

#include "fuzz_image.h"

KORVALUNE_FUZZ_TARGET(layout) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::QuietProcessOnce();

    HANDLE disk = fuzzimage::OpenDisk0();
    if (disk != INVALID_HANDLE_VALUE) {
        static std::vector<uint8_t> out(64 * 1024);  // the layer fills what it answers
        DWORD returned = 0;
        DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(),
                        static_cast<DWORD>(out.size()), &returned, nullptr);
        DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out.data(), static_cast<DWORD>(out.size()),
                        &returned, nullptr);
        // A small buffer takes the "more data" path.
        DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(), 200, &returned, nullptr);
        CloseHandle(disk);
    }

    DWORD letters = GetLogicalDrives();
    for (int i = 2; i < 26; ++i) {
        if (!(letters & (1u << i))) continue;
        char root[] = "C:\\";
        root[0] = static_cast<char>('A' + i);
        char label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
        DWORD serial = 0, maxComponent = 0, flags = 0;
        GetVolumeInformationA(root, label, sizeof label, &serial, &maxComponent, &flags, fileSystem,
                              sizeof fileSystem);
        ULARGE_INTEGER available{}, total{}, free{};
        GetDiskFreeSpaceExA(root, &available, &total, &free);
    }
    return 0;
}
