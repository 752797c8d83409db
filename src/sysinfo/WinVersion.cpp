/*
 * Fills a WinVersionRecord from the system's version call and the registry, then answers which
 * Windows release it describes. GetWinVersionInfo writes the emulated half first, copies it to the
 * underlying half and refines the platform code from the product suite and product type; under
 * Win32s the underlying half gets fixed values instead. The release tests read only the underlying
 * half, so they need a record for which GetWinVersionInfo returned nonzero.
 */
#include "sysinfo/WinVersion.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/LetterCase.h"

namespace {

constexpr char kProductOptionsKey[] = "System\\CurrentControlSet\\Control\\ProductOptions";

bool IsNTFamily(DWORD code) {
    return code == kPlatformNTWorkstation || code == kPlatformNTStandAloneServer ||
           code == kPlatformNTPrimaryDomainController || code == kPlatformNTBackupDomainController;
}

// The service pack a Windows 9x version implies.
WORD ServicePackOf9x(DWORD major, DWORD minor, DWORD build) {
    // The build ranges decide, so the build must already be masked to its low word. 4.0 build 1080
    // gives 1, 4.0 build 1111 gives 2, and 4.10 build 2183 gives 0.
    if (major == 4 && build >= 951 && build <= 1080) return 1;
    if (major == 4 && minor < 10 && build > 1080) return 2;
    if (major == 4 && minor == 10 && build >= 1999 && build <= 2182) return 1;
    return 0;
}

// The service pack words are not copied here; the caller sets both of them itself. The two text
// fields have the same size, so one memcpy covers them.
void CopyEmulatedToUnderlying(WinVersionRecord& r) {
    r.dwUnderlyingMajorVersion = r.dwEmulatedMajorVersion;
    r.dwUnderlyingMinorVersion = r.dwEmulatedMinorVersion;
    r.dwUnderlyingBuildNumber = r.dwEmulatedBuildNumber;
    r.dwUnderlyingPlatformId = r.dwEmulatedPlatformId;
    std::memcpy(r.szUnderlyingCSDVersion, r.szEmulatedCSDVersion, sizeof r.szUnderlyingCSDVersion);
}

void SetText(char (&field)[128], const char* text) {
    std::memset(field, 0, sizeof field);
    std::snprintf(field, sizeof field, "%s", text);
}

}  // namespace

// Reads the first run of digits and ignores the rest: "Service Pack 6a" skips to the 6, stops at
// the a and gives 6. Null, empty or digit-free text gives 0.
WORD GetServicePackFromText(const char* text) {
    if (!text || !*text) return 0;
    while (*text && !std::isdigit(static_cast<unsigned char>(*text))) ++text;
    unsigned value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) value = value * 10 + static_cast<unsigned>(*text - '0');
    return static_cast<WORD>(value);
}

