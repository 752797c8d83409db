// Creation and deletion of MBR partitions through the drive layout: entries 0 to 3 are the MBR,
// then one group of four entries per EBR in chain order (the logical partition first, the link to
// the next EBR second). A new EBR lies 63 sectors before its logical partition.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "disk/DiskScan.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/FileSystemNames.h"
#include "partition/exec/LayoutRanges.h"
#include "partition/exec/PartitionTables.h"
#include "disk/LetterVolumes.h"
#include "disk/PendingLetters.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr size_t kExaminedEntries = 96;
constexpr const char* kNoSpace = "There is no space for partition table.";
constexpr const char* kChainProblem = "There is some problem in the partition table.";
constexpr const char* kContainerFull = "The extended partition can not hold the new logical partition.";
constexpr const char* kSectorZeroUnreadable = "Can not read the partition table in sector 0.";

PARTITION_INFORMATION_EX MbrEntry(uint64_t start, uint64_t length, uint32_t bytesPerSector, uint8_t type,
                                  uint8_t boot, uint32_t hidden, uint32_t number) {
    PARTITION_INFORMATION_EX entry;
    std::memset(&entry, 0, sizeof entry);
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    entry.StartingOffset.QuadPart = static_cast<LONGLONG>(start * bytesPerSector);
    entry.PartitionLength.QuadPart = static_cast<LONGLONG>(length * bytesPerSector);
    entry.PartitionNumber = number;
    entry.RewritePartition = 1;
    entry.Mbr.PartitionType = type;
    entry.Mbr.BootIndicator = boot;
    entry.Mbr.RecognizedPartition = 1;
    entry.Mbr.HiddenSectors = hidden;
    return entry;
}

// What step 8 gathers from the layout.
struct MbrFacts {
    int container = -1;         // index among 0..3
    uint64_t containerStart = 0;
    uint64_t containerEnd = 0;  // last sector
    int firstEmpty = -1;        // among 0..3
    uint32_t nextNumber = 1;
};

MbrFacts Gather(const DriveLayout& layout, uint32_t bytesPerSector) {
    MbrFacts facts;
    for (int i = 0; i < 4; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsContainerEntry(entry) && facts.container < 0 && !IsEmptyEntry(entry)) {
            facts.container = i;
            facts.containerStart = static_cast<uint64_t>(FirstSectorOf(entry, bytesPerSector));
            facts.containerEnd = static_cast<uint64_t>(LastSectorOf(entry, bytesPerSector));
        }
        if (IsEmptyEntry(entry) && facts.firstEmpty < 0) facts.firstEmpty = i;
    }
    for (size_t i = 0; i < kExaminedEntries; ++i)
        facts.nextNumber = std::max<uint32_t>(facts.nextNumber, layout.Entry(i).PartitionNumber + 1);
    return facts;
}

// The container made to reach lastSector: false when it cannot (past the disk, or into a primary).
bool GrowContainer(DriveLayout& layout, const MbrFacts& facts, uint64_t lastSector, uint32_t bytesPerSector,
                   uint64_t diskTotalSectors) {
    if (lastSector <= facts.containerEnd) return true;
    if (lastSector >= diskTotalSectors) return false;
    for (int i = 0; i < 4; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (i == facts.container || IsEmptyEntry(entry)) continue;
        int64_t first = FirstSectorOf(entry, bytesPerSector), last = LastSectorOf(entry, bytesPerSector);
        if (first <= static_cast<int64_t>(lastSector) && last >= static_cast<int64_t>(facts.containerStart)) return false;
    }
    PARTITION_INFORMATION_EX container = layout.Entry(facts.container);
    container.PartitionLength.QuadPart = static_cast<LONGLONG>((lastSector - facts.containerStart + 1) * bytesPerSector);
    container.PartitionNumber = 0;
    container.RewritePartition = 1;
    layout.Put(facts.container, container);
    return true;
}

// Where a new logical partition goes in a chain: the link entry to rewrite and the group of the new
// EBR; 0 in both when the chain is full. *problem: the chain holds an EBR without a partition.
struct ChainSlot {
    size_t link = 0;
    size_t group = 0;
    bool emptyContainer = false;
    bool danglingLink = false;
};

