// The one rule by which a found volume is read: the signatures that name a boot sector, the fields
// that make it usable, the parts of a volume's structure that show where it starts (and those that
// could pass for them elsewhere), and the choice between a boot sector and its copy on a small disk
// held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_records.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/VolumeBoot.h"
#include "support/support.h"
#include "util/ByteOrder.h"

namespace {

using volumeboot::Kind;
using Bytes = std::vector<uint8_t>;

void PutLe(Bytes& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutText(Bytes& bytes, size_t at, const std::string& text) { std::memcpy(bytes.data() + at, text.data(), text.size()); }

// NTFS: 512-byte sectors, one per cluster, 1 KiB records, $MFT at cluster 16, $MFTMirr at 40.
Bytes NtfsBoot(uint64_t total) {
    Bytes s(512, 0);
    PutText(s, 0, "\xEB\x52\x90NTFS    ");
    PutLe(s, 11, 512, 2);
    s[13] = 1;
    PutLe(s, 40, total, 8);
    PutLe(s, 48, 16, 8);
    PutLe(s, 56, 40, 8);
    s[64] = 0xF6;
    PutLe(s, 72, 0x1234, 8);
    return s;
}

// FAT32: `bytesPerSector`, one sector per cluster, `reserved` reserved sectors, two FATs of 4
// sectors, root in cluster 2, the copy in sector `copyAt`.
Bytes Fat32Boot(uint32_t total, uint16_t copyAt, uint16_t bytesPerSector = 512, uint16_t reserved = 8) {
    Bytes s(bytesPerSector, 0);
    PutText(s, 82, "FAT32   ");
    PutLe(s, 11, bytesPerSector, 2);
    s[13] = 1;
    PutLe(s, 14, reserved, 2);
    s[16] = 2;
    s[21] = 0xF8;
    PutLe(s, 32, total, 4);
    PutLe(s, 36, 4, 4);
    PutLe(s, 44, 2, 4);
    PutLe(s, 50, copyAt, 2);
    return s;
}

Bytes Fat16Boot() {
    Bytes s(512, 0);
    PutText(s, 54, "FAT16   ");
    PutLe(s, 11, 512, 2);
    s[13] = 4;
    PutLe(s, 14, 1, 2);
    s[16] = 2;
    PutLe(s, 17, 512, 2);
    PutLe(s, 19, 20000, 2);
    s[21] = 0xF8;
    PutLe(s, 22, 20, 2);
    return s;
}

// The first record of an MFT at `mftLcn` (one-sector clusters), or one of the records after it,
// named in the root folder as NTFS names them.
Bytes MftRecord(uint64_t number, uint64_t mftLcn) {
    ntfstest::RecordBuilder record(1024);
    if (number == 0) {
        record.NonResident(0x80, 0, 15, {0x11, 0x10, static_cast<uint8_t>(mftLcn)}, 16 * 1024, 16 * 1024, 16 * 1024);
    } else {
        static const char16_t* const kNames[] = {u"", u"$MFTMirr", u"$LogFile", u"$Volume"};
        const std::u16string name = kNames[number];
        Bytes value(66 + 2 * name.size(), 0);
        PutLe(value, 0, 5 | uint64_t{5} << 48, 8);  // the root folder
        value[64] = static_cast<uint8_t>(name.size());
        value[65] = 3;
        for (size_t i = 0; i < name.size(); ++i) PutLe(value, 66 + 2 * i, name[i], 2);
        record.Resident(0x30, value);
    }
    record.Protect(1);
    return record.bytes();
}

// A disk in memory, read as the readers read one.
struct Disk {
    Bytes bytes;
    explicit Disk(uint64_t sectors) : bytes(sectors * 512, 0) {}
    void Put(uint64_t at, const Bytes& data) { std::copy(data.begin(), data.end(), bytes.begin() + at); }
    DiskBytesReader Reader() const {
        return [this](uint64_t at, uint8_t* out, size_t count) {
            if (at > bytes.size() || count > bytes.size() - at) return false;
            std::memcpy(out, bytes.data() + at, count);
            return true;
        };
    }
};

TEST(VolumeBoot, OneRecogniserOfTheThreeSignatures) {
    struct Case {
        const char* why;
        size_t at;
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        {"NTFS and four blanks", 3, "NTFS    ", Kind::kNtfs},
        {"NTFS without its blanks", 3, "NTFSXXXX", Kind::kNone},
        {"FAT32 and three blanks", 82, "FAT32   ", Kind::kFat32},
        {"FAT32 without its blanks", 82, "FAT32XYZ", Kind::kNone},
        {"FAT16 and three blanks", 54, "FAT16   ", Kind::kFat16},
        {"FAT12 is none of them", 54, "FAT12   ", Kind::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes sector(512, 0);
        PutText(sector, c.at, c.text);
        EXPECT_EQ(volumeboot::Recognise(sector.data()), c.kind);
    }
    // NTFS is tried first: a sector with both signatures is NTFS.
    Bytes both = NtfsBoot(100);
    PutText(both, 82, "FAT32   ");
    EXPECT_EQ(volumeboot::Recognise(both.data()), Kind::kNtfs);
}

// Each case breaks one field a reader needs; the rest of the boot sector is whole.
TEST(VolumeBoot, ABootSectorIsSaneOnlyWithTheFieldsEveryReaderNeeds) {
    struct Case {
        const char* why;
        Bytes sector;
        size_t at;
        int count;
        uint64_t value;
    };
    const Case cases[] = {
        {"NTFS sector size 0", NtfsBoot(100), 11, 2, 0},
        {"NTFS sector size not a multiple of 256", NtfsBoot(100), 11, 2, 500},
        {"NTFS cluster size 0", NtfsBoot(100), 13, 1, 0},
        {"NTFS cluster of 2^13 sectors, 4 MiB", NtfsBoot(100), 13, 1, 0xF3},
        {"NTFS cluster of 2^127 sectors", NtfsBoot(100), 13, 1, 0x81},
        {"NTFS record size 0", NtfsBoot(100), 64, 1, 0},
        {"NTFS $MFT at cluster 0", NtfsBoot(100), 48, 8, 0},
        {"NTFS size 0", NtfsBoot(100), 40, 8, 0},
        {"FAT32 cluster size 0", Fat32Boot(100, 6), 13, 1, 0},
        {"FAT32 no reserved sector", Fat32Boot(100, 6), 14, 2, 0},
        {"FAT32 no FAT", Fat32Boot(100, 6), 16, 1, 0},
        {"FAT32 FATs of no sector", Fat32Boot(100, 6), 36, 4, 0},
        {"FAT32 root folder in cluster 1", Fat32Boot(100, 6), 44, 4, 1},
        {"FAT32 size 0", Fat32Boot(100, 6), 32, 4, 0},
        {"FAT16 FATs of no sector", Fat16Boot(), 22, 2, 0},
        {"FAT16 size 0 in both fields", Fat16Boot(), 19, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(volumeboot::FactsOf(c.sector.data()).sane);
        Bytes broken = c.sector;
        PutLe(broken, c.at, c.value, c.count);
        const volumeboot::Facts facts = volumeboot::FactsOf(broken.data());
        EXPECT_NE(facts.kind, Kind::kNone) << "the signature still names it";
        EXPECT_FALSE(facts.sane);
    }
}

// A cluster above 128 sectors is a power of two (0xF8: 256 sectors, 128 KiB): the structure lies
// that many clusters of it in, and the volume is usable there.
TEST(VolumeBoot, AClusterAbove128SectorsPlacesTheStructureByItsPowerOfTwo) {
    constexpr uint64_t kClusterBytes = 128 * 1024;
    Disk disk(16 * 256 + 8);
    Bytes boot = NtfsBoot(16 * 256 + 7);
    boot[13] = 0xF8;
    disk.Put(0, boot);
    disk.Put(16 * kClusterBytes, MftRecord(0, 16));
    const volumeboot::Facts facts = volumeboot::FactsOf(boot.data());
    EXPECT_TRUE(facts.sane);
    EXPECT_EQ(facts.structure.first, 16 * kClusterBytes);
    EXPECT_EQ(facts.structure.mirror, 40 * kClusterBytes);
    EXPECT_TRUE(volumeboot::UsableAt(facts, 0, disk.Reader()));
}

TEST(VolumeBoot, TheCopyPlacesAreTheBootSectorsOwn) {
    const volumeboot::Facts ntfs = volumeboot::FactsOf(NtfsBoot(99).data());
    EXPECT_EQ(ntfs.copyAt[0], 99u * 512) << "past the counted sectors";
    EXPECT_EQ(ntfs.copyAt[1], 98u * 512) << "in the last counted sector";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 3, 4096).data()).copyAt[0], 3u * 4096) << "in its own sectors";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 16, 4096, 32).data()).copyAt[0], 16u * 4096) << "64 KiB in";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 2047, 512, 4096).data()).copyAt[0], 2047u * 512)
        << "among the reserved sectors, ending with the first 1 MiB";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 255, 4096, 512).data()).copyAt[0], 255u * 4096)
        << "a sector of 4,096 bytes ending with the first 1 MiB";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 2048, 512, 4096).data()).copyAt[0], 0u) << "past the first 1 MiB";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 256, 4096, 512).data()).copyAt[0], 0u)
        << "4,096-byte sectors past the first 1 MiB";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 8).data()).copyAt[0], 0u) << "past the reserved sectors";
    EXPECT_EQ(volumeboot::FactsOf(Fat32Boot(100, 0xFFFF).data()).copyAt[0], 0u) << "none kept";
    EXPECT_EQ(volumeboot::FactsOf(Fat16Boot().data()).copyAt[0], 0u);
}

