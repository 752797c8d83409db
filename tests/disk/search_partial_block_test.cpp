// The lost-partition search reads an area's last partial block too: a lost volume whose boot
// sector lies in the tail of a gap or of a free region is found, and so is one in a range of a few
// sectors.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "scan_support.h"
#include "disk/PartitionSearch.h"
#include "support/large_reads.h"

using namespace scantest;
using testsupport::ScopedDisks;

namespace {

// A FAT16 volume claiming `total` sectors, with the fields the readers need: one sector per
// cluster, one reserved sector, two FATs of one sector; its boot sector and the first FAT's first
// entries, which show that the volume starts there.
std::vector<uint8_t> Fat16Volume(uint32_t total) {
    std::vector<uint8_t> sectors(1024, 0);
    const std::string name = "FAT16   ";
    std::copy(name.begin(), name.end(), sectors.begin() + 54);
    sectors[11] = 0x00, sectors[12] = 0x02;
    sectors[13] = 1, sectors[14] = 1, sectors[16] = 2, sectors[21] = 0xF8, sectors[22] = 1;
    for (int i = 0; i < 4; ++i) sectors[32 + i] = static_cast<uint8_t>(total >> (8 * i));
    sectors[510] = 0x55, sectors[511] = 0xAA;
    const uint8_t fat[] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(fat), std::end(fat), sectors.begin() + 512);
    return sectors;
}

// 20,000 sectors: primaries at 2048 and 6000 (2,048 sectors each) leave a gap of 1,904 sectors
// (no free node: below 4,000) and a free region from 8048 to the end. The Quick Scan reads the gap
// as the area 4095..6000 and the free region as 8048..19999; each ends in a partial block.
class PartialBlockSearchTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        image_ = MakeDisk(dir_, "tails.img", 20000, "label: dos\nstart=2048, size=2048, type=6\nstart=6000, size=2048, type=6\n");
        PatchBytes(image_, kInGapTail * 512, Fat16Volume(100));
        PatchBytes(image_, kTiny * 512, Fat16Volume(4));
        PatchBytes(image_, kInFreeTail * 512, Fat16Volume(200));
        disks_ = std::make_unique<ScopedDisks>(image_);
        ASSERT_EQ(RunScan(), 1u);
    }
    void TearDown() override {
        g_MyPartition.StopSearchThreads();
        g_bStopRequested = 0;
        disks_.reset();
        ScanTest::TearDown();
    }

    using Starter = int (CMyPartition::*)(FoundPartitionList*, std::atomic<uint8_t>*, int, std::atomic<uint64_t>*,
                                         std::atomic<uint64_t>*, uint64_t, uint64_t, std::atomic<uint8_t>*,
                                         std::atomic<uint8_t>*);
    // The first sectors of the rows a search lists.
    std::vector<uint64_t> Search(Starter start, uint64_t first, uint64_t last) {
        FoundPartitionList list;
        std::atomic<uint8_t> finished{0}, active{0}, searching{0};
        std::atomic<uint64_t> done{0}, current{0};
        (g_MyPartition.*start)(&list, &finished, 0, &done, &current, first, last, &active, &searching);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_MyPartition.JoinSearchThread();
        EXPECT_TRUE(finished);
        std::vector<uint64_t> firsts;
        for (const FoundPartitionRow& row : list.Rows()) firsts.push_back(row.first);
        return firsts;
    }

    static constexpr uint64_t kInGapTail = 5800;   // the gap's blocks end at 5694
    static constexpr uint64_t kTiny = 12000;       // a 4-sector volume
    static constexpr uint64_t kInFreeTail = 19300;  // the free region's blocks end at 19247
    std::string image_;
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST_F(PartialBlockSearchTest, QuickScanReadsTheTailOfEveryArea) {
    EXPECT_EQ(Search(&CMyPartition::StartLostPartitionSearch, 0, 20000),
              (std::vector<uint64_t>{2048, kInGapTail, 6000, kTiny, kInFreeTail}));
}

TEST_F(PartialBlockSearchTest, RangesShorterThanABlockAreRead) {
    struct Case {
        const char* why;
        Starter start;
        uint64_t first, last;
        std::vector<uint64_t> rows;
    };
    const Case cases[] = {
        {"full scan of six sectors", &CMyPartition::StartLostPartitionSearch2, kTiny, kTiny + 5, {2048, 6000, kTiny}},
        {"quick scan of a free range of six sectors", &CMyPartition::StartLostPartitionSearch3, kTiny, kTiny + 5,
         {2048, 6000, kTiny}},
        {"the volume passes the range's last sector", &CMyPartition::StartLostPartitionSearch3, kTiny, kTiny + 2,
         {2048, 6000}},
        {"full scan of a range one sector short of a block", &CMyPartition::StartLostPartitionSearch2, kInGapTail,
         kInGapTail + 799, {2048, kInGapTail, 6000}},
        {"full scan of a block and a partial block", &CMyPartition::StartLostPartitionSearch2, kInFreeTail - 800,
         kInFreeTail + 200, {2048, 6000, kInFreeTail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Search(c.start, c.first, c.last), c.rows);
    }
}

// The search's blocks land at the start of a page: the kernel's copy into a buffer a few bytes into
// its page runs several times slower.
TEST_F(PartialBlockSearchTest, EveryBlockIsReadToTheStartOfAPage) {
    for (const Starter start : {&CMyPartition::StartLostPartitionSearch, &CMyPartition::StartLostPartitionSearch2}) {
        testsupport::LargeReadRecorder recorder;
        Search(start, 0, 20000);
        size_t blocks = 0;
        for (const auto& [at, bytes] : recorder.Taken()) {
            EXPECT_EQ(at % 4096, 0u) << bytes << " bytes read to " << std::hex << at;
            blocks += bytes == kSearchBlockBytes;
        }
        EXPECT_GE(blocks, 10u);
    }
}