ChainSlot FindChainEnd(const DriveLayout& layout) {
    ChainSlot slot;
    for (size_t g = 4; g < kExaminedEntries; g += 4) {
        PARTITION_INFORMATION_EX logical = layout.Entry(g), link = layout.Entry(g + 1);
        if (!IsEmptyEntry(link)) continue;
        if (!IsEmptyEntry(logical)) {
            slot.link = g + 1;
            slot.group = g + 4;
        } else if (g == 4) {
            slot.emptyContainer = true;
        } else {
            slot.danglingLink = true;
            slot.link = g - 3;
            slot.group = g;
        }
        return slot;
    }
    return slot;
}

// Steps 9 to 11 on the read layout: the new entries put in place, or false with the error report.
bool PlaceMbrEntries(DriveLayout& layout, bool primary, uint8_t type, uint8_t bootIndicator, uint64_t start,
                     uint64_t length, uint32_t bytesPerSector, uint64_t diskTotalSectors) {
    const MbrFacts facts = Gather(layout, bytesPerSector);
    const uint32_t low = static_cast<uint32_t>(start);
    if (primary) {
        if (facts.firstEmpty < 0) return ReplaceErrorDescription(kNoSpace), false;
        layout.Put(facts.firstEmpty, MbrEntry(start, length, bytesPerSector, type, bootIndicator, low, facts.nextNumber));
        // Only a layout shorter than the MBR grows: the EBR groups after it stay.
        layout.SetCount(std::max<DWORD>(layout.Count(), 4));
        return true;
    }
    const PARTITION_INFORMATION_EX logical = MbrEntry(start, length, bytesPerSector, type, 0, kEbrGap, facts.nextNumber);
    if (facts.container < 0) {
        if (facts.firstEmpty < 0) return ReplaceErrorDescription(kNoSpace), false;
        if (start <= kEbrGap) return ReplaceErrorDescription(kContainerFull), false;
        layout.Put(facts.firstEmpty, MbrEntry(start - kEbrGap, length + kEbrGap, bytesPerSector, PARTITION_EXTENDED, 0,
                                             static_cast<uint32_t>(start - kEbrGap), 0));
        layout.Put(4, logical);
        layout.SetCount(layout.Count() == 0 ? 8 : layout.Count() + 4);
        return true;
    }
    // The new EBR must lie behind the container's first EBR.
    if (start < facts.containerStart + kEbrGap + 1) return ReplaceErrorDescription(kContainerFull), false;
    ChainSlot slot = FindChainEnd(layout);
    if (slot.emptyContainer) return ReplaceErrorDescription(kChainProblem), false;
    if (slot.group == 0) return ReplaceErrorDescription(kNoSpace), false;
    if (slot.danglingLink &&
        ShowMessage("Detected one problem in the partition table,would you like to fix the problem now?",
                    MB_OKCANCEL) != IDOK)
        return ReplaceErrorDescription(kChainProblem), false;
    // A logical partition that the container cannot reach is refused before anything is written.
    if (!GrowContainer(layout, facts, start + length - 1, bytesPerSector, diskTotalSectors))
        return ReplaceErrorDescription(kContainerFull), false;
    layout.Put(slot.link, MbrEntry(start - kEbrGap, length + kEbrGap, bytesPerSector, PARTITION_EXTENDED, 0,
                                   static_cast<uint32_t>(start - kEbrGap - facts.containerStart), 0));
    layout.Put(slot.group, logical);
    layout.SetCount(std::max<DWORD>(layout.Count(), static_cast<DWORD>(slot.group + 4)));
    return true;
}

// Entry copies of the deletion: all fields, the copy's number one lower and marked for rewriting.
PARTITION_INFORMATION_EX Moved(PARTITION_INFORMATION_EX entry) {
    if (entry.PartitionNumber > 0) --entry.PartitionNumber;
    entry.RewritePartition = 1;
    return entry;
}

PARTITION_INFORMATION_EX Cleared(const PARTITION_INFORMATION_EX& entry) {
    PARTITION_INFORMATION_EX cleared;
    std::memset(&cleared, 0, sizeof cleared);
    cleared.PartitionStyle = entry.PartitionStyle;
    cleared.RewritePartition = 1;
    return cleared;
}

bool Matches(const PARTITION_INFORMATION_EX& entry, uint64_t startSector, uint32_t bytesPerSector) {
    return !IsEmptyEntry(entry) && FirstSectorOf(entry, bytesPerSector) == static_cast<int64_t>(startSector);
}

