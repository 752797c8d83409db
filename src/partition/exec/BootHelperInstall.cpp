/*
 * Builds source paths under the program folder and target paths on the drive named by
 * g_chSystemDrive, then copies files, writes service keys and adds fonts through them. The
 * exported functions are thin calls into the helpers of the unnamed namespace and pass no state to
 * one another, so the drive letter has to be set before a copy or a registration. A driver's copy
 * and its service key agree only because both build the same root path from the same letter.
 * Problems are mostly shown in a message box, not returned.
 */
#include "partition/exec/BootHelperInstall.h"

#include <string>

#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/ProgramFolder.h"
#include "disk/DriveChangeNotice.h"
#include "partition/exec/DriveLetters.h"
#include "platform/win32/drive_folders.h"

namespace {

// A place in the program folder; `relative` is written with Windows separators, which become the
// folder's own when the program file is a Linux path.
std::string InProgramFolder(const char* relative) {
    std::string folder = ProgramFolder();
    std::string path = folder + relative;
    // A folder with neither a backslash nor a drive colon counts as a Linux path. Only the
    // appended part is rewritten: "/opt/app" with "\x86\a.sys" gives "/opt/app/x86/a.sys".
    if (folder.find('\\') == std::string::npos && !(folder.size() >= 2 && folder[1] == ':')) {
        for (size_t at = folder.size(); at < path.size(); ++at)
            if (path[at] == '\\') path[at] = '/';
    }
    return path;
}

std::string OnSystemDrive(const char* rest) { return std::string(1, g_chSystemDrive) + ":" + rest; }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns 1 even after the missing-file message, so the result does not tell whether the file
// arrived. An existing destination is overwritten, as the last argument of CopyFileA is FALSE.
int CopyFromProgramFolder(const char* fileName, const std::string& destination) {
    const std::string source = InProgramFolder((std::string("\\x86\\") + fileName).c_str());
    if (Exists(source)) CopyFileA(source.c_str(), destination.c_str(), FALSE);
    else ShowMessage(std::string("Missing file '") + fileName + "',Please reinstall the program to solve the problem.");
    return 1;
}

int CopyDriver(const char* driver) {
    const std::string file = std::string(driver) + ".sys";
    return CopyFromProgramFolder(file.c_str(), OnSystemDrive(("\\" + file).c_str()));
}

void SetText(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
}

void SetNumber(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

int RegisterDriverService(const char* driver) {
    std::string imagePath = std::string("\\??\\c:\\") + driver + ".sys";
    imagePath[4] = g_chSystemDrive;
    const std::string keyName = std::string("SYSTEM\\CurrentControlSet\\Services\\") + driver;
    HKEY key = nullptr;
    // The key is created only when it can't be opened, so registering again rewrites the values of
    // an existing service.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        key = nullptr;
        MessageBoxA(nullptr, "creat Registry key error", "", MB_ICONWARNING);
    }
    if (key) {
        SetText(key, "DisplayName", driver);
        SetText(key, "ImagePath", imagePath);
        SetNumber(key, "ErrorControl", 0);
        SetNumber(key, "Start", 3);  // on demand
        SetNumber(key, "Type", 1);   // kernel driver
        RegFlushKey(key);
        RegCloseKey(key);
    }
    return 1;
}

}  // namespace

int CopyNativeHelperExe() {
    return CopyFromProgramFolder("halvorquent.exe", OnSystemDrive("\\Windows\\System32\\halvorquent.exe"));
}
int CopyDriverZubrelin() { return CopyDriver("Zubrelin"); }
int CopyDriverZubremak() { return CopyDriver("Zubremak"); }
int CopyDriverZubrefon() { return CopyDriver("Zubrefon"); }

int RegisterDriverServiceZubrelin() { return RegisterDriverService("Zubrelin"); }
int RegisterDriverServiceZubremak() { return RegisterDriverService("Zubremak"); }
int RegisterDriverServiceZubrefon() { return RegisterDriverService("Zubrefon"); }

// Enabling works only for a privilege the process token already holds; the outcome is not reported
// to the caller.
void EnableRestorePrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
    BOOL enable = TRUE;
    EnablePrivilege(token, "SeRestorePrivilege", &enable);
    CloseHandle(token);
}

int InstallFonts() {
    char module[MAX_PATH + 1] = {};
    // The module path is only tested, never used afterwards; a drive letter of 0 would make every
    // target path below meaningless.
    if (g_chSystemDrive == 0 || GetModuleFileNameA(nullptr, module, MAX_PATH) == 0 || module[0] == '\0') {
        ShowMessage("Get system directory error.");
        return 0;
    }
    const std::string fonts = OnSystemDrive("\\Windows\\Fonts\\");
    if (!IsFolder(fonts)) {
        ShowMessage("Get system fonts directory error.");
        return 0;
    }
    for (const char* font : {"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}) {
        // A font already in the Windows folder is neither copied nor announced again.
        if (Exists(fonts + font)) continue;
        const std::string own = InProgramFolder((std::string("\\font\\") + font).c_str());
        if (!Exists(own)) {
            ShowMessage(std::string("Missing font file '") + font + "',Please reinstall the program to solve the problem.");
            continue;
        }
        // Only the regular face is copied to the system; all missing faces are loaded from the
        // program folder, and such a load lasts no longer than the Windows session.
        if (std::string(font) == "calibri.ttf") CopyFileA(own.c_str(), (fonts + font).c_str(), FALSE);
        AddFontResourceA(own.c_str());
        // The timeout of 1000 ms applies to each window, so one that hangs can't block the
        // broadcast for good.
        SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 1000, nullptr);
    }
    return 1;
}

int WriteOptionByteFile(uint8_t option) {
    uint8_t block[512] = {};
    block[0] = option == 0 ? 1 : 0;
    // CREATE_ALWAYS empties an older file first, so a complete write leaves exactly the 512 bytes
    // of the block.
    HANDLE file = CreateFileA(InProgramFolder("\\desktop.ini").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, block, sizeof block, &written, nullptr);
        CloseHandle(file);
    }
    return 1;
}
