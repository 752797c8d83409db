// The node list of a basic GPT disk, read from the system's extended drive layout, and the
// single-node lists of unsupported GPT, unreadable dynamic, empty and write-protected disks.
#include <cstring>
#include <string>

#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/GptRecords.h"
#include "base/ProcessServices.h"

using namespace scan;

namespace {

// Type GUID of the Microsoft reserved partition; entries carrying it are classified without a look
// at their boot sector.
constexpr GUID kMicrosoftReserved = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};

// What the helpers below need about the disk being listed. The handle and the entry are borrowed
// from BuildGptPartitionList; head is the entry's list head, which stands for no partition, so the
// real nodes begin at head->next.
struct GptDisk {
    int slot;
    HANDLE handle;
    uint32_t bytesPerSector;
    uint64_t totalSectors;
    DiskEntry* entry;
    PartitionNode* head;
};

// The GPT name (UTF-16, at most 36 units, ended by the first zero) as UTF-8.
std::string GptNameText(const WCHAR (&name)[36]) {
    int units = 0;
    while (units < 36 && name[units] != 0) ++units;
    if (units == 0) return "";
    // One UTF-16 unit needs at most 3 UTF-8 bytes, so 36 units take at most 108 of the 144 bytes
    // offered and the conversion cannot run out of room.
    char text[36 * 4 + 1] = {};
    int written = WideCharToMultiByte(CP_UTF8, 0, name, units, text, sizeof text - 1, nullptr, nullptr);
    return std::string(text, written > 0 ? static_cast<size_t>(written) : 0);
}

PartitionNode* NewGptNode(const GptDisk& disk, uint64_t start, uint64_t end) {
    PartitionNode* node = NewNode(disk.slot);
    node->bytesPerSector = static_cast<int32_t>(disk.bytesPerSector);
    node->fromLayout = 1;
    node->tableSector = start;
    node->start = start;
    node->end = end;
    node->length = LengthOf(start, end);
    return node;
}

PartitionNode* NewFreeRegion(const GptDisk& disk, uint64_t start, uint64_t end) {
    PartitionNode* node = NewGptNode(disk, start, end);
    node->kind = kKindGptFree;
    node->isNewPartition = 1;
    node->totalBytes = node->freeBytes = node->length * disk.bytesPerSector;
    CopyText(node->name, "(*)");
    CopyText(node->fileSystem, "Unallocated");
    return node;
}

void ClassifyByBootSector(const GptDisk& disk, PartitionNode* node, uint64_t offset) {
    uint8_t boot[512];
    ReadBytesAt(disk.handle, disk.bytesPerSector, offset, boot, sizeof boot);
    std::string fileSystem = BootSectorFileSystem(boot);
    CopyText(node->fileSystem, fileSystem.c_str());
    if (fileSystem == "Unformatted") {
        // With no file system found only the position is left to go by: at or below the first
        // usable sector the node counts as reserved, above it as data.
        node->kind = node->start <= kGptFirstUsableSector ? kKindGptReserved : kKindGptData;
        return;
    }
    node->kind = kKindGptData;
    TakeBootSectorGeometry(node, boot);
}

PartitionNode* NewPartitionNode(const GptDisk& disk, const PARTITION_INFORMATION_EX& entry) {
    const uint64_t offset = static_cast<uint64_t>(entry.StartingOffset.QuadPart);
    const uint64_t length = static_cast<uint64_t>(entry.PartitionLength.QuadPart);
    const uint64_t start = offset / disk.bytesPerSector;
    // For 512-byte sectors, offset 1048576 and length 104857600 give start 2048 and exclusive end
    // 206848, so the node ends at 206847 and holds 204800 sectors.
    const uint64_t endExclusive = (offset + length) / disk.bytesPerSector;
    // The test for zero keeps the subtraction from wrapping to the largest 64-bit value.
    PartitionNode* node = NewGptNode(disk, start, endExclusive ? endExclusive - 1 : 0);
    node->length = length / disk.bytesPerSector;
    node->totalBytes = node->freeBytes = length;
    CopyText(node->gptName, GptNameText(entry.Gpt.Name).c_str());
    // Reserved partitions return early, so listed and isNewPartition keep the values NewNode gave
    // them and no boot sector is read.
    if (entry.Gpt.PartitionType == kMicrosoftReserved) {
        node->kind = kKindGptReserved;
        CopyText(node->name, "(*)GPT reserved partition");
        CopyText(node->fileSystem, "Unformatted");
        return node;
    }
    node->listed = 1;
    node->isNewPartition = 1;
    CopyText(node->name, "(*)");
    ClassifyByBootSector(disk, node, offset);
    return node;
}

