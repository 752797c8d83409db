// Disks held open for queued operations, and the layout's partition count.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "support/support.h"

using testsupport::ScopedDisks;
using testsupport::ScopedMessageBoxes;
using testsupport::TempDir;

namespace {

// Checks which disks the model holds open for queued operations and how many entries a disk's
// layout reports. Each test presents images from WriteImage as physical drives: 4 MiB, or 8,192
// sectors, with one MBR entry covering sectors 2048 to 6143. LockDisk fills the slots from the
// operations' records, and UnlockAllVolumes empties them again.
std::string WriteImage(const TempDir& dir, const char* name) {
    std::vector<uint8_t> image(4 << 20, 0);
    uint8_t* entry = image.data() + 446;
    entry[4] = 0x07;
    entry[8] = 0x00, entry[9] = 0x08;  // first sector 2048
    entry[12] = 0x00, entry[13] = 0x10;  // 4096 sectors
    image[510] = 0x55;
    image[511] = 0xAA;
    std::string path = dir / name;
    testsupport::WriteWholeFile(path, image);
    return path;
}

}  // namespace

TEST_F(ModelTest, LockDiskHoldsTheDisksOfQueuedOperations) {
    TempDir dir;
    ScopedDisks disks(WriteImage(dir, "a.img") + ":" + WriteImage(dir, "b.img"));
    ScopedMessageBoxes boxes;
    LayoutSnapshot* copy = AppendOperation(9, 0);
    // AppendOperation set both source and target to disk 0; a different target makes the one
    // operation need two disks.
    copy->record->nTargetDisk = 1;
    model().AppendLayoutSnapshot();  // a scratch snapshot queues nothing
    EXPECT_EQ(model().LockDisk(), 1);
    EXPECT_EQ(model().LockedDisks()[0].disk, 0);
    EXPECT_EQ(model().LockedDisks()[1].disk, 1);
    EXPECT_NE(model().LockedDisks()[0].handle, nullptr);
    EXPECT_NE(model().LockedDisks()[1].handle, nullptr);
    // A disk number of -1 marks an unused slot, so nothing beyond source and target was locked.
    EXPECT_EQ(model().LockedDisks()[2].disk, -1);
    EXPECT_EQ(model().UnlockAllVolumes(), 1);
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        EXPECT_EQ(model().LockedDisks()[slot].disk, -1);
        EXPECT_EQ(model().LockedDisks()[slot].handle, nullptr);
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(ModelTest, LockDiskReportsAMissingDisk) {
    TempDir dir;
    ScopedDisks disks(WriteImage(dir, "a.img"));
    ScopedMessageBoxes boxes;
    // Disk 5 does not exist, as only one image is presented.
    AppendOperation(4, 5);
    EXPECT_EQ(model().LockDisk(), 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Lock disk error.Operation abort.");
    // Unlocks while the image and its disk scope still exist; these locals are gone before
    // TearDown runs.
    model().UnlockAllVolumes();
}

TEST(DiskPartitionCount, CountsLayoutEntries) {
    TempDir dir;
    ScopedDisks disks(WriteImage(dir, "a.img"));
    EXPECT_EQ(GetDiskPartitionCount(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(GetDiskPartitionCount(nullptr), 0);
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null.
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    int count = GetDiskPartitionCount(disk);
    // Needed beside the next check, which a count of 0 would also pass.
    EXPECT_GE(count, 1);
    EXPECT_EQ(count % 4, 0);  // an MBR layout lists its four table entries, empty ones included
    CloseHandle(disk);
}
