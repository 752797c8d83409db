// The resize that goes through a partition's volume: the volume locked, its file system resized
// with volume-relative sectors, the partition's entry given its new length in place, the letter
// brought back. And the two in-place entry resizers it uses.
#include <cctype>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/LetterVolumes.h"
#include "disk/PendingLetters.h"
#include "fs/fat/FatLib.h"
#include "fs/ntfs/NtfsResize.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/EntryEdit.h"
#include "partition/exec/ExecutorTexts.h"

namespace {

// The volume released as the worker leaves it after a failure: unlocked and closed.
int FailReleasing(HANDLE volume, ApplyThreadParams* params, bool markResult) {
    // Callers fill in the error title or text first, since this raises the error flag without
    // adding a message. The volume must be locked by then; a failure before the lock closes the
    // handle itself.
    if (markResult) MarkApplyFailed(params);
    SendControl(volume, FSCTL_UNLOCK_VOLUME);
    CloseHandle(volume);
    g_bErrorOccurred = 1;
    return 0;
}

bool LockVolume(HANDLE volume) {
    // Phase 1 lasts as long as the wait for the lock, and the percentage moves by one per retry so
    // that progress stays visible. There is one attempt up front and then up to kVolumeLockRetries
    // more, each after a pause. The phase returns to 0 whether or not the lock was gained.
    g_nProgressPhase = 1;
    bool locked = SendControl(volume, FSCTL_LOCK_VOLUME);
    for (int retry = 0; !locked && retry < kVolumeLockRetries; ++retry) {
        ++g_nPhasePercent;
        ExecutorPause(200);
        locked = SendControl(volume, FSCTL_LOCK_VOLUME);
    }
    g_nProgressPhase = 0;
    return locked;
}

// The partition's letter text: its letter field ("E:"), from the letter record or the name.
const char* RecordLetterText(const OperationRecord& record) {
    return HasLetterField(record.szLetter) ? record.szLetter : record.szSourceName;
}

// The in-place change shared by both entry resizers, on a layout read in either form.
int ResizeEntryIn(DriveLayout& layout, HANDLE disk, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector) {
    // The smaller of the two numbers keeps the loop inside the allocated entries even if the
    // layout reports more.
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        // The entry is found by its start, converted from bytes to sectors: offset 1,048,576 with
        // 512-byte sectors is sector 2048. The caller has already ruled out a sector size of 0,
        // which would break this division.
        if (IsEmptyEntry(entry) || static_cast<uint64_t>(entry.StartingOffset.QuadPart) / bytesPerSector != startSector)
            continue;
        // Windows rewrites an entry of the layout when this flag is set. The start stays as it was
        // and the length goes back to bytes, so 204,800 sectors of 512 become 104,857,600.
        entry.RewritePartition = 1;
        entry.PartitionLength.QuadPart = static_cast<LONGLONG>(newLength * bytesPerSector);
        layout.Put(i, entry);
        const bool written = layout.Write(disk);
        UpdateDiskProperties(disk);
        return written ? 1 : 0;
    }
    // No entry starts at that sector: nothing has been written, and no error text is added.
    return 0;
}

int ResizeEntry(HANDLE disk, int slot, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector, bool gpt) {
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return 0;
    }
    // These refusals return 0 without a message, unlike the negative slot above. Sector 0 holds
    // the disk's own MBR, so no partition can start there.
    if (startSector == 0 || newLength == 0 || bytesPerSector == 0 || bytesPerSector % 512 != 0) return 0;
    if (!disk || disk == INVALID_HANDLE_VALUE) return 0;
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    if (!layout.ReadEx(disk)) {
        if (gpt) {
            ReplaceErrorDescription("Could not operate GPT partition under this windows operating system.");
            return 0;
        }
        // The legacy form can describe MBR partitions but not GPT ones, so this fallback is
        // reached for MBR alone.
        if (!layout.ReadLegacy(disk)) return 0;
    }
    return ResizeEntryIn(layout, disk, startSector, newLength, bytesPerSector);
}

}  // namespace

