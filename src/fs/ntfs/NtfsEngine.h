// The NTFS engine: a library of ntfs_* functions on plain structures that reads and writes NTFS
// volumes lying on raw disks; every write goes through the raw layer (ntfs_write_raw). Callers hand in the disk handle they opened and the partition's byte offset on it;
// only the raw layer adds that offset. Integer results are 0 / -1, pointers null on failure, byte
// counts -1 on failure; the reason is in ntfs_error_code and, where a step names one, in the error
// report (g_pszEngineMessage, g_strEngineLog, g_bErrorOccurred).
#pragma once

#include <atomic>
#include <cstdint>

#include "util/ByteOrder.h"
#include "ondisk/NtfsMftRecord.h"
#include "platform/win32/win32.h"

// ---- Error numbers ------------------------------------------------------------------------------
constexpr int32_t NTFS_EINVAL = -2;      // invalid argument, bad size or alignment
constexpr int32_t NTFS_EPERM = -3;       // encrypted attribute, form forbidden by $AttrDef
constexpr int32_t NTFS_ENOMEM = -4;      // out of memory
constexpr int32_t NTFS_ESYNC = -5;       // an inode could not be written back on close
constexpr int32_t NTFS_ENOTSUP = -10;    // not supported (compressed writes), a journal not clean, no room for runs
constexpr int32_t NTFS_ENOSPC = -15;     // no room in an MFT record
constexpr int32_t NTFS_EIO = -24;        // input/output error or corrupt structure
constexpr int32_t NTFS_EOVERFLOW = -25;  // overflow while decompressing
constexpr int32_t NTFS_EEXIST = -27;     // already exists
constexpr int32_t NTFS_ENOENT = -34;     // not found
constexpr int32_t NTFS_ERANGE = 34;      // out of range (overlapping runlists and the like)

extern int32_t ntfs_error_code;
extern int64_t ntfs_bitmap_clusters;

// ---- Runlist markers ----------------------------------------------------------------------------
constexpr int64_t LCN_SPARSE_HOLE = -1;
constexpr int64_t LCN_NOT_MAPPED = -2;
constexpr int64_t LCN_ENOENT = -3;
constexpr int64_t LCN_INVALID = -4;

// ---- Attribute types and record fields ----------------------------------------------------------
// The engine's names for the attribute types of ondisk/NtfsMftRecord.h.
constexpr uint32_t AT_STANDARD_INFORMATION = ntfs::kAttrStandardInformation,
                   AT_ATTRIBUTE_LIST = ntfs::kAttrAttributeList, AT_FILE_NAME = ntfs::kAttrFileName,
                   AT_VOLUME_NAME = ntfs::kAttrVolumeName, AT_VOLUME_INFORMATION = ntfs::kAttrVolumeInformation,
                   AT_DATA = ntfs::kAttrData, AT_INDEX_ROOT = ntfs::kAttrIndexRoot,
                   AT_INDEX_ALLOCATION = ntfs::kAttrIndexAllocation, AT_BITMAP = ntfs::kAttrBitmap,
                   AT_END = ntfs::kAttrEnd;

constexpr uint16_t ATTR_COMPRESSION_MASK = 0x00FF;
constexpr uint16_t ATTR_IS_ENCRYPTED = 0x4000;
constexpr uint16_t ATTR_IS_SPARSE = 0x8000;

constexpr uint32_t NI_DIRTY = 0x1, NI_ATTR_LIST = 0x2, NI_ATTR_LIST_DIRTY = 0x4, NI_FILE_NAME_DIRTY = 0x8;
constexpr uint32_t NA_SIZES_SET = 0x1, NA_NON_RESIDENT = 0x2, NA_ENCRYPTED = 0x4, NA_COMPRESSED = 0x8,
                   NA_SPARSE = 0x10;

constexpr uint64_t MFT_REF_MASK = ntfs::kRecordNumberMask;
inline uint64_t MREF(uint64_t ref) { return ntfs::RecordNumberOf(ref); }
inline uint16_t MSEQNO(uint64_t ref) { return ntfs::SequenceOf(ref); }

// ---- Little-endian fields: util/ByteOrder.h's le:: readers, and a signed 64-bit one -------------
inline int64_t ntfs_les64(const uint8_t* p) { return static_cast<int64_t>(le::U64(p)); }

uint16_t ntfs_swap16(uint16_t v);
uint32_t ntfs_swap32(uint32_t v);
uint64_t ntfs_swap64(uint64_t v);
uint16_t ntfs_swap16_at(const void* p);
uint32_t ntfs_swap32_at(const void* p);
uint64_t ntfs_swap64_at(const void* p);

