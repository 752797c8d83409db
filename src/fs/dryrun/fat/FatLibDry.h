// The write-free FAT engine: the FAT engine's own operations under their write-free names. Each entry
// runs the engine operation of the same role with the device layer in write-free mode for the length
// of the call, so the same reads, checks, questions, messages and progress happen while no write
// reaches the disk: the layer checks each write like a real one, answers it as written and keeps its
// bytes in the run's write overlay, where every later read of the run finds them over the disk's. A
// FAT, directory or boot sector an operation "wrote" therefore reads back as the writing engine would
// leave it, until the run ends and its overlay is dropped. A run is one entry call, or all the entries
// called while a WriteFreeRun (fs/dryrun/WriteFreeRun.h) lives.
//
// Entries nest. Records opened through a write-free entry (file systems, directory walks, resize
// contexts) must be written back and closed through write-free entries too; a writing entry would
// write them for real. The exception state, the type records and the stop hold are the engine's own:
// one FAT job runs at a time, and every engine object's construction resets them in both modes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fs/dryrun/DryRun.h"
#include "fs/fat/FatLib.h"

// The write-free engine's types are the engine's own.
using FatRegionDry = FatRegion;
using FatAlignmentDry = FatAlignment;
using FatConstraintDry = FatConstraint;
using FatExceptionDry = FatException;
using FatTimerDry = FatTimer;
using FatFsTypeDry = FatFsType;
using FatFileSystemDry = FatFileSystem;
using FatTableDry = FatTable;
using FatTraverseInfoDry = FatDirWalk;
using FatResizeContextDry = FatResizeContext;

// The type records an open file system points at, and the list the signature eraser walks.
extern FatFsTypeDry& fat16_type_dry;
extern FatFsTypeDry& fat32_type_dry;
extern FatFsTypeDry*& fat_type_list_dry;

// ---- Device layer, regions, memory ------------------------------------------------------------------
int fat_region_init_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t length);
int fat_region_set_dry(FatRegionDry* region, int64_t start, int64_t length);
int fat_region_set_ex_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t length);
int fat_region_set_start_dry(FatRegionDry* region, int64_t start);
int fat_region_set_end_dry(FatRegionDry* region, int64_t end);
FatRegionDry* fat_region_new_dry(FatDevice* device, int64_t start, int64_t length);
FatRegionDry* fat_region_duplicate_dry(const FatRegionDry* region);
void fat_region_destroy_dry(FatRegionDry* region);
// The caller's region set in place to start..end; it keeps its contents when the range is refused.
int fat_set_region_range_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t end);
int fat_region_contains_sector_dry(const FatRegionDry* region, int64_t sector);
int fat_region_overlaps_dry(const FatRegionDry* a, const FatRegionDry* b);
int fat_region_contains_dry(const FatRegionDry* outer, const FatRegionDry* inner);
int64_t fat_region_map_sector_dry(const FatRegionDry* target, const FatRegionDry* source, int64_t sector);
int fat_region_sync_dry(const FatRegionDry* region);

int fat_read_sectors_dry(const FatRegionDry* region, void* buffer, int64_t first, int64_t count);
int64_t fat_write_sectors_dry(const FatRegionDry* region, const void* buffer, int64_t first, int64_t count);
int64_t fat_device_read_dry(const FatDevice* device, void* buffer, int64_t sector, int64_t count, int64_t sectorSize);
int64_t fat_device_write_dry(const FatDevice* device, const void* data, int64_t sector, int64_t count,
                             int64_t sectorSize);
int64_t fat_device_read_chunked_dry(HANDLE disk, int64_t position, void* buffer, int64_t length, DWORD* windowsError,
                                    int64_t chunkSize);
int64_t fat_device_write_chunked_dry(HANDLE disk, int64_t position, const void* data, int64_t length,
                                     int64_t chunkSize);

void* fat_alloc_zeroed_dry(int64_t size);
int fat_realloc_dry(void** block, int64_t size);
void fat_release_dry(void* block);

