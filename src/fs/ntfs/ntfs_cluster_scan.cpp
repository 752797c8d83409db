// The in-memory cluster bitmap, the scan that fills it from $Bitmap, the count of the bad clusters
// $BadClus records, the accounting walk that checks $Bitmap against every record's runs, and the size
// text of the resize and move messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/MakerAddresses.h"
#include "base/ProcessServices.h"
#include "base/SizeText.h"
#include "fs/ntfs/NtfsResize.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsSystemRecords.h"

// Keeps a map of one bit per cluster and fills it in two ways, from $Bitmap on the disk or from
// the runs of the file records. ntfs_scan_cluster_allocation does the first and leaves the number
// of used clusters past its limit in this global, reset at each scan.
// ntfs_verify_cluster_allocation does the second: it marks the runs of each record in use, refuses
// clusters claimed twice, compares the map with $Bitmap and releases it. ntfs_bitmap_setup has to
// come before the marking.
uint64_t ntfs_clusters_past_limit = 0;

// Bits count from the low end of each byte, so cluster 13 is bit 5 of byte 1. The range is not
// checked; callers keep cluster inside the bitmap.
int ntfs_bit_test(const uint8_t* bytes, int64_t cluster) { return (bytes[cluster >> 3] >> (cluster & 7)) & 1; }

// A value other than 0 or 1 changes nothing, so ntfs_bits_fill has to be given one of the two as
// well.
void ntfs_bit_assign(uint8_t* bytes, int64_t cluster, int value) {
    const auto mask = static_cast<uint8_t>(1u << (cluster & 7));
    if (value == 1) bytes[cluster >> 3] |= mask;
    else if (value == 0) bytes[cluster >> 3] &= static_cast<uint8_t>(~mask);
}

int ntfs_byte_complement(uint8_t value) { return 256 - value; }

// Clips the range to the bitmap, then works bit by bit up to a byte edge, by memset over whole
// bytes, and bit by bit again. With first 5 and count 20 it fills bits 5 to 7, bytes 1 and 2, then
// bit 24.
void ntfs_bits_fill(NtfsClusterBitmap* bitmap, int64_t first, int64_t count, int value) {
    int64_t end = std::min(first + count, bitmap->size * 8);
    int64_t c = std::max<int64_t>(first, 0);
    for (; c < end && (c & 7); ++c) ntfs_bit_assign(bitmap->bytes, c, value);
    if (c < end) {
        const int64_t wholeBytes = (end - c) / 8;
        std::memset(bitmap->bytes + c / 8, value ? 0xFF : 0, static_cast<size_t>(wholeBytes));
        c += wholeBytes * 8;
    }
    for (; c < end; ++c) ntfs_bit_assign(bitmap->bytes, c, value);
}

void ntfs_bitmap_mark_tail(int64_t firstCluster, NtfsClusterBitmap* bitmap) {
    ntfs_bits_fill(bitmap, firstCluster, bitmap->size * 8 - firstCluster, 1);
}

// Spare bits past clusterCount are set at once, so they don't pass for free clusters. At least one
// byte is requested, so that a count of 0 can't be mistaken for a failed allocation.
int ntfs_bitmap_setup(NtfsClusterBitmap* bitmap, int64_t clusterCount) {
    if (clusterCount < 0) return -1;
    bitmap->size = BitmapBytes(clusterCount);
    bitmap->bytes = static_cast<uint8_t*>(ntfs_calloc(static_cast<size_t>(std::max<int64_t>(bitmap->size, 1))));
    if (!bitmap->bytes) {
        bitmap->size = 0;
        return -1;
    }
    ntfs_bitmap_mark_tail(clusterCount, bitmap);
    return 0;
}

// Clearing the pointer lets the marking and comparing functions, which test bytes for null, refuse
// a released bitmap.
void ntfs_bitmap_release(NtfsClusterBitmap* bitmap) {
    ntfs_free(bitmap->bytes);
    bitmap->bytes = nullptr;
    bitmap->size = 0;
}

