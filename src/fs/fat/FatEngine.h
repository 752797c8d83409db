// CFatEngine: the context a caller builds on its stack around each FAT operation. Its methods
// here are the checks the start-up disk scan runs on FAT partitions, which read and never write, and
// the label change of the partition operations.
#pragma once

#include <cstdint>
#include <string>

#include "fs/fat/FatLib.h"

// The parameter block of a create, passed by value in this order.
struct FatCreateParams {
    FatDevice** device;        // the caller's device record; its handle is set from `disk`
    HANDLE disk;
    int32_t clusterSizeCode;   // 1: automatic; else sectors per cluster (2..128)
    int64_t partitionOffset;   // bytes, for the label entry
    const char* label;         // empty: no label
    int64_t start;             // sectors of the region
    int64_t length;
    int64_t end;
    std::string fileSystem;    // "FAT32", "FAT16" or "FAT", any case
    int32_t reserved;          // not read
    uint64_t* stepCounter;     // set to the milestones
    uint64_t* overallCounter;  // advanced at the milestones
};

// The stop test of the resize driver, its core and its cluster copy: when a stop is requested,
// clears the stop and busy flags and answers true. The probe, when set, runs first (tests raise a
// stop at a chosen test through it).
bool fat_resize_stop_test();
void fat_set_resize_stop_probe(void (*probe)());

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
    // volume at the byte offset, and the label into its boot sector (FAT32: and the backup); an
    // empty label removes the entry and leaves "NO NAME" in the boot sector. 1 when written; 0
    // otherwise, the disk untouched unless a write failed.
    int SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label, int32_t sectorSize);
    // A new, empty FAT16 or FAT32 file system on the region (fat_create_volume); 1 or 0.
    int CreateFileSystem(FatCreateParams params);
    uint8_t CreateFileSystemFlag(FatCreateParams params);
    // 1 when the create would find a layout for the region, cluster size code and type; writes nothing.
    int CheckClusterSize(FatCreateParams params);
    // The system's question beep; its result.
    BOOL Beep();
};
