#include "recovery/fat/FatFileData.h"

#include <algorithm>
#include <cstring>

#include "util/BitMath.h"
#include "recovery/InKernelCopy.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/ReadAhead.h"

namespace {

bool IsEndOrFree(uint32_t entry, bool fat16) {
    if (entry < 2) return true;
    return fat16 ? entry >= 0xFFF7 : entry >= 0x0FFFFFF7;
}

// The clusters of the data area that lie on the device.
uint64_t ClustersOnDevice(const RawDeviceReader& device, const FatGeometry& geometry) {
    const uint64_t length = device.Length();
    return length > geometry.dataStart ? (length - geometry.dataStart) / geometry.clusterBytes : 0;
}

void AppendCluster(std::vector<FatRun>* runs, uint64_t cluster) {
    if (!runs->empty() && runs->back().cluster + runs->back().count == cluster) ++runs->back().count;
    else runs->push_back({cluster, 1});
}

}  // namespace

bool MakeFatGeometry(const FatBootFields& boot, bool fat16, uint64_t volumeStart, FatGeometry* out) {
    // Sizes no FAT volume has are refused here, before they size any read.
    if (boot.bytesPerSector < 512 || boot.bytesPerSector > 4096 || !IsPowerOfTwo(boot.bytesPerSector) ||
        boot.sectorsPerCluster > 128 || !IsPowerOfTwo(boot.sectorsPerCluster) || boot.numberOfFats > 4) {
        *out = FatGeometry{};
        return false;
    }
    *out = fat16 ? Fat16Geometry(boot, volumeStart) : Fat32Geometry(boot, volumeStart);
    return out->valid;
}

bool FatFileStarts::Contains(uint64_t cluster) {
    if (!gathered_) Gather();
    return std::binary_search(starts_.begin(), starts_.end(), cluster);
}

void FatFileStarts::Gather() {
    gathered_ = true;
    if (rootCluster_ >= 2) starts_.push_back(rootCluster_);
    if (root_) {
        WalkResultTree(root_, [this](const FatNode* node) {
            // A folder whose cluster does not begin with "." and ".." may be a misread entry.
            const bool listed = node->kind == kNodeFile || (node->kind == kNodeFolder && !node->invalidFolder);
            if (listed && !node->deleted && node->firstCluster >= 2) starts_.push_back(node->firstCluster);
            return true;
        });
    }
    std::sort(starts_.begin(), starts_.end());
}

std::vector<FatRun> FatFileRuns(FatReader& fat, uint64_t firstCluster, uint64_t size, bool deleted, bool* complete,
                                FatFileStarts* starts, bool* guessedWhole, bool* staleLink) {
    const FatGeometry& geometry = fat.geometry();
    std::vector<FatRun> runs;
    *complete = false;
    if (guessedWhole) *guessedWhole = false;
    if (staleLink) *staleLink = false;
    const uint64_t needed = DivRoundUp(size, geometry.clusterBytes);
    if (needed == 0) {
        *complete = true;
        return runs;
    }
    if (firstCluster < 2 || firstCluster >= geometry.clusterLimit) return runs;
    if (deleted) {
        const uint64_t count = std::min(needed, geometry.clusterLimit - firstCluster);
        runs.push_back({firstCluster, count});
        *complete = count == needed;
        return runs;
    }
    // The chain is followed for no more links than the size needs and the device holds clusters
    // (a chain holds each cluster once), which also ends any loop, however large the size claimed.
    fat.ForgetShortReads();
    const uint64_t links = std::min(needed, ClustersOnDevice(fat.device(), geometry));
    uint64_t cluster = firstCluster;
    bool guessed = false;
    FatFurtherLinks further;
    if (starts) further.startsAt = [starts](uint64_t at) { return starts->Contains(at); };
    for (uint64_t taken = 0; taken < links; ++taken) {
        AppendCluster(&runs, cluster);
        if (taken + 1 == needed) {
            *complete = !guessed;
            if (guessedWhole) *guessedWhole = guessed;
            return runs;
        }
        uint32_t next = 0;
        FatLinkSource source;
        if (!fat.Link(cluster, &next, further, &source)) return runs;
        // A copy that disagrees with the kept FAT elsewhere may link this cluster as an older file
        // had it, and so may one leading into a cluster the kept FAT gave up among the links its
        // sector still holds: the bytes are read, but the file is not counted whole.
        if (staleLink && !*staleLink && source.copy > 0 && geometry.IsDataCluster(next) &&
            (fat.Stale(source.copy) || fat.FreeAmongKeptLinks(next)))
            *staleLink = true;
        // A cluster of a live file is never free: a free entry in every copy is a lost link (a FAT
        // sector zeroed in each), and the file most likely goes on in the next cluster, as most
        // files lie, and through the FAT again from there; but not into a cluster where another
        // file or folder begins. Either way the bytes are a guess, and the file is not complete.
        if (next == 0) {
            next = static_cast<uint32_t>(cluster + 1);
            guessed = true;
            if (starts && starts->Contains(next)) return runs;
        }
        if (IsEndOrFree(next, geometry.entryBytes == 2) || next >= geometry.clusterLimit) return runs;
        cluster = next;
    }
    return runs;
}

