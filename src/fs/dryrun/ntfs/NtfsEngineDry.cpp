// Every entry runs the engine operation of the same role with the device layer write-free; the
// runlist merge is built on these entries in NtfsRunlistMergeDry.cpp.
#include "fs/dryrun/ntfs/NtfsEngineDry.h"

#include "fs/dryrun/ntfs/WriteFreeScope.h"

// ---- Device layer -----------------------------------------------------------------------------------
int64_t ntfs_read_raw_dry(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset) {
    // The engine function goes first and its arguments follow in the engine's own order. The
    // result comes back with no check here, so a failed or short read must be handled by the
    // caller.
    return NtfsWriteFree(ntfs_read_raw, disk, pos, count, buffer, partitionOffset);
}
// Here buffer comes before count, the reverse of ntfs_read_raw_dry. There is also no
// partitionOffset argument, so nothing in this entry shifts pos to the start of a partition.
uint32_t ntfs_read_raw_by_sectors_dry(HANDLE disk, int64_t pos, void* buffer, int64_t count, uint32_t* windowsError) {
    return NtfsWriteFree(ntfs_read_raw_by_sectors, disk, pos, buffer, count, windowsError);
}
// A result from this entry tells how the engine's write path went, not that the disk now holds the
// data. A read of the same place afterwards is no proof of the write.
int64_t ntfs_write_raw_dry(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_raw, disk, pos, count, data, partitionOffset);
}
uint32_t ntfs_write_raw_by_sectors_dry(HANDLE disk, int64_t pos, const void* data, int64_t count) {
    return NtfsWriteFree(ntfs_write_raw_by_sectors, disk, pos, data, count);
}
// A void function may return a call that itself yields void, which lets this entry keep the same
// one-line form as those that return a value.
void ntfs_free_dry(void* block) {
    return NtfsWriteFree(ntfs_free, block);
}

// ---- Runlists and mapping pairs ---------------------------------------------------------------------
runlistx* ntfs_rl_resize_array_dry(runlistx* rl, int oldCount, int newCount) {
    // rl is passed by value, so a new address can reach the caller only through the return value.
    // Go on with the returned pointer, not the old one.
    return NtfsWriteFree(ntfs_rl_realloc, rl, oldCount, newCount);
}
// The destination pair comes before the source pair. dstIndex, srcIndex and count are all int, so
// swapping them compiles and copies the wrong elements.
void ntfs_rl_copy_dry(runlistx* dst, int dstIndex, const runlistx* src, int srcIndex, int count) {
    return NtfsWriteFree(ntfs_rl_copy_elements, dst, dstIndex, src, srcIndex, count);
}
// The target index comes before the source index: moving 3 elements from index 2 to index 5 is the
// call (rl, 5, 2, 3).
void ntfs_rl_move_dry(runlistx* rl, int to, int from, int count) {
    return NtfsWriteFree(ntfs_rl_move_elements, rl, to, from, count);
}
// Both runs are const, so asking changes neither. Ask here before ntfs_rl_merge_lengths_dry, which
// does not ask for itself at this level.
int ntfs_rl_are_mergeable_dry(const runlistx* a, const runlistx* b) {
    return NtfsWriteFree(ntfs_rl_are_mergeable, a, b);
}
// Only a can change, as b is const. Dropping b from the array afterwards is a separate step for
// the caller.
void ntfs_rl_merge_lengths_dry(runlistx* a, const runlistx* b) {
    return NtfsWriteFree(ntfs_rl_merge_runs, a, b);
}
// attr is const but oldRunlist is not, so the engine may change or replace the old array. After a
// success only the returned runlist should be used.
runlistx* ntfs_decompress_mapping_pairs_dry(const NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace,
                                            runlistx* oldRunlist) {
    return NtfsWriteFree(ntfs_decompress_mapping_pairs, vol, attr, attrSpace, oldRunlist);
}
// The lookup gets only the runlist, with no attribute and no partition offset, so its arguments
// give it no means to fetch runs that rl lacks. The two entries below take both.
int64_t ntfs_runlist_vcn_to_lcn_dry(const runlistx* rl, int64_t vcn) {
    return NtfsWriteFree(ntfs_runlist_vcn_to_lcn, rl, vcn);
}
// na is not const: runs loaded by this call can stay in the attribute after it returns, because
// write-free mode holds back device writes and not changes in memory.
int ntfs_map_attr_runlist_dry(NtfsAttrDry* na, int64_t vcn, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_map_runlist_part, na, vcn, partitionOffset);
}
runlistx* ntfs_find_run_of_vcn_dry(NtfsAttrDry* na, int64_t vcn, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_find_run_for_vcn, na, vcn, partitionOffset);
}
// Mapping pairs store signed numbers in as few bytes as keep the sign, so 127 fits in one byte
// while 128 needs two.
int ntfs_significant_bytes_dry(int64_t value) {
    return NtfsWriteFree(ntfs_significant_bytes, value);
}
// lastUsable is an address and not a length. Taken as its name says, an 8-byte buffer at p is
// passed as p + 7, not p + 8.
int ntfs_pack_signed_value_dry(uint8_t* destination, const uint8_t* lastUsable, int64_t value) {
    return NtfsWriteFree(ntfs_store_significant_bytes, destination, lastUsable, value);
}
// Call this before ntfs_build_mapping_pairs_dry, with the same rl and startVcn, to learn how large
// the destination must be. A runlist changed in between makes the size stale.
int ntfs_get_size_for_mapping_pairs_dry(const NtfsVolumeRecord* vol, const runlistx* rl, int64_t startVcn) {
    return NtfsWriteFree(ntfs_get_size_for_mapping_pairs, vol, rl, startVcn);
}
// stopVcn is the way back for how far the encoding got, apart from the int result, so a caller
// with a small destination can tell where to go on.
int ntfs_build_mapping_pairs_dry(const NtfsVolumeRecord* vol, uint8_t* destination, int destinationSize,
                                 const runlistx* rl, int64_t startVcn, int64_t* stopVcn) {
    return NtfsWriteFree(ntfs_build_mapping_pairs, vol, destination, destinationSize, rl, startVcn, stopVcn);
}
int ntfs_rewrite_mapping_pairs_dry(NtfsAttrDry* na, int64_t fromVcn, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_update_mapping_pairs, na, fromVcn, partitionOffset);
}

