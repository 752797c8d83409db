// The label change of existing FAT volumes, against mtools and fsck.fat on the resize fixtures
// and on byte-built volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

std::string MtoolsLabel(const std::string& image, int64_t byteOffset) {
    return RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(image + "@@" + std::to_string(byteOffset)) +
                      " :: 2>&1");
}

int SetLabel(const std::string& image, int sectorSize, int64_t offset, const std::string& name, const char* label,
             int32_t labelSectorSize, const std::string& diskOptions = "") {
    RawDisk disk(image, sectorSize, diskOptions);
    CFatEngine engine;
    return engine.SetVolumeLabel(disk.handle(), offset, name, label, labelSectorSize);
}

// fsck.fat -n of the volume finds nothing: no label that differs between the root and the boot
// sector, no boot sector that differs from its backup, no damaged entry.
void ExpectCleanFsck(const std::string& image, const Volume& v) {
    std::string quiet;
    const FsckFacts facts = FsckAt(image, v.sectorSize, v.start, v.length, &quiet);
    EXPECT_EQ(facts.status, 0) << quiet;
    EXPECT_EQ(quiet.find("abel"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("backup"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("is not valid"), std::string::npos) << quiet;
}

// The volume's boot sector and, on FAT32, its backup (512 bytes each), in that order.
std::vector<std::vector<uint8_t>> BootRecords(const std::string& image, const Volume& v) {
    const int64_t offset = v.start * v.sectorSize;
    std::vector<std::vector<uint8_t>> records{ReadBytes(image, offset, 512)};
    const std::vector<uint8_t>& boot = records[0];
    if (fat_get16(boot.data(), fatboot::kRootEntryCount) == 0)
        records.push_back(ReadBytes(image, offset + fat_get16(boot.data(), fatboot::kFat32BackupBoot) *
                                                        fat_get16(boot.data(), fatboot::kBytesPerSector),
                                    512));
    return records;
}

// The records with `name` in their label field and every other byte as it was.
std::vector<std::vector<uint8_t>> WithBootLabel(std::vector<std::vector<uint8_t>> records, const char* name) {
    const size_t field = records.size() > 1 ? fatboot::kFat32Label : fatboot::kFat16Label;
    for (std::vector<uint8_t>& record : records) std::memcpy(record.data() + field, name, 11);
    return records;
}

// ---- Label on the fixture volumes ------------------------------------------------------------------
struct LabelCase {
    const char* fixture;
    const char* name;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.fixture << " as " << c.name; }

class FatLabelFixtures : public ::testing::TestWithParam<LabelCase> {};

// Each change puts the label into the root entry and into the boot sector (FAT32: and its backup),
// changing no other byte of them, so fsck.fat finds the volume clean after every one. The fixtures
// start with "KVRESIZE" in both places.
TEST_P(FatLabelFixtures, RootEntryAndBootSectorsAgreeAfterEveryChange) {
    Volume v = LoadVolume(GetParam().fixture);
    TempDir dir;
    std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
    int64_t offset = v.start * v.sectorSize;
    const std::vector<std::vector<uint8_t>> bootBefore = BootRecords(image, v);
    ASSERT_EQ(bootBefore[0].size(), 512u);
    ASSERT_EQ(bootBefore.back().size(), 512u);
    ASSERT_NE(MtoolsLabel(image, offset).find("KVRESIZE"), std::string::npos);
    ExpectCleanFsck(image, v);

    const struct {
        const char* label;
        const char* field;  // in the boot sector(s) and, unless "NO NAME", in the root entry
    } steps[] = {
        {"NEW LABEL", "NEW LABEL  "},
        {"ABCDEFGHIJKLMN", "ABCDEFGHIJK"},  // 11 characters at most
        {"AB", "AB         "},                // a shorter one padded
        {"", "NO NAME    "},                 // the entry taken away
        {"", "NO NAME    "},                 // nothing left to take away
        {"FRESH", "FRESH      "},              // a label for a volume that has none
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("label '") + step.label + "'");
        ASSERT_EQ(SetLabel(image, v.sectorSize, offset, GetParam().name, step.label, v.sectorSize), 1);
        const std::string mtools = MtoolsLabel(image, offset);
        EXPECT_NE(mtools.find(step.label[0] ? "Volume label is " + std::string(step.field) + "\n"
                                            : std::string("Volume has no label")),
                  std::string::npos)
            << mtools;
        EXPECT_EQ(BootRecords(image, v), WithBootLabel(bootBefore, step.field));
        ExpectCleanFsck(image, v);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatLabelFixtures,
                         ::testing::Values(LabelCase{"fatrs16", "FAT16"}, LabelCase{"fatrs16", "fat"},
                                           LabelCase{"fatrs32", "Fat32"}, LabelCase{"fatrs32_4k", "FAT32"},
                                           LabelCase{"fatrs16_4k", "FAT16"}),
                         [](const auto& info) {
                             return std::string(info.param.fixture) + "_" + info.param.name;
                         });

// ---- Label slots and refusals on a byte-built FAT16 ----------------------------------------------
class FatLabelBuilt : public ::testing::Test {
protected:
    void SetUp() override {
        spec_ = Fat16Spec(20000);
        image_ = WriteVolume(dir_, spec_);
        rootOffset_ = (spec_.reserved + int64_t{spec_.fatCount} * spec_.fatSectors) * 512;
    }
    std::vector<uint8_t> Entry(int index) { return ReadBytes(image_, rootOffset_ + index * 32, 32); }
    std::string Name(int index) {
        std::vector<uint8_t> entry = Entry(index);
        return std::string(entry.begin(), entry.begin() + 11);
    }
    void PutEntry(int index, const std::string& name, uint8_t attr) {
        std::vector<uint8_t> entry(32, 0);
        std::memcpy(entry.data(), name.data(), std::min<size_t>(11, name.size()));
        entry[11] = attr;
        PatchFile(image_, rootOffset_ + index * 32, entry);
    }
    TempDir dir_;
    VolumeSpec spec_;
    std::string image_;
    int64_t rootOffset_ = 0;
};

TEST_F(FatLabelBuilt, EmptyRootGetsTheLabelInItsFirstEntry) {
    ASSERT_EQ(SetLabel(image_, 512, 0, "FAT16", "data", 512), 1);
    std::vector<uint8_t> entry = Entry(0);
    EXPECT_EQ(Name(0), "data       ");  // case kept, spaces after
    EXPECT_EQ(entry[11], 0x08);
    for (int i : {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 26, 27, 28, 29, 30, 31}) EXPECT_EQ(entry[i], 0) << i;
    EXPECT_NE(fat_get16(entry.data(), 24), 0);  // today's date
    EXPECT_EQ(Entry(1), std::vector<uint8_t>(32, 0));
}

TEST_F(FatLabelBuilt, AnExistingLabelIsReusedBeforeAFreeEntry) {
    PutEntry(0, "\xE5" "OLDFILE TXT", 0x20);
    PutEntry(1, "FILE    TXT", 0x20);
    PutEntry(2, "OLDLABEL   ", 0x08);
    PutEntry(3, "LONGNAME   ", 0x0F);
    ASSERT_EQ(SetLabel(image_, 512, 0, "FAT16", "NEW", 512), 1);
    EXPECT_EQ(Entry(0)[0], 0xE5);
    EXPECT_EQ(Name(2), "NEW        ");
    EXPECT_EQ(Name(1), "FILE    TXT");
    EXPECT_EQ(Name(3), "LONGNAME   ");
}

TEST_F(FatLabelBuilt, WithoutALabelTheFirstDeletedEntryIsTaken) {
    PutEntry(0, "FILE    TXT", 0x20);
    PutEntry(1, "\xE5" "OLDFILE TXT", 0x20);
    PutEntry(2, "SUBDIR     ", 0x10);
    ASSERT_EQ(SetLabel(image_, 512, 0, "FAT", "NEW", 512), 1);
    EXPECT_EQ(Name(1), "NEW        ");
    EXPECT_EQ(Entry(1)[11], 0x08);
    EXPECT_EQ(Name(2), "SUBDIR     ");
}

TEST_F(FatLabelBuilt, RefusalsLeaveTheImageUntouched) {
    struct Refusal {
        const char* what;
        std::string name;
        int32_t sectorSize;
        std::string diskOptions;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> patches;
    };
    std::vector<uint8_t> full(32 * 512);
    for (int i = 0; i < 512; ++i) std::memcpy(full.data() + i * 32, "FILE    TXT\x20", 12);
    const std::vector<Refusal> refusals = {
        {"other file-system name", "NTFS", 512, "", {}},
        {"sector size 0", "FAT16", 0, "", {}},
        {"sector size not a multiple of 512", "FAT16", 1000, "", {}},
        {"sector size above 40,960", "FAT16", 65536, "", {}},
        {"FAT32 asked of a FAT16", "FAT32", 512, "", {}},
        {"no boot signature", "FAT16", 512, "", {{510, {0, 0}}}},
        {"bytes per sector not a multiple of 512", "FAT16", 512, "", {{11, {0x00, 0x03}}}},
        {"no free entry in the root", "FAT16", 512, "", {{-1, full}}},
        {"root area unreadable", "FAT16", 512, "failread=1-200", {}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        std::string image = WriteVolume(dir_, spec_, "refuse.img");
        for (const auto& [offset, bytes] : refusal.patches) PatchFile(image, offset < 0 ? rootOffset_ : offset, bytes);
        std::string before = testsupport::ImageDigest(image);
        EXPECT_EQ(SetLabel(image, 512, 0, refusal.name, "NEW", refusal.sectorSize, refusal.diskOptions), 0);
        EXPECT_EQ(testsupport::ImageDigest(image), before);
    }
}

// ---- The FAT32 backup boot sector ------------------------------------------------------------------
// A byte-built FAT32 (32 reserved sectors: boot, information sector, backup at 6 and its
// information sector at 7) whose backup field is patched. The label goes into the backup only where
// the field names a sector of the reserved area that holds a FAT32 boot sector; every other sector
// stays as it was. With 512-byte sectors on a disk of 4,096-byte ones, boot and backup share one
// disk sector and both get the label.
TEST(FatLabelBackup, TheBackupGetsTheLabelOnlyWhereItIsOne) {
    const struct {
        const char* what;
        uint16_t backupField;
        int diskSector;
        bool backupWritten;
    } cases[] = {
        {"backup at 6", 6, 512, true},
        {"no backup (0)", 0, 512, false},
        {"no backup (0xFFFF)", 0xFFFF, 512, false},
        {"a field naming the information sector", 7, 512, false},
        {"a field naming the first FAT sector", 32, 512, false},
        {"boot and backup in one disk sector", 6, 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = WriteVolume(dir, Fat32SpecFor4kDisk(80000));
        PatchFile(image, fatboot::kFat32BackupBoot,
                  {static_cast<uint8_t>(c.backupField), static_cast<uint8_t>(c.backupField >> 8)});
        auto sector = [&](int64_t n) { return ReadBytes(image, n * 512, 512); };
        std::vector<uint8_t> backup = sector(6);
        const std::vector<uint8_t> info = sector(7), firstFat = sector(32);
        ASSERT_EQ(SetLabel(image, c.diskSector, 0, "FAT32", "NEW", c.diskSector), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector(0).data()) + fatboot::kFat32Label, 11),
                  "NEW        ");
        if (c.backupWritten) std::memcpy(backup.data() + fatboot::kFat32Label, "NEW        ", 11);
        EXPECT_EQ(sector(6), backup);
        EXPECT_EQ(sector(7), info);
        EXPECT_EQ(sector(32), firstFat);
    }
}

// ---- FAT32 roots of several clusters ----------------------------------------------------------------
// A FAT32 of 512-byte clusters with 20 files in its root: 16 fill the root's first cluster, the
// other 4 stand in its second, which mkfs.fat's layout puts at cluster 23 after the files' data.
std::string Fat32WithAFullFirstRootCluster(const TempDir& dir, bool labelled) {
    const std::string image = dir / "root32.img";
    std::string script = "cd " + ShellQuote(dir.path()) + " && truncate -s 40M root32.img && " +
                         "mkfs.fat -F 32 -s 1 root32.img >/dev/null && for i in $(seq -w 1 20); do echo $i > F$i.TXT; done" +
                         " && MTOOLS_SKIP_CHECK=1 mcopy -i root32.img F*.TXT ::";
    // The old label lands in the second cluster; a deleted file leaves a free entry before it.
    if (labelled) script += " && MTOOLS_SKIP_CHECK=1 mlabel -i root32.img ::OLDLABEL && "
                            "MTOOLS_SKIP_CHECK=1 mdel -i root32.img ::F03.TXT";
    RunCommand(script + " 2>&1");
    return image;
}

TEST(FatLabelRootChain, TheLabelIsFoundAndPlacedAlongTheWholeRoot) {
    for (bool labelled : {false, true}) {
        SCOPED_TRACE(labelled ? "old label in the second cluster" : "first cluster full, no label");
        TempDir dir;
        const std::string image = Fat32WithAFullFirstRootCluster(dir, labelled);
        ASSERT_NE(MtoolsLabel(image, 0).find(labelled ? "OLDLABEL" : "has no label"), std::string::npos);
        ASSERT_EQ(SetLabel(image, 512, 0, "FAT32", "NEW LABEL", 512), 1);
        EXPECT_NE(MtoolsLabel(image, 0).find("Volume label is NEW LABEL"), std::string::npos) << MtoolsLabel(image, 0);
        // One label entry in the root, every file still there (fsck.fat counts the label entry as
        // a file), and nothing for fsck.fat to find.
        const std::string quiet = RunCommand("fsck.fat -n " + ShellQuote(image) + " 2>&1");
        EXPECT_NE(quiet.find(labelled ? " 20 files," : " 21 files,"), std::string::npos) << quiet;
        ExpectCleanFsck(image, Volume{"", 512, 0, 40 << 11});
        // Removing it leaves no label entry anywhere in the chain.
        ASSERT_EQ(SetLabel(image, 512, 0, "FAT32", "", 512), 1);
        EXPECT_NE(MtoolsLabel(image, 0).find("Volume has no label"), std::string::npos) << MtoolsLabel(image, 0);
    }
}

TEST(FatLabelRootChain, ARootChainThatLoopsIsRefused) {
    TempDir dir;
    const std::string image = Fat32WithAFullFirstRootCluster(dir, false);
    // The root's second cluster (23) points back at its first (2).
    const std::vector<uint8_t> boot = ReadBytes(image, 0, 512);
    PatchFile(image, fat_get16(boot.data(), 14) * 512 + 23 * 4, {2, 0, 0, 0});
    const std::string before = testsupport::ImageDigest(image);
    EXPECT_EQ(SetLabel(image, 512, 0, "FAT32", "NEW LABEL", 512), 0);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST_F(FatLabelBuilt, AFailedWriteIsReportedWithTheSystemError) {
    g_dwLastError = 0;
    EXPECT_EQ(SetLabel(image_, 512, 0, "FAT16", "NEW", 512, "failwrite=0-1000000"), 0);
    EXPECT_NE(g_dwLastError.load(), 0u);
}

}  // namespace
