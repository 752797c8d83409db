// Threads and time: _beginthreadex over std::thread, waits with time-outs, exit codes, clocks.
// A worker that calls ExitProcess under a test's exit handler (which throws win32::ProcessExit)
// ends only itself, with the exit code as its own.
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// What a thread and its handle share; the handle may be closed while the thread runs.
struct ThreadState {
    // Guards the fields below once the thread is running.
    std::mutex mutex;
    // One condition variable announces three events: started, released and finished. Waiters for
    // different events can be blocked together, so each wait tests its own flag and each change
    // notifies all of them.
    std::condition_variable changed;
    bool started = false;     // the thread has recorded its id
    bool released = false;    // CREATE_SUSPENDED cleared (or never set)
    bool abandoned = false;   // the handle was closed before the thread was ever resumed
    bool finished = false;
    DWORD threadId = 0;
    DWORD exitCode = STILL_ACTIVE;
};

// The object behind a thread handle. The worker holds its own reference to the state and never
// touches this object, which may therefore be destroyed first.
struct ThreadObject : KernelObject {
    std::shared_ptr<ThreadState> state;
    std::thread thread;
    // Starts at 0 or 1 and is only lowered, by ResumeThread under the state's mutex.
    DWORD suspendCount = 0;

    ~ThreadObject() override {
        {
            std::lock_guard lock(state->mutex);
            if (!state->released) {
                // Never resumed: it must not run its routine, and must not wait forever either.
                state->abandoned = true;
                // released is what the worker waits for; abandoned, set under the same lock, tells
                // it to leave without calling its routine.
                state->released = true;
                state->changed.notify_all();
            }
        }
        // No thread is attached when std::thread failed to start in _beginthreadex.
        if (!thread.joinable()) return;
        bool finished;
        {
            std::lock_guard lock(state->mutex);
            finished = state->finished;
        }
        // Joining a finished thread waits only for its last few steps. A thread that closes its
        // own handle must not join itself, so it is detached.
        if (finished && thread.get_id() != std::this_thread::get_id()) thread.join();
        else thread.detach();  // still running: it ends on its own and frees the shared state
    }

    DWORD Wait(DWORD milliseconds) override { return WaitState(*state, milliseconds); }

    static DWORD WaitState(ThreadState& state, DWORD milliseconds) {
        std::unique_lock lock(state.mutex);
        // finished is never cleared, so once the thread has ended every later wait succeeds at
        // once, for any number of waiters.
        auto done = [&] { return state.finished; };
        if (milliseconds == INFINITE) {
            state.changed.wait(lock, done);
            return WAIT_OBJECT_0;
        }
        // A time-out of 0 polls: the flag is tested and the call returns without sleeping. The
        // predicate form also absorbs spurious wake-ups.
        return state.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done) ? WAIT_OBJECT_0
                                                                                          : WAIT_TIMEOUT;
    }
};

using StartRoutine = unsigned(__stdcall*)(void*);

