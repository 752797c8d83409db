// The "Data Backup" chooser with the partition-copy and disk-copy wizards on scanned disks (fixture
// images and small images partitioned here), driven as a user would: radios, list rows clicked
// with either button, Next, Back, Finish. The partition list against the summary table, the
// refusal rules of both wizards as tables, the queued operations, the backup command's discard
// with every image left byte-identical, and screenshots of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewDaraRecoveryTopButton.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "caption_title_ink.h"
#include "controls/ListRowTables.h"
#include "controls/Skin.h"
#include "controls/StaticEx.h"
#include "dialogs/DLGCopy.h"
#include "dialogs/DLGCopyDisk.h"
#include "dialogs/DLGCopyWizard.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/DiskScan.h"
#include "disk/MapSelection.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "modal_steps.h"
#include "platform/qt/QtMessageBox.h"

namespace {

using namespace testsupport;

using guitest::ModalSteps;

// Clicks a list row on its first cell with the given button.
void ClickRow(CListCtrl* list, int row, Qt::MouseButton button = Qt::LeftButton) {
    guitest::ClickListRow(list, row, button);
}

// The summary row of a disk that the predicate picks; -1 when none.
int FindRow(int disk, const std::function<bool(const DiskListRow&)>& pick) {
    // Reads the summary table as it was last built, so a test has to load its disks before it
    // looks up rows. The first row that fits wins.
    const auto& rows = g_MyPartition.SummaryTable().Rows();
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].diskNumber == disk && pick(rows[r])) return int(r);
    // Callers check for a negative row before they click or index with it, except where the disk
    // layout guarantees a match.
    return -1;
}
int FreeRow(int disk, uint64_t length) {
    // The length has to match exactly, which lets a test tell regions of n and n - 1 sectors apart
    // on the same disk.
    return FindRow(disk, [&](const DiskListRow& r) {
        return (r.kind == kKindMbrFree || r.kind == kKindGptFree) && r.lengthSectors == length;
    });
}
int StartRow(int disk, uint64_t start) {
    // A start sector alone is not enough, since rows that are not partitions or regions could
    // carry the same number; an empty style text or a kind of 0 rules them out.
    return FindRow(disk, [&](const DiskListRow& r) { return !r.styleText.empty() && r.startSector == start && r.kind != 0; });
}

std::string Hint(CDLGCopy& wizard) { return wizard.HintLine()->GetWindowText().toStdString(); }
std::string Status(CDLGCopyDisk& wizard) { return wizard.StatusLine()->GetWindowText().toStdString(); }
// Expected texts are taken from the same table as the program's by slot number, so the tests
// compare which message is shown, not its wording.
std::string Text(int slot) { return UiTextOrEmpty(slot); }

// What every Finish says, a copy queued or not: the recovery window drops the copy unmade.
constexpr const char* kNothingCopied =
    "Nothing was copied and nothing was written to the disk, so the target is as it was.";

// The boxes shown so far are exactly that note, once, as an information box.
void ExpectOneNothingCopiedNote(const std::vector<MessageBoxCall>& calls) {
    // This fatal check leaves just the helper, not the test that called it; it protects the index
    // below when no box was shown.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, kNothingCopied);
    EXPECT_EQ(calls[0].caption, "INFO");
    EXPECT_EQ(calls[0].type, UINT(MB_OK | MB_ICONINFORMATION));
}

void Shot(QWidget* widget, const QString& name) {
    // Handles waiting events first, so that repaints caused by the last click are in the picture.
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(widget), name);
}

// Base of the wizard tests. A test makes or names its disks, calls Load to scan them, drives a
// wizard with RunWizard, and then looks at the queued operations, the recorded message boxes and
// the image digests. The scan results live in globals shared by the process, so TearDown puts them
// back.
class CopyWizards : public ::testing::Test {
protected:
    void SetUp() override {
        // The text table has to be filled before a test calls Text or a wizard reads its captions.
        InitUiTextTable(0);
        // The shared buffers are set up once for the process; later tests find the pointer already
        // set.
        if (!g_pszScanText) InitSharedBuffers();
    }
    void TearDown() override {
        // The model built by the scan is released before the disks it describes are taken away.
        // Tests that load more than one set of disks keep the same order.
        g_MyPartition.FreeModel();
        disks_.reset();
        g_nCurrentDisk = 0;
        // These globals decide which targets the wizards refuse, so a value left by one test would
        // change the next one's answers.
        g_bCopyDiskRunning = 0;
        g_bGptSupported = 1;
        g_nSystemDirDisk = -1;
        g_nSystemDisk = g_nProgramDisk = -1;
    }
    // Scans the images ("path" or "path@options"); fixture names are looked up, other entries are
    // paths. False (and the test skipped) when a fixture is missing.
    bool Load(const std::vector<std::string>& entries) {
        // Builds one colon-separated list for ScopedDisks. The position of an entry is its disk
        // number: the first entry becomes disk 0.
        std::string list;
        for (const std::string& entry : entries) {
            // The part before '@' is the file and the rest are options: "disk_gpt4k.img@4096" is
            // looked up as disk_gpt4k.img and gets "@4096" added again after its full path.
            const std::string name = entry.substr(0, entry.find('@'));
            std::string path = name;
            if (name.find('/') == std::string::npos) {
                path = FixturePath(name);
                // Returning here leaves the entries before this one in paths_ without digests, so
                // the caller has to skip the test and not go on.
                if (!FileExists(path)) return false;
            }
            paths_.push_back(path);
            list += (list.empty() ? "" : ":") + path + entry.substr(name.size());
        }
        disks_ = std::make_unique<ScopedDisks>(list);
        EXPECT_EQ(scantest::RunScan(), 1u) << "the start-up scan";
        // The layer's system folder lies on none of these disks.
        g_nSystemDirDisk = g_nSystemDisk = g_nProgramDisk = -1;
        // The wizards fill their lists from this table, so it is built after the scan and after
        // the system disk numbers are reset.
        g_MyPartition.BuildSummaryTable();
        // The digests are taken after the scan, so ExpectImagesUnchanged covers what happens from
        // here on. The loop adds one for each path held, and a test that loads a second set has to
        // clear both vectors first or the pairs no longer line up.
        for (const std::string& path : paths_) hashes_.push_back(guitest::ContentDigest(path));
        return true;
    }
    void ExpectImagesUnchanged() {
        for (size_t i = 0; i < paths_.size(); ++i) EXPECT_EQ(guitest::ContentDigest(paths_[i]), hashes_[i]) << paths_[i];
    }
    // A sparse image of 512-byte sectors partitioned by an sfdisk script (none: all zeros).
    std::string MakeDisk(const std::string& name, uint64_t sectors, const std::string& script) {
        return scantest::MakeDisk(dir_, name, sectors, script);
    }
    // Runs a wizard modally with `drive` once it shows; a wizard left open is cancelled.
    template <class Dialog>
    int RunWizard(Dialog& wizard, const std::function<void(Dialog&)>& drive) {
        // DoModal does not return until the wizard closes, so the driver is queued beforehand and
        // runs inside the wizard's own event loop.
        QTimer::singleShot(0, &wizard, [&] {
            guitest::PumpUntil([&] { return wizard.isVisible(); });
            guitest::PumpEvents();
            drive(wizard);
            // A fatal assertion in the driver just returns from it. Without this the modal loop
            // would go on waiting and the test would hang.
            if (wizard.isVisible()) wizard.reject();
        });
        return wizard.DoModal();
    }