// ---- In-memory structures -----------------------------------------------------------------------
struct RunlistElement {
    int64_t vcn;
    int64_t lcn;
    int64_t length;
};

struct NtfsInode;
struct NtfsAttr;
// What the unmount's write-backs left on the disk, each MFT record and index block by itself
// (ntfs_volume.cpp).
struct NtfsWriteLedger;

struct NtfsVolumeRecord {
    HANDLE diskHandle;
    char volumeLabel[256];
    int32_t readOnly;
    int32_t logFileEmpty;
    int32_t noAccessTime;
    NtfsInode* volumeInode;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint32_t volumeFlags;
    uint32_t sectorSize;
    uint32_t clusterSize;
    uint32_t clusterSizeBits;
    uint32_t mftRecordSize;
    uint32_t mftRecordSizeBits;
    uint32_t indexRecordSize;
    uint32_t indexRecordSizeBits;
    uint32_t mftZoneMultiplier;
    int64_t mftDataPos;
    int64_t mftZoneStart;
    int64_t mftZoneEnd;
    int64_t mftZonePos;
    int64_t dataZone1Pos;
    int64_t dataZone2Pos;
    int64_t clusterCount;
    NtfsInode* bitmapInode;
    NtfsAttr* bitmapData;
    int64_t mftLcn;
    NtfsInode* mftInode;
    NtfsAttr* mftData;
    NtfsAttr* mftBitmap;
    int32_t mirrorRecordCount;
    int64_t mftMirrLcn;
    NtfsInode* mirrorInode;
    NtfsAttr* mirrorData;
    // Shared (ntfs_default_upcase, then ntfs_share_upcase once $UpCase is loaded), never written.
    const uint16_t* upcase;
    uint32_t upcaseLength;
    uint8_t* attrDefs;
    uint32_t attrDefsLength;
    // Set while the unmount writes back: every MFT record and index block written is noted there.
    NtfsWriteLedger* writeLedger;
};

struct NtfsInode {
    uint64_t recordNumber;
    uint8_t* record;
    NtfsVolumeRecord* volume;
    uint32_t state;
    uint32_t fileAttributes;
    uint32_t attrListSize;
    uint8_t* attrList;
    int32_t extentCount;  // -1 marks an extent inode
    union {
        NtfsInode** extents;  // base inode
        NtfsInode* baseInode;  // extent inode
    };
    int64_t dataSize;
    int64_t allocatedSize;
    // NT times (100-ns units since 1601) as read from $STANDARD_INFORMATION: kept whole, so a
    // write-back never drops their sub-second part; only new times are converted from seconds.
    int64_t creationTime;
    int64_t lastDataChangeTime;
    int64_t lastMftChangeTime;
    int64_t lastAccessTime;
};

// The inode whose record holds the attribute list: the base of an extent inode, else the inode.
inline NtfsInode* ntfs_base_inode(NtfsInode* ni) { return ni->extentCount == -1 ? ni->baseInode : ni; }

struct NtfsAttr {
    RunlistElement* runlist;
    NtfsInode* inode;
    uint32_t type;
    uint16_t* name;
    uint32_t nameLength;
    uint32_t state;
    int64_t allocatedSize;
    int64_t dataSize;
    int64_t initializedSize;
    int64_t compressedSize;
    uint32_t compressionBlockSize;
    uint32_t compressionBlockSizeMask;
    uint32_t compressionBlockClusters;
};

struct NtfsSearchContext {
    uint8_t* record;
    uint8_t* baseRecord;
    uint8_t* attr;
    uint8_t* baseAttr;
    int32_t isFirst;
    NtfsInode* inode;
    uint8_t* attrListEntry;
    NtfsInode* baseInode;
};

extern uint16_t NTFS_I30[5];  // "$I30", never copied
extern uint16_t NTFS_EMPTY_NAME[1];
extern const uint16_t NTFS_BAD[5];  // "$Bad", $BadClus's stream of the bad clusters

// ---- Raw device access, fix-ups, release and cancel points --------------------------------------
// The raw layer moves whole sectors of this size; a device with larger sectors is read and written
// in its own sectors through a bounce buffer.
constexpr int64_t kRawSectorBytes = 512;
int64_t ntfs_read_raw(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset);
// ntfs_read_raw without the message of a failed read, for callers that handle bytes they cannot read
// or word the failure themselves: a read that got nothing leaves the Windows error code of its last
// attempt in *windowsError (when given; 0 otherwise).
int64_t ntfs_read_raw_unreported(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset,
                                 uint32_t* windowsError = nullptr);
