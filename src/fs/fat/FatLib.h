// The FAT16/FAT32 engine's library: records and module functions in the C style of the file-system
// code the engine follows. Every disk transfer goes through the device layer (FatDevice.cpp).
// Results: 1 success, 0 failure, unless a declaration says otherwise. Failures write a message
// into the process error report (ReportEngineMessage).
#pragma once

#include <atomic>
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

// Whether a disk handle can be used: neither null nor INVALID_HANDLE_VALUE.
inline bool fat_usable_handle(HANDLE disk) { return disk != nullptr && disk != INVALID_HANDLE_VALUE; }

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
// Write-free mode of this thread: every write is checked like a real one, answered as fully
// written and kept in the thread's write overlay instead of reaching the disk; reads take the disk's
// bytes with the overlay's laid over them, so they see what the run wrote. The overlay lives while
// the mode is held on and is dropped when it goes off. The write-free entries in src/fs/dryrun/fat
// run with it on.
void fat_set_write_free(bool on);
bool fat_write_free();
// Write calls of the device layer that reached a disk handle since the process started.
uint64_t fat_disk_write_count();
// Plain read of `length` bytes at a byte position of a disk handle, in whole sectors of
// `sectorSize`; what the disk does not deliver reads as zero. Bytes delivered.
int64_t fat_handle_read_bytes(HANDLE disk, int64_t position, void* buffer, int64_t length, int64_t sectorSize);

// ---- Memory helpers (FatMemory.cpp) ---------------------------------------------------------------
void* fat_zalloc(int64_t size);
int fat_realloc(void** block, int64_t size);
void fat_release_block(void* block);
// The same for a buffer that reads and writes land in: page-aligned, given back with fat_release_buffer.
uint8_t* fat_zalloc_buffer(int64_t size);
void fat_release_buffer(uint8_t* block);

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
    FAT_OPTION_YES = 2,
    FAT_OPTION_NO = 4,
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
// Answers an exception with one of its options (or FAT_OPTION_UNHANDLED).
using FatExceptionHandler = int (*)(const FatException* exception);
// Installs a handler in place of the engine's default one (null: the default again); returns the
// one it replaces. Every CFatEngine construction puts the default back.
FatExceptionHandler fat_set_exception_handler(FatExceptionHandler handler);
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

// While held, the table's counts run to their end and leave a stop request for the caller: a
// resize that has begun writing must not stop halfway.
void fat_hold_stops();
void fat_release_stops();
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
    uint32_t* usageMap;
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

// The sector size of the file system's device; 0 without one.
inline int64_t fat_fs_device_sector_size(const FatFileSystem* fs) {
    return fs && fs->region && fs->region->device ? fs->region->device->bytesPerSector : 0;
}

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
// The automatic cluster-size search of a new layout; fat_choose_cluster_size is the same search.
int fat_size_auto(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors, int64_t* clusterSectors,
                  int64_t* clusterCount, int64_t* fatSectors, int64_t bytesPerSector);
// Code 1: the automatic search with a stop test before each try (*stopped tells a stop from no
// fit); codes 2..128 (a power of two): that many sectors per cluster.
int fat_size_for_create(int64_t size, int32_t clusterSizeCode, int64_t alignment, FatType type, int64_t rootDirSectors,
                        int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize,
                        bool* stopped);
int fat_match_layout_size(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount);
int64_t fat_find_size_for_layout(int64_t size, FatType type, int64_t wantedClusterSectors,
                                 int64_t wantedClusterCount);
int64_t fat_alignment_sectors(const FatFileSystem* newFs, const FatFileSystem* oldFs);
FatFileSystem* fat_create_auto(const FatRegion* region, FatType type);
FatFileSystem* fat_create_fat16_auto(const FatRegion* region);
FatFileSystem* fat_create_fat32_auto(const FatRegion* region);
// A new, empty FAT16 ("FAT16", "FAT") or FAT32 ("FAT32") file system, any case, on the region with
// the cluster size code (1: automatic; else sectors per cluster) and, when not empty, the label.
// The counters (either may be null) reach the milestones 15, 20, 22, 25, 26 and 30. `reserved` is
// not read. 1 on success; 0 on failure or stop.
int fat_create_volume(const FatRegion* region, int64_t partitionOffset, int32_t clusterSizeCode, const char* label,
                      std::string name, int32_t reserved, uint64_t* stepCounter, uint64_t* overallCounter);