    // Declared first and so destroyed last: the folder with the images outlives the disks opened
    // from it.
    TempDir dir_;
    std::unique_ptr<ScopedDisks> disks_;
    // Entry i of one belongs to entry i of the other.
    std::vector<std::string> paths_, hashes_;
    // Collects the message boxes of a run in order, with text, caption and type, for the tests to
    // compare.
    ScopedMessageBoxes boxes_;
    ScopedExitTrap exitTrap_;
};

// ---- The partition-copy list -------------------------------------------------------------------

TEST_F(CopyWizards, PartitionListFollowsTheSummaryTable) {
    // The read-only disk is a copy under another name, because the same set also loads the
    // original as a writable disk.
    const std::string ro = dir_.CopyFixture("disk_gpt.img", "readonly_gpt.img");
    // The first set mixes 512 and 4,096-byte sectors; the second has three disks, the last of them
    // read-only.
    const std::vector<std::vector<std::string>> sets = {
        {"disk_mbr.img", "disk_gpt4k.img@4096"},
        {"disk_mbr.img", "disk_gpt.img", ro + "@ro"},
    };
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        paths_.clear();
        hashes_.clear();
        if (!Load(sets[s])) GTEST_SKIP() << "fixtures are not built";
        CDLGCopy wizard;
        RunWizard<CDLGCopy>(wizard, [&](CDLGCopy& w) {
            CQuickList* list = w.List();
            const auto& summary = g_MyPartition.SummaryTable().Rows();
            ASSERT_EQ(list->GetItemCount(), int(summary.size()));
            ASSERT_EQ(w.Rows().size(), summary.size());
            // A disk takes a blank row, its own row and a line row, plus one row for each node of
            // the model, so a disk with 4 nodes adds 7.
            int expected = 0;
            for (int slot = 0; slot < int(sets[s].size()); ++slot)
                expected += 3 + int(scantest::Nodes(slot).size());
            EXPECT_EQ(list->GetItemCount(), expected);
            for (int slot = 0; slot < int(sets[s].size()); ++slot) {
                // The blank row is just above the disk's row and the line row just below it, which
                // puts the first node two rows below the disk's row.
                const int diskRow = g_nCopyListDiskRow[slot];
                EXPECT_EQ(g_nCopyListSpacerRow[slot], diskRow - 1);
                EXPECT_EQ(g_nCopyListLineRow[slot], diskRow + 1);
                EXPECT_EQ(list->GetCellInfo(diskRow, 0)->m_strText.toStdString(), "Disk " + std::to_string(slot));
                EXPECT_EQ(list->GetCellInfo(diskRow, 3)->m_bBold, 1);
                EXPECT_EQ(summary[size_t(diskRow)].diskNumber, slot);
                EXPECT_TRUE(list->GetCellInfo(diskRow - 1, 0)->m_strText.isEmpty());
            }
            // Partition rows: the model's node texts, row for row with the summary table.
            for (size_t r = 0; r < summary.size(); ++r) {
                // Separator and disk rows have no node behind them, so their cells are left out of
                // this comparison.
                if (summary[r].IsSeparator() || summary[r].kind == 0) continue;
                EXPECT_EQ(list->GetCellInfo(int(r), 0)->m_strText.toStdString(), summary[r].name) << r;
                EXPECT_EQ(list->GetCellInfo(int(r), 1)->m_strText.toStdString(), summary[r].fileSystem) << r;
                EXPECT_EQ(list->GetCellInfo(int(r), 5)->m_strText.toStdString(), summary[r].activeText) << r;
                EXPECT_EQ(list->GetCellInfo(int(r), 0)->m_bBold, 0) << r;
            }
            // The 4,096-byte disk's first partition: 8,192 sectors of 4,096 bytes.
            if (s == 0) {
                // The start is counted in the disk's own sectors: 256 * 4096 is 1 MiB, the same
                // place as sector 2048 on a 512-byte disk.
                const int row = StartRow(1, 256);
                ASSERT_GE(row, 0);
                EXPECT_EQ(list->GetCellInfo(row, 6)->m_strText.toStdString(), "GPT Basic Data Partition");
                EXPECT_EQ(summary[size_t(row)].lengthSectors, 8192u);
            }
            // The read-only disk shows its one node.
            if (s == 1) {
                const int row = g_nCopyListDiskRow[2] + 2;
                EXPECT_EQ(list->GetCellInfo(row, 0)->m_strText.toStdString(), "Disk is write protect");
            }
            Shot(&w, QString("copy_partition_list_%1_disks").arg(sets[s].size()));
        });
        // The next pass scans other disks into the same globals, so the model goes first and then
        // the disks.
        g_MyPartition.FreeModel();
        disks_.reset();
    }
}

// A partition list longer than any fixed table: every row is kept and answered.
TEST_F(CopyWizards, PartitionListHoldsManyRows) {
    // Partition i starts at 2048 + 64 * i, so the last of the 120 runs from 9664 to 9727 and fits
    // on the 12000 sector disk.
    std::string script = "label: gpt\nunit: sectors\n";
    for (int i = 0; i < 120; ++i) script += "start=" + std::to_string(2048 + i * 64) + ", size=64\n";
    std::vector<std::string> disks;
    for (int d = 0; d < 10; ++d) disks.push_back(MakeDisk("many" + std::to_string(d) + ".img", 12000, script));
    ASSERT_TRUE(Load(disks));
    CDLGCopy wizard;
    RunWizard<CDLGCopy>(wizard, [&](CDLGCopy& w) {
        const int count = w.List()->GetItemCount();
        // Ten disks with at least 120 partition rows and 3 rows of their own give 1230 or more.
        EXPECT_GT(count, 1024);
        EXPECT_EQ(size_t(count), w.Rows().size());
        EXPECT_EQ(w.List()->GetCellInfo(count - 1, 1)->m_strText.toStdString(),
                  g_MyPartition.SummaryTable().Rows().back().fileSystem);
        // Clicking the last row reads it, well past the old table's end.
        ClickRow(w.List(), count - 1);
        EXPECT_FALSE(Hint(w).empty());
        // The last row belongs to the tenth disk, number 9. A row index cut short or wrapped would
        // report another disk or start sector.
        EXPECT_EQ(w.SourceDisk(), 9);
        EXPECT_EQ(w.SourceStart(), g_MyPartition.SummaryTable().Rows().back().startSector);
    });
}

