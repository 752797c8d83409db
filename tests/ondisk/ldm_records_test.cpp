// The LDM record readers on hand-made VBLK slots: well-formed records, and records that break one
// field so that it would run past the 128-byte slot.
#include <gtest/gtest.h>

#include <array>

#include "ondisk/LdmRecords.h"
#include "disk/ldm_oracle.h"

using namespace ldmtest;

namespace {

// The length is the constant 128 and not slot.size(), so the vector must hold at least that many
// bytes. The slot is given a pointer into the vector, which is why the tests keep the vector in a
// named local while a reader works on it.
ldm::VblkSlot View(const std::vector<uint8_t>& slot) { return ldm::VblkSlot(slot.data(), 128); }

// Builds the data of a 0x33 record in the order the partition reader expects. The numbers written
// with PutVarNumber carry their own length, while the start is a fixed eight bytes. The disk id
// must stay last, because the slot-end case below edits the final two bytes.
std::vector<uint8_t> PartitionData(uint64_t id, const std::string& name, uint64_t start, uint64_t size,
                                   uint64_t plex, uint64_t disk) {
    std::vector<uint8_t> d;
    PutVarNumber(d, id);
    PutString(d, name);
    // The reader has to step over these 12 bytes to reach the start. The fixed 64-bit zero after
    // the start is likewise skipped on the way to the size.
    PutZeros(d, 12);
    PutFixed64(d, start);
    PutFixed64(d, 0);
    PutVarNumber(d, size);
    PutVarNumber(d, plex);
    PutVarNumber(d, disk);
    return d;
}

TEST(LdmRecords, PartitionRecordFields) {
    auto slot = MakeSlot(0x33, PartitionData(8, "Disk1-01", 40960, 49152, 7, 0x100000003));
    auto record = ldm::ParsePartitionRecord(View(slot));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectId, 8u);
    EXPECT_EQ(record->name, "Disk1-01");
    EXPECT_EQ(record->start, 40960u);
    EXPECT_EQ(record->size, 49152u);
    EXPECT_EQ(record->plexId, 7u);
    // A 64-bit disk id is kept whole, not cut to its low 32 bits.
    EXPECT_EQ(record->diskId, 0x100000003u);
    EXPECT_FALSE(ldm::ParsePlexRecord(View(slot)));  // wrong type for that reader
}

TEST(LdmRecords, RecordsRunningPastTheirSlotAreRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> longName;
    PutVarNumber(longName, 8);
    PutString(longName, std::string(100, 'n'));  // name ends past byte 127
    // 104 is 128 - 0x18, the room for data in a slot.
    longName.resize(104);
    std::vector<uint8_t> wideNumber;
    // The nine bytes that follow fit well inside the slot, so this case aims at the width of the
    // number, not at the slot's end.
    wideNumber.push_back(9);  // a 9-byte object id
    PutZeros(wideNumber, 9);
    auto tailCut = PartitionData(8, std::string(64, 'p'), 1, 2, 3, 4);
    tailCut.back() = 0xFF;     // the disk id's bytes lie past the slot
    // The disk id 4 was stored as a length and one value byte. Changing that length to 8 claims
    // eight bytes where the data has one.
    tailCut[tailCut.size() - 2] = 8;
    const Case cases[] = {{"name past the slot", longName},
                          {"number longer than 8 bytes", wideNumber},
                          {"last number past the slot", tailCut}};
    for (const auto& c : cases) {
        // Each case keeps the type 0x33 that the reader wants, so a refusal cannot come from the
        // type.
        auto slot = MakeSlot(0x33, c.data);
        EXPECT_FALSE(ldm::ParsePartitionRecord(View(slot))) << c.what;
    }
}

TEST(LdmRecords, PlexRecordGivesTypeAndParentVolume) {
    std::vector<uint8_t> d;
    PutVarNumber(d, 6);
    PutString(d, "Volume1-01");
    PutString(d, "ACTIVE");
    // The plex type is a bare byte with no length before it, unlike the child count two lines
    // down.
    d.push_back(2);
    PutZeros(d, 4);
    PutVarNumber(d, 2);
    PutZeros(d, 16);
    // The parent volume id needs five bytes, so a reader that kept 32 bits would return
    // 0x34567890.
    PutVarNumber(d, 0x1234567890ull);
    auto slot = MakeSlot(0x32, d);
    auto record = ldm::ParsePlexRecord(View(slot));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectId, 6u);
    EXPECT_EQ(record->plexType, 2);
    EXPECT_EQ(record->childCount, 2u);
    EXPECT_EQ(record->volumeId, 0x1234567890ull);
}