// An entry is listed when it starts on the disk, its byte range does not wrap, and no node
// already starts there.
bool ShouldList(const GptDisk& disk, const PARTITION_INFORMATION_EX& entry) {
    // The sign tests come before the casts, since a negative value would turn into a huge unsigned
    // one. A zero start, as in an unused entry, is refused, while a zero length passes.
    if (entry.StartingOffset.QuadPart <= 0 || entry.PartitionLength.QuadPart < 0) return false;
    const uint64_t offset = static_cast<uint64_t>(entry.StartingOffset.QuadPart);
    const uint64_t length = static_cast<uint64_t>(entry.PartitionLength.QuadPart);
    if (offset + length < offset) return false;
    const uint64_t start = offset / disk.bytesPerSector;
    return start < disk.totalSectors && !ListHasStart(disk.head, start);
}

// Lists the layout's entries; true when it held a Microsoft reserved entry with a non-zero start.
bool ListLayoutEntries(const GptDisk& disk, const uint8_t* layout, int32_t* counter) {
    bool reservedSeen = false;
    DWORD count = LayoutCountEx(layout);
    disk.entry->layoutEntries = static_cast<int32_t>(count);
    for (size_t i = 0; i < count && i < MaxLayoutEntriesEx(); ++i) {
        PARTITION_INFORMATION_EX entry = LayoutEntryEx(layout, i);
        // Noted before ShouldList, so a reserved entry counts here even when it is left out of the
        // list, for instance as a duplicate start.
        if (entry.Gpt.PartitionType == kMicrosoftReserved && entry.StartingOffset.QuadPart > 0) reservedSeen = true;
        if (!ShouldList(disk, entry)) continue;
        ++*counter;
        PartitionNode* node = NewPartitionNode(disk, entry);
        // Entries may come in any order, so each is placed after the last node that starts before
        // it. With 2048 and 411648 listed, a node at 206848 goes between them. The gap search
        // needs this order.
        PartitionNode* position = disk.head;
        while (position->next && position->next->start < node->start) position = position->next;
        InsertAfter(position, node);
    }
    return reservedSeen;
}

// The reserved partition of the raw first entry, when the system's layout could not be had.
void ListRawReservedEntry(const GptDisk& disk, int32_t* counter) {
    uint8_t bytes[gpt::kEntryBytes];
    ReadBytesAt(disk.handle, disk.bytesPerSector, uint64_t{2} * disk.bytesPerSector, bytes, sizeof bytes);
    const gpt::Entry entry = gpt::ReadEntry(bytes);
    uint64_t first = entry.firstLba, last = entry.lastLba;
    // Only an entry starting exactly at the first usable sector is taken as the reserved
    // partition; its type GUID is not consulted.
    if (first != kGptFirstUsableSector) return;
    ++*counter;
    PartitionNode* node = NewGptNode(disk, first, last);
    node->kind = kKindGptReserved;
    node->totalBytes = node->freeBytes = node->length * disk.bytesPerSector;
    CopyText(node->name, "(*)GPT Reserved Partition ");
    CopyText(node->fileSystem, "Unformatted");
    CopyText(node->secondLabel, "(*)");
    InsertAfter(disk.head, node);
}

void AddFreeRegionsBetween(const GptDisk& disk) {
    for (PartitionNode* node = disk.head->next; node && node->next; node = node->next) {
        PartitionNode* next = node->next;
        // The first test rejects touching and overlapping neighbours, for which the unsigned
        // subtraction could wrap. With an end of 206847 and a next start of 411648 the region
        // covers 206848 to 411647, 204800 sectors, provided the difference is above the limit.
        if (node->end + 1 < next->start && next->start - node->end > kLargestUnlistedGap) {
            PartitionNode* free = NewFreeRegion(disk, node->end + 1, next->start - 1);
            node->freeAfter = next->freeBefore = free->length;
            InsertAfter(node, free);
            // Steps onto the new region so that the loop goes on with the partition after it.
            node = free;
        }
    }
}

void AddTrailingFreeRegion(const GptDisk& disk) {
    uint64_t largestEnd = 0;
    PartitionNode* last = disk.head;
    for (PartitionNode* node = disk.head->next; node; node = node->next) {
        // The list is ordered by start, so with overlapping entries the largest end need not
        // belong to the last node.
        if (node->end > largestEnd) largestEnd = node->end;
        last = node;
    }
    disk.entry->endOfPartitions = largestEnd + 1;
    if (largestEnd + 1 == 0) {  // only a wrapped end could get here
        ShowMessage("error : 965");
        ExitProcess(9);
    }
    const DiskEntry& entry = *disk.entry;
    uint64_t capacity = entry.cylinders * entry.sectorsPerTrack * entry.tracksPerCylinder;
    // The first test keeps capacity - 64 from wrapping. A region is added only when at least 64
    // sectors remain: with a capacity of 1000000, an end of partitions of 999936 still gets one
    // and 999937 does not.
    if (capacity < 64 || largestEnd + 1 > capacity - 64) return;
    PartitionNode* free = NewFreeRegion(disk, last->end + 1, disk.totalSectors - 1);
    last->freeAfter = free->length;
    InsertAfter(last, free);
    ++disk.entry->nodeCount;
}

