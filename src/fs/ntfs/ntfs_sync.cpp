// Inode write-back: the inode's times and flags into $STANDARD_INFORMATION, its flags, sizes and times
// into the directory entries that name it, its attribute list into $ATTRIBUTE_LIST, and its MFT
// record and dirty extent records to the disk. Also the index contexts the write-back looks up with.
#include <cstring>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsIndex.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

constexpr int64_t kNtEpochOffset = 116444736000000000LL;
constexpr uint32_t kIndexFlagsMask = 0x7FB7;

// Keeps the first failure, a later I/O failure replacing it, as -24 or -5, and whether a record
// write left what it changed not given back.
struct SyncError {
    int32_t recorded = 0;
    bool notGivenBack = false;
    void Record() {
        if (recorded == 0 || ntfs_error_code == NTFS_EIO)
            recorded = ntfs_error_code == NTFS_EIO ? NTFS_EIO : NTFS_ESYNC;
    }
    // The result of a step that writes records: true when it failed (recorded), kNtfsNotGivenBack
    // noted.
    bool RecordWrite(int result) {
        if (result == 0) return false;
        Record();
        notGivenBack = notGivenBack || result == kNtfsNotGivenBack;
        return true;
    }
};

bool InodeRecordInUse(const NtfsInode* ni) { return (ntfs::RecordFlags(ni->record) & 1) != 0; }
bool IsExtent(const NtfsInode* ni) { return ni->extentCount == -1; }

int TestClear(NtfsInode* ni, uint32_t bit) {
    const int was = (ni->state & bit) ? 1 : 0;
    ni->state &= ~bit;
    return was;
}

const char* RecordSyncMessage(uint64_t record) {
    switch (record) {
    case 0: return "MFT record $MFT(#0) sync failed.\n";
    case 1: return "MFT record $MFTMirr(#1) sync failed.\n";
    case 2: return "MFT record $LogFile(#2) sync failed.\n";
    case 3: return "MFT record $Volume(#3) sync failed.\n";
    case 4: return "MFT record $AttrDef(#4) sync failed.\n";
    case 5: return "MFT record of the root folder (#5) sync failed.\n";
    case 6: return "MFT record $Bitmap(#6) sync failed.\n";
    case 7: return "MFT record $Boot(#7) sync failed.\n";
    case 8: return "MFT record $BadClus(#8) sync failed.\n";
    case 9: return "MFT record $Secure(#9) sync failed.\n";
    case 10: return "MFT record $UpCase(#10) sync failed.\n";
    case 11: return "MFT record $Extend(#11) sync failed.\n";
    default: return "Base MFT record sync failed.\n";
    }
}

void PutTimes(uint8_t* at, const NtfsInode* ni) {
    le::Put64(at, static_cast<uint64_t>(ni->creationTime));
    le::Put64(at + 8, static_cast<uint64_t>(ni->lastDataChangeTime));
    le::Put64(at + 16, static_cast<uint64_t>(ni->lastMftChangeTime));
    le::Put64(at + 24, static_cast<uint64_t>(ni->lastAccessTime));
}

// The answer of a write-back made of steps: the first failure's error, and kNtfsNotGivenBack when a
// step left something torn, whatever the others answered.
struct StepOutcomes {
    int result = 0;
    int32_t error = 0;
    void Add(int step) {
        if (step == 0) return;
        if (result == 0) error = ntfs_error_code;
        result = result == kNtfsNotGivenBack ? kNtfsNotGivenBack : ntfs_failure_of(step);
    }
    int Answer() const {
        if (result != 0) ntfs_error_code = error;
        return result;
    }
};

