// The round-up divisions every engine sizes its tables and buffers with: their zero-divisor rule, and
// exact answers where count + unit - 1 would wrap or a 32-bit result would cut the count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "util/BitMath.h"

namespace {

// 2^64 - 1 is odd and has all 64 bits set, so dividing it by 2 or by 512 leaves a remainder and
// the expected quotient needs one more unit.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// At the top of the range, 512 goes in 2^55 - 1 times with 511 left over, hence the shift plus 1.
// The 2^32 row would come back as 0 if cut to 32 bits, and the 2^40 + 1 row as 1.
TEST(DivRoundUp, Cases) {
    struct Case {
        const char* what;
        uint64_t count, unit, want;
    } cases[] = {
        {"a zero unit gives 0", 4096, 0, 0},
        {"nothing over a zero unit", 0, 0, 0},
        {"nothing needs no unit", 0, 512, 0},
        {"exact", 4096, 512, 8},
        {"one byte over", 4097, 512, 9},
        {"less than one unit", 1, 512, 1},
        {"unit of one", 12345, 1, 12345},
        {"top of the range, exact", kU64Max, kU64Max, 1},
        {"top of the range over 2 (count + 1 would wrap to 0)", kU64Max, 2, uint64_t{1} << 63},
        {"top of the range over a sector", kU64Max, 512, (kU64Max >> 9) + 1},
        {"a unit above the count", 5, kU64Max, 1},
        {"a quotient past 32 bits stays whole", (uint64_t{1} << 40) + 1, 1, (uint64_t{1} << 40) + 1},
        {"a quotient of exactly 2^32", uint64_t{1} << 41, 512, uint64_t{1} << 32},
    };
    for (const Case& c : cases) EXPECT_EQ(DivRoundUp(c.count, c.unit), c.want) << c.what;
}

// Negative counts are expected to match (count + unit - 1) / unit with C++ truncation: -300 over
// 128 is -173 / 128, so -1, and -256 is -129 / 128, also -1. A true ceiling would give -2 for
// both.
TEST(DivRoundUpSigned, Cases) {
    struct Case {
        const char* what;
        int64_t count, unit, want;
    } cases[] = {
        {"a zero unit gives 0", 4096, 0, 0},
        {"a negative unit gives 0", 4096, -512, 0},
        {"exact", 4096, 512, 8},
        {"one over", 4097, 512, 9},
        {"zero", 0, 128, 0},
        {"top of the range (count + unit - 1 would overflow)", kI64Max, 4096, (kI64Max >> 12) + 1},
        {"top of the range over 3", kI64Max - 1, 3, (kI64Max - 1) / 3},
        // A negative count divides truncated toward zero, as the layout searches always had it.
        {"small negative count", -5, 4, 0},
        {"negative count within one unit", -127, 128, 0},
        {"negative count of a unit and more", -300, 128, -1},
        {"negative whole units (truncated, not -2)", -256, 128, -1},
        {"bottom of the range", kI64Min, 2, kI64Min / 2 + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(DivRoundUpSigned(c.count, c.unit), c.want) << c.what;
}

// Both rows near the top are whole multiples already, because the next multiple of 4096 above
// kI64Max - 4095 is 2^63, which int64_t cannot hold.
TEST(RoundUp, ToWholeUnits) {
    struct Case {
        int64_t value, unit, want;
    } cases[] = {
        {0, 512, 0},
        {1, 512, 512},
        {512, 512, 512},
        {513, 512, 1024},
        {4095, 4096, 4096},
        {kI64Max - 1, 3, kI64Max - 1},            // value + unit - 1 would overflow
        {kI64Max - 4095, 4096, kI64Max - 4095},  // already whole
    };
    for (const Case& c : cases) EXPECT_EQ(RoundUp(c.value, c.unit), c.want) << c.value << " to " << c.unit;
}

// Zero needs its own row because the usual value & (value - 1) test also yields 0 for it. 768 is
// 512 + 256, two bits set.
TEST(IsPowerOfTwo, ZeroIsNone) {
    struct Case {
        uint64_t value;
        bool want;
    } cases[] = {{0, false}, {1, true}, {512, true}, {768, false}, {uint64_t{1} << 63, true}, {kU64Max, false}};
    for (const Case& c : cases) EXPECT_EQ(IsPowerOfTwo(c.value), c.want) << c.value;
}

}  // namespace
