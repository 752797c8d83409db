// The partition-manager view on the scanned models of fixture disks (an MBR disk, a GPT disk, a
// dynamic MBR disk, a blank raw image and an MBR disk with a primary of more than 600,000 sectors),
// each selection made by the panel's row selection: the links its side bar offers, the queued
// operations it lists, its own scroll bar, and the frame opening the dialogs its links ask for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/RecoveryDialogs.h"
#include "base/DiskGeometry.h"
#include "controls/MenuXP.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/DiskSummaryTable.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "disk/RowSelection.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "panel/KorvaluneView.h"
#include "support/support.h"

namespace {

using scantest::Describe;

// A group as the side bar shows it: its caption and its items' captions.
struct GroupView {
    std::string caption;
    std::vector<std::string> items;
    // Equality covers the caption and the items in their order, so one EXPECT_EQ on two vectors of
    // groups finds missing, extra and misplaced links alike.
    bool operator==(const GroupView&) const = default;
};
// GoogleTest uses this operator to print a failed comparison; each group starts a new line, so the
// two bars can be compared by eye.
std::ostream& operator<<(std::ostream& out, const GroupView& g) {
    out << "\n  " << g.caption << ":";
    for (const std::string& item : g.items) out << " [" << item << "]";
    return out;
}

std::vector<GroupView> Groups(CWndDirectUI& sideBar) {
    std::vector<GroupView> groups;
    for (int i = 0; i < sideBar.GetGroupCount(); ++i) {
        CDirectUIGroup* group = sideBar.GetGroup(i);
        GroupView view{group->GetCaption().toStdString(), {}};
        for (int j = 0; j < group->GetItemCount(); ++j)
            view.items.push_back(group->GetItem(j)->GetCaption().toStdString());
        groups.push_back(view);
    }
    return groups;
}

// One record for each dialog the recording makers are asked for. The properties maker receives
// only a parent, so disk, offset and fileSystem keep their defaults there.
struct Opened {
    std::string dialog;
    QWidget* parent;
    int disk = 0;
    unsigned long long offset = 0;
    std::string fileSystem = {};
};
// This outlives a single test, so SetUp empties it. A test that waits for a second record must
// empty it first, because the wait ends as soon as it holds one.
std::vector<Opened> g_opened;

// Each test starts with five scanned disks, a hidden frame and a visible view for which no row has
// been clicked. host_ is handed to the view as its parent and deletes it, so TearDown has no
// delete for view_.
class KorvaluneViewTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        const std::string raw = scantest::MakeDisk(dir_, "raw.img", 40960, "");
        // The first partition ends at 2048 + 700000 = 702048, exactly where the second one starts.
        const std::string big = scantest::MakeDisk(
            dir_, "big.img", 720000, "label: dos\nstart=2048, size=700000, type=7\nstart=702048, size=8192, type=7\n");
        // The position in this colon-separated list is the disk number the tests use: 0 is the MBR
        // disk, 1 the GPT disk, 2 the dynamic disk, 3 the raw image and 4 the large MBR disk.
        disks_ = std::make_unique<testsupport::ScopedDisks>(dir_.CopyFixture("disk_mbr.img") + ":" +
                                                            dir_.CopyFixture("disk_gpt.img") + ":" +
                                                            dir_.CopyFixture("ldm_mbr.img") + ":" + raw + ":" + big);
        // A failed assertion here keeps the test body from running, but TearDown still runs and
        // has to cope with a frame that was never made.
        ASSERT_EQ(scantest::RunScan(), 1u);
        ASSERT_EQ(g_MyPartition.BuildSummaryTable(), 1);
        InstallMenuXPHook();
        InstallRecoveryDialogs();
        // Taken after InstallRecoveryDialogs, so TearDown puts back the real makers even when a
        // test has swapped in its own.
        installed_ = RecoveryDialogs();
        // The frame takes the links' commands; it stays hidden behind the test window.
        frame_ = std::make_unique<CMainFrame>();
        host_.resize(600, 700);
        view_ = new CKorvaluneView(nullptr, &host_);
        view_->setGeometry(0, 0, 600, 700);
        host_.show();
        host_.activateWindow();
        guitest::PumpUntil([&] { return host_.isActiveWindow(); }, 2000);
        guitest::PumpEvents();
        g_opened.clear();
    }
    // The drive letters, disk numbers and flags are global and the tests change them, so they
    // return to fixed values here; otherwise the last case of one test would decide the links of
    // the next. The frame goes before the hook, the reverse of the order in SetUp.
    void TearDown() override {
        SetRecoveryDialogMakers(installed_);
        frame_.reset();
        UninstallMenuXPHook();
        g_nClickedRow = -1;
        g_chSystemDrive = g_chProgramDrive = 'C';
        g_nSystemDisk = g_nProgramDisk = -1;
        g_bSystemDiskOpsAllowed = 0;
        g_bDynamicConversionQueued = 0;
        g_bGptSupported = 1;
        ScanTest::TearDown();
    }
    const std::vector<DiskListRow>& Rows() { return g_MyPartition.SummaryTable().Rows(); }
    int FindRow(int disk, const std::function<bool(const DiskListRow&)>& pick) {
        return scantest::FindSummaryRow(disk, pick);
    }
    int DiskRow(int disk) {
        return FindRow(disk, [](const DiskListRow& r) { return r.styleText.find("Disk") != std::string::npos; });
    }
    // Rows whose style text contains "Disk" are skipped, so a disk's own row cannot be taken for a
    // partition with the same start sector.
    int RowAt(int disk, uint64_t start) {
        return FindRow(disk, [&](const DiskListRow& r) {
            return r.startSector == start && r.styleText.find("Disk") == std::string::npos;
        });
    }
    // A click on the panel's list row, then the view's next ticks.
    void Select(int row) {
        g_nClickedRow = row;
        g_MyPartition.SelectListRow(row, false);
        Refill();
    }
    // Raises the flag and waits until the view has lowered it again, which is taken as the sign
    // that the side bar is refilled. A timeout leaves only this helper: the failure is recorded,
    // but the calling test goes on.
    void Refill() {
        g_bPanelSelectionChanged = 1;
        ASSERT_TRUE(guitest::PumpUntil([] { return g_bPanelSelectionChanged == 0; }));
        guitest::PumpEvents();
    }
    // The cast keeps a negative char out of toupper, where it would be undefined behaviour. An
    // empty name gives '\0', which the isalpha check on the system letter rejects.
    char LetterOf(int row) { return char(std::toupper(static_cast<unsigned char>(Rows()[size_t(row)].name[0]))); }

    std::unique_ptr<testsupport::ScopedDisks> disks_;
    RecoveryDialogMakers installed_;
    std::unique_ptr<CMainFrame> frame_;
    QWidget host_;
    CKorvaluneView* view_ = nullptr;
};

