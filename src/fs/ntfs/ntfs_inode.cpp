// MFT records read by number (through $MFT's own runlist) and inodes opened from MFT references,
// with their extent inodes.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Reads and writes MFT records through $MFT's data attribute, keeping the first ones mirrored, and
// builds inodes from them. ntfs_open_inode loads a base record with its times, attribute list and
// data sizes; ntfs_open_extent_inode hangs further records on that base, which owns them.
// ntfs_close_inode writes back dirty state, closes the extents and then frees, while
// ntfs_drop_inode frees without writing. A write that fails puts the old bytes back where it can,
// and kNtfsNotGivenBack tells the caller that this did not succeed.
bool RecordRangeInMft(const NtfsVolumeRecord* vol, uint64_t recordNumber, int64_t count) {
    int64_t records = vol->mftData->initializedSize / vol->mftRecordSize;
    return recordNumber <= static_cast<uint64_t>(records) && count <= records - static_cast<int64_t>(recordNumber);
}

bool RecordMagicIs(const uint8_t* record, const char* magic) { return std::memcmp(record, magic, 4) == 0; }

}  // namespace

// Returns 0 only when the full count was read. Neither the sequence number in ref nor the records'
// contents are checked here; ntfs_read_file_record does that for a single record.
int ntfs_read_mft_records(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer, int64_t partitionOffset) {
    if (!vol || !vol->mftData || !buffer || count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    uint64_t recordNumber = MREF(ref);
    if (!RecordRangeInMft(vol, recordNumber, count)) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    int64_t got = ntfs_read_attr_records(vol->mftData, static_cast<int64_t>(recordNumber) * vol->mftRecordSize, count,
                                         vol->mftRecordSize, buffer, partitionOffset);
    if (got == count) return 0;
    // With -1 the reader has set its own error; a short count comes without one.
    if (got != -1) ntfs_error_code = NTFS_EIO;
    if (got < 0)
        ReportEngineMessage("Error reading $Mft record(s)");
    else
        ReportEngineMessage("Error: partition is smaller than it should be!\n");
    return -1;
}

int ntfs_read_mft_record(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset) {
    return ntfs_read_mft_records(vol, ref, 1, buffer, partitionOffset);
}

// Drops the count of records that reached $MFT; a caller that must know how far a failed write got
// uses ntfs_write_mft_records_counted.
int ntfs_write_mft_records(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer, int64_t partitionOffset) {
    int64_t inMft = 0;
    return ntfs_write_mft_records_counted(vol, ref, count, buffer, partitionOffset, &inMft);
}

// Writes bytes exactly as they shall stand on disk, run by run, with no fix-ups applied. True
// means that the whole range has its bytes; false may still leave part of it written.
bool ntfs_write_attr_where_changed(NtfsAttr* na, int64_t pos, int64_t count, const void* data,
                                   int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    const int64_t cluster = vol->clusterSize;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Stays false once a piece has failed. It stands last in the condition below, so that later
    // pieces are written all the same.
    bool whole = true;
    for (int64_t done = 0; done < count;) {
        const int64_t at = pos + done;
        const RunlistElement* run = ntfs_find_run_for_vcn(na, at / cluster, partitionOffset);
        // Without a run nothing further can be placed.
        if (!run) return false;
        // With 4 KiB clusters, a run of 4 at VCN 10 and position 45056, inRun is 4096 and the
        // piece can be at most 16384 - 4096 = 12288 bytes.
        const int64_t inRun = at - run->vcn * cluster;
        const int64_t piece = std::min(count - done, run->length * cluster - inRun);
        // A piece of zero bytes would leave done where it is and the loop would not end.
        if (piece <= 0) return false;
        // A hole has no clusters to take its bytes; the pieces after it still take theirs.
        whole = run->lcn >= 0 &&
                ntfs_write_raw_where_changed(vol->diskHandle, run->lcn * cluster + inRun, piece, bytes + done,
                                             partitionOffset) &&
                whole;
        done += piece;
    }
    return whole;
}

namespace {

// The records' bytes as they are on disk before a write: a write the disk refuses may have landed in
// part (a record's first sector new, the rest old, its update sequence torn), and what it changed is
// given back from here.
struct RecordsBefore {
    std::vector<uint8_t> bytes;
    // While this is false, GiveBack has no old bytes to rely on and reports failure, unless there
    // is nothing to put back.
    bool read = false;

    void Keep(NtfsAttr* na, int64_t pos, int64_t count, int64_t partitionOffset) {
        bytes.resize(static_cast<size_t>(count));
        read = count == 0 || ntfs_read_attr(na, pos, count, bytes.data(), partitionOffset) == count;
    }
    // After a write that completed `whole` of the records: the others get their old bytes back. False
    // when some of them could not.
    bool GiveBack(NtfsAttr* na, int64_t pos, int64_t whole, uint32_t recordSize, int64_t partitionOffset) const {
        // Error results are negative and count as no record completed. With 2 of 4 records of 1024
        // bytes written, the bytes from 2048 on are put back.
        const int64_t from = std::max<int64_t>(whole, 0) * recordSize;
        const auto size = static_cast<int64_t>(bytes.size());
        return from >= size ||
               (read && ntfs_write_attr_where_changed(na, pos + from, size - from, bytes.data() + from, partitionOffset));
    }
};

}  // namespace

// Returns what ntfs_write_mst_blocks returned. *givenBack matters when that differs from count:
// false means that records beyond the completed ones may be left torn on disk.
int64_t ntfs_write_mst_blocks_or_give_back(NtfsAttr* na, int64_t pos, int64_t count, uint32_t blockSize,
                                           void* buffer, int64_t partitionOffset, bool* givenBack) {
    *givenBack = true;
    if (!na || !na->inode || !na->inode->volume || count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    RecordsBefore before;
    // On a read-only volume nothing is kept; bytes is then empty and GiveBack has nothing to do,
    // so it answers true.
    if (!na->inode->volume->readOnly) before.Keep(na, pos, count * blockSize, partitionOffset);
    const int64_t wrote = ntfs_write_mst_blocks(na, pos, count, blockSize, buffer, partitionOffset);
    if (wrote != count) {
        // Putting the bytes back does disk work of its own, which must not replace the error of
        // the write that failed.
        const int32_t error = ntfs_error_code;
        // A write that tore a record of its own (kNtfsNotGivenBack) passes that on.
        *givenBack = before.GiveBack(na, pos, wrote, blockSize, partitionOffset) && wrote != kNtfsNotGivenBack;
        ntfs_error_code = error;
    }
    return wrote;
}

// Writes $MFT first, then the mirror. Returns 0, -1 when what failed was put back, or
// kNtfsNotGivenBack when it was not. *inMft counts the records that $MFT took, even if the mirror
// failed afterwards.
int ntfs_write_mft_records_counted(NtfsVolumeRecord* vol, uint64_t ref, int64_t count, void* buffer,
                                   int64_t partitionOffset, int64_t* inMft) {
    *inMft = 0;
    if (!vol || !vol->mftData || !buffer || vol->mirrorRecordCount <= 0 || count < 0 ||
        !RecordRangeInMft(vol, MREF(ref), count)) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    const auto recordNumber = static_cast<int64_t>(MREF(ref));
    const int64_t pos = recordNumber * vol->mftRecordSize;
    // The mirrored records are copied before the write, which changes the buffer's fix-up bytes.
    int64_t mirrored = 0;
    std::vector<uint8_t> copy;
    if (recordNumber < vol->mirrorRecordCount) {
        if (!vol->mirrorData) {
            ntfs_error_code = NTFS_EINVAL;
            return -1;
        }
        // With 4 mirrored records, a write of 5 from record 2 copies min(4 - 2, 5) = 2 of them.
        mirrored = std::min<int64_t>(vol->mirrorRecordCount - recordNumber, count);
        copy.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + mirrored * vol->mftRecordSize);
    }
    int32_t error = 0;
    bool givenBack = true;
    const int64_t wrote = ntfs_write_mst_blocks_or_give_back(vol->mftData, pos, count, vol->mftRecordSize, buffer,
                                                             partitionOffset, &givenBack);
    if (wrote != count) {
        // A failure of its own (-1, kNtfsNotGivenBack) keeps the error it set.
        if (wrote >= 0) ntfs_error_code = NTFS_EIO;
        ReportEngineMessage(wrote < 0 ? "Error writing $Mft record(s)" : "Error: partial write while writing $Mft record(s)!\n");
        error = ntfs_error_code;
    }
    *inMft = std::max<int64_t>(wrote, 0);
    if (mirrored > 0 && wrote > 0) {
        // The mirror gets no record that $MFT did not take, so the two do not drift apart after a
        // partial write.
        mirrored = std::min(mirrored, wrote);
        bool mirrorGivenBack = true;
        const int64_t mirror = ntfs_write_mst_blocks_or_give_back(vol->mirrorData, pos, mirrored, vol->mftRecordSize,
                                                                  copy.data(), partitionOffset, &mirrorGivenBack);
        if (mirror != mirrored) {
            if (mirror >= 0) ntfs_error_code = NTFS_EIO;
            ReportEngineMessage("Write MFT sector error. Please make sure you have right property, or restart computer and try again.");
            error = ntfs_error_code;
            // Both restores have to succeed; a torn record in $MFT must not be hidden by a mirror
            // that was put back.
            givenBack = mirrorGivenBack && givenBack;
        }
    }
    const int result = error == 0 ? 0 : givenBack ? -1 : kNtfsNotGivenBack;
    // One result is noted for each record of the request, also for those that were written before
    // the failure.
    if (vol->writeLedger)
        for (int64_t i = 0; i < count; ++i) ntfs_note_write(vol, static_cast<uint64_t>(recordNumber + i), -1, result);
    // Set again at the end, because the mirror write and the ledger ran after the first failure.
    if (error) ntfs_error_code = error;
    return result;
}

int ntfs_write_mft_record(NtfsVolumeRecord* vol, uint64_t ref, void* buffer, int64_t partitionOffset) {
    return ntfs_write_mft_records(vol, ref, 1, buffer, partitionOffset);
}

// Puts back a record that was kept in the form ntfs_read_mft_record delivers. *inMft becomes 1
// when $MFT has the bytes, even if the mirror then fails and the result is -1.
int ntfs_write_mft_record_as_read(NtfsVolumeRecord* vol, uint64_t ref, const void* kept, int64_t partitionOffset,
                                  int64_t* inMft) {
    *inMft = 0;
    if (!vol || !kept || !vol->mftData || !RecordRangeInMft(vol, MREF(ref), 1)) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(kept);
    // The fix-ups are prepared in a copy, so the caller's record stays as it was.
    std::vector<uint8_t> image(bytes, bytes + vol->mftRecordSize);
    if (ntfs_prepare_fixups_as_read(image.data(), vol->mftRecordSize) != 0) return -1;
    // Nothing is written to a read-only volume, so the record counts as being in place.
    if (vol->readOnly) {
        *inMft = 1;
        return 0;
    }
    const auto recordNumber = static_cast<int64_t>(MREF(ref));
    const int64_t pos = recordNumber * vol->mftRecordSize;
    // Only what differs is written: a sector that refused the write being undone holds its old bytes.
    bool whole = ntfs_write_attr_where_changed(vol->mftData, pos, vol->mftRecordSize, image.data(), partitionOffset);
    *inMft = whole ? 1 : 0;
    // The mirror is tried even when $MFT failed, since whole is tested last. A mirrored record
    // without an open mirror counts as a failure.
    if (recordNumber < vol->mirrorRecordCount)
        whole = vol->mirrorData &&
                ntfs_write_attr_where_changed(vol->mirrorData, pos, vol->mftRecordSize, image.data(),
                                              partitionOffset) &&
                whole;
    if (whole) return 0;
    ntfs_error_code = NTFS_EIO;
    return -1;
}

// Reads one record and checks it. With *record null a buffer is allocated, which the caller then
// owns and releases with ntfs_free; otherwise the caller's buffer is filled. *record is set only
// on success, but a caller's own buffer may have been overwritten by a failed read.
int ntfs_read_file_record(NtfsVolumeRecord* vol, uint64_t ref, uint8_t** record, uint8_t** firstAttr,
                          int64_t partitionOffset) {
    if (!vol || !record) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    uint8_t* buffer = *record;
    bool allocated = false;
    if (!buffer) {
        buffer = static_cast<uint8_t*>(ntfs_malloc(vol->mftRecordSize));
        if (!buffer) {
            ntfs_error_code = NTFS_ENOMEM;
            return -1;
        }
        allocated = true;
    }
    if (ntfs_read_mft_record(vol, ref, buffer, partitionOffset) != 0) {
        if (allocated) ntfs_free(buffer);
        return -1;
    }
    // A ref below 24 is excused from the magic and sequence checks, but not from the one on the
    // first attribute's offset, nor from the refusal of "BAAD".
    bool system = ref < 24;
    bool magicOk = RecordMagicIs(buffer, "FILE") || system;
    // A sequence number of 0 in the reference matches whatever the record holds.
    bool sequenceOk = MSEQNO(ref) == 0 || MSEQNO(ref) == ntfs::RecordSequence(buffer) || system;
    uint32_t first = ntfs::FirstAttributeOffset(buffer);
    // The first attribute must leave room at least for an end marker.
    bool firstOk = first >= 24 && first + 4 <= vol->mftRecordSize;
    if (!(magicOk && sequenceOk && firstOk) || RecordMagicIs(buffer, "BAAD")) {
        if (allocated) ntfs_free(buffer);
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    *record = buffer;
    if (firstAttr) *firstAttr = buffer + first;
    return 0;
}

int ntfs_mft_record_in_use(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset) {
    // Cancel first, so a cancel never strands the buffer.
    if (ntfs_cancel_requested()) return 0;
    if (!vol) return 0;
    auto* buffer = static_cast<uint8_t*>(ntfs_malloc(vol->mftRecordSize));
    if (!buffer) return 0;
    // Answers 1 when the record can be read and bears the "FILE" magic. The record's flags are not
    // looked at, and a failed read gives 0.
    int inUse = ntfs_read_mft_record(vol, ref, buffer, partitionOffset) == 0 && RecordMagicIs(buffer, "FILE");
    ntfs_free(buffer);
    return inUse;
}

// Frees the inode with the buffers it holds, but not the extent inodes its array points to; those
// have to be released before. An extent inode has a count of -1 and so no array to free.
void ntfs_free_inode_struct(NtfsInode* ni) {
    if (!ni) return;
    ntfs_free(ni->attrList);
    ntfs_free(ni->record);
    if (ni->extentCount > 0) ntfs_free(ni->extents);
    ntfs_free(ni);
}

// Releases an inode and its extents without writing anything, so changes not yet synced are lost.
// For paths where a close is not possible.
void ntfs_drop_inode(NtfsInode* ni) {
    if (!ni) return;
    for (int32_t i = 0; i < ni->extentCount; ++i) ntfs_free_inode_struct(ni->extents[i]);
    ntfs_free_inode_struct(ni);
}

int32_t ntfs_nt_time_to_unix(int64_t ntTime) {
    // NT time counts 100 ns steps from 1601, and the constant is 1970 on that scale. Subtracting
    // unsigned avoids signed overflow for extreme values. 116444736010000000 leaves 10000000,
    // which is 1 second.
    int64_t difference = static_cast<int64_t>(static_cast<uint64_t>(ntTime) - 116444736000000000ull);
    return static_cast<int32_t>(difference / 10000000);
}

void ntfs_touch_access_time(NtfsInode* ni) {
    if (!ni || !ni->volume || ni->volume->readOnly || ni->volume->noAccessTime) return;
    // Of the first 16 records, which belong to the file system itself, only the root directory,
    // number 5, gets an access time.
    if (ni->recordNumber != 5 && ni->recordNumber < 16) return;
    ni->lastAccessTime = ntfs_unix_to_nt_time(static_cast<int32_t>(std::time(nullptr)));
    // Only memory changes here; the state bits make ntfs_close_inode write the time back, and the
    // file name bit marks the copy in the directory entries as stale too.
    ni->state |= NI_FILE_NAME_DIRTY;
    ni->state |= NI_DIRTY;
}

bool ntfs_take_standard_information(NtfsInode* ni, const uint8_t* attr) {
    const uint32_t offset = le::U16(attr + 20), length = le::U32(attr + 16);
    // Four times of 8 bytes and 4 bytes of flags make the 36 needed. A non-resident, short or
    // overlong value is refused before any field of the inode is touched.
    if (attr[8] || length < 36 || static_cast<uint64_t>(offset) + length > le::U32(attr + 4)) return false;
    const uint8_t* v = attr + offset;
    ni->creationTime = ntfs_les64(v);
    ni->lastDataChangeTime = ntfs_les64(v + 8);
    ni->lastMftChangeTime = ntfs_les64(v + 16);
    ni->lastAccessTime = ntfs_les64(v + 24);
    ni->fileAttributes = le::U32(v + 32);
    return true;
}

namespace {

// Reads the unnamed $STANDARD_INFORMATION into the inode's flags and times.
int LoadStandardInformation(NtfsInode* ni, NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (ntfs_lookup_attr(AT_STANDARD_INFORMATION, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        // Kept across the report, so the caller sees the lookup's own error.
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to receive ATTR_CONTENT_0x10 attribute.\n");
        ntfs_error_code = keep;
        return -1;
    }
    if (!ntfs_take_standard_information(ni, ctx->attr)) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    return 0;
}

// Copies the $ATTRIBUTE_LIST value, when there is one, into the inode.
int LoadAttributeList(NtfsInode* ni, NtfsSearchContext* ctx, int64_t partitionOffset) {
    // Most files have no list, so NTFS_ENOENT is success and leaves the inode as it is.
    if (ntfs_lookup_attr(AT_ATTRIBUTE_LIST, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0)
        return ntfs_error_code == NTFS_ENOENT ? 0 : -1;
    ni->state |= NI_ATTR_LIST;
    int64_t length = ntfs_attr_value_length(ctx->attr);
    // An attribute list holds at most 256 KiB; the limit also keeps a damaged length from causing
    // a huge allocation.
    if (length > 0x40000 || length < 0) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    if (length == 0) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    // The inode owns the buffer from here on, so the failures below need not free it:
    // ntfs_open_inode releases the whole inode.
    ni->attrList = static_cast<uint8_t*>(ntfs_malloc(static_cast<size_t>(length)));
    if (!ni->attrList) {
        ntfs_error_code = NTFS_ENOMEM;
        return -1;
    }
    ni->attrListSize = static_cast<uint32_t>(length);
    int64_t got = ntfs_read_attr_value(ni->volume, ctx->attr, ntfs_attr_space(ctx), ni->attrList, length,
                                       partitionOffset);
    if (got == 0) return -1;
    if (got != length) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    return 0;
}

// Fills the inode's two data sizes. An inode without $DATA, such as a directory, is no error and
// gets zeros.
int LoadDataSizes(NtfsInode* ni, NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        if (ntfs_error_code != NTFS_ENOENT) return -1;
        ni->dataSize = ni->allocatedSize = 0;
        return 0;
    }
    const uint8_t* a = ctx->attr;
    if (a[8]) {
        // In a non-resident header the allocated size stands at 40 and the data size at 48.
        ni->dataSize = ntfs_les64(a + 48);
        ni->allocatedSize = ntfs_les64(a + 40);
    } else {
        ni->dataSize = le::U32(a + 16);
        // A resident value takes space in steps of 8 bytes: 13 bytes of data give (13 + 7) & ~7 =
        // 16.
        ni->allocatedSize = (ni->dataSize + 7) & ~int64_t{7};
    }
    return 0;
}

}  // namespace

// Returns an inode that the caller must close with ntfs_close_inode, or null. A cancel gives null
// without setting an error number, so a null result alone does not say that the volume is damaged.
NtfsInode* ntfs_open_inode(NtfsVolumeRecord* vol, uint64_t ref, int64_t partitionOffset) {
    if (!vol) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    if (ntfs_cancel_requested()) return nullptr;
    auto* ni = static_cast<NtfsInode*>(ntfs_calloc(sizeof(NtfsInode)));
    if (!ni) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    ni->volume = vol;
    ni->recordNumber = MREF(ref);
    if (ntfs_read_file_record(vol, ref, &ni->record, nullptr, partitionOffset) != 0) {
        ntfs_free_inode_struct(ni);
        return nullptr;
    }
    // Bit 0 marks a record in use. A freed record can still look valid in every other respect, so
    // it is reported as not found.
    if (!(ntfs::RecordFlags(ni->record) & 0x1)) {
        ntfs_free_inode_struct(ni);
        ntfs_error_code = NTFS_ENOENT;
        return nullptr;
    }
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) {
        ntfs_free_inode_struct(ni);
        return nullptr;
    }
    // The attribute list has to be in place before $DATA is searched, because $DATA may stand in
    // another record that only the list names.
    bool ok = LoadStandardInformation(ni, ctx, partitionOffset) == 0 && LoadAttributeList(ni, ctx, partitionOffset) == 0;
    if (ok) {
        // Start $DATA's search afresh: a failed search leaves the context past the attribute where the
        // list would stand, which may be $DATA itself in a record without $FILE_NAME.
        ntfs_init_search_ctx(ctx, ni, nullptr);
        ok = LoadDataSizes(ni, ctx, partitionOffset) == 0;
    }
    ntfs_free(ctx);
    if (!ok) {
        // Each extent the lookups opened is closed once, from a copy of the list: a close that fails
        // leaves its extent in the list, where the drop releases it.
        int32_t keep = ntfs_error_code;
        const std::vector<NtfsInode*> extents(ni->extents, ni->extents + std::max(ni->extentCount, 0));
        for (NtfsInode* extent : extents) ntfs_close_inode(extent, partitionOffset);
        ntfs_drop_inode(ni);
        ntfs_error_code = keep;
        return nullptr;
    }
    return ni;
}

namespace {

// Takes the extent out of its base's array without freeing it. A base that does not list it is
// left unchanged.
void DetachExtent(NtfsInode* extent) {
    NtfsInode* base = extent->baseInode;
    if (!base || base->extentCount <= 0) return;
    int n = base->extentCount;
    for (int i = 0; i < n; ++i) {
        if (base->extents[i] != extent) continue;
        // Closes the gap: taking index 1 out of 5 moves the 3 pointers behind it.
        std::memmove(base->extents + i, base->extents + i + 1, sizeof(NtfsInode*) * static_cast<size_t>(n - i - 1));
        base->extentCount = --n;
        if (n == 0) {
            ntfs_free(base->extents);
            base->extents = nullptr;
        } else if (n % 4 == 0) {
            // Shrinks to the size ntfs_open_extent_inode expects: with 4 left the array holds 4,
            // and the next extent, seeing a multiple of 4, allocates room for 8. If no smaller
            // array can be had, the larger one serves as well.
            auto* smaller = static_cast<NtfsInode**>(ntfs_malloc(sizeof(NtfsInode*) * static_cast<size_t>(n)));
            if (smaller) {
                std::memcpy(smaller, base->extents, sizeof(NtfsInode*) * static_cast<size_t>(n));
                ntfs_free(base->extents);
                base->extents = smaller;
            }
        }
        return;
    }
}

}  // namespace

// Never a cancel point: an inode half closed would leave its extents and buffers behind.
int ntfs_close_inode(NtfsInode* ni, int64_t partitionOffset) {
    if (!ni) return 0;
    // A failed write-back answers as the write-back did: kNtfsNotGivenBack carries a record it left torn.
    if (ni->state & (NI_DIRTY | NI_ATTR_LIST_DIRTY)) {
        if (const int synced = ntfs_sync_inode(ni, partitionOffset); synced != 0) {
            // Errors other than NTFS_EIO are reported as NTFS_ESYNC. The inode is not freed on
            // this path, so it still belongs to the caller, who may try again or drop it.
            if (ntfs_error_code != NTFS_EIO) ntfs_error_code = NTFS_ESYNC;
            return synced;
        }
    }
    // Closing an extent takes it out of this array, so index 0 holds the next one each time and
    // the count falls to zero. If a close fails, that extent and those after it stay attached to
    // the base.
    while (ni->extentCount > 0) {
        NtfsInode* extent = ni->extents[0];
        if (const int closed = ntfs_close_inode(extent, partitionOffset); closed != 0) return closed;
    }
    if (ni->extentCount == -1) {
        // Must come before the inode is freed, or the base would keep a pointer to released
        // memory.
        DetachExtent(ni);
        ni->extentCount = 0;
        ni->extents = nullptr;
    }
    ntfs_free_inode_struct(ni);
    return 0;
}

// Returns the extent inode for ref, opening it on first use. The base owns it and releases it when
// closed or dropped, so a caller that merely looks something up does not close it.
NtfsInode* ntfs_open_extent_inode(NtfsInode* base, uint64_t ref, int64_t partitionOffset) {
    if (!base || !base->volume) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    uint64_t recordNumber = MREF(ref);
    uint16_t sequence = MSEQNO(ref);
    for (int i = 0; i < base->extentCount; ++i) {
        NtfsInode* extent = base->extents[i];
        if (extent->recordNumber != recordNumber) continue;
        // An extent already open is shared, so two callers do not work on separate copies of one
        // record. A sequence number of 0 in ref accepts it as it is.
        if (sequence == 0 || sequence == ntfs::RecordSequence(extent->record)) return extent;
        ReportEngineMessage("Found stale extent mft reference! Corrupt file system.Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        ntfs_error_code = NTFS_EIO;
        return nullptr;
    }
    auto* extent = static_cast<NtfsInode*>(ntfs_calloc(sizeof(NtfsInode)));
    if (!extent) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    extent->volume = base->volume;
    if (ntfs_read_file_record(base->volume, ref, &extent->record, nullptr, partitionOffset) != 0) {
        int32_t keep = ntfs_error_code;
        ntfs_free_inode_struct(extent);
        ReportEngineMessage("Failed to open extent inode.");
        ntfs_error_code = keep;
        return nullptr;
    }
    extent->recordNumber = recordNumber;
    // The count of -1 marks this inode as an extent; ntfs_close_inode goes by it to detach the
    // inode from its base.
    extent->extentCount = -1;
    extent->baseInode = base;
    if (base->extentCount < 0) base->extentCount = 0;
    // The capacity is stored nowhere and follows from the count: room is added in fours, so the
    // array is full exactly when the count is a multiple of 4. DetachExtent has to keep to the
    // same rule.
    if (base->extentCount % 4 == 0) {
        auto* grown = static_cast<NtfsInode**>(
            ntfs_malloc(sizeof(NtfsInode*) * static_cast<size_t>(base->extentCount + 4)));
        if (!grown) {
            // The base does not list this extent yet, so the link is undone and the inode is freed
            // directly, with no detaching.
            extent->extentCount = 0;
            extent->baseInode = nullptr;
            ntfs_free_inode_struct(extent);
            ReportEngineMessage("Failed to open extent inode.");
            ntfs_error_code = NTFS_ENOMEM;
            return nullptr;
        }
        if (base->extentCount) std::memcpy(grown, base->extents, sizeof(NtfsInode*) * static_cast<size_t>(base->extentCount));
        ntfs_free(base->extents);
        base->extents = grown;
    }
    base->extents[base->extentCount++] = extent;
    return extent;
}
