// The write-free NTFS engine: the NTFS engine's own operations under their write-free names. Each
// entry runs the engine operation of the same role with the device layer in write-free mode for the
// length of the call, so the same reads, checks, messages and results happen while no write reaches
// the disk: the layer checks each write like a real one, answers it as done and keeps its bytes in
// the run's write overlay, where every later read of the run finds them over the disk's. A record,
// bitmap or index an operation "wrote" therefore reads back as the writing engine would leave it,
// until the run ends and its overlay is dropped. A run is one entry call, or all the entries called
// while a WriteFreeRun (fs/dryrun/WriteFreeRun.h) lives.
//
// Entries nest: a write-free entry called inside another leaves the mode on. Objects opened through
// a write-free entry (inodes, attributes, contexts) must be changed and closed through write-free
// entries too; a writing entry would write them back for real.
#pragma once

#include <cstdint>

#include "fs/ntfs/NtfsEngine.h"

// The write-free engine's types are the engine's own.
using NtfsInodeDry = NtfsInode;
using NtfsAttrDry = NtfsAttr;
using NtfsSearchCtxDry = NtfsSearchContext;
using NtfsIndexCtxDry = NtfsIndexContext;
using runlistx = RunlistElement;
using LCNx = int64_t;
using VCNx = int64_t;

// ---- Device layer -----------------------------------------------------------------------------------
int64_t ntfs_read_raw_dry(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset);
uint32_t ntfs_read_raw_by_sectors_dry(HANDLE disk, int64_t pos, void* buffer, int64_t count, uint32_t* windowsError);
int64_t ntfs_write_raw_dry(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset);
uint32_t ntfs_write_raw_by_sectors_dry(HANDLE disk, int64_t pos, const void* data, int64_t count);
void ntfs_free_dry(void* block);

// ---- Runlists and mapping pairs ---------------------------------------------------------------------
runlistx* ntfs_rl_resize_array_dry(runlistx* rl, int oldCount, int newCount);
void ntfs_rl_copy_dry(runlistx* dst, int dstIndex, const runlistx* src, int srcIndex, int count);
void ntfs_rl_move_dry(runlistx* rl, int to, int from, int count);
int ntfs_rl_are_mergeable_dry(const runlistx* a, const runlistx* b);
void ntfs_rl_merge_lengths_dry(runlistx* a, const runlistx* b);
// Placing `ssize` source runs into the destination of `dsize` elements (terminator included) at
// element `loc`: after it (append), before it (insert), in its place (replace) or inside it (split).
// The source is copied, never taken. The result replaces the destination (it may have moved); none
// with ntfs_error_code -2 and the destination untouched for a missing runlist or a position outside
// it, none without a message when the array cannot grow. Memory only: these reach no disk.
runlistx* ntfs_rl_append_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc);
runlistx* ntfs_rl_insert_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc);
runlistx* ntfs_rl_replace_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc);
runlistx* ntfs_rl_split_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc);
runlistx* ntfs_decompress_mapping_pairs_dry(const NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace,
                                            runlistx* oldRunlist);
// Merges a decoded fragment (src) into the runlist held for the attribute (dst) by the placements
// above and frees the fragment; the result replaces dst. Without dst, src from VCN 0 (an unmapped run
// put in front when it starts later). A fragment whose runs would lie over clusters dst maps fails with
// ntfs_error_code 34 ("Run lists overlap. Cannot merge!\n"); one without a mapped run with -2. When the
// fragment's end is known, the result ends there ("Old marker = %lli, replacing with LCN_ENOENTx.\n"
// when dst ended there unmapped). On failure both stay with their holders as they were.
runlistx* ntfs_runlists_merge_dry(runlistx* dst, runlistx* src);
int64_t ntfs_runlist_vcn_to_lcn_dry(const runlistx* rl, int64_t vcn);
int ntfs_map_attr_runlist_dry(NtfsAttrDry* na, int64_t vcn, int64_t partitionOffset);
runlistx* ntfs_find_run_of_vcn_dry(NtfsAttrDry* na, int64_t vcn, int64_t partitionOffset);
int ntfs_significant_bytes_dry(int64_t value);
int ntfs_pack_signed_value_dry(uint8_t* destination, const uint8_t* lastUsable, int64_t value);
int ntfs_get_size_for_mapping_pairs_dry(const NtfsVolumeRecord* vol, const runlistx* rl, int64_t startVcn);
int ntfs_build_mapping_pairs_dry(const NtfsVolumeRecord* vol, uint8_t* destination, int destinationSize,
                                 const runlistx* rl, int64_t startVcn, int64_t* stopVcn);