// ---- The partition-copy rules ------------------------------------------------------------------

TEST_F(CopyWizards, PartitionSourceRules) {
    if (!Load({"disk_mbr.img", "disk_gpt.img"})) GTEST_SKIP() << "fixtures are not built";
    CDLGCopy wizard;
    RunWizard<CDLGCopy>(wizard, [&](CDLGCopy& w) {
        // The order of the cases matters: the blank row expects the answer left by the partition
        // clicked just before it.
        struct Case {
            const char* what;
            int row;
            uint8_t gptSupported;
            std::string hint;
            bool next;
        } cases[] = {
            {"a disk's own row", g_nCopyListDiskRow[0], 1, Text(236), false},
            {"a primary NTFS partition", StartRow(0, 2048), 1, Text(100), true},
            // The list takes no click on a blank row: the last answer stays.
            {"the blank row before a disk", g_nCopyListSpacerRow[1], 1, Text(100), true},
            {"a logical FAT16 partition", StartRow(0, 253952), 1, Text(100), true},
            {"free space", FindRow(1, [](const DiskListRow& r) { return r.kind == kKindGptFree; }), 1, Text(103), false},
            {"a GPT partition", StartRow(1, 2048), 1, Text(100), true},
            {"a GPT partition without GPT support", StartRow(1, 2048), 0, Text(99), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_GE(c.row, 0);
            // Set before the click, because the click works out the hint and the state of Next.
            // The last two cases click the same row and differ only in this flag.
            g_bGptSupported = c.gptSupported;
            ClickRow(w.List(), c.row);
            EXPECT_EQ(Hint(w), c.hint);
            EXPECT_EQ(w.NextButton()->isEnabled(), c.next);
        }
        // The text after << is evaluated only if the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(boxes_.calls().empty()) << boxes_.calls().front().text;
        g_bGptSupported = 1;
        // Keys change nothing: the list keeps its row and the wizard stays open.
        ClickRow(w.List(), StartRow(0, 2048));
        // The mark is taken after a known click and compared after six keys, among them Enter and
        // Escape, which close an ordinary dialog.
        const int marked = w.List()->GetSelectionMark();
        for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Return, Qt::Key_Escape})
            QTest::keyClick(w.List(), Qt::Key(key));
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.List()->GetSelectionMark(), marked);
        Shot(&w, "copy_partition_page_source");
    });
}

