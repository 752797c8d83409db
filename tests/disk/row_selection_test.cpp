// The panel's row selection over the summary rows of scanned disks (an MBR disk holding the system
// drive, a GPT disk holding the system folder, a dynamic disk, a raw disk and a disk with an active
// unformatted partition and free gaps on both sides of the 15,000-sector threshold): the copied and looked-up values and the eight task
// flags, the previous selection, and the rows it refuses.
#include <cctype>
#include <functional>
#include <string>

#include "disk/DiskSummaryTable.h"
#include "disk/MapSelection.h"
#include "disk/RowSelection.h"
#include "scan_support.h"
#include "support/support.h"

namespace scantest {
namespace {

class RowSelectionTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        const std::string gaps = MakeDisk(dir_, "gaps.img", 48431,
                                          "label: dos\nstart=2048, size=8192, type=7, bootable\nstart=25240, size=8192, type=7\n");
        const std::string raw = MakeDisk(dir_, "raw.img", 40960, "");
        disks_ = std::make_unique<testsupport::ScopedDisks>(
            dir_.CopyFixture("disk_mbr.img") + ":" + dir_.CopyFixture("disk_gpt.img") + ":" +
            dir_.CopyFixture("ldm_mbr.img") + ":" + raw + ":" + gaps);
        ASSERT_EQ(RunScan(), 1u);
        ASSERT_EQ(g_MyPartition.BuildSummaryTable(), 1);
        // The system drive is the MBR disk's first volume; the system folder lies on the GPT disk.
        g_chSystemDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(Nodes(0)[0]->name[0])));
        ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(g_chSystemDrive))) << Describe(0);
        g_nSystemDirDisk = 1;
    }
    void TearDown() override {
        g_nSystemDirDisk = -1;
        g_chSystemDrive = 0;
        g_nClickedRow = -1;
        ScanTest::TearDown();
    }
    const std::vector<DiskListRow>& Rows() { return g_MyPartition.SummaryTable().Rows(); }
    // The first row of a disk that the predicate picks; -1 when none does.
    int FindRow(int disk, const std::function<bool(const DiskListRow&)>& pick) { return FindSummaryRow(disk, pick); }
    int RowAt(int disk, uint64_t start, int kind) {
        return FindRow(disk, [&](const DiskListRow& r) { return r.startSector == start && r.kind == kind; });
    }
    // Selects a row as the panel does: the click stores the row, then the row is selected.
    void Click(int row) {
        g_nClickedRow = row;
        g_MyPartition.SelectListRow(row, false);
    }
    std::unique_ptr<testsupport::ScopedDisks> disks_;
};

