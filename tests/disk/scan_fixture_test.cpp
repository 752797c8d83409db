// The start-up scan on the fixture disks: node lists against sfdisk and the fixtures' own
// descriptions, drive-letter names against the volumes the layer mounts, the splash's contract.
#include <set>

#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

// (start, size) of every partition sfdisk lists, extended containers left out.
std::set<std::pair<uint64_t, uint64_t>> SfdiskPartitions(const std::string& image) {
    // The JSON is searched as plain text, so each entry must give its keys in the order start,
    // size, type. Output with no "start" key, as when sfdisk prints nothing, yields an empty set.
    std::string json = RunCommand("sfdisk --json " + ShellQuote(image) + " 2>/dev/null");
    std::set<std::pair<uint64_t, uint64_t>> parts;
    size_t at = 0;
    while ((at = json.find("\"start\":", at)) != std::string::npos) {
        // The quoted key with its colon is 8 characters, so the number begins at or just after at
        // + 8; stoull skips blanks and stops at the comma.
        uint64_t start = std::stoull(json.substr(at + 8));
        size_t sizeAt = json.find("\"size\":", at);
        uint64_t size = std::stoull(json.substr(sizeAt + 7));
        size_t typeAt = json.find("\"type\":", at);
        // The cut runs up to the next comma or brace and keeps the quotes, so the value reads "5"
        // with its quotes. The test below can then match a whole MBR type, and a GPT type GUID
        // that merely contains a 5 is not taken for a container.
        std::string type = json.substr(typeAt + 7, json.find_first_of(",}", typeAt) - typeAt - 7);
        if (type.find("\"5\"") == std::string::npos && type.find("\"f\"") == std::string::npos) parts.insert({start, size});
        // Resuming at this entry's size key puts the search past its start key; without that the
        // loop would find the same entry forever.
        at = sizeAt;
    }
    return parts;
}

// The volume behind a lettered node's name starts where the node starts.
void ExpectLetterMatchesVolume(const PartitionNode* node, uint32_t bytesPerSector) {
    char path[8];
    // For the name "c: DATA" this gives \\.\c: with no trailing backslash, which opens the volume
    // itself and not its root directory.
    std::snprintf(path, sizeof path, "\\\\.\\%c:", node->name[0]);
    HANDLE volume = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << node->name;
    PARTITION_INFORMATION_EX info{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr));
    CloseHandle(volume);
    // The volume reports its offset in bytes while nodes count sectors: a start of 2048 is byte
    // 1,048,576 at 512 bytes per sector and 8,388,608 at 4096.
    EXPECT_EQ(static_cast<uint64_t>(info.StartingOffset.QuadPart), node->start * bytesPerSector) << node->name;
}

class ScanFixtureTest : public ScanTest {
protected:
    // Scans one fixture as disk 0 and checks its partitions against the fixture's description.
    void ExpectMatchesInfo(const std::string& fixture, const std::string& options = "") {
        std::string image = dir_.CopyFixture(fixture + ".img");
        // The options are a suffix to the image path, such as "@4096". The disks must stay
        // configured until the end of the checks, because the letter check opens volumes after the
        // scan has finished.
        ScopedDisks disks(image + options);
        ASSERT_EQ(RunScan(), 1u);
        ASSERT_TRUE(g_bScanFinished);
        DiskInfo info = scantest::ReadInfo(fixture);
        std::vector<PartitionNode*> parts = Partitions(0);
        // The loop below indexes both lists with one counter, so unequal counts have to stop here.
        ASSERT_EQ(parts.size(), info.parts.size()) << Describe(0);
        for (size_t i = 0; i < parts.size(); ++i) {
            const PartitionNode* node = parts[i];
            // Partitions are paired by position: the .info file has to list them in the order of
            // the node list.
            const InfoPart& want = info.parts[i];
            SCOPED_TRACE(fixture + " partition " + std::to_string(i + 1) + "\n" + Describe(0));
            EXPECT_EQ(node->start, want.start);
            EXPECT_EQ(node->length, want.length);
            // The end is the last sector inside the partition: start 2048 and length 1000 give
            // 3047.
            EXPECT_EQ(node->end, want.start + want.length - 1);
            EXPECT_STREQ(node->fileSystem, ModelFileSystem(want.fs).c_str());
            // Every FAT and NTFS volume of the disk has a letter: "x: LABEL".
            ASSERT_EQ(node->name[1], ':');
            EXPECT_TRUE(node->name[0] >= 'c' && node->name[0] <= 'z');
            // Skips the letter, the colon and the space, so "c: DATA" is compared as "DATA".
            EXPECT_EQ(std::string(node->name + 3), want.label);
            EXPECT_TRUE(node->hasDriveLetter);
            EXPECT_NE(std::string(node->devicePath).find("\\Device\\Harddisk0\\Partition"), std::string::npos);
            EXPECT_GT(node->partitionNumber, 0);
            EXPECT_GT(node->totalBytes, node->usedBytes);
            ExpectLetterMatchesVolume(node, info.sectorSize);
            ExpectSizesFromTheEngines(node);
        }
        // sfdisk is run on a plain image file with no sector size given and counts in 512-byte
        // sectors, so its numbers compare only with disks of that size.
        if (info.sectorSize == 512) {
            std::set<std::pair<uint64_t, uint64_t>> listed;
            for (PartitionNode* node : parts) listed.insert({node->start, node->length});
            // Sets compare without regard to order, which matters when table order and disk order
            // differ.
            EXPECT_EQ(listed, SfdiskPartitions(image));
        }
        ExpectFreeNodesFollowThresholds(info);
    }

