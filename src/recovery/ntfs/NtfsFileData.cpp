#include "recovery/ntfs/NtfsFileData.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsRunlist.h"
#include "recovery/InKernelCopy.h"
#include "recovery/ntfs/NtfsRecord.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ReadAhead.h"

namespace {

constexpr uint16_t kFlagCompressed = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x4000;
// Extent records one file may name through its attribute list; more means a damaged list.
constexpr size_t kMaxExtentRecords = 256;
constexpr uint64_t kMaxAttributeListBytes = 1 << 20;
constexpr uint32_t kMaxCompressionUnitBytes = 4 << 20;

NtfsDataStatus ReadRecord(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                          const MftExtent* mftExtents, uint64_t record, std::vector<uint8_t>* bytes) {
    const uint32_t size = boot.bytesPerFileRecord;
    if (size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize) return NtfsDataStatus::kCorrupt;
    const MftExtent* extent = FindRecordExtent(mftExtents, record);
    if (!extent || extent->startCluster < 0) return NtfsDataStatus::kUnreadable;
    const uint64_t offset = MftRecordOffset(*extent, record, boot, fsOffset);
    bytes->assign(size, 0);
    if (device.Read(offset, size, bytes->data()) != size) return NtfsDataStatus::kUnreadable;
    if (!ntfs::HasRecordSignature(bytes->data(), "FILE") || !ntfs::RecordNumberFitsPlace(bytes->data(), record))
        return NtfsDataStatus::kNoData;
    if (!NtfsApplyFixups(bytes->data(), size)) return NtfsDataStatus::kCorrupt;
    return NtfsDataStatus::kRead;
}

// Decodes the mapping pairs of one extent of a non-resident attribute, starting at its first VCN.
// Refuses a run of no clusters, one longer than 2^48 clusters and an LCN below zero.
bool DecodeRuns(const uint8_t* record, uint32_t position, uint32_t limit, uint64_t vcn,
                std::vector<NtfsDataRun>* runs) {
    ntfs::MappingPairReader pairs(record, position, limit);
    ntfs::MappingPair pair;
    uint64_t lcn = 0;  // summed as two's complement: a wrapped sum reads as negative and is refused
    for (;;) {
        const ntfs::PairRead read = pairs.Next(&pair);
        if (read == ntfs::PairRead::kEnd) return true;
        if (read != ntfs::PairRead::kPair) return false;
        NtfsDataRun run;
        run.vcn = vcn;
        run.length = pair.length;
        if (!pair.IsHole()) {
            lcn += static_cast<uint64_t>(pair.lcnDelta);
            if (static_cast<int64_t>(lcn) < 0) return false;
            run.lcn = static_cast<int64_t>(lcn);
        }
        if (pair.length == 0 || pair.length > (uint64_t{1} << 48)) return false;
        runs->push_back(run);
        vcn += pair.length;
    }
}

bool TakeNonResident(const uint8_t* record, const ntfs::Attribute& a, NtfsFileData* out) {
    if (a.length < 64) return false;
    const uint8_t* p = record + a.offset;
    const uint64_t firstVcn = le::U64(p + ntfs::kAttrLowestVcn);
    const uint32_t runsOffset = le::U16(p + ntfs::kAttrMappingPairsOffset);
    if (runsOffset < 64 || runsOffset >= a.length) return false;
    if (firstVcn == 0) {
        const uint16_t flags = le::U16(p + 12);
        const uint32_t unitShift = le::U16(p + ntfs::kAttrCompressionUnit);
        out->dataSize = le::U64(p + ntfs::kAttrDataSize);
        out->initializedSize = le::U64(p + ntfs::kAttrInitializedSize);
        out->encrypted = (flags & kFlagEncrypted) != 0;
        if ((flags & kFlagCompressed) && unitShift > 0 && unitShift < 16) out->compressionUnit = 1u << unitShift;
    }
    return DecodeRuns(record, a.offset + runsOffset, a.offset + a.length, firstVcn, &out->runs);
}

// Takes the unnamed $DATA attribute pieces of one record; `attributeList` receives the list's
// attribute when the record holds one.
NtfsDataStatus TakeDataAttributes(const std::vector<uint8_t>& record, NtfsFileData* out, bool* found,
                                  ntfs::Attribute* attributeList) {
    ntfs::AttributeWalk walk(record.data(), static_cast<uint32_t>(record.size()));
    ntfs::Attribute a;
    while (walk.Next(&a)) {
        if (a.type == ntfs::kAttrAttributeList && attributeList) *attributeList = a;
        if (a.type != ntfs::kAttrData || a.nameLength != 0) continue;
        if (a.nonResident == 0) {
            uint32_t valueOffset = 0, valueLength = 0;
            if (!ntfs::ResidentValue(record.data(), a, &valueOffset, &valueLength)) return NtfsDataStatus::kCorrupt;
            out->resident = true;
            out->residentValue.assign(record.begin() + valueOffset, record.begin() + valueOffset + valueLength);
            out->dataSize = out->initializedSize = valueLength;
            *found = true;
            return NtfsDataStatus::kRead;
        }
        if (!TakeNonResident(record.data(), a, out)) return NtfsDataStatus::kCorrupt;
        *found = true;
    }
    return walk.corrupt() ? NtfsDataStatus::kCorrupt : NtfsDataStatus::kRead;
}

// The bytes of the attribute list, resident or in runs of its own.
bool ReadAttributeList(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                       const std::vector<uint8_t>& record, const ntfs::Attribute& a, uint64_t rangeBytes,
                       std::vector<uint8_t>* list) {
    if (a.nonResident == 0) {
        uint32_t valueOffset = 0, valueLength = 0;
        if (!ntfs::ResidentValue(record.data(), a, &valueOffset, &valueLength)) return false;
        list->assign(record.begin() + valueOffset, record.begin() + valueOffset + valueLength);
        return true;
    }
    NtfsFileData listData;
    if (!TakeNonResident(record.data(), a, &listData) || listData.dataSize > kMaxAttributeListBytes) return false;
    listData.compressionUnit = 0;
    list->clear();
    const auto append = [list](const uint8_t* b, uint32_t n) {
        list->insert(list->end(), b, b + n);
        return true;
    };
    const NtfsCopyResult copied = CopyNtfsFileData(device, fsOffset, boot, listData, append, nullptr, nullptr, rangeBytes);
    return !copied.damaged && !copied.pastRange;
}

// Record numbers other than the base that hold pieces of the unnamed $DATA attribute.
std::vector<uint64_t> DataExtentRecords(const std::vector<uint8_t>& list, uint64_t baseRecord) {
    std::set<uint64_t> records;
    size_t position = 0;
    while (position + 26 <= list.size() && records.size() < kMaxExtentRecords) {
        const uint8_t* entry = list.data() + position;
        const uint32_t type = le::U32(entry);
        const uint16_t length = le::U16(entry + 4);
        if (length < 26 || length > list.size() - position) break;
        const uint64_t record = ntfs::RecordNumberOf(le::U64(entry + 16));
        if (type == ntfs::kAttrData && entry[6] == 0 && record != baseRecord) records.insert(record);
        position += length;
    }
    return {records.begin(), records.end()};
}

void TakeExtentRecords(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                       const MftExtent* mftExtents, uint64_t baseRecord, const std::vector<uint64_t>& extents,
                       NtfsFileData* out) {
    std::vector<uint8_t> record;
    for (uint64_t number : extents) {
        bool found = false;
        const bool readable = ReadRecord(device, fsOffset, boot, mftExtents, number, &record) == NtfsDataStatus::kRead;
        // A reused extent record belongs to another file now; its runs would be foreign data.
        if (!readable || ntfs::RecordNumberOf(ntfs::BaseReference(record.data())) != baseRecord ||
            TakeDataAttributes(record, out, &found, nullptr) != NtfsDataStatus::kRead)
            out->incomplete = true;
    }
}

}  // namespace