TEST_F(CopyWizards, PartitionTargetRules) {
    constexpr uint64_t n = 49152;  // the first partition of disk_mbr, the source
    const auto text = [](uint64_t v) { return std::to_string(v); };
    // Disk 1: three primaries around free regions of n and n - 1 sectors.
    const uint64_t p2 = 4096 + n, p3 = p2 + 2048 + n - 1;
    // With n = 49152, p2 is 53248 and p3 is 104447. The gap from 4096 to 53247 holds 49152
    // sectors, and the one from 55296 to 104446 holds 49151. The two regions are thus either side
    // of the size limit.
    const std::string three = MakeDisk("three.img", p3 + 2048 + 10000, "label: dos\nunit: sectors\nstart=2048, size=2048\nstart=" +
                                       text(p2) + ", size=2048\nstart=" + text(p3) + ", size=2048\n");
    // Disk 2: one primary and room after it. Disk 3: four primaries and room between them.
    const std::string one = MakeDisk("one.img", 2048 + 2048 + n + 5000, "label: dos\nunit: sectors\nstart=2048, size=2048\n");
    // The last partition starts at 57444, so the gap after the third, from 8192, holds 49252
    // sectors. That is 100 more than the source, so the refusal can come only from the number of
    // primaries.
    const std::string four = MakeDisk("four.img", 10240 + n + 5000,
                                      "label: dos\nunit: sectors\nstart=2048, size=2048\nstart=4096, size=2048\n"
                                      "start=6144, size=2048\nstart=" + text(8192 + n + 100) + ", size=2048\n");
    // Disk 4: a GPT disk with 128 partitions and room after them.
    std::string full = "label: gpt\nunit: sectors\n";
    // The 128 partitions fill sectors 2048 to 10239. More than n sectors follow, so size is not
    // what rules this disk out.
    for (int i = 0; i < 128; ++i) full += "start=" + text(2048 + uint64_t(i) * 64) + ", size=64\n";
    const std::string gpt = MakeDisk("gpt128.img", 2048 + 128 * 64 + n + 5000, full);
    // Disk 5: no table at all. Disk 6: a read-only copy of disk 2.
    const std::string raw = MakeDisk("raw.img", n * 2, "");
    const std::string readOnly = dir_ / "one_ro.img";
    // The copy has to be made after one.img exists and before Load. Sparse copying keeps the zero
    // areas from taking up space.
    RunCommand("cp --sparse=always " + ShellQuote(one) + " " + ShellQuote(readOnly));
    // The order gives the disk numbers used in the cases: 0 is the source, 1 has three primaries,
    // 2 one, 3 four, 4 is the full GPT disk, 5 has no table and 6 is read-only.
    if (!Load({"disk_mbr.img", three, one, four, gpt, raw, readOnly + "@ro"})) GTEST_SKIP() << "fixture disk_mbr";

    CDLGCopy wizard;
    RunWizard<CDLGCopy>(wizard, [&](CDLGCopy& w) {
        ClickRow(w.List(), StartRow(0, 2048));
        ASSERT_TRUE(w.NextButton()->isEnabled());
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        // Page 0 is the target page; a click on a row means something else here than on the source
        // page, so the test stops if the step failed.
        ASSERT_EQ(w.Page(), 0);
        // The source chosen on the page before does not count as a target, so Next waits for a new
        // click.
        EXPECT_FALSE(w.NextButton()->isEnabled());
        const auto anyFree = [](int disk) {
            return FindRow(disk, [](const DiskListRow& r) { return r.kind == kKindMbrFree || r.kind == kKindGptFree; });
        };
        // The size named in the refusal is the source's, 49152 * 512 = 25165824 bytes, and not the
        // size of the region that was too small.
        const std::string sizeText = CMyPartition::FormatSize(double(n) * 512);
        struct Case {
            const char* what;
            int row;
            std::string hint;
            bool next;
            int copyKind;  // -1: not checked
        } cases[] = {
            {"a region as large as the source, 3 primaries: logical", FreeRow(1, n), Text(100), true, kKindLogical},
            {"one sector less", FreeRow(1, n - 1), Text(96) + sizeText, false, -1},
            {"a region on a disk with 1 primary: primary", anyFree(2), Text(100), true, kKindPrimary},
            {"a disk with 4 primaries", anyFree(3), Text(95), false, -1},
            {"a GPT disk with 128 partitions", anyFree(4), Text(93), false, -1},
            {"a partition", StartRow(2, 2048), Text(237), false, -1},
            {"a disk's own row", g_nCopyListDiskRow[1], Text(237), false, -1},
            {"a raw disk's own row", g_nCopyListDiskRow[5], Text(97), false, -1},
            {"a raw disk's region", g_nCopyListDiskRow[5] + 2, Text(97), false, -1},
            {"a write-protected disk", g_nCopyListDiskRow[6] + 2, Text(94), false, -1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_GE(c.row, 0);
            // Accepted and refused rows alternate in the table, so a hint or a Next state left
            // over from the row before would show up as a failure.
            ClickRow(w.List(), c.row);
            EXPECT_EQ(Hint(w), c.hint);
            EXPECT_EQ(w.NextButton()->isEnabled(), c.next);
            // Three primaries leave the last slot for an extended partition, so the copy becomes a
            // logical one; with one primary it becomes a primary. Refused rows pass -1 and skip
            // the check.
            if (c.copyKind >= 0) { EXPECT_EQ(g_nCopyTargetKind, c.copyKind); }
            if (c.row == FreeRow(1, n - 1)) Shot(&w, "copy_partition_page_target_refused");
        }
        // A right click reads the row under the pointer as well.
        ClickRow(w.List(), FreeRow(1, n), Qt::RightButton);
        EXPECT_EQ(Hint(w), Text(100));
        EXPECT_TRUE(w.NextButton()->isEnabled());
        EXPECT_TRUE(boxes_.calls().empty());
        // Finish with bytes per sector the copy cannot use: the message, nothing queued, the note
        // that nothing was copied, closed.
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ASSERT_EQ(w.Page(), 1);
        // Changed just before Finish so that choosing the target still saw 512, and put back right
        // after the click.
        g_DiskGeometry[1].bytesPerSector = 520;
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        g_DiskGeometry[1].bytesPerSector = 512;
        // The order counts: first the reason for the refusal, then the general note. A refused
        // copy still closes the wizard.
        ASSERT_EQ(boxes_.calls().size(), 2u);
        EXPECT_EQ(boxes_.calls()[0].text, "Invalid bytes per sector.");
        EXPECT_EQ(boxes_.calls()[0].caption, "Error!");
        EXPECT_EQ(boxes_.calls()[1].text, kNothingCopied);
        EXPECT_FALSE(w.isVisible());
    });
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    ExpectImagesUnchanged();
}

TEST_F(CopyWizards, PartitionCopyFinishQueuesTheCopy) {
    constexpr uint64_t n = 49152;
    const std::string one = MakeDisk("one.img", 2048 + 2048 + n + 5000, "label: dos\nunit: sectors\nstart=2048, size=2048\n");
    if (!Load({"disk_mbr.img", one})) GTEST_SKIP() << "fixture disk_mbr";
    std::string sourceName;
    // The name is read from the model before the wizard runs and is compared later with the text
    // of the queued record.
    for (PartitionNode* node : scantest::Nodes(0))
        if (node->start == 2048) sourceName = node->name;
    // The disk has 58248 sectors and its partition ends at 4095, which leaves up to 54152 for the
    // region. The copy needs 49152, so a free remainder has to stay behind it.
    const int region = FindRow(1, [](const DiskListRow& r) { return r.kind == kKindMbrFree && r.lengthSectors > n; });
    ASSERT_GE(region, 0);
    // Start and length are kept as plain numbers, because they are compared after the wizard has
    // changed the layout.
    const uint64_t regionStart = g_MyPartition.SummaryTable().Row(region)->startSector;
    const uint64_t regionLength = g_MyPartition.SummaryTable().Row(region)->lengthSectors;
    CDLGCopy wizard;
    const int result = RunWizard<CDLGCopy>(wizard, [&](CDLGCopy& w) {
        EXPECT_EQ(w.CaptionLabel()->GetWindowText().toStdString(), Text(104));
        ClickRow(w.List(), StartRow(0, 2048));
        Shot(&w, "copy_partition_page_source_chosen");
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        EXPECT_EQ(w.CaptionLabel()->GetWindowText().toStdString(), Text(105));
        ClickRow(w.List(), region);
        EXPECT_TRUE(w.NextButton()->isEnabled());
        Shot(&w, "copy_partition_page_target");
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        EXPECT_EQ(w.Page(), 1);
        // The confirm page hides the list, and the Next button takes the Finish text from slot
        // 119. Back has to undo both.
        EXPECT_FALSE(w.List()->isVisible());
        EXPECT_EQ(w.NextButton()->GetWindowText().toStdString(), Text(119));
        EXPECT_EQ(Hint(w), Text(102));
        Shot(&w, "copy_partition_page_confirm");
        // Back shows the list again with nothing chosen; the target is clicked anew.
        QTest::mouseClick(w.BackButton(), Qt::LeftButton);
        EXPECT_EQ(w.Page(), 0);
        EXPECT_TRUE(w.List()->isVisible());
        // Going back forgets the target, so Finish cannot be reached again without a new click on
        // a region.
        EXPECT_FALSE(w.NextButton()->isEnabled());
        EXPECT_EQ(w.NextButton()->GetWindowText().toStdString(), Text(116));
        EXPECT_EQ(w.CaptionLabel()->GetWindowText().toStdString(), Text(101));
        ClickRow(w.List(), region);
        // The first click leads to the confirm page and the second one finishes.
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
    ExpectOneNothingCopiedNote(boxes_.calls());
    // Fatal, because the newest snapshot's record is read next and exists only if an operation was
    // queued.
    ASSERT_EQ(g_MyPartition.GetPendingOperationCount(), 1);
    const OperationRecord* record = g_MyPartition.NewestSnapshot()->record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nKind, 5);
    const std::string letter = record->szTargetName;
    ASSERT_EQ(letter.size(), 2u);
    EXPECT_EQ(std::string(record->szListText),
              "1 . Cpoy partition " + sourceName + "  on disk 0 to partition " + letter + " on disk 1 .");
    // The copy starts where the region starts and has the length of the source, not of the region.
    EXPECT_EQ(record->u64TargetStart, regionStart);
    EXPECT_EQ(record->u64Length, n);
    // Looks the copy up in the newest snapshot, which holds the layout as it would be after the
    // operation.
    PartitionNode* copy = g_MyPartition.FindOperationNode(g_MyPartition.NewestSnapshot(), 1, regionStart);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, kKindPrimary);
    EXPECT_EQ(copy->length, n);
    EXPECT_EQ(copy->name[0], letter[0]);
    // The region is split in two: the copy in front and a free node with the remaining
    // regionLength - n sectors right behind it.
    ASSERT_NE(copy->next, nullptr);
    EXPECT_STREQ(copy->next->name, "(*)");
    EXPECT_EQ(copy->next->kind, kKindMbrFree);
    EXPECT_EQ(copy->next->length, regionLength - n);
    // After the discard the first snapshot has no successor, so the layout is the scanned one
    // again.
    g_MyPartition.DiscardAllOperations();
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->next, nullptr);
    ExpectImagesUnchanged();
}