    // Each engine mounts its volume: the minimum lies between the file system's floor (in
    // sectors, so above a small 4 KiB-sector volume's length) and the partition's length, and the
    // maximum is the length.
    void ExpectSizesFromTheEngines(const PartitionNode* node) {
        // At 512 bytes per sector these floors are 32 MiB for FAT32 and 8 MiB for the others.
        uint64_t floor = std::string(node->fileSystem) == "FAT32" ? 65536 : 16384;
        EXPECT_GE(node->minSize, floor);
        // A partition shorter than the floor is still given the floor: with a length of 10,000 and
        // a floor of 16,384, both bounds meet and the minimum must be exactly 16,384.
        EXPECT_LE(node->minSize, std::max(node->length, floor));
        EXPECT_EQ(node->maxSize, node->length);
        EXPECT_GT(node->sectorsPerCluster, 0);
        EXPECT_EQ(std::string(node->errorText).find("Open NTFS file system failed"), std::string::npos) << node->errorText;
    }

    // Between neighbouring partitions a free node appears exactly when 4,000 or more sectors lie free.
    void ExpectFreeNodesFollowThresholds(const DiskInfo& info) {
        std::vector<PartitionNode*> nodes = Nodes(0);
        // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
        for (size_t i = 0; i + 1 < nodes.size(); ++i) {
            if (!IsPartition(nodes[i])) continue;
            size_t j = i + 1;
            bool freeBetween = !IsPartition(nodes[j]);
            while (j < nodes.size() && !IsPartition(nodes[j])) ++j;
            // No partition follows, so what remains is trailing space, which the gap threshold
            // does not govern.
            if (j == nodes.size()) break;
            // The gap is measured from partition to partition, not read from a free node, so a
            // missing node is noticed too. An end of 3047 and a next start of 7048 leave 7048 -
            // 3047 - 1 = 4000 sectors.
            uint64_t free = nodes[j]->start - nodes[i]->end - 1;
            EXPECT_EQ(freeBetween, free >= 4000) << info.scheme << " gap of " << free << "\n" << Describe(0);
        }
    }
};

}  // namespace

TEST_F(ScanFixtureTest, MbrDiskListsPrimariesAndLogicalsWithLettersAndLabels) {
    ExpectMatchesInfo("disk_mbr");
    // The model outlives the disks configured inside the helper; it stays readable until TearDown
    // frees it.
    DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[0];
    EXPECT_EQ(disk.style, kStyleBasicMbr);
    EXPECT_STREQ(disk.name, "Disk 0");
    EXPECT_EQ(g_nOpenedDiskCount, 1);
    std::vector<PartitionNode*> parts = Partitions(0);
    EXPECT_EQ(parts[0]->kind, kKindPrimary);
    EXPECT_EQ(parts[2]->kind, kKindLogical);
    // Logical partitions count from 1 on their own: the third node has index 1 and the fifth has
    // index 3.
    EXPECT_EQ(parts[2]->entryIndex, 1);
    EXPECT_EQ(parts[4]->entryIndex, 3);
    // RunScan sets the state to 1 before starting the worker, so 0 here is the scan's own doing.
    EXPECT_EQ(g_nScanState, 0);
}

TEST_F(ScanFixtureTest, GptDiskListsItsPartitions) {
    ExpectMatchesInfo("disk_gpt");
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->disks[0].style, kStyleBasicGpt);
    // Partitions() also returns reserved GPT partitions, so this fails if the fixture's list holds
    // one.
    for (PartitionNode* node : Partitions(0)) EXPECT_EQ(node->kind, kKindGptData);
}

TEST_F(ScanFixtureTest, GptDiskWith4096ByteSectorsReadsLikeAny) {
    ExpectMatchesInfo("disk_gpt4k", "@4096");
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->disks[0].style, kStyleBasicGpt);
    EXPECT_EQ(g_DiskGeometry[0].bytesPerSector, 4096u);
    for (PartitionNode* node : Partitions(0)) EXPECT_EQ(node->bytesPerSector, 4096);
}

