// Worker threads: exit codes, time-outs, suspended start, closing a running thread's handle, and
// ExitProcess on a worker under a test's exit trap.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Runs small worker routines through StartThread and checks what the starting thread sees of them:
// wait results, exit codes and two shared atomics. g_release holds WaitForRelease in its loop
// until a test sets it, and g_runs counts the entries into ReturnArgument. Both outlive a single
// test, so a test that relies on one resets it before starting its worker. The last test starts no
// worker and only reads the clocks.
std::atomic<bool> g_release{false};
std::atomic<int> g_runs{0};

unsigned __stdcall ReturnArgument(void* argument) {
    ++g_runs;
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
}

unsigned __stdcall WaitForRelease(void*) {
    while (!g_release) Sleep(1);
    return 7;
}

unsigned __stdcall ExitOnWorker(void*) {
    // ExitProcess does not return, so the routine needs no return value; 32 is the code the test
    // reads back from the thread.
    ExitProcess(32);
}

HANDLE StartThread(unsigned(__stdcall* routine)(void*), void* argument, unsigned flags = 0, unsigned* id = nullptr) {
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, routine, argument, flags, id));
}

}  // namespace

TEST(Threads, ExitCodeAndTimeOut) {
    g_release = false;
    unsigned id = 0;
    HANDLE worker = StartThread(WaitForRelease, nullptr, 0, &id);
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(worker, 50), WAIT_TIMEOUT);
    // The bound lies 5 ms below the wait, because the tick counter moves in coarser steps than the
    // wait.
    EXPECT_GE(GetTickCount64() - before, 45u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(worker, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    g_release = true;
    EXPECT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(worker, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(worker));
    // No handle is opened between the close and this wait, so the old value cannot have been given
    // to a new object.
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Threads, SuspendedUntilResumed) {
    g_runs = 0;
    HANDLE worker = StartThread(ReturnArgument, reinterpret_cast<void*>(uintptr_t{42}), CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(WaitForSingleObject(worker, 30), WAIT_TIMEOUT);
    EXPECT_EQ(g_runs.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 means this call let the
    // thread run.
    EXPECT_EQ(ResumeThread(worker), 1u);
    EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(worker);

    // A suspended thread whose handle is closed never runs its routine.
    g_runs = 0;
    worker = StartThread(ReturnArgument, nullptr, CREATE_SUSPENDED);
    CloseHandle(worker);
    Sleep(20);
    EXPECT_EQ(g_runs.load(), 0);
}

TEST(Threads, ClosingARunningThreadsHandleLetsItFinish) {
    g_release = false;
    HANDLE worker = StartThread(WaitForRelease, nullptr);
    ASSERT_TRUE(CloseHandle(worker));
    g_release = true;
    Sleep(20);  // the detached worker ends on its own; sanitizers watch for misuse
}

TEST(Threads, ExitProcessOnAWorkerEndsOnlyThatThread) {
    ScopedExitTrap trap;
    HANDLE worker = StartThread(ExitOnWorker, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(worker, &code));
    EXPECT_EQ(code, 32u);
    CloseHandle(worker);
}

TEST(Threads, Clocks) {
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_GE(utc.wYear, 2020);
    EXPECT_GE(utc.wMonth, 1);
    EXPECT_LE(utc.wMonth, 12);
    EXPECT_LE(utc.wDayOfWeek, 6);
    EXPECT_LE(local.wMilliseconds, 999);
    DWORD before = GetTickCount();
    Sleep(20);
    // The unsigned difference stays right even if the 32-bit counter wraps between the two
    // readings.
    EXPECT_GE(GetTickCount() - before, 19u);
}
