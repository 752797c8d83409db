// The session manager's boot-time command list: start-up disarms whatever an earlier run armed.
#include "recovery/RecoveryEngine.h"

#include <cstring>

#include "base/ProcessServices.h"
#include "platform/win32/drive_folders.h"

namespace {
constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kBootHelperName = "halvorquent.exe";
}

void CRecoveryEngine::ClearBootExecute() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    static const BYTE kNoData[1] = {0};
    RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, kNoData, 0);
    RegFlushKey(key);
    RegCloseKey(key);
}

void SetBootExecute() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        ShowMessage("Open key failed.");
        return;
    }
    // The name's characters only, as the boot-time list is read.
    RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kBootHelperName),
                   static_cast<DWORD>(std::strlen(kBootHelperName)));
    RegFlushKey(key);
    RegCloseKey(key);
}
