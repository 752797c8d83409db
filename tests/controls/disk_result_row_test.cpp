// The result-block disk row on disk models whose result list holds what the lost-partition search
// found on fixture disks: no find, one find, three finds of equal length, finds of mixed file
// systems; block rectangles against the row's arithmetic, colour classes, the header's style
// text, selection, resizing, a disk of no sectors, with screenshots.
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controls/StaticEx_Disk_Result.h"
#include "disk/PartitionSearch.h"
#include "disk/scan_support.h"
#include "disk_map_model.h"
#include "widget_host.h"

namespace {

using namespace scantest;

// The layout rule of the row: after a 120-pixel header, each block gets an equal share of two
// thirds of the rest plus a third of the rest by its share of the disk; the last block ends 6
// pixels before the right edge; 4 pixels between blocks.
std::vector<CRect> ExpectedRects(int width, uint64_t total, const std::vector<uint64_t>& lengths) {
    std::vector<CRect> rects;
    const int available = width - 120;
    const int twoThirds = int(available / 3.0 * 2), oneThird = int(available / 3.0);
    const unsigned share = unsigned(twoThirds) / unsigned(lengths.empty() ? 1 : lengths.size());
    int x = 120;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const float fraction = float(lengths[i]) / float(total);
        const int right = i + 1 == lengths.size() ? width - 6 : int(x + share + oneThird * fraction);
        rects.emplace_back(x, 6, right, 60);
        x = right + 4;
    }
    return rects;
}

// Appends a node to the disk model's result list.
void AddResult(int disk, uint64_t start, uint64_t length, const std::string& fileSystem, const std::string& name) {
    maptest::AppendNode(g_MyPartition.ResultList(), disk, start, length, fileSystem, name);
}

class DiskResultRowTest : public ScanTest {
protected:
    static constexpr int kWidth = 640;

    void TearDown() override {
        row.reset();
        g_MyPartition.StopSearchThreads();
        ScanTest::TearDown();
    }

    // Scans the fixture as disk 0, searches sectors first..last quickly and puts every find into
    // the model's result list, in the search's order.
    std::vector<FoundPartitionRow> SearchInto(const std::string& fixture, const std::string& options, uint64_t first,
                                              uint64_t last) {
        disks_ = std::make_unique<testsupport::ScopedDisks>(dir_.CopyFixture(fixture + ".img") + options);
        EXPECT_EQ(RunScan(), 1u);
        FoundPartitionList list;
        std::atomic<uint8_t> finished{0}, active{0}, searching{0};
        std::atomic<uint64_t> done{0}, current{0};
        if (last == 0) last = g_MyPartition.GetDiskTotalSectors(0);
        g_MyPartition.StartLostPartitionSearch(&list, &finished, 0, &done, &current, first, last, &active, &searching);
        EXPECT_TRUE(guitest::PumpUntil([&] { return finished.load() != 0; }, 60000));
        g_MyPartition.JoinSearchThread();
        const std::vector<FoundPartitionRow> rows = list.Rows();
        for (const FoundPartitionRow& r : rows) AddResult(0, r.first, r.length, r.fileSystem, r.label);
        return rows;
    }

    void MakeRow(int style = 0) {
        row = std::make_unique<CStaticEx_Disk_Result>();
        row->SetDisk(0, style, 0, 0);
        row->SetDiskSlot(0);
        row->SetDiskSectors(g_MyPartition.GetDiskTotalSectors(0));
        ASSERT_TRUE(row->Create(WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(10, 10, 10 + kWidth, 10 + 70), &host, 1301));
        host.ShowActive();
    }

    // The blocks stand for the finds in order, at the rule's rectangles.
    void ExpectBlocks(const std::vector<FoundPartitionRow>& rows, int width) {
        std::vector<uint64_t> lengths;
        for (const FoundPartitionRow& r : rows) lengths.push_back(r.length);
        const std::vector<CRect> want = ExpectedRects(width, g_MyPartition.GetDiskTotalSectors(0), lengths);
        ASSERT_EQ(row->BlockCount(), int(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].label);
            CStaticEx* block = row->Block(int(i));
            EXPECT_EQ(CRect(block->geometry()), want[i]);
            EXPECT_EQ(row->GetBlockStart(int(i)), rows[i].first);
            EXPECT_EQ(block->GetStart(), int64_t(rows[i].first));
            EXPECT_EQ(block->GetFsKind(), CStaticEx_Disk_Result::ColourClassOf(rows[i].fileSystem.c_str()));
            EXPECT_EQ(block->GetDlgCtrlID(), kPartitionBlockId);
            EXPECT_TRUE(block->isVisible());
        }
    }

    controltest::WidgetHost host{QSize(660, 100)};
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    std::unique_ptr<CStaticEx_Disk_Result> row;
};

