// The disk summary table on models of scanned disks: three header rows per disk, a row per
// partition of the newest snapshot in list order, and the row texts; a missing partition list
// stops the build after that disk's header rows.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/DiskSummaryTable.h"
#include "model_fixture.h"
#include "scan_support.h"
#include "support/support.h"

namespace scantest {
namespace {

using testsupport::ScopedDisks;

class SummaryTableTest : public ScanTest {};

TEST_F(SummaryTableTest, RowsFollowTheModelOfTwoDisks) {
    // Sizes are in sectors, as the 40960 read back from rows[1] shows. The script gives two
    // partitions, the first marked bootable, so the counts after the loop have to come out as one
    // active row and two primaries.
    const std::string first = MakeDisk(dir_, "two.img", 40960,
                                       "label: dos\nstart=2048, size=8192, type=7, bootable\nstart=10240, size=8192, type=b\n");
    const std::string second = MakeDisk(dir_, "empty.img", 20480, "label: dos\n");
    // The order in this colon-separated list sets the disk numbers: two.img becomes disk 0 and
    // empty.img disk 1, which the header rows below rely on.
    ScopedDisks disks(first + ":" + second);
    ASSERT_EQ(RunScan(), 1u);
    DiskSummaryTable table;
    ASSERT_EQ(table.Build(g_MyPartition), 1);
    const auto& rows = table.Rows();
    EXPECT_EQ(int(rows.size()), CountSummaryRows(g_MyPartition));
    // Two disks with three header rows give 6, and the two partitions bring it to 8. The scan may
    // add rows for free space, so this is a lower bound, and it stops the test before the fixed
    // indexes below could run past the end.
    ASSERT_GE(rows.size(), 8u);
    // Slot 0: separator, disk, separator, then its nodes; the second disk's header follows them.
    EXPECT_TRUE(rows[0].IsSeparator());
    EXPECT_EQ(rows[0].name, "______________________");
    EXPECT_EQ(rows[1].diskNumber, 0);
    EXPECT_EQ(rows[1].styleText, "Basic MBR Disk");
    EXPECT_EQ(rows[1].lengthSectors, 40960u);
    EXPECT_TRUE(rows[2].IsSeparator());
    size_t next = 3;
    int active = 0, primaries = 0;
    // Walks the first disk's node rows up to the separator that opens the second disk's header, so
    // next ends on that separator. The size test comes first because the row is read right after
    // it.
    while (next < rows.size() && !rows[next].IsSeparator()) {
        const DiskListRow& row = rows[next++];
        EXPECT_EQ(row.styleText, "MBR");
        EXPECT_FALSE(row.name.empty());
        EXPECT_EQ(row.kindText, DiskSummaryTable::KindText(row.kind));
        EXPECT_TRUE(row.activeText == "Active" || row.activeText == "None");
        active += row.activeText == "Active";
        primaries += row.kind == 1;
    }
    EXPECT_EQ(active, 1);
    EXPECT_EQ(primaries, 2);
    // next stands on the second disk's opening separator, with its disk row at next + 1 and the
    // closing separator at next + 2. The check keeps both reads inside the table.
    ASSERT_LT(next + 2, rows.size());
    EXPECT_EQ(rows[next + 1].diskNumber, 1);
    EXPECT_TRUE(rows[next + 2].IsSeparator());
    EXPECT_EQ(table.Row(-1), nullptr);
    EXPECT_EQ(table.Row(int(rows.size())), nullptr);
}

TEST_F(SummaryTableTest, AMissingPartitionListStopsAfterTheHeaderRows) {
    ScopedDisks disks(MakeDisk(dir_, "one.img", 20480, "label: dos\nstart=2048, size=8192, type=7\n"));
    ASSERT_EQ(RunScan(), 1u);
    LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
    // The model still owns this list, so the pointer is kept and put back at the end, before the
    // fixture tears down. The checks in between are EXPECTs because a failing ASSERT would return
    // at once and skip the restore.
    PartitionNode* saved = newest->disks[0].listHead;
    newest->disks[0].listHead = nullptr;
    DiskSummaryTable table;
    // Build answers 0 yet keeps the rows it had already added, here separator, disk and separator,
    // and CountSummaryRows has to stop at the same 3.
    EXPECT_EQ(table.Build(g_MyPartition), 0);
    EXPECT_EQ(table.Rows().size(), 3u);
    EXPECT_EQ(CountSummaryRows(g_MyPartition), 3);
    newest->disks[0].listHead = saved;
}

TEST(SummaryTableTexts, StyleAndKindTexts) {
    const char* longTexts[] = {"Basic MBR Disk", "Basic GPT Disk", "Dynamic MBR Disk", "Dynamic GPT Disk", "RAW Disk"};
    const char* shortTexts[] = {"MBR", "GPT", "Dynamic", "Dynamic", "Raw"};
    for (int style = 0; style < 5; ++style) {
        EXPECT_STREQ(DiskSummaryTable::LongStyleText(style), longTexts[style]);
        EXPECT_STREQ(DiskSummaryTable::ShortStyleText(style), shortTexts[style]);
    }
    const struct {
        int kind;
        const char* text;
    } kinds[] = {{0, "Raw"},  {1, "Primary"}, {4, "Lost"}, {6, "Unregistered Volume"}, {7, "Raw"},
                 {11, "GPT Basic Data Partition"}, {15, "GPT Unallocated"}, {66, "Dynamic Disk"}};
    for (const auto& k : kinds) EXPECT_STREQ(DiskSummaryTable::KindText(k.kind), k.text) << k.kind;
}

}  // namespace
}  // namespace scantest

