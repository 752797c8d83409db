// ZIP archives (and the jar and office files built on them): local entries, the central
// directory and its end record, walked record by record.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {


constexpr uint64_t kZipBound = 600000000;
constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndOfDirectory = 0x06054B50;
constexpr uint32_t kDigitalSignature = 0x05054B50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kArchiveExtraData = 0x08064B50;
constexpr uint32_t kDataDescriptor = 0x08074B50;

bool StartsRecord(uint32_t signature) {
    return signature == kLocalHeader || signature == kCentralHeader || signature == kEndOfDirectory ||
           signature == kZip64EndOfDirectory || signature == kDigitalSignature;
}

// The end of an entry whose sizes follow its data in a data descriptor: the first place past
// `dataStart` where a descriptor whose compressed size equals the data's length is followed by
// the next record. 0 when none is found before the bound.
uint64_t DescriptorEnd(carve::WindowWalk& walk, uint64_t dataStart) {
    const uint64_t last = dataStart + walk.Remaining(dataStart);
    for (uint64_t q = dataStart; q < last && q <= kZipBound; ++q) {
        if ((q & 0xFFFFF) == 0) carve::CarveWalkTick();
        const uint8_t* d = walk.At(q, 32);
        const uint64_t length = q - dataStart;
        if (le::U32(d) == kDataDescriptor) {
            if (le::U32(d + 8) == length && StartsRecord(le::U32(d + 16))) return q + 16;
            if (le::U64(d + 8) == length && StartsRecord(le::U32(d + 24))) return q + 24;  // zip64 sizes
        }
        // A descriptor may also come without its signature.
        if (le::U32(d + 4) == length && StartsRecord(le::U32(d + 12))) return q + 12;
    }
    return 0;
}

// A local header's compressed size; FFFFFFFF says it is in the ZIP64 extra field (id 1), which in
// a local header holds the uncompressed and then the compressed size.
uint64_t LocalCompressedSize(carve::WindowWalk& walk, uint64_t p, const uint8_t* header) {
    const uint64_t compressed = le::U32(header + 18);
    if (compressed != 0xFFFFFFFF) return compressed;
    const uint64_t extraStart = p + 30 + le::U16(header + 26);
    const uint32_t extraLength = le::U16(header + 28);
    for (uint32_t at = 0; at + 4 <= extraLength;) {
        const uint8_t* field = walk.At(extraStart + at, 32);
        const uint32_t fieldLength = le::U16(field + 2);
        if (le::U16(field) == 0x0001 && fieldLength >= 16) return le::U64(field + 12);
        at += 4 + fieldLength;
    }
    return compressed;
}

// The length of the record at `p`, 0 when the walk ends there (the end record's own length is
// returned through `last`).
uint64_t RecordLength(carve::WindowWalk& walk, uint64_t p, bool* last) {
    const uint8_t* r = walk.At(p, 64);
    switch (le::U32(r)) {
        case kLocalHeader: {
            const uint64_t header = 30 + uint64_t{le::U16(r + 26)} + le::U16(r + 28);
            const uint64_t compressed = LocalCompressedSize(walk, p, r);
            // Bit 3: a data descriptor follows the data, and holds the sizes when the header has none.
            if ((le::U16(r + 6) & 0x08) == 0) return header + compressed;
            if (compressed == 0) {
                const uint64_t end = DescriptorEnd(walk, p + header);
                return end == 0 ? 0 : end - p;
            }
            const uint64_t descriptor = p + header + compressed;
            return header + compressed + (le::U32(walk.At(descriptor, 4)) == kDataDescriptor ? 16 : 12);
        }
        case kCentralHeader: return 46 + uint64_t{le::U16(r + 28)} + le::U16(r + 30) + le::U16(r + 32);
        case kEndOfDirectory: *last = true; return 22 + uint64_t{le::U16(r + 20)};
        case kDigitalSignature: return 6 + uint64_t{le::U16(r + 4)};
        case kZip64EndOfDirectory: return 12 + le::U64(r + 4);
        case kZip64Locator: return 20;
        case kArchiveExtraData: return 8 + uint64_t{le::U32(r + 4)};
        default: return 0;
    }
}

}  // namespace

uint64_t CarveSizeZip(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position);
    uint64_t p = 0;
    for (uint64_t steps = 0; p <= kZipBound; ++steps) {
        if ((steps & 255) == 0) carve::CarveWalkTick();
        bool last = false;
        const uint64_t length = RecordLength(walk, p, &last);
        if (length == 0) break;
        p += length;
        if (last) break;
    }
    return p;
}
