/*
 * Sets window opacity, waits for background workers, formats numbers and reads facts about drives
 * into one shared volume record. ReadCurrentVolumeInfo takes its drive from that record, so
 * ScanLogicalDrives writes each drive number there before calling it and puts the earlier number
 * back at the end. Each such read also resets the status texts, which go to the process-wide
 * status window.
 */
#include "controls/WindowDriveHelpers.h"

#include <cstdio>
#include <cstring>

#include "controls/StatusBarHelpers.h"

WorkerThreadState g_workerThreads;
CurrentVolumeRecord g_currentVolume;

namespace {

// Asks whether a removable drive holds a medium.
constexpr DWORD kCheckVerify = 0x2D4800u;

}  // namespace

BOOL SetWindowAlpha(QWidget* window, BYTE alpha) {
    if (window) window->window()->setWindowOpacity(alpha / 255.0);
    return TRUE;
}

BOOL WaitForWorkerThreads() {
    while (g_workerThreads.busy.load()) Sleep(100);
    // The handles are neither closed nor cleared here, so their owner keeps that duty.
    for (auto& thread : g_workerThreads.threads)
        if (HANDLE handle = thread.load()) WaitForSingleObject(handle, INFINITE);
    return g_workerThreads.results[0].load() || g_workerThreads.results[1].load();
}

// The magnitude is formed in unsigned arithmetic, so the smallest int64_t, which has no positive
// counterpart, still yields 9223372036854775808 without overflow.
char* FormatWithThousandsDots(int64_t value, char* buffer) {
    // The sign stays outside the groups: -123456 reads -123.456.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Room for the 20 digits of the largest uint64_t and the terminating zero.
    char digits[21];
    const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    char* out = buffer;
    if (value < 0) *out++ = '-';
    for (int i = 0; i < n; ++i) {
        // A dot goes in wherever a multiple of three digits remains. For 1234567, n is 7, so dots
        // come before i = 1 and i = 4: 1.234.567. The test i > 0 keeps 123456 from starting with a
        // dot.
        if (i > 0 && (n - i) % 3 == 0) *out++ = '.';
        *out++ = digits[i];
    }
    *out = '\0';
    return buffer;
}

void ReadCurrentVolumeInfo() {
    CurrentVolumeRecord& volume = g_currentVolume;
    // Drive 2 gives "C:\"; the volume call requires the trailing backslash.
    const char root[4] = {char('A' + volume.drive), ':', '\\', '\0'};
    GetVolumeInformationA(root, volume.label, sizeof volume.label, nullptr, nullptr, nullptr, volume.fileSystem,
                          sizeof volume.fileSystem);
    ULARGE_INTEGER total{}, free{};
    if (GetDiskFreeSpaceExA(root, nullptr, &total, &free)) {
        volume.totalBytes = total.QuadPart;
        volume.freeBytes = free.QuadPart;
        volume.usedBytes = total.QuadPart - free.QuadPart;
    }
    StatusBar_SetText("not analyzed", 4, 0);
    ResetVolumeStatusTexts();
}

void ResetVolumeStatusTexts() {
    StatusBar_SetText("0 dirs", 1, 0);
    StatusBar_SetText("0 files", 2, 0);
    StatusBar_SetText("0 fragmented", 3, 0);
    StatusBar_SetText("", 4, 0);
    g_currentVolume.text1[0] = '\0';
    g_currentVolume.text2[0] = '\0';
}

BOOL ScanLogicalDrives() {
    CurrentVolumeRecord& volume = g_currentVolume;
    const BYTE kept = volume.drive;
    // With no buffer the call only returns the size needed, counting the final zero.
    const DWORD size = GetLogicalDriveStringsA(0, nullptr);
    // The zero filling ends the list even when a call fails: the loop below stops at the first
    // character that is no drive letter.
    volume.driveStrings.assign(size + 1, '\0');
    GetLogicalDriveStringsA(size, volume.driveStrings.data());
    const DWORD mask = GetLogicalDrives();
    volume.driveTable.clear();

    const char* drive = volume.driveStrings.data();
    const char* end = drive + volume.driveStrings.size();
    // `number` walks the bits of the mask and `drive` the strings, which are both in letter order.
    // A clear bit moves only `number`: with C and D present, 0 and 1 are skipped and the first
    // string is met at 2.
    for (int number = 0; number < 26 && drive < end && *drive >= 'A' && *drive <= 'Z'; ++number) {
        if (!(mask & (1u << number))) continue;
        const UINT type = GetDriveTypeA(drive);
        if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
            volume.drive = BYTE(number);
            volume.label[0] = '\0';
            volume.fileSystem[0] = '\0';
            // These two types are read directly; the others must first pass the medium check, so
            // an empty drive is not queried.
            if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
                ReadCurrentVolumeInfo();
            } else {
                char path[] = "\\\\.\\A:";
                // The device prefix fills indexes 0 to 3, so the letter belongs at index 4.
                path[4] = drive[0];
                if (volume.device && volume.device != INVALID_HANDLE_VALUE) CloseHandle(volume.device);
                volume.device = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
                // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null; the field is
                // set to null afterwards in both cases.
                if (volume.device != INVALID_HANDLE_VALUE) {
                    DWORD returned = 0;
                    if (DeviceIoControl(volume.device, kCheckVerify, nullptr, 0, nullptr, 0, &returned, nullptr))
                        ReadCurrentVolumeInfo();
                    CloseHandle(volume.device);
                }
                volume.device = nullptr;
            }
        }
        // Every drive in the mask is recorded, also one whose type was passed over or that held no
        // medium.
        volume.driveTable.push_back(BYTE(number));
        drive += std::strlen(drive) + 1;
    }
    volume.drive = kept;
    return TRUE;
}
