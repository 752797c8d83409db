// The file-system checks of the scan: a FAT file system's own size against its partition (the
// 2,048-sector allowance), minimum and maximum sizes with their floors, and partitions that reach
// past the disk's end.
#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

// The error texts are compared character by character, including the missing space after the first
// full stop.
constexpr char kSmallerText[] =
    "The size of the file system is smaller than that in the partition table.Please click MENU 'Partition - Check "
    "file system' to fix the problem and try again.";
constexpr char kMinimumText[] =
    "The minimum size of the partition error.Please click MENU 'Partition - Check file system' to fix the problem "
    "and try again.";
constexpr char kLastSectorText[] =
    "The last sector of the partition out of the disk.Please click MENU 'Partition - Check file system' to fix the "
    "problem and try again.";

// The helpers put a ready-made volume into a partition of a chosen length, so that a test can set
// the gap between the file system's size and the partition's to the sector.
class ChecksTest : public ScanTest {
protected:
    // A disk whose one partition (at 2048) holds a volume fixture.
    std::string DiskWithVolumeIn(const std::string& volume, uint64_t partitionSectors, const char* type) {
        // The disk goes on for 4,096 sectors after the partition, so the partition stays inside
        // the disk and the bounds check has nothing to mark.
        std::string image = MakeDisk(dir_, "volume.img", 2048 + partitionSectors + 4096,
                                     "label: dos\nstart=2048, size=" + std::to_string(partitionSectors) +
                                         ", type=" + type + "\n");
        // The offset is in bytes: sector 2048 is byte 1,048,576. EXPECT is used because ASSERT
        // cannot stand in a function that returns a value.
        EXPECT_TRUE(testsupport::PlaceImage(testsupport::FixturePath(volume), image, 2048 * 512));
        return image;
    }
    std::string DiskWithFat16In(uint64_t partitionSectors) { return DiskWithVolumeIn("fat16_basic.img", partitionSectors, "6"); }
    // Runs the size check on the first partition as if it had no drive letter.
    PartitionNode* SizeCheckedAsUnlettered() {
        PartitionNode* node = Partitions(0).at(0);
        // The scan has already filled this node through its drive letter. The name is replaced and
        // the used bytes and error are cleared, so that what the caller reads afterwards comes
        // from this second check alone.
        CopyText(node->name, "(*)");
        node->usedBytes = 0;
        node->hasError = 0;
        node->errorText[0] = 0;
        EXPECT_EQ(CheckFileSystemSize(0, g_MyPartition.HeadSnapshot()), 1);
        return node;
    }
};

}  // namespace

TEST_F(ChecksTest, FileSystemUpTo2048SectorsShorterThanItsPartitionIsFine) {
    struct Case {
        uint64_t partition;
        bool error;
    };
    // The volume has 32,768 sectors. A partition of 34,816 is exactly 2,048 longer and passes; one
    // of 34,817 is 2,049 longer and gets the error.
    for (const Case& c : {Case{32768, false}, Case{32768 + 2048, false}, Case{32768 + 2049, true}}) {
        SCOPED_TRACE(c.partition);
        ScopedDisks disks(DiskWithFat16In(c.partition));
        ASSERT_EQ(RunScan(), 1u);
        PartitionNode* node = SizeCheckedAsUnlettered();
        EXPECT_EQ(node->hasError, c.error ? 1 : 0) << node->errorText;
        if (c.error) {
            EXPECT_STREQ(node->errorText, kSmallerText);
        }
        // The used bytes were set to 0 before the check, so a value above 0 shows that the check
        // worked them out itself.
        EXPECT_GT(node->usedBytes, 0u);
        EXPECT_LT(node->usedBytes, node->totalBytes);
        EXPECT_EQ(node->freeBytes, node->totalBytes - node->usedBytes);
    }
}

TEST_F(ChecksTest, NtfsUpTo2048SectorsShorterThanItsPartitionIsFine) {
    // The file system's own size is the boot sector's total sectors.
    uint64_t fileSystem = 0;
    std::vector<uint8_t> boot = ReadBytes(testsupport::FixturePath("ntfs_basic.img"), 0, 512);
    // The total is a little-endian 64-bit number in bytes 40 to 47, so the loop runs from the
    // highest byte down. Bytes 00 80 followed by zeros would give 0x8000, or 32,768.
    for (int i = 7; i >= 0; --i) fileSystem = (fileSystem << 8) | boot[40 + i];
    for (uint64_t extra : {uint64_t{2048}, uint64_t{2049}}) {
        SCOPED_TRACE(extra);
        ScopedDisks disks(DiskWithVolumeIn("ntfs_basic.img", fileSystem + extra, "7"));
        ASSERT_EQ(RunScan(), 1u);
        PartitionNode* node = SizeCheckedAsUnlettered();
        EXPECT_STREQ(node->fileSystem, "NTFS");
        EXPECT_EQ(node->hasError, extra > 2048 ? 1 : 0) << node->errorText;
        EXPECT_GT(node->usedBytes, 0u);
        // The limit is the file system's own size, which is smaller than the partition's here.
        EXPECT_LT(node->usedBytes, fileSystem * 512);
    }
}

