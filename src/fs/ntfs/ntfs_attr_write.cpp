// Attribute data writes: bytes written into an open attribute (growing it, zero-filling up to the
// write, turning holes that receive data into clusters), the runlist readers and writers beneath,
// and the multi-sector block writer that applies the update sequence around a write.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/MakerAddresses.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

constexpr int64_t kZeroPiece = 8192;
// The address the BUG messages name.
constexpr const char* kSupportAddress = KORVALUNE_MAKER_SUPPORT_ADDRESS;

using ntfs_write::Fail;

// Decides whether data may stay in a hole: zeros need no clusters, since a hole reads as zeros
// anyway. An empty range counts as zero.
bool AllZero(const uint8_t* bytes, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        if (bytes[i]) return false;
    return true;
}

// The run holding the byte position of a runlist that starts at VCN 0; false past its end.
bool RunAt(const NtfsVolumeRecord* vol, const RunlistElement*& rl, int64_t pos, int64_t* offset) {
    // The caller's rl is advanced to the run found, and offset is counted from that run's start.
    // With 4096-byte clusters and runs of 2 and 3 clusters, position 10000 skips the first 8192
    // bytes and gives offset 1808 in the second run.
    const int64_t cluster = vol->clusterSize;
    for (; rl->length != 0; ++rl) {
        const int64_t runBytes = rl->length * cluster;
        if (pos < runBytes) {
            *offset = pos;
            return true;
        }
        pos -= runBytes;
    }
    return false;
}

// Moves bytes between the runs of a runlist and a buffer; holes read as zeros and take only zeros.
int64_t TransferRunlistData(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t pos, int64_t count,
                            uint8_t* readInto, const uint8_t* writeFrom, int64_t partitionOffset) {
    // Exactly one of readInto and writeFrom is set by the two callers, and it decides the
    // direction.
    if (!vol || !rl || pos < 0 || count < 0) return Fail(NTFS_EINVAL);
    if (count == 0) return 0;
    int64_t offset = 0, total = 0;
    // The error reported when nothing was moved because the list ended, a run had no usable LCN or
    // a hole was offered non-zero data.
    int32_t error = NTFS_EIO;
    if (RunAt(vol, rl, pos, &offset)) {
        while (count > 0) {
            if (rl->length == 0) break;
            const int64_t piece = std::min(count, rl->length * vol->clusterSize - offset);
            if (rl->lcn == LCN_SPARSE_HOLE) {
                if (readInto) std::memset(readInto + total, 0, static_cast<size_t>(piece));
                else if (!AllZero(writeFrom + total, piece)) break;
            } else if (rl->lcn < 0) {
                break;
            } else {
                const int64_t at = rl->lcn * vol->clusterSize + offset;
                int64_t moved;
                if (readInto)
                    moved = ntfs_read_volume_bytes(vol, at, piece, readInto + total, partitionOffset);
                else
                    moved = vol->readOnly ? piece
                                          : ntfs_write_raw(vol->diskHandle, at, piece, writeFrom + total, partitionOffset);
                // Write-free mode answers whole sectors: more than asked still means all of it.
                moved = std::min(moved, piece);
                if (moved <= 0) {
                    if (moved < 0) error = ntfs_error_code;
                    break;
                }
                total += moved;
                count -= moved;
                // After a short transfer the next position is no longer the start of a run, so the
                // loop stops and reports what it has.
                if (moved < piece) break;
                offset = 0;
                ++rl;
                continue;
            }
            total += piece;
            count -= piece;
            offset = 0;
            ++rl;
        }
    }
    // Bytes already moved take precedence over an error. Callers must therefore compare the count
    // with what they asked for, or carry on from it as ZeroRange does.
    if (total > 0) return total;
    return Fail(error);
}

// The state ntfs_pwrite_attr undoes on failure.
struct WriteUndo {
    // Each flag is set once its change has been made, so RollBack reverses just the steps that
    // were reached.
    NtfsAttr* na;
    int64_t partitionOffset;
    int64_t oldDataSize;
    // Filled in after the attribute has been extended, because extending a resident attribute
    // changes its initialized size too.
    int64_t oldInitialized;
    bool sizeRaised = false;
    bool initializedRaised = false;
    // The runlist in memory has clusters that the mapping pairs in the record may not show yet.
    bool holesFilled = false;
    // A write of the attribute's record failed and left it torn, with no later write of it landing.
    bool recordTorn = false;
    // Owned by this struct until the write ends; RollBack frees it.
    NtfsSearchContext* ctx = nullptr;
};

