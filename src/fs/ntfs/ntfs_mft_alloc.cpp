// MFT records handed out and taken back: a free record found in $MFT's bitmap, marked, laid out as an
// empty FILE record and opened as an inode (optionally an extent of a base inode); the MFT bitmap and
// $MFT's data grown when they run out; a freed record's in-use flag cleared and its bit given back.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Floor for the search: a smaller starting hint is raised to this record, and so is the record
// picked when the bitmap already covers more than $MFT's data has initialized.
constexpr int64_t kFirstFreeRecord = 24;
// Bytes read per step of the bitmap scan; one full window covers 4096 * 8 = 32768 records.
constexpr int64_t kMftBitmapWindow = 4096;

using ntfs_write::Fail;

// First clear bit of the MFT bitmap in [from, end), or -1 (-15) when none, -2 on a read error.
int64_t FindClearBit(NtfsVolumeRecord* vol, int64_t from, int64_t end, int64_t partitionOffset) {
    uint8_t window[kMftBitmapWindow];
    int64_t position = from;
    while (position < end) {
        const int64_t firstByte = position / 8;
        // The last read is cut down to the bytes still needed for end, so the scan does not pull
        // in a full window past it.
        const int64_t want = std::min(kMftBitmapWindow, BitmapBytes(end) - firstByte);
        if (want <= 0) break;
        int64_t got = ntfs_read_attr(vol->mftBitmap, firstByte, want, window, partitionOffset);
        if (got < 0) return -2;
        // An empty read means the attribute has no more data; without this break position would
        // stand still and the loop would not end.
        if (got == 0) break;
        // Only the first window can start inside a byte: from = 50 gives firstByte 6 and bit 2,
        // which is record 50 again. The test against end keeps spare bits of the last byte from
        // being handed out as records.
        for (int64_t bit = position % 8; bit < got * 8 && firstByte * 8 + bit < end; ++bit) {
            if (!(window[bit / 8] & (1u << (bit % 8)))) return firstByte * 8 + bit;
        }
        // Moves on by what was really read, so a short read only costs another turn; position lies
        // on a byte boundary from here on.
        position = (firstByte + got) * 8;
    }
    ntfs_error_code = NTFS_ENOSPC;
    return -1;
}

