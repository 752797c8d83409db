// Threads in the fuzz build. The engines start a worker thread for each scan phase and read pools
// of several threads for each scan; under ASan a thread's start and end cost more than most
// inputs' whole run (its stack, allocator cache and sanitizer state are fresh memory each time),
// and threads make an input's coverage depend on timing. The fuzz targets therefore link two calls
// through the wrappers below (-Wl,--wrap, see CMakeLists.txt): a worker runs to its end in the
// thread that starts it, and a read pool runs each job in the thread that waits for it (a pool of
// 0 threads). The code run is the same; only where it runs differs. The regression replay in the
// normal build keeps the real threads.
#ifndef KORVALUNE_FUZZ_REPLAY

#include <cstdint>

#include "platform/win32/win32.h"

using StartRoutine = unsigned(__stdcall*)(void*);

extern "C" uintptr_t __real__Z14_beginthreadexPvjPFjS_ES_jPj(void* security, unsigned stackSize, StartRoutine start,
                                                            void* argument, unsigned flags, unsigned* threadId);

// The worker runs here and now; the caller gets a handle that is already signalled, which is all
// the engines do with it (wait, then close). A suspended start keeps the real thread.
extern "C" uintptr_t __wrap__Z14_beginthreadexPvjPFjS_ES_jPj(void* security, unsigned stackSize, StartRoutine start,
                                                            void* argument, unsigned flags, unsigned* threadId) {
    if (!start || (flags & CREATE_SUSPENDED))
        return __real__Z14_beginthreadexPvjPFjS_ES_jPj(security, stackSize, start, argument, flags, threadId);
    if (threadId) *threadId = GetCurrentThreadId();
    try {
        start(argument);
    } catch (const win32::ProcessExit&) {
        // As on a real worker: an exit under a test's exit handler ends only the worker.
    }
    return reinterpret_cast<uintptr_t>(CreateEventA(nullptr, TRUE, TRUE, nullptr));
}

// ReadPool::DefaultThreads(): no pool threads.
extern "C" int __wrap__ZN8ReadPool14DefaultThreadsEv() { return 0; }

#endif