// The table and its readers over a model built in memory: disk 0 with two partitions, disk 2
// with none.
namespace {

using testsupport::ScopedMessageBoxes;

class SummaryModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        DiskEntry& first = AddDisk(model().HeadSnapshot(), 0, 100000);
        // 63 + 1985 = 2048, so this region ends right where the data partition starts. Its empty
        // name is what makes the table show (*).
        unnamed_ = AddNode(first.listHead, 0, 63, 1985, kKindRawFree, "", "");
        unnamed_->bootIndicator = 0x80;
        data_ = AddNode(first.listHead, 0, 2048, 40000, 7, "d: Data", "NTFS");
        // Nonzero but not 0x80, so the row has to read None; a test for a flag that is merely set
        // would show it as Active.
        data_->bootIndicator = 0x81;
        // 40000 sectors are 20,480,000 bytes, of which 1024 * 512 = 524,288 are used. Divided by
        // the sector size of 512, the table shows 1024 used and 38976 free sectors.
        data_->totalBytes = 40000ull * 512;
        data_->usedBytes = 1024ull * 512;
        data_->freeBytes = data_->totalBytes - data_->usedBytes;
        data_->partitionNumber = 1;
        // Slot 1 stays empty, so disk numbers and positions in the table differ: disk 2 is the
        // second disk listed, at row 6.
        AddDisk(model().HeadSnapshot(), 2, 50000, kStyleBasicGpt);
    }
    PartitionNode* unnamed_ = nullptr;
    PartitionNode* data_ = nullptr;
};

std::vector<std::string> Texts(const ScopedMessageBoxes& boxes) {
    std::vector<std::string> texts;
    for (const auto& call : boxes.calls()) texts.push_back(call.text);
    return texts;
}

}  // namespace

TEST_F(SummaryModelTest, RowsOfTwoDisksWithTwoAndNoPartitions) {
    ASSERT_EQ(model().BuildSummaryTable(), 1);
    const auto& rows = model().SummaryTable().Rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(model().CountSummaryRows(), 8);
    const struct {
        int disk;
        const char* name;
        const char* style;
        uint64_t lengthSectors;
    } layout[] = {{-1, "______________________", "", 0}, {0, "Disk 0", "Basic MBR Disk", 100000},
                  {-1, "______________________", "", 0}, {0, "(*)", "MBR", 1985},
                  {0, "d: Data", "MBR", 40000},          {-1, "______________________", "", 0},
                  {2, "Disk 2", "Basic GPT Disk", 50000}, {-1, "______________________", "", 0}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].diskNumber, layout[i].disk) << i;
        EXPECT_EQ(rows[i].name, layout[i].name) << i;
        EXPECT_EQ(rows[i].styleText, layout[i].style) << i;
        EXPECT_EQ(rows[i].lengthSectors, layout[i].lengthSectors) << i;
    }
    // Kind 0 and an unknown kind both read "Raw"; only 0x80 is active; no bytes reads "0".
    EXPECT_EQ(rows[3].kindText, "Raw");
    EXPECT_EQ(rows[4].kindText, "Raw");
    EXPECT_EQ(rows[3].activeText, "Active");
    EXPECT_EQ(rows[4].activeText, "None");
    EXPECT_EQ(rows[3].totalText, "0");
    EXPECT_EQ(rows[4].totalText, CMyPartition::FormatSize(40000.0 * 512));
    EXPECT_EQ(rows[4].usedSectors, 1024u);
    EXPECT_EQ(rows[4].freeSectors, 40000u - 1024u);
    EXPECT_EQ(rows[4].partitionNumber, 1);

    // A disk that reports no sector size has no used or free sectors.
    model().HeadSnapshot()->disks[0].bytesPerSector = 0;
    // The rows hold values worked out at build time, so the table has to be built again. Row 4
    // reading 0 also shows that the second build replaces the rows: had it appended, index 4 would
    // still hold the old 1024.
    ASSERT_EQ(model().BuildSummaryTable(), 1);
    EXPECT_EQ(model().SummaryTable().Rows()[4].usedSectors, 0u);
    EXPECT_EQ(model().SummaryTable().Rows()[4].freeSectors, 0u);
}

