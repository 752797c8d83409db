// The FAT boot-sector and information-sector reader on a hand-made sector whose fields all hold
// different values: every case breaks one field and expects exactly that field to change.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "ondisk/FatBootSector.h"

namespace {

using Sector = std::array<uint8_t, 512>;

void Put(Sector& s, size_t at, std::vector<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), s.begin() + at); }
void PutText(Sector& s, size_t at, const char* text) { std::memcpy(s.data() + at, text, std::strlen(text)); }

// A FAT32 boot sector with a FAT16-style extension left in place as well, so both are seen.
Sector BootFixture() {
    Sector s{};
    Put(s, 0, {0xEB, 0x58, 0x90});
    PutText(s, 3, "MSWIN4.1");
    Put(s, 11, {0x00, 0x02});              // 512 bytes per sector
    Put(s, 13, {0x08});                    // sectors per cluster
    Put(s, 14, {0x20, 0x00});              // reserved
    Put(s, 16, {0x02});                    // FATs
    Put(s, 17, {0x11, 0x01});              // root entries 0x0111
    Put(s, 19, {0x22, 0x02});              // total16 0x0222
    Put(s, 21, {0xF8});                    // media
    Put(s, 22, {0x33, 0x03});              // FAT sectors (16-bit)
    Put(s, 24, {0x3F, 0x00});              // sectors per track
    Put(s, 26, {0xFF, 0x00});              // heads
    Put(s, 28, {0x44, 0x04, 0x00, 0x01});  // hidden
    Put(s, 32, {0x55, 0x05, 0x00, 0x02});  // total32
    Put(s, 36, {0x33, 0x03, 0x80, 0x00});  // FAT32 FAT sectors
    Put(s, 40, {0x01, 0x80});              // ext flags
    Put(s, 42, {0x02, 0x00});              // version
    Put(s, 44, {0x66, 0x06, 0x00, 0x03});  // root cluster
    Put(s, 48, {0x01, 0x00});              // info sector
    Put(s, 50, {0x06, 0x00});              // backup boot
    Put(s, 64, {0x80, 0x00, 0x29, 0x78, 0x56, 0x34, 0x12});
    PutText(s, 71, "FAT32 LABEL");
    PutText(s, 82, "FAT32   ");
    Put(s, 510, {0x55, 0xAA});
    return s;
}

fat::BootSector Parse(const Sector& s) { return fat::ParseBootSector(s); }

TEST(FatBootSector, FieldsComeFromTheirOwnBytes) {
    const fat::BootSector b = Parse(BootFixture());
    EXPECT_EQ(b.jump, (std::array<uint8_t, 3>{0xEB, 0x58, 0x90}));
    EXPECT_EQ(std::string(b.oemName.data(), 8), "MSWIN4.1");
    EXPECT_EQ(b.bytesPerSector, 512);
    EXPECT_EQ(b.sectorsPerCluster, 8);
    EXPECT_EQ(b.reservedSectors, 32);
    EXPECT_EQ(b.fatCount, 2);
    EXPECT_EQ(b.rootEntryCount, 0x0111);
    EXPECT_EQ(b.totalSectors16, 0x0222);
    EXPECT_EQ(b.media, 0xF8);
    EXPECT_EQ(b.fatSectors16, 0x0333);
    EXPECT_EQ(b.sectorsPerTrack, 63);
    EXPECT_EQ(b.heads, 255);
    EXPECT_EQ(b.hiddenSectors, 0x01000444u);
    EXPECT_EQ(b.totalSectors32, 0x02000555u);
    EXPECT_EQ(b.fat32FatSectors, 0x00800333u);
    EXPECT_EQ(b.fat16.driveNumber, 0x33);  // the FAT16 extension reads the same bytes its own way
    EXPECT_EQ(b.fat16.bootSignature, 0x80);
    EXPECT_EQ(b.fat32ExtFlags, 0x8001);
    EXPECT_EQ(b.fat32Version, 2);
    EXPECT_EQ(b.rootCluster, 0x03000666u);
    EXPECT_EQ(b.infoSector, 1);
    EXPECT_EQ(b.backupBootSector, 6);
    EXPECT_EQ(b.fat32.driveNumber, 0x80);
    EXPECT_EQ(b.fat32.bootSignature, 0x29);
    EXPECT_EQ(b.fat32.serial, 0x12345678u);
    EXPECT_EQ(std::string(b.fat32.label.data(), 11), "FAT32 LABEL");
    EXPECT_EQ(std::string(b.fat32.typeText.data(), 8), "FAT32   ");
    EXPECT_TRUE(b.HasSignature());
    EXPECT_EQ(b.TotalSectors(), 0x0222u);  // the 16-bit total wins when set
}

