// The resize through a volume (volume-relative sectors, the entry's length changed in place), the
// write-free resize-and-move job next to the real executors, and the work estimate and
// current-operation texts of the apply worker.
#include "executor_fixture.h"

#include "disk/ResizeMoveJob.h"

using namespace exectest;

namespace {

// Run, from the base fixture, calls an executor or worker on the record, while RunJob starts the
// write-free job of g_MyPartition on a thread of its own. Both use the disk that UseDisk attached
// last.
class WorkerTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        // The job's pauses do nothing during these tests. TearDown takes the hook out again before
        // the base fixture is torn down, so it does not reach later tests.
        SetResizeMoveJobPause([](DWORD) {});
    }
    void TearDown() override {
        SetResizeMoveJobPause(nullptr);
        ExecutorTest::TearDown();
    }
    // Starts the job and waits for its end; its result.
    int32_t RunJob(int32_t operation, uint64_t start, uint64_t newStart, uint64_t newLength, uint64_t length,
                   const char* fileSystem, int32_t sectorsPerCluster) {
        // The job gets the addresses of these locals and reports through them from its own thread,
        // so the function has to wait for the thread before it returns.
        std::atomic<uint8_t> running{1};
        // 99 is a result no case expects, so a job that never stored its result shows up in the
        // comparison.
        std::atomic<int32_t> state{0}, result{99};
        g_bJobRunning = 1;
        // The job takes the new length before the old one, the same order as RunJob's own
        // parameters. Both are uint64_t, so swapping them would compile without an error.
        g_MyPartition.StartResizeMoveJob(operation, 0, start, newStart, newLength, length,
                                         g_DiskGeometry[0].totalSectors, sectorsPerCluster, static_cast<int32_t>(bps_),
                                         fileSystem, &running, &state, &result);
        // Polls for up to 6000 rounds of 10 ms, then waits on the thread handle, because the flag
        // may drop shortly before the thread ends.
        for (int i = 0; i < 6000 && running; ++i) Sleep(10);
        WaitForSingleObject(g_MyPartition.WorkerHandle(), 10000);
        EXPECT_EQ(running.load(), 0);
        // State 2 is expected for successes, for failures and also for the job that does not start
        // because the lengths are equal.
        EXPECT_EQ(state.load(), 2);
        return result;
    }
};


}  // namespace

