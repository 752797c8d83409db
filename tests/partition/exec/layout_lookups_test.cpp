// The drive-layout lookups: the overlap test, start lookup, sector-0 probes, the can-add test and
// the partition-type change.
#include "table_fixture.h"

using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// A count of 512-byte sectors, so most images here are 100 MiB.
constexpr uint64_t kLookupDiskSectors = 204800;

class LookupTest : public TableTest {};

}  // namespace

// The bounds are inclusive sector numbers: the partition 100..199 is hit by 199..300 and missed by
// 200..300. An exact match, 100..199, answers 0, so a range that is already a partition does not
// count as a conflict with itself.
TEST_F(LookupTest, OverlapTestCatchesEveryRangeThatSharesASector) {
    // One partition at sectors 100..199, and a container at 1000..2999 with a logical in it.
    std::string path = MakeMbrImage(dir_, "d.img", kLookupDiskSectors,
                                    "label: dos\nstart=100,size=100,type=7\nstart=1000,size=2000,type=5\n"
                                    "start=1100,size=100,type=7\n");
    ScopedDisks disks(path);
    OpenDisk disk;
    struct Case {
        uint64_t first, last;
        int allEntries;
        int overlap;
    };
    // With allEntries 0 a container is passed over but the logical inside it still counts, which
    // is why 1500..1600 gives 0 and 1150..1160 gives 1.
    const Case cases[] = {
        {150, 300, 0, 1}, {50, 150, 0, 1}, {200, 300, 0, 0}, {50, 250, 0, 1},  // encloses
        {199, 300, 0, 1},                                                      // shares the last sector
        {50, 100, 0, 1},                                                       // shares the first sector
        {100, 199, 0, 0},                                                      // the same partition
        {1500, 1600, 0, 0},                                                    // inside the container only
        {1500, 1600, 1, 1},                                                    // the container counts
        {1150, 1160, 0, 1},                                                    // inside the logical
        {10, 20, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindLayoutPartitionNumberEx(disk.get(), 0, c.first, c.last, c.allEntries, 512), c.overlap)
            << c.first << ".." << c.last << " all=" << c.allEntries;
    // The range 10..20 gave 0 in the table above, so the 1 comes from the error alone. A failed
    // lookup therefore reads like an overlap, and a caller that wants a free range stops.
    EXPECT_EQ(FindLayoutPartitionNumberEx(disk.get(), 0, 10, 20, 0, 0), 1);  // no sector size: an error
    EXPECT_EQ(FindLayoutPartitionNumberEx(INVALID_HANDLE_VALUE, 0, 10, 20, 0, 512), 1);
    // This lookup compares start sectors, for primaries and logicals alike. Sector 101 lies inside
    // the first partition but starts nothing, so it answers 0.
    EXPECT_EQ(FindLayoutPartitionNumber(disk.get(), 0, 100, 512), 1);
    EXPECT_EQ(FindLayoutPartitionNumber(disk.get(), 0, 1100, 512), 1);
    EXPECT_EQ(FindLayoutPartitionNumber(disk.get(), 0, 101, 512), 0);
    EXPECT_EQ(FindLayoutPartitionNumber(INVALID_HANDLE_VALUE, 0, 101, 512), 1);
    EXPECT_EQ(ProbeDriveLayoutEx(disk.get()), 1);
}

TEST_F(LookupTest, SectorZeroProbes) {
    // The start is 2^31, one more than a signed 32-bit number can hold, so the disk needs 2^32
    // sectors to contain it.
    std::string path = MakeMbrImage(dir_, "d.img", uint64_t{1} << 32,
                                    "label: dos\nstart=2147483648,size=2048,type=7,bootable\n");
    {
        ScopedDisks disks(path);
        OpenDisk disk;
        EXPECT_EQ(CountEmptyMbrSlotsOnHandle(disk.get()), 3);
        EXPECT_EQ(HasFreeMbrSlot(disk.get()), 1);
        EXPECT_EQ(IsMbrPartitionActive(0, 2147483648ull), 1);  // the start field is unsigned
        // 2048 is the length of the bootable entry, not its start, so it must not match.
        EXPECT_EQ(IsMbrPartitionActive(0, 2048), 0);
        EXPECT_EQ(IsMbrPartitionActive(7, 2147483648ull), 0);  // no such disk
    }
    {
        // An unreadable sector 0 counts no entry as free and nothing as active.
        ScopedDisks disks(path + "@failread=0");
        OpenDisk disk;
        // The same table had three free entries above. The failed read must not pass for free
        // space.
        EXPECT_EQ(CountEmptyMbrSlotsOnHandle(disk.get()), 0);
        EXPECT_EQ(HasFreeMbrSlot(disk.get()), 0);
        EXPECT_EQ(IsMbrPartitionActive(0, 2147483648ull), 0);
    }
    EXPECT_EQ(HasFreeMbrSlot(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(ProbeDriveLayoutEx(INVALID_HANDLE_VALUE), 0);
    // back() on an empty list is undefined, so the test stops here if no box was recorded.
    ASSERT_FALSE(boxes_.calls().empty());
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
}

TEST_F(LookupTest, ProbeDiskLayoutTellsWhetherAPartitionFits) {
    struct Case {
        const char* what;
        std::string script;
        int style;
        int answer;
    };
    // Three of the four MBR entries. The cases add the fourth, and its type decides: a container
    // can still take logicals, a plain primary leaves no room.
    const std::string used = "start=2048,size=2048,type=7\nstart=4096,size=2048,type=7\nstart=6144,size=2048,type=7\n";
    const Case cases[] = {
        {"a free entry", "label: dos\nstart=2048,size=2048,type=7\n", 0, 1},
        {"four used, one a container", "label: dos\n" + used + "start=8192,size=8192,type=5\n", 0, 1},
        {"four used, no container", "label: dos\n" + used + "start=8192,size=8192,type=7\n", 0, 0},
        {"another style", "label: dos\n", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDisks disks(MakeMbrImage(dir_, "p.img", kLookupDiskSectors, c.script));
        EXPECT_EQ(ProbeDiskLayout(0, c.style), c.answer);
    }
    std::string args;
    // The starts lie 8 sectors apart, from 2056 for entry 1 to 3072 for entry 128. The table is
    // full while nearly all of the disk is unused, so the 0 below is about entries, not space.
    for (int i = 1; i <= 128; ++i) args += " -n " + std::to_string(i) + ":" + std::to_string(2048 + i * 8) + ":+7";
    ScopedDisks full(MakeGptImage(dir_, "g.img", kLookupDiskSectors, "-a 8" + args));
    EXPECT_EQ(ProbeDiskLayout(0, 1), 0);
    ScopedDisks notFull(MakeGptImage(dir_, "h.img", kLookupDiskSectors, "-n 1:2048:4095"));
    EXPECT_EQ(ProbeDiskLayout(0, 1), 1);
    ScopedDisks none("");
    EXPECT_EQ(ProbeDiskLayout(0, 0), 0);
    ASSERT_FALSE(boxes_.calls().empty());
    // A layout that cannot be read answers 0 just as a full table does. The message box tells the
    // two apart.
    EXPECT_EQ(boxes_.calls().back().text, "Get drive layout error.");
}

TEST_F(LookupTest, PartitionTypeChangeGoesThroughTheVolume) {
    std::string path = MakeMbrImage(dir_, "d.img", kLookupDiskSectors, "label: dos\nstart=2048,size=32768,type=6\n");
    // mkfs.fat counts 1 KiB blocks, so 16384 of them fill the partition's 32768 sectors exactly.
    RunCommand("mkfs.fat -F 16 -n VOLA --offset 2048 " + ShellQuote(path) + " 16384 >/dev/null 2>&1");
    ScopedDisks disks(path);
    EXPECT_EQ(SetPartitionTypeIoctl(nullptr, 0x16), 1);
    HANDLE volume = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetPartitionTypeIoctl(volume, 0x116), 1);  // the low byte is the type
    CloseHandle(volume);
    // The type went from 6 to 16, in hexadecimal, while start and length stayed as they were.
    EXPECT_EQ(SfdiskEntries(path), (std::vector<std::string>{"2048 32768 16"}));
    EXPECT_TRUE(SfdiskAccepts(path));
}
