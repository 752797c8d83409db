// The FAT directory-entry reader on hand-made 32-byte entries: a short entry and a long-name entry
// whose fields all differ, and cases that break one field each.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "ondisk/FatDirectoryEntry.h"

namespace {

using Raw = std::array<uint8_t, 32>;

// The bytes overwrite the entry from `at` on; the caller must keep them inside the 32, as
// std::copy does not check.
void PutField(Raw& e, size_t at, std::vector<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), e.begin() + at); }

// Multi-byte fields are stored low byte first and their bytes differ, so a swapped or shifted read
// shows: 0x01, 0x60 at 14 must read as 0x6001.
Raw ShortFixture() {
    Raw e{};
    std::memcpy(e.data(), "README  TXT", 11);
    PutField(e, 11, {0x20});                    // archive
    PutField(e, 14, {0x01, 0x60});              // create time
    PutField(e, 16, {0x21, 0x52});              // create date
    PutField(e, 18, {0x22, 0x52});              // access date
    PutField(e, 20, {0x01, 0x00});              // cluster high
    PutField(e, 22, {0x02, 0x61});              // write time
    PutField(e, 24, {0x23, 0x52});              // write date
    PutField(e, 26, {0x03, 0x02});              // cluster low
    PutField(e, 28, {0x04, 0x03, 0x02, 0x01});  // size
    return e;
}

// The last part of a name, units 'A'..'M' in order across the three pieces of the entry.
Raw LongFixture() {
    Raw e{};
    e[0] = 0x41;
    e[11] = fat::kAttrLongName;
    // The same value the checksum test expects for "README  TXT", the name in the short fixture.
    e[13] = 0x73;
    // Each unit is 16 bits wide, low byte first, so 'A' is stored as 0x41, 0x00.
    for (size_t k = 0; k < 13; ++k)
        PutField(e, fat::dirent::kLongUnitOffsets[k], {static_cast<uint8_t>('A' + k), 0});
    return e;
}

TEST(FatDirectoryEntry, ShortEntryFields) {
    const Raw raw = ShortFixture();
    const fat::ShortEntry e = fat::ReadShortEntry(raw);
    EXPECT_EQ(std::string(e.name.begin(), e.name.end()), "README  TXT");
    EXPECT_EQ(e.attributes, 0x20);
    EXPECT_EQ(e.createTime, 0x6001);
    EXPECT_EQ(e.createDate, 0x5221);
    EXPECT_EQ(e.accessDate, 0x5222);
    EXPECT_EQ(e.writeTime, 0x6102);
    EXPECT_EQ(e.writeDate, 0x5223);
    EXPECT_EQ(e.firstCluster, 0x00010203u);  // high half at 20, low half at 26
    EXPECT_EQ(e.size, 0x01020304u);
    EXPECT_FALSE(e.IsDeleted());
    EXPECT_FALSE(fat::IsLongNameEntry(raw));
    EXPECT_FALSE(fat::IsAllZero(raw));
}

