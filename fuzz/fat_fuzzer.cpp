// The FAT engine's open and the checks the start-up disk scan runs on a FAT partition: boot
// sector and FAT load (CanOpen), used size (ReadFileSystemSize) and the minimum sizes. Target bit
// 0 chooses the FAT16 minimum, else the FAT32 one; bit 1 adds the open of a resize (the walk of
// every directory and chain into the usage map) and its minimum size.
#include <cstring>

#include "disk/DiskModel.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatEngine.h"
#include "fuzz_image.h"

KORVALUNE_FUZZ_TARGET(fat) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();

    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) return 0;
    const int64_t sectors = static_cast<int64_t>(image.sizeBytes / image.sectorSize);
    const int32_t bps = static_cast<int32_t>(image.sectorSize);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, image.sectorSize, static_cast<uint64_t>(sectors)};
    FatDevice device{};
    device.diskHandle = disk;
    std::strcpy(device.name, "\\\\.\\PHYSICALDRIVE0");
    device.bytesPerSector = bps;
    device.length = sectors;
    device.heads = 255;
    device.sectorsPerTrack = 63;
    FatDevice* devicePointer = &device;

    CFatEngine engine;
    const bool opens = engine.CanOpen(&devicePointer, disk, 0, sectors, sectors - 1, bps);
    int64_t fileSystemSize = 0;
    int64_t used = engine.ReadFileSystemSize(disk, 0, 0, bps, &fileSystemSize);
    if (opens) {
        if (image.targetBits & 1) engine.CalcMinSizeFat16(&device, disk, 0, 0, used, 0, sectors);
        else engine.CalcMinSizeFat32(&device, disk, 0, 0, 0, sectors);
    }
    if (opens && (image.targetBits & 2)) {
        FatRegion region{&device, disk, 0, sectors, sectors - 1};
        FatFileSystem* fs = fat_open_with_usage(&region);
        if (fs) {
            fat_constraint_free(fat_get_resize_constraint(fs));
            fat_close_volume(fs);
        }
    }
    CloseHandle(disk);
    return 0;
}
