// Wipes queued by their builders on a scanned image and run by the disk-level dispatcher: a region
// whose end is a neighbour's first sector, or the disk's sector count, is wiped up to it and never
// into it.
#include "executor_fixture.h"

#include "partition/exec/ApplyWorker.h"

using namespace exectest;

namespace {

class WipeEndsTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        g_nSystemDisk = g_nProgramDisk = -1;
        g_chSystemDrive = g_chProgramDrive = '/';
    }
    // The newest queued operation run on disk 0, locked.
    static int RunNewest() {
        LockedDiskEntry locked[kDiskSlots];
        for (auto& entry : locked) entry = {-1, nullptr};
        HANDLE disk = OpenPhysicalDrive(0);
        locked[0] = {0, disk};
        const int done =
            ExecuteDiskLevelOperation(g_MyPartition.NewestSnapshot(), &g_u64StepDone, &g_u64OverallDone, locked);
        CloseHandle(disk);
        return done;
    }
};

}  // namespace

TEST_F(WipeEndsTest, AWipeStopsBeforeItsEndSector) {
    constexpr uint64_t kDiskSectors = 32768;
    struct Case {
        const char* what;
        int kind;
        uint64_t start, end;
    };
    const Case cases[] = {
        {"a partition up to its neighbour's first sector", 16, 2048, 10240},
        {"free space up to the disk's end", 17, 18432, kDiskSectors},
        {"the disk up to its end", 15, 2048, kDiskSectors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image =
            MakeMbrImage(dir_, "w" + std::to_string(c.kind) + ".img", kDiskSectors, "2048,8192,6\n10240,8192,6\n");
        RunCommand("tr '\\0' 'k' < /dev/zero | head -c " + std::to_string((kDiskSectors - 2048) * 512) + " | dd of=" +
                   ShellQuote(image) + " bs=512 seek=2048 conv=notrunc status=none");
        const std::string before = CopyOf(image);
        UseDisk(image, 512, kStyleBasicMbr);
        g_DiskGeometry[0] = {};
        ASSERT_EQ(scantest::RunScan(), 1u);
        uint8_t queued = 0;
        if (c.kind == 16) {
            const std::string name = scantest::Partitions(0).at(0)->name;
            g_MyPartition.AddWipePartitionOperation(0, name.c_str(), 0, c.start, c.end, 16, "", 0, &queued);
        } else if (c.kind == 17) {
            g_MyPartition.AddWipeUnusedSpaceOperation(0, "(*)", 0, c.start, c.end, "", &queued);
        } else {
            g_MyPartition.AddWipeDiskOperation(0, "Disk 0", 0, c.start, c.end, "", &queued);
        }
        ASSERT_EQ(queued, 1);

        EXPECT_EQ(RunNewest(), 1) << g_strErrorTitle.Get() << g_strErrorDescription.Get();
        EXPECT_EQ(FileSize(image), kDiskSectors * 512);
        std::set<uint64_t> changed = ChangedSectors(before, image, 512);
        changed.erase(0);  // the table's sector, for the entries taken out
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(*changed.begin(), c.start);
        EXPECT_EQ(*changed.rbegin(), c.end - 1);
        EXPECT_EQ(changed.size(), c.end - c.start);
        g_MyPartition.FreeModel();
    }
}
