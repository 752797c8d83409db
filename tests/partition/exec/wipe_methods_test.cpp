// The wipe methods on image disks: each leaves its last pass's pattern over exactly the range,
// under a clock of the test's for the random passes; ranges of 0, whole and partial blocks; stops
// between blocks; write failures fail the wipe.
#include "copy_fixture.h"

#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/WipeMethods.h"

using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

constexpr uint64_t kDiskBytes = 4 * 1024 * 1024;
constexpr uint8_t kFiller = 0x5A;

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, uint64_t count) {
    return copytest::BytesAt(path, offset, count);
}

using copytest::AllAre;

class WipeTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bStopRequested = 0;
        g_bJobRunning = 1;
        step_ = 0;
        overall_ = 0;
        SetWipeClock([this] { return seconds_; });
    }
    void TearDown() override {
        SetWipeClock(nullptr);
        TableTest::TearDown();
    }
    // A disk image filled with kFiller, opened as disk 0.
    void MakeDisk(const std::string& options = "") {
        path_ = dir_ / "wipe.img";
        testsupport::WriteWholeFile(path_, std::vector<uint8_t>(kDiskBytes, kFiller));
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(path_ + (options.empty() ? "" : "@" + options));
    }
    int Wipe(int method, uint64_t start, uint64_t length, int slot = 0) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return WipeSectors(disk.get(), slot, start, method, length, &step_, &overall_);
    }
    // What a re-seeded random pass writes over a block at the current test second.
    std::vector<uint8_t> RandomBlock() {
        std::vector<uint8_t> block(kChunkBytes);
        WipeFillRandom(block.data());
        return block;
    }
    // Every byte outside [start, start + length) still holds the filler.
    void ExpectOutsideUntouched(uint64_t start, uint64_t length, const std::string& what) {
        EXPECT_TRUE(AllAre(ReadRange(path_, 0, start), kFiller)) << what;
        EXPECT_TRUE(AllAre(ReadRange(path_, start + length, kDiskBytes - start - length), kFiller)) << what;
    }

    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    uint64_t seconds_ = 1700000000;
    WipeCounter step_{0}, overall_{0};
};

}  // namespace

TEST_F(WipeTest, EachMethodLeavesItsLastPassOverExactlyTheRange) {
    struct Case {
        int method;
        int lastConstant;  // -1: the last pass is a re-seeded random one
    };
    const Case cases[] = {
        {0, 0x00},  {1, 0x00},  {2, -1},    {3, -1},  {4, -1},    {5, 0xAA}, {6, -1},
        {7, 0xFF},  {9, 0xAA},  {10, 0xB4}, {11, 0x97}, {12, -1}, {13, 0x00}, {-1, 0x00},
    };
    const uint64_t start = 3 * 512, length = 2 * kChunkBytes + 1024;
    for (const Case& c : cases) {
        MakeDisk();
        step_ = 0;
        overall_ = 0;
        const std::string what = "method " + std::to_string(c.method);
        ASSERT_EQ(Wipe(c.method, start, length), 1) << what << g_strErrorDescription.Get();
        EXPECT_EQ(step_.load(), length) << what;
        EXPECT_EQ(overall_.load(), length) << what;
        ExpectOutsideUntouched(start, length, what);
        const std::vector<uint8_t> random = RandomBlock();
        for (uint64_t j = 0; j < 3; ++j) {
            const uint64_t bytes = j < 2 ? kChunkBytes : 1024;
            std::vector<uint8_t> got = ReadRange(path_, start + j * kChunkBytes, bytes);
            if (c.lastConstant >= 0) {
                EXPECT_TRUE(AllAre(got, static_cast<uint8_t>(c.lastConstant))) << what << " block " << j;
            } else {
                EXPECT_TRUE(std::equal(got.begin(), got.end(), random.begin())) << what << " block " << j;
            }
        }
    }
}

TEST_F(WipeTest, RandomPassesFollowTheSeedingRules) {
    // Re-seeded fills within one second are the same; a new second gives new bytes.
    std::vector<uint8_t> first = RandomBlock(), again = RandomBlock();
    EXPECT_EQ(first, again);
    ++seconds_;
    EXPECT_NE(RandomBlock(), first);
    EXPECT_FALSE(AllAre(first, first[0]));
    // The continuous pass is seeded once per call: its blocks differ from each other.
    MakeDisk();
    ASSERT_EQ(Wipe(kWipeGost, 0, 3 * kChunkBytes), 1);  // whole blocks only
    EXPECT_EQ(step_.load(), 3 * kChunkBytes);
    std::vector<uint8_t> a = ReadRange(path_, 0, kChunkBytes), b = ReadRange(path_, kChunkBytes, kChunkBytes),
                         c = ReadRange(path_, 2 * kChunkBytes, kChunkBytes);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_FALSE(AllAre(a, a[0]));
    ExpectOutsideUntouched(0, 3 * kChunkBytes, "gost");
}

TEST_F(WipeTest, AStopEndsTheWipeAfterTheStartedBlock) {
    MakeDisk();
    // The stop comes while the first block's passes run (its first pass reads the clock).
    bool stopped = false;
    SetWipeClock([&] {
        if (!stopped) g_bStopRequested = 1;
        stopped = true;
        return seconds_;
    });
    EXPECT_EQ(Wipe(kWipeGutmannLite, 0, 2 * kChunkBytes), 0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(step_.load(), kChunkBytes);  // the started block got all its passes, the next none
    EXPECT_TRUE(AllAre(ReadRange(path_, 0, kChunkBytes), 0xFF));
    EXPECT_TRUE(AllAre(ReadRange(path_, kChunkBytes, kDiskBytes - kChunkBytes), kFiller));
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
}

TEST_F(WipeTest, EmptyRangesAndRefusalsWriteNothing) {
    MakeDisk();
    EXPECT_EQ(Wipe(kWipeDod, 4096, 0), 1);
    EXPECT_EQ(step_.load(), 0u);
    EXPECT_TRUE(AllAre(ReadRange(path_, 0, kDiskBytes), kFiller));

    EXPECT_EQ(Wipe(kWipeDod, 0, kChunkBytes, -1), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Wipe disk error!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid disk ID.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Wipe disk error!");
    g_strErrorDescription.Empty();
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE})
        EXPECT_EQ(WipeSectors(bad, 0, 0, kWipeDod, kChunkBytes, &step_, &overall_), 0);
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
    EXPECT_TRUE(AllAre(ReadRange(path_, 0, kDiskBytes), kFiller));
}

TEST_F(WipeTest, AWriteTheDiskRefusesFailsTheWipe) {
    // Sector 1000 lies in the second block (sectors 800 to 1599): the first block is wiped, the
    // second is retried sector by sector up to the failing sector, and the wipe stops there.
    MakeDisk("failwrite=1000");
    EXPECT_EQ(Wipe(kWipeAirForce, 0, 4 * kChunkBytes), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Wipe disk error!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "Write sector error at byte offset 409600.\r\n");
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
    EXPECT_NE(g_dwLastError.load(), 0u);
    EXPECT_EQ(step_.load(), kChunkBytes);
    EXPECT_TRUE(AllAre(ReadRange(path_, 0, kChunkBytes), 0xAA));
    EXPECT_TRUE(AllAre(ReadRange(path_, kChunkBytes, 200 * 512), 0x00));  // the first pass, sector by sector
    EXPECT_TRUE(AllAre(ReadRange(path_, 1000 * 512, kDiskBytes - 1000 * 512), kFiller));
}