// Updates the directory entry of one $FILE_NAME value in its parent's index: 0, or -1 with the
// error, kNtfsNotGivenBack when the index block's write or the parent's close left something torn.
int SyncOneFileName(NtfsInode* ni, const uint8_t* value, uint32_t valueLength, int64_t partitionOffset) {
    const uint64_t parent = MREF(le::U64(value));
    NtfsInode* indexInode = parent == ni->recordNumber ? ni : ntfs_open_inode(ni->volume, parent, partitionOffset);
    if (!indexInode) return -1;
    StepOutcomes outcome;
    NtfsIndexContext* ictx = ntfs_get_index_ctx(indexInode, NTFS_I30, 4);
    if (!ictx) {
        outcome.Add(-1);
    } else {
        // The whole value is the key: the collation reads the name that follows its first 0x42 bytes.
        if (ntfs_lookup_index_entry(value, static_cast<int>(valueLength), ictx, partitionOffset) == 0) {
            uint8_t* key = ictx->keyData;
            if (ictx->keyLength >= 0x3C) {
                PutTimes(key + 8, ni);
                le::Put64(key + 0x28, static_cast<uint64_t>(ni->allocatedSize));
                le::Put64(key + 0x30, static_cast<uint64_t>(ni->dataSize));
                const uint32_t flags = (le::U32(key + 0x38) & ~kIndexFlagsMask) | (ni->fileAttributes & kIndexFlagsMask);
                le::Put32(key + 0x38, flags);
                ntfs_index_ctx_set_dirty(ictx);
            }
        } else {
            if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
            outcome.Add(-1);
        }
        // An entry in an index block is written here; one in the index root with the parent's record.
        outcome.Add(ntfs_put_index_ctx(ictx, partitionOffset));
    }
    if (indexInode != ni) {
        // The parent was opened for this entry alone: when its close fails it goes all the same, and
        // the entry is written again by the file name's next write-back.
        const int closed = ntfs_close_inode(indexInode, partitionOffset);
        outcome.Add(closed);
        if (closed != 0) ntfs_drop_inode(indexInode);
    }
    return outcome.Answer();
}

int SyncAttributeList(NtfsInode* ni, SyncError& error, int64_t partitionOffset) {
    NtfsAttr* na = ntfs_open_attr(ni, AT_ATTRIBUTE_LIST, nullptr, 0, partitionOffset);
    if (!na) {
        error.Record();
        ReportEngineMessage("Attribute list sync failed (open failed).\n");
        ni->state |= NI_ATTR_LIST_DIRTY;
        return -1;
    }
    int result = 0;
    if (na->dataSize != ni->attrListSize) {
        error.recorded = NTFS_EIO;
        ReportEngineMessage("Attribute list sync failed (invalid failed).\n");
        ni->state |= NI_ATTR_LIST_DIRTY;
        result = -1;
    } else if (const int64_t wrote = ntfs_pwrite_attr(na, 0, ni->attrListSize, ni->attrList, partitionOffset);
               wrote != ni->attrListSize) {
        if (ntfs_error_code == 0) ntfs_error_code = NTFS_EIO;
        error.RecordWrite(ntfs_failure_of(wrote));
        ReportEngineMessage("Attribute list sync failed (invalid failed).\n");
        ni->state |= NI_ATTR_LIST_DIRTY;
        result = -1;
    }
    ntfs_close_attr(na);
    return result;
}

// Writes the context's dirty index block back. A write the disk refuses in part would leave the
// block torn (its update sequence split between old and new sectors, so unreadable): the block gets
// its old bytes back. 0, -1 with the block as it was, or kNtfsNotGivenBack when it stays torn.
int WriteIndexBlock(NtfsIndexContext* ictx, int64_t partitionOffset) {
    bool givenBack = true;
    const int64_t wrote = ntfs_write_mst_blocks_or_give_back(ictx->allocation, ictx->blockVcn * ictx->vcnSize, 1,
                                                             ictx->blockSize, ictx->block, partitionOffset, &givenBack);
    int result = 0;
    if (wrote != 1) {
        if (wrote >= 0) ntfs_error_code = NTFS_EIO;
        const int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to write out index block.\n");
        ntfs_error_code = keep;
        result = givenBack ? -1 : kNtfsNotGivenBack;
    }
    ntfs_note_write(ictx->inode->volume, ictx->inode->recordNumber, ictx->blockVcn, result);
    return result;
}

}  // namespace

int64_t ntfs_unix_to_nt_time(int32_t seconds) { return static_cast<int64_t>(seconds) * 10000000 + kNtEpochOffset; }

int ntfs_test_clear_filename_dirty(NtfsInode* ni) { return TestClear(ni, NI_FILE_NAME_DIRTY); }
int ntfs_test_clear_attrlist_dirty(NtfsInode* ni) { return TestClear(ni, NI_ATTR_LIST_DIRTY); }
int ntfs_test_clear_dirty(NtfsInode* ni) { return TestClear(ni, NI_DIRTY); }

NtfsIndexContext* ntfs_get_index_ctx(NtfsInode* ni, const uint16_t* name, uint32_t nameLength) {
    if (!ni) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    if (IsExtent(ni)) ni = ni->baseInode;
    auto* ictx = static_cast<NtfsIndexContext*>(ntfs_calloc(sizeof(NtfsIndexContext)));
    if (!ictx) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    ictx->inode = ni;
    ictx->name = name;
    ictx->nameLength = nameLength;
    return ictx;
}

