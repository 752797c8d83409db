// Open attributes and attribute reads: resident values, non-resident runs with holes and
// uninitialised tails (compressed attributes go to the LZNT1 reader).
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

namespace {

// Opens attributes and reads their bytes. ntfs_open_attr locates the attribute through a search
// context and copies its sizes and flags into an NtfsAttr, which ntfs_read_attr then uses to
// choose between the resident value in the FILE record and clusters on disk; ntfs_close_attr
// releases it. The runlist starts out null and is obtained through ntfs_find_run_for_vcn during
// reads. ntfs_read_attr_value works from a raw attribute header instead, without an open
// attribute. A name equal to $I30 is borrowed rather than copied, so opening and closing must
// apply the same test.
bool IsI30(const uint16_t* name, uint32_t length) {
    return name && length == 4 && ntfs_compare_names_exact(name, NTFS_I30, 4) == 0;
}

// Byte position of a cluster, refusing LCNs whose position would not fit in 63 bits.
bool ClusterPosition(const NtfsVolumeRecord* vol, int64_t lcn, int64_t* pos) {
    // With 4096-byte clusters the highest LCN accepted is 2^51 - 1. Negative LCNs, which mark
    // holes and unmapped runs, are refused as well.
    if (lcn < 0 || lcn > INT64_MAX / static_cast<int64_t>(vol->clusterSize)) return false;
    *pos = lcn * vol->clusterSize;
    return true;
}

}  // namespace

uint32_t ntfs_name_length(const uint16_t* name, uint32_t maxLength) {
    uint32_t n = 0;
    while (name && n < maxLength && name[n] != 0) ++n;
    return n;
}

// The copy always ends in a zero unit and belongs to the caller. A null name gives an empty copy;
// null comes back only when memory runs out.
uint16_t* ntfs_dup_name(const uint16_t* name, uint32_t maxLength) {
    uint32_t length = ntfs_name_length(name, maxLength);
    auto* copy = static_cast<uint16_t*>(ntfs_malloc((length + 1) * sizeof(uint16_t)));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, name, length * sizeof(uint16_t));
    copy[length] = 0;
    return copy;
}

// Stores the name pointer without copying it. The cleared state is what lets the following
// ntfs_attr_set_sizes take effect.
void ntfs_attr_setup(NtfsAttr* na, NtfsInode* ni, uint32_t type, uint16_t* name, uint32_t nameLength) {
    na->runlist = nullptr;
    na->inode = ni;
    na->type = type;
    na->name = name;
    na->nameLength = nameLength;
    na->state = 0;
    na->allocatedSize = na->dataSize = na->initializedSize = na->compressedSize = 0;
    na->compressionBlockSize = na->compressionBlockSizeMask = na->compressionBlockClusters = 0;
}

void ntfs_attr_set_sizes(NtfsAttr* na, bool nonResident, bool compressed, bool encrypted, bool sparse,
                         int64_t allocatedSize, int64_t dataSize, int64_t initializedSize, int64_t compressedSize,
                         uint8_t compressionUnit) {
    // Only the first call after setup counts; later ones leave sizes and flags untouched.
    if (na->state & NA_SIZES_SET) return;
    if (nonResident) na->state |= NA_NON_RESIDENT;
    if (compressed) na->state |= NA_COMPRESSED;
    if (encrypted) na->state |= NA_ENCRYPTED;
    if (sparse) na->state |= NA_SPARSE;
    na->allocatedSize = allocatedSize;
    na->dataSize = dataSize;
    na->initializedSize = initializedSize;
    if (compressed || sparse) {
        uint32_t bits = na->inode->volume->clusterSizeBits;
        na->compressedSize = compressedSize;
        // Units beyond 2^31 bytes are not NTFS; keep the shifts defined and let reads refuse them.
        if (compressionUnit < 16 && compressionUnit + bits < 31) {
            // With unit 4 and 4096-byte clusters (12 bits) a block is 16 clusters or 65536 bytes,
            // and the mask is 0xFFFF.
            na->compressionBlockClusters = 1u << compressionUnit;
            na->compressionBlockSize = 1u << (compressionUnit + bits);
            na->compressionBlockSizeMask = na->compressionBlockSize - 1;
        }
    }
    na->state |= NA_SIZES_SET;
}

