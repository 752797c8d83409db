// The new layout the partition-recovery wizard proposes for a disk: the disk model's search list
// rebuilt from the found volumes the user ticked, the existing partitions they match and the free
// regions left between them. Finish queues this list; the review map draws it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One ticked row of the found-partition list.
struct RecoveryLayoutRow {
    std::string label;       // column 0
    std::string fileSystem;  // column 2
    uint64_t first = 0;      // column 3
    uint64_t last = 0;       // column 4
};

// Rebuilds the search list of `slot` from the ticked rows, in their order; `style` is the disk's
// partitioning style. -1 after "Invalid disk ID." for a negative slot, else 0.
int BuildRecoveryLayout(int slot, int style, const std::vector<RecoveryLayoutRow>& ticked);