uint64_t NtfsReadableClusters(const NtfsBootFields& boot, uint64_t deviceBytes, uint64_t fsOffset,
                              uint64_t rangeBytes) {
    const uint64_t clusterBytes = boot.BytesPerCluster();
    if (clusterBytes == 0) return 0;
    const uint64_t sectorBytes = boot.bytesPerSector;
    const uint64_t counted = sectorBytes && boot.totalSectors < UINT64_MAX / sectorBytes - 1
                                 ? (boot.totalSectors + 1) * sectorBytes
                                 : UINT64_MAX;
    const uint64_t onDevice = deviceBytes > fsOffset ? (deviceBytes - fsOffset) / clusterBytes : 0;
    return std::min(std::max(counted, rangeBytes) / clusterBytes, onDevice);
}

NtfsDataStatus ReadNtfsFileData(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                                const MftExtent* mftExtents, uint64_t record, NtfsFileData* out, uint64_t rangeBytes) {
    *out = NtfsFileData{};
    std::vector<uint8_t> bytes;
    NtfsDataStatus status = ReadRecord(device, fsOffset, boot, mftExtents, record, &bytes);
    if (status != NtfsDataStatus::kRead) return status;
    // A name found in an extent record leads to its base record, which holds the file's data or
    // the attribute list that names where it is.
    const uint64_t base = ntfs::RecordNumberOf(ntfs::BaseReference(bytes.data()));
    if (base != 0 && base != record) {
        record = base;
        status = ReadRecord(device, fsOffset, boot, mftExtents, record, &bytes);
        if (status != NtfsDataStatus::kRead) return status;
        if ((ntfs::RecordNumberOf(ntfs::BaseReference(bytes.data()))) != 0) return NtfsDataStatus::kCorrupt;
    }
    bool found = false;
    ntfs::Attribute attributeList;
    const NtfsDataStatus taken = TakeDataAttributes(bytes, out, &found, &attributeList);
    if (taken != NtfsDataStatus::kRead) return taken;
    if (!out->resident && attributeList.type == ntfs::kAttrAttributeList) {
        std::vector<uint8_t> list;
        if (ReadAttributeList(device, fsOffset, boot, bytes, attributeList, rangeBytes, &list)) {
            const std::vector<uint64_t> extents = DataExtentRecords(list, record);
            if (!extents.empty()) {
                TakeExtentRecords(device, fsOffset, boot, mftExtents, record, extents, out);
                found = found || !out->runs.empty();
            }
        } else {
            out->incomplete = true;
        }
    }
    if (!found) return NtfsDataStatus::kNoData;
    std::sort(out->runs.begin(), out->runs.end(),
              [](const NtfsDataRun& a, const NtfsDataRun& b) { return a.vcn < b.vcn; });
    if (out->initializedSize > out->dataSize) out->initializedSize = out->dataSize;
    return NtfsDataStatus::kRead;
}

