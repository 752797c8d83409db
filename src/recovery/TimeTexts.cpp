/*
 * Turns job progress into elapsed and remaining texts held in shared globals. RefreshScanTimeTexts
 * uses one clock reading for both, and the caller's rate carries over between calls, 0 meaning no
 * average yet.
 */
#include "recovery/TimeTexts.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/ProcessServices.h"

std::atomic<uint64_t> g_u64ScanStartSeconds{0};
SharedText g_strElapsed;
SharedText g_strRemaining;
SharedText g_strRemainingCaption;

namespace {

// Fields are not padded and hours do not wrap at 24: 3725 seconds gives "1:2:5".
std::string HoursMinutesSeconds(int64_t seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld:%lld:%lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds % 3600) / 60), static_cast<long long>((seconds % 3600) % 60));
    return text;
}

void ShowCalculating() {
    g_strRemainingCaption = std::string("Time Remaining: Calculating...");
    g_strRemaining = std::string("Calculating...");
}

}  // namespace

uint64_t JobClockSeconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

int FormatElapsedTime(int64_t startSeconds, int64_t nowSeconds) {
    g_strElapsed = HoursMinutesSeconds(nowSeconds - startSeconds);
    return 0;
}

int FormatRemainingTime(int64_t* rate, int64_t total, int64_t done, int64_t startSeconds, int64_t nowSeconds) {
    const int64_t elapsed = nowSeconds - startSeconds;
    if (elapsed == 0) return 0;
    if (*rate == 0) {
        // The first rate is stored only after more than 10 seconds and used from the next call on:
        // 110 units in 11 seconds store 10, then 120 of 1000 at 12 seconds leave 88 seconds,
        // "0:1:28".
        if (elapsed > 10) *rate = done / elapsed;
        ShowCalculating();
        return 0;
    }
    *rate = done / elapsed;
    // Whole-number division gives 0 while fewer units than seconds have passed, and the estimate
    // below would divide by it.
    if (*rate == 0) {
        ShowCalculating();
        return 0;
    }
    const int64_t remaining = (total - done) / *rate;
    if (remaining >= 0) {
        g_strRemaining = HoursMinutesSeconds(remaining);
    } else if (done >= total) {
        g_strRemainingCaption = std::string("Time Remaining: 0:0:2");
        g_strRemaining = std::string("0:0:2");
    } else {
        ShowCalculating();
    }
    return 0;
}

void RefreshScanTimeTexts(int64_t* rate) {
    const int64_t now = static_cast<int64_t>(JobClockSeconds());
    // The start must come from JobClockSeconds too, as steady clock readings compare only with
    // each other.
    const int64_t start = static_cast<int64_t>(g_u64ScanStartSeconds.load());
    FormatElapsedTime(start, now);
    FormatRemainingTime(rate, static_cast<int64_t>(g_u64ScanTotal.load()), static_cast<int64_t>(g_u64ScanDone.load()),
                        start, now);
}
