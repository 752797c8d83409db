/*
 * Turns a FAT boot sector's fields into byte offsets, finds the cluster runs that hold a file, and
 * copies those runs to a sink. The geometry comes first, since the FAT lookups, the run building
 * and the copy take their offsets and limits from it. Run building either follows the links in the
 * first FAT or, for a deleted file, assumes one unbroken run. Incomplete chains and unreadable
 * data are reported through flags, and what was found is still returned.
 */
#include "recovery/FatFileData.h"

#include <algorithm>
#include <cstring>

#include "recovery/ByteOrder.h"
#include "recovery/RecoveryEngine.h"

namespace {

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Adding the remainder test, not b - 1, keeps a size near the 64-bit maximum from wrapping to a
// small count.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// Free and reserved entries (0 and 1), the bad-cluster mark and the end marks all stop a chain, as
// none of them names a next cluster.
bool IsEndOrFree(uint32_t entry, bool fat16) {
    if (entry < 2) return true;
    return fat16 ? entry >= 0xFFF7 : entry >= 0x0FFFFFF7;
}

// The part of the first FAT around the entries being followed, read 409,600 bytes at a time so
// a long chain costs one read per window, not one per cluster.
class FatWindow {
public:
    FatWindow(RawDeviceReader& device, const FatGeometry& geometry) : device_(device), geometry_(geometry) {}
    bool Entry(uint64_t cluster, uint32_t* entry) {
        const uint64_t width = geometry_.fat16 ? 2 : 4;
        const uint64_t at = cluster * width;
        if (at + width > geometry_.fatBytes) return false;
        if (at < start_ || at + width > start_ + bytes_.size()) {
            // Windows start at multiples of the buffer size, so no entry straddles two. FAT32
            // cluster 150,000 lies at byte 600,000, which loads the window starting at 409,600.
            start_ = at - at % kBlockBufferSize;
            const auto length = static_cast<uint32_t>(std::min<uint64_t>(kBlockBufferSize, geometry_.fatBytes - start_));
            bytes_.assign(length, 0);
            const uint32_t got = device_.Read(geometry_.fatOffset + start_, length, bytes_.data());
            // Keeping only the bytes read makes a later lookup past a short read try the device
            // again, not take filler zeros for a free entry.
            bytes_.resize(got);
            if (at + width > start_ + got) return false;
        }
        const uint8_t* p = bytes_.data() + (at - start_);
        *entry = geometry_.fat16 ? le::U16(p) : (le::U32(p) & 0x0FFFFFFF);
        return true;
    }

private:
    RawDeviceReader& device_;
    const FatGeometry& geometry_;
    uint64_t start_ = 0;
    std::vector<uint8_t> bytes_;
};

// Clusters 5, 6, 7, 10 become the runs {5, 3} and {10, 1}.
void AppendCluster(std::vector<FatRun>* runs, uint64_t cluster) {
    if (!runs->empty() && runs->back().cluster + runs->back().count == cluster) ++runs->back().count;
    else runs->push_back({cluster, 1});
}

}  // namespace