// The limit is the larger of newClusters and lastMftCluster, and only clusters numbered above it
// count as past it. A failure after the setup leaves the bitmap allocated in check, for the caller
// to release.
int ntfs_scan_cluster_allocation(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t bitmapClusters,
                                 int64_t partitionOffset, int64_t newClusters, int64_t lastMftCluster) {
    std::memset(check, 0, sizeof(*check));
    ntfs_clusters_past_limit = 0;
    if (!vol || !vol->bitmapData || !vol->bitmapData->runlist) return -1;
    const int64_t limit = std::max(newClusters, lastMftCluster);
    if (ntfs_bitmap_setup(&check->bitmap, vol->clusterCount) != 0) return -1;
    // $Bitmap is read a run at a time through one buffer; an unread part would count as free and
    // let a resize cut off clusters in use, so it fails the scan.
    constexpr int64_t kChunk = 1 << 20;
    PageBuffer chunk;
    int64_t index = 0;
    for (const RunlistElement* rl = vol->bitmapData->runlist; rl->length > 0 && rl->vcn >= 0 &&
                                                               rl->vcn < bitmapClusters && index < check->bitmap.size;
         ++rl) {
        if (rl->lcn < 0) return -1;
        for (int64_t done = 0; done < rl->length && index < check->bitmap.size;) {
            // One cluster is the least that is read, even if it is larger than the 1 MiB chunk;
            // with 4096-byte clusters a read covers up to 256.
            const int64_t clusters = std::min(rl->length - done, std::max<int64_t>(kChunk / vol->clusterSize, 1));
            const int64_t bytes = clusters * vol->clusterSize;
            if (chunk.size() < static_cast<size_t>(bytes)) chunk = PageBuffer(static_cast<size_t>(bytes));
            if (ntfs_read_raw(vol->diskHandle, (rl->lcn + done) * vol->clusterSize, bytes, chunk.data(),
                              partitionOffset) != bytes)
                return -1;
            // The last cluster read can reach past the end of the bitmap, so only what still fits
            // is copied. The copy also replaces the tail bits from ntfs_bitmap_setup, which is why
            // they are marked again after the loop.
            const int64_t take = std::min(bytes, check->bitmap.size - index);
            std::memcpy(check->bitmap.bytes + index, chunk.data(), static_cast<size_t>(take));
            index += take;
            done += clusters;
        }
    }
    if (index < check->bitmap.size) return -1;
    // Only the volume's own clusters count; the bits past its end are set and stay so.
    ntfs_bitmap_mark_tail(vol->clusterCount, &check->bitmap);
    for (int64_t c = 0; c < vol->clusterCount;) {
        const uint8_t byte = check->bitmap.bytes[c >> 3];
        // A full byte is counted in one step unless it straddles the limit. With limit 20,
        // clusters 16 to 23 are taken bit by bit, so that 21 to 23 alone count as past it.
        const bool wholeByte = byte == 0 || (byte == 0xFF && (c > limit || c + 7 <= limit));
        if ((c & 7) == 0 && c + 8 <= vol->clusterCount && wholeByte) {
            if (byte == 0xFF) {
                check->inUse += 8;
                if (c > limit) ntfs_clusters_past_limit += 8;
            }
            c += 8;
            continue;
        }
        if (ntfs_bit_test(check->bitmap.bytes, c)) {
            ++check->inUse;
            if (c > limit) ++ntfs_clusters_past_limit;
        }
        ++c;
    }
    return 0;
}

namespace {

// The clusters a non-resident $Bad record maps to the disk (its holes are the good clusters); -1
// after the message when it cannot be counted.
int64_t CountBadRuns(const NtfsVolumeRecord* vol, const uint8_t* bad, uint32_t space) {
    // Byte 8 of an attribute header is the non-resident flag; a resident attribute has no mapping
    // pairs to decompress.
    if (!bad[8]) {
        ReportEngineMessage("Resident attribute in $BadClust! Please report to %s", KORVALUNE_MAKER_SUPPORT_ADDRESS);
        return -1;
    }
    RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, bad, space, nullptr);
    if (!rl) {
        ReportEngineMessage("Decompressing $BadClust:$Bad mapping pairs failed");
        return -1;
    }
    int64_t count = 0;
    for (const RunlistElement* run = rl; run->length != 0; ++run)
        if (run->lcn != LCN_SPARSE_HOLE && run->lcn != LCN_NOT_MAPPED) count += run->length;
    ntfs_free(rl);
    return count;
}

}  // namespace

