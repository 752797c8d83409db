// Partition and disk copies between image disks: the copy equals its source but for the new
// serial or signature and is read by fls at its place; GPT copies are checked by sgdisk or mmls;
// failures and stops leave the source byte-identical and the destination without a table or
// entry for the copy, and are never reported as copied.
#include "copy_fixture.h"

#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/SectorCopies.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// 147,849,216 bytes are 288,768 sectors of 512 bytes, or 360 chunks of 409,600 bytes and a last
// piece of 768 sectors, so a copy of the whole image also goes through a chunk that is not full.
constexpr uint64_t kMbrFixtureBytes = 147849216;

// Runs copies between two image files that stand in as physical drives 0 and 1. The copy code
// talks to its caller through process-wide globals (stop request, running flag, progress, last
// error), so each test starts by putting them into a known state.
class CopyTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bStopRequested = 0;
        // The job counts as running from the start, so a test that later finds 0 here knows that
        // the copy itself cleared the flag when it was stopped.
        g_bJobRunning = 1;
        g_u64StepDone = 0;
        g_u64OverallDone = 0;
        // Gives the step a scale of 1000. The disk copy test reads its progress against this
        // total.
        g_u64StepTotal = 1000;
        g_dwLastError = 0;
        g_strEngineLog.Empty();
        // The geometry table is global and DiskCopyTest fills it through Describe, so it is wiped
        // before and after each test to keep one test's sector sizes out of the next.
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
    }
    void TearDown() override {
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        TableTest::TearDown();
    }
    // Disk 0 is the source, disk 1 the destination (each "PATH[@OPTIONS]").
    void UseDisks(const std::string& source, const std::string& destination) {
        // The old disks must be gone before the new ones are set up. Without this reset,
        // make_unique would build the new object first and the assignment would destroy the old
        // one after it.
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(source + ":" + destination);
        // Keeps the bare path for the checks that read the image directly:
        // "source.img@failread=30000" becomes "source.img". Without an '@' find gives npos and the
        // whole string stays. The path itself must not contain an '@', or it would be cut there.
        source_ = source.substr(0, source.find('@'));
        destination_ = destination.substr(0, destination.find('@'));
    }
    // Opens both drives for this one call and closes them before returning, so the checks that
    // follow read the images with no handle from here still open. start, target and length count
    // sectors of bps bytes. A caller that doesn't care about the status gets a local one.
    int CopyPartition(uint64_t start, uint64_t target, uint64_t length, int bps = 512, int32_t* status = nullptr) {
        HANDLE from = OpenPhysicalDrive(0), to = OpenPhysicalDrive(1);
        int32_t own = -1;
        int result = CopyPartitionSectors(from, to, 0, 1, status ? status : &own, start, target, length,
                                          &g_u64StepDone, &g_u64OverallDone, bps);
        CloseHandle(from);
        CloseHandle(to);
        return result;
    }

    std::string source_, destination_;
    std::unique_ptr<ScopedDisks> disks_;
};