// ---- MFT records and inodes -------------------------------------------------------------------------
int ntfs_fixup_after_read_dry(uint8_t* record, uint32_t size) {
    // NTFS swaps the last two bytes of each 512-byte sector for a sequence number on disk. In a
    // 1024-byte record those are offsets 510 and 1022, and they must be put back in place before
    // the record is parsed.
    return NtfsWriteFree(ntfs_fixup_after_read, record, size);
}
// Nothing here multiplies or checks count and recordSize, so the buffer must have room for their
// product: 4 records of 1024 bytes need 4096 bytes.
int64_t ntfs_read_records_fixed_dry(HANDLE disk, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                    int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_records_fixed, disk, pos, count, recordSize, buffer, partitionOffset);
}
int ntfs_read_mft_records_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                              int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_mft_records, vol, ref, count, buffer, partitionOffset);
}
int ntfs_read_one_mft_record_dry(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_mft_record, vol, ref, buffer, partitionOffset);
}
// Unlike the data of the raw writes, buffer is not const. The engine may alter it during the call,
// as fixups are applied in place, so no other code should read it meanwhile.
int ntfs_write_mft_records_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                               int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_mft_records, vol, ref, count, buffer, partitionOffset);
}
int ntfs_write_one_mft_record_dry(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_mft_record, vol, ref, buffer, partitionOffset);
}
// record and firstAttr are both outputs of the same type, so swapping them compiles. Check the
// result before using either pointer.
int ntfs_read_file_record_dry(NtfsVolumeRecord* vol, uint64_t ref, uint8_t** record, uint8_t** firstAttr,
                              int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_file_record, vol, ref, record, firstAttr, partitionOffset);
}
// No size is passed, so the caller must make sure that record points to a whole record.
uint32_t ntfs_mft_record_used_size_dry(const uint8_t* record) {
    return NtfsWriteFree(ntfs_mft_record_used_size, record);
}
int ntfs_mft_record_in_use_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_mft_record_in_use, vol, ref, partitionOffset);
}
// Write-free mode belongs to the call and not to the inode it returns. Keep later work on this
// inode on the entries of this layer, since a direct engine call is not covered by the mode set
// here.
NtfsInodeDry* ntfs_open_inode_dry(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_open_inode, vol, ref, partitionOffset);
}
// Closing takes the partition offset and can report failure, because it may have changes to write
// out. ntfs_free_inode_dry has neither, so it cannot tell the caller that something was lost.
int ntfs_close_inode_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_close_inode, ni, partitionOffset);
}
void ntfs_free_inode_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_free_inode_struct, ni);
}
// NTFS time counts 100-nanosecond units, so fractions of a second do not survive the conversion.
// The 32-bit result also cannot hold moments after January 2038.
int32_t ntfs_time_to_unix_dry(int64_t ntTime) {
    return NtfsWriteFree(ntfs_nt_time_to_unix, ntTime);
}
void ntfs_touch_access_time_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_touch_access_time, ni);
}
NtfsInodeDry* ntfs_open_extent_inode_dry(NtfsInodeDry* base, uint64_t ref, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_open_extent_inode, base, ref, partitionOffset);
}

