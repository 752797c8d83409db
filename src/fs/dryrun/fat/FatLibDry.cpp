// Every entry runs the FAT engine operation of the same role with the device layer write-free.
#include "fs/dryrun/fat/FatLibDry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fs/dryrun/fat/FatWriteFreeScope.h"

// These names are references bound to the engine's own type records, not copies, so a change made
// through either name shows in both. A write-free scope concerns the device layer and does not
// shield this memory.
FatFsTypeDry& fat16_type_dry = g_fatFsTypeFat16;
FatFsTypeDry& fat32_type_dry = g_fatFsTypeFat32;
// A reference to the list pointer itself. Assigning through this name replaces the pointer the
// engine uses, and a later change by the engine is seen here without any refresh.
FatFsTypeDry*& fat_type_list_dry = g_fatRegisteredTypes;

// ---- Device layer, regions, memory ------------------------------------------------------------------
int fat_region_init_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t length) {
    // FatWriteFree opens a scope, calls the named engine function with the arguments as given and
    // closes the scope once the result is formed. The twins rely on it for their whole effect, so
    // a function here that calls a device-writing engine operation by its bare name must open a
    // FatWriteFreeScope itself.
    return FatWriteFree(fat_region_init, region, device, start, length);
}
int fat_region_set_dry(FatRegionDry* region, int64_t start, int64_t length) {
    return FatWriteFree(fat_region_set, region, start, length);
}
int fat_region_set_ex_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t length) {
    // The counterpart here is fat_region_make, not fat_region_set, and this form names the device
    // as well as the range.
    return FatWriteFree(fat_region_make, region, device, start, length);
}
int fat_region_set_start_dry(FatRegionDry* region, int64_t start) {
    return FatWriteFree(fat_region_set_start, region, start);
}
int fat_region_set_end_dry(FatRegionDry* region, int64_t end) { return FatWriteFree(fat_region_set_end, region, end); }
FatRegionDry* fat_region_new_dry(FatDevice* device, int64_t start, int64_t length) {
    return FatWriteFree(fat_region_new, device, start, length);
}
FatRegionDry* fat_region_duplicate_dry(const FatRegionDry* region) { return FatWriteFree(fat_region_clone, region); }
// For regions handed out by fat_region_new_dry or fat_region_duplicate_dry, which outlive the
// scope of the call that made them. A region held by value, such as the local in
// fat_set_region_range_dry, is not a block of its own and must not be passed.
void fat_region_destroy_dry(FatRegionDry* region) { FatWriteFree(fat_region_free, region); }
// Takes an inclusive last sector where the init and set twins take a length. The work is done on a
// local copy that is stored back only after the engine accepts it, so a refused range leaves the
// caller's region as it was. A null region gives 0.
int fat_set_region_range_dry(FatRegionDry* region, FatDevice* device, int64_t start, int64_t end) {
    if (!region) return 0;
    FatRegionDry set = *region;
    // Both ends belong to the region, hence the + 1: start 100 and end 199 give length 100, and an
    // end equal to the start gives 1. An end just below the start gives 0, which is left to the
    // engine to judge.
    if (!fat_region_init_dry(&set, device, start, end - start + 1)) return 0;
    *region = set;
    return 1;
}
int fat_region_contains_sector_dry(const FatRegionDry* region, int64_t sector) {
    return FatWriteFree(fat_region_has_sector, region, sector);
}
int fat_region_overlaps_dry(const FatRegionDry* a, const FatRegionDry* b) {
    return FatWriteFree(fat_region_overlaps, a, b);
}
int fat_region_contains_dry(const FatRegionDry* outer, const FatRegionDry* inner) {
    return FatWriteFree(fat_region_contains, outer, inner);
}
// The target region comes before the source. Both have the same type, so swapped arguments compile
// and ask for the opposite mapping.
int64_t fat_region_map_sector_dry(const FatRegionDry* target, const FatRegionDry* source, int64_t sector) {
    return FatWriteFree(fat_region_map_sector, target, source, sector);
}
int fat_region_sync_dry(const FatRegionDry* region) { return FatWriteFree(fat_sync, region); }

// A call made outside any longer-lived scope is a run of its own. To read back what an earlier
// write twin stored, keep a WriteFreeRun alive around both calls, so that they share one write
// overlay.
int fat_read_sectors_dry(const FatRegionDry* region, void* buffer, int64_t first, int64_t count) {
    return FatWriteFree(fat_read_sectors, region, buffer, first, count);
}
// Returns a 64-bit value where the matching read returns an int, so storing the result in an int
// narrows it.
int64_t fat_write_sectors_dry(const FatRegionDry* region, const void* buffer, int64_t first, int64_t count) {
    return FatWriteFree(fat_write_sectors, region, buffer, first, count);
}
// Addresses the device by sector number and sector size, without a region. The region twins above
// take no sector size.
int64_t fat_device_read_dry(const FatDevice* device, void* buffer, int64_t sector, int64_t count, int64_t sectorSize) {
    return FatWriteFree(fat_device_read, device, buffer, sector, count, sectorSize);
}
int64_t fat_device_write_dry(const FatDevice* device, const void* data, int64_t sector, int64_t count,
                             int64_t sectorSize) {
    return FatWriteFree(fat_device_write, device, data, sector, count, sectorSize);
}
// Works on a bare handle with a position and length in bytes, as no sector size is passed: sector
// 2048 of a disk with 512-byte sectors is position 1048576. Only the read form has an output for
// the Windows error code.
int64_t fat_device_read_chunked_dry(HANDLE disk, int64_t position, void* buffer, int64_t length, DWORD* windowsError,
                                    int64_t chunkSize) {
    return FatWriteFree(fat_device_read_chunked, disk, position, buffer, length, windowsError, chunkSize);
}
int64_t fat_device_write_chunked_dry(HANDLE disk, int64_t position, const void* data, int64_t length,
                                     int64_t chunkSize) {
    return FatWriteFree(fat_device_write_chunked, disk, position, data, length, chunkSize);
}

