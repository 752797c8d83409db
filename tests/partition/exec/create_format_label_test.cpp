// Create, format and label executors on image disks: the new file system passes its checker, has
// its label and the wanted letter, and the table and the start-up scan show it; a create over a used
// region is refused before anything is written; format and label put the entry back.
#include "executor_fixture.h"

using namespace exectest;

namespace {

// Asks the system, not the image, for the label of the volume behind a letter. "(none)" means that
// the letter has no readable volume, which keeps it apart from a volume whose label is empty.
std::string LabelOf(char letter) {
    char label[64] = {}, fileSystem[16] = {};
    const char root[4] = {letter, ':', '\\', 0};
    if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem))
        return "(none)";
    return label;
}

// Create fills the record for a new partition, while Partition from the base fixture describes an
// existing one for format and label. Run then hands the record to an executor, and lastResult_ and
// the global error strings hold the outcome.
class CreateFormatTest : public ExecutorTest {
protected:
    // Only fills record_; nothing touches the disk until Run. Start and length are in sectors, and
    // text too long for its field is cut by snprintf.
    void Create(const char* fileSystem, uint64_t start, uint64_t length, int32_t sectorsPerCluster, const char* label,
                const char* letter) {
        std::snprintf(record_->szFileSystem, sizeof record_->szFileSystem, "%s", fileSystem);
        std::snprintf(record_->szNewLabel, sizeof record_->szNewLabel, "%s", label);
        std::snprintf(record_->szTargetName, sizeof record_->szTargetName, "%s", letter);
        record_->u64NewStart = start;
        record_->u64NewLength = length;
        record_->nSectorsPerCluster = sectorsPerCluster;
        record_->bPrimary = 1;
    }
};

}  // namespace

