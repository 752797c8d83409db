// Every entry runs the engine operation of the same role with the device layer write-free.
#include "fs/dryrun/ntfs/NtfsResizeDry.h"

#include "fs/dryrun/ntfs/WriteFreeScope.h"

// ---- Cluster-allocation scan, bitmap helpers and resize constraints ---------------------------------
int ntfs_scan_cluster_allocation_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t bitmapClusters,
                                     int64_t partitionOffset, int64_t newClusters, int64_t lastMftCluster) {
    // Two cluster counts stand on either side of the byte offset, and all of these are int64_t, so
    // a swapped pair compiles without a warning. The order here must stay that of
    // ntfs_scan_cluster_allocation.
    return NtfsWriteFree(ntfs_scan_cluster_allocation, vol, scan, bitmapClusters, partitionOffset, newClusters,
                         lastMftCluster);
}
// The bitmap structure belongs to the caller, who passes the same one to the range, tail and
// release entries below. The engine's result code comes back unchanged, so it has to be checked
// before the bits are used.
int ntfs_bitmap_alloc_dry(NtfsClusterBitmapDry* bitmap, int64_t clusterCount) {
    return NtfsWriteFree(ntfs_bitmap_setup, bitmap, clusterCount);
}
// The cluster number comes first and the bitmap second, the reverse of the other bitmap entries
// here.
void ntfs_bitmap_set_tail_bits_dry(int64_t firstCluster, NtfsClusterBitmapDry* bitmap) {
    return NtfsWriteFree(ntfs_bitmap_mark_tail, firstCluster, bitmap);
}
// A missing array gives -1, which keeps it apart from the bit values 0 and 1; a caller that tests
// the result only for non-zero would take it for a set bit. The cluster number is passed on as it
// is, so it must lie inside the array.
int ntfs_test_bit_dry(const uint8_t* bytes, int64_t cluster) {
    return bytes ? NtfsWriteFree(ntfs_bit_test, bytes, cluster) : -1;
}
// A missing array or a value other than 0 and 1 is dropped silently: storing 2 leaves the byte as
// it was, and the caller gets no sign of it.
void ntfs_store_bit_dry(uint8_t* bytes, int64_t cluster, int value) {
    if (bytes && (value == 0 || value == 1)) NtfsWriteFree(ntfs_bit_assign, bytes, cluster, value);
}
// Returns the bit as it stood before the call, or -1 when the arguments are refused. With the bit
// at 0, storing 1 returns 0 and changes it; storing 1 again returns 1 and changes nothing. The
// read and the store are separate steps, so threads sharing the array need their own lock.
int ntfs_test_and_set_bit_dry(uint8_t* bytes, int64_t cluster, int value) {
    // Only the lower bound can be tested, since the array's length isn't passed in; keeping the
    // cluster below its end is up to the caller.
    if (!bytes || cluster < 0 || value < 0 || value > 1) return -1;
    // The bit helpers are called directly, without NtfsWriteFree, because they get nothing but
    // bytes in memory and no disk handle.
    const int old = ntfs_bit_test(bytes, cluster);
    if (old != value) ntfs_bit_assign(bytes, cluster, value);
    return old;
}
void ntfs_bit_toggle_dry(uint8_t* bytes, int64_t cluster) {
    // XOR with 1 turns 0 into 1 and 1 into 0. This relies on ntfs_bit_test giving exactly 0 or 1:
    // a masked value such as 8 would become 9, which is no bit value. A missing array or a
    // negative cluster leaves everything as it was.
    if (bytes && cluster >= 0) ntfs_bit_assign(bytes, cluster, ntfs_bit_test(bytes, cluster) ^ 1);
}
// Write-free mode holds back disk writes only. The bits changed here are in the caller's own
// bitmap and stay changed after the call and after the run.
void ntfs_bitmap_set_range_dry(NtfsClusterBitmapDry* bitmap, int64_t first, int64_t count, int value) {
    return NtfsWriteFree(ntfs_bits_fill, bitmap, first, count, value);
}
void ntfs_bitmap_release_dry(NtfsClusterBitmapDry* bitmap) {
    return NtfsWriteFree(ntfs_bitmap_release, bitmap);
}
int64_t ntfs_count_bad_clusters_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_count_bad_clusters, ctx, vol, partitionOffset);
}
// The resize's name for the engine twin's search-context constructor.
NtfsSearchCtxDry* ntfs_new_attr_search_dry(NtfsInodeDry* ni, uint8_t* record) {
    // Goes through the engine twin, which enters write-free mode itself, so no NtfsWriteFree is
    // needed here. The context must be used and freed through write-free entries as well.
    return ntfs_new_search_ctx_dry(ni, record);
}
uint16_t* ntfs_str_to_ucs_dry(const char* name, int* length) {
    return NtfsWriteFree(ntfs_attr_name_to_unicode, name, length);
}
int ntfs_mbs_to_ucs_dry(const char* text, uint16_t** buffer, int capacity) {
    return NtfsWriteFree(ntfs_mbs_to_unicode, text, buffer, capacity);
}
void ntfs_resize_set_usage_limit_dry(NtfsResizeContextDry* ctx) {
    return NtfsWriteFree(ntfs_resize_floor_by_usage, ctx);
}
int ntfs_check_resize_constraints_dry(NtfsResizeContextDry* ctx) {
    return NtfsWriteFree(ntfs_resize_check_constraints, ctx);
}
// The minimum is handed out in two widths. A 32-bit count ends at 4294967295 sectors, just under 2
// TiB with 512-byte sectors, so larger volumes need the 64-bit one.
int ntfs_resize_min_size_dry(NtfsResizeContextDry* ctx, uint32_t bytesPerSector, uint32_t* outMinimum,
                             int64_t* minimumSectors64) {
    return NtfsWriteFree(ntfs_resize_min_sectors, ctx, bytesPerSector, outMinimum, minimumSectors64);
}