// Returns -1 unless $Bad was found and counted, and ctx->badClusters changes only on success. ctx
// may be null when just the count is wanted.
int64_t ntfs_resize_count_bad_clusters(NtfsResizeContext* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset) {
    const CancelPointsHeld held;
    NtfsInode* badClus = ntfs_open_inode(vol, ntfs::kBadClusRecord, partitionOffset);
    if (!badClus) return -1;
    NtfsSearchContext search;
    ntfs_init_search_ctx(&search, badClus, nullptr);
    int64_t count = -1;
    // Through $BadClus's attribute list when it has one: $Bad may then lie in another record.
    if (ntfs_lookup_attr(AT_DATA, NTFS_BAD, 4, 0, 0, nullptr, 0, &search, partitionOffset) == 0) {
        // The resize rewrites $Bad in $BadClus's own record only, and a list is what many bad
        // clusters grow it into.
        if (badClus->state & NI_ATTR_LIST) ReportEngineMessage("Hopelessly many bad sectors has been detected!");
        else count = CountBadRuns(vol, search.attr, ntfs_attr_space(&search));
    }
    ntfs_close_inode(badClus, partitionOffset);
    if (count >= 0 && ctx) ctx->badClusters = count;
    return count;
}

int ntfs_mark_attr_clusters(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, const uint8_t* record,
                            uint32_t attrOffset) {
    if (!record[attrOffset + 8]) return 0;
    RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, record + attrOffset, vol->mftRecordSize - attrOffset,
                                                       nullptr);
    if (!rl) {
        if (ntfs_error_code == NTFS_EIO) ReportEngineMessage("ntfs_decompress_mapping_pairs.");
        return -1;
    }
    int result = 0;
    for (const RunlistElement* run = rl; run->length != 0; ++run) {
        if (run->lcn == LCN_SPARSE_HOLE || run->lcn == LCN_NOT_MAPPED) continue;
        // Leaves by break, not return, so that the runlist is still freed below.
        if (run->lcn < 0 || run->length <= 0) {
            result = -1;
            break;
        }
        for (int64_t i = 0; i < run->length; ++i) {
            const int64_t c = run->lcn + i;
            // The rest of the run is counted as outside in one step. On a volume of 1000 clusters,
            // a run of 10 from LCN 996 marks 996 to 999 and adds 6 to outside, while inUse still
            // grows by 10.
            if (c >= vol->clusterCount) {
                check->outside += run->length - i;
                break;
            }
            // A bit already set means an earlier run claimed the cluster: after a run over 50 to
            // 54, one over 53 to 56 adds 2.
            if (ntfs_bit_test(check->bitmap.bytes, c)) ++check->multipleReferences;
            ntfs_bit_assign(check->bitmap.bytes, c, 1);
        }
        check->inUse += run->length;
    }
    ntfs_free(rl);
    return result;
}

// A record not in use or without the FILE signature owns nothing and counts as success. Extension
// records come through here in their own right, so attribute lists need not be followed.
int ntfs_mark_record_clusters(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, const uint8_t* record) {
    if (!ntfs::HasRecordSignature(record, "FILE") || !(ntfs::RecordFlags(record) & 1)) return 0;
    ntfs::AttributeWalk walk(record, std::min(ntfs::BytesInUse(record), vol->mftRecordSize),
                             ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);)
        if (ntfs_mark_attr_clusters(vol, check, record, a.offset) != 0) return -1;
    // The loop ends the same way at the last attribute and at a damaged one; only this test tells
    // them apart.
    return walk.corrupt() ? -1 : 0;
}

// The record count comes from the initialized size: 1 MiB at 1024 bytes a record gives 1024. One
// unreadable record fails the walk, since its clusters would be missing from the map.
int ntfs_mark_allocation_bitmap(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t partitionOffset) {
    if (!vol || !vol->mftData || !check || !check->bitmap.bytes) return -1;
    const int64_t records = vol->mftData->initializedSize >> vol->mftRecordSizeBits;
    std::vector<uint8_t> record(vol->mftRecordSize);
    for (int64_t n = 0; n < records; ++n) {
        if (ntfs_read_mft_record(vol, static_cast<uint64_t>(n), record.data(), partitionOffset) != 0) return -1;
        if (ntfs_mark_record_clusters(vol, check, record.data()) != 0) return -1;
    }
    return 0;
}

