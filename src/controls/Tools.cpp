#include "controls/Tools.h"

#include <atomic>

#include "platform/win32/win32.h"

namespace {
std::atomic<int> g_winVersion{0};

int ClassifyVersion(const OSVERSIONINFOA& info) {
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    if (info.dwPlatformId == 0) return 1;
    if (info.dwPlatformId == 2) {
        if (major == 4) return 6;
        if (major == 5 && minor == 0) return 7;
        if (major == 5 && minor == 1) return 8;
        return 5;
    }
    // Platform 1 and any unknown platform number.
    if (major == 4 && minor == 10) return 3;
    if (major == 4 && minor == 90) return 4;
    return 2;
}
}  // namespace

int GetWinVersion() {
    int known = g_winVersion.load();
    if (known != 0) return known;
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return 0;
    int version = ClassifyVersion(info);
    g_winVersion.store(version);
    return version;
}
