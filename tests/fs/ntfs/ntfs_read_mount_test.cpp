// The mount the folder browser reads a volume through (ntfs_mount_volume_to_read): the boot sector
// from its caller, $MFT's runs from $MFTMirr's first record where $MFT's own is gone or torn, none of
// the checks folders do not need. The write side's mount still refuses the same damaged volumes,
// and nothing is written either way. Damage is made in copies of ntfs_basic; the volumes of clusters
// above 64 KiB, which only the read mount takes, are those of disk_ntfs_big_clusters_table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/NtfsTool.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsSystemRecords.h"
#include "recovery/damaged_volume.h"
#include "support/support.h"

using namespace damagedvolume;

namespace {

const char* const kDisk = "\\\\.\\PHYSICALDRIVE0";

// A handle of disk 0, closed at the end of the scope.
class DiskHandle {
public:
    explicit DiskHandle(DWORD access)
        : handle_(CreateFileA(kDisk, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~DiskHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    DiskHandle(const DiskHandle&) = delete;
    DiskHandle& operator=(const DiskHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The names the root folder lists through a read mount of the volume at `offset`; false when the
// volume does not mount.
bool RootNames(const uint8_t* bootSector, std::set<std::string>* names, int64_t offset = 0) {
    DiskHandle disk(GENERIC_READ);
    NtfsVolumeRecord* vol = ntfs_mount_volume_to_read(disk.get(), offset, bootSector);
    if (!vol) return false;
    EXPECT_TRUE(vol->readOnly);
    std::vector<NtfsDirEntry*> entries;
    EXPECT_EQ(NtfsReadFolderEntries(vol, ntfs::kRootFolderRecord, offset, &entries), NtfsFolderRead::kRead);
    for (NtfsDirEntry* entry : entries) {
        names->insert(entry->name);
        delete entry;
    }
    EXPECT_EQ(ntfs_unmount_volume(vol, offset), 0);
    return true;
}

struct Case {
    const char* what;
    Damage damage;
    bool throughCopy;  // the caller hands the boot sector's copy
    bool readable;
    bool damaged = true;
};

TEST(NtfsReadMount, ReadsWhatADamagedVolumeStillHoldsWhereTheWriteSideRefuses) {
    const Case cases[] = {
        {"intact", Intact, false, true, false},
        {"intact, through its copy", Intact, true, true, false},
        {"$MFT's first record zeroed", MftRecordZeroed, false, true},
        {"$MFT's first record torn", MftRecordTorn, false, true},
        {"boot sector zeroed, through its copy", BootZeroed, true, true},
        {"boot sector overwritten, through its copy", BootScrambled, true, true},
        {"boot sector and $MFT's first record zeroed, through the copy", AndBootZeroed(MftRecordZeroed), true, true},
        {"boot sector zeroed, no copy handed", BootZeroed, false, false},
        {"both first MFT records zeroed", BothMftRecordsZeroed, false, false},
        {"the first four records of $MFT and $MFTMirr zeroed", MftHeadsZeroed, false, false},
    };
    const std::string fixture = testsupport::FixturePath("ntfs_basic.img");
    if (!testsupport::FileExists(fixture)) GTEST_SKIP() << "ntfs_basic is not built";
    std::set<std::string> intact;
    {
        testsupport::ScopedDisks disks(fixture + "@ro");
        ASSERT_TRUE(RootNames(nullptr, &intact));
        ASSERT_TRUE(intact.count("Documents"));
    }
    const ntfs::BootSector boot = ntfs::ReadBootSector(ReadAt(fixture, 0, ntfs::kBootSectorBytes).data());
    const uint64_t copyAt = boot.totalSectors * boot.bytesPerSector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string image = dir.CopyFixture("ntfs_basic.img");
        c.damage(image, 0);
        const std::vector<uint8_t> copy = ReadAt(image, copyAt, ntfs::kBootSectorBytes);
        ASSERT_EQ(ntfs::ReadBootSector(copy.data()).mftLcn, boot.mftLcn) << "the copy is whole";
        const std::string before = testsupport::ImageDigest(image);
        testsupport::ScopedDisks disks(image);  // writable: only the code keeps it unchanged
        testsupport::ScopedMessageBoxes boxes;
        std::set<std::string> names;
        EXPECT_EQ(RootNames(c.throughCopy ? copy.data() : nullptr, &names), c.readable);
        if (c.readable) {
            EXPECT_EQ(names, intact);
        }
        if (c.damaged) {
            // The write side mounts the volume's own boot sector and $MFT, checked whole: it refuses.
            DiskHandle disk(GENERIC_READ | GENERIC_WRITE);
            CNtfsTool tool;
            EXPECT_EQ(tool.ChangeLabel(disk.get(), 0, "CHANGED"), 0);
        }
        EXPECT_TRUE(boxes.calls().empty());
        EXPECT_EQ(testsupport::ImageDigest(image), before);
    }
}

// A read mount is read-only of itself, whether or not the engine runs write-free: a record written
// back through it reaches nothing.
TEST(NtfsReadMount, ARecordWrittenThroughAReadMountReachesNothing) {
    testsupport::TempDir dir;
    if (!testsupport::FileExists(testsupport::FixturePath("ntfs_basic.img"))) GTEST_SKIP() << "ntfs_basic is not built";
    const std::string image = dir.CopyFixture("ntfs_basic.img");
    const std::string before = testsupport::ImageDigest(image);
    testsupport::ScopedDisks disks(image);
    ASSERT_FALSE(ntfs_write_free());
    {
        DiskHandle disk(GENERIC_READ | GENERIC_WRITE);
        NtfsVolumeRecord* vol = ntfs_mount_volume_to_read(disk.get(), 0, nullptr);
        ASSERT_NE(vol, nullptr);
        std::vector<uint8_t> record(vol->mftRecordSize);
        ASSERT_EQ(ntfs_read_mft_record(vol, ntfs::kRootFolderRecord, record.data(), 0), 0);
        record[0x100] ^= 0xFF;
        EXPECT_EQ(ntfs_write_mft_record(vol, ntfs::kRootFolderRecord, record.data(), 0), 0);
        EXPECT_EQ(ntfs_unmount_volume(vol, 0), 0);
    }
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// A volume counting more clusters than its disk holds, an image cut short or a count that claims
// more: the write side's mount refuses it with the check's words, before its walks of $Bitmap are
// sized by the count, while the read mount still lists what the volume holds.
TEST(NtfsReadMount, AVolumeCountingMoreClustersThanItsDiskIsReadButNotMountedToWrite) {
    struct Case {
        const char* what;
        uint64_t diskBytes;   // 0: as made
        uint64_t claimed;     // 0: as made
        uint64_t sectors;     // in the refusal
    };
    const Case cases[] = {
        {"the image cut 1 MiB short", (64 - 1) << 20, 0, 131071},
        {"a count of 2^40 sectors", 0, uint64_t{1} << 40, uint64_t{1} << 40},
    };
    if (!testsupport::FileExists(testsupport::FixturePath("ntfs_basic.img"))) GTEST_SKIP() << "ntfs_basic is not built";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string image = dir.CopyFixture("ntfs_basic.img");
        if (c.diskBytes) std::filesystem::resize_file(image, c.diskBytes);
        if (c.claimed) {
            std::vector<uint8_t> count(8);
            for (size_t i = 0; i < count.size(); ++i) count[i] = static_cast<uint8_t>(c.claimed >> (8 * i));
            WriteAt(image, 40, count);
        }
        const std::string before = testsupport::ImageDigest(image);
        testsupport::ScopedDisks disks(image);
        std::set<std::string> names;
        EXPECT_TRUE(RootNames(nullptr, &names));
        EXPECT_TRUE(names.count("Documents"));
        g_strEngineLog = std::string();
        DiskHandle disk(GENERIC_READ | GENERIC_WRITE);
        NtfsVolumeRecord* vol = ntfs_mount_volume(disk.get(), 0);
        EXPECT_EQ(vol, nullptr);
        if (vol) ntfs_unmount_volume(vol, 0);
        EXPECT_NE(g_strEngineLog.Get().find("Boot sector: the volume's " + std::to_string(c.sectors) +
                                            " sectors run past the end of the device."),
                  std::string::npos)
            << g_strEngineLog.Get();
        EXPECT_EQ(testsupport::ImageDigest(image), before);
    }
}

// One operation of the write side on the volume at `offset` of `sectors` sectors, handed
// `sectorsPerCluster`; true when it went through.
struct WriteSideOperation {
    const char* name;
    std::function<bool(HANDLE disk, int64_t offset, int64_t sectors, uint32_t sectorsPerCluster)> run;
};

const WriteSideOperation kWriteSide[] = {
    {"mount", [](HANDLE disk, int64_t offset, int64_t, uint32_t) {
         NtfsVolumeRecord* vol = ntfs_mount_volume(disk, offset);
         if (vol) ntfs_unmount_volume(vol, offset);
         return vol != nullptr;
     }},
    {"test mount", [](HANDLE disk, int64_t offset, int64_t sectors, uint32_t spc) {
         int status = 0;
         return CNtfsTool().TestMount(disk, sectors, sectors, 0, spc, 512, 1, nullptr, nullptr, &status, offset) ||
                status != 2;
     }},
    {"check", [](HANDLE disk, int64_t offset, int64_t, uint32_t) {
         int status = 0;
         return CNtfsTool().CheckVolume(disk, offset, &status) != 0;
     }},
    {"label", [](HANDLE disk, int64_t offset, int64_t, uint32_t) {
         return CNtfsTool().ChangeLabel(disk, offset, "CHANGED") != 0;
     }},
    {"minimum size", [](HANDLE disk, int64_t offset, int64_t sectors, uint32_t spc) {
         uint64_t minimum = 0;
         int64_t size = 0;
         int status = 0;
         return CNtfsTool().GetMinimumSize(disk, offset / 512 + sectors + 2048, sectors, sectors, 100, spc, 512, 1,
                                           &minimum, &size, &status, offset) != 0;
     }},
    {"shrink", [](HANDLE disk, int64_t offset, int64_t sectors, uint32_t spc) {
         uint32_t minimum = 0;
         int64_t size = 0;
         int status = 0;
         return ntfs_resize(disk, 0, offset, offset / 512 + sectors + 2048, sectors, sectors, sectors / 2, spc, 512, 1,
                            &minimum, &size, nullptr, &g_u64StepDone, &g_u64OverallDone, &status) == 0 &&
                status == 1;
     }},
    {"move", [](HANDLE disk, int64_t offset, int64_t sectors, uint32_t spc) {
         return ntfs_move(disk, offset / 512 + 1024, offset / 512, 512, spc, &g_u64StepDone, nullptr,
                          &g_u64OverallDone, sectors) == 1;
     }},
};

// Volumes of 128 KiB and of 2 MiB clusters, whose boot sectors give the cluster as a power of two
// (0xF8, 0xF4): the read mount lists their root folders, while every operation of the write side,
// built for clusters of up to 64 KiB, refuses them with the mount's message, whether handed the
// cluster the disk scan decodes or the byte as it stands, and the disk stays as it was.
TEST(NtfsReadMount, VolumesOfClustersAbove64KiBAreReadAndTheWriteSideRefusesThem) {
    if (!testsupport::FileExists(testsupport::FixturePath("disk_ntfs_big_clusters_table.img")))
        GTEST_SKIP() << "disk_ntfs_big_clusters_table is not built";
    testsupport::TempDir dir;
    const std::string image = dir.CopyFixture("disk_ntfs_big_clusters_table.img");
    const std::string before = testsupport::ImageDigest(image);
    testsupport::ScopedDisks disks(image);  // writable: only the code keeps it unchanged
    testsupport::ScopedMessageBoxes boxes;
    struct Volume {
        int64_t start, sectors;
        uint32_t sectorsPerCluster;
        uint8_t byte;
    };
    for (const Volume& v : {Volume{2048, 32768, 256, 0xF8}, Volume{34816, 131072, 4096, 0xF4}}) {
        SCOPED_TRACE(v.start);
        const int64_t offset = v.start * 512;
        std::set<std::string> names;
        EXPECT_TRUE(RootNames(nullptr, &names, offset));
        EXPECT_TRUE(names.count("Folder") && names.count("hello.txt"));
        DiskHandle disk(GENERIC_READ | GENERIC_WRITE);
        for (const WriteSideOperation& op : kWriteSide) {
            for (const uint32_t spc : {v.sectorsPerCluster, uint32_t{v.byte}}) {
                SCOPED_TRACE(std::string(op.name) + " handed " + std::to_string(spc));
                g_strEngineLog = std::string();
                EXPECT_FALSE(op.run(disk.get(), offset, v.sectors, spc));
                const std::string log = g_strEngineLog.Get();
                EXPECT_NE(log.find("Error: the volume is not a valid NTFS partition!"), std::string::npos) << log;
            }
        }
    }
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

}  // namespace
