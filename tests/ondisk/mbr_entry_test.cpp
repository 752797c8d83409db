// The MBR/EBR partition-entry reader on a hand-made boot record: four entries whose fields all
// differ, an entry index outside the table, and emptiness and signature cases breaking one byte.
#include <gtest/gtest.h>

#include <array>

#include "ondisk/MbrEntry.h"

namespace {

using Sector = std::array<uint8_t, 512>;

// Entry i: status 0x80 on the first only, CHS bytes i+1.., type 0x0i+7, start and count distinct.
Sector TableFixture() {
    Sector s{};
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = s.data() + 446 + 16 * i;
        p[0] = i == 0 ? 0x80 : 0x00;
        p[1] = static_cast<uint8_t>(0x10 + i);
        p[2] = static_cast<uint8_t>(0x20 + i);
        p[3] = static_cast<uint8_t>(0x30 + i);
        p[4] = static_cast<uint8_t>(0x07 + i);
        p[5] = static_cast<uint8_t>(0x50 + i);
        p[6] = static_cast<uint8_t>(0x60 + i);
        p[7] = static_cast<uint8_t>(0x70 + i);
        p[8] = static_cast<uint8_t>(i + 1);
        p[11] = 0x80;  // start 0x800000ii: the top byte must not be lost
        p[12] = static_cast<uint8_t>(0xA0 + i);
        p[14] = 0x01;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(MbrEntry, EveryEntryReadsItsOwnSixteenBytes) {
    const Sector s = TableFixture();
    for (int i = 0; i < 4; ++i) {
        const mbr::Entry e = mbr::ReadEntry(s, i);
        const uint8_t n = static_cast<uint8_t>(i);
        EXPECT_EQ(e.status, i == 0 ? 0x80 : 0x00) << i;
        EXPECT_EQ(e.chsFirst, (std::array<uint8_t, 3>{uint8_t(0x10 + n), uint8_t(0x20 + n), uint8_t(0x30 + n)})) << i;
        EXPECT_EQ(e.type, 0x07 + i) << i;
        EXPECT_EQ(e.chsLast, (std::array<uint8_t, 3>{uint8_t(0x50 + n), uint8_t(0x60 + n), uint8_t(0x70 + n)})) << i;
        EXPECT_EQ(e.firstSector, 0x80000001u + i) << i;
        EXPECT_EQ(e.sectorCount, 0x000100A0u + i) << i;
        EXPECT_FALSE(e.IsEmpty()) << i;
    }
    // Outside the table: an empty entry, never bytes past it (the signature at 510).
    EXPECT_TRUE(mbr::ReadEntry(s, 4).IsEmpty());
    EXPECT_TRUE(mbr::ReadEntry(s, -1).IsEmpty());
}

TEST(MbrEntry, AnyOfTheSixteenBytesMakesAnEntryUsed) {
    Sector s{};
    EXPECT_TRUE(mbr::ReadEntry(s, 2).IsEmpty());
    for (size_t at = 0; at < 16; ++at) {
        Sector one{};
        one[446 + 32 + at] = 1;
        EXPECT_FALSE(mbr::ReadEntry(one, 2).IsEmpty()) << at;
        EXPECT_TRUE(mbr::ReadEntry(one, 1).IsEmpty()) << at;
        EXPECT_TRUE(mbr::ReadEntry(one, 3).IsEmpty()) << at;
    }
}

TEST(MbrEntry, SignatureAndExtendedTypes) {
    struct Case {
        uint8_t b510, b511;
        bool signature;
    };
    for (const Case& c :
         {Case{0x55, 0xAA, true}, Case{0xAA, 0x55, false}, Case{0x55, 0x00, false}, Case{0x00, 0xAA, false}}) {
        Sector s = TableFixture();
        s[510] = c.b510;
        s[511] = c.b511;
        EXPECT_EQ(mbr::HasSignature(s), c.signature) << int{c.b510} << " " << int{c.b511};
    }
    for (int type = 0; type < 256; ++type)
        EXPECT_EQ(mbr::IsExtendedType(static_cast<uint8_t>(type)), type == 0x05 || type == 0x0F) << type;
}

}  // namespace