// The apply worker's view of a disk copy: the chain head with both disks as found, the operation's
// snapshot and record, and both disks locked.
class DiskCopyTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        head_ = std::make_unique<LayoutSnapshot>();
        snapshot_ = std::make_unique<LayoutSnapshot>();
        record_ = std::make_unique<OperationRecord>();
        // The snapshot only borrows the record; record_ keeps ownership. Find and Copy can
        // therefore change the record later and the copy sees it through the snapshot.
        snapshot_->record = record_.get();
        record_->nSourceDisk = 0;
        record_->nTargetDisk = 1;
    }
    // The chain head, the snapshot and the global geometry must agree on a disk, so all three are
    // set together. The sector count is derived from the size: 147,849,216 bytes at 512 give
    // 288,768 sectors. Call it for both slots before Copy.
    void Describe(int slot, uint32_t bps, uint64_t bytes) {
        head_->disks[slot].sizeBytes = snapshot_->disks[slot].sizeBytes = bytes;
        head_->disks[slot].bytesPerSector = snapshot_->disks[slot].bytesPerSector = bps;
        head_->disks[slot].totalSectors = snapshot_->disks[slot].totalSectors = bytes / bps;
        g_DiskGeometry[slot].bytesPerSector = bps;
        g_DiskGeometry[slot].totalSectors = bytes / bps;
    }
    // Fills one slot of the partitions found on the source. A letter of 0 means that the partition
    // has none to carry over. Slots keep their contents between copies in the same test, so a
    // later case must overwrite those it doesn't want.
    void Find(int i, uint64_t start, uint64_t length, char letter = 0) {
        record_->found[i] = {start, length, 3, static_cast<uint8_t>(letter)};
    }
    // Builds the worker's parameters afresh and runs one disk copy. All locked slots start as {-1,
    // nullptr}; with lockDestination false, slot 1 stays that way, which is how the refusal test
    // presents a destination that was never locked. Both handles are opened and closed here in
    // either case.
    int Copy(int style, bool lockDestination = true) {
        record_->nTargetStyle = style;
        ApplyThreadParams params{};
        params.chainHead = head_.get();
        params.running = &running_;
        params.result = &result_;
        for (auto& locked : params.lockedDisks) locked = {-1, nullptr};
        HANDLE from = OpenPhysicalDrive(0), to = OpenPhysicalDrive(1);
        params.lockedDisks[0] = {0, from};
        if (lockDestination) params.lockedDisks[1] = {1, to};
        running_ = 1;
        result_ = 0;
        const int result = CopyDiskToDisk(&params, snapshot_.get());
        CloseHandle(from);
        CloseHandle(to);
        return result;
    }
    // An empty GPT written through the layer, as clearing the destination leaves it.
    void EmptyGptOnDestination() {
        HANDLE to = OpenPhysicalDrive(1);
        CREATE_DISK gpt;
        std::memset(&gpt, 0, sizeof gpt);
        gpt.PartitionStyle = PARTITION_STYLE_GPT;
        CoCreateGuid(&gpt.Gpt.DiskId);
        gpt.Gpt.MaxPartitionCount = 128;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(to, IOCTL_DISK_CREATE_DISK, &gpt, sizeof gpt, nullptr, 0, &returned, nullptr));
        CloseHandle(to);
    }

    std::unique_ptr<LayoutSnapshot> head_, snapshot_;
    std::unique_ptr<OperationRecord> record_;
    uint8_t running_ = 0;
    int32_t result_ = 0;
};

}  // namespace

