// The node list of a basic MBR disk, read from sector 0 and the EBR chains, and the check of each
// extended partition's first EBR with its repair of the system's drive layout.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/MbrEntry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

using namespace scan;

namespace {

// Sectors by which the disk must outreach the extended partition before LogicalEnd takes the
// disk's last sector as the end.
constexpr uint64_t kLogicalEndSlack = 20000;
constexpr char kChainQuestion[] =
    "Detected a error in the partition table,Invalid extended partition,Fix the problem right now?";

// One table entry as used here. What start is relative to depends on its origin: the disk for an
// MBR entry, the EBR's own sector for a logical entry, and the start of the extended partition for
// an EBR's link entry.
struct MbrEntry {
    uint8_t bootIndicator;
    uint8_t type;
    uint64_t start;
    uint64_t count;
};

MbrEntry EntryOf(const uint8_t* sector, int index) {
    const mbr::Entry entry = mbr::ReadEntry(mbr::SectorBytes(sector, mbr::kSectorBytes), index);
    return {entry.status, entry.type, entry.firstSector, entry.sectorCount};
}

bool HasSignature(const uint8_t* sector) { return mbr::HasSignature(mbr::SectorBytes(sector, mbr::kSectorBytes)); }
using mbr::IsExtendedType;

const char* UiTextOr(int slot, const char* fallback) {
    const char* text = UiText[slot];
    return text ? text : fallback;
}

// The disk being listed: its slot, open handle, geometry and list.
struct MbrDisk {
    int slot;
    HANDLE handle;
    uint32_t bytesPerSector;
    uint64_t totalSectors;
    DiskEntry* entry;
    PartitionNode* head;

