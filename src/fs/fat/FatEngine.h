// CFatEngine: the context a caller builds on its stack around each FAT operation. Its methods
// here are the checks the start-up disk scan runs on FAT partitions, which read and never write, and
// the label change of the partition operations.
#pragma once

#include <cstdint>
#include <string>

#include "fs/fat/FatLib.h"

class CFatEngine {
public:
    // Resets the engine's process-wide state (exception record, type records).
    CFatEngine();
    virtual ~CFatEngine();

    // True when a FAT16 or FAT32 file system opens on the sectors start..start+length-1 of the
    // disk; stores the disk handle in *device.
    bool CanOpen(FatDevice** device, HANDLE disk, int64_t start, int64_t length, int64_t end, int32_t bytesPerSector);
    // Smallest size in sectors the FAT32 partition could be shrunk to, or 0.
    int64_t CalcMinSizeFat32(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes, int64_t start,
                             int64_t length);
    // Smallest size in sectors of a FAT16 partition, the length, or 0.
    int64_t CalcMinSizeFat16(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                             int64_t usedSectors, int64_t start, int64_t length);
    // Used sectors of the file system at the byte offset; *fileSystemSize gets its size in sectors.
    int64_t ReadFileSystemSize(HANDLE disk, int32_t diskNumber, int64_t byteOffset, int32_t bytesPerSector,
                               int64_t* fileSystemSize);
    // Writes the label entry into the root directory of the "FAT32", "FAT16" or "FAT" (any case)
    // volume at the byte offset. 1 when written; 0 otherwise, the disk untouched unless the write failed.
    int SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label, int32_t sectorSize);
    // The system's question beep; its result.
    BOOL Beep();
};