// ---- Copying --------------------------------------------------------------------------------------

namespace {

class DataCopier {
public:
    DataCopier(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot, const NtfsFileData& data,
               const ByteSink& sink, ReadAheadRing& ring, const RangeSink* direct, uint64_t rangeBytes)
        : device_(device), fsOffset_(fsOffset), clusterBytes_(boot.BytesPerCluster()), data_(data), sink_(sink),
          ring_(ring), direct_(direct), boot_(boot), rangeBytes_(rangeBytes) {}

    NtfsCopyResult Run() {
        if (data_.resident) return CopyResident();
        if (clusterBytes_ == 0 || clusterBytes_ > ntfs::kMaxClusterBytes) {
            result_.damaged = true;
            return result_;
        }
        SetReadableClusters();
        if (data_.compressionUnit) CopyCompressed();
        else CopyPlain();
        return result_;
    }

private:
    NtfsCopyResult CopyResident() {
        const auto& value = data_.residentValue;
        Emit(value.data(), static_cast<uint32_t>(value.size()));
        return result_;
    }

    bool Emit(const uint8_t* bytes, uint32_t count) {
        if (count == 0 || result_.stopped) return !result_.stopped;
        if (!sink_(bytes, count)) {
            result_.stopped = true;
            return false;
        }
        result_.bytes += count;
        return true;
    }

