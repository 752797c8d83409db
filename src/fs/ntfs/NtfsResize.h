// Resizing an NTFS volume in place and moving it to a new start, the cluster-allocation scan both
// rest on, and the size text of their messages. The entry points follow the engine's contract: they
// report through the error report, the step text, the progress counters and the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "fs/ntfs/NtfsEngine.h"

// ---- Cluster bitmap -----------------------------------------------------------------------------
// Bit n of byte n / 8 (least significant first) stands for cluster n, set = in use. Bits past the
// cluster count in the last byte are set.
struct NtfsClusterBitmap {
    int64_t size;    // bytes
    uint8_t* bytes;  // ntfs_malloc'ed, or null
};

struct NtfsAllocationCheck {
    NtfsInode* inode;
    NtfsSearchContext* searchContext;
    int64_t inUse;
    int multipleReferences;
    int64_t outside;
    NtfsClusterBitmap bitmap;
};

// Clusters in use numbered above the last scan's limit.
extern uint64_t ntfs_clusters_past_limit;

int ntfs_bit_test(const uint8_t* bytes, int64_t cluster);
void ntfs_bit_assign(uint8_t* bytes, int64_t cluster, int value);
int ntfs_bitmap_setup(NtfsClusterBitmap* bitmap, int64_t clusterCount);
void ntfs_bitmap_mark_tail(int64_t firstCluster, NtfsClusterBitmap* bitmap);
void ntfs_bitmap_release(NtfsClusterBitmap* bitmap);
// Sets or clears count bits from first.
void ntfs_bits_fill(NtfsClusterBitmap* bitmap, int64_t first, int64_t count, int value);

// Reads $Bitmap into check->bitmap and counts the clusters in use; those numbered above the larger
// of newClusters and lastMftCluster also go to ntfs_clusters_past_limit. Any unreadable part of
// $Bitmap fails the scan (an unread cluster would read as free). 0 or -1.
int ntfs_scan_cluster_allocation(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t bitmapClusters,
                                 int64_t partitionOffset, int64_t newClusters, int64_t lastMftCluster);

// Full accounting walk over every record's runs, compared with $Bitmap.
int ntfs_check_cluster_allocation(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t partitionOffset);
// The walk's steps, marking into check->bitmap (allocated by the caller): every record in use read raw
// (one that cannot be read fails the walk; an extent record is a record of its own, so each attribute
// record counts once); one raw record's attributes (a record not in use marks nothing; a corrupt
// attribute walk fails); one attribute: its real runs marked, a cluster marked before counting as
// used twice, the clusters from the first one past the volume's end counting as outside it, and
// every run's length as used. 0 or -1 ("ntfs_decompress_mapping_pairs." for corrupt pairs).
int ntfs_mark_allocation_bitmap(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t partitionOffset);
int ntfs_mark_record_clusters(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, const uint8_t* record);
int ntfs_mark_attr_clusters(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, const uint8_t* record,
                            uint32_t attrOffset);
int ntfs_compare_cluster_bitmap(NtfsVolumeRecord* vol, const NtfsClusterBitmap* checkBitmap, int64_t partitionOffset);
// The walk and the comparison together: 0 when $Bitmap holds exactly the clusters the records use
// (each used once, all inside the volume) and every record in use reads whole; else -1. The resize
// and the move run it before their first write: both copy only what $Bitmap calls in use.
int ntfs_verify_cluster_allocation(NtfsVolumeRecord* vol, int64_t partitionOffset);

// "%.2f" and a unit: bite, KB, MB, GB (up to 2^40 inclusive), TB, PB, EB. Writes at most 256 bytes.
void ntfs_format_size_text(double bytes, char* buffer);

// ---- Resize ---------------------------------------------------------------------------------------
// A run the relocation moved: the MFT record and the attribute record in it (by its instance
// number) that name it, and the place its data left (VCN, old LCN, length).
struct NtfsMovedRun {
    uint64_t record;
    uint16_t instance;
    RunlistElement left;
};

// The runs a relocation moved, in the order moved, and the clusters taken for the record in work
// (given back when it is not written).
struct NtfsRelocationLog {
    std::vector<NtfsMovedRun> left;
    std::vector<RunlistElement> taken;
};