// ---- Alignments and constraints ---------------------------------------------------------------------
int fat_alignment_init_dry(FatAlignmentDry* alignment, int64_t offset, int64_t grain);
FatAlignmentDry* fat_alignment_new_dry(int64_t offset, int64_t grain);
FatAlignmentDry* fat_alignment_duplicate_dry(const FatAlignmentDry* alignment);
void fat_alignment_destroy_dry(FatAlignmentDry* alignment);
int fat_constraint_init_dry(FatConstraintDry* constraint, const FatAlignmentDry* startAlign,
                            const FatAlignmentDry* endAlign, const FatRegionDry* startRange,
                            const FatRegionDry* endRange, int64_t minSize, int64_t maxSize);
void fat_constraint_done_dry(FatConstraintDry* constraint);
void fat_constraint_destroy_dry(FatConstraintDry* constraint);

// ---- Exceptions, timer, size text -------------------------------------------------------------------
int fat_throw_exception_dry(FatExceptionType type, int32_t options, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void fat_exception_hold_dry();
void fat_exception_release_dry();
void fat_exception_clear_dry();
const FatExceptionDry* fat_current_exception_dry();
const char* fat_exception_type_name_dry(FatExceptionType type);
void fat_timer_start_dry(FatTimerDry* timer);
void fat_timer_update_dry(FatTimerDry* timer, float fraction);
void fat_timer_set_state_dry(FatTimerDry* timer, const char* stateName);
void fat_timer_touch_dry(FatTimerDry* timer);
int fat_format_size_text_dry(double bytes, std::string* text);

// ---- Boot sector, FSInfo and open -------------------------------------------------------------------
FatFileSystemDry* fat_file_system_new_dry(const FatRegionDry* region);
void fat_free_file_system_dry(FatFileSystemDry* fs);
int fat_read_boot_sector_dry(uint8_t* bootSector, const FatRegionDry* region);
int fat_parse_boot_sector_dry(const uint8_t* bootSector, FatFileSystemDry* fs);
FatType fat_detect_type_dry(const uint8_t* bootSector, const FatRegionDry* region, int64_t deviceBytesPerSector);
int fat_read_info_sector_dry(uint8_t* infoSector, FatFileSystemDry* fs);
int fat_set_boot_code_dry(uint8_t* bootSector);
FatRegionDry* fat_detect_dry(const FatRegionDry* region, FatType* type);
FatRegionDry* fat_detect_fat16_dry(const FatRegionDry* region);
FatRegionDry* fat_detect_fat32_dry(const FatRegionDry* region);
FatRegionDry* fat_probe_by_type_dry(const FatFsTypeDry* type, const FatRegionDry* region);
int fat_erase_signatures_dry(const FatRegionDry* region);
int fat_erase_signature_dry(const FatRegionDry* region);
int fat_erase_signatures_outside_dry(const FatRegionDry* clear, const FatRegionDry* keep);
// Full open on the region (buffers and the cluster usage of the whole tree) / on a private copy of it.
FatFileSystemDry* fat_open_volume_dry(FatRegionDry* region);
FatFileSystemDry* fat_open_region_dry(const FatRegionDry* region);
// Boot sector, geometry, FSInfo and FAT only, on the region / on a private copy of it.
FatFileSystemDry* fat_open_table_only_dry(FatRegionDry* region);
FatFileSystemDry* fat_open_dry(const FatRegionDry* region);
int fat_close_file_system_dry(FatFileSystemDry* fs);
int fat_close_if_open_dry(FatFileSystemDry* fs);
int fat_fill_boot_sector_dry(FatVolume* volume, const FatFileSystemDry* fs);
int fat_write_boot_sector_dry(const uint8_t* bootSector, const FatFileSystemDry* fs);
int fat_fill_info_sector_dry(uint8_t* infoSector, FatFileSystemDry* fs);
int fat_write_info_sector_dry(const uint8_t* infoSector, const FatFileSystemDry* fs);
int fat_resize_checked_dry(FatFileSystemDry* fs, const FatRegionDry* newRegion, int64_t bytesPerSector,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimerDry* timer);

// ---- FAT table, cluster arithmetic and cluster I/O --------------------------------------------------
FatTableDry* fat_table_create_dry(FatType type, int64_t entryCount, int64_t sectorSize);
void fat_table_release_dry(FatTableDry* table);
void fat_table_reset_dry(FatTableDry* table);
int fat_table_set_cluster_count_dry(FatTableDry* table, int64_t clusterCount);
int fat_table_count_dry(FatTableDry* table);
int fat_table_load_dry(FatTableDry* table, FatFileSystemDry* fs, int copy, int64_t bytesPerSector);
int fat_load_table_dry(FatFileSystemDry* fs, int64_t bytesPerSector);
int fat_table_equal_dry(const FatTableDry* a, const FatTableDry* b);
int fat_compare_fat_copies_dry(FatFileSystemDry* fs, int64_t bytesPerSector);
// The entry of a cluster; -1 with a message for a cluster outside the table (the process goes on).
int64_t fat_table_get_dry(const FatTableDry* table, int64_t cluster);
int fat_table_set_dry(FatTableDry* table, int64_t cluster, int64_t value);
int64_t fat_table_alloc_cluster_dry(FatTableDry* table);
int64_t fat_table_alloc_checked_cluster_dry(FatTableDry* table, FatFileSystemDry* fs);
int fat_table_set_free_dry(FatTableDry* table, int64_t cluster);
int fat_table_set_end_dry(FatTableDry* table, int64_t cluster);
int fat_table_mark_bad_dry(FatTableDry* table, int64_t cluster);
int fat_table_entry_bytes_dry(FatType type);
int fat_table_value_is_free_dry(const FatTableDry* table, int64_t value);
int fat_table_value_is_bad_dry(const FatTableDry* table, int64_t value);
int fat_table_value_is_end_dry(const FatTableDry* table, int64_t value);
int fat_table_value_in_use_dry(const FatTableDry* table, int64_t value);
int fat_table_is_free_dry(const FatTableDry* table, int64_t cluster);
int fat_table_entry_bad_dry(const FatTableDry* table, int64_t cluster);
int fat_table_is_in_use_dry(const FatTableDry* table, int64_t cluster);
int fat_table_is_free_or_bad_dry(const FatTableDry* table, int64_t cluster);
int fat_table_store_dry(const FatTableDry* table, FatFileSystemDry* fs, int copy, int64_t bytesPerSector);
int fat_table_store_all_copies_dry(const FatTableDry* table, FatFileSystemDry* fs, int64_t bytesPerSector);
int64_t fat_cluster_first_sector_dry(const FatFileSystemDry* fs, int64_t cluster);
int fat_load_clusters_dry(FatFileSystemDry* fs, void* buffer, int64_t first, int64_t count);
int fat_store_clusters_dry(FatFileSystemDry* fs, const void* buffer, int64_t first, int64_t count);
int fat_load_cluster_dry(FatFileSystemDry* fs, void* buffer, int64_t cluster);
int fat_store_cluster_dry(FatFileSystemDry* fs, const void* buffer, int64_t cluster);
int fat_write_cluster_synced_dry(FatFileSystemDry* fs, const void* buffer, int64_t cluster);
int fat_clear_cluster_dry(FatFileSystemDry* fs, int64_t cluster);

// ---- Directory traversal, cluster usage, root directory and table conversion ------------------------
int fat_dir_entry_is_null_dry(const uint8_t* entry);
int fat_entry_in_use_dry(const uint8_t* entry);
int fat_entry_is_regular_file_dry(const uint8_t* entry);
int fat_entry_is_subdir_dry(const uint8_t* entry);
int fat_dir_entry_has_clusters_dry(const FatFileSystemDry* fs, const uint8_t* entry);
int64_t fat_entry_first_cluster_dry(const uint8_t* entry, FatType type);
void fat_entry_store_first_cluster_dry(uint8_t* entry, FatType type, int64_t cluster);
void fat_dir_entry_get_name_dry(const uint8_t* entry, char* out);
FatTraverseInfoDry* fat_traversal_open_dry(FatFileSystemDry* fs, int64_t firstCluster, const char* path,
                                           int64_t bytesPerSector);
FatTraverseInfoDry* fat_traverse_directory_dry(FatTraverseInfoDry* parent, const uint8_t* entry,
                                               int64_t bytesPerSector);
uint8_t* fat_traversal_next_entry_dry(FatTraverseInfoDry* walk);
int fat_traverse_read_next_cluster_dry(FatTraverseInfoDry* walk);
void fat_traverse_mark_dirty_dry(FatTraverseInfoDry* walk);
int fat_traverse_flush_dry(FatTraverseInfoDry* walk);
int fat_traversal_close_dry(FatTraverseInfoDry* walk);
int fat_allocate_io_buffers_dry(FatFileSystemDry* fs, int64_t bytesPerSector);
void fat_release_io_buffers_dry(FatFileSystemDry* fs);
int fat_mark_cluster_usage_dry(FatFileSystemDry* fs, int64_t bytesPerSector);
int fat_cluster_flag_dry(const FatFileSystemDry* fs, int64_t cluster);
int64_t fat_cluster_used_sectors_dry(const FatFileSystemDry* fs, int64_t cluster);
FatResizeContextDry* fat_resize_context_new_dry(FatFileSystemDry* newFs, FatFileSystemDry* oldFs);
void fat_resize_context_free_dry(FatResizeContextDry* context);
int fat_create_root_clusters_dry(FatResizeContextDry* context);
int fat_build_new_table_dry(FatResizeContextDry* context);
int fat_update_directories_dry(FatResizeContextDry* context, int64_t bytesPerSector);
int64_t fat_map_cluster_dry(const FatResizeContextDry* context, int64_t oldCluster);

// ---- Resize driver and data copy --------------------------------------------------------------------
// Resizes and/or moves the FAT file system of old start..old end to new start..new end without
// writing. *status: 0 stopped, 1 done, 2 failed; dry_run_finished is set at the done and failed exits.
int fat_resize_partition_dry(FatDevice** device, HANDLE disk, int64_t oldStart, int64_t oldLength, int64_t oldEnd,
                             int64_t newStart, int64_t newLength, int64_t newEnd, int64_t bytesPerSector,
                             std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int32_t* status,
                             FatTimerDry* timer);
int fat_resize_file_system_dry(FatFileSystemDry* fs, const FatRegionDry* newRegion, int64_t bytesPerSector,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                               FatTimerDry* timer);
FatFileSystemDry* fat_open_and_resize_dry(const FatRegionDry* region, const FatRegionDry* newRegion,
                                          int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                                          std::atomic<uint64_t>* overallDone, FatTimerDry* timer);
int fat_copy_clusters_dry(FatResizeContextDry* context, int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                          std::atomic<uint64_t>* overallDone, FatTimerDry* timer, int* wroteAny);
int fat_copy_needs_duplicating_dry(const FatResizeContextDry* context, int64_t oldFragment);
int64_t fat_copy_count_fragments_dry(const FatResizeContextDry* context);
int fat_set_fragment_sectors_dry(FatFileSystemDry* fs, int64_t fragmentSectors, int64_t bytesPerSector);
int64_t fat_fragment_to_cluster_dry(const FatFileSystemDry* fs, int64_t fragment);
int64_t fat_fragment_to_sector_dry(const FatFileSystemDry* fs, int64_t fragment);
int64_t fat_cluster_to_fragment_dry(const FatFileSystemDry* fs, int64_t cluster);
int64_t fat_sector_cluster_dry(const FatFileSystemDry* fs, int64_t sector);
int fat_sector_in_cluster_area_dry(const FatFileSystemDry* fs, int64_t sector);
int fat_fragment_flag_dry(const FatFileSystemDry* fs, int64_t fragment);
int fat_load_fragments_dry(FatFileSystemDry* fs, void* buffer, int64_t first, int64_t count);
int fat_store_fragments_dry(FatFileSystemDry* fs, const void* data, int64_t first, int64_t count);

// ---- Size calculation, constraints, layout and type choice ------------------------------------------
int64_t fat_min_cluster_sectors_dry(FatType type);
int64_t fat_max_cluster_sectors_dry(FatType type);
int64_t fat_default_cluster_sectors_dry(FatType type, int64_t size);
int64_t fat_cluster_count_limit_high_dry(FatType type);
int64_t fat_cluster_count_limit_low_dry(FatType type);
int64_t fat_min_reserved_sectors_dry(FatType type);
int64_t fat_div_round_up_dry(int64_t a, int64_t b);
int64_t fat_round_up_pow2_dry(int64_t n);
int64_t fat_mod_or_divisor_dry(int64_t a, int64_t b);
int fat_compute_resize_layout_dry(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                  int64_t clusterSectors, int64_t sectorSize, int64_t* clusterCount,
                                  int64_t* fatSectors);
int fat_calc_resize_cluster_size_dry(const FatRegionDry* region, int64_t alignment, FatType type,
                                     int64_t rootDirSectors, int64_t firstClusterSectors, int64_t* clusterSectors,
                                     int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize);
int fat_check_layout_dry(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount);
int64_t fat_cluster_count_search_dry(int64_t size, FatType type, int64_t wantedClusterSectors,
                                     int64_t wantedClusterCount);
// How the layout of `size` compares with the wanted cluster size, then cluster count: -1 smaller or
// no layout, 1 larger, 0 equal (the order the search above steers by).
int fat_cluster_count_order_dry(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount);
int fat16_cluster_count_order_dry(int64_t size, FatType type, int64_t wantedClusterSectors,
                                  int64_t wantedClusterCount);
// 0 when old and new region differ by more than 20,480 sectors of start and end movement and by more
// than a tenth of the old or the new length; else 1.
int fat_region_change_is_small_dry(int64_t oldStart, int64_t oldEnd, int64_t newStart, int64_t newEnd);
int64_t fat_compute_align_sectors_dry(const FatFileSystemDry* newFs, const FatFileSystemDry* oldFs);
FatFileSystemDry* fat_create_basic_dry(const FatRegionDry* region, FatType type);
FatFileSystemDry* fat16_create_basic_dry(const FatRegionDry* region);
FatFileSystemDry* fat32_create_basic_dry(const FatRegionDry* region);
int64_t fat_clear_root_dir_sectors_dry(FatFileSystemDry* fs, int64_t bytesPerSector);
// Anywhere on the device: the whole device, sizes 1 to its length; none for no device.
FatConstraintDry* fat_constraint_any_dry(const FatDevice* device);
FatConstraintDry* fat16_create_constraint_dry(const FatDevice* device);
FatConstraintDry* fat32_create_constraint_dry(const FatDevice* device);
FatConstraintDry* fat_resize_constraint_of_dry(const FatFileSystemDry* fs);
FatConstraintDry* fat_build_resize_constraint_dry(const FatFileSystemDry* fs);
int fat_size_fits_dry(FatDevice* device, int64_t start, int64_t size, int64_t oldClusterSectors,
                      int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData, int64_t bytesPerSector);
int64_t fat_min_size_search_dry(FatDevice* device, int64_t start, int64_t length, int64_t oldClusterSectors,
                                int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData,
                                int64_t bytesPerSector);
int fat_check_resize_free_space_dry(const FatFileSystemDry* oldFs, const FatRegionDry* newRegion,
                                    int64_t newClusterSectors, int64_t newClusterCount);
int fat_choose_resize_type_dry(const FatFileSystemDry* oldFs, const FatRegionDry* newRegion, FatType* type);
int fat_ask_convert_type_dry(const FatFileSystemDry* oldFs, int fat16Fits, int fat32Fits, FatType* type);
FatResizeContextDry* fat_create_resize_context_dry(FatFileSystemDry* oldFs, const FatRegionDry* newRegion);

// ---- Create, check and labels -----------------------------------------------------------------------
int fat_create_dry(const FatRegionDry* region, int64_t partitionOffset, int32_t clusterSizeCode, const char* label,
                   std::string name, int32_t reserved, uint64_t* stepCounter, uint64_t* overallCounter);
// Releases fs in every case.
int fat_check_dry(FatFileSystemDry* fs, uint32_t unused, FatRegionDry region);
int fat32_set_label_dry(HANDLE disk, int64_t offset, const char* label, int sectorSize);
int fat16_set_label_dry(HANDLE disk, int64_t offset, const char* label, int sectorSize);