TEST_F(CopyTest, PartitionCopiesAreReadAtTheirNewPlaceWithANewSerial) {
    struct Case {
        const char* fixture;
        uint32_t bps;
        uint64_t start, length, target;
        // Place and width of the volume serial inside the boot sector. The width also tells the
        // file systems apart below: 8 bytes means NTFS, 4 bytes means FAT.
        size_t serialAt, serialBytes;
    };
    const Case cases[] = {
        {"disk_mbr.img", 512, 2048, 49152, 4096, 72, 8},      // NTFS; 61.44 chunks
        {"disk_mbr.img", 512, 51200, 81920, 60000, 67, 4},    // FAT32
        {"disk_mbr.img", 512, 253952, 32768, 150000, 39, 4},  // FAT16
        {"disk_gpt4k.img", 4096, 256, 8192, 1000, 72, 8},     // NTFS on 4,096-byte sectors
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.fixture) + " at " + std::to_string(c.start);
        const std::string source = dir_.CopyFixture(c.fixture, "source.img");
        const std::string before = CopyOf(source);
        const std::string bpsOption = "@" + std::to_string(c.bps);
        UseDisks(source + bpsOption, EmptyImage(dir_, "copy.img", 100ull << 20) + bpsOption);
        // A stale value shows that the copy starts its count anew instead of adding to what it
        // finds. The overall count isn't reset between cases either, yet must equal the step's
        // count each time.
        g_u64StepDone = 77;
        ASSERT_EQ(CopyPartition(c.start, c.target, c.length, static_cast<int>(c.bps)), 1)
            << what << g_strErrorDescription.Get();
        const uint64_t bytes = c.length * c.bps;
        // Progress counts units of 512 bytes whatever the sector size. For the 4,096-byte case
        // 33,554,432 bytes are 81 whole chunks (64,800 units) and 376,832 bytes more (736 units),
        // 65,536 in all.
        EXPECT_EQ(g_u64StepDone.load(), bytes / kChunkBytes * 800 + bytes % kChunkBytes / 512) << what;
        EXPECT_EQ(g_u64OverallDone.load(), g_u64StepDone.load()) << what;
        const uint64_t from = c.start * c.bps, to = c.target * c.bps;
        EXPECT_TRUE(SameBytes(destination_, to, source_, from, c.serialAt)) << what;
        // An NTFS copy carries its new serial in its backup boot sector too; all else is the source's.
        const bool ntfs = c.serialBytes == 8;
        // For FAT this is set to the end of the copy, so the comparison after the first serial
        // runs through to the last byte. For NTFS it is the second place where the serial lies,
        // and the comparison stops there and resumes behind it.
        const uint64_t backupSerial = ntfs ? NtfsBackupOffset(source_, from) + c.serialAt : bytes;
        // Equality is allowed because FAT uses the end itself. A larger offset would make the
        // unsigned lengths computed below wrap around.
        ASSERT_LT(backupSerial, bytes + 1) << what;
        const uint64_t afterSerial = c.serialAt + c.serialBytes;
        EXPECT_TRUE(SameBytes(destination_, to + afterSerial, source_, from + afterSerial, backupSerial - afterSerial))
            << what;
        const std::vector<uint8_t> serial = BytesAt(destination_, to + c.serialAt, c.serialBytes);
        EXPECT_NE(serial, BytesAt(source_, from + c.serialAt, c.serialBytes)) << what;
        if (ntfs) {
            EXPECT_EQ(BytesAt(destination_, to + backupSerial, c.serialBytes), serial) << what;
            const uint64_t afterBackup = backupSerial + c.serialBytes;
            EXPECT_TRUE(SameBytes(destination_, to + afterBackup, source_, from + afterBackup, bytes - afterBackup))
                << what;
            // The copied volume is cut out into a file of its own, starting at its boot sector, so
            // that ntfsfix can check it without the disk around it.
            const std::string volume = dir_ / "volume.img";
            ASSERT_TRUE(testsupport::CopyImageRange(destination_, to, bytes, volume)) << what;
            EXPECT_EQ(NtfsfixProblems(volume), "") << what;
        }
        // Nothing outside the copy's region moved.
        EXPECT_TRUE(AllAre(BytesAt(destination_, 0, to), 0)) << what;
        // Only the first MiB behind the copy is read. The furthest copy ends at sector 182,768
        // (150,000 + 32,768), about 89 MiB in, so this read stays inside the 100 MiB image.
        EXPECT_TRUE(AllAre(BytesAt(destination_, to + bytes, 1 << 20), 0)) << what;
        EXPECT_EQ(FlsListing(destination_, c.target, c.bps), FlsListing(source_, c.start, c.bps)) << what;
        EXPECT_TRUE(ChangedSectors(before, source_, c.bps).empty()) << what;
        // Lets go of the images before the next case writes new ones under the same names.
        disks_.reset();
    }
}

TEST_F(CopyTest, APartitionOfOneChunkKeepsItsSerial) {
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    UseDisks(source, EmptyImage(dir_, "copy.img", 10 << 20));
    // 800 sectors of 512 bytes are exactly one chunk. The comparison covers the whole range, boot
    // sector included, so a serial changed at this size would fail it.
    ASSERT_EQ(CopyPartition(2048, 100, 800), 1);
    EXPECT_TRUE(SameBytes(destination_, 100 * 512, source_, 2048 * 512, 800 * 512));
}