void* fat_alloc_zeroed_dry(int64_t size) { return FatWriteFree(fat_zalloc, size); }
// Takes the address of the caller's pointer because resizing can move the block. Other copies of
// the old pointer must be treated as stale afterwards.
int fat_realloc_dry(void** block, int64_t size) { return FatWriteFree(fat_realloc, block, size); }
void fat_release_dry(void* block) { FatWriteFree(fat_release_block, block); }

// ---- Alignments and constraints ---------------------------------------------------------------------
int fat_alignment_init_dry(FatAlignmentDry* alignment, int64_t offset, int64_t grain) {
    return FatWriteFree(fat_alignment_init, alignment, offset, grain);
}
FatAlignmentDry* fat_alignment_new_dry(int64_t offset, int64_t grain) {
    return FatWriteFree(fat_alignment_new, offset, grain);
}
FatAlignmentDry* fat_alignment_duplicate_dry(const FatAlignmentDry* alignment) {
    return FatWriteFree(fat_alignment_clone, alignment);
}
void fat_alignment_destroy_dry(FatAlignmentDry* alignment) { FatWriteFree(fat_alignment_free, alignment); }
int fat_constraint_init_dry(FatConstraintDry* constraint, const FatAlignmentDry* startAlign,
                            const FatAlignmentDry* endAlign, const FatRegionDry* startRange,
                            const FatRegionDry* endRange, int64_t minSize, int64_t maxSize) {
    return FatWriteFree(fat_constraint_init, constraint, startAlign, endAlign, startRange, endRange, minSize, maxSize);
}
// Runs the engine's clear, while the twin below runs its free. Use this one for a constraint held
// by value, and the other for one that was returned as a pointer, such as the result of
// fat_constraint_any_dry.
void fat_constraint_done_dry(FatConstraintDry* constraint) { FatWriteFree(fat_constraint_clear, constraint); }
void fat_constraint_destroy_dry(FatConstraintDry* constraint) { FatWriteFree(fat_constraint_free, constraint); }

// ---- Exceptions, timer, size text -------------------------------------------------------------------
int fat_throw_exception_dry(FatExceptionType type, int32_t options, const char* format, ...) {
    // The engine formats at most this much of a message, terminator included.
    char text[kFatExceptionTextSize];
    va_list args;
    va_start(args, format);
    // The message is expanded here because a variable argument list cannot be handed on through
    // FatWriteFree. vsnprintf cuts a long text to the buffer and still terminates it. The format
    // must be a valid printf string that matches its arguments.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    FatWriteFreeScope scope;
    // The finished text goes through "%s" so that it is not read as a format a second time. A
    // message such as "50% done" would otherwise make the engine look for an argument that was not
    // passed.
    return fat_throw_exception(type, options, "%s", text);
}
// Hold and release are separate calls with separate scopes, so what a hold sets up has to live in
// the engine between them. Pair each hold with a release on every way out.
void fat_exception_hold_dry() { FatWriteFree(fat_quiet_begin); }
void fat_exception_release_dry() { FatWriteFree(fat_quiet_end); }
void fat_exception_clear_dry() { FatWriteFree(fat_release_exception); }
// The pointer is returned after the scope has closed and leads to the engine's record, not to a
// copy. Read what is needed before a call that may raise or clear an exception.
const FatExceptionDry* fat_current_exception_dry() { return FatWriteFree(fat_current_exception); }
const char* fat_exception_type_name_dry(FatExceptionType type) { return FatWriteFree(fat_exception_type_name, type); }
void fat_timer_start_dry(FatTimerDry* timer) { FatWriteFree(fat_timer_reset, timer); }
void fat_timer_update_dry(FatTimerDry* timer, float fraction) { FatWriteFree(fat_timer_update, timer, fraction); }
void fat_timer_set_state_dry(FatTimerDry* timer, const char* stateName) {
    FatWriteFree(fat_timer_set_state, timer, stateName);
}
void fat_timer_touch_dry(FatTimerDry* timer) { FatWriteFree(fat_timer_touch, timer); }
int fat_format_size_text_dry(double bytes, std::string* text) { return FatWriteFree(fat_format_size_text, bytes, text); }