TEST(FatBootSector, EachBrokenFieldChangesOnlyThatField) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        std::function<void(fat::BootSector&)> expect;
    };
    const Case cases[] = {
        {"oem name", 3, {0}, [](auto& b) { b.oemName[0] = 0; }},
        {"bytes per sector", 11, {0x00, 0x10}, [](auto& b) { b.bytesPerSector = 4096; }},
        {"sectors per cluster", 13, {0}, [](auto& b) { b.sectorsPerCluster = 0; }},
        {"reserved", 14, {0, 0}, [](auto& b) { b.reservedSectors = 0; }},
        {"FAT count", 16, {5}, [](auto& b) { b.fatCount = 5; }},
        {"root entries", 17, {0, 0}, [](auto& b) { b.rootEntryCount = 0; }},
        {"total16 high byte", 20, {0x80}, [](auto& b) { b.totalSectors16 = 0x8022; }},
        {"media", 21, {0xF0}, [](auto& b) { b.media = 0xF0; }},
        {"hidden high byte", 31, {0xFF}, [](auto& b) { b.hiddenSectors = 0xFF000444u; }},
        {"total32 high byte", 35, {0xFF}, [](auto& b) { b.totalSectors32 = 0xFF000555u; }},
        // The FAT32 fields at 36..63 are the FAT16 extension's bytes too: its label sees them.
        {"root cluster high byte",
         47,
         {0xFF},
         [](auto& b) {
             b.rootCluster = 0xFF000666u;
             b.fat16.label[4] = static_cast<char>(0xFF);
         }},
        {"backup boot",
         50,
         {0x0C, 0x00},
         [](auto& b) {
             b.backupBootSector = 12;
             b.fat16.label[7] = 0x0C;
         }},
        {"FAT32 serial top byte", 70, {0xAB}, [](auto& b) { b.fat32.serial = 0xAB345678u; }},
        {"FAT16 type text (inside the FAT32 reserved bytes)",
         54,
         {'f', 'a', 't'},
         [](auto& b) {
             std::memcpy(b.fat16.typeText.data(), "fat", 3);
             std::memcpy(b.fat32Reserved.data() + 2, "fat", 3);
         }},
        {"signature", 511, {0x55}, [](auto& b) { b.signature = 0x5555; }},
    };
    const fat::BootSector baseline = Parse(BootFixture());
    for (const Case& c : cases) {
        Sector s = BootFixture();
        Put(s, c.at, c.bytes);
        fat::BootSector expected = baseline;
        c.expect(expected);
        EXPECT_EQ(Parse(s), expected) << c.what;
    }
}

TEST(FatBootSector, TypeTextsNameTheFileSystemAsTheDiskModelDoes) {
    struct Case {
        const char* fat32Text;  // at 82
        const char* fat16Text;  // at 54
        const char* name;       // nullptr: not FAT
    };
    const Case cases[] = {
        {"FAT32   ", "", "FAT32"},     {"fat32   ", "", "FAT32"},  // letters in any case
        {"FAT3", "FAT16   ", "FAT16"},                             // a cut FAT32 text falls through to the FAT16 place
        {"", "FAT12   ", "FAT16"},                                 // any "FAT" there names FAT16
        {"", "FaT     ", "FAT16"},     {"", "FA      ", nullptr},
        {"", "NTFS    ", nullptr},     {"FAT16   ", "", nullptr},  // each text counts only at its own place
    };
    for (const Case& c : cases) {
        Sector s{};
        PutText(s, 82, c.fat32Text);
        PutText(s, 54, c.fat16Text);
        const char* name = fat::TypeTextName(Parse(s));
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.fat32Text << "|" << c.fat16Text;
        else
            EXPECT_EQ(name, nullptr) << c.fat32Text << "|" << c.fat16Text;
    }
}

TEST(FatBootSector, FieldPrefixHonoursCaseAndNeverReadsPastTheField) {
    const std::array<char, 8> text{'F', 'a', 'T', '1', '6', ' ', ' ', ' '};
    EXPECT_TRUE(fat::FieldStartsWith(text, "FAT16", fat::TextCase::Ignored));
    EXPECT_FALSE(fat::FieldStartsWith(text, "FAT16", fat::TextCase::Exact));
    EXPECT_TRUE(fat::FieldStartsWith(text, "FaT16", fat::TextCase::Exact));
    EXPECT_FALSE(fat::FieldStartsWith(text, "FAT16    ", fat::TextCase::Ignored));  // longer than the field
}

TEST(FatBootSector, InformationSectorSignaturesAndCounts) {
    Sector s{};
    PutText(s, 0, "RRaA");
    PutText(s, 484, "rrAa");
    Put(s, 488, {0x10, 0x20, 0x30, 0x00});
    Put(s, 492, {0x05, 0x00, 0x00, 0x00});
    Put(s, 510, {0x55, 0xAA});
    const fat::InfoSector info = fat::ParseInfoSector(s);
    EXPECT_TRUE(info.HasLeadSignature());
    EXPECT_TRUE(info.HasStructSignature());
    EXPECT_EQ(info.freeCount, 0x302010u);
    EXPECT_EQ(info.nextFree, 5u);
    EXPECT_EQ(info.trailSignature, fat::kSectorSignature);

    struct Case {
        const char* what;
        size_t at;
        bool lead, structure;
    };
    for (const Case& c : {Case{"lead", 3, false, true}, Case{"struct", 487, true, false}}) {
        Sector broken = s;
        broken[c.at] ^= 0x20;  // one letter's case
        const fat::InfoSector b = fat::ParseInfoSector(broken);
        EXPECT_EQ(b.HasLeadSignature(), c.lead) << c.what;
        EXPECT_EQ(b.HasStructSignature(), c.structure) << c.what;
        EXPECT_EQ(b.freeCount, info.freeCount) << c.what;
    }
}

}  // namespace