// ---- Attribute search and attribute I/O -------------------------------------------------------------
NtfsSearchCtxDry* ntfs_new_search_ctx_dry(NtfsInodeDry* ni, uint8_t* record) {
    return NtfsWriteFree(ntfs_new_search_ctx, ni, record);
}
// This one sets up a context in memory the caller already has, while ntfs_new_search_ctx_dry
// returns one.
void ntfs_init_search_ctx_dry(NtfsSearchCtxDry* ctx, NtfsInodeDry* ni, uint8_t* record) {
    return NtfsWriteFree(ntfs_init_search_ctx, ctx, ni, record);
}
// Use this before starting an unrelated search with the same ctx, as a context carries its
// position from one search call to the next.
void ntfs_reinit_search_ctx_dry(NtfsSearchCtxDry* ctx) {
    return NtfsWriteFree(ntfs_reinit_search_ctx, ctx);
}
// Only ctx is writable here, so a match is handed back through it and the int is just the outcome.
// With no lowestVcn or partitionOffset, the search is not told where to load further records from.
int ntfs_attr_find_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, const uint8_t* value,
                       uint32_t valueLength, NtfsSearchCtxDry* ctx) {
    return NtfsWriteFree(ntfs_attr_find, type, name, nameLength, caseRule, value, valueLength, ctx);
}
// lowestVcn matters because one attribute can be split over several records, with each piece
// starting at its own VCN. Type and name alone do not tell the pieces apart.
int ntfs_lookup_attr_in_list_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule,
                                 int64_t lowestVcn, const uint8_t* value, uint32_t valueLength, NtfsSearchCtxDry* ctx,
                                 int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_find_attr_via_list, type, name, nameLength, caseRule, lowestVcn, value, valueLength, ctx,
                         partitionOffset);
}
int ntfs_lookup_attr_dry(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                         const uint8_t* value, uint32_t valueLength, NtfsSearchCtxDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_lookup_attr, type, name, nameLength, caseRule, lowestVcn, value, valueLength, ctx,
                         partitionOffset);
}
// Each name comes with its own length, so neither needs a terminator, and names stored in NTFS
// records have none.
int ntfs_names_match_dry(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                         const uint16_t* upcase, uint32_t upcaseLength) {
    return NtfsWriteFree(ntfs_names_equal, a, aLength, b, bLength, caseRule, upcase, upcaseLength);
}
// Swapping a and b compiles and reverses the order, which would send an index search down the
// wrong side.
int ntfs_order_names_dry(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                         const uint16_t* upcase, uint32_t upcaseLength) {
    return NtfsWriteFree(ntfs_collate_names, a, aLength, b, bLength, caseRule, upcase, upcaseLength);
}
// One length serves both names, so both must have at least that many 16-bit units: a length of 8
// reads up to 16 bytes from each.
int ntfs_compare_ucs_dry(const uint16_t* a, const uint16_t* b, uint32_t length) {
    return NtfsWriteFree(ntfs_compare_names_exact, a, b, length);
}
int ntfs_compare_ucs_nocase_dry(const uint16_t* a, const uint16_t* b, uint32_t length, const uint16_t* upcase,
                                uint32_t upcaseLength) {
    return NtfsWriteFree(ntfs_compare_names_nocase, a, b, length, upcase, upcaseLength);
}
NtfsAttrDry* ntfs_open_attr_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint32_t nameLength,
                                int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_open_attr, ni, type, name, nameLength, partitionOffset);
}
// Close an attribute before the inode it was opened on, since it was built from that inode.
int ntfs_close_attr_dry(NtfsAttrDry* na) {
    return NtfsWriteFree(ntfs_close_attr, na);
}
// name is not const here, unlike in ntfs_open_attr_dry, so na may hold on to this very pointer.
// Keep the name alive and unchanged for as long as na is in use.
void ntfs_attr_prepare_dry(NtfsAttrDry* na, NtfsInodeDry* ni, uint32_t type, uint16_t* name, uint32_t nameLength) {
    return NtfsWriteFree(ntfs_attr_setup, na, ni, type, name, nameLength);
}
// Four bools and then four 64-bit sizes follow each other, so a swapped pair compiles unnoticed.
// For 5000 bytes of plain data in 4096-byte clusters, allocatedSize is 8192 and dataSize is 5000.
void ntfs_attr_set_state_dry(NtfsAttrDry* na, bool nonResident, bool compressed, bool encrypted, bool sparse,
                             int64_t allocatedSize, int64_t dataSize, int64_t initializedSize, int64_t compressedSize,
                             uint8_t compressionUnit) {
    return NtfsWriteFree(ntfs_attr_set_sizes, na, nonResident, compressed, encrypted, sparse, allocatedSize, dataSize,
                         initializedSize, compressedSize, compressionUnit);
}
uint16_t* ntfs_name_dup_dry(const uint16_t* name, uint32_t maxLength) {
    return NtfsWriteFree(ntfs_dup_name, name, maxLength);
}
uint32_t ntfs_name_len_dry(const uint16_t* name, uint32_t maxLength) {
    return NtfsWriteFree(ntfs_name_length, name, maxLength);
}
// Ask for the length first, allocate that much, then pass the buffer and its size to
// ntfs_get_attr_record_value_dry.
int64_t ntfs_attr_record_value_length_dry(const uint8_t* attr) {
    return NtfsWriteFree(ntfs_attr_value_length, attr);
}
int64_t ntfs_get_attr_record_value_dry(NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace, uint8_t* buffer,
                                       int64_t bufferSize, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_attr_value, vol, attr, attrSpace, buffer, bufferSize, partitionOffset);
}
int64_t ntfs_read_attr_dry(NtfsAttrDry* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_attr, na, pos, count, buffer, partitionOffset);
}
int64_t ntfs_read_attr_records_dry(NtfsAttrDry* na, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                   int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_attr_records, na, pos, count, recordSize, buffer, partitionOffset);
}
int64_t ntfs_read_compressed_attr_dry(NtfsAttrDry* na, int64_t pos, int64_t count, void* buffer,
                                      int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_compressed_attr, na, pos, count, buffer, partitionOffset);
}
// unitVcn is the first cluster of a compression unit, not just some cluster inside it. With
// 16-cluster units, VCN 35 lies in the unit that starts at 32.
int ntfs_block_is_compressed_dry(NtfsAttrDry* na, runlistx* run, int64_t unitVcn, int64_t clusters,
                                 int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_is_compressed_unit, na, run, unitVcn, clusters, partitionOffset);
}
// The output pair comes first. A unit of 16 clusters of 4096 bytes expands to 65536 bytes, so
// outSize must reflect the expanded size and not that of data.
int ntfs_expand_compression_block_dry(uint8_t* out, uint32_t outSize, const uint8_t* data, uint32_t dataSize) {
    return NtfsWriteFree(ntfs_decompress_unit, out, outSize, data, dataSize);
}