// ---- Boot sector, FSInfo and open -------------------------------------------------------------------
FatFileSystemDry* fat_file_system_new_dry(const FatRegionDry* region) { return FatWriteFree(fat_fs_alloc, region); }
void fat_free_file_system_dry(FatFileSystemDry* fs) { FatWriteFree(fat_fs_free, fs); }
int fat_read_boot_sector_dry(uint8_t* bootSector, const FatRegionDry* region) {
    return FatWriteFree(fat_read_boot_sector, bootSector, region);
}
int fat_parse_boot_sector_dry(const uint8_t* bootSector, FatFileSystemDry* fs) {
    return FatWriteFree(fat_parse_boot_sector, bootSector, fs);
}
FatType fat_detect_type_dry(const uint8_t* bootSector, const FatRegionDry* region, int64_t deviceBytesPerSector) {
    return FatWriteFree(fat_detect_type, bootSector, region, deviceBytesPerSector);
}
int fat_read_info_sector_dry(uint8_t* infoSector, FatFileSystemDry* fs) {
    return FatWriteFree(fat_read_info_sector, infoSector, fs);
}
int fat_set_boot_code_dry(uint8_t* bootSector) { return FatWriteFree(fat_set_boot_code, bootSector); }
FatRegionDry* fat_detect_dry(const FatRegionDry* region, FatType* type) { return FatWriteFree(fat_detect, region, type); }
FatRegionDry* fat_detect_fat16_dry(const FatRegionDry* region) { return FatWriteFree(fat_detect_fat16, region); }
FatRegionDry* fat_detect_fat32_dry(const FatRegionDry* region) { return FatWriteFree(fat_detect_fat32, region); }
FatRegionDry* fat_probe_by_type_dry(const FatFsTypeDry* type, const FatRegionDry* region) {
    return FatWriteFree(fat_detect_by_name, type, region);
}
int fat_erase_signatures_dry(const FatRegionDry* region) { return FatWriteFree(fat_erase_signatures, region); }
// Differs from the twin above by one letter but runs another engine operation,
// fat_erase_any_signature. The two are not interchangeable.
int fat_erase_signature_dry(const FatRegionDry* region) { return FatWriteFree(fat_erase_any_signature, region); }
// The region to clear comes first and the one to keep second. Both are of the same type, so the
// compiler does not notice a swap.
int fat_erase_signatures_outside_dry(const FatRegionDry* clear, const FatRegionDry* keep) {
    return FatWriteFree(fat_erase_signatures_outside, clear, keep);
}
// The names of the four open twins do not line up with the engine's. This one runs
// fat_load_volume_with_usage, while the twin of the engine's fat_open_volume is fat_open_dry. Pick
// by the engine function called, and note that the two load forms take a region they may change,
// while the two open forms take a const one.
FatFileSystemDry* fat_open_volume_dry(FatRegionDry* region) { return FatWriteFree(fat_load_volume_with_usage, region); }
FatFileSystemDry* fat_open_region_dry(const FatRegionDry* region) { return FatWriteFree(fat_open_with_usage, region); }
FatFileSystemDry* fat_open_table_only_dry(FatRegionDry* region) { return FatWriteFree(fat_load_volume, region); }
FatFileSystemDry* fat_open_dry(const FatRegionDry* region) { return FatWriteFree(fat_open_volume, region); }
int fat_close_file_system_dry(FatFileSystemDry* fs) { return FatWriteFree(fat_close_volume, fs); }
// Lets cleanup code close without testing first: a null file system returns 0 and the engine is
// not called. A caller that must know whether something was closed has to check the pointer
// itself.
int fat_close_if_open_dry(FatFileSystemDry* fs) { return fs ? fat_close_file_system_dry(fs) : 0; }
int fat_fill_boot_sector_dry(FatVolume* volume, const FatFileSystemDry* fs) {
    return FatWriteFree(fat_fill_boot_sector, volume, fs);
}
// Takes the sector as finished bytes, so the filling step has to come first. A change to the file
// system object after filling does not reach those bytes until they are filled again.
int fat_write_boot_sector_dry(const uint8_t* bootSector, const FatFileSystemDry* fs) {
    return FatWriteFree(fat_write_boot_sector, bootSector, fs);
}
int fat_fill_info_sector_dry(uint8_t* infoSector, FatFileSystemDry* fs) {
    return FatWriteFree(fat_fill_info_sector, infoSector, fs);
}
int fat_write_info_sector_dry(const uint8_t* infoSector, const FatFileSystemDry* fs) {
    return FatWriteFree(fat_write_info_sector, infoSector, fs);
}
// Runs the engine's fat_resize_gate, whereas fat_resize_file_system_dry goes to
// fat_resize_file_system with the same six arguments. Neither touches dry_run_finished, which in
// this group of twins is set by fat_resize_partition_dry alone.
int fat_resize_checked_dry(FatFileSystemDry* fs, const FatRegionDry* newRegion, int64_t bytesPerSector,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimerDry* timer) {
    return FatWriteFree(fat_resize_gate, fs, newRegion, bytesPerSector, stepDone, overallDone, timer);
}

