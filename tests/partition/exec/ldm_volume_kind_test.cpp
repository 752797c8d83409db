// Whether the first volume of a dynamic disk lies wholly on it, judged from the disk's own
// database: simple volumes on MBR and GPT dynamic disks, and the checks' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/ldm_oracle.h"
#include "disk/scan_support.h"
#include "partition/exec/LdmScrub.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct Checked {
    int result, kind;
    std::string name;
    std::vector<std::string> messages;
};

// `patch` changes the copy of the fixture before the check.
Checked Check(const std::string& fixture, int style, uint32_t bytesPerSector = 512,
              const std::function<void(const std::string&)>& patch = {}) {
    InitUiTextTable(0);
    TempDir dir;
    const std::string image = dir.CopyFixture(fixture + ".img");
    if (patch) patch(image);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    auto info = ldmtest::ReadInfo(fixture);
    const uint64_t totalSectors = ldmtest::InfoNumber(info, "total_sectors");
    g_DiskGeometry[0] = {0, 255, 63, 512, totalSectors};
    Checked checked{-1, -1, "", {}};
    char name[256] = {};
    checked.result = ldm_check_volume_kind(0, style, bytesPerSector, totalSectors, &checked.kind, name);
    g_DiskGeometry[0] = {};
    checked.name = name;
    for (const MessageBoxCall& call : boxes.calls()) checked.messages.push_back(call.text);
    return checked;
}

TEST(LdmVolumeKind, FirstVolumeOfEachDynamicDisk) {
    if (!FileExists(FixturePath("ldm_mbr.img"))) GTEST_SKIP() << "the dynamic-disk fixtures are not built";
    const struct {
        const char* fixture;
        int style, result, kind;
        const char* name;
    } cases[] = {
        {"ldm_mbr", kStyleDynamicMbr, 1, 1, "DYNFAT"},
        {"ldm_gpt", kStyleDynamicGpt, 1, 1, "DYNGPT"},
        {"ldm_pair_a", kStyleDynamicMbr, 1, 1, "PAIRFAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Checked checked = Check(c.fixture, c.style);
        EXPECT_EQ(checked.result, c.result);
        EXPECT_EQ(checked.kind, c.kind);
        EXPECT_NE(checked.name.find(c.name), std::string::npos) << checked.name;
        EXPECT_TRUE(checked.messages.empty()) << checked.messages.front();
    }
}

// A file system larger than its piece goes on elsewhere: the volume is not whole on this disk.
TEST(LdmVolumeKind, AFileSystemLargerThanItsPieceIsNotWhole) {
    if (!FileExists(FixturePath("ldm_mbr.img"))) GTEST_SKIP() << "the dynamic-disk fixtures are not built";
    const Checked checked = Check("ldm_mbr", kStyleDynamicMbr, 512, [](const std::string& image) {
        // The FAT16 volume's 32-bit sector count (at byte 32 of its boot sector at sector 2048).
        scantest::PatchBytes(image, 2048 * 512 + 32, {0x00, 0x90, 0x00, 0x00});  // 36,864 > its 32,768
    });
    EXPECT_EQ(checked.result, 0);
    EXPECT_EQ(checked.kind, 2);
    EXPECT_NE(checked.name.find("DYNFAT"), std::string::npos) << checked.name;
}

TEST(LdmVolumeKind, RefusalsSayWhy) {
    if (!FileExists(FixturePath("ldm_mbr.img"))) GTEST_SKIP() << "the dynamic-disk fixtures are not built";
    const Checked badSectors = Check("ldm_mbr", kStyleDynamicMbr, 520);
    EXPECT_EQ(badSectors.result, 0);
    EXPECT_EQ(badSectors.messages, std::vector<std::string>{"Invalid bytes per sector."});
    const Checked basic = Check("ldm_mbr", kStyleBasicMbr);
    EXPECT_EQ(basic.result, 0);
    EXPECT_TRUE(basic.messages.empty());
    // A basic disk read as dynamic: its private header is missing.
    if (!FileExists(FixturePath("demo_disk.img"))) return;
    const Checked notDynamic = Check("demo_disk", kStyleDynamicMbr);
    EXPECT_EQ(notDynamic.result, 0);
}

}  // namespace
