// The partition-recovery executor on image disks: lost volumes get their entries back and are read
// by fls; entries no found partition accounts for are removed, those it accounts for (at its start
// or 63 sectors off) kept and not created again; a failed removal ends the recovery.
#include "copy_fixture.h"

#include "partition/exec/PartitionRecovery.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// A test sets up its disk with UseDisk, fills the record with Find, runs Recover and then reads
// the image back through path_ with outside tools. UseDisk has to come before Recover, since the
// geometry, the snapshot's disk 0 and the source style are set there.
class RecoveryTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bStopRequested = 0;
        g_u64StepDone = 0;
        g_u64OverallDone = 0;
        // Gives the step bar a known length: the wiped-table test expects g_u64StepDone to end on
        // exactly this 500.
        g_u64StepTotal = 500;
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        snapshot_ = std::make_unique<LayoutSnapshot>();
        record_ = std::make_unique<OperationRecord>();
        // The snapshot holds a plain pointer; record_ owns the record and must not be replaced
        // without setting this pointer again.
        snapshot_->record = record_.get();
        record_->nSourceDisk = 0;
    }
    void TearDown() override {
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        TableTest::TearDown();
    }
    // The options go only into the name handed to ScopedDisks, for example "@failwrite=0-288767";
    // path_ stays the bare file name, which FileSize and the listing tools need.
    void UseDisk(const std::string& path, int style, const std::string& options = "") {
        path_ = path;
        // Frees the previous ScopedDisks first. Assignment alone would build the new one while the
        // old one still exists.
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(path + options);
        const uint64_t sectors = FileSize(path) / 512;
        g_DiskGeometry[0] = {0, 255, 63, 512, sectors};
        snapshot_->disks[0].bytesPerSector = 512;
        snapshot_->disks[0].totalSectors = sectors;
        record_->nSourceStyle = style;
    }
    // Fills slot i of the found list, in 512-byte sectors. In the entries expected below, file
    // system 2 yields a FAT32 type and 3 the NTFS type. The index is not checked.
    void Find(int i, uint64_t start, uint64_t length, int32_t fileSystem) {
        record_->found[i] = {start, length, fileSystem, 0};
    }
    // Returns the executor's result: 1 for success, 0 for a refusal, failure or stop. With lock
    // false the disk is still opened, but its handle is not entered in the lock table.
    int Recover(bool lock = true) {
        ApplyThreadParams params{};
        // The zeros from params{} would read as entries for disk 0 with a null handle, so each
        // slot is set to -1 to mean empty.
        for (auto& locked : params.lockedDisks) locked = {-1, nullptr};
        HANDLE disk = OpenPhysicalDrive(0);
        if (lock) params.lockedDisks[0] = {0, disk};
        const int result = ExecutePartitionRecovery(&params, snapshot_.get());
        CloseHandle(disk);
        return result;
    }

    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    std::unique_ptr<LayoutSnapshot> snapshot_;
    std::unique_ptr<OperationRecord> record_;
};

}  // namespace

TEST_F(RecoveryTest, LostVolumesOfAWipedTableAreRestored) {
    UseDisk(dir_.CopyFixture("disk_wiped.img"), kStyleBasicMbr);
    // Only the table is gone, so fls can list both volumes by their start sector before the
    // recovery; these listings are the reference for afterwards.
    const std::string fat = FlsListing(path_, 2048, 512), ntfs = FlsListing(path_, 86016, 512);
    ASSERT_NE(fat.find("hello.txt"), std::string::npos) << fat;
    Find(0, 2048, 81920, 2);
    Find(1, 86016, 49152, 3);
    ASSERT_EQ(Recover(), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"2048 81920 b", "86016 49152 7"}));
    EXPECT_TRUE(SfdiskAccepts(path_));
    EXPECT_EQ(MmlsEntries(path_, 512), (std::vector<std::string>{"2048 81920 Win95 FAT32 (0x0b)", "86016 49152 NTFS / exFAT (0x07)"}));
    EXPECT_EQ(FlsListing(path_, 2048, 512), fat);
    EXPECT_EQ(FlsListing(path_, 86016, 512), ntfs);
    EXPECT_EQ(g_u64StepDone.load(), 500u);
    EXPECT_EQ(g_u64OverallDone.load(), 2u + 5 + 15 + 2);
    EXPECT_EQ(clockMs_ >= 2000, true);
}

