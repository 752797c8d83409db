// Machine facts for the system-information report: memory, user and computer name, processors,
// the display (through the GUI's hook), the user's special folders (XDG), the system texts of
// error codes and the start of Windows Sockets.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "util/LetterCase.h"
#include "platform/win32/layer_internal.h"

namespace {

// Answers Win32-style queries from what a Linux system offers: /proc/meminfo, sysconf, the
// password database, the host name, the environment and the XDG folder file. Three facts can be
// replaced from outside: the setters store them under one mutex, and GlobalMemoryStatus,
// CurrentDisplay and WSAStartup look at them on each call, so a change affects later calls. The
// string queries share a pattern: build the full text first, compare it with the caller's buffer,
// and copy only when the terminator fits too. FormatMessageA can instead hand out a heap block,
// which the caller gives back through LocalFree.
std::mutex g_overridesMutex;  // guards the facts below, which tests and the GUI set
// Empty means no override, and GlobalMemoryStatus then reads the live figures.
std::optional<MEMORYSTATUS> g_memory;
bool g_networkAvailable = true;
win32::DisplayHook g_display;

constexpr DWORD kErrorBufferOverflow = 111;
constexpr DWORD kMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND
constexpr int kWsaSysNotReady = 10091;
constexpr int kWsaVerNotSupported = 10092;

// Reads the file afresh on each call. If it cannot be opened, the loop never runs and the
// physical, page-file and load figures stay 0.
MEMORYSTATUS ReadMemInfo() {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;
    while (in >> key >> kb) {
        // Drops the rest of the line, normally the "kB" unit. Without this the unit would be taken
        // as the next key, the number after it would fail to parse and the loop would end after
        // one line. Lines that carry no unit work as well.
        std::getline(in, unit);
        if (key == "MemTotal:") total = kb * 1024;
        else if (key == "MemAvailable:") available = kb * 1024;
        else if (key == "SwapTotal:") swapTotal = kb * 1024;
        else if (key == "SwapFree:") swapFree = kb * 1024;
    }
    status.dwTotalPhys = total;
    status.dwAvailPhys = available;
    // Page-file figures count RAM and swap together: 16 GiB of RAM with 4 GiB of swap reports 20
    // GiB.
    status.dwTotalPageFile = total + swapTotal;
    status.dwAvailPageFile = available + swapFree;
    status.dwTotalVirtual = status.dwAvailVirtual = uint64_t{1} << 47;  // the user address space
    // Percent in use, multiplied before the integer division so the fraction is not lost: 16 GiB
    // total with 4 GiB available gives 75. The test for 0 avoids a division by zero when nothing
    // was read.
    status.dwMemoryLoad = total ? static_cast<DWORD>((total - available) * 100 / total) : 0;
    return status;
}

// Tries a non-empty HOME, then the password entry of the effective user, then "/", so callers can
// append to the result without checking it for emptiness.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// Takes the variable only when it holds an absolute path. Unset, empty and relative values give
// the fallback, in line with the XDG rule that relative paths are ignored.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? value : fallback;
}

// A folder of ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), or its default.
std::string UserDir(const char* key, const char* fallback) {
    const std::string home = Home();
    std::ifstream in(EnvOr("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        // The prefix must stand at the very start, which also passes over lines commented out with
        // '#'. A match proves the line is not empty, so back() may be called after it.
        if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
        // Cuts out the text between the quotes. With home /home/u, XDG_MUSIC_DIR="$HOME/Music"
        // gives $HOME/Music here and /home/u/Music after the next step. A line that stops at the
        // opening quote gives an empty value, which the check for '/' rejects.
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A value that is not absolute does not end the search; a later line with the same key may
        // still supply the folder.
        if (!value.empty() && value[0] == '/') return value;
    }
    return home + "/" + fallback;
}

// Only works out the path; whether the folder exists is checked in SHGetSpecialFolderPathA. An id
// without a case gives nullopt, which that caller turns into FALSE.
std::optional<std::string> SpecialFolder(int csidl) {
    const std::string home = Home();
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: return UserDir("XDG_DESKTOP_DIR", "Desktop");
        case CSIDL_PERSONAL: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
        case CSIDL_MYMUSIC: return UserDir("XDG_MUSIC_DIR", "Music");
        case CSIDL_MYVIDEO: return UserDir("XDG_VIDEOS_DIR", "Videos");
        case CSIDL_MYPICTURES: return UserDir("XDG_PICTURES_DIR", "Pictures");
        case CSIDL_TEMPLATES: return UserDir("XDG_TEMPLATES_DIR", "Templates");
        case CSIDL_APPDATA: return EnvOr("XDG_CONFIG_HOME", home + "/.config");
        case CSIDL_LOCAL_APPDATA: return EnvOr("XDG_DATA_HOME", home + "/.local/share");
        case CSIDL_INTERNET_CACHE: return EnvOr("XDG_CACHE_HOME", home + "/.cache");
        // The suffix is added after the lookup, so fonts follow XDG_DATA_HOME when it is set.
        case CSIDL_FONTS: return EnvOr("XDG_DATA_HOME", home + "/.local/share") + "/fonts";
        case CSIDL_PROFILE: return home;
        default: return std::nullopt;
    }
}