// ---- Index lookup -----------------------------------------------------------------------------------
NtfsIndexCtxDry* ntfs_new_index_ctx_dry(NtfsInodeDry* ni, const uint16_t* name, uint32_t nameLength) {
    return NtfsWriteFree(ntfs_get_index_ctx, ni, name, nameLength);
}
// Releasing a context takes the partition offset and returns a result, as changed index blocks may
// have to be written. Check it as you would a write.
int ntfs_free_index_ctx_dry(NtfsIndexCtxDry* ictx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_put_index_ctx, ictx, partitionOffset);
}
int ntfs_lookup_index_entry_dry(const uint8_t* key, int keyLength, NtfsIndexCtxDry* ictx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_lookup_index_entry, key, keyLength, ictx, partitionOffset);
}
// There is no partition offset and no result here, so writing the change out is left to a later
// call that has them, such as the release of ictx.
void ntfs_index_mark_dirty_dry(NtfsIndexCtxDry* ictx) {
    return NtfsWriteFree(ntfs_index_ctx_set_dirty, ictx);
}
int ntfs_collate_keys_dry(const NtfsVolumeRecord* vol, int rule, const uint8_t* key1, int length1, const uint8_t* key2,
                          int length2) {
    return NtfsWriteFree(ntfs_collate_keys, vol, rule, key1, length1, key2, length2);
}
// Check an index's rule here before passing it to ntfs_collate_keys_dry, where a rule without a
// comparison gives no usable order.
int ntfs_is_collation_rule_supported_dry(int rule) {
    return NtfsWriteFree(ntfs_collation_rule_known, rule);
}
int ntfs_collate_bytes_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                           int length2) {
    return NtfsWriteFree(ntfs_compare_binary_keys, vol, key1, length1, key2, length2);
}
// Numeric keys need their own comparison because they are stored little-endian: 256 is 00 01 00 00
// and 1 is 01 00 00 00, so comparing bytes would put 256 first.
int ntfs_collate_ulong_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                           int length2) {
    return NtfsWriteFree(ntfs_compare_u32_keys, vol, key1, length1, key2, length2);
}
int ntfs_collate_file_names_dry(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                                int length2) {
    return NtfsWriteFree(ntfs_compare_file_names, vol, key1, length1, key2, length2);
}
// No key lengths are passed, so each key must be a complete file name value that carries its own
// name length. The case rule and upcase table are explicit here, where ntfs_collate_file_names_dry
// passes vol.
int ntfs_compare_file_names_dry(const uint8_t* key1, const uint8_t* key2, int ignoreCase, const uint16_t* upcase,
                                uint32_t upcaseLength) {
    return NtfsWriteFree(ntfs_compare_file_name_keys, key1, key2, ignoreCase, upcase, upcaseLength);
}

