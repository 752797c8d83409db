#include "ondisk/VolumeStructure.h"

#include <algorithm>

#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "util/ByteOrder.h"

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