// Changes the record in memory only; WriteRecordOf has to follow for the change to reach the disk.
void PutInitializedSize(NtfsSearchContext* ctx, int64_t size) {
    le::Put64(ctx->attr + ntfs::kAttrInitializedSize, static_cast<uint64_t>(size));
}

int WriteRecordOf(NtfsSearchContext* ctx, int64_t partitionOffset) {
    return ntfs_write_mft_record(ctx->inode->volume, ctx->inode->recordNumber, ctx->record, partitionOffset);
}

// Undoes what the failed write changed; -1 with the error, or kNtfsNotGivenBack when the attribute's
// record stays torn.
int64_t RollBack(WriteUndo& undo, int32_t error) {
    // The initialized size goes back first, then the mapping pairs are written, and the attribute
    // is cut to its old size last.
    NtfsAttr* na = undo.na;
    if (undo.initializedRaised) {
        na->initializedSize = undo.oldInitialized;
        int putBack = -1;
        if (undo.ctx) {
            PutInitializedSize(undo.ctx, undo.oldInitialized);
            putBack = WriteRecordOf(undo.ctx, undo.partitionOffset);
        }
        if (putBack != 0)
            ReportEngineMessage("Eeek! Failed to recover from error. Leaving metadata in inconsistent state! Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        // Assigned, not combined with the earlier value: this write covers the same record, so
        // once it lands the record is whole again.
        undo.recordTorn = putBack == kNtfsNotGivenBack;
    }
    ntfs_free(undo.ctx);
    undo.ctx = nullptr;
    // Holes that were filled stay filled. Their clusters are zeroed or hold written data, and
    // recording them in the mapping pairs keeps them attached to the attribute.
    if (undo.holesFilled && ntfs_update_mapping_pairs(na, 0, undo.partitionOffset) == kNtfsNotGivenBack)
        undo.recordTorn = true;
    if (undo.sizeRaised && ntfs_truncate_attr(na, undo.oldDataSize, undo.partitionOffset) == kNtfsNotGivenBack)
        undo.recordTorn = true;
    // Set at the end, since the calls above may have replaced the error that caused the rollback.
    ntfs_error_code = error;
    return undo.recordTorn ? kNtfsNotGivenBack : -1;
}

// Zeros [from, to) of the attribute's runlist in pieces of at most 8 KiB.
bool ZeroRange(NtfsAttr* na, int64_t from, int64_t to, int64_t partitionOffset, const char* message) {
    static const uint8_t zeros[kZeroPiece] = {};
    NtfsVolumeRecord* vol = na->inode->volume;
    // A short write simply continues from where it stopped, and an empty range succeeds at once.
    // Over holes nothing is allocated, because zeros are accepted there as they are.
    while (from < to) {
        int64_t piece = std::min(kZeroPiece, to - from);
        int64_t wrote = ntfs_write_runlist_data(vol, na->runlist, from, piece, zeros, partitionOffset);
        if (wrote <= 0) {
            if (message) ReportEngineMessage("%s", message);
            // A write of 0 bytes sets no error of its own and would repeat forever, so it ends the
            // loop as an I/O error.
            if (wrote == 0) ntfs_error_code = NTFS_EIO;
            return false;
        }
        from += wrote;
    }
    return true;
}

// Gives the hole part that [offset, offset + piece) of the hole run at runVcn touches its own
// clusters, all of them zeroed, so the whole new range reads as the hole did. The run holding the
// piece's first byte is looked up again by the caller.
int FillHole(NtfsAttr* na, int64_t runVcn, int64_t offset, int64_t piece, WriteUndo& undo, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    const int64_t cluster = vol->clusterSize;
    // The first cluster the piece touches. For a hole at VCN 10 with 4096-byte clusters and offset
    // 9000 this is 10 + 2 = 12, so VCNs 10 and 11 remain a hole.
    const int64_t firstVcn = runVcn + offset / cluster;
    if (ntfs_attr_map_whole_runlist(na, partitionOffset) != 0) return -1;
    // Loading the runlist may have replaced it, so the run is found again by its VCN. This is why
    // the function takes a VCN and not a pointer to the run.
    RunlistElement* run = ntfs_find_run_for_vcn(na, runVcn, partitionOffset);
    if (!run) {
        ReportEngineMessage("BUG! Failed to find run after mapping whole runlist. Please report to the %s.\n",
                            kSupportAddress);
        return Fail(NTFS_EIO);
    }
    // Counts up to the last cluster touched. With the hole at VCN 10, offset 9000 and a piece of
    // 5000, 13999 / 4096 = 3, and 3 + 1 + 10 - 12 = 2 clusters: VCNs 12 and 13.
    const int64_t clusters = (offset + piece - 1) / cluster + 1 + run->vcn - firstVcn;
    int64_t startLcn = -1;
    // Looks back for the nearest run with clusters and projects its position forward, so the new
    // clusters can lie where they would if the file had no hole. A run at VCN 4 and LCN 100
    // suggests 100 + (12 - 4) = 108 for VCN 12.
    for (RunlistElement* back = run; back > na->runlist;) {
        --back;
        if (back->lcn >= 0) {
            startLcn = back->lcn + (firstVcn - back->vcn);
            break;
        }
    }
    // With no real run before the hole, the nearest one after it is projected backwards: VCN 20 at
    // LCN 500 suggests 500 - 8 = 492 for VCN 12. If there is none either, -1 goes to the allocator
    // as no preference.
    if (startLcn == -1) {
        for (RunlistElement* ahead = run + 1; ahead->length != 0; ++ahead) {
            if (ahead->lcn >= 0) {
                startLcn = ahead->lcn - (ahead->vcn - firstVcn);
                break;
            }
        }
    }
    RunlistElement* fresh = ntfs_allocate_clusters(vol, firstVcn, clusters, startLcn, 1, partitionOffset);
    if (!fresh) return Fail(ntfs_error_code, "Failed to allocate clusters for hole instantiating.\n");
    RunlistElement* merged = ntfs_runlists_merge(na->runlist, fresh);
    // The old runlist is still in place here, so only the new clusters and their list have to be
    // given back.
    if (!merged) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to merge runlists.\n");
        if (ntfs_free_runlist_clusters(vol, fresh, partitionOffset) != 0)
            ReportEngineMessage("Failed to free just allocated clusters. Leaving inconstant metadata. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
        ntfs_free(fresh);
        return Fail(keep);
    }
    na->runlist = merged;
    // Set before the zeroing, so that RollBack also writes the mapping pairs when the zeroing
    // fails.
    undo.holesFilled = true;
    // The new clusters held other data before: all of them, not only the bytes before the piece,
    // must read as zeros.
    if (!ZeroRange(na, firstVcn * cluster, (firstVcn + clusters) * cluster, partitionOffset, "Failed to zero area.\n"))
        return -1;
    return 0;
}

}  // namespace