TEST(VolumeStructure, AFurtherFatSectorHoldsTheLinksOfItsOwnClusters) {
    // The second 512-byte sector of a FAT32 FAT: the entries of clusters 128 to 255.
    const auto sector = [](std::vector<std::pair<size_t, uint32_t>> entries) {
        Bytes bytes(512, 0);
        for (const auto& [index, value] : entries) PutLe(bytes, 4 * (index - 128), value, 4);
        return bytes;
    };
    struct Case {
        const char* why;
        Bytes bytes;
        uint64_t firstEntry;
        bool fat;
    };
    const Case cases[] = {
        {"a chain through its clusters", sector({{130, 131}, {131, 132}, {132, 0x0FFFFFFF}}), 128, true},
        {"the same entries read as another sector of the FAT", sector({{130, 131}, {131, 132}, {132, 0x0FFFFFFF}}),
         256, false},
        {"one-cluster files only: end marks", sector({{130, 0x0FFFFFFF}, {131, 0x0FFFFFF8}}), 128, false},
        {"all free", sector({}), 128, false},
        {"a link past the volume's clusters", sector({{130, 131}, {140, 900000}}), 128, false},
        {"the top four bits set on a link", sector({{130, 0xF0000083}}), 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fat::IsFurtherFatSector(c.bytes.data(), c.bytes.size(), true, 10000, c.firstEntry), c.fat);
    }
}