// ---- Resize driver ----------------------------------------------------------------------------------
int ntfs_resize_dry(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t diskTotalSectors,
                    int64_t deviceSectors, int64_t currentSectors, int64_t newSectors, uint32_t sectorsPerCluster,
                    uint32_t bytesPerSector, int shrink, uint32_t* outMinimumSectors, int64_t* outSize, void* unused,
                    std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int* status) {
    // The engine reports its status into this local, not straight to the caller, because the
    // finished flag below depends on it even when the caller passes no status pointer.
    int outcome = 0;
    const int result = NtfsWriteFree(ntfs_resize, disk, diskNumber, partitionOffset, diskTotalSectors, deviceSectors,
                                     currentSectors, newSectors, sectorsPerCluster, bytesPerSector, shrink,
                                     outMinimumSectors, outSize, unused, stepDone, overallDone, &outcome);
    if (status) *status = outcome;
    // Only a stop leaves the status at 0, and the stop has cleared the flag; both exits set it.
    if (outcome != 0) dry_run_finished = 1;
    // The flag follows the status and not this result, so a run that ends with an error result and
    // a non-zero status still counts as finished.
    return result;
}
int ntfs_estimate_resize_work_dry(HANDLE disk, int64_t partitionOffset, int64_t deviceSectors, int64_t currentSectors,
                                  int64_t newSectors, int64_t diskTotalSectors, uint32_t sectorsPerCluster,
                                  uint32_t bytesPerSector, int shrink, void* unused1, void* unused2, uint64_t* outWork,
                                  uint64_t* runningTotal, int* status) {
    // diskTotalSectors comes after newSectors here, while ntfs_resize_dry takes it before
    // deviceSectors. All are int64_t, so an argument list copied from one to the other compiles
    // and passes wrong sizes. The status pointer also goes to the engine directly, without the
    // null check made there.
    return NtfsWriteFree(ntfs_estimate_resize_work, disk, partitionOffset, deviceSectors, currentSectors, newSectors,
                         diskTotalSectors, sectorsPerCluster, bytesPerSector, shrink, unused1, unused2, outWork,
                         runningTotal, status);
}
int64_t ntfs_precheck_boot_sector_dry(HANDLE disk, int64_t partitionOffset, int64_t diskTotalSectors,
                                      uint32_t bytesPerSector, uint32_t sectorsPerCluster) {
    return NtfsWriteFree(ntfs_precheck_boot_sector, disk, partitionOffset, diskTotalSectors, bytesPerSector,
                         sectorsPerCluster);
}
// No buffer size is passed, so the caller must provide room for the longest text the engine can
// write.
void ntfs_format_size_text_dry(double bytes, char* buffer) {
    return NtfsWriteFree(ntfs_format_size_text, bytes, buffer);
}
int ntfs_byte_negate_dry(uint8_t value) {
    return NtfsWriteFree(ntfs_byte_complement, value);
}