struct NtfsResizeContext {
    NtfsVolumeRecord* volume;
    int64_t newSize;  // clusters the resized volume has
    NtfsSearchContext* searchContext;
    uint64_t relocations;
    int64_t inUse;
    RunlistElement mftMirrNewRun;
    int64_t mftMirrOldLcn;  // 0: $MFTMirr did not move
    NtfsInode* inode;
    int64_t mftReference;
    uint8_t* record;
    int dirtyState;
    int shrink;
    int64_t badClusters;
    int64_t mftHighestVcn;
    NtfsClusterBitmap bitmap;
    int64_t lastUnsupported;
    int64_t partitionSectors;  // the partition's new length: its last sector holds the backup boot sector
    // When set, the relocation adds the runs left by every record it has written.
    NtfsRelocationLog* moves;
    // Records that a failed write of the resize left not given back, until a later write of them
    // lands whole: while one is listed, the volume at its old size is not whole.
    std::vector<uint64_t> recordsNotGivenBack;
};

// Keeps ctx->recordsNotGivenBack by the result of one of the resize's writes of record n: a write
// that answered kNtfsNotGivenBack lists it, one that wrote it whole (0) takes it off; -1 (each copy
// written or as it was) changes nothing. Returns the result.
int ntfs_resize_note_record_write(NtfsResizeContext* ctx, uint64_t n, int result);

// Process-wide state of the free-run search.
extern int64_t ntfs_alloc_search_pos;
extern int64_t ntfs_alloc_max_free_run;

// On its own a resize or move is the whole job: it sets g_u64OverallTotal (and a move restarts
// g_u64OverallDone) for the job's second bar. While one of these lives on a thread, the resizes and
// moves run on that thread leave both to their caller, whose bar covers a list of operations; they
// still add their work to the overall-done counter they are given.
class NtfsListProgressScope {
public:
    NtfsListProgressScope();
    ~NtfsListProgressScope();
    NtfsListProgressScope(const NtfsListProgressScope&) = delete;
    NtfsListProgressScope& operator=(const NtfsListProgressScope&) = delete;

private:
    bool outer_;
};
// True while an NtfsListProgressScope lives on the calling thread.
bool ntfs_progress_in_list();

int ntfs_resize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t diskTotalSectors, int64_t deviceSectors,
                int64_t currentSectors, int64_t newSectors, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                int shrink, uint32_t* outMinimumSectors, int64_t* outSize, void* unused,
                std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int* status);
int ntfs_estimate_resize_work(HANDLE disk, int64_t partitionOffset, int64_t deviceSectors, int64_t currentSectors,
                              int64_t newSectors, int64_t diskTotalSectors, uint32_t sectorsPerCluster,
                              uint32_t bytesPerSector, int shrink, void* unused1, void* unused2, uint64_t* outWork,
                              uint64_t* runningTotal, int* status);

void ntfs_resize_floor_by_usage(NtfsResizeContext* ctx);
int ntfs_resize_check_constraints(NtfsResizeContext* ctx);
// The 64-bit minimum goes to *minimumSectors64 when given; *outMinimum gets it cut to 32 bits.
int ntfs_resize_min_sectors(NtfsResizeContext* ctx, uint32_t bytesPerSector, uint32_t* outMinimum,
                            int64_t* minimumSectors64 = nullptr);