TEST_F(CopyTest, PartitionCopyFailuresAreReportedAndLeaveTheSourceAlone) {
    struct Case {
        const char* what;
        std::string sourceOptions, destinationOptions;
        uint64_t start, target;
        int32_t status;
        const char* description;
        // Tells failures during the transfer from a refusal before it. Only the former must leave
        // a last error code and chunks on the destination.
        bool wroteSome;
        uint64_t chunksWritten;  // the chunks before the failing one
    };
    // The failing sectors are numbered from the start of the disk. Source sector 30,000 is 27,952
    // into the partition, in chunk 34 counted from 0, so 34 chunks come before it; destination
    // sector 30,000 is 25,904 in, in chunk 32. Neither is a multiple of ten, so chunks ahead of
    // the bad one within the same run must be written too.
    const Case cases[] = {
        {"destination start 0", "", "", 2048, 0, 0, "First offset of the partition error.\r\n", false, 0},
        {"unreadable source sector", "@failread=30000", "", 2048, 4096, 2, "Device read error.\r\n", true, 34},
        {"destination refuses a write", "", "@failwrite=30000", 2048, 4096, 2, "", true, 32},
    };
    for (const Case& c : cases) {
        const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
        const std::string before = CopyOf(source);
        UseDisks(source + c.sourceOptions, EmptyImage(dir_, "copy.img", 100ull << 20) + c.destinationOptions);
        g_strErrorDescription.Empty();
        g_strErrorTitle.Empty();
        g_bErrorOccurred = 0;
        g_dwLastError = 0;
        // No case expects -1, so a status that the copy never sets is caught.
        int32_t status = -1;
        EXPECT_EQ(CopyPartition(c.start, c.target, 49152, 512, &status), 0) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(g_strErrorTitle.Get(), "Copy partition error!\r\n Description: \r\n") << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), c.description) << c.what;
        EXPECT_EQ(g_bErrorOccurred.load(), 1) << c.what;
        if (c.wroteSome) {
            EXPECT_NE(g_dwLastError.load(), 0u) << c.what;
        }
        EXPECT_TRUE(ChangedSectors(before, source_, 512).empty()) << c.what;
        // Every chunk before the failing one is in place, nothing after it.
        if (c.wroteSome) {
            // The first sector is left out because it holds the serial, which may differ from the
            // source's; hence 4097, 2049 and one sector less in the length.
            EXPECT_TRUE(SameBytes(destination_, 4097 * 512, source_, 2049 * 512, (c.chunksWritten * 800 - 1) * 512))
                << c.what;
            EXPECT_TRUE(AllAre(BytesAt(destination_, (4096 + c.chunksWritten * 800) * 512, 800 * 512), 0)) << c.what;
        }
        disks_.reset();
    }
}

// Raises the stop request at the n-th stop test of a transfer (1 = before anything moves).
class StopAt {
public:
    explicit StopAt(int n) {
        left_ = n;
        g_pfnTransferStopTest = [] {
            if (--left_ == 0) g_bStopRequested = 1;
        };
    }
    ~StopAt() { g_pfnTransferStopTest = nullptr; }

private:
    static inline int left_ = 0;
};