// Each case shrinks a volume in place: the letter found at its start goes into the record, the
// worker runs, and the table must differ from the earlier one only in that entry's length. The
// files are hashed at the same start sector before and after, since nothing moves.
TEST_F(WorkerTest, VolumeResizeShrinksThroughTheLetterAndChangesTheEntryInPlace) {
    struct Case {
        const char* fileSystem;
        Extent from;
        uint64_t newLength;
        int kind;
        bool ntfs;
    };
    const Case cases[] = {
        {"NTFS", {2048, 49152}, 40960, kKindPrimary, true},
        {"FAT32", {169984, 81920}, 73728, kKindLogical, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        const char letter = LetterAt(c.from.start, 512);
        ASSERT_NE(letter, 0);
        // The bare "X:" goes into szLetter, while the partition's name gets the label after it.
        const std::string name = std::string(1, letter) + ":";
        Partition(c.from.start, c.from.length, c.fileSystem, (name + " label").c_str(), c.kind, 8);
        std::snprintf(record_->szLetter, sizeof record_->szLetter, "%s", name.c_str());
        record_->u64NewLength = c.newLength;
        std::vector<Extent> wanted = Table();
        for (Extent& e : wanted)
            if (e == c.from) e.length = c.newLength;
        const std::string files = FileHashes(path_, c.from.start, 512);
        ASSERT_EQ(Run(ResizeVolumeWorker), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        EXPECT_EQ(Table(), wanted);
        EXPECT_TRUE(SfdiskAccepts(path_));
        // The file system is checked against the new length, for NTFS 40960 instead of 49152
        // sectors, so a volume still reaching past the shortened entry would be reported.
        EXPECT_EQ(Problems(c.from.start, c.newLength, c.ntfs), "");
        EXPECT_EQ(FileHashes(path_, c.from.start, 512), files);
        EXPECT_EQ(LetterAt(c.from.start, 512), letter);
    }
}

TEST_F(WorkerTest, VolumeResizeRefusals) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    Partition(2048, 49152, "NTFS", "(*)", kKindPrimary, 1);
    const std::string before = CopyOf(path_);
    // No new length has been set since Partition filled the record, and the worker answers that
    // there is nothing to resize.
    EXPECT_EQ(Run(ResizeVolumeWorker), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "There is no need resizing.\r\n");
    // With a length that differs, the next two refusals can only come from the file system and
    // from the letter.
    record_->u64NewLength = 40960;
    std::snprintf(record_->szFileSystem, sizeof record_->szFileSystem, "EXT2");
    EXPECT_EQ(Run(ResizeVolumeWorker), 0);
    // NTFS is put back so that the letter alone is wrong in the next run.
    std::snprintf(record_->szFileSystem, sizeof record_->szFileSystem, "NTFS");
    std::snprintf(record_->szLetter, sizeof record_->szLetter, "Q:");
    EXPECT_EQ(Run(ResizeVolumeWorker), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Open volume failed.\r\n");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    // The temporary OpenDisk lives until the end of the full expression, so its handle is still
    // open during the call.
    EXPECT_EQ(ResizeMbrPartitionEntry(OpenDisk().get(), 0, 0, 100, 512, 0), 0);
}

TEST_F(WorkerTest, WriteFreeJobAnswersAsTheExecutorWithoutWriting) {
    struct Case {
        const char* what;
        int32_t operation;
        Extent from, to;
        const char* fileSystem;
        int kind;
        int32_t dry;  // the job's result
        bool real;    // the real executor's verdict on a copy
    };
    // The two verdicts differ in two rows. Growing and moving NTFS fails in the job but works in
    // the executor; for EXT2 the job returns 0 although the executor refuses it.
    const Case cases[] = {
        {"ntfs shrink", 1, {2048, 49152}, {2048, 40960}, "NTFS", kKindPrimary, 0, true},
        {"ntfs below the minimum", 1, {2048, 49152}, {2048, 2048}, "NTFS", kKindPrimary, -1, false},
        {"ntfs move", 2, {2048, 49152}, {8192, 49152}, "NTFS", kKindPrimary, 0, true},
        {"fat16 grow the engine refuses", 1, {253952, 32768}, {253952, 49152}, "FAT16", kKindLogical, -1, false},
        {"fat32 move down", 2, {169984, 81920}, {168960, 81920}, "FAT32", kKindLogical, 0, true},
        {"ntfs shrink and move", 3, {2048, 49152}, {4096, 40960}, "NTFS", kKindPrimary, 0, true},
        // The growing resize and move resizes at the new place, which the write-free move left as
        // it was: no volume there.
        {"ntfs grow and move", 3, {2048, 49152}, {60000, 65536}, "NTFS", kKindPrimary, -1, true},
        {"not a FAT or NTFS", 1, {2048, 49152}, {2048, 40960}, "EXT2", kKindPrimary, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = SpaciousMbrDisk(dir_);
        // The copy is first the reference that shows the job wrote nothing and then the disk the
        // executor changes, so the comparison has to come before the executor's run.
        const std::string copy = CopyOf(path);
        UseDisk(path, 512, kStyleBasicMbr, "ro");
        EXPECT_EQ(RunJob(c.operation, c.from.start, c.to.start, c.to.length, c.from.length, c.fileSystem, 8), c.dry);
        if (std::string(c.what) == "ntfs grow and move") {
            EXPECT_NE(g_strEngineLog.Get().find("Open NTFS volume failed."), std::string::npos) << g_strEngineLog.Get();
        }
        EXPECT_TRUE(ChangedSectors(copy, path, 512).empty());

        UseDisk(copy, 512, kStyleBasicMbr);
        Partition(c.from.start, c.from.length, c.fileSystem, "(*)", c.kind, 8);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        // Uses the job's operation numbers: 1 resizes, 2 moves, and 3 does both.
        const ExecutorFn real = c.operation == 1 ? ExecuteResizePartition
                                : c.operation == 2 ? ExecuteMovePartition
                                                   : ExecuteResizeMovePartition;
        EXPECT_EQ(Run(real) == 1, c.real) << g_strErrorDescription.Get();
    }

    // Equal lengths: not started, the disk not opened; a partition absent from the head snapshot
    // gives both totals 0.
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr, "ro");
    EXPECT_EQ(RunJob(1, 2048, 2048, 49152, 49152, "NTFS", 1), 1);
    EXPECT_EQ(g_u64StepTotal.load(), 0u);
    EXPECT_EQ(g_u64OverallTotal.load(), 0u);
}

// Builds a chain of snapshots behind a head, one operation each, and checks the weight stored in
// each, the running sum after it and the overall total. The head carries the partition list from
// which used sectors are looked up.
TEST_F(WorkerTest, EstimateWeighsEachKind) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    // The head snapshot: disk 0 with the FAT32 logical partition using 10,240 sectors.
    LayoutSnapshot head{};
    PartitionNode list{}, node{};
    // The list starts with a marker node of disk -1 that stands for no partition; the real node
    // hangs behind it, and its null next pointer ends the list.
    list.disk = -1;
    list.kind = kKindListHead;
    list.next = &node;
    node.disk = 0;
    node.start = 169984;
    // 169984 - 63 = 169921 is the sector by which GetNodeUsedSectors finds this node further down.
    node.tableSector = 169984 - 63;
    node.usedBytes = 10240ull * 512;
    node.prev = &list;
    head.disks[0].listHead = &list;

    struct Case {
        int32_t kind;
        const char* fileSystem;
        uint64_t start, length;
        uint64_t weight;  // 0: computed by the NTFS estimators, only checked to be set
    };
    // Kinds 2 and 7 weigh the node's used sectors, 10240, whatever the case of the file system
    // name. Kind 32 starts at 253952, where the head has no node, and gets 0. For 1000 sectors,
    // kind 5 gives 1200, kind 15 gives 1000 * 512 = 512000, and kind 16 a fifth more, 614400.
    const Case cases[] = {
        {1, "", 0, 0, 100},        {4, "", 0, 0, 100},       {24, "", 0, 0, 100},       {3, "", 0, 0, 0},
        {2, "FAT32", 169984, 81920, 10240}, {7, "fat32", 169984, 81920, 10240},
        {32, "FAT16", 253952, 1000, 0},     {5, "", 0, 1000, 1200},  {8, "", 0, 1000, 1000},
        {15, "", 0, 1000, 512000},          {16, "", 0, 1000, 614400}, {99, "", 0, 1000, 0},
    };
    // Snapshots and records point at each other by plain pointers. Each is allocated on its own,
    // so the vectors can grow without moving them.
    std::vector<std::unique_ptr<LayoutSnapshot>> snapshots;
    std::vector<std::unique_ptr<OperationRecord>> records;
    LayoutSnapshot* last = &head;
    for (const Case& c : cases) {
        records.push_back(std::make_unique<OperationRecord>());
        OperationRecord& r = *records.back();
        r.nKind = c.kind;
        r.nSourceDisk = 0;
        r.nBytesPerSector = 512;
        r.u64Start = c.start;
        r.u64NewStart = c.start;
        r.u64Length = c.length;
        r.u64NewLength = c.length;
        std::snprintf(r.szFileSystem, sizeof r.szFileSystem, "%s", c.fileSystem);
        snapshots.push_back(std::make_unique<LayoutSnapshot>());
        snapshots.back()->record = &r;
        last->next = snapshots.back().get();
        snapshots.back()->prev = last;
        last = snapshots.back().get();
    }
    // A partition-recovery operation: 31 for each partition it restores.
    records.push_back(std::make_unique<OperationRecord>());
    // Two found slots are filled, so the weight is 2 * 31 = 62; the unfilled slots add nothing.
    records.back()->nKind = 10;
    records.back()->found[0] = {2048, 100, 3, 0};
    records.back()->found[1] = {9000, 100, 2, 0};
    snapshots.push_back(std::make_unique<LayoutSnapshot>());
    snapshots.back()->record = records.back().get();
    last->next = snapshots.back().get();

    ApplyThreadParams params{};
    params.chainHead = &head;
    for (auto& locked : params.lockedDisks) locked = {-1, nullptr};
    OpenDisk disk;
    params.lockedDisks[0] = {0, disk.get()};
    ASSERT_EQ(EstimateApplyWork(&params), 1);
    uint64_t total = 0;
    // Runs over the cases only. The recovery snapshot is one past them and is checked separately
    // below.
    for (size_t i = 0; i < std::size(cases); ++i) {
        total += snapshots[i]->work;
        // Compared exactly in each row, those with weight 0 included.
        EXPECT_EQ(snapshots[i]->work, cases[i].weight) << "kind " << cases[i].kind;
        EXPECT_EQ(snapshots[i]->workDoneAfter, total) << "kind " << cases[i].kind;
    }
    EXPECT_EQ(snapshots.back()->work, 62u);
    // The cases add up to 1149380, so the overall total is 1149442.
    EXPECT_EQ(g_u64OverallTotal.load(), total + 62);
    EXPECT_EQ(GetNodeUsedSectors(&params, 0, 169984 - 63), 10240);
    EXPECT_EQ(GetNodeUsedSectors(&params, 0, 5), 0);

    // A stop request ends the estimate before the total is written.
    g_u64OverallTotal = 7;
    g_bStopRequested = 1;
    EXPECT_EQ(EstimateApplyWork(&params), 0);
    EXPECT_EQ(g_u64OverallTotal.load(), 7u);
    EXPECT_EQ(g_bStopRequested.load(), 0);
}

// The texts are all different, so a value copied into the wrong global would show.
TEST_F(WorkerTest, PublishedTextsOfTheCurrentOperation) {
    OperationRecord& r = *record_;
    r.nKind = 9;
    r.nSourceDisk = 2;
    r.nTargetDisk = 3;
    std::snprintf(r.szTargetName, sizeof r.szTargetName, "K: new");
    std::snprintf(r.szSourceName, sizeof r.szSourceName, "E: DATA");
    std::snprintf(r.szFileSystem, sizeof r.szFileSystem, "FAT32");
    std::snprintf(r.szNewLabel, sizeof r.szNewLabel, "NEWLABEL");
    std::snprintf(r.szSizeText, sizeof r.szSizeText, "40.00 MB");
    std::snprintf(r.szNewSizeText, sizeof r.szNewSizeText, "30.00 MB");
    std::snprintf(r.szImagePath, sizeof r.szImagePath, "/tmp/part.img");
    r.nWipeMethod = 4;
    r.nPartitionNumber = 6;
    EXPECT_EQ(PublishCurrentOperation(snapshot_.get()), 1);
    EXPECT_EQ(g_nCurOpKind.load(), 9);
    EXPECT_EQ(g_nCurOpSourceDisk.load(), 2);
    EXPECT_EQ(g_nCurOpDestDisk.load(), 3);
    EXPECT_EQ(g_pszCurOpNewLetter.Get(), "K: ");
    // "E: DATA" is split after its third character: "E: " becomes the drive letter text and "DATA"
    // the label. Of the target name "K: new" only "K: " is checked.
    EXPECT_EQ(g_pszCurOpDriveLetter.Get(), "E: ");
    EXPECT_EQ(g_pszCurOpLabel.Get(), "DATA");
    EXPECT_EQ(g_pszCurOpFileSystem.Get(), "FAT32");
    EXPECT_EQ(g_pszCurOpNewLabel.Get(), "NEWLABEL");
    EXPECT_EQ(g_pszCurOpSize.Get(), "40.00 MB");
    EXPECT_EQ(g_pszCurOpNewSize.Get(), "30.00 MB");
    EXPECT_EQ(g_pszCurOpImagePath.Get(), "/tmp/part.img");
    EXPECT_EQ(g_nCurOpWipeMethod.load(), 4);
    EXPECT_EQ(g_nCurOpPartitionNumber.load(), 6);

    // No record: nothing changes; a name without a letter field has no label.
    LayoutSnapshot empty{};
    EXPECT_EQ(PublishCurrentOperation(&empty), 1);
    // Still 9 from the first call; an empty snapshot also returns 1, so the result does not tell
    // whether something was published.
    EXPECT_EQ(g_nCurOpKind.load(), 9);
    r.szSourceName[0] = 0;
    PublishCurrentOperation(snapshot_.get());
    // The label was "DATA" after the first call, so this shows that an empty name clears the old
    // text instead of leaving it.
    EXPECT_EQ(g_pszCurOpLabel.Get(), "");
}