TEST(VolumeStructure, ARootFolderBeginsWithDirectoryEntries) {
    const auto entry = [](const std::string& name, uint8_t attributes, uint32_t cluster) {
        Bytes bytes(32, 0);
        PutText(bytes, 0, name);
        bytes[11] = attributes;
        PutLe(bytes, 20, cluster >> 16, 2);
        PutLe(bytes, 26, cluster & 0xFFFF, 2);
        return bytes;
    };
    Bytes longName(32, 0);
    longName[0] = 0x41;
    longName[11] = 0x0F;
    const auto folder = [](std::vector<Bytes> entries) {
        Bytes bytes(512, 0);
        size_t at = 0;
        for (const Bytes& e : entries) std::copy(e.begin(), e.end(), bytes.begin() + 32 * at++);
        return bytes;
    };
    Bytes fatEntries(512, 0);
    for (size_t i = 0; i < 128; ++i) PutLe(fatEntries, 4 * i, 0x41414141 + i, 4);
    struct Case {
        const char* why;
        Bytes bytes;
        bool root;
    };
    const Case cases[] = {
        {"a label, a long name and its file", folder({entry("KVLABEL    ", 0x08, 0), longName, entry("HELLO   TXT", 0x20, 5)}),
         true},
        {"a deleted file and a folder", folder({entry("\xE5OLD    TXT", 0x20, 7), entry("FOLDER     ", 0x10, 9)}), true},
        {"a subfolder begins with its dot entries", folder({entry(".          ", 0x10, 9), entry("..         ", 0x10, 0)}),
         false},
        {"no entry", folder({}), false},
        {"a file's cluster past the volume", folder({entry("HELLO   TXT", 0x20, 900000)}), false},
        {"a folder without a cluster", folder({entry("FOLDER     ", 0x10, 0)}), false},
        {"a name with a byte no name holds", folder({entry("HE*LO   TXT", 0x20, 5)}), false},
        {"text that is no entry", folder({entry("HELLO   TXT", 0x20, 5), Bytes(32, 'a')}), false},
        {"a FAT's entries", fatEntries, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fat::IsRootDirectorySector(c.bytes.data(), c.bytes.size(), 10000), c.root);
    }
}

TEST(VolumeStructure, NtfsSystemRecordsAreKnownByNumberAndName) {
    for (uint64_t number = 1; number <= 3; ++number) {
        Bytes record = MftRecord(number, 16);
        ASSERT_EQ(ntfs::ApplyFixups(record.data(), 1024), ntfs::FixupResult::kApplied);
        for (uint64_t asked = 0; asked <= 4; ++asked)
            EXPECT_EQ(ntfs::IsSystemMftRecord(record.data(), 1024, asked), asked == number) << number << " " << asked;
    }
}

// One of NTFS's own records 0 to 6 named in the root folder, its unnamed data non-resident in one
// run of `clusters` at `lcn` holding `allocated` bytes ($Volume's none).
Bytes SystemRecord(uint64_t number, uint64_t lcn, uint64_t clusters, uint64_t allocated) {
    static const char16_t* const kNames[] = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u".",
                                             u"$Bitmap"};
    const std::u16string name = kNames[number];
    ntfstest::RecordBuilder record(1024);
    Bytes value(66 + 2 * name.size(), 0);
    PutLe(value, 0, 5 | uint64_t{5} << 48, 8);
    value[64] = static_cast<uint8_t>(name.size());
    value[65] = 3;
    for (size_t i = 0; i < name.size(); ++i) PutLe(value, 66 + 2 * i, name[i], 2);
    record.Resident(0x30, value);
    if (number != 3)
        record.NonResident(0x80, 0, int64_t(clusters) - 1,
                           {0x22, uint8_t(clusters), uint8_t(clusters >> 8), uint8_t(lcn), uint8_t(lcn >> 8)},
                           int64_t(allocated), int64_t(allocated), int64_t(allocated));
    record.Protect(1);
    return record.bytes();
}

