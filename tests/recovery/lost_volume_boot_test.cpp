// The boot sector of a lost volume as the Full Scan reads it at the start of a disk range: where
// the range's first sector holds no boot sector the scans know, the copy the volume keeps, taken
// only where the structure it names lies where it says from the range's start; and the $MFT found
// through $MFTMirr's first record where its own is zeroed or torn. Damage is made in copies of the
// fixture disks.
#include <gtest/gtest.h>

#include <set>

#include "ondisk/FatBootSector.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_volume.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace damagedvolume;

namespace {

const char* const kLostBootDisk = "\\\\.\\PHYSICALDRIVE0";

struct LostBootCase {
    const char* what;
    const char* fixture;
    const char* entry;  // lost.N or part.N in the info: the volume's start
    Damage damage;
    int64_t rangeShift;  // sectors from the volume's start to the range's
    uint64_t rangeSectors;
    CRecoveryEngine::LostFileSystem kind;  // what the probe names
    bool fromCopy;
    uint32_t sectorBytes = 512;  // the disk's, the unit of the range
};

// The boot fields the copy gives are the volume's own; a copy that is not the volume's, or whose
// structure does not lie where it says from the range's start, is not taken.
TEST(LostVolumeBoot, TheCopyIsReadWhereTheFirstSectorHoldsNoBootSector) {
    using E = CRecoveryEngine;
    const LostBootCase cases[] = {
        {"NTFS intact", "disk_wiped", "lost.2", Intact, 0, 49152, E::kLostNtfs, false},
        {"NTFS zeroed, the range takes in the copy", "disk_wiped", "lost.2", BootZeroed, 0, 49152, E::kLostNtfs, true},
        {"NTFS overwritten, the range takes in the copy", "disk_wiped", "lost.2", BootScrambled, 0, 49152,
         E::kLostNtfs, true},
        {"NTFS zeroed, the range of the counted sectors", "disk_wiped", "lost.2", BootZeroed, 0, 49151, E::kLostNtfs,
         true},
        {"NTFS counting its whole partition, zeroed", "disk_ntfs_wholecount", "lost.1", BootZeroed, 0, 409600,
         E::kLostNtfs, true},
        {"NTFS zeroed with its first MFT record", "disk_wiped", "lost.2", AndBootZeroed(MftRecordZeroed), 0,
         49152, E::kLostNtfs, true},
        {"FAT32 zeroed", "disk_wiped", "lost.1", BootZeroed, 0, 81920, E::kLostFat32, true},
        // The structure a copy names must be there: the records after the first ones still are.
        {"NTFS zeroed with both first MFT records", "disk_wiped", "lost.2", AndBootZeroed(BothMftRecordsZeroed), 0,
         49152, E::kLostNtfs, true},
        {"NTFS zeroed with the first four records of $MFT and $MFTMirr", "disk_wiped", "lost.2",
         AndBootZeroed(MftHeadsZeroed), 0, 49152, E::kLostUnknown, false},
        // A signature whose fields are gone, or one field broken, is no usable boot sector.
        {"NTFS parameter block zeroed", "disk_wiped", "lost.2", BpbZeroed, 0, 49152, E::kLostNtfs, true},
        {"FAT32 parameter block zeroed", "disk_wiped", "lost.1", BpbZeroed, 0, 81920, E::kLostFat32, true},
        // The copy in the last sector implies this start when read as counting its whole
        // partition; its $MFT does not lie there.
        {"a range one sector late, ending at the copy", "disk_wiped", "lost.2", Intact, 1, 49151, E::kLostUnknown,
         false},
        {"a range ending before the copy", "disk_wiped", "lost.2", BootZeroed, 0, 49150, E::kLostUnknown, false},
        // The volume's own boot sector is the range's sector 6 and names 6 as its copy's place;
        // the FATs it names are not 6 sectors early.
        {"a range six sectors before a FAT32 volume", "disk_wiped", "lost.1", Intact, -6, 81926, E::kLostUnknown,
         false},
        // The range's first sector holds a boot sector (the copy itself): it is read as it stands.
        {"a range at the copy's own sector", "disk_wiped", "lost.2", Intact, 49151, 4096, E::kLostNtfs, false},
        {"FAT16 keeps no copy", "disk_mbr", "part.5", BootZeroed, 0, 32768, E::kLostUnknown, false},
        // The range counts 4,096-byte sectors: the copies lie in the partition's last one and in
        // sector 6.
        {"NTFS on 4,096-byte sectors, zeroed", "disk_gpt4k", "part.1", BootZeroed, 0, 8192, E::kLostNtfs, true, 4096},
        {"FAT32 on 4,096-byte sectors, zeroed", "disk_gpt4k", "part.2", BootZeroed, 0, 66048, E::kLostFat32, true,
         4096},
    };
    for (const LostBootCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        TempDir dir;
        const std::string image = dir.CopyFixture(std::string(c.fixture) + ".img");
        const uint64_t volumeStart = writerharness::InfoStartSector(c.fixture, c.entry) * c.sectorBytes;
        ASSERT_GT(volumeStart, 0u);
        const std::vector<uint8_t> intact = ReadAt(image, volumeStart, 512);
        c.damage(image, volumeStart);
        ScopedDisks disks(image + (c.sectorBytes == 512 ? "" : "@" + std::to_string(c.sectorBytes)));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        const uint64_t rangeStart = volumeStart + c.rangeShift * c.sectorBytes;
        engine.SetSource(kLostBootDisk, "Lost partition", rangeStart, c.rangeSectors, c.sectorBytes);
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
        EXPECT_EQ(engine.m_u64SourceStart, rangeStart) << "geometry from the range's start";
        EXPECT_TRUE(boxes.calls().empty());
    }
}

struct MftCase {
    const char* what;
    Damage damage;
    bool bootZeroed;  // a Full Scan's case: the Fast Scan reads the volume's own boot sector only
    bool readable;
};

std::set<std::string> Paths(const CRecoveryEngine& engine) {
    std::set<std::string> paths;
    for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot)) paths.insert(path);
    return paths;
}