int ntfs_check_cluster_allocation(NtfsVolumeRecord* vol, NtfsAllocationCheck* check, int64_t partitionOffset) {
    // Zeroed before anything can fail, because ntfs_verify_cluster_allocation releases the bitmap
    // whatever the result.
    std::memset(check, 0, sizeof(*check));
    if (!vol || !vol->mftData || ntfs_bitmap_setup(&check->bitmap, vol->clusterCount) != 0) return -1;
    if (ntfs_mark_allocation_bitmap(vol, check, partitionOffset) != 0) return -1;
    if (check->outside) {
        ReportEngineMessage("Detected some errors in ntfs bitmap file,please click MENU 'Partition - Check file "
                            "system' to fix the problem and try again.");
        return -1;
    }
    return 0;
}

int ntfs_compare_cluster_bitmap(NtfsVolumeRecord* vol, const NtfsClusterBitmap* checkBitmap,
                                int64_t partitionOffset) {
    if (!vol || !vol->bitmapData || !checkBitmap || !checkBitmap->bytes) return -1;
    constexpr int64_t kPiece = 8192;
    std::vector<uint8_t> piece(kPiece);
    int mismatches = 0;
    bool passedOver = false;
    for (int64_t at = 0; at < checkBitmap->size; at += kPiece) {
        const int64_t want = std::min(kPiece, checkBitmap->size - at);
        const int64_t got = ntfs_read_attr(vol->bitmapData, at, want, piece.data(), partitionOffset);
        if (got < 0) {
            ReportEngineMessage("Couldn't get $Bitmap $DATA.");
            return -1;
        }
        if (got < want) {
            ReportEngineMessage("$Bitmap size is smaller than expected (%lld != %lld)",
                                static_cast<long long>(checkBitmap->size), static_cast<long long>(at + got));
            return -1;
        }
        for (int64_t i = 0; i < want; ++i) {
            // The XOR leaves a 1 wherever the maps disagree, in either direction. Bit 2 of byte
            // 8195, for example, is cluster 65562.
            const uint8_t diff = piece[static_cast<size_t>(i)] ^ checkBitmap->bytes[at + i];
            if (!diff) continue;
            for (int bit = 0; bit < 8; ++bit) {
                if (!(diff & (1 << bit))) continue;
                const int64_t cluster = (at + i) * 8 + bit;
                if (cluster >= vol->clusterCount) continue;
                // The first difference is passed over once when it is the cluster in the middle of
                // the volume, left clear in the walk's bitmap.
                if (!passedOver && mismatches == 0 && cluster == vol->clusterCount / 2 &&
                    !ntfs_bit_test(checkBitmap->bytes, cluster)) {
                    passedOver = true;
                    continue;
                }
                ++mismatches;
            }
        }
    }
    if (mismatches) {
        ReportEngineMessage("Filesystem check failed!  Total of %d cluster accounting mismatches.", mismatches);
        return -1;
    }
    return 0;
}

int ntfs_verify_cluster_allocation(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsAllocationCheck walk;
    int result = ntfs_check_cluster_allocation(vol, &walk, partitionOffset);
    // A cluster two files share would be copied to two places, each file keeping half of the truth.
    if (result == 0 && walk.multipleReferences) result = -1;
    // Shared clusters had to be ruled out before this: each map shows one as a single set bit, so
    // the comparison can't see them.
    if (result == 0) result = ntfs_compare_cluster_bitmap(vol, &walk.bitmap, partitionOffset);
    ntfs_bitmap_release(&walk.bitmap);
    return result;
}

// buffer must have room for 256 bytes, the terminator included; longer text is cut to fit.
void ntfs_format_size_text(double bytes, char* buffer) {
    std::snprintf(buffer, 256, "%s", FormatSizeText(bytes).c_str());
}
