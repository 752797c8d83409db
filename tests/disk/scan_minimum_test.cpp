// The minimum sizes of the disk scan on small volumes made by the real tools: on a healthy volume
// a minimum below the floor is raised to the floor, and the volume carries no error; a damaged one
// carries the text of the step that failed.
#include <functional>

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

// A volume that opens but whose minimum cannot be had carries the minimum-size text, with no
// minimum: its boot sector counts the partition's whole length, a cluster more than $BadClus and
// $Bitmap were made for. A volume that does not open ($MFTMirr's first record no longer matching
// $MFT's) carries the open-failure text.
TEST_F(MinimumTest, AFailedMinimumIsToldApartFromAVolumeThatDoesNotOpen) {
    constexpr uint64_t kSectors = 32768;
    constexpr uint64_t kVolume = 2048 * 512;
    const struct {
        const char* name;
        std::function<void(const std::string& image)> damage;
        const char* text;
    } cases[] = {
        {"claims its partition's length",
         [](const std::string& image) {
             std::vector<uint8_t> total(8);
             for (size_t i = 0; i < total.size(); ++i) total[i] = static_cast<uint8_t>(kSectors >> (8 * i));
             PatchBytes(image, kVolume + 0x28, total);
         },
         "The minimum size of the partition error.Please click MENU 'Partition - Check file system' to fix the "
         "problem and try again."},
        {"$MFTMirr differs from $MFT",
         [](const std::string& image) {
             const std::vector<uint8_t> boot = ReadBytes(image, kVolume, 512);
             uint64_t mirror = 0;
             for (int i = 7; i >= 0; --i) mirror = (mirror << 8) | boot[0x38 + i];
             const uint64_t lsn = kVolume + mirror * boot[0x0D] * 512 + 0x08;
             PatchBytes(image, lsn, {static_cast<uint8_t>(ReadBytes(image, lsn, 1)[0] ^ 0xFF)});
         },
         "Open NTFS file system failed.Please click MENU 'Partition - Check file system' to fix the problem and "
         "try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = DiskWithFreshVolume("mkntfs -F -q -Q -p 2048 -H 255 -S 63", kSectors, "7");
        c.damage(image);
        ScopedDisks disks(image);
        ASSERT_EQ(RunScan(), 1u);
        PartitionNode* node = Partitions(0).at(0);
        ASSERT_STREQ(node->fileSystem, "NTFS");
        EXPECT_EQ(node->hasError, 1);
        EXPECT_STREQ(node->errorText, c.text);
        EXPECT_EQ(node->minSize, 0u);
        EXPECT_EQ(node->maxSize, node->length);
        g_MyPartition.FreeModel();
    }
}