namespace {

// Pieces of at most a block each, run after run, read several ahead while the sink writes.
FatCopyResult CopyFatRunsAhead(RawDeviceReader& device, const FatGeometry& geometry, const std::vector<FatRun>& runs,
                               uint64_t size, const ByteSink& sink, ReadAheadRing* ring) {
    struct Piece {
        uint64_t offset;
        uint32_t length;
    };
    FatCopyResult result;
    size_t run = 0;
    uint64_t done = 0, listed = 0;  // bytes of the current run, of the file
    const auto next = [&](Piece* piece) {
        while (run < runs.size() && listed < size) {
            const uint64_t start = geometry.dataStart + (runs[run].cluster - 2) * geometry.clusterBytes;
            const uint64_t runBytes = std::min(runs[run].count * geometry.clusterBytes, size - (listed - done));
            if (done < runBytes) {
                *piece = {start + done, static_cast<uint32_t>(std::min<uint64_t>(runBytes - done, kBlockBufferSize))};
                done += piece->length;
                listed += piece->length;
                return true;
            }
            ++run;
            done = 0;
        }
        return false;
    };
    const auto parallel = [&device](const Piece& piece) { return device.IsAligned(piece.offset, piece.length); };
    const auto read = [&device](const Piece& piece, uint8_t* out) {
        const uint32_t got = device.Read(piece.offset, piece.length, out);
        if (got < piece.length) std::memset(out + got, 0, piece.length - got);
        return got == piece.length;
    };
    const auto take = [&](const Piece& piece, const uint8_t* bytes, bool whole) {
        if (!whole) result.damaged = true;
        if (!sink(bytes, piece.length)) {
            result.stopped = true;
            return false;
        }
        result.bytes += piece.length;
        return true;
    };
    if (ring) {
        CopyAhead<Piece>(*ring, next, parallel, read, take);
    } else {
        ReadAheadRing own(kBlockBufferSize);
        CopyAhead<Piece>(own, next, parallel, read, take);
    }
    return result;
}

// The runs left once `clusters` of run `index` are written: its rest, then the runs after it.
std::vector<FatRun> RunsAfter(const std::vector<FatRun>& runs, size_t index, uint64_t clusters) {
    std::vector<FatRun> rest;
    if (clusters < runs[index].count) rest.push_back({runs[index].cluster + clusters, runs[index].count - clusters});
    rest.insert(rest.end(), runs.begin() + static_cast<std::ptrdiff_t>(index) + 1, runs.end());
    return rest;
}

// Each run offered to the range sink in pieces of whole clusters; what it leaves is read, and once
// it refuses, the runs left go the read-ahead path.
FatCopyResult CopyFatRunsOffering(RawDeviceReader& device, const FatGeometry& geometry,
                                  const std::vector<FatRun>& runs, uint64_t size, const ByteSink& sink,
                                  ReadAheadRing& ring, const RangeSink& direct) {
    FatCopyResult result;
    const uint64_t pieceBytes = std::max<uint64_t>(1, InKernelCopy::kPieceBytes / geometry.clusterBytes) *
                                geometry.clusterBytes;
    const auto counted = [&](const uint8_t* bytes, uint32_t n) {
        if (!sink(bytes, n)) return false;
        result.bytes += n;
        return true;
    };
    uint64_t listed = 0;
    // From `done` bytes (whole clusters) into run `index` on, as without the range sink.
    const auto restAhead = [&](size_t index, uint64_t done) {
        if (listed >= size) return result;
        const std::vector<FatRun> left = RunsAfter(runs, index, done / geometry.clusterBytes);
        const FatCopyResult rest = CopyFatRunsAhead(device, geometry, left, size - listed, sink, &ring);
        result.bytes += rest.bytes;
        result.stopped = rest.stopped;
        result.damaged = result.damaged || rest.damaged;
        return result;
    };
    for (size_t index = 0; index < runs.size() && listed < size; ++index) {
        const uint64_t start = geometry.ClusterOffset(runs[index].cluster);
        const uint64_t runBytes = std::min(runs[index].count * geometry.clusterBytes, size - listed);
        for (uint64_t done = 0; done < runBytes;) {
            const uint64_t piece = std::min(runBytes - done, pieceBytes);
            const RangeTaken taken = direct(start + done, piece);
            result.bytes += taken.bytes;
            result.stopped = taken.stop;
            if (taken.stop) return result;
            if (taken.refused && taken.bytes == 0) return restAhead(index, done);
            if (taken.bytes < piece && !ReadRangeToSink(device, start + done + taken.bytes, piece - taken.bytes,
                                                        ring.Buffer(0), ring.bufferBytes(), counted, &result.damaged)) {
                result.stopped = true;
                return result;
            }
            done += piece;
            listed += piece;
            if (taken.refused) return restAhead(index, done);
        }
    }
    return result;
}

}  // namespace

FatCopyResult CopyFatRuns(RawDeviceReader& device, const FatGeometry& geometry, const std::vector<FatRun>& runs,
                          uint64_t size, const ByteSink& sink, ReadAheadRing* ring, const RangeSink* direct) {
    if (!direct || !*direct || geometry.clusterBytes == 0)
        return CopyFatRunsAhead(device, geometry, runs, size, sink, ring);
    if (ring) return CopyFatRunsOffering(device, geometry, runs, size, sink, *ring, *direct);
    ReadAheadRing own(kBlockBufferSize);
    return CopyFatRunsOffering(device, geometry, runs, size, sink, own, *direct);
}