NtfsAttr* ntfs_open_attr(NtfsInode* ni, uint32_t type, const uint16_t* name, uint32_t nameLength,
                         int64_t partitionOffset) {
    if (ntfs_cancel_requested()) return nullptr;
    if (!ni || !ni->volume || !ni->record) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    auto* na = static_cast<NtfsAttr*>(ntfs_calloc(sizeof(NtfsAttr)));
    if (!na) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    uint16_t* ownName = nullptr;
    bool named = name && nameLength && name[0];
    if (named) {
        if (IsI30(name, nameLength)) {
            // The caller's own pointer is kept here, so that array must outlive the open
            // attribute.
            ownName = const_cast<uint16_t*>(name);
        } else if (!(ownName = ntfs_dup_name(name, nameLength))) {
            ntfs_free(na);
            ntfs_error_code = NTFS_ENOMEM;
            return nullptr;
        }
    }
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    // Releases whatever has been acquired so far. It sees nameLength by reference, so the $I30
    // test uses the length that belongs to ownName at that moment.
    auto fail = [&]() -> NtfsAttr* {
        if (ctx) ntfs_free(ctx);
        if (ownName && ownName != NTFS_EMPTY_NAME && !IsI30(ownName, nameLength)) ntfs_free(ownName);
        ntfs_free(na);
        return nullptr;
    };
    if (!ctx) return fail();
    if (ntfs_lookup_attr(type, named ? name : nullptr, named ? nameLength : 0, 0, 0, nullptr, 0, ctx,
                         partitionOffset) != 0)
        return fail();
    uint8_t* a = ctx->attr;
    uint32_t space = ntfs_attr_space(ctx);
    // Flags on an attribute list are dropped in the record in memory, before they are read below,
    // so the list is read as plain data.
    if (type == AT_ATTRIBUTE_LIST) le::Put16(a + 12, 0);
    if (!named) {
        // A search with type 0 accepts any attribute, so a request without a name can land on a
        // named one. The unit count is one byte, so 255 units and the closing zero fit the buffer.
        uint32_t units = a[9];
        if (units) {
            uint16_t copy[256];
            for (uint32_t i = 0; i < units; ++i) copy[i] = le::U16(a + le::U16(a + 10) + 2 * i);
            copy[units] = 0;
            if (!(ownName = ntfs_dup_name(copy, units))) {
                ntfs_error_code = NTFS_ENOMEM;
                return fail();
            }
            nameLength = units;
        } else {
            ownName = NTFS_EMPTY_NAME;
            nameLength = 0;
        }
    }
    ntfs_attr_setup(na, ni, type, ownName, nameLength);
    uint16_t flags = le::U16(a + 12);
    bool compressed = flags & ATTR_COMPRESSION_MASK, encrypted = flags & ATTR_IS_ENCRYPTED,
         sparse = flags & ATTR_IS_SPARSE;
    if (a[8]) {
        // The compressed size sits at offset 64, in a header of 72 bytes that shorter non-resident
        // attributes do not have, so both the space left and the attribute's length are checked
        // first.
        int64_t compressedSize = (compressed || sparse) && space >= 72 && le::U32(a + 4) >= 72
                                     ? ntfs_les64(a + 64)
                                     : 0;
        ntfs_attr_set_sizes(na, true, compressed, encrypted, sparse, ntfs_les64(a + 40), ntfs_les64(a + 48),
                            ntfs_les64(a + 56), compressedSize, a[34]);
        // Negative sizes would break the arithmetic of later reads, so such an attribute is not
        // opened.
        if (na->allocatedSize < 0 || na->dataSize < 0 || na->initializedSize < 0) {
            ntfs_error_code = NTFS_EIO;
            ntfs_free(ctx);
            // fail() frees a context that is not null, so it must be cleared after being freed
            // here.
            ctx = nullptr;
            na->name = nullptr;
            return fail();
        }
    } else {
        int64_t l = le::U32(a + 16);
        // A resident value occupies a multiple of 8 bytes: 13 bytes count as 16 allocated. All of
        // it is initialised.
        int64_t allocated = (l + 7) & ~int64_t{7};
        ntfs_attr_set_sizes(na, false, compressed, encrypted, sparse, allocated, l, l,
                            compressed || sparse ? allocated : 0, 0);
    }
    ntfs_free(ctx);
    return na;
}

// Never a cancel point, and every attribute is released whatever its type: one kept back would
// only leak.
int ntfs_close_attr(NtfsAttr* na) {
    if (!na) return 0;
    if (na->state & NA_NON_RESIDENT) ntfs_free(na->runlist);
    // Mirrors the opening: the shared empty name and a borrowed $I30 are left alone, a copied name
    // is freed.
    if (na->name && na->name != NTFS_EMPTY_NAME && !IsI30(na->name, na->nameLength)) ntfs_free(na->name);
    ntfs_free(na);
    return 0;
}

// Reads the data size of a non-resident attribute or the value length of a resident one. Null
// gives 0 with NTFS_EINVAL.
int64_t ntfs_attr_value_length(const uint8_t* attr) {
    if (!attr) {
        ntfs_error_code = NTFS_EINVAL;
        return 0;
    }
    return attr[8] ? ntfs_les64(attr + 48) : static_cast<int64_t>(le::U32(attr + 16));
}