// Sets the change and access times to now and marks the inode for writing; the disk isn't touched
// here. Nothing happens on a read-only volume or when noAccessTime is set.
void ntfs_update_inode_times(NtfsInode* ni) {
    if (!ni || !ni->volume || ni->volume->readOnly || ni->volume->noAccessTime) return;
    // Records below 16 belong to the file system's own files and keep their times. Record 5, the
    // root directory, is the exception.
    if (ni->recordNumber < 16 && ni->recordNumber != 5) return;
    const int64_t now = ntfs_unix_to_nt_time(static_cast<int32_t>(std::time(nullptr)));
    ni->lastDataChangeTime = ni->lastMftChangeTime = ni->lastAccessTime = now;
    ni->state |= NI_FILE_NAME_DIRTY | NI_DIRTY;
}

int64_t ntfs_read_runlist_data(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t pos, int64_t count,
                               void* buffer, int64_t partitionOffset) {
    // Checked here because TransferRunlistData takes a null read buffer to mean a write.
    if (!buffer) return Fail(NTFS_EINVAL);
    return TransferRunlistData(vol, rl, pos, count, static_cast<uint8_t*>(buffer), nullptr, partitionOffset);
}

// Writes only where the runlist has clusters. A hole accepts zeros but stops the write at other
// data, so holes have to be filled beforehand, as ntfs_pwrite_attr does.
int64_t ntfs_write_runlist_data(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t pos, int64_t count,
                                const void* buffer, int64_t partitionOffset) {
    if (!buffer) return Fail(NTFS_EINVAL);
    return TransferRunlistData(vol, rl, pos, count, nullptr, static_cast<const uint8_t*>(buffer), partitionOffset);
}

