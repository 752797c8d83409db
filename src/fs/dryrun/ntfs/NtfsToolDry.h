// The write-free NTFS tool object: the engine's tool object whose sector-by-sector transfers run with
// the device layer write-free, so its writer answers one sector and touches nothing.
#pragma once

#include <cstdint>

#include "fs/dryrun/ntfs/NtfsVolumeToolDry.h"
#include "fs/ntfs/NtfsTool.h"

// Its write-free format, check and label come from CNtfsVolumeToolDry.
class CNtfsToolDry : public CNtfsVolumeToolDry {
public:
    uint32_t ReadRawBySectors(HANDLE disk, int64_t position, void* buffer, int64_t length);
    uint32_t WriteRawBySectors(HANDLE disk, int64_t position, const void* data, int64_t length);
    // The used-size measurement and the name conversion of the engine's tool object (NtfsToolDryResize.cpp).
    uint64_t ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength,
                                uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint64_t* fsSectors);
    int ConvertToUnicodeAlloc(const char* text, uint16_t** out);
};
