// The executors that write a file system or its label: create (file system first, then its entry),
// format and the label change of a partition without a letter (entry out, write, entry back), and
// the label and check operations of volumes that have a letter. A new file system is checked by
// the engines' own consistency checks, whose verdict is the executor's.
//
// A create checks its region against the table before it formats anything, so it never writes over
// another partition. Format and label put the partition's entry back on every way out once it was
// taken out, a stop request included.
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/UiText.h"
#include "fs/fat/FatLib.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/EntryEdit.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/FileSystemNames.h"
#include "partition/exec/PartitionTables.h"
#include "disk/LetterVolumes.h"

std::atomic<uint8_t> g_bCheckingFileSystem{0};
std::atomic<uint8_t> g_bProgressNoteShown{0};
std::atomic<uint8_t> g_bOperationTextShown{0};

namespace {

constexpr const char* kCreateTitle = "Create partition error!\r\n Description: \r\n";
constexpr const char* kFormatTitle = "Format partition error!\r\n Description: \r\n";
constexpr const char* kLabelTitle = "Change volume label error!\r\n Description: \r\n";
constexpr const char* kNtfsFailed = "There are some error occurred while creating NTFS file system on partition.";
constexpr const char* kNtfsFormatFailed =
    "There are some error occurred while creating NTFS file system on the partition.";
constexpr const char* kFatFailed = "There are some error occurred while creating FAT32 file system on the partition.";

// An executor's parameter block and title, with which its failures are reported.
struct FailureReport {
    ApplyThreadParams* params;
    const char* title;
    int Fail(const std::string& line, bool markResult) const {
        if (markResult) MarkApplyFailed(params);
        return FailReplacing(title, line);
    }
};

int CreateFat(HANDLE disk, const OperationRecord& record, const DiskEntry& entry, const std::string& fileSystem) {
    FatDevice* device = NewFatDevice(static_cast<uint32_t>(record.nBytesPerSector), entry.totalSectors);
    if (!device) return -1;
    const uint64_t offset = record.u64NewStart * g_DiskGeometry[record.nSourceDisk].bytesPerSector;
    FatCreateParams create{&device,
                           disk,
                           record.nSectorsPerCluster,
                           static_cast<int64_t>(offset),
                           record.szNewLabel,
                           static_cast<int64_t>(record.u64NewStart),
                           static_cast<int64_t>(record.u64NewLength),
                           static_cast<int64_t>(record.u64NewStart + record.u64NewLength - 1),
                           fileSystem,
                           0,
                           reinterpret_cast<uint64_t*>(&g_u64StepDone),
                           reinterpret_cast<uint64_t*>(&g_u64OverallDone)};
    CFatEngine engine;
    FatQuestionScope questions;
    const int written = engine.CreateFileSystem(create);
    delete device;
    return written;
}

int FormatNtfs(HANDLE disk, const OperationRecord& record) {
    CNtfsTool tool;
    const uint32_t bps = static_cast<uint32_t>(record.nBytesPerSector);
    return tool.FormatVolume(disk, record.nSourceDisk, record.szNewLabel, record.u64NewLength, record.u64NewStart, bps,
                             static_cast<uint32_t>(record.nSectorsPerCluster) * bps, record.u64NewStart * bps,
                             reinterpret_cast<uint64_t*>(&g_u64StepDone),
                             reinterpret_cast<uint64_t*>(&g_u64OverallDone));
}

constexpr const char* kCheckFailed = "The new file system did not pass its consistency check.";

// The new file system's own consistency check, where the system's disk check was asked to run (it
// cannot run here, and its answer was never looked at): true when the volume passes, or when no file
// system was written. The findings are in the engine log.
bool NewVolumePassesCheck(HANDLE disk, const std::string& fileSystem, uint64_t start, uint64_t length,
                          uint32_t bytesPerSector, uint64_t diskSectors) {
    if (fileSystem == "NTFS") {
        CNtfsTool tool;
        int status = 0;
        tool.CheckVolume(disk, static_cast<int64_t>(start * bytesPerSector), &status);
        return status == 1;
    }
    if (!IsFatUpperName(fileSystem)) return true;
    std::unique_ptr<FatDevice> device(NewFatDevice(bytesPerSector, diskSectors));
    if (!device) return false;
    device->diskHandle = disk;
    FatRegion region{device.get(), disk, static_cast<int64_t>(start), static_cast<int64_t>(length),
                     static_cast<int64_t>(start + length - 1)};
    FatFileSystem* fs = fat_fs_alloc(&region);
    return fs && fat_check_volume(fs, 0, region) == 1;
}

void Progress(const LayoutSnapshot* snapshot, uint64_t percent) {
    g_u64StepDone = percent;
    g_u64OverallDone = snapshot->workDoneAfter * percent / 100;
}

// The common start: slot guard, the engines' contexts, the lock. Null handle: refused (reported).
HANDLE BeginExecutor(ApplyThreadParams* params, const OperationRecord& record, const FailureReport& report) {
    if (record.nSourceDisk < 0 || record.nSourceDisk >= kDiskSlots) {
        FailAppending(report.title, UiTextOrEmpty(kUiTextInvalidDiskId));
        return nullptr;
    }
    g_bCheckingFileSystem = 0;
    HANDLE disk = LockedHandleOf(params->lockedDisks, record.nSourceDisk);
    if (!disk) report.Fail(kLockInfo, true);
    return disk;
}

}  // namespace

int ExecuteCreatePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const FailureReport report{params, kCreateTitle};
    HANDLE disk = BeginExecutor(params, record, report);
    if (!disk) return 0;
    const int style = record.nSourceStyle;
    if (style != kStyleBasicMbr && style != kStyleBasicGpt) return report.Fail(kUnknownStyle, true);
    const DiskEntry& entry = snapshot->disks[record.nSourceDisk];
    // The region is checked against the table before anything is formatted there.
    const uint8_t primary = record.bPrimary;
    const int fits =
        style == kStyleBasicGpt
            ? CanRecreateGptPartition(disk, 0, record.u64NewStart, record.u64NewLength, entry.bytesPerSector)
            : CanRecreateMbrPartition(disk, 0, primary, record.u64NewStart, record.u64NewLength, entry.bytesPerSector,
                                      entry.totalSectors);
    if (fits != 1) return report.Fail("There are some error occurred while writing partition table on disk.", true);

    const std::string fileSystem = UpperFileSystemName(record.szFileSystem);
    if (IsFatUpperName(fileSystem)) {
        const int written = CreateFat(disk, record, entry, fileSystem);
        if (written == -1) return report.Fail(kNoMemory, false);
        if (written != 1) return report.Fail(kFatFailed, true);
    } else if (fileSystem == "NTFS") {
        if (static_cast<int64_t>(record.u64NewStart * static_cast<uint32_t>(record.nBytesPerSector)) <= 0)
            return report.Fail("Invalid first sector position.", true);
        if (FormatNtfs(disk, record) != 1) return report.Fail(kNtfsFailed, true);
    }
    if (ConsumeStopRequest()) return 0;

    EntryEdit edit(disk, record.nSourceDisk, style, entry, record.szTargetName);
    if (edit.Create(record.u64NewStart, record.u64NewLength, primary, record.bActive, record.szFileSystem,
                    record.szTargetName) != 1)
        return report.Fail("There are some error occurred while writing partition table on disk.", false);
    Progress(snapshot, 90);
    if (!edit.BringLetter(record.u64NewStart, record.szTargetName))
        return report.Fail("Assign drive letter failed.", false);
    if (record.szNewLabel[0]) SetVolumeLabel(record.szTargetName, record.szNewLabel);
    Progress(snapshot, 92);
    if (!NewVolumePassesCheck(disk, fileSystem, record.u64NewStart, record.u64NewLength,
                              static_cast<uint32_t>(record.nBytesPerSector), entry.totalSectors))
        return report.Fail(kCheckFailed, true);
    Progress(snapshot, 96);
    g_u64StepDone = 100;
    g_u64OverallDone = snapshot->workDoneAfter;
    ExecutorPause(500);
    return 1;
}

int ExecuteFormatPartition(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const FailureReport report{params, kFormatTitle};
    HANDLE disk = BeginExecutor(params, record, report);
    if (!disk) return 0;
    const int style = record.nSourceStyle;
    if (style != kStyleBasicMbr && style != kStyleBasicGpt) return report.Fail(kUnknownStyle, false);
    const std::string fileSystem = UpperFileSystemName(record.szFileSystem);
    const bool fat = IsFatUpperName(fileSystem);
    if (!fat && fileSystem != "NTFS") return report.Fail("Unsupported file system.", false);
    if (!fat && static_cast<int64_t>(record.u64NewStart * static_cast<uint32_t>(record.nBytesPerSector)) <= 0)
        return report.Fail("There are some error occurred while formatting the partition.", true);
    // The region formatted is the partition's own: anything else would write over its neighbours.
    if (record.u64NewStart != record.u64Start || record.u64NewLength > record.u64Length || record.u64NewLength == 0)
        return report.Fail("There are some error occurred while formatting the partition.", true);

    const DiskEntry& entry = snapshot->disks[record.nSourceDisk];
    EntryEdit edit(disk, record.nSourceDisk, style, entry, record.szSourceName);
    if (!edit.Save() || edit.Delete(record.u64Start) != 1) return report.Fail(kDeleteFailed, true);
    const int written = fat ? CreateFat(disk, record, entry, fileSystem) : FormatNtfs(disk, record);
    if (written != 1) {
        if (!edit.Restore(record.u64Start)) return report.Fail(kCreateFailed, true);
        if (written == -1) return report.Fail(kNoMemory, false);
        return report.Fail(fat ? kFatFailed : kNtfsFormatFailed, true);
    }
    // A stop after the file system was written still gets the entry back.
    const bool stopped = ConsumeStopRequest();
    if (edit.Create(record.u64Start, record.u64Length, record.bPrimary, record.bActive, record.szFileSystem,
                    record.szSourceName) != 1) {
        edit.Restore(record.u64Start);
        return stopped ? 0 : report.Fail(kCreateFailed, true);
    }
    if (!edit.BringLetter(record.u64Start, record.szSourceName))
        return stopped ? 0 : report.Fail("Assign drive letter failed.", false);
    if (stopped) return 0;
    if (!NewVolumePassesCheck(disk, fileSystem, record.u64Start, record.u64NewLength,
                              static_cast<uint32_t>(record.nBytesPerSector), entry.totalSectors))
        return report.Fail(kCheckFailed, true);
    if (record.szNewLabel[0]) SetVolumeLabel(record.szSourceName, record.szNewLabel);
    return 1;
}