    // Takes a sector number in the disk's own sector size but reads only its first 512 bytes,
    // which is where the table and the signature lie even when sectors are larger.
    void ReadSector(uint64_t sector, uint8_t out[512]) const {
        ReadBytesAt(handle, bytesPerSector, sector * bytesPerSector, out, 512);
    }
};

// A node of a partition named from its boot sector, with the type's override.
PartitionNode* NewMbrPartitionNode(const MbrDisk& disk, const uint8_t* boot, uint8_t type) {
    PartitionNode* node = NewNode(disk.slot);
    node->bytesPerSector = static_cast<int32_t>(disk.bytesPerSector);
    node->isNewPartition = 1;
    node->fromLayout = 1;
    CopyText(node->fileSystem, BootSectorFileSystem(boot).c_str());
    TakeBootSectorGeometry(node, boot);
    // The type override must follow the boot-sector name it replaces: a partition of type 0x83 is
    // shown as Ext3 whatever its boot sector says.
    if (type == 0x82) CopyText(node->fileSystem, "swap");
    if (type == 0x83) CopyText(node->fileSystem, "Ext3");
    return node;
}

// Start and end are both inclusive and give the length, while the byte counts come from the
// separate `sectors` argument. The two can differ, so a caller that passes 0 for `sectors` has to
// set the byte counts itself, as AddLeadingNode does.
PartitionNode* NewFreeNode(const MbrDisk& disk, uint64_t start, uint64_t end, uint64_t sectors) {
    PartitionNode* node = NewNode(disk.slot);
    node->bytesPerSector = static_cast<int32_t>(disk.bytesPerSector);
    node->isNewPartition = 1;
    node->fromLayout = 1;
    node->kind = kKindMbrFree;
    node->entryIndex = -1;
    node->tableSector = start;
    node->start = start;
    node->end = end;
    node->length = LengthOf(start, end);
    node->totalBytes = node->freeBytes = sectors * disk.bytesPerSector;
    CopyText(node->name, "(*)");
    CopyText(node->fileSystem, "Unallocated");
    return node;
}

// False when the primary lies beyond the disk (the build stops there).
bool AddPrimary(const MbrDisk& disk, const MbrEntry& entry, int32_t* counter) {
    if (entry.start > disk.totalSectors) return false;
    uint8_t boot[512];
    disk.ReadSector(entry.start, boot);
    // These cases drop only this entry and let the build go on, unlike a start above the total,
    // which ends it. Of two primaries with the same start, the one listed first stays.
    if (entry.start == disk.totalSectors || entry.start == 0 || ListHasStart(disk.head, entry.start)) return true;
    ++*counter;
    PartitionNode* node = NewMbrPartitionNode(disk, boot, entry.type);
    node->kind = kKindPrimary;
    node->tableSector = 0;
    node->start = entry.start;
    node->length = entry.count;
    // The end is the last sector that belongs to the partition: start 2,048 with 1,000 sectors
    // ends at 3,047.
    node->end = entry.start + entry.count - 1;
    node->bootIndicator = entry.bootIndicator;
    node->entryIndex = 0;
    node->totalBytes = node->freeBytes = entry.count * disk.bytesPerSector;
    ++disk.entry->nodeCount;
    InsertSorted(disk.head, node, entry.start);
    return true;
}

// Inclusive end of a logical partition, cut back when it would reach the end of the disk. On a
// disk of 100,000 sectors with an extended partition at 2,048, a logical that reaches 100,000 or
// more ends at 99,999 if the extended one has 60,000 sectors (82,048 with the slack is below the
// total), but at 92,047 if it has 90,000 (112,048 is not).
uint64_t LogicalEnd(const MbrDisk& disk, const MbrEntry& extended, uint64_t start, uint64_t count) {
    if (start + count < disk.totalSectors) return start + count - 1;
    if (extended.start + extended.count + kLogicalEndSlack < disk.totalSectors) return disk.totalSectors - 1;
    return extended.start + extended.count - 1;
}

void AddLogical(const MbrDisk& disk, const MbrEntry& extended, uint64_t ebrSector, const MbrEntry& logical,
                int* logicalNumber, int32_t* counter) {
    uint8_t boot[512];
    disk.ReadSector(ebrSector + logical.start, boot);
    // The duplicate check and the sorted insert below both get the EBR's sector, not the
    // partition's first sector, so the EBR is the key under which a logical partition enters the
    // list.
    if (ListHasStart(disk.head, ebrSector)) return;
    ++*counter;
    PartitionNode* node = NewMbrPartitionNode(disk, boot, logical.type);
    node->kind = kKindLogical;
    node->tableSector = ebrSector;
    node->start = ebrSector + logical.start;
    node->length = logical.count;
    node->end = LogicalEnd(disk, extended, node->start, logical.count);
    // Logical partitions carry their running number here, while primaries carry 0 and free nodes
    // -1.
    node->entryIndex = (*logicalNumber)++;
    node->totalBytes = node->freeBytes = logical.count * disk.bytesPerSector;
    InsertSorted(disk.head, node, ebrSector);
    ++disk.entry->nodeCount;
}

// Walks one extended partition's EBR chain. Every EBR is visited at most once, so links that
// loop back to any earlier EBR end the walk. An EBR whose logical entry is empty (its partition
// was deleted) makes no node but still links to the logical partitions behind it. False when an
// EBR lies beyond the disk.
bool WalkExtendedChain(const MbrDisk& disk, const MbrEntry& extended, int* logicalNumber, int32_t* counter) {
    uint64_t current = extended.start;
    uint64_t previous = current;
    std::set<uint64_t> visited;
    while (visited.insert(current).second) {
        if (current > disk.totalSectors) return false;
        uint8_t ebr[512];
        disk.ReadSector(current, ebr);
        // A missing signature ends the chain without failing the build, so the logical partitions
        // found up to here stay in the list.
        if (!HasSignature(ebr)) return true;
        const MbrEntry logical = EntryOf(ebr, 0);
        const uint64_t link = EntryOf(ebr, 1).start;
        if (logical.start != 0) AddLogical(disk, extended, current, logical, logicalNumber, counter);
        if (link == 0) return true;
        // Links count from the start of the extended partition, not from the EBR that holds them:
        // with the extended partition at 1,000,000, a link of 50,000 leads to 1,050,000 from any
        // EBR.
        current = extended.start + link;
        if (current == previous) return true;
        previous = current;
        // A link that leads off the disk just ends the walk with what was found. The failing test
        // at the top of the loop can therefore only be met by the first EBR, the extended
        // partition's own start.
        if (link >= disk.totalSectors || current >= disk.totalSectors) return true;
    }
    return true;
}

// Free nodes of at least 4,000 sectors between neighbours; false when a node ends past the disk.
bool AddGapNodes(const MbrDisk& disk) {
    // Only nodes with a successor are looked at, so the end of the last node is not tested against
    // the disk here.
    for (PartitionNode* node = disk.head->next; node && node->next; node = node->next) {
        PartitionNode* next = node->next;
        if (node->end + 1 > disk.totalSectors) return false;
        // The first comparison protects the second: for overlapping neighbours next->start -
        // node->end would wrap to a huge unsigned number and pass as a gap. For an end of 10,000
        // and a next start of 20,000 the free node covers 10,001 to 19,999, which is 9,999
        // sectors.
        if (node->end + 1 < next->start && next->start - node->end > kLargestUnlistedGap) {
            uint64_t sectors = next->start - node->end - 1;
            InsertAfter(node, NewFreeNode(disk, node->end + 1, next->start - 1, sectors));
            node = node->next;  // the gap node: nothing lies between it and its successor
        }
    }
    return true;
}

// Adds the free space behind the partitions. The highest end and the last node are tracked
// separately, because with overlapping partitions the last node need not be the one that ends
// furthest out.
void AddTrailingNode(const MbrDisk& disk) {
    uint64_t largestEnd = 0;
    PartitionNode* last = disk.head;
    for (PartitionNode* node = disk.head->next; node; node = node->next) {
        if (node->end > largestEnd) largestEnd = node->end;
        last = node;
    }
    disk.entry->endOfPartitions = largestEnd + 1;
    const DiskEntry& entry = *disk.entry;
    uint64_t capacity = entry.cylinders * entry.tracksPerCylinder * entry.sectorsPerTrack;
    // Space of 64 sectors or less before the end of the cylinder-based capacity makes no node:
    // with a capacity of 1,000,000, the first sector after the partitions must lie below 999,936.
    // Testing the capacity against 64 first keeps the subtraction from wrapping.
    if (capacity <= 64 || largestEnd + 1 >= capacity - 64) return;
    // The test above used the cylinder geometry, a different figure from totalSectors, so it does
    // not prove that totalSectors is the larger number here; the clamp to 0 prevents a wrap.
    uint64_t sectors = disk.totalSectors > largestEnd + 1 ? disk.totalSectors - largestEnd - 1 : 0;
    PartitionNode* node = NewFreeNode(disk, largestEnd + 1, disk.totalSectors - 1, sectors);
    if (last->kind == kKindMbrFree || last->kind == kKindLost) {
        last->freeAfter = sectors;
        node->freeBefore = last->length;
    }
    InsertAfter(last, node);
}

void AddLeadingNode(const MbrDisk& disk) {
    PartitionNode* first = disk.head->next;
    if (!first || first->start <= kFirstAlignedSector) return;
    uint64_t end = first->start - 1;
    PartitionNode* node = NewFreeNode(disk, kFirstAlignedSector, end, 0);
    // NewFreeNode was given 0 sectors, so the byte counts are set here from the length it worked
    // out from start and end.
    node->totalBytes = node->freeBytes = node->length * disk.bytesPerSector;
    InsertAfter(disk.head, node);
}

// The first pair of neighbours with equal starts loses its second node.
void RemoveFirstDuplicate(PartitionNode* head) {
    for (PartitionNode* node = head; node && node->next; node = node->next) {
        PartitionNode* twin = node->next;
        if (twin->start != node->start) continue;
        // The list owns its nodes, so the twin is unlinked in both directions before it is
        // deleted.
        node->next = twin->next;
        if (twin->next) twin->next->prev = node;
        delete twin;
        return;
    }
}

// Reads the layout into the disk entry's counts; ends the process when neither form answers.
void ReadLayoutCounts(HANDLE disk, DiskEntry* entry, uint8_t* exBuffer, uint8_t* buffer) {
    if (GetLayoutEx(disk, exBuffer)) {
        entry->layoutEntries = static_cast<int32_t>(LayoutCountEx(exBuffer));
        return;
    }
    if (GetLayout(disk, buffer)) {
        entry->layoutEntries = entry->nodeCount = static_cast<int32_t>(LayoutCount(buffer));
        return;
    }
    ShowMessage(UiTextOr(kUiTextLayoutFailed, "Get partition layout failed."));
    ExitProcess(99);
}

// Lists the primaries and logical partitions; false when the build stopped at a position beyond
// the disk.
bool ListPartitions(const MbrDisk& disk, const uint8_t* mbr, int32_t* counter) {
    // Numbering starts at 1 and runs on across the extended entries, because the same counter is
    // handed to each chain walk.
    int logicalNumber = 1;
    for (int i = 0; i < 4; ++i) {
        MbrEntry entry = EntryOf(mbr, i);
        if (entry.type == 0x00 || entry.type == 0x66) continue;
        if (IsExtendedType(entry.type)) {
            disk.entry->extendedStart = entry.start;
            // Sector 0 is the MBR itself; walking from there would read its primary entries as an
            // EBR.
            if (entry.start == 0) continue;
            if (!WalkExtendedChain(disk, entry, &logicalNumber, counter)) return false;
            continue;
        }
        if (!AddPrimary(disk, entry, counter)) return false;
    }
    return true;
}

// Windows numbers the partitions it keeps 1, 2, 3 ... in layout order, skipping empty entries and
// extended containers; the logical groups count only while an extended entry holds them.
template <class Entry, class TypeOf>
void RenumberKeptEntries(std::vector<Entry>& entries, TypeOf typeOf) {
    // With the types 07, 0F, 00, 00, 07, 05 the numbers become 1, 0, 0, 0, 2, 0. Without an
    // extended type among the first four, the entries behind them are left as they are, since
    // nothing holds them any more.
    bool chainKept = false;
    for (size_t i = 0; i < 4 && i < entries.size(); ++i)
        if (IsExtendedType(typeOf(entries[i]))) chainKept = true;
    DWORD number = 0;
    size_t kept = chainKept ? entries.size() : std::min<size_t>(4, entries.size());
    for (size_t i = 0; i < kept; ++i) {
        uint8_t type = typeOf(entries[i]);
        DWORD wanted = (type != 0 && !IsExtendedType(type)) ? ++number : 0;
        // Only an entry whose number changes is marked here; a mark the caller has already set on
        // a moved entry is not cleared.
        if (entries[i].PartitionNumber != wanted) {
            entries[i].PartitionNumber = wanted;
            entries[i].RewritePartition = 1;
        }
    }
}

bool SendLayout(HANDLE disk, DWORD code, uint8_t* layout) {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(disk, code, layout, kLayoutBufferSize, nullptr, 0, &returned, nullptr);
    // Asks the system to drop its cached partition table and read the disk again. It is sent even
    // if setting the layout failed, and its own result is ignored: the return value speaks for the
    // layout call alone.
    DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
    return ok != 0;
}

// Whether an extended partition's chain leads to a logical partition. An EBR whose logical entry
// is empty is what deleting that logical partition leaves; its link must then lead on, inside the
// extended partition and the disk, without returning to an EBR already read.
bool ChainReachesALogical(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t extendedStart,
                          uint64_t extendedSectors) {
    std::set<uint64_t> visited;
    for (uint64_t current = extendedStart; visited.insert(current).second;) {
        uint8_t ebr[512];
        ReadBytesAt(disk, bytesPerSector, current * bytesPerSector, ebr, sizeof ebr);
        if (!HasSignature(ebr)) return false;
        if (EntryOf(ebr, 0).start != 0) return true;
        const uint64_t link = EntryOf(ebr, 1).start;
        // Stricter than the list's own walk: the link must also stay inside the extended
        // partition. In one of 50,000 sectors a link of 60,000 counts as broken even if the disk
        // goes on further. A length of 0 rejects any link, so then only a logical partition in the
        // first EBR will do.
        if (link == 0 || link >= extendedSectors || extendedStart + link >= totalSectors) return false;
        current = extendedStart + link;
    }
    // Reached only when a link returns to an EBR already read, with no logical partition found on
    // the way.
    return false;
}

// Whether the chain of an extended entry is broken; -1 when the check must stop (result 0).
int FirstEbrFault(HANDLE disk, int slot, int64_t startingOffset, int64_t lengthBytes) {
    // Gives 1 for a broken chain, 0 for a sound one and -1 where no verdict is possible: a sector
    // size of 0, which could not be divided by, or a start beyond the disk. An offset of 0 or less
    // counts as broken without any read.
    if (startingOffset <= 0) return 1;
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    const uint64_t totalSectors = g_DiskGeometry[slot].totalSectors;
    if (bytesPerSector == 0) return -1;
    const uint64_t start = static_cast<uint64_t>(startingOffset) / bytesPerSector;
    if (start > totalSectors) return -1;
    const uint64_t sectors = lengthBytes > 0 ? static_cast<uint64_t>(lengthBytes) / bytesPerSector : 0;
    return ChainReachesALogical(disk, bytesPerSector, totalSectors, start, sectors) ? 0 : 1;
}

}  // namespace