    // Reads clusters [lcn, lcn + count) into out; zeros and `damaged` (or `pastRange`) when they
    // cannot be read.
    void ReadClusters(int64_t lcn, uint64_t count, uint8_t* out) {
        if (!ReadInto(device_, fsOffset_, clusterBytes_, readableClusters_, {lcn, 0, count * clusterBytes_}, out))
            NoteUnread(lcn, count);
    }

    // No cluster past the device is read (nor its byte offset computed). A volume's device ends
    // with its partition: the disk goes on past it.
    void SetReadableClusters() {
        const uint64_t disk = device_.DiskLength();
        diskClusters_ = disk > fsOffset_ ? (disk - fsOffset_) / clusterBytes_ : 0;
        readableClusters_ = NtfsReadableClusters(boot_, device_.ReadableLength(), fsOffset_, rangeBytes_);
    }

    // Clusters past the count and the range (a Fast Scan's: its partition) that the disk holds are a
    // longer range's to reach; those past the disk (a damaged run) or that did not read are damage.
    void NoteUnread(int64_t lcn, uint64_t count) {
        const auto first = static_cast<uint64_t>(lcn);
        if (lcn >= 0 && first >= readableClusters_ && count <= diskClusters_ && first <= diskClusters_ - count)
            result_.pastRange = true;
        else
            result_.damaged = true;
    }

    // Bytes of the volume from `within` bytes into cluster `lcn` on (-1: a hole).
    struct Extent {
        int64_t lcn;
        uint64_t within;
        uint64_t bytes;
    };

    // Reads an extent without touching the copier, so the read pool's threads can run it: false
    // when its clusters lie past the volume or could not all be read. What was not read is zero.
    static bool ReadInto(RawDeviceReader& device, uint64_t fsOffset, uint64_t clusterBytes, uint64_t readableClusters,
                         const Extent& extent, uint8_t* out) {
        const uint64_t clusters = DivRoundUp(extent.within + extent.bytes, clusterBytes);
        if (extent.lcn < 0 || static_cast<uint64_t>(extent.lcn) + clusters > readableClusters) {
            std::memset(out, 0, extent.bytes);
            return extent.lcn < 0;
        }
        const uint64_t at = fsOffset + static_cast<uint64_t>(extent.lcn) * clusterBytes + extent.within;
        const uint32_t got = device.Read(at, static_cast<uint32_t>(extent.bytes), out);
        if (got < extent.bytes) std::memset(out + got, 0, extent.bytes - got);
        return got == extent.bytes;
    }

    // The run holding a VCN, or null for a VCN no run covers (read as a hole).
    const NtfsDataRun* RunAt(uint64_t vcn) {
        while (runIndex_ < data_.runs.size() && data_.runs[runIndex_].vcn + data_.runs[runIndex_].length <= vcn)
            ++runIndex_;
        if (runIndex_ < data_.runs.size() && data_.runs[runIndex_].vcn <= vcn) return &data_.runs[runIndex_];
        return nullptr;
    }

    // Clusters from vcn on that share one run (or one gap), at most `limit`.
    uint64_t SpanAt(uint64_t vcn, uint64_t limit, int64_t* lcn) {
        const NtfsDataRun* run = RunAt(vcn);
        if (run) {
            *lcn = run->lcn < 0 ? -1 : run->lcn + static_cast<int64_t>(vcn - run->vcn);
            const uint64_t span = std::min(limit, run->vcn + run->length - vcn);
            // A run crossing the readable end splits there: its part inside is read.
            const auto first = static_cast<uint64_t>(*lcn);
            if (*lcn >= 0 && first < readableClusters_ && span > readableClusters_ - first)
                return readableClusters_ - first;
            return span;
        }
        *lcn = -1;
        const uint64_t next = runIndex_ < data_.runs.size() ? data_.runs[runIndex_].vcn : UINT64_MAX;
        return std::min(limit, next - vcn);
    }

