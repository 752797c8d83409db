// The boot sector of a lost volume as the Full Scan reads it at the start of a disk range: where
// the range's first sector holds no boot sector the scans know, the copy the volume keeps, taken
// only where the structure it names lies where it says from the range's start. Damage is made in
// copies of the fixture disks.
#include <gtest/gtest.h>

#include <functional>

#include "ondisk/FatBootSector.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/damaged_volume.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace damagedvolume;

namespace {

const char* const kDisk = "\\\\.\\PHYSICALDRIVE0";
using Damage = std::function<void(const std::string& image, uint64_t volumeStart)>;

const Damage kNoDamage = [](const std::string&, uint64_t) {};
const Damage kBootZeroed = [](const std::string& image, uint64_t start) { Zero(image, start, 512); };
const Damage kBootScrambled = [](const std::string& image, uint64_t start) { Scramble(image, start, 512); };
const Damage kMftRecordZeroed = [](const std::string& image, uint64_t start) {
    const NtfsPlaces places = NtfsPlacesAt(image, start);
    Zero(image, places.mftRecord, places.recordBytes);
};
const Damage kBothRecordsZeroed = [](const std::string& image, uint64_t start) {
    const NtfsPlaces places = NtfsPlacesAt(image, start);
    Zero(image, places.mftRecord, places.recordBytes);
    Zero(image, places.mirrorRecord, places.recordBytes);
};
// The structure's damage first: it finds its places through the boot sector.
Damage AndBootZeroed(Damage structure) {
    return [structure](const std::string& image, uint64_t start) {
        structure(image, start);
        kBootZeroed(image, start);
    };
}

struct BootCase {
    const char* what;
    const char* fixture;
    const char* entry;  // lost.N or part.N in the info: the volume's start
    Damage damage;
    int64_t rangeShift;  // sectors from the volume's start to the range's
    uint64_t rangeSectors;
    CRecoveryEngine::LostFileSystem kind;  // what the probe names
    bool fromCopy;
};

// The boot fields the copy gives are the volume's own; a copy that is not the volume's, or whose
// structure does not lie where it says from the range's start, is not taken.
TEST(LostVolumeBoot, TheCopyIsReadWhereTheFirstSectorHoldsNoBootSector) {
    using E = CRecoveryEngine;
    const BootCase cases[] = {
        {"NTFS intact", "disk_wiped", "lost.2", kNoDamage, 0, 49152, E::kLostNtfs, false},
        {"NTFS zeroed, the range takes in the copy", "disk_wiped", "lost.2", kBootZeroed, 0, 49152, E::kLostNtfs, true},
        {"NTFS overwritten, the range takes in the copy", "disk_wiped", "lost.2", kBootScrambled, 0, 49152,
         E::kLostNtfs, true},
        {"NTFS zeroed, the range of the counted sectors", "disk_wiped", "lost.2", kBootZeroed, 0, 49151, E::kLostNtfs,
         true},
        {"NTFS counting its whole partition, zeroed", "disk_ntfs_wholecount", "lost.1", kBootZeroed, 0, 409600,
         E::kLostNtfs, true},
        {"NTFS zeroed with its first MFT record", "disk_wiped", "lost.2", AndBootZeroed(kMftRecordZeroed), 0,
         49152, E::kLostNtfs, true},
        {"FAT32 zeroed", "disk_wiped", "lost.1", kBootZeroed, 0, 81920, E::kLostFat32, true},
        // The structure a copy names must be there: neither $MFT's nor $MFTMirr's first record is.
        {"NTFS zeroed with both first MFT records", "disk_wiped", "lost.2", AndBootZeroed(kBothRecordsZeroed), 0,
         49152, E::kLostUnknown, false},
        // The copy in the last sector implies this start when read as counting its whole
        // partition; its $MFT does not lie there.
        {"a range one sector late, ending at the copy", "disk_wiped", "lost.2", kNoDamage, 1, 49151, E::kLostUnknown,
         false},
        {"a range ending before the copy", "disk_wiped", "lost.2", kBootZeroed, 0, 49150, E::kLostUnknown, false},
        // The volume's own boot sector is the range's sector 6 and names 6 as its copy's place;
        // the FATs it names are not 6 sectors early.
        {"a range six sectors before a FAT32 volume", "disk_wiped", "lost.1", kNoDamage, -6, 81926, E::kLostUnknown,
         false},
        // The range's first sector holds a boot sector (the copy itself): it is read as it stands.
        {"a range at the copy's own sector", "disk_wiped", "lost.2", kNoDamage, 49151, 4096, E::kLostNtfs, false},
        {"FAT16 keeps no copy", "disk_mbr", "part.5", kBootZeroed, 0, 32768, E::kLostUnknown, false},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        TempDir dir;
        const std::string image = dir.CopyFixture(std::string(c.fixture) + ".img");
        const uint64_t volumeStart = writerharness::InfoStartSector(c.fixture, c.entry) * 512;
        ASSERT_GT(volumeStart, 0u);
        const std::vector<uint8_t> intact = ReadAt(image, volumeStart, 512);
        c.damage(image, volumeStart);
        ScopedDisks disks(image);
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.SetSource(kDisk, "Lost partition", volumeStart + c.rangeShift * 512, c.rangeSectors, 512);
        EXPECT_EQ(engine.ProbeLostFileSystem(), c.kind);
        const int ntfs = engine.ReadLostNtfsBootSector();
        const bool ntfsCopy = engine.LostBootReadFromCopy();
        const int fat32 = engine.ReadLostFat32BootSector();
        const bool fat32Copy = engine.LostBootReadFromCopy();
        EXPECT_EQ(ntfsCopy, c.fromCopy && c.kind == E::kLostNtfs);
        EXPECT_EQ(fat32Copy, c.fromCopy && c.kind == E::kLostFat32);
        if (c.kind == E::kLostNtfs) {
            ASSERT_EQ(ntfs, 0);
            engine.ReadLostNtfsBootSector();
            const ntfs::BootSector boot = ntfs::ReadBootSector(intact.data());
            EXPECT_EQ(engine.m_NtfsBoot.totalSectors, boot.totalSectors);
            EXPECT_EQ(engine.m_NtfsBoot.mftCluster, boot.mftLcn);
            EXPECT_EQ(engine.m_NtfsBoot.mftMirrCluster, boot.mftMirrLcn);
        }
        if (c.kind == E::kLostFat32) {
            ASSERT_EQ(fat32, 0);
            const fat::BootSector boot = fat::ParseBootSector(fat::SectorBytes(intact.data(), fat::kBootSectorBytes));
            EXPECT_EQ(engine.m_FatBoot.reservedSectors, boot.reservedSectors);
            EXPECT_EQ(engine.m_FatBoot.sectorsPerFat32, boot.fat32FatSectors);
            EXPECT_EQ(engine.m_FatBoot.rootCluster, boot.rootCluster);
        }
        EXPECT_EQ(engine.m_u64SourceStart, volumeStart + c.rangeShift * 512) << "geometry from the range's start";
        EXPECT_TRUE(boxes.calls().empty());
    }
}

}  // namespace
