// The partition-recovery wizard driven as a user would: Next, Back, the method radios, Stop, the
// found list's check boxes and Finish. Searches on fixture disks against the fixtures' own
// descriptions, stopping and closing during a long search, a disk that disappears before the
// search, a thread that cannot start, the layout and review map after ticks, Finish and command
// 1504, the review map after the disk is changed, with screenshots of every page and of the review
// map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <tuple>
#include <thread>
#include <string>
#include <vector>

#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "dialogs/DLGDirView.h"
#include "dialogs/DLGPartitionRecover.h"
#include "dialogs/PartitionExplorerOpen.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/MapSelection.h"
#include "disk/scan_support.h"
#include "platform/qt/QtMessageBox.h"
#include "dir_view_support.h"
#include "disk_range_driver.h"
#include "gui_support.h"
#include "recovery/damaged_volume.h"

namespace {

using namespace testsupport;
using Wizard = CDLGPartitionRecover;

struct ShownRow {
    std::string label, state, fileSystem;
    uint64_t first, last;
    std::string capacity;
};

std::vector<ShownRow> ShownRows(Wizard& w) {
    std::vector<ShownRow> rows;
    CListCtrlEx* list = w.List();
    for (int i = 0; i < list->GetItemCount(); ++i)
        rows.push_back({list->GetItemText(i, 0).toStdString(), list->GetItemText(i, 1).toStdString(),
                        list->GetItemText(i, 2).toStdString(), list->GetItemText(i, 3).toULongLong(),
                        list->GetItemText(i, 4).toULongLong(), list->GetItemText(i, 5).toStdString()});
    return rows;
}

std::string Describe(const std::vector<ShownRow>& rows) {
    std::string text;
    for (const ShownRow& r : rows)
        text += "[" + r.label + "] " + r.state + " " + r.fileSystem + " " + std::to_string(r.first) + " " +
                std::to_string(r.last) + " " + r.capacity + "\n";
    return text;
}

int RowAt(Wizard& w, uint64_t first) {
    for (int i = 0; i < w.List()->GetItemCount(); ++i)
        if (w.List()->GetItemText(i, 3).toULongLong() == first) return i;
    return -1;
}

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

// A radio button takes clicks on its indicator and text only.
void ClickRadio(QAbstractButton* radio) { QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2)); }

// Clicks into a row's check box as a user would: the tick toggles and the row is selected.
void ClickCheckBox(Wizard& w, int row) {
    CListCtrlEx* list = w.List();
    CRect box;
    ASSERT_TRUE(list->GetCheckBoxRect(row, 0, &box));
    const QPoint offset = list->viewport()->geometry().topLeft() - list->contentsRect().topLeft();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(box.left + 4, box.CenterPoint().y) - offset);
    // The timer rebuilds the layout on its next tick.
    guitest::PumpEvents();
    QTest::qWait(30);
    guitest::PumpEvents();
}

class PartitionRecoverWizard : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        if (!g_pszScanText) InitSharedBuffers();
        g_nCurrentDisk = 0;
    }
    void TearDown() override {
        g_MyPartition.StopSearchThreads();
        g_bStopRequested = 0;
        SetSearchRetryWait({});
        Wizard::SetExplorerOpener({});
        Wizard::SetBeforeProgressHook({});
        g_MyPartition.FreeModel();
        disks_.reset();
        g_nCurrentDisk = 0;
        g_skinIndex = 5;
    }
    // A copy of the fixture (with "@options") scanned as disk 0; false when it is not built.
    bool Load(const std::string& fixture, const std::string& options = "") {
        if (!FileExists(FixturePath(fixture + ".img"))) return false;
        image_ = dir_.CopyFixture(fixture + ".img");
        disks_ = std::make_unique<ScopedDisks>(image_ + options);
        EXPECT_EQ(scantest::RunScan(), 1u) << "the start-up scan";
        return true;
    }
    void LoadImage(const std::string& image) {
        image_ = image;
        disks_ = std::make_unique<ScopedDisks>(image);
        EXPECT_EQ(scantest::RunScan(), 1u);
    }
    std::string Hash() { return guitest::ContentDigest(image_); }
    // A copy of the fixture damaged as `damage` says, scanned as disk 0; its digest before anything ran.
    std::string LoadDamaged(const std::string& fixture, const std::function<void(const std::string&)>& damage) {
        const std::string copy = dir_.CopyFixture(fixture + ".img", "damaged.img");
        damage(copy);
        LoadImage(copy);
        return ImageDigest(copy);
    }
    // The end of one case on a damaged copy: nothing written to it, the model given up for the next.
    void EndDamagedCase(const std::string& before) {
        EXPECT_EQ(ImageDigest(image_), before) << "the wizard or the explorer wrote to the disk";
        g_MyPartition.FreeModel();
        disks_.reset();
    }

    // Runs the wizard and hands it, once shown, to `drive`; a wizard left open is closed by its
    // close box. DoModal's result.
    int Run(const std::function<void(Wizard&)>& drive) {
        Wizard wizard;
        QTimer::singleShot(0, &wizard, [&] {
            guitest::PumpUntil([&] { return wizard.isVisible(); });
            drive(wizard);
            if (wizard.isVisible()) wizard.close();
        });
        return wizard.DoModal();
    }
    // Pages 1 and 2 with the whole disk and the method, then the search to its end.
    static void Search(Wizard& w, bool full, int timeoutMs = 60000) {
        Click(w.NextButton());
        ASSERT_EQ(w.Page(), 2);
        ClickRadio(full ? w.FullScanRadio() : w.QuickScanRadio());
        Click(w.NextButton());
        ASSERT_EQ(w.Page(), 3);
        ASSERT_TRUE(guitest::PumpUntil([&] { return !w.Searching() && w.ReviewMap()->isVisible(); }, timeoutMs));
    }

    TempDir dir_;
    std::string image_;
    std::unique_ptr<ScopedDisks> disks_;
    ScopedExitTrap exitTrap_;
};

struct FixtureCase {
    const char* fixture;
    const char* options;
    bool full;
    std::vector<uint64_t> zeroed = {};  // sectors zeroed in the copy: boot sectors a user's disk lost
};

