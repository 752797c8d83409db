// Files on drive letters: "X:\path" names a file in one Linux folder per letter, so the code that
// writes "c:\..." files (the boot-time operation file, the helper's installation) has a place to
// write and tests can look at what landed there. Windows names ignore case; every name of such a
// path is matched without regard to case against what already exists. Also the program file a
// test chooses, fonts added to the system font table, and file copies.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/LetterCase.h"
#include "platform/win32/drive_folders.h"
#include "platform/win32/drive_paths.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

std::mutex g_pathsMutex;  // guards the paths below
std::optional<std::string> g_programFile;  // a test's program file in place of the executable
std::optional<std::string> g_systemFolder;  // a test's system folder on a drive letter
std::vector<std::string> g_fonts;          // host paths given to AddFontResourceA, oldest first

std::string DriveRoot() {
    if (const char* root = std::getenv("KORVALUNE_DRIVES"); root && *root == '/') return root;
    return DataFolder() + "/drives";
}

// The entry of `folder` whose name equals `name` without regard to case; the name itself when
// none does (a file about to be created gets the name as written).
std::string MatchName(const std::string& folder, const std::string& name) {
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return name;
    std::string found = name;
    while (const dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

std::string HostPath(const std::string& path) {
    if (!IsDrivePath(path)) return path;
    std::vector<std::string> names;
    size_t at = 2;
    while (at <= path.size()) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(at, end - at);
        // ".." stops at the drive's root, as on Windows.
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::string host = win32::DriveFolder(path[0]);
    for (const std::string& name : names) {
        const std::string match = MatchName(host, name);
        host += '/';
        host += match;
    }
    // A trailing separator names a folder: keep it, so "X:\" and "X:\dir\" stay folders.
    if (path.size() > 2 && (path.back() == '\\' || path.back() == '/')) host += "/";
    return host;
}

std::optional<std::string> ProgramFileOverride() {
    std::lock_guard lock(g_pathsMutex);
    return g_programFile;
}

std::optional<std::string> SystemFolderOverride() {
    std::lock_guard lock(g_pathsMutex);
    return g_systemFolder;
}

}  // namespace win32::layer

using namespace win32::layer;

namespace win32 {

std::string DriveFolder(char letter) {
    std::string folder = DriveRoot() + "/" + UpperChar(letter);
    MakeFolders(folder);  // a drive's root always exists
    return folder;
}

void SetProgramFile(const char* path) {
    std::lock_guard lock(g_pathsMutex);
    if (path) g_programFile = path;
    else g_programFile.reset();
}

void SetSystemFolder(const char* path) {
    std::lock_guard lock(g_pathsMutex);
    if (path) g_systemFolder = path;
    else g_systemFolder.reset();
}

std::vector<std::string> AddedFontFiles() {
    std::lock_guard lock(g_pathsMutex);
    return g_fonts;
}

void ForgetAddedFonts() {
    std::lock_guard lock(g_pathsMutex);
    g_fonts.clear();
}

}  // namespace win32

int AddFontResourceA(LPCSTR lpFileName) {
    if (!lpFileName) return 0;
    std::string host = HostPath(lpFileName);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::lock_guard lock(g_pathsMutex);
    g_fonts.push_back(host);
    return 1;  // one font in each file this build adds
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) return FailWith(ERROR_INVALID_PARAMETER);
    HANDLE source = CreateFileA(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE target = CreateFileA(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                0, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(source);
        return FailWith(error);
    }
    std::vector<char> block(1 << 16);
    BOOL ok = TRUE;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(source, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            ok = FALSE;
            break;
        }
        if (got == 0) break;
        if (!WriteFile(target, block.data(), got, &put, nullptr) || put != got) {
            if (put != got && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DISK_FULL);
            ok = FALSE;
            break;
        }
    }
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(source);
    CloseHandle(target);
    SetLastError(error);
    return ok;
}
