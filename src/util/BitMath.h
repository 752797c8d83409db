// Integer arithmetic on sizes and bit positions that engines and readers of every layer share.
// Standard headers only, so that any layer may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool IsPowerOfTwo(uint64_t value) { return value && !(value & (value - 1)); }

// The position of the highest bit set (the exponent of a power of two); 0 for 0 and 1.
inline uint32_t FloorLog2(uint64_t value) {
    uint32_t bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// value rounded up to a whole multiple of unit (unit > 0).
inline int64_t RoundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

// A record length rounded up to the 8-byte alignment of on-disk records.
inline uint32_t Align8(uint32_t value) { return (value + 7) & ~7u; }

// Sets bits from .. to - 1 of a bitmap, bit 0 the lowest of byte 0; whole bytes at a time between
// the ends.
inline void SetBitRange(uint8_t* bitmap, int64_t from, int64_t to) {
    while (from < to && (from & 7)) bitmap[from >> 3] |= static_cast<uint8_t>(1u << (from & 7)), ++from;
    const int64_t wholeEnd = to & ~int64_t{7};
    if (from < wholeEnd) {
        std::memset(bitmap + (from >> 3), 0xFF, static_cast<size_t>((wholeEnd - from) >> 3));
        from = wholeEnd;
    }
    while (from < to) bitmap[from >> 3] |= static_cast<uint8_t>(1u << (from & 7)), ++from;
}
