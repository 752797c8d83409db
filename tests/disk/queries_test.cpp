// Read-only queries of the windows over a model built in memory.
#include <gtest/gtest.h>

#include "base/ProcessServices.h"
#include "model_fixture.h"
#include "support/support.h"

using testsupport::ScopedMessageBoxes;

namespace {

// Checks the model's read-only queries: lookups by start sector, by cursor and by sector range,
// with both the return codes and the values written. SetUp lays disk 0 as free space at 63..2047,
// partition c: at 2048..42047 and a logical partition at 42048..92047, and the expected ends,
// lengths and gaps follow from those numbers. Cursor queries need a First or Reset call before
// they are read, and some tests fill the separate search list as well. Several outputs begin with
// a stale value so that a query which writes nothing is noticed.
class QueriesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        DiskEntry& disk = AddDisk(model().HeadSnapshot(), 0, 100000);
        disk.cylinders = 6;
        disk.tracksPerCylinder = 255;
        disk.sectorsPerTrack = 63;
        disk.nodeCount = 3;
        // The nodes lie end to end: 63 + 1985 = 2048 and 2048 + 40000 = 42048. Changing one start
        // or length shifts the values expected in the tests.
        PartitionNode* lead = AddNode(disk.listHead, 0, 63, 1985, kKindMbrFree, "(*)", "Unallocated");
        lead->freeAfter = 1985;
        system_ = AddNode(disk.listHead, 0, 2048, 40000, kKindPrimary, "c: System", "NTFS");
        system_->totalBytes = 40000ull * 512;
        system_->usedBytes = 1000000;
        // Derived so that the two parts add up to the total: 20,480,000 bytes less 1,000,000 used
        // leaves 19,480,000.
        system_->freeBytes = system_->totalBytes - system_->usedBytes;
        system_->minSize = 3000;
        system_->freeBefore = 1985;
        system_->bytesPerSector = 512;
        system_->partitionNumber = 1;
        data_ = AddNode(disk.listHead, 0, 42048, 50000, kKindLogical, "(*)New Volume", "FAT32");
    }
    PartitionNode* system_ = nullptr;
    PartitionNode* data_ = nullptr;
};

}  // namespace

TEST_F(QueriesTest, DiskValuesAndCounts) {
    EXPECT_EQ(model().GetDiskTotalSectors(0), 100000u);
    EXPECT_EQ(model().GetDiskNodeCount(0), 3);
    // The free node is counted here, while the two primary counts below leave out both it and the
    // logical partition.
    EXPECT_EQ(model().GetPartitionCount(0), 3);
    EXPECT_EQ(model().CountMbrPrimaryPartitions(0), 1);
    EXPECT_EQ(model().CountPrimaryPartitions(0), 1);
    EXPECT_EQ(model().GetPartitionCount(5), 0);  // no such disk
    EXPECT_EQ(model().GetDiskTitle(0), "Disk 0    c: ");
    std::string cylinders, bytes, sectors, tracks, total;
    EXPECT_EQ(model().GetDiskGeometryText(0, cylinders, bytes, sectors, tracks, total), 0);
    EXPECT_EQ(cylinders, "Cylinders         :    6");
    EXPECT_EQ(bytes, "BytesPerSector    :    512");
    EXPECT_EQ(tracks, "TracksPerCylinder :    255");
    EXPECT_EQ(total, "Total Sectors     :    100000");
}