namespace {

// The update sequence applied around a block: the block's own number when asRead, else the next.
int ProtectBlock(uint8_t* block, uint32_t size, bool asRead) {
    // A block already marked as damaged or as a hole is refused, as is a size that is not a whole
    // number of strides.
    if (!block || ntfs::HasRecordSignature(block, "BAAD") || ntfs::HasRecordSignature(block, "HOLE") ||
        size % ntfs::kFixupStride || size == 0)
        return Fail(NTFS_EINVAL);
    const ntfs::UpdateSequence usa = ntfs::ReadUpdateSequence(block);
    // The array holds the sequence number plus one entry for each stride, so a 1024-byte block
    // with 512-byte strides needs a count of 3. It must also start at an even offset and lie
    // inside the block.
    if (usa.offset & 1 || usa.count == 0 || usa.offset + 2 * usa.count > size ||
        usa.count - 1 != size / ntfs::kFixupStride)
        return Fail(NTFS_EINVAL);
    uint8_t* array = block + usa.offset;
    uint16_t number = le::U16(array);
    if (!asRead) {
        ++number;
        // The numbers 0 and 0xFFFF are skipped: 0xFFFE is followed by 1.
        if (number == 0xFFFF || number == 0) number = 1;
    }
    le::Put16(array, number);
    // The last two bytes of each stride are saved in the array and replaced by the number. A
    // reader that finds a different number at the end of a stride knows that the block was only
    // partly written.
    for (uint32_t i = 1; i < usa.count; ++i) {
        uint8_t* end = block + i * ntfs::kFixupStride - 2;
        array[2 * i] = end[0];
        array[2 * i + 1] = end[1];
        le::Put16(end, number);
    }
    return 0;
}

}  // namespace

// Takes the next sequence number, as a new write of the block needs. The block is unusable as data
// until ntfs_undo_fixups has put its bytes back.
int ntfs_prepare_fixups(uint8_t* block, uint32_t size) { return ProtectBlock(block, size, false); }

// Keeps the number found in the block, so that a block whose fixups were undone after reading gets
// back the form it had on disk.
int ntfs_prepare_fixups_as_read(uint8_t* block, uint32_t size) { return ProtectBlock(block, size, true); }

// Puts the saved bytes back at the stride ends. It checks nothing itself, so it must be given a
// block that was prepared successfully. The sequence number stays as it is, and the next write
// counts on from it.
void ntfs_undo_fixups(uint8_t* block) {
    const ntfs::UpdateSequence usa = ntfs::ReadUpdateSequence(block);
    const uint8_t* array = block + usa.offset;
    for (uint32_t i = 1; i < usa.count; ++i) {
        uint8_t* end = block + i * ntfs::kFixupStride - 2;
        end[0] = array[2 * i];
        end[1] = array[2 * i + 1];
    }
}

// count is in blocks, and so is a positive result. The buffer is changed during the write and
// restored before returning.
int64_t ntfs_write_mst_blocks(NtfsAttr* na, int64_t pos, int64_t count, uint32_t blockSize, void* buffer,
                              int64_t partitionOffset) {
    if (count < 0 || blockSize == 0 || blockSize % 512) return Fail(NTFS_EINVAL);
    if (count == 0) return 0;
    auto* blocks = static_cast<uint8_t*>(buffer);
    int64_t prepared = 0;
    for (; prepared < count; ++prepared) {
        if (ntfs_prepare_fixups(blocks + prepared * blockSize, blockSize) != 0) {
            // If a later block can't be prepared, those before it are still written and the caller
            // gets a smaller count. If the first one fails, nothing is written.
            if (prepared == 0) return -1;
            break;
        }
    }
    int64_t wrote = ntfs_pwrite_attr(na, pos, prepared * blockSize, blocks, partitionOffset);
    // Runs whether or not the write succeeded, because the caller goes on using the buffer.
    for (int64_t i = 0; i < prepared; ++i) ntfs_undo_fixups(blocks + i * blockSize);
    // A block written in part isn't counted: 2560 bytes of 1024-byte blocks give 2. Negative
    // results pass through, so kNtfsNotGivenBack still reaches the caller.
    return wrote > 0 ? wrote / blockSize : wrote;
}

