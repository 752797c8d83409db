// The performance counter: the monotonic clock in nanoseconds, replaceable for tests.
#include <time.h>

#include <mutex>

#include "platform/win32/layer_internal.h"

namespace {
// Guards both hooks below, which installing threads write while querying threads copy them.
std::mutex g_mutex;
win32::PerformanceQuery g_counter, g_frequency;
}  // namespace

void win32::SetPerformanceCounter(PerformanceQuery counter, PerformanceQuery frequency) {
    std::lock_guard lock(g_mutex);
    g_counter = std::move(counter);
    g_frequency = std::move(frequency);
}

namespace {
// A replacement when one is installed, else the monotonic clock's answer.
BOOL Query(const win32::PerformanceQuery& replacement, LARGE_INTEGER* out, LONGLONG (*clock)()) {
    if (!out) return win32::layer::FailWith(ERROR_INVALID_PARAMETER);
    // The hook is copied under the lock and called after its release, so a slow hook holds up no
    // other thread and a hook may itself install another; the mutex is not recursive and would
    // deadlock otherwise.
    win32::PerformanceQuery hook;
    {
        std::lock_guard lock(g_mutex);
        hook = replacement;
    }
    if (hook) return hook(out);
    out->QuadPart = clock();
    return TRUE;
}

LONGLONG MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened first so that the product is computed in 64 bits: 2 s and 5 ns give
    // 2,000,000,005.
    return static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

LONGLONG NanosecondFrequency() { return 1000000000LL; }
}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    return Query(g_counter, lpPerformanceCount, &MonotonicNanoseconds);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) { return Query(g_frequency, lpFrequency, &NanosecondFrequency); }
