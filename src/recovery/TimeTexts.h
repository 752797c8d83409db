// Elapsed and remaining time texts of the running job, written by the workers and shown by the
// progress dialogs on their timers.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/SharedText.h"

extern std::atomic<uint64_t> g_u64ScanStartSeconds;
extern SharedText g_strElapsed;
extern SharedText g_strRemaining;
extern SharedText g_strRemainingCaption;

// The job clock in whole seconds. It is monotonic, so a job running across the end of a month or a
// clock change never shows a negative time.
uint64_t JobClockSeconds();

int FormatElapsedTime(int64_t startSeconds, int64_t nowSeconds);
// rate: the caller's average rate cache (units per second), 0 when its job starts.
int FormatRemainingTime(int64_t* rate, int64_t total, int64_t done, int64_t startSeconds, int64_t nowSeconds);
// Both texts of a scan now: elapsed since g_u64ScanStartSeconds, remaining from its progress
// (g_u64ScanDone of g_u64ScanTotal); rate as above.
void RefreshScanTimeTexts(int64_t* rate);