// The NTFS boot sector of NtfsBoot names clusters of 512 bytes: $MFT at 16, $MFTMirr at 40. A
// volume made again over it with clusters of another size keeps its own records where these name
// them, in its own units.
TEST(VolumeStructure, NtfsRecordsProveTheStructureInTheBootSectorsUnitsOnly) {
    constexpr uint64_t kMft = 16 * 512, kMirror = 40 * 512, kRecord = 1024;
    struct Put {
        uint64_t at;
        Bytes record;
    };
    struct Case {
        const char* why;
        std::vector<Put> records;
        StructureFit fit;
    };
    constexpr StructureFit kLies = StructureFit::kLies, kNone = StructureFit::kNone, kOther = StructureFit::kLiesOther;
    const Case cases[] = {
        {"$MFT's first record at its cluster", {{kMft, SystemRecord(0, 16, 64, 32768)}}, kLies},
        {"$MFTMirr's copy of it at $MFTMirr's cluster", {{kMirror, SystemRecord(0, 16, 64, 32768)}}, kLies},
        {"$MFTMirr's record, its data at $MFTMirr's cluster", {{kMft + kRecord, SystemRecord(1, 40, 8, 4096)}}, kLies},
        {"$MFTMirr's record, its data at a cluster of half the size", {{kMft + kRecord, SystemRecord(1, 20, 4, 4096)}},
         kNone},
        {"$LogFile whose runs hold its bytes in clusters of 512", {{kMft + 2 * kRecord, SystemRecord(2, 90, 128, 65536)}},
         kLies},
        {"$LogFile whose runs hold its bytes in clusters of 1,024", {{kMft + 2 * kRecord, SystemRecord(2, 45, 64, 65536)}},
         kNone},
        {"$Volume keeps no clusters", {{kMft + 3 * kRecord, SystemRecord(3, 0, 0, 0)}}, kNone},
        {"the first record of an MFT at another cluster, where a re-made volume keeps its $MFT",
         {{kMft, SystemRecord(0, 8, 32, 32768)}}, kNone},
        {"that record at $MFT's place, and this MFT's first record in $MFTMirr's place",
         {{kMft, SystemRecord(0, 8, 32, 32768)}, {kMirror, SystemRecord(0, 16, 64, 32768)}}, kNone},
        {"$MFT's place zeroed, this MFT's first record in $MFTMirr's place, another MFT's records after it",
         {{kMirror, SystemRecord(0, 16, 64, 32768)}, {kMirror + kRecord, SystemRecord(1, 20, 4, 4096)}}, kLies},
        {"the first record of an MFT at another cluster in $MFTMirr's place", {{kMirror, SystemRecord(0, 8, 32, 32768)}},
         kNone},
        // A volume made again with the same clusters keeps $MFT at the same cluster: its records say
        // where its $MFTMirr lies and how many clusters it has, and a boot sector they say is another
        // volume's gives way to one whose records agree that claims the same start.
        {"$MFT's records with $MFTMirr at the boot sector's cluster and $Bitmap for its 99 clusters",
         {{kMft, SystemRecord(0, 16, 64, 32768)},
          {kMft + kRecord, SystemRecord(1, 40, 8, 4096)},
          {kMft + 6 * kRecord, SystemRecord(6, 60, 1, 16)}},
         kLies},
        {"$MFT's first record whole, $MFTMirr's record naming another cluster",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + kRecord, SystemRecord(1, 50, 8, 4096)}}, kOther},
        {"$MFTMirr's record naming another cluster, $MFT's first record gone, this MFT's in $MFTMirr's place",
         {{kMft + kRecord, SystemRecord(1, 50, 8, 4096)}, {kMirror, SystemRecord(0, 16, 64, 32768)}}, kOther},
        {"$Bitmap for a volume of 32,768 clusters", {{kMft, SystemRecord(0, 16, 64, 32768)},
                                                     {kMft + 6 * kRecord, SystemRecord(6, 60, 8, 4096)}},
         kOther},
        {"$Bitmap for a volume of 8 clusters", {{kMft, SystemRecord(0, 16, 64, 32768)},
                                                {kMft + 6 * kRecord, SystemRecord(6, 60, 1, 1)}},
         kOther},
        {"$Bitmap rounded up to 512 bytes, as this program's format writes it",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 6 * kRecord, SystemRecord(6, 60, 1, 512)}}, kLies},
    };
    const ntfs::BootSector boot = ntfs::ReadBootSector(NtfsBoot(99).data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Disk disk(100);
        for (const Put& put : c.records) disk.Put(put.at, put.record);
        EXPECT_EQ(StructureFitAt(StructureOf(boot), 0, disk.Reader()), c.fit);
        EXPECT_EQ(StructureLiesAt(StructureOf(boot), 0, disk.Reader()), c.fit != kNone);
    }
}

// A record that cannot be read vetoes nothing: a torn $Bitmap record leaves the first record's proof.
TEST(VolumeStructure, ATornRecordOfTheMftSaysNothing) {
    Disk disk(100);
    disk.Put(16 * 512, SystemRecord(0, 16, 64, 32768));
    Bytes bitmap = SystemRecord(6, 60, 8, 4096);
    bitmap[510] ^= 0x5A;
    disk.Put(16 * 512 + 6 * 1024, bitmap);
    const ntfs::BootSector boot = ntfs::ReadBootSector(NtfsBoot(99).data());
    EXPECT_TRUE(StructureLiesAt(StructureOf(boot), 0, disk.Reader()));
}

