// Files on drive letters (drive_folders.cpp) and the boot-time helper's stand-in (boot_helper.cpp):
// the calls of the helper's installation that nothing else uses, and the hooks tests drive them by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// Paths on a drive letter ("C:\reboot_operation") name files in that letter's folder; CreateFileA,
// DeleteFileA, CreateDirectoryA, GetFileAttributesA, _access, _mkdir and these take them.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// Adds the font file to the system font table (kept for tests: win32::AddedFontFiles); the number
// of fonts added, 0 when the file does not exist.
int AddFontResourceA(LPCSTR lpFileName);
#define WM_FONTCHANGE 0x001Du
// The registry store is written at every change, so a flush only checks the key.
LONG RegFlushKey(HKEY hKey);

namespace win32 {

// Files on drive letters lie in one Linux folder per letter under KORVALUNE_DRIVES (default
// korvalune/drives in the user's data folder): the folder of a letter (either case), made when
// asked for, as a drive's root always exists. These folders are not the disks' volumes.
std::string DriveFolder(char letter);
// Makes GetModuleFileNameA answer this program file (a Windows path such as
// "C:\Program Files\Korvalune\korvalune.exe", whose folder then lies in that letter's folder);
// null restores the executable's own path.
void SetProgramFile(const char* path);
// Makes GetSystemDirectoryA answer this folder (a Windows path such as "D:\Windows\system32"), so
// that the system lies on that drive letter; null restores the Linux folder, which has no letter.
void SetSystemFolder(const char* path);
// The files given to AddFontResourceA (their Linux paths), oldest first, and forgetting them.
std::vector<std::string> AddedFontFiles();
void ForgetAddedFonts();

// The boot-time helper "halvorquent.exe" is a native program of Windows' start-up; here a stand-in
// reads its input "c:\reboot_operation" the way it would, checks it, lists the operations and
// performs none of them. Run through CreateProcessA it ends with 0 for a sound file, 1 for a
// missing one and 2 for a damaged one. One record of the file:
struct BootOperationEntry {
    uint64_t start = 0, length = 0;
    char tag[4] = {};  // "MAN", "REV", "LOG" or empty
    uint8_t fileSystem = 0, active = 0;
    uint8_t name[2] = {};  // letter and colon, or the wanted letter alone
};
struct BootOperation {
    int32_t kind = 0, sourceDisk = 0, targetDisk = 0;
    uint64_t start = 0, newStart = 0, targetStart = 0, newLength = 0, length = 0, targetLength = 0;
    int32_t bytesPerSector = 0, sectorsPerCluster = 0, targetKind = 0, partitionNumber = 0, wipeMethod = 0;
    int32_t bootCode = 0, sourceStyle = 0, partitionKind = 0, targetStyle = 0, partitionKindCopy = 0;
    uint8_t diskLevel = 0, primary = 0, spare = 0, createFlag = 0, active = 0;
    // Selected name, image path, label, new label, target name, source name, file system, letter, spare.
    std::string texts[9];
    std::vector<BootOperationEntry> entries;  // all 120, free ones zero
    uint8_t diskStyles[64] = {};
};
// Reads the file as the helper does: true with its operations in file order, else false with
// the reason (the record and what is wrong with it).
bool ReadBootOperations(std::vector<BootOperation>* operations, std::string* error);

}  // namespace win32
