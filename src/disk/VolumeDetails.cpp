// Completes a disk's nodes from the volumes the system reports: drive-letter names, device paths
// and used bytes of mounted volumes, labels read from the disk for the others, the free space
// next to each node and Windows' partition numbers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/DiskScan.h"
#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"

using namespace scan;

namespace {

constexpr uint64_t kGptLabelThreshold = 17408;  // byte offset of sector 34 with 512-byte sectors
constexpr uint64_t kShiftedStart = 63;

// Asks with the older request first, which serves MBR partitions only, then with the extended one,
// which also covers GPT. The outputs are written only when true is returned.
bool VolumePartitionInfo(HANDLE volume, int64_t* offset, DWORD* number) {
    PARTITION_INFORMATION info{};
    DWORD returned = 0;
    if (DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
        *offset = info.StartingOffset.QuadPart;
        *number = info.PartitionNumber;
        return true;
    }
    PARTITION_INFORMATION_EX infoEx;
    std::memset(&infoEx, 0, sizeof infoEx);
    if (DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &infoEx, sizeof infoEx, &returned,
                        nullptr)) {
        *offset = infoEx.StartingOffset.QuadPart;
        *number = infoEx.PartitionNumber;
        return true;
    }
    return false;
}

// The list head is a sentinel that holds no partition, so the search begins at its successor.
PartitionNode* FindNodeAt(PartitionNode* head, int disk, uint64_t start) {
    for (PartitionNode* node = head ? head->next : nullptr; node; node = node->next)
        if (node->start == start && node->disk == disk) return node;
    return nullptr;
}

// The volume text "x: Label" ("Local Disk" without a label).
std::string VolumeText(char letter) {
    char root[4] = {letter, ':', '\\', 0};
    char label[MAX_PATH + 1] = {};
    // On failure the buffer may hold anything, so it is emptied and the volume is shown as "Local
    // Disk".
    if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
    return std::string(1, letter) + ": " + (label[0] ? label : "Local Disk");
}

void TakeFreeSpace(char letter, PartitionNode* node) {
    char root[4] = {letter, ':', '\\', 0};
    ULARGE_INTEGER available{}, total{}, free{};
    // On failure, or with a total of 0, the node keeps the sizes it already has.
    if (!GetDiskFreeSpaceExA(root, &available, &total, &free) || total.QuadPart == 0) return;
    node->totalBytes = total.QuadPart;
    node->freeBytes = free.QuadPart;
    // Uses the volume's whole free space, not `available`, which a user quota can reduce.
    node->usedBytes = total.QuadPart - free.QuadPart;
}

// Names the node of one lettered volume of this disk.
void ApplyLetter(int slot, LayoutSnapshot* snapshot, char letter) {
    char root[4] = {letter, ':', '\\', 0};
    UINT type = GetDriveTypeA(root);
    // Optical, network and RAM drives are passed over, as are letters without a volume.
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return;
    DiskHandle volume(OpenVolume(letter, GENERIC_READ));
    if (!volume.ok()) return;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr))
        return;
    std::string text = VolumeText(letter);
    int64_t offset = 0;
    DWORD partitionNumber = 0;
    if (!VolumePartitionInfo(volume.get(), &offset, &partitionNumber) || offset < 0) return;
    uint32_t bytesPerSector = snapshot->disks[slot].bytesPerSector;
    if (bytesPerSector == 0) return;
    // The letter may belong to another disk. Its device number is compared with the node's disk,
    // so a volume elsewhere with the same start does not match. An offset of 1048576 bytes with
    // 512-byte sectors looks for a node starting at 2048.
    PartitionNode* node = FindNodeAt(snapshot->disks[slot].listHead, static_cast<int>(number.DeviceNumber),
                                     static_cast<uint64_t>(offset) / bytesPerSector);
    if (!node) return;
    // Set before the device path is tried, so a mounted volume counts as listed even when no path
    // can be formed.
    node->listed = 1;
    // The mapping call writes the path only when it finds a match, so the buffer is emptied first
    // to let the test below tell the two cases apart.
    node->devicePath[0] = 0;
    MapLetterToDevicePath(slot, root, node->start, static_cast<int>(bytesPerSector), node->devicePath);
    // A volume whose device path cannot be formed keeps its builder's name; the other letters
    // still get their pass.
    if (!node->devicePath[0]) return;
    CopyText(node->name, text.c_str());
    node->hasDriveLetter = 1;
    TakeFreeSpace(letter, node);
}

bool IsLabelledKind(int kind) {
    switch (kind) {
        case 1: case 3: case 4: case 5: case 10: case 11: case 15: case 66: return true;
        default: return false;
    }
}

