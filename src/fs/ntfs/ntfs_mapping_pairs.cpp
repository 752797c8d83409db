// Mapping pairs: a runlist encoded into the bytes of a non-resident attribute record (size first,
// then the bytes), and the rewrite of every extent of an attribute after its runlist changed.
#include <algorithm>
#include <cstring>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"

namespace {

// A run the encoder cannot store: -2 for an unmapped part, -24 for anything else broken.
bool RunIsEncodable(const RunlistElement& run) {
    // Real clusters and holes pass; the other negative LCN values are markers with nothing to
    // store.
    if (run.length >= 0 && run.lcn >= LCN_SPARSE_HOLE) return true;
    ntfs_error_code = run.lcn == LCN_NOT_MAPPED ? NTFS_EINVAL : NTFS_EIO;
    return false;
}

// Holes carry an LCN change only before NTFS 3.0, where they are stored as a change to -1.
bool RunStoresLcn(const NtfsVolumeRecord* vol, const RunlistElement& run) {
    return run.lcn >= 0 || !vol || vol->majorVersion < 3;
}

// The run holding startVcn, or null (-2) when the start lies outside the runlist.
const RunlistElement* RunHolding(const RunlistElement* rl, int64_t startVcn) {
    while (rl->length != 0 && startVcn >= rl[1].vcn) ++rl;
    // A start equal to the terminator's VCN is allowed and gives an empty rest. With runs covering
    // 0-9 and 10-14 and the terminator at 15, start 12 finds the second run, 15 the terminator,
    // and 16 fails.
    if ((rl->length == 0 && startVcn > rl->vcn) || startVcn < rl->vcn) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    return rl;
}

// One run from `skip` clusters into it: its length field and its LCN as stored.
struct PairFields {
    int64_t length;
    int64_t lcn;
    bool storesLcn;
};
PairFields FieldsOf(const NtfsVolumeRecord* vol, const RunlistElement& run, int64_t skip) {
    // Skipping moves a real LCN along but leaves a hole's marker alone. A run of 10 clusters at
    // LCN 100 with skip 4 becomes 6 clusters at 104.
    return {run.length - skip, run.lcn >= 0 ? run.lcn + skip : run.lcn, RunStoresLcn(vol, run)};
}

}  // namespace

int ntfs_significant_bytes(int64_t value) { return static_cast<int>(ntfs::SignificantBytes(value)); }

int ntfs_store_significant_bytes(uint8_t* destination, const uint8_t* lastUsable, int64_t value) {
    // Here lastUsable is the last byte that may be written, while the callee takes the end just
    // past it, hence the + 1.
    uint32_t stored = ntfs::StoreSignificantBytes(destination, lastUsable + 1, value);
    if (stored == 0) {
        ntfs_error_code = NTFS_ENOSPC;
        return -1;
    }
    return static_cast<int>(stored);
}

