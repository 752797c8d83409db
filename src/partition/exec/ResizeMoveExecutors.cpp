// The executors that take a partition's entry out, resize or move its file system on the raw disk
// and enter it again at its new place, the delete executor, and the primary/logical conversions.
//
// Everything that can refuse the operation is checked before the entry is deleted: the parameters,
// the file system (only FAT and NTFS can be resized or moved: rewriting the entry of another one
// would cut it or point it at other data) and whether the new entry fits the table. After the
// deletion every failure puts the table back as it was found, or, once the file system has left its
// old place, enters it where it now is.
#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/UiText.h"
#include "disk/DiskScan.h"
#include "fs/fat/FatLib.h"
#include "fs/ntfs/NtfsResize.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/EntryEdit.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/PartitionTables.h"

namespace {

constexpr const char* kDeleteTitle = "Delete partition error!\r\n Description: \r\n";
constexpr const char* kResizeMoveTitle = "Resize/move partition error!\r\n Description: \r\n";
constexpr const char* kResizeMoveDeleteTitle = "Resize/Move partition error!\r\n Description: \r\n";
constexpr const char* kMoveTitle = "Move partition error!\r\n Description: \r\n";
constexpr const char* kToLogicalTitle = "Convert partition to logical error!\r\n Description: \r\n";
constexpr const char* kToPrimaryTitle = "Convert partition to primary error!\r\n Description: \r\n";
constexpr const char* kToLogicalCaption = "Convert partition to logical error!";
constexpr const char* kToPrimaryCaption = "Convert partition to primary error!";

constexpr const char* kRestoreFailed = "There are some error occurred while creating partition.";

void ClearEngineMessage() {
    if (g_pszEngineMessage) g_pszEngineMessage[0] = 0;
}

// Where the file system of an operation is at any point, so a failure can enter it there.
struct Extent {
    uint64_t start;
    uint64_t length;
};

// What the executors with a parameter block share: the record's fields they read, the disk and the
// entry edit.
struct Job {
    ApplyThreadParams* params;
    LayoutSnapshot* snapshot;
    const OperationRecord& record;
    int slot;
    int style;
    HANDLE disk = nullptr;