// The raw layer's message for a read that got nothing, chosen by the Windows error of its last attempt.
void ntfs_report_read_failure(uint32_t windowsError);
// The same for a read of a volume's data rather than its records ("Read sector error." in place of
// the MFT texts, as the FAT engine's device read words it).
void ntfs_report_data_read_failure(uint32_t windowsError);
int64_t ntfs_write_raw(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset);
uint32_t ntfs_read_raw_by_sectors(HANDLE disk, int64_t pos, void* buffer, int64_t count, uint32_t* windowsError);
// Writes data over [pos, pos + count) only in the 512-byte sectors where the disk holds other bytes,
// a run of differing sectors at a time (a last sector only partly covered keeps its other bytes);
// all of it when the bytes there cannot be read. A give-back so writes exactly what a failed write
// changed: a sector that refused the write still holds its old bytes and is not asked again. Every
// differing sector is tried, those after a refused one too; false when any of them was refused.
bool ntfs_write_raw_where_changed(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset);
// The result of a failed write whose give-back stayed incomplete: what it changed could not all be
// given back (a record it tore stays unreadable until a later write of it lands).
constexpr int kNtfsNotGivenBack = -2;
// What a function passes on for a failed step (-1 or kNtfsNotGivenBack, a write's short count): it
// stays "not given back" when the step left something torn, else -1.
constexpr int ntfs_failure_of(int64_t step) { return step == kNtfsNotGivenBack ? kNtfsNotGivenBack : -1; }
// One 512-byte sector at a time at an absolute position: the count rounded up to whole sectors (a
// last sector only partly covered keeps the disk's bytes past the data), or 0 when a sector write
// wrote nothing.
uint32_t ntfs_write_raw_by_sectors(HANDLE disk, int64_t pos, const void* data, int64_t count);
int ntfs_fixup_after_read(uint8_t* record, uint32_t size);
// Applies the fix-ups of `count` records read back to back; a failed one is left as that call leaves it.
void ntfs_fixup_records_after_read(uint8_t* records, int64_t count, uint32_t recordSize);
int64_t ntfs_read_records_fixed(HANDLE disk, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                int64_t partitionOffset);
// Reads any byte range of the volume into buffer without touching bytes past count: the sector-aligned
// middle goes straight in, unaligned ends through a small bounce buffer.
int64_t ntfs_read_volume_bytes(NtfsVolumeRecord* vol, int64_t pos, int64_t count, void* buffer,
                               int64_t partitionOffset);
void ntfs_free(void* block);
void* ntfs_calloc(size_t size);
void* ntfs_malloc(size_t size);
// Consumes a pending cancel request: clears the stop and busy flags and answers true.
bool ntfs_cancel_requested();
// Turns this thread's cancel points off (false) or back on: with them off a stop request stays
// pending and the job flags are left alone. Answers whether they were on.
bool ntfs_set_cancel_points(bool on);
// This thread's cancel points held off for a scope, and put back as they were at its end: a
// measurement leaves a stop request to the driver's own stop test after it, and a browse on the
// user-interface thread leaves one meant for a worker.
class CancelPointsHeld {
public:
    CancelPointsHeld() : wereOn_(ntfs_set_cancel_points(false)) {}
    ~CancelPointsHeld() { ntfs_set_cancel_points(wereOn_); }
    CancelPointsHeld(const CancelPointsHeld&) = delete;
    CancelPointsHeld& operator=(const CancelPointsHeld&) = delete;

private:
    bool wereOn_;
};
// The stop test of the resize and move drivers: ntfs_cancel_requested, after the probe (when one is
// set) has been called, so a test can raise a stop request at any one of the drivers' tests.
bool ntfs_driver_stop_test();
void ntfs_set_driver_stop_probe(void (*probe)());
// The paced progress of the steps that have no work count of their own (the format, a resize that
// moves nothing, the check): each unit is counted and then waited for, so the progress dialog shows
// it move. The wait goes through the pause set here (Sleep when none is set), so a test can take the
// time out or act at a chosen unit.
void ntfs_progress_pause(uint32_t milliseconds);
void ntfs_set_progress_pause(void (*pause)(uint32_t milliseconds));
// Counts `units` in the step and overall work, each followed by a 20 ms pause.
void ntfs_progress_tick(int units);
// The last cluster of $MFT's own data, read straight from the boot sector and MFT record 0; 0 or
// less when refused. It reports nothing: its callers word the refusal.
int64_t ntfs_precheck_boot_sector(HANDLE disk, int64_t partitionOffset, int64_t totalSectors, uint32_t bytesPerSector,
                                  uint32_t sectorsPerCluster);
// Whether the clusters that the boot sector at partitionOffset counts lie on the device (the disk
// handle's length) and inside the partition of partitionSectors sectors of bytesPerSector bytes
// (not known when either is 0 or less: the device alone): the resize, the move and the minimum size
// test it before anything is sized by those counts. A volume past either end is reported in the
// check's words and refused; a sector that does not read as an NTFS boot sector, or a handle that
// tells no length, passes, for the mount to judge.
bool ntfs_volume_within_device(HANDLE disk, int64_t partitionOffset, int64_t partitionSectors,
                               uint32_t bytesPerSector);
