// Volume labels read from the disk (FAT boot sector or root label entry, NTFS $Volume with its
// fix-ups), names of volumes without a drive letter, GPT partition names.
#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

// The tests reach the label reader in two ways: directly through Label() after ReadStages(), or
// through the names that a full RunScan() gives the nodes.
class VolumeTest : public ScanTest {
protected:
    // Runs the layout and description stages by hand on an emptied model, so a loop can call it
    // again for each newly attached image. The head snapshot is fetched after Init().
    void ReadStages() {
        g_MyPartition.FreeModel();
        g_MyPartition.Init();
        ReadAllDiskLayouts();
        int32_t result = 0;
        ReadDiskDescriptions(g_MyPartition.HeadSnapshot(), &result);
    }
    // Asks for a label on disk 0 only. The buffer starts as "stale", so an empty return proves
    // that the reader cleared it rather than left it untouched.
    std::string Label(uint64_t start, const char* fileSystem, int bytesPerSector, int* result = nullptr) {
        char out[512] = "stale";
        int got = ReadPartitionVolumeLabel(0, start, fileSystem, bytesPerSector, out);
        if (result) *result = got;
        return out;
    }
};

// Byte offset of the $Volume record of the NTFS volume at `start` (512-byte sectors).
uint64_t VolumeRecordOffset(const std::string& image, uint64_t start) {
    std::vector<uint8_t> boot = ReadBytes(image, start * 512, 512);
    uint64_t sectorsPerCluster = boot[13];
    uint64_t mftCluster = Le32At(boot, 48) | (uint64_t{Le32At(boot, 52)} << 32);
    int8_t perRecord = static_cast<int8_t>(boot[64]);
    // The size byte is signed. A negative value is a power of two in bytes, so 0xF6 is -10 and
    // gives 1024. A positive value counts clusters, so 2 with 8 sectors per cluster gives 8192.
    uint64_t recordSize = perRecord < 0 ? uint64_t{1} << -perRecord : perRecord * sectorsPerCluster * 512;
    // $Volume is MFT record 3, hence three record sizes past the start of the MFT.
    return start * 512 + mftCluster * sectorsPerCluster * 512 + 3 * recordSize;
}

}  // namespace