int ExecuteChangeLabel(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const FailureReport report{params, kLabelTitle};
    HANDLE disk = BeginExecutor(params, record, report);
    if (!disk) return 0;
    if (HasLetterField(record.szSourceName)) {
        return FailReplacing("Change label partition error!\r\n Description: \r\n", "The partition information error.");
    }
    const int style = record.nSourceStyle;
    if (style != kStyleBasicMbr && style != kStyleBasicGpt) return report.Fail(kUnknownStyle, false);
    const std::string fileSystem = UpperFileSystemName(record.szFileSystem);
    const bool fat = IsFatUpperName(fileSystem);
    if (!fat && fileSystem != "NTFS") return report.Fail("Unrecognized file system of the partition.", false);

    const DiskEntry& entry = snapshot->disks[record.nSourceDisk];
    EntryEdit edit(disk, record.nSourceDisk, style, entry, record.szSourceName);
    if (!edit.Save() || edit.Delete(record.u64Start) != 1) return report.Fail(kDeleteFailed, true);
    const int64_t offset = static_cast<int64_t>(record.u64Start * g_DiskGeometry[record.nSourceDisk].bytesPerSector);
    int written = 0;
    if (fat) {
        CFatEngine engine;
        written = engine.SetVolumeLabel(disk, offset, record.szFileSystem, record.szNewLabel, record.nBytesPerSector);
    } else {
        CNtfsTool tool;
        written = tool.ChangeLabel(disk, offset, record.szNewLabel);
    }
    // The table found is written back as it was: a logical partition created anew would also give
    // the extended partition around it another start and length.
    edit.Restore(record.u64Start);
    if (written != 1) return report.Fail("There are some error occurred while changing partition label.", true);
    return 1;
}

BOOL SetVolumeLabel(const char* partitionName, const char* label) {
    InstallVolumeLabelWriter();
    const char root[4] = {partitionName ? partitionName[0] : '\0', ':', '\\', '\0'};
    return SetVolumeLabelA(root, label);
}

int RunChkdskFix(char letter) {
    g_bCheckingFileSystem = 0;
    HANDLE volume = OpenVolume(letter, GENERIC_READ | GENERIC_WRITE);
    if (!volume || volume == INVALID_HANDLE_VALUE) return 1;
    g_bCheckingFileSystem = 1;
    g_bProgressNoteShown = 0;
    g_bOperationTextShown = 0;
    RunHiddenAndWait(std::string("chkdsk ") + letter + ": /f");
    g_bCheckingFileSystem = 0;
    g_bProgressNoteShown = 1;
    g_bOperationTextShown = 1;
    CloseHandle(volume);
    return 1;
}

namespace {

// The layer's label writer for image volumes: the disk opened as the executors open it, then our
// NTFS or FAT label writer at the volume's offset.
bool WriteVolumeLabel(int diskNumber, uint64_t offset, uint32_t bytesPerSector, const std::string& fileSystem,
                      const char* label) {
    HANDLE disk = OpenPhysicalDrive(diskNumber);
    if (!disk || disk == INVALID_HANDLE_VALUE) return false;
    int written = 0;
    if (fileSystem == "NTFS") {
        CNtfsTool tool;
        written = tool.ChangeLabel(disk, static_cast<int64_t>(offset), label ? label : "");
    } else {
        CFatEngine engine;
        written = engine.SetVolumeLabel(disk, static_cast<int64_t>(offset), fileSystem, label ? label : "",
                                        static_cast<int32_t>(bytesPerSector));
    }
    CloseHandle(disk);
    return written == 1;
}

}  // namespace

void InstallVolumeLabelWriter() {
    static std::once_flag once;
    std::call_once(once, [] { win32::SetVolumeLabelWriter(WriteVolumeLabel); });
}
