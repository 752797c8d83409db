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

// count / unit rounded up: how many whole units hold count. Unsigned 64-bit, and exact up to
// UINT64_MAX: no count + unit - 1 that wraps near the top of the range. A unit of 0 gives 0, so a
// zero size field read from a damaged disk cannot stop the program with a division by zero.
constexpr uint64_t DivRoundUp(uint64_t count, uint64_t unit) { return unit ? count / unit + (count % unit != 0) : 0; }

// The same on the signed sizes of the file-system engines' layout arithmetic. A count of 0 or more
// rounds up as above. A negative count (a layout search trying a region too small for its tables)
// keeps the division truncated toward zero, (count + unit - 1) / unit, that those searches were
// built on. A unit of 0 or less gives 0.
constexpr int64_t DivRoundUpSigned(int64_t count, int64_t unit) {
    if (unit <= 0) return 0;
    if (count < 0) return (count + unit - 1) / unit;
    return static_cast<int64_t>(DivRoundUp(static_cast<uint64_t>(count), static_cast<uint64_t>(unit)));
}

// Bytes that hold a bitmap of `bits` bits (one a cluster or a record): bits / 8 rounded up, on the
// engines' signed counts as DivRoundUpSigned has them.
constexpr int64_t BitmapBytes(int64_t bits) { return DivRoundUpSigned(bits, 8); }

// value rounded up to a whole multiple of unit (value >= 0, unit > 0, and the result fits).
constexpr int64_t RoundUp(int64_t value, int64_t unit) { return DivRoundUpSigned(value, unit) * unit; }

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