TEST_F(CopyTest, AStopMidCopyEndsWithoutAReportAndWritesNothingAfterIt) {
    // 49,152 sectors are 60 chunks, moved ten at a time: a stop at the third test has two runs in place.
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    const std::string before = CopyOf(source);
    UseDisks(source, EmptyImage(dir_, "copy.img", 100ull << 20));
    g_strErrorDescription.Empty();
    g_strErrorTitle.Empty();
    g_bErrorOccurred = 0;
    int32_t status = -1;
    {
        StopAt stop(3);
        EXPECT_EQ(CopyPartition(2048, 4096, 49152, 512, &status), 0);
    }
    // A stop is consumed by the copy that obeys it: the request is cleared and the job marked as
    // no longer running. It is not an error, so neither the error flag nor a description is set.
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_bErrorOccurred.load(), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "");
    EXPECT_EQ(g_u64StepDone.load(), 20u * 800);
    EXPECT_TRUE(ChangedSectors(before, source_, 512).empty());
    EXPECT_TRUE(SameBytes(destination_, 4097 * 512, source_, 2049 * 512, (20 * 800 - 1) * 512));
    EXPECT_TRUE(AllAre(BytesAt(destination_, (4096 + 20 * 800) * 512, 800 * 512), 0));
}

TEST_F(CopyTest, PartitionCopyRefusalsWriteNothing) {
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    const std::string before = CopyOf(source);
    UseDisks(source, EmptyImage(dir_, "copy.img", 100ull << 20));
    HANDLE from = OpenPhysicalDrive(0), to = OpenPhysicalDrive(1);
    struct Case {
        const char* what;
        HANDLE source, destination;
        int sourceSlot, destinationSlot;
        uint64_t target;
        int32_t status;
        const char* description;
    };
    // In the overlap case both sides are disk 0. The source covers sectors 2048 to 51,199, so a
    // target of 30,000 falls inside it. Writing there would damage the source, which the
    // comparison with the saved copy after the loop would show.
    const Case cases[] = {
        {"negative source slot", from, to, -1, 1, 4096, 0, "Invalid source disk ID.\r\n"},
        {"negative destination slot", from, to, 0, -1, 4096, 0, "Invalid destination disk ID.\r\n"},
        {"no destination handle", from, INVALID_HANDLE_VALUE, 0, 1, 4096, 2, "Invalid destination disk ID.\r\n"},
        {"no source handle", nullptr, to, 0, 1, 4096, 0, "Invalid source disk handle.\r\n"},
        {"overlaps itself", from, from, 0, 0, 30000, 0, "The destination overlaps the source partition.\r\n"},
    };
    for (const Case& c : cases) {
        g_strErrorDescription.Empty();
        int32_t status = -1;
        EXPECT_EQ(CopyPartitionSectors(c.source, c.destination, c.sourceSlot, c.destinationSlot, &status, 2048, c.target,
                                       49152, &g_u64StepDone, &g_u64OverallDone, 512),
                  0)
            << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), c.description) << c.what;
    }
    // A stop request ends the copy before its first chunk, without a message.
    g_strErrorDescription.Empty();
    g_bStopRequested = 1;
    int32_t status = -1;
    EXPECT_EQ(CopyPartitionSectors(from, to, 0, 1, &status, 2048, 4096, 49152, &g_u64StepDone, &g_u64OverallDone, 512),
              0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
    CloseHandle(from);
    CloseHandle(to);
    EXPECT_TRUE(ChangedSectors(before, source_, 512).empty());
    // 32 MiB are 65,536 sectors, enough to cover the whole area the refused copies aimed at, 4096
    // to 53,247.
    EXPECT_TRUE(AllAre(BytesAt(destination_, 0, 32 << 20), 0));
}

