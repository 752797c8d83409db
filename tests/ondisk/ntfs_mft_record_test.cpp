// The FILE record reader on a hand-made record of three attributes ($STANDARD_INFORMATION, a
// resident $FILE_NAME, a named non-resident $DATA) and its end marker, and cases that break one
// header field, walked with the scans' rules and the engine's.
#include <gtest/gtest.h>

#include <vector>

#include "util/ByteOrder.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Each offset is the previous one plus that attribute's length: 0x38 + 0x60 = 0x98, + 0x28 = 0xC0,
// + 0x50 = 0x110. The end marker adds 8 bytes, giving 0x118 in use. Changing a length in Record()
// means moving the offsets after it.
constexpr uint32_t kInfo = 0x38, kName = 0x98, kData = 0xC0, kEnd = 0x110, kInUse = 0x118;

std::vector<uint8_t> Record() {
    std::vector<uint8_t> r(1024, 0);
    uint8_t* b = r.data();
    std::copy_n("FILE", 4, b);
    le::Put16(b + 16, 7);                          // sequence
    le::Put16(b + 20, kInfo);                      // first attribute
    le::Put16(b + 22, 1);                          // in use
    le::Put32(b + 24, kInUse);
    le::Put32(b + 28, 1024);
    // A reference keeps the sequence in its top 16 bits and the record number in the low 48.
    le::Put64(b + 32, (uint64_t{5} << 48) | 42);  // base record 42, sequence 5
    // Writes a resident attribute whose value starts at 0x18. Both callers choose a value that
    // exactly fills the attribute (0x18 + 0x48 = 0x60 and 0x18 + 0x10 = 0x28), so one more byte
    // would run past it.
    auto resident = [b](uint32_t at, uint32_t type, uint32_t length, uint32_t valueLength) {
        le::Put32(b + at, type);
        le::Put32(b + at + 4, length);
        le::Put32(b + at + 16, valueLength);
        le::Put16(b + at + 20, 0x18);
    };
    resident(kInfo, ntfs::kAttrStandardInformation, 0x60, 0x48);
    resident(kName, ntfs::kAttrFileName, 0x28, 0x10);
    le::Put32(b + kData, ntfs::kAttrData);
    le::Put32(b + kData + 4, 0x50);
    b[kData + 8] = 1;     // non-resident
    b[kData + 9] = 1;     // a one-unit name ...
    le::Put16(b + kData + 10, 0x40);  // ... at 0x40
    le::Put16(b + kData + 0x40, 's');
    le::Put16(b + kData + ntfs::kAttrMappingPairsOffset, 0x48);
    // One pair and the closing zero: header 0x11 means one length byte and one delta byte, so 4
    // clusters at +0x20.
    const uint8_t pairs[] = {0x11, 0x04, 0x20, 0x00};
    std::copy_n(pairs, 4, b + kData + 0x48);
    le::Put32(b + kEnd, ntfs::kAttrEnd);
    return r;
}

struct Walked {
    std::vector<uint32_t> types;
    bool corrupt = false;
};

// The limit is passed apart from the in-use size in the record, so a case can cut the walk short
// without changing a byte.
Walked Walk(const std::vector<uint8_t>& r, uint32_t limit, const ntfs::AttributeRules& rules) {
    Walked w;
    ntfs::AttributeWalk walk(r.data(), limit, rules);
    ntfs::Attribute a;
    while (walk.Next(&a)) w.types.push_back(a.type);
    // Next returns false both at a proper end and at a broken attribute, so the flag is read after
    // the loop to tell them apart.
    w.corrupt = walk.corrupt();
    return w;
}

}  // namespace