TEST_F(QueriesTest, PartitionValuesFoundAndNotFound) {
    uint64_t end = 0;
    EXPECT_EQ(model().GetPartitionEnd(0, 2048, &end), 0);
    EXPECT_EQ(end, 42047u);
    // The return code is 0 for a hit and for a miss, so a caller cannot tell them apart by it.
    EXPECT_EQ(model().GetPartitionEnd(0, 5000, &end), 0);
    EXPECT_EQ(end, 4999u);  // start - 1 when nothing starts there

    uint64_t length = 7;
    EXPECT_EQ(model().GetPartitionLength(0, 1, 2048, &length), 2);
    EXPECT_EQ(length, 40000u);
    // The second argument selects what is measured: 1 takes the node at the given start, 4 takes
    // the whole disk although a node does start at 2048.
    EXPECT_EQ(model().GetPartitionLength(0, 4, 2048, &length), 2);
    EXPECT_EQ(length, 100000u);  // other kinds: the disk's total sectors
    // A missing start still returns 2; only the length of 0, which replaces the 100000 from the
    // call before, shows that nothing was found.
    EXPECT_EQ(model().GetPartitionLength(0, 1, 5000, &length), 2);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(model().GetPartitionUsedBytes(0, 2048), 1000000u);
    EXPECT_EQ(model().GetPartitionMinSize(0, 2048), 3000u);
    uint64_t sectors = 99;
    EXPECT_EQ(model().GetFreeSectorsBefore(0, 2048, &sectors), 2);
    EXPECT_EQ(sectors, 1985u);
    // No node starts at 7, so the call returns 0 and overwrites the 1985 read just before.
    EXPECT_EQ(model().GetFreeSectorsAfter(0, 7, &sectors), 0);
    EXPECT_EQ(sectors, 0u);

    char name[512] = "x", fileSystem[512] = "x";
    uint64_t total = 0, freeBytes = 0, used = 0;
    EXPECT_EQ(model().GetPartitionDetails(0, 42048, name, &total, &freeBytes, &used, fileSystem), 2);
    EXPECT_STREQ(name, "(*)New Volume");
    EXPECT_STREQ(fileSystem, "FAT32");
    EXPECT_EQ(model().GetPartitionDetails(0, 1, name, &total, &freeBytes, &used, fileSystem), 0);
    EXPECT_STREQ(fileSystem, "");

    uint64_t freeStart = 0;
    EXPECT_EQ(model().GetFreeStartBefore(0, 2048, &freeStart), 1);
    EXPECT_EQ(freeStart, 63u);  // the free region in front is included
    // The neighbour in front of 42048 is a partition and not free space, so the answer is the
    // given start itself.
    EXPECT_EQ(model().GetFreeStartBefore(0, 42048, &freeStart), 1);
    EXPECT_EQ(freeStart, 42048u);
}

// With the 63 sectors per track from SetUp, 2048 - 63 = 1985 and 2048 + 63 = 2111 both match c:.
// Sector 2047 is only one away and does not, so the match is on exact offsets, not on a range
// around the start.
TEST_F(QueriesTest, NameAtSectorAcceptsOneTrackEitherSide) {
    struct Case {
        uint64_t sector;
        const char* name;
    };
    const Case cases[] = {{2048, "c: System"}, {1985, "c: System"}, {2111, "c: System"}, {2047, ""}, {42048 + 63, "(*)New Volume"}};
    for (const Case& c : cases) {
        // A miss returns 1 just as a hit does, so the stale text is what proves that the name gets
        // cleared.
        std::string name = "stale";
        EXPECT_EQ(model().FindPartitionNameAtSector(0, c.sector, &name), 1);
        EXPECT_EQ(name, c.name) << c.sector;
    }
}

// Both ends of a range are inclusive, so touching just 2048 or 3047 is an overlap. The query reads
// the search list and not the disk laid by SetUp: 3048..3900 lies inside c: there and still
// reports no overlap.
TEST_F(QueriesTest, RangeOverlapCountsSharedAndEqualSectors) {
    PartitionNode* search = model().SearchList();
    AddNode(search, 0, 63, 1985, kKindMbrFree);
    AddNode(search, 0, 2048, 1000, kKindPrimary);  // sectors 2048..3047
    AddNode(search, 0, 3048, 1000, kKindMbrFree);  // free regions never overlap
    struct Case {
        uint64_t first, last;
        bool overlaps;
    };
    const Case cases[] = {
        {2048, 3047, true},   // the same range
        {2049, 5000, true},   // starts one after, ends after
        {100, 2048, true},    // shares the first sector
        {3047, 3500, true},   // shares the last sector
        {1000, 9000, true},   // encloses it
        {2100, 2200, true},   // inside it
        {3048, 3900, false},  // only free space
        {63, 2047, false},    // just in front
    };
    for (const Case& c : cases)
        EXPECT_EQ(model().RangeOverlapsFoundPartition(c.first, c.last), c.overlaps) << c.first << ".." << c.last;
}

