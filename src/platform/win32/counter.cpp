// The performance counter: the monotonic clock in nanoseconds, replaceable for tests.
#include <time.h>

#include <mutex>

#include "platform/win32/layer_internal.h"

namespace {
std::mutex g_mutex;
win32::PerformanceQuery g_counter, g_frequency;
}  // namespace

void win32::SetPerformanceCounter(PerformanceQuery counter, PerformanceQuery frequency) {
    std::lock_guard lock(g_mutex);
    g_counter = std::move(counter);
    g_frequency = std::move(frequency);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    win32::PerformanceQuery hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_counter;
    }
    if (hook) return hook(lpPerformanceCount);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    win32::PerformanceQuery hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_frequency;
    }
    if (hook) return hook(lpFrequency);
    lpFrequency->QuadPart = 1000000000LL;
    return TRUE;
}
