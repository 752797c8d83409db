// The NTFS engine's progress pauses (20 ms a format or resize step, 100 ms a check stage) pace a
// progress bar. A test that watches no counters while the engine runs skips them for its scope;
// tests that stop a run at a counted step keep them, as the watcher needs that time.
#pragma once

#include <cstdint>

#include "fs/ntfs/NtfsEngine.h"

namespace testsupport {

class ProgressPausesSkipped {
public:
    ProgressPausesSkipped() { ntfs_set_progress_pause([](uint32_t) {}); }
    ~ProgressPausesSkipped() { ntfs_set_progress_pause(nullptr); }
    ProgressPausesSkipped(const ProgressPausesSkipped&) = delete;
    ProgressPausesSkipped& operator=(const ProgressPausesSkipped&) = delete;
};

}  // namespace testsupport