TEST_F(DiskResultRowTest, NoFindLeavesTheHeaderAlone) {
    EXPECT_TRUE(SearchInto("disk_wiped", "", 0, 2047).empty());
    MakeRow();
    EXPECT_EQ(row->BlockCount(), 0);
    const QImage image = guitest::Grab(row.get());
    guitest::SaveScreenshot(image, "disk_result_row_empty");
    // The band's gradient and the frame are there; the texts ink the header's left part.
    EXPECT_EQ(controltest::Hex(controltest::At(image, 0, 30)), controltest::Hex(RGB(211, 211, 211)));
    EXPECT_EQ(controltest::Hex(controltest::At(image, 1, 1)), controltest::Hex(RGB(229, 229, 229)));
    int dark = 0;
    for (int y = 10; y < 56; ++y)
        for (int x = 12; x < 110; ++x) dark += qGray(image.pixel(x, y)) < 80;
    EXPECT_GT(dark, 20);
}

TEST_F(DiskResultRowTest, OneFindTakesTheWholeRemainingWidth) {
    const std::vector<FoundPartitionRow> rows = SearchInto("disk_wiped", "", 0, 86015);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, 2048u);
    MakeRow();
    ExpectBlocks(rows, kWidth);
    EXPECT_EQ(CRect(row->Block(0)->geometry()), CRect(120, 6, kWidth - 6, 60));
    guitest::SaveScreenshot(guitest::Grab(row.get()), "disk_result_row_one");
}

TEST_F(DiskResultRowTest, ThreeEqualFindsShareTheRowEqually) {
    // The disk's table is unreadable to the model (write-protected), so the search lists every
    // volume as a find.
    const std::vector<FoundPartitionRow> rows = SearchInto("disk_ebr_selfloop", "@ro", 0, 0);
    ASSERT_EQ(rows.size(), 3u);
    for (const FoundPartitionRow& r : rows) EXPECT_EQ(r.length, 16384u);
    MakeRow();
    ExpectBlocks(rows, kWidth);
    EXPECT_EQ(row->Block(0)->width(), row->Block(1)->width());
    EXPECT_EQ(CRect(row->Block(2)->geometry()).right, kWidth - 6);
    guitest::SaveScreenshot(guitest::Grab(row.get()), "disk_result_row_three");

    // Select marks the block of a disk and start; one that matches none leaves all at 0.
    row->Select(0, rows[1].first);
    EXPECT_EQ(row->Block(0)->GetState(), 0);
    EXPECT_EQ(row->Block(1)->GetState(), 1);
    EXPECT_EQ(row->Block(2)->GetState(), 0);
    guitest::SaveScreenshot(guitest::Grab(row.get()), "disk_result_row_selected");
    for (auto [disk, start] : {std::pair{0, uint64_t(12345)}, std::pair{1, rows[1].first}}) {
        row->Select(disk, start);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(row->Block(i)->GetState(), 0) << disk << " " << start;
    }
    row->Select(0, rows[2].first);
    row->SetChangedFlag(1);
    row->ClearSelection();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row->Block(i)->GetState(), 0);
    row->Select(0, rows[0].first);
    EXPECT_EQ(row->GetChangedFlag(), 0);

    // Clicks on the row's own area change nothing.
    QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(row->Block(0)->GetState(), 1);
}

TEST_F(DiskResultRowTest, MixedFindsAndResizing) {
    const std::vector<FoundPartitionRow> rows = SearchInto("disk_lost2", "", 0, 0);
    ASSERT_EQ(rows.size(), 3u);
    MakeRow();
    ExpectBlocks(rows, kWidth);
    std::vector<int> classes;
    for (int i = 0; i < 3; ++i) classes.push_back(row->Block(i)->GetFsKind());
    EXPECT_EQ(classes, std::vector<int>({3, 2, 1}));  // FAT16, NTFS, FAT32
    char title[512] = {};
    row->Block(1)->GetTitle(title);
    EXPECT_STREQ(title, rows[1].label.c_str());
    guitest::SaveScreenshot(guitest::Grab(row.get()), "disk_result_row_mixed");

    // A new size lays the same blocks out again; a find added since gets no block.
    AddResult(0, 200000, 1000, "NTFS", "(*)LATE");
    row->resize(500, 70);
    guitest::PumpEvents();
    ASSERT_EQ(row->BlockCount(), 3);
    std::vector<uint64_t> lengths;
    for (const FoundPartitionRow& r : rows) lengths.push_back(r.length);
    lengths.push_back(1000);
    const std::vector<CRect> want = ExpectedRects(500, g_MyPartition.GetDiskTotalSectors(0), lengths);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CRect(row->Block(i)->geometry()), want[size_t(i)]) << i;
    guitest::SaveScreenshot(guitest::Grab(row.get()), "disk_result_row_resized");

    row->DestroyWindow();
    EXPECT_EQ(row->BlockCount(), 0);
}