TEST_F(DiskCopyTest, AnMbrDiskIsCopiedWithANewSignatureAndItsLettersRecorded) {
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    const std::string before = CopyOf(source);
    UseDisks(source, EmptyImage(dir_, "copy.img", kMbrFixtureBytes + (10 << 20)));
    Describe(0, 512, kMbrFixtureBytes);
    Describe(1, 512, kMbrFixtureBytes + (10 << 20));
    Find(0, 2048, 49152, 'K');
    Find(1, 51200, 81920);
    Find(2, 135168, 32768, 'L');
    ASSERT_EQ(Copy(kStyleBasicMbr), 1) << g_strErrorDescription.Get();
    // Bytes 440 to 443 of the MBR hold the disk signature, the one field that must change.
    // Everything before and after it, including the partition table at 446, is compared as it
    // stands.
    EXPECT_TRUE(SameBytes(destination_, 0, source_, 0, 440));
    EXPECT_NE(BytesAt(destination_, 440, 4), BytesAt(source_, 440, 4));
    EXPECT_TRUE(SameBytes(destination_, 444, source_, 444, kMbrFixtureBytes - 444));
    EXPECT_TRUE(AllAre(BytesAt(destination_, kMbrFixtureBytes, 10 << 20), 0));
    EXPECT_TRUE(SfdiskAccepts(destination_));
    EXPECT_EQ(SfdiskEntries(destination_), SfdiskEntries(source_));
    EXPECT_EQ(FlsListing(destination_, 2048, 512), FlsListing(source_, 2048, 512));
    EXPECT_TRUE(ChangedSectors(before, source_, 512).empty());
    // A finished disk copy leaves its step at 950 of the 1000 set in SetUp, not at the full total.
    EXPECT_EQ(g_u64StepDone.load(), 950u);
    std::lock_guard lock(PendingLettersLock());
    // Only partitions with a letter are recorded, packed from slot 0: K for 2048, then L for
    // 135,168. The one at 51,200 has no letter and takes no slot, so slot 2 is empty. The start
    // sector identifies the partition on the new disk, slot 1.
    EXPECT_EQ(g_PendingLetters[0].nDiskSlot, 1);
    EXPECT_EQ(g_PendingLetters[0].u64StartSector, 2048u);
    EXPECT_EQ(g_PendingLetters[0].chLetter, 'K');
    EXPECT_EQ(g_PendingLetters[1].u64StartSector, 135168u);
    EXPECT_EQ(g_PendingLetters[2].chLetter, 0);
}

TEST_F(DiskCopyTest, GptDisksGetTheirUsableAreaAndEntriesAnew) {
    struct Case {
        const char* fixture;
        uint32_t bps;
        uint64_t firstUsable;
        std::vector<std::pair<uint64_t, uint64_t>> partitions;
    };
    const Case cases[] = {
        {"disk_gpt.img", 512, 34, {{2048, 49152}, {51200, 81920}}},
        {"disk_gpt4k.img", 4096, 6, {{256, 8192}, {8448, 66048}}},
    };
    for (const Case& c : cases) {
        const std::string source = dir_.CopyFixture(c.fixture, "source.img");
        const std::string before = CopyOf(source);
        const uint64_t sourceBytes = FileSize(source), destinationBytes = sourceBytes + (8 << 20);
        const std::string bpsOption = "@" + std::to_string(c.bps);
        UseDisks(source + bpsOption, EmptyImage(dir_, "copy.img", destinationBytes) + bpsOption);
        EmptyGptOnDestination();
        Describe(0, c.bps, sourceBytes);
        Describe(1, c.bps, destinationBytes);
        // The record outlives a case. Both cases fill slots 0 to 2, counting the zero-length one
        // below, so nothing from the first is left for the second.
        for (size_t i = 0; i < c.partitions.size(); ++i) Find(static_cast<int>(i), c.partitions[i].first, c.partitions[i].second);
        Find(static_cast<int>(c.partitions.size()), 500000, 0);  // a start without a length makes nothing
        ASSERT_EQ(Copy(kStyleBasicGpt), 1) << c.fixture << g_strErrorDescription.Get() << g_strEngineLog.Get();
        // The source's partitions are in place, read by fls.
        for (const auto& [start, length] : c.partitions) {
            EXPECT_TRUE(SameBytes(destination_, start * c.bps, source_, start * c.bps, length * c.bps)) << c.fixture;
            EXPECT_EQ(FlsListing(destination_, start, c.bps), FlsListing(source_, start, c.bps)) << c.fixture;
        }
        // One line for each partition with a length, such as "2048 49152 Basic Data Partition".
        // The comparison is exact, so an entry made for the slot without a length would show up as
        // an extra line.
        std::string extents;
        for (const auto& [start, length] : c.partitions)
            extents += std::to_string(start) + " " + std::to_string(length) + " Basic Data Partition\n";
        EXPECT_EQ(GptPartitions(destination_, c.bps), extents) << c.fixture;
        if (c.bps == 512) {
            EXPECT_TRUE(SgdiskAccepts(destination_)) << c.fixture;  // sgdisk reads images as 512-byte sectors
        }
        EXPECT_TRUE(ChangedSectors(before, source_, c.bps).empty()) << c.fixture;
        EXPECT_EQ(result_, 0) << c.fixture;
        disks_.reset();
    }
}