class WizardOnFixture : public PartitionRecoverWizard, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(WizardOnFixture, ListsExistingAndLostVolumesAsTheFixtureMadeThem) {
    {
        const FixtureCase& c = GetParam();
        SCOPED_TRACE(std::string(c.fixture) + (c.full ? " full" : " quick"));
        ScopedMessageBoxes boxes;
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        const std::string copy = dir_.CopyFixture(std::string(c.fixture) + ".img");
        for (uint64_t sector : c.zeroed) scantest::PatchBytes(copy, sector * 512, std::vector<uint8_t>(512, 0));
        LoadImage(copy + c.options);
        image_ = copy;
        const std::string before = Hash();
        const bool partsListed = std::string(c.options) != "@ro";
        // part.N and lost.N of the fixture's description: (first, length, file system, label, state).
        struct Want {
            uint64_t first, length;
            std::string fileSystem, label, state;
        };
        std::vector<Want> want;
        std::ifstream info(FixturePath(std::string(c.fixture) + ".info"));
        for (std::string line; std::getline(info, line);) {
            const bool part = line.rfind("part.", 0) == 0, lost = line.rfind("lost.", 0) == 0;
            if (!part && !lost) continue;
            std::vector<std::string> f;
            std::stringstream stream(line.substr(line.find('=') + 1));
            for (std::string field; std::getline(stream, field, ',');) f.push_back(field);
            const size_t fs = part ? 3 : 2;
            // On a disk whose table was not read, no volume is known to be existing or lost.
            const char* state = !partsListed ? kStateFound : part ? kStateExisting : kStateLost;
            want.push_back({std::stoull(f[0]), std::stoull(f[1]), scantest::ModelFileSystem(f[fs]), f[fs + 1], state});
        }
        std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.first < b.first; });
        const uint32_t bytesPerSector = g_DiskGeometry[0].bytesPerSector;
        Run([&](Wizard& w) {
            Search(w, c.full);
            const std::vector<ShownRow> rows = ShownRows(w);
            SCOPED_TRACE(Describe(rows));
            ASSERT_EQ(rows.size(), want.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].first, want[i].first);
                EXPECT_EQ(rows[i].last, want[i].first + want[i].length - 1);
                EXPECT_EQ(rows[i].fileSystem, want[i].fileSystem);
                EXPECT_EQ(rows[i].state, want[i].state);
                EXPECT_EQ(rows[i].capacity, CMyPartition::FormatSize(double(want[i].length) * bytesPerSector));
                if (want[i].state != kStateExisting) {
                    EXPECT_EQ(rows[i].label, "(*)" + want[i].label);
                }
                EXPECT_TRUE(w.List()->IsItemEnabled(int(i), 0));
            }
            // The search's normal end gives the buttons back and puts the review in the progress' place.
            EXPECT_TRUE(w.BackButton()->isEnabled());
            EXPECT_TRUE(w.NextButton()->isEnabled());
            EXPECT_TRUE(w.CancelButton()->isEnabled());
            EXPECT_FALSE(w.StopButton()->isVisible());
            EXPECT_FALSE(w.ProgressBar()->isVisible());
            EXPECT_TRUE(w.ReviewText()->isVisible());
            guitest::SaveScreenshot(guitest::Grab(&w), QString("partition_recover_found_%1%2_%3")
                                                          .arg(c.fixture)
                                                          .arg(c.zeroed.empty() ? "" : "_bootsgone")
                                                          .arg(c.full ? "full" : "quick"));
        });
        EXPECT_EQ(Hash(), before) << "the search wrote to the disk";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WizardOnFixture,
                         ::testing::Values(FixtureCase{"disk_wiped", "", false}, FixtureCase{"disk_wiped", "", true},
                                           FixtureCase{"disk_gpt_wiped", "", false},
                                           FixtureCase{"disk_gpt_wiped", "", true},
                                           FixtureCase{"disk_lost2", "", false}, FixtureCase{"disk_lost2", "", true},
                                           FixtureCase{"disk_gpt4k", "@4096", false},
                                           FixtureCase{"disk_gpt4k", "@4096", true},
                                           FixtureCase{"disk_gpt", "@ro", false},
                                           FixtureCase{"disk_gpt", "@ro", true},
                                           FixtureCase{"demo_disk", "@ro", false},
                                           // Both boot sectors zeroed: each volume is listed where
                                           // it starts, its size and label read from the copy.
                                           FixtureCase{"disk_wiped", "", false, {2048, 86016}},
                                           FixtureCase{"disk_wiped", "", true, {2048, 86016}}),
                         [](const auto& info) {
                             return std::string(info.param.fixture) + (info.param.zeroed.empty() ? "" : "_bootsgone") +
                                    (info.param.full ? "_full" : "_quick");
                         });


TEST_F(PartitionRecoverWizard, PagesFollowNextAndBackWithTheirTexts) {
    if (!Load("disk_lost2")) GTEST_SKIP() << "disk_lost2 is not built";
    const std::string total = std::to_string(g_MyPartition.GetDiskTotalSectors(0));
    ScopedMessageBoxes boxes;
    g_skinIndex = 8;
    Run([&](Wizard& w) {
        EXPECT_EQ(w.Page(), 1);
        EXPECT_EQ(w.DiskCombo()->currentText(), "Disk 0");
        EXPECT_EQ(w.TotalLabel()->text().toStdString(), "Disk total sectors : " + total);
        EXPECT_EQ(w.StartEdit()->GetWindowText(), "0");
        EXPECT_EQ(w.EndEdit()->GetWindowText().toStdString(), total);
        EXPECT_FALSE(w.StartEdit()->isEnabled());
        EXPECT_FALSE(w.BackButton()->isEnabled());
        EXPECT_TRUE(w.FullDiskRadio()->isChecked());
        EXPECT_TRUE(w.DiskMap()->isVisible());
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_page1_skin8");
        g_skinIndex = 5;
        // Keys that would end or scroll a dialog do nothing.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Down, Qt::Key_PageDown}) {
            QTest::keyClick(w.NextButton(), key);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.Page(), 1);
        }
        // Closing the disk list, even on the same disk, puts the range back to the whole disk.
        ClickRadio(w.SpecifiedRangeRadio());
        w.StartEdit()->SetWindowText("5");
        w.DiskCombo()->showPopup();
        w.DiskCombo()->hidePopup();
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.FullDiskRadio()->isChecked(); }, 1000));
        EXPECT_FALSE(w.SpecifiedRangeRadio()->isChecked());
        EXPECT_EQ(w.StartEdit()->GetWindowText(), "0");
        EXPECT_EQ(w.EndEdit()->GetWindowText().toStdString(), total);
        Click(w.BackButton());  // disabled on page 1
        EXPECT_EQ(w.Page(), 1);
        Click(w.NextButton());
        EXPECT_EQ(w.Page(), 2);
        EXPECT_EQ(w.RangeGroup()->title(), "Scanning Methods");
        EXPECT_TRUE(w.QuickScanRadio()->isVisible());
        EXPECT_FALSE(w.DiskMap()->isVisible());
        EXPECT_TRUE(w.QuickScanRadio()->isChecked());
        ClickRadio(w.FullScanRadio());
        EXPECT_TRUE(w.FullScanRadio()->isChecked());
        EXPECT_FALSE(w.QuickScanRadio()->isChecked());
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_page2");
        Click(w.BackButton());
        EXPECT_EQ(w.Page(), 1);
        EXPECT_EQ(w.RangeGroup()->title(), "Scanning Range: ");
        EXPECT_FALSE(w.BackButton()->isEnabled());
        EXPECT_TRUE(w.DiskMap()->isVisible());
    });
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(g_bRangeSpecified, 1);
}