// Whether fat_create_volume would find a layout; writes nothing.
int fat_check_create_size(const FatRegion* region, int32_t clusterSizeCode, std::string name);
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

// ---- Volume label and consistency check (FatLabel.cpp, FatCheck.cpp) --------------------------------
// The label entry in the root directory of the volume at the byte offset and the boot sector's
// label field (FAT32: and the backup's); 1 when written.
int fat32_set_label(HANDLE disk, int64_t offset, const char* label, int sectorSize);
int fat16_set_label(HANDLE disk, int64_t offset, const char* label, int sectorSize);
// The label entry of a newly created "FAT32", "FAT16" or "FAT" volume at the byte offset.
int fat_write_new_label(HANDLE disk, int64_t offset, const std::string& name, const char* label, int sectorSize);
// Whether the file system has the layout the engine would choose, a FAT32 free count matching the
// FAT and equal FAT copies. Releases fs in every case; `unused` is not read.
int fat_check_volume(FatFileSystem* fs, uint32_t unused, FatRegion region);

// ---- Directory walks and cluster access (FatDir.cpp) --------------------------------------------------
constexpr int kFatPathBufferSize = 4096;

struct FatDirWalk {
    FatFileSystem* fs;
    char* path;
    int32_t fixedRoot;
    int32_t dirty;
    int32_t atEnd;
    uint8_t* buffer;
    int32_t index;
    int64_t cluster;
    int64_t nextCluster;
    uint32_t bufferSize;
    // A fixed root held in the caller's memory: flushing writes nothing and the buffer is the caller's.
    int32_t inMemory;
};

int fat_dirent_is_blank(const uint8_t* entry);
int fat_dirent_in_use(const uint8_t* entry);
// Files and folders are told apart by their attribute bits alone: a file without an extension or
// with attribute 0 is a file, a folder with an extension a folder.
int fat_dirent_is_file(const uint8_t* entry);
int fat_dirent_is_subdir(const uint8_t* entry);
int fat_dirent_owns_chain(const FatFileSystem* fs, const uint8_t* entry);
int64_t fat_dirent_start_cluster(const uint8_t* entry, FatType type);
void fat_dirent_set_start_cluster(uint8_t* entry, FatType type, int64_t cluster);
void fat_dirent_short_name(const uint8_t* entry, char* out);  // out holds at least 13 bytes

FatDirWalk* fat_dir_walk_open(FatFileSystem* fs, int64_t firstCluster, const char* path, int64_t bytesPerSector);
FatDirWalk* fat_dir_walk_open_child(FatDirWalk* parent, const uint8_t* entry, int64_t bytesPerSector);
uint8_t* fat_dir_walk_next(FatDirWalk* walk);
int fat_dir_walk_advance(FatDirWalk* walk);
void fat_dir_walk_touch(FatDirWalk* walk);
int fat_dir_walk_flush(FatDirWalk* walk);
int fat_dir_walk_close(FatDirWalk* walk);
// Frees a walk without writing it back (after a failure).
void fat_dir_walk_discard(FatDirWalk* walk);
// A walk over a FAT16 root area held in memory (rootDirSectors x bytes per sector bytes at `area`).
FatDirWalk* fat_dir_walk_open_memory(FatFileSystem* fs, uint8_t* area, int64_t bytesPerSector);