// The texts are stored without a line break; FormatMessageA appends it.
struct MessageText {
    DWORD code;
    const char* text;
};
// The system's texts of the codes the layer sets.
const MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_UNRECOGNIZED_VOLUME, "The volume does not contain a recognized file system."},
    {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, "Element not found."},
};

}  // namespace

// Copies the caller's structure, so it need not outlive the call. Null removes the override and
// brings the live figures back.
void win32::SetMemoryStatus(const MEMORYSTATUS* status) {
    std::lock_guard lock(g_overridesMutex);
    if (status) g_memory = *status;
    else g_memory.reset();
}

void win32::SetNetworkAvailable(bool available) {
    std::lock_guard lock(g_overridesMutex);
    g_networkAvailable = available;
}

// An empty hook means no display: EnumDisplaySettingsA then fails and the screen sizes in
// GetSystemMetrics are 0.
void win32::SetDisplayHook(DisplayHook hook) {
    std::lock_guard lock(g_overridesMutex);
    g_display = std::move(hook);
}

void GlobalMemoryStatus(MEMORYSTATUS* lpBuffer) {
    if (!lpBuffer) return;
    {
        // The inner block ends the lock before ReadMemInfo runs, so no file is read while the
        // mutex is held.
        std::lock_guard lock(g_overridesMutex);
        if (g_memory) {
            *lpBuffer = *g_memory;
            // Sets the length here, so whoever supplied the override need not have filled it in.
            lpBuffer->dwLength = sizeof *lpBuffer;
            return;
        }
    }
    *lpBuffer = ReadMemInfo();
}

void GetSystemInfo(SYSTEM_INFO* lpSystemInfo) {
    if (!lpSystemInfo) return;
    *lpSystemInfo = SYSTEM_INFO{};
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    lpSystemInfo->wProcessorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
    lpSystemInfo->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    // sysconf returns -1 on failure; at least one processor is reported, which also keeps the mask
    // below from being 0.
    lpSystemInfo->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // One bit per processor: 8 processors give 0xFF. From 64 on the mask is all ones, because
    // shifting a 64-bit value by 64 is undefined.
    lpSystemInfo->dwActiveProcessorMask =
        lpSystemInfo->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << lpSystemInfo->dwNumberOfProcessors) - 1;
    lpSystemInfo->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
    lpSystemInfo->dwAllocationGranularity = 65536;
}

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) return win32::layer::FailWith(ERROR_INVALID_PARAMETER);
    const passwd* entry = ::getpwuid(::geteuid());
    std::string name = entry && entry->pw_name ? entry->pw_name : "";
    // A user id without a password entry still gets a name if USER is set.
    if (name.empty()) {
        const char* user = std::getenv("USER");
        name = user ? user : "";
    }
    if (name.empty()) return win32::layer::FailWith(ERROR_NOT_FOUND);
    // "<=" keeps room for the terminator: a 4-character name needs a buffer of 5. A null buffer
    // serves as a size query, with the needed size stored before the call fails.
    if (!lpBuffer || *pcbBuffer <= name.size()) {
        *pcbBuffer = static_cast<DWORD>(name.size() + 1);
        return win32::layer::FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);  // the terminator counted, as Windows does
    return TRUE;
}

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) return win32::layer::FailWith(ERROR_INVALID_PARAMETER);
    // The zeroed array and the length one short of it keep the name terminated even if gethostname
    // truncates it.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return win32::layer::FailWith(ERROR_NOT_FOUND);
    // The computer name is the host name's first label in capitals, at most 15 characters.
    std::string name = host;
    name = name.substr(0, name.find('.'));
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    name = UpperText(name);
    // On failure *nSize receives the size with the terminator, on success the length without it.
    // Host "build-7.example.org" becomes BUILD-7, which needs 8 bytes and reports 7. GetUserNameA
    // counts the terminator in both cases.
    if (!lpBuffer || *nSize <= name.size()) {
        *nSize = static_cast<DWORD>(name.size() + 1);
        return win32::layer::FailWith(kErrorBufferOverflow);
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *nSize = static_cast<DWORD>(name.size());
    return TRUE;
}

namespace {
// Copies the hook under the lock and calls it after release, so a hook that itself calls one of
// the setters does not deadlock on the mutex.
bool CurrentDisplay(win32::DisplayFacts* facts) {
    win32::DisplayHook hook;
    {
        std::lock_guard lock(g_overridesMutex);
        hook = g_display;
    }
    return hook && hook(facts);
}
}  // namespace

