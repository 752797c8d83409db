#include "ondisk/VolumeStructure.h"

#include <algorithm>
#include <vector>

#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "util/ByteOrder.h"

namespace {

// Formatters write two FATs; a few more are read, never a crafted count's worth.
constexpr uint8_t kFurtherFatsRead = 3;

}  // namespace

namespace ntfs {

bool IsFirstMftRecord(const uint8_t* record, uint32_t bytes, uint64_t mftLcn) {
    if (bytes < kRecordHeaderBytes || !HasRecordSignature(record, "FILE") || !(RecordFlags(record) & 1)) return false;
    const uint32_t limit = std::min<uint32_t>(bytes, BytesInUse(record));
    AttributeWalk walk(record, limit);
    Attribute attribute;
    while (walk.Next(&attribute)) {
        if (attribute.type != kAttrData || attribute.nameLength != 0) continue;
        if (!attribute.nonResident || attribute.length < kNonResidentHeaderBytes ||
            le::U64(record + attribute.offset + kAttrLowestVcn) != 0)
            return false;
        const uint32_t pairs = MappingPairsOffset(record, attribute);
        if (pairs >= attribute.length) return false;
        MappingPairReader reader(record + attribute.offset, pairs, attribute.length);
        MappingPair pair;
        return reader.Next(&pair) == PairRead::kPair && !pair.IsHole() && pair.lcnDelta >= 0 &&
               static_cast<uint64_t>(pair.lcnDelta) == mftLcn;
    }
    return false;
}

}  // namespace ntfs

namespace fat {

bool IsFirstFatSector(const uint8_t* entries, bool fat32, uint8_t media) {
    if (fat32) {
        const uint32_t first = le::U32(entries) & 0x0FFFFFFF, second = le::U32(entries + 4) & 0x0FFFFFFF;
        return first == (0x0FFFFF00u | media) && (second | 0x0C000000u) >= 0x0FFFFFF8;
    }
    const uint16_t first = le::U16(entries), second = le::U16(entries + 2);
    return first == (0xFF00u | media) && (second | 0xC000u) >= 0xFFF8;
}

}  // namespace fat

VolumeStructure StructureOf(const ntfs::BootSector& boot) {
    VolumeStructure structure;
    structure.ntfs = true;
    const uint64_t clusterBytes = boot.BytesPerCluster();
    const uint64_t recordBytes = ntfs::RecordBytes(boot.RecordSizeCode(), clusterBytes);
    structure.mftLcn = boot.mftLcn;
    if (recordBytes >= 512 && recordBytes <= 65536 && recordBytes % 512 == 0)
        structure.recordBytes = static_cast<uint32_t>(recordBytes);
    if (clusterBytes == 0 || structure.recordBytes == 0 || boot.mftLcn == 0 || boot.mftLcn > UINT64_MAX / 2 / clusterBytes)
        return structure;
    structure.first = boot.mftLcn * clusterBytes;
    if (boot.mftMirrLcn != 0 && boot.mftMirrLcn <= UINT64_MAX / 2 / clusterBytes)
        structure.mirror = boot.mftMirrLcn * clusterBytes;
    return structure;
}

VolumeStructure StructureOf(const fat::BootSector& boot, bool fat32) {
    VolumeStructure structure;
    structure.fat32 = fat32;
    structure.media = boot.media;
    structure.first = uint64_t{boot.reservedSectors} * boot.bytesPerSector;
    const uint32_t fatSectors = boot.fatSectors16 ? boot.fatSectors16 : boot.fat32FatSectors;
    structure.fatBytes = uint64_t{fatSectors} * boot.bytesPerSector;
    structure.fatCount = boot.fatCount;
    return structure;
}

bool StructureLiesAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                     uint64_t proveNothingBegin, uint64_t proveNothingEnd) {
    if (structure.first == 0 || volumeStart > UINT64_MAX / 4) return false;
    if (!structure.ntfs) {
        const uint64_t further = structure.fatBytes == 0 || structure.fatCount < 2
                                     ? 0
                                     : std::min<uint8_t>(structure.fatCount - 1, kFurtherFatsRead);
        for (uint64_t copy = 0; copy <= further; ++copy) {
            uint8_t entries[8] = {};
            const uint64_t at = volumeStart + structure.first + copy * structure.fatBytes;
            if (proveNothingBegin <= at && at + sizeof entries <= proveNothingEnd) continue;
            if (read(at, entries, sizeof entries) && fat::IsFirstFatSector(entries, structure.fat32, structure.media))
                return true;
        }
        return false;
    }
    std::vector<uint8_t> record(structure.recordBytes);
    for (const uint64_t place : {structure.first, structure.mirror}) {
        if (place == 0) continue;
        if (read(volumeStart + place, record.data(), record.size()) &&
            ntfs::ApplyFixups(record.data(), structure.recordBytes) == ntfs::FixupResult::kApplied &&
            ntfs::IsFirstMftRecord(record.data(), structure.recordBytes, structure.mftLcn))
            return true;
    }
    return false;
}