const std::vector<std::string> kWizards = {"Disk Copy Wizard", "Partition Copy Wizard", "Partition Recovery Wizard"};

// Each case sets the globals, selects a row and compares the complete bar, so a link offered
// wrongly fails just as a missing one does. The row numbers are looked up once and serve all the
// cases.
TEST_F(KorvaluneViewTest, LinksFollowTheSelection) {
    const int ntfs = RowAt(0, 2048), fat32 = RowAt(0, 51200), logical = RowAt(0, 135168), gpt = RowAt(1, 2048);
    const int bigPrimary = RowAt(4, 2048);
    const int dynamicVolume =
        FindRow(2, [](const DiskListRow& r) { return r.kind == kKindPrimary || r.kind == kKindLogical; });
    // A row that was not found must stop the test here: the loop below reads a negative row as
    // "nothing selected" and would take the wrong branch instead of reporting the missing row.
    for (int row : {ntfs, fat32, logical, gpt, bigPrimary, dynamicVolume, DiskRow(0), DiskRow(1), DiskRow(2), DiskRow(3)})
        ASSERT_GE(row, 0) << Describe(0) << Describe(1) << Describe(2) << Describe(3) << Describe(4);
    const char systemLetter = LetterOf(ntfs), programLetter = LetterOf(fat32);
    ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(systemLetter)));

    const std::vector<std::string> allPartitionLinks = {
        "Move/Resize Partition", "Delete Partition", "Copy Partition", "Explore Partition", "Format Partition",
        "Change Label", "Add/Change Letter", "Hide Partition", "Check File System", "Surface Test", "Wipe Partition",
        "Properties"};
    struct Case {
        const char* what;
        int row;  // -1: nothing selected yet
        uint8_t gptSupported, systemOpsAllowed;
        bool systemDrives;  // the MBR disk holds the system drive (its NTFS) and the program's (its FAT32)
        // Only the flag is set and nothing enters the queue, so the two cases using it expect two
        // empty groups and no third one. PendingOperationsListTheQueue covers a conversion that is
        // really queued.
        bool dynamicQueued;
        std::vector<GroupView> groups;
    } cases[] = {
        {"nothing selected", -1, 1, 0, false, false,
         {{"Wizard", kWizards}, {"Partition Operations", {"Surface Test", "Properties"}}}},
        {"the MBR disk", DiskRow(0), 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Disk Operations",
           {"Clone Disk", "Delete All Partitions", "Make A Raw Disk", "Rebuild MBR", "Convert MBR\\GPT", "Wipe Disk",
            "Surface Test", "Partition Recovery", "Properties"}}}},
        {"the MBR disk holding the system", DiskRow(0), 1, 0, true, false,
         {{"Wizard", kWizards},
          {"Disk Operations", {"Clone Disk", "Rebuild MBR", "Surface Test", "Partition Recovery", "Properties"}}}},
        {"the MBR disk holding the system, allowed", DiskRow(0), 1, 1, true, false,
         {{"Wizard", kWizards},
          {"Disk Operations",
           {"Clone Disk", "Delete All Partitions", "Make A Raw Disk", "Rebuild MBR", "Convert MBR\\GPT", "Wipe Disk",
            "Surface Test", "Partition Recovery", "Properties"}}}},
        {"the GPT disk", DiskRow(1), 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Disk Operations",
           {"Clone Disk", "Delete All Partitions", "Make A Raw Disk", "Rebuild MBR", "Convert MBR\\GPT", "Wipe Disk",
            "Surface Test", "Partition Recovery", "Properties"}}}},
        {"the GPT disk without GPT support", DiskRow(1), 0, 0, false, false,
         {{"Wizard", kWizards}, {"Disk Operations", {"Surface Test", "Properties"}}}},
        {"the dynamic disk", DiskRow(2), 1, 0, false, false,
         {{"Wizard", {}}, {"Disk Operations", {"Convert Dynamic Disk To Basic Disk"}}}},
        {"the raw disk", DiskRow(3), 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Disk Operations",
           {"Clone Disk", "Initialize Disk", "Wipe Disk", "Surface Test", "Partition Recovery", "Properties"}}}},
        {"an NTFS primary", ntfs, 1, 0, false, false, {{"Wizard", kWizards}, {"Partition Operations", allPartitionLinks}}},
        {"the system drive", ntfs, 1, 0, true, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Copy Partition", "Explore Partition", "Change Label", "Check File System", "Surface Test", "Properties"}}}},
        {"the system drive, allowed", ntfs, 1, 1, true, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Move/Resize Partition", "Copy Partition", "Explore Partition", "Change Label", "Add/Change Letter",
            "Hide Partition", "Check File System", "Surface Test", "Wipe Partition", "Properties"}}}},
        // The model's own flags offer deleting and formatting it; the drive rule takes them back.
        {"the program drive", fat32, 1, 0, true, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Copy Partition", "Explore Partition", "Change Label", "Check File System", "Surface Test",
            "Properties"}}}},
        {"a logical on a table with an empty entry", logical, 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Move/Resize Partition", "Delete Partition", "Copy Partition", "Explore Partition", "Format Partition",
            "Change Label", "Add/Change Letter", "Convert To Primary", "Hide Partition", "Check File System",
            "Surface Test", "Wipe Partition", "Properties"}}}},
        {"a GPT partition", gpt, 1, 0, false, false, {{"Wizard", kWizards}, {"Partition Operations", allPartitionLinks}}},
        {"a GPT partition without GPT support", gpt, 0, 0, false, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Explore Partition", "Change Label", "Add/Change Letter", "Check File System", "Surface Test",
            "Properties"}}}},
        {"a primary of 700,000 sectors", bigPrimary, 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Delete Partition", "Copy Partition", "Format Partition", "Add/Change Letter", "Convert To Logical",
            "Surface Test", "Wipe Partition", "Properties"}}}},
        // No minimum size is known for a dynamic volume: nothing that resizes, explores or relabels it.
        {"a dynamic volume", dynamicVolume, 1, 0, false, false,
         {{"Wizard", kWizards},
          {"Partition Operations",
           {"Delete Partition", "Copy Partition", "Format Partition", "Add/Change Letter", "Hide Partition",
            "Check File System", "Convert FAT To NTFS", "Surface Test", "Wipe Partition", "Properties"}}}},
        {"the MBR disk with a conversion queued", DiskRow(0), 1, 0, false, true,
         {{"Wizard", {}}, {"Disk Operations", {}}}},
        {"a partition with a conversion queued", ntfs, 1, 0, false, true,
         {{"Wizard", {}}, {"Partition Operations", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_bGptSupported = c.gptSupported;
        g_bSystemDiskOpsAllowed = c.systemOpsAllowed;
        // The system letter is stored in lower case and the program letter in upper case, so the
        // drive cases also show that the rule accepts either. 0 matches no drive.
        g_chSystemDrive = c.systemDrives ? char(std::tolower(static_cast<unsigned char>(systemLetter))) : 0;
        g_chProgramDrive = c.systemDrives ? programLetter : 0;
        g_nSystemDisk = g_nProgramDisk = c.systemDrives ? 0 : -1;
        g_bDynamicConversionQueued = c.dynamicQueued ? 1 : 0;
        // The view starts on the disk panel of disk 0, as CreationReadsDiskZerosGeometry checks,
        // so "nothing selected" has to be made by hand: the current style, names, disk and
        // permission flags are all emptied before the refill. The bar then falls back to the
        // partition group with just Surface Test and Properties.
        if (c.row < 0) {
            g_strCurrentStyleText.clear();
            g_strCurrentFileSystem.clear();
            g_pszSelName[0] = g_pszSelFileSystem[0] = '\0';
            g_nCurrentDisk = -1;
            g_bCurrentDiskAccessible = g_bCurrentNewPartition = 0;
            g_bCanMoveResize = g_bCanCreatePartition = g_bCanDeletePartition = g_bCanExplorePartition = 0;
            g_bCanFormatPartition = g_bCanChangeLetter = g_bCanSetActive = g_bCanSetInactive = 0;
            Refill();
        } else {
            Select(c.row);
        }
        EXPECT_EQ(Groups(view_->SideBar()), c.groups) << g_strCurrentStyleText << " " << g_pszSelName;
    }
}

// The pending group lists at most 100 of the queued operations, in queue order; a queued
// conversion of a dynamic disk empties the other two groups but leaves the queue listed.
TEST_F(KorvaluneViewTest, PendingOperationsListTheQueue) {
    const int ntfs = RowAt(0, 2048);
    ASSERT_GE(ntfs, 0);
    Select(ntfs);
    EXPECT_EQ(view_->SideBar().GetGroupCount(), 2);
    const std::string name = Rows()[size_t(ntfs)].name;
    // 101 is one more than the group's limit. The labels L0 to L100 differ, so the descriptions
    // can show which operation was left out.
    for (int i = 0; i < 101; ++i) {
        const std::string label = "L" + std::to_string(i);
        uint8_t queued = 0;
        // 2048 and 49152 are the start and length of the NTFS partition in sectors; they add up to
        // 51200, where the FAT32 partition of the previous test starts.
        ASSERT_EQ(g_MyPartition.AddChangeLabelOperation(0, name.c_str(), 2048, 49152, label.c_str(), "NTFS", 1, 0,
                                                        &queued),
                  1);
    }
    std::vector<std::string> texts;
    g_MyPartition.GetSnapshotDescriptions(texts);
    ASSERT_EQ(texts.size(), 101u);
    Refill();
    std::vector<GroupView> groups = Groups(view_->SideBar());
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].caption, "Pending Operations");
    EXPECT_EQ(groups[2].items, std::vector<std::string>(texts.begin(), texts.begin() + 100));
    EXPECT_NE(groups[2].items.back(), texts.back());

    // Discarding the queue drops the group at the next selection.
    g_MyPartition.DiscardAllOperations();
    Select(ntfs);
    EXPECT_EQ(view_->SideBar().GetGroupCount(), 2);

    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(2, 30, g_DiskStyle[2], "", &queued), 1);
    EXPECT_EQ(g_bDynamicConversionQueued, 1);
    // Emptied first, so the expected size of 1 does not depend on whether the call replaces the
    // old texts or appends to them.
    texts.clear();
    g_MyPartition.GetSnapshotDescriptions(texts);
    ASSERT_EQ(texts.size(), 1u);
    // Both rows are on disk 0 while the conversion is queued for disk 2, so the links go on other
    // disks too. The emptied groups keep their places, which leaves the pending group at index 2.
    for (int row : {DiskRow(0), ntfs}) {
        Select(row);
        groups = Groups(view_->SideBar());
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_TRUE(groups[0].items.empty());
        EXPECT_TRUE(groups[1].items.empty());
        EXPECT_EQ(groups[2], (GroupView{"Pending Operations", texts}));
    }
}