// Looks up the extent of an attribute of $MFT holding lowestVcn.
NtfsSearchContext* LookupMftExtent(NtfsAttr* na, int64_t lowestVcn, int64_t partitionOffset) {
    // The context returned belongs to the caller, who frees it with ntfs_free; on a failed lookup
    // it is freed here and null is returned.
    NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
    if (!ctx) return nullptr;
    if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, lowestVcn, nullptr, 0, ctx, partitionOffset) != 0) {
        ntfs_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The VCN where a runlist ends: its terminator's.
int64_t RunlistEndVcn(const RunlistElement* rl) {
    while (rl->length != 0) ++rl;
    // One past the last cluster mapped: runs of 8 clusters at VCN 0 and 4 at VCN 8 are followed by
    // a terminator at VCN 12, so the highest VCN in use is 11.
    return rl->vcn;
}

// Rewrites the mapping pairs of the extent ctx holds, from its lowest VCN to the runlist's end, and
// its highest VCN.
int RewriteLastExtent(NtfsVolumeRecord* vol, NtfsAttr* na, NtfsSearchContext* ctx, int64_t endVcn) {
    uint8_t* a = ctx->attr;
    // The fixed offsets used on attribute records here are those of the nonresident header: 16
    // lowest VCN, 24 highest VCN, 32 offset of the mapping pairs, 40 allocated size, 48 data size,
    // 56 initialized size.
    const int64_t lowest = ntfs_les64(a + 16);
    // Sized from this extent's lowest VCN, since earlier extents keep the mapping pairs for the
    // runs before it.
    const int size = ntfs_get_size_for_mapping_pairs(vol, na->runlist, lowest);
    if (size <= 0) return Fail(NTFS_EIO, "Get size for mapping pairs failed for mft data attribute extent.\n");
    const uint16_t pairsOffset = le::U16(a + 32);
    // The record is resized before any pairs are written, so the longer array has its room first
    // and does not run over the attribute that follows.
    if (ntfs_resize_attr_record(ctx->record, a, pairsOffset + static_cast<uint32_t>(size)) != 0) {
        if (ntfs_error_code == NTFS_ENOSPC) {
            ReportEngineMessage("Not enough space in this mft record to accommodate extended mft data attribute extent.  Cannot handle this yet.\n");
            // A full MFT record is answered as unsupported, not as NTFS_ENOSPC, which callers in
            // this file read as a lack of clusters or free records.
            return Fail(NTFS_ENOTSUP);
        }
        return Fail(ntfs_error_code, "Failed to resize attribute record for mft data attribute.\n");
    }
    if (ntfs_build_mapping_pairs(vol, a + pairsOffset, static_cast<int>(le::U32(a + 4)) - pairsOffset, na->runlist,
                                 lowest, nullptr) != 0)
        return Fail(NTFS_EIO, "Failed to build mapping pairs array of mft data attribute.\n");
    // The highest VCN is inclusive, hence one less than the end: an end of 12 is stored as 11.
    le::Put64(a + 24, static_cast<uint64_t>(endVcn - 1));
    ntfs_mark_inode_dirty(ctx->inode);
    return 0;
}

// Stores the new allocated size in the attribute's first extent: the one ctx holds when that is
// the first, else the one looked up from VCN 0.
int StoreAllocatedSize(NtfsAttr* na, NtfsSearchContext* ctx, int64_t newAllocated, int64_t partitionOffset) {
    // A lowest VCN of 0 marks the first extent, the one that carries the sizes for the whole
    // attribute.
    bool found = ntfs_les64(ctx->attr + 16) == 0;
    // Test hook: when it fires, the step fails with NTFS_EIO as if the first extent had not been
    // found, which drives the caller through its restore path.
    if (ntfs_write::FaultInjected("mft first extent")) {
        ntfs_error_code = NTFS_EIO;
        found = false;
    } else if (!found) {
        // This moves ctx off the last extent. The caller's RecordBackup keeps its own inode
        // pointer, so it still restores the right record.
        ntfs_init_search_ctx(ctx, na->inode, nullptr);
        found = ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) == 0;
    }
    if (!found) return Fail(ntfs_error_code, "Failed to find first attribute extent of mft data attribute.\n");
    // Nothing can fail after this write, which is why the first extent's record needs no backup of
    // its own when it differs from the last one.
    le::Put64(ctx->attr + 40, static_cast<uint64_t>(newAllocated));
    ntfs_mark_inode_dirty(ctx->inode);
    return 0;
}

// An inode's MFT record and dirty marks as they were before a change in memory that may have to be
// taken back: nothing writes the record out meanwhile, so they are all there is to put back. Marking
// an extent dirty marks its base too, whose mark is kept as well.
class RecordBackup {
public:
    // An extentCount of -1 marks an extent inode, the case in which baseInode is followed;
    // otherwise base_ stays null and only one dirty mark is kept. Build this before the first
    // change, as it copies the record's bytes at once.
    RecordBackup(NtfsInode* ni, uint32_t recordSize)
        : inode_(ni),
          base_(ni->extentCount == -1 ? ni->baseInode : nullptr),
          bytes_(ni->record, ni->record + recordSize),
          dirty_(ni->state & NI_DIRTY),
          baseDirty_(base_ ? base_->state & NI_DIRTY : 0) {}

    // Puts back the record's bytes and just the NI_DIRTY bits; other state bits keep whatever
    // value they have now. It writes through the inode's current record pointer, so the inode must
    // still be alive and its buffer no smaller than the copy.
    void Restore() const {
        std::memcpy(inode_->record, bytes_.data(), bytes_.size());
        inode_->state = (inode_->state & ~NI_DIRTY) | dirty_;
        if (base_) base_->state = (base_->state & ~NI_DIRTY) | baseDirty_;
    }

private:
    // Neither inode is owned; both must outlive the backup if Restore is to be called.
    NtfsInode* inode_;
    NtfsInode* base_;
    std::vector<uint8_t> bytes_;
    uint32_t dirty_, baseDirty_;
};