// Gives the node the label read from the disk. A result of 0 or an empty label yields the
// placeholder name instead.
void ReadLabelInto(PartitionNode* node, uint32_t bytesPerSector) {
    char label[kModelTextSize] = {};
    int result = ReadPartitionVolumeLabel(node->disk, node->start, node->fileSystem, static_cast<int>(bytesPerSector),
                                          label);
    if (result == 0) label[0] = 0;
    CopyText(node->name, label[0] ? label : "(*)New Volume");
}

// Names the unnamed nodes of a disk from the layout entries that match them.
void LayoutPass(int slot, DiskEntry& entry) {
    DiskHandle disk(slot);
    if (!disk.ok()) return;
    LayoutBuffer layout;
    if (!layout.bytes) return;
    const uint64_t bytesPerSector = entry.bytesPerSector;
    bool haveEx = GetLayoutEx(disk.get(), layout.bytes);
    bool havePlain = false;
    // Only a basic MBR disk falls back to the older layout request. If that fails as well, the
    // whole process ends with exit code 99 after the message. Other disks go on without a layout.
    if (!haveEx && entry.style == kStyleBasicMbr) {
        havePlain = GetLayout(disk.get(), layout.bytes);
        if (!havePlain) {
            ShowMessage("Get partition layout error.");
            ExitProcess(99);
        }
    }
    // Compares byte offsets exactly: a node at sector 2048 with 512-byte sectors needs an entry at
    // 1048576. Call it only when one of the two layouts was read, since the count and entries are
    // taken from the buffer in that format.
    auto matches = [&](const PartitionNode* node) {
        DWORD count = haveEx ? LayoutCountEx(layout.bytes) : LayoutCount(layout.bytes);
        for (size_t i = 0; i < count; ++i) {
            int64_t offset = haveEx ? LayoutEntryEx(layout.bytes, i).StartingOffset.QuadPart
                                    : LayoutEntry(layout.bytes, i).StartingOffset.QuadPart;
            if (offset >= 0 && static_cast<uint64_t>(offset) == node->start * bytesPerSector) return true;
            // The reported count can exceed what the buffer holds, so the loop also stops at its
            // last entry.
            if (haveEx ? i + 1 >= MaxLayoutEntriesEx() : i + 1 >= MaxLayoutEntries()) break;
        }
        return false;
    };
    for (PartitionNode* node = entry.listHead->next; node; node = node->next) {
        // A name longer than three characters was already given, for example "c: Local Disk" by
        // the letter pass, and is kept; "(*)" is short enough to be replaced.
        if (std::strlen(node->name) > 3 || !IsLabelledKind(node->kind)) continue;
        // One test of the first layout entry decides for every unnamed node of the disk: when it
        // starts below the threshold, no label is read from the disk.
        if (entry.style == kStyleBasicGpt && haveEx &&
            static_cast<uint64_t>(LayoutEntryEx(layout.bytes, 0).StartingOffset.QuadPart) < kGptLabelThreshold) {
            CopyText(node->name, "(*) GPT volume");
            node->listed = 0;
        } else if ((entry.style == kStyleBasicMbr || entry.style == kStyleBasicGpt) && (haveEx || havePlain)) {
            // A node that the system's layout does not list keeps its name and listed flag.
            if (!matches(node)) continue;
            ReadLabelInto(node, entry.bytesPerSector);
            node->listed = 1;
        } else if (entry.style == kStyleBasicGpt) {
            // Without a layout there is nothing to match against, so the label is read for each
            // such node and the node is marked as not listed.
            ReadLabelInto(node, entry.bytesPerSector);
            node->listed = 0;
        } else {
            CopyText(node->name, "(*) New volume");
            node->listed = 0;
        }
    }
}

// Stores the sectors of free space directly before and after each node, or 0 when the neighbour is
// not free. The sentinel head never counts as a neighbour.
void NeighbourPass(PartitionNode* head) {
    for (PartitionNode* node = head->next; node; node = node->next) {
        node->freeBefore = model::IsLostMbrOrGptFreeNode(node->prev) && node->prev != head ? node->prev->length : 0;
        node->freeAfter = model::IsLostMbrOrGptFreeNode(node->next) ? node->next->length : 0;
    }
}