void AddLeadingFreeRegion(const GptDisk& disk) {
    PartitionNode* first = disk.head->next;
    // The start is compared before the subtraction, which would otherwise wrap. After
    // ListRawReservedEntry the first node starts exactly at the first usable sector, so nothing is
    // added in that case.
    if (!first || first->start <= kGptFirstUsableSector || first->start - kGptFirstUsableSector <= kLargestUnlistedGap)
        return;
    InsertAfter(disk.head, NewFreeRegion(disk, kGptFirstUsableSector, first->start - 1));
    ++disk.entry->nodeCount;
}

// The one node of the single-node builders that open the disk first.
int BuildSingleNode(int slot, LayoutSnapshot* snapshot, const char* name, const char* fileSystem, int kind,
                    uint8_t isNew) {
    if (!model::IsValidSlot(slot) || !snapshot) return 2;
    DiskEntry& entry = snapshot->disks[slot];
    // The old list goes first, so a disk that cannot be opened is left with an empty list, not a
    // stale one.
    EmptyList(entry.listHead);
    if (!entry.listHead) return 2;
    DiskHandle disk(slot);
    if (!disk.ok()) return 2;
    PartitionNode* node = NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    node->kind = kind;
    node->start = node->tableSector = 2048;
    node->end = entry.totalSectors - 1;
    node->length = LengthOf(node->start, node->end);
    node->totalBytes = node->freeBytes = entry.sizeBytes;
    node->entryIndex = -1;
    node->isNewPartition = isNew;
    CopyText(node->name, name);
    CopyText(node->fileSystem, fileSystem);
    entry.layoutEntries = 0;
    entry.nodeCount = 1;
    InsertAfter(entry.listHead, node);
    return 2;
}

}  // namespace

// Returns -1 for a negative slot, 0 when the buffers cannot be had and 2 in every other case,
// including an empty list. The counter is raised by each listed partition, not by free regions,
// and is not reset here.
int BuildGptPartitionList(int slot, LayoutSnapshot* snapshot, int32_t* counter) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    if (!model::IsValidSlot(slot) || !snapshot || !snapshot->disks[slot].listHead) return 2;
    DiskEntry* entry = &snapshot->disks[slot];
    EmptyList(entry->listHead);
    LayoutBuffer layout, spare;
    if (!layout.bytes || !spare.bytes) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    DiskHandle handle(slot);
    if (!handle.ok()) return 2;
    GptDisk disk{slot, handle.get(), g_DiskGeometry[slot].bytesPerSector, g_DiskGeometry[slot].totalSectors, entry,
                 entry->listHead};
    // Sector numbers are found by dividing by this value, so zero has to stop here.
    if (disk.bytesPerSector == 0) return 2;
    bool reservedSeen = false;
    if (GetLayoutEx(handle.get(), layout.bytes)) {
        reservedSeen = ListLayoutEntries(disk, layout.bytes, counter);
        AddFreeRegionsBetween(disk);
    } else {
        ListRawReservedEntry(disk, counter);
    }
    if (!disk.head->next) return 2;
    AddTrailingFreeRegion(disk);
    if (!reservedSeen) AddLeadingFreeRegion(disk);
    return 2;
}

int BuildGptDiskUnsupported(int slot, LayoutSnapshot* snapshot, int32_t*) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    if (!model::IsValidSlot(slot) || !snapshot || !snapshot->disks[slot].listHead) return 2;
    PartitionNode* head = snapshot->disks[slot].listHead;
    EmptyList(head);
    const DiskGeometryEntry& geometry = g_DiskGeometry[slot];
    PartitionNode* node = NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(geometry.bytesPerSector);
    node->kind = kKindGptReserved;
    node->fromLayout = 1;
    node->start = node->tableSector = 63;
    node->end = geometry.totalSectors - 1;
    node->length = LengthOf(node->start, node->end);
    node->totalBytes = node->freeBytes = geometry.totalSectors * geometry.bytesPerSector;
    CopyText(node->name, "GPT Disk(This windows operating system DOES NOT support GPT partition style)");
    CopyText(node->fileSystem, "Unallocated");
    InsertAfter(head, node);
    return 2;
}

int BuildDynamicDiskFallback(int slot, LayoutSnapshot* snapshot) {
    return BuildSingleNode(slot, snapshot, "Dynamic disk,unsupported.", "Uallocated", kKindDynamicUnreadable, 1);
}

int BuildEmptyDiskList(int slot, LayoutSnapshot* snapshot) {
    // Raw only stands in for a slot that cannot index the snapshot; BuildSingleNode then refuses
    // it anyway.
    int style = model::IsValidSlot(slot) && snapshot ? snapshot->disks[slot].style : kStyleRaw;
    return BuildSingleNode(slot, snapshot, "(*)", "Unallocated", model::FreeKindOfStyle(style), 1);
}

// Unlike the empty disk's node, this one is not marked new and has no file-system text.
int BuildWriteProtectedDiskList(int slot, LayoutSnapshot* snapshot) {
    int style = model::IsValidSlot(slot) && snapshot ? snapshot->disks[slot].style : kStyleRaw;
    return BuildSingleNode(slot, snapshot, "Disk is write protect", "", model::FreeKindOfStyle(style), 0);
}
