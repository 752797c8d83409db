// The single steps of the write-free NTFS resize under their own names: the relocation's runlist
// and free-zone helpers, the metadata updates' runlist, bitmap and $LogFile steps, and the
// constraint walk's per-run steps. They work on the resize context as the driver leaves it (its
// search context on the attribute at hand, its MFT record number on that attribute's record).
// Each runs the engine's step of the same role (fs/ntfs/NtfsResize.h) with the device layer
// write-free, handing it that attribute; a step that writes keeps its bytes in the run's overlay.
//
// A runlist passed by pointer is an ntfs_malloc'ed array ended by an element of length 0; a step
// that needs more room replaces it and frees the old array. On failure the runlist is left as it was.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/dryrun/ntfs/NtfsResizeDry.h"

// ---- Relocation -------------------------------------------------------------------------------------
// Record mftNo relocated in a pass (0 forward, 1 backward) into the context's record buffer
// (allocated when missing) and written back through the write-free device layer when edited. A
// record whose $MFT bitmap bit is clear, or whose header says it is not in use, is passed over; one
// that cannot be read, or whose bit cannot be, fails. 0 or -1.
int ntfs_relocate_inode_dry(NtfsResizeContextDry* ctx, int diskNumber, uint64_t mftNo, int pass,
                            std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                            int64_t partitionOffset);
// The attributes of the record in the context's record buffer (number: the context's MFT record
// number) that the pass takes, relocated; the inode state becomes 1 when one was edited. 0 or -1.
int ntfs_relocate_attributes_dry(NtfsResizeContextDry* ctx, int diskNumber, int pass, std::atomic<uint64_t>* stepDone,
                                 std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
// The search context's attribute: a resident one is left alone; a non-resident one has its runs
// past the new size moved below it and its mapping pairs rebuilt (inode state 1). 0 or -1.
int ntfs_relocate_attribute_dry(NtfsResizeContextDry* ctx, int diskNumber, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
// Run `index` of the search context's attribute: one ending at or below the new size stays; else its
// part past the new size is copied to clusters taken below it, and the run replaced in the runlist
// by the part kept and the new runs (inode state 2). 0 or -1 ("Cluster allocation failed for
// %llu:%lld" when the clusters are not there; the runlist keeps the run's clusters, split at the new
// size when it was across it).
int ntfs_relocate_run_dry(NtfsResizeContextDry* ctx, int diskNumber, runlistx** rl, int index,
                          std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                          int64_t partitionOffset);
// A free zone below newSize for zone->length clusters, taken in the bitmap (zone gets its LCN and
// length): the first long enough from the rover (newSize / 2 with the hint), else the longest there
// is. 0, or -1 with the error code when no cluster is free.
int ntfs_find_free_zone_dry(NtfsResizeContextDry* ctx, NtfsClusterBitmapDry* bitmap, runlistx* zone, int64_t newSize,
                            int hint);
// Pass 0 (forward) notes the highest VCN of $MFT's own data and skips it: 0; every other attribute: 1.
// Pass 1 (backward) takes only the $MFT data extent whose highest VCN is the one noted (1), and notes
// the VCN below its lowest (0 for an extent at VCN 0); every other attribute: 0.
int ntfs_track_mft_highest_vcn_dry(NtfsResizeContextDry* ctx, int pass);
// 1 when the search context's attribute is $MFT's unnamed $DATA (in record 0 or one of its extents).
int ntfs_is_mft_data_search_dry(const NtfsResizeContextDry* ctx);
// 1 for the "$Bad" $DATA attribute of record 8 (name compared exactly), 0 for any other.
int ntfs_is_badclus_bad_data_dry(uint64_t mftNo, const uint8_t* attr);
// Splits run `index` at cluster splitLcn, which must lie inside it after its first cluster. 0 or -1.
int ntfs_runlist_split_dry(NtfsResizeContextDry* ctx, runlistx** rl, int index, int64_t splitLcn);
// A free zone of `length` clusters ending before cluster `end` replaces the zone found so far only
// when it is longer.
void ntfs_free_zone_note_dry(int64_t length, int64_t end, runlistx* zone);
// Copies a run's clusters from oldLcn to the new runs (through the write-free device layer) and, for
// $MFTMirr's data, notes the move for the boot sector. A second move of $MFTMirr, or a new place in
// more than one run, fails with "Multi-run $MFTMirr.  Please report!". 0 or -1.
int ntfs_relocate_clusters_dry(NtfsResizeContextDry* ctx, int diskNumber, const runlistx* newRl, int64_t oldLcn,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                               int64_t partitionOffset);
// Puts the runs of `insert` in the place of run `index`, with VCNs from the replaced run's. The
// inserted runs must cover the replaced run's clusters exactly. 0 or -1 ("realloc failed").
int ntfs_runlist_replace_run_dry(NtfsResizeContextDry* ctx, runlistx** rl, int index, const runlistx* insert);
// Rebuilds the mapping pairs of the search context's non-resident attribute from the runlist, growing
// the attribute record in its MFT record when they need more room. 0 or -1.
int ntfs_replace_mapping_pairs_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, NtfsSearchCtxDry* search,
                                   runlistx** rl);
// Drops a leading unmapped element (the VCNs after it shift down by its length) and turns a closing
// unmapped run or end into the end marker; an unmapped element anywhere else fails. 0 or -1.
int ntfs_runlist_fix_holes_dry(NtfsResizeContextDry* ctx, runlistx** rl);
runlistx* ntfs_runlist_element_set_dry(runlistx* element, int64_t vcn, int64_t lcn, int64_t length);

// ---- Metadata updates -------------------------------------------------------------------------------
// Reads the opened $LogFile data attribute whole, then "fills" it with 0xFF through the write-free
// device layer and marks the volume log-file-empty (nothing when it is so marked already). 0, or -1
// with the error code (-24 for resident data or a short read).
int ntfs_logfile_fill_dry(NtfsAttrDry* logFile, int unused, int64_t partitionOffset);
// $BadClus's "$Bad" data (the search context's attribute) made to end at the new size: its runlist cut
// or grown by a hole, its sizes and mapping pairs to match. 0 or -1.
int ntfs_badclus_truncate_data_dry(NtfsResizeContextDry* ctx);
// $Bitmap's data (the search context's attribute) given the size of a bitmap of the new cluster count:
// its clusters placed anew below the new size, the context's bitmap resized, the attribute's sizes and
// mapping pairs set, and the bitmap written through the write-free device layer. 0 or -1 ("Locate
// $Bitmap data attribute failed." when its pairs do not decode, "truncate $Bitmap data attribute
// failed." when it cannot be placed or stored, "Couldn't write $Bitmap" when the write fails).
int ntfs_bitmap_rewrite_data_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset);
// Frees $Bitmap's present clusters (and, on a grow, the clusters gained) in the context's bitmap and
// takes `clusters` clusters below the new size for its data. 0 or -1, with the messages of the rewrite.
int ntfs_bitmap_reallocate_data_dry(NtfsResizeContextDry* ctx, runlistx** out, int64_t clusters);
// Makes the runlist end at newEnd: cut there, or grown by a hole up to it. 0 or -1.
int ntfs_runlist_set_end_dry(NtfsResizeContextDry* ctx, runlistx** rl, int64_t newEnd);
// Grows the runlist to newEnd (not below its end): a closing hole is lengthened, a closing real run
// gets a hole after it. 0 or -1.
int ntfs_runlist_extend_last_dry(NtfsResizeContextDry* ctx, runlistx** rl, int64_t newEnd);
// Gives the context's cluster bitmap newBytes bytes (bytes gained are clear) and sets every bit from
// the context's new size on. 0 or -1.
int ntfs_lcn_bitmap_resize_dry(NtfsResizeContextDry* ctx, int64_t newBytes);
// Sets (1) or clears (0) the clusters of every real run; the free form also forgets the largest free
// run the free-zone search expects.
void ntfs_bitmap_mark_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl, int value);
void ntfs_bitmap_free_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl);
// $Bitmap's data size for a cluster count: whole 8-byte words, then whole 512-byte sectors.
int64_t ntfs_bitmap_bytes_for_clusters_dry(int64_t clusters);
int64_t ntfs_div_round_up_dry(int64_t dividend, int64_t divisor);