int ntfs_rewrite_mapping_pairs_dry(NtfsAttrDry* na, int64_t fromVcn, int64_t partitionOffset);

// ---- MFT records and inodes -------------------------------------------------------------------------
int ntfs_fixup_after_read_dry(uint8_t* record, uint32_t size);
int64_t ntfs_read_records_fixed_dry(HANDLE disk, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                    int64_t partitionOffset);
int ntfs_read_mft_records_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                              int64_t partitionOffset);
int ntfs_read_one_mft_record_dry(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset);
int ntfs_write_mft_records_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                               int64_t partitionOffset);
int ntfs_write_one_mft_record_dry(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset);
int ntfs_read_file_record_dry(NtfsVolumeRecord* vol, uint64_t ref, uint8_t** record, uint8_t** firstAttr,
                              int64_t partitionOffset);
uint32_t ntfs_mft_record_used_size_dry(const uint8_t* record);
int ntfs_mft_record_in_use_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset);
NtfsInodeDry* ntfs_open_inode_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset);
int ntfs_close_inode_dry(NtfsInodeDry* ni, int64_t partitionOffset);
void ntfs_free_inode_dry(NtfsInodeDry* ni);
int32_t ntfs_time_to_unix_dry(int64_t ntTime);
void ntfs_touch_access_time_dry(NtfsInodeDry* ni);
NtfsInodeDry* ntfs_open_extent_inode_dry(NtfsInodeDry* base, uint64_t ref, int64_t partitionOffset);

// ---- Attribute search and attribute I/O -------------------------------------------------------------
NtfsSearchCtxDry* ntfs_new_search_ctx_dry(NtfsInodeDry* ni, uint8_t* record);
void ntfs_init_search_ctx_dry(NtfsSearchCtxDry* ctx, NtfsInodeDry* ni, uint8_t* record);
void ntfs_reinit_search_ctx_dry(NtfsSearchCtxDry* ctx);
int ntfs_attr_find_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, const uint8_t* value,
                       uint32_t valueLength, NtfsSearchCtxDry* ctx);
int ntfs_lookup_attr_in_list_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule,
                                 int64_t lowestVcn, const uint8_t* value, uint32_t valueLength, NtfsSearchCtxDry* ctx,
                                 int64_t partitionOffset);
int ntfs_lookup_attr_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                         const uint8_t* value, uint32_t valueLength, NtfsSearchCtxDry* ctx, int64_t partitionOffset);
int ntfs_names_match_dry(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                         const uint16_t* upcase, uint32_t upcaseLength);
int ntfs_order_names_dry(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                         const uint16_t* upcase, uint32_t upcaseLength);
int ntfs_compare_ucs_dry(const uint16_t* a, const uint16_t* b, uint32_t length);
int ntfs_compare_ucs_nocase_dry(const uint16_t* a, const uint16_t* b, uint32_t length, const uint16_t* upcase,
                                uint32_t upcaseLength);
NtfsAttrDry* ntfs_open_attr_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint32_t nameLength,
                                int64_t partitionOffset);
int ntfs_close_attr_dry(NtfsAttrDry* na);
void ntfs_attr_prepare_dry(NtfsAttrDry* na, NtfsInodeDry* ni, uint32_t type, uint16_t* name, uint32_t nameLength);
void ntfs_attr_set_state_dry(NtfsAttrDry* na, bool nonResident, bool compressed, bool encrypted, bool sparse,
                             int64_t allocatedSize, int64_t dataSize, int64_t initializedSize, int64_t compressedSize,
                             uint8_t compressionUnit);
uint16_t* ntfs_name_dup_dry(const uint16_t* name, uint32_t maxLength);
uint32_t ntfs_name_len_dry(const uint16_t* name, uint32_t maxLength);
int64_t ntfs_attr_record_value_length_dry(const uint8_t* attr);
int64_t ntfs_get_attr_record_value_dry(NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace, uint8_t* buffer,
                                       int64_t bufferSize, int64_t partitionOffset);
int64_t ntfs_read_attr_dry(NtfsAttrDry* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset);
int64_t ntfs_read_attr_records_dry(NtfsAttrDry* na, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                   int64_t partitionOffset);
int64_t ntfs_read_compressed_attr_dry(NtfsAttrDry* na, int64_t pos, int64_t count, void* buffer,
                                      int64_t partitionOffset);
