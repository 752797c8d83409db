// Small free helpers: a window's opacity, waiting for the two background workers, a number with
// thousands dots, and the current volume's facts with the drive-analysis status texts (parts 1 to
// 4 of the process-wide status window).
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"

// Sets the opacity of the top-level window of `window` (0 clear, 255 opaque). TRUE, also for null.
BOOL SetWindowAlpha(QWidget* window, BYTE alpha);

struct WorkerThreadState {
    std::atomic<int> busy{0};
    std::atomic<HANDLE> threads[2] = {nullptr, nullptr};
    std::atomic<int> results[2] = {0, 0};
};
extern WorkerThreadState g_workerThreads;

// Sleeps in 100 ms steps while the busy word is set, then waits for each thread handle that is set.
// TRUE when either result flag is set.
BOOL WaitForWorkerThreads();

// A minus sign, up to 19 digits and 6 dots and the terminating zero.
inline constexpr int kThousandsBufferSize = 27;
// The decimal text of `value` with a "." between groups of three digits, in `buffer`
// (kThousandsBufferSize bytes); returns `buffer`.
char* FormatWithThousandsDots(int64_t value, char* buffer);

struct CurrentVolumeRecord {
    BYTE drive = 2;  // 0 for A
    char fileSystem[16] = {};
    char label[32] = {};
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    uint64_t usedBytes = 0;
    uint64_t totalClusters = 0;
    uint64_t freeClusters = 0;
    std::vector<char> driveStrings;  // of the last scan
    std::vector<BYTE> driveTable;    // numbers of the drives present at the last scan, in order
    HANDLE device = nullptr;         // open only during a medium check
    char text1[256] = {};
    char text2[256] = {};
};
extern CurrentVolumeRecord g_currentVolume;

void ReadCurrentVolumeInfo();
void ResetVolumeStatusTexts();
// Reads every removable, remote, fixed and RAM drive with a medium in turn; the current drive
// number is kept. TRUE.
BOOL ScanLogicalDrives();
