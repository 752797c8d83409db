// The apply worker: its starter, the start of an apply, the loop over the queued operations with
// one branch per operation kind, the failure report and the hand-over to boot time.
//
// An operation either ends in one of three ways (performed, failed with its report filled, handed
// over to boot time with the rest of the list), and the loop turns that into the worker's result.
#include "partition/exec/ApplyWorker.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingLetters.h"
#include "disk/DiskScan.h"
#include "fs/ntfs/NtfsResize.h"
#include "partition/exec/DiskStyleOperations.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/ImageFiles.h"
#include "partition/exec/PartitionExecutors.h"
#include "partition/exec/PartitionRecovery.h"
#include "partition/exec/PartitionTables.h"
#include "partition/exec/SectorCopies.h"
#include "partition/ops/RebootOperationFile.h"

std::atomic<uint8_t> g_bRebootRequired{0};
SharedText g_strRebootOperation;
SharedText g_strRebootTarget;
// -1 for a disk and all bits set for a sector mean that no location is marked. ResetReport
// restores these values at the start of an apply.
std::atomic<int32_t> g_nErrorDisk{-1};
std::atomic<uint64_t> g_u64ErrorStart{~0ull};
std::atomic<int32_t> g_nErrorDestDisk{-1};
std::atomic<uint64_t> g_u64ErrorDestStart{~0ull};
// Set to 1 before the loop and raised after each performed operation, so after a failure it still
// holds the number of the operation that failed. Snapshots without a record are not counted.
std::atomic<int32_t> g_nCurrentOperation{0};
std::atomic<int32_t> g_nOperationCount{0};
std::atomic<uint8_t> g_bProgressPreparing{0};
std::atomic<uint8_t> g_bApplyFinished{0};
std::atomic<uint8_t> g_bShuttingDown{0};
std::atomic<uint8_t> g_bImageToDiskMode{0};
std::atomic<uint8_t> g_bShutdownAfterApply{0};
std::atomic<uint8_t> g_bEngineNotePending{0};
SharedText g_pszEngineNote;
std::atomic<int32_t> g_nArrivalWaitResult{0};