int ntfs_block_is_compressed_dry(NtfsAttrDry* na, runlistx* run, int64_t unitVcn, int64_t clusters,
                                 int64_t partitionOffset);
int ntfs_expand_compression_block_dry(uint8_t* out, uint32_t outSize, const uint8_t* data, uint32_t dataSize);

// ---- Index lookup -----------------------------------------------------------------------------------
NtfsIndexCtxDry* ntfs_new_index_ctx_dry(NtfsInodeDry* ni, const uint16_t* name, uint32_t nameLength);
int ntfs_free_index_ctx_dry(NtfsIndexCtxDry* ictx, int64_t partitionOffset);
int ntfs_lookup_index_entry_dry(const uint8_t* key, int keyLength, NtfsIndexCtxDry* ictx, int64_t partitionOffset);
void ntfs_index_mark_dirty_dry(NtfsIndexCtxDry* ictx);
int ntfs_collate_keys_dry(const NtfsVolumeRecord* vol, int rule, const uint8_t* key1, int length1, const uint8_t* key2,
                          int length2);
int ntfs_is_collation_rule_supported_dry(int rule);
int ntfs_collate_bytes_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                           int length2);
int ntfs_collate_ulong_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                           int length2);
int ntfs_collate_file_names_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                                int length2);
int ntfs_compare_file_names_dry(const uint8_t* key1, const uint8_t* key2, int ignoreCase, const uint16_t* upcase,
                                uint32_t upcaseLength);

// ---- Volume mount -----------------------------------------------------------------------------------
NtfsVolumeRecord* ntfs_mount_volume_dry(HANDLE disk, int64_t partitionOffset);
int ntfs_unmount_volume_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
NtfsVolumeRecord* ntfs_start_volume_dry(HANDLE disk, int64_t partitionOffset);
int ntfs_boot_sector_is_valid_dry(const uint8_t* bootSector);
int ntfs_parse_boot_sector_dry(NtfsVolumeRecord* vol, const uint8_t* bootSector);
int ntfs_load_mft_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_load_mftmirr_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
void ntfs_build_default_upcase_dry(uint16_t* table, uint32_t byteSize);

// ---- Attribute values and resident/non-resident conversion ------------------------------------------
int ntfs_attr_can_be_resident_dry(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_attr_can_be_nonresident_dry(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_resize_resident_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset);
int ntfs_make_attr_nonresident_dry(NtfsAttrDry* na, NtfsSearchCtxDry* ctx, int64_t partitionOffset);
int ntfs_make_attr_resident_dry(NtfsAttrDry* na, NtfsSearchCtxDry* ctx, int64_t partitionOffset);

// ---- Attribute records: add, remove and move --------------------------------------------------------
int ntfs_resize_attr_record_dry(uint8_t* record, uint8_t* attr, uint32_t newLength);
int ntfs_make_space_for_attr_dry(uint8_t* record, uint8_t* position, uint32_t size);
int ntfs_resize_resident_value_dry(uint8_t* record, uint8_t* attr, uint32_t newSize);
int ntfs_add_resident_attr_record_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                      const uint8_t* value, uint32_t valueSize, uint16_t flags,
                                      int64_t partitionOffset);
int ntfs_add_nonresident_attr_record_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                         int64_t lowestVcn, int mappingPairsRoom, uint16_t flags,
                                         int64_t partitionOffset);
int ntfs_remove_attr_record_dry(NtfsSearchCtxDry* ctx, int64_t partitionOffset);
int ntfs_move_attr_record_to_dry(NtfsSearchCtxDry* ctx, NtfsInodeDry* target, int64_t partitionOffset);
int ntfs_move_attr_away_dry(NtfsSearchCtxDry* ctx, int extraBytes, int64_t partitionOffset);
int ntfs_free_mft_record_space_dry(NtfsInodeDry* ni, int bytes, int64_t partitionOffset);

// ---- Attribute lists and extent inodes --------------------------------------------------------------
NtfsInodeDry* ntfs_alloc_inode_record_dry(NtfsVolumeRecord* vol);
void ntfs_release_inode_memory_dry(NtfsInodeDry* ni);
int ntfs_open_all_extent_inodes_dry(NtfsInodeDry* ni, int64_t partitionOffset);
int ntfs_attr_list_still_needed_dry(NtfsInodeDry* ni);
int ntfs_add_attrlist_dry(NtfsInodeDry* ni, int64_t partitionOffset);
int ntfs_add_attrlist_entry_dry(NtfsInodeDry* ni, const uint8_t* attr, int64_t partitionOffset);
int ntfs_remove_attrlist_entry_dry(NtfsSearchCtxDry* ctx, int64_t partitionOffset);

