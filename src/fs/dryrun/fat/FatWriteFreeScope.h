// Holds the FAT device layer in write-free mode for a scope and puts back the mode it found, so a
// write-free entry called inside another keeps the mode on.
#pragma once

#include "fs/dryrun/DryRun.h"
#include "fs/fat/FatLib.h"

class FatWriteFreeScope {
public:
    FatWriteFreeScope() : wasOn_(fat_write_free()) { fat_set_write_free(true); }
    ~FatWriteFreeScope() { fat_set_write_free(wasOn_); }
    FatWriteFreeScope(const FatWriteFreeScope&) = delete;
    FatWriteFreeScope& operator=(const FatWriteFreeScope&) = delete;

private:
    bool wasOn_;
};

// Runs a FAT engine entry with the engine's device layer write-free.
inline constexpr WriteFreeCall<FatWriteFreeScope> FatWriteFree{};