    Job(ApplyThreadParams* p, LayoutSnapshot* s)
        : params(p), snapshot(s), record(*s->record), slot(s->record->nSourceDisk), style(s->record->nSourceStyle) {}
    const DiskEntry& Entry() const { return snapshot->disks[slot]; }
    const char* Name() const { return record.szSourceName; }
    const char* FileSystem() const { return record.szFileSystem; }
    uint8_t Primary() const { return record.bPrimary; }
    uint8_t Active() const { return record.bActive; }
    bool Fat() const { return IsFatFileSystemName(FileSystem()); }
    bool Ntfs() const { return IsNtfsFileSystemName(FileSystem()); }
    uint32_t BytesPerSector() const { return static_cast<uint32_t>(record.nBytesPerSector); }
    uint32_t SectorsPerCluster() const { return static_cast<uint32_t>(record.nSectorsPerCluster); }
    uint64_t DiskSectors() const { return g_DiskGeometry[slot].totalSectors; }
};

// The checks every resize and move makes before the table is touched; 0 with the report filled.
int CheckBeforeDeletion(Job& job, const char* title, uint64_t newStart, uint64_t newLength, uint8_t primary) {
    if (job.style != kStyleBasicMbr && job.style != kStyleBasicGpt) return FailReplacing(title, kUnknownStyle);
    if (!job.Fat() && !job.Ntfs()) return FailReplacing(title, kNotResizable);
    if (job.Ntfs() && job.record.nSectorsPerCluster <= 0) return FailReplacing(title, "Sector per cluster error.");
    const uint32_t bps = job.Entry().bytesPerSector;
    const int fits = job.style == kStyleBasicGpt
                         ? CanRecreateGptPartition(job.disk, job.record.u64Start, newStart, newLength, bps)
                         : CanRecreateMbrPartition(job.disk, job.record.u64Start, primary, newStart, newLength, bps,
                                                   job.Entry().totalSectors);
    if (fits != 1) {
        g_strErrorTitle = std::string(title);
        g_bErrorOccurred = 1;
        return 0;
    }
    return 1;
}

// After a failed engine step: the file system where it now is gets its entry back (the table as
// found when it has not left its old place), then the engine's reason is reported.
int FailAfterEngine(Job& job, EntryEdit& edit, const char* title, Extent now) {
    const bool stopped = !g_bErrorOccurred && !(g_pszEngineMessage && g_pszEngineMessage[0]);
    bool back = false;
    if (now.start == job.record.u64Start) {
        back = edit.Restore(job.record.u64Start);
    } else {
        back = edit.Create(now.start, now.length, job.Primary(), job.Active(), job.FileSystem(), job.Name()) == 1;
        if (back) edit.BringLetter(now.start, job.Name());
    }
    g_strErrorTitle = std::string(title);
    if (!back) return FailReplacing(title, kRestoreFailed);
    if (!stopped) ReportEngineReason();
    return 0;
}

void EngineResults(const LayoutSnapshot* snapshot) {
    g_u64StepDone = snapshot->work;
    g_u64OverallDone = snapshot->workDoneAfter;
}

// The boot sector copied to the partition's last sector, where the checkers look for its backup: a
// volume shrunk and then moved leaves the copy the shrink wrote behind, and a volume grown by less
// than a cluster has none there.
bool PlaceBackupBootSector(Job& job, uint64_t start, uint64_t length) {
    const uint32_t bps = job.BytesPerSector();
    std::vector<uint8_t> boot(bps);
    if (!scan::ReadBytesAt(job.disk, bps, start * bps, boot.data(), bps)) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>((start + length - 1) * bps);
    DWORD written = 0;
    return SetFilePointerEx(job.disk, position, nullptr, FILE_BEGIN) &&
           WriteFile(job.disk, boot.data(), bps, &written, nullptr) && written == bps;
}

int NtfsResizeAt(Job& job, uint64_t start, uint64_t current, uint64_t wanted) {
    const bool growing = static_cast<int64_t>(wanted) > static_cast<int64_t>(current);
    uint32_t minimum = 0;
    int64_t size = 0;
    int status = 0;
    g_u64StepDone = 0;
    ntfs_resize(job.disk, job.slot, static_cast<int64_t>(start * job.BytesPerSector()),
                static_cast<int64_t>(job.DiskSectors()), static_cast<int64_t>(growing ? wanted : current),
                static_cast<int64_t>(current), static_cast<int64_t>(wanted), job.SectorsPerCluster(),
                job.BytesPerSector(), growing ? 0 : 1, &minimum, &size, nullptr, &g_u64StepDone, &g_u64OverallDone,
                &status);
    // A grow by less than a cluster leaves the volume as it was while the partition ends later: its
    // new last sector, where the checkers look for the backup boot sector, gets one.
    return status == 1 && (!growing || PlaceBackupBootSector(job, start, wanted));
}

// The volume moves as one of `length` sectors: it fits them at the old place and the move writes
// nothing past them at the new one.
bool NtfsMove(Job& job, uint64_t from, uint64_t to, uint64_t length) {
    g_u64StepDone = 0;
    uint64_t scratch = 0;
    return ntfs_move(job.disk, static_cast<int64_t>(to), static_cast<int64_t>(from), job.BytesPerSector(),
                     job.SectorsPerCluster(), &g_u64StepDone, &scratch, &g_u64OverallDone,
                     static_cast<int64_t>(length)) != 0;
}

bool FatStep(Job& job, uint64_t newStart, uint64_t newLength) {
    return RunFatResize(job.disk, job.record.u64Start, job.record.u64Length, newStart, newLength,
                        job.Entry().bytesPerSector, job.Entry().totalSectors) == 1;
}

// The file-system work of a resize and/or move from (start, length) to (newStart, newLength). On
// failure *now says where the file system is: its old start, or the new start when a move went
// through before a resize failed.
bool FileSystemStep(Job& job, uint64_t newStart, uint64_t newLength, Extent* now) {
    const uint64_t start = job.record.u64Start, length = job.record.u64Length;
    *now = {start, length};
    EngineContexts engines;
    ClearEngineMessage();
    bool done = false;
    if (job.Fat()) {
        done = FatStep(job, newStart, newLength);
    } else if (newStart == start) {
        done = NtfsResizeAt(job, start, length, newLength);
    } else if (newLength == length) {
        done = NtfsMove(job, start, newStart, length);
    } else if (static_cast<int64_t>(newLength) > static_cast<int64_t>(length)) {
        // Growing: the volume moves at its old size, then grows where it landed.
        done = NtfsMove(job, start, newStart, length);
        if (done) {
            *now = {newStart, length};
            done = NtfsResizeAt(job, newStart, length, newLength);
        }
    } else {
        // Shrinking: the volume shrinks in place, then moves at its new size.
        done = NtfsResizeAt(job, start, length, newLength);
        if (done) done = NtfsMove(job, start, newStart, newLength) && PlaceBackupBootSector(job, newStart, newLength);
    }
    EngineResults(job.snapshot);
    return done;
}

// Resize, move or both: delete, file-system step, create at the new place, letter.
int RelocatePartition(Job& job, EntryEdit& edit, const char* title, const char* deleteTitle, uint64_t newStart,
                      uint64_t newLength) {
    if (!edit.Save()) return FailReplacing(title, UiTextOrEmpty(kUiTextLayoutFailed));
    if (edit.Delete(job.record.u64Start) != 1) {
        MarkApplyFailed(job.params);
        return FailReplacing(deleteTitle, kDeleteFailed);
    }
    Extent now{};
    if (!FileSystemStep(job, newStart, newLength, &now)) return FailAfterEngine(job, edit, title, now);
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    if (edit.Create(newStart, newLength, job.Primary(), job.Active(), job.FileSystem(), job.Name()) != 1) {
        // The checks made before the deletion said the entry fits, so only the device failed here. A
        // file system still at its old start gets the table as found back; a moved one no entry.
        MarkApplyFailed(job.params);
        if (newStart == job.record.u64Start) edit.Restore(job.record.u64Start);
        return FailReplacing(title, kCreateFailed);
    }
    if (!edit.BringLetter(newStart, job.Name())) return FailReplacing(kResizeTitle, "Assign drive letter failed.");
    return 1;
}

// The start of the executors that receive the block: slot guard, then the lock.
bool BeginJob(Job& job, const char* title, int* result) {
    if (job.slot < 0 || job.slot >= kDiskSlots) {
        *result = FailAppending(title, UiTextOrEmpty(kUiTextInvalidDiskId));
        return false;
    }
    job.disk = LockedHandleOf(job.params->lockedDisks, job.slot);
    if (!job.disk) {
        MarkApplyFailed(job.params);
        *result = FailReplacing(title, kLockInfo);
        return false;
    }
    return true;
}

void Step(uint64_t done, uint64_t add, DWORD pause) {
    g_u64StepDone = done;
    g_u64OverallDone += add;
    if (pause) ExecutorPause(pause);
}

}  // namespace

int ExecuteDeletePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    Job job(params, snapshot);
    int result = 0;
    if (job.slot < 0 || job.slot >= kDiskSlots) return FailAppending(kDeleteTitle, UiTextOrEmpty(kUiTextInvalidDiskId));
    g_u64StepTotal = 100;
    if (!BeginJob(job, kDeleteTitle, &result)) return result;
    // A dynamic disk's partitions have no entry this executor could remove.
    if (job.style != kStyleBasicMbr && job.style != kStyleBasicGpt) {
        MarkApplyFailed(params);
        return FailReplacing(kDeleteTitle, kUnknownStyle);
    }
    Step(10, 10, 0);
    EntryEdit edit(job.disk, job.slot, job.style, job.Entry(), job.Name());
    if (edit.Delete(job.record.u64Start) != 1) {
        MarkApplyFailed(params);
        return FailReplacing(kDeleteTitle, kDeleteFailed);
    }
    Step(20, 10, 0);
    Step(40, 20, 100);
    Step(60, 20, 200);
    Step(70, 10, 300);
    Step(80, 10, 400);
    Step(100, 20, 500);
    return 1;
}

int ExecuteResizePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    Job job(params, snapshot);
    if (job.slot < 0) {
        FailAppending(kResizeTitle, UiTextOrEmpty(kUiTextInvalidDiskId));
        return -1;
    }
    if (job.record.u64NewLength == job.record.u64Length)
        return FailAppending(kResizeTitle, "There is no need resizing.");
    int result = 0;
    if (!BeginJob(job, kResizeTitle, &result)) return result;
    if (BadResizeSizes(job.record.u64NewLength, job.record.nBytesPerSector)) {
        MarkApplyFailed(params);
        g_strErrorTitle = std::string(kResizeTitle);
        g_bErrorOccurred = 1;
        return 0;
    }
    const uint64_t start = job.record.u64Start;
    if (!CheckBeforeDeletion(job, kResizeTitle, start, job.record.u64NewLength, job.Primary())) {
        MarkApplyFailed(params);
        return 0;
    }
    EntryEdit edit(job.disk, job.slot, job.style, job.Entry(), job.Name());
    if (!RelocatePartition(job, edit, kResizeTitle, kResizeTitle, start, job.record.u64NewLength)) return 0;
    EngineResults(snapshot);
    ExecutorPause(500);
    UpdateDiskProperties(job.disk);
    return 1;
}

int ExecuteResizeMovePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    Job job(params, snapshot);
    int result = 0;
    if (!BeginJob(job, kResizeMoveTitle, &result)) return result;
    if (BadResizeSizes(job.record.u64NewLength, job.record.nBytesPerSector)) {
        MarkApplyFailed(params);
        return FailReplacing(kResizeMoveTitle, "Resize parameter error.");
    }
    // An unchanged length with a new start is a move: the file system goes along with its entry.
    if (!CheckBeforeDeletion(job, kResizeMoveTitle, job.record.u64NewStart, job.record.u64NewLength, job.Primary())) {
        MarkApplyFailed(params);
        return 0;
    }
    EntryEdit edit(job.disk, job.slot, job.style, job.Entry(), job.Name());
    if (!RelocatePartition(job, edit, kResizeMoveTitle, kResizeMoveDeleteTitle, job.record.u64NewStart,
                           job.record.u64NewLength))
        return 0;
    UpdateDiskProperties(job.disk);
    return 1;
}

int ExecuteMovePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    Job job(params, snapshot);
    int result = 0;
    if (!BeginJob(job, kMoveTitle, &result)) return result;
    const int32_t kind = job.record.nPartitionKind;
    // The entry is entered again as the kind it was; any other kind could not be, and the data must
    // not move without it.
    if (job.style == kStyleBasicMbr && kind != kKindPrimary && kind != kKindLogical) {
        MarkApplyFailed(params);
        return FailReplacing(kMoveTitle, "Unknown partition type to create.");
    }
    const uint8_t primary = job.style == kStyleBasicMbr ? (kind == kKindPrimary ? 1 : 0) : job.Primary();
    if (!CheckBeforeDeletion(job, kMoveTitle, job.record.u64NewStart, job.record.u64Length, primary)) {
        MarkApplyFailed(params);
        return 0;
    }
    EntryEdit edit(job.disk, job.slot, job.style, job.Entry(), job.Name());
    if (!edit.Save()) return FailReplacing(kMoveTitle, UiTextOrEmpty(kUiTextLayoutFailed));
    if (edit.Delete(job.record.u64Start) != 1) {
        MarkApplyFailed(params);
        return FailReplacing(kMoveTitle, kDeleteFailed);
    }
    Extent now{};
    if (!FileSystemStep(job, job.record.u64NewStart, job.record.u64Length, &now))
        return FailAfterEngine(job, edit, kMoveTitle, now);
    UpdateDiskProperties(job.disk);
    if (edit.Create(job.record.u64NewStart, job.record.u64Length, primary, job.Active(), job.FileSystem(),
                    job.Name()) != 1) {
        MarkApplyFailed(params);
        return FailReplacing(kMoveTitle, kCreateFailed);
    }
    if (!edit.BringLetter(job.record.u64NewStart, job.Name()))
        return FailReplacing(kMoveTitle, "Assign drive letter failed.");
    EngineResults(snapshot);
    ExecutorPause(500);
    return 1;
}