TEST_F(ScanFixtureTest, SplashTextAndFinishedFlagAndSystemDisks) {
    // A colon separates the images and their order gives the disk numbers: the GPT image is disk
    // 0, the MBR image disk 1.
    ScopedDisks disks(dir_.CopyFixture("disk_gpt.img") + ":" + dir_.CopyFixture("disk_mbr.img"));
    ASSERT_EQ(RunScan(), 1u);
    EXPECT_TRUE(g_bScanFinished);
    // The buffer keeps the last text written, which names the last disk scanned.
    EXPECT_STREQ(g_pszScanText, "Testing file system on harddisk 1 ...");
    // The system folder of this build has no drive letter, so no disk holds it.
    EXPECT_EQ(g_nSystemDirDisk, -1);
    EXPECT_EQ(g_nSystemDisk, -1);
    EXPECT_EQ(g_nProgramDisk, -1);
    EXPECT_EQ(g_nOpenedDiskCount, 2);
    EXPECT_FALSE(g_MyPartition.IsDiskPresent(2));
}

TEST_F(ScanFixtureTest, NoDiskGivesAnEmptyModelAndStillFinishes) {
    ScopedDisks disks("");
    ASSERT_EQ(RunScan(), 1u);
    EXPECT_TRUE(g_bScanFinished);
    for (int slot = 0; slot < kDiskSlots; ++slot) EXPECT_FALSE(g_MyPartition.IsDiskPresent(slot));
    EXPECT_EQ(g_nSystemDirDisk, -1);
    EXPECT_EQ(g_nOpenedDiskCount, 0);
}

TEST_F(ScanFixtureTest, WipedTableGivesOneFreeNodeAndReadOnlyDiskIsWriteProtected) {
    // The "@ro" suffix belongs to the second image alone; disk 0 stays writable.
    ScopedDisks disks(dir_.CopyFixture("disk_wiped.img") + ":" + dir_.CopyFixture("disk_mbr.img") + "@ro");
    ASSERT_EQ(RunScan(), 1u);
    std::vector<PartitionNode*> wiped = Nodes(0);
    ASSERT_EQ(wiped.size(), 1u) << Describe(0);
    EXPECT_EQ(wiped[0]->kind, kKindMbrFree);
    EXPECT_EQ(wiped[0]->start, 2048u);
    std::vector<PartitionNode*> readOnly = Nodes(1);
    ASSERT_EQ(readOnly.size(), 1u) << Describe(1);
    // The message takes the place of the partition list: the same image scanned writable gives its
    // partitions.
    EXPECT_STREQ(readOnly[0]->name, "Disk is write protect");
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->disks[1].accessible, 0);
}

TEST_F(ScanFixtureTest, GptDiskOnASystemWithoutGptSupportGetsTheUnsupportedNode) {
    ScopedDisks disks(dir_.CopyFixture("disk_gpt.img"));
    // The argument switches GPT support off for this scan, and a single node then stands for the
    // whole disk.
    ASSERT_EQ(RunScan(0), 1u);
    std::vector<PartitionNode*> nodes = Nodes(0);
    ASSERT_EQ(nodes.size(), 1u) << Describe(0);
    EXPECT_STREQ(nodes[0]->name, "GPT Disk(This windows operating system DOES NOT support GPT partition style)");
    EXPECT_EQ(nodes[0]->start, 63u);
}

TEST_F(ScanFixtureTest, DynamicDisksGoToTheDynamicDiskBuilder) {
    struct Case {
        const char* fixture;
        int style;
        // Each piece is a start sector and the file system expected there. Nodes at other starts
        // are ignored.
        std::vector<std::pair<uint64_t, const char*>> pieces;
    };
    const Case cases[] = {
        {"ldm_mbr", kStyleDynamicMbr, {{2048, "FAT16"}, {43008, "NTFS"}}},
        {"ldm_gpt", kStyleDynamicGpt, {{12288, "NTFS"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScopedDisks disks(dir_.CopyFixture(std::string(c.fixture) + ".img"));
        ASSERT_EQ(RunScan(), 1u);
        // The style is kept both in the global array and in the model's disk entry, and the two
        // must agree.
        EXPECT_EQ(g_DiskStyle[0], c.style);
        EXPECT_EQ(g_MyPartition.HeadSnapshot()->disks[0].style, c.style);
        for (const auto& [start, fileSystem] : c.pieces) {
            bool found = false;
            for (PartitionNode* node : Nodes(0)) {
                if (node->start != start) continue;
                found = true;
                EXPECT_STREQ(node->fileSystem, fileSystem);
            }
            // Without this flag a missing piece would pass unnoticed, since the loop would compare
            // nothing.
            EXPECT_TRUE(found) << start << "\n" << Describe(0);
        }
    }
}