    // Bytes past the initialised size read as zeros.
    void ZeroUninitialised(uint64_t position, uint8_t* bytes, uint32_t count) {
        if (position + count <= data_.initializedSize) return;
        const uint64_t from = position < data_.initializedSize ? data_.initializedSize - position : 0;
        std::memset(bytes + from, 0, count - from);
    }

    // One block of the copy: up to kBlockBufferSize bytes of one run (or one gap), whole clusters
    // where one fits the block, else a block's part of one cluster.
    struct Chunk {
        Extent read;
        uint64_t position;  // in the file
        uint32_t count;     // bytes of the file it holds
    };

    void CopyPlain() {
        if (direct_ && *direct_) CopyPlainOffering();
        else CopyPlainAhead(0, data_.dataSize);
    }

    // The chunks of [from, to) in file order (from on a cluster boundary, to on one or the end of
    // the data), read several ahead while the sink writes the ones before.
    void CopyPlainAhead(uint64_t from, uint64_t to) {
        const uint64_t blockClusters = kBlockBufferSize / clusterBytes_;
        uint64_t position = from;
        const auto next = [&](Chunk* chunk) {
            if (position >= to) return false;
            const uint64_t vcn = position / clusterBytes_, within = position % clusterBytes_;
            int64_t lcn = -1;
            uint64_t bytes = 0;
            if (blockClusters != 0) {
                const uint64_t left = DivRoundUp(to - position, clusterBytes_);
                bytes = SpanAt(vcn, std::min(blockClusters, left), &lcn) * clusterBytes_ - within;
            } else {
                SpanAt(vcn, 1, &lcn);
                bytes = std::min<uint64_t>(kBlockBufferSize, clusterBytes_ - within);
            }
            const auto count = static_cast<uint32_t>(std::min(bytes, to - position));
            *chunk = {{lcn, within, bytes}, position, count};
            position += count;
            return true;
        };
        const auto parallel = [this](const Chunk& chunk) {
            const uint64_t lcn = static_cast<uint64_t>(std::max<int64_t>(chunk.read.lcn, 0));
            const uint64_t at = fsOffset_ + lcn * clusterBytes_ + chunk.read.within;
            return device_.IsAligned(at, static_cast<uint32_t>(chunk.read.bytes));
        };
        const auto read = [this](const Chunk& chunk, uint8_t* out) {
            return ReadInto(device_, fsOffset_, clusterBytes_, readableClusters_, chunk.read, out);
        };
        const auto take = [this](const Chunk& chunk, uint8_t* bytes, bool whole) {
            if (!whole) NoteUnread(chunk.read.lcn, DivRoundUp(chunk.read.within + chunk.read.bytes, clusterBytes_));
            ZeroUninitialised(chunk.position, bytes, chunk.count);
            return Emit(bytes, chunk.count);
        };
        CopyAhead<Chunk>(ring_, next, parallel, read, take);
    }

    // Pieces whose bytes lie on the volume as they are go to the range sink; holes, bytes past the
    // initialised size, runs outside the volume and whatever the sink leaves go the read path.
    void CopyPlainOffering() {
        const uint64_t pieceClusters = std::max<uint64_t>(1, InKernelCopy::kPieceBytes / clusterBytes_);
        for (uint64_t position = 0; position < data_.dataSize && !result_.stopped;) {
            int64_t lcn = -1;
            const uint64_t clusters = SpanAt(position / clusterBytes_, pieceClusters, &lcn);
            const uint64_t end = std::min(position + clusters * clusterBytes_, data_.dataSize);
            const bool asStored = lcn >= 0 && static_cast<uint64_t>(lcn) + clusters <= readableClusters_ &&
                                  end <= data_.initializedSize;
            if (!asStored) {
                CopyPlainAhead(position, end);
                position = end;
                continue;
            }
            const uint64_t at = fsOffset_ + static_cast<uint64_t>(lcn) * clusterBytes_;
            const RangeTaken taken = (*direct_)(at, end - position);
            result_.bytes += taken.bytes;
            if (taken.stop) {
                result_.stopped = true;
                return;
            }
            // Refused before a byte moved: this piece and the rest are read ahead as without the sink.
            if (taken.refused && taken.bytes == 0) return CopyPlainAhead(position, data_.dataSize);
            if (taken.bytes < end - position) ReadStored(at + taken.bytes, end - position - taken.bytes);
            position = end;
            if (taken.refused) {
                if (!result_.stopped) CopyPlainAhead(position, data_.dataSize);
                return;
            }
        }
    }

