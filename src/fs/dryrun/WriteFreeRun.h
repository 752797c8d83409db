// One write-free run across several entries, as a job that moves and then resizes makes one: while
// it lives the NTFS and FAT device layers stay write-free with one write overlay, so a later entry
// reads what an earlier one wrote. Entries called outside it are runs of their own.
#pragma once

#include "fs/dryrun/fat/FatWriteFreeScope.h"
#include "fs/dryrun/ntfs/WriteFreeScope.h"

class WriteFreeRun {
public:
    WriteFreeRun() = default;
    WriteFreeRun(const WriteFreeRun&) = delete;
    WriteFreeRun& operator=(const WriteFreeRun&) = delete;

private:
    WriteFreeScope ntfs_;
    FatWriteFreeScope fat_;
};