int GetSystemMetrics(int nIndex) {
    // The fixed frame measures of the classic look the controls are drawn in.
    if (nIndex == SM_CXEDGE || nIndex == SM_CYEDGE) return 2;
    if (nIndex == SM_CXVSCROLL || nIndex == SM_CXHTHUMB) return 16;
    if (nIndex == SM_CYMENU) return 19;
    win32::DisplayFacts facts;
    // 0 stands both for a missing display and for an index not handled here; the fixed measures
    // above need no display.
    if (!CurrentDisplay(&facts)) return 0;
    if (nIndex == SM_CXSCREEN) return static_cast<int>(facts.width);
    if (nIndex == SM_CYSCREEN) return static_cast<int>(facts.height);
    return 0;
}

BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
    win32::DisplayFacts facts;
    // The caller must set dmSize beforehand; a structure that ends just before dmICMMethod is
    // accepted. Only the current mode of the default display (null name) is served. The hook is
    // asked last, once the arguments have passed.
    if (!lpDevMode || lpDevMode->dmSize < offsetof(DEVMODEA, dmICMMethod) || lpszDeviceName ||
        iModeNum != ENUM_CURRENT_SETTINGS || !CurrentDisplay(&facts)) {
        return win32::layer::FailWith(ERROR_INVALID_PARAMETER);
    }
    lpDevMode->dmBitsPerPel = facts.bitsPerPixel;
    lpDevMode->dmPelsWidth = facts.width;
    lpDevMode->dmPelsHeight = facts.height;
    lpDevMode->dmDisplayFrequency = facts.frequency;
    lpDevMode->dmFields = 0x00040000u | 0x00080000u | 0x00100000u | 0x00400000u;  // BITSPERPEL, PELS, FREQUENCY
    return TRUE;
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR lpszPath, int csidl, BOOL fCreate) {
    std::optional<std::string> path = SpecialFolder(csidl);
    // The function takes no buffer size, so lpszPath must have room for MAX_PATH bytes; a path
    // whose terminator would not fit in that is refused.
    if (!lpszPath || !path || path->size() >= MAX_PATH) return FALSE;
    struct stat info{};
    if (::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // mkdir creates just the last level, so a missing parent means FALSE, as does an ordinary
        // file already at that path. The new folder is open to its owner alone.
        if (!fCreate || ::mkdir(path->c_str(), 0700) != 0) return FALSE;
    }
    std::memcpy(lpszPath, path->c_str(), path->size() + 1);
    return TRUE;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, void*) {
    // Only system texts are supported; the source, language and argument parameters are ignored. A
    // return of 0 means failure, with the reason in the last error.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = nullptr;
    for (const MessageText& message : kMessages)
        if (message.code == dwMessageId) text = message.text;
    if (!text) {
        SetLastError(kMessageNotFound);
        return 0;
    }
    const std::string line = std::string(text) + "\r\n";  // system texts end with a line break
    // In this mode lpBuffer is really the address of a char* that receives the new block, and
    // nSize is not consulted. The caller owns the block.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* copy = static_cast<char*>(std::malloc(line.size() + 1));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, line.c_str(), line.size() + 1);
        *reinterpret_cast<char**>(lpBuffer) = copy;
        return static_cast<DWORD>(line.size());
    }
    // The terminator must fit as well: "Access is denied." has 17 characters, 19 with the line
    // break, so it needs a buffer of 20 and returns 19.
    if (nSize <= line.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, line.c_str(), line.size() + 1);
    return static_cast<DWORD>(line.size());
}

// Pairs with the malloc in FormatMessageA, so the two must change together. Null is harmless to
// free, and the null result is the Win32 sign of success.
HANDLE LocalFree(HANDLE hMem) {
    std::free(hMem);
    return nullptr;
}

// Errors come back as the return value, not through SetLastError, since a caller cannot use
// WSAGetLastError before a successful start.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    {
        std::lock_guard lock(g_overridesMutex);
        if (!g_networkAvailable) return kWsaSysNotReady;
    }
    // The low byte of the request is the major version, so a major version of 0 is refused.
    if ((wVersionRequested & 0xFF) < 1) return kWsaVerNotSupported;
    if (lpWSAData) {
        *lpWSAData = WSADATA{};
        lpWSAData->wVersion = MAKEWORD(2, 2) < wVersionRequested ? MAKEWORD(2, 2) : wVersionRequested;
        lpWSAData->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
        std::strcpy(lpWSAData->szSystemStatus, "Running");
    }
    return 0;
}

// WSAStartup keeps no count or resource, so there is nothing to undo.
int WSACleanup() { return 0; }