// Deletes primary entry i; false (error report) when sector 0 cannot be read.
bool DeletePrimary(HANDLE disk, DriveLayout& layout, size_t i) {
    for (size_t j = i; j < 3; ++j) layout.Put(j, Moved(layout.Entry(j + 1)));
    layout.Put(3, Cleared(layout.Entry(3)));
    const DWORD count = layout.Count();
    for (size_t g = 4; g + 1 < count && g + 1 < layout.Capacity(); g += 4) {
        PARTITION_INFORMATION_EX link = layout.Entry(g + 1);
        if (IsEmptyEntry(link)) continue;
        layout.Put(g + 1, Moved(link));
    }
    uint8_t sector[512];
    if (!ReadSectorZero(disk, sector)) return ReplaceErrorDescription(kSectorZeroUnreadable), false;
    // The table is emptied only when the deleted entry was its only one.
    bool nothingLeft = true;
    for (size_t j = 0; j < std::min<size_t>(count, layout.Capacity()); ++j) nothingLeft = nothingLeft && IsEmptyEntry(layout.Entry(j));
    if (CountFreeMbrEntries(sector) >= 3 && nothingLeft) layout.SetCount(0);
    return true;
}

// Deletes the logical partition of group k.
void DeleteLogical(DriveLayout& layout, const MbrFacts& facts, size_t k, uint32_t bytesPerSector) {
    const DWORD count = layout.Count();
    if (k == 4) {
        PARTITION_INFORMATION_EX link = layout.Entry(5);
        if (IsEmptyEntry(link)) {  // the only logical partition: the container goes too
            if (facts.container >= 0) layout.Put(facts.container, Cleared(layout.Entry(facts.container)));
            PARTITION_INFORMATION_EX cleared = Cleared(layout.Entry(4));
            if (layout.IsEx()) cleared.PartitionStyle = PARTITION_STYLE_RAW;
            layout.Put(4, cleared);
            layout.SetCount(count - 4);
            return;
        }
        // The container now starts at the second EBR and keeps its end, so later EBRs stay inside.
        if (facts.container >= 0) {
            PARTITION_INFORMATION_EX container = Moved(link);
            const int64_t first = FirstSectorOf(link, bytesPerSector);
            container.PartitionLength.QuadPart =
                (static_cast<int64_t>(facts.containerEnd) - first + 1) * static_cast<int64_t>(bytesPerSector);
            container.Mbr.HiddenSectors = static_cast<uint32_t>(first);
            layout.Put(facts.container, container);
        }
    } else {
        layout.Put(k - 3, Moved(layout.Entry(k + 1)));
    }
    for (size_t g = k + 4; g < count && g + 3 < layout.Capacity(); g += 4)
        for (size_t j = 0; j < 4; ++j) layout.Put(g - 4 + j, Moved(layout.Entry(g + j)));
    for (size_t j = 0; j < 4; ++j) layout.Put(count - 4 + j, Cleared(layout.Entry(count - 4 + j)));
    layout.SetCount(count - 4);
}

}  // namespace

uint8_t MbrTypeForFileSystem(const char* fileSystem) {
    const std::string name = UpperFileSystemName(fileSystem);
    if (name == "FAT32") return PARTITION_FAT32;
    if (name == "FAT16" || name == "FAT") return PARTITION_HUGE;
    return PARTITION_IFS;
}

int CreateMbrPartition(HANDLE disk, int slot, const char* letterText, uint8_t primary, uint8_t bootIndicator,
                       const char* fileSystem, uint64_t startSector, uint64_t lengthSectors, uint32_t bytesPerSector,
                       uint64_t diskTotalSectors) {
    UpdateNoteScope note("Creating partition.");
    const uint8_t type = MbrTypeForFileSystem(fileSystem);
    EnableAutomount();
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return 0;
    }
    if (startSector == 0 || lengthSectors == 0 || !IsUsableSectorSize(bytesPerSector)) return 0;
    if (FindLayoutPartitionNumberEx(disk, slot, startSector, startSector + lengthSectors - 1, 0, bytesPerSector)) {
        ShowMessage("Partition overlapped.", MB_OK);
        return 0;
    }
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    switch (FindLayoutStart(disk, startSector, bytesPerSector, lengthSectors)) {
        case StartLookup::Found: UpdateDiskProperties(disk); return FinishWithPause(1);
        case StartLookup::Unreadable: AppendErrorLine(UiTextOrEmpty(kUiTextLayoutFailed)); return FinishWithPause(0);
        case StartLookup::Absent: break;
    }
    if (HasLetterField(letterText)) RecordPendingLetter(slot, startSector, letterText[0]);
    if (!layout.Read(disk)) {
        AppendErrorLine(UiTextOrEmpty(kUiTextLayoutFailed));
        return FinishWithPause(0);
    }
    if (layout.Style() != PARTITION_STYLE_MBR) {
        ReplaceErrorDescription("The disk is not an MBR disk.");
        return FinishWithPause(0);
    }
    if (!PlaceMbrEntries(layout, primary == 1, type, bootIndicator, startSector, lengthSectors, bytesPerSector,
                         diskTotalSectors))
        return FinishWithPause(0);
    return FinishCreation(layout, disk);
}

