// The minimum sizes of the disk scan on healthy small volumes made by the real tools: a minimum
// below the floor is raised to the floor, and the volume carries no error.
#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

class MinimumTest : public ScanTest {
protected:
    // A disk whose one partition (at 2048, `sectors` long, of MBR type `type`) holds a fresh volume
    // made by `maker` (a command that takes the volume file as its last argument).
    std::string DiskWithFreshVolume(const std::string& maker, uint64_t sectors, const char* type) {
        const std::string volume = dir_ / "volume.img";
        int status = 0;
        RunCommand("rm -f " + ShellQuote(volume) + " && truncate -s " + std::to_string(sectors * 512) + " " +
                       ShellQuote(volume) + " && " + maker + " " + ShellQuote(volume) + " >/dev/null 2>&1",
                   &status);
        EXPECT_EQ(status, 0) << maker;
        const std::string image = MakeDisk(dir_, "disk.img", 2048 + sectors + 2048,
                                           "label: dos\nstart=2048, size=" + std::to_string(sectors) +
                                               ", type=" + type + "\n");
        RunCommand("dd if=" + ShellQuote(volume) + " of=" + ShellQuote(image) +
                       " bs=512 seek=2048 conv=notrunc,sparse status=none",
                   &status);
        EXPECT_EQ(status, 0);
        return image;
    }
};

}  // namespace

TEST_F(MinimumTest, SmallHealthyVolumesGetTheFloorWithoutAnError) {
    struct Case {
        const char* maker;
        uint64_t sectors;
        const char* type;
        const char* fileSystem;
        uint64_t floor;
    };
    const Case cases[] = {
        {"mkntfs -F -q -Q -p 2048 -H 255 -S 63", 32768, "7", "NTFS", 16384},
        {"mkntfs -F -q -Q -p 2048 -H 255 -S 63", 16384, "7", "NTFS", 16384},
        {"mkfs.fat -F 16 -s 1 -h 2048", 16384, "6", "FAT16", 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileSystem) + " of " + std::to_string(c.sectors) + " sectors");
        ScopedDisks disks(DiskWithFreshVolume(c.maker, c.sectors, c.type));
        ASSERT_EQ(RunScan(), 1u);
        PartitionNode* node = Partitions(0).at(0);
        ASSERT_STREQ(node->fileSystem, c.fileSystem);
        EXPECT_EQ(node->hasError, 0) << node->errorText;
        EXPECT_STREQ(node->errorText, "");
        EXPECT_EQ(node->minSize, c.floor);
        EXPECT_EQ(node->maxSize, node->length);
        g_MyPartition.FreeModel();
    }
}