// ---- FAT table, cluster arithmetic and cluster I/O --------------------------------------------------
FatTableDry* fat_table_create_dry(FatType type, int64_t entryCount, int64_t sectorSize) {
    return FatWriteFree(fat_table_create, type, entryCount, sectorSize);
}
void fat_table_release_dry(FatTableDry* table) { FatWriteFree(fat_table_release, table); }
void fat_table_reset_dry(FatTableDry* table) { FatWriteFree(fat_table_reset, table); }
int fat_table_set_cluster_count_dry(FatTableDry* table, int64_t clusterCount) {
    return FatWriteFree(fat_table_use_cluster_count, table, clusterCount);
}
int fat_table_count_dry(FatTableDry* table) { return FatWriteFree(fat_table_recount, table); }
int fat_table_load_dry(FatTableDry* table, FatFileSystemDry* fs, int copy, int64_t bytesPerSector) {
    return FatWriteFree(fat_table_load, table, fs, copy, bytesPerSector);
}
// Has no parameter for the copy because the engine function it runs loads the first FAT. Use
// fat_table_load_dry to choose a copy and the table that receives it.
int fat_load_table_dry(FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_load_first_fat, fs, bytesPerSector);
}
int fat_table_equal_dry(const FatTableDry* a, const FatTableDry* b) { return FatWriteFree(fat_table_equal, a, b); }
int fat_compare_fat_copies_dry(FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_compare_copies, fs, bytesPerSector);
}
int64_t fat_table_get_dry(const FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_table_get, table, cluster);
}
int fat_table_set_dry(FatTableDry* table, int64_t cluster, int64_t value) {
    return FatWriteFree(fat_table_set, table, cluster, value);
}
int64_t fat_table_alloc_cluster_dry(FatTableDry* table) { return FatWriteFree(fat_table_alloc_cluster, table); }
// Needs the file system as well as the table because the engine operation behind it looks for a
// cluster that can be read, which the table alone cannot show.
int64_t fat_table_alloc_checked_cluster_dry(FatTableDry* table, FatFileSystemDry* fs) {
    return FatWriteFree(fat_alloc_readable_cluster, table, fs);
}
int fat_table_set_free_dry(FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_table_mark_free, table, cluster);
}
int fat_table_set_end_dry(FatTableDry* table, int64_t cluster) { return FatWriteFree(fat_table_mark_end, table, cluster); }
int fat_table_mark_bad_dry(FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_table_mark_bad, table, cluster);
}
int fat_table_entry_bytes_dry(FatType type) { return FatWriteFree(fat_entry_width, type); }
// The four value twins from here judge the content of a FAT entry, while those that follow take a
// cluster number. Both are plain 64-bit integers, so a mix-up compiles. With a cluster number in
// hand, use the second group, or fetch the entry with fat_table_get_dry and test that.
int fat_table_value_is_free_dry(const FatTableDry* table, int64_t value) {
    return FatWriteFree(fat_entry_is_free, table, value);
}
int fat_table_value_is_bad_dry(const FatTableDry* table, int64_t value) {
    return FatWriteFree(fat_entry_is_bad, table, value);
}
int fat_table_value_is_end_dry(const FatTableDry* table, int64_t value) {
    return FatWriteFree(fat_entry_is_end, table, value);
}
int fat_table_value_in_use_dry(const FatTableDry* table, int64_t value) {
    return FatWriteFree(fat_entry_in_use, table, value);
}
int fat_table_is_free_dry(const FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_cluster_is_free, table, cluster);
}
// Takes a cluster number although its name resembles the value tests. For an entry value already
// read, the right twin is fat_table_value_is_bad_dry.
int fat_table_entry_bad_dry(const FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_cluster_is_bad, table, cluster);
}
int fat_table_is_in_use_dry(const FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_cluster_in_use, table, cluster);
}
int fat_table_is_free_or_bad_dry(const FatTableDry* table, int64_t cluster) {
    return FatWriteFree(fat_cluster_is_unusable, table, cluster);
}
// Writes the one copy named by the caller. The table is const, so storing does not alter it, and
// the twin below stores to the copies of the file system without being told an index.
int fat_table_store_dry(const FatTableDry* table, FatFileSystemDry* fs, int copy, int64_t bytesPerSector) {
    return FatWriteFree(fat_write_fat_copy, table, fs, copy, bytesPerSector);
}
int fat_table_store_all_copies_dry(const FatTableDry* table, FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_write_fats, table, fs, bytesPerSector);
}
int64_t fat_cluster_first_sector_dry(const FatFileSystemDry* fs, int64_t cluster) {
    return FatWriteFree(fat_cluster_first_sector, fs, cluster);
}
// The buffer must have room for count whole clusters, since its size is not passed and cannot be
// checked. The single-cluster forms below need room for one.
int fat_load_clusters_dry(FatFileSystemDry* fs, void* buffer, int64_t first, int64_t count) {
    return FatWriteFree(fat_load_clusters, fs, buffer, first, count);
}
int fat_store_clusters_dry(FatFileSystemDry* fs, const void* buffer, int64_t first, int64_t count) {
    return FatWriteFree(fat_store_clusters, fs, buffer, first, count);
}
int fat_load_cluster_dry(FatFileSystemDry* fs, void* buffer, int64_t cluster) {
    return FatWriteFree(fat_load_cluster, fs, buffer, cluster);
}
int fat_store_cluster_dry(FatFileSystemDry* fs, const void* buffer, int64_t cluster) {
    return FatWriteFree(fat_store_cluster, fs, buffer, cluster);
}
int fat_write_cluster_synced_dry(FatFileSystemDry* fs, const void* buffer, int64_t cluster) {
    return FatWriteFree(fat_write_cluster_synced, fs, buffer, cluster);
}
int fat_clear_cluster_dry(FatFileSystemDry* fs, int64_t cluster) { return FatWriteFree(fat_zero_cluster, fs, cluster); }

