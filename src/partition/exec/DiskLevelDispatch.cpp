// The disk-level dispatcher of the apply worker: the operations on a whole disk and the small ones
// on one partition, each on the locked source disk, with its boot-time test and its step ticks.
#include <atomic>
#include <cctype>
#include <initializer_list>
#include <string>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/LetterVolumes.h"
#include "disk/MyPartition.h"
#include "partition/exec/ApplyWorker.h"
#include "partition/exec/DiskStyleOperations.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/PartitionExecutors.h"
#include "partition/exec/PartitionTables.h"
#include "partition/exec/WipeMethods.h"

namespace {

// Runs one operation of the apply worker, chosen by the record's kind, on a source disk that is
// already locked. ExecuteDiskLevelOperation checks the slot and its lock, then either hands the
// work to boot time, when the system's disk or letter is concerned, or calls the executor for it.
// The answer is 1 for done, 0 for failed and -1 for handed over, which is returned before anything
// here touches the disk. The wipes get the step and overall counters to advance; the other known
// kinds reset the step first and, when they succeed, spend ticks that add up to 100.
enum : int { kFailed = 0, kPerformed = 1, kHandedOver = -1 };

void Ticks(std::initializer_list<int> counts) {
    for (int count : counts) ExecutorTick(count);
}

// For executors whose zero result is all the dispatcher gets: the error flag is raised here. The
// paths that report through FailAppending return kFailed directly instead.
int Failed() {
    g_bErrorOccurred = 1;
    return kFailed;
}

// A hand-over that could not be arranged counts as failed, not as -1, so the caller does not take
// it for work still to come at boot.
int HandOverDisk(LayoutSnapshot* snapshot, const char* name) {
    return HandOverToBootTime(snapshot, name, HardDiskTarget(snapshot->record->nSourceDisk)) ? kHandedOver : kFailed;
}

// Same result rule as HandOverDisk, but the target comes from the record's letter field instead of
// the disk number.
int HandOverLetter(LayoutSnapshot* snapshot, const char* name) {
    return HandOverToBootTime(snapshot, name, LetterFieldTarget(*snapshot->record)) ? kHandedOver : kFailed;
}

// Every partition of the disk deleted; the report of kind 14 when that fails.
bool DeleteDiskPartitions(HANDLE disk, LayoutSnapshot* snapshot, int slot, int style) {
    // A disk without partitions is already in the wanted state, so this is a success and its table
    // is not rewritten. A negative count is treated the same way.
    if (GetDiskPartitionCount(disk) <= 0) return true;
    // The letters go first, while the partitions they belong to still exist.
    RemoveDiskLetters(snapshot, slot);
    return DeleteAllPartitions(disk, slot, style) != 0;
}

// Kind 16: the partition's entry taken out, then its sectors wiped.
int WipePartition(HANDLE disk, LayoutSnapshot* snapshot, std::atomic<uint64_t>* stepDone,
                  std::atomic<uint64_t>* overallDone, uint64_t bytes) {
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    const int style = record.nSourceStyle;
    // With any other style there is no entry to take out, and the wipe below starts at once with
    // the step counter still at 0.
    if (style == kStyleBasicMbr || style == kStyleBasicGpt) {
        const DiskEntry& entry = snapshot->disks[slot];
        const int deleted = style == kStyleBasicMbr
                                ? DeleteMbrPartition(disk, slot, record.u64Start, entry.bytesPerSector,
                                                     record.szSourceName, entry.totalSectors)
                                : DeleteGptPartition(disk, slot, record.u64Start, entry.bytesPerSector,
                                                     record.szSourceName, entry.totalSectors);
        UpdateDiskProperties(disk);
        // The wipe must not start while the entry is still in the table, so a failed delete ends
        // the operation with the sectors untouched.
        if (deleted != 1) {
            FailAppending("Wipe partition error!\r\n Description: \r\n", kDeleteFailed);
            return kFailed;
        }
        // Taking the entry out is booked as a fifth of the step's weight. The step counter is set
        // and the overall one is added to, because the latter also holds earlier steps: with a
        // weight of 1000 the step goes to 100 and then 200, while overall grows by 100 twice.
        const uint64_t weight = snapshot->work;
        *stepDone = weight * 10 / 100;
        *overallDone += weight * 10 / 100;
        UpdateDiskProperties(disk);
        *stepDone = weight * 20 / 100;
        *overallDone += weight * 10 / 100;
        ExecutorPause(500);
    }
    // Widened to 64 bits by the sector number: start 2048 with 512-byte sectors gives byte
    // 1,048,576, and starts beyond 4 GB do not wrap.
    const uint64_t offset = record.u64Start * static_cast<uint32_t>(record.nBytesPerSector);
    return WipeSectors(disk, slot, offset, record.nWipeMethod, bytes, stepDone, overallDone) ? kPerformed : Failed();
}

// Builds both root paths from single letters, such as "E:\" and "F:\". Only the source letter is
// made upper case; the target is used as the record holds it.
int ChangeDriveLetter(const OperationRecord& record) {
    ExecutorTick(10);
    const char letter = UpperChar(record.szSourceName[0]);
    const std::string from = {letter, ':', '\\'};
    const std::string to = {record.szTargetName[0], ':', '\\'};
    if (!ExecuteChangeDriveLetter(from.c_str(), to.c_str())) {
        g_strErrorTitle += "Change drive letter from " + from + " to " + to + " error.\r\n";
        return Failed();
    }
    // With the 10 ticked at the start, these make 100.
    Ticks({25, 65});
    return kPerformed;
}

// A target name without a colon in second place means that no letter was asked for: nothing is
// assigned and the operation still counts as performed.
int AddDriveLetter(HANDLE disk, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    Ticks({15, 20});
    // A letter that was not given must not be reported as given.
    if (record.szTargetName[1] == ':' && !ExecuteAddDriveLetter(disk, snapshot)) {
        // The text takes just the first two characters of the target name, the letter and its
        // colon.
        FailAppending("Add drive letter error!\r\n Description: \r\n",
                      std::string("Add drive letter ") + std::string(record.szTargetName, 2) + " error.");
        return kFailed;
    }
    Ticks({30, 35});
    return kPerformed;
}

}  // namespace