namespace {

constexpr uint64_t kNoSector = ~0ull;
constexpr uint64_t kFoundPartitionStep = 31;
constexpr uint64_t kDynamicDiskStep = 4300000;

// The model's one apply block: a running worker reads it, so it is refilled only once the previous
// worker has returned.
ApplyThreadParams g_applyBlock{};

// Performed lets the loop go on to the next snapshot. The other two end the worker through Ended:
// Failed gives result 2, while HandedOver raises g_bRebootRequired and leaves the result as it
// was.
enum class Outcome { Performed, Failed, HandedOver };

// The record's fields under the names the operation list gives them.
const char* SourceName(const OperationRecord& record) { return record.szSourceName; }
const char* TargetName(const OperationRecord& record) { return record.szTargetName; }
const char* NewLabel(const OperationRecord& record) { return record.szNewLabel; }
int SourceStyle(const OperationRecord& record) { return record.nSourceStyle; }
int TargetStyle(const OperationRecord& record) { return record.nTargetStyle; }

// The flag is a plain byte owned by the caller of StartApplyThread and shared between threads,
// hence the atomic_ref. It must outlive the worker; a null pointer means that nobody watches it.
// SetResult follows the same rules.
void SetRunning(ApplyThreadParams* params, uint8_t value) {
    if (params->running) std::atomic_ref<uint8_t>(*params->running).store(value);
}
void SetResult(ApplyThreadParams* params, int32_t value) {
    if (params->result) std::atomic_ref<int32_t>(*params->result).store(value);
}

// ---- Failure report --------------------------------------------------------------------------------
// A failure with a caption marks the operation's source (and for copies its destination).
Outcome FailWithCaption(const OperationRecord& record, const char* caption, const char* description = nullptr,
                        bool destination = false) {
    g_nErrorDisk = record.nSourceDisk;
    g_u64ErrorStart = record.u64Start;
    if (destination) {
        g_nErrorDestDisk = record.nTargetDisk;
        g_u64ErrorDestStart = record.u64TargetStart;
    }
    g_strErrorCaption = std::string(caption);
    // Without a description, the lines the executor wrote itself stand alone. g_bErrorOccurred
    // need not be raised here for that case, because Ended raises it for each failed outcome.
    if (description) AppendErrorLine(description);
    return Outcome::Failed;
}

// A failure with a title leaves the error location as it is.
Outcome FailWithTitle(const char* title, const std::string& description) {
    FailAppending(title, description);
    return Outcome::Failed;
}

// A hand-over whose file cannot be written becomes an ordinary failure, so the worker ends with
// result 2 and no reboot is asked for.
Outcome HandOver(LayoutSnapshot* snapshot, const char* operation, const std::string& target) {
    return HandOverToBootTime(snapshot, operation, target) ? Outcome::HandedOver : Outcome::Failed;
}

// The sector and cluster checks of the kinds that run a file-system engine.
bool ParametersFail(const OperationRecord& record, const char* caption, Outcome* outcome) {
    // Zero needs its own test, since 0 % 256 is 0 and would pass the second one. 512 and 4096
    // pass; 520 leaves 8 and is refused. The outcome is written only when the function returns
    // true, so the caller's Performed stands otherwise.
    if (record.nBytesPerSector == 0 || record.nBytesPerSector % 256 != 0) {
        *outcome = FailWithCaption(record, caption, "Parameter byte_per_sector of the partition error.");
        return true;
    }
    if (record.nSectorsPerCluster == 0) {
        *outcome = FailWithCaption(record, caption, "Parameter sector_per_cluster of the partition error.");
        return true;
    }
    return false;
}

// One branch of the table: an optional letter test, the default step, the engine checks and an
// executor that succeeds with 1 exactly.
Outcome RunEngineKind(ApplyThreadParams* params, LayoutSnapshot* snapshot, const char* bootName, const char* caption,
                      ExecutorFn executor, bool checks) {
    const OperationRecord& record = *snapshot->record;
    // The letter test comes before the counters and the executor, so nothing has been changed on
    // the disk by this operation when it is handed over. A null bootName, as kind 1 passes, skips
    // the test.
    if (bootName && IsSystemLetter(record)) return HandOver(snapshot, bootName, LetterFieldTarget(record));
    ResetStepAndPause();
    Outcome outcome = Outcome::Performed;
    if (checks && ParametersFail(record, caption, &outcome)) return outcome;
    // Any value other than 1 is a failure, negative ones included. No description is passed,
    // because executors write their own error lines.
    return executor(params, snapshot) == 1 ? Outcome::Performed : FailWithCaption(record, caption);
}

Outcome Resize(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    if (IsSystemLetter(record)) return HandOver(snapshot, "Resize partition", LetterFieldTarget(record));
    g_u64StepDone = 0;
    // The step bar runs to the work planned for this snapshot and not to the 100 of
    // ResetStepAndPause, and there is no opening pause.
    g_u64StepTotal = snapshot->work;
    Outcome outcome = Outcome::Performed;
    if (ParametersFail(record, "Resize partition error!", &outcome)) return outcome;
    // An unchanged start means that only the end of the partition moves. As soon as the start
    // differs, the executor that also moves the partition is needed, even if the length stays the
    // same.
    if (record.u64NewStart == record.u64Start)
        return ExecuteResizePartition(params, snapshot) == 1 ? Outcome::Performed
                                                              : FailWithCaption(record, "Resize partition error.\r\n");
    return ExecuteResizeMovePartition(params, snapshot) == 1 ? Outcome::Performed
                                                              : FailWithCaption(record, "Resize partition error!");
}

Outcome Merge(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    if (IsSystemLetter(record)) return HandOver(snapshot, "Merge partition", LetterFieldTarget(record));
    ResetStepAndPause();
    Outcome outcome = Outcome::Performed;
    if (ParametersFail(record, "Merge partition error!", &outcome)) return outcome;
    return ExecuteMergePartitions(params, snapshot) == 1
               ? Outcome::Performed
               : FailWithCaption(record, "Merge partition error!", "Merge partition error.");
}

// Kind 5: the sectors, then the destination's entry, then its letter. The destination's table is
// rewritten, so a copy onto the system's disk waits for boot time like the other table writers.
Outcome CopyPartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    // The destination disk decides here, not the source: copying from the system's disk onto
    // another one runs at once.
    if (IsSystemDisk(record.nTargetDisk))
        return HandOver(snapshot, "Copy partition", HardDiskTarget(record.nTargetDisk));
    // The last argument marks the destination as well as the source, so the report points at both
    // ends of the copy.
    auto fail = [&](const char* description) {
        return FailWithCaption(record, kCopyPartitionCaption, description, true);
    };
    HANDLE source = LockedDiskHandle(*params, record.nSourceDisk);
    HANDLE destination = LockedDiskHandle(*params, record.nTargetDisk);
    // Both handles are checked before the first sector is written; one missing lock leaves the
    // destination untouched.
    if (!source || !destination) return fail(kLockInfo);
    int32_t status = 0;
    // The sectors go first and the table entry second, so a copy that breaks off returns before an
    // entry is made for half-written data.
    if (CopyPartitionSectors(source, destination, record.nSourceDisk, record.nTargetDisk, &status, record.u64Start,
                             record.u64TargetStart, record.u64Length, &g_u64StepDone, &g_u64OverallDone,
                             record.nBytesPerSector) != 1)
        return fail(nullptr);
    const DiskEntry& target = snapshot->disks[record.nTargetDisk];
    // Cleared before the entry is created, because clearing it afterwards could wipe out a result
    // set in between.
    g_nArrivalResult = 0;
    int created = 0;
    if (TargetStyle(record) == kStyleBasicMbr) {
        const uint8_t primary = HasFreeMbrSlot(destination) ? 1 : 0;
        created = CreateMbrPartition(destination, record.nTargetDisk, TargetName(record), primary, 0,
                                     record.szFileSystem, record.u64TargetStart, record.u64TargetLength,
                                     target.bytesPerSector, target.totalSectors);
    } else {
        created = CreateGptPartition(destination, record.nTargetDisk, TargetName(record), record.u64TargetStart,
                                     record.u64TargetLength, target.bytesPerSector, 0, target.totalSectors);
    }
    // Called before the creation result is tested, so it also runs when the creation failed.
    UpdateDiskProperties(destination);
    if (created != 1) return fail(kCreateFailed);
    // When no arrival is being waited for, the copy is complete here and the letter steps below
    // are skipped.
    if (!g_bWaitingForArrival) return Outcome::Performed;
    int32_t answer = 0;
    WaitForVolumeArrival(&answer);
    g_nArrivalWaitResult = answer;
    // Three ways to a letter, tried in order: the volume arrived by itself, EnsurePartitionLetter
    // supplies the letter, or, for an MBR destination only, AssignDriveLetter does. If all of them
    // fail, the operation is reported as failed although the copied sectors and the new entry stay
    // on the disk.
    if (answer == 1) return Outcome::Performed;
    const char letter = TargetName(record)[0];
    if (EnsurePartitionLetter(record.nTargetDisk, record.u64TargetStart, letter)) return Outcome::Performed;
    if (TargetStyle(record) == kStyleBasicMbr &&
        AssignDriveLetter(destination, record.nTargetDisk, record.u64TargetStart, kStyleBasicMbr,
                          static_cast<int>(g_DiskGeometry[record.nTargetDisk].bytesPerSector), letter, false) == 1)
        return Outcome::Performed;
    return FailWithTitle(kCopyPartitionTitle, "Assign drive letter failed.");
}