TEST_F(PartitionRecoverWizard, SpecifiedRangeIsClampedSwappedOrRefused) {
    if (!Load("disk_lost2")) GTEST_SKIP() << "disk_lost2 is not built";
    const int64_t total = int64_t(g_MyPartition.GetDiskTotalSectors(0));
    struct Case {
        const char* start;
        const char* end;
        int page;
        std::string shownStart, shownEnd;
        bool info;
    } cases[] = {
        {"60000", "50000", 2, "50000", "60000", false},
        {"0", "0", 1, "0", "0", true},
        {"-9", "-3", 1, "-9", "-3", true},  // both clamp to 0: an empty range
        {"100", "999999999999", 2, "100", "999999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + ".." + c.end);
        ScopedMessageBoxes boxes;
        Run([&](Wizard& w) {
            ClickRadio(w.SpecifiedRangeRadio());
            EXPECT_EQ(g_bRangeSpecified, 1);
            EXPECT_FALSE(w.FullDiskRadio()->isChecked());
            w.StartEdit()->SetWindowText(c.start);
            w.EndEdit()->SetWindowText(c.end);
            Click(w.NextButton());
            EXPECT_EQ(w.Page(), c.page);
            // Some ticks of the timer: the page switch hid the disk list, which is no choice of a disk.
            QTest::qWait(50);
            EXPECT_EQ(w.SpecifiedRangeRadio()->isChecked(), true);
            EXPECT_EQ(w.StartEdit()->GetWindowText().toStdString(), c.shownStart);
            EXPECT_EQ(w.EndEdit()->GetWindowText().toStdString(), c.shownEnd);
            // Next enabled Back even where the page stayed.
            EXPECT_TRUE(w.BackButton()->isEnabled());
        });
        ASSERT_EQ(boxes.calls().size(), c.info ? 1u : 0u);
        if (c.info) {
            EXPECT_EQ(boxes.calls()[0].text, "Please select the range you want to search.");
            EXPECT_EQ(boxes.calls()[0].caption, "INFO");
        }
    }
    (void)total;
}

TEST_F(PartitionRecoverWizard, ProgressNumbersGetThousandsSeparators) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {9876543, "9,876,543"}, {100000, "100,000"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(Wizard::GroupThousands(value).toStdString(), text);
}

// A 16,000,000-sector sparse disk with a FAT16 volume near its start: a search over it is long.
class LongWizardSearch : public PartitionRecoverWizard {
protected:
    void SetUp() override {
        PartitionRecoverWizard::SetUp();
        std::vector<uint8_t> boot(512, 0);
        const std::string fat16 = "FAT16   ";
        std::copy(fat16.begin(), fat16.end(), boot.begin() + 54);
        boot[11] = 0x00, boot[12] = 0x02;  // 512 bytes per sector
        boot[13] = 1, boot[14] = 1;        // one sector per cluster, one reserved sector
        boot[16] = 2, boot[22] = 1;        // two FATs of one sector
        boot[19] = 100;                    // 100 sectors
        boot[21] = 0xF8;                   // media
        boot[510] = 0x55, boot[511] = 0xAA;
        const std::string image = scantest::MakeDisk(dir_, "long.img", 16'000'000, "");
        scantest::PatchBytes(image, 2400 * 512, boot);
        // The first FAT's first entries, which show that the volume starts there.
        scantest::PatchBytes(image, 2401 * 512, {0xF8, 0xFF, 0xFF, 0xFF});
        LoadImage(image);
    }
};

TEST_F(LongWizardSearch, StopKeepsTheRowsAndGivesTheButtonsBack) {
    ScopedMessageBoxes boxes;
    Run([&](Wizard& w) {
        Click(w.NextButton());
        ClickRadio(w.FullScanRadio());
        Click(w.NextButton());
        ASSERT_TRUE(w.Searching());
        EXPECT_FALSE(w.BackButton()->isEnabled());
        EXPECT_FALSE(w.NextButton()->isEnabled());
        EXPECT_FALSE(w.CancelButton()->isEnabled());
        EXPECT_TRUE(w.StopButton()->isEnabled());
        EXPECT_TRUE(w.ProgressBar()->isVisible());
        EXPECT_EQ(w.NextButton()->text(), "Finish");
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.List()->GetItemCount() == 1; }, 30000));
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.ProgressText()->text().contains("sectors. Scanning LBA: "); }));
        // Rows cannot be ticked while the search runs.
        EXPECT_FALSE(w.List()->IsItemEnabled(0, 0));
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_page3_searching");
        Click(w.StopButton());
        EXPECT_FALSE(w.Searching());
        EXPECT_TRUE(w.SearchIncomplete());
        EXPECT_EQ(g_hSearchThread, nullptr) << "Stop returns once the thread has";
        EXPECT_TRUE(w.BackButton()->isEnabled());
        EXPECT_TRUE(w.NextButton()->isEnabled());
        EXPECT_TRUE(w.CancelButton()->isEnabled());
        EXPECT_FALSE(w.StopButton()->isEnabled());
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->isVisible(); }));
        EXPECT_FALSE(w.ProgressBar()->isVisible());
        EXPECT_FALSE(w.ProgressText()->isVisible());
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.List()->IsItemEnabled(0, 0); }));
        const std::vector<ShownRow> rows = ShownRows(w);
        ASSERT_EQ(rows.size(), 1u) << Describe(rows);
        EXPECT_EQ(rows[0].first, 2400u);
        EXPECT_EQ(rows[0].state, kStateLost);
        // Back and Next start again on an emptied list; closing then stops that search.
        Click(w.BackButton());
        EXPECT_EQ(w.Page(), 2);
        Click(w.NextButton());
        EXPECT_TRUE(w.Searching());
    });
    EXPECT_EQ(g_hSearchThread, nullptr);
    EXPECT_EQ(g_bStopRequested, 1) << "closing after a search leaves the stop request";
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(LongWizardSearch, ClosingDuringTheSearchEndsTheThreadFirst) {
    Run([&](Wizard& w) {
        Click(w.NextButton());
        ClickRadio(w.FullScanRadio());
        Click(w.NextButton());
        ASSERT_TRUE(w.Searching());
        ASSERT_NE(g_hSearchThread, nullptr);
    });
    // The wizard and its list are gone; the thread that wrote into them has returned.
    EXPECT_EQ(g_hSearchThread, nullptr);
}

// Calls `seen` whenever `widget` is shown, at that moment.
class ShowWatch : public QObject {
public:
    ShowWatch(QWidget* widget, std::function<void()> seen) : widget_(widget), seen_(std::move(seen)) {
        widget_->installEventFilter(this);
    }
    ~ShowWatch() override { widget_->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == widget_ && event->type() == QEvent::Show) seen_();
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> seen_;
};

// Searches in the order a user runs them: a Quick Scan, a stopped Full Scan, then a Quick Scan that
// ends inside a timer tick, after that tick took the (still empty) list. The review may only
// appear with every row the search found, ticking enabled and the buttons back.
TEST_F(PartitionRecoverWizard, ASearchEndingMidTickShowsItsReviewWithEveryRow) {
    if (!Load("disk_gpt4k", "@4096")) GTEST_SKIP() << "disk_gpt4k is not built";
    ScopedMessageBoxes boxes;
    std::vector<ShownRow> want;
    Run([&](Wizard& w) {
        Search(w, false);
        want = ShownRows(w);
    });
    ASSERT_FALSE(want.empty());
    Run([&](Wizard& w) {
        Click(w.NextButton());
        ClickRadio(w.FullScanRadio());
        Click(w.NextButton());
        Click(w.StopButton());
    });

    // The search's first open fails and waits until a tick has taken the (empty) rows and seen the
    // search unfinished; that tick then waits for the search to end before it shows its progress.
    const std::string away = image_ + ".away";
    ASSERT_EQ(std::rename(image_.c_str(), away.c_str()), 0);
    std::atomic<bool> copied{false};
    SetSearchRetryWait([&](DWORD) {
        while (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::rename(away.c_str(), image_.c_str());
    });
    Run([&](Wizard& w) {
        Wizard::SetBeforeProgressHook([&] {
            if (copied || !w.Searching()) return;
            copied = true;
            g_MyPartition.JoinSearchThread();
        });
        // What the user sees the moment the review appears.
        std::vector<ShownRow> rows;
        bool rowsEnabled = true, buttonsBack = false;
        ShowWatch watch(w.ReviewMap(), [&] {
            rows = ShownRows(w);
            for (int i = 0; i < int(rows.size()); ++i) rowsEnabled = rowsEnabled && w.List()->IsItemEnabled(i, 0);
            buttonsBack = w.NextButton()->isEnabled() && w.BackButton()->isEnabled();
        });
        Search(w, false);
        ASSERT_TRUE(copied);
        EXPECT_EQ(Describe(rows), Describe(want));
        EXPECT_TRUE(rowsEnabled);
        EXPECT_TRUE(buttonsBack);
    });
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(PartitionRecoverWizard, DiskRemovedBeforeTheSearchIsReportedWithAnEmptyList) {
    if (!Load("disk_wiped")) GTEST_SKIP() << "disk_wiped is not built";
    std::atomic<int> waits{0};
    SetSearchRetryWait([&waits](DWORD) { ++waits; });
    ScopedMessageBoxes boxes;
    Run([&](Wizard& w) {
        Click(w.NextButton());
        std::remove(image_.c_str());
        Click(w.NextButton());
        ASSERT_TRUE(guitest::PumpUntil([&] { return !w.Searching() && w.ReviewMap()->isVisible(); }, 30000));
        EXPECT_EQ(w.List()->GetItemCount(), 0);
        EXPECT_TRUE(w.BackButton()->isEnabled());
        EXPECT_TRUE(w.CancelButton()->isEnabled());
    });
    EXPECT_EQ(waits, kSearchOpenAttempts - 1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, kSearchOpenFailedText);
}

TEST_F(PartitionRecoverWizard, ThreadThatCannotStartIsReportedAndStopLeadsBack) {
    if (!Load("disk_wiped")) GTEST_SKIP() << "disk_wiped is not built";
    const std::pair<DWORD, std::string> cases[] = {
        {1455, "The paging file is too small for this operation to complete.Please change the virtual memory size.'"},
        {8, "Not enough storage is available to process this command.Please close some programs to get more memory "
            "and try again.'"},
    };
    for (const auto& [error, text] : cases) {
        ScopedMessageBoxes boxes;
        Run([&, error = error](Wizard& w) {
            Click(w.NextButton());
            win32::FailThreadStarts(error, 1);
            Click(w.NextButton());
            win32::FailThreadStarts(0, 0);
            // Nothing runs, yet the wizard waits for a search: Stop is the way back.
            EXPECT_TRUE(w.Searching());
            EXPECT_TRUE(w.StopButton()->isEnabled());
            EXPECT_FALSE(w.BackButton()->isEnabled());
            Click(w.StopButton());
            EXPECT_TRUE(w.BackButton()->isEnabled());
            EXPECT_TRUE(w.NextButton()->isEnabled());
            EXPECT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->isVisible(); }));
        });
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, text);
    }
}

