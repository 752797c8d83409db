// Holds the NTFS device layer in write-free mode for a scope and puts back the mode it found, so a
// write-free entry called inside another keeps the mode on. A stop honoured in the scope clears
// dry_run_finished.
#pragma once

#include "fs/dryrun/DryRun.h"
#include "fs/ntfs/NtfsEngine.h"

class WriteFreeScope {
public:
    WriteFreeScope() : wasOn_(ntfs_write_free()), oldFlag_(ntfs_write_free_stop_flag()) {
        ntfs_set_write_free(true, &dry_run_finished);
    }
    ~WriteFreeScope() { ntfs_set_write_free(wasOn_, oldFlag_); }
    WriteFreeScope(const WriteFreeScope&) = delete;
    WriteFreeScope& operator=(const WriteFreeScope&) = delete;

private:
    bool wasOn_;
    std::atomic<uint8_t>* oldFlag_;
};

// Runs an NTFS engine entry with the engine's device layer write-free.
inline constexpr WriteFreeCall<WriteFreeScope> NtfsWriteFree{};