// Kind 6: the destination emptied, then the whole disk copied onto it.
Outcome CopyDisk(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    if (IsSystemDisk(record.nTargetDisk)) return HandOver(snapshot, "Copy disk", HardDiskTarget(record.nTargetDisk));
    ResetStepAndPause();
    auto fail = [&](const char* description) { return FailWithCaption(record, "Copy disk error!", description); };
    // A fifth is added to the length for the work around the copy itself: a length of 1000 gives a
    // total of 1200. This replaces the total of 100 that ResetStepAndPause has just set.
    const uint64_t total = record.u64Length + record.u64Length / 5;
    g_u64StepTotal = total;
    HANDLE destination = LockedDiskHandle(*params, record.nTargetDisk);
    if (!destination) return fail(kLockInfo);
    // An MBR copy refuses a smaller destination; it must do so before the destination is emptied.
    if (TargetStyle(record) == kStyleBasicMbr &&
        !DestinationHoldsSourceDisk(*params->chainHead, record.nSourceDisk, record.nTargetDisk))
        return fail("The destination disk is smaller than the source disk.");
    g_u64StepDone = total * 5 / 100;
    g_u64OverallDone += total * 5 / 100;
    // A destination without partitions skips the emptying and its share of the step bar.
    if (GetDiskPartitionCount(destination) > 0) {
        // The letters are taken away while the partitions they belong to still exist; after the
        // deletion there would be no partition left to match them to.
        RemoveDiskLetters(snapshot, record.nTargetDisk);
        if (!DeleteAllPartitions(destination, record.nTargetDisk, SourceStyle(record))) return fail(nullptr);
        g_u64StepDone = total * 10 / 100;
        g_u64OverallDone += total * 10 / 100;
    }
    if (!LockedDiskHandle(*params, record.nSourceDisk))
        return fail("There are some error occurred while get disk lock infomation.");
    return CopyDiskToDisk(params, snapshot) == 1 ? Outcome::Performed : fail(nullptr);
}