TEST_F(PartitionRecoverWizard, TicksRebuildTheLayoutAndRelabelTheOtherRows) {
    if (!Load("disk_lost2")) GTEST_SKIP() << "disk_lost2 is not built";
    Run([&](Wizard& w) {
        Search(w, false);
        const int fat16 = RowAt(w, 2048), ntfs = RowAt(w, 34816), fat32 = RowAt(w, 59392);
        ASSERT_GE(fat16, 0);
        ASSERT_GE(ntfs, 0);
        ASSERT_GE(fat32, 0);
        // A find that shares the lost NTFS volume's last sector, as a damaged copy would.
        const int shared = w.List()->InsertItem(w.List()->GetItemCount(), "(*)");
        for (auto [column, text] : {std::pair{2, "NTFS"}, {3, "59391"}, {4, "70000"}, {5, "5.2 MB"}})
            w.List()->SetItemText(shared, column, text);
        EXPECT_FALSE(w.DiskMap()->isVisible()) << "page 1's disk map on page 3";
        guitest::SaveScreenshot(guitest::Grab(w.ReviewMap()), "partition_recover_review_nothing_ticked");
        ASSERT_EQ(w.ReviewMap()->BlockCount(), 1);

        ClickCheckBox(w, ntfs);
        ASSERT_EQ(w.List()->GetCheck(ntfs, 0), 2);
        EXPECT_EQ(w.List()->GetItemText(fat16, 1), "Existing");
        EXPECT_EQ(w.List()->GetItemText(fat32, 1), "Deleted/Lost");
        EXPECT_EQ(w.List()->GetItemText(shared, 1), "Overlapped");
        EXPECT_FALSE(w.List()->IsItemEnabled(shared, 0));
        EXPECT_EQ(w.List()->GetItemText(ntfs, 1), kStateLost) << "a ticked row keeps its state";

        ClickCheckBox(w, fat32);
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->BlockCount() == 4; }));
        // Leading free region, the two ticked volumes back to back, and the rest of the disk.
        std::vector<std::pair<uint64_t, int>> layout;
        for (PartitionNode* node = g_MyPartition.SearchList()->next; node; node = node->next)
            layout.push_back({node->start, node->kind});
        const uint64_t total = g_MyPartition.GetDiskTotalSectors(0);
        EXPECT_EQ(layout, (std::vector<std::pair<uint64_t, int>>{
                              {2048, kKindMbrFree}, {34816, kKindPrimary}, {59392, kKindPrimary}, {141312, kKindMbrFree}}));
        EXPECT_LT(141312u, total);
        for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(w.ReviewMap()->GetSlotStart(slot), int64_t(layout[slot].first));
        guitest::SaveScreenshot(guitest::Grab(w.ReviewMap()), "partition_recover_review_two_ticked");
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_page3_ticked");

        // The shared row overlaps the FAT32 volume too: it comes back only when both are unticked.
        ClickCheckBox(w, ntfs);
        EXPECT_EQ(w.List()->GetCheck(ntfs, 0), 0);
        EXPECT_EQ(w.List()->GetItemText(shared, 1), "Overlapped");
        ClickCheckBox(w, fat32);
        EXPECT_EQ(w.List()->GetItemText(shared, 1), "Deleted/Lost");
        EXPECT_TRUE(w.List()->IsItemEnabled(shared, 0));
    });
}

// The same GPT disk writable and given with "ro". The start-up scan read the writable disk's table,
// so its two volumes are "Existing"; it read none of the read-only one, so there they are only
// "Found", after the search and after a tick alike, and the review does not show the untouched
// disk as unallocated.
TEST_F(PartitionRecoverWizard, AReadOnlyDisksVolumesAreFoundNotLost) {
    if (!FileExists(FixturePath("disk_gpt.img"))) GTEST_SKIP() << "disk_gpt is not built";
    const struct {
        const char* options;
        const char* state;      // of both rows after the search, and of the unticked one after a tick
        const char* untouched;  // the review's one block while nothing is ticked
    } cases[] = {{"", "Existing", "(*)Unallocated"}, {"@ro", "Found", "Disk is write protect"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("disk_gpt") + c.options);
        disks_.reset();
        g_MyPartition.FreeModel();
        ASSERT_TRUE(Load("disk_gpt", c.options));
        const std::string before = Hash();
        ScopedMessageBoxes boxes;
        Run([&](Wizard& w) {
            Search(w, false);
            const std::vector<ShownRow> rows = ShownRows(w);
            SCOPED_TRACE(Describe(rows));
            ASSERT_EQ(rows.size(), 2u);
            for (const ShownRow& row : rows) EXPECT_EQ(row.state, c.state);
            ASSERT_EQ(w.ReviewMap()->BlockCount(), 1);
            char title[512] = {};
            w.ReviewMap()->Block(0)->GetTitle(title);
            EXPECT_STREQ(title, c.untouched);
            guitest::SaveScreenshot(guitest::Grab(&w), QString("partition_recover_gpt%1").arg(c.options).remove('@'));

            ClickCheckBox(w, 0);
            ASSERT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->BlockCount() == 2; }));
            EXPECT_EQ(w.List()->GetItemText(1, 1).toStdString(), c.state);
            EXPECT_TRUE(w.List()->IsItemEnabled(1, 0));
        });
        EXPECT_EQ(Hash(), before) << "the wizard wrote to the disk";
        EXPECT_TRUE(boxes.calls().empty());
    }
}

// The review map as the user sees it for `disk`: its header names the disk, its style and size,
// and it has one block per node of the new layout, keyed to the disk, laid out to the disk's size
// and carrying the id and warning of the disk's own partition at the block's start.
void ExpectReviewOfDisk(Wizard& w, int disk, const char* style) {
    SCOPED_TRACE("review of disk " + std::to_string(disk));
    CStaticEx_Disk_Partitioin_Recovery* review = w.ReviewMap();
    ASSERT_TRUE(review->isVisible());
    EXPECT_EQ(review->GetDiskIndex(), disk);
    const uint64_t total = g_MyPartition.GetDiskTotalSectors(disk);
    const std::array<QString, 3> header = review->HeaderLines();
    EXPECT_EQ(header[0].toStdString(), "Disk " + std::to_string(disk));
    EXPECT_EQ(header[1].toStdString(), style);
    EXPECT_EQ(header[2].toStdString(), CMyPartition::FormatSize(double(total) * g_DiskGeometry[disk].bytesPerSector));
    std::vector<uint64_t> starts, lengths;
    for (PartitionNode* node = g_MyPartition.SearchList()->next; node; node = node->next)
        starts.push_back(node->start), lengths.push_back(node->length);
    const std::vector<CRect> rects = CStaticEx_Disk::LayoutBlocks(review->GetClientRect(), total, lengths);
    // Painting shows a block's warning icon.
    guitest::Grab(review);
    ASSERT_EQ(review->BlockCount(), int(starts.size()));
    for (int i = 0; i < review->BlockCount(); ++i) {
        CStaticEx* block = review->Block(i);
        SCOPED_TRACE("block at " + std::to_string(starts[size_t(i)]));
        EXPECT_EQ(block->GetDisk(), disk);
        EXPECT_EQ(block->GetStart(), int64_t(starts[size_t(i)]));
        EXPECT_EQ(block->geometry(), rects[size_t(i)].ToQRect());
        EXPECT_EQ(block->GetUid(), int64_t(g_MyPartition.GetPartitionUid(disk, starts[size_t(i)])));
        EXPECT_EQ(!block->WarningIcon()->isHidden(), g_MyPartition.PartitionHasError(disk, starts[size_t(i)]) == 1);
    }
}