TEST_F(DiskCopyTest, DiskCopyFailuresLeaveNoTableForTheCopy) {
    // A source sector that cannot be read half-way: the destination keeps its empty sector 0, so no
    // table points at the half-copied partitions, and the wanted letters are forgotten.
    {
        const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
        const std::string before = CopyOf(source);
        UseDisks(source + "@failread=100000", EmptyImage(dir_, "copy.img", kMbrFixtureBytes));
        Describe(0, 512, kMbrFixtureBytes);
        Describe(1, 512, kMbrFixtureBytes);
        Find(0, 2048, 49152, 'K');
        EXPECT_EQ(Copy(kStyleBasicMbr), 0);
        // Stops the block here when no message was shown, since back() on an empty list is
        // undefined.
        ASSERT_FALSE(boxes_.calls().empty());
        EXPECT_EQ(boxes_.calls().back().text, "Device read error.");
        EXPECT_TRUE(AllAre(BytesAt(destination_, 0, 512), 0));
        EXPECT_TRUE(SfdiskEntries(destination_).empty());
        EXPECT_TRUE(ChangedSectors(before, source_, 512).empty());
        // The guard lives only to the end of this block, so the lock is free again when the next
        // block starts its copy.
        std::lock_guard lock(PendingLettersLock());
        EXPECT_EQ(g_PendingLetters[0].chLetter, 0);
    }
    // A destination write refused half-way through a GPT copy: no entry is made.
    {
        disks_.reset();
        const std::string source = dir_.CopyFixture("disk_gpt.img", "source.img");
        const uint64_t bytes = FileSize(source);
        // Sector 60,000 lies behind the only listed partition, which ends at 51,199. That
        // partition's data is already over when the write fails, and still it must get no entry:
        // entries may be made only once the whole transfer has succeeded.
        UseDisks(source, EmptyImage(dir_, "copy.img", bytes) + "@failwrite=60000");
        EmptyGptOnDestination();
        Describe(0, 512, bytes);
        Describe(1, 512, bytes);
        Find(0, 2048, 49152);
        g_strEngineLog.Empty();
        EXPECT_EQ(Copy(kStyleBasicGpt), 0);
        EXPECT_EQ(g_strEngineLog.Get(), "Write sector error.\r\n");
        EXPECT_EQ(g_strErrorTitle.Get(), "Copy disk to disk error!\r\n Description: \r\n");
        EXPECT_EQ(GptPartitions(destination_, 512), "");
        // The GPT put there beforehand must still be valid as well as empty.
        EXPECT_TRUE(SgdiskAccepts(destination_));
    }
}

