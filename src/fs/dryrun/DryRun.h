// State shared by the write-free twins of the file-system engines.
#pragma once

#include <atomic>
#include <cstdint>

// Set to 1 when a write-free resize ends and when a write-free move succeeds, cleared by a stop
// honoured in write-free mode. Nothing reads it; it is kept for callers that may look.
extern std::atomic<uint8_t> dry_run_finished;