// The clusters $BadClus:$Bad records as bad, into ctx->badClusters when given. -1 when it cannot be
// counted, and when $BadClus has an attribute list (said), whichever record holds $Bad.
int64_t ntfs_resize_count_bad_clusters(NtfsResizeContext* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_resize_prepare_fixup(NtfsResizeContext* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_set_volume_flags(NtfsVolumeRecord* vol, uint32_t flags, int64_t partitionOffset);
int ntfs_clear_logfile(NtfsVolumeRecord* vol, int unused, int64_t partitionOffset);
// Reads $LogFile's data (dataSize bytes over rl) whole, then fills it with 0xFF and marks the volume
// log-file-empty; nothing when it is marked already. 0, or -1 with the error code (-24 for a short
// read or write).
int ntfs_logfile_fill(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t dataSize, int64_t partitionOffset);
// The new size (and a moved $MFTMirr's place) into the backup boot sector, then the boot sector. 0,
// -1 with both as they were, or kNtfsNotGivenBack when what the failed writes changed could not all
// be given back.
int ntfs_resize_update_boot_sector(NtfsResizeContext* ctx, int diskNumber, int64_t partitionOffset);

// Moves every run past ctx->newSize below it: a forward pass over the records for all data but
// $MFT's, then backward passes taking $MFT's extents from the highest VCN down. 0 or -1.
int ntfs_resize_relocate_inodes(NtfsResizeContext* ctx, int diskNumber, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
// Whether a pass (0 forward, 1 backward) takes an attribute record; mftData: it is $MFT's $DATA. The
// forward pass notes the highest VCN of $MFT's non-resident data and leaves it; each backward pass
// takes only the extent ending at the VCN noted and notes the VCN below it (0 for the first extent).
bool ntfs_resize_mft_data_pass(NtfsResizeContext* ctx, int pass, bool mftData, const uint8_t* attr);
// What an attribute record of record recordNumber is to the relocation: $MFT's unnamed $DATA (in
// record 0 or one of its extent records; record is only read for the latter), $MFTMirr's $DATA, and
// $BadClus:$Bad, which is left to its own update.
bool ntfs_resize_is_mft_data(uint64_t recordNumber, const uint8_t* record, const uint8_t* attr);
bool ntfs_resize_is_mirror_data(uint64_t recordNumber, const uint8_t* attr);
bool ntfs_resize_is_bad_list(uint64_t recordNumber, const uint8_t* attr);
// Bit n of $MFT's bitmap: 1 record n is in use, 0 free, -1 when it cannot be read.
int ntfs_mft_bitmap_bit(NtfsVolumeRecord* vol, uint64_t n, int64_t partitionOffset);
// The relocation's steps for one record, one attribute and one run. Records are raw (fix-ups
// undone) and attributes given by their offset in the record, already checked against its bytes in use.
// One record read into ctx->record (allocated when missing) and its attributes relocated in a pass;
// written back when one was edited. A record not in use is passed over; one that cannot be read fails.
// When the record is not written, the clusters taken for it are free again in ctx->bitmap and $MFT's
// runlist in memory is as it was; one written to $MFT whose $MFTMirr copy was refused fails with its
// moves counted.
// mftRecords, when given, gets the record's number in the forward pass when it holds $MFT's data.
int ntfs_resize_relocate_record(NtfsResizeContext* ctx, uint64_t recordNumber, int pass,
                                std::vector<int64_t>* mftRecords, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
// The attributes of ctx->record (record recordNumber) that the pass takes, relocated; ctx->dirtyState
// becomes 1 when one was edited. $BadClus:$Bad and $Bitmap's data are left to their own updates.
int ntfs_resize_relocate_record_attrs(NtfsResizeContext* ctx, uint64_t recordNumber, int pass,
                                      std::vector<int64_t>* mftRecords, std::atomic<uint64_t>* stepDone,
                                      std::atomic<uint64_t>* overallDone, int64_t partitionOffset);
// One non-resident attribute's runs past the new end moved below it and its mapping pairs stored
// anew in the record (and $MFT's runlist in memory for $MFT's data); *changed when it was edited.
int ntfs_resize_relocate_attr(NtfsResizeContext* ctx, uint64_t recordNumber, uint8_t* record, uint32_t attrOffset,
                              std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                              int64_t partitionOffset, bool* changed);
// Run `index` of *rl: one ending at or below the new size stays; one across it is split there; the
// part past it is copied to clusters taken below it and replaced in *rl by the runs it now has
// (ctx->dirtyState 2). mirror: the run is $MFTMirr's data, searched from the middle of the volume.
// 0 or -1 ("Cluster allocation failed for %llu:%lld" when the clusters are not there); a failed run
// keeps its clusters in *rl, split at the new size when it was across it.
int ntfs_resize_relocate_run(NtfsResizeContext* ctx, uint64_t recordNumber, bool mirror, RunlistElement** rl,
                             int index, std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                             int64_t partitionOffset);
// Copies the clusters from oldLcn on to the runs of newRl and, for $MFTMirr's data (mirror), notes the
// move for the boot sector: a second move, or a new place in more than one run, fails with "Multi-run
// $MFTMirr.  Please report!". 0 or -1.
int ntfs_resize_relocate_clusters(NtfsResizeContext* ctx, bool mirror, const RunlistElement* newRl, int64_t oldLcn,
                                  std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                                  int64_t partitionOffset);
// One free run below limit (and the bitmap's end) for el->length clusters, taken in the bitmap: the
// first long enough from the search position (limit / 2 with the hint), else the longest there is,
// which then becomes the known bound. -1 with error -15 when no cluster is free.
int ntfs_find_free_run(NtfsClusterBitmap* bitmap, RunlistElement* el, int64_t limit, int hint);
// A free run of `length` clusters ending before cluster `end` replaces the one found so far (zone)
// only when it is longer, so the first of equal runs is kept.
void ntfs_free_run_note(int64_t length, int64_t end, RunlistElement* zone);
int ntfs_resize_truncate_badclus(NtfsResizeContext* ctx, int64_t partitionOffset);
int ntfs_resize_update_bitmap(NtfsResizeContext* ctx, int64_t partitionOffset);
// Puts moved runs back where their data left, which still holds it: from the last moved on, each
// record's attribute records get their old runs again and the record is written (for $MFT's own
// data the clusters are copied back first, records having been written to the new place since, and
// its runlist in memory follows). onlyRecord limits it to one record's runs; kAllMovedRecords takes
// every record. A run given back leaves *moved for returned->left, and the clusters it had taken go
// to returned->taken; a record that cannot be read, edited or written to $MFT keeps its runs in
// *moved. $MFTMirr's data given back is no longer moved for the boot sector. True when every run
// asked for went back.
constexpr uint64_t kAllMovedRecords = ~uint64_t{0};
bool ntfs_resize_return_runs(NtfsResizeContext* ctx, std::vector<NtfsMovedRun>* moved, uint64_t onlyRecord,
                             NtfsRelocationLog* returned, int64_t partitionOffset);
// The updates' steps on the attribute record at attrOffset of an MFT record in memory. $Bad's data
// made to end at the new size: its runlist cut or grown by a hole, its sizes and mapping pairs to
// match. 0 or -1.
int ntfs_resize_badclus_set_end(NtfsResizeContext* ctx, uint8_t* record, uint32_t attrOffset);
// $Bitmap's data given the size of a bitmap of the new cluster count: its clusters placed anew below
// the new size (ntfs_resize_bitmap_reallocate), the context's bitmap resized (on a grow before, on a
// shrink after the placing, so the clusters past the new end are not taken), the attribute's sizes
// and mapping pairs set and the bitmap written to its new clusters. 0 or -1, with "Locate $Bitmap
// data attribute failed.", "truncate $Bitmap data attribute failed." or "Couldn't write $Bitmap".
int ntfs_resize_bitmap_rewrite(NtfsResizeContext* ctx, uint8_t* record, uint32_t attrOffset, int64_t partitionOffset);
// Frees $Bitmap's present clusters (and, on a grow, the clusters gained) in the context's bitmap and
// takes `clusters` clusters below the new size into *out. 0 or -1.
int ntfs_resize_bitmap_reallocate(NtfsResizeContext* ctx, const uint8_t* record, uint32_t attrOffset,
                                  RunlistElement** out, int64_t clusters);
// Gives the context's cluster bitmap newBytes bytes (bytes gained are clear) and sets every bit from
// the new size on; -1 when the new size does not fit.
int ntfs_resize_cluster_bitmap(NtfsResizeContext* ctx, int64_t newBytes);
// Sets (1) or clears (0) the clusters of every real run; the free form also forgets the largest free
// run the free-run search expects.
void ntfs_bitmap_mark_runlist(NtfsClusterBitmap* bitmap, const RunlistElement* rl, int value);
void ntfs_bitmap_free_runlist(NtfsClusterBitmap* bitmap, const RunlistElement* rl);
// $Bitmap's data size for a cluster count: whole 8-byte words, then whole 512-byte sectors.
int64_t ntfs_bitmap_bytes_for_clusters(int64_t clusters);
int64_t ntfs_div_round_up(int64_t dividend, int64_t divisor);

// ---- Runlist steps --------------------------------------------------------------------------------
// On an ntfs_malloc'ed runlist ended by an element of length 0; a step that needs more room replaces
// the array and frees the old one. On failure the runlist is left as it was.
RunlistElement* ntfs_runlist_set_element(RunlistElement* element, int64_t vcn, int64_t lcn, int64_t length);
// Splits run `index` at cluster splitLcn, which must lie inside it after its first cluster. 0 or -1.
int ntfs_runlist_split_run(RunlistElement** rl, int index, int64_t splitLcn);
// Puts the runs of `insert` (ended by an element of length 0) in the place of run `index`, with VCNs
// from the replaced run's; they must hold its clusters' count exactly. 0 or -1 ("realloc failed").
int ntfs_runlist_replace_run(RunlistElement** rl, int index, const RunlistElement* insert);
// Readies a runlist for encoding from VCN 0: a leading unmapped run is dropped (the VCNs after it
// shift down by its length), a closing unmapped run or unmapped end becomes the end marker; an
// unmapped run anywhere else fails. 0 or -1.
int ntfs_runlist_strip_unmapped(RunlistElement** rl);
// Makes the runlist end at newEnd: cut there, or grown by a hole up to it. 0 or -1.
int ntfs_runlist_set_end(RunlistElement** rl, int64_t newEnd);
// Grows the runlist to newEnd (not below its end): a closing hole is lengthened, a closing real run
// gets a hole after it. 0 or -1.
int ntfs_runlist_extend_last(RunlistElement** rl, int64_t newEnd);
// Stores *rl (readied by ntfs_runlist_strip_unmapped) as the mapping pairs of the non-resident
// attribute record at attrOffset, growing it in its MFT record when they need more room. 0 or -1
// (no room in the record fails quietly: the caller reports the step that failed).
int ntfs_resize_store_runs(NtfsVolumeRecord* vol, uint8_t* record, uint32_t attrOffset, RunlistElement** rl);
// Takes count clusters below limit from the bitmap into a new runlist (VCNs from 0, ended by an
// element of length 0); the hint starts the search at limit / 2. Null with error -15 when short.
RunlistElement* ntfs_alloc_runlist(NtfsResizeContext* ctx, NtfsClusterBitmap* bitmap, int64_t count, int64_t limit,
                                   int hint);
int ntfs_resize_copy_clusters(NtfsResizeContext* ctx, int64_t destinationLcn, int64_t sourceLcn, int64_t count,
                              std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                              int64_t partitionOffset);

// Constraint walk: every run of every record in use raises lastUnsupported to its last cluster when
// the relocation cannot move it ($MFT's data, a split or extended $MFTMirr) and, when shrinking, adds
// its clusters at or past newSize to relocations ($Bitmap's data and $BadClus:$Bad excepted). The
// collect form takes every record, the MFT form record 0 alone. 0 or -1.
int ntfs_resize_collect_constraints(NtfsResizeContext* ctx, int64_t partitionOffset);
int ntfs_resize_mft_constraints(NtfsResizeContext* ctx, int64_t partitionOffset);
// One MFT record (fix-ups undone); an extent record counts as part of its base inode.
int ntfs_resize_inode_constraints(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record);
// The constraints of one attribute of a record (ctx->mftReference: its inode's number; hasList: the
// inode has an attribute list), and the unmovable-run test for one of its runs.
int ntfs_resize_attr_constraints(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record,
                                 uint32_t attrOffset, bool hasList);
int ntfs_resize_note_run_constraint(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record,
                                    uint32_t attrOffset, bool hasList, const RunlistElement& run);
// Adds the clusters of a run of inode `inode`'s attribute of `type` at or past the new size to the
// relocation count ($Bitmap's data is written anew, never moved). 0, or -1 for a new size of 0 and for
// a run of $MFTMirr's data that the new end cuts ("$MFTMirr can't be split up yet. Please try a
// different size.").
int ntfs_resize_count_run_relocation(NtfsResizeContext* ctx, uint64_t inode, uint32_t type,
                                     const RunlistElement& run);
// Whether the record's inode has an attribute list: an extent record, or one holding the list.
bool ntfs_resize_record_has_list(const uint8_t* record, uint32_t recordSize);
// The last cluster of record 0's runs that the relocation cannot move (the first run of $MFT's
// data): the lowest the new end of a shrink may reach. -1 when record 0 cannot be read.
int64_t ntfs_resize_mft_floor(NtfsVolumeRecord* vol, int64_t partitionOffset);

// ---- Multibyte text to UTF-16 -----------------------------------------------------------------------
// The string (UTF-8) as UTF-16 units ended by a zero unit, into *buffer when it is given (length
// units, room for the zero unit included) or into a new ntfs_malloc'ed buffer handed back there.
// Returns the units, the zero unit not counted, or -1 (error -2 bad argument or text, -25 no room).
int ntfs_mbs_to_unicode(const char* text, uint16_t** buffer, int length);
// An attribute name as UTF-16: none gives NTFS_EMPTY_NAME (never freed) and length 0; a name of
// 256 units or more fails with error -25. Null on failure; other names are freed with ntfs_free.
uint16_t* ntfs_attr_name_to_unicode(const char* name, int* outLength);

// 256 minus the value (256 for 0).
int ntfs_byte_complement(uint8_t value);

// ---- Move ------------------------------------------------------------------------------------------
// partitionSectors: the length, in sectors of bytesPerSector, of the partition the volume lies in at
// its old place and will lie in at the new one (0: not known, the device's end bounds the volume).
// A volume whose clusters run past it is refused untouched, and nothing is written past it at the
// new place. A stop or a failed write where the two places overlap gives back what went over the
// old place (see the move's give-back), so the volume stays whole there.
int ntfs_move(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
              uint32_t sectorsPerCluster, std::atomic<uint64_t>* stepDone, void* unused,
              std::atomic<uint64_t>* overallDone, int64_t partitionSectors = 0);
int64_t ntfs_copy_block(HANDLE disk, int64_t lcn, int64_t clusterSize, int64_t byteCount, int64_t sourceOffset,
                        int64_t destinationOffset);
int ntfs_estimate_move_work(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
                            uint32_t sectorsPerCluster, uint64_t* outWork, uint64_t* runningTotal,
                            int64_t partitionSectors = 0);