// Looks for the first broken extended entry and offers to repair it. The result is 0 only when
// memory runs out or FirstEbrFault gives no verdict; an invalid or unopened disk, a declined
// question and a failed repair all give 1, so 1 does not mean that the chain is intact.
int CheckExtendedChain(int slot) {
    LayoutBuffer exBuffer, buffer;
    if (!exBuffer.bytes || !buffer.bytes) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    if (!model::IsValidSlot(slot)) {
        model::ShowInvalidDiskId();
        return 1;
    }
    DiskHandle disk(slot);
    if (!disk.ok()) {
        model::ShowInvalidDiskId();
        return 1;
    }
    bool extended = GetLayoutEx(disk.get(), exBuffer.bytes);
    if (!extended && !GetLayout(disk.get(), buffer.bytes)) {
        ShowMessage("Get disk layout error.");
        ExitProcess(99);
    }
    DWORD count = extended ? LayoutCountEx(exBuffer.bytes) : LayoutCount(buffer.bytes);
    // Only the first four entries stand for the MBR's own table; further ones describe the logical
    // partitions. A layout may report fewer than four, hence the second bound.
    for (int i = 0; i < 4 && static_cast<DWORD>(i) < count; ++i) {
        uint8_t type;
        int64_t offset, length;
        if (extended) {
            PARTITION_INFORMATION_EX entry = LayoutEntryEx(exBuffer.bytes, i);
            type = entry.Mbr.PartitionType;
            offset = entry.StartingOffset.QuadPart;
            length = entry.PartitionLength.QuadPart;
        } else {
            PARTITION_INFORMATION entry = LayoutEntry(buffer.bytes, i);
            type = entry.PartitionType;
            offset = entry.StartingOffset.QuadPart;
            length = entry.PartitionLength.QuadPart;
        }
        if (!IsExtendedType(type)) continue;
        int fault = FirstEbrFault(disk.get(), slot, offset, length);
        if (fault < 0) return 0;
        if (fault == 0) continue;
        if (ShowMessage(kChainQuestion, MB_OKCANCEL) == IDOK) {
            // The repair has to use the same layout form that was read, since only that buffer has
            // been filled.
            if (extended) RepairMbrLayoutEx(disk.get(), exBuffer.bytes, i);
            else RepairMbrLayout(disk.get(), buffer.bytes, i);
        }
        // One broken entry per call: the repair moves the later entries forward in the buffer, so
        // position i would no longer mean the same entry.
        break;
    }
    return 1;
}

