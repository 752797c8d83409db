// The GPT header and entry readers on hand-made records: every field at its own offset, GUIDs in
// their mixed byte order, and a signature test that breaks one byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "util/ByteOrder.h"
#include "ondisk/GptRecords.h"

namespace {

// The basic data partition type EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 as it is stored.
constexpr uint8_t kBasicDataBytes[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// The first three fields are numbers and the last eight bytes keep their stored order, so A2 A0 D0
// EB above becomes 0xEBD0A0A2 here while 87 C0 stays 87 C0.
constexpr gpt::Guid kBasicData = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

TEST(GptRecords, GuidFirstThreeFieldsAreLittleEndian) { EXPECT_EQ(gpt::ReadGuid(kBasicDataBytes), kBasicData); }

TEST(GptRecords, HeaderFields) {
    std::array<uint8_t, gpt::kHeaderBytes> h{};
    std::memcpy(h.data(), "EFI PART", 8);
    le::Put32(h.data() + 8, 0x00010000);
    le::Put32(h.data() + 12, 92);
    le::Put32(h.data() + 16, 0xCAFEBABE);
    le::Put64(h.data() + 24, 1);
    // Eight different bytes make a wrong byte order or a lost half show up in the value.
    le::Put64(h.data() + 32, 0x1122334455667788ull);
    le::Put64(h.data() + 40, 34);
    // The low 32 bits are zero, so a reader that took only four bytes would return 0.
    le::Put64(h.data() + 48, 0x0000000100000000ull);
    std::memcpy(h.data() + 56, kBasicDataBytes, 16);
    le::Put64(h.data() + 72, 2);
    le::Put32(h.data() + 80, 128);
    le::Put32(h.data() + 84, 128);
    le::Put32(h.data() + 88, 0xDEADBEEF);
    const gpt::Header header = gpt::ReadHeader(h);
    // The explicit length of 8 keeps this comparison from depending on a zero after the
    // characters.
    EXPECT_EQ(std::string(header.signature.data(), 8), "EFI PART");
    EXPECT_EQ(header.revision, 0x00010000u);
    EXPECT_EQ(header.headerBytes, 92u);
    EXPECT_EQ(header.headerCrc, 0xCAFEBABEu);
    EXPECT_EQ(header.currentLba, 1u);
    EXPECT_EQ(header.backupLba, 0x1122334455667788ull);
    EXPECT_EQ(header.firstUsableLba, 34u);
    EXPECT_EQ(header.lastUsableLba, 0x0000000100000000ull);
    EXPECT_EQ(header.diskGuid, kBasicData);
    EXPECT_EQ(header.entriesLba, 2u);
    EXPECT_EQ(header.entryCount, 128u);
    EXPECT_EQ(header.entryBytes, 128u);
    EXPECT_EQ(header.entriesCrc, 0xDEADBEEFu);
}

TEST(GptRecords, HeaderSignatureNeedsAllEightBytes) {
    const uint8_t good[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
    EXPECT_TRUE(gpt::HasHeaderSignature(good));
    for (size_t at = 0; at < 8; ++at) {
        uint8_t broken[8];
        std::memcpy(broken, good, 8);
        // Flipping 0x20 turns a letter into its lower-case form ('E' 0x45 to 'e' 0x65) and the
        // space into a zero byte, so the test also has to respect case.
        broken[at] ^= 0x20;
        EXPECT_FALSE(gpt::HasHeaderSignature(broken)) << at;
    }
    EXPECT_FALSE(gpt::HasHeaderSignature(std::span<const uint8_t>(good, 7)));  // too short to hold it
}

TEST(GptRecords, EntryFields) {
    std::array<uint8_t, gpt::kEntryBytes> e{};
    std::memcpy(e.data(), kBasicDataBytes, 16);
    // Bytes 1 to 16 make each position recognisable: the first four read as 0x04030201, and the
    // sixteenth ends up in data4[7].
    for (size_t i = 0; i < 16; ++i)
        e[16 + i] = static_cast<uint8_t>(i + 1);
    le::Put64(e.data() + 32, 2048);
    // This value needs 33 bits, and the attributes below set both the highest and the lowest bit
    // of their field.
    le::Put64(e.data() + 40, 0x00000001FFFFFFFFull);
    le::Put64(e.data() + 48, 0x8000000000000001ull);
    const char16_t name[] = u"Basic data partition";
    for (size_t i = 0; name[i]; ++i)
        le::Put16(e.data() + 56 + 2 * i, name[i]);
    le::Put16(e.data() + 56 + 2 * 35, u'Z');  // the last of the 36 units
    const gpt::Entry entry = gpt::ReadEntry(e);
    EXPECT_EQ(entry.type, kBasicData);
    EXPECT_EQ(entry.unique.data1, 0x04030201u);
    EXPECT_EQ(entry.unique.data4[7], 16);
    EXPECT_EQ(entry.firstLba, 2048u);
    EXPECT_EQ(entry.lastLba, 0x00000001FFFFFFFFull);
    EXPECT_EQ(entry.attributes, 0x8000000000000001ull);
    // Building the string from a pointer stops at the first zero, unit 20, so the 'Z' in unit 35
    // is not part of it and is checked separately.
    EXPECT_EQ(std::u16string(entry.name.data()), u"Basic data partition");
    EXPECT_EQ(entry.name[35], u'Z');
}

}  // namespace
