// Reads of compressed non-resident attributes: each compression unit is either stored whole, or holds
// LZNT1 data followed by a hole, or is a hole as a whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

namespace {

// Serves reads of compressed attributes one compression unit at a time. ntfs_read_compressed_attr
// clips the request, then looks up the run at the start of each unit and takes one of three paths:
// zeros for a hole, a plain read for a unit stored whole, or ReadStored followed by
// ntfs_decompress_unit. ntfs_is_compressed_unit decides between the last two from the runlist
// alone. A failure after some bytes were delivered gives the short count instead of -1.
constexpr uint32_t kSubBlock = 4096;

int Overflow() {
    ReportEngineMessage("Failed. Returning -_EOVERFLOW.\n");
    ntfs_error_code = NTFS_EOVERFLOW;
    return -1;
}

// Reads the stored bytes of an attribute as if it were uncompressed, holes as zeros, all of
// [pos, pos + count) or less when a read fails. The attribute's bit and sizes come back as they were.
int64_t ReadStored(NtfsAttr* na, int64_t pos, int64_t count, uint8_t* out, int64_t partitionOffset) {
    uint32_t state = na->state;
    int64_t dataSize = na->dataSize, initializedSize = na->initializedSize;
    // The request covers a whole unit, which for the last one may reach past the data size, so
    // both sizes are widened to the allocation while the read runs.
    na->state &= ~NA_COMPRESSED;
    na->dataSize = na->initializedSize = na->allocatedSize;
    int64_t done = 0;
    while (done < count) {
        int64_t got = ntfs_read_attr(na, pos + done, count - done, out + done, partitionOffset);
        if (got <= 0) {
            // With nothing read yet an error stays -1 and an end stays 0; later on the short count
            // is returned, so callers have to check it.
            if (done == 0) done = got < 0 ? -1 : 0;
            break;
        }
        done += got;
    }
    na->state = state;
    na->dataSize = dataSize;
    na->initializedSize = initializedSize;
    return done;
}

}  // namespace

// Expands sub-blocks of 4096 output bytes each. A zero header ends the data early and leaves the
// rest of out untouched, which is why the caller zeroes it first.
int ntfs_decompress_unit(uint8_t* out, uint32_t outSize, const uint8_t* data, uint32_t dataSize) {
    uint32_t dp = 0, op = 0;
    while (dp + 2 <= dataSize && op < outSize) {
        uint16_t header = le::U16(data + dp);
        if (header == 0) break;
        uint32_t subOutStart = op, subOutEnd = op + kSubBlock;
        // The low 12 bits hold the sub-block's size less 3, header included: 0xB005 gives 5 + 3 =
        // 8 bytes, two of header and six of data.
        uint32_t subEnd = dp + (header & 0xFFF) + 3;
        if (subOutEnd > outSize || subEnd > dataSize) return Overflow();
        if (!(header & 0x8000)) {
            if (subEnd - dp - 2 != kSubBlock) return Overflow();
            std::memcpy(out + op, data + dp + 2, kSubBlock);
            op = subOutEnd;
            dp = subEnd;
            continue;
        }
        uint32_t p = dp + 2;
        while (p < subEnd && op < subOutEnd) {
            uint8_t tag = data[p++];
            for (int bit = 0; bit < 8 && p < subEnd && op < subOutEnd; ++bit) {
                // Tag bits are used from the lowest up, a clear one for a literal byte and a set
                // one for a two-byte token: 0x04 means two literals, a token, then five literals.
                if (!(tag >> bit & 1)) {
                    out[op++] = data[p++];
                    continue;
                }
                // Without a byte already written to this sub-block there is nothing to copy from,
                // and i below would wrap.
                if (p + 2 > subEnd || op == subOutStart) return Overflow();
                uint16_t token = le::U16(data + p);
                p += 2;
                uint32_t i = op - subOutStart - 1;
                int l = 0;
                // The split between distance and length moves with the output position. With 100
                // bytes written i goes 99, 49, 24, 12, so l is 3 and the token has 7 bits of
                // distance and 9 of length.
                while (i >= 16) {
                    i >>= 1;
                    ++l;
                }
                uint32_t distance = (token >> (12 - l)) + 1u;
                uint32_t length = (token & (0xFFFu >> l)) + 3u;
                if (distance > op - subOutStart || op + length > subOutEnd) return Overflow();
                // Source and target may overlap, so the copy has to go byte by byte: distance 1
                // with length 5 repeats the last byte five times.
                for (uint32_t k = 0; k < length; ++k, ++op) out[op] = out[op - distance];
            }
        }
        if (op < subOutEnd) std::memset(out + op, 0, subOutEnd - op);
        op = subOutEnd;
        dp = subEnd;
    }
    return 0;
}

