// The "Disk Range" dialog on scanned fixture disks, driven as a user would: blocks, the row header
// and the radios clicked, sectors typed, Scan pressed. Rules as tables (clamping, the deep scans'
// swapping, the message for an empty range, a typed start past the disk or a Full Scan's end below
// its start, the whole disk, the partition name found at or a track beside the start), Cancel and
// the close box, the search filter it opens on (the defaults unless given) and hands back, the disk
// list, and screenshots of the MBR, GPT and 4,096-byte-sector disks in skins 5 and 8.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "disk/MapSelection.h"
#include "disk/scan_support.h"
#include "disk_range_driver.h"
#include "recovery/SearchFilter.h"

namespace {

using namespace testsupport;
using Dialog = CDLGRecoveryDiskRange;

// The scan mode, the disk model and the published range are globals that outlive a test, so the
// fixture sets them up and puts them back around each one. Tests call Load for the disks, then Run
// for each showing of the dialog, then compare the globals that Scan wrote.
class DiskRange : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        // The shared buffers are made once per process: the first test that finds none makes them,
        // and later tests keep using them.
        if (!g_pszScanText) InitSharedBuffers();
    }
    void TearDown() override {
        // The model goes before the disks it was read from. The lines after it put the mode, the
        // chosen disk and start and the pending map click back to neutral values, so no test
        // inherits the choices of the one before.
        g_MyPartition.FreeModel();
        disks_.reset();
        g_strScanMode = std::string(kScanModeQuick);
        g_nCurrentDisk = 0;
        g_u64CurrentStart = 0;
        g_bMapClicked = 0;
    }
    // The disk model of the images ("path" or "path@options", ':'-separated) as the start-up scan
    // reads them; false (and the test skipped) when a fixture is missing.
    bool Load(const std::vector<std::string>& fixtures) {
        std::string list;
        for (const std::string& fixture : fixtures) {
            // The part before '@' is the file to look for and the rest is carried over as options:
            // "disk_gpt4k.img@4096" looks for disk_gpt4k.img and appends "@4096" to its full path.
            // Without an '@' the whole text is the name and nothing is appended. A missing file
            // returns before the disks or the model are touched.
            const std::string name = fixture.substr(0, fixture.find('@'));
            if (!FileExists(FixturePath(name))) return false;
            list += (list.empty() ? "" : ":") + FixturePath(name) + fixture.substr(name.size());
        }
        // The new ScopedDisks is built before the assignment destroys the one held so far. A test
        // that loads more than once therefore resets disks_ first, as the screenshot test does at
        // the end of each round.
        disks_ = std::make_unique<ScopedDisks>(list);
        // An ASSERT cannot stand in a function that returns a value, so a failed start-up scan is
        // recorded as a failure while Load still returns true.
        EXPECT_EQ(scantest::RunScan(), 1u) << "the start-up scan";
        return true;
    }
    // Runs the dialog in a scan mode and hands it, once shown, to `drive`; a dialog that `drive`
    // leaves open is cancelled. DoModal's result.
    int Run(const char* mode, const std::function<void(Dialog&)>& drive, unsigned char searchFilter = 1) {
        // The mode reaches the dialog through this global alone, so it is set before the dialog is
        // built.
        g_strScanMode = std::string(mode);
        Dialog dialog;
        dialog.ShowSearchFilter(searchFilter);
        // DoModal blocks until the dialog ends, so the driving is queued beforehand and runs from
        // the dialog's own event loop. The timer can fire before the window is up, hence the wait
        // for it to be visible.
        QTimer::singleShot(0, &dialog, [&] {
            guitest::PumpUntil([&] { return dialog.isVisible(); });
            drive(dialog);
            // Without this click a dialog that refused Scan would keep DoModal from returning. It
            // is also why the refused cases expect IDCANCEL: the message leaves the dialog open
            // and this line ends it.
            if (dialog.isVisible()) QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        });
        return dialog.DoModal();
    }
    // The disk model's name of the partition starting at `start` on disk 0.
    static std::string NodeName(uint64_t start) {
        for (PartitionNode* node : scantest::Nodes(0))
            if (node->start == start) return node->name;
        // The fallback differs from the empty name expected where no partition matches, so a
        // failed lookup cannot pass for a nameless range.
        return "?";
    }
    static std::pair<std::string, std::string> Edits(Dialog& dialog) {
        return {dialog.StartEdit()->GetWindowText().toStdString(), dialog.EndEdit()->GetWindowText().toStdString()};
    }
    // After the click this waits, for a bounded time, until g_bMapClicked reads 0, so that callers
    // do not read the edits while the click is still pending. A timeout raises no failure here; it
    // would show in the caller's own checks.
    static void ClickRowHeader(Dialog& dialog) {
        QTest::mouseClick(dialog.DiskMap(), Qt::LeftButton, {}, QPoint(60, 50));
        guitest::PumpUntil([] { return g_bMapClicked == 0; }, 1000);
    }
    // Held by pointer so that a test can let the disks go and load others before it ends.
    std::unique_ptr<ScopedDisks> disks_;
    ScopedExitTrap exitTrap_;
};