TEST_F(SummaryModelTest, RowReadersOnSeparatorDiskAndPartitionRows) {
    ASSERT_EQ(model().BuildSummaryTable(), 1);
    // A separator still returns 1: it hands out disk -1 and start 0 and shows two messages on the
    // way. A disk row is accessible but not operable, a partition row is both.
    const struct {
        int row;
        int result;
        int disk;
        uint64_t start;
        uint8_t accessible, operable;
        std::vector<std::string> messages;
    } cases[] = {
        {0, 1, -1, 0, 0, 0, {"Bad disk ID or partition offset.", "Invalid disk ID."}},
        {1, 1, 0, 0, 1, 0, {}},
        {4, 1, 0, 2048, 1, 1, {}},
        {8, 0, 77, 77, 7, 7, {}},  // past the table: refused, outputs untouched
        {-1, 0, 77, 77, 7, 7, {}},
    };
    for (const auto& c : cases) {
        ScopedMessageBoxes boxes;
        int disk = 77, kind = 77, kindAgain = 77;
        uint64_t start = 77, length = 77;
        char name[512] = "x", fileSystem[512] = "x";
        std::string fileSystemText, styleText;
        uint8_t accessible = 7, operable = 7;
        EXPECT_EQ(model().GetListRowDetails(c.row, &disk, &start, &length, name, fileSystem, &fileSystemText,
                                            &styleText, &kind, &accessible, &operable, &kindAgain),
                  c.result)
            << c.row;
        EXPECT_EQ(disk, c.disk) << c.row;
        EXPECT_EQ(start, c.start) << c.row;
        EXPECT_EQ(accessible, c.accessible) << c.row;
        EXPECT_EQ(operable, c.operable) << c.row;
        EXPECT_EQ(Texts(boxes), c.messages) << c.row;
        if (c.row == 4) {
            EXPECT_STREQ(name, "d: Data");
            EXPECT_STREQ(fileSystem, "NTFS");
            EXPECT_EQ(fileSystemText, "NTFS");
            EXPECT_EQ(styleText, "MBR");
            EXPECT_EQ(length, 40000u);
            EXPECT_EQ(kind, 7);
            EXPECT_EQ(kindAgain, 7);
        }
    }

    // The selection readers write through the selection itself and then look it up.
    const struct {
        int row;
        uint32_t bytesPerSector;
        uint8_t isDiskRow, accessible, operable;
        size_t messages;
    } selections[] = {
        {1, 512, 1, 1, 0, 0}, {4, 512, 0, 1, 1, 0}, {4, 0, 0, 0, 0, 0}, {6, 512, 1, 1, 0, 0}, {5, 512, 0, 0, 0, 1},
    };
    for (const auto& c : selections) {
        ScopedMessageBoxes boxes;
        // Slot 0 alone is changed, so disk 2 in row 6 keeps its geometry. The array is global and
        // outlives the model, hence the 512 put back after the loop.
        g_DiskGeometry[0].bytesPerSector = c.bytesPerSector;
        int kind = 0, kindAgain = 0;
        uint8_t accessible = 7, operable = 7, isDiskRow = 7;
        std::string fileSystemText, styleText;
        EXPECT_EQ(model().GetListRowSelection(c.row, &g_nSelectedDisk, &g_u64SelectedStart, &kind, &accessible,
                                              &operable, &fileSystemText, &styleText, &isDiskRow, &kindAgain),
                  1);
        EXPECT_EQ(g_nSelectedDisk, model().SummaryTable().Rows()[size_t(c.row)].diskNumber) << c.row;
        EXPECT_EQ(isDiskRow, c.isDiskRow) << c.row;
        EXPECT_EQ(accessible, c.accessible) << c.row;
        EXPECT_EQ(operable, c.operable) << c.row;
        EXPECT_EQ(boxes.calls().size(), c.messages) << c.row;
    }
    g_DiskGeometry[0].bytesPerSector = 512;
}

