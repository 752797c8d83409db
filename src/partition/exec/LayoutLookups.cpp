// Lookups in a disk's drive layout and sector 0: the start and overlap tests of the table writers,
// free-entry counts, the active-entry probe, a partition-type change and the can-add test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/LayoutRanges.h"
#include "partition/exec/PartitionTables.h"
#include "util/ByteOrder.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

// The layout's entries as sector ranges; allEntries false leaves out MBR containers and links.
void CollectRanges(const DriveLayout& layout, bool allEntries, uint32_t bytesPerSector, std::vector<SectorSpan>* ranges) {
    // The entry count the layout reports is capped at what the buffer holds, so the loop stays
    // inside it.
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        // Logical partitions lie inside their extended container, so with containers kept a
        // logical partition would be reported as overlapping its own container.
        if (IsEmptyEntry(entry) || (!allEntries && IsContainerEntry(entry))) continue;
        ranges->push_back({FirstSectorOf(entry, bytesPerSector), LastSectorOf(entry, bytesPerSector)});
    }
}

}  // namespace

// Compares byte offsets: sector 2,048 at 512 bytes per sector must equal a starting offset of
// 1,048,576. A layout that cannot be allocated or read gives Unreadable, so a caller can tell it
// from a start that is free.
StartLookup FindLayoutStart(HANDLE disk, uint64_t startSector, uint32_t bytesPerSector, uint64_t lengthSectors) {
    DriveLayout layout;
    if (!layout.Allocate() || !layout.Read(disk)) return StartLookup::Unreadable;
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsEmptyEntry(entry) || static_cast<uint64_t>(entry.StartingOffset.QuadPart) != startSector * bytesPerSector)
            continue;
        // An entry with the right start but another length does not end the search; a later entry
        // may still match both.
        if (lengthSectors == 0 || static_cast<uint64_t>(entry.PartitionLength.QuadPart) == lengthSectors * bytesPerSector)
            return StartLookup::Found;
    }
    return StartLookup::Absent;
}

// Both ends are inclusive: [100, 199] and [199, 300] overlap in sector 199, while [200, 300] is
// clear of the first. An empty list gives false.
bool RangesOverlap(const std::vector<SectorSpan>& ranges, int64_t first, int64_t last) {
    for (const SectorSpan& range : ranges) {
        if (range.first == first && range.last == last) continue;  // the same partition: not an overlap
        if (first <= range.last && last >= range.first) return true;
    }
    return false;
}

// The result is 1 or 0, not a partition number. An unreadable layout also gives 1, so a caller
// sees the start as taken unless the table was read and shows it free.
int FindLayoutPartitionNumber(HANDLE disk, int, uint64_t startSector, uint32_t bytesPerSector) {
    return FindLayoutStart(disk, startSector, bytesPerSector, 0) != StartLookup::Absent;
}

// Returns 1 for an overlap and also for a zero sector size, a failed allocation or a failed read;
// 0 therefore means the layout was read and the range is clear. lastSector belongs to the range.
int FindLayoutPartitionNumberEx(HANDLE disk, int, uint64_t firstSector, uint64_t lastSector, int allEntries,
                                uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return 1;
    DriveLayout layout;
    if (!layout.Allocate()) return 1;
    // Only the EX form knows GPT entries, so a test of every entry reads that one alone.
    if (!(allEntries ? layout.ReadEx(disk) : layout.Read(disk))) return 1;
    std::vector<SectorSpan> ranges;
    CollectRanges(layout, allEntries != 0, bytesPerSector, &ranges);
    return RangesOverlap(ranges, static_cast<int64_t>(firstSector), static_cast<int64_t>(lastSector));
}

int ProbeDriveLayoutEx(HANDLE disk) {
    if (!IsUsableHandle(disk)) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidDiskId), MB_OK);
        return 0;
    }
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    // Both reads are made before the results are joined, so the second runs even when the first
    // succeeded; one success is enough.
    bool first = layout.ReadEx(disk);
    bool second = layout.ReadEx(disk);
    return first || second;
}