TEST_F(ChecksTest, LetteredVolumeKeepsTheSystemsUsedBytesButGetsItsMinimum) {
    ScopedDisks disks(DiskWithFat16In(32768));
    ASSERT_EQ(RunScan(), 1u);
    PartitionNode* node = Partitions(0).at(0);
    // The root path below is built from this letter, so the test stops here if the volume has
    // none.
    ASSERT_EQ(node->name[1], ':');
    ULARGE_INTEGER available{}, total{}, free{};
    char root[4] = {node->name[0], ':', '\\', 0};
    ASSERT_TRUE(GetDiskFreeSpaceExA(root, &available, &total, &free));
    // The used bytes follow from the free space of the whole volume. The available figure is not
    // used, as it can be lower for a caller with a quota.
    EXPECT_EQ(node->usedBytes, total.QuadPart - free.QuadPart);
    // The minimum lies between the FAT16 floor and the partition's length.
    EXPECT_GE(node->minSize, 16384u);
    EXPECT_LE(node->minSize, node->length);
    // An error is accepted here, but only the one about the minimum size; the text for a file
    // system that is too small would fail.
    if (node->hasError) {
        EXPECT_STREQ(node->errorText, kMinimumText);
    }
    EXPECT_EQ(node->maxSize, node->length);
    uint64_t minimum = 0, maximum = 0;
    int sectorsPerCluster = 0;
    EXPECT_EQ(g_MyPartition.GetPartitionGeometry(0, node->start, &minimum, &maximum, &sectorsPerCluster), 1);
    EXPECT_EQ(minimum, node->minSize);
    EXPECT_EQ(sectorsPerCluster, node->sectorsPerCluster);
    // No partition starts at 12345. The call still returns 1 and overwrites the earlier results
    // with 0, 0 and 512 sectors per cluster, so callers cannot tell an unknown start by the return
    // value.
    EXPECT_EQ(g_MyPartition.GetPartitionGeometry(0, 12345, &minimum, &maximum, &sectorsPerCluster), 1);
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(maximum, 0u);
    EXPECT_EQ(sectorsPerCluster, 512);
}

TEST_F(ChecksTest, Fat32MinimumLiesBetweenItsFloorAndTheLength) {
    ScopedDisks disks(dir_.CopyFixture("disk_mbr.img"));
    ASSERT_EQ(RunScan(), 1u);
    PartitionNode* fat32 = Partitions(0).at(1);
    ASSERT_STREQ(fat32->fileSystem, "FAT32");
    // The FAT32 floor is 65,536 sectors, or 32 MiB, four times the 16,384 sectors expected for
    // FAT16 above.
    EXPECT_GE(fat32->minSize, 65536u);
    EXPECT_LE(fat32->minSize, fat32->length);
    EXPECT_EQ(fat32->maxSize, fat32->length);
}

TEST_F(ChecksTest, PartitionsPastTheDiskEndAreClippedAndMarked) {
    // With 40,960 sectors the last valid sector is 40959, which is the end each clipped case must
    // get.
    ScopedDisks disks(MakeDisk(dir_, "bounds.img", 40960, "label: dos\nstart=2048, size=4096, type=7\n"));
    ASSERT_EQ(RunScan(), 1u);
    DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[0];
    PartitionNode* head = disk.listHead;
    // The scanned entries are removed first, so the list holds just the nodes made below.
    scan::EmptyList(head);
    struct Case {
        uint64_t start, end;
        const char* earlierError;
        uint64_t clippedEnd, clippedLength;
        const char* text;
    };
    // Ends are inclusive, so a clipped length is 40959 - start + 1: 10960 for a start of 30000 and
    // 5960 for 35000. For 41000 that would be negative, which an unsigned length cannot hold, so 0
    // is expected.
    const Case cases[] = {
        {30000, 40960, nullptr, 40959, 10960, kLastSectorText},   // one sector past the end
        {40000, 40959, nullptr, 40959, 960, ""},                  // ends on the last sector: fine
        {41000, 42000, nullptr, 40959, 0, kLastSectorText},       // wholly beyond: the last-sector text
        {35000, 50000, "earlier", 40959, 5960, "earlier"},        // the first problem stays
    };
    std::vector<PartitionNode*> nodes;
    for (const Case& c : cases) {
        PartitionNode* node = scan::NewNode(0);
        node->start = c.start;
        node->end = c.end;
        node->length = c.end - c.start + 1;
        if (c.earlierError) {
            node->hasError = 1;
            CopyText(node->errorText, c.earlierError);
        }
        // Each node goes in at the tail, which keeps the list in the order of the cases.
        PartitionNode* last = head;
        while (last->next) last = last->next;
        scan::InsertAfter(last, node);
        nodes.push_back(node);
    }
    // One call handles the whole list and returns 1 even though it marks partitions; the errors
    // are found in the nodes.
    EXPECT_EQ(CheckPartitionBounds(0, g_MyPartition.HeadSnapshot()), 1);
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->end, cases[i].clippedEnd);
        EXPECT_EQ(nodes[i]->length, cases[i].clippedLength);
        EXPECT_STREQ(nodes[i]->errorText, cases[i].text);
    }
}