// Copies a whole attribute value (the attribute list of an inode, mostly) into buffer, which holds
// bufferSize bytes; a value that would not fit is refused.
int64_t ntfs_read_attr_value(NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace, uint8_t* buffer,
                             int64_t bufferSize, int64_t partitionOffset) {
    if (!vol || !attr || !buffer) {
        ntfs_error_code = NTFS_EINVAL;
        return 0;
    }
    uint16_t flags = le::U16(attr + 12);
    // Compressed, encrypted or sparse values are not handled here; only the attribute list may
    // carry flags, which are then ignored.
    if (le::U32(attr) != AT_ATTRIBUTE_LIST && flags) {
        ReportEngineMessage("Non-zero (%04x) attribute flags. Cannot handle this yet.\n", flags);
        ntfs_error_code = NTFS_ENOTSUP;
        return 0;
    }
    uint32_t length = std::min(le::U32(attr + 4), attrSpace);
    if (!attr[8]) {
        uint32_t valueLength = le::U32(attr + 16), valueOffset = le::U16(attr + 20);
        // The sum is taken in 64 bits so a huge value length cannot wrap around and pass.
        if (static_cast<uint64_t>(valueOffset) + valueLength > length || valueLength > bufferSize) return 0;
        std::memcpy(buffer, attr + valueOffset, valueLength);
        ntfs_error_code = 0;
        return valueLength;
    }
    int64_t dataSize = ntfs_les64(attr + 48);
    if (dataSize == 0) {
        // Failures return 0 too, so the cleared error code is what marks a value that is really
        // empty.
        ntfs_error_code = 0;
        return 0;
    }
    if (dataSize < 0 || dataSize > bufferSize) {
        ntfs_error_code = NTFS_EIO;
        return 0;
    }
    RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, attrSpace, nullptr);
    if (!rl) {
        ntfs_error_code = NTFS_EINVAL;
        return 0;
    }
    int64_t copied = 0;
    int64_t result = 0;
    for (int i = 0; rl[i].length != 0 && copied < dataSize; ++i) {
        int64_t pos = 0;
        // A hole has a negative LCN and is refused, and the length is checked so that its size in
        // bytes cannot overflow below.
        if (rl[i].lcn < 0 || rl[i].length > INT64_MAX / vol->clusterSize || !ClusterPosition(vol, rl[i].lcn, &pos)) {
            ntfs_error_code = NTFS_EIO;
            copied = -1;
            break;
        }
        // The last run is cut to the data size: 5000 bytes in two separate 4096-byte clusters are
        // read as 4096 and then 904.
        int64_t want = std::min(rl[i].length * vol->clusterSize, dataSize - copied);
        int64_t got = ntfs_read_volume_bytes(vol, pos, want, buffer + copied, partitionOffset);
        if (got < 0) {
            ReportEngineMessage("Error 11983");
            copied = -1;
            break;
        }
        if (got != want) {
            ReportEngineMessage("Ran out of input data.\n");
            ntfs_error_code = NTFS_EIO;
            copied = -1;
            break;
        }
        copied += got;
    }
    if (copied >= 0) result = copied;
    ntfs_free(rl);
    return result;
}

// Bytes past the initialised size read as zero whatever the disk holds. With 1000 bytes
// initialised, a read of 300 at 900 zeroes the last 200, lowers count to 100 and returns 200.
int64_t ntfs_zero_past_initialized(const NtfsAttr* na, int64_t pos, int64_t* count, uint8_t* out) {
    if (pos + *count <= na->initializedSize) return 0;
    const int64_t tail = pos >= na->initializedSize ? *count : pos + *count - na->initializedSize;
    *count -= tail;
    std::memset(out + *count, 0, static_cast<size_t>(tail));
    return tail;
}