// ---- The disk-copy wizard ----------------------------------------------------------------------

TEST_F(CopyWizards, DiskCopyRules) {
    constexpr uint64_t total = 288768;  // disk_mbr
    // The sizes lie around the source's 288768 sectors: equal, one less, and 5000 more. One sector
    // is enough to tell "at least as large" from "larger".
    const std::string equal = MakeDisk("equal.img", total, "");
    const std::string smaller = MakeDisk("smaller.img", total - 1, "");
    const std::string larger = MakeDisk("larger.img", total + 5000, "");
    const std::string readOnly = MakeDisk("readonly.img", total + 5000, "");
    // The list has one row for each disk, so row and disk number are the same here: 1 is equal, 2
    // smaller, 3 larger and 4 read-only.
    if (!Load({"disk_mbr.img", equal, smaller, larger, readOnly + "@ro"})) GTEST_SKIP() << "fixture disk_mbr";
    // The test opens the wizard itself, so it sets the flag that is 1 while the chooser runs a
    // disk copy. The check after the run expects it cleared.
    g_bCopyDiskRunning = 1;
    CDLGCopyDisk wizard;
    RunWizard<CDLGCopyDisk>(wizard, [&](CDLGCopyDisk& w) {
        EXPECT_EQ(w.Explanation()->GetWindowText().toStdString(), Text(83));
        Shot(&w, "copy_disk_page_source");
        struct SourceCase {
            int row;
            std::string status;
            bool next;
        } sources[] = {{4, Text(94), false}, {0, Text(100), true}};
        for (const SourceCase& c : sources) {
            ClickRow(w.List(), c.row);
            EXPECT_EQ(Status(w), c.status) << c.row;
            EXPECT_EQ(w.NextButton()->isEnabled(), c.next) << c.row;
            // The map follows the clicked row even when the disk is refused.
            EXPECT_EQ(w.DiskMap()->GetDiskIndex(), c.row);
        }
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ASSERT_EQ(w.Page(), 0);
        EXPECT_EQ(w.Explanation()->GetWindowText().toStdString(), Text(109));
        // Disk 3 is large enough and is accepted when no special number points at it, so each
        // refusal of row 3 comes from the global named in its case.
        struct Case {
            const char* what;
            int row;
            int32_t* special;  // set to the row's disk for this case
            std::string status;
            bool next;
        } cases[] = {
            {"the source disk", 0, nullptr, Text(91), false},
            {"the disk of the system folder", 3, &g_nSystemDirDisk, Text(90), false},
            {"the system disk", 3, &g_nSystemDisk, Text(89), false},
            {"the program's disk", 3, &g_nProgramDisk, Text(88), false},
            {"a larger disk", 3, nullptr, Text(108), true},
            {"a disk of equal size", 1, nullptr, Text(108), true},
            {"one sector smaller", 2, nullptr, Text(87), false},
            {"a write-protected disk", 4, nullptr, Text(107), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The global names the row's disk only during this click and goes back to -1, or the
            // later cases on disk 3 would be refused as well.
            if (c.special) *c.special = c.row;
            ClickRow(w.List(), c.row);
            if (c.special) *c.special = -1;
            EXPECT_EQ(Status(w), c.status);
            EXPECT_EQ(w.NextButton()->isEnabled(), c.next);
            // The selected disk follows refused rows too, so the number alone does not say that a
            // target was accepted.
            EXPECT_EQ(g_nSelectedDisk, c.row);
            if (c.row == 2) Shot(&w, "copy_disk_page_target_refused");
        }
        // The disk map ignores clicks while the wizard runs.
        g_bMapClicked = 0;
        const int current = g_nCurrentDisk;
        QTest::mouseClick(w.DiskMap(), Qt::LeftButton, {}, QPoint(40, 30));
        // The map may have no first block, so the click on it depends on the pointer.
        if (CStaticEx* block = w.DiskMap()->Block(0)) QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(10, 10));
        guitest::PumpEvents();
        EXPECT_EQ(g_bMapClicked, 0);
        EXPECT_EQ(g_nCurrentDisk, current);
        // A click beside the rows keeps the marked row.
        ClickRow(w.List(), 1);
        // Five pixels above the bottom of the view is below the five rows, so the click hits no
        // item. The mark and the status of row 1 have to stay.
        QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, QPoint(10, w.List()->viewport()->height() - 5));
        EXPECT_EQ(w.List()->GetSelectionMark(), 1);
        EXPECT_EQ(Status(w), Text(108));
    });
    EXPECT_EQ(boxes_.calls().size(), 0u);
    EXPECT_EQ(g_bCopyDiskRunning, 0);
    // The driver never reaches Finish, so the wizard is cancelled by RunWizard and nothing may be
    // queued.
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
}