TEST_F(RecoveryTest, EntriesNoFoundPartitionAccountsForAreRemoved) {
    // disk_mbr: primaries at 2048 and 51200, a container at 133120 with logicals at 135168, 169984
    // and 253952. Kept: 2048 (found at its start), 51200 (found 63 sectors before it) and 135168 (a
    // found start without a length); the other logicals go, the last one first.
    UseDisk(dir_.CopyFixture("disk_mbr.img"), kStyleBasicMbr);
    Find(0, 2048, 49152, 3);
    // 51137 + 63 = 51200, so this find accounts for the second primary. The entry must stay at
    // 51200 and no second one may appear at 51137.
    Find(1, 51137, 81920, 2);
    Find(2, 135168, 0, 3);
    ASSERT_EQ(Recover(), 1) << g_strErrorDescription.Get();
    const std::vector<std::string> entries = SfdiskEntries(path_);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], "2048 49152 7");
    EXPECT_EQ(entries[1], "51200 81920 c");
    // Only the container's start is compared; its length and type are left open.
    EXPECT_EQ(entries[2].substr(0, 7), "133120 ");
    EXPECT_EQ(entries[3], "135168 32768 7");
    EXPECT_TRUE(SfdiskAccepts(path_));
    EXPECT_EQ(FlsListing(path_, 135168, 512), FlsListing(testsupport::FixturePath("disk_mbr.img"), 135168, 512));
}

TEST_F(RecoveryTest, GptEntriesAreRemovedAndCreated) {
    UseDisk(dir_.CopyFixture("disk_gpt.img"), kStyleBasicGpt);
    Find(0, 51200, 81920, 2);
    Find(1, 133120, 10000, 3);
    ASSERT_EQ(Recover(), 1) << g_strErrorDescription.Get();
    // The entry at 51200 matches a found start and still has the name FAT, while the one at 133120
    // has the found length of 10000. Nothing found starts at 2048, so no entry remains there.
    EXPECT_EQ(GptPartitions(path_, 512), "51200 81920 Basic data FAT\n133120 10000 Basic Data Partition\n");
    EXPECT_TRUE(SgdiskAccepts(path_));
}

TEST_F(RecoveryTest, AFailedRemovalEndsTheRecovery) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    const std::string before = CopyOf(disk);
    // The failing range also covers the free space used below, 286720 to 287719, so a creation
    // attempted there could not write either.
    UseDisk(disk, kStyleBasicMbr, "@failwrite=0-288767");
    Find(0, 2048, 49152, 3);
    Find(1, 286720, 1000, 3);  // free space: would be created after the removal
    EXPECT_EQ(Recover(), 0);
    // This title is capitalised differently from the one in the refusal test, which tells a
    // failure during the work from a refusal before it.
    EXPECT_EQ(g_strErrorTitle.Get(), "Partition Recovery Error!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "Delete partition layout error.\r\n");
    EXPECT_TRUE(ChangedSectors(before, disk, 512).empty());
}

TEST_F(RecoveryTest, RefusalsAndStopsWriteNothing) {
    const std::string disk = dir_.CopyFixture("disk_wiped.img");
    const std::string before = CopyOf(disk);
    UseDisk(disk, kStyleBasicMbr);
    Find(0, 2048, 81920, 2);
    struct Case {
        const char* what;
        int slot, style;
        bool lock;
        const char* description;
    };
    const Case cases[] = {
        {"negative slot", -1, kStyleBasicMbr, true, "Invalid disk ID.\r\n"},
        {"dynamic disk", 0, kStyleDynamicMbr, true, "Unknown partition style.\r\n"},
        {"disk not locked", 0, kStyleBasicMbr, false, "Disk lock information error.\r\n"},
    };
    for (const Case& c : cases) {
        record_->nSourceDisk = c.slot;
        record_->nSourceStyle = c.style;
        // Emptied for each case, so a message left by the case before cannot satisfy the check.
        g_strErrorDescription.Empty();
        EXPECT_EQ(Recover(c.lock), 0) << c.what;
        EXPECT_EQ(g_strErrorTitle.Get(), "Partition recovery error!\r\n Description: \r\n") << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), c.description) << c.what;
    }
    // Slot and style are made valid again, so that the stop request is the only reason left for
    // the result 0.
    record_->nSourceDisk = 0;
    record_->nSourceStyle = kStyleBasicMbr;
    g_strErrorDescription.Empty();
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    EXPECT_EQ(Recover(), 0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    // A stop also returns 0 but leaves no description, and it clears both the request and the
    // running flag.
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
    // The copy was taken before the first case, so this one comparison covers the three refusals
    // and the stop.
    EXPECT_TRUE(ChangedSectors(before, disk, 512).empty());
}
