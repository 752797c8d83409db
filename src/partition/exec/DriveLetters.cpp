// The letter services of the partition executors: the wait for the arrival handling and its
// fall-backs, letter assignment and removal, automatic mounting, mount-point reparse data and
// privileges, and small volume utilities.
#include "partition/exec/DriveLetters.h"

#include <cstdio>
#include <cstring>

#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/LetterVolumes.h"
#include "disk/PendingLetters.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/VolumePlace.h"
#include "util/ByteOrder.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

// Gives partitions their drive letters and takes letters away. BringPendingLetter tries three ways
// in turn: it waits for the arrival handling to report through g_nArrivalResult, then moves the
// letter the volume already has, and last has AssignDriveLetter build the mount point itself.
// Partitions are recognised by disk number and start sector, never by their present letter, and
// the slot serves as the Windows disk number. Failures of AssignDriveLetter go into the shared
// error title, description and caption.
constexpr const char* kAssignTitle = "Assign drive letter failed!\r\n Description: \r\n";
constexpr const char* kAssignCaption = "Assign drive letter failed!";

// A failure of AssignDriveLetter: description, error flag and caption, and the title unless told not to.
int AssignFailure(const std::string& text, bool withTitle = true) {
    // Without the title, an earlier g_strErrorTitle stays in place while description and caption
    // are replaced.
    if (withTitle) g_strErrorTitle = std::string(kAssignTitle);
    ReplaceErrorDescription(text);
    g_strErrorCaption = std::string(kAssignCaption);
    return 0;
}

// The Windows partition number of the entry starting at startSector; 0 when none (error report set).
DWORD LocatePartitionNumber(HANDLE disk, uint64_t startSector, int style, int bytesPerSector, bool* gptUnsupported) {
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    const bool ex = layout.ReadEx(disk);
    if (!ex) {
        if (!layout.ReadLegacy(disk)) return 0;
        // The legacy layout cannot describe GPT entries, so this case gets its own flag and the
        // caller can report it apart from a partition that was not found.
        if (style == 1) {
            *gptUnsupported = true;
            return 0;
        }
    }
    if (style != 0 && style != 1) return 0;
    for (size_t i = 0; i < layout.Count() && i < layout.Capacity(); ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        // Number 0 marks entries that are no Windows partition, such as empty ones and extended
        // containers. Byte offsets are compared as sectors: 1,048,576 at 512 bytes per sector is
        // sector 2048.
        if (entry.PartitionNumber > 0 && FirstSectorOf(entry, static_cast<uint32_t>(bytesPerSector)) ==
                                             static_cast<int64_t>(startSector))
            return entry.PartitionNumber;
    }
    return 0;
}

}  // namespace

// Reports 1 whatever the mount program did.
int EnableAutomount() {
    RunMountProgram("/E");
    return 1;
}

int RemoveStaleDriveLetters() {
    // Each root such as "C:\" takes four bytes with its zero, so root i starts at 4 * i, and 26
    // roots plus the final zero need 105 bytes. Unused places stay zero and are skipped below.
    char drives[105] = {};
    GetLogicalDriveStringsA(104, drives);
    for (int i = 0; i < 26; ++i) {
        const char letter = drives[4 * i];
        if (!letter) continue;
        // Cleared so that the code tested below comes from this open.
        SetLastError(0);
        HANDLE volume = OpenVolume(letter, GENERIC_READ);
        if (volume != INVALID_HANDLE_VALUE) {
            CloseHandle(volume);
            continue;
        }
        // Only a letter that leads to no device is removed; one that fails to open for another
        // reason, such as denied access, is kept.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) RemoveDriveLetter(letter);
    }
    return 0;
}