TEST_F(VolumeTest, LabelsOfNtfsFat32AndFat16OnMbrAndFourKiBDisks) {
    struct Case {
        const char* fixture;
        const char* options;
        uint64_t start;
        const char* fileSystem;
        int bytesPerSector;
        const char* label;
    };
    // Starts count the disk's own sectors: 256 at 4096 bytes and 2048 at 512 bytes are both 1 MiB.
    // FAT labels keep their padding to 11 characters, while NTFS labels have none.
    const Case cases[] = {
        {"disk_mbr", "", 2048, "NTFS", 512, "(*)KVMBRNTFS1"},
        {"disk_mbr", "", 51200, "FAT32", 512, "(*)KVMBRFAT2  "},
        {"disk_mbr", "", 253952, "FAT16", 512, "(*)KVMBRF165  "},
        {"disk_gpt4k", "@4096", 256, "NTFS", 4096, "(*)KV4KNTFS"},
        {"disk_gpt4k", "@4096", 8448, "FAT32", 4096, "(*)KV4KFAT    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.fileSystem);
        ScopedDisks disks(dir_.CopyFixture(std::string(c.fixture) + ".img") + c.options);
        ReadStages();
        int result = 0;
        EXPECT_EQ(Label(c.start, c.fileSystem, c.bytesPerSector, &result), c.label);
        EXPECT_EQ(result, 1);
    }
}

TEST_F(VolumeTest, FatLabelFromTheRootFolderWhenTheBootSectorHasNone) {
    std::string image = dir_.CopyFixture("disk_mbr.img");
    const uint64_t start = 51200;
    std::vector<uint8_t> noName = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    // Byte 71 is the FAT32 boot sector's 11-byte label field.
    PatchBytes(image, start * 512 + 71, noName);
    ScopedDisks disks(image);
    ReadStages();
    EXPECT_EQ(Label(start, "FAT32", 512), "(*)KVMBRFAT2  ");
    // An empty root folder: nothing to read, the reader gives up.
    std::vector<uint8_t> boot = ReadBytes(image, start * 512, 512);
    // The root folder lies after the reserved sectors and all FAT copies. Clusters are numbered
    // from 2, so a root cluster of 2 adds nothing.
    uint64_t root = start + (boot[14] | (boot[15] << 8)) + uint64_t{boot[16]} * Le32At(boot, 36) +
                    (Le32At(boot, 44) - 2) * boot[13];
    // Zeroing the first 32-byte entry is enough, because a zero first byte marks the end of a FAT
    // folder.
    PatchBytes(image, root * 512, std::vector<uint8_t>(32, 0));
    int result = -2;
    EXPECT_EQ(Label(start, "FAT32", 512, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(VolumeTest, NtfsLabelNeedsAnIntactRecordAndAVolumeInsideTheDisk) {
    std::string image = dir_.CopyFixture("disk_mbr.img");
    ScopedDisks disks(image);
    ReadStages();
    // A torn record (its first stride's check bytes changed) gives no label.
    uint64_t record = VolumeRecordOffset(image, 2048);
    // Bytes 510 and 511 close the record's first 512-byte stride and must match its update
    // sequence number.
    PatchBytes(image, record + 510, {0x5A, 0xA5});
    int result = -2;
    EXPECT_EQ(Label(2048, "NTFS", 512, &result), "");
    EXPECT_EQ(result, 0);
    // A boot sector that puts the MFT outside its own volume is refused before any read.
    PatchBytes(image, 135168 * 512 + 48, {0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0});
    // The MFT cluster now reads 0x0FFFFFFF, or 268,435,455.
    EXPECT_EQ(Label(135168, "NTFS", 512, &result), "");
    EXPECT_EQ(result, 0);
    // Past the disk's end: -1.
    EXPECT_EQ(Label(g_DiskGeometry[0].totalSectors + 10, "NTFS", 512, &result), "");
    EXPECT_EQ(result, -1);
}

TEST_F(VolumeTest, VolumeWithoutALetterIsNamedFromItsLabel) {
    std::string image = dir_.CopyFixture("disk_mbr.img");
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    PartitionNode* first = Partitions(0)[0];
    // Fatal on failure, since the next lines build a mount point from this letter and delete it.
    ASSERT_EQ(first->name[1], ':');
    char root[4] = {first->name[0], ':', '\\', 0};
    ASSERT_TRUE(DeleteVolumeMountPointA(root));
    ASSERT_EQ(RunScan(), 1u);
    // Fetched again because the earlier pointer came from the previous scan's list.
    first = Partitions(0)[0];
    EXPECT_STREQ(first->name, "(*)KVMBRNTFS1");
    EXPECT_FALSE(first->hasDriveLetter);
    EXPECT_EQ(first->listed, 1);
    EXPECT_EQ(Partitions(0)[1]->name[1], ':');
}

TEST_F(VolumeTest, GptNamesAreKeptAsUtf8) {
    std::string image = MakeDisk(dir_, "named.img", 40960,
                                 "label: gpt\nstart=2048, size=1000, name=\"Données été\"\n");
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    ASSERT_EQ(Partitions(0).size(), 1u) << Describe(0);
    // The comparison is by bytes, and each é takes two in UTF-8.
    EXPECT_STREQ(Partitions(0)[0]->gptName, "Données été");
}

TEST_F(VolumeTest, MapLetterToDevicePathMatchesTheStartOrSixtyThreeBefore) {
    ScopedDisks disks(dir_.CopyFixture("disk_mbr.img"));
    ASSERT_EQ(RunScan(), 1u);
    PartitionNode* node = Partitions(0)[1];
    char root[4] = {node->name[0], ':', '\\', 0};
    char path[512] = "";
    EXPECT_EQ(MapLetterToDevicePath(0, root, node->start - 63, 512, path), 0);
    EXPECT_STREQ(path, "\\Device\\Harddisk0\\Partition2");
    // Both calls return 0, so only the path tells a match from a miss. It must be emptied first.
    path[0] = 0;
    EXPECT_EQ(MapLetterToDevicePath(0, root, node->start - 64, 512, path), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(MapLetterToDevicePath(0, root, node->start, 1000, path), 9);
}