// Rewrites the mapping pairs of an $MFT attribute's last extent after its runlist grew; the first
// extent then gets the new allocated size. On failure the last extent's record is put back as it
// was, so that it never names the clusters its caller gives back.
int StoreGrownRunlist(NtfsVolumeRecord* vol, NtfsAttr* na, int64_t newAllocated, const char* what,
                      int64_t partitionOffset) {
    const int64_t endVcn = RunlistEndVcn(na->runlist);
    NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
    if (!ctx) return Fail(ntfs_error_code, "Failed to get search context.\n");
    // The last extent is the one whose VCN range reaches the end.
    if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, endVcn - 1, nullptr, 0, ctx, partitionOffset) != 0) {
        ntfs_free(ctx);
        ReportEngineMessage("Failed to find last attribute extent of mft %s attribute.\n", what);
        return -1;
    }
    // Taken once the last extent is known and before RewriteLastExtent touches its record.
    const RecordBackup before(ctx->inode, vol->mftRecordSize);
    if (RewriteLastExtent(vol, na, ctx, endVcn) != 0 ||
        StoreAllocatedSize(na, ctx, newAllocated, partitionOffset) != 0) {
        // The error is set aside first, so that the clean-up cannot replace the cause that the
        // caller gets to see.
        const int32_t keep = ntfs_error_code;
        before.Restore();
        ntfs_free(ctx);
        return Fail(keep);
    }
    // The size in memory moves only after both records have been changed, so a failure leaves it
    // at the old value, in step with the runlist the caller cuts back.
    na->allocatedSize = newAllocated;
    ntfs_free(ctx);
    return 0;
}

// Merges freshly allocated runs into an $MFT attribute's runlist; on failure they go back to the bitmap.
int MergeNewRuns(NtfsVolumeRecord* vol, NtfsAttr* na, RunlistElement* fresh, int64_t partitionOffset) {
    // On success the runs of fresh live on in the merged list, and the caller must use neither
    // fresh nor older pointers into na->runlist. On failure fresh is freed here, so the caller has
    // nothing left to release.
    RunlistElement* merged = ntfs_runlists_merge(na->runlist, fresh);
    if (merged) {
        na->runlist = merged;
        return 0;
    }
    int32_t keep = ntfs_error_code;
    ntfs_free_runlist_clusters(vol, fresh, partitionOffset);
    ntfs_free(fresh);
    return Fail(keep);
}

// Stores the grown runlist in the attribute's records; when that fails, the clusters past the old
// end go back and the runlist is cut there again.
int StoreOrGiveBack(NtfsVolumeRecord* vol, NtfsAttr* na, int64_t newAllocated, const char* what, int64_t oldEndVcn,
                    int64_t partitionOffset) {
    if (StoreGrownRunlist(vol, na, newAllocated, what, partitionOffset) == 0) return 0;
    int32_t keep = ntfs_error_code;
    // The clusters must go back while the runlist still names them; if it were truncated first,
    // they would stay marked in use with nothing pointing at them. The -1 asks for everything from
    // oldEndVcn on.
    ntfs_free_clusters(vol, na, oldEndVcn, -1, partitionOffset);
    ntfs_truncate_runlist(na, oldEndVcn);
    return Fail(keep);
}

int64_t CurrentSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Counts from 1, with 0 for no bit set: 8 gives 4. The test for zero is needed because
// __builtin_ctz is undefined for 0.
int ntfs_first_set_bit(uint32_t value) { return value ? __builtin_ctz(value) + 1 : 0; }

// Counts from 0, unlike the function above, with -1 when all 32 bits are set: 0x07 gives 3.
int ntfs_first_zero_bit(uint32_t value) { return ntfs_first_set_bit(~value) - 1; }