int64_t fat_cluster_first_sector(const FatFileSystem* fs, int64_t cluster);
int fat_load_clusters(FatFileSystem* fs, void* buffer, int64_t first, int64_t count);
int fat_store_clusters(FatFileSystem* fs, const void* buffer, int64_t first, int64_t count);
int fat_load_cluster(FatFileSystem* fs, void* buffer, int64_t cluster);
int fat_store_cluster(FatFileSystem* fs, const void* buffer, int64_t cluster);
int fat_write_cluster_synced(FatFileSystem* fs, const void* buffer, int64_t cluster);
int fat_zero_cluster(FatFileSystem* fs, int64_t cluster);
int64_t fat_alloc_readable_cluster(FatTable* table, FatFileSystem* fs);

// ---- Usage map, chain checks, pre-resize check (FatUsage.cpp) ---------------------------------------
enum FatUsage : uint32_t {
    FAT_USAGE_UNUSED = 0,
    FAT_USAGE_FILE = 1,
    FAT_USAGE_DIRECTORY = 2,
    FAT_USAGE_BAD = 3,
};

FatFileSystem* fat_load_volume_with_usage(FatRegion* region);
FatFileSystem* fat_open_with_usage(const FatRegion* region);
int fat_make_work_buffers(FatFileSystem* fs, int64_t bytesPerSector);
void fat_drop_work_buffers(FatFileSystem* fs);
int fat_collect_usage(FatFileSystem* fs, int64_t bytesPerSector);
int fat_verify_for_resize(FatFileSystem* fs, FatTimer* timer, int64_t bytesPerSector);
int fat_cluster_usage(const FatFileSystem* fs, int64_t cluster);
int64_t fat_cluster_used_sectors(const FatFileSystem* fs, int64_t cluster);

// ---- Resize (FatResize.cpp, FatCopy.cpp, FatDirRewrite.cpp) --------------------------------------------
struct FatAlignment {
    int64_t offset;
    int64_t grain;
};

struct FatConstraint {
    FatAlignment* startAlign;
    FatAlignment* endAlign;
    FatRegion* startRange;
    FatRegion* endRange;
    int64_t minSize;
    int64_t maxSize;
};

constexpr int kFatNewRootListSize = 33;

struct FatResizeContext {
    FatFileSystem* oldFs;
    FatFileSystem* newFs;
    int64_t fragmentSectors;
    int32_t startMovesBack;
    int32_t startDelta;
    int32_t bufferOffset;
    int32_t bufferFragments;
    int32_t* bufferMap;
    int32_t fragmentsCopied;
    int32_t* fragmentMap;
    int64_t newRootList[kFatNewRootListSize];
    // FAT32 to FAT32: the old reserved sectors 1 .. n - 1, read before anything is written.
    uint8_t* reservedCopy;
    int64_t reservedCopySectors;
    // A new FAT16's root area, built in memory and written after the new FATs: it may lie over
    // the old FATs, which must stay whole until then.
    uint8_t* newRootArea;
    // FAT32 to FAT16: the user chose to drop the root entries the new root area cannot hold.
    int32_t dropRootOverflow;
};

int fat_alignment_init(FatAlignment* alignment, int64_t offset, int64_t grain);
FatAlignment* fat_alignment_new(int64_t offset, int64_t grain);
FatAlignment* fat_alignment_clone(const FatAlignment* alignment);
void fat_alignment_free(FatAlignment* alignment);
int fat_constraint_init(FatConstraint* constraint, const FatAlignment* startAlign, const FatAlignment* endAlign,
                        const FatRegion* startRange, const FatRegion* endRange, int64_t minSize, int64_t maxSize);
void fat_constraint_clear(FatConstraint* constraint);
void fat_constraint_free(FatConstraint* constraint);
FatConstraint* fat_create_constraint_fat16(const FatDevice* device);
FatConstraint* fat_create_constraint_fat32(const FatDevice* device);
FatConstraint* fat_resize_constraint(const FatFileSystem* fs);
FatConstraint* fat_get_resize_constraint(const FatFileSystem* fs);
int64_t fat_resize_min_size(const FatFileSystem* fs, int64_t wantedDataSectors);
void fat_region_from_span(FatRegion* region, FatDevice* device, int64_t start, int64_t end);