// Removes one of the four primary entries by moving the later ones forward and clearing the last:
// [A, X, B, C] with position 1 becomes [A, B, C, empty]. Moved entries are marked for rewriting,
// as the system otherwise leaves their table slots alone. Position 3 moves nothing and is just
// cleared.
bool RepairMbrLayoutEx(HANDLE disk, uint8_t* layout, int position) {
    if (position < 0 || position > 3) return false;
    size_t count = std::min<size_t>(LayoutCountEx(layout), MaxLayoutEntriesEx());
    // At least four entries are held, so that index 3 exists even when the layout reports fewer;
    // the upper bound keeps a reported count from reaching past the buffer.
    std::vector<PARTITION_INFORMATION_EX> entries(std::max<size_t>(count, 4));
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = LayoutEntryEx(layout, i);
    for (int q = position + 1; q <= 3; ++q) {
        PARTITION_INFORMATION_EX moved = entries[q];
        moved.RewritePartition = 1;
        entries[q - 1] = moved;
    }
    PARTITION_INFORMATION_EX cleared;
    std::memset(&cleared, 0, sizeof cleared);
    cleared.PartitionStyle = PARTITION_STYLE_MBR;
    cleared.RewritePartition = 1;
    entries[3] = cleared;
    // Numbers are assigned after the shift, because they depend on the new order and on whether an
    // extended entry is still there.
    RenumberKeptEntries(entries, [](const PARTITION_INFORMATION_EX& e) { return e.Mbr.PartitionType; });
    for (size_t i = 0; i < entries.size(); ++i) PutLayoutEntryEx(layout, i, entries[i]);
    return SendLayout(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout);
}