// The check's words for a volume whose boot sector counts more sectors than its device holds.
void ntfs_report_volume_past_device(uint64_t sectors);

// ---- Runlists -----------------------------------------------------------------------------------
RunlistElement* ntfs_rl_realloc(RunlistElement* rl, int oldCount, int newCount);
void ntfs_rl_copy_elements(RunlistElement* dst, int dstIndex, const RunlistElement* src, int srcIndex, int count);
void ntfs_rl_move_elements(RunlistElement* rl, int to, int from, int count);
int ntfs_rl_are_mergeable(const RunlistElement* a, const RunlistElement* b);
void ntfs_rl_merge_runs(RunlistElement* a, const RunlistElement* b);
RunlistElement* ntfs_decompress_mapping_pairs(const NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace,
                                              RunlistElement* oldRunlist);
RunlistElement* ntfs_runlists_merge(RunlistElement* dst, RunlistElement* src);
int64_t ntfs_runlist_vcn_to_lcn(const RunlistElement* rl, int64_t vcn);
int ntfs_map_runlist_part(NtfsAttr* na, int64_t vcn, int64_t partitionOffset);
RunlistElement* ntfs_find_run_for_vcn(NtfsAttr* na, int64_t vcn, int64_t partitionOffset);
int ntfs_runlist_count(const RunlistElement* rl);