// ---- Volume mount -----------------------------------------------------------------------------------
NtfsVolumeRecord* ntfs_mount_volume_dry(HANDLE disk, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_mount_volume, disk, partitionOffset);
}
// Close inodes and attributes first, since they were opened through vol. Do not use vol after this
// call.
int ntfs_unmount_volume_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_unmount_volume, vol, partitionOffset);
}
NtfsVolumeRecord* ntfs_start_volume_dry(HANDLE disk, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_start_volume, disk, partitionOffset);
}
// Run this before ntfs_parse_boot_sector_dry. Neither takes a size, so bootSector must point to a
// whole sector that has already been read.
int ntfs_boot_sector_is_valid_dry(const uint8_t* bootSector) {
    return NtfsWriteFree(ntfs_boot_sector_is_valid, bootSector);
}
int ntfs_parse_boot_sector_dry(NtfsVolumeRecord* vol, const uint8_t* bootSector) {
    return NtfsWriteFree(ntfs_parse_boot_sector, vol, bootSector);
}
// The boot sector says where the MFT starts, so vol must have been filled from it before this
// call.
int ntfs_load_mft_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_load_mft, vol, partitionOffset);
}
int ntfs_load_mftmirr_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_load_mftmirr, vol, partitionOffset);
}
// byteSize is in bytes, though the table holds 16-bit entries: a full table of 65536 entries is
// 131072 bytes.
void ntfs_build_default_upcase_dry(uint16_t* table, uint32_t byteSize) {
    return NtfsWriteFree(ntfs_generate_upcase, table, byteSize);
}

// ---- Attribute values and resident/non-resident conversion ------------------------------------------
int ntfs_attr_can_be_resident_dry(const NtfsVolumeRecord* vol, uint32_t type) {
    return NtfsWriteFree(ntfs_attr_can_be_resident, vol, type);
}
// This is not the opposite of ntfs_attr_can_be_resident_dry. A data attribute may take either
// form, so a yes to one question does not mean a no to the other.
int ntfs_attr_can_be_nonresident_dry(const NtfsVolumeRecord* vol, uint32_t type) {
    return NtfsWriteFree(ntfs_attr_may_be_nonresident, vol, type);
}
int ntfs_resize_resident_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_resize_resident_attr, na, newSize, partitionOffset);
}
// ctx must already stand on the record of na, found by a lookup. The conversion reshapes that
// record, so addresses taken inside it earlier should be fetched again.
int ntfs_make_attr_nonresident_dry(NtfsAttrDry* na, NtfsSearchCtxDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_make_attr_nonresident, na, ctx, partitionOffset);
}
int ntfs_make_attr_resident_dry(NtfsAttrDry* na, NtfsSearchCtxDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_make_attr_resident, na, ctx, partitionOffset);
}