// Runs on the new thread. The state is taken by value, which keeps it alive after the handle is
// closed.
void Trampoline(std::shared_ptr<ThreadState> state, StartRoutine start, void* argument) {
    {
        std::unique_lock lock(state->mutex);
        // The id is recorded before waiting for release, so the creator gets it for a suspended
        // thread as well.
        state->threadId = static_cast<DWORD>(::gettid());
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
        if (state->abandoned) {
            state->finished = true;
            state->exitCode = 0;
            state->changed.notify_all();
            return;
        }
    }
    // The lock is released by now: the routine may run for long, and waits, exit-code queries and
    // closing the handle all need the mutex.
    DWORD code;
    try {
        code = start(argument);
    } catch (const win32::ProcessExit& exit) {
        code = exit.code;  // ExitProcess under a test's exit handler ends only this thread
    }
    std::lock_guard lock(state->mutex);
    // The code and the flag change under one lock, so whoever sees finished also sees the final
    // exit code.
    state->exitCode = code;
    state->finished = true;
    state->changed.notify_all();
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

namespace {
std::mutex g_failStartsMutex;
DWORD g_failStartsError = 0;
int g_failStartsLeft = 0;

// True (with the error set) when a failure was asked for this start.
bool StartFailsOnRequest() {
    std::lock_guard lock(g_failStartsMutex);
    // Counts down one start per call: after a request for 2, the next two starts fail and the
    // third goes ahead.
    if (g_failStartsLeft <= 0) return false;
    --g_failStartsLeft;
    errno = EAGAIN;
    SetLastError(g_failStartsError);
    return true;
}
}  // namespace

// Replaces any earlier request instead of adding to it; a count of 0 ends the failures.
void win32::FailThreadStarts(DWORD error, int count) {
    std::lock_guard lock(g_failStartsMutex);
    g_failStartsError = error;
    g_failStartsLeft = count;
}

// Creates the state, starts the worker and waits until it has recorded its id, then registers the
// handle. Returns 0 with errno and the last error set on failure. The security and stack size
// arguments are ignored.
uintptr_t _beginthreadex(void*, unsigned, unsigned(__stdcall* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
    if (!start_address) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (StartFailsOnRequest()) return 0;
    auto object = std::make_unique<ThreadObject>();
    object->state = std::make_shared<ThreadState>();
    bool suspended = initflag & CREATE_SUSPENDED;
    // Set without the lock because the worker does not exist yet; it must be set before the thread
    // starts, as the worker waits on it.
    object->state->released = !suspended;
    object->suspendCount = suspended ? 1 : 0;
    try {
        object->thread = std::thread(Trampoline, object->state, start_address, arglist);
    } catch (const std::system_error&) {
        errno = EAGAIN;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    {
        std::unique_lock lock(object->state->mutex);
        // This waits only for the id, not for the routine, so it also ends for a suspended thread.
        object->state->changed.wait(lock, [&] { return object->state->started; });
        if (thrdaddr) *thrdaddr = object->state->threadId;
    }
    return reinterpret_cast<uintptr_t>(RegisterHandle(std::move(object)));
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    KernelObject* object = LookupHandle(hHandle);
    if (!object) return WAIT_FAILED;
    return object->Wait(dwMilliseconds);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto* thread = LookupHandleAs<ThreadObject>(hThread);
    if (!thread) return FailWith(ERROR_INVALID_HANDLE);
    if (!lpExitCode) return FailWith(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(thread->state->mutex);
    *lpExitCode = thread->state->finished ? thread->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Returns the count before the call: 1 for the call that lets a suspended thread go, 0 for one
// already running, and -1 for a bad handle.
DWORD ResumeThread(HANDLE hThread) {
    auto* thread = LookupHandleAs<ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(thread->state->mutex);
    DWORD previous = thread->suspendCount;
    if (thread->suspendCount > 0 && --thread->suspendCount == 0) {
        thread->state->released = true;
        thread->state->changed.notify_all();
    }
    return previous;
}

void Sleep(DWORD dwMilliseconds) {
    // Zero gives up the rest of the time slice without a timed wait.
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

ULONGLONG GetTickCount64() {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);  // milliseconds since the system started, like Windows
    // For example 5 s and 250000000 ns give 5250.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days; take differences in
// unsigned arithmetic.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace {
void FillSystemTime(LPSYSTEMTIME out, bool local) {
    if (!out) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts {};
    if (local) ::localtime_r(&now.tv_sec, &parts);
    else ::gmtime_r(&now.tv_sec, &parts);
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
    // months from 1.
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    // struct tm allows second 60 for a leap second; it is reported as 59 to stay in SYSTEMTIME's
    // range.
    out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(lpSystemTime, true); }
void GetSystemTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(lpSystemTime, false); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    unsigned id = 0;
    // Only the suspend flag is passed on; other creation flags are dropped.
    uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(dwStackSize), lpStartAddress, lpParameter,
                                      dwCreationFlags & CREATE_SUSPENDED, &id);
    // After a failed start the caller's id is set to 0.
    if (lpThreadId) *lpThreadId = thread ? id : 0;
    return reinterpret_cast<HANDLE>(thread);
}
