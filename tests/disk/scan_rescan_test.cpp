// The dormant rescan rebuilds the lists the start-up scan built; the scan's small helpers.
#include "scan_support.h"

using namespace scantest;
using testsupport::ScopedDisks;

namespace {
// Runs the start-up scan, then the rescan on the same disks, and requires identical node lists
// from both. The rescan works on its own thread, whose handle the test waits for, closes and
// resets. Number formatting, size units and the option file are checked separately, without any
// disks.
class RescanTest : public ScanTest {};
}  // namespace

TEST_F(RescanTest, RebuildsTheSameListsAndSignalsItsEnd) {
    ScopedDisks disks(dir_.CopyFixture("disk_mbr.img") + ":" + dir_.CopyFixture("disk_gpt.img"));
    ASSERT_EQ(RunScan(), 1u);
    // The lists are kept as text, so the comparison does not depend on nodes the rescan may
    // replace.
    std::string first = Describe(0), second = Describe(1);
    EXPECT_EQ(g_MyPartition.StartRescan(), 1);
    ASSERT_NE(g_hRescanThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_hRescanThread, 50000), WAIT_OBJECT_0);
    CloseHandle(g_hRescanThread);
    g_hRescanThread = nullptr;
    EXPECT_TRUE(g_bRescanFinished);
    EXPECT_EQ(g_nScanState, 0);
    EXPECT_STREQ(g_pszScanText, "Checking file system on the disk 1...");
    EXPECT_EQ(Describe(0), first);
    EXPECT_EQ(Describe(1), second);
    // A disk number of -1 is refused with -1.
    EXPECT_EQ(RescanDisks(-1, g_MyPartition.HeadSnapshot(), &g_nScanPartition), -1);
}

TEST(ScanHelpers, FormatWithThousandsAndSizeInLargestUnit) {
    EXPECT_EQ(CMyPartition::FormatWithThousands(1234567), "1,234,567");
    EXPECT_EQ(CMyPartition::FormatWithThousands(999), "999");
    EXPECT_EQ(CMyPartition::FormatWithThousands(-1234), "-1,234");
    // The sign does not count as a digit, so no comma follows it.
    EXPECT_EQ(CMyPartition::FormatWithThousands(-123), "-123");
    EXPECT_EQ(SizeInLargestUnit(1000), 1);
    EXPECT_EQ(SizeInLargestUnit(3ull << 20), 3);
    // 2^40 is given as 1024 units of 2^30, not as one unit of 2^40, whereas the next value is
    // counted in units of 2^50.
    EXPECT_EQ(SizeInLargestUnit(1ull << 40), 1024);
    EXPECT_EQ(SizeInLargestUnit(5ull << 50), 5);
    EXPECT_EQ(SizeInLargestUnit(1ull << 60), 0);
}

TEST_F(RescanTest, OptionFileIsCreatedWithZerosAndItsFirstByteRead) {
    char module[261] = {};
    GetModuleFileNameA(nullptr, module, 260);
    std::string folder(module);
    std::string path = folder.substr(0, folder.find_last_of('/')) + "/desktop.ini";
    std::remove(path.c_str());
    EXPECT_TRUE(ReadOptionByteFile());
    EXPECT_EQ(testsupport::ReadWholeFile(path), std::vector<uint8_t>(512, 0));
    testsupport::WriteWholeFile(path, {1, 0, 0});
    EXPECT_FALSE(ReadOptionByteFile());
    // An empty file gives the same answer as a first byte of zero.
    testsupport::WriteWholeFile(path, {});
    EXPECT_TRUE(ReadOptionByteFile());
}