TEST_F(CreateFormatTest, CreatedFileSystemsPassTheirCheckersWithLabelAndLetter) {
    struct Case {
        const char* fileSystem;
        uint64_t length;
        int32_t sectorsPerCluster;
        const char* label;
        bool ntfs;
    };
    // The new partition starts at 51200, right after the first one (2048 + 49152). With 81920
    // sectors it ends before 133120, still below the logical partition at 135168. On 512-byte
    // sectors, 8 sectors per cluster give NTFS clusters of 4,096 bytes.
    const Case cases[] = {
        {"FAT16", 81920, 1, "NEWFAT16", false},
        {"FAT32", 81920, 1, "NEWFAT32", false},
        {"NTFS", 40960, 8, "NEWNTFS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        Create(c.fileSystem, 51200, c.length, c.sectorsPerCluster, c.label, "K:");
        ASSERT_EQ(Run(ExecuteCreatePartition), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        // The four old partitions must keep their places, with the new one between them in order
        // of start. The same list is compared with the table on disk and with what the start-up
        // scan finds.
        const std::vector<Extent> wanted = {{2048, 49152}, {51200, c.length}, {135168, 32768}, {169984, 81920}, {253952, 32768}};
        EXPECT_EQ(Table(), wanted);
        EXPECT_TRUE(SfdiskAccepts(path_));
        EXPECT_EQ(Problems(51200, c.length, c.ntfs), "");
        EXPECT_EQ(LabelOf('K'), c.label);
        EXPECT_EQ(g_u64StepDone.load(), 100u);
        EXPECT_EQ(Scanned(), wanted);
    }
}

TEST_F(CreateFormatTest, CreateOverAUsedRegionWritesNothing) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    // Sector 40000 lies inside the first partition, which runs from 2048 to 51199, so the wanted
    // range overlaps it.
    Create("FAT32", 40000, 81920, 1, "OVER", "K:");
    const std::string before = CopyOf(path_);
    EXPECT_EQ(Run(ExecuteCreatePartition), 0);
    // A failed operation shows twice: the executor returns 0 and lastResult_ becomes 2.
    EXPECT_EQ(lastResult_, 2);
    EXPECT_EQ(g_strErrorTitle.Get(), "Create partition error!\r\n Description: \r\n");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
}

TEST_F(CreateFormatTest, CreateWithoutALetterRecordsNone) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    // "(*)" in the name field stands for no letter, so no pending letter may be recorded and
    // nothing may wait for a volume to arrive.
    Create("FAT32", 51200, 81920, 1, "", "(*)");
    ASSERT_EQ(Run(ExecuteCreatePartition), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(g_bWaitingForArrival.load(), 0);
    for (const PendingLetterEntry& entry : g_PendingLetters) EXPECT_EQ(entry.chLetter, 0);
    EXPECT_EQ(Problems(51200, 81920, false), "");
}

TEST_F(CreateFormatTest, FormatWritesAFreshFileSystemAndKeepsTheEntry) {
    struct Case {
        const char* fileSystem;
        Extent at;
        int kind;
        int32_t sectorsPerCluster;
        bool ntfs;
    };
    const Case cases[] = {
        {"FAT32", {169984, 81920}, kKindLogical, 1, false},
        {"NTFS", {2048, 49152}, kKindPrimary, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        // Read before the format, since the entry must come back with the same start and length,
        // for a logical partition as well as a primary one.
        const std::vector<Extent> table = Table();
        Partition(c.at.start, c.at.length, c.fileSystem, "(*)", c.kind, c.sectorsPerCluster);
        std::snprintf(record_->szNewLabel, sizeof record_->szNewLabel, "FRESH");
        ASSERT_EQ(Run(ExecuteFormatPartition), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        EXPECT_EQ(Table(), table);
        EXPECT_TRUE(SfdiskAccepts(path_));
        EXPECT_EQ(Problems(c.at.start, c.at.length, c.ntfs), "");
        // An empty result means that no file of the old volume is listed any more.
        EXPECT_EQ(FileHashes(path_, c.at.start, 512), "");
    }
}

// The new file system is checked by the engines' own checks, and their verdict is the operation's:
// a volume that cannot be read back whole (a failing sector of the disk) fails it.
TEST_F(CreateFormatTest, ANewFileSystemThatFailsItsCheckFailsTheOperation) {
    struct Case {
        const char* what;
        bool format;
        const char* fileSystem;
        Extent at;
        int32_t sectorsPerCluster;
        const char* failingSectors;
    };
    // The failing sectors follow from the extents. An NTFS backup boot sector is the last sector
    // of the partition: 51200 + 40960 - 1 = 92159, and 2048 + 49152 - 1 = 51199. The FAT16 range
    // starts 200 sectors into its volume. Only reads fail, so the fault shows when the new volume
    // is read back.
    const Case cases[] = {
        {"create NTFS, backup boot sector unreadable", false, "NTFS", {51200, 40960}, 8, "failread=92159-92159"},
        {"create FAT16, a FAT unreadable", false, "FAT16", {51200, 81920}, 1, "failread=51400-51410"},
        {"format NTFS, backup boot sector unreadable", true, "NTFS", {2048, 49152}, 8, "failread=51199-51199"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr, c.failingSectors);
        if (c.format) {
            Partition(c.at.start, c.at.length, c.fileSystem, "(*)", kKindPrimary, c.sectorsPerCluster);
        } else {
            Create(c.fileSystem, c.at.start, c.at.length, c.sectorsPerCluster, "", "(*)");
        }
        // Both executors must give the same result and description, so one set of checks serves
        // create and format.
        EXPECT_EQ(Run(c.format ? ExecuteFormatPartition : ExecuteCreatePartition), 0) << g_strEngineLog.Get();
        EXPECT_EQ(lastResult_, 2);
        EXPECT_EQ(g_strErrorDescription.Get(), "The new file system did not pass its consistency check.\r\n");
        EXPECT_NE(g_strEngineLog.Get(), "");
    }
}

TEST_F(CreateFormatTest, LabelChangesWithAndWithoutALetter) {
    struct Case {
        const char* fileSystem;
        Extent at;
        int kind;
        bool ntfs;
    };
    const Case cases[] = {
        {"NTFS", {2048, 49152}, kKindPrimary, true},
        {"FAT32", {169984, 81920}, kKindLogical, false},
        {"FAT16", {253952, 32768}, kKindLogical, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        const std::vector<Extent> table = Table();
        const std::vector<std::string> entries = SfdiskEntries(path_);  // the extended partition's too
        // Hashes of the files taken before the change; comparing them afterwards shows that the
        // new label left the contents alone.
        const std::string files = FileHashes(path_, c.at.start, 512);
        Partition(c.at.start, c.at.length, c.fileSystem, "(*)", c.kind, 1);
        std::snprintf(record_->szNewLabel, sizeof record_->szNewLabel, "RELABEL");
        ASSERT_EQ(Run(ExecuteChangeLabel), 1) << g_strErrorDescription.Get();
        EXPECT_EQ(Table(), table);
        EXPECT_EQ(SfdiskEntries(path_), entries);
        EXPECT_TRUE(SfdiskAccepts(path_));
        EXPECT_EQ(Problems(c.at.start, c.at.length, c.ntfs), "");
        EXPECT_EQ(FileHashes(path_, c.at.start, 512), files);

        // With a letter the executor refuses; the system's label call does it.
        char letter = 0;
        // The volume has a letter in the system although the record says "(*)". It is found by
        // looking for the new label from C to Z, which also proves that the system sees the
        // change. The first match ends the loop.
        for (char l = 'C'; l <= 'Z' && !letter; ++l)
            if (LabelOf(l) == "RELABEL") letter = l;
        ASSERT_NE(letter, 0);
        // Builds a name such as "K: RELABEL", letter first and label after it. With that in
        // szSourceName the record counts as having a letter, and the same executor that succeeded
        // above must refuse.
        const std::string name = std::string(1, letter) + ": RELABEL";
        std::snprintf(record_->szSourceName, sizeof record_->szSourceName, "%s", name.c_str());
        EXPECT_EQ(Run(ExecuteChangeLabel), 0);
        EXPECT_EQ(g_strErrorDescription.Get(), "The partition information error.\r\n");
        EXPECT_TRUE(SetVolumeLabel(name.c_str(), "VIALETTER"));
        EXPECT_EQ(LabelOf(letter), "VIALETTER");
        EXPECT_EQ(Problems(c.at.start, c.at.length, c.ntfs), "");
    }
}

// A label the FAT engine cannot write (the volume is not of the type the record names) is a failed
// change: reported, with the table and the volume byte for byte as they were.
TEST_F(CreateFormatTest, ALabelTheEngineCannotWriteFailsAndChangesNothing) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    // A digest of the whole image is enough here, because the test needs only equality and not the
    // list of changed sectors.
    const std::string before = testsupport::ImageDigest(path_);
    Partition(253952, 32768, "FAT32", "(*)", kKindLogical, 1);  // a FAT16 volume
    std::snprintf(record_->szNewLabel, sizeof record_->szNewLabel, "RELABEL");
    EXPECT_EQ(Run(ExecuteChangeLabel), 0);
    EXPECT_EQ(lastResult_, 2);
    EXPECT_EQ(g_strErrorDescription.Get(), "There are some error occurred while changing partition label.\r\n");
    EXPECT_EQ(testsupport::ImageDigest(path_), before);
}

TEST_F(CreateFormatTest, ChkdskOfALetterWithoutVolumeRunsNothing) {
    UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
    // Set by hand so that the check below proves RunChkdskFix clears the flag even when the letter
    // has no volume. That case returns 1 and is not treated as an error.
    g_bCheckingFileSystem = 1;
    EXPECT_EQ(RunChkdskFix('Y'), 1);
    EXPECT_EQ(g_bCheckingFileSystem.load(), 0);
}