// ---- Relocation -------------------------------------------------------------------------------------
int ntfs_relocate_inodes_dry(NtfsResizeContextDry* ctx, int diskNumber, std::atomic<uint64_t>* stepDone,
                             std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_relocate_inodes, ctx, diskNumber, stepDone, overallDone, partitionOffset);
}
runlistx* ntfs_resize_alloc_clusters_dry(NtfsResizeContextDry* ctx, NtfsClusterBitmapDry* bitmap, int64_t count,
                                         int64_t limit, int hint) {
    return NtfsWriteFree(ntfs_alloc_runlist, ctx, bitmap, count, limit, hint);
}
// Called outside a WriteFreeRun, the copied clusters are forgotten when this returns, and a later
// read of the destination finds the disk's old bytes. Steps that build on each other, such as
// copying clusters and then writing the record that points to them, need one run around them.
int ntfs_copy_clusters_dry(NtfsResizeContextDry* ctx, int64_t destinationLcn, int64_t sourceLcn, int64_t count,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                           int64_t partitionOffset) {
    // The destination comes before the source, the opposite of ntfs_copy_block_dry.
    return NtfsWriteFree(ntfs_resize_copy_clusters, ctx, destinationLcn, sourceLcn, count, stepDone, overallDone,
                         partitionOffset);
}
int ntfs_runlist_count_dry(const runlistx* rl) {
    return NtfsWriteFree(ntfs_runlist_count, rl);
}
int ntfs_write_mft_record_checked_dry(NtfsVolumeRecord* vol, uint64_t ref, void* record, int64_t partitionOffset) {
    // Folds the engine's result into two values: 0 stays 0, and anything else, say 5 or -3,
    // becomes -1. Callers can't tell the kinds of failure apart here.
    return NtfsWriteFree(ntfs_write_mft_record, vol, ref, record, partitionOffset) == 0 ? 0 : -1;
}

// ---- Metadata updates -------------------------------------------------------------------------------
int ntfs_resize_prepare_fixup_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_prepare_fixup, ctx, vol, partitionOffset);
}
// The flags reach the run's overlay and not the disk, so within the same run a later read of the
// volume's flags finds the new ones.
int ntfs_volume_write_flags_dry(NtfsVolumeRecord* vol, uint32_t flags, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_set_volume_flags, vol, flags, partitionOffset);
}
int ntfs_logfile_reset_dry(NtfsVolumeRecord* vol, int unused, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_clear_logfile, vol, unused, partitionOffset);
}
int ntfs_resize_update_badclus_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_truncate_badclus, ctx, partitionOffset);
}
int ntfs_resize_update_bitmap_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_update_bitmap, ctx, partitionOffset);
}
int ntfs_resize_update_boot_sector_dry(NtfsResizeContextDry* ctx, int diskNumber, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_update_boot_sector, ctx, diskNumber, partitionOffset);
}