// ---- MFT record allocation and multi-sector writes --------------------------------------------------
NtfsInodeDry* ntfs_allocate_mft_record_dry(NtfsVolumeRecord* vol, NtfsInodeDry* base, int64_t partitionOffset);
int ntfs_free_mft_record_dry(NtfsVolumeRecord* vol, NtfsInodeDry* ni, int64_t partitionOffset);
int64_t ntfs_mft_bitmap_find_free_dry(NtfsVolumeRecord* vol, NtfsInodeDry* base, int64_t partitionOffset);
int ntfs_layout_mft_record_dry(const NtfsVolumeRecord* vol, uint64_t recordNumber, uint8_t* buffer);
int ntfs_format_mft_record_dry(NtfsVolumeRecord* vol, uint64_t recordNumber, int64_t partitionOffset);
int ntfs_extend_mft_data_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_extend_mft_bitmap_allocation_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_extend_mft_bitmap_initialized_dry(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_lowest_set_bit_dry(uint32_t value);
int ntfs_lowest_clear_bit_dry(uint32_t value);
int ntfs_mst_prepare_write_dry(uint8_t* block, uint32_t size);
void ntfs_mst_finish_write_dry(uint8_t* block);
int64_t ntfs_write_mst_records_dry(NtfsAttrDry* na, int64_t pos, int64_t count, uint32_t blockSize, void* buffer,
                                   int64_t partitionOffset);

// ---- Cluster allocation and bitmap runs -------------------------------------------------------------
runlistx* ntfs_allocate_clusters_dry(NtfsVolumeRecord* vol, int64_t startVcn, int64_t count, int64_t startLcn,
                                     int zoneKind, int64_t partitionOffset);
int ntfs_fill_bitmap_bits_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int value, int64_t partitionOffset);
int ntfs_set_bitmap_run_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset);
int ntfs_clear_bitmap_run_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset);
int64_t ntfs_free_attr_clusters_dry(NtfsVolumeRecord* vol, NtfsAttrDry* na, int64_t startVcn, int64_t count,
                                    int64_t partitionOffset);
int ntfs_free_runlist_clusters_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t partitionOffset);
int ntfs_runlist_truncate_dry(NtfsAttrDry* na, int64_t newEndVcn);
int64_t ntfs_runlist_allocated_size_dry(const NtfsVolumeRecord* vol, const runlistx* rl);
int ntfs_runlist_is_sparse_dry(const runlistx* rl);

// ---- Attribute resizing, extension and mapping pairs ------------------------------------------------
const uint8_t* ntfs_attrdef_find_dry(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_check_attr_size_bounds_dry(const NtfsVolumeRecord* vol, uint32_t type, int64_t size);
int ntfs_truncate_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset);
int ntfs_nonres_attr_extend_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset);
int ntfs_shrink_nonresident_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset);
int ntfs_attr_map_whole_runlist_dry(NtfsAttrDry* na, int64_t partitionOffset);

// ---- Inode write-back -------------------------------------------------------------------------------
void ntfs_mark_inode_dirty_dry(NtfsInodeDry* ni);
void ntfs_inode_mark_attr_list_dirty_dry(NtfsInodeDry* ni);
int ntfs_sync_inode_dry(NtfsInodeDry* ni, int64_t partitionOffset);
int ntfs_inode_sync_file_names_dry(NtfsInodeDry* ni, int64_t partitionOffset);
int ntfs_inode_sync_standard_info_dry(NtfsInodeDry* ni, int64_t partitionOffset);
int64_t ntfs_unix_to_ntfs_time_dry(int32_t seconds);
int ntfs_inode_test_clear_dirty_dry(NtfsInodeDry* ni);
int ntfs_inode_test_clear_attr_list_dirty_dry(NtfsInodeDry* ni);
int ntfs_inode_test_clear_file_name_dirty_dry(NtfsInodeDry* ni);

// ---- Attribute data writes --------------------------------------------------------------------------
int64_t ntfs_write_attr_bytes_dry(NtfsAttrDry* na, int64_t pos, int64_t count, const void* buffer,
                                  int64_t partitionOffset);
int64_t ntfs_read_runlist_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t pos, int64_t count, void* buffer,
                              int64_t partitionOffset);
int64_t ntfs_write_runlist_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t pos, int64_t count,
                               const void* buffer, int64_t partitionOffset);
void ntfs_update_inode_times_dry(NtfsInodeDry* ni);
