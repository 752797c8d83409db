// One FAT resize or move on one image, then exit: the bench driver times this whole process, as it
// times the reference tools.
// usage: bench_fat_resize_once IMAGE BYTES_PER_SECTOR OLD_START OLD_LENGTH NEW_START NEW_LENGTH
// Prints "status S sectors N" (S: the resize's status, N: sectors the copy wrote); exit code 0 when
// the resize was done.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ProcessServices.h"
#include "fs/fat/FatEngine.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: bench_fat_resize_once IMAGE BYTES_PER_SECTOR OLD_START OLD_LENGTH NEW_START NEW_LENGTH\n");
        return 2;
    }
    const std::string image = argv[1];
    const int32_t sectorSize = std::atoi(argv[2]);
    const int64_t oldStart = std::atoll(argv[3]), oldLength = std::atoll(argv[4]);
    const int64_t newStart = std::atoll(argv[5]), newLength = std::atoll(argv[6]);
    ::setenv("KORVALUNE_DISKS", (image + "@" + std::to_string(sectorSize)).c_str(), 1);
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) return 1;
    struct stat st {};
    ::stat(image.c_str(), &st);
    FatDevice device{};
    device.diskHandle = disk;
    device.bytesPerSector = sectorSize;
    device.length = st.st_size / sectorSize;
    FatDevice* pointer = &device;
    CFatEngine engine;
    std::atomic<uint64_t> step{0}, overall{0};
    int32_t status = 0;
    fat_resize_partition(&pointer, disk, oldStart, oldLength, oldStart + oldLength - 1, newStart, newLength,
                         newStart + newLength - 1, sectorSize, &step, &overall, &status, nullptr);
    CloseHandle(disk);
    std::printf("status %d sectors %llu\n", status, static_cast<unsigned long long>(step.load()));
    if (status != 1) std::fprintf(stderr, "%s", g_strEngineLog.Get().c_str());
    return status == 1 ? 0 : 1;
}