TEST_F(RowSelectionTest, FlagsFollowTheSelectedRow) {
    struct Case {
        const char* what;
        int row;
        // Move/Resize, Create, Delete, Explore, Format, Letter, Set Active, Set Inactive
        const char* flags;
        int fsCode;  // 0: not looked up (no disk)
    } cases[] = {
        {"a separator row", 0, "00000000", 0},
        {"the MBR disk's row", FindRow(0, [](const DiskListRow& r) { return r.styleText == "Basic MBR Disk"; }),
         "00000000", 4},
        {"the system drive", RowAt(0, 2048, kKindPrimary), "10010110", 2},
        {"a FAT32 primary", RowAt(0, 51200, kKindPrimary), "10111110", 1},
        {"an NTFS logical", RowAt(0, 135168, kKindLogical), "10111100", 2},
        {"a FAT16 logical", RowAt(0, 253952, kKindLogical), "10111100", 3},
        {"a GPT partition", RowAt(1, 51200, kKindGptData), "10111100", 1},
        {"a dynamic volume",
         FindRow(2, [](const DiskListRow& r) { return r.kind == kKindPrimary || r.kind == kKindLogical; }),
         "00101100", 3},
        {"the raw disk's row", FindRow(3, [](const DiskListRow& r) { return r.styleText == "RAW Disk"; }),
         "00000000", 4},
        {"a free region of 15,000 sectors", RowAt(4, 10240, kKindMbrFree), "01000000", 4},
        {"a free region of 14,999 sectors", RowAt(4, 33432, kKindMbrFree), "00000000", 4},
        {"an active unformatted primary", RowAt(4, 2048, kKindPrimary), "00101101", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.row, 0) << Describe(0) << Describe(1) << Describe(2) << Describe(3) << Describe(4);
        const DiskListRow& r = Rows()[size_t(c.row)];
        Click(c.row);
        const std::string flags = {char('0' + g_bCanMoveResize),       char('0' + g_bCanCreatePartition),
                                   char('0' + g_bCanDeletePartition),  char('0' + g_bCanExplorePartition),
                                   char('0' + g_bCanFormatPartition),  char('0' + g_bCanChangeLetter),
                                   char('0' + g_bCanSetActive),        char('0' + g_bCanSetInactive)};
        EXPECT_EQ(flags, c.flags) << r.name << " [" << r.fileSystem << "] " << r.kind;
        // The row's own values.
        EXPECT_EQ(g_nCurrentRow, c.row);
        EXPECT_EQ(g_nCurrentDisk, r.diskNumber);
        EXPECT_EQ(g_u64CurrentStart, r.startSector);
        EXPECT_STREQ(g_pszSelName, r.name.c_str());
        std::string upper = r.fileSystem;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(g_strCurrentFileSystem, upper);
        EXPECT_EQ(g_u64CurrentLength, r.lengthSectors);
        EXPECT_EQ(g_u64CurrentTableSector, r.tableSector);
        EXPECT_EQ(g_nCurrentKind, r.kind);
        EXPECT_EQ(g_strCurrentKindText, r.kindText);
        EXPECT_EQ(g_strCurrentStyleText, r.styleText);
        EXPECT_EQ(g_strCurrentTotalText, r.totalText);
        EXPECT_EQ(g_bCurrentListed, r.listed);
        EXPECT_EQ(g_bCurrentActive, r.activeText == "Active" ? 1 : 0);
        if (c.fsCode) { EXPECT_EQ(g_nCurrentFsCode, c.fsCode); }
        if (r.diskNumber < 0) {
            EXPECT_EQ(g_bCurrentDiskAccessible, 0);
            EXPECT_EQ(g_bCurrentNewPartition, 0);
            continue;
        }
        // What was looked up for the disk and the partition.
        const int disk = r.diskNumber;
        EXPECT_EQ(g_u64CurrentDiskSectors, g_MyPartition.HeadSnapshot()->disks[disk].totalSectors);
        EXPECT_EQ(g_u64CurrentDiskSectors2, g_u64CurrentDiskSectors);
        EXPECT_EQ(g_nCurrentDiskStyle, g_MyPartition.GetDiskStyle(disk));
        EXPECT_EQ(g_bCurrentDiskAccessible, g_MyPartition.HeadSnapshot()->disks[disk].accessible);
        const PartitionNode* node = g_MyPartition.FindOperationNode(g_MyPartition.NewestSnapshot(), disk, r.startSector);
        if (node) {
            EXPECT_EQ(g_u64CurrentEnd, node->end);
            EXPECT_EQ(g_u64NextRegionEnd, node->next ? node->next->end : 0u);
            EXPECT_EQ(g_u64ExtentStart, node->start);
            EXPECT_EQ(g_u64ExtentEnd, node->end);
            EXPECT_EQ(g_u64ExtentLength, node->length);
            EXPECT_EQ(g_u64ExtentDiskSectors, g_u64CurrentDiskSectors);
            EXPECT_STREQ(g_pszSelFileSystem, node->fileSystem);
            EXPECT_EQ(g_u64CurrentMinSize, node->minSize);
            EXPECT_EQ(g_bCurrentNewPartition, node->isNewPartition);
        }
    }
}