TEST_F(DiskCopyTest, AStoppedDiskCopyLeavesNoTableAndNoLetters) {
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    const std::string before = CopyOf(source);
    UseDisks(source, EmptyImage(dir_, "copy.img", kMbrFixtureBytes));
    Describe(0, 512, kMbrFixtureBytes);
    Describe(1, 512, kMbrFixtureBytes);
    Find(0, 2048, 49152, 'K');
    {
        StopAt stop(4);
        EXPECT_EQ(Copy(kStyleBasicMbr), 0);
    }
    EXPECT_TRUE(boxes_.calls().empty());
    EXPECT_EQ(g_bJobRunning.load(), 0);
    // Sector 0 moves last, so the half-made copy has no table pointing at its partitions.
    EXPECT_TRUE(AllAre(BytesAt(destination_, 0, 512), 0));
    EXPECT_TRUE(SfdiskEntries(destination_).empty());
    // By the fourth stop test three runs of ten chunks are over. The comparison starts one chunk
    // in, at byte 409,600, to leave out the chunk with the held-back sector 0, and so covers 29
    // chunks.
    EXPECT_TRUE(SameBytes(destination_, 409600, source_, 409600, 29ull * 409600));
    EXPECT_TRUE(ChangedSectors(before, source_, 512).empty());
    std::lock_guard lock(PendingLettersLock());
    EXPECT_EQ(g_PendingLetters[0].chLetter, 0);
}

TEST_F(DiskCopyTest, RefusalsLeaveTheDestinationByteIdentical) {
    const std::string source = dir_.CopyFixture("disk_gpt.img", "source.img");
    const uint64_t bytes = FileSize(source);
    struct Case {
        const char* what;
        int style;
        uint64_t destinationBytes;
        bool gptOnDestination, lockDestination;
        const char* description;
        const char* engine;
    };
    // The MBR destination is short by a single sector, which pins the size check to the exact
    // limit. The smaller GPT destination does carry a GPT, so its size is the only reason left to
    // refuse it. The missing GPT is reported in the engine log and not in the description, so both
    // texts are compared.
    const Case cases[] = {
        {"smaller MBR destination", kStyleBasicMbr, bytes - 512, false, true,
         "The destination disk is smaller than the source disk.\r\n", ""},
        {"smaller GPT destination", kStyleBasicGpt, bytes - (1 << 20), true, true,
         "The destination disk is smaller than the source disk.\r\n", ""},
        {"destination without GPT", kStyleBasicGpt, bytes, false, true, "",
         "The is A BAD MAGIC found in GPT partition.\r\n"},
        {"unknown style", 7, bytes, false, true, "Copy disk error,unknown source disk style.\r\n", ""},
        {"destination not locked", kStyleBasicMbr, bytes, false, false, "Invalid destination disk handle.", ""},
    };
    for (const Case& c : cases) {
        UseDisks(source, EmptyImage(dir_, "copy.img", c.destinationBytes));
        if (c.gptOnDestination) EmptyGptOnDestination();
        // Taken after the empty GPT is written, so that those sectors belong to the starting state
        // and only what the refused copy writes would count as a change.
        const std::string before = CopyOf(destination_);
        Describe(0, 512, bytes);
        Describe(1, 512, c.destinationBytes);
        Find(0, 2048, 49152);
        g_strErrorDescription.Empty();
        g_strEngineLog.Empty();
        EXPECT_EQ(Copy(c.style, c.lockDestination), 0) << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), c.description) << c.what;
        EXPECT_EQ(g_strEngineLog.Get(), c.engine) << c.what;
        EXPECT_EQ(g_bErrorOccurred.load(), 1) << c.what;
        EXPECT_TRUE(ChangedSectors(before, destination_, 512).empty()) << c.what;
        disks_.reset();
        // The next case needs an image of another size under the same name, so the old one and its
        // saved copy are removed first.
        RunCommand("rm -f " + ShellQuote(destination_) + " " + ShellQuote(before));
    }
    // A stop before the first chunk: nothing written, no message.
    UseDisks(source, EmptyImage(dir_, "copy.img", bytes));
    Describe(0, 512, bytes);
    Describe(1, 512, bytes);
    // Raised directly rather than through StopAt, so the request is already pending when the copy
    // starts. The copy must clear it and return 0 with the destination still blank.
    g_bStopRequested = 1;
    g_strErrorDescription.Empty();
    EXPECT_EQ(Copy(kStyleBasicMbr), 0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
    EXPECT_TRUE(AllAre(BytesAt(destination_, 0, 1 << 20), 0));
}