// The checks come before the first write to *out, so a rejected boot sector leaves it untouched.
bool MakeFatGeometry(const FatBootFields& boot, bool fat16, uint64_t volumeStart, FatGeometry* out) {
    const uint64_t bps = boot.bytesPerSector, spc = boot.sectorsPerCluster;
    const uint64_t sectorsPerFat = fat16 ? boot.sectorsPerFat16 : boot.sectorsPerFat32;
    if (bps < 512 || bps > 4096 || !IsPowerOfTwo(bps) || spc > 128 || !IsPowerOfTwo(spc)) return false;
    if (boot.reservedSectors == 0 || boot.numberOfFats == 0 || boot.numberOfFats > 4 || sectorsPerFat == 0) return false;
    *out = FatGeometry{};
    out->fat16 = fat16;
    out->bytesPerSector = static_cast<uint32_t>(bps);
    out->clusterBytes = bps * spc;
    out->fatOffset = volumeStart + boot.reservedSectors * bps;
    out->fatBytes = sectorsPerFat * bps;
    const uint64_t rootSectors = fat16 ? uint64_t{boot.rootEntries} * 32 / bps : 0;
    const uint64_t dataSector = boot.reservedSectors + boot.numberOfFats * sectorsPerFat + rootSectors;
    out->dataOffset = volumeStart + dataSector * bps;
    const uint64_t totalSectors = boot.totalSectors16 ? boot.totalSectors16 : boot.totalSectors;
    // One past the last valid cluster number, as numbering starts at 2: 800 data sectors at 8 a
    // cluster give 100 clusters, 2 to 101, and a limit of 102.
    if (totalSectors > dataSector) out->clusterLimit = (totalSectors - dataSector) / spc + 2;
    // A FAT can hold no more entries than its size gives.
    const uint64_t entries = out->fatBytes / (fat16 ? 2 : 4);
    if (out->clusterLimit == 0 || out->clusterLimit > entries) out->clusterLimit = entries;
    return true;
}

bool ReadFatEntry(RawDeviceReader& device, const FatGeometry& geometry, uint64_t cluster, uint32_t* entry) {
    return FatWindow(device, geometry).Entry(cluster, entry);
}

std::vector<FatRun> FatFileRuns(RawDeviceReader& device, const FatGeometry& geometry, uint64_t firstCluster,
                                uint64_t size, bool deleted, bool* complete) {
    std::vector<FatRun> runs;
    *complete = false;
    const uint64_t needed = CeilDiv(size, geometry.clusterBytes);
    if (needed == 0) {
        *complete = true;
        return runs;
    }
    if (firstCluster < 2 || firstCluster >= geometry.clusterLimit) return runs;
    if (deleted) {
        // Deleting a file frees its chain, so the clusters are taken as consecutive from the
        // first, cut off at the volume's limit.
        const uint64_t count = std::min(needed, geometry.clusterLimit - firstCluster);
        runs.push_back({firstCluster, count});
        *complete = count == needed;
        return runs;
    }
    // The chain is followed for no more links than the size needs, which also ends any loop.
    FatWindow window(device, geometry);
    uint64_t cluster = firstCluster;
    for (uint64_t taken = 0; taken < needed; ++taken) {
        AppendCluster(&runs, cluster);
        // The last needed cluster's own link is not read, so a damaged end mark does not make the
        // file incomplete.
        if (taken + 1 == needed) break;
        uint32_t next = 0;
        if (!window.Entry(cluster, &next) || IsEndOrFree(next, geometry.fat16) ||
            next >= geometry.clusterLimit)
            return runs;
        cluster = next;
    }
    *complete = true;
    return runs;
}

FatCopyResult CopyFatRuns(RawDeviceReader& device, const FatGeometry& geometry, const std::vector<FatRun>& runs,
                          uint64_t size, const FatDataSink& sink) {
    FatCopyResult result;
    std::vector<uint8_t> buffer(kBlockBufferSize);
    for (const FatRun& run : runs) {
        const uint64_t start = geometry.dataOffset + (run.cluster - 2) * geometry.clusterBytes;
        // The last run is trimmed to the file's size: 10,000 bytes in three 4,096-byte clusters
        // copy 10,000, not 12,288.
        const uint64_t runBytes = std::min(run.count * geometry.clusterBytes, size - result.bytes);
        for (uint64_t done = 0; done < runBytes;) {
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(runBytes - done, kBlockBufferSize));
            // Clearing first makes the unread tail of a short read zeros, not bytes left from the
            // previous piece.
            std::memset(buffer.data(), 0, piece);
            if (device.Read(start + done, piece, buffer.data()) != piece) result.damaged = true;
            if (!sink(buffer.data(), piece)) {
                result.stopped = true;
                return result;
            }
            done += piece;
            result.bytes += piece;
        }
        if (result.bytes >= size) break;
    }
    return result;
}