TEST(FatDirectoryEntry, EachBrokenShortFieldChangesOnlyThatField) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        std::function<void(fat::ShortEntry&)> expect;
    };
    // The cluster number is broken once in each half: 0x80 at 21 turns the high half 0x0001 into
    // 0x8001, and 0xFF at 27 turns the low half 0x0203 into 0xFF03. The first case also requires
    // the reader to keep the top bits of the number rather than mask them off.
    const Case cases[] = {
        {"deleted mark", 0, {0xE5}, [](auto& e) { e.name[0] = 0xE5; }},
        {"extension", 10, {'X'}, [](auto& e) { e.name[10] = 'X'; }},
        {"attributes", 11, {0x10}, [](auto& e) { e.attributes = 0x10; }},
        {"create time", 15, {0x00}, [](auto& e) { e.createTime = 0x0001; }},
        {"create date", 17, {0x00}, [](auto& e) { e.createDate = 0x0021; }},
        {"access date", 19, {0x00}, [](auto& e) { e.accessDate = 0x0022; }},
        {"cluster high", 21, {0x80}, [](auto& e) { e.firstCluster = 0x80010203u; }},
        {"write time", 23, {0x00}, [](auto& e) { e.writeTime = 0x0002; }},
        {"write date", 25, {0x00}, [](auto& e) { e.writeDate = 0x0023; }},
        {"cluster low", 27, {0xFF}, [](auto& e) { e.firstCluster = 0x0001FF03u; }},
        {"size top byte", 31, {0xFF}, [](auto& e) { e.size = 0xFF020304u; }},
    };
    // The baseline comes from the reader itself, so this test shows only what changes; the
    // absolute values are pinned by ShortEntryFields.
    const fat::ShortEntry baseline = fat::ReadShortEntry(ShortFixture());
    for (const Case& c : cases) {
        Raw raw = ShortFixture();
        PutField(raw, c.at, c.bytes);
        fat::ShortEntry expected = baseline;
        c.expect(expected);
        // Comparing whole entries makes a change that spills into a neighbouring field fail as
        // well.
        EXPECT_EQ(fat::ReadShortEntry(raw), expected) << c.what;
    }
    Raw deleted = ShortFixture();
    deleted[0] = fat::kDeletedMark;
    EXPECT_TRUE(fat::ReadShortEntry(deleted).IsDeleted());
}

TEST(FatDirectoryEntry, LongEntryUnitsInNameOrder) {
    const Raw raw = LongFixture();
    // ASSERT ends the test here on failure, since the fields below mean nothing unless the entry
    // counts as a long-name one.
    ASSERT_TRUE(fat::IsLongNameEntry(raw));
    const fat::LongEntry e = fat::ReadLongEntry(raw);
    // The sequence byte comes back whole, with bit 0x40 still in it.
    EXPECT_EQ(e.sequence, 0x41);
    EXPECT_EQ(e.checksum, 0x73);
    EXPECT_EQ(std::u16string(e.units.begin(), e.units.end()), u"ABCDEFGHIJKLM");
}

TEST(FatDirectoryEntry, LongNameAttributeIgnoresOnlyTheTwoReservedBits) {
    struct Case {
        uint8_t attributes;
        bool longName;
    };
    // Bits 0x40 and 0x80 are ignored and the other six must equal 0x0F: 0xCF & 0x3F is 0x0F and
    // passes, while 0x1F has a bit too many and 0x0E one too few.
    const Case cases[] = {{0x0F, true}, {0x4F, true}, {0xCF, true}, {0x1F, false}, {0x0E, false}, {0x08, false}};
    for (const Case& c : cases) {
        Raw raw = LongFixture();
        raw[11] = c.attributes;
        // A bare uint8_t would print as a character, so it is widened to int.
        EXPECT_EQ(fat::IsLongNameEntry(raw), c.longName) << int{c.attributes};
    }
}

TEST(FatDirectoryEntry, AnyNonZeroByteKeepsTheDirectoryGoing) {
    Raw raw{};
    EXPECT_TRUE(fat::IsAllZero(raw));
    // One byte is set at a time, so a check that skips any of the 32 positions fails there and the
    // message gives the offset.
    for (size_t at = 0; at < raw.size(); ++at) {
        Raw one{};
        one[at] = 1;
        EXPECT_FALSE(fat::IsAllZero(one)) << at;
    }
}

TEST(FatDirectoryEntry, ShortNameChecksum) {
    // Values from an independent computation of the rotate-right-and-add sum.
    EXPECT_EQ(fat::ShortNameChecksum(reinterpret_cast<const uint8_t*>("README  TXT")), 0x73);
    // The sum stays within eight bits. 'F' gives 0x46; rotated right that is 0x23, and adding 'O'
    // (0x4F) gives 0x72. Near the end 0xC1 + 'A' (0x41) is 0x102, which wraps to 0x02; rotated to
    // 0x01, plus 'R' (0x52), it ends at 0x53.
    EXPECT_EQ(fat::ShortNameChecksum(reinterpret_cast<const uint8_t*>("FOO     BAR")), 0x53);
    // Only the eleven name bytes count.
    EXPECT_EQ(fat::ShortNameChecksum(reinterpret_cast<const uint8_t*>("README  TXTxyz")), 0x73);
}

}  // namespace
