// The partition-recovery executor and its removal step.
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/PartitionRecovery.h"

#include <cstring>
#include <string>
#include <vector>

#include "disk/LetterVolumes.h"
#include "disk/PendingLetters.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/PartitionTables.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/UiText.h"

namespace {

// Rebuilds a disk's partition table around a list of found partitions, in two passes. The removal
// pass reads the layout, deletes entries that no found partition accounts for and marks in kept[]
// the found ones already present. The creation pass then adds an entry for each unmarked one and
// gives it its letter. Removal must come first, since leftover entries would overlap the new ones.
// A failure part-way leaves the changes already made in place.
constexpr const char* kRemovalTitle = "Partition Recovery Error!\r\n Description: \r\n";
constexpr const char* kRecoveryTitle = "Partition recovery error!\r\n Description: \r\n";

// The name goes to the MBR creator, which turns it into a type byte: 2 gives 0x0B, 1 gives 0x06,
// and any other code falls back to NTFS, 0x07.
const char* FileSystemName(int32_t code) {
    switch (code) {
        case 2: return "FAT32";
        case 1: return "FAT";
        default: return "NTFS";
    }
}

// The found partition that accounts for a present entry starting at `start`, or -1.
int AccountingFound(const FoundPartition* found, uint64_t start) {
    for (int i = 0; i < kFoundPartitionSlots; ++i) {
        const uint64_t s = found[i].u64FoundStart;
        // A found start of 2048 accounts for entries at 1985, 2048 and 2111. A zero start marks an
        // unused slot, and the s > 63 test keeps the unsigned subtraction from wrapping.
        if (s != 0 && (s == start || s + 63 == start || (s > 63 && s - 63 == start))) return i;
    }
    return -1;
}

// The display name of the node starting at `start` when it names a drive letter ("E: ..."), else "".
std::string LetterTextOf(PartitionNode* node, uint64_t start) {
    // The counter ends the walk even if the list loops back on itself.
    for (int guard = 0; node && guard < 100000; node = node->next, ++guard) {
        if (node->start != start) continue;
        return HasLetterField(node->name) ? std::string(node->name) : std::string();
    }
    return std::string();
}

}  // namespace

int WriteRecoveredPartitionTable(HANDLE disk, int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                                 PartitionNode* firstNode, const FoundPartition* found, bool* kept) {
    if (bytesPerSector == 0) return FailReplacing(kRemovalTitle, "Byte per sector error.");
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    if (!layout.Read(disk)) return FailReplacing(kRemovalTitle, "Get partition layout error.");
    // Start sectors are collected before anything is deleted, because deletions change the layout
    // while a start still identifies its entry. Zero means nothing to remove at that index.
    std::vector<uint64_t> starts(kMaxRecoveryLayoutEntries, 0);
    const size_t count = std::min<size_t>({layout.Count(), layout.Capacity(), starts.size()});
    for (size_t i = 0; i < count; ++i) {
        const PARTITION_INFORMATION_EX entry = layout.Entry(i);
        // Containers are never removed: they go with their last logical partition. A GPT entry has
        // none, whatever the first byte of its type.
        if (IsEmptyEntry(entry) || IsContainerEntry(entry)) continue;
        // Offsets are in bytes: 1048576 with 512-byte sectors gives sector 2048.
        starts[i] = static_cast<uint64_t>(entry.StartingOffset.QuadPart) / bytesPerSector;
    }
    for (size_t i = starts.size(); i-- > 0;) {
        const uint64_t start = starts[i];
        if (start == 0) continue;
        const int accounting = AccountingFound(found, start);
        if (accounting >= 0) {
            // The index is the found partition's slot, not the layout entry's, so the creation
            // loop can test it directly.
            if (kept) kept[accounting] = true;
            continue;
        }
        const std::string letter = LetterTextOf(firstNode, start);
        const int deleted = style == kStyleBasicGpt
                                ? DeleteGptPartition(disk, slot, start, bytesPerSector, letter.c_str(), totalSectors)
                                : DeleteMbrPartition(disk, slot, start, bytesPerSector, letter.c_str(), totalSectors);
        UpdateDiskProperties(disk);
        if (deleted != 1) return FailReplacing(kRemovalTitle, "Delete partition layout error.");
    }
    return 1;
}