// Disk 0: an MBR disk of 100,000 sectors whose one partition, at sector 51,200, runs past the
// disk's end, so the start-up scan marks it; disk 1: the larger GPT disk whose FAT32 volume at
// 51,200 lost its entry. The user closes the disk list on disk 0 and searches, then goes back,
// chooses disk 1, searches and ticks the lost volume: the review map is the searched disk's.
TEST_F(PartitionRecoverWizard, ReviewMapShowsTheDiskChosenInTheDiskList) {
    if (!FileExists(FixturePath("disk_gpt_wiped.img"))) GTEST_SKIP() << "disk_gpt_wiped is not built";
    const std::string damaged = scantest::MakeDisk(dir_, "damaged.img", 100000, "label: dos\n");
    scantest::PutTableEntry(damaged, 0, 0, 0x07, 51200, 60000);
    LoadImage(damaged + ":" + dir_.CopyFixture("disk_gpt_wiped.img"));
    ASSERT_EQ(g_MyPartition.GetDiskStyle(0), kStyleBasicMbr);
    ASSERT_EQ(g_MyPartition.GetDiskStyle(1), kStyleBasicGpt);
    ASSERT_NE(g_MyPartition.GetDiskTotalSectors(0), g_MyPartition.GetDiskTotalSectors(1));
    ASSERT_EQ(g_MyPartition.PartitionHasError(0, 51200), 1) << scantest::Describe(0);
    ASSERT_NE(g_MyPartition.GetPartitionUid(0, 51200), g_MyPartition.GetPartitionUid(1, 51200));
    ScopedMessageBoxes boxes;
    Run([&](Wizard& w) {
        // The list closed on the disk already shown changes nothing of the review.
        ClickRadio(w.SpecifiedRangeRadio());
        ASSERT_TRUE(diskrange::PickFromDiskList(w.DiskCombo(), 0));
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.FullDiskRadio()->isChecked(); }, 2000));
        EXPECT_FALSE(w.ReviewMap()->isVisible()) << "the review waits for the result page";
        Search(w, false);
        ExpectReviewOfDisk(w, 0, "Basic MBR");

        Click(w.BackButton());
        Click(w.BackButton());
        ASSERT_EQ(w.Page(), 1);
        ASSERT_TRUE(diskrange::PickFromDiskList(w.DiskCombo(), 1));
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.Disk() == 1 && w.DiskMap()->HasWindow(); }, 2000));
        EXPECT_FALSE(w.ReviewMap()->isVisible()) << "the review waits for the result page";
        Search(w, false);
        ExpectReviewOfDisk(w, 1, "Basic GPT");
        ASSERT_EQ(w.ReviewMap()->BlockCount(), 1) << "nothing ticked: the disk after its first 2,048 sectors";

        const int lost = RowAt(w, 51200);
        ASSERT_GE(lost, 0) << Describe(ShownRows(w));
        ClickCheckBox(w, lost);
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->BlockCount() == 3; }));
        ExpectReviewOfDisk(w, 1, "Basic GPT");
        CStaticEx* found = w.ReviewMap()->Block(1);
        ASSERT_EQ(found->GetStart(), 51200);
        EXPECT_TRUE(found->WarningIcon()->isHidden()) << "disk 0's damaged partition there is not disk 1's";
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_review_disk1");
    });
    EXPECT_TRUE(boxes.calls().empty());
}

// Double-clicks a row's file-system cell as a user does.
void DoubleClickRow(Wizard& w, int row) {
    CRect cell;
    w.List()->GetSubItemRect(row, 2, LVIR_BOUNDS, cell);
    const QPoint offset = w.List()->viewport()->geometry().topLeft() - w.List()->contentsRect().topLeft();
    const QPoint at = QPoint(cell.CenterPoint().x, cell.CenterPoint().y) - offset;
    QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.List()->viewport(), Qt::LeftButton, {}, at);
    guitest::PumpEvents();
}

TEST_F(PartitionRecoverWizard, DoubleClickOpensTheExplorerOnlyForKnownFileSystems) {
    if (!Load("disk_lost2")) GTEST_SKIP() << "disk_lost2 is not built";
    struct Call {
        int disk;
        unsigned long long offset;
        std::string fileSystem, name;
        unsigned long long length;
    };
    std::vector<Call> calls;
    Wizard::SetExplorerOpener([&](QWidget*, int disk, unsigned long long offset, const QString& fs, const QString& name,
                                  unsigned long long length) {
        calls.push_back({disk, offset, fs.toStdString(), name.toStdString(), length});
        return IDCANCEL;
    });
    ScopedMessageBoxes boxes;
    Run([&](Wizard& w) {
        Search(w, false);
        const int extra = w.List()->InsertItem(w.List()->GetItemCount(), "(*)");
        w.List()->SetItemText(extra, 2, "FAT12");
        w.List()->SetItemText(extra, 3, "200000");
        w.List()->SetItemText(extra, 4, "210000");
        for (int row : {RowAt(w, 34816), RowAt(w, 2048), extra}) {
            ASSERT_GE(row, 0);
            DoubleClickRow(w, row);
        }
    });
    ASSERT_EQ(calls.size(), 2u) << "FAT12 opens nothing";
    ASSERT_EQ(boxes.calls().size(), 1u) << "FAT12 says which scan can still find its files";
    EXPECT_EQ(boxes.calls()[0].text, "Nothing on these sectors can be read as a volume here. A Disk Deep Scan of "
                                     "sectors 200000 to 210000 can still find its files by their contents.");
    EXPECT_EQ(calls[0].disk, 0);
    EXPECT_EQ(calls[0].offset, 34816ull * 512);
    EXPECT_EQ(calls[0].fileSystem, "NTFS");
    EXPECT_EQ(calls[0].name, "(*)KVLOSTNTFS");
    EXPECT_EQ(calls[0].length, 24576ull * 512) << "the row's First LBA to Last LBA";
    EXPECT_EQ(calls[1].offset, 2048ull * 512);
    EXPECT_EQ(calls[1].fileSystem, "FAT16");
    EXPECT_EQ(calls[1].length, 32768ull * 512);
}

// Double-clicks the row and drives the explorer it opens, then closes it.
void DriveExplorerOfRow(Wizard& w, int row, const std::function<void(CDLGDirView*)>& drive) {
    bool driven = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* explorer = dynamic_cast<CDLGDirView*>(QApplication::activeModalWidget());
        if (!explorer || driven) return;
        driven = true;
        poll.stop();
        drive(explorer);
        QTest::mouseClick(explorer->CloseButton(), Qt::LeftButton);
    });
    poll.start(10);
    DoubleClickRow(w, row);
    poll.stop();
    EXPECT_TRUE(driven) << "no explorer opened";
}

// The explorer as a user's session has it: file times in UTC, its type-icon buffer.
void PrepareExplorer() {
    setenv("TZ", "UTC", 1);
    tzset();
    if (!g_pExplorerBuffer) g_pExplorerBuffer = new uint8_t[kTypeIconCacheBytes]();
}

// The explorer of the row where the volume starts lists in every folder what fls lists of the intact
// volume (its root named `rootText` where one is given); an NTFS root is clicked and shot.
void ExpectExplorerListsTheIntactVolume(Wizard& w, const dirview::Volume& volume, const char* screenshot,
                                        const std::string& rootText = "") {
    SCOPED_TRACE(volume.label);
    const int row = RowAt(w, volume.startSector);
    ASSERT_GE(row, 0);
    std::map<std::string, std::set<dirview::Row>> seen;
    DriveExplorerOfRow(w, row, [&](CDLGDirView* explorer) {
        if (!rootText.empty()) {
            EXPECT_EQ(explorer->Tree()->GetItemText(explorer->Tree()->GetRootItem()).toStdString(), rootText);
        }
        EXPECT_FALSE(explorer->Notice()->isVisible()) << explorer->Notice()->text().toStdString();
        seen = dirview::BrowseEverything(explorer);
        if (volume.fileSystem == "NTFS") {
            dirview::ClickItemLabel(explorer->Tree(), explorer->Tree()->GetRootItem());
            guitest::SaveScreenshot(guitest::Grab(explorer), screenshot);
        }
    });
    EXPECT_EQ(seen, dirview::OracleFolders(volume));
}