int64_t ntfs_find_free_mft_record(NtfsVolumeRecord* vol, NtfsInode* base, int64_t partitionOffset) {
    if (!vol || !vol->mftData || !vol->mftBitmap) return Fail(NTFS_EINVAL);
    // A record qualifies only if $MFT has space allocated for it and the initialized bitmap has a
    // bit for it. With 256 records allocated and 16 bitmap bytes initialized, the search ends at
    // 128.
    const int64_t passEnd =
        std::min(vol->mftData->allocatedSize / vol->mftRecordSize, vol->mftBitmap->initializedSize * 8);
    // An extent is looked for just after its base record; other records start at the hint left by
    // the last allocation.
    int64_t start = base ? static_cast<int64_t>(base->recordNumber) + 1 : vol->mftDataPos;
    start = std::max(start, kFirstFreeRecord);
    if (start < passEnd) {
        int64_t found = FindClearBit(vol, start, passEnd, partitionOffset);
        if (found >= 0) return found;
        // A read error ends the search at once with its own error code; only NTFS_ENOSPC tells
        // ntfs_allocate_mft_record to grow the MFT.
        if (found == -2) return -1;
    } else {
        // With the hint at or past the end, the first pass is skipped and the second one covers
        // the whole range.
        start = passEnd;
    }
    if (kFirstFreeRecord >= passEnd) return Fail(NTFS_ENOSPC);
    // The wrap-around pass takes only the part below start, so no bit range is scanned twice; with
    // start at 24 it is empty and the answer is NTFS_ENOSPC.
    int64_t found = FindClearBit(vol, kFirstFreeRecord, start, partitionOffset);
    if (found >= 0) return found;
    return found == -2 ? -1 : Fail(NTFS_ENOSPC);
}

int ntfs_layout_mft_record(const NtfsVolumeRecord* vol, uint64_t recordNumber, uint8_t* buffer) {
    if (!vol || !buffer) return Fail(NTFS_EINVAL);
    // From NTFS 3.1 on the record header also holds the record's own number, in 32 bits at offset
    // 44. That moves the update sequence array from 0x2A to 0x30 and is the reason for the range
    // check below.
    const bool v31 = vol->majorVersion > 3 || (vol->majorVersion == 3 && vol->minorVersion >= 1);
    if (v31 && recordNumber > 0xFFFFFFFFull) return Fail(NTFS_ERANGE, "Mft reference exceeds 32 bits!\n");
    const uint32_t size = vol->mftRecordSize;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, "FILE", 4);
    const uint16_t usaOffset = v31 ? 0x30 : 0x2A;
    // One entry for the update sequence number plus one per 512-byte sector: a 1024-byte record
    // gets 3.
    const uint16_t usaCount = static_cast<uint16_t>(size < 512 ? 1 : size / 512 + 1);
    le::Put16(buffer + 4, usaOffset);
    le::Put16(buffer + 6, usaCount);
    le::Put16(buffer + 16, 1);
    // The first attribute starts at the next multiple of 8 after the update sequence array. For
    // 1024 bytes in the 3.1 layout, 48 + 6 = 54 is rounded up to 56, and the bytes in use become
    // 64.
    const uint16_t first = static_cast<uint16_t>((usaOffset + 2 * usaCount + 7) & ~7);
    le::Put16(buffer + 20, first);
    le::Put32(buffer + 24, first + 8u);
    le::Put32(buffer + 28, size);
    if (v31) le::Put32(buffer + 44, static_cast<uint32_t>(recordNumber));
    le::Put16(buffer + usaOffset, 1);
    // The end marker stands where the first attribute would be, which makes the record empty. The
    // flags at offset 22 stay 0 from the memset, so the record is not in use until
    // ntfs_allocate_mft_record says so.
    le::Put32(buffer + first, AT_END);
    return 0;
}

int ntfs_mft_record_layout(const NtfsVolumeRecord* vol, uint64_t reference, uint8_t* buffer) {
    // Drops the sequence number in the top 16 bits of the reference and keeps the 48-bit record
    // number: 0x0005000000000018 gives record 24.
    return ntfs_layout_mft_record(vol, reference & 0x0000FFFFFFFFFFFFull, buffer);
}

int ntfs_format_mft_record(NtfsVolumeRecord* vol, uint64_t recordNumber, int64_t partitionOffset) {
    if (!vol || !vol->mftData) return Fail(NTFS_EINVAL);
    std::vector<uint8_t> record(vol->mftRecordSize);
    if (ntfs_layout_mft_record(vol, recordNumber, record.data()) != 0) return -1;
    return ntfs_write_mft_record(vol, recordNumber, record.data(), partitionOffset);
}