// ---- Directory traversal, cluster usage, root directory and table conversion ------------------------
int fat_dir_entry_is_null_dry(const uint8_t* entry) { return FatWriteFree(fat_dirent_is_blank, entry); }
// The entry here is a directory entry, not a FAT entry. The engine's own fat_entry_in_use tests a
// FAT value and has fat_table_value_in_use_dry as its twin, so the names cross over.
int fat_entry_in_use_dry(const uint8_t* entry) { return FatWriteFree(fat_dirent_in_use, entry); }
int fat_entry_is_regular_file_dry(const uint8_t* entry) { return FatWriteFree(fat_dirent_is_file, entry); }
int fat_entry_is_subdir_dry(const uint8_t* entry) { return FatWriteFree(fat_dirent_is_subdir, entry); }
int fat_dir_entry_has_clusters_dry(const FatFileSystemDry* fs, const uint8_t* entry) {
    return FatWriteFree(fat_dirent_owns_chain, fs, entry);
}
// The type matters because a FAT32 directory entry keeps the cluster number in two 16-bit halves:
// cluster 0x12345 is 0x0001 in the high field and 0x2345 in the low one. FAT16 uses the low field
// alone.
int64_t fat_entry_first_cluster_dry(const uint8_t* entry, FatType type) {
    return FatWriteFree(fat_dirent_start_cluster, entry, type);
}
// Changes the entry in the caller's buffer only. An entry that belongs to a directory walk must
// also be reported with fat_traverse_mark_dirty_dry, so that the walk knows its buffer has
// changed.
void fat_entry_store_first_cluster_dry(uint8_t* entry, FatType type, int64_t cluster) {
    FatWriteFree(fat_dirent_set_start_cluster, entry, type, cluster);
}
void fat_dir_entry_get_name_dry(const uint8_t* entry, char* out) { FatWriteFree(fat_dirent_short_name, entry, out); }
FatTraverseInfoDry* fat_traversal_open_dry(FatFileSystemDry* fs, int64_t firstCluster, const char* path,
                                           int64_t bytesPerSector) {
    return FatWriteFree(fat_dir_walk_open, fs, firstCluster, path, bytesPerSector);
}
FatTraverseInfoDry* fat_traverse_directory_dry(FatTraverseInfoDry* parent, const uint8_t* entry,
                                               int64_t bytesPerSector) {
    return FatWriteFree(fat_dir_walk_open_child, parent, entry, bytesPerSector);
}
// The walk keeps its position between calls, while each call has its own scope. The returned
// pointer refers to an entry the walk has loaded, so finish with it, and mark any change, before
// moving on or closing the walk.
uint8_t* fat_traversal_next_entry_dry(FatTraverseInfoDry* walk) { return FatWriteFree(fat_dir_walk_next, walk); }
int fat_traverse_read_next_cluster_dry(FatTraverseInfoDry* walk) { return FatWriteFree(fat_dir_walk_advance, walk); }
void fat_traverse_mark_dirty_dry(FatTraverseInfoDry* walk) { FatWriteFree(fat_dir_walk_touch, walk); }
int fat_traverse_flush_dry(FatTraverseInfoDry* walk) { return FatWriteFree(fat_dir_walk_flush, walk); }
int fat_traversal_close_dry(FatTraverseInfoDry* walk) { return FatWriteFree(fat_dir_walk_close, walk); }
int fat_allocate_io_buffers_dry(FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_make_work_buffers, fs, bytesPerSector);
}
void fat_release_io_buffers_dry(FatFileSystemDry* fs) { FatWriteFree(fat_drop_work_buffers, fs); }
int fat_mark_cluster_usage_dry(FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_collect_usage, fs, bytesPerSector);
}
int fat_cluster_flag_dry(const FatFileSystemDry* fs, int64_t cluster) {
    return FatWriteFree(fat_cluster_usage, fs, cluster);
}
int64_t fat_cluster_used_sectors_dry(const FatFileSystemDry* fs, int64_t cluster) {
    return FatWriteFree(fat_cluster_used_sectors, fs, cluster);
}
// The new file system comes before the old one, the reverse of fat_create_resize_context_dry,
// which starts from the old one. Both arguments have the same type, so a swap compiles and turns
// the resize around.
FatResizeContextDry* fat_resize_context_new_dry(FatFileSystemDry* newFs, FatFileSystemDry* oldFs) {
    return FatWriteFree(fat_resize_context_new, newFs, oldFs);
}
void fat_resize_context_free_dry(FatResizeContextDry* context) { FatWriteFree(fat_resize_context_discard, context); }
int fat_create_root_clusters_dry(FatResizeContextDry* context) { return FatWriteFree(fat_alloc_fat32_root, context); }
int fat_build_new_table_dry(FatResizeContextDry* context) { return FatWriteFree(fat_build_new_fat, context); }
int fat_update_directories_dry(FatResizeContextDry* context, int64_t bytesPerSector) {
    return FatWriteFree(fat_rebuild_directories, context, bytesPerSector);
}
// Takes a cluster number of the old file system, and the context supplies the mapping to the new
// one. A number that is already new must not be mapped again.
int64_t fat_map_cluster_dry(const FatResizeContextDry* context, int64_t oldCluster) {
    return FatWriteFree(fat_map_cluster, context, oldCluster);
}