int ExecuteDiskLevelOperation(LayoutSnapshot* snapshot, std::atomic<uint64_t>* stepDone,
                              std::atomic<uint64_t>* overallDone, LockedDiskEntry* lockedDisks) {
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    // The range is tested first because the slot then indexes lockedDisks. The entry must also
    // name this same disk, or its handle would belong to another one.
    if (slot < 0 || slot >= kDiskSlots || lockedDisks[slot].disk != slot) {
        FailAppending(kApplyTitle, kLockInfo);
        return kFailed;
    }
    HANDLE disk = lockedDisks[slot].handle;
    // The length in bytes is needed by the wipes alone, kinds 15, 16 and 17.
    const uint64_t bytes = record.u64Length * static_cast<uint32_t>(record.nBytesPerSector);
    const bool systemDisk = IsSystemDisk(slot);
    const bool systemLetter = IsSystemLetter(record);
    const int style = record.nSourceStyle;

    switch (record.nKind) {
        case 11:
        case 12:
        case 13: {
            static const char* const names[] = {"Initialize disk to MBR", "Initialize disk to GPT", "Rebuild MBR"};
            // Kinds 11, 12 and 13 pick names 0, 1 and 2, so a kind added to this group needs its
            // name at the matching place in the table.
            if (systemDisk) return HandOverDisk(snapshot, names[record.nKind - 11]);
            ResetStepAndPause();
            const int done = record.nKind == 11   ? InitializeDiskMbr(disk, slot)
                             : record.nKind == 12 ? InitializeDiskGpt(disk, slot)
                                                  : RebuildMbr(disk, slot, record.nBootCode);
            // RebuildMbr answers with the bytes written, 512, and the two others with 1, so
            // success is tested as non-zero and not as equal to 1.
            if (!done) return Failed();
            Ticks({20, 10, 30, 30, 10});
            return kPerformed;
        }
        case 14:
            if (systemDisk) return HandOverDisk(snapshot, "Delete all partition");
            ResetStepAndPause();
            if (!DeleteDiskPartitions(disk, snapshot, slot, style)) {
                FailAppending("Delete disk partition error!\r\n Description: \r\n",
                              UiTextOrEmpty(kUiTextDeletePartitionError));
                return kFailed;
            }
            Ticks({20, 10, 30, 30, 10});
            return kPerformed;
        case 15: {
            if (systemDisk) return HandOverDisk(snapshot, "Wipe disk");
            DeleteDiskPartitions(disk, snapshot, slot, style);  // the wipe overwrites the table anyway
            // The region the record names: from its start, not from the disk's first byte.
            const uint64_t offset = record.u64Start * static_cast<uint32_t>(record.nBytesPerSector);
            return WipeSectors(disk, slot, offset, record.nWipeMethod, bytes, stepDone, overallDone) ? kPerformed
                                                                                                     : Failed();
        }
        case 16:
            // For a partition the letter decides about the hand-over, not the disk: another
            // partition of the system disk can be wiped right here.
            if (systemLetter) return HandOverLetter(snapshot, "Wipe partition");
            // The wipes measure their step in the snapshot's work units, so the total is set from
            // it instead of going through ResetStepAndPause.
            g_u64StepTotal = snapshot->work;
            *stepDone = 0;
            return WipePartition(disk, snapshot, stepDone, overallDone, bytes);
        case 17: {
            // Unlike kind 16, this wipes the region without taking an entry out of the table and
            // has no boot-time case.
            g_u64StepTotal = snapshot->work;
            *stepDone = 0;
            const uint64_t offset = record.u64Start * static_cast<uint32_t>(record.nBytesPerSector);
            return WipeSectors(disk, slot, offset, record.nWipeMethod, bytes, stepDone, overallDone) ? kPerformed
                                                                                                     : Failed();
        }
        case 18:
            if (systemLetter) return HandOverLetter(snapshot, "Hide partition");
            ResetStepAndPause();
            // The source letter goes along because HidePartition removes it before it edits the
            // table.
            if (!HidePartition(disk, slot, record.u64Start, record.szSourceName[0], style, record.nBytesPerSector))
                return Failed();
            Ticks({20, 10, 30, 30, 10});
            return kPerformed;
        case 19:
        case 20: {
            const bool toGpt = record.nKind == 19;
            if (systemDisk) return HandOverDisk(snapshot, toGpt ? "Convert disk to GPT" : "Convert disk to MBR");
            ResetStepAndPause();
            // Letters are dropped before the table is replaced; the conversion gives each
            // recreated partition its wanted letter again.
            RemoveDiskLetters(snapshot, slot);
            ExecutorTick(30);
            if (toGpt) ExecutorPause(200);
            if (!(toGpt ? ConvertDiskMbrToGpt(disk, slot, snapshot) : ConvertDiskGptToMbr(disk, slot, snapshot)))
                return Failed();
            Ticks({60, 10});
            return kPerformed;
        }
        case 21:
            if (systemLetter) return HandOverLetter(snapshot, "Change partition letter");
            ResetStepAndPause();
            return ChangeDriveLetter(record);
        case 22:
        case 23: {
            const bool toLogical = record.nKind == 22;
            if (systemLetter)
                return HandOverLetter(snapshot, toLogical ? "Convert partition to Ligical" : "Convert partition to primary");
            ResetStepAndPause();
            ExecutorTick(60);
            // These two get the whole array of locked disks instead of one handle, and the step
            // counter to report into.
            const int done = toLogical ? ExecuteConvertToLogical(lockedDisks, snapshot, stepDone)
                                       : ExecuteConvertToPrimary(lockedDisks, snapshot, stepDone);
            // Only 1 is a success here, so any other code ends as failed, without the final 40
            // ticks.
            if (done != 1) return kFailed;
            ExecutorTick(40);
            return kPerformed;
        }
        case 25:
            ResetStepAndPause();
            return AddDriveLetter(disk, snapshot);
        case 26:
            if (systemDisk) return HandOverDisk(snapshot, "Make a raw disk");
            ResetStepAndPause();
            // As with the conversions, the letters must go while their partitions still exist.
            RemoveDiskLetters(snapshot, slot);
            if (!MakeRawDisk(disk, slot)) return Failed();
            Ticks({15, 20, 30, 35});
            return kPerformed;
        default:
            // Not a disk-level kind: nothing was done, and saying so is the only honest answer.
            FailAppending(kApplyTitle, "Unknown operation " + std::to_string(record.nKind) + ".");
            return kFailed;
    }
}