// ---- Attribute records: add, remove and move --------------------------------------------------------
int ntfs_resize_attr_record_dry(uint8_t* record, uint8_t* attr, uint32_t newLength) {
    // The record is edited in the caller's memory, which write-free mode does not undo. Attributes
    // behind attr move, so pointers to them go stale. Record lengths are multiples of 8, so 90
    // bytes take 96.
    return NtfsWriteFree(ntfs_resize_attr_record, record, attr, newLength);
}
int ntfs_make_space_for_attr_dry(uint8_t* record, uint8_t* position, uint32_t size) {
    return NtfsWriteFree(ntfs_make_room_in_record, record, position, size);
}
// newSize is the size of the value alone, while ntfs_resize_attr_record_dry takes the length of
// the whole record, header included.
int ntfs_resize_resident_value_dry(uint8_t* record, uint8_t* attr, uint32_t newSize) {
    return NtfsWriteFree(ntfs_resize_resident_value, record, attr, newSize);
}
// nameLength is 8 bits wide, so a longer count is cut before it gets here: 256 would arrive as 0.
int ntfs_add_resident_attr_record_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                      const uint8_t* value, uint32_t valueSize, uint16_t flags,
                                      int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_add_resident_record, ni, type, name, nameLength, value, valueSize, flags,
                         partitionOffset);
}
// The call takes room for mapping pairs and not a runlist. Size them first with
// ntfs_get_size_for_mapping_pairs_dry, and encode them once the record exists.
int ntfs_add_nonresident_attr_record_dry(NtfsInodeDry* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                         int64_t lowestVcn, int mappingPairsRoom, uint16_t flags,
                                         int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_add_nonresident_record, ni, type, name, nameLength, lowestVcn, mappingPairsRoom, flags,
                         partitionOffset);
}
// ctx alone picks the attribute to remove, so call this only after a lookup that succeeded.
int ntfs_remove_attr_record_dry(NtfsSearchCtxDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_remove_attr_record, ctx, partitionOffset);
}
int ntfs_move_attr_record_to_dry(NtfsSearchCtxDry* ctx, NtfsInodeDry* target, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_move_attr_record_to, ctx, target, partitionOffset);
}
int ntfs_move_attr_away_dry(NtfsSearchCtxDry* ctx, int extraBytes, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_move_attr_record_away, ctx, extraBytes, partitionOffset);
}
int ntfs_free_mft_record_space_dry(NtfsInodeDry* ni, int bytes, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_free_record_space, ni, bytes, partitionOffset);
}

// ---- Attribute lists and extent inodes --------------------------------------------------------------
NtfsInodeDry* ntfs_alloc_inode_record_dry(NtfsVolumeRecord* vol) {
    return NtfsWriteFree(ntfs_new_inode_struct, vol);
}
void ntfs_release_inode_memory_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_release_inode_struct, ni);
}
int ntfs_open_all_extent_inodes_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_attach_extent_inodes, ni, partitionOffset);
}
// A list is needed only while some attribute lives outside the base record, so the answer can
// change after attributes are moved or removed.
int ntfs_attr_list_still_needed_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_attrlist_needed, ni);
}
int ntfs_add_attrlist_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_add_attrlist, ni, partitionOffset);
}
int ntfs_add_attrlist_entry_dry(NtfsInodeDry* ni, const uint8_t* attr, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_add_attrlist_entry, ni, attr, partitionOffset);
}
int ntfs_remove_attrlist_entry_dry(NtfsSearchCtxDry* ctx, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_remove_attrlist_entry, ctx, partitionOffset);
}