int ExecutePartitionRecovery(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    const int style = record.nSourceStyle;
    if (slot < 0 || slot >= kDiskSlots) return FailAppending(kRecoveryTitle, UiTextOrEmpty(kUiTextInvalidDiskId));
    if (style != kStyleBasicMbr && style != kStyleBasicGpt)
        return FailReplacing(kRecoveryTitle, "Unknown partition style.");
    // The slot was range-checked above, so indexing is in bounds. The handle is used only if the
    // lock entry names this very disk.
    if (params->lockedDisks[slot].disk != slot) return FailReplacing(kRecoveryTitle, kLockError);
    HANDLE disk = params->lockedDisks[slot].handle;
    const DiskEntry& entry = snapshot->disks[slot];

    uint64_t listed = 0;
    // Each used slot adds 1, so three found partitions advance both counters by 8.
    for (const FoundPartition& found : record.found) listed += found.u64FoundStart != 0;
    g_u64StepDone += listed + 5;
    g_u64OverallDone += listed + 5;

    // A failed removal ends the recovery: creating next to entries that should have gone would be
    // refused as overlapped half-way through.
    bool kept[kFoundPartitionSlots] = {};
    PartitionNode* firstNode = entry.listHead ? entry.listHead->next : nullptr;
    if (WriteRecoveredPartitionTable(disk, slot, style, g_DiskGeometry[slot].bytesPerSector,
                                     g_DiskGeometry[slot].totalSectors, firstNode, record.found, kept) != 1)
        return 0;
    g_u64StepDone += 15;
    g_u64OverallDone += 15;

    for (int i = 0; i < kFoundPartitionSlots; ++i) {
        // A stop takes effect between partitions, never inside a creation, and returns 0 without
        // adding an error line.
        if (ConsumeStopRequest()) return 0;
        const FoundPartition& found = record.found[i];
        // A partition whose entry the removal kept (at its start or 63 sectors off) is in the
        // table already; the creators would refuse it as overlapped.
        if (found.u64FoundStart == 0 || found.u64FoundLength == 0 || kept[i]) continue;
        const char letterText[3] = {static_cast<char>(found.chWantedLetter), ':', 0};
        // Cleared before each creation so that no value from the previous round carries over.
        g_nArrivalResult = 0;
        int created = 0;
        if (style == kStyleBasicMbr) {
            // Counted afresh each round, as creations use up slots. With two or more free the
            // entry becomes primary. The last free one is left for the container a logical
            // partition may need, so three free slots give two primaries, then logicals. An
            // unreadable sector 0 counts as none free and also leads to a logical.
            const uint8_t primary = CountEmptyMbrSlotsOnHandle(disk) >= 2 ? 1 : 0;
            created =
                CreateMbrPartition(disk, slot, letterText, primary, record.bActive, FileSystemName(found.nFsCode),
                                   found.u64FoundStart, found.u64FoundLength, entry.bytesPerSector, entry.totalSectors);
        } else {
            created = CreateGptPartition(disk, slot, letterText, found.u64FoundStart, found.u64FoundLength,
                                         entry.bytesPerSector, 0, entry.totalSectors);
        }
        UpdateDiskProperties(disk);
        if (created != 1) {
            AppendErrorLine(kCreateFailed);
            return 0;
        }
        // The letter is brought up only once the entry exists; failure here ends the recovery but
        // leaves that entry in the table.
        if (!BringPendingLetter(disk, slot, found.u64FoundStart, static_cast<char>(found.chWantedLetter), style))
            return FailAppending(kRecoveryTitle, "Assign drive letter failed.");
        ++g_u64StepDone;
        ++g_u64OverallDone;
    }
    g_u64StepDone = g_u64StepTotal.load();
    ExecutorPause(2000);
    return 1;
}
