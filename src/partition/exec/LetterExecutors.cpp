// The executors of the change-letter (kind 21) and add-letter (kind 25) operations.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/DiskScan.h"
#include "disk/LetterVolumes.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/VolumePlace.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/UiText.h"

namespace {

// Returns 0 so that a caller can report the failure and leave in one statement.
int ChangeLetterFailure(const std::string& text) {
    FailReplacing("Change volume letter error!\r\n Description: \r\n", text);
    g_strErrorCaption = std::string("Change partition letter error!");
    return 0;
}

// A letter is in use when the system lists it (a volume or a device link).
bool LetterInUse(char letter) {
    // Bit 0 stands for A, so 'e' gives index 4 and tests mask 0x10. A character outside A to Z is
    // stopped by the range check before the shift and counts as not in use.
    const DWORD drives = GetLogicalDrives();
    const int index = UpperChar(letter) - 'A';
    return index >= 0 && index < 26 && (drives & (1u << index));
}

// Windows does not mount these hidden types with a letter; their visible twins.
uint8_t VisibleType(uint8_t type) {
    // Each pair differs by 0x10 alone, as 0x17 and 0x07; a type outside the four comes back
    // unchanged.
    switch (type) {
        case 0x17: return 0x07;
        case 0x16: return 0x06;
        case 0x1B: return 0x0B;
        case 0x1C: return 0x0C;
        default: return type;
    }
}

}  // namespace

int ExecuteChangeDriveLetter(const char* from, const char* to) {
    // A missing letter on either side means there is nothing to change, which counts as success.
    if (!HasLetterField(from) || !HasLetterField(to)) return 1;
    Kernel32 kernel32;
    auto getVolumeName = kernel32.Find<GetVolumeNameFn>("GetVolumeNameForVolumeMountPointA");
    auto deleteMountPoint = kernel32.Find<DeleteMountPointFn>("DeleteVolumeMountPointA");
    auto setMountPoint = kernel32.Find<SetMountPointFn>("SetVolumeMountPointA");
    if (!getVolumeName || !deleteMountPoint || !setMountPoint) {
        ReplaceErrorDescription("Load kernel32.dll failed.");
        return 0;
    }
    // Must come before the in-use test: the volume's own letter is listed by the system, so a
    // change from 'e' to 'E' would otherwise be refused.
    if (UpperChar(from[0]) == UpperChar(to[0])) return 1;
    // The wanted letter is not taken from whatever holds it.
    if (LetterInUse(to[0]))
        return ChangeLetterFailure(std::string("The drive letter ") + UpperChar(to[0]) + ": is in use.");
    // The DOS device calls take the bare "E:", the mount point calls need the closing backslash.
    const char fromDevice[3] = {from[0], ':', 0}, toDevice[3] = {to[0], ':', 0};
    const char fromRoot[4] = {from[0], ':', '\\', 0}, toRoot[4] = {to[0], ':', '\\', 0};
    char target[260] = {}, name[260] = {};
    // Both are read while the old letter still exists. The volume name is needed to mount at the
    // new letter and also to go back to the old one.
    QueryDosDeviceA(fromDevice, target, sizeof target);
    getVolumeName(fromRoot, name, sizeof name);
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, fromDevice, "")) return 1;
    deleteMountPoint(fromRoot);
    if (setMountPoint(toRoot, name) != 1) {
        // The volume keeps its old letter rather than none.
        setMountPoint(fromRoot, name);
        return ChangeLetterFailure("Set volume mount point error.");
    }
    DefineDosDeviceA(DDD_RAW_TARGET_PATH, toDevice, target);
    return 1;
}

int ExecuteAddDriveLetter(HANDLE disk, LayoutSnapshot* snapshot) {
    if (ConsumeStopRequest()) return 0;
    if (!snapshot || !snapshot->record) {
        g_bErrorOccurred = 1;
        return 0;
    }
    const OperationRecord& record = *snapshot->record;
    const int style = record.nSourceStyle;
    // The entry is rewritten before a letter is sought, because a partition still carrying a
    // hidden type would not be mounted with one.
    if (!RewritePartitionForLetter(disk, record.nSourceDisk, record.u64Start, style, record.nBytesPerSector)) return 0;
    // Only 1 is success; the -1 for a negative disk number ends as an error like any other result.
    if (FindVolumeOfPartition(disk, record.nSourceDisk, record.u64Start, style, record.nBytesPerSector,
                              record.szTargetName[0]) == 1)
        return 1;
    g_bErrorOccurred = 1;
    return 0;
}

int RewritePartitionForLetter(HANDLE disk, int, uint64_t startSector, int style, int bytesPerSector) {
    if (bytesPerSector <= 0 || bytesPerSector % 512 != 0) {
        ShowMessage("Parameter byte per sector error.", MB_OK);
        return 0;
    }
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    // Style 1 needs the extended layout, as its entries are changed through the Gpt member below.
    if (!(style == 1 ? layout.ReadEx(disk) : layout.Read(disk))) return 0;
    for (size_t i = 0; i < layout.Count() && i < layout.Capacity(); ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (FirstSectorOf(entry, static_cast<uint32_t>(bytesPerSector)) != static_cast<int64_t>(startSector)) continue;
        if (style == 1) entry.Gpt.Attributes = 0;  // no hidden or no-letter attribute
        else entry.Mbr.PartitionType = VisibleType(entry.Mbr.PartitionType);
        // `entry` is a copy: the change reaches the layout only through Put, and the flag marks
        // this entry as one to be written.
        entry.RewritePartition = 1;
        layout.Put(i, entry);
        const bool written = layout.Write(disk);
        if (style == 1) DismountDisk(disk);
        if (!written) {
            ShowMessage("Set drive layout error.", MB_OK);
            return 0;
        }
        UpdateDiskProperties(disk);
        return 1;
    }
    // No entry starts at this sector: nothing was written, and the caller still goes on to the
    // volume search.
    return 1;
}

int FindVolumeOfPartition(HANDLE disk, int slot, uint64_t startSector, int style, int bytesPerSector, char letter) {
    // Refused here because the cast to DWORD below would turn -1 into 4,294,967,295.
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return -1;
    }
    ExecutorPause(2000);
    bool removed = false;
    for (char current = 'c'; current <= 'z'; ++current) {
        VolumePlace place;
        // The sector size test also guards the division that follows.
        if (!QueryVolumePlace(current, GENERIC_READ, true, &place) || bytesPerSector <= 0) continue;
        // Offsets are in bytes: 1,048,576 with 512-byte sectors matches start sector 2048.
        if (place.deviceNumber != static_cast<DWORD>(slot) ||
            place.offset / bytesPerSector != static_cast<int64_t>(startSector))
            continue;
        removed = true;
        // The loop goes on after a match, so every letter from C to Z on this partition is removed
        // before the new one is assigned.
        RemoveDriveLetter(current);
    }
    return AssignDriveLetter(disk, slot, startSector, style, bytesPerSector, letter, !removed);
}
