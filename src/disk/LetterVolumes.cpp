/*
 * Opens the volume behind a drive letter and tells why an open failed.
 */
#include "disk/LetterVolumes.h"

#include <cstdio>

bool HasLetterField(const char* text) { return text && text[0] && text[1] == ':'; }

HANDLE OpenVolume(char letter, DWORD access) {
    // The finished path takes six characters and the terminator, seven of the eight bytes.
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD VolumeOpenError(char letter, DWORD access) {
    SetLastError(0);
    HANDLE volume = OpenVolume(letter, access);
    const DWORD error = GetLastError();
    if (volume == INVALID_HANDLE_VALUE) return error;
    CloseHandle(volume);
    return 0;
}
