// The "language" registry value read at start-up for the text table.
#include "base/UiText.h"
#include "platform/win32/win32.h"

int ReadLanguageSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    BYTE value = 0;
    DWORD size = 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, "language", nullptr, &type, &value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return 0;  // a longer value answers ERROR_MORE_DATA
    if (value >= '0' && value <= '3') return value - '0';
    return 0;
}
