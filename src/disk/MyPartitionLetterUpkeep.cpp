// Keeps the system's drive letters in step with the volumes that exist: removes letters whose
// volumes are gone, moves a volume to another letter, and announces letters that come and go.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/LetterVolumes.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"

// Removes drive letters whose volume can no longer be found, moves a volume from one letter to
// another, and tells the shell and the open windows about drive changes. A letter exists both as a
// mount point and as a DOS device definition, so cleanup and change handle the two together.
// Cleanup announces each letter it removes through BroadcastDriveChange, while ChangeDriveLetter
// announces nothing itself.
int CMyPartition::CleanUpStaleDriveLetters() {
    Kernel32 kernel32;
    if (!kernel32.ok()) ShowMessage("Load kernel32.dll failed.");
    auto deleteMountPoint = kernel32.Find<DeleteMountPointFn>("DeleteVolumeMountPointA");
    char drives[105] = {};
    GetLogicalDriveStringsA(104, drives);
    // The system packs the roots as four-byte texts, "C:\" and its terminator, so the index is a
    // place in that list and not a letter. With only C and D present, D is at offset 4 and the
    // entries from offset 8 on are empty.
    for (int i = 0; i < 26; ++i) {
        const char* root = drives + 4 * i;
        if (!root[0]) continue;
        char letter = UpperChar(root[0]);
        if (letter < 'A' || letter > 'Z' || VolumeOpenError(letter, GENERIC_READ) != ERROR_FILE_NOT_FOUND) continue;
        // Without the mount-point function the letter is left alone rather than half removed.
        if (!deleteMountPoint) continue;
        char mountPoint[4] = {letter, ':', '\\', 0};
        char device[3] = {letter, ':', 0};
        deleteMountPoint(mountPoint);
        DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, device, "");
        BroadcastDriveChange(DBT_DEVICEREMOVECOMPLETE, letter - 'A', 0);
    }
    return 0;
}

// Returns 0 only when kernel32 cannot be loaded. 1 also covers texts without a letter field,
// missing functions and a refused removal, so it does not prove that the letter moved.
int ChangeDriveLetter(const char* currentLetter, const char* newLetter) {
    if (!HasLetterField(currentLetter) || !HasLetterField(newLetter)) return 1;
    Kernel32 kernel32;
    if (!kernel32.ok()) {
        ShowMessage("Load Kernel32.dll failed.");
        return 0;
    }
    auto getVolumeName = kernel32.Find<GetVolumeNameFn>("GetVolumeNameForVolumeMountPointA");
    auto deleteMountPoint = kernel32.Find<DeleteMountPointFn>("DeleteVolumeMountPointA");
    auto setMountPoint = kernel32.Find<SetMountPointFn>("SetVolumeMountPointA");
    if (!getVolumeName || !deleteMountPoint || !setMountPoint) return 1;
    char current[3] = {currentLetter[0], ':', 0};
    char wanted[3] = {newLetter[0], ':', 0};
    char currentRoot[4] = {currentLetter[0], ':', '\\', 0};
    char wantedRoot[4] = {newLetter[0], ':', '\\', 0};
    char target[260] = {}, volumeName[260] = {};
    // Both the device target and the volume name must be read while the old letter still exists;
    // after its removal they could not be looked up through it.
    QueryDosDeviceA(current, target, sizeof target);
    getVolumeName(currentRoot, volumeName, sizeof volumeName);
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, current, "")) return 1;
    deleteMountPoint(currentRoot);
    if (setMountPoint(wantedRoot, volumeName) == 1) DefineDosDeviceA(DDD_RAW_TARGET_PATH, wanted, target);
    return 1;
}

void BroadcastDriveChange(uint32_t event, int letterIndex, uint32_t unitMask) {
    LONG shellEvent = event == DBT_DEVICEARRIVAL ? SHCNE_DRIVEADD : event == DBT_DEVICEREMOVECOMPLETE ? SHCNE_DRIVEREMOVED : 0;
    // A mask given by the caller wins over the index. Index 4, the letter E, becomes mask 16; the
    // range test keeps the shift within 32 bits.
    if (unitMask == 0 && letterIndex >= 0 && letterIndex < 32) unitMask = 1u << letterIndex;
    if (shellEvent) {
        for (int letter = 0; letter < 26; ++letter) {
            if (!(unitMask & (1u << letter))) continue;
            char root[4] = {static_cast<char>('A' + letter), ':', '\\', 0};
            SHChangeNotify(shellEvent, SHCNF_PATH, root, nullptr);
        }
    }
    // 20 is the size of the structure in bytes: four 4-byte fields and a 2-byte one, padded to a
    // multiple of four.
    DEV_BROADCAST_VOLUME record{20, DBT_DEVTYP_VOLUME, 0, unitMask, 0};
    DWORD_PTR result = 0;
    LPARAM lParam = reinterpret_cast<LPARAM>(&record);
    // The timeout keeps a hung window from blocking the caller without end.
    SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, event, lParam, SMTO_NORMAL, 1000, &result);
    if (event == DBT_DEVICEARRIVAL)
        SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, event, lParam, SMTO_NORMAL, 200, &result);
}