// Same steps as RepairMbrLayoutEx for the older layout records; a change to the shifting or
// numbering belongs in both.
bool RepairMbrLayout(HANDLE disk, uint8_t* layout, int position) {
    if (position < 0 || position > 3) return false;
    size_t count = std::min<size_t>(LayoutCount(layout), MaxLayoutEntries());
    std::vector<PARTITION_INFORMATION> entries(std::max<size_t>(count, 4));
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = LayoutEntry(layout, i);
    for (int q = position + 1; q <= 3; ++q) {
        PARTITION_INFORMATION moved = entries[q];
        moved.RewritePartition = 1;
        entries[q - 1] = moved;
    }
    entries[3] = PARTITION_INFORMATION{};
    entries[3].RewritePartition = 1;
    RenumberKeptEntries(entries, [](const PARTITION_INFORMATION& e) { return e.PartitionType; });
    for (size_t i = 0; i < entries.size(); ++i) PutLayoutEntry(layout, i, entries[i]);
    return SendLayout(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, layout);
}

// Rebuilds the slot's list and returns 2, or 0 on failure. A disk that cannot be opened also gives
// 2, with an empty list. A 0 from a position beyond the disk leaves the nodes added so far in
// place, so the caller must not take the list as complete.
int BuildMbrPartitionList(int slot, LayoutSnapshot* snapshot, int32_t* counter) {
    if (!model::IsValidSlot(slot) || !snapshot || !snapshot->disks[slot].listHead) return 0;
    *counter = 0;
    DiskEntry* entry = &snapshot->disks[slot];
    // The old nodes go before anything can fail, so no later return leaves entries of an earlier
    // scan in the list.
    EmptyList(entry->listHead);
    LayoutBuffer exBuffer, buffer;
    if (!exBuffer.bytes || !buffer.bytes) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    {
        DiskHandle handle(slot);
        if (handle.ok()) {
            MbrDisk disk{slot, handle.get(), g_DiskGeometry[slot].bytesPerSector, g_DiskGeometry[slot].totalSectors,
                         entry, entry->listHead};
            ReadLayoutCounts(handle.get(), entry, exBuffer.bytes, buffer.bytes);
            uint8_t mbr[512];
            disk.ReadSector(0, mbr);
            if (!HasSignature(mbr)) {
                ShowMessage("The partition table has been damaged.");
                ExitProcess(99);
            }
            // If several entries are extended, the last one sets the length, just as the last one
            // sets extendedStart in ListPartitions.
            for (int i = 0; i < 4; ++i)
                if (IsExtendedType(EntryOf(mbr, i).type)) entry->extendedLength = EntryOf(mbr, i).count;
            if (!ListPartitions(disk, mbr, counter)) return 0;
            // A disk without listed partitions gets no free node at all, since the three steps
            // measure free space from existing nodes.
            if (entry->listHead->next) {
                if (!AddGapNodes(disk)) return 0;
                AddTrailingNode(disk);
                AddLeadingNode(disk);
            }
        }
    }
    RemoveFirstDuplicate(entry->listHead);
    return 2;
}