// Kinds 8 and 9 have no system-disk test, unlike the kinds that rewrite a table, so an image of
// the system's disk is made here without waiting for boot time.
Outcome ImageCopy(ApplyThreadParams* params, LayoutSnapshot* snapshot, bool wholeDisk) {
    const OperationRecord& record = *snapshot->record;
    g_u64StepDone = 0;
    // The copy routines receive the addresses of both counters and advance them themselves, so the
    // total is the record's length in the same unit.
    g_u64StepTotal = record.u64Length;
    ExecutorPause(500);
    HANDLE disk = LockedDiskHandle(*params, record.nSourceDisk);
    int32_t status = 0;
    const int done =
        wholeDisk
            ? CopyDiskToVhdFiles(disk, record.szImagePath, record.nSourceDisk, &status, record.u64Length,
                                 &g_u64StepDone, &g_u64OverallDone, record.nBytesPerSector)
            : CopyPartitionToImageFiles(disk, record.szImagePath, record.nSourceDisk, &status, record.u64Start,
                                        record.u64Length, &g_u64StepDone, &g_u64OverallDone, record.nBytesPerSector);
    if (done == 1) return Outcome::Performed;
    return FailWithCaption(record, wholeDisk ? "Copy disk to file(s) error!" : "Copy partition to file(s) error!");
}

// Kind 10 rewrites the disk's table, so the system's disk waits for boot time.
Outcome RecoverPartitions(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    if (IsSystemDisk(record.nSourceDisk))
        return HandOver(snapshot, "Partition recovery", HardDiskTarget(record.nSourceDisk));
    g_u64StepDone = 0;
    uint64_t total = 0;
    // Entries with a start of 0 are unused places in the list and add nothing. Three found
    // partitions give a total of 3 * 31 = 93.
    for (const FoundPartition& found : record.found) total += found.u64FoundStart != 0 ? kFoundPartitionStep : 0;
    g_u64StepTotal = total;
    ExecutorPause(500);
    return ExecutePartitionRecovery(params, snapshot) == 1 ? Outcome::Performed
                                                            : FailWithCaption(record, "Partition recoverry error!");
}

Outcome ChangeLabel(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    ResetStepAndPause();
    // The ticks of 15, 50 and 35 add up to the total of 100 set by ResetStepAndPause. The label is
    // changed after the first 65, so a failure leaves the bar at 65.
    ExecutorTick(15);
    ExecutorTick(50);
    // A name such as "D:" has a letter to go through, so the system call can set the label. A
    // partition without one goes to ExecuteChangeLabel, which gets the parameter block; there any
    // non-zero answer counts as success.
    if (SourceName(record)[1] == ':') {
        if (!SetVolumeLabel(SourceName(record), NewLabel(record))) {
            const std::string line = std::string("Change drive label to ") + NewLabel(record) + " error.";
            return FailWithCaption(record, "Change partition label error!", line.c_str());
        }
    } else if (!ExecuteChangeLabel(params, snapshot)) {
        return FailWithCaption(record, "Change partition label error!");
    }
    ExecutorTick(35);
    return Outcome::Performed;
}

// Kinds 28 and 29: the boot flag in sector 0 of the locked source disk.
Outcome SetBootFlag(ApplyThreadParams* params, LayoutSnapshot* snapshot, bool active) {
    const OperationRecord& record = *snapshot->record;
    // Tested before the disk is looked up, so the system's partition is handed over even when its
    // disk is not locked.
    if (IsSystemLetter(record))
        return HandOver(snapshot, active ? "Active partition" : "Inactive partition", LetterFieldTarget(record));
    ResetStepAndPause();
    HANDLE disk = LockedDiskHandle(*params, record.nSourceDisk);
    // This failure carries a title and no caption, so no partition is marked in the report, unlike
    // the failed writes below, which mark the source.
    if (!disk)
        return FailWithTitle(active ? "Active partition error.!\r\n Description: \r\n"
                                    : "Inactive partition error.!\r\n Description: \r\n",
                             kLockInfo);
    if (active)
        return SetPartitionActive(disk, record.u64Start)
                   ? Outcome::Performed
                   : FailWithCaption(record, "Active partition error!",
                                     "There are some error occurred while read write device.");
    return SetPartitionInactive(disk, record.u64Start) ? Outcome::Performed
                                                       : FailWithCaption(record, "Inactive partition error!");
}

