// Stand-ins for the layer's thread, time and volume-information calls, used by the recovery engine
// until the layer's own implementations land. Every definition here is weak: the layer's real
// ones replace them at link time, and this file can then be deleted.
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/win32/layer_internal.h"

namespace {

// The worker writes exitCode first and finished second; readers look at exitCode only after they
// have seen finished as true. Keep that order, since exitCode itself is not atomic.
struct StopgapThread : win32::layer::KernelObject {
    std::thread thread;
    std::atomic<bool> finished{false};
    DWORD exitCode = STILL_ACTIVE;

    ~StopgapThread() override {
        // Destroying a std::thread that is still joinable would end the program through
        // std::terminate.
        if (thread.joinable()) thread.detach();
    }
    DWORD Wait(DWORD milliseconds) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!finished.load(std::memory_order_acquire)) {
            // INFINITE is tested first, so the deadline computed from it is never used. A wait of
            // 0 on a running thread returns WAIT_TIMEOUT without sleeping.
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A later wait on the same handle finds the thread already joined and skips this; a second
        // join would throw.
        if (thread.joinable()) thread.join();
        return WAIT_OBJECT_0;
    }
};

}  // namespace

__attribute__((weak)) uintptr_t _beginthreadex(void*, unsigned, unsigned(__stdcall* start)(void*), void* arg,
                                               unsigned, unsigned* threadId) {
    auto object = std::make_unique<StopgapThread>();
    // Taken before the move below, which leaves object empty; the worker needs the address to
    // report its end.
    StopgapThread* raw = object.get();
    HANDLE handle = win32::layer::RegisterHandle(std::move(object));
    raw->thread = std::thread([raw, start, arg] {
        DWORD code = 0;
        // An exception that leaves a thread's function calls std::terminate, so ProcessExit has to
        // be caught here.
        try {
            code = start(arg);
        } catch (const win32::ProcessExit& exit) {
            code = exit.code;  // an exit on a worker ends only the worker under a test's exit trap
        }
        raw->exitCode = code;
        // Pairs with the acquire loads in Wait and GetExitCodeThread: whoever sees true also sees
        // the exit code written above.
        raw->finished.store(true, std::memory_order_release);
    });
    if (threadId) *threadId = 0;
    return reinterpret_cast<uintptr_t>(handle);
}

__attribute__((weak)) DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto* object = win32::layer::LookupHandle(hHandle);
    if (!object) return WAIT_FAILED;
    // Wait is virtual, so this also serves other kernel objects, such as child processes.
    return object->Wait(dwMilliseconds);
}

__attribute__((weak)) BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto* thread = win32::layer::LookupHandleAs<StopgapThread>(hThread);
    if (!thread || !lpExitCode) return FALSE;
    *lpExitCode = thread->finished.load(std::memory_order_acquire) ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

__attribute__((weak)) void Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

__attribute__((weak)) void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    // One clock reading feeds both the seconds and the milliseconds, so the two cannot fall on
    // different sides of a second's change.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The C library counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    // Weekdays start with Sunday as 0 in both structures.
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds =
        static_cast<WORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}

// No mount manager yet: no drive letters exist.
__attribute__((weak)) UINT GetDriveTypeA(LPCSTR) { return DRIVE_NO_ROOT_DIR; }

// Fails without touching the outputs, in keeping with GetDriveTypeA, which reports no root for any
// path.
__attribute__((weak)) BOOL GetVolumeInformationA(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
}

__attribute__((weak)) BOOL GetDiskFreeSpaceExA(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
}