// ---- Move -------------------------------------------------------------------------------------------
int ntfs_move_dry(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
                  uint32_t sectorsPerCluster, std::atomic<uint64_t>* stepDone, void* unused,
                  std::atomic<uint64_t>* overallDone, int64_t partitionSectors) {
    // The new start comes before the old one, both in sectors and of the same type; swapping them
    // would describe a move in the other direction.
    const int result = NtfsWriteFree(ntfs_move, disk, newStartSector, oldStartSector, bytesPerSector, sectorsPerCluster,
                                     stepDone, unused, overallDone, partitionSectors);
    // Only a result of exactly 1 marks the dry run as finished; after any other result the flag
    // keeps the value it had. ntfs_resize_dry decides this by its status instead, as a move has no
    // status output.
    if (result == 1) dry_run_finished = 1;
    return result;
}
int64_t ntfs_copy_block_dry(HANDLE disk, int64_t lcn, int64_t clusterSize, int64_t byteCount, int64_t sourceOffset,
                            int64_t destinationOffset) {
    // The source offset comes before the destination offset, unlike the cluster numbers of
    // ntfs_copy_clusters_dry.
    return NtfsWriteFree(ntfs_copy_block, disk, lcn, clusterSize, byteCount, sourceOffset, destinationOffset);
}
int ntfs_estimate_move_work_dry(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
                                uint32_t sectorsPerCluster, uint64_t* outWork, uint64_t* runningTotal,
                                int64_t partitionSectors) {
    return NtfsWriteFree(ntfs_estimate_move_work, disk, newStartSector, oldStartSector, bytesPerSector,
                         sectorsPerCluster, outWork, runningTotal, partitionSectors);
}

// ---- $LogFile restart pages -------------------------------------------------------------------------
int ntfs_check_logfile_of_volume_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_check_logfile_of_volume, vol, partitionOffset);
}
int ntfs_scan_logfile_restart_pages_dry(NtfsAttrDry* logFile, uint8_t** restartPage, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_logfile_check_restart_pages, logFile, restartPage, partitionOffset);
}
int ntfs_load_restart_page_dry(NtfsAttrDry* logFile, const uint8_t* first512, int64_t pagePosition,
                               uint8_t** restartPage, int64_t* lsn, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_check_restart_page, logFile, first512, pagePosition, restartPage, lsn, partitionOffset);
}
int ntfs_validate_restart_page_header_dry(const uint8_t* page, int64_t pagePosition) {
    // This check and the two after it work on a page already in memory and get no length, so the
    // caller must have the whole page loaded first.
    return NtfsWriteFree(ntfs_check_restart_page_header, page, pagePosition);
}
int ntfs_validate_restart_area_dry(const uint8_t* page) {
    return NtfsWriteFree(ntfs_check_restart_area, page);
}
int ntfs_validate_log_client_array_dry(const uint8_t* page) {
    return NtfsWriteFree(ntfs_check_log_client_array, page);
}
int ntfs_logfile_is_clean_dry(NtfsAttrDry* logFile, const uint8_t* restartPage) {
    return NtfsWriteFree(ntfs_logfile_is_clean, logFile, restartPage);
}

// ---- Allocation check and resize-constraint walk ----------------------------------------------------
int ntfs_check_cluster_allocation_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_check_cluster_allocation, vol, scan, partitionOffset);
}
int ntfs_compare_bitmaps_dry(NtfsVolumeRecord* vol, const NtfsClusterBitmapDry* bitmap, int64_t partitionOffset) {
    // The bitmap is const: it is the computed side of the comparison, and the volume is read
    // through vol at partitionOffset.
    return NtfsWriteFree(ntfs_compare_cluster_bitmap, vol, bitmap, partitionOffset);
}
int ntfs_walk_resize_constraints_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_collect_constraints, ctx, partitionOffset);
}
int ntfs_mft0_resize_constraints_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_mft_constraints, ctx, partitionOffset);
}
int ntfs_inode_resize_constraints_dry(NtfsResizeContextDry* ctx, uint64_t recordNumber, const uint8_t* record) {
    // Takes a record already read into memory and so needs no partition offset, unlike the two
    // constraint entries above.
    return NtfsWriteFree(ntfs_resize_inode_constraints, ctx, recordNumber, record);
}
