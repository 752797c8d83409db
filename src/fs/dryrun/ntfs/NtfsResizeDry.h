// The write-free NTFS resize and move, and the measuring operations offered beside them: each entry
// runs the engine's operation of the same role (fs/ntfs/NtfsResize.h) with the device layer write-free
// for the length of the call. What a step writes is kept in memory for the run, so a later step reads
// it back as it would from the disk; nothing reaches the disk.
//
// dry_run_finished: 1 when ntfs_resize_dry ends (success or failure) and when ntfs_move_dry succeeds;
// a stop request honoured by a write-free run clears it.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/ntfs/NtfsResize.h"

// The write-free engine's resize types are the engine's own.
using NtfsResizeContextDry = NtfsResizeContext;
using NtfsClusterScanDry = NtfsAllocationCheck;
using NtfsClusterBitmapDry = NtfsClusterBitmap;

// ---- Cluster-allocation scan, bitmap helpers and resize constraints ---------------------------------
int ntfs_scan_cluster_allocation_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t bitmapClusters,
                                     int64_t partitionOffset, int64_t newClusters, int64_t lastMftCluster);
int ntfs_bitmap_alloc_dry(NtfsClusterBitmapDry* bitmap, int64_t clusterCount);
void ntfs_bitmap_set_tail_bits_dry(int64_t firstCluster, NtfsClusterBitmapDry* bitmap);
// The bit, or -1 for no array.
int ntfs_test_bit_dry(const uint8_t* bytes, int64_t cluster);
// Nothing happens for no array or a value above 1.
void ntfs_store_bit_dry(uint8_t* bytes, int64_t cluster, int value);
// The old bit, the bit then set to the value; -1 for no array, a value above 1 or a negative bit.
int ntfs_test_and_set_bit_dry(uint8_t* bytes, int64_t cluster, int value);
// Inverts the bit; nothing for no array or a negative bit.
void ntfs_bit_toggle_dry(uint8_t* bytes, int64_t cluster);
void ntfs_bitmap_set_range_dry(NtfsClusterBitmapDry* bitmap, int64_t first, int64_t count, int value);
void ntfs_bitmap_release_dry(NtfsClusterBitmapDry* bitmap);
int64_t ntfs_count_bad_clusters_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset);
NtfsSearchCtxDry* ntfs_new_attr_search_dry(NtfsInodeDry* ni, uint8_t* record);
uint16_t* ntfs_str_to_ucs_dry(const char* name, int* length);
int ntfs_mbs_to_ucs_dry(const char* text, uint16_t** buffer, int capacity);
void ntfs_resize_set_usage_limit_dry(NtfsResizeContextDry* ctx);
int ntfs_check_resize_constraints_dry(NtfsResizeContextDry* ctx);
int ntfs_resize_min_size_dry(NtfsResizeContextDry* ctx, uint32_t bytesPerSector, uint32_t* outMinimum,
                             int64_t* minimumSectors64 = nullptr);

// ---- Resize driver ----------------------------------------------------------------------------------
// The arguments and results of ntfs_resize.
int ntfs_resize_dry(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t diskTotalSectors,
                    int64_t deviceSectors, int64_t currentSectors, int64_t newSectors, uint32_t sectorsPerCluster,
                    uint32_t bytesPerSector, int shrink, uint32_t* outMinimumSectors, int64_t* outSize, void* unused,
                    std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int* status);
int ntfs_estimate_resize_work_dry(HANDLE disk, int64_t partitionOffset, int64_t deviceSectors, int64_t currentSectors,
                                  int64_t newSectors, int64_t diskTotalSectors, uint32_t sectorsPerCluster,
                                  uint32_t bytesPerSector, int shrink, void* unused1, void* unused2, uint64_t* outWork,
                                  uint64_t* runningTotal, int* status);
int64_t ntfs_precheck_boot_sector_dry(HANDLE disk, int64_t partitionOffset, int64_t diskTotalSectors,
                                      uint32_t bytesPerSector, uint32_t sectorsPerCluster);
void ntfs_format_size_text_dry(double bytes, char* buffer);
int ntfs_byte_negate_dry(uint8_t value);

// ---- Relocation -------------------------------------------------------------------------------------
int ntfs_relocate_inodes_dry(NtfsResizeContextDry* ctx, int diskNumber, std::atomic<uint64_t>* stepDone,
                             std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
runlistx* ntfs_resize_alloc_clusters_dry(NtfsResizeContextDry* ctx, NtfsClusterBitmapDry* bitmap, int64_t count,
                                         int64_t limit, int hint);
int ntfs_copy_clusters_dry(NtfsResizeContextDry* ctx, int64_t destinationLcn, int64_t sourceLcn, int64_t count,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                           int64_t partitionOffset);
int ntfs_runlist_count_dry(const runlistx* rl);
int ntfs_write_mft_record_checked_dry(NtfsVolumeRecord* vol, uint64_t ref, void* record, int64_t partitionOffset);

// ---- Metadata updates -------------------------------------------------------------------------------
int ntfs_resize_prepare_fixup_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_volume_write_flags_dry(NtfsVolumeRecord* vol, uint32_t flags, int64_t partitionOffset);
int ntfs_logfile_reset_dry(NtfsVolumeRecord* vol, int unused, int64_t partitionOffset);
int ntfs_resize_update_badclus_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset);
int ntfs_resize_update_bitmap_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset);
int ntfs_resize_update_boot_sector_dry(NtfsResizeContextDry* ctx, int diskNumber, int64_t partitionOffset);

// ---- Move -------------------------------------------------------------------------------------------
// The arguments and results of ntfs_move: 1 when the move would go through, 0 on failure or a stop.
int ntfs_move_dry(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
                  uint32_t sectorsPerCluster, std::atomic<uint64_t>* stepDone, void* unused,
                  std::atomic<uint64_t>* overallDone, int64_t partitionSectors = 0);
int64_t ntfs_copy_block_dry(HANDLE disk, int64_t lcn, int64_t clusterSize, int64_t byteCount, int64_t sourceOffset,
                            int64_t destinationOffset);
int ntfs_estimate_move_work_dry(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
                                uint32_t sectorsPerCluster, uint64_t* outWork, uint64_t* runningTotal,
                                int64_t partitionSectors = 0);

// ---- $LogFile restart pages -------------------------------------------------------------------------
int ntfs_check_logfile_of_volume_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_scan_logfile_restart_pages_dry(NtfsAttrDry* logFile, uint8_t** restartPage, int64_t partitionOffset);
int ntfs_load_restart_page_dry(NtfsAttrDry* logFile, const uint8_t* first512, int64_t pagePosition,
                               uint8_t** restartPage, int64_t* lsn, int64_t partitionOffset);
int ntfs_validate_restart_page_header_dry(const uint8_t* page, int64_t pagePosition);
int ntfs_validate_restart_area_dry(const uint8_t* page);
int ntfs_validate_log_client_array_dry(const uint8_t* page);
int ntfs_logfile_is_clean_dry(NtfsAttrDry* logFile, const uint8_t* restartPage);

// ---- Allocation check and resize-constraint walk ----------------------------------------------------
int ntfs_check_cluster_allocation_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset);
int ntfs_compare_bitmaps_dry(NtfsVolumeRecord* vol, const NtfsClusterBitmapDry* bitmap, int64_t partitionOffset);
int ntfs_walk_resize_constraints_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset);
int ntfs_mft0_resize_constraints_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset);
int ntfs_inode_resize_constraints_dry(NtfsResizeContextDry* ctx, uint64_t recordNumber, const uint8_t* record);
