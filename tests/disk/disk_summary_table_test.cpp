// The disk summary table on models of scanned disks: three header rows per disk, a row per
// partition of the newest snapshot in list order, and the row texts; a missing partition list
// stops the build after that disk's header rows.
#include <gtest/gtest.h>

#include "disk/DiskSummaryTable.h"
#include "scan_support.h"

namespace scantest {
namespace {

using testsupport::ScopedDisks;

class SummaryTableTest : public ScanTest {};

TEST_F(SummaryTableTest, RowsFollowTheModelOfTwoDisks) {
    const std::string first = MakeDisk(dir_, "two.img", 40960,
                                       "label: dos\nstart=2048, size=8192, type=7, bootable\nstart=10240, size=8192, type=b\n");
    const std::string second = MakeDisk(dir_, "empty.img", 20480, "label: dos\n");
    ScopedDisks disks(first + ":" + second);
    ASSERT_EQ(RunScan(), 1u);
    DiskSummaryTable table;
    ASSERT_EQ(table.Build(g_MyPartition), 1);
    const auto& rows = table.Rows();
    EXPECT_EQ(int(rows.size()), CountSummaryRows(g_MyPartition));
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
    PartitionNode* saved = newest->disks[0].listHead;
    newest->disks[0].listHead = nullptr;
    DiskSummaryTable table;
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
