// The mapping pairs of a non-resident NTFS attribute: one header byte (low nibble: bytes of the run
// length, high nibble: bytes of the signed LCN delta, 0 for a hole), the two little-endian fields,
// and a zero header closing the list. The reader decodes one pair at a time and never reads past
// its limit; each caller keeps its own rules for lengths and LCNs and its own shape of runs.
#pragma once

#include <cstdint>

#include "util/ByteOrder.h"

namespace ntfs {

struct MappingPair {
    uint32_t lengthBytes = 0;
    uint32_t deltaBytes = 0;  // 0: a hole, no clusters on disk
    uint64_t length = 0;      // as stored, unsigned
    int64_t lcnDelta = 0;     // sign-extended; 0 for a hole

    bool IsHole() const { return deltaBytes == 0; }
    // The length field read as a two's-complement number of its own width.
    int64_t SignedLength() const {
        if (lengthBytes == 0 || lengthBytes >= 8) return static_cast<int64_t>(length);
        const uint64_t sign = uint64_t{1} << (8 * lengthBytes - 1);
        return static_cast<int64_t>((length ^ sign) - sign);
    }
};

enum class PairRead {
    kPair,       // a pair was decoded
    kEnd,        // the zero header
    kBadHeader,  // a field wider than the rules allow, or a length field of no bytes
    kPastLimit,  // the pair runs past the limit, or the list reaches it without its zero header
};

struct MappingPairRules {
    uint32_t maxFieldBytes = 8;
    bool emptyLengthAllowed = false;  // a header with no length bytes is a run of 0 clusters
};

// Walks the pairs in bytes [position, limit) of `bytes`. Every pair moves on by its header byte at
// least, so the walk ends at the limit.
class MappingPairReader {
public:
    MappingPairReader(const uint8_t* bytes, uint32_t position, uint32_t limit, MappingPairRules rules = {})
        : bytes_(bytes), position_(position), limit_(limit), rules_(rules) {}

    PairRead Next(MappingPair* pair) {
        if (position_ >= limit_) return PairRead::kPastLimit;
        const uint8_t header = bytes_[position_];
        if (header == 0) return PairRead::kEnd;
        const uint32_t lengthBytes = header & 0x0F;
        const uint32_t deltaBytes = header >> 4;
        if ((lengthBytes == 0 && !rules_.emptyLengthAllowed) || lengthBytes > rules_.maxFieldBytes ||
            deltaBytes > rules_.maxFieldBytes)
            return PairRead::kBadHeader;
        if (1 + lengthBytes + deltaBytes > limit_ - position_) return PairRead::kPastLimit;
        const uint8_t* fields = bytes_ + position_ + 1;
        pair->lengthBytes = lengthBytes;
        pair->deltaBytes = deltaBytes;
        pair->length = le::UN(fields, lengthBytes);
        pair->lcnDelta = deltaBytes ? le::SN(fields + lengthBytes, deltaBytes) : 0;
        position_ += 1 + lengthBytes + deltaBytes;
        return PairRead::kPair;
    }

private:
    const uint8_t* bytes_;
    uint32_t position_;
    uint32_t limit_;
    MappingPairRules rules_;
};

// ---- Encoding ------------------------------------------------------------------------------------
// Bytes a value takes as a signed little-endian field: the fewest whose sign-extension gives the
// value back (0 and -1 take one byte, 128 two, -129 two).
inline uint32_t SignificantBytes(int64_t value) {
    for (uint32_t bytes = 1; bytes < 8; ++bytes) {
        const int64_t limit = int64_t{1} << (8 * bytes - 1);
        if (value >= -limit && value < limit) return bytes;
    }
    return 8;
}

// Writes the value's significant bytes into [destination, destinationEnd); 0 when they do not fit.
inline uint32_t StoreSignificantBytes(uint8_t* destination, const uint8_t* destinationEnd, int64_t value) {
    const uint32_t bytes = SignificantBytes(value);
    if (destination >= destinationEnd || static_cast<uint64_t>(destinationEnd - destination) < bytes) return 0;
    for (uint32_t i = 0; i < bytes; ++i) destination[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return bytes;
}

}  // namespace ntfs