int ResizeMbrPartitionEntry(HANDLE disk, int slot, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector,
                            uint64_t) {
    return ResizeEntry(disk, slot, startSector, newLength, bytesPerSector, false);
}

int ResizeGptPartitionEntry(HANDLE disk, int slot, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector,
                            uint64_t) {
    return ResizeEntry(disk, slot, startSector, newLength, bytesPerSector, true);
}

// Works in a fixed order: check the record, lock the volume, resize the file system, dismount and
// drop the letter, rewrite the partition entry, bring the letter back. When shrinking, the file
// system has to be smaller before the entry is cut, or its tail would lie outside the partition.
// Returns 1 at the end and 0 on the failures reported along the way.
int ResizeVolumeWorker(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    if (slot < 0 || slot >= kDiskSlots) {
        return FailAppending(kResizeTitle, UiTextOrEmpty(kUiTextInvalidDiskId));
    }
    if (record.u64NewLength == record.u64Length) {
        return FailAppending(kResizeTitle, "There is no need resizing.");
    }
    // This disk handle belongs to the locked disks in params and is not closed here; the volume
    // handle opened below is the worker's own and must be closed on each way out.
    HANDLE disk = LockedHandleOf(params->lockedDisks, slot);
    if (!disk) {
        MarkApplyFailed(params);
        return FailReplacing(kResizeTitle, kLockInfo);
    }
    // Only the FAT and NTFS engines can change a file system; the entry of another one is left alone
    // rather than cut or stretched over sectors it does not own.
    const bool fat = IsFatFileSystemName(record.szFileSystem), ntfs = IsNtfsFileSystemName(record.szFileSystem);
    if (!fat && !ntfs) return FailReplacing(kResizeTitle, kNotResizable);
    EngineContexts engines;
    g_nPhasePercent = 0;
    g_nProgressPhase = 0;

    const char* letterText = RecordLetterText(record);
    // Upper case matters beyond opening the volume: the drive change notice below counts the
    // letter from 'A'.
    const char letter = UpperChar(letterText[0]);
    HANDLE volume = OpenVolume(letter, GENERIC_READ | GENERIC_WRITE);
    if (!volume || volume == INVALID_HANDLE_VALUE) return FailReplacing(kResizeTitle, "Open volume failed.");
    if (!LockVolume(volume)) {
        // The lock was not gained, so there is nothing to unlock and FailReleasing is not used.
        CloseHandle(volume);
        return FailReplacing(kResizeTitle, std::string("Lock volume ") + letter + ": failed.");
    }
    SendControl(volume, IOCTL_STORAGE_EJECT_MEDIA);

    // From here the volume is locked, so failures leave through FailReleasing. The signed test
    // also refuses lengths of 2^63 and above, which would turn negative in the engines' int64_t
    // parameters.
    if (static_cast<int64_t>(record.u64NewLength) <= 0 || record.nBytesPerSector <= 0 ||
        record.nBytesPerSector % 512 != 0) {
        g_strErrorTitle = std::string("Resize partition error!\r\n Description: byte per sector error.\r\n");
        return FailReleasing(volume, params, true);
    }
    const DiskEntry& entry = snapshot->disks[slot];
    const uint64_t current = record.u64Length, wanted = record.u64NewLength;
    const bool growing = static_cast<int64_t>(wanted) > static_cast<int64_t>(current);
    int status = 0;
    if (fat) {
        FatDevice* device = NewFatDevice(static_cast<uint32_t>(record.nBytesPerSector), entry.totalSectors);
        if (!device) {
            FailReplacing(kResizeTitle, kNoMemory);
            return FailReleasing(volume, params, false);
        }
        // The handle is the volume's, so sectors count from the partition's start: a length of
        // 204,800 is passed as first sector 0 and last sector 204,799. The outcome comes back in
        // status, which starts at 0 and so counts as failure unless the engine sets it to 1.
        fat_resize_partition(&device, volume, 0, static_cast<int64_t>(current), static_cast<int64_t>(current - 1), 0,
                             static_cast<int64_t>(wanted), static_cast<int64_t>(wanted - 1), entry.bytesPerSector,
                             &g_u64StepDone, &g_u64OverallDone, &status, nullptr);
        delete device;
    } else {
        // Cluster size is checked in this branch because the NTFS engine takes it as an argument
        // and the FAT call does not.
        if (record.nSectorsPerCluster <= 0) {
            FailReplacing(kResizeTitle, "Sector per cluster error.");
            return FailReleasing(volume, params, true);
        }
        uint32_t minimum = 0;
        int64_t size = 0;
        // The first length is the larger of the two and the flag is 1 for shrinking. Growing 1000
        // to 1500 passes 1500, 1000, 1500 and 0; shrinking 1500 to 1000 passes 1500, 1500, 1000
        // and 1.
        ntfs_resize(volume, slot, 0, static_cast<int64_t>(g_DiskGeometry[slot].totalSectors),
                    static_cast<int64_t>(growing ? wanted : current), static_cast<int64_t>(current),
                    static_cast<int64_t>(wanted), static_cast<uint32_t>(record.nSectorsPerCluster),
                    static_cast<uint32_t>(record.nBytesPerSector), growing ? 0 : 1, &minimum, &size, nullptr,
                    &g_u64StepDone, &g_u64OverallDone, &status);
    }
    // Both counters jump to the values planned for the end of this step, before status is looked
    // at, so they do so after a failed resize too.
    g_u64StepDone = snapshot->work;
    g_u64OverallDone = snapshot->workDoneAfter;
    if (status != 1) {
        g_strErrorTitle = std::string(kResizeTitle);
        return FailReleasing(volume, params, true);
    }

    // The dismount makes Windows drop what it holds of the old file system, so the next mount
    // reads the resized one. It comes before the unlock, while nobody else can use the volume.
    SendControl(volume, FSCTL_DISMOUNT_VOLUME);
    SendControl(volume, IOCTL_STORAGE_LOAD_MEDIA);
    SendControl(volume, IOCTL_DISK_LOAD_MEDIA);
    SendControl(volume, FSCTL_UNLOCK_VOLUME);
    const char device[3] = {letter, letterText[1], '\0'};
    DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, device, "");

    const int style = record.nSourceStyle;
    if (style == kStyleBasicMbr || style == kStyleBasicGpt) {
        // Recorded before the entry is rewritten, because Windows may mount the volume again as
        // soon as the table changes. Disk slot and start sector identify the record, and the
        // resize leaves both unchanged.
        RecordPendingLetter(slot, record.u64Start, letterText[0]);
        const int changed = style == kStyleBasicMbr ? ResizeMbrPartitionEntry(disk, slot, record.u64Start, wanted,
                                                                              entry.bytesPerSector, entry.totalSectors)
                                                    : ResizeGptPartitionEntry(disk, slot, record.u64Start, wanted,
                                                                              entry.bytesPerSector, entry.totalSectors);
        // The drive is sent as a zero-based number, so 'E' gives 4.
        if (changed == 1) BroadcastDriveChange(DBT_DEVICEREMOVECOMPLETE, letter - 'A', 0);
        // This runs whatever the entry change returned, since the letter's definition was removed
        // above.
        if (!BringPendingLetter(disk, slot, record.u64Start, letterText[0], style)) {
            // The volume was unlocked after the dismount, so closing it is all that remains.
            CloseHandle(volume);
            return FailReplacing(kResizeTitle, "Assign drive letter failed.");
        }
    }
    g_u64StepDone = snapshot->work;
    g_u64OverallDone = snapshot->workDoneAfter;
    ExecutorPause(500);
    CloseHandle(volume);
    return 1;
}
