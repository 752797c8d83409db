// The mount the folder browser reads a volume through (ntfs_mount_volume_to_read): the boot sector
// from its caller, $MFT's runs from $MFTMirr's first record where $MFT's own is gone or torn, none of
// the checks folders do not need. The write side's mount still refuses the same damaged volumes,
// and nothing is written either way. Damage is made in copies of ntfs_basic.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"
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

// The names the root folder lists through a read mount; false when the volume does not mount.
bool RootNames(const uint8_t* bootSector, std::set<std::string>* names) {
    DiskHandle disk(GENERIC_READ);
    NtfsVolumeRecord* vol = ntfs_mount_volume_to_read(disk.get(), 0, bootSector);
    if (!vol) return false;
    EXPECT_TRUE(vol->readOnly);
    std::vector<NtfsDirEntry*> entries;
    EXPECT_EQ(NtfsReadFolderEntries(vol, ntfs::kRootFolderRecord, 0, &entries), NtfsFolderRead::kRead);
    for (NtfsDirEntry* entry : entries) {
        names->insert(entry->name);
        delete entry;
    }
    EXPECT_EQ(ntfs_unmount_volume(vol, 0), 0);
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

}  // namespace