TEST(NtfsMftRecord, HeaderAndAttributeFields) {
    const auto r = Record();
    const uint8_t* b = r.data();
    EXPECT_TRUE(ntfs::HasRecordSignature(b, "FILE"));
    // Letter case is ignored here, unlike in the GPT signature test, but a different letter is
    // still refused.
    EXPECT_TRUE(ntfs::HasRecordSignature(reinterpret_cast<const uint8_t*>("file"), "FILE"));
    EXPECT_FALSE(ntfs::HasRecordSignature(reinterpret_cast<const uint8_t*>("FILF"), "FILE"));
    EXPECT_EQ(ntfs::RecordSequence(b), 7);
    EXPECT_EQ(ntfs::RecordFlags(b), 1);
    EXPECT_EQ(ntfs::BytesInUse(b), kInUse);
    EXPECT_EQ(ntfs::BytesAllocated(b), 1024u);
    EXPECT_EQ(ntfs::RecordNumberOf(ntfs::BaseReference(b)), 42u);
    EXPECT_EQ(ntfs::SequenceOf(ntfs::BaseReference(b)), 5);

    ntfs::AttributeWalk walk(b, kInUse);
    ntfs::Attribute a;
    ASSERT_TRUE(walk.Next(&a));
    uint32_t valueOffset = 0, valueLength = 0;
    ASSERT_TRUE(ntfs::ResidentValue(b, a, &valueOffset, &valueLength));
    // The value offset counts from the start of the record, 0x38 + 0x18 = 0x50. The mapping pairs
    // offset checked below counts from the start of its attribute.
    EXPECT_EQ(valueOffset, kInfo + 0x18);
    EXPECT_EQ(valueLength, 0x48u);
    // This call steps over $FILE_NAME; the next one reaches $DATA.
    ASSERT_TRUE(walk.Next(&a));
    ASSERT_TRUE(walk.Next(&a));
    EXPECT_EQ(a.offset, kData);
    EXPECT_EQ(a.nonResident, 1);
    EXPECT_EQ(a.nameLength, 1);
    EXPECT_EQ(le::U16(b + a.offset + a.nameOffset), 's');
    EXPECT_EQ(ntfs::MappingPairsOffset(b, a), 0x48u);
    EXPECT_FALSE(walk.Next(&a));
    EXPECT_FALSE(walk.corrupt());

    // A resident value one byte longer than its attribute is refused.
    auto longer = Record();
    // 0x18 + 0x49 = 0x61 exceeds the attribute's 0x60. The walk still hands the attribute out, so
    // a caller must check the result of ResidentValue before using the offsets.
    le::Put32(longer.data() + kInfo + 16, 0x49);
    ntfs::AttributeWalk again(longer.data(), kInUse);
    ASSERT_TRUE(again.Next(&a));
    EXPECT_FALSE(ntfs::ResidentValue(longer.data(), a, &valueOffset, &valueLength));
}

TEST(NtfsMftRecord, EachBrokenHeaderEndsTheWalkByItsRules) {
    constexpr uint32_t SI = ntfs::kAttrStandardInformation, FN = ntfs::kAttrFileName, DA = ntfs::kAttrData;
    struct Case {
        const char* what;
        uint32_t at, width, value;  // width 0: no change
        uint32_t limit;
        Walked scan, engine;
    };
    // The two rule sets part in two rows. A name at 0x4F needs two bytes and ends at 0x51, past
    // the 0x50-byte attribute; the scan rules still return $DATA, the engine rules stop as
    // corrupt. The same split holds for a non-resident $FILE_NAME. A zero length is corrupt for
    // both, since the walk could not move forward from it. A first attribute past the limit, or a
    // limit exactly at an attribute's end, ends the walk without the corrupt flag.
    const Case cases[] = {
        {"as made", 0, 0, 0, kInUse, {{SI, FN, DA}, false}, {{SI, FN, DA}, false}},
        {"$FILE_NAME length not a multiple of 8", kName + 4, 4, 0x2C, kInUse, {{SI}, true}, {{SI}, true}},
        {"$DATA length past the limit", kData + 4, 4, 0x100, kInUse, {{SI, FN}, true}, {{SI, FN}, true}},
        {"$DATA length 0", kData + 4, 4, 0, kInUse, {{SI, FN}, true}, {{SI, FN}, true}},
        {"$DATA name past the attribute", kData + 10, 2, 0x4F, kInUse, {{SI, FN, DA}, false}, {{SI, FN}, true}},
        {"$FILE_NAME marked non-resident", kName + 8, 1, 1, kInUse, {{SI, FN, DA}, false}, {{SI}, true}},
        {"first attribute past the limit", 20, 2, 0x200, kInUse, {{}, false}, {{}, false}},
        {"limit right after $DATA, no end marker", 0, 0, 0, kEnd, {{SI, FN, DA}, false}, {{SI, FN, DA}, false}},
        {"limit inside the $DATA header", 0, 0, 0, kData + 16, {{SI, FN}, true}, {{SI, FN}, true}},
    };
    for (const Case& c : cases) {
        auto r = Record();
        // Writes the low `width` bytes of the value, lowest first, so 0x4F with width 2 stores 4F
        // 00. Width 0 leaves the record as made.
        for (uint32_t i = 0; i < c.width; ++i) r[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        const Walked scan = Walk(r, c.limit, ntfs::kScanAttributeRules);
        const Walked engine = Walk(r, c.limit, ntfs::kEngineAttributeRules);
        EXPECT_EQ(scan.types, c.scan.types) << c.what;
        EXPECT_EQ(scan.corrupt, c.scan.corrupt) << c.what;
        EXPECT_EQ(engine.types, c.engine.types) << c.what;
        EXPECT_EQ(engine.corrupt, c.engine.corrupt) << c.what;
    }
}