TEST(LdmRecords, DiskRecordGuidMatchesAllThirtySixCharacters) {
    // The 36 characters sit in a 64-byte field whose rest is zero. The comparison gets the full
    // field size, so it has to find the end of the text itself.
    const char diskId[64] = "2d1b9063-6b1e-11eb-9f3a-525400a1b2c3";
    struct Case {
        std::string recordGuid;
        bool matches;
    };
    const Case cases[] = {
        {"2d1b9063-6b1e-11eb-9f3a-525400a1b2c3", true},
        {"2D1B9063-6B1E-11EB-9F3A-525400A1B2C3", true},   // case ignored
        {"2d1b9063-6b1e-11eb-9f3a-525400a1ffff", false},  // differs only in the last four
        {"2d1b9063-6b1e-11eb-9f3a-525400a1b2", false},    // shorter
        {"", false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> d;
        PutVarNumber(d, 3);
        PutString(d, "Disk1");
        PutString(d, c.recordGuid);
        auto slot = MakeSlot(0x34, d);
        auto record = ldm::ParseDiskRecord(View(slot));
        // A short or empty GUID text still gives a record; telling the disks apart is left to
        // SameGuidText.
        ASSERT_TRUE(record) << c.recordGuid;
        EXPECT_EQ(ldm::SameGuidText(record->guidText, diskId, sizeof diskId), c.matches) << c.recordGuid;
    }
}

TEST(LdmRecords, DiskRecordWithGuidBytesReadsAsText) {
    std::vector<uint8_t> d;
    PutVarNumber(d, 3);
    PutString(d, "Disk1");
    // Type 0x44 holds the GUID as 16 raw bytes with no length before them. They print in stored
    // order, 2d 1b 90 63 as "2d1b9063", without the swap that the first three fields of a GPT GUID
    // need.
    const uint8_t guid[16] = {0x2d, 0x1b, 0x90, 0x63, 0x6b, 0x1e, 0x11, 0xeb,
                              0x9f, 0x3a, 0x52, 0x54, 0x00, 0xa1, 0xb2, 0xc3};
    d.insert(d.end(), guid, guid + 16);
    auto slot = MakeSlot(0x44, d);
    auto record = ldm::ParseDiskRecord(View(slot));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->guidText, "2d1b9063-6b1e-11eb-9f3a-525400a1b2c3");
    // A GUID field cut by the slot's end is no record.
    std::vector<uint8_t> cut;
    PutVarNumber(cut, 3);
    // The name alone takes 90 of the 104 data bytes, leaving at most 14 for a GUID that needs 16.
    PutString(cut, std::string(90, 'x'));
    cut.insert(cut.end(), guid, guid + 16);
    auto cutSlot = MakeSlot(0x44, cut);
    EXPECT_FALSE(ldm::ParseDiskRecord(View(cutSlot)));
}

TEST(LdmRecords, VolumeLetterHintStaysInsideTheSlot) {
    struct Case {
        const char* what;
        std::string tail;      // the last bytes of the record data
        uint32_t extraLength;  // added to the real data length
        std::optional<char> hint;
    };
    const Case cases[] = {
        {"upper-case hint", "F:", 0, 'F'},
        {"lower-case hint kept as stored", "d:", 0, 'd'},
        {"no hint", "", 0, std::nullopt},
        {"colon after a digit", "9:", 0, std::nullopt},
        {"length putting the end past the slot", "F:", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> d;
        PutVarNumber(d, 5);
        PutString(d, "Volume1");
        PutString(d, "gen");
        PutZeros(d, 20);
        // The tail goes in last, so a letter and its colon are the final two bytes of the data,
        // where the hint is looked for.
        PutString(d, c.tail);
        auto slot = MakeSlot(0x51, d);
        uint32_t length = static_cast<uint32_t>(d.size()) + c.extraLength;
        // The data length is stored with its highest byte first. With 200 added, the end it gives
        // lies past byte 128 although "F:" is still in place, so the reader must check the length
        // before using it.
        slot[0x14] = static_cast<uint8_t>(length >> 24);
        slot[0x15] = static_cast<uint8_t>(length >> 16);
        slot[0x16] = static_cast<uint8_t>(length >> 8);
        slot[0x17] = static_cast<uint8_t>(length);
        EXPECT_EQ(ldm::VolumeLetterHint(View(slot)), c.hint) << c.what;
    }
    // Data that fills the slot exactly keeps the hint in its last two bytes.
    std::vector<uint8_t> full(128 - 0x18, 0);
    // These are data bytes 102 and 103, which are slot bytes 126 and 127. The end then equals 128
    // exactly, so a bound check that refused equality would lose this hint.
    full[full.size() - 2] = 'X';
    full[full.size() - 1] = ':';
    auto slot = MakeSlot(0x51, full);
    EXPECT_EQ(ldm::VolumeLetterHint(View(slot)), std::optional<char>('X'));
}

TEST(LdmRecords, PrivateHeaderTextsStopAtTheirFields) {
    std::array<uint8_t, 512> bytes{};
    std::copy_n("PRIVHEAD", 8, bytes.begin());
    std::fill_n(bytes.begin() + 0xF0, 32, 'G');  // a group name filling its 32 bytes
    std::copy_n("abc", 3, bytes.begin() + 0x30);
    // Both numbers are eight bytes with the highest first: 0x3F in the last byte is 63, and 0x08
    // in the one before last is 0x800, or 2048.
    bytes[0x11B + 7] = 0x3F;
    bytes[0x133 + 6] = 0x08;
    ASSERT_TRUE(ldm::HasPrivateHeaderMagic(bytes));
    auto header = ldm::ParsePrivateHeader(bytes);
    EXPECT_EQ(std::string(header.diskId), "abc");
    // The length is passed because no zero byte ends the name within its 32 characters.
    EXPECT_EQ(std::string(header.diskGroupName, 32), std::string(32, 'G'));
    EXPECT_EQ(header.logicalDiskStart, 0x3Fu);
    EXPECT_EQ(header.databaseSize, 0x800u);
    bytes[0] = 'p';  // the magic is case-sensitive
    EXPECT_FALSE(ldm::HasPrivateHeaderMagic(bytes));
}

}  // namespace