// ---- Allocation check and resize-constraint walk ----------------------------------------------------
// The allocation check's walk, the engine's: every record in use, read raw, has its attributes'
// clusters marked in the scan's bitmap (allocated by the caller); a record that cannot be read fails
// the walk. 0 or -1.
int ntfs_build_allocation_bitmap_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset);
// Marks the clusters of every attribute record of the scan's inode, its extent records' included. 0 or -1.
int ntfs_inode_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset);
// Marks the clusters of the scan's search-context attribute: a cluster marked before counts as used
// twice, clusters from the first one past the volume's end count as outside it, and every run's
// length counts as used. 0 or -1 ("ntfs_decompress_mapping_pairs." for corrupt pairs).
int ntfs_attr_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan);
// Closes the inode; any failure is -1.
int ntfs_close_inode_checked_dry(NtfsInodeDry* ni, int64_t partitionOffset);
// The search context's attribute in the constraint walk (the context's MFT record number is its
// inode's): each run the relocation cannot move raises the last unmovable cluster and, on a shrink,
// the clusters past the new size count as relocations. $BadClus:$Bad is passed over. 0 or -1.
int ntfs_attr_resize_constraints_dry(NtfsResizeContextDry* ctx);
// Raises the last unmovable cluster to the run's last when the relocation cannot move it: the first
// run of $MFT's data, $MFTMirr's data unless it is one run from VCN 0, anything of $MFTMirr's with an
// attribute list. $BadClus:$Bad's runs are passed over; $Bitmap's data with an attribute list fails.
int ntfs_note_unsupported_run_dry(NtfsResizeContextDry* ctx, const runlistx* run);
// Adds the clusters of a run at or past the context's new size to the relocation count ($Bitmap's
// data is written anew, never moved). 0, or -1 for a new size of 0 and for a run of $MFTMirr's data
// that the new end cuts ("$MFTMirr can't be split up yet. Please try a different size.").
int ntfs_count_relocations_dry(NtfsResizeContextDry* ctx, const runlistx* run);