// NTFS of 128 KiB and of 2 MiB clusters, whose boot sectors give the cluster as a power of two:
// the scan lists each as NTFS with its size and cluster, and its free bytes those ntfsinfo counts
// (through its letter, and read from $Bitmap without one; the sectors past the last whole cluster
// count as free there), while the engine, which opens clusters of up to 64 KiB only, offers no
// minimum.
TEST_F(ChecksTest, NtfsOfClustersAbove64KiBHasItsSizeAndFreeBytes) {
    const std::string fixture = testsupport::FixturePath("disk_ntfs_big_clusters_table.img");
    if (!testsupport::FileExists(fixture)) GTEST_SKIP() << "disk_ntfs_big_clusters_table is not built";
    struct Case {
        uint64_t start, length;
        int32_t sectorsPerCluster;
    };
    // With 512-byte sectors, 256 sectors make a cluster of 128 KiB and 4096 make one of 2 MiB. The
    // second partition begins right where the first ends, at 2048 + 32768 = 34816.
    const Case cases[] = {{2048, 32768, 256}, {34816, 131072, 4096}};
    ScopedDisks disks(dir_.CopyFixture("disk_ntfs_big_clusters_table.img"));
    ASSERT_EQ(RunScan(), 1u);
    std::vector<PartitionNode*> parts = Partitions(0);
    ASSERT_EQ(parts.size(), 2u);
    for (size_t i = 0; i < parts.size(); ++i) {
        PartitionNode* node = parts[i];
        const Case& c = cases[i];
        SCOPED_TRACE(node->name);
        EXPECT_STREQ(node->fileSystem, "NTFS");
        EXPECT_EQ(node->start, c.start);
        EXPECT_EQ(node->length, c.length);
        EXPECT_EQ(node->totalBytes, c.length * 512);
        EXPECT_EQ(node->sectorsPerCluster, c.sectorsPerCluster);
        EXPECT_EQ(node->minSize, 0u);
        ASSERT_EQ(node->name[1], ':');
        const std::string volume = dir_.path() + "/volume.img";
        // The block size of 512 lets skip and count be given in sectors. dd cuts the output file
        // to size when it opens it, so each round leaves exactly one partition's content in the
        // same file.
        RunCommand("dd if=" + ShellQuote(fixture) + " of=" + ShellQuote(volume) + " bs=512 skip=" +
                   std::to_string(c.start) + " count=" + std::to_string(c.length) + " status=none");
        const std::string info = RunCommand("ntfsinfo -m " + ShellQuote(volume) + " 2>/dev/null");
        const size_t at = info.find("Free Clusters: ");
        ASSERT_NE(at, std::string::npos) << info;
        const uint64_t clusterBytes = uint64_t(c.sectorsPerCluster) * 512;
        // The label is 15 characters long, and stoull stops at the first character after the
        // digits.
        const uint64_t freeBytes = std::stoull(info.substr(at + 15)) * clusterBytes;
        // The lettered pass must come first: it looks at the scan's own result, which the other
        // pass overwrites in the same node.
        for (const bool lettered : {true, false}) {
            SCOPED_TRACE(lettered ? "through its letter" : "from $Bitmap");
            if (!lettered) {
                CopyText(node->name, "(*)");
                node->usedBytes = 0;
                EXPECT_EQ(CheckFileSystemSize(0, g_MyPartition.HeadSnapshot()), 1);
            }
            // The sectors after the last whole cluster are always fewer than one cluster, so the
            // free bytes may exceed the ntfsinfo count by less than clusterBytes, whether or not
            // those sectors are counted as free.
            EXPECT_GE(node->freeBytes, freeBytes);
            EXPECT_LT(node->freeBytes, freeBytes + clusterBytes);
            EXPECT_EQ(node->usedBytes, node->totalBytes - node->freeBytes);
        }
    }
}