// $Bitmap holds one bit per cluster, rounded up to 8 bytes by most formats and to 512 by ours; a
// chunk of 64 clusters is allowed below for a count that takes in the copy's cluster.
TEST(VolumeStructure, ABitmapIsSizedForACountOfClustersAsFormatsRoundIt) {
    struct Case {
        uint64_t bytes, clusters;
        bool sized;
    };
    const Case cases[] = {
        {1880, 14999, true},  {1880, 15039, true},  {1872, 14999, true},  {1864, 14999, false},
        {2048, 14999, true},  {2056, 14999, false}, {4688, 14999, false}, {1880, 37499, false},
        {0, 0, true},         {8, 1, true},         {512, 1, true},       {520, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ntfs::BitmapSizedFor(c.bytes, c.clusters), c.sized) << c.bytes << " bytes, " << c.clusters;
}

// A file record of a user's file named in folder `parent`, keeping `own` as its own record number.
Bytes UserRecord(uint64_t parent, uint32_t own) {
    ntfstest::RecordBuilder record(1024);
    Bytes value(66 + 2 * 5, 0);
    PutLe(value, 0, parent | uint64_t{1} << 48, 8);
    value[64] = 5;
    value[65] = 1;
    for (size_t i = 0; i < 5; ++i) PutLe(value, 66 + 2 * i, "a.txt"[i], 2);
    record.Resident(0x30, value);
    record.Protect(1);
    Bytes bytes = record.bytes();
    PutLe(bytes, 44, own, 4);
    return bytes;
}

// A second volume found at one start is listed only where a Full Scan of it lists files: NTFS the
// first record of its MFT (or $MFTMirr's copy) and a record of a user's file among those after NTFS's
// own, at its own place; FAT entries in the root folder.
TEST(VolumeStructure, AVolumeHoldsFilesWhereItsFullScanReadsThem) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(NtfsBoot(99).data());
    constexpr uint64_t kMft = 16 * 512, kMirror = 40 * 512, kRecord = 1024;
    Bytes torn = UserRecord(5, 20);
    torn[510] ^= 0x5A;
    struct Case {
        const char* why;
        std::vector<std::pair<uint64_t, Bytes>> puts;
        bool holds;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"$MFT's first record and a user's file at record 20",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 20 * kRecord, UserRecord(5, 20)}}, true},
        {"$MFTMirr's copy of the first record, $MFT's gone, and the user's file",
         {{kMirror, SystemRecord(0, 16, 64, 32768)}, {kMft + 20 * kRecord, UserRecord(5, 20)}}, true},
        {"the user's file without the first record of its MFT", {{kMft + 20 * kRecord, UserRecord(5, 20)}}, false},
        {"NTFS's own records alone",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + kRecord, SystemRecord(1, 40, 8, 4096)},
          {kMft + 2 * kRecord, SystemRecord(2, 90, 128, 65536)}},
         false},
        {"a record of another MFT, its own number not its place",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 20 * kRecord, UserRecord(5, 64)}}, false},
        {"a file of $Extend", {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 20 * kRecord, UserRecord(11, 20)}},
         false},
        {"a torn record", {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 20 * kRecord, torn}}, false},
        {"a user's file past the MFT's data (32 records)",
         {{kMft, SystemRecord(0, 16, 64, 32768)}, {kMft + 40 * kRecord, UserRecord(5, 40)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Disk disk(100);
        for (const auto& [at, bytes] : c.puts) disk.Put(at, bytes);
        EXPECT_EQ(StructureHoldsFiles(StructureOf(boot), 0, disk.Reader()), c.holds);
    }
}

// A resize may put an NTFS copy anywhere from the sector past the count to the end of the second
// cluster after the counted clusters (its partition's last sector: ntfsresize counts the clusters
// before it, our own resize a cluster fewer); the last counted sector holds one too.
TEST(VolumeBoot, AnNtfsCopyLiesFromTheLastCountedSectorToTwoClustersPastTheCount) {
    Bytes boot = NtfsBoot(1003);
    boot[13] = 8;  // clusters of 4 KiB: 125 whole clusters, their end at sector 1000
    const volumeboot::Facts facts = volumeboot::FactsOf(boot.data());
    struct Case {
        uint64_t sector;
        bool copy;
    };
    const Case cases[] = {{1001, false}, {1002, true}, {1003, true}, {1004, true}, {1007, true},
                          {1008, true},  {1015, true}, {1016, false}, {1003 * 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(volumeboot::IsCopyFor(facts, 100 * 512 + c.sector * 512, 100 * 512), c.copy) << c.sector;
}

// FAT16 keeps no copy of its boot sector: a volume is shown by its FATs or its fixed root folder,
// never by a boot sector alone (a saved one, copies in a file).
TEST(VolumeStructure, Fat16IsProvenByItsFatsOrItsRootFolder) {
    // Fat16Boot: one reserved sector, two FATs of 20 sectors, the root folder at sector 41.
    const Bytes firstEntries = {0xF8, 0xFF, 0xFF, 0xFF};
    Bytes rootEntry(32, 0);
    PutText(rootEntry, 0, "HELLO   TXT");
    rootEntry[11] = 0x20;
    PutLe(rootEntry, 26, 5, 2);
    struct Case {
        const char* why;
        std::vector<std::pair<uint64_t, Bytes>> puts;
        bool lies;
    };
    const Case cases[] = {
        {"the first FAT's first entries", {{1 * 512, firstEntries}}, true},
        {"the second FAT's, the first FAT's sector gone", {{21 * 512, firstEntries}}, true},
        {"the root folder's first entry, both FATs' first sectors gone", {{41 * 512, rootEntry}}, true},
        {"the boot sector alone", {}, false},
        {"another boot sector where the FAT would be", {{1 * 512, Fat16Boot()}, {21 * 512, Fat16Boot()}, {41 * 512, Fat16Boot()}},
         false},
    };
    const Bytes boot = Fat16Boot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Disk disk(100);
        disk.Put(0, boot);
        for (const auto& [at, bytes] : c.puts) disk.Put(at, bytes);
        EXPECT_EQ(volumeboot::UsableAt(volumeboot::FactsOf(boot.data()), 0, disk.Reader()), c.lies);
    }
}

// A disk of 600 sectors: an NTFS volume at 100 counting 199 sectors (its copy at 299); a FAT32
// volume at 400 with its copy in the sector its boot sector names.
class ChooseBootSector : public ::testing::Test {
protected:
    static constexpr uint64_t kNtfs = 100 * 512, kFat = 400 * 512;
    Disk disk_{600};

    void PutNtfs(bool structure) {
        disk_.Put(kNtfs, NtfsBoot(199));
        disk_.Put(kNtfs + 199 * 512, NtfsBoot(199));
        if (structure) disk_.Put(kNtfs + 16 * 512, MftRecord(0, 16));
    }
    void PutFat32(uint16_t copyAt, uint16_t bytesPerSector) {
        const Bytes boot = Fat32Boot(100 * 512 / bytesPerSector, copyAt, bytesPerSector);
        disk_.Put(kFat, boot);
        disk_.Put(kFat + uint64_t{copyAt} * bytesPerSector, boot);
        disk_.Put(kFat + 8 * uint64_t{bytesPerSector}, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
    }
    void Zero(uint64_t at) { std::fill(disk_.bytes.begin() + at, disk_.bytes.begin() + at + 512, 0); }
    volumeboot::Choice Choose(uint64_t start, uint64_t rangeSectors) {
        return volumeboot::ChooseBootSector(disk_.Reader(), start, rangeSectors * 512, 512);
    }
};

TEST_F(ChooseBootSector, NtfsItsOwnWhereUsableElseTheCopyThatLeadsBack) {
    PutNtfs(true);
    volumeboot::Choice c = Choose(kNtfs, 200);
    EXPECT_EQ(c.kind, Kind::kNtfs);
    EXPECT_FALSE(c.fromCopy);
    Zero(kNtfs);
    struct Case {
        const char* why;
        uint64_t rangeSectors;
        bool fromCopy;
    };
    const Case cases[] = {
        {"the range takes in the copy", 200, true},
        {"the range of the counted sectors, the copy after it", 199, true},
        {"the range ends before the copy", 198, false},
        {"the range ends a sector past the copy", 201, false},
        {"the range's length not known", 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        c = Choose(kNtfs, k.rangeSectors);
        EXPECT_EQ(c.fromCopy, k.fromCopy);
        if (k.fromCopy) {
            EXPECT_EQ(c.at, kNtfs + 199 * 512);
            EXPECT_EQ(c.kind, Kind::kNtfs);
        }
    }
    // The copy leads back one sector early: the volume does not start there.
    EXPECT_FALSE(Choose(kNtfs + 512, 199).fromCopy);
}

TEST_F(ChooseBootSector, NtfsWhoseStructureIsGoneIsReadThroughNothing) {
    PutNtfs(false);
    const volumeboot::Choice own = Choose(kNtfs, 200);
    EXPECT_EQ(own.kind, Kind::kNtfs) << "its own, as it is";
    EXPECT_FALSE(own.fromCopy);
    Zero(kNtfs);
    EXPECT_EQ(Choose(kNtfs, 200).kind, Kind::kNone);
}

TEST_F(ChooseBootSector, Fat32TheSectorThatNamesItsOwnPlace) {
    struct Case {
        const char* why;
        uint16_t copyAt, bytesPerSector;
    };
    const Case cases[] = {{"sector 6", 6, 512}, {"sector 3", 3, 512}, {"6 sectors of 4,096 bytes", 6, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        disk_ = Disk(600);
        PutFat32(c.copyAt, c.bytesPerSector);
        EXPECT_FALSE(Choose(kFat, 100).fromCopy);
        Zero(kFat);
        const volumeboot::Choice chosen = Choose(kFat, 100);
        EXPECT_EQ(chosen.kind, Kind::kFat32);
        EXPECT_TRUE(chosen.fromCopy);
        EXPECT_EQ(chosen.at, kFat + uint64_t{c.copyAt} * c.bytesPerSector);
        // Read from a range starting at the copy, the copy is the range's own boot sector, whose FAT
        // is not where it says: not usable, and no copy of its own leads back there.
        EXPECT_FALSE(Choose(chosen.at, 100).fromCopy);
    }
}

// The copy lies where its own field puts it among the reserved sectors, anywhere in the volume's first
// 1 MiB, whatever the information sector and the other reserved sectors hold; further in, it is not
// taken.
TEST(ChooseBootSectorFar, Fat32CopyAnywhereInTheFirstMiB) {
    struct Case {
        const char* why;
        uint16_t reserved, copyAt, bytesPerSector;
        bool information;  // the information sector and boot code, as formatters write them
        uint64_t junkAt;   // a sector of other bytes before the copy; 0: none
        uint8_t junk;
        bool found;
    };
    const Case cases[] = {
        {"16 sectors of 4,096 bytes in: 64 KiB", 32, 16, 4096, true, 0, 0, true},
        {"sector 200 of 512 bytes", 256, 200, 512, true, 0, 0, true},
        {"sector 20 of 4,096 bytes, boot code and zeros before it", 32, 20, 4096, true, 0, 0, true},
        {"64 KiB in, the information sector zeroed", 32, 16, 4096, false, 0, 0, true},
        {"128 KiB in, the information sector zeroed", 64, 32, 4096, false, 0, 0, true},
        {"sector 200 of 512 bytes, the information sector zeroed", 256, 200, 512, false, 0, 0, true},
        {"past 64 KiB behind a sector of other bytes", 256, 200, 512, true, 150 * 512, 0x77, true},
        {"within 64 KiB behind such a sector", 128, 100, 512, true, 90 * 512, 0x77, true},
        {"behind a sector that begins as a FAT does", 64, 32, 4096, true, 20 * 4096, 0xF8, true},
        {"the last sector of 4,096 bytes in the first 1 MiB", 300, 255, 4096, false, 0, 0, true},
        {"the last sector of 512 bytes in the first 1 MiB", 4000, 2047, 512, false, 0, 0, true},
        {"the first sector of 512 bytes past it", 4000, 2048, 512, false, 0, 0, false},
        {"a sector of 4,096 bytes past it", 300, 256, 4096, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Disk disk(2 * uint64_t{c.reserved} * c.bytesPerSector / 512 + 64);
        const Bytes boot = Fat32Boot(uint32_t(disk.bytes.size() / c.bytesPerSector), c.copyAt, c.bytesPerSector,
                                     c.reserved);
        disk.Put(uint64_t{c.copyAt} * c.bytesPerSector, boot);
        disk.Put(uint64_t{c.reserved} * c.bytesPerSector, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
        if (c.information) {
            Bytes information(512, 0);
            PutLe(information, 0, 0x41615252, 4);
            disk.Put(uint64_t{c.bytesPerSector}, information);
            Bytes code(512, 0x33);
            PutLe(code, 510, 0xAA55, 2);
            disk.Put(2 * uint64_t{c.bytesPerSector}, code);
        }
        if (c.junkAt) {
            Bytes junk(512, c.junk);
            if (c.junk == 0xF8) junk = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
            disk.Put(c.junkAt, junk);
        }
        const volumeboot::Choice chosen =
            volumeboot::ChooseBootSector(disk.Reader(), 0, disk.bytes.size(), 512);
        EXPECT_EQ(chosen.fromCopy, c.found);
        if (c.found) {
            EXPECT_EQ(chosen.at, uint64_t{c.copyAt} * c.bytesPerSector);
        }
    }
}

// The bound's bytes at most, whatever the reserved sectors hold, besides the few sectors of the range's
// start and end the boot sector and an NTFS copy are read from.
TEST(ChooseBootSectorFar, LookingForACopyReadsTheBoundAtMost) {
    struct Case {
        const char* why;
        uint8_t fill;       // every byte of the disk
        bool information;   // an information sector in sector 1
        Kind wanted;
        volumeboot::CopyLook look;
        uint64_t mostRead;  // bytes
    };
    constexpr uint64_t kDisk = uint64_t{1} << 40;
    constexpr uint64_t kBound = volumeboot::kFat32CopyBoundBytes, kLook = volumeboot::kNtfsRecordLookBytes;
    const auto places = volumeboot::CopyLook::kCopyPlaces, records = volumeboot::CopyLook::kAlsoByMftRecords;
    const Case cases[] = {
        {"an empty partition", 0x00, false, Kind::kNone, places, kBound + 4096},
        {"another file system's data", 0x5A, false, Kind::kNone, places, kBound + 4096},
        {"FAT32 reserved sectors of nothing but zeros", 0x00, true, Kind::kNone, places, kBound + 4096},
        {"data after an information sector", 0x5A, true, Kind::kNone, places, kBound + 4096},
        {"an NTFS copy wanted: the range's end only", 0x00, true, Kind::kNtfs, places, 4096},
        // The Full Scan's look: the FAT32 bound and the NTFS records' look, each once.
        {"an empty partition, MFT records looked for", 0x00, false, Kind::kNone, records, kBound + kLook + 4096},
        {"another file system's data, MFT records looked for", 0x5A, false, Kind::kNone, records,
         kBound + kLook + 4096},
        {"an NTFS copy wanted, MFT records looked for", 0x00, false, Kind::kNtfs, records, kLook + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint64_t read = 0;
        const DiskBytesReader reader = [&](uint64_t at, uint8_t* out, size_t count) {
            if (at > kDisk || count > kDisk - at) return false;
            read += count;
            std::memset(out, c.fill, count);
            if (c.information && at <= 512 && at + count >= 1024) le::Put32(out + (512 - at), 0x41615252);
            return true;
        };
        EXPECT_FALSE(volumeboot::ChooseBootSector(reader, 0, kDisk, 512, c.wanted, c.look).fromCopy);
        EXPECT_LE(read, c.mostRead);
    }
}

// A disk image read as the readers read a disk, some of its byte ranges read as zeros (damage made
// without writing the image), the bytes read counted.
struct ImageDisk {
    struct Range {
        uint64_t at, count;
    };
    std::ifstream file;
    std::vector<Range> zeroed;
    uint64_t read = 0;

    explicit ImageDisk(const std::string& image) : file(image, std::ios::binary) {}
    DiskBytesReader Reader() {
        return [this](uint64_t at, uint8_t* out, size_t count) {
            read += count;
            file.clear();
            file.seekg(static_cast<std::streamoff>(at));
            if (!file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count))) return false;
            for (const Range& range : zeroed) {
                const uint64_t from = std::max(range.at, at);
                const uint64_t to = std::min<uint64_t>(range.at + range.count, at + count);
                if (from < to) std::memset(out + (from - at), 0, to - from);
            }
            return true;
        };
    }
};

// An 8 GiB FAT32 volume of 512-byte clusters, made by mkfs.fat on a sparse file, whose boot sector,
// copy and first FAT sector are gone: its reserved sectors hold zeros and the information sector,
// and its first FAT (63 MiB) little but zeros. Looking for the copy reads the bound at most.
TEST(ChooseBootSectorFar, LookingForTheCopyOfALargeFat32ReadsTheBoundAtMost) {
    testsupport::TempDir dir;
    const std::string image = dir / "fat32.img";
    int status = 0;
    testsupport::RunCommand("truncate -s 8G " + testsupport::ShellQuote(image) +
                                " && mkfs.fat --invariant -F 32 -s 1 " + testsupport::ShellQuote(image) + " >/dev/null",
                            &status);
    if (status != 0) GTEST_SKIP() << "mkfs.fat failed";
    ImageDisk disk(image);
    Bytes boot(512);
    disk.file.read(reinterpret_cast<char*>(boot.data()), 512);
    const uint64_t reserved = le::U16(boot.data() + 14), copy = le::U16(boot.data() + 50);
    ASSERT_EQ(reserved, 32u);
    ASSERT_EQ(le::U32(boot.data() + 36) * 512 / (1 << 20), 63u) << "a FAT of 63 MiB";
    disk.zeroed = {{0, 512}, {copy * 512, 512}, {reserved * 512, 512}};
    const volumeboot::Choice chosen = volumeboot::ChooseBootSector(disk.Reader(), 0, uint64_t{8} << 30, 512);
    EXPECT_FALSE(chosen.fromCopy);
    EXPECT_LE(disk.read, volumeboot::kFat32CopyBoundBytes + 4096);
}

// NTFS volumes of the fixture disks whose boot sector is zeroed, read over a range longer than the
// volume as the Full Scan reads one: the copy is found where the volume's own MFT records put its
// end, only where the range holds it, and only when asked for. Where the records do not show a
// volume starting at the range's start (a range starting before it or late, free space, a FAT
// volume), nothing is said of one.
TEST(ChooseBootSectorByMftRecords, TheCopyWhereTheVolumesRecordsPutIt) {
    using Range = ImageDisk::Range;
    struct Case {
        const char* why;
        const char* fixture;
        uint32_t sectorBytes;
        uint64_t start;                // the range's first sector
        uint64_t rangeSectors;         // 0: to the disk's last sector
        std::vector<Range> zeroed;     // bytes
        volumeboot::CopyLook look;
        uint64_t copyAt;               // the sector the copy is read from; 0: none
        bool ntfsWithoutCopy;
    };
    const auto by = volumeboot::CopyLook::kAlsoByMftRecords, atCopyPlaces = volumeboot::CopyLook::kCopyPlaces;
    // disk_wiped: NTFS at 86,016 counting 49,151 sectors of 512 bytes, 4 KiB clusters, $MFT 16 KiB in.
    const Range wipedBoot{86016 * 512, 512}, wipedCopy{135167 * 512, 512};
    const Range wipedBadClus{86016 * 512 + 16384 + 8 * 1024, 1024}, wipedMft{86016 * 512 + 16384, 1024};
    const Case cases[] = {
        {"a sector past the copy", "disk_wiped", 512, 86016, 49153, {wipedBoot}, by, 135167, false},
        {"to the disk's last sector", "disk_wiped", 512, 86016, 0, {wipedBoot}, by, 135167, false},
        {"to the disk's last sector, not asked for", "disk_wiped", 512, 86016, 0, {wipedBoot}, atCopyPlaces, 0,
         false},
        {"the range ending before the copy", "disk_wiped", 512, 86016, 40000, {wipedBoot}, by, 0, true},
        {"the copy zeroed too", "disk_wiped", 512, 86016, 0, {wipedBoot, wipedCopy}, by, 0, true},
        {"$BadClus's record zeroed: no length", "disk_wiped", 512, 86016, 0, {wipedBoot, wipedBadClus}, by, 0, false},
        {"$MFT's first record zeroed, $MFTMirr's past the look", "disk_wiped", 512, 86016, 0, {wipedBoot, wipedMft},
         by, 0, false},
        // $MFT's first record lies 32 KiB in, at cluster 4 of 8 KiB clusters, which do not hold its bytes.
        {"a range starting 32 sectors before the volume", "disk_wiped", 512, 86016 - 32, 0, {wipedBoot}, by, 0,
         false},
        {"a range starting a sector late", "disk_wiped", 512, 86017, 0, {wipedBoot}, by, 0, false},
        {"free space before the volume", "disk_wiped", 512, 83968, 0, {wipedBoot}, by, 0, false},
        {"a FAT32 volume whose boot sector and copy are zeroed", "disk_wiped", 512, 2048, 0,
         {{2048 * 512, 512}, {2054 * 512, 512}}, by, 0, false},
        {"at 63", "disk_ntfs63", 512, 63, 0, {{63 * 512, 512}}, by, 63 + 81919, false},
        {"4,096-byte sectors", "disk_ntfs_4k256", 4096, 256, 0, {{256 * 4096, 4096}}, by, 256 + 16383, false},
        {"128 KiB clusters", "disk_ntfs_big_clusters", 512, 2048, 32769, {{2048 * 512, 512}}, by, 2048 + 32767,
         false},
        {"2 MiB clusters, $MFT 4 MiB in", "disk_ntfs_big_clusters", 512, 34816, 0, {{34816 * 512, 512}}, by,
         34816 + 131071, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string image = testsupport::FixturePath(std::string(c.fixture) + ".img");
        if (!testsupport::FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
        ImageDisk disk(image);
        disk.zeroed = c.zeroed;
        const uint64_t diskSectors = std::filesystem::file_size(image) / c.sectorBytes;
        const uint64_t sectors = c.rangeSectors ? c.rangeSectors : diskSectors - c.start;
        const volumeboot::Choice chosen = volumeboot::ChooseBootSector(
            disk.Reader(), c.start * c.sectorBytes, sectors * c.sectorBytes, c.sectorBytes, Kind::kNone, c.look);
        EXPECT_EQ(chosen.fromCopy, c.copyAt != 0);
        if (c.copyAt) {
            EXPECT_EQ(chosen.kind, Kind::kNtfs);
            EXPECT_EQ(chosen.at, c.copyAt * c.sectorBytes);
        }
        EXPECT_EQ(chosen.ntfsWithoutCopy, c.ntfsWithoutCopy);
    }
}

}  // namespace