// $MFT's first record zeroed or torn: its runs come from $MFTMirr's copy, and the scan lists what
// it lists on the whole volume, in the Full Scan of a lost volume (also read through its boot
// sector's copy) and in the Fast Scan of a volume alike. With both records gone the scan ends
// failed with a word, not as the scan of an empty volume.
TEST(LostVolumeBoot, TheMftIsFoundThroughItsMirror) {
    const MftCase cases[] = {
        {"$MFT's first record zeroed", MftRecordZeroed, false, true},
        {"$MFT's first record torn", MftRecordTorn, false, true},
        {"the boot sector and $MFT's first record zeroed", AndBootZeroed(MftRecordZeroed), true, true},
        {"both first records zeroed", BothMftRecordsZeroed, false, false},
    };
    struct Volume {
        const char* fixture;
        const char* entry;  // null: a volume image, read by the Fast Scan
        uint64_t sectors;
    };
    for (const Volume& volume : {Volume{"disk_wiped", "lost.2", 49152}, Volume{"ntfs_basic", nullptr, 0}}) {
        SCOPED_TRACE(volume.fixture);
        if (!FileExists(FixturePath(std::string(volume.fixture) + ".img"))) GTEST_SKIP() << volume.fixture;
        const uint64_t start = volume.entry ? writerharness::InfoStartSector(volume.fixture, volume.entry) * 512 : 0;
        const auto scan = [&](const std::string& image, CRecoveryEngine* engine) {
            ScopedDisks disks(image);
            engine->Init();
            ResetSearchFilter();
            g_bSearchListedTypes = 0;
            return volume.entry ? scanharness::RunFullScan(*engine, kLostBootDisk, start, "Lost", volume.sectors)
                                : scanharness::RunFastScan(*engine, kLostBootDisk);
        };
        TempDir dir;
        CRecoveryEngine whole;
        const scanharness::ScanOutcome intact = scan(dir.CopyFixture(std::string(volume.fixture) + ".img"), &whole);
        ASSERT_FALSE(intact.aborted);
        ASSERT_GT(Paths(whole).size(), 5u);
        for (const MftCase& c : cases) {
            SCOPED_TRACE(c.what);
            if (!volume.entry && c.bootZeroed) continue;
            const std::string image = dir.CopyFixture(std::string(volume.fixture) + ".img", "damaged.img");
            c.damage(image, start);
            ScopedMessageBoxes boxes;
            CRecoveryEngine engine;
            const scanharness::ScanOutcome outcome = scan(image, &engine);
            ASSERT_EQ(outcome.bootResult, 0);
            EXPECT_EQ(outcome.aborted, !c.readable);
            EXPECT_EQ(engine.MftUnreadable(), !c.readable);
            if (c.readable) {
                EXPECT_EQ(outcome.readTotal, intact.readTotal);
                EXPECT_EQ(Paths(engine), Paths(whole));
                EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
            } else {
                EXPECT_EQ(engine.m_pVfsRoot ? engine.m_pVfsRoot->firstChild : nullptr, nullptr);
                ASSERT_EQ(boxes.calls().size(), 1u);
                // A Full Scan's range can still be deep-scanned.
                EXPECT_EQ(boxes.calls()[0].text,
                          volume.entry ? "The master file table of this volume cannot be read. A Disk Deep Scan of "
                                         "the same sectors can still find its files by their contents."
                                       : "The master file table of this volume cannot be read.");
            }
        }
        ResetSearchFilter();
    }
}

}  // namespace