// ---- Resize driver and data copy --------------------------------------------------------------------
int fat_resize_partition_dry(FatDevice** device, HANDLE disk, int64_t oldStart, int64_t oldLength, int64_t oldEnd,
                             int64_t newStart, int64_t newLength, int64_t newEnd, int64_t bytesPerSector,
                             std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int32_t* status,
                             FatTimerDry* timer) {
    int32_t ignored = 0;
    // A caller may pass no status, but the test after the run has to read one. The local stands in
    // for it and starts at 0, so a run that reports nothing leaves dry_run_finished unchanged.
    if (!status) status = &ignored;
    int result = FatWriteFree(fat_resize_partition, device, disk, oldStart, oldLength, oldEnd, newStart, newLength, newEnd,
                           bytesPerSector, stepDone, overallDone, status, timer);
    // Done or failed; a stop leaves the flag as it was.
    if (*status != 0) dry_run_finished = 1;
    // The result and the status are separate answers: the flag above follows the status alone, so
    // a run can return a failing result and still count as finished. The scope has already closed
    // by then.
    return result;
}
int fat_resize_file_system_dry(FatFileSystemDry* fs, const FatRegionDry* newRegion, int64_t bytesPerSector,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                               FatTimerDry* timer) {
    return FatWriteFree(fat_resize_file_system, fs, newRegion, bytesPerSector, stepDone, overallDone, timer);
}
// Takes two regions where fat_resize_file_system_dry takes an open file system, and returns a file
// system pointer instead of a success code. The caller has to hold on to that pointer to close it.
FatFileSystemDry* fat_open_and_resize_dry(const FatRegionDry* region, const FatRegionDry* newRegion,
                                          int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                                          std::atomic<uint64_t>* overallDone, FatTimerDry* timer) {
    return FatWriteFree(fat_open_and_resize, region, newRegion, bytesPerSector, stepDone, overallDone, timer);
}
int fat_copy_clusters_dry(FatResizeContextDry* context, int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                          std::atomic<uint64_t>* overallDone, FatTimerDry* timer, int* wroteAny) {
    return FatWriteFree(fat_copy_clusters, context, bytesPerSector, stepDone, overallDone, timer, wroteAny);
}
int fat_copy_needs_duplicating_dry(const FatResizeContextDry* context, int64_t oldFragment) {
    return FatWriteFree(fat_needs_copy, context, oldFragment);
}
int64_t fat_copy_count_fragments_dry(const FatResizeContextDry* context) {
    return FatWriteFree(fat_count_fragments_to_copy, context);
}
int fat_set_fragment_sectors_dry(FatFileSystemDry* fs, int64_t fragmentSectors, int64_t bytesPerSector) {
    return FatWriteFree(fat_set_fragment_geometry, fs, fragmentSectors, bytesPerSector);
}
// Fragment, cluster and sector numbers are all 64-bit integers, so only the names of these
// conversions keep them apart. Follow the units through each step: this twin goes from fragment to
// cluster, and fat_cluster_to_fragment_dry goes back.
int64_t fat_fragment_to_cluster_dry(const FatFileSystemDry* fs, int64_t fragment) {
    return FatWriteFree(fat_cluster_of_fragment, fs, fragment);
}
int64_t fat_fragment_to_sector_dry(const FatFileSystemDry* fs, int64_t fragment) {
    return FatWriteFree(fat_sector_of_fragment, fs, fragment);
}
int64_t fat_cluster_to_fragment_dry(const FatFileSystemDry* fs, int64_t cluster) {
    return FatWriteFree(fat_fragment_of_cluster, fs, cluster);
}
int64_t fat_sector_cluster_dry(const FatFileSystemDry* fs, int64_t sector) {
    return FatWriteFree(fat_cluster_of_sector, fs, sector);
}
int fat_sector_in_cluster_area_dry(const FatFileSystemDry* fs, int64_t sector) {
    return FatWriteFree(fat_sector_in_clusters, fs, sector);
}
int fat_fragment_flag_dry(const FatFileSystemDry* fs, int64_t fragment) {
    return FatWriteFree(fat_fragment_flag, fs, fragment);
}
// Here first and count are in fragments, not clusters. The buffer needs room for count fragments
// of the size set by fat_set_fragment_sectors_dry.
int fat_load_fragments_dry(FatFileSystemDry* fs, void* buffer, int64_t first, int64_t count) {
    return FatWriteFree(fat_load_fragments, fs, buffer, first, count);
}
int fat_store_fragments_dry(FatFileSystemDry* fs, const void* data, int64_t first, int64_t count) {
    return FatWriteFree(fat_store_fragments, fs, data, first, count);
}

