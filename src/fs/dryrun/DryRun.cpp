/*
 * Defines the process-wide completion flag, which starts at zero.
 */
#include "fs/dryrun/DryRun.h"

std::atomic<uint8_t> dry_run_finished{0};
