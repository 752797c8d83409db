// System facts: a fixed supported Windows version, the Windows and system folders, the
// executable's path, the temporary folder and new GUIDs.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "platform/win32/drive_paths.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {

std::string DataFolder() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') base = data;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.local/share";
    else base = "/tmp";
    return base + "/korvalune";
}

void MakeFolders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);  // every level; existing ones stay as they are
    ::mkdir(path.c_str(), 0755);
}

namespace {

// The version this build reports: Windows 6.1 build 7601 "Service Pack 1" (SP 1.0), platform
// VER_PLATFORM_WIN32_NT, a workstation. The core's version rules then take their modern paths
// (GPT supported, Vista-or-later behaviour).
constexpr DWORD kMajor = 6, kMinor = 1, kBuild = 7601;
constexpr char kServicePack[] = "Service Pack 1";
constexpr WORD kServicePackMajor = 1, kServicePackMinor = 0;
constexpr BYTE kWorkstation = 1;  // VER_NT_WORKSTATION

// The folders that stand for the Windows and system folders: Linux paths without a drive letter,
// the system folder inside the Windows folder as on Windows, in the program's data folder. They
// are made when asked for, since programs are started there; nothing reachable writes into them.
std::string WindowsDirectory() { return DataFolder() + "/windows"; }

std::string SystemDirectory() {
    std::string system = WindowsDirectory() + "/system32";
    MakeFolders(system);
    return system;
}

// Windows' rule for these calls: the length without the terminator when it fits, else the size
// the buffer needs (terminator included) and nothing written.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size) {
    if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

// The first decimal number of a service-pack text ("Service Pack 6a" is 6).
unsigned GetServicePackNumber(const char* text) {
    while (*text && (*text < '0' || *text > '9')) ++text;
    unsigned number = 0;
    for (; *text >= '0' && *text <= '9' && number < 0xFFFF; ++text) number = number * 10 + static_cast<unsigned>(*text - '0');
    return number;
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return "";
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

namespace {
std::mutex g_profileMutex;
std::optional<OSVERSIONINFOA> g_profile;  // a test's record in place of the layer's own
}  // namespace

void win32::SetVersionProfile(const OSVERSIONINFOA* record) {
    std::lock_guard lock(g_profileMutex);
    if (record) g_profile = *record;
    else g_profile.reset();
}

DWORD GetVersion() {
    DWORD major = kMajor, minor = kMinor, build = kBuild, platform = VER_PLATFORM_WIN32_NT;
    {
        std::lock_guard lock(g_profileMutex);
        if (g_profile) {
            major = g_profile->dwMajorVersion;
            minor = g_profile->dwMinorVersion;
            build = g_profile->dwBuildNumber;
            platform = g_profile->dwPlatformId;
        }
    }
    DWORD version = (major & 0xFF) | ((minor & 0xFF) << 8) | ((build & 0x7FFF) << 16);
    if (platform != VER_PLATFORM_WIN32_NT) version |= 0x80000000u;  // the 9x family and Win32s
    return version;
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) return FailWith(ERROR_INVALID_PARAMETER);
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) return FailWith(ERROR_INVALID_PARAMETER);
    {
        std::lock_guard lock(g_profileMutex);
        if (g_profile) {
            lpVersionInformation->dwMajorVersion = g_profile->dwMajorVersion;
            lpVersionInformation->dwMinorVersion = g_profile->dwMinorVersion;
            lpVersionInformation->dwBuildNumber = g_profile->dwBuildNumber;
            lpVersionInformation->dwPlatformId = g_profile->dwPlatformId;
            std::memcpy(lpVersionInformation->szCSDVersion, g_profile->szCSDVersion, sizeof g_profile->szCSDVersion);
            lpVersionInformation->szCSDVersion[sizeof lpVersionInformation->szCSDVersion - 1] = '\0';
            if (size == sizeof(OSVERSIONINFOEXA)) {
                auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
                ex->wServicePackMajor = static_cast<WORD>(GetServicePackNumber(ex->szCSDVersion));
                ex->wServicePackMinor = 0;
                ex->wSuiteMask = 0;
                ex->wProductType = kWorkstation;
                ex->wReserved = 0;
            }
            return TRUE;
        }
    }
    lpVersionInformation->dwMajorVersion = kMajor;
    lpVersionInformation->dwMinorVersion = kMinor;
    lpVersionInformation->dwBuildNumber = kBuild;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    std::memcpy(lpVersionInformation->szCSDVersion, kServicePack, sizeof kServicePack);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
        ex->wServicePackMajor = kServicePackMajor;
        ex->wServicePackMinor = kServicePackMinor;
        ex->wSuiteMask = 0;
        ex->wProductType = kWorkstation;
        ex->wReserved = 0;
    }
    return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    SystemDirectory();
    return CopyOut(WindowsDirectory(), lpBuffer, uSize);
}
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (std::optional<std::string> folder = SystemFolderOverride()) return CopyOut(*folder, lpBuffer, uSize);
    return CopyOut(SystemDirectory(), lpBuffer, uSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule || hModule == MainModuleHandle()) {
        path = ProgramFileOverride().value_or(ExecutablePath());
    } else if (const char* file = ModuleFileName(hModule)) {
        path = SystemDirectory() + "/" + file;
    } else {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        // Windows cuts the name, terminates it and reports the buffer's size.
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    if (path.back() != '/') path.push_back('/');  // Windows' temporary path ends with a separator
    return CopyOut(path, lpBuffer, nBufferLength);
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid) return static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
    uint64_t words[2] = {};
    size_t got = 0;
    while (got < sizeof words) {  // the kernel's generator: no two processes share a seed
        ssize_t n = ::getrandom(reinterpret_cast<char*>(words) + got, sizeof words - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    if (got < sizeof words) {
        static thread_local std::mt19937_64 fallback{std::random_device{}()};
        words[0] ^= fallback();
        words[1] ^= fallback();
    }
    uint64_t high = words[0], low = words[1];
    pguid->Data1 = static_cast<DWORD>(high >> 32);
    pguid->Data2 = static_cast<WORD>(high >> 16);
    pguid->Data3 = static_cast<WORD>((high & 0x0FFF) | 0x4000);  // version 4: random
    for (int i = 0; i < 8; ++i) pguid->Data4[i] = static_cast<BYTE>(low >> (56 - 8 * i));
    pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);  // the RFC 4122 variant
    return S_OK;
}