// ---- Size calculation, constraints, layout and type choice ------------------------------------------
int64_t fat_min_cluster_sectors_dry(FatType type) { return FatWriteFree(fat_cluster_min_sectors, type); }
int64_t fat_max_cluster_sectors_dry(FatType type) { return FatWriteFree(fat_cluster_max_sectors, type); }
int64_t fat_default_cluster_sectors_dry(FatType type, int64_t size) {
    return FatWriteFree(fat_cluster_first_sectors, type, size);
}
int64_t fat_cluster_count_limit_high_dry(FatType type) { return FatWriteFree(fat_cluster_count_max, type); }
int64_t fat_cluster_count_limit_low_dry(FatType type) { return FatWriteFree(fat_cluster_count_min, type); }
int64_t fat_min_reserved_sectors_dry(FatType type) { return FatWriteFree(fat_reserved_min_sectors, type); }
int64_t fat_div_round_up_dry(int64_t a, int64_t b) { return FatWriteFree(fat_div_round_up, a, b); }
int64_t fat_round_up_pow2_dry(int64_t n) { return FatWriteFree(fat_smallest_power_of_two, n); }
int64_t fat_mod_or_divisor_dry(int64_t a, int64_t b) { return FatWriteFree(fat_mod_or_divisor, a, b); }
int fat_compute_resize_layout_dry(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                  int64_t clusterSectors, int64_t sectorSize, int64_t* clusterCount,
                                  int64_t* fatSectors) {
    // Tests one given cluster size and does not search for another. The resizing code and the
    // create and check sizing of CFatEngineDry share this layout, so a change here reaches both of
    // those methods.
    return FatWriteFree(fat_layout_for_cluster_size, size, alignment, type, rootDirSectors, clusterSectors, sectorSize,
                     clusterCount, fatSectors);
}
// The first cluster size is an input where the search begins, and clusterSectors is the output
// that receives the size chosen. The length comes from the region rather than from a size
// argument.
int fat_calc_resize_cluster_size_dry(const FatRegionDry* region, int64_t alignment, FatType type,
                                     int64_t rootDirSectors, int64_t firstClusterSectors, int64_t* clusterSectors,
                                     int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize) {
    return FatWriteFree(fat_layout_shrinking_clusters, region, alignment, type, rootDirSectors, firstClusterSectors,
                     clusterSectors, clusterCount, fatSectors, sectorSize);
}
int fat_check_layout_dry(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount) {
    return FatWriteFree(fat_match_layout_size, size, type, wantedClusterSectors, wantedClusterCount);
}
// Returns the 64-bit result of fat_find_size_for_layout, a size that gives the wanted layout. The
// order twins below only compare one given size with that layout and return an int.
int64_t fat_cluster_count_search_dry(int64_t size, FatType type, int64_t wantedClusterSectors,
                                     int64_t wantedClusterCount) {
    return FatWriteFree(fat_find_size_for_layout, size, type, wantedClusterSectors, wantedClusterCount);
}
// Makes the same engine call as fat_check_layout_dry with the same arguments, so the two give the
// same answer for the same input.
int fat_cluster_count_order_dry(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount) {
    return FatWriteFree(fat_match_layout_size, size, type, wantedClusterSectors, wantedClusterCount);
}
// The type is passed on as given and not forced to FAT16, so the caller must supply the right one.
int fat16_cluster_count_order_dry(int64_t size, FatType type, int64_t wantedClusterSectors,
                                  int64_t wantedClusterCount) {
    return fat_cluster_count_order_dry(size, type, wantedClusterSectors, wantedClusterCount);
}
// Pure arithmetic on the two inclusive ranges, with no engine call and so no scope. A change is
// large only when it passes the fixed limit and also a tenth of the old or the new length.
int fat_region_change_is_small_dry(int64_t oldStart, int64_t oldEnd, int64_t newStart, int64_t newEnd) {
    // Both edges add up, so a plain shift counts twice: moving a range by 30000 gives a movement
    // of 60000.
    const int64_t movement = std::llabs(newStart - oldStart) + std::llabs(newEnd - oldEnd);
    const double oldLength = static_cast<double>(oldEnd - oldStart + 1);
    const double newLength = static_cast<double>(newEnd - newStart + 1);
    // Growing 0..99999 to 0..119999 moves one edge by 20000, which stays under the limit and
    // counts as small although it is a fifth of the length. Growing it to 0..129999 moves 30000,
    // above both 20480 and 10000, and returns 0. A movement of exactly 20480 is still small.
    const bool large = movement > 20480 && (movement > 0.1 * oldLength || movement > 0.1 * newLength);
    return large ? 0 : 1;
}
// As in fat_resize_context_new_dry, the new file system comes first.
int64_t fat_compute_align_sectors_dry(const FatFileSystemDry* newFs, const FatFileSystemDry* oldFs) {
    return FatWriteFree(fat_alignment_sectors, newFs, oldFs);
}
FatFileSystemDry* fat_create_basic_dry(const FatRegionDry* region, FatType type) {
    return FatWriteFree(fat_create_auto, region, type);
}
FatFileSystemDry* fat16_create_basic_dry(const FatRegionDry* region) {
    return FatWriteFree(fat_create_fat16_auto, region);
}
FatFileSystemDry* fat32_create_basic_dry(const FatRegionDry* region) {
    return FatWriteFree(fat_create_fat32_auto, region);
}
int64_t fat_clear_root_dir_sectors_dry(FatFileSystemDry* fs, int64_t bytesPerSector) {
    return FatWriteFree(fat_root_area_zero, fs, bytesPerSector);
}
FatConstraintDry* fat_constraint_any_dry(const FatDevice* device) {
    // Builds the least restrictive constraint for a device. It opens no scope, as it only prepares
    // regions and a constraint in memory. A missing device or one with no length gives null before
    // anything is allocated.
    if (!device || device->length < 1) return nullptr;
    FatAlignmentDry any{0, 1};
    FatRegionDry range{};
    // The whole device serves as the permitted range for both the start and the end. The cast is
    // needed because the region takes a changeable device pointer while this function promises a
    // const one.
    if (!fat_region_init(&range, const_cast<FatDevice*>(device), 0, device->length)) return nullptr;
    auto* constraint = static_cast<FatConstraintDry*>(fat_zalloc(sizeof(FatConstraintDry)));
    // Sizes from 1 up to the device length are allowed, so a length of 1000 permits 1 to 1000. If
    // the setup is refused, the block is released here because no caller will ever hold it. A
    // failed allocation skips this step.
    if (constraint && !fat_constraint_init(constraint, &any, &any, &range, &range, 1, device->length)) {
        fat_release_block(constraint);
        return nullptr;
    }
    // Null when the allocation failed. Otherwise the block passes to the caller, who ends it with
    // fat_constraint_destroy_dry.
    return constraint;
}
FatConstraintDry* fat16_create_constraint_dry(const FatDevice* device) {
    return FatWriteFree(fat_create_constraint_fat16, device);
}
FatConstraintDry* fat32_create_constraint_dry(const FatDevice* device) {
    return FatWriteFree(fat_create_constraint_fat32, device);
}
FatConstraintDry* fat_resize_constraint_of_dry(const FatFileSystemDry* fs) {
    return FatWriteFree(fat_resize_constraint, fs);
}
// Close in name to the twin above, but it runs fat_get_resize_constraint rather than
// fat_resize_constraint. Check which one a caller means before merging them.
FatConstraintDry* fat_build_resize_constraint_dry(const FatFileSystemDry* fs) {
    return FatWriteFree(fat_get_resize_constraint, fs);
}
int fat_size_fits_dry(FatDevice* device, int64_t start, int64_t size, int64_t oldClusterSectors, int64_t rootDirSectors,
                      int64_t oldFatSectors, int64_t wantedData, int64_t bytesPerSector) {
    return FatWriteFree(fat_min_size_fits, device, start, size, oldClusterSectors, rootDirSectors, oldFatSectors,
                     wantedData, bytesPerSector);
}
// Shares its parameters with fat_size_fits_dry except for the third: there it is the one size to
// test, here the length within which to search for the smallest fit.
int64_t fat_min_size_search_dry(FatDevice* device, int64_t start, int64_t length, int64_t oldClusterSectors,
                                int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData,
                                int64_t bytesPerSector) {
    return FatWriteFree(fat_min_size_search, device, start, length, oldClusterSectors, rootDirSectors, oldFatSectors,
                     wantedData, bytesPerSector);
}
int fat_check_resize_free_space_dry(const FatFileSystemDry* oldFs, const FatRegionDry* newRegion,
                                    int64_t newClusterSectors, int64_t newClusterCount) {
    return FatWriteFree(fat_check_free_space, oldFs, newRegion, newClusterSectors, newClusterCount);
}
int fat_choose_resize_type_dry(const FatFileSystemDry* oldFs, const FatRegionDry* newRegion, FatType* type) {
    return FatWriteFree(fat_choose_type, oldFs, newRegion, type);
}
// The two fit flags are plain ints side by side, FAT16 first, so keep their order. The chosen type
// comes back through the pointer and the int is the result of the call.
int fat_ask_convert_type_dry(const FatFileSystemDry* oldFs, int fat16Fits, int fat32Fits, FatType* type) {
    return FatWriteFree(fat_ask_convert_type, oldFs, fat16Fits, fat32Fits, type);
}
FatResizeContextDry* fat_create_resize_context_dry(FatFileSystemDry* oldFs, const FatRegionDry* newRegion) {
    return FatWriteFree(fat_prepare_resize, oldFs, newRegion);
}