int ntfs_extend_mft_data(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsAttr* na = vol->mftData;
    const int64_t cluster = vol->clusterSize;
    // The run holding the last allocated cluster: 65536 bytes in 4096-byte clusters end at VCN 15.
    RunlistElement* last = ntfs_find_run_for_vcn(na, (na->allocatedSize - 1) / cluster, partitionOffset);
    // A negative LCN is no real place on the volume, so there is nothing to continue from; a null
    // result keeps the lookup's own error.
    if (!last || last->length == 0 || last->lcn < 0) return Fail(last ? NTFS_EIO : ntfs_error_code);
    // Read now because the merge below may replace the runlist that last points into.
    const int64_t oldEndVcn = last->vcn + last->length;
    // At least one record's worth of clusters, and ideally sixteen: with 1024-byte records,
    // 4096-byte clusters give a minimum of 1 and 4 wanted, 512-byte clusters give 2 and 32, and 64
    // KiB clusters give 1 for both.
    const int64_t minimum = std::max<int64_t>(1, vol->mftRecordSize / cluster);
    int64_t wanted = vol->mftRecordSize * 16 / cluster;
    if (wanted == 0) wanted = minimum;
    // The cluster right after the last run is passed as the preferred start, to keep $MFT in one
    // piece where possible.
    RunlistElement* fresh =
        ntfs_allocate_clusters(vol, oldEndVcn, wanted, last->lcn + last->length, 0, partitionOffset);
    // Only a full volume is worth a second, smaller request; other errors would not be cured by
    // asking for less.
    if (!fresh && ntfs_error_code == NTFS_ENOSPC && minimum < wanted) {
        wanted = minimum;
        fresh = ntfs_allocate_clusters(vol, oldEndVcn, wanted, last->lcn + last->length, 0, partitionOffset);
    }
    if (!fresh) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to allocate the minimal number of clusters (%lli) for the mft data attribute.\n",
                            static_cast<long long>(wanted));
        return Fail(keep);
    }
    if (MergeNewRuns(vol, na, fresh, partitionOffset) != 0) return -1;
    return StoreOrGiveBack(vol, na, na->allocatedSize + wanted * cluster, "data", oldEndVcn, partitionOffset);
}

int ntfs_extend_mft_bitmap_allocation(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsAttr* na = vol->mftBitmap;
    const int64_t cluster = vol->clusterSize;
    RunlistElement* last = ntfs_find_run_for_vcn(na, (na->allocatedSize - 1) / cluster, partitionOffset);
    if (!last || last->length == 0 || last->lcn < 0)
        return Fail(last ? NTFS_EIO : ntfs_error_code, "Failed to determine last allocated cluster of mft bitmap attribute.\n");
    const int64_t nextLcn = last->lcn + last->length;
    const int64_t oldEndVcn = last->vcn + last->length;
    // Starts as all taken, so that if no byte is read the code goes to the allocator instead of
    // claiming a cluster it knows nothing about.
    uint8_t byte = 0xFF;
    int64_t got = ntfs_read_attr(vol->bitmapData, nextLcn / 8, 1, &byte, partitionOffset);
    if (got < 0) return Fail(ntfs_error_code, "Failed to read from lcn bitmap.\n");
    // If the cluster right after the last run is free, the run is lengthened in place and needs no
    // new runlist element. For nextLcn 1003 that is bit 3 of byte 125.
    if (got == 1 && byte != 0xFF && !(byte & (1u << (nextLcn % 8)))) {
        byte = static_cast<uint8_t>(byte | (1u << (nextLcn % 8)));
        // The cluster is marked on the volume before the runlist takes it in, so a failed write
        // leaves the runlist as it was.
        if (const int64_t wrote = ntfs_pwrite_attr(vol->bitmapData, nextLcn / 8, 1, &byte, partitionOffset); wrote != 1) {
            Fail(NTFS_EIO);
            return ntfs_failure_of(wrote);
        }
        ++last->length;
        // The element after the last run is the terminator, whose VCN must stay equal to the end
        // of the runs: a run of 2 clusters from VCN 0 that grows to 3 moves it from 2 to 3.
        // RunlistEndVcn relies on this.
        ++last[1].vcn;
    } else {
        RunlistElement* fresh = ntfs_allocate_clusters(vol, oldEndVcn, 1, nextLcn, 1, partitionOffset);
        if (!fresh) return -1;
        if (MergeNewRuns(vol, na, fresh, partitionOffset) != 0) return -1;
    }
    return StoreOrGiveBack(vol, na, na->allocatedSize + cluster, "bitmap", oldEndVcn, partitionOffset);
}