int ntfs_put_index_ctx(NtfsIndexContext* ictx, int64_t partitionOffset) {
    if (!ictx) return 0;
    int result = 0;
    if (ictx->entry) {
        if (ictx->inRoot) {
            ntfs_free(ictx->searchContext);
        } else {
            if (ictx->blockDirty) result = WriteIndexBlock(ictx, partitionOffset);
            const int32_t keep = ntfs_error_code;
            ntfs_free(ictx->block);
            ntfs_close_attr(ictx->allocation);
            ntfs_error_code = keep;
        }
    }
    ntfs_free(ictx);
    return result;
}

int ntfs_sync_standard_info(NtfsInode* ni, int64_t partitionOffset) {
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) return -1;
    if (ntfs_lookup_attr(AT_STANDARD_INFORMATION, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to receive ATTR_CONTENT_0x10 attribute.\n");
        ntfs_free(ctx);
        ntfs_error_code = keep;
        return -1;
    }
    uint8_t* a = ctx->attr;
    const uint32_t offset = le::U16(a + 20), length = le::U32(a + 16);
    if (a[8] || length < 36 || static_cast<uint64_t>(offset) + length > le::U32(a + 4)) {
        ntfs_free(ctx);
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    PutTimes(a + offset, ni);
    le::Put32(a + offset + 32, ni->fileAttributes);
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_free(ctx);
    return 0;
}

int ntfs_sync_file_names(NtfsInode* ni, int64_t partitionOffset) {
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to get attribute search context.\n");
        ntfs_error_code = keep;
        return -1;
    }
    int32_t first = 0;
    bool notGivenBack = false;
    while (ntfs_lookup_attr(AT_FILE_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) == 0) {
        const uint8_t* a = ctx->attr;
        const uint32_t offset = le::U16(a + 20), length = le::U32(a + 16);
        if (a[8] || length < ntfs::kFileNameName || static_cast<uint64_t>(offset) + length > le::U32(a + 4)) {
            if (!first) first = NTFS_EIO;
            continue;
        }
        const int synced = SyncOneFileName(ni, a + offset, length, partitionOffset);
        if (synced != 0 && !first) first = ntfs_error_code;
        notGivenBack = notGivenBack || synced == kNtfsNotGivenBack;
    }
    if (ntfs_error_code != NTFS_ENOENT) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Attribute lookup failed.\n");
        ntfs_free(ctx);
        ntfs_error_code = keep;
        return -1;
    }
    ntfs_free(ctx);
    if (first) {
        ntfs_error_code = first;
        return notGivenBack ? kNtfsNotGivenBack : -1;
    }
    return 0;
}

int ntfs_sync_inode(NtfsInode* ni, int64_t partitionOffset) {
    if (!ni) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    SyncError error;
    NtfsVolumeRecord* vol = ni->volume;
    if (InodeRecordInUse(ni) && !IsExtent(ni) && ntfs_sync_standard_info(ni, partitionOffset) != 0) error.Record();
    if (ntfs_mft_record_in_use(vol, ni->recordNumber, partitionOffset) == 1 && InodeRecordInUse(ni) && !IsExtent(ni) &&
        ntfs_test_clear_filename_dirty(ni)) {
        if (error.RecordWrite(ntfs_sync_file_names(ni, partitionOffset))) {
            ReportEngineMessage("Failed to sync FILE_NAME attributes.\n");
            ni->state |= NI_FILE_NAME_DIRTY;
        }
    }
    if (InodeRecordInUse(ni) && !IsExtent(ni) && (ni->state & NI_ATTR_LIST) && ntfs_test_clear_attrlist_dirty(ni))
        SyncAttributeList(ni, error, partitionOffset);
    if (ntfs_test_clear_dirty(ni) &&
        error.RecordWrite(ntfs_write_mft_record(vol, ni->recordNumber, ni->record, partitionOffset))) {
        ni->state |= NI_DIRTY;
        ReportEngineMessage("%s", RecordSyncMessage(ni->recordNumber));
    }
    for (int i = 0; ni->extentCount > 0 && i < ni->extentCount; ++i) {
        NtfsInode* extent = ni->extents[i];
        if (ntfs_test_clear_dirty(extent) &&
            error.RecordWrite(ntfs_write_mft_record(vol, extent->recordNumber, extent->record, partitionOffset)))
            extent->state |= NI_DIRTY;
    }
    if (error.recorded) {
        ntfs_error_code = error.recorded;
        return error.notGivenBack ? kNtfsNotGivenBack : -1;
    }
    return 0;
}