// Counts the bytes ntfs_build_mapping_pairs needs from startVcn to the end of the runlist,
// terminator included, or returns -1. Both functions must treat runs alike, or the space reserved
// would not match the bytes written.
int ntfs_get_size_for_mapping_pairs(const NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t startVcn) {
    if (startVcn < 0) {
        ReportEngineMessage("start_vcn %lld (should be >= 0)\n", static_cast<long long>(startVcn));
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (!rl) {
        // A missing runlist encodes as the terminator alone, one byte.
        if (startVcn == 0) return 1;
        ReportEngineMessage("rl NULL, start_vcn %lld (should be > 0)\n", static_cast<long long>(startVcn));
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    rl = RunHolding(rl, startVcn);
    if (!rl) return -1;
    int64_t size = 1;
    int64_t previousLcn = 0;
    // Skip applies to the first run alone, because startVcn may fall inside it; the step sets it
    // to 0 for the rest.
    for (int64_t skip = startVcn - rl->vcn; rl->length != 0; ++rl, skip = 0) {
        if (!RunIsEncodable(*rl)) return -1;
        const PairFields pair = FieldsOf(vol, *rl, skip);
        // A run takes a header byte, its length and its LCN change. For 5 clusters at LCN 100 as
        // the first run that is 1 + 1 + 1 = 3 bytes, and 4 with the terminator.
        size += 1 + ntfs::SignificantBytes(pair.length);
        if (pair.storesLcn) {
            size += ntfs::SignificantBytes(pair.lcn - previousLcn);
            // Left unchanged by a hole that stores no LCN, so the next real run is measured from
            // the last real one.
            previousLcn = pair.lcn;
        }
        // The limit keeps the cast to int exact and leaves callers headroom for rounding up and
        // adding to the size.
        if (size > INT32_MAX / 2) {
            ntfs_error_code = NTFS_EIO;
            return -1;
        }
    }
    return static_cast<int>(size);
}

// Returns 0 when the runlist was written to its end. When the space runs out it returns -1 with
// NTFS_ENOSPC, but the bytes so far are a complete, terminated array and stopVcn names the first
// VCN left out. Callers use that to continue in another extent. On other errors stopVcn is not
// changed.
int ntfs_build_mapping_pairs(const NtfsVolumeRecord* vol, uint8_t* destination, int destinationSize,
                             const RunlistElement* rl, int64_t startVcn, int64_t* stopVcn) {
    if (startVcn < 0 || (!rl && startVcn != 0) || !destination) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (!rl || destinationSize < 1) {
        if (destinationSize < 1) {
            ntfs_error_code = NTFS_ENOSPC;
            return -1;
        }
        destination[0] = 0;
        if (stopVcn) *stopVcn = 0;
        return 0;
    }
    rl = RunHolding(rl, startVcn);
    if (!rl) return -1;
    // The last byte is kept for the terminator: a run is written only when it ends before it.
    uint8_t* lastUsable = destination + destinationSize - 1;
    uint8_t* at = destination;
    // Starts from 0 in each call, because an extent's mapping pairs are decoded on their own,
    // without the LCN of the extent before.
    int64_t previousLcn = 0;
    for (int64_t skip = startVcn - rl->vcn; rl->length != 0; ++rl, skip = 0) {
        if (!RunIsEncodable(*rl)) return -1;
        const PairFields pair = FieldsOf(vol, *rl, skip);
        const uint32_t lengthBytes = ntfs::SignificantBytes(pair.length);
        const uint32_t deltaBytes = pair.storesLcn ? ntfs::SignificantBytes(pair.lcn - previousLcn) : 0;
        // A run goes in whole or not at all. With 4 bytes of space and two runs of 3 bytes, the
        // first fits in the 3 bytes before the terminator, and the second stops the loop with the
        // terminator at byte 3.
        if (lastUsable - at < static_cast<ptrdiff_t>(1 + lengthBytes + deltaBytes)) {
            if (stopVcn) *stopVcn = rl->vcn + skip;
            *at = 0;
            ntfs_error_code = NTFS_ENOSPC;
            return -1;
        }
        // Passing lastUsable as the end keeps the terminator's byte out of reach. For 5 clusters
        // at LCN 100, then 3 at LCN 90, the bytes are 11 05 64 11 03 F6 00 in hex: the second
        // change is 90 - 100 = -10.
        ntfs::StoreSignificantBytes(at + 1, lastUsable, pair.length);
        if (deltaBytes) ntfs::StoreSignificantBytes(at + 1 + lengthBytes, lastUsable, pair.lcn - previousLcn);
        if (pair.storesLcn) previousLcn = pair.lcn;
        *at = static_cast<uint8_t>(deltaBytes << 4 | lengthBytes);
        at += 1 + lengthBytes + deltaBytes;
    }
    // The loop ended on the terminator, so this is the VCN just past the last run.
    if (stopVcn) *stopVcn = rl->vcn;
    *at = 0;
    return 0;
}

namespace {

// Making room changes the record layout and restarts the walk. The bound turns an update that
// never settles into NTFS_EIO.
constexpr int kMaxUpdateRestarts = 16;

// The update's failure: -1, or kNtfsNotGivenBack when the failed step (`failed`) left a record torn.
int UpdateFail(NtfsSearchContext* ctx, int32_t error, const char* message = nullptr, int failed = -1) {
    if (message) ReportEngineMessage("%s", message);
    ntfs_free(ctx);
    ntfs_error_code = error;
    return ntfs_failure_of(failed);
}

// Moves an extent's name by `delta` bytes along with its mapping-pairs offset, making room for or
// taking back the compressed-size field of the sparse layout.
void ShiftName(uint8_t* a, int delta) {
    const uint16_t nameOffset = le::U16(a + 10), pairsOffset = le::U16(a + 32);
    // The old and new places may overlap, hence memmove. The mapping pairs are not moved, as the
    // caller writes them anew. With the name at 64, the pairs at 72 and delta 8, the offsets
    // become 72 and 80.
    std::memmove(a + nameOffset + delta, a + nameOffset, 2u * a[9]);
    le::Put16(a + 10, static_cast<uint16_t>(nameOffset + delta));
    le::Put16(a + 32, static_cast<uint16_t>(pairsOffset + delta));
}

// After kRestart the search context is stale, because attributes were moved or a list was added,
// and the walk must begin again. After kFailed the reason is in ntfs_error_code.
enum class FirstExtent { kDone, kRestart, kFailed };

// The first extent carries the attribute's sizes and its sparse layout.
FirstExtent UpdateFirstExtent(NtfsAttr* na, NtfsSearchContext* ctx, NtfsInode* base, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    uint8_t* a = ctx->attr;
    le::Put64(a + 40, static_cast<uint64_t>(na->allocatedSize));
    const int sparse = ntfs_runlist_is_sparse(na->runlist);
    if (sparse < 0) {
        ReportEngineMessage("Bad runlist.\n");
        ntfs_error_code = NTFS_EIO;
        return FirstExtent::kFailed;
    }
    uint16_t flags = le::U16(a + 12);
    const uint32_t space = le::U32(a + 4) - le::U16(a + 32);
    if (sparse && !(flags & (ATTR_IS_SPARSE | ATTR_COMPRESSION_MASK))) {
        // The sparse layout takes 8 bytes from the mapping pairs. If just 8 are there and the
        // record is full, nothing would remain for the pairs, so room is made first: the attribute
        // moves to another record, or an attribute list is created to make that possible.
        if (space == 8 && ntfs::BytesInUse(ctx->record) == ntfs::BytesAllocated(ctx->record)) {
            if (base->state & NI_ATTR_LIST) {
                if (ntfs_move_attr_record_away(ctx, 8, partitionOffset) != 0) {
                    ReportEngineMessage("Failed to move attribute to another extent. Aborting..\n");
                    return FirstExtent::kFailed;
                }
            } else if (ntfs_add_attrlist(base, partitionOffset) != 0) {
                return FirstExtent::kFailed;
            }
            return FirstExtent::kRestart;
        }
        if (space == 0) {
            ReportEngineMessage("Size of the space allocated for mapping pairs should not be 0.  Aborting ...\n");
            ntfs_error_code = NTFS_EIO;
            return FirstExtent::kFailed;
        }
        na->state |= NA_SPARSE;
        le::Put16(a + 12, static_cast<uint16_t>(flags | ATTR_IS_SPARSE));
        a[34] = 4;
        ShiftName(a, 8);
    } else if (!sparse && (flags & ATTR_IS_SPARSE) && !(flags & ATTR_COMPRESSION_MASK)) {
        na->state &= ~NA_SPARSE;
        le::Put16(a + 12, static_cast<uint16_t>(flags & ~ATTR_IS_SPARSE));
        a[34] = 0;
        ShiftName(a, -8);
    }
    if (sparse) {
        const int64_t real = ntfs_runlist_real_size(vol, na->runlist);
        if (real < 0) {
            ReportEngineMessage("BUG! Leaving inconstant metadata.\n");
            return FirstExtent::kFailed;
        }
        na->compressedSize = real;
        // Bytes 64 to 71 are the compressed-size field. In the plain layout the name or the
        // mapping pairs begin there, so the shift above has to come first.
        le::Put64(a + 64, static_cast<uint64_t>(real));
    }
    // The unnamed data stream gives the file its size, and the file name attribute holds a copy of
    // it, so that copy is marked for an update.
    if (na->type == AT_DATA && (!na->name || na->nameLength == 0 || na->name[0] == 0)) {
        na->inode->allocatedSize = sparse ? na->compressedSize : na->allocatedSize;
        na->inode->state |= NI_FILE_NAME_DIRTY;
    }
    return FirstExtent::kDone;
}

}  // namespace

// Writes the whole runlist back to the attribute's extents. Existing extents are filled in order;
// then surplus ones are removed, or new ones are added for the runs left over. The attribute must
// be non-resident with its runlist loaded, and fromVcn must be 0. Failures after some extents were
// written do not undo those writes.
int ntfs_update_mapping_pairs(NtfsAttr* na, int64_t fromVcn, int64_t partitionOffset) {
    if (!na || !na->runlist || fromVcn != 0) {
        ReportEngineMessage("Invalid parameters passed.\n");
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (!(na->state & NA_NON_RESIDENT)) {
        ReportEngineMessage("Attribute should be non resident.\n");
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    NtfsVolumeRecord* vol = na->inode->volume;
    // An extentCount of -1 marks an extent inode; the search has to start at its base, from which
    // the extents can be reached.
    NtfsInode* base = na->inode->extentCount == -1 ? na->inode->baseInode : na->inode;
    int64_t stopVcn = 0;
    bool finished = false;
    NtfsSearchContext* ctx = nullptr;
    for (int restart = 0;; ++restart) {
        if (restart == kMaxUpdateRestarts) return UpdateFail(nullptr, NTFS_EIO);
        ctx = ntfs_new_search_ctx(base, nullptr);
        if (!ctx) return UpdateFail(nullptr, ntfs_error_code, "Couldn't get search context.\n");
        // A restart encodes from VCN 0 again, since extents already rewritten are visited once
        // more.
        stopVcn = 0;
        finished = false;
        bool again = false;
        while (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) == 0) {
            uint8_t* a = ctx->attr;
            if (finished) {
                ReportEngineMessage("Mark attr_record 0x%x for delete in inode 0x%lld.\n", na->type,
                                    static_cast<long long>(ctx->inode->recordNumber));
                // The runlist is fully stored, so this extent is surplus. A last VCN of -2 marks
                // it, which cannot clash with a real one: stopVcn - 1 is at least -1, even for an
                // empty runlist. Removal waits, so that this walk is not disturbed.
                le::Put64(a + 24, static_cast<uint64_t>(-2));
                ntfs_mark_inode_dirty(ctx->inode);
                continue;
            }
            if (a[9] && le::U16(a + 10) >= le::U16(a + 32))
                return UpdateFail(ctx, NTFS_EIO, "Eeek!  Damaged attribute. Name is placed after the mapping pairs array.Please click MENU 'Partition - Check file system' to fix the problem and try again.");
            if (ntfs_les64(a + 16) == 0) {
                FirstExtent first = UpdateFirstExtent(na, ctx, base, partitionOffset);
                if (first == FirstExtent::kFailed) return UpdateFail(ctx, ntfs_error_code);
                if (first == FirstExtent::kRestart) {
                    again = true;
                    break;
                }
            }
            // The size of all that is left, from stopVcn to the end, not just this extent's former
            // share.
            int size = ntfs_get_size_for_mapping_pairs(vol, na->runlist, stopVcn);
            if (size <= 0) return UpdateFail(ctx, ntfs_error_code, "Get size for mapping pairs failed.\n");
            const uint16_t pairsOffset = le::U16(a + 32);
            const int current = static_cast<int>(le::U32(a + 4)) - pairsOffset;
            // What the record could offer: the bytes the pairs have now plus the free bytes of the
            // MFT record.
            const int possible =
                current + static_cast<int>(ntfs::BytesAllocated(ctx->record) - ntfs::BytesInUse(ctx->record));
            if (size > possible) {
                // The attribute list gets its room in the base record, by moving other things out,
                // instead of being spread over further extents.
                if (na->type == AT_ATTRIBUTE_LIST) {
                    ntfs_free(ctx);
                    if (ntfs_free_record_space(na->inode, size - current, partitionOffset) != 0) {
                        if (ntfs_error_code == NTFS_ENOSPC)
                            ReportEngineMessage("Attribute list mapping pairs size to big, can't fit them in the base MFT record.Defragment volume and try once again.\n");
                        return -1;
                    }
                    again = true;
                    ctx = nullptr;
                    break;
                }
                if (base->state & NI_ATTR_LIST) {
                    // With an attribute list the rest can go to other extents, so this one takes
                    // what fits. Without one, the list is added and the walk restarts.
                    size = possible;
                } else {
                    ntfs_free(ctx);
                    ctx = nullptr;
                    if (ntfs_add_attrlist(base, partitionOffset) != 0)
                        return UpdateFail(nullptr, ntfs_error_code, "Couldn't add attribute list.\n");
                    again = true;
                    break;
                }
            }
            // Attribute records are multiples of 8 bytes long: a size of 13 rounds up to 16, and
            // no resize is made if 16 bytes are there already.
            if (((size + 7) & ~7) != current &&
                ntfs_resize_attr_record(ctx->record, a, pairsOffset + static_cast<uint32_t>(size)) != 0)
                return UpdateFail(ctx, NTFS_EIO);
            le::Put64(a + 16, static_cast<uint64_t>(stopVcn));
            ntfs_mark_inode_dirty(ctx->inode);
            // The attribute list keeps its own copy of the extent's first VCN. Both must agree, or
            // later lookups by VCN would choose the wrong extent.
            if ((ctx->inode->extentCount == -1 || (ctx->inode->state & NI_ATTR_LIST)) &&
                na->type != AT_ATTRIBUTE_LIST && ctx->attrListEntry) {
                le::Put64(ctx->attrListEntry + 8, static_cast<uint64_t>(stopVcn));
                ntfs_mark_attrlist_dirty(ctx->inode);
            }
            // The start is passed by value and the stop by address, so stopVcn becomes the start
            // of the next extent. NTFS_ENOSPC is the normal result of a partly stored runlist.
            const int built = ntfs_build_mapping_pairs(vol, a + pairsOffset, size, na->runlist, stopVcn, &stopVcn);
            if (built == 0) {
                finished = true;
            } else if (ntfs_error_code != NTFS_ENOSPC) {
                return UpdateFail(ctx, ntfs_error_code, "Eeek! Mapping pairs update failed. Leaving inconstant metadata. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
            }
            // The field holds the last VCN, inclusive: a stop at 15 is stored as 14.
            le::Put64(a + 24, static_cast<uint64_t>(stopVcn - 1));
        }
        if (again) {
            ntfs_free(ctx);
            continue;
        }
        // The lookup reports the end of the extents as NTFS_ENOENT; any other code is a real
        // failure.
        if (ntfs_error_code != NTFS_ENOENT) return UpdateFail(ctx, ntfs_error_code, "Attribute lookup failed.\n");
        break;
    }
    if (finished) {
        // Extents past the new end were marked: take them out, starting the walk over after each.
        ntfs_init_search_ctx(ctx, base, nullptr);
        while (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) == 0) {
            if (ntfs_les64(ctx->attr + 24) != -2) continue;
            if (const int removed = ntfs_remove_attr_record(ctx, partitionOffset); removed != 0)
                return UpdateFail(ctx, ntfs_error_code, "Couldn't remove unused attribute record.\n", removed);
            ntfs_init_search_ctx(ctx, base, nullptr);
        }
        if (ntfs_error_code != NTFS_ENOENT) return UpdateFail(ctx, ntfs_error_code, "Attribute lookup failed.\n");
        ntfs_free(ctx);
        return 0;
    }
    ntfs_free(ctx);
    // Runs are left and no extent holds them: each new extent record takes what fits.
    for (;;) {
        const int needed = ntfs_get_size_for_mapping_pairs(vol, na->runlist, stopVcn);
        if (needed <= 0) return UpdateFail(nullptr, ntfs_error_code, "Get size for mapping pairs failed.\n");
        NtfsInode* extent = ntfs_allocate_mft_record(vol, base, partitionOffset);
        if (!extent) return UpdateFail(nullptr, ntfs_error_code, "Couldn't allocate new MFT record.\n");
        // Space left for mapping pairs after the new attribute's own parts: a 64-byte header, 8
        // bytes for the compressed size if compressed or sparse, and the name padded to 8. A
        // sparse attribute with a 3-character name needs 64 + 8 + 8 = 80.
        const int room = static_cast<int>(ntfs::BytesAllocated(extent->record) - ntfs::BytesInUse(extent->record)) -
                         ((na->state & (NA_COMPRESSED | NA_SPARSE)) ? 8 : 0) -
                         static_cast<int>((2 * na->nameLength + 7) & ~7u) - 64;
        const int size = std::min(needed, room);
        const int offset = ntfs_add_nonresident_record(extent, na->type, na->name,
                                                       static_cast<uint8_t>(na->nameLength), stopVcn, size, 0,
                                                       partitionOffset);
        if (offset < 0) {
            // Saved because freeing the record may set ntfs_error_code itself. The result of
            // freeing is passed on, so that UpdateFail can report a record left torn.
            int32_t keep = ntfs_error_code;
            const int freed = ntfs_free_mft_record(vol, extent, partitionOffset);
            if (freed != 0) ReportEngineMessage("Couldn't free MFT record.\n");
            return UpdateFail(nullptr, keep, nullptr, freed);
        }
        uint8_t* a = extent->record + offset;
        const int built = ntfs_build_mapping_pairs(vol, a + le::U16(a + 32), size, na->runlist, stopVcn, &stopVcn);
        if (built != 0 && ntfs_error_code != NTFS_ENOSPC) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Eeek! Mapping pairs update failed. Leaving inconstant metadata. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
            const int freed = ntfs_free_mft_record(vol, extent, partitionOffset);
            if (freed != 0) ReportEngineMessage("Couldn't free MFT record.\n");
            return UpdateFail(nullptr, keep, nullptr, freed);
        }
        le::Put64(a + 24, static_cast<uint64_t>(stopVcn - 1));
        ntfs_mark_inode_dirty(extent);
        // Stops once the last run is stored; otherwise the next record continues at stopVcn.
        if (built == 0) return 0;
    }
}