// ---- Volume -------------------------------------------------------------------------------------
NtfsVolumeRecord* ntfs_mount_volume(HANDLE disk, int64_t partitionOffset);
// The volume mounted to read its folders, where a damaged one may still be read: the boot sector's
// 512 bytes from the caller (its copy where the volume's own is gone; null: the volume's first
// sector), $MFT's runs from $MFTMirr's first record where $MFT's own is gone, torn or not the first
// record of an MFT at the boot sector's cluster, and none of the further checks and loads
// ($MFTMirr, its match with $MFT, $Bitmap, $UpCase, $Volume, $AttrDef) that folders do not need.
// The volume is read-only: nothing of it is ever written back. Unmounted by ntfs_unmount_volume.
NtfsVolumeRecord* ntfs_mount_volume_to_read(HANDLE disk, int64_t partitionOffset, const uint8_t* bootSector);
// Writes back what is still dirty, closes everything and frees the volume. 0, or -1 when a write-back
// failed, kNtfsNotGivenBack when one left an MFT record or index block torn. Each is judged by its
// last write: a record or block written whole after a failed write is whole, whichever inode's
// write-back wrote it, and an inode's write-back that lands after a failed one ends that failure.
int ntfs_unmount_volume(NtfsVolumeRecord* vol, int64_t partitionOffset);
NtfsVolumeRecord* ntfs_start_volume(HANDLE disk, int64_t partitionOffset);
int ntfs_boot_sector_is_valid(const uint8_t* bootSector);
int ntfs_parse_boot_sector(NtfsVolumeRecord* vol, const uint8_t* bootSector);
int ntfs_load_mft(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_load_mftmirr(NtfsVolumeRecord* vol, int64_t partitionOffset);
uint32_t ntfs_mft_record_used_size(const uint8_t* record);
void ntfs_generate_upcase(uint16_t* table, uint32_t byteSize);
// The default table of 65,536 entries, built once per process and never freed.
const uint16_t* ntfs_default_upcase();
// The process's one copy of a table read from a volume (the default table when it equals that),
// held until ntfs_free_upcase releases it.
const uint16_t* ntfs_share_upcase(const uint16_t* entries, uint32_t count);
// Releases a volume's upcase table: a shared one when its last volume lets go of it, the default
// one never, any other (a table of the volume's own) at once.
void ntfs_free_upcase(const uint16_t* table);
// Free clusters counted in the loaded $Bitmap (bits past the cluster count ignored); -1 on failure.
int64_t ntfs_count_free_clusters(NtfsVolumeRecord* vol, int64_t partitionOffset);

// ---- MFT records and inodes ---------------------------------------------------------------------
int ntfs_read_mft_records(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer, int64_t partitionOffset);
int ntfs_read_mft_record(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset);
int ntfs_write_mft_records(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer, int64_t partitionOffset);
int ntfs_write_mft_record(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset);
// ntfs_write_mft_records, which also tells in *inMft how many of the records reached $MFT itself: a
// refused $MFTMirr copy fails the call after its records were written to $MFT. A write the disk
// refuses may land in part; the records of either copy that it did not write whole get back the
// bytes they had (only the sectors that changed are written), so a failed call leaves each record
// either written or as it was (-1). Where that give-back fails too, the result is kNtfsNotGivenBack
// (ntfs_write_mft_records and ntfs_write_mft_record answer the same).
int ntfs_write_mft_records_counted(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                                   int64_t partitionOffset, int64_t* inMft);
// ntfs_write_mst_blocks for blocks a failed write must not leave torn: the bytes they hold on disk
// are read first, and when the write does not take all of them, each block it did not write whole
// gets those bytes back (only the sectors that differ are written). The blocks written, as
// ntfs_write_mst_blocks answers; *givenBack tells whether every block is now written or as it was
// (false also when the write tore a record of its own, kNtfsNotGivenBack).
int64_t ntfs_write_mst_blocks_or_give_back(NtfsAttr* na, int64_t pos, int64_t count, uint32_t blockSize,
                                           void* buffer, int64_t partitionOffset, bool* givenBack);
// Notes a write in the volume's ledger, when the unmount keeps one: MFT record `record`
// (indexBlockVcn -1), or the index block at indexBlockVcn of the folder in that record. 0: it
// landed; -1: it failed and what it changed was given back; kNtfsNotGivenBack: it stays torn.
void ntfs_note_write(NtfsVolumeRecord* vol, uint64_t record, int64_t indexBlockVcn, int result);
// Puts back a record kept as it was read (fix-ups undone) before a write changed it, with the update
// sequence number it was read with, in $MFT and in $MFTMirr: it goes back byte for byte, writing only
// the sectors that hold other bytes, so a sector that refused the write being undone is not asked
// again. *inMft: 1 when $MFT's copy holds the kept bytes. 0, or -1 when a copy does not hold them.
int ntfs_write_mft_record_as_read(NtfsVolumeRecord* vol, uint64_t ref, const void* kept, int64_t partitionOffset,
                                  int64_t* inMft);
// Bytes [pos, pos + count) of a non-resident attribute written from data only in the sectors where
// the disk holds other bytes (ntfs_write_raw_where_changed), run piece by run piece, every piece
// tried whatever an earlier one met. False when a write fails or a piece has no clusters.
bool ntfs_write_attr_where_changed(NtfsAttr* na, int64_t pos, int64_t count, const void* data,
                                   int64_t partitionOffset);
int ntfs_read_file_record(NtfsVolumeRecord* vol, uint64_t ref, uint8_t** record, uint8_t** firstAttr,
                          int64_t partitionOffset);
int ntfs_mft_record_in_use(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset);
NtfsInode* ntfs_open_inode(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset);
// 0, or what the failed write-back answered (-1, or kNtfsNotGivenBack when it left a record or an
// index block torn).
int ntfs_close_inode(NtfsInode* ni, int64_t partitionOffset);
void ntfs_free_inode_struct(NtfsInode* ni);
// Releases, unwritten, an inode whose close failed (which leaves it open for another write-back)
// and the extent inodes it still holds: for an inode that goes away all the same.
void ntfs_drop_inode(NtfsInode* ni);
NtfsInode* ntfs_open_extent_inode(NtfsInode* base, uint64_t ref, int64_t partitionOffset);
int32_t ntfs_nt_time_to_unix(int64_t ntTime);
void ntfs_touch_access_time(NtfsInode* ni);

// ---- Attribute search and I/O -------------------------------------------------------------------
NtfsSearchContext* ntfs_new_search_ctx(NtfsInode* ni, uint8_t* record);
void ntfs_init_search_ctx(NtfsSearchContext* ctx, NtfsInode* ni, uint8_t* record);
void ntfs_reinit_search_ctx(NtfsSearchContext* ctx);
// Takes a resident $STANDARD_INFORMATION attribute's flags and times into the inode; false, and
// the inode untouched, when the attribute is not one.
bool ntfs_take_standard_information(NtfsInode* ni, const uint8_t* attr);
int ntfs_attr_find(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, const uint8_t* value,
                   uint32_t valueLength, NtfsSearchContext* ctx);
int ntfs_find_attr_via_list(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                            const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx, int64_t partitionOffset);
int ntfs_lookup_attr(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                     const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx, int64_t partitionOffset);
int ntfs_names_equal(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                     const uint16_t* upcase, uint32_t upcaseLength);
int ntfs_collate_names(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                       const uint16_t* upcase, uint32_t upcaseLength);
int ntfs_compare_names_exact(const uint16_t* a, const uint16_t* b, uint32_t length);
int ntfs_compare_names_nocase(const uint16_t* a, const uint16_t* b, uint32_t length, const uint16_t* upcase,
                              uint32_t upcaseLength);

NtfsAttr* ntfs_open_attr(NtfsInode* ni, uint32_t type, const uint16_t* name, uint32_t nameLength,
                         int64_t partitionOffset);
int ntfs_close_attr(NtfsAttr* na);
void ntfs_attr_setup(NtfsAttr* na, NtfsInode* ni, uint32_t type, uint16_t* name, uint32_t nameLength);
void ntfs_attr_set_sizes(NtfsAttr* na, bool nonResident, bool compressed, bool encrypted, bool sparse,
                         int64_t allocatedSize, int64_t dataSize, int64_t initializedSize, int64_t compressedSize,
                         uint8_t compressionUnit);
uint16_t* ntfs_dup_name(const uint16_t* name, uint32_t maxLength);
uint32_t ntfs_name_length(const uint16_t* name, uint32_t maxLength);
int64_t ntfs_attr_value_length(const uint8_t* attr);
int64_t ntfs_read_attr_value(NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace, uint8_t* buffer,
                             int64_t bufferSize, int64_t partitionOffset);
// A read of *count bytes at pos: the bytes past the initialised size read as zeros. They are filled
// in out, *count keeps those below it, and their number is returned.
int64_t ntfs_zero_past_initialized(const NtfsAttr* na, int64_t pos, int64_t* count, uint8_t* out);
int64_t ntfs_read_attr(NtfsAttr* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset);
int64_t ntfs_read_attr_records(NtfsAttr* na, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                               int64_t partitionOffset);
// Bytes from attr to the end of the MFT record buffer that holds it (the walk's bound).
uint32_t ntfs_attr_space(const NtfsSearchContext* ctx);

// ---- Compressed reads ---------------------------------------------------------------------------
int64_t ntfs_read_compressed_attr(NtfsAttr* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset);
int ntfs_is_compressed_unit(NtfsAttr* na, RunlistElement* run, int64_t unitVcn, int64_t clusters,
                            int64_t partitionOffset);
int ntfs_decompress_unit(uint8_t* out, uint32_t outSize, const uint8_t* data, uint32_t dataSize);

// ---- Device layer switch -------------------------------------------------------------------------
// Write-free mode of this thread: every engine write is checked like a real one, answered as fully
// written (rounded up to whole 512-byte sectors) and kept in the thread's write overlay instead of
// reaching the disk; reads lay the overlay over the disk's bytes, so they see what the run wrote. The
// overlay lives while the mode is held on. The write-free twins of the engine run with it on; a stop
// honoured meanwhile also clears *stopFlag when one is given.
void ntfs_set_write_free(bool on, std::atomic<uint8_t>* stopFlag = nullptr);
bool ntfs_write_free();
std::atomic<uint8_t>* ntfs_write_free_stop_flag();
// Write calls of the device layer that reached a disk handle since the process started.
uint64_t ntfs_disk_write_count();

// ---- $LogFile restart pages ----------------------------------------------------------------------
int ntfs_check_logfile_of_volume(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_logfile_check_restart_pages(NtfsAttr* logFile, uint8_t** restartPage, int64_t partitionOffset);
int ntfs_check_restart_page(NtfsAttr* logFile, const uint8_t* first512, int64_t pagePosition, uint8_t** restartPage,
                            int64_t* lsn, int64_t partitionOffset);
int ntfs_check_restart_page_header(const uint8_t* page, int64_t pagePosition);
int ntfs_check_restart_area(const uint8_t* page);
int ntfs_check_log_client_array(const uint8_t* page);
int ntfs_logfile_is_clean(NtfsAttr* logFile, const uint8_t* restartPage);

// ---- Attribute records in an MFT record ----------------------------------------------------------
const uint8_t* ntfs_find_attrdef(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_check_attr_size(const NtfsVolumeRecord* vol, uint32_t type, int64_t size);
int ntfs_attr_can_be_resident(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_attr_may_be_nonresident(const NtfsVolumeRecord* vol, uint32_t type);
int ntfs_resize_attr_record(uint8_t* record, uint8_t* attr, uint32_t newLength);
int ntfs_make_room_in_record(uint8_t* record, uint8_t* position, uint32_t size);
// The header fields both forms of attribute record share: type, length, form, name (copied in at
// nameOffset), flags, and the record's next instance number, which the attribute takes.
void ntfs_fill_attr_header(uint8_t* record, uint8_t* attr, uint32_t type, uint32_t length, bool nonResident,
                           const uint16_t* name, uint32_t nameLength, uint16_t nameOffset, uint16_t flags);
int ntfs_resize_resident_value(uint8_t* record, uint8_t* attr, uint32_t newSize);
int ntfs_add_resident_record(NtfsInode* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                             const uint8_t* value, uint32_t valueSize, uint16_t flags, int64_t partitionOffset);
int ntfs_add_nonresident_record(NtfsInode* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                int64_t lowestVcn, int mappingPairsRoom, uint16_t flags, int64_t partitionOffset);
// 0, or -1 with the error; kNtfsNotGivenBack when freeing the emptied record, or the list entry's
// removal, left a record torn.
int ntfs_remove_attr_record(NtfsSearchContext* ctx, int64_t partitionOffset);

// ---- Attribute lists and extent inodes -----------------------------------------------------------
void ntfs_mark_inode_dirty(NtfsInode* ni);
void ntfs_mark_attrlist_dirty(NtfsInode* ni);
NtfsInode* ntfs_new_inode_struct(NtfsVolumeRecord* vol);
void ntfs_release_inode_struct(NtfsInode* ni);
int ntfs_attach_extent_inodes(NtfsInode* ni, int64_t partitionOffset);
int ntfs_attrlist_needed(NtfsInode* ni);
int ntfs_add_attrlist(NtfsInode* ni, int64_t partitionOffset);
// 0, or -1 with the error; kNtfsNotGivenBack when resizing $ATTRIBUTE_LIST left a record torn.
int ntfs_add_attrlist_entry(NtfsInode* ni, const uint8_t* attr, int64_t partitionOffset);
int ntfs_remove_attrlist_entry(NtfsSearchContext* ctx, int64_t partitionOffset);
int ntfs_move_attr_record_to(NtfsSearchContext* ctx, NtfsInode* target, int64_t partitionOffset);
int ntfs_move_attr_record_away(NtfsSearchContext* ctx, int extraBytes, int64_t partitionOffset);
int ntfs_free_record_space(NtfsInode* ni, int bytes, int64_t partitionOffset);

// ---- MFT record allocation -----------------------------------------------------------------------
NtfsInode* ntfs_allocate_mft_record(NtfsVolumeRecord* vol, NtfsInode* base, int64_t partitionOffset);
// 0, or -1; kNtfsNotGivenBack when the failed write-back left the record torn (the inode is then
// open, in use and dirty again, for a later write-back).
int ntfs_free_mft_record(NtfsVolumeRecord* vol, NtfsInode* ni, int64_t partitionOffset);
int64_t ntfs_find_free_mft_record(NtfsVolumeRecord* vol, NtfsInode* base, int64_t partitionOffset);
int ntfs_layout_mft_record(const NtfsVolumeRecord* vol, uint64_t recordNumber, uint8_t* buffer);
// The format's entry: takes a full reference, whose sequence number (bits 48-63) is not part of
// the record number; bits 32-47 set on a 3.1 volume are refused as above.
int ntfs_mft_record_layout(const NtfsVolumeRecord* vol, uint64_t reference, uint8_t* buffer);
int ntfs_format_mft_record(NtfsVolumeRecord* vol, uint64_t recordNumber, int64_t partitionOffset);
int ntfs_extend_mft_data(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_extend_mft_bitmap_allocation(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_extend_mft_bitmap_initialized(NtfsVolumeRecord* vol, int64_t partitionOffset);
int ntfs_first_set_bit(uint32_t value);
int ntfs_first_zero_bit(uint32_t value);

// ---- Cluster allocation --------------------------------------------------------------------------
RunlistElement* ntfs_allocate_clusters(NtfsVolumeRecord* vol, int64_t startVcn, int64_t count, int64_t startLcn,
                                       int zoneKind, int64_t partitionOffset);
// The bitmap runs and the frees below answer 0 (the count freed) or -1 with the error;
// kNtfsNotGivenBack when a write of the bitmap left the bitmap attribute's record torn.
int ntfs_write_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int value, int64_t partitionOffset);
int ntfs_set_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset);
int ntfs_clear_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset);
int64_t ntfs_free_clusters(NtfsVolumeRecord* vol, NtfsAttr* na, int64_t startVcn, int64_t count,
                           int64_t partitionOffset);
int ntfs_free_runlist_clusters(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t partitionOffset);
int ntfs_truncate_runlist(NtfsAttr* na, int64_t newEndVcn);
int64_t ntfs_runlist_real_size(const NtfsVolumeRecord* vol, const RunlistElement* rl);
int ntfs_runlist_is_sparse(const RunlistElement* rl);

// ---- Inode write-back ----------------------------------------------------------------------------
struct NtfsIndexContext {
    NtfsInode* inode;
    const uint16_t* name;
    uint32_t nameLength;
    uint8_t* entry;
    uint8_t* keyData;
    uint16_t keyLength;
    int inRoot;
    uint8_t* indexRoot;
    NtfsSearchContext* searchContext;
    uint8_t* block;
    NtfsAttr* allocation;
    int64_t blockVcn;
    int blockDirty;
    uint32_t blockSize;
    uint32_t vcnSize;
};

// 0, or -1 with the error code; kNtfsNotGivenBack when a failed write left an MFT record or an index
// block torn. A failed directory entry update (ntfs_sync_file_names) keeps the file name dirty.
int ntfs_sync_inode(NtfsInode* ni, int64_t partitionOffset);
int ntfs_sync_file_names(NtfsInode* ni, int64_t partitionOffset);
int ntfs_sync_standard_info(NtfsInode* ni, int64_t partitionOffset);
NtfsIndexContext* ntfs_get_index_ctx(NtfsInode* ni, const uint16_t* name, uint32_t nameLength);
// Releases the context, writing its index block back when it is dirty: 0, or -1 with the error when
// that write failed with the block as it was, kNtfsNotGivenBack when it left the block torn.
int ntfs_put_index_ctx(NtfsIndexContext* ictx, int64_t partitionOffset);
int64_t ntfs_unix_to_nt_time(int32_t seconds);
int ntfs_test_clear_filename_dirty(NtfsInode* ni);
int ntfs_test_clear_attrlist_dirty(NtfsInode* ni);
int ntfs_test_clear_dirty(NtfsInode* ni);

// ---- Index lookup and collation ------------------------------------------------------------------
int ntfs_lookup_index_entry(const uint8_t* key, int keyLength, NtfsIndexContext* ictx, int64_t partitionOffset);
int ntfs_collate_keys(const NtfsVolumeRecord* vol, int rule, const uint8_t* key1, int length1, const uint8_t* key2,
                      int length2);
int ntfs_collation_rule_known(int rule);
int ntfs_compare_binary_keys(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                             int length2);
int ntfs_compare_file_names(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                            int length2);
int ntfs_compare_u32_keys(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                          int length2);
int ntfs_compare_file_name_keys(const uint8_t* key1, const uint8_t* key2, int ignoreCase, const uint16_t* upcase,
                                uint32_t upcaseLength);
void ntfs_index_ctx_set_dirty(NtfsIndexContext* ictx);

// ---- Attribute resizing --------------------------------------------------------------------------
int ntfs_truncate_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset);
int ntfs_expand_nonresident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset);
int ntfs_shrink_nonresident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset);
int ntfs_resize_resident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset);
int ntfs_make_attr_nonresident(NtfsAttr* na, NtfsSearchContext* ctx, int64_t partitionOffset);
int ntfs_make_attr_resident(NtfsAttr* na, NtfsSearchContext* ctx, int64_t partitionOffset);
int ntfs_attr_map_whole_runlist(NtfsAttr* na, int64_t partitionOffset);