TEST_F(RowSelectionTest, DiskFactsTheFlagsDependOn) {
    const int primary = RowAt(0, 2048, kKindPrimary), fat32 = RowAt(0, 51200, kKindPrimary);
    ASSERT_GE(primary, 0);
    ASSERT_GE(fat32, 0);
    // The system folder's own disk offers neither Set Active nor Set Inactive.
    g_nSystemDirDisk = 0;
    Click(fat32);
    EXPECT_EQ(g_bCanSetActive + g_bCanSetInactive, 0);
    // Without a system folder disk neither is offered anywhere.
    g_nSystemDirDisk = -1;
    Click(fat32);
    EXPECT_EQ(g_bCanSetActive + g_bCanSetInactive, 0);
    // The system letter counts in either case; Add/Change Letter stays.
    g_chSystemDrive = char(std::tolower(static_cast<unsigned char>(g_chSystemDrive)));
    Click(primary);
    EXPECT_EQ(g_bCanFormatPartition + g_bCanDeletePartition, 0);
    EXPECT_EQ(g_bCanChangeLetter, 1);
    // The layout entries of each disk: the MBR table and one group of four per logical partition;
    // one per GPT partition; none on a raw disk.
    const struct {
        int row;
        int count;
    } layouts[] = {{primary, 16}, {RowAt(1, 2048, kKindGptData), 2},
                   {FindRow(3, [](const DiskListRow& r) { return r.styleText == "RAW Disk"; }), 0}};
    for (const auto& l : layouts) {
        ASSERT_GE(l.row, 0);
        g_nCurrentLayoutCount = -5;
        Click(l.row);
        EXPECT_EQ(g_nCurrentLayoutCount, l.count) << Rows()[size_t(l.row)].name;
    }
    // A separator row leaves the layout count as it was.
    g_nCurrentLayoutCount = -5;
    Click(0);
    EXPECT_EQ(g_nCurrentLayoutCount, -5);
    // A disk whose sectors have no size is neither accessible nor new.
    const uint32_t saved = g_DiskGeometry[0].bytesPerSector;
    g_DiskGeometry[0].bytesPerSector = 0;
    Click(fat32);
    g_DiskGeometry[0].bytesPerSector = saved;
    EXPECT_EQ(g_bCurrentDiskAccessible + g_bCurrentNewPartition, 0);
}

TEST_F(RowSelectionTest, PreviousSelectionAndRefusedRows) {
    const int first = RowAt(0, 2048, kKindPrimary), second = RowAt(1, 51200, kKindGptData);
    const int third = RowAt(0, 51200, kKindPrimary);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    Click(first);
    Click(second);
    EXPECT_EQ(g_nPreviousDisk, 0);
    EXPECT_EQ(g_u64PreviousStart, 2048u);
    g_MyPartition.SelectListRow(third, true);
    EXPECT_EQ(g_nPreviousDisk, 0);
    EXPECT_EQ(g_u64PreviousStart, 2048u);
    EXPECT_EQ(g_nCurrentDisk, 0);
    EXPECT_EQ(g_u64CurrentStart, 51200u);

    // The listed flag comes from the clicked row: a click elsewhere offers no exploring.
    g_nClickedRow = 0;
    g_MyPartition.SelectListRow(third, false);
    EXPECT_EQ(g_bCurrentListed, 0);
    EXPECT_EQ(g_bCanExplorePartition, 0);

    // Rows outside the table change nothing.
    const size_t boxes = boxes_.calls().size();
    for (int row : {-1, int(Rows().size()), 8191}) {
        EXPECT_EQ(g_MyPartition.SelectListRow(row, false), 0);
        EXPECT_EQ(g_nCurrentRow, third);
        EXPECT_EQ(g_nPreviousDisk, 0);
    }
    EXPECT_EQ(boxes_.calls().size(), boxes);
}

// Every selection, a separator row's included, tells the partition-manager panel to refill; a row
// outside the table selects nothing and tells it nothing.
TEST_F(RowSelectionTest, RaisesThePanelsSelectionFlag) {
    for (int row : {0, RowAt(0, 2048, kKindPrimary), RowAt(1, 51200, kKindGptData)}) {
        ASSERT_GE(row, 0);
        g_bPanelSelectionChanged = 0;
        Click(row);
        EXPECT_EQ(g_bPanelSelectionChanged, 1) << row;
    }
    g_bPanelSelectionChanged = 0;
    for (int row : {-1, int(Rows().size())}) EXPECT_EQ(g_MyPartition.SelectListRow(row, false), 0);
    EXPECT_EQ(g_bPanelSelectionChanged, 0);
}

}  // namespace
}  // namespace scantest