void NumberPass(int slot, DiskEntry& entry) {
    DiskHandle disk(slot);
    LayoutBuffer layout;
    if (!disk.ok() || !layout.bytes || entry.bytesPerSector == 0) return;
    bool haveEx = GetLayoutEx(disk.get(), layout.bytes);
    // Here the older request is the fallback for any partition style, and failure only leaves the
    // numbers as they were.
    if (!haveEx && !GetLayout(disk.get(), layout.bytes)) return;
    DWORD count = haveEx ? LayoutCountEx(layout.bytes) : LayoutCount(layout.bytes);
    size_t limit = haveEx ? MaxLayoutEntriesEx() : MaxLayoutEntries();
    for (PartitionNode* node = entry.listHead->next; node; node = node->next) {
        for (size_t i = 0; i < count && i < limit; ++i) {
            int64_t offset;
            DWORD number;
            if (haveEx) {
                PARTITION_INFORMATION_EX e = LayoutEntryEx(layout.bytes, i);
                offset = e.StartingOffset.QuadPart, number = e.PartitionNumber;
            } else {
                PARTITION_INFORMATION e = LayoutEntry(layout.bytes, i);
                offset = e.StartingOffset.QuadPart, number = e.PartitionNumber;
            }
            // Entries with number 0 carry no usable partition number and are skipped. The division
            // rounds down, so unlike the exact comparison in the layout pass, an offset inside the
            // node's first sector also matches. The first match wins.
            if (offset < 0 || number == 0 || static_cast<uint64_t>(offset) / entry.bytesPerSector != node->start) continue;
            node->partitionNumber = static_cast<int32_t>(number);
            break;
        }
    }
}

}  // namespace

// Runs the passes over one disk of the snapshot, whose node list must already be built. Every path
// returns 0, so the result does not tell success from failure.
int FillVolumeDetails(int slot, LayoutSnapshot* snapshot) {
    if (!model::IsValidSlot(slot) || !snapshot || !snapshot->disks[slot].listHead) return 0;
    LayoutBuffer first, second;
    if (!first.bytes || !second.bytes) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    // Letters go first, because the layout pass names only nodes that are still without a proper
    // name. The lower-case letter also appears in the displayed name.
    for (char letter = 'a'; letter <= 'z'; ++letter) ApplyLetter(slot, snapshot, letter);
    DiskEntry& entry = snapshot->disks[slot];
    LayoutPass(slot, entry);
    NeighbourPass(entry.listHead);
    NumberPass(slot, entry);
    return 0;
}

// Gives a disk without any nodes a single free region, so that its list is not empty. A list that
// already has a node is left alone, and 1 is returned in every case.
int AddWholeDiskFreeNode(int slot, LayoutSnapshot* snapshot) {
    if (!model::IsValidSlot(slot) || !snapshot || !snapshot->disks[slot].listHead) return 1;
    DiskEntry& entry = snapshot->disks[slot];
    if (entry.listHead->next) return 1;
    PartitionNode* node = NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    CopyText(node->name, "(*)");
    CopyText(node->secondLabel, "(*)");
    CopyText(node->fileSystem, "Unallocated");
    // On GPT with 512-byte sectors the protective MBR, the header and the usual entry table fill
    // sectors 0 to 33, so free space begins at 34. Other styles start at 2048.
    node->start = node->tableSector = entry.style == kStyleBasicGpt ? 34 : 2048;
    // The end is inclusive: a disk of 1000000 sectors ends at 999999.
    node->end = entry.totalSectors - 1;
    node->length = LengthOf(node->start, node->end);
    node->totalBytes = node->freeBytes = node->length * g_DiskGeometry[slot].bytesPerSector;
    node->kind = entry.style == kStyleBasicMbr ? kKindMbrFree : entry.style == kStyleBasicGpt ? kKindGptFree : kKindRawFree;
    node->isNewPartition = 1;
    InsertAfter(entry.listHead, node);
    return 1;
}

// Writes the device path only if the volume behind `root` starts where the node does. Returns -1
// for a negative slot, 9 for unusable arguments or a volume that does not open, and 0 otherwise,
// even when no path was written. `devicePath` must have room for kModelTextSize characters.
int MapLetterToDevicePath(int slot, const char* root, uint64_t start, int bytesPerSector, char* devicePath) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    if (bytesPerSector <= 0 || bytesPerSector % 512 || !root || !root[0]) return 9;
    HANDLE handle = OpenVolume(root[0], GENERIC_READ | GENERIC_WRITE);
    // With the attempt above this makes 21 tries one second apart, so a volume that refuses write
    // access blocks the caller for about 20 seconds.
    for (int attempt = 1; handle == INVALID_HANDLE_VALUE && attempt < 21; ++attempt) {
        Sleep(1000);
        handle = OpenVolume(root[0], GENERIC_READ | GENERIC_WRITE);
    }
    if (handle == INVALID_HANDLE_VALUE) return 9;
    DiskHandle volume(handle);
    int64_t offset = 0;
    DWORD number = 0;
    if (!VolumePartitionInfo(volume.get(), &offset, &number) || offset < 0) return 0;
    uint64_t sector = static_cast<uint64_t>(offset) / static_cast<uint64_t>(bytesPerSector);
    // Accepts a volume that begins 63 sectors after the node's start as well: for a start of 2048,
    // both 2048 and 2111 match. Slot 0 with partition number 2 gives \Device\Harddisk0\Partition2.
    if (sector == start || sector == start + kShiftedStart)
        std::snprintf(devicePath, kModelTextSize, "\\Device\\Harddisk%d\\Partition%u", slot, number);
    return 0;
}
