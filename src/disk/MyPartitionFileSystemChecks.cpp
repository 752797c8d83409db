// The file-system checks of the disk scan: each unnamed file system's own size against its
// partition, the minimum and maximum sizes the NTFS and FAT engines give, and partitions that
// reach past the end of the disk. A node keeps the first problem found.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatEngine.h"
#include "fs/fat/FatLib.h"
#include "fs/ntfs/NtfsTool.h"

using namespace scan;

namespace {

constexpr char kBiggerText[] =
    "The size of the file system is bigger than that in the partition table.Please click MENU 'Partition - Check "
    "file system' to fix the problem and try again.";
constexpr char kSmallerText[] =
    "The size of the file system is smaller than that in the partition table.Please click MENU 'Partition - Check "
    "file system' to fix the problem and try again.";
constexpr char kOpenFailedText[] =
    "Open NTFS file system failed.Please click MENU 'Partition - Check file system' to fix the problem and try "
    "again.";
constexpr char kMinimumText[] =
    "The minimum size of the partition error.Please click MENU 'Partition - Check file system' to fix the problem "
    "and try again.";
constexpr char kLastSectorText[] =
    "The last sector of the partition out of the disk.Please click MENU 'Partition - Check file system' to fix the "
    "problem and try again.";
constexpr char kFirstPositionText[] =
    "The first position of the partition out of the disk.Please click MENU 'Partition - Check file system' to fix "
    "the problem and try again.";

// In sectors: how much smaller than its partition a file system may be without an error. For a
// partition of 100000 sectors, 97952 still passes and 97951 is reported.
constexpr uint64_t kSizeSlack = 2048;
constexpr uint64_t kNtfsMinimumMargin = 1000;
// The floors are applied after the cap to the partition's length, so a stored minimum is at least
// this many sectors even on a smaller partition.
constexpr uint64_t kNtfsMinimumFloor = 16384;
constexpr uint64_t kFat32MinimumFloor = 65536;
constexpr uint64_t kFat16MinimumFloor = 16384;
constexpr uint64_t kNtfsMaximum = 4611686018427387903ull;  // 2^62 - 1
constexpr uint64_t kFat32Maximum = 1073741823;

enum class Engine { None, Ntfs, Fat32, Fat16 };

// Records a problem unless the node already carries one.
void RecordError(PartitionNode* node, const char* text) {
    // The first message wins, so the order in which checks run on a node decides which problem the
    // user sees.
    if (node->hasError) return;
    node->hasError = 1;
    CopyText(node->errorText, text);
}

Engine SizeEngineOf(const char* fileSystem) {
    // Counted compares, as the names were always compared: "NTFS" 4, "FAT32" 5, "FAT" 3 characters.
    if (CompareNoCase(fileSystem, "NTFS", 4)) return Engine::Ntfs;
    // Must precede the FAT test, whose three characters match "FAT32" too. Other names that begin
    // with FAT, such as FAT16 or FAT12, go to the FAT16 engine.
    if (CompareNoCase(fileSystem, "FAT32", 5)) return Engine::Fat32;
    if (CompareNoCase(fileSystem, "FAT", 3)) return Engine::Fat16;
    return Engine::None;
}

// Slot checks shared by the three checks: false with the result to return.
bool UsableSlot(int slot, LayoutSnapshot* snapshot, int* result) {
    *result = 1;
    // A negative slot is a caller's error, shown to the user and returned as -1. A slot out of
    // range, a missing snapshot or an absent disk just means there is nothing to check, and the
    // caller returns the 1 set above.
    if (slot < 0) {
        model::ShowInvalidDiskId();
        *result = -1;
        return false;
    }
    // The slot has to be validated before it is used as an index below.
    if (!model::IsValidSlot(slot) || !snapshot) return false;
    const DiskEntry& entry = snapshot->disks[slot];
    return entry.diskNumber >= 0 && entry.listHead;
}

// The node's minimum from the engine's measure and that minimum with its margin. Only a measure
// that gave nothing is an error: a full volume whose minimum reaches its length, or a small one
// raised to the floor, is healthy.
void ApplyMinimumFloor(PartitionNode* node, uint64_t measured, uint64_t wanted, uint64_t floor) {
    // Without a measure the partition's own length stands in as the minimum, so no shrinking is
    // offered.
    if (measured == 0) {
        RecordError(node, kMinimumText);
        wanted = node->length;
    }
    // The cap comes first and the floor last. With a floor of 16384 and a length of 50000, a
    // wanted 10000 gives 16384 and a wanted 51000 gives 50000; with a length of 10000 the floor
    // still gives 16384.
    node->minSize = std::max(std::min(wanted, node->length), floor);
}

void CheckOneSize(int slot, PartitionNode* node, CNtfsTool& ntfs, CFatEngine& fat) {
    Engine engine = SizeEngineOf(node->fileSystem);
    if (engine == Engine::None) return;
    DiskHandle disk(slot);
    // A node without a cluster size is skipped, and so is a disk that cannot be opened; neither is
    // recorded as an error.
    if (!disk.ok() || node->sectorsPerCluster == 0) return;
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    const uint64_t offset = node->start * bytesPerSector;
    uint64_t used = 0, fileSystemSize = 0;
    if (engine == Engine::Ntfs) {
        used = ntfs.ReadFileSystemSize(disk.get(), slot, static_cast<int64_t>(offset), static_cast<int64_t>(node->length),
                                       static_cast<uint32_t>(node->sectorsPerCluster), bytesPerSector, &fileSystemSize);
    } else {
        int64_t size = 0;
        int64_t usedSectors = fat.ReadFileSystemSize(disk.get(), slot, static_cast<int64_t>(offset),
                                                     static_cast<int32_t>(bytesPerSector), &size);
        // The FAT engine returns signed values. Negative ones become 0 here, since a plain cast
        // would turn them into enormous sizes.
        used = usedSectors > 0 ? static_cast<uint64_t>(usedSectors) : 0;
        fileSystemSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    // Sizes are compared in sectors. A file system size of 0, as after a failed read, counts as
    // too small once the partition is longer than the slack. The length is tested first so that
    // subtracting the slack cannot wrap.
    if (fileSystemSize > node->length) RecordError(node, kBiggerText);
    else if (node->length > kSizeSlack && fileSystemSize < node->length - kSizeSlack) RecordError(node, kSmallerText);
    // The engines count used space in sectors; the node keeps bytes, which the minimum-size check
    // later reads.
    node->usedBytes = used * static_cast<uint64_t>(node->bytesPerSector);
    node->freeBytes = node->totalBytes > node->usedBytes ? node->totalBytes - node->usedBytes
                                                         : node->usedBytes - node->totalBytes;
}

void NtfsMinimum(HANDLE disk, int slot, PartitionNode* node, CNtfsTool& ntfs) {
    const uint32_t bytesPerSector = static_cast<uint32_t>(node->bytesPerSector);
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(node->sectorsPerCluster);
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * bytesPerSector;
    // Relies on usedBytes being filled already, for unnamed partitions by CheckFileSystemSize.
    // With 8 sectors of 512 bytes a cluster is 4096 bytes, so 1048576 used bytes are 256 clusters.
    // The guard avoids dividing by zero when the sector size is 0.
    const uint64_t usedClusters = clusterBytes ? node->usedBytes / clusterBytes : 0;
    const int64_t offset = static_cast<int64_t>(node->start * g_DiskGeometry[slot].bytesPerSector);
    const int64_t length = static_cast<int64_t>(node->length);
    uint64_t minimum = 0;
    int64_t maximum = 0;
    int status = 0;
    // Set before the mount is tried, so a volume that fails to open still has a maximum.
    node->maxSize = std::min(node->length, kNtfsMaximum);
    // Mounting is tested separately from measuring so that the two failures get different
    // messages.
    if (!ntfs.TestMount(disk, length, length, usedClusters, sectorsPerCluster, bytesPerSector, 1, nullptr, &maximum,
                        &status, offset)) {
        RecordError(node, kOpenFailedText);
        node->minSize = 0;
        return;
    }
    if (!ntfs.GetMinimumSize(disk, static_cast<int64_t>(g_DiskGeometry[slot].totalSectors), length, length,
                             usedClusters, sectorsPerCluster, bytesPerSector, 1, &minimum, &maximum, &status, offset)) {
        // The volume mounted above: what failed is its minimum, not its opening.
        RecordError(node, kMinimumText);
        node->minSize = 0;
        return;
    }
    // The bare measure is passed beside the one with the margin: a measure of 0 would look like a
    // valid 1000 once the margin was added. A measure of 50000 asks for 51000.
    ApplyMinimumFloor(node, minimum, minimum + kNtfsMinimumMargin, kNtfsMinimumFloor);
}

// The FAT minimum from the engine's two measures, raised to what the used bytes need.
uint64_t FatMinimum(int64_t engineMinimum, int64_t usedSectors, const PartitionNode* node, uint32_t diskBytesPerSector) {
    // Including 0 keeps two negative results from becoming a huge unsigned number.
    uint64_t minimum = static_cast<uint64_t>(std::max<int64_t>({engineMinimum, usedSectors, 0}));
    minimum &= 0xFFFFFFFFu;  // a 32-bit count of sectors
    // Done after the mask, so the used space can still raise a result that was cut to 32 bits.
    // With 1048576000 used bytes and 512-byte sectors, an engine result of 1500000 becomes
    // 2048000.
    if (node->usedBytes && diskBytesPerSector && minimum < node->usedBytes / diskBytesPerSector)
        minimum = node->usedBytes / diskBytesPerSector;
    return minimum;
}

// False when the device record cannot be allocated.
bool FatMinimumOf(HANDLE disk, int slot, const DiskEntry& entry, PartitionNode* node, CFatEngine& fat, bool fat32) {
    // The nothrow form returns null instead of throwing, which lets the failure be reported and
    // stop the check. The record belongs to this function and is freed on both later ways out.
    auto* device = new (std::nothrow) FatDevice{};
    if (!device) {
        ShowMessage("Can not get more memory.");
        return false;
    }
    device->bytesPerSector = node->bytesPerSector;
    device->length = static_cast<int64_t>(entry.totalSectors);
    const uint32_t diskBytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    const int64_t offset = static_cast<int64_t>(node->start * diskBytesPerSector);
    const int64_t start = static_cast<int64_t>(node->start), length = static_cast<int64_t>(node->length);
    int64_t size = 0;
    if (fat32) {
        if (!fat.CanOpen(&device, disk, start, length, start + length - 1, node->bytesPerSector)) {
            RecordError(node, kOpenFailedText);
            node->minSize = 0;
            node->maxSize = std::min(node->length, kNtfsMaximum);
            delete device;
            // A volume that will not open is recorded on its node, and true lets the check go on
            // with the next partition.
            return true;
        }
        int64_t engineMinimum = fat.CalcMinSizeFat32(device, disk, offset, static_cast<int64_t>(node->usedBytes), start, length);
        int64_t used = fat.ReadFileSystemSize(disk, slot, offset, static_cast<int32_t>(diskBytesPerSector), &size);
        const uint64_t minimum = FatMinimum(engineMinimum, used, node, diskBytesPerSector);
        ApplyMinimumFloor(node, minimum, minimum, kFat32MinimumFloor);
        // The cap sets in 63 sectors above the maximum: a length of 1073741885 is kept, while
        // 1073741886 becomes 1073741823.
        node->maxSize = node->length >= kFat32Maximum + 63 ? kFat32Maximum : node->length;
    } else {
        int64_t used = fat.ReadFileSystemSize(disk, slot, offset, static_cast<int32_t>(diskBytesPerSector), &size);
        // The FAT16 calculation takes the used sectors as an input, so they are read before it,
        // whereas the FAT32 branch reads them afterwards.
        int64_t engineMinimum =
            fat.CalcMinSizeFat16(device, disk, offset, static_cast<int64_t>(node->usedBytes), used, start, length);
        int64_t usedAgain = fat.ReadFileSystemSize(disk, slot, offset, static_cast<int32_t>(diskBytesPerSector), &size);
        const uint64_t minimum = FatMinimum(engineMinimum, usedAgain, node, diskBytesPerSector);
        ApplyMinimumFloor(node, minimum, minimum, kFat16MinimumFloor);
        // Nothing reads a FAT16 maximum; the partition's own length is the honest bound.
        node->maxSize = node->length;
    }
    delete device;
    return true;
}

}  // namespace

int CheckFileSystemSize(int slot, LayoutSnapshot* snapshot) {
    int result;
    if (!UsableSlot(slot, snapshot, &result)) return result;
    CNtfsTool ntfs;
    CFatEngine fat;
    for (PartitionNode* node = snapshot->disks[slot].listHead->next; node; node = node->next) {
        // Skips nodes whose usage is already known and those with a drive letter: "E: Work" has a
        // colon at index 1, "(*)Work" does not.
        if (node->usedBytes != 0 || node->name[1] == ':') continue;
        CheckOneSize(slot, node, ntfs, fat);
    }
    return 1;
}

// Unlike the size check, this one covers partitions with a drive letter too. It uses the usedBytes
// of the nodes, so the size check has to run first for partitions whose usage is not known yet.
int CheckFileSystemMinSize(int slot, LayoutSnapshot* snapshot) {
    int result;
    if (!UsableSlot(slot, snapshot, &result)) return result;
    CNtfsTool ntfs;
    CFatEngine fat;
    const DiskEntry& entry = snapshot->disks[slot];
    for (PartitionNode* node = entry.listHead->next; node; node = node->next) {
        Engine engine = SizeEngineOf(node->fileSystem);
        if (engine == Engine::None) continue;
        DiskHandle disk(slot);
        if (!disk.ok() || node->sectorsPerCluster == 0) continue;
        if (engine == Engine::Ntfs) {
            NtfsMinimum(disk.get(), slot, node, ntfs);
        } else if (!FatMinimumOf(disk.get(), slot, entry, node, fat, engine == Engine::Fat32)) {
            // Failing to allocate the device record ends the whole check, and partitions further
            // down the chain keep their earlier limits.
            return 0;
        }
    }
    return 1;
}

int CheckPartitionBounds(int slot, LayoutSnapshot* snapshot) {
    int result;
    if (!UsableSlot(slot, snapshot, &result)) return result;
    const uint64_t total = snapshot->disks[slot].totalSectors;
    for (PartitionNode* node = snapshot->disks[slot].listHead->next; node; node = node->next) {
        // The end is inclusive, so on a disk of 1000 sectors 999 is the last valid one and an end
        // of 1000 is cut back to 999. A total of 0 is handled apart because total - 1 would wrap.
        if (node->end >= total) {
            node->end = total ? total - 1 : 0;
            // Has to follow the correction of the end, from which the length is recomputed.
            node->length = LengthOf(node->start, node->end);
            RecordError(node, kLastSectorText);
        }
        if (node->start >= total) RecordError(node, kFirstPositionText);
    }
    return 1;
}

// Reads the limits that the minimum-size check stored in the nodes. If no node begins at the given
// start, the result is still 1 and the outputs keep their defaults of 0, 0 and 512, so callers
// cannot tell a miss from the return value.
int CMyPartition::GetPartitionGeometry(int slot, uint64_t start, uint64_t* minimum, uint64_t* maximum,
                                       int* sectorsPerCluster) {
    *minimum = 0;
    *maximum = 0;
    *sectorsPerCluster = 512;
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    LayoutSnapshot* snapshot = NewestSnapshot();
    if (!snapshot) return 0;
    for (PartitionNode* node = model::FirstNodeOf(snapshot, slot); node; node = node->next) {
        if (node->start != start) continue;
        *minimum = node->minSize;
        *maximum = node->maxSize;
        *sectorsPerCluster = node->sectorsPerCluster;
        break;
    }
    return 1;
}

bool MountvolExists() {
    std::string path = std::string(1, g_chSystemDrive) + ":\\windows\\system32\\mountvol.exe";
    // Mode 0 asks _access whether the file exists, not whether it may be read or run.
    return _access(path.c_str(), 0) == 0;
}