int DeleteMbrPartition(HANDLE disk, int slot, uint64_t startSector, uint32_t bytesPerSector, const char* letterText,
                       uint64_t) {
    if (!IsUsableSectorSize(bytesPerSector)) return 0;
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return 0;
    }
    DriveLayout layout;
    if (!BeginDeletion(disk, letterText, false, &layout)) return 0;
    const MbrFacts facts = Gather(layout, bytesPerSector);
    bool found = false;
    for (size_t i = 0; i < 4 && !found; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        // A container is not a partition of its own: it goes with its last logical partition.
        if (!Matches(entry, startSector, bytesPerSector) || IsContainerEntry(entry)) continue;
        if (!DeletePrimary(disk, layout, i)) return 0;
        found = true;
    }
    for (size_t g = 4; !found && g < layout.Count() && g < layout.Capacity(); g += 4) {
        if (!Matches(layout.Entry(g), startSector, bytesPerSector)) continue;
        DeleteLogical(layout, facts, g, bytesPerSector);
        found = true;
    }
    if (!found) {
        AppendErrorLine(kPartitionNotFound);
        return 0;
    }
    const bool written = layout.Write(disk);
    UpdateDiskProperties(disk);
    return written ? 1 : 0;
}

int CanRecreateMbrPartition(HANDLE disk, uint64_t oldStart, uint8_t primary, uint64_t newStart, uint64_t newLength,
                            uint32_t bytesPerSector, uint64_t diskTotalSectors) {
    if (!IsUsableSectorSize(bytesPerSector) || newStart == 0 || newLength == 0) return 0;
    if (newStart + newLength > diskTotalSectors || newStart + newLength < newStart) {
        ReplaceErrorDescription(kContainerFull);
        return 0;
    }
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    if (!layout.Read(disk)) {
        ReplaceErrorDescription(UiTextOrEmpty(kUiTextLayoutFailed));
        return 0;
    }
    if (layout.Style() != PARTITION_STYLE_MBR) {
        ReplaceErrorDescription("The disk is not an MBR disk.");
        return 0;
    }
    // The deletion as the deleter makes it, on the layout in memory only.
    const MbrFacts facts = Gather(layout, bytesPerSector);
    bool found = oldStart == 0;
    for (size_t i = 0; i < 4 && !found; ++i) {
        const PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (!Matches(entry, oldStart, bytesPerSector) || IsContainerEntry(entry)) continue;
        if (!DeletePrimary(disk, layout, i)) return 0;
        found = true;
    }
    for (size_t g = 4; !found && g < layout.Count() && g < layout.Capacity(); g += 4) {
        if (!Matches(layout.Entry(g), oldStart, bytesPerSector)) continue;
        DeleteLogical(layout, facts, g, bytesPerSector);
        found = true;
    }
    if (!found) {
        ReplaceErrorDescription(kPartitionNotFound);
        return 0;
    }
    // What is left must not share a sector with the new partition nor, for a logical one, with the
    // 63 sectors of its EBR; every other logical partition keeps its own EBR in front of it.
    std::vector<SectorSpan> spans;
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        const PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsEmptyEntry(entry) || IsContainerEntry(entry) || entry.PartitionLength.QuadPart <= 0) continue;
        const int64_t first = FirstSectorOf(entry, bytesPerSector);
        spans.push_back({i >= 4 ? first - static_cast<int64_t>(kEbrGap) : first, LastSectorOf(entry, bytesPerSector)});
    }
    const int64_t first = static_cast<int64_t>(primary == 1 ? newStart : newStart - std::min(newStart, kEbrGap));
    const int64_t last = static_cast<int64_t>(newStart + newLength - 1);
    for (const SectorSpan& span : spans) {
        if (first <= span.last && last >= span.first) {
            ReplaceErrorDescription("Partition overlapped.");
            return 0;
        }
    }
    return PlaceMbrEntries(layout, primary == 1, PARTITION_IFS, 0, newStart, newLength, bytesPerSector,
                           diskTotalSectors)
               ? 1
               : 0;
}
