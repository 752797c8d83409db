// Every method runs the engine object's method, or the engine operation of the same role, with the
// device layer write-free.
#include "fs/dryrun/fat/FatEngineDry.h"

#include <utility>

#include "fs/dryrun/fat/FatWriteFreeScope.h"

// The scope in each method is a named local declared before the engine call, so it dies only after
// the result is formed. Left unnamed, it would be a temporary that ends with its own statement,
// and the call would run outside it.
bool CFatEngineDry::CanOpen(FatDevice** device, HANDLE disk, int64_t start, int64_t length, int64_t end,
                            int32_t bytesPerSector) {
    FatWriteFreeScope scope;
    // The CFatEngine:: qualifier selects the base class's method. Without it the name would
    // resolve to this same method, which would call itself without end.
    return CFatEngine::CanOpen(device, disk, start, length, end, bytesPerSector);
}

int64_t CFatEngineDry::CalcMinSizeFat32(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                                        int64_t start, int64_t length) {
    FatWriteFreeScope scope;
    return CFatEngine::CalcMinSizeFat32(device, disk, byteOffset, usedBytes, start, length);
}

int64_t CFatEngineDry::CalcMinSizeFat16(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                                        int64_t usedSectors, int64_t start, int64_t length) {
    FatWriteFreeScope scope;
    return CFatEngine::CalcMinSizeFat16(device, disk, byteOffset, usedBytes, usedSectors, start, length);
}

int64_t CFatEngineDry::ReadFileSystemSize(HANDLE disk, int32_t diskNumber, int64_t byteOffset, int32_t bytesPerSector,
                                          int64_t* fileSystemSize) {
    FatWriteFreeScope scope;
    return CFatEngine::ReadFileSystemSize(disk, diskNumber, byteOffset, bytesPerSector, fileSystemSize);
}

// The file system name is taken by value and moved on, so the caller's string is left alone and
// must not be read here after the call.
int CFatEngineDry::SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label,
                                  int32_t sectorSize) {
    FatWriteFreeScope scope;
    return CFatEngine::SetVolumeLabel(disk, offset, std::move(fileSystem), label, sectorSize);
}

int CFatEngineDry::CreateFileSystem(FatCreateParams params) {
    FatWriteFreeScope scope;
    return CFatEngine::CreateFileSystem(std::move(params));
}

// Opens no scope of its own because the unqualified call reaches this class's CreateFileSystem,
// which does. Any nonzero result counts as true, a negative one included.
bool CFatEngineDry::TryCreateFileSystem(FatCreateParams params) { return CreateFileSystem(std::move(params)) != 0; }

uint8_t CFatEngineDry::CreateFileSystemFlag(FatCreateParams params) {
    return CreateFileSystem(std::move(params)) ? 1 : 0;
}

int CFatEngineDry::CheckClusterSize(FatCreateParams params) {
    FatWriteFreeScope scope;
    return CFatEngine::CheckClusterSize(std::move(params));
}

int CFatEngineDry::CalcClusterSize(int64_t size, int32_t clusterSizeCode, int64_t alignment, FatType type,
                                   int64_t rootDirSectors, int64_t* clusterSectors, int64_t* clusterCount,
                                   int64_t* fatSectors, int64_t sectorSize) {
    // The engine's stop flag ends in a local that is dropped, so the return value alone does not
    // tell a stopped search from one that found no layout.
    FatWriteFreeScope scope;
    bool stopped = false;
    return fat_size_for_create(size, clusterSizeCode, alignment, type, rootDirSectors, clusterSectors, clusterCount,
                               fatSectors, sectorSize, &stopped);
}

int CFatEngineDry::CalcClusterSizeForCheck(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                           int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                                           int64_t sectorSize) {
    FatWriteFreeScope scope;
    return fat_choose_cluster_size(size, alignment, type, rootDirSectors, clusterSectors, clusterCount, fatSectors,
                                   sectorSize);
}

// Needs no scope here, since the layout twin opens one. The sector size comes last in this
// signature but goes before the two outputs in the call, so keep that reordering when either list
// changes.
int CFatEngineDry::CalcSizesForCreate(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                      int64_t clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                                      int64_t sectorSize) {
    return fat_compute_resize_layout_dry(size, alignment, type, rootDirSectors, clusterSectors, sectorSize,
                                         clusterCount, fatSectors);
}

// Makes the same call as CalcSizesForCreate, so create and check agree on whether a given cluster
// size is valid.
int CFatEngineDry::CalcSizesForCheck(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                     int64_t clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                                     int64_t sectorSize) {
    return fat_compute_resize_layout_dry(size, alignment, type, rootDirSectors, clusterSectors, sectorSize,
                                         clusterCount, fatSectors);
}

// The byte count goes in where the engine expects a sector size: 512 bytes hold 256 two-byte FAT16
// entries or 128 four-byte FAT32 entries.
int64_t CFatEngineDry::TableEntriesForBytes(FatType type, int64_t bytes) {
    FatWriteFreeScope scope;
    return fat_entries_per_sector(type, bytes);
}

int CFatEngineDry::AllocCreateBuffers(FatFileSystemDry* fs) {
    FatWriteFreeScope scope;
    return fat_alloc_transfer_buffer(fs);
}

// Changes the table in memory as well as searching it, so two calls in a row are not expected to
// give the same cluster.
int64_t CFatEngineDry::FindFreeCluster(FatTableDry* table) { return fat_table_alloc_cluster_dry(table); }

int CFatEngineDry::SetLabelAfterCreate(HANDLE disk, int64_t offset, const std::string& fileSystem, const char* label,
                                       int32_t sectorSize) {
    FatWriteFreeScope scope;
    return fat_write_new_label(disk, offset, fileSystem, label, sectorSize);
}
