// Privileges of the process token. The program runs with the administrator's rights, so every
// privilege known by name is held; a token records which of them are switched on.
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

struct Privilege {
    const char* name;
    DWORD luid;  // Windows' well-known values
};
// One table serves both directions: LookupPrivilegeValueA goes from a name to its number, and
// IsKnown checks a number that a caller hands in.
constexpr Privilege kPrivileges[] = {
    {"SeSecurityPrivilege", 8},     {"SeTakeOwnershipPrivilege", 9}, {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},     {"SeShutdownPrivilege", 19},     {"SeDebugPrivilege", 20},
    {"SeManageVolumePrivilege", 28},
};

bool IsKnown(const LUID& luid) {
    // The table's numbers all fit in the low half. Without this test a LUID with HighPart 1 and
    // LowPart 20 would pass for SeDebugPrivilege.
    if (luid.HighPart != 0) return false;
    for (const Privilege& privilege : kPrivileges)
        if (privilege.luid == luid.LowPart) return true;
    return false;
}

// The switched-on privileges live with the process, as the token's state does on Windows.
std::mutex g_enabledMutex;
// Holds only the low halves, which is enough because IsKnown is asked before each insert. It
// starts empty, so a privilege is off until AdjustTokenPrivileges switches it on.
std::set<DWORD> g_enabled;

// A token carries just the access it was opened with. The on/off state is in g_enabled, so two
// tokens opened separately see and change the same privileges.
struct TokenObject : KernelObject {
    DWORD access = 0;
};

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return FailWith(ERROR_INVALID_PARAMETER);
    if (ProcessHandle != GetCurrentProcess()) return FailWith(ERROR_ACCESS_DENIED);
    auto token = std::make_unique<TokenObject>();
    token->access = DesiredAccess;
    *TokenHandle = RegisterHandle(std::move(token));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    // A null or empty system name means this machine; a named one is refused.
    if (!lpName || !lpLuid || (lpSystemName && *lpSystemName)) return FailWith(ERROR_INVALID_PARAMETER);
    for (const Privilege& privilege : kPrivileges) {
        // Case does not matter: "sedebugprivilege" also yields 20.
        if (strcasecmp(privilege.name, lpName) != 0) continue;
        lpLuid->LowPart = privilege.luid;
        lpLuid->HighPart = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return FailWith(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL PrivilegeCheck(HANDLE ClientToken, PPRIVILEGE_SET RequiredPrivileges, LPBOOL pfResult) {
    if (!LookupHandleAs<TokenObject>(ClientToken)) return FailWith(ERROR_INVALID_HANDLE);
    if (!RequiredPrivileges || !pfResult || RequiredPrivileges->PrivilegeCount > 1) return FailWith(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(g_enabledMutex);
    bool all = RequiredPrivileges->Control & PRIVILEGE_SET_ALL_NECESSARY;
    // With no entries these starting values are the answer: TRUE when all are required, FALSE when
    // one would do.
    bool any = false, every = true;
    for (DWORD i = 0; i < RequiredPrivileges->PrivilegeCount; ++i) {
        const LUID& luid = RequiredPrivileges->Privilege[i].Luid;
        bool on = IsKnown(luid) && g_enabled.count(luid.LowPart);
        if (on) RequiredPrivileges->Privilege[i].Attributes |= 0x80000000u;  // SE_PRIVILEGE_USED_FOR_ACCESS
        any = any || on;
        every = every && on;
    }
    *pfResult = all ? every : any;
    SetLastError(ERROR_SUCCESS);
    // TRUE only says that the check was made; whether the privileges are held is in *pfResult.
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState, DWORD,
                           PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength) {
    auto* token = LookupHandleAs<TokenObject>(TokenHandle);
    if (!token) return FailWith(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_ADJUST_PRIVILEGES)) return FailWith(ERROR_ACCESS_DENIED);
    // NewState may be null when everything is switched off, as it is not read on that path.
    if (!DisableAllPrivileges && (!NewState || NewState->PrivilegeCount > 1)) return FailWith(ERROR_INVALID_PARAMETER);
    // Held over both the reading of the old state and the change, so PreviousState matches what
    // was replaced.
    std::lock_guard lock(g_enabledMutex);
    if (PreviousState) PreviousState->PrivilegeCount = 0;
    if (ReturnLength) *ReturnLength = sizeof(TOKEN_PRIVILEGES);
    if (DisableAllPrivileges) {
        g_enabled.clear();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    bool allAssigned = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
        if (!IsKnown(entry.Luid)) {
            allAssigned = false;
            continue;
        }
        // Recorded before the change below, so the caller can pass PreviousState back as NewState
        // to undo it. If privilege 20 was off, Attributes is 0 and the second call erases 20
        // again. One slot is enough because the count is at most 1.
        if (PreviousState) {
            PreviousState->PrivilegeCount = 1;
            PreviousState->Privileges[0].Luid = entry.Luid;
            PreviousState->Privileges[0].Attributes = g_enabled.count(entry.Luid.LowPart) ? SE_PRIVILEGE_ENABLED : 0;
        }
        // An entry without the enabled bit switches its privilege off; erasing one that is already
        // off changes nothing.
        if (entry.Attributes & SE_PRIVILEGE_ENABLED) g_enabled.insert(entry.Luid.LowPart);
        else g_enabled.erase(entry.Luid.LowPart);
    }
    // Windows answers TRUE and tells of an unknown privilege through the last error.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