TEST(DiskResultRowClasses, ColourClassByFileSystemName) {
    const struct {
        const char* fs;
        int colourClass;
    } cases[] = {
        {"FAT32", 1},        {"fat32", 1},        {"NTFS", 2},         {"ntfs", 2},
        {"FAT", 3},          {"FAT16", 3},        {"FAT12", 3},        {"Dynamic Disk", 4},
        {"dynamic disk", 4}, {"GPT Reserved Partition", 4},           {"GPT Reserved", 4},
        {"SWAP", 5},         {"EXT3", 6},         {"ext2", 7},         {"Dynamic", 7},
        {"", 7},             {"Unallocated", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(CStaticEx_Disk_Result::ColourClassOf(c.fs), c.colourClass) << c.fs;
    EXPECT_EQ(CStaticEx_Disk_Result::ColourClassOf(nullptr), 7);
}

// Hand-made models: the colour classes reach the blocks, the header's style text, a disk of no
// sectors, a row narrower than its header.
class DiskResultRowModelTest : public ::testing::Test {
protected:
    maptest::HandModel model;
    controltest::WidgetHost host{QSize(660, 100)};
};

TEST_F(DiskResultRowModelTest, BlocksTakeTheClassOfTheirFileSystem) {
    model.AddDisk(0, 1000000, {});
    const char* names[] = {"FAT12", "fat32", "Dynamic Disk", "GPT Reserved Partition"};
    for (int i = 0; i < 4; ++i) AddResult(0, 2048 + uint64_t(i) * 100000, 50000, names[i], names[i]);
    CStaticEx_Disk_Result row;
    row.SetDiskSlot(0);
    row.SetDiskSectors(1000000);
    ASSERT_TRUE(row.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 640, 70), &host, 1));
    std::vector<int> classes;
    for (int i = 0; i < row.BlockCount(); ++i) classes.push_back(row.Block(i)->GetFsKind());
    EXPECT_EQ(classes, std::vector<int>({3, 1, 4, 4}));
}

TEST_F(DiskResultRowModelTest, HeaderStyleText) {
    model.AddDisk(0, 1000000, {});
    auto header = [this](int style) {
        CStaticEx_Disk_Result row;
        row.SetDisk(3, style, 0, 0);
        row.SetDiskSlot(0);
        row.SetDiskSectors(1000000);
        row.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 70), &host, 1);
        return guitest::Grab(&row);
    };
    const QImage raw = header(7);
    guitest::SaveScreenshot(raw, "disk_result_row_raw_disk");
    EXPECT_STREQ(DiskStyleText(7), "RAW Disk");
    EXPECT_EQ(raw, header(4)) << "every style past 3 reads \"RAW Disk\"";
    EXPECT_NE(raw, header(1));
    EXPECT_EQ(CStaticEx_Disk_Result().SetDisk(1, 2, 3, 4), 0);
}

TEST_F(DiskResultRowModelTest, NoSectorsAndNoWidthDivideByNothing) {
    model.AddDisk(0, 0, {});
    AddResult(0, 2048, 1000, "NTFS", "A");
    AddResult(0, 4096, 1000, "FAT32", "B");
    // No share of the disk: each block but the last gets its equal share alone.
    {
        CStaticEx_Disk_Result row;
        row.SetDiskSlot(0);
        ASSERT_TRUE(row.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 420, 70), &host, 1));
        ASSERT_EQ(row.BlockCount(), 2);
        EXPECT_EQ(CRect(row.Block(0)->geometry()), CRect(120, 6, 220, 60));
        EXPECT_EQ(CRect(row.Block(1)->geometry()), CRect(224, 6, 414, 60));
        guitest::SaveScreenshot(guitest::Grab(&row), "disk_result_row_no_sectors");
    }
    // Narrower than its header: nothing to share, and nothing breaks.
    CStaticEx_Disk_Result row;
    row.SetDiskSlot(0);
    ASSERT_TRUE(row.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 80, 70), &host, 1));
    ASSERT_EQ(row.BlockCount(), 2);
    EXPECT_EQ(CRect(row.Block(0)->geometry()), CRect(120, 6, 120, 60));
    EXPECT_EQ(row.Block(1)->geometry().x(), 124);
    guitest::Grab(&row);
}

}  // namespace
