// The FAT16/FAT32 engine's library: records and module functions in the C style of the file-system
// code the engine follows. Every disk transfer goes through the device layer (FatDevice.cpp).
// Results: 1 success, 0 failure, unless a declaration says otherwise. Failures write a message
// into the process error report (ReportEngineMessage).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

enum FatType : int32_t {
    FAT_TYPE_FAT12 = 0,
    FAT_TYPE_FAT16 = 1,
    FAT_TYPE_FAT32 = 2,
};

// ---- Device and regions (FatDevice.cpp, FatMemory.cpp) ------------------------------------------

// Filled and owned by the caller; the engine only stores the disk handle.
struct FatDevice {
    HANDLE diskHandle;
    char name[256];
    int32_t bytesPerSector;
    int64_t length;  // sectors on the disk
    int32_t heads;
    int32_t sectorsPerTrack;
};

// A stretch of sectors of one device: start..end inclusive, length = end - start + 1.
struct FatRegion {
    FatDevice* device;
    HANDLE diskHandle;
    int64_t start;
    int64_t length;
    int64_t end;
};

int fat_region_make(FatRegion* region, FatDevice* device, int64_t start, int64_t length);
int fat_region_set(FatRegion* region, int64_t start, int64_t length);
int fat_region_set_start(FatRegion* region, int64_t start);
int fat_region_set_end(FatRegion* region, int64_t end);
int fat_region_init(FatRegion* region, FatDevice* device, int64_t start, int64_t length);
FatRegion* fat_region_new(FatDevice* device, int64_t start, int64_t length);
FatRegion* fat_region_clone(const FatRegion* region);
void fat_region_free(FatRegion* region);
int fat_region_has_sector(const FatRegion* region, int64_t sector);
int fat_region_overlaps(const FatRegion* a, const FatRegion* b);
int fat_region_contains(const FatRegion* outer, const FatRegion* inner);
// The disk sector `sector` of `source` counted from `target`'s start; -1 when it is not on target.
int64_t fat_region_map_sector(const FatRegion* target, const FatRegion* source, int64_t sector);

int fat_read_sectors(const FatRegion* region, void* buffer, int64_t first, int64_t count);
// The same read, answering the bytes delivered (0 on failure); a short read leaves the rest untouched.
int64_t fat_read_sectors_counted(const FatRegion* region, void* buffer, int64_t first, int64_t count);
// Bytes written, 0 on failure.
int64_t fat_write_sectors(const FatRegion* region, const void* buffer, int64_t first, int64_t count);
// Bytes moved, 0 on failure.
int64_t fat_device_read(const FatDevice* device, void* buffer, int64_t sector, int64_t count, int64_t sectorSize);
int64_t fat_device_write(const FatDevice* device, const void* data, int64_t sector, int64_t count,
                         int64_t sectorSize);
int64_t fat_device_read_chunked(HANDLE disk, int64_t position, void* buffer, int64_t length, DWORD* windowsError,
                                int64_t chunkSize);
int64_t fat_device_write_chunked(HANDLE disk, int64_t position, const void* data, int64_t length,
                                 int64_t chunkSize);
int fat_sync(const FatRegion* region);
// Plain read of `length` bytes at a byte position of a disk handle, in whole sectors of
// `sectorSize`; what the disk does not deliver reads as zero. Bytes delivered.
int64_t fat_handle_read_bytes(HANDLE disk, int64_t position, void* buffer, int64_t length, int64_t sectorSize);

// ---- Memory helpers (FatMemory.cpp) ---------------------------------------------------------------
void* fat_zalloc(int64_t size);
int fat_realloc(void** block, int64_t size);
void fat_release_block(void* block);

// ---- Exceptions, timer, size text (FatException.cpp) -----------------------------------------------
enum FatExceptionType : int32_t {
    FAT_EXCEPTION_INFORMATION = 1,
    FAT_EXCEPTION_WARNING = 2,
    FAT_EXCEPTION_ERROR = 3,
    FAT_EXCEPTION_FATAL = 4,
    FAT_EXCEPTION_BUG = 5,
    FAT_EXCEPTION_NO_FEATURE = 6,
};
enum : int32_t {
    FAT_OPTION_UNHANDLED = 0,
    FAT_OPTION_OK = 8,
    FAT_OPTION_IGNORE = 32,
    FAT_OPTION_CANCEL = 64,
    FAT_OPTION_IGNORE_CANCEL = 96,
};
constexpr int kFatExceptionTextSize = 8192;

struct FatException {
    char* text;
    FatExceptionType type;
    int32_t options;
};

