// The write-free FAT engine object: the engine's context object whose operations run with the device
// layer write-free. Its construction resets the engine's process-wide state (exception record, type
// records, the installed question handler) exactly as the engine object's does.
#pragma once

#include <cstdint>
#include <string>

#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/fat/FatEngine.h"

class CFatEngineDry : public CFatEngine {
public:
    bool CanOpen(FatDevice** device, HANDLE disk, int64_t start, int64_t length, int64_t end, int32_t bytesPerSector);
    int64_t CalcMinSizeFat32(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes, int64_t start,
                             int64_t length);
    int64_t CalcMinSizeFat16(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                             int64_t usedSectors, int64_t start, int64_t length);
    int64_t ReadFileSystemSize(HANDLE disk, int32_t diskNumber, int64_t byteOffset, int32_t bytesPerSector,
                               int64_t* fileSystemSize);
    int SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label, int32_t sectorSize);
    int CreateFileSystem(FatCreateParams params);
    bool TryCreateFileSystem(FatCreateParams params);
    // The engine's flag form of the create, here write-free like the create: 1 or 0.
    uint8_t CreateFileSystemFlag(FatCreateParams params);
    int CheckClusterSize(FatCreateParams params);

    // The create's sizing: code 1 searches with a stop test before each try, codes 2..128 take that many
    // sectors per cluster. 1 with the outputs set, 0 otherwise or on a stop.
    int CalcClusterSize(int64_t size, int32_t clusterSizeCode, int64_t alignment, FatType type,
                        int64_t rootDirSectors, int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                        int64_t sectorSize);
    // The check's sizing: the automatic search without stop tests.
    int CalcClusterSizeForCheck(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                                int64_t sectorSize);
    // Whether the layout for that cluster size is valid (cluster count and FAT sectors set).
    int CalcSizesForCreate(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                           int64_t clusterSectors, int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize);
    int CalcSizesForCheck(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                          int64_t clusterSectors, int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize);
    // FAT entries that fit in that many bytes; 0 for a type the engine does not build (FAT12).
    int64_t TableEntriesForBytes(FatType type, int64_t bytes);
    int AllocCreateBuffers(FatFileSystemDry* fs);
    // The next free cluster, recorded as the table's last allocated one; 0 when none is free.
    int64_t FindFreeCluster(FatTableDry* table);
    // The label entry of a newly created volume, read back through its boot sector at the offset.
    int SetLabelAfterCreate(HANDLE disk, int64_t offset, const std::string& fileSystem, const char* label,
                            int32_t sectorSize);
};