// Kind 30: only a conversion of the locked disk onto itself means anything; any other record
// would report success without work.
Outcome ConvertToBasic(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    if (IsSystemDisk(record.nSourceDisk))
        return HandOver(snapshot, "Convert disk to basic", HardDiskTarget(record.nSourceDisk));
    uint64_t total = 0;
    // Every dynamic disk in the table counts, not only the one being converted: two of them give a
    // total of 8600000. The step counter itself was already zeroed by PrepareOperation.
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (IsDynamicStyle(g_DiskStyle[slot])) total += kDynamicDiskStep;
    g_u64StepTotal = total;
    if (!LockedDiskHandle(*params, record.nSourceDisk) || record.nSourceDisk != record.nTargetDisk)
        return FailWithTitle("Convert disk to basic error.!\r\n Description: \r\n", kLockInfo);
    return g_MyPartition.ConvertDynamicToBasic(params, snapshot) ? Outcome::Performed
                                                                  : FailWithCaption(record, "Convert disk to basic error!");
}

Outcome DiskLevel(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const int done = ExecuteDiskLevelOperation(snapshot, &g_u64StepDone, &g_u64OverallDone, params->lockedDisks);
    if (done == 1) return Outcome::Performed;
    // No HandOver call is made for this answer, so an executor that returns -1 must have written
    // the boot-time file and the reboot texts itself.
    if (done == -1) return Outcome::HandedOver;
    // Only the location is filled in here; caption, title and description are left to the
    // executor, which knows which of the many kinds failed.
    g_nErrorDisk = record.nSourceDisk;
    g_u64ErrorStart = record.u64Start;
    return Outcome::Failed;
}

// Expects a snapshot with a record on which PrepareOperation has already run. Each branch does its
// own hand-over test and fills its own report, so a new kind needs both in its branch.
Outcome Perform(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    switch (record.nKind) {
        case 1: return RunEngineKind(params, snapshot, nullptr, "Create partition error!", ExecuteCreatePartition, true);
        case 2: return Resize(params, snapshot);
        case 3: return Merge(params, snapshot);
        case 4:
            return RunEngineKind(params, snapshot, "Delete partition", "Delete partition error!", ExecuteDeletePartition,
                                 false);
        case 5: return CopyPartition(params, snapshot);
        case 6: return CopyDisk(params, snapshot);
        case 7:
            return RunEngineKind(params, snapshot, "Move partition", "Move partition error!", ExecuteMovePartition, true);
        case 8: return ImageCopy(params, snapshot, true);
        case 9: return ImageCopy(params, snapshot, false);
        case 10: return RecoverPartitions(params, snapshot);
        case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
        case 23: case 25: case 26:
            return DiskLevel(params, snapshot);
        case 24: return ChangeLabel(params, snapshot);
        case 27:
            return RunEngineKind(params, snapshot, "Format partition", "Format partition error!", ExecuteFormatPartition,
                                 true);
        case 28: return SetBootFlag(params, snapshot, true);
        case 29: return SetBootFlag(params, snapshot, false);
        case 30: return ConvertToBasic(params, snapshot);
        // This kind is never run by the worker: whatever the letter, it goes to boot time under
        // the same operation name as kind 2.
        case 32: return HandOver(snapshot, "Resize partition", LetterFieldTarget(record));
        default:
            // Counting an unknown kind as performed would report work that was never done.
            return FailWithTitle(kApplyTitle,
                                 "Unknown operation " + std::to_string(record.nKind) + ".");
    }
}