namespace {

// Both conversions: the entry deleted and entered again at the same sectors as the other kind (on
// GPT as it was), the table as found written back when the new entry cannot be made.
int ConvertPartition(LockedDiskEntry* lockedDisks, LayoutSnapshot* snapshot, bool toLogical) {
    const char* title = toLogical ? kToLogicalTitle : kToPrimaryTitle;
    const char* caption = toLogical ? kToLogicalCaption : kToPrimaryCaption;
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    auto fail = [&](const std::string& line) {
        g_strErrorCaption = std::string(caption);
        return FailAppending(title, line);
    };
    if (slot < 0 || slot >= kDiskSlots) return fail(UiTextOrEmpty(kUiTextInvalidDiskId));
    const int style = record.nSourceStyle;
    if (style != kStyleBasicMbr && style != kStyleBasicGpt)
        return fail("There are some error occurred while getting partition information.");
    HANDLE disk = LockedHandleOf(lockedDisks, slot);
    if (!disk) return fail(kLockInfo);
    if (toLogical && ConsumeStopRequest()) return 0;
    const DiskEntry& entry = snapshot->disks[slot];
    const uint8_t primary = toLogical ? 0 : 1;
    const int fits =
        style == kStyleBasicGpt
            ? CanRecreateGptPartition(disk, record.u64Start, record.u64Start, record.u64Length, entry.bytesPerSector)
            : CanRecreateMbrPartition(disk, record.u64Start, primary, record.u64Start, record.u64Length,
                                      entry.bytesPerSector, entry.totalSectors);
    if (fits != 1) {
        const std::string reason = g_strErrorDescription.Get();
        g_strErrorDescription.Empty();
        return fail(reason.empty() ? std::string(kCreateFailed) : reason.substr(0, reason.find("\r\n")));
    }
    EntryEdit edit(disk, slot, style, entry, record.szSourceName);
    if (!edit.Save()) return fail(UiTextOrEmpty(kUiTextLayoutFailed));
    if (edit.Delete(record.u64Start) != 1) return fail(kDeleteFailed);
    if (LockedHandleOf(lockedDisks, slot) != disk) {
        edit.Restore(record.u64Start);
        return fail(kLockError);
    }
    if (edit.Create(record.u64Start, record.u64Length, primary, 0, record.szFileSystem, record.szSourceName) != 1) {
        edit.Restore(record.u64Start);
        return fail(kCreateFailed);
    }
    if (!edit.BringLetter(record.u64Start, record.szSourceName)) {
        g_strErrorCaption = std::string(caption);
        return FailReplacing(title, "Assign drive letter failed.");
    }
    return 1;
}

}  // namespace

int ExecuteConvertToLogical(LockedDiskEntry* lockedDisks, LayoutSnapshot* snapshot, std::atomic<uint64_t>*) {
    return ConvertPartition(lockedDisks, snapshot, true);
}

int ExecuteConvertToPrimary(LockedDiskEntry* lockedDisks, LayoutSnapshot* snapshot, std::atomic<uint64_t>*) {
    return ConvertPartition(lockedDisks, snapshot, false);
}