TEST_F(CopyWizards, DiskCopyFinishQueuesTheCopy) {
    constexpr uint64_t total = 288768;
    const std::string larger = MakeDisk("larger.img", total + 5000, "");
    if (!Load({"disk_mbr.img", larger})) GTEST_SKIP() << "fixture disk_mbr";
    g_bCopyDiskRunning = 1;
    CDLGCopyDisk wizard;
    // Goes through source, target and options, then back to the list and through the options a
    // second time before Finish.
    RunWizard<CDLGCopyDisk>(wizard, [&](CDLGCopyDisk& w) {
        ClickRow(w.List(), 0);
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ClickRow(w.List(), 1);
        Shot(&w, "copy_disk_page_target");
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ASSERT_EQ(w.Page(), 1);
        EXPECT_FALSE(w.List()->isVisible());
        // The keep option is the preset one, and Finish is disabled with it, so the user has to
        // choose deletion explicitly.
        EXPECT_TRUE(w.KeepOption()->isChecked());
        EXPECT_EQ(w.NextButton()->GetWindowText().toStdString(), Text(119));
        EXPECT_EQ(Status(w), Text(111));
        // Finish waits for the delete option.
        EXPECT_FALSE(w.NextButton()->isEnabled());
        QTest::mouseClick(w.DeleteOption(), Qt::LeftButton, {}, QPoint(8, w.DeleteOption()->height() / 2));
        EXPECT_TRUE(w.NextButton()->isEnabled());
        Shot(&w, "copy_disk_page_options");
        // Choosing keep again has to disable Finish, so the button follows the current choice and
        // not the first click.
        QTest::mouseClick(w.KeepOption(), Qt::LeftButton, {}, QPoint(8, w.KeepOption()->height() / 2));
        EXPECT_FALSE(w.NextButton()->isEnabled());
        // Back: the list again, Next disabled and named again until a target is clicked.
        QTest::mouseClick(w.BackButton(), Qt::LeftButton);
        EXPECT_EQ(w.Page(), 0);
        EXPECT_TRUE(w.List()->isVisible());
        EXPECT_FALSE(w.NextButton()->isEnabled());
        EXPECT_EQ(w.NextButton()->GetWindowText().toStdString(), Text(116));
        ClickRow(w.List(), 1);
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        // The options page is entered anew after Back, so the delete option is clicked again
        // before Finish.
        QTest::mouseClick(w.DeleteOption(), Qt::LeftButton, {}, QPoint(8, w.DeleteOption()->height() / 2));
        EXPECT_TRUE(boxes_.calls().empty());
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        EXPECT_FALSE(w.isVisible());
    });
    ExpectOneNothingCopiedNote(boxes_.calls());
    ASSERT_EQ(g_MyPartition.GetPendingOperationCount(), 1);
    const OperationRecord* record = g_MyPartition.NewestSnapshot()->record;
    // Kind 6 is the record of a disk copy; a partition copy is recorded as kind 5.
    EXPECT_EQ(record->nKind, 6);
    EXPECT_STREQ(record->szListText, "1 . Copy disk 0 to disk 1.");
    // The length recorded is the source's 288768 sectors, although the target has 5000 more.
    EXPECT_EQ(record->u64Length, total);
    EXPECT_EQ(g_bOperationQueued, 1);
    // Walks to the end of the target's node list. The last node has to end on sector 293767, the
    // final one of the larger disk, so the extra sectors are covered as well.
    const PartitionNode* last = g_MyPartition.NewestSnapshot()->disks[1].listHead;
    while (last->next) last = last->next;
    EXPECT_EQ(last->end, total + 5000 - 1);
    g_MyPartition.DiscardAllOperations();
    ExpectImagesUnchanged();
}

// A Finish whose copy is refused (bytes per sector the copy cannot use) says so and then, like
// every Finish, that nothing was copied.
TEST_F(CopyWizards, DiskCopyRefusedAtFinishStillSaysNothingWasCopied) {
    const std::string larger = MakeDisk("larger.img", 288768 + 5000, "");
    if (!Load({"disk_mbr.img", larger})) GTEST_SKIP() << "fixture disk_mbr";
    g_bCopyDiskRunning = 1;
    CDLGCopyDisk wizard;
    RunWizard<CDLGCopyDisk>(wizard, [&](CDLGCopyDisk& w) {
        ClickRow(w.List(), 0);
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ClickRow(w.List(), 1);
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        QTest::mouseClick(w.DeleteOption(), Qt::LeftButton, {}, QPoint(8, w.DeleteOption()->height() / 2));
        // Set after the options page is reached, so that the target was accepted with 512 and the
        // refusal happens at Finish.
        g_DiskGeometry[1].bytesPerSector = 520;
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        g_DiskGeometry[1].bytesPerSector = 512;
        EXPECT_FALSE(w.isVisible());
    });
    ASSERT_EQ(boxes_.calls().size(), 2u);
    EXPECT_EQ(boxes_.calls()[0].text, "Invalid bytes per sector.");
    EXPECT_EQ(boxes_.calls()[1].text, kNothingCopied);
    // The refused copy leaves no operation behind, although the wizard closes as it does after a
    // good one.
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    ExpectImagesUnchanged();
}

// "Num of partitions" in the disk list of Copy Disk, opened from Data Backup: each disk's
// partitions in its layout, free regions and the extended container left out; the disk entries'
// node counts, which other code reads, stay as the start-up scan left them.
TEST_F(CopyWizards, DiskListCountsEachDisksPartitions) {
    const std::string blank = MakeDisk("blank.img", 20480, "");
    // The primary and two logicals count as 3. The type 5 entry from sector 8192 is the container
    // around the logicals and adds nothing.
    const std::string logicals = MakeDisk("logicals.img", 40960,
                                          "label: dos\nstart=2048, size=4096, type=7\nstart=8192, size=30000, type=5\n"
                                          "start=10240, size=4096, type=7\nstart=16384, size=4096, type=7\n");
    // Has a partition table without entries, unlike the blank image, which has no table; both have
    // to show 0.
    const std::string emptyMbr = MakeDisk("empty_mbr.img", 20480, "label: dos\n");
    // The order of the disks is that of the cases below, since the results are compared by index.
    if (!Load({"disk_gpt.img", blank, logicals, emptyMbr, "disk_mbr.img"})) GTEST_SKIP() << "fixtures are not built";
    const struct Case {
        const char* what;
        const char* count;
    } cases[] = {
        {"GPT: two partitions and free space", "2"},
        {"blank", "0"},
        {"MBR: one primary, two logicals in an extended partition", "3"},
        {"MBR without partitions", "0"},
        {"MBR: two primaries, three logicals", "5"},
    };
    std::vector<int> nodeCounts;
    // Taken before the command runs, to compare with the counts after the dialogs have closed.
    for (int slot = 0; slot < 5; ++slot) nodeCounts.push_back(g_MyPartition.GetDiskNodeCount(slot));
    // The tests that go through DoBackupDisk call this first; those that create the dialogs
    // themselves do not need it.
    InstallRecoveryDialogs();
    std::vector<std::string> shown;
    // Steps are added in the order in which the dialogs open, each for one dialog type, and Start
    // has to come before the call that opens the first dialog.
    ModalSteps steps;
    steps.Then<CDLGCopyWizard>([](CDLGCopyWizard& chooser) {
             QTest::mouseClick(chooser.CopyDiskRadio(), Qt::LeftButton, {}, QPoint(8, 10));
             QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
             if (chooser.isVisible()) chooser.reject();
         })
        .Then<CDLGCopyDisk>([&](CDLGCopyDisk& w) {
            for (int row = 0; row < w.List()->GetItemCount(); ++row)
                shown.push_back(w.List()->GetItemText(row, 3).toStdString());
            Shot(&w, "copy_disk_partition_counts");
            QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
            // Reached if Cancel did not close the wizard; otherwise the modal call would not
            // return.
            if (w.isVisible()) w.reject();
        });
    steps.Start();
    CViewDaraRecoveryTopButton view;
    view.DoBackupDisk();
    // Fatal, because the loop below indexes the table of cases with the number of rows shown. It
    // also fails if the wizard never opened.
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t disk = 0; disk < shown.size(); ++disk) EXPECT_EQ(shown[disk], cases[disk].count) << cases[disk].what;
    for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(g_MyPartition.GetDiskNodeCount(slot), nodeCounts[size_t(slot)]) << slot;
}