// Finds the Windows partition number, points the letter at that device with a temporary link,
// reads the volume's name through the link, takes the volume's other letters away and then sets
// the lasting mount point. Returns 1 once the last stage is reached, -1 for a negative slot and 0
// for the other failures.
int AssignDriveLetter(HANDLE disk, int slot, uint64_t startSector, int style, int bytesPerSector, char letter,
                      bool wait) {
    if (wait) ExecutorPause(2000);
    if (slot < 0) {
        AssignFailure(UiTextOrEmpty(kUiTextInvalidDiskId));
        return -1;
    }
    Kernel32 kernel32;
    if (!kernel32.ok()) return AssignFailure("Load kernel32.dll failed.");
    auto getVolumeName = kernel32.Find<GetVolumeNameFn>("GetVolumeNameForVolumeMountPointA");
    auto setMountPoint = kernel32.Find<SetMountPointFn>("SetVolumeMountPointA");
    if (!getVolumeName || !setMountPoint) return AssignFailure("Load kernel32.dll failed.");
    if (!disk || disk == INVALID_HANDLE_VALUE) return AssignFailure("Open device failed.");
    // Keeps a zero sector size out of the division in LocatePartitionNumber.
    if (bytesPerSector <= 0) return AssignFailure("Open device failed.");
    bool gptUnsupported = false;
    const DWORD number = LocatePartitionNumber(disk, startSector, style, bytesPerSector, &gptUnsupported);
    if (gptUnsupported) return AssignFailure(kNoGptSupport);
    if (number == 0)
        return AssignFailure("Locate volume at offset: " + std::to_string(startSector) + " failed while assigning letter.",
                             false);
    // The letter of another volume is not taken from it.
    if (LetterHeldElsewhere(letter, slot, startSector, bytesPerSector))
        return AssignFailure(std::string("The drive letter ") + UpperChar(letter) + ": is in use.");
    const char device[3] = {letter, ':', 0};
    const char root[4] = {letter, ':', '\\', 0};
    // A mount point the letter still has is dropped before the link is defined.
    RunMountProgram(std::string(device) + " /d");
    ExecutorPause(500);
    char target[64];
    std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%u", slot, number);
    // The raw target is the partition's device name: slot 1 and number 3 give
    // \Device\Harddisk1\Partition3. The volume name can only be asked for through a root path,
    // which this link provides.
    DefineDosDeviceA(DDD_RAW_TARGET_PATH, device, target);
    BroadcastDriveChange(DBT_DEVICEARRIVAL, UpperChar(letter) - 'A', 0);
    // Zero-filled, so an empty first character after the call means that no name was found.
    char name[MAX_PATH] = {};
    getVolumeName(root, name, sizeof name);
    if (!name[0]) {
        // No volume behind the partition: the temporary link would be a letter leading nowhere.
        DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device, target);
        return AssignFailure("Get Partition GUID failed.");
    }
    // Letters with the same volume name belong to the same volume. The wanted letter is not
    // exempt: when it opens with that name it is removed here too, and the mount point set below
    // brings it back.
    for (char other = 'c'; other <= 'z'; ++other) {
        const char otherRoot[4] = {other, ':', '\\', 0};
        HANDLE volume = OpenVolume(other, GENERIC_READ | GENERIC_WRITE);
        if (volume == INVALID_HANDLE_VALUE) continue;
        CloseHandle(volume);
        char otherName[MAX_PATH] = {};
        if (!getVolumeName(otherRoot, otherName, sizeof otherName) || std::strcmp(otherName, name) != 0) continue;
        RemoveDriveLetter(other);
        ExecutorPause(500);
    }
    char wantedPath[8];
    std::snprintf(wantedPath, sizeof wantedPath, "\\\\.\\%c:", letter);
    SetMountPointReparse(wantedPath, name);
    // Both strings have to end in a backslash, which is why root is used here and not device.
    setMountPoint(root, name);
    return 1;
}