// ---- Create, check and labels -----------------------------------------------------------------------
int fat_create_dry(const FatRegionDry* region, int64_t partitionOffset, int32_t clusterSizeCode, const char* label,
                   std::string name, int32_t reserved, uint64_t* stepCounter, uint64_t* overallCounter) {
    // Uses a named scope and a direct call, with the by-value name moved into the engine. The
    // label stays a borrowed pointer that must remain valid for the whole create.
    FatWriteFreeScope scope;
    return fat_create_volume(region, partitionOffset, clusterSizeCode, label, std::move(name), reserved, stepCounter,
                             overallCounter);
}
// The region comes in by value, so the check works from a copy and the caller's region is not
// changed. The argument called unused is still handed to the engine in its place.
int fat_check_dry(FatFileSystemDry* fs, uint32_t unused, FatRegionDry region) {
    return FatWriteFree(fat_check_volume, fs, unused, region);
}
// The caller chooses the FAT type by choosing the function, since neither label twin takes a type
// or a file system name. CFatEngineDry::SetVolumeLabel is the form that takes the name.
int fat32_set_label_dry(HANDLE disk, int64_t offset, const char* label, int sectorSize) {
    return FatWriteFree(fat32_set_label, disk, offset, label, sectorSize);
}
int fat16_set_label_dry(HANDLE disk, int64_t offset, const char* label, int sectorSize) {
    return FatWriteFree(fat16_set_label, disk, offset, label, sectorSize);
}