TEST_F(SummaryModelTest, FindListRowAnswersOneWhenNothingMatches) {
    ASSERT_EQ(model().BuildSummaryTable(), 1);
    ScopedMessageBoxes boxes;
    // The row count limits the search: with 4, rows 0 to 3 are looked at and the partition in row
    // 4 is missed, while 100000 is held to the table's size and -3 finds nothing. Start 0 matches
    // a disk row, as for disk 2 in row 6. The fallback 1 is also the index of disk 0's row, so a
    // result of 1 does not prove a match.
    const struct {
        int rowCount, disk;
        uint64_t start;
        int expected;
    } cases[] = {
        {8, 0, 2048, 4}, {8, 2, 0, 6},   {8, 0, 63, 3},        {8, 0, 9999, 1},
        {8, 5, 0, 1},    {4, 0, 2048, 1}, {100000, 0, 2048, 4}, {-3, 0, 2048, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model().FindListRow(c.rowCount, c.disk, c.start), c.expected) << c.rowCount << " " << c.disk;
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(model().FindListRow(8, -1, 0), -1);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Invalid disk ID."});
}

TEST_F(SummaryModelTest, CopyListColumnTextsAndDiskName) {
    const struct {
        int column;
        const char* unnamed;
        const char* data;
    } columns[] = {
        {0, "(*)", "d: Data"},
        {1, "", "NTFS"},
        {2, "0", nullptr},
        {3, "0", nullptr},
        {4, "0", nullptr},
        {5, "Active", "None"},
        {6, "Unallocated", "Unallocated"},
        {7, "kept", "kept"},  // no such column: nothing written
    };
    const std::string sizes[] = {CMyPartition::FormatSize(40000.0 * 512), CMyPartition::FormatSize(1024.0 * 512),
                                 CMyPartition::FormatSize((40000.0 - 1024) * 512)};
    // The result 2 is the number of nodes, and the call puts a cursor on the first one.
    // GetPartitionColumnText reads the node under that cursor, which NextPartitionB moves on.
    ASSERT_EQ(model().FirstPartitionB(0), 2);
    for (int node = 0; node < 2; ++node) {
        for (const auto& c : columns) {
            char out[512] = "kept";
            EXPECT_EQ(model().GetPartitionColumnText(0, c.column, out), 0);
            // For the data partition a null text marks a size column: columns 2, 3 and 4 map to
            // sizes[0] to sizes[2], the total, used and free sizes.
            const char* expected = node == 0 ? c.unnamed : c.data ? c.data : sizes[c.column - 2].c_str();
            EXPECT_STREQ(out, expected) << node << " column " << c.column;
        }
        model().NextPartitionB();
    }
    data_->kind = kKindGptData;
    model().FirstPartitionB(0);
    model().NextPartitionB();
    char out[512] = "";
    model().GetPartitionColumnText(0, 6, out);
    EXPECT_STREQ(out, "GPT Basic Data Partition");

    char name[512] = "kept";
    EXPECT_EQ(model().CopyDiskName(2, name), 0);
    EXPECT_STREQ(name, "Disk 2");

    ScopedMessageBoxes boxes;
    EXPECT_EQ(model().GetPartitionColumnText(-1, 0, out), -1);
    EXPECT_EQ(model().CopyDiskName(-1, name), -1);
    EXPECT_EQ(Texts(boxes), (std::vector<std::string>{"Invalid disk ID.", "Invalid disk ID."}));
    EXPECT_STREQ(name, "Disk 2");

    // Without a model nothing is written and the disk name is empty.
    model().FreeModel();
    std::strcpy(out, "kept");
    EXPECT_EQ(model().GetPartitionColumnText(0, 0, out), 0);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(model().CopyDiskName(0, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(model().BuildSummaryTable(), 0);
}