// Each row opens a new dialog, acts on it and presses Scan, then checks the result, the texts left
// in the edits, the message count and the published globals. A range includes both its ends, so
// its length is last - first + 1.
TEST_F(DiskRange, ScanPublishesTheRangeByTheRules) {
    if (!Load({"disk_mbr.img"})) GTEST_SKIP() << "fixture disk_mbr is not built";
    const scantest::DiskInfo info = scantest::ReadInfo("disk_mbr");
    const scantest::InfoPart p1 = info.parts[0], p2 = info.parts[1], p3 = info.parts[2];
    // Signed, because the rows do arithmetic around it and compare it with signed starts. Sectors
    // run from 0 to total - 1, so a typed start equal to total is already past the disk.
    const int64_t total = int64_t(g_MyPartition.GetDiskTotalSectors(0));
    auto n = [](uint64_t v) { return std::to_string(v); };
    using diskrange::ClickBlock;
    using diskrange::TypeRange;
    struct Case {
        const char* what;
        const char* mode;
        std::function<void(Dialog&)> act;
        int result;
        int64_t start;
        uint64_t sectors;
        std::optional<std::string> name;  // nullopt: not checked
        std::pair<std::string, std::string> edits;  // after Scan
        bool message = false;                       // "Please select the range ..." shown
    };
    // A typed start past the last sector names no range of the disk: asked again, the typed values kept.
    auto startPastTheDisk = [&](const char* what, const char* mode, int64_t first) {
        // The inner lambda copies `first`, since the row keeps it long after this helper has
        // returned. Start 0 and length total are what opening the dialog wrote, and "seed" is the
        // name set before the run: a refused Scan replaces none of them.
        return Case{what, mode, [first](Dialog& d) { TypeRange(d, QString::number(first), "100"); }, IDCANCEL, 0,
                    uint64_t(total), "seed", {n(uint64_t(first)), "100"}, true};
    };
    auto endBelowTheStart = [&](const char* what, const QString& first, const QString& last) {
        return Case{what, kScanModeLost, [first, last](Dialog& d) { TypeRange(d, first, last); }, IDCANCEL, 0,
                    uint64_t(total), "seed", {first.toStdString(), last.toStdString()}, true};
    };
    // Worked lengths: 60000 and 52000 swap to 52000..60000, which is 60000 - 52000 + 1 = 8001
    // sectors; total - 1 and 100 swap to 100..total - 1, which is total - 100. Typing -5 and
    // 999999999999 clamps to 0 and total - 1, the whole disk. A start 63 sectors to either side of
    // a partition still takes its name, and 64 does not.
    const Case cases[] = {
        {"full scan, the first NTFS block", kScanModeLost, [&](Dialog& d) { EXPECT_TRUE(ClickBlock(d, p1.start)); }, IDOK,
         int64_t(p1.start), p1.length, NodeName(p1.start), {n(p1.start), n(p1.start + p1.length - 1)}},
        {"full scan, a logical NTFS block", kScanModeLost, [&](Dialog& d) { EXPECT_TRUE(ClickBlock(d, p3.start)); }, IDOK,
         int64_t(p3.start), p3.length, NodeName(p3.start), {n(p3.start), n(p3.start + p3.length - 1)}},
        {"full scan, Scan at once", kScanModeLost, [](Dialog&) {}, IDCANCEL, 0, uint64_t(total), "seed", {"0", "0"},
         true},
        {"full scan, the row header changes nothing", kScanModeLost, [&](Dialog& d) { ClickRowHeader(d); }, IDCANCEL,
         0, uint64_t(total), "seed", {"0", "0"}, true},
        // A Full Scan reads the boot sector at the start: an end below it is asked again, the deep
        // scans take the pair in either order.
        endBelowTheStart("full scan, an end typed below the start", "60000", "52000"),
        endBelowTheStart("full scan, a start typed and the end left at 0", "2048", "0"),
        endBelowTheStart("full scan, a start on the last sector", QString::number(total - 1), "100"),
        {"deep scan, a typed range is swapped", kScanModeDeepDisk, [&](Dialog& d) { TypeRange(d, "60000", "52000"); },
         IDOK, 52000, 8001, "", {"52000", "60000"}},
        {"full scan, a typed range is clamped to the disk", kScanModeLost,
         [&](Dialog& d) { TypeRange(d, "-5", "999999999999"); }, IDOK, 0, uint64_t(total), std::nullopt,
         {"0", n(uint64_t(total - 1))}},
        {"deep scan, a start on the last sector is swapped", kScanModeDeepDisk,
         [&](Dialog& d) { TypeRange(d, QString::number(total - 1), "100"); }, IDOK, 100, uint64_t(total - 100),
         std::nullopt, {"100", n(uint64_t(total - 1))}},
        startPastTheDisk("full scan, a start far past the disk", kScanModeLost, total + 90400),
        startPastTheDisk("full scan, a start one past the last sector", kScanModeLost, total),
        startPastTheDisk("deep scan, a start far past the disk", kScanModeDeepDisk, total + 90400),
        startPastTheDisk("deep scan, a start one past the last sector", kScanModeDeepDisk, total),
        {"full scan, a start one track after a partition names it", kScanModeLost,
         [&](Dialog& d) { TypeRange(d, QString::number(p2.start + 63), "200000"); }, IDOK, int64_t(p2.start + 63),
         200000 - (p2.start + 63) + 1, NodeName(p2.start), {n(p2.start + 63), "200000"}},
        {"full scan, a start one track before a partition names it", kScanModeLost,
         [&](Dialog& d) { TypeRange(d, QString::number(p2.start - 63), "200000"); }, IDOK, int64_t(p2.start - 63),
         200000 - (p2.start - 63) + 1, NodeName(p2.start), {n(p2.start - 63), "200000"}},
        {"full scan, a start 64 sectors off names nothing", kScanModeLost,
         [&](Dialog& d) { TypeRange(d, QString::number(p2.start + 64), "200000"); }, IDOK, int64_t(p2.start + 64),
         200000 - (p2.start + 64) + 1, "", {n(p2.start + 64), "200000"}},
        {"deep scan, Full Disk", kScanModeDeepDisk,
         [&](Dialog& d) {
             // The radio fills the end edit with total, one past the last sector. Scan clamps it
             // to total - 1, so the published length is total and not total + 1. The name stays
             // "seed" even though Scan succeeds: this way of choosing publishes none.
             diskrange::ClickRadio(d.FullDiskRadio());
             EXPECT_EQ(Edits(d), std::make_pair(std::string("0"), n(uint64_t(total))));
         },
         IDOK, 0, uint64_t(total), "seed", {"0", n(uint64_t(total - 1))}},
        {"deep scan, the row header takes the whole disk", kScanModeDeepDisk,
         [&](Dialog& d) {
             // In a deep scan the row header fills the edits just as the Full Disk radio does,
             // while the Full Scan row above expects the same click to leave them at 0.
             ClickRowHeader(d);
             EXPECT_EQ(Edits(d), std::make_pair(std::string("0"), n(uint64_t(total))));
         },
         IDOK, 0, uint64_t(total), std::nullopt, {"0", n(uint64_t(total - 1))}},
        {"deep scan, a FAT32 block", kScanModeDeepDisk, [&](Dialog& d) { EXPECT_TRUE(ClickBlock(d, p2.start)); }, IDOK,
         int64_t(p2.start), p2.length, NodeName(p2.start), {n(p2.start), n(p2.start + p2.length - 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMessageBoxes boxes;
        // Marker values that no row's scan would produce: finding -7 or "seed" afterwards shows
        // that Scan left the global alone.
        g_nRangeDisk = -7;
        g_strRangePartitionName = "seed";
        std::pair<std::string, std::string> edits;
        const int result = Run(c.mode, [&](Dialog& d) {
            c.act(d);
            diskrange::PressScan(d);
            // Read while the dialog still exists, as it is local to Run. After an accepted Scan
            // these are the clamped and swapped values, after a refused one the texts as typed.
            edits = Edits(d);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(edits, c.edits);
        EXPECT_EQ(boxes.calls().size(), c.message ? 1u : 0u);
        // An EXPECT does not stop the test, so the list is checked again before its first entry is
        // read.
        if (c.message && !boxes.calls().empty()) {
            EXPECT_EQ(boxes.calls()[0].text, "Please select the range you want to search.");
            EXPECT_EQ(boxes.calls()[0].caption, "INFO");
        }
        // Without IDOK the start and total are still those written on opening.
        EXPECT_EQ(g_i64ScanStartLba, c.start);
        EXPECT_EQ(g_u64ScanTotal.load(), c.sectors);
        // The disk number is written on success only; a refused Scan must leave the marker.
        EXPECT_EQ(g_nRangeDisk, c.result == IDOK ? 0 : -7);
        if (c.name) { EXPECT_EQ(g_strRangePartitionName, *c.name); }
    }
}

// All four rows end in IDCANCEL. The last two differ only in the way out: after Full Disk, Cancel
// leaves g_bRangeSpecified at 0, while the close box leaves it at 1.
TEST_F(DiskRange, RadiosByModeAndWhatCancelAndTheCloseBoxLeave) {
    if (!Load({"disk_mbr.img"})) GTEST_SKIP() << "fixture disk_mbr is not built";
    struct Case {
        const char* what;
        const char* mode;
        bool fullDisk;  // click "Full Disk" first
        // kCancel needs no step of its own in the driver below, because Run cancels a dialog that
        // is left open.
        enum { kCancel, kCloseBox, kEscapeThenCancel } end;
        int rangeSpecified;
    } cases[] = {
        {"full scan, Cancel", kScanModeLost, false, Case::kCancel, 1},
        {"full scan, Escape does nothing", kScanModeLost, false, Case::kEscapeThenCancel, 1},
        {"deep scan, Full Disk then Cancel", kScanModeDeepDisk, true, Case::kCancel, 0},
        {"deep scan, Full Disk then the close box", kScanModeDeepDisk, true, Case::kCloseBox, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool fullDiskEnabled = false, specifiedChecked = false, openAfterEscape = false;
        const int result = Run(c.mode, [&](Dialog& d) {
            fullDiskEnabled = d.FullDiskRadio()->isEnabled();
            // Taken before any click, so it shows the radio the dialog opens with, which is the
            // specified range in both modes.
            specifiedChecked = d.SpecifiedRangeRadio()->isChecked() && !d.FullDiskRadio()->isChecked();
            if (c.fullDisk) diskrange::ClickRadio(d.FullDiskRadio());
            if (c.fullDisk) { EXPECT_FALSE(d.SpecifiedRangeRadio()->isChecked()); }
            if (c.fullDisk) { EXPECT_FALSE(d.StartEdit()->isEnabled()) << "the whole disk takes no typing"; }
            if (c.end == Case::kEscapeThenCancel) {
                // The keys go to the edit first and then to the dialog itself, since either could
                // be the one to react. Events are pumped before visibility is read, so that a
                // queued close would have taken effect by then.
                for (Qt::Key key : {Qt::Key_Escape, Qt::Key_PageDown, Qt::Key_Up}) QTest::keyClick(d.StartEdit(), key);
                QTest::keyClick(&d, Qt::Key_Escape);
                guitest::PumpEvents();
                openAfterEscape = d.isVisible();
            }
            if (c.end == Case::kCloseBox) d.close();
        });
        EXPECT_EQ(result, IDCANCEL);
        // One side is made a std::string so that the texts are compared and not two pointers.
        EXPECT_EQ(fullDiskEnabled, c.mode != std::string(kScanModeLost));
        EXPECT_TRUE(specifiedChecked);
        EXPECT_EQ(g_bRangeSpecified, c.rangeSpecified);
        if (c.end == Case::kEscapeThenCancel) { EXPECT_TRUE(openAfterEscape); }
    }
}

// The dialog opens on the default search filter, unless the opener gives one; its "Search Filter"
// button runs the filter dialog on that filter, and Scan hands back what the filter dialog left. The
// filter in use is not the dialog's to change: the scan command makes the handed-back one used.
TEST_F(DiskRange, OpensOnTheDefaultOrGivenSearchFilterAndItsButtonChangesIt) {
    if (!Load({"disk_mbr.img"})) GTEST_SKIP() << "fixture disk_mbr is not built";
    static int filterRuns = 0;
    static SearchFilter filterOpenedOn;
    // The makers are shared by the whole process; this copy is put back at the end of the test.
    RecoveryDialogMakers makers = RecoveryDialogs();
    RecoveryDialogMakers withFilter = makers;
    // The user sets a size range and ends with OK.
    withFilter.runSearchFilter = [](QWidget*, SearchFilter* filter) {
        ++filterRuns;
        filterOpenedOn = *filter;
        filter->sizeOn = 1;
        filter->minSize = 1024;
        filter->maxSize = 2048;
        return int(IDOK);
    };
    SetRecoveryDialogMakers(withFilter);
    // Three filters that differ from one another are in play: the default, this one and the one in
    // use. A dialog that took the wrong one would fail a comparison.
    SearchFilter given;
    given.listedTypes = 0;
    given.timeOn = 1;
    given.timeKind = 1;
    given.from = {2024, 12, 30};
    std::strcpy(given.extensions[0], "torre");
    given.extensions[19][0] = 0;
    SearchFilter inUse;
    inUse.sizeOn = 1;
    inUse.maxSize = 77;
    struct Case {
        unsigned char shown;
        bool given;
    };
    // The cases cover button shown or hidden with filter given or not. They do not go through Run,
    // because the filter has to be read from the dialog after DoModal returns and Run's dialog is
    // gone by then.
    for (const Case c : {Case{1, false}, Case{0, false}, Case{1, true}, Case{0, true}}) {
        SCOPED_TRACE("shown " + std::to_string(c.shown) + (c.given ? ", given" : ""));
        UseSearchFilter(inUse);
        filterRuns = 0;
        // Gives the engine a device path, so that the empty path expected below can only come from
        // the dialog having cleared it.
        g_RecoveryEngine.SetSource("\\\\.\\PHYSICALDRIVE0", "old scan", 0, 1);
        g_strScanMode = std::string(kScanModeLost);
        Dialog dialog;
        dialog.ShowSearchFilter(c.shown);
        if (c.given) dialog.SetSearchFilter(given);
        bool visible = false;
        QTimer::singleShot(0, &dialog, [&] {
            guitest::PumpUntil([&] { return dialog.isVisible(); });
            // Kept while the dialog is up, since the button is no longer visible once the dialog
            // has closed.
            visible = dialog.SearchFilterButton()->isVisible();
            if (visible) QTest::mouseClick(dialog.SearchFilterButton(), Qt::LeftButton);
            QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        });
        dialog.DoModal();
        const SearchFilter opened = c.given ? given : SearchFilter();
        // Only the size fields change in the filter dialog, so the time range and the "torre"
        // extension of a given filter must come through unaltered. With the button hidden the
        // filter comes back as it was opened.
        SearchFilter expected = opened;
        if (c.shown) {
            expected.sizeOn = 1;
            expected.minSize = 1024;
            expected.maxSize = 2048;
        }
        EXPECT_EQ(visible, c.shown == 1);
        EXPECT_EQ(filterRuns, c.shown == 1 ? 1 : 0);
        // Checked only when the button was shown, as otherwise filterOpenedOn still holds the copy
        // from an earlier case.
        if (c.shown) { EXPECT_TRUE(filterOpenedOn == opened) << "the filter dialog opened on another filter"; }
        EXPECT_TRUE(dialog.GetSearchFilter() == expected);
        EXPECT_TRUE(SearchFilterInUse() == inUse) << "the dialog changed the filter in use";
        // Starts as "x" so that a call which wrote nothing would not pass for an empty path.
        char device[260] = "x";
        g_RecoveryEngine.GetDevicePath(device);
        EXPECT_STREQ(device, "") << "the first showing hands the old results to release";
    }
    ResetSearchFilter();
    ResetSearchExtensions();
    SetRecoveryDialogMakers(makers);
}

// No disk in slot 0: the message, a dialog left half set up whose Scan ends with an empty range.
TEST_F(DiskRange, WithoutDiskZeroItSaysSoAndScanGivesAnEmptyRange) {
    // An initialised model with no scan behind it has no disk in slot 0, which is why this test
    // needs no fixture.
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    ScopedMessageBoxes boxes;
    // Nonzero beforehand, so the zeros expected below prove that both were written.
    g_i64ScanStartLba = 5;
    g_u64ScanTotal = 5;
    // The single message comes from opening the dialog. Scan adds none and ends with IDOK, unlike
    // the "Scan at once" row, where 0 and 0 on a disk that is present are refused.
    const int result = Run(kScanModeLost, [](Dialog& d) { diskrange::PressScan(d); });
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Get disk total sector error.");
    EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(g_i64ScanStartLba, 0);
    EXPECT_EQ(g_u64ScanTotal.load(), 0u);
}

// Load attaches the images in the order given, so disk_gpt is disk 1. Choosing it must move the
// map, the published disk number and the range together.
TEST_F(DiskRange, AnotherDiskFromTheListIsShownAndScanned) {
    if (!Load({"disk_mbr.img", "disk_gpt.img"})) GTEST_SKIP() << "fixtures disk_mbr/disk_gpt are not built";
    const scantest::InfoPart gptFat = scantest::ReadInfo("disk_gpt").parts[1];
    struct Case {
        const char* what;
        const char* mode;
        bool pickBlock;
        bool fullDiskAfterChange;
        int64_t start;
        uint64_t sectors;
    } cases[] = {
        {"deep scan: the new disk whole", kScanModeDeepDisk, false, true, 0, g_MyPartition.GetDiskTotalSectors(1)},
        {"full scan: a block of the new disk", kScanModeLost, true, false, int64_t(gptFat.start), gptFat.length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool fullDisk = false;
        int blockDisk = -1;
        const int result = Run(c.mode, [&](Dialog& d) {
            // A failed ASSERT in here leaves only this lambda: Run then cancels the dialog, and
            // the checks below report the untouched fullDisk and blockDisk as well.
            ASSERT_TRUE(diskrange::ChooseDisk(d, 1));
            // Changing the disk selects the new disk whole in a deep scan, so Scan can be pressed
            // at once. In a Full Scan nothing is selected and a block has to be picked first.
            fullDisk = d.FullDiskRadio()->isChecked();
            blockDisk = d.DiskMap()->GetDiskIndex();
            if (c.pickBlock)
                diskrange::PickBlockAndScan(d, int64_t(gptFat.start));
            else
                diskrange::PressScan(d);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(fullDisk, c.fullDiskAfterChange);
        EXPECT_EQ(blockDisk, 1);
        EXPECT_EQ(g_nRangeDisk, 1);
        EXPECT_EQ(g_i64ScanStartLba, c.start);
        EXPECT_EQ(g_u64ScanTotal.load(), c.sectors);
    }
}

TEST_F(DiskRange, ScreenshotsOfTheFixtureDisksInSkinsFiveAndEight) {
    const int savedSkin = g_skinIndex;
    struct Case {
        const char* fixture;
        const char* name;
    } cases[] = {{"disk_mbr.img", "mbr"}, {"disk_gpt.img", "gpt"}, {"disk_gpt4k.img@4096", "gpt4k"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The "@4096" option gives that disk 4,096-byte sectors, so the start and length compared
        // below count sectors of that size and not of 512 bytes.
        if (!Load({c.fixture})) GTEST_SKIP() << c.fixture << " is not built";
        const std::string base(c.name);
        const scantest::InfoPart first = scantest::ReadInfo(base == "mbr" ? "disk_mbr" : base == "gpt" ? "disk_gpt"
                                                                                                       : "disk_gpt4k")
                                             .parts[0];
        for (int skin : {5, 8}) {
            g_skinIndex = skin;
            QImage shot;
            const int result = Run(kScanModeLost, [&](Dialog& d) {
                EXPECT_TRUE(diskrange::ClickBlock(d, int64_t(first.start)));
                // Grabbed after the block is selected and before Scan, which closes the dialog.
                shot = guitest::Grab(&d);
                diskrange::PressScan(d);
            });
            ASSERT_FALSE(shot.isNull());
            guitest::SaveScreenshot(shot, QString("disk_range_%1_skin%2").arg(c.name).arg(skin));
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(g_i64ScanStartLba, int64_t(first.start));
            EXPECT_EQ(g_u64ScanTotal.load(), first.length) << "sectors of the disk's own size";
            // A pixel on the right edge, 25 rows down, tells the skins apart: pure white in skin
            // 5, another colour in skin 8.
            const QRgb strip = shot.pixel(shot.width() - 1, 25);
            if (skin == 5)
                EXPECT_EQ(strip, qRgb(255, 255, 255));
            else
                EXPECT_NE(strip, qRgb(255, 255, 255)) << "skin 8 draws its bitmap over the band";
        }
        // Clears the model and the disks before the next Load, which would otherwise build the new
        // set while the old one still exists.
        g_MyPartition.FreeModel();
        disks_.reset();
    }
    g_skinIndex = savedSkin;
}

}  // namespace
