// Stand-in declaration of the NTFS engine's tool object for the disk scan's checks, used only
// while the engine's own header is not in the tree. Remove with NtfsScanHook.cpp.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

class CNtfsTool {
public:
    CNtfsTool() = default;
    virtual ~CNtfsTool() = default;
    uint64_t ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength,
                                uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint64_t* fsSectors);
    bool TestMount(HANDLE disk, int64_t partitionLength, int64_t partitionLength2, uint64_t usedClusters,
                   uint32_t sectorsPerCluster, uint32_t bytesPerSector, int shrink, uint32_t* outMinimum,
                   int64_t* outSize, int* status, int64_t partitionOffset);
    int64_t GetMinimumSize(HANDLE disk, int64_t diskTotalSectors, int64_t partitionLength, int64_t newSize,
                           uint64_t usedClusters, uint32_t sectorsPerCluster, uint32_t bytesPerSector, int shrink,
                           uint32_t* outMinimum, int64_t* outSize, int* status, int64_t partitionOffset);
};
