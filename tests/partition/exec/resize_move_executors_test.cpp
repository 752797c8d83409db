// Resize, move, delete and primary/logical executors on image disks: the table afterwards is the
// one the operation asks for (and the start-up scan reads it), the file system passes its checker at
// its new place with its files unchanged and keeps its drive letter; refusals leave the disk
// byte-identical; failures after the entry was taken out put it back.
#include "executor_fixture.h"
#include "fs/ntfs/ntfs_damage.h"

using namespace exectest;

namespace {

struct TableCase {
    const char* what;
    int style;
    Op op;
    Extent from;
    Extent to;
    const char* fileSystem;
    int kind;
    int32_t sectorsPerCluster;
};

class ResizeMoveTest : public ExecutorTest {
protected:
    // Runs one case on a fresh disk and checks table, scan, file system, files and letter.
    void Check(const TableCase& c, const std::string& path, uint32_t bps) {
        SCOPED_TRACE(c.what);
        UseDisk(path, bps, c.style);
        const bool ntfs = std::string(c.fileSystem) == "NTFS";
        const char letter = LetterAt(c.from.start, bps);
        ASSERT_NE(letter, 0);
        const std::string name = std::string(1, letter) + ": label";
        Partition(c.from.start, c.from.length, c.fileSystem, name.c_str(), c.kind, c.sectorsPerCluster);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        std::vector<Extent> wanted = Table();
        for (Extent& e : wanted)
            if (e == c.from) e = c.to;
        std::sort(wanted.begin(), wanted.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
        const std::string files = FileHashes(path_, c.from.start, bps);
        ASSERT_FALSE(files.empty());

        const int done = Run(ExecutorOf(c.op));
        std::string boxes;
        for (const auto& call : boxes_.calls()) boxes += call.text + " [" + std::to_string(call.type) + "]\n";
        ASSERT_EQ(done, 1) << g_strErrorDescription.Get() << g_strEngineLog.Get() << boxes;
        EXPECT_EQ(Table(), wanted);
        EXPECT_TRUE(TableAccepted());
        EXPECT_EQ(Problems(c.to.start, c.to.length, ntfs), "");
        EXPECT_EQ(FileHashes(path_, c.to.start, bps), files);
        EXPECT_EQ(LetterAt(c.to.start, bps), letter);
        EXPECT_EQ(Scanned(), wanted);
    }
};

}  // namespace

TEST_F(ResizeMoveTest, EachOperationLeavesTheTableAndFileSystemItAsksFor) {
    const TableCase mbr[] = {
        {"ntfs primary grows", kStyleBasicMbr, Op::Resize, {2048, 49152}, {2048, 65536}, "NTFS", kKindPrimary, 8},
        // By 13 sectors the volume gains a cluster; by 5 it gains none, and the partition's new last
        // sector still gets the backup boot sector.
        {"ntfs grows by 13 sectors", kStyleBasicMbr, Op::Resize, {2048, 49152}, {2048, 49165}, "NTFS", kKindPrimary, 8},
        {"ntfs grows by 5 sectors", kStyleBasicMbr, Op::Resize, {2048, 49152}, {2048, 49157}, "NTFS", kKindPrimary, 8},
        {"ntfs primary shrinks", kStyleBasicMbr, Op::Resize, {2048, 49152}, {2048, 40960}, "NTFS", kKindPrimary, 8},
        {"ntfs primary moves up", kStyleBasicMbr, Op::Move, {2048, 49152}, {8192, 49152}, "NTFS", kKindPrimary, 8},
        {"ntfs shrinks and moves", kStyleBasicMbr, Op::ResizeMove, {2048, 49152}, {4096, 40960}, "NTFS", kKindPrimary, 8},
        {"ntfs grows and moves", kStyleBasicMbr, Op::ResizeMove, {2048, 49152}, {4096, 65536}, "NTFS", kKindPrimary, 8},
        {"fat32 logical shrinks", kStyleBasicMbr, Op::Resize, {169984, 81920}, {169984, 73728}, "FAT32", kKindLogical, 1},
        {"fat32 logical moves down", kStyleBasicMbr, Op::Move, {169984, 81920}, {168960, 81920}, "FAT32", kKindLogical, 1},
    };
    for (const TableCase& c : mbr) Check(c, SpaciousMbrDisk(dir_), 512);

    // A FAT16 volume as a primary partition of its own disk, with room after it.
    const TableCase fat16[] = {
        {"fat16 primary grows", kStyleBasicMbr, Op::Resize, {2048, 163840}, {2048, 204800}, "FAT16", kKindPrimary, 4},
        {"fat16 primary moves up", kStyleBasicMbr, Op::Move, {2048, 163840}, {32768, 163840}, "fat16", kKindPrimary, 4},
    };
    for (const TableCase& c : fat16) {
        const std::string path = dir_.CopyFixture("fatrs16.img", "disk.img");
        RunCommand("printf 'label: dos\\nstart=2048, size=163840, type=6\\n' | sfdisk --quiet --no-reread "
                   "--no-tell-kernel " + ShellQuote(path) + " >/dev/null 2>&1");
        Check(c, path, 512);
    }

    const TableCase gpt[] = {
        {"gpt ntfs shrinks and moves", kStyleBasicGpt, Op::ResizeMove, {2048, 49152}, {4096, 40960}, "NTFS", kKindGptData, 8},
        {"gpt fat32 grows", kStyleBasicGpt, Op::Resize, {51200, 81920}, {51200, 90112}, "FAT32", kKindGptData, 1},
    };
    for (const TableCase& c : gpt) Check(c, dir_.CopyFixture("disk_gpt.img", "disk.img"), 512);
    Check({"4k ntfs shrinks", kStyleBasicGpt, Op::Resize, {256, 8192}, {256, 6144}, "NTFS", kKindGptData, 8},
          dir_.CopyFixture("disk_gpt4k.img", "disk.img"), 4096);
}

// An operation the executors must refuse, the disk left as it was; `message` is what the error
// report must hold (empty: the engine's refusal, which the worker marks).
struct RefusalCase {
    const char* what;
    Op op;
    Extent from, to;
    const char* fileSystem;
    int kind;
    const char* message;
};

TEST_F(ResizeMoveTest, RefusalsLeaveTheDiskByteIdentical) {
    const RefusalCase cases[] = {
        {"shrink below the minimum", Op::Resize, {2048, 49152}, {2048, 2048}, "NTFS", kKindPrimary, ""},
        {"not a FAT or NTFS file system", Op::Resize, {2048, 49152}, {2048, 40960}, "EXT2", kKindPrimary,
         "The file system of the partition can not be resized or moved."},
        {"move onto another partition", Op::Move, {2048, 49152}, {100000, 49152}, "NTFS", kKindPrimary,
         "Partition overlapped."},
        {"move of an extended kind", Op::Move, {2048, 49152}, {8192, 49152}, "NTFS", kKindExtended,
         "Unknown partition type to create."},
        {"logical moved before its container", Op::Move, {253952, 32768}, {100000, 32768}, "FAT16", kKindLogical,
         "The extended partition can not hold the new logical partition."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_strErrorDescription.Empty();
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        Partition(c.from.start, c.from.length, c.fileSystem, "(*)", c.kind, 8);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        const std::string before = CopyOf(path_);
        EXPECT_EQ(Run(ExecutorOf(c.op)), 0);
        // The checks made before the deletion mark the apply failed; the engine's refusal is the
        // worker's to mark.
        EXPECT_EQ(lastResult_, c.message[0] ? 2 : 0);
        if (c.message[0]) { EXPECT_NE(g_strErrorDescription.Get().find(c.message), std::string::npos) << g_strErrorDescription.Get(); }
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    }
}

// Damaged file systems the engines refuse before their first write: an NTFS whose $Bitmap calls
// clusters of $LogFile free, a FAT32 whose boot sector claims 0xFFFFFFF0 sectors. Nothing is written.
TEST_F(ResizeMoveTest, DamagedFileSystemsAreRefusedByteIdentical) {
    const char* const ntfsMessage = "Check cluster allocation error. please click MENU 'Partition - Check file "
                                    "system' to fix the problem and try again.";
    const char* const fatMessage = "The size of the file system is bigger than that in the partition table.Please "
                                   "click MENU 'Partition - Check file system' to fix the problem and try again.";
    const RefusalCase cases[] = {
        {"ntfs shrink", Op::Resize, {2048, 49152}, {2048, 40960}, "NTFS", kKindPrimary, ntfsMessage},
        {"ntfs move", Op::Move, {2048, 49152}, {8192, 49152}, "NTFS", kKindPrimary, ntfsMessage},
        {"fat32 shrink", Op::Resize, {169984, 81920}, {169984, 73728}, "FAT32", kKindLogical, fatMessage},
        {"fat32 move", Op::Move, {169984, 81920}, {168960, 81920}, "FAT32", kKindLogical, fatMessage},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_strErrorDescription.Empty();
        const std::string path = SpaciousMbrDisk(dir_);
        if (std::string(c.fileSystem) == "NTFS") {
            const ntfsdamage::NtfsImage volume(path, c.from.start * 512);
            const ntfsdamage::FirstRun logFile = volume.RunOf(2, 0x80);
            ASSERT_GE(logFile.length, 72);
            volume.SetBitmapBytes((logFile.lcn + 7) / 8 * 8, 64, false);
        } else {
            imagefile::WriteAt(path, c.from.start * 512 + 32, {0xF0, 0xFF, 0xFF, 0xFF});
        }
        UseDisk(path, 512, kStyleBasicMbr);
        Partition(c.from.start, c.from.length, c.fileSystem, "(*)", c.kind, c.kind == kKindPrimary ? 8 : 1);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        const std::string before = CopyOf(path_);
        g_strEngineLog.Empty();
        EXPECT_EQ(Run(ExecutorOf(c.op)), 0);
        EXPECT_NE(g_strEngineLog.Get().find(c.message), std::string::npos) << g_strEngineLog.Get();
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    }
}

// An NTFS volume whose boot sector counts 51,200 sectors in its partition of 49,152, the disk going
// on past both: the executors hand the engines the partition's length, and the shrink, the move and
// both ways of resizing and moving refuse the volume with the check's line, which names the
// partition, before the first write.
TEST_F(ResizeMoveTest, NtfsLargerThanItsPartitionIsRefusedByteIdentical) {
    const char* const line = "Boot sector: the volume's 51200 sectors run past the end of the partition.";
    const RefusalCase cases[] = {
        {"ntfs shrink", Op::Resize, {2048, 49152}, {2048, 40960}, "NTFS", kKindPrimary, line},
        {"ntfs move", Op::Move, {2048, 49152}, {8192, 49152}, "NTFS", kKindPrimary, line},
        {"ntfs shrinks and moves", Op::ResizeMove, {2048, 49152}, {4096, 40960}, "NTFS", kKindPrimary, line},
        {"ntfs grows and moves", Op::ResizeMove, {2048, 49152}, {4096, 65536}, "NTFS", kKindPrimary, line},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_strErrorDescription.Empty();
        const std::string path = SpaciousMbrDisk(dir_);
        imagefile::WriteAt(path, c.from.start * 512 + 0x28, {0x00, 0xC8, 0, 0, 0, 0, 0, 0});
        UseDisk(path, 512, kStyleBasicMbr);
        Partition(c.from.start, c.from.length, c.fileSystem, "(*)", c.kind, 8);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        const std::string before = CopyOf(path_);
        g_strEngineLog.Empty();
        EXPECT_EQ(Run(ExecutorOf(c.op)), 0);
        EXPECT_NE(g_strEngineLog.Get().find(c.message), std::string::npos) << g_strEngineLog.Get();
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    }
}

TEST_F(ResizeMoveTest, EngineFailuresPutTheOldEntryBack) {
    struct Case {
        const char* what;
        Op op;
        Extent from, to;
        const char* fileSystem;
        int kind;
        const char* failing;
    };
    // Each move lands where the old file system is not, and a sector of the target fails to write.
    const Case cases[] = {
        {"ntfs move", Op::Move, {2048, 49152}, {60000, 49152}, "NTFS", kKindPrimary, "failwrite=60008-60100"},
        {"fat32 move", Op::Move, {169984, 81920}, {254000, 81920}, "FAT32", kKindLogical, "failwrite=254100-256000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = SpaciousMbrDisk(dir_);
        if (c.kind == kKindLogical) {
            // Room for the FAT32 move: the last logical partition taken out.
            RunCommand("sfdisk --quiet --no-reread --no-tell-kernel --delete " + ShellQuote(path) + " 7 >/dev/null 2>&1");
        }
        UseDisk(path, 512, kStyleBasicMbr, c.failing);
        const char letter = LetterAt(c.from.start, 512);
        const std::string name = std::string(1, letter) + ": label";
        Partition(c.from.start, c.from.length, c.fileSystem, name.c_str(), c.kind, 8);
        record_->u64NewStart = c.to.start;
        const std::vector<Extent> table = Table();
        const std::string files = FileHashes(path_, c.from.start, 512);
        EXPECT_EQ(Run(ExecutorOf(c.op)), 0);
        EXPECT_EQ(g_strErrorTitle.Get(), "Move partition error!\r\n Description: \r\n");
        EXPECT_FALSE(g_strErrorDescription.Get().empty());
        EXPECT_EQ(Table(), table);
        EXPECT_TRUE(TableAccepted());
        EXPECT_EQ(Problems(c.from.start, c.from.length, c.kind == kKindPrimary), "");
        EXPECT_EQ(FileHashes(path_, c.from.start, 512), files);
        EXPECT_EQ(LetterAt(c.from.start, 512), letter);
    }
}

TEST_F(ResizeMoveTest, DeleteRemovesTheEntryAndStepsTheBar) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    Partition(135168, 32768, "NTFS", "(*)", kKindLogical, 1);
    std::vector<uint64_t> bar;
    onPause_ = [&](DWORD) { bar.push_back(g_u64StepDone); };
    ASSERT_EQ(Run(ExecuteDeletePartition), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(Table(), (std::vector<Extent>{{2048, 49152}, {169984, 81920}, {253952, 32768}}));
    EXPECT_TRUE(TableAccepted());
    EXPECT_EQ(bar, (std::vector<uint64_t>{40, 60, 70, 80, 100}));
    EXPECT_EQ(g_u64OverallDone.load(), 100u);
    EXPECT_GE(clockMs_, 1500u);

    // A dynamic disk's partition has no entry to remove: a failure, nothing written.
    const std::string before = CopyOf(path_);
    record_->nSourceStyle = kStyleDynamicMbr;
    EXPECT_EQ(Run(ExecuteDeletePartition), 0);
    EXPECT_EQ(lastResult_, 2);
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
}

TEST_F(ResizeMoveTest, PrimaryBecomesLogicalAndBack) {
    // Only primaries: the extended partition and its logical ones taken out.
    const std::string path = dir_.CopyFixture("disk_mbr.img", "disk.img");
    RunCommand("sfdisk --quiet --no-reread --no-tell-kernel --delete " + ShellQuote(path) + " 3 >/dev/null 2>&1");
    UseDisk(path, 512, kStyleBasicMbr);
    const std::string files = FileHashes(path_, 2048, 512);
    Partition(2048, 49152, "NTFS", "(*)", kKindPrimary, 1);
    std::atomic<uint64_t> unused{0};
    auto convert = [&](bool toLogical) {
        OpenDisk disk;
        LockedDiskEntry locked[kDiskSlots];
        for (auto& entry : locked) entry = {-1, nullptr};
        locked[0] = {0, disk.get()};
        return toLogical ? ExecuteConvertToLogical(locked, snapshot_.get(), &unused)
                         : ExecuteConvertToPrimary(locked, snapshot_.get(), &unused);
    };
    ASSERT_EQ(convert(true), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"51200 81920 c", "1985 49215 5", "2048 49152 7"}));
    EXPECT_TRUE(SfdiskAccepts(path_));
    EXPECT_EQ(Scanned(), (std::vector<Extent>{{2048, 49152}, {51200, 81920}}));
    ASSERT_EQ(convert(false), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(Table(), (std::vector<Extent>{{2048, 49152}, {51200, 81920}}));
    EXPECT_TRUE(SfdiskAccepts(path_));
    EXPECT_EQ(FileHashes(path_, 2048, 512), files);

    // The FAT32 primary cannot become logical: its EBR would lie in the NTFS partition. Refused
    // before anything is written.
    Partition(51200, 81920, "FAT32", "(*)", kKindPrimary, 1);
    const std::string before = CopyOf(path_);
    EXPECT_EQ(convert(true), 0);
    EXPECT_EQ(g_strErrorCaption.Get(), "Convert partition to logical error!");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    record_->nSourceStyle = kStyleDynamicMbr;
    EXPECT_EQ(convert(false), 0);
    EXPECT_NE(g_strErrorDescription.Get().find("There are some error occurred while getting partition information."),
              std::string::npos);
}