TEST_F(QueriesTest, CursorsWalkTheirLists) {
    char name[256], fileSystem[256];
    int disk = -5;
    uint8_t listed = 9;
    uint64_t start = 0;
    std::vector<std::string> names;
    // A return of 2 means the cursor stands on a node, and another code ends the walk. The free
    // node is visited too, which gives three names.
    for (int rc = model().FirstPartition(0); rc == 2; rc = model().NextPartition()) {
        ASSERT_EQ(model().GetCursorPartition(name, fileSystem, &disk, &listed, &start), 2);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"(*)", "c: System", "(*)New Volume"}));
    EXPECT_TRUE(model().PartitionCursorAtEnd());

    AddNode(model().SearchList(), 0, 2048, 100, kKindPrimary);
    AddNode(model().SearchList(), 0, 4096, 100, kKindPrimary);
    // This list answers 1 for the first node and 2 for the next, so the loop condition used above
    // would not work here.
    EXPECT_EQ(model().FirstSearchPartition(), 1);
    EXPECT_EQ(model().NextSearchPartition(), 2);
    EXPECT_TRUE(model().IsLastSearchPartition());
    EXPECT_EQ(model().NextSearchPartition(), 0);
    EXPECT_EQ(model().FirstResultPartition(), 0);
    uint64_t length = 0;
    EXPECT_EQ(model().GetSearchPartitionLength(0, 4096, &length), 2);
    EXPECT_EQ(length, 100u);
}

TEST_F(QueriesTest, CursorNameIsCutAndTerminated) {
    std::string longName(511, 'n');
    CopyText(system_->name, longName.c_str());
    // The eight extra bytes are a guard area: filled with 'z', they reveal a write beyond the 256
    // bytes meant for the name.
    char name[256 + 8], fileSystem[256];
    std::memset(name, 'z', sizeof(name));
    int disk;
    uint8_t listed;
    uint64_t start;
    model().FirstPartition(0);
    // The first node is the free region, so one step is needed to reach system_ and its long name.
    model().NextPartition();
    ASSERT_EQ(model().GetCursorPartition(name, fileSystem, &disk, &listed, &start), 2);
    // 511 letters go in and 255 come out, which leaves index 255 for the terminator.
    EXPECT_EQ(std::string(name), std::string(255, 'n'));
    EXPECT_EQ(name[256], 'z');  // nothing written past the 256-byte field
}

TEST_F(QueriesTest, VolumeCursorNeedsADriveLetter) {
    uint64_t total = 1, freeSectors = 1, used = 1, start = 0, end = 0, length = 0;
    char name[512] = "", fileSystem[512] = "";
    int boot = 0, disk = 0, number = 0, bytes = 0, cluster = 0;
    EXPECT_EQ(model().FirstVolume(0), 1);  // the free region: no letter
    // Moving onto a node without a letter succeeds; it is reading its details that returns 0.
    EXPECT_EQ(model().GetVolumeCursorDetails(&total, &freeSectors, &used, name, fileSystem, &boot, &disk, &number,
                                             &start, &end, &bytes, &cluster, &length), 0);
    EXPECT_EQ(model().NextVolume(), 1);
    EXPECT_EQ(model().GetVolumeCursorDetails(&total, &freeSectors, &used, name, fileSystem, &boot, &disk, &number,
                                             &start, &end, &bytes, &cluster, &length), 1);
    EXPECT_STREQ(name, "c: System");
    // Sizes come out in sectors here, not bytes: 1000000 / 512 is cut to 1953.
    EXPECT_EQ(total, 40000u);
    EXPECT_EQ(used, 1000000u / 512);
    EXPECT_EQ(model().NextVolume(), 1);
    EXPECT_EQ(model().GetVolumeCursorDetails(&total, &freeSectors, &used, name, fileSystem, &boot, &disk, &number,
                                             &start, &end, &bytes, &cluster, &length), 0);  // "(*)New Volume"
    // The refused read left the buffer alone, so the name is still that of the volume before.
    EXPECT_STREQ(name, "c: System");
}