// The explorer of the row starting at `first` shows the notice over an empty list.
void ExpectExplorerNotice(Wizard& w, uint64_t first, const char* notice, const char* screenshot) {
    const int row = RowAt(w, first);
    ASSERT_GE(row, 0);
    DriveExplorerOfRow(w, row, [&](CDLGDirView* explorer) {
        EXPECT_TRUE(explorer->Notice()->isVisible());
        EXPECT_EQ(explorer->Notice()->text().toStdString(), notice);
        EXPECT_EQ(explorer->List()->GetItemCount(), 0);
        guitest::SaveScreenshot(guitest::Grab(explorer), screenshot);
    });
}

// The rows of volumes whose boot sector is damaged open the explorer over each row: a volume read
// through its boot sector's copy lists in every folder what fls lists of the intact volume; one
// whose MFT cannot be read says so, naming the row's sectors. The disk is never written.
TEST_F(PartitionRecoverWizard, DoubleClickOnADamagedRowOpensTheExplorerOnItsFiles) {
    using namespace damagedvolume;
    const std::string fixture = FixturePath("disk_wiped.img");
    if (!FileExists(fixture)) GTEST_SKIP() << "disk_wiped is not built";
    PrepareExplorer();
    const dirview::Volume fat{fixture, 512, 2048, "FAT32", "KVLOSTFAT"};
    const dirview::Volume ntfs{fixture, 512, 86016, "NTFS", "KVLOSTNTFS"};
    struct Case {
        const char* what;
        std::function<void(const std::string& image)> damage;
        std::vector<dirview::Volume> listed;  // rows whose explorer lists the intact volume's files
        uint64_t unreadable;                  // the first sector of a row whose explorer says it cannot read it
        const char* notice;
        const char* screenshot;
    } cases[] = {
        {"both boot sectors zeroed",
         [](const std::string& image) {
             BootZeroed(image, 2048 * 512);
             BootZeroed(image, 86016 * 512);
         },
         {fat, ntfs}, 0, "", "partition_recover_explorer_through_copy"},
        {"both first MFT records zeroed, the boot sector whole",
         [](const std::string& image) { BothMftRecordsZeroed(image, 86016 * 512); }, {}, 86016,
         "The master file table of this volume cannot be read. A Disk Deep Scan of sectors 86016 to 135167 can "
         "still find its files by their contents.",
         "partition_recover_explorer_cannot_read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = LoadDamaged("disk_wiped", c.damage);
        Run([&](Wizard& w) {
            Search(w, false);
            for (const dirview::Volume& volume : c.listed)
                ExpectExplorerListsTheIntactVolume(w, volume, c.screenshot, "(*)" + volume.label);
            if (c.unreadable) ExpectExplorerNotice(w, c.unreadable, c.notice, c.screenshot);
        });
        EndDamagedCase(before);
    }
}

// A volume made again over the sectors of an older one, its boot sector zeroed, both volumes' MFTs
// whole: both searches list a row for each at the same start, each with its size and label, so the
// user can tell them apart; ticking one leaves the other overlapped until it is unticked.
TEST_F(PartitionRecoverWizard, TwoVolumesMadeAtOneStartAreTwoRowsOfWhichOneIsTicked) {
    if (!FileExists(FixturePath("disk_ntfs_remade_64k_4k.img"))) GTEST_SKIP() << "disk_ntfs_remade_64k_4k is not built";
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "Full" : "Quick");
        const std::string before = LoadDamaged("disk_ntfs_remade_64k_4k", [](const std::string& image) {
            damagedvolume::BootZeroed(image, 2048 * 512);
        });
        Run([&](Wizard& w) {
            Search(w, full);
            std::vector<std::string> rows;
            for (int i = 0; i < w.List()->GetItemCount(); ++i) {
                std::string row;
                for (int column : {0, 1, 2, 3, 4}) row += w.List()->GetItemText(i, column).toStdString() + " ";
                rows.push_back(row);
            }
            EXPECT_EQ(rows, (std::vector<std::string>{"(*)KVOLDNTFS " + std::string(kStateLost) + " NTFS 2048 122047 ",
                                                      "(*)KVREMADE64K4K " + std::string(kStateLost) + " NTFS 2048 302047 "}));
            if (rows.size() != 2) return;
            if (!full) guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_two_volumes_at_one_start");
            ClickCheckBox(w, 1);
            ASSERT_EQ(w.List()->GetCheck(1, 0), 2);
            EXPECT_EQ(w.List()->GetItemText(0, 1), "Overlapped");
            EXPECT_FALSE(w.List()->IsItemEnabled(0, 0));
            ClickCheckBox(w, 1);
            EXPECT_EQ(w.List()->GetItemText(0, 1), "Deleted/Lost");
            EXPECT_TRUE(w.List()->IsItemEnabled(0, 0));
        });
        EndDamagedCase(before);
    }
}

// Partitions of the table whose boot sector is zeroed, as a failing disk or a stray write leaves
// them: each row is named by the boot sector its volume is read through (its copy) and its double
// click opens the explorer through that copy, listing in every folder what fls lists of the intact
// volume; a partition whose copy is gone too stays "Unformatted" and opens no explorer; one whose
// MFT cannot be read names the Disk Deep Scan. The disk is never written.
TEST_F(PartitionRecoverWizard, ExistingRowsWithoutTheirBootSectorAreReadThroughTheCopy) {
    using namespace damagedvolume;
    const std::string fixture = FixturePath("disk_mbr.img");
    if (!FileExists(fixture)) GTEST_SKIP() << "disk_mbr is not built";
    PrepareExplorer();
    // part.1 NTFS at 2048, part.2 FAT32 at 51200, part.3 NTFS at 135168, part.4 FAT32, part.5 FAT16.
    const std::vector<dirview::Volume> volumes = dirview::VolumesOf("disk_mbr");
    ASSERT_EQ(volumes.size(), 5u);
    struct Case {
        const char* what;
        std::function<void(const std::string& image)> damage;
        std::vector<const char*> fileSystems;  // the rows', in order
        std::vector<size_t> listed;            // the volumes whose explorer lists the intact volume's files
        std::vector<size_t> opensNothing;
        size_t mftUnreadable;  // the volume whose explorer names the Disk Deep Scan (volumes.size(): none)
        const char* notice;
        const char* screenshot;
    } cases[] = {
        {"NTFS's and FAT32's boot sectors zeroed, the next NTFS's copy too",
         [](const std::string& image) {
             BootZeroed(image, 2048 * 512);
             BootZeroed(image, 51200 * 512);
             NtfsCopyZeroed(image, 135168 * 512);
             BootZeroed(image, 135168 * 512);
         },
         {"NTFS", "FAT32", "Unformatted", "FAT32", "FAT16"}, {0, 1}, {2}, 5, "",
         "partition_recover_existing_through_copy"},
        {"NTFS's boot sector and both first MFT records zeroed",
         [](const std::string& image) { AndBootZeroed(BothMftRecordsZeroed)(image, 2048 * 512); },
         {"NTFS", "FAT32", "NTFS", "FAT32", "FAT16"}, {}, {}, 0,
         "The master file table of this volume cannot be read. A Disk Deep Scan of sectors 2048 to 51199 can still "
         "find its files by their contents.",
         "partition_recover_existing_mft_unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = LoadDamaged("disk_mbr", c.damage);
        int opened = 0;
        Wizard::SetExplorerOpener([&](QWidget* parent, int disk, unsigned long long offset, const QString& fs,
                                      const QString& name, unsigned long long length) {
            ++opened;
            return OpenPartitionExplorer(parent, disk, offset, fs, name, length);
        });
        Run([&](Wizard& w) {
            Search(w, false);
            const std::vector<ShownRow> rows = ShownRows(w);
            SCOPED_TRACE(Describe(rows));
            ASSERT_EQ(rows.size(), volumes.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].first, volumes[i].startSector);
                EXPECT_EQ(rows[i].state, kStateExisting);
                EXPECT_EQ(rows[i].fileSystem, c.fileSystems[i]);
            }
            guitest::SaveScreenshot(guitest::Grab(&w), QString(c.screenshot) + "_rows");
            for (size_t v : c.listed) ExpectExplorerListsTheIntactVolume(w, volumes[v], c.screenshot);
            for (size_t v : c.opensNothing) {
                const int before = opened;
                ScopedMessageBoxes boxes;
                DoubleClickRow(w, RowAt(w, volumes[v].startSector));
                EXPECT_EQ(opened, before) << "an Unformatted row opens no explorer";
                EXPECT_EQ(boxes.calls().size(), 1u) << "it says which scan can still find its files";
                EXPECT_EQ(QApplication::activeModalWidget(), &w);
            }
            if (c.mftUnreadable < volumes.size())
                ExpectExplorerNotice(w, volumes[c.mftUnreadable].startSector, c.notice, c.screenshot);
        });
        EndDamagedCase(before);
    }
}

