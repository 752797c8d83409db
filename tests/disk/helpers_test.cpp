// Master boot record tests on small image files, the name list, the text writer and comparisons.
#include <gtest/gtest.h>

#include "base/ProcessServices.h"
#include "model_fixture.h"
#include "support/support.h"

using testsupport::ScopedDisks;
using testsupport::TempDir;

namespace {

// A 1 MiB image whose partition table lists the given first sectors (0 = empty entry).
std::string WriteMbrImage(const TempDir& dir, const std::vector<uint32_t>& firstSectors) {
    std::vector<uint8_t> image(1 << 20, 0);
    for (size_t i = 0; i < firstSectors.size(); ++i) {
        if (!firstSectors[i]) continue;
        // Each entry takes 16 bytes from offset 446, so the fourth ends at byte 510, where the
        // signature starts. The list should therefore hold at most four values.
        uint8_t* entry = image.data() + 446 + 16 * i;
        entry[4] = 0x07;
        // The first sector is stored low byte first: 2048 (0x800) becomes 00 08 00 00.
        for (int b = 0; b < 4; ++b) entry[8 + b] = static_cast<uint8_t>(firstSectors[i] >> (8 * b));
        entry[12] = 0x10;  // length 16 sectors
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    std::string path = dir / "mbr.img";
    testsupport::WriteWholeFile(path, image);
    return path;
}

}  // namespace

TEST_F(ModelTest, MasterBootRecordTests) {
    struct Case {
        std::vector<uint32_t> firstSectors;
        bool testA;
        int emptySlots;
    };
    const Case cases[] = {
        {{2048, 1000000, 0, 0}, false, 2},  // an empty entry resets the minimum to 0
        {{4096, 8192, 63, 10000}, false, 0},
        {{4096, 8192, 0, 10000}, true, 1},
        {{2048, 0, 0, 0}, false, 3},
        {{0, 0, 0, 0}, false, 4},
    };
    for (const Case& c : cases) {
        // Declared before the disks so that it is destroyed after them, and the image file
        // outlives its use as disk 0.
        TempDir dir;
        ScopedDisks disks(WriteMbrImage(dir, c.firstSectors));
        EXPECT_EQ(model().ReadMbrTestA(0), c.testA) << c.firstSectors[0] << "," << c.firstSectors[2];
        EXPECT_EQ(model().CountEmptyMbrSlots(0), c.emptySlots);
        // The expected value follows from the slot count, so only the row with four used entries
        // expects false.
        EXPECT_EQ(model().ReadMbrTestB(0), c.emptySlots > 0);
    }
    ScopedDisks none("");
    // A count of 0 therefore has two meanings: a full table, as in the second row above, or a
    // failed open.
    EXPECT_EQ(model().CountEmptyMbrSlots(0), 0);  // a disk that cannot be opened
    EXPECT_FALSE(model().ReadMbrTestA(0));
    EXPECT_FALSE(model().ReadMbrTestB(0));
}

TEST_F(ModelTest, NameListIsRebuiltWithCutTexts) {
    std::string longText(400, 'q');
    model().FillNameList({"first", longText});
    char out[512];
    EXPECT_EQ(model().GetSelectedName(out), "first");
    EXPECT_STREQ(out, "first");
    // The list starts with a head node, so the first name is at next and the long one at
    // next->next.
    ASSERT_NE(model().NameList()->next->next, nullptr);
    EXPECT_EQ(std::string(model().NameList()->next->next->text), std::string(255, 'q'));
    // Filling with nothing must drop the earlier entries but keep the head node.
    model().FillNameList({});
    EXPECT_EQ(model().NameList()->next, nullptr);
    EXPECT_EQ(model().GetSelectedName(out), "");
}

TEST_F(ModelTest, WriteTextFileReplacesTheFile) {
    TempDir dir;
    std::string path = dir / "report.txt";
    // The old content is longer than the 8 new bytes, so a tail left over from it would show in
    // the comparison.
    testsupport::WriteWholeFile(path, std::vector<uint8_t>(100, 'o'));
    EXPECT_EQ(model().WriteTextFile(path, "Disk 0\r\n"), 1);
    auto bytes = testsupport::ReadWholeFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Disk 0\r\n");
    // Checked before the next write, which changes this global.
    EXPECT_EQ(g_dwLastError, 0u);
    EXPECT_EQ(model().WriteTextFile(dir / "missing/dir/x.txt", "text"), 1);
    EXPECT_NE(g_dwLastError, 0u);  // the failure is only in the error code
}

TEST(Comparisons, CaseAndLength) {
    EXPECT_EQ(CompareNoCase("VBLK", "vblk", 4), 1);
    EXPECT_EQ(CompareBytes("VBLK", "vblk", 4), 0);
    // The strings differ only in the fourth character, which a length of 3 does not reach.
    EXPECT_EQ(CompareBytes("VBLK", "VBLx", 3), 1);
    EXPECT_EQ(CompareBytes("a", "b", 0), 1);
    // A negative length compares nothing and counts as equal, just like 0.
    EXPECT_EQ(CompareNoCase("a", "b", -1), 1);
    GUID a{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, b = a;
    EXPECT_EQ(IsEqualGuidValue(a, b), 1);
    // Changing the very last byte shows that the comparison covers the whole GUID.
    b.Data4[7] = 9;
    EXPECT_EQ(IsEqualGuidValue(a, b), 0);
}