// ---- MFT record allocation and multi-sector writes --------------------------------------------------
NtfsInodeDry* ntfs_allocate_mft_record_dry(NtfsVolumeRecord* vol, NtfsInodeDry* base, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_allocate_mft_record, vol, base, partitionOffset);
}
// Do not use ni after a successful call, as both the record and its inode are given up.
int ntfs_free_mft_record_dry(NtfsVolumeRecord* vol, NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_free_mft_record, vol, ni, partitionOffset);
}
// The number found is no reservation. Bitmap changes made in write-free mode do not reach the
// disk, so a later run can be offered the same record.
int64_t ntfs_mft_bitmap_find_free_dry(NtfsVolumeRecord* vol, NtfsInodeDry* base, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_find_free_mft_record, vol, base, partitionOffset);
}
// This fills the caller's buffer from a const vol, whereas ntfs_format_mft_record_dry takes a
// partition offset and works on the volume.
int ntfs_layout_mft_record_dry(const NtfsVolumeRecord* vol, uint64_t recordNumber, uint8_t* buffer) {
    return NtfsWriteFree(ntfs_layout_mft_record, vol, recordNumber, buffer);
}
int ntfs_format_mft_record_dry(NtfsVolumeRecord* vol, uint64_t recordNumber, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_format_mft_record, vol, recordNumber, partitionOffset);
}
int ntfs_extend_mft_data_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_extend_mft_data, vol, partitionOffset);
}
// The MFT bitmap has one bit per record, so one more 4096-byte cluster covers 32768 records.
// Allocated space becomes usable only when the initialized size follows, which is the job of the
// next entry.
int ntfs_extend_mft_bitmap_allocation_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_extend_mft_bitmap_allocation, vol, partitionOffset);
}
int ntfs_extend_mft_bitmap_initialized_dry(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_extend_mft_bitmap_initialized, vol, partitionOffset);
}
// For 0x28 the lowest set bit is bit 3. Zero has no set bit, so handle it before relying on the
// result.
int ntfs_lowest_set_bit_dry(uint32_t value) {
    return NtfsWriteFree(ntfs_first_set_bit, value);
}
// For 0x07 the lowest clear bit is bit 3. A value of 0xFFFFFFFF has none.
int ntfs_lowest_clear_bit_dry(uint32_t value) {
    return NtfsWriteFree(ntfs_first_zero_bit, value);
}
// This changes the block in place for writing. Follow it with ntfs_mst_finish_write_dry even when
// the write fails, or the copy in memory keeps sequence numbers where its data belongs.
int ntfs_mst_prepare_write_dry(uint8_t* block, uint32_t size) {
    return NtfsWriteFree(ntfs_prepare_fixups, block, size);
}
void ntfs_mst_finish_write_dry(uint8_t* block) {
    return NtfsWriteFree(ntfs_undo_fixups, block);
}
int64_t ntfs_write_mst_records_dry(NtfsAttrDry* na, int64_t pos, int64_t count, uint32_t blockSize, void* buffer,
                                   int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_mst_blocks, na, pos, count, blockSize, buffer, partitionOffset);
}

// ---- Cluster allocation and bitmap runs -------------------------------------------------------------
runlistx* ntfs_allocate_clusters_dry(NtfsVolumeRecord* vol, int64_t startVcn, int64_t count, int64_t startLcn,
                                     int zoneKind, int64_t partitionOffset) {
    // startVcn, count and startLcn are all 64-bit integers, so a wrong order compiles. The first
    // is a position in the attribute and the last a position on the volume.
    return NtfsWriteFree(ntfs_allocate_clusters, vol, startVcn, count, startLcn, zoneKind, partitionOffset);
}
// Positions are bits, not bytes: startBit 20 with count 10 covers bits 20 to 29, which lie in
// bytes 2 and 3.
int ntfs_fill_bitmap_bits_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int value,
                              int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_bitmap_run, bitmap, startBit, count, value, partitionOffset);
}
int ntfs_set_bitmap_run_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_set_bitmap_run, bitmap, startBit, count, partitionOffset);
}
int ntfs_clear_bitmap_run_dry(NtfsAttrDry* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_clear_bitmap_run, bitmap, startBit, count, partitionOffset);
}
int64_t ntfs_free_attr_clusters_dry(NtfsVolumeRecord* vol, NtfsAttrDry* na, int64_t startVcn, int64_t count,
                                    int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_free_clusters, vol, na, startVcn, count, partitionOffset);
}
// rl is const, so its clusters are released but the array stays with the caller.
// ntfs_free_attr_clusters_dry works on a VCN range of an attribute instead.
int ntfs_free_runlist_clusters_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_free_runlist_clusters, vol, rl, partitionOffset);
}
int ntfs_runlist_truncate_dry(NtfsAttrDry* na, int64_t newEndVcn) {
    return NtfsWriteFree(ntfs_truncate_runlist, na, newEndVcn);
}
int64_t ntfs_runlist_allocated_size_dry(const NtfsVolumeRecord* vol, const runlistx* rl) {
    return NtfsWriteFree(ntfs_runlist_real_size, vol, rl);
}
int ntfs_runlist_is_sparse_dry(const runlistx* rl) {
    return NtfsWriteFree(ntfs_runlist_is_sparse, rl);
}

