// Putting the boot-time helper in place: the helper program and its three drivers copied out of
// the program folder onto the system drive, the drivers' service keys, the restore privilege,
// the fonts, and the option byte file. Nothing in the program calls these in sequence.
#pragma once

#include <cstdint>

int CopyNativeHelperExe();
int CopyDriverZubrelin();
int CopyDriverZubremak();
int CopyDriverZubrefon();
int RegisterDriverServiceZubrelin();
int RegisterDriverServiceZubremak();
int RegisterDriverServiceZubrefon();
void EnableRestorePrivilege();
// 0 after "Get system directory error." or "Get system fonts directory error.", else 1.
int InstallFonts();
// "desktop.ini" in the program folder: 512 bytes, the first 1 for option 0, else all zero.
int WriteOptionByteFile(uint8_t option);