// With a single disk a left click gives no answer at all, while a right click does. On the target
// page the same disk is then refused as its own source.
TEST_F(CopyWizards, DiskCopyWithOneDiskTakesOnlyRightClicks) {
    if (!Load({"disk_mbr.img"})) GTEST_SKIP() << "fixture disk_mbr";
    CDLGCopyDisk wizard;
    RunWizard<CDLGCopyDisk>(wizard, [&](CDLGCopyDisk& w) {
        ClickRow(w.List(), 0);
        EXPECT_EQ(Status(w), "");
        EXPECT_FALSE(w.NextButton()->isEnabled());
        ClickRow(w.List(), 0, Qt::RightButton);
        EXPECT_EQ(Status(w), Text(100));
        QTest::mouseClick(w.NextButton(), Qt::LeftButton);
        ClickRow(w.List(), 0, Qt::RightButton);
        EXPECT_EQ(Status(w), Text(91));
    });
}

// ---- The chooser and the backup command ---------------------------------------------------------

TEST_F(CopyWizards, ChooserRunsTheChosenWizard) {
    struct Case {
        const char* what;
        std::vector<std::string> disks;
        bool copyDisk;
        bool diskChoiceEnabled;
    } cases[] = {
        {"one disk: Copy Disk disabled", {"disk_mbr.img"}, false, false},
        {"two disks, Copy Partition", {"disk_mbr.img", "disk_gpt.img"}, false, true},
        {"two disks, Copy Disk", {"disk_mbr.img", "disk_gpt.img"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Load(c.disks)) GTEST_SKIP() << "fixtures are not built";
        // A number that belongs to none of the loaded disks, so the check inside the partition
        // wizard shows that it was reset to 0.
        g_nCurrentDisk = 5;
        // Starts at neither 0 nor 1, so the comparison below fails if the wizard's step never ran.
        uint8_t flagInWizard = 9;
        int wizards = 0;
        ModalSteps steps;
        steps.Then<CDLGCopyWizard>([&](CDLGCopyWizard& chooser) {
            EXPECT_TRUE(chooser.CopyPartitionRadio()->isChecked());
            EXPECT_FALSE(chooser.CopyDiskRadio()->isChecked());
            EXPECT_EQ(chooser.CopyDiskRadio()->isEnabled(), c.diskChoiceEnabled);
            // Enter and Escape have to leave the chooser open; OK is then clicked with the mouse.
            QTest::keyClick(&chooser, Qt::Key_Return);
            QTest::keyClick(&chooser, Qt::Key_Escape);
            EXPECT_TRUE(chooser.isVisible());
            if (c.copyDisk) {
                QTest::mouseClick(chooser.CopyDiskRadio(), Qt::LeftButton, {}, QPoint(8, 10));
                // The two radios exclude each other, so choosing Copy Disk has to clear the preset
                // Copy Partition.
                EXPECT_FALSE(chooser.CopyPartitionRadio()->isChecked());
            }
            Shot(&chooser, c.copyDisk ? "copy_chooser_disk" : "copy_chooser_partition");
            QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
            if (chooser.isVisible()) chooser.reject();
        });
        // The second step is registered for one wizard type, so the count of wizards shows whether
        // the chosen one was opened.
        if (c.copyDisk) {
            steps.Then<CDLGCopyDisk>([&](CDLGCopyDisk& w) {
                ++wizards;
                flagInWizard = g_bCopyDiskRunning;
                QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
                if (w.isVisible()) w.reject();
            });
        } else {
            steps.Then<CDLGCopy>([&](CDLGCopy& w) {
                ++wizards;
                flagInWizard = g_bCopyDiskRunning;
                EXPECT_EQ(g_nCurrentDisk, 0);
                QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
                if (w.isVisible()) w.reject();
            });
        }
        steps.Start();
        CDLGCopyWizard chooser;
        // The chooser returns IDOK although the wizard after it was cancelled: its result tells
        // that a choice was made, not that a copy was queued.
        EXPECT_EQ(chooser.DoModal(), IDOK);
        EXPECT_EQ(wizards, 1);
        EXPECT_TRUE(boxes_.calls().empty()) << "a note after Cancel, with no copy queued";
        EXPECT_EQ(flagInWizard, c.copyDisk ? 1 : 0);
        // The flag is 1 while the disk wizard is open and has to be 0 again after both kinds, even
        // when the wizard is cancelled.
        EXPECT_EQ(g_bCopyDiskRunning, 0);
        g_MyPartition.FreeModel();
        disks_.reset();
        // Load appends to both vectors, so they are emptied for the next case's disks.
        paths_.clear();
        hashes_.clear();
    }
}

TEST_F(CopyWizards, ChooserCancelAndCloseBoxRunNoWizard) {
    if (!Load({"disk_mbr.img", "disk_gpt.img"})) GTEST_SKIP() << "fixtures are not built";
    // The button and the window's close box have to give the same result.
    for (bool closeBox : {false, true}) {
        ModalSteps steps;
        steps.Then<CDLGCopyWizard>([&](CDLGCopyWizard& chooser) {
            if (closeBox) chooser.close();
            else QTest::mouseClick(chooser.CancelButton(), Qt::LeftButton);
        });
        steps.Start();
        CDLGCopyWizard chooser;
        EXPECT_EQ(chooser.DoModal(), IDCANCEL);
        EXPECT_EQ(steps.Done(), 1u);
    }
}

TEST_F(CopyWizards, BackupCommandDiscardsWhatTheWizardQueued) {
    constexpr uint64_t n = 49152;
    const std::string one = MakeDisk("one.img", 2048 + 2048 + n + 5000, "label: dos\nunit: sectors\nstart=2048, size=2048\n");
    if (!Load({"disk_mbr.img", one})) GTEST_SKIP() << "fixture disk_mbr";
    InstallRecoveryDialogs();
    // The command has to move from disk 1 to disk 0 by itself; the partition wizard's step checks
    // that disk 0's row is marked.
    g_nCurrentDisk = 1;
    // Stays -1 if the driver never gets to Finish, which cannot be mistaken for an empty queue.
    int pendingAtFinish = -1;
    ModalSteps steps;
    steps.Then<CDLGCopyWizard>([](CDLGCopyWizard& chooser) {
             QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
             if (chooser.isVisible()) chooser.reject();
         })
        .Then<CDLGCopy>([&](CDLGCopy& w) {
            // The command opened the chooser on disk 0 over a fresh summary table.
            EXPECT_EQ(w.List()->GetSelectionMark(), g_nCopyListDiskRow[0]);
            ClickRow(w.List(), StartRow(0, 2048));
            QTest::mouseClick(w.NextButton(), Qt::LeftButton);
            ClickRow(w.List(), FindRow(1, [](const DiskListRow& r) { return r.kind == kKindMbrFree && r.lengthSectors >= n; }));
            QTest::mouseClick(w.NextButton(), Qt::LeftButton);
            QTest::mouseClick(w.NextButton(), Qt::LeftButton);
            // Read inside the wizard's step, right after Finish and before the command gets
            // control back. The copy is there at this moment, and the checks after DoBackupDisk
            // find it gone.
            pendingAtFinish = g_MyPartition.GetPendingOperationCount();
            if (w.isVisible()) w.reject();
        });
    steps.Start();
    CViewDaraRecoveryTopButton view;
    view.DoBackupDisk();
    EXPECT_EQ(steps.Done(), 2u);
    EXPECT_EQ(pendingAtFinish, 1);
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    // An empty queue is not enough: the snapshot behind the copy has to be gone too, and undo must
    // not be offered for it.
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->next, nullptr);
    EXPECT_FALSE(g_bCanUndo);
    ExpectImagesUnchanged();
}