struct FatTimer;
using FatTimerCallback = void (*)(FatTimer* timer, uint32_t context);
struct FatTimer {
    float fraction;
    int32_t start;
    int32_t now;
    int32_t predictedEnd;
    std::string stateName;
    FatTimerCallback callback;
    uint32_t context;
};

// The file-system type records an opened file system points at.
struct FatFsType {
    FatFsType* next;
    const char* name;
};
extern FatFsType g_fatFsTypeFat16;
extern FatFsType g_fatFsTypeFat32;
extern FatFsType* g_fatRegisteredTypes;

int fat_throw_exception(FatExceptionType type, int32_t options, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void fat_quiet_begin();
void fat_quiet_end();
void fat_release_exception();
const FatException* fat_current_exception();
const char* fat_exception_type_name(FatExceptionType type);
void fat_reset_engine_state(const char* errorTypeName);
void fat_timer_update(FatTimer* timer, float fraction);
void fat_timer_touch(FatTimer* timer);
void fat_timer_set_state(FatTimer* timer, const char* stateName);
int fat_format_size_text(double bytes, std::string* text);

// ---- FAT table (FatTable.cpp) -----------------------------------------------------------------------
struct FatTable {
    uint8_t* entries;
    int64_t capacity;
    int32_t byteSize;
    FatType type;
    int64_t clusterCount;
    int64_t freeCount;
    int64_t badCount;
    int64_t lastAllocated;
};

struct FatFileSystem;

int fat_entry_width(FatType type);
FatTable* fat_table_create(FatType type, int64_t entryCount, int64_t sectorSize);
void fat_table_release(FatTable* table);
void fat_table_reset(FatTable* table);
int fat_table_use_cluster_count(FatTable* table, int64_t clusterCount);
int fat_table_recount(FatTable* table);
int fat_table_load(FatTable* table, FatFileSystem* fs, int copy, int64_t bytesPerSector);
int fat_load_first_fat(FatFileSystem* fs, int64_t bytesPerSector);
int fat_table_equal(const FatTable* a, const FatTable* b);
int fat_compare_copies(FatFileSystem* fs, int64_t bytesPerSector);
// The entry of a cluster, zero-extended; -1 (with a message) for a cluster outside the table.
int64_t fat_table_get(const FatTable* table, int64_t cluster);
int fat_table_set(FatTable* table, int64_t cluster, int64_t value);
int64_t fat_table_alloc_cluster(FatTable* table);
int fat_table_mark_free(FatTable* table, int64_t cluster);
int fat_table_mark_end(FatTable* table, int64_t cluster);
int fat_table_mark_bad(FatTable* table, int64_t cluster);

int fat_entry_is_free(const FatTable* table, int64_t value);
int fat_entry_is_bad(const FatTable* table, int64_t value);
int fat_entry_is_end(const FatTable* table, int64_t value);
int fat_entry_is_link(const FatTable* table, int64_t value);
int fat_entry_in_use(const FatTable* table, int64_t value);
int fat_entry_is_unusable(const FatTable* table, int64_t value);
// Cluster forms: read the entry first; a cluster outside the table is none of these.
int fat_cluster_is_free(const FatTable* table, int64_t cluster);
int fat_cluster_is_bad(const FatTable* table, int64_t cluster);
int fat_cluster_in_use(const FatTable* table, int64_t cluster);
int fat_cluster_is_unusable(const FatTable* table, int64_t cluster);

// ---- Opened file system (FatBoot.cpp) --------------------------------------------------------------
constexpr int64_t kFatTransferBufferSectors = 1024;

struct FatVolume {
    uint8_t bootSector[512];
    uint8_t infoSector[512];
    int32_t logicalSectorFactor;
    int64_t sectorCount;
    int32_t sectorsPerTrack;
    int32_t heads;
    int32_t clusterSize;
    int64_t clusterSectors;
    int64_t clusterCount;
    int32_t dirEntriesPerCluster;
    FatType type;
    int32_t fatCount;
    int64_t fatSectors;
    uint32_t serialNumber;
    int64_t infoSectorNumber;
    int64_t fatOffset;
    int64_t rootDirOffset;
    int64_t clusterOffset;
    int64_t backupBootSector;
    int64_t rootCluster;
    int32_t rootEntryCount;
    int64_t rootDirSectors;
    int64_t totalDirClusters;
    FatTable* fat;
    uint16_t* usageMap;
    int64_t bufferSectors;
    uint8_t* buffer;
    int64_t fragmentSize;
    int64_t fragmentSectors;
    int64_t fragmentCount;
    int64_t fragmentsPerBuffer;
    int64_t fragmentsPerCluster;
};

struct FatFileSystem {
    const FatFsType* type;
    FatRegion* region;
    int32_t checked;
    FatVolume* volume;
};

FatFileSystem* fat_fs_alloc(const FatRegion* region);
void fat_fs_free(FatFileSystem* fs);

int fat_read_boot_sector(uint8_t* bootSector, const FatRegion* region);
int fat_parse_boot_sector(const uint8_t* bootSector, FatFileSystem* fs);
FatType fat_detect_type(const uint8_t* bootSector, const FatRegion* region, int64_t deviceBytesPerSector);
int fat_read_info_sector(uint8_t* infoSector, FatFileSystem* fs);
int fat_set_boot_code(uint8_t* bootSector);
FatRegion* fat_detect(const FatRegion* region, FatType* type);
FatRegion* fat_detect_fat16(const FatRegion* region);
FatRegion* fat_detect_fat32(const FatRegion* region);
FatRegion* fat_detect_by_name(const FatFsType* type, const FatRegion* region);
int fat_erase_signatures(const FatRegion* region);
int fat_erase_any_signature(const FatRegion* region);
int fat_erase_signatures_outside(const FatRegion* clear, const FatRegion* keep);
FatFileSystem* fat_load_volume(FatRegion* region);
FatFileSystem* fat_open_volume(const FatRegion* region);
int fat_close_volume(FatFileSystem* fs);

// ---- Cluster sizing (FatSizing.cpp) ------------------------------------------------------------------
int64_t fat_cluster_min_sectors(FatType type);
int64_t fat_cluster_max_sectors(FatType type);
int64_t fat_cluster_first_sectors(FatType type, int64_t size);
int64_t fat_cluster_count_max(FatType type);
int64_t fat_cluster_count_min(FatType type);
int64_t fat_reserved_min_sectors(FatType type);
int64_t fat_entries_per_sector(FatType type, int64_t sectorSize);
int64_t fat_div_round_up(int64_t a, int64_t b);
int64_t fat_smallest_power_of_two(int64_t n);
int64_t fat_mod_or_divisor(int64_t a, int64_t b);

int fat_layout_for_cluster_size(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                int64_t clusterSectors, int64_t sectorSize, int64_t* clusterCount,
                                int64_t* fatSectors);
int fat_layout_shrinking_clusters(const FatRegion* region, int64_t alignment, FatType type, int64_t rootDirSectors,
                                  int64_t firstClusterSectors, int64_t* clusterSectors, int64_t* clusterCount,
                                  int64_t* fatSectors, int64_t sectorSize);
int fat_choose_cluster_size(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                            int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                            int64_t bytesPerSector);
int fat_match_layout_size(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount);
int64_t fat_find_size_for_layout(int64_t size, FatType type, int64_t wantedClusterSectors,
                                 int64_t wantedClusterCount);
int64_t fat_alignment_sectors(const FatFileSystem* newFs, const FatFileSystem* oldFs);
FatFileSystem* fat_create_auto(const FatRegion* region, FatType type);
FatFileSystem* fat_create_fat16_auto(const FatRegion* region);
FatFileSystem* fat_create_fat32_auto(const FatRegion* region);
int64_t fat_root_area_zero(FatFileSystem* fs, int64_t bytesPerSector);
int fat_alloc_transfer_buffer(FatFileSystem* fs);

// ---- Writers (FatWrite.cpp) ------------------------------------------------------------------------
int fat_write_fats(const FatTable* table, FatFileSystem* fs, int64_t bytesPerSector);
int fat_write_fat_copy(const FatTable* table, FatFileSystem* fs, int copy, int64_t bytesPerSector);
int fat_fill_boot_sector(FatVolume* volume, const FatFileSystem* fs);
int fat_write_boot_sector(const uint8_t* bootSector, const FatFileSystem* fs);
int fat_fill_info_sector(uint8_t* infoSector, FatFileSystem* fs);
int fat_write_info_sector(const uint8_t* infoSector, const FatFileSystem* fs);

// ---- Disk-scan minimum-size search (FatEngine.cpp) ---------------------------------------------------
int64_t fat_min_size_data_room(int64_t clusterSectors, int64_t clusterCount, int64_t oldFatSectors,
                               int64_t newFatSectors);
int fat_min_size_fits(FatDevice* device, int64_t start, int64_t size, int64_t oldClusterSectors,
                      int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData, int64_t bytesPerSector);
int64_t fat_min_size_search(FatDevice* device, int64_t start, int64_t length, int64_t oldClusterSectors,
                            int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData,
                            int64_t bytesPerSector);