int ntfs_extend_mft_bitmap_initialized(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsAttr* na = vol->mftBitmap;
    NtfsSearchContext* ctx = LookupMftExtent(na, 0, partitionOffset);
    if (!ctx) return Fail(ntfs_error_code, "Failed to find first attribute extent of mft bitmap attribute.\n");
    const int64_t oldData = na->dataSize, oldInitialized = na->initializedSize;
    // Eight more bytes cover 64 more records. The caller must have made sure that they fit in the
    // allocated size.
    na->initializedSize += 8;
    le::Put64(ctx->attr + 56, static_cast<uint64_t>(na->initializedSize));
    // The data size may not fall below the initialized size, so it is raised only when it is
    // overtaken.
    if (na->initializedSize > na->dataSize) {
        na->dataSize = na->initializedSize;
        le::Put64(ctx->attr + 48, static_cast<uint64_t>(na->dataSize));
    }
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_free(ctx);
    static const uint8_t zeros[8] = {};
    // Zeros mean 64 free records; the caller then sets the bit of the one it takes.
    int64_t wrote = ntfs_pwrite_attr(na, oldInitialized, 8, zeros, partitionOffset);
    if (wrote == 8) {
        ReportEngineMessage("Wrote eight initialized bytes to mft bitmap.\n");
        return 0;
    }
    // A short write sets no error of its own, so it is reported as NTFS_EIO.
    int32_t keep = wrote < 0 ? ntfs_error_code : NTFS_EIO;
    ctx = LookupMftExtent(na, 0, partitionOffset);
    if (!ctx) return Fail(keep);
    na->initializedSize = oldInitialized;
    le::Put64(ctx->attr + 56, static_cast<uint64_t>(oldInitialized));
    if (na->dataSize != oldData) {
        na->dataSize = oldData;
        le::Put64(ctx->attr + 48, static_cast<uint64_t>(oldData));
    }
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_free(ctx);
    Fail(keep);
    return ntfs_failure_of(wrote);
}