FatResizeContext* fat_resize_context_new(FatFileSystem* newFs, FatFileSystem* oldFs);
void fat_resize_context_discard(FatResizeContext* context);
int fat_set_fragment_geometry(FatFileSystem* fs, int64_t fragmentSectors, int64_t bytesPerSector);
int fat_calc_start_delta(FatResizeContext* context);
int64_t fat_cluster_of_fragment(const FatFileSystem* fs, int64_t fragment);
int64_t fat_sector_of_fragment(const FatFileSystem* fs, int64_t fragment);
int64_t fat_fragment_of_cluster(const FatFileSystem* fs, int64_t cluster);
int64_t fat_cluster_of_sector(const FatFileSystem* fs, int64_t sector);
int fat_sector_in_clusters(const FatFileSystem* fs, int64_t sector);
int64_t fat_map_static_fragment(const FatResizeContext* context, int64_t oldFragment);
int fat_fragment_flag(const FatFileSystem* fs, int64_t fragment);
int fat_seed_new_fat(FatResizeContext* context);
int fat_load_fragments(FatFileSystem* fs, void* buffer, int64_t first, int64_t count);
int fat_store_fragments(FatFileSystem* fs, const void* data, int64_t first, int64_t count);

int fat_check_free_space(const FatFileSystem* oldFs, const FatRegion* newRegion, int64_t newClusterSectors,
                         int64_t newClusterCount);
int fat_choose_type(const FatFileSystem* oldFs, const FatRegion* newRegion, FatType* type);
int fat_ask_convert_type(const FatFileSystem* oldFs, int fat16Fits, int fat32Fits, FatType* type);
FatResizeContext* fat_prepare_resize(FatFileSystem* oldFs, const FatRegion* newRegion);

// The cluster copy; *wroteAny tells whether a sector was written before a failure.
int fat_copy_clusters(FatResizeContext* context, int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                      std::atomic<uint64_t>* overallDone, FatTimer* timer, int* wroteAny);
int fat_needs_copy(const FatResizeContext* context, int64_t oldFragment);
int64_t fat_count_fragments_to_copy(const FatResizeContext* context);
void fat_timer_reset(FatTimer* timer);

int fat_alloc_fat32_root(FatResizeContext* context);
// Asks whether to drop the root entries that do not fit a new root area (Ignore drops them).
int fat_ask_root_overflow();
// FAT32 to FAT16, before anything is written: whether the old root's entries fit the new root
// area, or the user chose to drop the rest.
int fat_check_root_room(FatResizeContext* context, int64_t bytesPerSector);
int fat_rebuild_directories(FatResizeContext* context, int64_t bytesPerSector);
// Writes the new FAT16 root area built by fat_rebuild_directories (nothing for a FAT32).
int fat_write_new_root_area(FatResizeContext* context, int64_t bytesPerSector);
// New cluster of an old cluster through the fragment map; 0 when it has none.
int64_t fat_map_cluster(const FatResizeContext* context, int64_t oldCluster);

int fat_build_new_fat(FatResizeContext* context);
int fat_resize_file_system(FatFileSystem* fs, const FatRegion* newRegion, int64_t bytesPerSector,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimer* timer);
int fat_resize_gate(FatFileSystem* fs, const FatRegion* newRegion, int64_t bytesPerSector,
                    std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimer* timer);
FatFileSystem* fat_open_and_resize(const FatRegion* region, const FatRegion* newRegion, int64_t bytesPerSector,
                                   std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                                   FatTimer* timer);
// Resizes and/or moves the FAT file system of old start..old end to new start..new end.
// *status: 0 stopped before any work, 1 done, 2 failed. Result 1 on success.
int fat_resize_partition(FatDevice** device, HANDLE disk, int64_t oldStart, int64_t oldLength, int64_t oldEnd,
                         int64_t newStart, int64_t newLength, int64_t newEnd, int64_t bytesPerSector,
                         std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int32_t* status,
                         FatTimer* timer);