void ResetReport() {
    g_strErrorDescription.Empty();
    g_strErrorTitle.Empty();
    g_strErrorCaption.Empty();
    g_strEngineLog.Empty();
    // The engine message is a plain character buffer reached through a pointer, so it is emptied
    // by ending it at its first character, and only when there is a buffer.
    if (g_pszEngineMessage) g_pszEngineMessage[0] = '\0';
    g_strRebootOperation.Empty();
    g_strRebootTarget.Empty();
    g_nErrorDisk = -1;
    g_nErrorDestDisk = -1;
    g_u64ErrorStart = kNoSector;
    g_u64ErrorDestStart = kNoSector;
}

// Clears what the previous operation left behind, so an old phase, arrival result or engine note
// cannot be shown for this one. The total set here is a default; many branches replace it with one
// of their own.
void PrepareOperation(LayoutSnapshot* snapshot) {
    g_nProgressPhase = 0;
    g_nPhasePercent = 0;
    g_nArrivalResult = 0;
    g_bWaitingForArrival = 0;
    g_u64StepTotal = snapshot->work;
    g_u64StepDone = 0;
    PublishCurrentOperation(snapshot);
    g_bOperationTextShown = 0;
    g_bEngineNotePending = 0;
    g_pszEngineNote.Empty();
}

// The worker's end: running cleared, the result given, the thread's return value.
unsigned Finish(ApplyThreadParams* params, int32_t result, bool setResult) {
    // Without setResult the caller keeps the 0 stored by StartApplyThread, which is how a stop, a
    // hand-over and an empty estimate end.
    if (setResult) SetResult(params, result);
    // Cleared last, so whoever sees the worker stopped finds the final result already in place.
    SetRunning(params, 0);
    return result == 1 ? 1 : 0;
}

unsigned Ended(ApplyThreadParams* params, Outcome outcome) {
    if (outcome == Outcome::HandedOver) {
        g_bRebootRequired = 1;
        return Finish(params, 0, false);
    }
    g_bErrorOccurred = 1;
    return Finish(params, 2, true);
}

}  // namespace

bool IsSystemLetter(const OperationRecord& record) {
    // Both sides are raised to upper case, so "c:" matches a system drive of 'C'. An empty name is
    // refused first; otherwise it would match a drive variable that is still zero.
    const char letter = UpperChar(SourceName(record)[0]);
    return letter != '\0' && (letter == UpperChar(g_chSystemDrive) || letter == UpperChar(g_chProgramDrive));
}

// A negative slot must not match, even while one of the two disk numbers is itself negative.
bool IsSystemDisk(int slot) { return slot >= 0 && (slot == g_nSystemDisk || slot == g_nProgramDisk); }

std::string HardDiskTarget(int slot) { return "Hard disk " + std::to_string(slot); }

std::string LetterFieldTarget(const OperationRecord& record) {
    // At most three characters are taken, so "C:\Data" becomes "C:\". strnlen stops at the
    // terminator of a shorter name, so "C:" stays two characters long.
    return std::string(SourceName(record), strnlen(SourceName(record), 3));
}

// Writes the list starting at the given snapshot, so operations already performed are not run
// again. The reboot texts are set only after the file was written, and the error location is
// cleared because a hand-over is not a failure. Returns 1 on success and 0 with the report filled.
int HandOverToBootTime(LayoutSnapshot* snapshot, const char* operation, const std::string& target) {
    if (!WriteRebootOperationFile(snapshot)) {
        // The helper would run nothing, or part of the list: the apply ends as failed.
        return FailAppending(kApplyTitle, "The operations could not be written to the boot-time operation file.");
    }
    g_strRebootOperation = std::string(operation);
    g_strRebootTarget = target;
    g_nErrorDisk = -1;
    g_u64ErrorStart = kNoSector;
    return 1;
}

int ExecuteMergePartitions(ApplyThreadParams*, LayoutSnapshot*) { return 1; }
int ReturnTrue() { return 1; }
int ReturnTrue2() { return 1; }