// Returns the bytes delivered, which are fewer than asked near the end of the data, 0 at or past
// it, and -1 with an error code on failure.
int64_t ntfs_read_attr(NtfsAttr* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset) {
    if (!na || !na->inode || !na->inode->volume || !buffer || pos < 0 || count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (na->state & NA_NON_RESIDENT) {
        // This hand-over comes before the clipping below, so the compressed reader gets the
        // caller's position and count unchanged.
        if (na->state & NA_COMPRESSED) return ntfs_read_compressed_attr(na, pos, count, buffer, partitionOffset);
        if (na->state & NA_ENCRYPTED) {
            ntfs_error_code = NTFS_EPERM;
            return -1;
        }
    }
    if (na->type == AT_DATA || na->type == AT_INDEX_ROOT || na->type == AT_INDEX_ALLOCATION)
        ntfs_touch_access_time(na->inode);
    if (count == 0) return 0;
    if (pos >= na->dataSize) return 0;
    // Subtracting pos, rather than adding count to it, keeps a very large count from overflowing.
    count = std::min(count, na->dataSize - pos);
    NtfsVolumeRecord* vol = na->inode->volume;
    auto* out = static_cast<uint8_t*>(buffer);

    if (!(na->state & NA_NON_RESIDENT)) {
        // The value is looked up afresh on each read, because attributes can shift inside the
        // record, as they do in ResizeResidentValue.
        NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
        if (!ctx) return -1;
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
            ntfs_free(ctx);
            return -1;
        }
        const uint8_t* a = ctx->attr;
        uint64_t valueStart = static_cast<uint64_t>(a - ctx->record) + le::U16(a + 20);
        uint64_t valueLength = le::U32(a + 16);
        // The value must lie inside both the record and its attribute, and still cover the
        // requested range, since the sizes in na date from the opening.
        bool inside = a[8] == 0 && valueStart + valueLength <= vol->mftRecordSize &&
                      le::U16(a + 20) + valueLength <= le::U32(a + 4) &&
                      static_cast<uint64_t>(pos + count) <= valueLength;
        if (!inside) {
            ntfs_free(ctx);
            ntfs_error_code = NTFS_EIO;
            return -1;
        }
        std::memcpy(out, ctx->record + valueStart + pos, static_cast<size_t>(count));
        ntfs_free(ctx);
        return count;
    }

    // Done before any disk access, so the loop below reads only initialised bytes.
    const int64_t tail = ntfs_zero_past_initialized(na, pos, &count, out);
    if (tail > 0 && count == 0) return tail;
    int64_t cluster = vol->clusterSize;
    RunlistElement* rl = ntfs_find_run_for_vcn(na, pos / cluster, partitionOffset);
    if (!rl) {
        // The position lies inside the data size, so a missing run means damage rather than the
        // end of the attribute.
        if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
        return -1;
    }
    // Turns the position into an offset within the run: byte 10000 with 4096-byte clusters, in a
    // run starting at VCN 1, is offset 5904.
    int64_t offset = pos - rl->vcn * cluster;
    int64_t total = 0;
    // Each step consumes one element of the runlist array, which ends at its closing element.
    while (count > 0) {
        if (rl->lcn == LCN_NOT_MAPPED) {
            // Loading the fragment rebuilds the runlist: find the run again from the byte position.
            int64_t at = pos + total;
            rl = ntfs_find_run_for_vcn(na, at / cluster, partitionOffset);
            if (!rl) {
                if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
                break;
            }
            offset = at - rl->vcn * cluster;
        }
        if (rl->length == 0) break;
        // A run too long to express in bytes is capped; take is limited by count anyway.
        int64_t runBytes = rl->length > INT64_MAX / cluster ? INT64_MAX : rl->length * cluster;
        if (offset >= runBytes) {
            offset -= runBytes;
            ++rl;
            continue;
        }
        int64_t take = std::min(count, runBytes - offset);
        if (rl->lcn == LCN_SPARSE_HOLE) {
            std::memset(out + total, 0, static_cast<size_t>(take));
        } else if (rl->lcn < 0) {
            // Any other negative LCN has no place on disk, so the read stops with what it has.
            break;
        } else {
            int64_t at = 0;
            if (!ClusterPosition(vol, rl->lcn, &at) || at > INT64_MAX - offset) {
                ntfs_error_code = NTFS_EIO;
                break;
            }
            int64_t got = ntfs_read_volume_bytes(vol, at + offset, take, out + total, partitionOffset);
            if (got <= 0) {
                // Bytes already delivered are reported before the error; a caller that continues
                // from there meets the failure with total at 0.
                if (total) return total;
                if (got == 0) ntfs_error_code = NTFS_EIO;
                return -1;
            }
            if (got < take) return total + got;
        }
        total += take;
        count -= take;
        offset = 0;
        ++rl;
    }
    // The zeroed tail joins the result only when everything before it was read. After a short read
    // there is a gap in front of it, so only the leading bytes count.
    if (count == 0) return total + tail;
    if (total) return total;
    ntfs_error_code = NTFS_EIO;
    return -1;
}

// Reads whole multi-sector records and undoes their fixups in place. pos is in bytes, while count
// and the result are in records.
int64_t ntfs_read_attr_records(NtfsAttr* na, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                               int64_t partitionOffset) {
    if (count < 0 || recordSize == 0 || recordSize % 512) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    // Keeps the byte count in the call below from overflowing.
    if (count > INT64_MAX / recordSize) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    int64_t got = ntfs_read_attr(na, pos, count * recordSize, buffer, partitionOffset);
    if (got <= 0) return got;
    // A partial record at the end is dropped: 2500 bytes of 1024-byte records count as 2.
    int64_t records = got / recordSize;
    ntfs_fixup_records_after_read(static_cast<uint8_t*>(buffer), records, recordSize);
    return records;
}
