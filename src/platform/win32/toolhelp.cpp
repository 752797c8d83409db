// Process snapshots: the running program is the only process listed. The Windows programs the
// stand-ins answer (mountvol, chkdsk, the mount program) finish before their start returns, so no
// snapshot ever holds one; opening another process for termination fails as for one that is gone.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

struct SnapshotObject : KernelObject {
    std::vector<PROCESSENTRY32> processes;
    size_t next = 0;
};

BOOL Copy(SnapshotObject* snapshot, PROCESSENTRY32* entry) {
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) return FailWith(ERROR_INVALID_PARAMETER);
    if (snapshot->next >= snapshot->processes.size()) return FailWith(ERROR_NO_MORE_FILES);
    *entry = snapshot->processes[snapshot->next++];
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    if (!(dwFlags & TH32CS_SNAPPROCESS)) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
    auto snapshot = std::make_unique<SnapshotObject>();
    PROCESSENTRY32 self{};
    self.dwSize = sizeof self;
    self.th32ProcessID = GetCurrentProcessId();
    self.th32ParentProcessID = static_cast<DWORD>(::getppid());
    self.cntThreads = 1;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    const char* name = std::strrchr(path, '\\');
    const char* file = name ? name + 1 : path;
    std::memcpy(self.szExeFile, file, std::min(std::strlen(file), sizeof self.szExeFile - 1));
    snapshot->processes.push_back(self);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(snapshot));
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
    auto* snapshot = LookupHandleAs<SnapshotObject>(hSnapshot);
    if (!snapshot) return FailWith(ERROR_INVALID_HANDLE);
    snapshot->next = 0;
    return Copy(snapshot, lppe);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
    auto* snapshot = LookupHandleAs<SnapshotObject>(hSnapshot);
    if (!snapshot) return FailWith(ERROR_INVALID_HANDLE);
    return Copy(snapshot, lppe);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD) {
    // This process is not to be ended through a handle, and no other one is listed.
    return FailWithNull(ERROR_INVALID_PARAMETER);
}

BOOL TerminateProcess(HANDLE hProcess, UINT) {
    return FailWith(hProcess == GetCurrentProcess() ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
}
