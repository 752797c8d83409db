// ZIP archives (and the jar and office files built on them): local entries, the central
// directory and its end record, walked record by record.
#include <algorithm>
#include <cstring>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {


using carve::kZipWalkBound;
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

// What follows a data descriptor at q, by the rank of the descriptor's kind: one with its
// signature and 32-bit sizes, one with its signature and 64-bit sizes, one without its signature.
constexpr uint64_t kDescriptorLength[3] = {16, 24, 12};

// The descriptors that may lie at the absolute position q, in the order the search tries them,
// each followed by the next record. Each names where the data it closes starts: q less its
// compressed size. take(named start, rank) may end the look by answering true. Each needs a
// signature, and so a 'P', at q or 12 bytes on.
template <class Take>
void DescriptorCandidates(carve::WindowWalk& walk, uint64_t q, Take take) {
    const uint8_t* d = walk.At(q - walk.find(), 32);
    if (le::U32(d) == kDataDescriptor) {
        if (StartsRecord(le::U32(d + 16)) && le::U32(d + 8) <= q && take(q - le::U32(d + 8), 0)) return;
        if (StartsRecord(le::U32(d + 24)) && le::U64(d + 8) <= q && take(q - le::U64(d + 8), 1)) return;
    }
    if (StartsRecord(le::U32(d + 12)) && le::U32(d + 4) <= q) take(q - le::U32(d + 4), 2);
}

// The positions that may hold a descriptor candidate, for a search that moves forward: those with
// a 'P' there or 12 bytes on. Each 'P' is found once, and kept while the search may still ask for it.
class DescriptorPositions {
public:
    explicit DescriptorPositions(carve::WindowWalk& walk) : walk_(walk) {}

    // The first absolute position in [q, limit) that may hold a candidate, or one at or past `limit`.
    uint64_t Next(uint64_t q, uint64_t limit) {
        const uint64_t p = FirstP(q, limit + 12);
        if (p >= q + 12) return p - 12;  // no 'P' at q..q+11: p serves the position 12 before it
        // A 'P' in [q + 12, p + 12) serves a position before p.
        const auto length = static_cast<uint32_t>(p - q);
        const uint8_t* after = walk_.At(q + 12 - walk_.find(), length);
        const void* served = std::memchr(after, 'P', length);
        return served ? q + static_cast<uint64_t>(static_cast<const uint8_t*>(served) - after) : p;
    }

private:
    // The first 'P' at or after `at` (which only grows while the search goes on) and before `end`,
    // or `end`.
    uint64_t FirstP(uint64_t at, uint64_t end) {
        if (at < from_ || at > to_) {  // not where the search was: start afresh there
            from_ = to_ = at;
            found_ = false;
        }
        // [from_, to_) holds no 'P' but the last one found, at to_ - 1.
        if (found_ && to_ - 1 >= at) return to_ - 1;
        if (to_ >= end) return to_;
        const uint64_t find = walk_.find();
        const uint64_t p = walk_.Find(to_ - find, end - find, 'P') + find;
        found_ = p < end;
        to_ = found_ ? p + 1 : end;
        return p;
    }

    carve::WindowWalk& walk_;
    uint64_t from_ = 1, to_ = 0;
    bool found_ = false;
};

// The end of an entry whose sizes follow its data in a data descriptor: the first place past
// `dataStart` where a descriptor whose compressed size equals the data's length is followed by
// the next record, searched before the bound and the device's end; 0 when there is none. With the
// scan's memo, only bytes no earlier search of the scan covered are read.
uint64_t DescriptorEnd(carve::WindowWalk& walk, carve::TargetMemo* memo, uint64_t dataStart) {
    const uint64_t last = dataStart + walk.Remaining(dataStart);
    if (!memo) {
        for (uint64_t q = dataStart; q < last && q <= kZipWalkBound; ++q) {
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
    // The same search over absolute positions, through what earlier finds' searches found.
    const uint64_t find = walk.find();
    DescriptorPositions positions(walk);
    const carve::Naming naming =
        carve::FirstNaming(memo, find + dataStart, find + std::min(last, kZipWalkBound + 1),
                           [&](uint64_t q, auto take) { DescriptorCandidates(walk, q, take); },
                           [&](uint64_t q, uint64_t limit) { return positions.Next(q, limit); });
    return naming.at == UINT64_MAX ? 0 : naming.at - find + kDescriptorLength[naming.rank];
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

// The length of the record at `p` (0 where the walk ends), as the step of the walk. A length that
// would carry the walk past 2^64 (ZIP64 sizes) takes it past any bound instead of wrapping round to
// an earlier record.
carve::WalkStep RecordStep(carve::WindowWalk& walk, carve::TargetMemo* memo, uint64_t p) {
    const uint8_t* r = walk.At(p, 64);
    uint64_t length = 0;
    switch (le::U32(r)) {
        case kLocalHeader: {
            const uint64_t header = 30 + uint64_t{le::U16(r + 26)} + le::U16(r + 28);
            const uint64_t compressed = LocalCompressedSize(walk, p, r);
            // Bit 3: a data descriptor follows the data, and holds the sizes when the header has none.
            if ((le::U16(r + 6) & 0x08) == 0) {
                length = header + compressed;
            } else if (compressed == 0) {
                const uint64_t end = DescriptorEnd(walk, memo, p + header);
                if (end != 0) return carve::NextRecord(end);
                // No descriptor: the walk ends at this entry, as far as this find's bound reaches.
                return carve::StopWalk(p);
            } else {
                const uint64_t descriptor = p + header + compressed;
                length = header + compressed + (le::U32(walk.At(descriptor, 4)) == kDataDescriptor ? 16 : 12);
            }
            break;
        }
        case kCentralHeader: length = 46 + uint64_t{le::U16(r + 28)} + le::U16(r + 30) + le::U16(r + 32); break;
        case kEndOfDirectory: return carve::EndWalk(p + 22 + uint64_t{le::U16(r + 20)});
        case kDigitalSignature: length = 6 + uint64_t{le::U16(r + 4)}; break;
        case kZip64EndOfDirectory: length = 12 + le::U64(r + 4); break;
        case kZip64Locator: length = 20; break;
        case kArchiveExtraData: length = 8 + uint64_t{le::U32(r + 4)}; break;
        default: break;
    }
    return length == 0 ? carve::EndWalk(p) : carve::NextRecord(carve::AddSat(p, length));
}

}  // namespace

uint64_t CarveSizeZip(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::TargetMemo* descriptors = nullptr;
    if (carve::WalkMemos* memos = reader.walkMemos()) {
        descriptors = &memos->zipDescriptors;
        descriptors->Begin(position);
    }
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::zip);
    return carve::WalkChain(walk, 0, 0, kZipWalkBound, [&](uint64_t p, uint8_t) { return RecordStep(walk, descriptors, p); });
}