int IsMbrPartitionActive(int diskNumber, uint64_t startSector) {
    HANDLE disk = OpenPhysicalDrive(diskNumber);
    if (!IsUsableHandle(disk)) return 0;
    uint8_t sector[512];
    bool read = ReadSectorZero(disk, sector);
    CloseHandle(disk);
    if (!read) return 0;  // nothing known to be active
    for (int i = 0; i < 4; ++i) {
        // The four 16-byte entries begin at byte 446, so entry 2 (from 0) is at 478. Byte 0 is the
        // active flag and bytes 8 to 11 the first sector; logical partitions are not in this table
        // and are not found.
        const uint8_t* entry = sector + 446 + 16 * i;
        if (entry[0] == 0x80 && le::U32(entry + 8) == startSector) return 1;
    }
    return 0;
}

int SetPartitionTypeIoctl(HANDLE partition, uint64_t typeValue) {
    if (!IsUsableHandle(partition)) return 1;
    PARTITION_INFORMATION info{};
    PARTITION_INFORMATION_EX infoEx;
    std::memset(&infoEx, 0, sizeof infoEx);
    DWORD returned = 0;
    bool legacy = DeviceIoControl(partition, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &info, sizeof info, &returned,
                                  nullptr) != 0;
    bool extended = DeviceIoControl(partition, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &infoEx, sizeof infoEx,
                                    &returned, nullptr) != 0;
    // The EX answer decides whenever it is available; the older call below is used only when the
    // EX query failed. The type is cut to its low byte, so 0x107 would be written as 0x07.
    if (extended) {
        // A GPT partition's type is a GUID, which a type byte cannot name: nothing is changed.
        if (infoEx.PartitionStyle != PARTITION_STYLE_MBR) return 0;
        SET_PARTITION_INFORMATION_EX set;
        std::memset(&set, 0, sizeof set);
        set.PartitionStyle = infoEx.PartitionStyle;
        set.Mbr = static_cast<BYTE>(typeValue);
        return DeviceIoControl(partition, IOCTL_DISK_SET_PARTITION_INFO_EX, &set, sizeof set, nullptr, 0, &returned,
                               nullptr) != 0;
    }
    if (legacy) {
        SET_PARTITION_INFORMATION set{static_cast<BYTE>(typeValue)};
        return DeviceIoControl(partition, IOCTL_DISK_SET_PARTITION_INFO, &set, sizeof set, nullptr, 0, &returned,
                               nullptr) != 0;
    }
    return 0;
}

int HasFreeMbrSlot(HANDLE disk) {
    uint8_t sector[512];
    // A sector 0 that cannot be read gives the same 0 as a full table.
    return ReadSectorZero(disk, sector) && CountFreeMbrEntries(sector) > 0;
}

int CountEmptyMbrSlotsOnHandle(HANDLE disk) {
    uint8_t sector[512];
    return ReadSectorZero(disk, sector) ? CountFreeMbrEntries(sector) : 0;
}

int ProbeDiskLayout(int diskNumber, int diskStyle) {
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    HANDLE disk = OpenPhysicalDrive(diskNumber);
    if (diskStyle != 0 && diskStyle != 1) {
        // The disk is opened before the style is tested, so this early exit has to close it too.
        if (IsUsableHandle(disk)) CloseHandle(disk);
        return 0;
    }
    bool read = IsUsableHandle(disk) && (diskStyle == 0 ? layout.Read(disk) : layout.ReadEx(disk));
    if (IsUsableHandle(disk)) CloseHandle(disk);
    if (!read) {
        ShowMessage("Get drive layout error.", MB_OK);
        return 0;
    }
    // A GPT disk has room while it has fewer than 128 entries; free sectors are not looked at
    // here.
    if (diskStyle == 1) return layout.Count() < 128;
    for (size_t i = 0; i < 4; ++i)
        if (layout.Entry(i).Mbr.PartitionType == PARTITION_ENTRY_UNUSED) return 1;
    // With all four primary entries used, an extended container still leaves room, since a logical
    // partition can be made inside it.
    for (size_t i = 0; i < 4; ++i)
        if (IsContainerEntry(layout.Entry(i))) return 1;
    return 0;
}