int ntfs_is_compressed_unit(NtfsAttr* na, RunlistElement* run, int64_t unitVcn, int64_t clusters,
                            int64_t partitionOffset) {
    // n is what the unit still needs after this run: 16 clusters from VCN 32, in a run of 8 that
    // starts at VCN 30, leave 16 - (8 - 2) = 10.
    int64_t n = clusters - (run->length - (unitVcn - run->vcn));
    // n falls with every step, so the walk ends.
    while (n > 0) {
        RunlistElement* next = run + 1;
        if (next->lcn < LCN_SPARSE_HOLE || next->length == 0) {
            int64_t vcn = next->vcn;
            RunlistElement* found = ntfs_find_run_for_vcn(na, vcn, partitionOffset);
            if (!found || found->lcn < LCN_SPARSE_HOLE || found->length == 0) return 1;
            if (found->vcn < vcn) {
                run = found;
                n -= found->length - (vcn - found->vcn);
                continue;
            }
            next = found;
        }
        // A hole before the unit's clusters are used up marks it as compressed; stored clusters up
        // to its end mark it as stored whole.
        if (next->lcn == LCN_SPARSE_HOLE) return 1;
        if (next->length >= n) return 0;
        n -= next->length;
        run = next;
    }
    return 0;
}

int64_t ntfs_read_compressed_attr(NtfsAttr* na, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset) {
    if (!na || !(na->state & NA_COMPRESSED) || !na->inode || !na->inode->volume || !buffer || pos < 0 || count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (na->state & NA_ENCRYPTED) {
        ntfs_error_code = NTFS_EPERM;
        return -1;
    }
    if (count == 0 || pos >= na->dataSize) return 0;
    count = std::min(count, na->dataSize - pos);
    if (!(na->state & NA_NON_RESIDENT)) return ntfs_read_attr(na, pos, count, buffer, partitionOffset);
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t tail = ntfs_zero_past_initialized(na, pos, &count, out);
    if (tail > 0 && count == 0) return tail;
    const NtfsVolumeRecord* vol = na->inode->volume;
    int64_t unit = na->compressionBlockSize;
    int64_t cluster = vol->clusterSize;
    // NTFS writes 16-cluster units on clusters of 4 KiB at most; anything above 1 MiB is damage.
    if (unit <= 0 || unit < cluster || unit > (1 << 20) || na->compressionBlockClusters == 0) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    std::vector<uint8_t> stored, plain;
    try {
        stored.resize(static_cast<size_t>(unit));
        plain.resize(static_cast<size_t>(unit));
    } catch (...) {
        ntfs_error_code = NTFS_ENOMEM;
        return -1;
    }
    // The masks rely on a power of two. With 64 KiB units and 4 KiB clusters, pos 70000 gives vcn
    // 16 and offset 4464.
    int64_t vcn = (pos & ~(unit - 1)) / cluster;
    int64_t offset = pos & (unit - 1);
    int64_t copied = 0;
    while (copied < count) {
        int64_t take = std::min(count - copied, unit - offset);
        RunlistElement* run = ntfs_find_run_for_vcn(na, vcn, partitionOffset);
        if (!run || run->lcn < LCN_SPARSE_HOLE) {
            ntfs_error_code = NTFS_EIO;
            return copied ? copied : -1;
        }
        if (run->lcn == LCN_SPARSE_HOLE) {
            std::memset(out + copied, 0, static_cast<size_t>(take));
        } else if (ntfs_is_compressed_unit(na, run, vcn, na->compressionBlockClusters, partitionOffset)) {
            int64_t got = ReadStored(na, vcn * cluster, unit, stored.data(), partitionOffset);
            if (got <= 0) return copied ? copied : -1;
            // The buffer is reused, so bytes of the preceding unit would show wherever the data
            // ends early.
            std::fill(plain.begin(), plain.end(), 0);
            if (ntfs_decompress_unit(plain.data(), static_cast<uint32_t>(unit), stored.data(),
                                     static_cast<uint32_t>(got)) != 0)
                return copied ? copied : -1;
            std::memcpy(out + copied, plain.data() + offset, static_cast<size_t>(take));
        } else {
            int64_t got = ReadStored(na, vcn * cluster + offset, take, out + copied, partitionOffset);
            if (got != take) return copied ? copied + std::max<int64_t>(got, 0) : (got > 0 ? got : -1);
        }
        copied += take;
        vcn += na->compressionBlockClusters;
        offset = 0;
    }
    return copied + tail;
}
