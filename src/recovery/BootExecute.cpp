// The session manager's boot-time command list: start-up disarms whatever an earlier run armed.
#include "recovery/RecoveryEngine.h"

namespace {
constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
}

void CRecoveryEngine::ClearBootExecute() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    static const BYTE kNoData[1] = {0};
    RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, kNoData, 0);
    RegCloseKey(key);
}