// Runs in four stages: reset the report, hand the whole list over if its first operation already
// needs boot time, estimate the work, then perform the snapshots one by one. Every way out goes
// through Finish, directly or by way of Ended; a return that bypassed it would leave the running
// flag at 1.
unsigned __stdcall ApplyOperationsThread(void* parameter) {
    auto* params = static_cast<ApplyThreadParams*>(parameter);
    if (!params->chainHead) return Finish(params, 2, true);  // no model: nothing can be applied
    SetRunning(params, 1);
    g_bRebootRequired = 0;
    g_nProgressPhase = 0;
    ResetReport();
    EnableAutomount();

    // The head holds the disks as found and carries no operation, so the work starts at the
    // snapshot after it.
    LayoutSnapshot* first = params->chainHead->next;
    if (first && first->record && (first->record->nKind == 32 || IsSystemLetter(*first->record))) {
        // The first operation already needs boot time: the whole list goes there.
        return Ended(params, HandOver(first, "Resize partition", LetterFieldTarget(*first->record)));
    }

    g_bProgressPreparing = 1;
    const int estimated = EstimateApplyWork(params);
    g_bProgressPreparing = 0;
    // An estimate of 0 ends the run before any operation, with the running flag cleared and the
    // result left alone.
    if (!estimated) return Finish(params, 0, false);

    g_bWaitingForArrival = 0;
    EmptyPendingLetters();
    if (first) PublishCurrentOperation(first);
    g_u64StepTotal = 100;
    RemoveStaleDriveLetters();
    g_nCurrentOperation = 1;
    g_nArrivalResult = 0;
    g_bWaitingForArrival = 0;

    // The whole-list bar keeps the estimated total: the NTFS resize and move run here add to it.
    NtfsListProgressScope listProgress;
    // Starts at the head, so the closing counters have a snapshot to read even when the list is
    // empty.
    LayoutSnapshot* last = params->chainHead;
    for (LayoutSnapshot* snapshot = first; snapshot; snapshot = snapshot->next) {
        last = snapshot;
        // Tested between operations, so operations finished before the stop stay performed. The
        // request is consumed and does not affect a later run.
        if (ConsumeStopRequest()) return Finish(params, 0, false);
        if (!snapshot->record) continue;
        PrepareOperation(snapshot);
        const Outcome outcome = Perform(params, snapshot);
        if (outcome != Outcome::Performed) return Ended(params, outcome);
        // Sets both counters to the planned values, because the steps an executor counts need not
        // match the estimate. If ChangeLabel ticks 100 for a snapshot planned at 40, the overall
        // counter is 60 too far until this brings it back, and the difference does not add up over
        // the list.
        g_u64StepDone = snapshot->work;
        g_u64OverallDone = snapshot->workDoneAfter;
        ++g_nCurrentOperation;
    }
    g_u64StepDone = last->work;
    g_u64OverallDone = last->workDoneAfter;
    // The running flag is still 1 during this second, so the full counters can be seen before the
    // worker reports its end.
    ExecutorPause(1000);
    return Finish(params, 1, true);
}

int CMyPartition::StartApplyThread(uint64_t* counter1, uint64_t* counter2, uint64_t* counter3, uint64_t* counter4,
                                   uint8_t* running, int32_t* result) {
    // Any of the counters may be null and is then skipped. They are zeroed before the thread
    // exists, so the worker cannot have advanced them yet.
    for (uint64_t* counter : {counter1, counter2, counter3, counter4})
        if (counter) *counter = 0;
    if (result) std::atomic_ref<int32_t>(*result).store(0);
    // The block is read by a running worker: the previous one must have returned first.
    if (m_hWorker) {
        // Blocks the caller until the previous worker has returned. The handle is kept after a run
        // and closed only here, at the next start.
        WaitForSingleObject(m_hWorker, INFINITE);
        CloseHandle(m_hWorker);
        m_hWorker = nullptr;
    }
    // The block is static because the worker goes on reading it after this method has returned; a
    // local one would be gone by then.
    g_applyBlock.chainHead = m_pPendingChain;
    g_applyBlock.running = running;
    g_applyBlock.result = result;
    // The worker gets its own copy of the entries, so later changes to m_LockedDisks do not reach
    // it. The handles themselves are shared and must stay open until it ends.
    std::memcpy(g_applyBlock.lockedDisks, m_LockedDisks, sizeof g_applyBlock.lockedDisks);
    // Cleared before the thread starts, so a request left from an earlier run cannot end this one,
    // and one made right after the start is not lost.
    g_bStopRequested = 0;
    unsigned threadId = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, ApplyOperationsThread, &g_applyBlock, 0, &threadId);
    // _beginthreadex answers 0 on failure. m_hWorker then stays null, so the next start does not
    // wait, and the method returns 0 in either case, so its return value does not tell a failed
    // start from a good one.
    if (thread == 0) ShowThreadStartFailure(GetLastError());
    else m_hWorker = reinterpret_cast<HANDLE>(thread);
    return 0;
}