// On false, code is left as the caller set it: the key or value could not be read, or the name is
// not in the table.
bool GetNTProductType(DWORD& code) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    char buffer[101] = {};  // the 100-byte value buffer and a terminator after whatever it holds
    DWORD size = 100;
    LONG result = RegQueryValueExA(key, "ProductType", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    static const struct {
        const char* name;
        DWORD code;
    } kTypes[] = {{"WINNT", kPlatformNTWorkstation},
                  {"SERVERNT", kPlatformNTStandAloneServer},
                  {"LANMANNT", kPlatformNTPrimaryDomainController},
                  {"LANSECNT", kPlatformNTBackupDomainController}};
    const std::string type = UpperText(buffer);
    for (const auto& entry : kTypes) {
        if (type == entry.name) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

WORD GetNTServicePack() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    // The size passed leaves out the last byte, which stays zero and ends the text even if the
    // stored value has no terminator.
    char buffer[129] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    LONG result = RegQueryValueExA(key, "CSDVersion", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return 0;
    if (type == REG_SZ) return GetServicePackFromText(buffer);
    if (type == REG_DWORD && size >= 4) {
        DWORD value = 0;
        std::memcpy(&value, buffer, 4);
        // In the numeric form the pack is the second byte: 0x0300 shifted right by 8 gives 3.
        return static_cast<WORD>((value >> 8) & 0xFF);
    }
    return 0;
}

bool IsNTProductSuite(const char* suiteName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0, type = 0;
    // The first query passes no buffer and only learns the size. If the value grows before the
    // second query, that query fails and the answer is false.
    if (RegQueryValueExA(key, "ProductSuite", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        RegCloseKey(key);
        return false;
    }
    // Two spare zero bytes end the list even when the stored value lacks its final terminators.
    std::vector<char> data(size + 2, '\0');
    LONG result = RegQueryValueExA(key, "ProductSuite", nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
    const std::string name = UpperText(suiteName ? suiteName : "");
    // Entries lie end to end, each closed by a zero, and an empty entry ends the list. For AB, 0,
    // CD, 0, 0 the offset goes 0, 3, 6 and stops there.
    for (size_t at = 0; at < size && data[at] != '\0';) {
        std::string entry(data.data() + at);
        if (UpperText(entry).find(name) != std::string::npos) return true;
        at += entry.size() + 1;
    }
    return false;
}

bool IsTerminalServices() {
    // The high bit of GetVersion is set on Windows 9x and Win32s, which are not NT, so the suite
    // is not looked up there.
    if (GetVersion() & 0x80000000u) return false;
    return IsNTProductSuite("Terminal Server");
}

bool IsEnterpriseEdition() {
    if (GetVersion() & 0x80000000u) return false;
    return IsNTProductSuite("Enterprise");
}

// Returns 0 when the platform cannot be determined; the record may be partly filled by then, so
// callers must check the result before using it.
BOOL GetWinVersionInfo(WinVersionRecord& r) {
    r.wEmulatedServicePack = 0;
    r.wUnderlyingServicePack = 0;
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel) return 0;
    using GetVersionExProc = BOOL (*)(LPOSVERSIONINFOA);
    auto getVersionEx = reinterpret_cast<GetVersionExProc>(GetProcAddress(kernel, "GetVersionExA"));
    if (!getVersionEx) {
        DWORD version = GetVersion();
        // GetVersion packs the major version in the lowest byte and the minor in the next: 0x0A03
        // is 3.10.
        r.dwEmulatedMajorVersion = version & 0xFF;
        r.dwEmulatedMinorVersion = (version >> 8) & 0xFF;
        r.dwEmulatedBuildNumber = 0;
        r.dwEmulatedPlatformId = kPlatformNTWorkstation;
        SetText(r.szEmulatedCSDVersion, "Microsoft Windows NT");
        CopyEmulatedToUnderlying(r);
        r.wEmulatedServicePack = r.wUnderlyingServicePack = GetNTServicePack();
        DWORD code = 0;
        if (!GetNTProductType(code)) return 0;
        r.dwEmulatedPlatformId = r.dwUnderlyingPlatformId = code;
        return 1;
    }
    // The 148-byte record with its size field set: the layout the version call takes.
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!getVersionEx(&info)) return 0;
    r.dwEmulatedMajorVersion = info.dwMajorVersion;
    r.dwEmulatedMinorVersion = info.dwMinorVersion;
    // Windows 9x repeats the major and minor version in the high word of the build number. Masking
    // turns 0x040A07CE into 0x07CE, which is 1998, the form the build comparisons expect.
    r.dwEmulatedBuildNumber = info.dwBuildNumber & 0xFFFF;
    info.szCSDVersion[sizeof info.szCSDVersion - 1] = '\0';
    SetText(r.szEmulatedCSDVersion, info.szCSDVersion);
    switch (info.dwPlatformId) {
        case VER_PLATFORM_WIN32s: r.dwEmulatedPlatformId = kPlatformWin32s; break;
        case VER_PLATFORM_WIN32_WINDOWS:
            r.dwEmulatedPlatformId = kPlatformWindows9x;
            r.wEmulatedServicePack = r.wUnderlyingServicePack =
                ServicePackOf9x(r.dwEmulatedMajorVersion, r.dwEmulatedMinorVersion, r.dwEmulatedBuildNumber);
            break;
        case VER_PLATFORM_WIN32_NT:
            r.dwEmulatedPlatformId = kPlatformNTWorkstation;
            r.wEmulatedServicePack = r.wUnderlyingServicePack = GetServicePackFromText(r.szEmulatedCSDVersion);
            break;
        case VER_PLATFORM_WIN32_CE: r.dwEmulatedPlatformId = kPlatformWindowsCE; break;
        default: return 0;
    }
    // Win32s is a layer on Windows 3.x, so here the two halves differ. This must return before the
    // copy below, which would overwrite the fixed 3.10 values.
    if (r.dwEmulatedPlatformId == kPlatformWin32s) {
        r.dwUnderlyingMajorVersion = 3;
        r.dwUnderlyingMinorVersion = 10;
        r.dwUnderlyingBuildNumber = 0;
        r.dwUnderlyingPlatformId = kPlatformWindows3x;
        SetText(r.szUnderlyingCSDVersion, "Microsoft Windows");
        return 1;
    }
    CopyEmulatedToUnderlying(r);
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        DWORD code = 0;
        // The first match wins: terminal server, then enterprise, then the product type. If none
        // applies, the workstation code set in the switch stays. Terminal server changes only the
        // underlying code.
        if (IsTerminalServices()) {
            r.dwUnderlyingPlatformId = kPlatformNTTerminalServer;
        } else if (IsEnterpriseEdition()) {
            r.dwEmulatedPlatformId = r.dwUnderlyingPlatformId = kPlatformNTEnterprise;
        } else if (GetNTProductType(code)) {
            r.dwEmulatedPlatformId = r.dwUnderlyingPlatformId = code;
        }
    }
    return 1;
}

bool IsWinCE(const WinVersionRecord& r) { return r.dwUnderlyingPlatformId == kPlatformWindowsCE; }

// The tests for Windows 95 and 98 split the builds into ranges: 950, 951 to 1080, and above 1080
// for minor versions under 10, then 1998 and 1999 to 2182 for 4.10.
bool IsWin95(const WinVersionRecord& r) {
    return r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion == 4 &&
           r.dwUnderlyingMinorVersion == 0 && r.dwUnderlyingBuildNumber == 950;
}
bool IsWin95SP1(const WinVersionRecord& r) {
    return r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion == 4 &&
           r.dwUnderlyingBuildNumber >= 951 && r.dwUnderlyingBuildNumber <= 1080;
}
bool IsWin95OSR2(const WinVersionRecord& r) {
    return r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion == 4 &&
           r.dwUnderlyingMinorVersion < 10 && r.dwUnderlyingBuildNumber > 1080;
}
bool IsWin98(const WinVersionRecord& r) {
    return r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion == 4 &&
           r.dwUnderlyingMinorVersion == 10 && r.dwUnderlyingBuildNumber == 1998;
}
bool IsWin98SP1(const WinVersionRecord& r) {
    return r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion == 4 &&
           r.dwUnderlyingMinorVersion == 10 && r.dwUnderlyingBuildNumber >= 1999 && r.dwUnderlyingBuildNumber <= 2182;
}
bool IsWin98SEOrLater(const WinVersionRecord& r) {
    return (r.dwUnderlyingPlatformId == kPlatformWindows9x && r.dwUnderlyingMajorVersion > 4) ||
           (r.dwUnderlyingMajorVersion == 4 && r.dwUnderlyingBuildNumber >= 2183);
}
// The minor version is compared as a two-digit number: 3.1 is 10, 3.5 is 50 and 3.51 is 51.
bool IsWinNT31(const WinVersionRecord& r) {
    return IsNTFamily(r.dwUnderlyingPlatformId) && r.dwUnderlyingMajorVersion == 3 && r.dwUnderlyingMinorVersion == 10;
}
bool IsWinNT35(const WinVersionRecord& r) {
    return IsNTFamily(r.dwUnderlyingPlatformId) && r.dwUnderlyingMajorVersion == 3 && r.dwUnderlyingMinorVersion == 50;
}
bool IsWinNT351(const WinVersionRecord& r) {
    return IsNTFamily(r.dwUnderlyingPlatformId) && r.dwUnderlyingMajorVersion == 3 && r.dwUnderlyingMinorVersion == 51;
}
bool IsWinNT4(const WinVersionRecord& r) { return IsNTFamily(r.dwUnderlyingPlatformId) && r.dwUnderlyingMajorVersion == 4; }
bool IsWin2000OrLaterNT(const WinVersionRecord& r) {
    return IsNTFamily(r.dwUnderlyingPlatformId) && r.dwUnderlyingMajorVersion == 5;
}