// Searches the letters in use for the volume at this place and moves the first match to the wanted
// letter. A volume without a letter is not found and gives false, which leaves the work to
// AssignDriveLetter.
bool EnsurePartitionLetter(int diskNumber, uint64_t startSector, char letter) {
    // The hand-over is over: a later arrival must not be given this letter too.
    ForgetPendingLetter(diskNumber, startSector);
    if (diskNumber < 0 || diskNumber >= kDiskSlots) return false;
    const uint32_t bytesPerSector = g_DiskGeometry[diskNumber].bytesPerSector;
    if (bytesPerSector == 0) return false;
    char drives[105] = {};
    GetLogicalDriveStringsA(104, drives);
    for (int i = 0; i < 26 && drives[4 * i]; ++i) {
        const char current = drives[4 * i];
        VolumePlace place;
        if (!QueryVolumePlace(current, GENERIC_READ | GENERIC_WRITE, false, &place)) continue;
        if (place.deviceNumber != static_cast<DWORD>(diskNumber)) continue;
        const int64_t start = place.offset / static_cast<int64_t>(bytesPerSector);
        // Two starts are accepted: for startSector 2048, a volume at 2048 or one 63 sectors
        // further on, at 2111.
        if (start != static_cast<int64_t>(startSector) && start != static_cast<int64_t>(startSector + 63)) continue;
        if (UpperChar(current) == UpperChar(letter)) return true;
        // Asked with the start that was found, not the one passed in, since the two can differ by
        // 63 sectors.
        if (LetterHeldElsewhere(letter, diskNumber, static_cast<uint64_t>(start), bytesPerSector)) return false;
        const char from[3] = {current, ':', 0}, to[3] = {letter, ':', 0};
        if (!ChangeDriveLetter(from, to)) return false;
        // The move reports success also when the new mount point was refused: look.
        VolumePlace moved;
        return QueryVolumePlace(letter, GENERIC_READ, false, &moved) && moved.deviceNumber == place.deviceNumber &&
               moved.offset == place.offset;
    }
    return false;
}

// Polls g_nArrivalResult up to 1000 times with a pause before each look. The value is not cleared
// here, so an answer left from an earlier wait would end this one at the first look. Without an
// answer *result stays 0.
int WaitForVolumeArrival(int32_t* result) {
    const uint64_t resumeAt = g_u64StepDone + 30;
    if (result) *result = 0;
    g_nPhasePercent = 0;
    g_nProgressPhase = 2;  // "Assigning drive letter..."
    for (int i = 0; i < 1000; ++i) {
        ++g_u64StepDone;
        g_nPhasePercent = i / 10;
        ExecutorPause(30);
        const int32_t answer = g_nArrivalResult;
        if (answer != 0) {
            if (result) *result = answer;
            // The step counter ends 30 above its start however long the answer took: from 100,
            // five polls bring it to 105 and this line to 130; after 200 polls it goes back from
            // 300 to 130.
            g_u64StepDone = resumeAt;
            g_nPhasePercent = 100;
            break;
        }
    }
    g_nProgressPhase = 0;
    return g_nArrivalResult;
}

int RemoveDiskLetters(LayoutSnapshot* snapshot, int slot) {
    if (slot < 0 || slot >= kDiskSlots) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidDiskId), MB_OK);
        return -1;
    }
    // A disk without a list has no letters to remove and counts as done.
    if (!snapshot || !snapshot->disks[slot].listHead) return 1;
    // The walk starts behind the head node, whose own name is not looked at.
    for (PartitionNode* node = snapshot->disks[slot].listHead->next; node; node = node->next)
        if (HasLetterField(node->name)) RemoveDriveLetter(node->name[0]);
    return 1;
}

// Writes a mount-point reparse record for volumeName, or deletes the present one when volumeName
// is null. The result tells only whether the path could be opened: -1 if not, else 0.
int SetMountPointReparse(const char* path, const char* volumeName) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        BOOL enable = TRUE;
        EnablePrivilege(token, "SeRestorePrivilege", &enable);
        CloseHandle(token);
    }
    // The reparse flag opens the directory itself instead of the volume it leads to, and backup
    // semantics are required to open a directory at all.
    HANDLE target = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (target == INVALID_HANDLE_VALUE) return -1;
    // Tag, data length, reserved, then the four name fields and the UTF-16 path buffer.
    uint8_t buffer[540] = {};
    le::Put32(buffer, IO_REPARSE_TAG_MOUNT_POINT);
    DWORD returned = 0;
    if (volumeName) {
        WCHAR wide[MAX_PATH] = {};
        int n = MultiByteToWideChar(CP_ACP, 0, volumeName, -1, wide, MAX_PATH);
        // A failed conversion returns 0; counting it as a lone terminator keeps the lengths below
        // from going negative.
        if (n < 1) n = 1;
        const uint16_t substituteLength = static_cast<uint16_t>((n - 1) * 2);
        // The 12 bytes are the four name fields (8) and the terminators of the substitute name and
        // the empty print name (4). A 49-character volume name gives n = 50, a substitute length
        // of 98, a data length of 110 and, with the 8-byte header, an input of 118.
        const uint16_t dataLength = static_cast<uint16_t>(substituteLength + 12);
        le::Put16(buffer + 4, dataLength);
        le::Put16(buffer + 8, 0);
        le::Put16(buffer + 10, substituteLength);
        // The print name starts right after the substitute name's terminator.
        le::Put16(buffer + 12, static_cast<uint16_t>(n * 2));
        le::Put16(buffer + 14, 0);
        for (int i = 0; i < n && 16 + 2 * i + 1 < static_cast<int>(sizeof buffer); ++i)
            le::Put16(buffer + 16 + 2 * i, static_cast<uint16_t>(wide[i]));
        DeviceIoControl(target, FSCTL_SET_REPARSE_POINT, buffer, dataLength + 8u, nullptr, 0, &returned, nullptr);
    } else {
        // Deleting takes the header alone: the tag and a data length of 0.
        DeviceIoControl(target, FSCTL_DELETE_REPARSE_POINT, buffer, 8, nullptr, 0, &returned, nullptr);
    }
    CloseHandle(target);
    return 0;
}