    void ReadStored(uint64_t at, uint64_t count) {
        ReadRangeToSink(device_, at, count, ring_.Buffer(0), ring_.bufferBytes(),
                        [this](const uint8_t* bytes, uint32_t n) { return Emit(bytes, n); }, &result_.damaged);
    }

    void CopyCompressed() {
        const uint64_t unitClusters = data_.compressionUnit;
        const uint64_t unitBytes = unitClusters * clusterBytes_;
        if (unitBytes > kMaxCompressionUnitBytes) {
            result_.damaged = true;
            return;
        }
        PageBuffer stored = PageBuffer::Zeroed(unitBytes), plain = PageBuffer::Zeroed(unitBytes);
        for (uint64_t position = 0, vcn = 0; position < data_.dataSize && !result_.stopped; vcn += unitClusters) {
            const bool storedWhole = ReadUnit(vcn, unitClusters, stored.data());
            const uint8_t* bytes = stored.data();
            if (!storedWhole) {
                std::memset(plain.data(), 0, unitBytes);
                if (ntfs_decompress_unit(plain.data(), static_cast<uint32_t>(unitBytes), stored.data(),
                                         static_cast<uint32_t>(unitBytes)) != 0)
                    result_.damaged = true;
                bytes = plain.data();
            }
            const auto count = static_cast<uint32_t>(std::min(unitBytes, data_.dataSize - position));
            ZeroUninitialised(position, const_cast<uint8_t*>(bytes), count);
            for (uint32_t done = 0; done < count;) {
                const uint32_t piece = std::min<uint32_t>(count - done, kBlockBufferSize);
                if (!Emit(bytes + done, piece)) return;
                done += piece;
            }
            position += count;
        }
    }

    // Reads one compression unit's allocated clusters in order. True when the unit is stored whole
    // (every cluster allocated) or is a hole as a whole (all zeros then); false when it holds
    // compressed data followed by a hole.
    bool ReadUnit(uint64_t vcn, uint64_t unitClusters, uint8_t* out) {
        std::memset(out, 0, unitClusters * clusterBytes_);
        uint64_t allocated = 0, filled = 0;
        for (uint64_t at = vcn; at < vcn + unitClusters;) {
            int64_t lcn = -1;
            const uint64_t clusters = SpanAt(at, vcn + unitClusters - at, &lcn);
            if (lcn >= 0) {
                ReadClusters(lcn, clusters, out + filled * clusterBytes_);
                filled += clusters;
                allocated += clusters;
            }
            at += clusters;
        }
        return allocated == 0 || allocated == unitClusters;
    }

    RawDeviceReader& device_;
    uint64_t fsOffset_;
    uint64_t clusterBytes_;
    const NtfsFileData& data_;
    const ByteSink& sink_;
    ReadAheadRing& ring_;
    const RangeSink* direct_;
    const NtfsBootFields& boot_;
    uint64_t rangeBytes_;
    uint64_t diskClusters_ = 0;      // from fsOffset to the disk's end
    uint64_t readableClusters_ = 0;  // from fsOffset: the counted ones or the range's, within the device
    size_t runIndex_ = 0;
    NtfsCopyResult result_;
};

}  // namespace

NtfsCopyResult CopyNtfsFileData(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                                const NtfsFileData& data, const ByteSink& sink, ReadAheadRing* ring,
                                const RangeSink* direct, uint64_t rangeBytes) {
    if (ring) return DataCopier(device, fsOffset, boot, data, sink, *ring, direct, rangeBytes).Run();
    ReadAheadRing own(kBlockBufferSize);
    return DataCopier(device, fsOffset, boot, data, sink, own, direct, rangeBytes).Run();
}