NtfsInode* ntfs_allocate_mft_record(NtfsVolumeRecord* vol, NtfsInode* base, int64_t partitionOffset) {
    if (!vol || !vol->mftData || !vol->mftBitmap) {
        Fail(NTFS_EINVAL);
        return nullptr;
    }
    // Cleared so that failed can tell a step that set no error, which it then reports as NTFS_EIO.
    ntfs_error_code = 0;
    // Shared failure exit: gives back the record's bit, if one was marked, without losing the
    // first error. Pass -1 until the bit is set and the record number from then on.
    auto failed = [&](int64_t bit) -> NtfsInode* {
        int32_t keep = ntfs_error_code ? ntfs_error_code : NTFS_EIO;
        if (bit >= 0) ntfs_clear_bitmap_run(vol->mftBitmap, bit, 1, partitionOffset);
        ntfs_error_code = keep;
        return nullptr;
    };
    int64_t record = ntfs_find_free_mft_record(vol, base, partitionOffset);
    if (record < 0) {
        if (ntfs_error_code != NTFS_ENOSPC) return failed(-1);
        NtfsAttr* bitmap = vol->mftBitmap;
        const int64_t initializedRecords = vol->mftData->initializedSize / vol->mftRecordSize;
        // The bitmap may already cover records that $MFT has not reached: with 16 bytes
        // initialized (128 records) and 64 records allocated and initialized, record 64 is taken
        // and the bitmap need not grow.
        if (bitmap->initializedSize * 8 > initializedRecords && bitmap->initializedSize >= 4) {
            record = std::max(initializedRecords, kFirstFreeRecord);
        } else {
            if (bitmap->initializedSize + 8 > bitmap->allocatedSize &&
                ntfs_extend_mft_bitmap_allocation(vol, partitionOffset) != 0)
                return failed(-1);
            // Taken before the bitmap grows, so it is the first of the new bits: 16 initialized
            // bytes give record 128.
            record = bitmap->initializedSize * 8;
            if (ntfs_extend_mft_bitmap_initialized(vol, partitionOffset) != 0) return failed(-1);
        }
    }
    // The bit is set before the data is touched, so the record is claimed while the rest is
    // prepared; each later failure passes it to failed to be released.
    if (ntfs_set_bitmap_run(vol->mftBitmap, record, 1, partitionOffset) != 0) {
        ReportEngineMessage("Failed to allocate bit in mft bitmap.\n");
        return failed(-1);
    }
    NtfsAttr* data = vol->mftData;
    const int64_t end = (record + 1) * vol->mftRecordSize;
    if (end > data->initializedSize) {
        // One extension may bring only the minimum number of clusters, so it is repeated until the
        // record fits.
        while (end > data->allocatedSize)
            if (ntfs_extend_mft_data(vol, partitionOffset) != 0) return failed(record);
        // Saved after the space was allocated: a later failure takes back these two sizes, but the
        // added clusters stay with $MFT for the next attempt.
        const int64_t oldInitialized = data->initializedSize, oldData = data->dataSize;
        auto restore = [&]() {
            data->initializedSize = oldInitialized;
            data->dataSize = oldData;
        };
        // A record formatted here lies past the initialized size, which a failure puts back: one the
        // failure left torn is no record of the volume, and the allocation fails plainly.
        while (end > data->initializedSize) {
            // Records are formatted one by one up to the chosen one, so none in between is left
            // without a header. With 64 initialized and record 66 chosen, 64, 65 and 66 are
            // written.
            const int64_t next = data->initializedSize / vol->mftRecordSize;
            data->initializedSize += vol->mftRecordSize;
            if (data->dataSize < data->initializedSize) data->dataSize = data->initializedSize;
            if (ntfs_format_mft_record(vol, static_cast<uint64_t>(next), partitionOffset) != 0) {
                restore();
                return failed(record);
            }
        }
        // The sizes on record are changed only after all the new records have been written, so up
        // to here a failure has just the values in memory to put back.
        NtfsSearchContext* ctx = LookupMftExtent(data, 0, partitionOffset);
        if (!ctx) {
            restore();
            return failed(record);
        }
        le::Put64(ctx->attr + 56, static_cast<uint64_t>(data->initializedSize));
        le::Put64(ctx->attr + 48, static_cast<uint64_t>(data->dataSize));
        ntfs_mark_inode_dirty(ctx->inode);
        ntfs_free(ctx);
    }
    auto* buffer = static_cast<uint8_t*>(ntfs_calloc(vol->mftRecordSize));
    if (!buffer) {
        ntfs_error_code = NTFS_ENOMEM;
        return failed(record);
    }
    if (ntfs_read_mft_record(vol, static_cast<uint64_t>(record), buffer, partitionOffset) != 0) {
        ntfs_free(buffer);
        return failed(record);
    }
    // A record still flagged in use although its bit was clear means that bitmap and record
    // disagree; it is refused rather than overwritten, since it may hold a live file.
    if (ntfs::HasRecordSignature(buffer, "FILE") && (ntfs::RecordFlags(buffer) & 1)) {
        ntfs_free(buffer);
        ntfs_error_code = NTFS_EIO;
        return failed(record);
    }
    // The sequence number and update sequence number are read out before the layout, which resets
    // both to 1.
    const uint16_t sequence = ntfs::RecordSequence(buffer);
    const uint16_t usaOffset = le::U16(buffer + 4);
    // The offset comes from the old contents and may be anything, so it is used only if two bytes
    // fit there; 0 means there is nothing to carry over.
    const uint16_t usn = usaOffset + 2u <= vol->mftRecordSize ? le::U16(buffer + usaOffset) : 0;
    ntfs_layout_mft_record(vol, static_cast<uint64_t>(record), buffer);
    // Carrying the sequence number on keeps references to the record's earlier use from matching
    // its new one; an old value of 0 leaves the layout's 1.
    if (sequence != 0) le::Put16(buffer + 16, sequence);
    // Stored at the offset the new layout chose, which can differ from the one it was read from.
    if (usn != 0 && usn != 0xFFFF) le::Put16(buffer + le::U16(buffer + 4), usn);
    le::Put16(buffer + 22, static_cast<uint16_t>(ntfs::RecordFlags(buffer) | 1));
    NtfsInode* ni = ntfs_new_inode_struct(vol);
    if (!ni) {
        ReportEngineMessage("Failed to allocate buffer for inode.\n");
        ntfs_free(buffer);
        return failed(record);
    }
    ni->recordNumber = static_cast<uint64_t>(record);
    // From here the inode holds the buffer, so the failure path below releases the inode and not
    // the buffer separately.
    ni->record = buffer;
    if (base) {
        // The mark of an extent inode, which RecordBackup also tests before it follows baseInode.
        ni->extentCount = -1;
        ni->baseInode = base;
        // Reference to the base record: number in the low 48 bits, sequence number in the top 16.
        // Record 30 with sequence 2 gives 0x000200000000001E.
        le::Put64(buffer + 32, base->recordNumber | static_cast<uint64_t>(ntfs::RecordSequence(base->record)) << 48);
        if (base->extentCount < 0) base->extentCount = 0;
        // The table has no stored capacity: it grows by four slots whenever the count is a
        // multiple of 4, so code that changes the count must keep to the same rule or this write
        // runs past the end.
        if (base->extentCount % 4 == 0) {
            auto* grown = static_cast<NtfsInode**>(ntfs_malloc(sizeof(NtfsInode*) * (base->extentCount + 4)));
            if (!grown) {
                // The inode is not in the base's table yet, so it is turned back into a plain one
                // before it is released.
                ni->extentCount = 0;
                ntfs_free_inode_struct(ni);
                ntfs_error_code = NTFS_ENOMEM;
                return failed(record);
            }
            if (base->extentCount) std::memcpy(grown, base->extents, sizeof(NtfsInode*) * base->extentCount);
            ntfs_free(base->extents);
            base->extents = grown;
        }
        base->extents[base->extentCount++] = ni;
    }
    // The new header and in-use flag exist only in memory so far; the dirty mark is what gets them
    // written by a later sync.
    ntfs_mark_inode_dirty(ni);
    ni->dataSize = ni->allocatedSize = 0;
    ni->fileAttributes = 0;
    const int64_t now = ntfs_unix_to_nt_time(static_cast<int32_t>(CurrentSeconds()));
    ni->creationTime = ni->lastDataChangeTime = ni->lastMftChangeTime = ni->lastAccessTime = now;
    // Extents start their search from their base, so they leave the hint for ordinary records
    // alone.
    if (!base) vol->mftDataPos = record + 1;
    return ni;
}