// ---- Attribute resizing, extension and mapping pairs ------------------------------------------------
const uint8_t* ntfs_attrdef_find_dry(const NtfsVolumeRecord* vol, uint32_t type) {
    return NtfsWriteFree(ntfs_find_attrdef, vol, type);
}
// Ask this before a resize, so that a size outside the limits for the type is turned down before
// records or clusters change.
int ntfs_check_attr_size_bounds_dry(const NtfsVolumeRecord* vol, uint32_t type, int64_t size) {
    return NtfsWriteFree(ntfs_check_attr_size, vol, type, size);
}
int ntfs_truncate_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_truncate_attr, na, newSize, partitionOffset);
}
// This and the next entry each work in one direction. Going from 5000 to 8000 bytes belongs here
// and the way back to the shrink; ntfs_truncate_attr_dry takes a new size without that choice.
int ntfs_nonres_attr_extend_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_expand_nonresident_attr, na, newSize, partitionOffset);
}
int ntfs_shrink_nonresident_attr_dry(NtfsAttrDry* na, int64_t newSize, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_shrink_nonresident_attr, na, newSize, partitionOffset);
}
int ntfs_attr_map_whole_runlist_dry(NtfsAttrDry* na, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_attr_map_whole_runlist, na, partitionOffset);
}

// ---- Inode write-back -------------------------------------------------------------------------------
void ntfs_mark_inode_dirty_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_mark_inode_dirty, ni);
}
void ntfs_inode_mark_attr_list_dirty_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_mark_attrlist_dirty, ni);
}
// Marks cleared by this call stay cleared in memory although nothing reached the disk. An inode
// synced here should not be passed on to a real sync, which could find nothing left to write.
int ntfs_sync_inode_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_sync_inode, ni, partitionOffset);
}
int ntfs_inode_sync_file_names_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_sync_file_names, ni, partitionOffset);
}
int ntfs_inode_sync_standard_info_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_sync_standard_info, ni, partitionOffset);
}
// NTFS time starts in 1601, so Unix second 0 becomes 116444736000000000, and each further second
// adds 10000000.
int64_t ntfs_unix_to_ntfs_time_dry(int32_t seconds) {
    return NtfsWriteFree(ntfs_unix_to_nt_time, seconds);
}
// The mark is read and cleared in one call, so a second call answers no. A caller that gets a yes
// must do the write or set the mark again if it fails.
int ntfs_inode_test_clear_dirty_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_test_clear_dirty, ni);
}
int ntfs_inode_test_clear_attr_list_dirty_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_test_clear_attrlist_dirty, ni);
}
int ntfs_inode_test_clear_file_name_dirty_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_test_clear_filename_dirty, ni);
}

// ---- Attribute data writes --------------------------------------------------------------------------
int64_t ntfs_write_attr_bytes_dry(NtfsAttrDry* na, int64_t pos, int64_t count, const void* buffer,
                                  int64_t partitionOffset) {
    // Compare the result with count, since a failed or partial write shows up only there.
    return NtfsWriteFree(ntfs_pwrite_attr, na, pos, count, buffer, partitionOffset);
}
int64_t ntfs_read_runlist_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t pos, int64_t count, void* buffer,
                              int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_read_runlist_data, vol, rl, pos, count, buffer, partitionOffset);
}
// The runlist is used directly, without an attribute, so no attribute sizes are updated. A caller
// that writes past the old end must adjust them itself.
int64_t ntfs_write_runlist_dry(NtfsVolumeRecord* vol, const runlistx* rl, int64_t pos, int64_t count,
                               const void* buffer, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_write_runlist_data, vol, rl, pos, count, buffer, partitionOffset);
}
// This has no partition offset and reports nothing, so new times still need an inode sync to be
// written out.
void ntfs_update_inode_times_dry(NtfsInodeDry* ni) {
    return NtfsWriteFree(ntfs_update_inode_times, ni);
}