// On entry *enable is the wanted state; on success it returns what PrivilegeCheck answered before
// the change. A return of 0 leaves it untouched.
int EnablePrivilege(HANDLE token, const char* privilegeName, BOOL* enable) {
    LUID luid{};
    if (!LookupPrivilegeValueA(nullptr, privilegeName, &luid)) return 0;
    PRIVILEGE_SET required{};
    required.PrivilegeCount = 1;
    required.Control = PRIVILEGE_SET_ALL_NECESSARY;
    required.Privilege[0].Luid = luid;
    BOOL held = FALSE;
    // Has to run before the adjustment, which would otherwise change the answer.
    PrivilegeCheck(token, &required, &held);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = *enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr)) return 0;
    *enable = held;
    return 1;
}

// Sends the eject-media control code to the volume and returns 1 in every case, also when the
// letter does not open.
int DismountVolumeByLetter(char letter) {
    HANDLE volume = OpenVolume(letter, GENERIC_READ | GENERIC_WRITE);
    if (volume != INVALID_HANDLE_VALUE) {
        SendControl(volume, IOCTL_STORAGE_EJECT_MEDIA);
        CloseHandle(volume);
    }
    return 1;
}

// The open asks for reading and writing, so a volume that grants only reading counts as absent.
int VolumeExists(char letter) {
    HANDLE volume = OpenVolume(letter, GENERIC_READ | GENERIC_WRITE);
    if (volume == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(volume);
    return 1;
}

// 128 gives "128", while 129 and above give an empty text.
void PartitionNumberText(std::string& out, uint32_t number) { out = number <= 128 ? std::to_string(number) : ""; }

int KillChkdskProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::printf("CreateToolhelp32Snapshot failed, %d ", static_cast<int>(GetLastError()));
        return 0;
    }
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (LowerText(entry.szExeFile) != "chkdsk.exe") continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        // A process that cannot be opened for termination is passed over and the search goes on.
        if (!process) continue;
        TerminateProcess(process, 999);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return 0;
}

// Each way is tried only after the one before it has failed. EnsurePartitionLetter also drops the
// pending record, so it has to run before AssignDriveLetter, which broadcasts an arrival of its
// own.
bool BringPendingLetter(HANDLE disk, int slot, uint64_t startSector, char letter, int style) {
    if (!g_bWaitingForArrival) return true;
    int32_t answer = 0;
    WaitForVolumeArrival(&answer);
    // Only 1 is success; a wait that ran out (0) and other answers go on to the fall-backs.
    if (answer == 1) return true;
    if (EnsurePartitionLetter(slot, startSector, letter)) return true;
    // A slot outside the table gets sector size 0, which AssignDriveLetter refuses before it
    // touches the letter.
    const int bytesPerSector = slot >= 0 && slot < kDiskSlots ? static_cast<int>(g_DiskGeometry[slot].bytesPerSector) : 0;
    return AssignDriveLetter(disk, slot, startSector, style, bytesPerSector, letter, false) == 1;
}