// Data Backup, a copy wizard driven to Finish, as the backup command runs them with the boxes the
// program shows: the note is read from the screen (and photographed), the copy the window drops
// is not made, and every byte of both disks stays.
TEST_F(CopyWizards, BackupCommandSaysNothingWasCopied) {
    constexpr uint64_t total = 288768, n = 49152;  // disk_mbr and its first partition
    // Serves both passes: with 293768 sectors it is larger than the source disk, and its single
    // primary leaves far more than the 49152 sectors the partition copy needs.
    const std::string target =
        MakeDisk("target.img", total + 5000, "label: dos\nunit: sectors\nstart=2048, size=2048\n");
    if (!Load({"disk_mbr.img", target})) GTEST_SKIP() << "fixture disk_mbr";
    InstallRecoveryDialogs();
    for (bool copyDisk : {true, false}) {
        SCOPED_TRACE(copyDisk ? "Copy Disk" : "Copy Partition");
        // The other tests read recorded calls; here the real box is shown so that it can be read
        // and photographed. It is installed inside the loop because each pass removes it at its
        // end.
        InstallQtMessageBoxHandler();
        std::vector<std::string> seen;
        ModalSteps steps;
        steps.Then<CDLGCopyWizard>([&](CDLGCopyWizard& chooser) {
            if (copyDisk) QTest::mouseClick(chooser.CopyDiskRadio(), Qt::LeftButton, {}, QPoint(8, 10));
            QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
            if (chooser.isVisible()) chooser.reject();
        });
        if (copyDisk) {
            steps.Then<CDLGCopyDisk>([](CDLGCopyDisk& w) {
                ClickRow(w.List(), 0);
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                ClickRow(w.List(), 1);
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                QTest::mouseClick(w.DeleteOption(), Qt::LeftButton, {}, QPoint(8, w.DeleteOption()->height() / 2));
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                if (w.isVisible()) w.reject();
            });
        } else {
            steps.Then<CDLGCopy>([&](CDLGCopy& w) {
                ClickRow(w.List(), StartRow(0, 2048));
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                ClickRow(w.List(), FindRow(1, [](const DiskListRow& r) { return r.kind == kKindMbrFree && r.lengthSectors >= n; }));
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                QTest::mouseClick(w.NextButton(), Qt::LeftButton);
                if (w.isVisible()) w.reject();
            });
        }
        // The third dialog is the note itself. Its step has to click OK, since the box is modal
        // and holds up the command until then.
        steps.Then<QMessageBox>([&](QMessageBox& box) {
            seen = {box.text().toStdString(), box.windowTitle().toStdString()};
            EXPECT_EQ(box.icon(), QMessageBox::Information);
            Shot(&box, copyDisk ? "copy_disk_finish_note" : "copy_partition_finish_note");
            box.button(QMessageBox::Ok)->click();
        });
        steps.Start();
        CViewDaraRecoveryTopButton view;
        view.DoBackupDisk();
        win32::SetMessageBoxHandler(nullptr);
        // Chooser, wizard and note: fewer than three means that one of them never appeared.
        EXPECT_EQ(steps.Done(), 3u);
        EXPECT_EQ(seen, (std::vector<std::string>{kNothingCopied, "INFO"}));
        // Both passes run on the same scan, so the first one's copy has to be discarded before the
        // second starts.
        EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
        ExpectImagesUnchanged();
    }
}

TEST_F(CopyWizards, CaptionBandBySkin) {
    if (!Load({"disk_mbr.img", "disk_gpt.img"})) GTEST_SKIP() << "fixtures are not built";
    // The skin number is global and is put back after the loop, so later tests paint with the one
    // they expect.
    const int skin = g_skinIndex;
    for (int s : {5, 8, 42}) {
        // Set before the wizard is created, so that it is built and painted with this skin from
        // the start.
        g_skinIndex = s;
        CDLGCopyDisk wizard;
        RunWizard<CDLGCopyDisk>(wizard, [&](CDLGCopyDisk& w) {
            const QImage image = guitest::Grab(&w);
            guitest::SaveScreenshot(image, QString("copy_disk_skin_%1").arg(s));
            // Any other skin number paints like skin 5: the band's gradient starts at its colour.
            if (s != 8) { EXPECT_EQ(image.pixelColor(1, 40), QColor(141, 198, 244)) << s; }
            // The title reads light over skin 8's dark bitmap and dark over the light gradients.
            ExpectCaptionTitleStandsOut(image, s);
        });
    }
    g_skinIndex = skin;
}

}  // namespace
