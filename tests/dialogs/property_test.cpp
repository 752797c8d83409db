// The "Property" dialog on scanned fixture disks: its tabs by kind, each page's texts against the
// disk model, the space page's figures and free share as tables (unknown items, capacity 0, the
// unit steps, an unformatted partition), the chart re-created with the same slices on every tab
// switch, Escape and Enter swallowed, the row double click of the disk-range dialog's map opening
// it, and screenshots of every page in skins 5 and 8.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "app/RecoveryWindowState.h"
#include "controls/Skin.h"
#include "controls/StaticEx.h"
#include "dialogs/DLGProperty.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/MapSelection.h"
#include "disk/scan_support.h"
#include "disk_range_driver.h"
#include "gui_support.h"

namespace {

using namespace testsupport;

// The unit steps are uneven: bytes become KB at 1024, but the larger units follow in steps of
// 1000. So 1,234,567 bytes is 1205.63 KB and reads 1.21 MB, not 1.18. The KB step is taken at
// exactly 1024, while 1,024,000,000,000 still reads 1000.00 GB and one byte more turns it into
// 1.00 TB. TB is the last unit, so the largest 64-bit value stays in it.
TEST(PropertyTexts, ExactAndSizeTextsByUnitStep) {
    struct Case {
        uint64_t v;
        const char* exact;
        const char* size;
    } cases[] = {
        {0, "0", "0.00 bite"},
        {512, "512", "512.00 bite"},
        {1023, "1,023", "1023.00 bite"},
        {1024, "1,024", "1.00 KB"},
        {1234567, "1,234,567", "1.21 MB"},
        {1024000000000ull, "1,024,000,000,000", "1000.00 GB"},
        {1024000000001ull, "1,024,000,000,001", "1.00 TB"},
        {1024000000000000ull, "1,024,000,000,000,000", "1000.00 TB"},
        {18446744073709551615ull, "18,446,744,073,709,551,615", "18014398.51 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PropExactText(CTabChildPage1::kUsedLabel, c.v), std::string("Used space:      ") + c.exact + "  bite");
        EXPECT_EQ(PropSizeText(c.v), c.size) << c.v;
    }
    // The run of spaces between the colon and the figure differs from label to label, so these two
    // are pinned as whole literal strings.
    EXPECT_EQ(PropExactText(CTabChildPage1::kCapacityLabel, 7), "Capacity:          7  bite");
    EXPECT_EQ(PropExactText(CTabChildPage1::kFreeLabel, 7), "Free space:       7  bite");
}

// The share is the free part times 100 over the capacity, cut down and not rounded: 750 of 1000
// gives 75, and the last case gives 99 although a single byte is used. With an unformatted
// partition one unit counts as free, so 1 of 1000 is cut to 0 while 1 of 50 gives 2.
TEST(PropertyTexts, FreeShareOfThePie) {
    struct Case {
        uint64_t capacity, used;
        bool disk;
        const char* fs;
        int p;
    } cases[] = {
        {0, 0, true, "", 30},                      // an item the model does not know
        {0, 5, false, "NTFS", 30},                 // capacity 0
        {1000, 250, false, "NTFS", 75},            //
        {1000, 250, false, "FAT16", 75},           //
        {1000, 1000, true, "", 0},                 // a full disk
        {1000, 2000, false, "FAT32", 1},           // more used than capacity: 10 of 1000
        {1000, 0, false, "FAT", 30},               // all free is 100: shown as 30
        {1000, 250, false, "", 0},                 // an unformatted partition
        {50, 0, false, "EXT4", 2},                 // unformatted and tiny: 1 of 50
        {4000000000000000000ull, 1, false, "NTFS", 99},  // no overflow on r × 100
    };
    for (const Case& c : cases)
        EXPECT_EQ(PropFreePercent(c.capacity, c.used, c.disk, c.fs), c.p) << c.capacity << " " << c.used << " " << c.fs;
}

// The first flag picks "64 bits" or "32 bits". A major version without a name, 10 here, leaves
// just that prefix with its trailing space, whereas an unlisted minor of major 5 still gives the
// plain "Windows" sentence.
TEST(PropertyTexts, SystemSummaryLine) {
    struct Case {
        bool wow64;
        int major, minor;
        const char* text;
    } cases[] = {{true, 6, 1, "64 bits Windows7 Operating System."},
                 {false, 6, 2, "32 bits Windows2008 Operating System."},
                 {true, 10, 0, "64 bits "},
                 {false, 5, 1, "32 bits Windows XP Operating System."},
                 {false, 5, 9, "32 bits Windows Operating System."},
                 {true, 7, 3, "64 bits Windows8 Operating System."}};
    for (const Case& c : cases) EXPECT_EQ(OsSummaryText(c.wow64, c.major, c.minor), c.text);
}

// The dialog gets no arguments: the item to show is chosen through the selection globals (kind,
// file system, disk, start sector), and the figures it worked out are read back from
// g_u64PropCapacity, g_u64PropUsed and g_u64PropFree. A test therefore loads a fixture, sets the
// selection and then calls Run.
class Property : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        // Created by the first test that finds them absent; TearDown leaves them in place for the
        // tests after it.
        if (!g_pszScanText) InitSharedBuffers();
    }
    void TearDown() override {
        // The scanned model is dropped before the disks it was read from; the tests that load
        // several fixtures in a loop keep the same order.
        g_MyPartition.FreeModel();
        disks_.reset();
        // Back to the disk form. The disk test sets no kind itself, so a "Primary" left by another
        // test would give it three tabs instead of two.
        g_strSelectedKind = "Basic MBR Disk";
        g_strSelectedFileSystem.clear();
        g_nCurrentDisk = 0;
        g_u64CurrentStart = 0;
    }
    // A fixture name may carry a suffix from '@' on. For "disk_gpt4k.img@4096" the file looked for
    // is disk_gpt4k.img, and "@4096" is put back behind the full path for ScopedDisks; without an
    // '@' the suffix is empty. False means the image is absent, which the callers turn into a
    // skip.
    bool Load(const std::string& fixture) {
        const std::string name = fixture.substr(0, fixture.find('@'));
        if (!FileExists(FixturePath(name))) return false;
        disks_ = std::make_unique<ScopedDisks>(FixturePath(name) + fixture.substr(name.size()));
        EXPECT_EQ(scantest::RunScan(), 1u) << "the start-up scan";
        return true;
    }
    // Runs the dialog and hands it, once shown, to `drive`; a dialog left open gets OK.
    static int Run(const std::function<void(CDLGProperty&)>& drive) {
        CDLGProperty dialog;
        // Queued before DoModal because that call blocks until the dialog ends; the timer then
        // fires inside the dialog's own event loop.
        QTimer::singleShot(0, &dialog, [&] {
            guitest::PumpUntil([&] { return dialog.isVisible(); });
            drive(dialog);
            // A failed ASSERT inside `drive` returns from that lambda alone, so this click is
            // still reached and DoModal can return.
            if (dialog.isVisible()) QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        return dialog.DoModal();
    }
    static void ClickTab(CDLGProperty& d, int index) {
        QTest::mouseClick(d.TabBar(), Qt::LeftButton, {}, d.TabBar()->tabRect(index).center());
        guitest::PumpEvents();
    }
    // Gives the slices as "name=value" in the chart's own order, for example "part1=30", so that a
    // mismatch is readable in the failure message.
    static std::vector<QString> Slices(CPieChartWnd* chart) {
        std::vector<QString> slices;
        for (const auto& [key, item] : chart->Items())
            slices.push_back(item->m_strName + "=" + QString::number(item->m_dValue));
        return slices;
    }
    std::unique_ptr<ScopedDisks> disks_;
    ScopedExitTrap exitTrap_;
};

TEST_F(Property, DiskFormShowsTheModelsFiguresAndRebuildsTheChartOnTabSwitches) {
    if (!Load("disk_mbr.img")) GTEST_SKIP() << "fixture disk_mbr is not built";
    char name[512];
    uint64_t capacity = 0, freeBytes = 0, used = 0;
    // The expected figures are asked from the model directly, before the dialog runs, and later
    // compared with what the dialog put into its globals.
    g_MyPartition.GetDiskUsage(name, &capacity, &freeBytes, &used, 0, true, 0);
    ASSERT_GT(capacity, 0u);
    const int result = Run([&](CDLGProperty& d) {
        ASSERT_EQ(d.TabBar()->count(), 2);
        EXPECT_EQ(d.TabBar()->tabText(0), "General");
        EXPECT_EQ(d.TabBar()->tabText(1), "System Info");
        EXPECT_EQ(g_u64PropCapacity, capacity);
        EXPECT_EQ(g_u64PropUsed, used);
        EXPECT_EQ(g_u64PropFree, freeBytes);
        EXPECT_TRUE(d.SpacePage()->isVisible());
        EXPECT_FALSE(d.SystemPage()->isVisible());
        CPieChartWnd* chart = d.SpacePage()->Chart();
        const int p = PropFreePercent(capacity, used, true, "");
        const std::vector<QString> first = Slices(chart);
        std::vector<QString> expected;
        // A free share of 0 has no slice of its own, so a full disk is expected to show
        // "part2=100" alone; a share of 75 gives "part1=75" and "part2=25".
        if (p > 0) expected.push_back("part1=" + QString::number(p));
        expected.push_back("part2=" + QString::number(100 - p));
        EXPECT_EQ(first, expected);
        EXPECT_EQ(chart->Style(), 2);
        EXPECT_FLOAT_EQ(chart->TiltAngle(), 45);
        EXPECT_EQ(chart->BackColor3D(), RGB(250, 250, 250));
        const int created = chart->CreationCount();
        ClickTab(d, 1);
        EXPECT_TRUE(d.SystemPage()->isVisible());
        EXPECT_FALSE(d.SpacePage()->isVisible());
        EXPECT_EQ(d.SystemPage()->Control(1274)->text(), QString::number(g_nOsMajor));
        EXPECT_EQ(d.SystemPage()->Control(1281)->text(),
                  QString::fromStdString(OsSummaryText(g_bIsWow64 != 0, g_nOsMajor, g_nOsMinor)));
        EXPECT_EQ(d.SystemPage()->Control(1267)->text(), "Windows major version :");
        ClickTab(d, 0);
        EXPECT_TRUE(d.SpacePage()->isVisible());
        // Two switches were made, to System Info and back, and both must create the chart window
        // anew. The CPieChartWnd object stays the same, which is why the pointer taken earlier is
        // still used here.
        EXPECT_GE(chart->CreationCount(), created + 2);
        EXPECT_TRUE(chart->GetSafeHwnd());
        EXPECT_EQ(Slices(chart), first);
        // Escape and Enter do not end it: sent to the focused control, and to OK reached by Tab.
        for (QWidget* stop : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(d.OkButton())}) {
            // The first pass has no target and sends the keys to whatever holds the focus after
            // the tab click; the second moves the focus to OK first, where Enter would normally
            // press the button.
            if (stop) {
                EXPECT_TRUE(guitest::TabTo(stop));
            }
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Down, Qt::Key_PageDown})
                EXPECT_TRUE(guitest::PressKey(key));
            guitest::PumpEvents();
            EXPECT_TRUE(d.isVisible());
        }
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(Property, PartitionFormAndItemsTheModelDoesNotKnow) {
    if (!Load("disk_mbr.img")) GTEST_SKIP() << "fixture disk_mbr is not built";
    const scantest::DiskInfo info = scantest::ReadInfo("disk_mbr");
    struct Case {
        const char* what;
        // The third case starts one sector after the first partition, where no node begins.
        int64_t start;
        bool known;
    } cases[] = {{"first partition", int64_t(info.parts[0].start), true},
                 {"second partition", int64_t(info.parts[1].start), true},
                 {"no partition starts there", int64_t(info.parts[0].start) + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_strSelectedKind = "Primary";
        g_nCurrentDisk = 0;
        g_u64CurrentStart = uint64_t(c.start);
        PartitionNode* node = nullptr;
        for (PartitionNode* n : scantest::Nodes(0))
            if (int64_t(n->start) == c.start) node = n;
        // Checks the premise of the case itself: a start meant to be unknown must really have no
        // node, and a known one must have been found by the scan.
        ASSERT_EQ(node != nullptr, c.known);
        g_strSelectedFileSystem = node ? node->fileSystem : "";
        Run([&](CDLGProperty& d) {
            ASSERT_EQ(d.TabBar()->count(), 3);
            EXPECT_EQ(d.TabBar()->tabText(2), "Partition Info");
            EXPECT_EQ(g_u64PropCapacity, node ? node->totalBytes : 0);
            EXPECT_EQ(g_u64PropUsed, node ? node->usedBytes : 0);
            CTabChildPage2* page = d.PartitionPage();
            EXPECT_EQ(page->Control(1044)->text(), QString::number(node ? node->start : 0));
            EXPECT_EQ(page->Control(1046)->text(), QString::number(node ? node->end : 0));
            if (node) {
                EXPECT_EQ(page->Control(1048)->text(), QString::number(node->length));
                EXPECT_EQ(page->Control(1042)->text(), QString(node->fileSystem));
            }
            EXPECT_EQ(page->Control(1041)->text(), "File System:");
            EXPECT_EQ(page->Control(1047)->text(), "Total Physical Sector:");
            ClickTab(d, 2);
            EXPECT_TRUE(page->isVisible());
            EXPECT_FALSE(d.SpacePage()->isVisible());
            const QImage shot = guitest::Grab(page);
            const CRect band = page->BandRect();
            if (node) {
                ASSERT_FALSE(band.IsRectNull());
                EXPECT_EQ(shot.pixelColor(band.CenterPoint().x, band.CenterPoint().y), QColor(255, 0, 255));
            }
            // The bar beside the band (the band of an unknown item sits at its left edge).
            const CRect bar = page->BarRect();
            // Picks a column of the bar that the band leaves free. With a bar from 10 to 210, a
            // band starting at 110 gives column 12, left of it; a band starting at 12 is too close
            // to the left edge, so column 207 near the right end is read instead.
            const int x = band.left > bar.left + 6 ? bar.left + 2 : bar.right - 3;
            EXPECT_EQ(shot.pixelColor(x, bar.bottom - 4), QColor(128, 128, 128));
            if (!node) {
                // Nothing known: zero figures and the default share.
                EXPECT_EQ(Slices(d.SpacePage()->Chart()), (std::vector<QString>{"part1=30", "part2=70"}));
            }
        });
    }
}

// Free bytes of a volume image as the file-system tools count them.
uint64_t ToolFreeBytes(const std::string& volume, bool ntfs) {
    if (ntfs) {
        const std::string info = RunCommand("ntfsinfo -m " + ShellQuote(volume) + " 2>/dev/null");
        const size_t free = info.find("Free Clusters:"), size = info.find("Cluster Size:");
        if (free == std::string::npos || size == std::string::npos) return ~0ull;
        // 14 and 13 are the lengths of the two search texts, so reading starts right behind the
        // colon; stoull skips the blanks and stops at the first non-digit. ~0 stands for a report
        // that could not be read.
        return std::stoull(info.substr(free + 14)) * std::stoull(info.substr(size + 13));
    }
    // "N files, used/total clusters"
    const std::string check = RunCommand("fsck.fat -n -v " + ShellQuote(volume) + " 2>/dev/null");
    // The last slash belongs to the summary. From "12 files, 300/1000 clusters" and a line "2048
    // bytes per cluster" come used 300 and total 1000, hence 700 × 2048 = 1,433,600 free bytes.
    const size_t slash = check.rfind('/'), bytes = check.find("bytes per cluster");
    if (slash == std::string::npos || bytes == std::string::npos) return ~0ull;
    const size_t comma = check.rfind(", ", slash), line = check.rfind('\n', bytes) + 1;
    const uint64_t used = std::stoull(check.substr(comma + 2)), total = std::stoull(check.substr(slash + 1));
    return (total - used) * std::stoull(check.substr(line));
}

TEST_F(Property, SpacePageFiguresAgreeWithTheFileSystemTools) {
    if (!Load("disk_mbr.img")) GTEST_SKIP() << "fixture disk_mbr is not built";
    const scantest::DiskInfo info = scantest::ReadInfo("disk_mbr");
    TempDir scratch;
    for (const scantest::InfoPart& part : info.parts) {
        SCOPED_TRACE(part.fs + " at " + std::to_string(part.start));
        const bool ntfs = part.fs == "ntfs";
        const std::string volume = scratch / ("part" + std::to_string(part.start));
        // Start and length are counted in 512-byte sectors, so the copy holds exactly one
        // partition and the tool finds the volume at offset 0.
        RunCommand("dd if=" + ShellQuote(FixturePath("disk_mbr.img")) + " of=" + ShellQuote(volume) +
                   " bs=512 skip=" + std::to_string(part.start) + " count=" + std::to_string(part.length) +
                   " status=none");
        const uint64_t toolFree = ToolFreeBytes(volume, ntfs);
        ASSERT_NE(toolFree, ~0ull) << "the tool's report";
        g_strSelectedKind = "Logical";
        g_nCurrentDisk = 0;
        g_u64CurrentStart = part.start;
        Run([&](CDLGProperty&) {
            EXPECT_EQ(g_u64PropCapacity, part.length * 512);
            EXPECT_EQ(g_u64PropFree, toolFree);
            EXPECT_EQ(g_u64PropUsed, g_u64PropCapacity - toolFree);
        });
    }
}

TEST_F(Property, RowDoubleClickOfTheDiskRangeMapOpensIt) {
    for (const char* fixture : {"disk_mbr.img", "disk_gpt.img", "disk_gpt4k.img@4096"}) {
        SCOPED_TRACE(fixture);
        if (!Load(fixture)) GTEST_SKIP() << fixture << " is not built";
        InstallRecoveryDialogs();
        ASSERT_NE(GetDiskMapDialogs().runProperties, nullptr);
        char name[512];
        uint64_t capacity = 0, freeBytes = 0, used = 0;
        g_MyPartition.GetDiskUsage(name, &capacity, &freeBytes, &used, 0, true, 0);
        g_strScanMode = std::string(kScanModeLost);
        CDLGRecoveryDiskRange range;
        bool opened = false;
        QTimer::singleShot(0, &range, [&] {
            guitest::PumpUntil([&] { return range.isVisible() && range.DiskMap()->HasWindow(); });
            // The double click below does not return while the property dialog is open, so the
            // part that checks and closes that dialog must be queued beforehand. It runs inside
            // the nested modal loop; its OK click lets the double click return, and then Cancel
            // ends the range dialog.
            QTimer::singleShot(0, [&] {
                guitest::PumpUntil([] { return dynamic_cast<CDLGProperty*>(QApplication::activeModalWidget()); });
                auto* property = dynamic_cast<CDLGProperty*>(QApplication::activeModalWidget());
                opened = property != nullptr;
                if (!property) return;
                // Two tabs mean the disk form: the row clicked stands for the whole disk, not a
                // partition.
                EXPECT_EQ(property->TabBar()->count(), 2);
                EXPECT_EQ(g_u64PropCapacity, capacity);
                EXPECT_EQ(g_u64PropUsed, used);
                QTest::mouseClick(property->OkButton(), Qt::LeftButton);
            });
            QTest::mouseDClick(range.DiskMap(), Qt::LeftButton, {}, QPoint(60, 50));
            QTest::mouseClick(range.CancelButton(), Qt::LeftButton);
        });
        range.DoModal();
        EXPECT_TRUE(opened);
        EXPECT_EQ(g_nCurrentDisk, 0);
        // The hooks are global, so the ones installed above are cleared before the next fixture or
        // test.
        SetDiskMapDialogs(DiskMapDialogs{});
        g_MyPartition.FreeModel();
        disks_.reset();
    }
}

TEST_F(Property, ScreenshotsOfEveryPageInSkinsFiveAndEight) {
    const int savedSkin = g_skinIndex;
    struct Case {
        const char* fixture;
        const char* name;
    } cases[] = {{"disk_mbr.img", "mbr"}, {"disk_gpt.img", "gpt"}};
    for (const Case& c : cases) {
        if (!Load(c.fixture)) GTEST_SKIP() << c.fixture << " is not built";
        const scantest::DiskInfo info = scantest::ReadInfo(std::string("disk_") + c.name);
        g_strSelectedKind = "Primary";
        g_u64CurrentStart = info.parts[0].start;
        for (PartitionNode* n : scantest::Nodes(0))
            if (n->start == info.parts[0].start) g_strSelectedFileSystem = n->fileSystem;
        // The skin is set before Run constructs the dialog, so a new dialog is built for both
        // skins. The partition form has three tabs, which makes six pictures per disk, such as
        // property_mbr_tab0_skin5.
        for (int skin : {5, 8}) {
            g_skinIndex = skin;
            Run([&](CDLGProperty& d) {
                for (int tab = 0; tab < d.TabBar()->count(); ++tab) {
                    ClickTab(d, tab);
                    const QImage shot = guitest::Grab(&d);
                    ASSERT_FALSE(shot.isNull());
                    guitest::SaveScreenshot(shot, QString("property_%1_tab%2_skin%3").arg(c.name).arg(tab).arg(skin));
                }
            });
        }
        g_MyPartition.FreeModel();
        disks_.reset();
    }
    g_skinIndex = savedSkin;
}

}  // namespace