// Sets the type byte of partition `number` (as sfdisk counts them: logical ones from 5) in the copy.
void RetypePartition(const std::string& image, int number, const char* type) {
    int status = 0;
    RunCommand("sfdisk -q --part-type " + ShellQuote(image) + " " + std::to_string(number) + " " + type, &status);
    EXPECT_EQ(status, 0) << "sfdisk could not retype partition " << number;
}

// disk_mbr as a user may bring it: part.1's NTFS and part.2's FAT32 boot sectors zeroed, their copies
// whole; part.3's NTFS boot sector and its copy zeroed; part.4 typed Linux (0x83), its FAT32 boot
// sector zeroed and its copy whole; part.5's FAT16 whole.
void DamageMbrBootSectors(const std::string& image) {
    using namespace damagedvolume;
    BootZeroed(image, 2048 * 512);
    BootZeroed(image, 51200 * 512);
    NtfsCopyZeroed(image, 135168 * 512);
    BootZeroed(image, 135168 * 512);
    BootZeroed(image, 169984 * 512);
    RetypePartition(image, 6, "83");
}

// The first line of each block of a map row (the name and the file system in brackets), with the
// block's first sector, in the row's order.
std::vector<std::pair<uint64_t, std::string>> BlockLines(const CDiskMapRow& row) {
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (int i = 0; CStaticEx* block = row.Block(i); ++i)
        lines.emplace_back(uint64_t(block->GetStart()), block->HeadLine().toStdString());
    return lines;
}

// The same lines as the disk model names its nodes of `disk`.
std::vector<std::pair<uint64_t, std::string>> ModelLines(int disk) {
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (int rc = g_MyPartition.FirstPartition(disk); rc == 2 && !g_MyPartition.PartitionCursorAtEnd();
         rc = g_MyPartition.NextPartition()) {
        char name[256] = {}, fileSystem[256] = {};
        int shownDisk = 0;
        uint8_t listed = 0;
        uint64_t start = 0;
        g_MyPartition.GetCursorPartition(name, fileSystem, &shownDisk, &listed, &start);
        lines.emplace_back(start, std::string(name) + (fileSystem[0] ? " (" + std::string(fileSystem) + ")" : ""));
    }
    return lines;
}

// Partitions of the table whose own boot sector is gone show in the wizard as their volumes are read:
// the first page's disk map, the found rows and the review map name each one whose copy is whole by
// the copy's file system and the label read through it, never "(Unformatted)" or "New Volume"; a
// partition without a copy stays "Unformatted", one its type names keeps that name, and a whole one
// is named as the disk model names it. The model keeps what the table and the boot sectors say, and
// the disk is never written.
TEST_F(PartitionRecoverWizard, PartitionsReadThroughTheirCopiesAreNamedByThemInTheMaps) {
    if (!FileExists(FixturePath("disk_mbr.img"))) GTEST_SKIP() << "disk_mbr is not built";
    ScopedMessageBoxes boxes;
    const std::string before = LoadDamaged("disk_mbr", DamageMbrBootSectors);
    const std::vector<std::pair<uint64_t, std::string>> model = ModelLines(0);
    // By their copies: (first sector, label, file system).
    const std::vector<std::tuple<uint64_t, std::string, std::string>> throughCopies = {
        {2048, "(*)KVMBRNTFS1", "NTFS"}, {51200, "(*)KVMBRFAT2", "FAT32"}};
    std::vector<std::pair<uint64_t, std::string>> page1 = model;
    for (auto& [start, line] : page1)
        for (const auto& [first, label, fileSystem] : throughCopies)
            if (start == first) line = label + " (" + fileSystem + ")";
    Run([&](Wizard& w) {
        EXPECT_EQ(BlockLines(*w.DiskMap()), page1);
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_map_through_copies");

        Search(w, false);
        const std::vector<ShownRow> rows = ShownRows(w);
        SCOPED_TRACE(Describe(rows));
        ASSERT_EQ(rows.size(), 5u);
        for (const ShownRow& row : rows) {
            const auto line =
                std::find_if(page1.begin(), page1.end(), [&](const auto& l) { return l.first == row.first; });
            ASSERT_NE(line, page1.end()) << row.first;
            EXPECT_EQ(row.label + " (" + row.fileSystem + ")", line->second) << "the row is named as its block";
        }
        EXPECT_EQ(rows[2].fileSystem, "Unformatted");
        EXPECT_EQ(rows[3].fileSystem, "Ext3");

        for (const auto& [first, label, fileSystem] : throughCopies) ClickCheckBox(w, RowAt(w, first));
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.ReviewMap()->BlockCount() >= 3; }, 2000));
        const std::vector<std::pair<uint64_t, std::string>> review = BlockLines(*w.ReviewMap());
        for (const auto& [first, label, fileSystem] : throughCopies) {
            const auto line =
                std::find_if(review.begin(), review.end(), [&](const auto& l) { return l.first == first; });
            ASSERT_NE(line, review.end()) << first;
            // A ticked volume without a letter is given the first free one in place of "(*)".
            const std::string named = ": " + label.substr(3) + " (" + fileSystem + ")";
            EXPECT_TRUE(line->second.size() > named.size() &&
                        line->second.compare(line->second.size() - named.size(), named.size(), named) == 0)
                << line->second;
        }
        guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_review_through_copies");
    });
    EXPECT_EQ(ModelLines(0), model) << "the disk model keeps what the table and the boot sectors say";
    for (const auto& call : boxes.calls()) ADD_FAILURE() << call.text;
    EndDamagedCase(before);
}

// A double click on a found row whose sectors neither the explorer nor a Full Scan can read (no boot
// sector and no copy: "Unformatted"; a partition its type names whose FAT16 boot sector, which keeps
// no copy, is zeroed) opens nothing and says so: one information box, as the real box shows it, with
// the row's sectors and the scan that can still find its files; the wizard stays open. The disk is
// never written.
TEST_F(PartitionRecoverWizard, DoubleClickOnARowNothingCanReadNamesTheScanThatFindsItsFiles) {
    if (!FileExists(FixturePath("disk_mbr.img"))) GTEST_SKIP() << "disk_mbr is not built";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        uint64_t first, last;
        const char* fileSystem;
        const char* screenshot;
    } cases[] = {
        {"no boot sector and no copy", DamageMbrBootSectors, 135168, 167935, "Unformatted",
         "partition_recover_unreadable_row"},
        {"typed swap, its FAT16 boot sector zeroed",
         [](const std::string& image) {
             RetypePartition(image, 7, "82");
             damagedvolume::BootZeroed(image, 253952 * 512);
         },
         253952, 286719, "swap", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = LoadDamaged("disk_mbr", c.damage);
        int opened = 0;
        Wizard::SetExplorerOpener([&](QWidget*, int, unsigned long long, const QString&, const QString&,
                                      unsigned long long) {
            ++opened;
            return IDCANCEL;
        });
        struct Seen {
            std::string text, title;
            QMessageBox::Icon icon;
        };
        std::vector<Seen> seen;
        InstallQtMessageBoxHandler();
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->text().toStdString(), box->windowTitle().toStdString(), box->icon()});
            if (c.screenshot) guitest::SaveScreenshot(guitest::Grab(box), c.screenshot);
            box->button(QMessageBox::Ok)->click();
        });
        answer.start(10);
        Run([&](Wizard& w) {
            Search(w, false);
            const int row = RowAt(w, c.first);
            ASSERT_GE(row, 0) << Describe(ShownRows(w));
            EXPECT_EQ(w.List()->GetItemText(row, 2).toStdString(), c.fileSystem);
            DoubleClickRow(w, row);
            guitest::PumpUntil([&] { return !seen.empty() && QApplication::activeModalWidget() == &w; }, 2000);
            EXPECT_EQ(QApplication::activeModalWidget(), &w) << "the wizard stays open";
        });
        answer.stop();
        win32::SetMessageBoxHandler(nullptr);
        EXPECT_EQ(opened, 0) << "no explorer opens";
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "Nothing on these sectors can be read as a volume here. A Disk Deep Scan of sectors " +
                                    std::to_string(c.first) + " to " + std::to_string(c.last) +
                                    " can still find its files by their contents.");
        EXPECT_EQ(seen[0].title, "INFO");
        EXPECT_EQ(seen[0].icon, QMessageBox::Information);
        EndDamagedCase(before);
    }
}