int ntfs_free_mft_record(NtfsVolumeRecord* vol, NtfsInode* ni, int64_t partitionOffset) {
    if (!vol || !vol->mftBitmap || !ni) return Fail(NTFS_EINVAL);
    uint8_t* record = ni->record;
    const uint16_t oldFlags = ntfs::RecordFlags(record), oldSequence = ntfs::RecordSequence(record);
    le::Put16(record + 22, static_cast<uint16_t>(oldFlags & ~1u));
    // A new sequence number makes old references to the record stale: 5 becomes 6, 0xFFFF wraps to
    // 1 because 0 is passed over, and 0 stays 0.
    uint16_t sequence = oldSequence == 0xFFFF ? 1 : (oldSequence == 0 ? 0 : static_cast<uint16_t>(oldSequence + 1));
    le::Put16(record + 16, sequence);
    const uint64_t number = ni->recordNumber;
    ntfs_mark_inode_dirty(ni);
    // The record back in use in memory, for a later write-back; the failure answers as the write that
    // failed did (kNtfsNotGivenBack: it left the record torn).
    auto undo = [&](int failed) {
        int32_t keep = ntfs_error_code;
        le::Put16(record + 22, oldFlags);
        le::Put16(record + 16, oldSequence);
        ntfs_mark_inode_dirty(ni);
        Fail(keep);
        return ntfs_failure_of(failed);
    };
    // The record must be on the volume as unused before its bit is cleared. The other way round, a
    // failure between the two would leave a free bit on a record still in use, which
    // ntfs_allocate_mft_record refuses.
    if (const int synced = ntfs_sync_inode(ni, partitionOffset); synced != 0) return undo(synced);
    if (const int cleared = ntfs_clear_bitmap_run(vol->mftBitmap, static_cast<int64_t>(number), 1, partitionOffset);
        cleared != 0)
        return undo(cleared);
    if (const int closed = ntfs_close_inode(ni, partitionOffset); closed != 0) {
        // The bit is claimed again before the record is put back in use, so that nobody else can
        // be given it. When the close succeeds, the caller must not use ni any more.
        ntfs_set_bitmap_run(vol->mftBitmap, static_cast<int64_t>(number), 1, partitionOffset);
        return undo(closed);
    }
    return 0;
}
