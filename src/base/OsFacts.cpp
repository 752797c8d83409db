// The operating-system facts read once at start-up: the version record.
#include <cstring>

#include "base/ProcessServices.h"
#include "base/TextField.h"

int DetectOsVersion() {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) return 0;
    int major = static_cast<int>(info.dwMajorVersion);
    g_bVistaOrLater = (major == 3 || major == 4 || major == 5) ? 0 : 1;
    g_nOsMajor = major;
    g_nOsMinor = static_cast<int32_t>(info.dwMinorVersion);
    g_nOsSpMajor = info.wServicePackMajor & 0xFFFF;
    g_nOsSpMinor = info.wServicePackMinor & 0xFFFF;
    g_nOsBuild = static_cast<int32_t>(info.dwBuildNumber);
    g_nOsPlatform = static_cast<int32_t>(info.dwPlatformId);
    // The record's text may be longer than the 99 characters kept: it is cut.
    char csd[sizeof(info.szCSDVersion) + 1] = {};
    std::memcpy(csd, info.szCSDVersion, sizeof(info.szCSDVersion));
    CopyText(g_szOsCsdVersion, csd);
    return major;
}