// ---- Attribute data writes and multi-sector writes ----------------------------------------------
// The bytes written, or -1 with the error; kNtfsNotGivenBack when a write of the attribute's own
// record (a resident value, the initialized size) failed and left the record torn. A failed call of
// ntfs_write_mst_blocks answers the same.
int64_t ntfs_pwrite_attr(NtfsAttr* na, int64_t pos, int64_t count, const void* buffer, int64_t partitionOffset);
int64_t ntfs_read_runlist_data(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t pos, int64_t count,
                               void* buffer, int64_t partitionOffset);
int64_t ntfs_write_runlist_data(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t pos, int64_t count,
                                const void* buffer, int64_t partitionOffset);
int64_t ntfs_write_mst_blocks(NtfsAttr* na, int64_t pos, int64_t count, uint32_t blockSize, void* buffer,
                              int64_t partitionOffset);
int ntfs_prepare_fixups(uint8_t* block, uint32_t size);
// The bytes a block read (fix-ups undone) had on disk: its update sequence applied with the number
// it holds, where a write applies the next one.
int ntfs_prepare_fixups_as_read(uint8_t* block, uint32_t size);
void ntfs_undo_fixups(uint8_t* block);
void ntfs_update_inode_times(NtfsInode* ni);

// ---- Mapping pairs encoding ----------------------------------------------------------------------
int ntfs_significant_bytes(int64_t value);
int ntfs_store_significant_bytes(uint8_t* destination, const uint8_t* lastUsable, int64_t value);
int ntfs_get_size_for_mapping_pairs(const NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t startVcn);
int ntfs_build_mapping_pairs(const NtfsVolumeRecord* vol, uint8_t* destination, int destinationSize,
                             const RunlistElement* rl, int64_t startVcn, int64_t* stopVcn);
// 0, or -1 with the error; kNtfsNotGivenBack when freeing an extent record it took or emptied left
// that record torn.
int ntfs_update_mapping_pairs(NtfsAttr* na, int64_t fromVcn, int64_t partitionOffset);