TEST_F(QueriesTest, DiskUsage) {
    // This disk gets no nodes, and its whole capacity of 2000 * 512 = 1,024,000 bytes is then
    // reported as used.
    AddDisk(model().HeadSnapshot(), 3, 2000);
    char name[512];
    uint64_t capacity, freeBytes, used;
    EXPECT_EQ(model().GetDiskUsage(name, &capacity, &freeBytes, &used, 3, true, 0), 2);
    EXPECT_STREQ(name, "Disk 3");
    EXPECT_EQ(capacity, 2000u * 512);
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(used, capacity);
    // With the flag false the last argument is a start sector, and the figures are those of that
    // partition instead of the disk.
    EXPECT_EQ(model().GetDiskUsage(name, &capacity, &freeBytes, &used, 0, false, 2048), 2);
    EXPECT_STREQ(name, "c: System");
    EXPECT_EQ(used, 1000000u);
    EXPECT_EQ(model().GetDiskUsage(name, &capacity, &freeBytes, &used, 0, false, 77), 0);
}

TEST_F(QueriesTest, EndSectorQueriesRecordInvalidDiskInTheErrorReport) {
    ScopedMessageBoxes boxes;
    // The report text and its flag are globals that failing queries add to, so text left by
    // earlier code would spoil the exact comparison below.
    g_strErrorDescription = std::string();
    g_bErrorOccurred = 0;
    uint64_t end = 5;
    EXPECT_EQ(model().GetPartitionEndSector(-1, 2048, &end), -1);
    EXPECT_EQ(model().GetNextNodeEndSector(-1, 2048, &end), -1);
    // Each failed query appends its own line, and neither opens a message box.
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid disk ID.\r\nInvalid disk ID.\r\n");
    EXPECT_EQ(g_bErrorOccurred, 1);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(model().GetPartitionEndSector(0, 2048, &end), 0);
    EXPECT_EQ(end, 42047u);
    EXPECT_EQ(model().GetNextNodeEndSector(0, 2048, &end), 0);
    EXPECT_EQ(end, 92047u);
}

TEST_F(QueriesTest, OperationCursorCopiesCutTexts) {
    LayoutSnapshot* snapshot = AppendOperation(4, 0, "e: A label that runs on");
    CopyText(snapshot->record->szTargetName, "f: Other");
    CopyText(snapshot->record->szFileSystem, std::string(400, 'v').c_str());
    // The reset puts the cursor before the first queued operation: one step reaches it, and the
    // second step at the end returns 0 because only one was appended.
    EXPECT_EQ(model().ResetSnapshotCursor(), 1);
    EXPECT_EQ(model().NextSnapshot(), 1);
    int kind = 0, source = 0, target = 0, wipe = 0, option = 0;
    char head3[4], head4[4], fileSystem[256], sizeText[512], newSizeText[512], imagePath[512], rest[256], newLabel[256];
    std::string empty = "x";
    EXPECT_EQ(model().GetCursorOperation(&kind, &source, &target, head3, head4, fileSystem, sizeText, newSizeText, imagePath, rest,
                                         &wipe, empty, newLabel, &option), 1);
    EXPECT_EQ(kind, 4);
    EXPECT_STREQ(head3, "f: ");
    EXPECT_STREQ(head4, "e: ");
    // The label is split after its first three characters: "e: " goes to head4 and the remainder
    // comes here.
    EXPECT_STREQ(rest, "A label that runs on");
    EXPECT_EQ(std::string(fileSystem), std::string(255, 'v'));
    EXPECT_EQ(empty, "");
    EXPECT_EQ(model().NextSnapshot(), 0);
}