TEST_F(KorvaluneViewTest, OwnScrollBarBelow90PixelsAndSideBarAtTheRightEdge) {
    for (int h : {89, 90, 400}) {
        SCOPED_TRACE(h);
        view_->resize(600, h);
        guitest::PumpEvents();
        // 90 is the first height without the view's own scroll bar, so 89 and 90 test both sides
        // of the limit.
        const bool scroll = h < 90;
        EXPECT_EQ(view_->ScrollBar().isVisible(), scroll);
        const QRect bar = view_->SideBar().geometry();
        const int client = scroll ? view_->ScrollBar().geometry().left() : 600;
        EXPECT_EQ(bar.width(), kSideBarWidth);
        // QRect::right() is the last column inside the rectangle, so the edge is one further:
        // without a scroll bar, 599 + 1 = 600.
        EXPECT_EQ(bar.right() + 1, client);
        EXPECT_EQ(bar.top(), 0);
        EXPECT_EQ(bar.height(), h);
    }
}

// Links post their commands to the frame, which opens the dialogs through its dialog seam.
TEST_F(KorvaluneViewTest, PropertiesAndExploreLinksOpenTheFramesDialogs) {
    RecoveryDialogMakers recording = installed_;
    recording.runProperties = [](QWidget* parent) {
        g_opened.push_back({"properties", parent});
        return IDOK;
    };
    recording.runExplorer = [](QWidget* parent, int disk, unsigned long long offset, const QString& fileSystem,
                               const QString&) {
        g_opened.push_back({"explorer", parent, disk, offset, fileSystem.toStdString()});
        return IDOK;
    };
    SetRecoveryDialogMakers(recording);
    // Finds the link by its caption in the operations group, hovers over it and then clicks. An
    // ASSERT in here leaves only the lambda, so the code after each call checks the number of
    // records itself.
    auto clickLink = [&](const char* caption, const char* screenshot) {
        guitest::SaveScreenshot(guitest::Grab(view_), screenshot);
        CWndDirectUI& bar = view_->SideBar();
        CDirectUIItem* link = nullptr;
        CDirectUIGroup* operations = bar.GetGroup(1);
        for (int i = 0; operations && i < operations->GetItemCount(); ++i)
            if (operations->GetItem(i)->GetCaption() == caption) link = operations->GetItem(i);
        ASSERT_NE(link, nullptr) << caption;
        const CRect hit = link->GetHitRect();
        // The hit rectangle is in content coordinates; taking off the scroll offset gives the
        // point within the widget.
        const QPoint at((hit.left + hit.right) / 2, (hit.top + hit.bottom) / 2 - bar.GetScrollOffset());
        QTest::mouseMove(&bar, at);
        guitest::PumpEvents();
        // Checking the hover before the click tells a point that missed the link from a command
        // that never reached the frame.
        ASSERT_EQ(bar.GetHotItem(), link) << hit.left << "," << hit.top << "," << hit.right << "," << hit.bottom << " at "
                                           << at.x() << "," << at.y() << " bar " << bar.width() << "x" << bar.height()
                                           << " tracking " << bar.hasMouseTracking() << " visible " << bar.isVisible();
        guitest::SaveScreenshot(guitest::Grab(view_), QString(screenshot) + "_hot");
        QTest::mouseClick(&bar, Qt::LeftButton, {}, at);
        // The command is posted, not sent, so the dialog opens only while events are being pumped.
        ASSERT_TRUE(guitest::PumpUntil([] { return !g_opened.empty(); }));
    };
    Select(DiskRow(0));
    clickLink("Properties", "korvalune_view_disk");
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].dialog, "properties");
    EXPECT_EQ(g_opened[0].parent, nullptr);

    g_opened.clear();
    const int ntfs = RowAt(0, 2048);
    Select(ntfs);
    clickLink("Explore Partition", "korvalune_view_partition");
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].dialog, "explorer");
    EXPECT_EQ(g_opened[0].parent, frame_.get());
    EXPECT_EQ(g_opened[0].disk, 0);
    // The explorer receives a byte offset: sector 2048 times 512 bytes is 1,048,576.
    EXPECT_EQ(g_opened[0].offset, 2048ull * 512);
    EXPECT_EQ(g_opened[0].fileSystem, "NTFS");
}

// Made with the model as it is, the view shows disk 0's geometry and, at its first tick, the disk panel.
TEST_F(KorvaluneViewTest, CreationReadsDiskZerosGeometry) {
    const auto& geometry = view_->DiskGeometry();
    EXPECT_EQ(geometry[1], "BytesPerSector    :    512");
    // rfind with position 0 is a starts-with test; the number after the label is left unchecked.
    EXPECT_EQ(geometry[4].rfind("Total Sectors     :    ", 0), 0u) << geometry[4];
    EXPECT_EQ(view_->SideBar().GetDrawStyle(), 3);
    EXPECT_EQ(view_->SideBar().GetGroup(1)->GetCaption(), "Disk Operations");
}

}  // namespace