// Partitions that their type names ("Ext3", "swap") but that hold a volume the Full Scan reads: a
// FAT32 whose boot sector is zeroed and its copy whole, in a partition retyped Linux (0x83), and a
// whole FAT16 in one retyped swap (0x82). Their rows keep the names the types give, and a double
// click opens the explorer on the volume their sectors hold (the FAT32 through its copy), which
// lists in every folder what fls lists of the intact volume; no box is shown. The disk is never
// written.
TEST_F(PartitionRecoverWizard, DoubleClickOnARowItsTypeNamesOpensTheExplorerOnTheVolumeItHolds) {
    const std::string fixture = FixturePath("disk_mbr.img");
    if (!FileExists(fixture)) GTEST_SKIP() << "disk_mbr is not built";
    PrepareExplorer();
    // part.4 FAT32 at 169984, part.5 FAT16 at 253952.
    const std::vector<dirview::Volume> volumes = dirview::VolumesOf("disk_mbr");
    ASSERT_EQ(volumes.size(), 5u);
    const std::string before = LoadDamaged("disk_mbr", [](const std::string& image) {
        damagedvolume::BootZeroed(image, 169984 * 512);
        RetypePartition(image, 6, "83");
        RetypePartition(image, 7, "82");
    });
    struct Case {
        const dirview::Volume& volume;
        const char* fileSystem;  // the row's, by the partition's type
        std::string opensAs;     // the file system the explorer reads the volume as
        const char* screenshot;
    } cases[] = {{volumes[3], "Ext3", "FAT32", "partition_recover_linux_typed_fat32_explorer"},
                 {volumes[4], "swap", "FAT16", "partition_recover_swap_typed_fat16_explorer"}};
    std::vector<std::string> openedAs;
    Wizard::SetExplorerOpener([&](QWidget* parent, int disk, unsigned long long offset, const QString& fs,
                                  const QString& name, unsigned long long length) {
        openedAs.push_back(fs.toStdString());
        return OpenPartitionExplorer(parent, disk, offset, fs, name, length);
    });
    ScopedMessageBoxes boxes;
    Run([&](Wizard& w) {
        Search(w, false);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.volume.label);
            const int row = RowAt(w, c.volume.startSector);
            ASSERT_GE(row, 0) << Describe(ShownRows(w));
            EXPECT_EQ(w.List()->GetItemText(row, 2).toStdString(), c.fileSystem);
            std::map<std::string, std::set<dirview::Row>> seen;
            DriveExplorerOfRow(w, row, [&](CDLGDirView* explorer) {
                EXPECT_FALSE(explorer->Notice()->isVisible()) << explorer->Notice()->text().toStdString();
                seen = dirview::BrowseEverything(explorer);
                dirview::ClickItemLabel(explorer->Tree(), explorer->Tree()->GetRootItem());
                guitest::SaveScreenshot(guitest::Grab(explorer), c.screenshot);
            });
            EXPECT_EQ(seen, dirview::OracleFolders(c.volume));
        }
    });
    EXPECT_EQ(openedAs, (std::vector<std::string>{"FAT32", "FAT16"}));
    for (const auto& call : boxes.calls()) ADD_FAILURE() << call.text;
    EndDamagedCase(before);
}

// Command 1504 on the view: the wizard through its maker, Finish with the existing partition
// dropped, one kind-10 operation queued, and the command's discard when the wizard has closed.
TEST_F(PartitionRecoverWizard, FinishQueuesTheRecoveryAndTheCommandDropsItAfterwards) {
    if (!Load("disk_lost2")) GTEST_SKIP() << "disk_lost2 is not built";
    const std::string before = Hash();
    InstallRecoveryDialogs();
    CViewDaraRecoveryTopButton view;
    ScopedMessageBoxes boxes;
    boxes.Answer(IDNO);
    boxes.Answer(IDYES);
    struct Seen {
        int pending = -1;
        std::string listText;
        std::vector<std::pair<uint64_t, uint64_t>> found;
        int pageAfterNo = 0;
    } seen;
    bool driven = false;
    // The wizard runs inside the command; the test answers it as soon as it shows.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = dynamic_cast<Wizard*>(QApplication::activeModalWidget());
        if (!w || driven) return;
        driven = true;
        Search(*w, false);
        ClickCheckBox(*w, RowAt(*w, 34816));
        ClickCheckBox(*w, RowAt(*w, 59392));
        Click(w->NextButton());  // the FAT16 partition is left out: No keeps the wizard
        seen.pageAfterNo = w->Page();
        EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
        QObject::connect(w, &QDialog::finished, [&] {
            seen.pending = g_MyPartition.GetPendingOperationCount();
            LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
            if (newest && newest->record) {
                seen.listText = newest->record->szListText;
                for (const FoundPartition& f : newest->record->found)
                    if (f.u64FoundLength) seen.found.push_back({f.u64FoundStart, f.u64FoundLength});
            }
        });
        Click(w->NextButton());  // Yes
    });
    poll.start(10);
    view.DoPartitionRecovery();
    poll.stop();
    ASSERT_TRUE(driven);
    ASSERT_EQ(boxes.calls().size(), 3u);
    EXPECT_EQ(boxes.calls()[0].text,
              "At least one of the existing partition will be deleted. Are you sure that you want to continue?");
    EXPECT_EQ(boxes.calls()[0].caption, "");
    EXPECT_EQ(boxes.calls()[2].text.rfind("Nothing was written to the disk", 0), 0u) << "the closing note";
    EXPECT_EQ(seen.pageAfterNo, 3);
    EXPECT_EQ(seen.pending, 1);
    EXPECT_EQ(seen.listText, "1 . Partition recovery on disk 0 .");
    EXPECT_EQ(seen.found, (std::vector<std::pair<uint64_t, uint64_t>>{{34816, 24576}, {59392, 81920}}));
    // The command has put the pending chain back at its head; the disk was never written.
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    EXPECT_EQ(g_MyPartition.NewestSnapshot(), g_MyPartition.HeadSnapshot());
    EXPECT_EQ(Hash(), before);
}

TEST_F(PartitionRecoverWizard, FinishWithoutAHighlightedRowQueuesNothing) {
    if (!Load("disk_wiped")) GTEST_SKIP() << "disk_wiped is not built";
    ScopedMessageBoxes boxes;
    int pending = -1;
    const int result = Run([&](Wizard& w) {
        Search(w, false);
        w.List()->SetCheck(0, 0, TRUE);  // ticked without a click: nothing selected
        Click(w.NextButton());
        pending = g_MyPartition.GetPendingOperationCount();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(boxes.calls().size(), 1u) << "the disk has no existing partition to lose: the closing note alone";
    EXPECT_EQ(boxes.calls()[0].text.rfind("Nothing was written to the disk", 0), 0u);
}

}  // namespace
