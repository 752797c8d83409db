// Stand-in for the dynamic-disk builder until the LDM reader is linked: a weak definition that
// builds nothing, so a dynamic disk keeps an empty list (the volume pass then gives it one free
// node). The reader's own definition replaces it. Remove this file once the reader has landed.
#include "disk/DiskScan.h"

__attribute__((weak)) int BuildDynamicDiskPartitionList(int, int, uint32_t, uint64_t, PartitionNode*, LayoutSnapshot*) {
    return 0;
}