// Extends the attribute if needed, then writes either into the MFT record or through the runlist.
// For a non-resident attribute the initialized size is raised first and the data follows, so a
// failure in between has to go through RollBack. Returns the bytes written or a negative failure.
int64_t ntfs_pwrite_attr(NtfsAttr* na, int64_t pos, int64_t count, const void* buffer, int64_t partitionOffset) {
    if (!na || !na->inode || !na->inode->volume || !buffer || pos < 0 || count < 0) return Fail(NTFS_EINVAL);
    if ((na->state & NA_ENCRYPTED) && (na->state & NA_NON_RESIDENT)) return Fail(NTFS_EPERM);
    if (na->state & NA_COMPRESSED) return Fail(NTFS_ENOTSUP);
    if (na->type == AT_DATA || na->type == AT_INDEX_ROOT || na->type == AT_INDEX_ALLOCATION)
        ntfs_update_inode_times(na->inode);
    if (count == 0) return 0;
    NtfsVolumeRecord* vol = na->inode->volume;
    const auto* data = static_cast<const uint8_t*>(buffer);
    WriteUndo undo{na, partitionOffset, na->dataSize, 0};
    // Extending comes first because it may turn a resident attribute non-resident; the residency
    // test below must see the state after it.
    if (pos + count > na->dataSize) {
        if (const int extended = ntfs_truncate_attr(na, pos + count, partitionOffset); extended != 0) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Attribute extend failed.\n");
            Fail(keep);
            return ntfs_failure_of(extended);
        }
        undo.sizeRaised = true;
    }
    // Read after the extension, so a rollback starts from the value that the resize left.
    undo.oldInitialized = na->initializedSize;

    if (!(na->state & NA_NON_RESIDENT)) {
        undo.ctx = ntfs_new_search_ctx(na->inode, nullptr);
        if (!undo.ctx) return RollBack(undo, ntfs_error_code);
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, undo.ctx, partitionOffset) != 0)
            return RollBack(undo, ntfs_error_code);
        uint8_t* a = undo.ctx->attr;
        // Offset of the value within the MFT record, so that the check below can compare it with
        // the record's size before anything is copied.
        const uint64_t valueStart = static_cast<uint64_t>(a - undo.ctx->record) + le::U16(a + 20);
        const uint64_t valueLength = le::U32(a + 16);
        if (valueStart + valueLength > vol->mftRecordSize || static_cast<uint64_t>(pos + count) > valueLength)
            return RollBack(undo, NTFS_EIO);
        std::memcpy(undo.ctx->record + valueStart + pos, data, static_cast<size_t>(count));
        // The value is part of the record, so the whole record is written at once and no runlist
        // is involved.
        if (const int wrote = WriteRecordOf(undo.ctx, partitionOffset); wrote != 0) {
            undo.recordTorn = wrote == kNtfsNotGivenBack;
            return RollBack(undo, ntfs_error_code);
        }
        ntfs_free(undo.ctx);
        return count;
    }

    if (pos + count > na->initializedSize) {
        // Zeroing the gap below works straight on na->runlist and doesn't load missing extents
        // itself.
        if (ntfs_attr_map_whole_runlist(na, partitionOffset) != 0) return RollBack(undo, ntfs_error_code);
        undo.ctx = ntfs_new_search_ctx(na->inode, nullptr);
        if (!undo.ctx) return RollBack(undo, ntfs_error_code);
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, undo.ctx, partitionOffset) != 0)
            return RollBack(undo, ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : ntfs_error_code);
        // Once the initialized size passes them, the bytes between its old value and pos are read
        // from disk. With 1000 initialized and a write at 5000, the range 1000 to 5000 must be
        // zeroed first, or old cluster contents would show up there.
        if (pos > na->initializedSize &&
            !ZeroRange(na, na->initializedSize, pos, partitionOffset,
                       "Failed to zero space between initialized size and @pos_recode_bite.\n"))
            return RollBack(undo, ntfs_error_code);
        PutInitializedSize(undo.ctx, pos + count);
        if (const int wrote = WriteRecordOf(undo.ctx, partitionOffset); wrote != 0) {
            int32_t keep = ntfs_error_code;
            // The memory copy gets the old size back before it is written again.
            // na->initializedSize has not been changed yet, so initializedRaised stays false.
            PutInitializedSize(undo.ctx, undo.oldInitialized);
            // The record written again with its old size: when that lands, nothing stays torn.
            const int putBack = WriteRecordOf(undo.ctx, partitionOffset);
            undo.recordTorn = putBack != 0 && (wrote == kNtfsNotGivenBack || putBack == kNtfsNotGivenBack);
            return RollBack(undo, keep);
        }
        na->initializedSize = pos + count;
        undo.initializedRaised = true;
    }

    const int64_t cluster = vol->clusterSize;
    // Looked up only now, because loading the runlist above may have replaced the list that a
    // pointer would lead into.
    RunlistElement* run = ntfs_find_run_for_vcn(na, pos / cluster, partitionOffset);
    if (!run) return RollBack(undo, ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : ntfs_error_code);
    int64_t offset = pos - run->vcn * cluster;
    int64_t total = 0;
    int32_t stop = 0;
    // Each step consumes a run or turns a hole part into clusters, then finds its run again; a hole is
    // filled at most once per piece, so the walk ends.
    while (count > 0) {
        // A run whose extent isn't loaded is looked up again by VCN, which can load it. The offset
        // is then counted from the start of the run found.
        if (run->lcn == LCN_NOT_MAPPED) {
            run = ntfs_find_run_for_vcn(na, (pos + total) / cluster, partitionOffset);
            if (!run) {
                stop = ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : ntfs_error_code;
                break;
            }
            offset = pos + total - run->vcn * cluster;
        }
        // This is the end of the list or a special LCN other than a hole, so there is nowhere to
        // put the data.
        if (run->length == 0 || run->lcn < LCN_SPARSE_HOLE) {
            stop = NTFS_EIO;
            break;
        }
        const int64_t piece = std::min(count, run->length * cluster - offset);
        if (run->lcn == LCN_SPARSE_HOLE) {
            // Zeros written to a hole change nothing, so the bytes count as written and no
            // clusters are taken.
            if (AllZero(data + total, piece)) {
                total += piece;
                count -= piece;
                offset = 0;
                ++run;
                continue;
            }
            if (FillHole(na, run->vcn, offset, piece, undo, partitionOffset) != 0) {
                stop = ntfs_error_code;
                break;
            }
            // FillHole replaced the runlist, so the old run pointer is invalid. The new run may
            // also start at another VCN, which is why the offset is worked out again below.
            run = ntfs_find_run_for_vcn(na, (pos + total) / cluster, partitionOffset);
            if (!run) {
                ReportEngineMessage("BUG! Failed to find run after instantiating. Please report to the %s.\n",
                                    kSupportAddress);
                stop = NTFS_EIO;
                break;
            }
            if (run->lcn < 0) {
                ReportEngineMessage("BUG! LCN is lesser than 0. Please report to the %s.\n", kSupportAddress);
                stop = NTFS_EIO;
                break;
            }
            offset = pos + total - run->vcn * cluster;
            // No data has been written in this step. The next pass finds real clusters at the same
            // position and writes the piece there.
            continue;
        }
        int64_t wrote = vol->readOnly
                            ? piece
                            : ntfs_write_raw(vol->diskHandle, run->lcn * cluster + offset, piece, data + total, partitionOffset);
        wrote = std::min(wrote, piece);  // a write-free answer is rounded up to whole sectors
        if (wrote > 0) {
            total += wrote;
            count -= wrote;
        }
        if (wrote != piece) {
            stop = wrote < 0 ? ntfs_error_code : NTFS_EIO;
            break;
        }
        offset = 0;
        ++run;
    }
    // A partial write is accepted only if the initialized size wasn't raised. Otherwise that size
    // would already cover bytes that were never written, so the whole write is rolled back.
    if (count == 0 || (total > 0 && !undo.initializedRaised)) {
        if (undo.holesFilled && ntfs_update_mapping_pairs(na, 0, partitionOffset) != 0) {
            if (total == 0) return RollBack(undo, ntfs_error_code);
        }
        ntfs_free(undo.ctx);
        return total;
    }
    return RollBack(undo, total > 0 ? NTFS_ENOTSUP : stop);
}
