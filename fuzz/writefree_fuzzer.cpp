// The write side of the NTFS and FAT engines, reached safely through their write-free runs: on the
// volume at sector 0 of each input, the consistency check, a label change, a grow, and a move by a
// small offset followed in the same run by a shrink (as a job that moves and resizes). After them
// the disk must be as it was: its bytes and holes, and no write counted by either device layer.
//
// The target bits choose the sizes: bits 0-2 how far the shrink goes (1/16 .. 8/16 of the volume),
// bits 3-4 how much of the free disk after the volume the grow takes (1/4 .. 4/4), bits 5-6 the
// move's offset (4 .. 16 KiB).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "disk/DiskModel.h"
#include "fs/dryrun/WriteFreeRun.h"
#include "fs/dryrun/fat/FatEngineDry.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fuzz_image.h"

namespace {

struct Plan {
    int64_t diskSectors = 0;
    uint32_t sectorSize = 512;
    int64_t volumeSectors = 0;  // the partition: the volume's own count, within the disk
    int64_t shrunk = 0, grown = 0, moveBy = 0;
};

// The sizes of one input's operations for a volume of `volumeSectors` (already within the disk).
Plan MakePlan(const fuzzimage::Image& image, int64_t volumeSectors) {
    Plan plan;
    plan.sectorSize = image.sectorSize;
    plan.diskSectors = static_cast<int64_t>(image.sizeBytes / image.sectorSize);
    plan.volumeSectors = std::max<int64_t>(1, std::min(volumeSectors, plan.diskSectors));
    const uint8_t bits = image.targetBits;
    plan.shrunk = std::max<int64_t>(1, plan.volumeSectors - plan.volumeSectors * (1 + (bits & 7)) / 16);
    const int64_t room = plan.diskSectors - plan.volumeSectors;
    plan.grown = plan.volumeSectors + std::max<int64_t>(1, room * (1 + (bits >> 3 & 3)) / 4);
    plan.moveBy = std::max<int64_t>(1, (1 + (bits >> 5 & 3)) * 4096 / image.sectorSize);
    return plan;
}

std::vector<uint8_t> ReadBootSector(HANDLE disk, uint32_t sectorSize) {
    std::vector<uint8_t> boot(sectorSize);
    DWORD got = 0;
    SetFilePointer(disk, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(disk, boot.data(), sectorSize, &got, nullptr) || got < 512) boot.clear();
    return boot;
}

// ---- NTFS -------------------------------------------------------------------------------------------

void NtfsResize(HANDLE disk, const Plan& plan, int64_t offset, int64_t newSectors, uint32_t sectorsPerCluster) {
    const bool grow = newSectors > plan.volumeSectors;
    uint32_t minimum = 0;
    int64_t outSize = 0;
    int status = 0;
    std::atomic<uint64_t> step{0}, overall{0};
    ntfs_resize_dry(disk, 0, offset, plan.diskSectors, grow ? newSectors : plan.volumeSectors, plan.volumeSectors,
                    newSectors, sectorsPerCluster, plan.sectorSize, grow ? 0 : 1, &minimum, &outSize, nullptr, &step,
                    &overall, &status);
}

void RunNtfs(HANDLE disk, const fuzzimage::Image& image, const std::vector<uint8_t>& boot) {
    const uint32_t sectorsPerCluster = boot[13] ? boot[13] : 8;
    // The partition holds the volume's sectors and the backup boot sector after them.
    const uint64_t volumeSectors = std::min<uint64_t>(le::U64(&boot[0x28]), INT64_MAX - 1) + 1;
    const Plan plan = MakePlan(image, static_cast<int64_t>(volumeSectors));
    CNtfsToolDry tool;
    int status = 0;
    tool.CheckVolume(disk, 0, &status);
    tool.ChangeLabel(disk, 0, "Fuzzed label");
    NtfsResize(disk, plan, 0, plan.grown, sectorsPerCluster);

    WriteFreeRun run;
    std::atomic<uint64_t> step{0}, overall{0};
    uint64_t work = 0;
    const bool moved = ntfs_move_dry(disk, plan.moveBy, 0, plan.sectorSize, sectorsPerCluster, &step, &work, &overall,
                                     plan.volumeSectors);
    NtfsResize(disk, plan, moved ? plan.moveBy * plan.sectorSize : 0, plan.shrunk, sectorsPerCluster);
}

// ---- FAT --------------------------------------------------------------------------------------------

// Goes on wherever the engine offers to, so the runs reach as far as the input lets them.
int AnswerQuestion(const FatException* exception) {
    for (int option : {FAT_OPTION_IGNORE, FAT_OPTION_YES, FAT_OPTION_OK, FAT_OPTION_CANCEL, FAT_OPTION_NO})
        if (exception->options & option) return option;
    return FAT_OPTION_UNHANDLED;
}

// True when the resize went through.
bool FatResize(FatDevice* device, HANDLE disk, const Plan& plan, int64_t start, int64_t newStart, int64_t newLength) {
    std::atomic<uint64_t> step{0}, overall{0};
    int32_t status = 0;
    FatTimer timer{};
    fat_resize_partition_dry(&device, disk, start, plan.volumeSectors, start + plan.volumeSectors - 1, newStart,
                             newLength, newStart + newLength - 1, plan.sectorSize, &step, &overall, &status, &timer);
    return status == 1;
}

void RunFat(HANDLE disk, const fuzzimage::Image& image, const std::vector<uint8_t>& boot) {
    const uint32_t smallTotal = le::U16(&boot[19]);
    const Plan plan = MakePlan(image, smallTotal ? smallTotal : le::U32(&boot[32]));
    FatDevice device{};
    device.diskHandle = disk;
    std::strcpy(device.name, "\\\\.\\PHYSICALDRIVE0");
    device.bytesPerSector = static_cast<int32_t>(plan.sectorSize);
    device.length = plan.diskSectors;
    device.heads = 255;
    device.sectorsPerTrack = 63;

    CFatEngineDry engine;  // resets the engine's state, the question handler with it
    fat_set_exception_handler(AnswerQuestion);
    FatRegion region{&device, disk, 0, plan.volumeSectors, plan.volumeSectors - 1};
    if (FatFileSystem* fs = fat_fs_alloc(&region)) fat_check_dry(fs, 0, region);
    const bool fat32 = le::U16(&boot[22]) == 0;
    engine.SetVolumeLabel(disk, 0, fat32 ? "FAT32" : "FAT16", "FUZZ LABEL", static_cast<int32_t>(plan.sectorSize));
    FatResize(&device, disk, plan, 0, 0, plan.grown);

    WriteFreeRun run;
    const bool moved = FatResize(&device, disk, plan, 0, plan.moveBy, plan.volumeSectors);
    const int64_t start = moved ? plan.moveBy : 0;
    FatResize(&device, disk, plan, start, start, plan.shrunk);
    fat_set_exception_handler(nullptr);
}

[[noreturn]] void WriteReachedDisk(const char* how) {
    std::fprintf(stderr, "A write-free run changed the disk: %s\n", how);
    std::abort();
}

}  // namespace

KORVALUNE_FUZZ_TARGET(writefree) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();
    // The engine's progress pauses only pace a progress bar; here they would be most of the time.
    ntfs_set_progress_pause([](uint32_t) {});
    const uint64_t digest = fuzzimage::ImageDigest();
    const uint64_t ntfsWrites = ntfs_disk_write_count(), fatWrites = fat_disk_write_count();

    // Opened for writing, as the executors open it: a write that got through would land.
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) return 0;
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, image.sectorSize, image.sizeBytes / image.sectorSize};
    const std::vector<uint8_t> boot = ReadBootSector(disk, image.sectorSize);
    if (!boot.empty()) {
        RunNtfs(disk, image, boot);
        RunFat(disk, image, boot);
    }
    CloseHandle(disk);

    if (ntfs_disk_write_count() != ntfsWrites) WriteReachedDisk("the NTFS device layer wrote");
    if (fat_disk_write_count() != fatWrites) WriteReachedDisk("the FAT device layer wrote");
    if (fuzzimage::ImageDigest() != digest) WriteReachedDisk("the image's bytes differ");
    return 0;
}
