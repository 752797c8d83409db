// Finish of the partition-recovery wizard writes nothing and says so: one information box that
// sends the user to Full Scan, shown as the real box (screenshot), the image byte-identical.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "dialogs/DLGPartitionRecover.h"
#include "disk/MapSelection.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "platform/qt/QtMessageBox.h"

namespace {

using namespace testsupport;
using Wizard = CDLGPartitionRecover;

constexpr const char* kNote =
    "Nothing was written to the disk, so the partition table is as it was. To get back the files of a "
    "partition found here, run Full Scan on that partition's range of sectors.";

struct BoxSeen {
    std::string text, title;
    QMessageBox::Icon icon;
};

// Every message box shown while it lives, read from the screen and answered Yes or OK; the note is
// photographed.
class BoxWatcher {
public:
    BoxWatcher() {
        InstallQtMessageBoxHandler();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->text().toStdString(), box->windowTitle().toStdString(), box->icon()});
            if (seen.back().text == kNote) guitest::SaveScreenshot(guitest::Grab(box), "partition_recover_finish_note");
            QAbstractButton* answer = box->button(QMessageBox::Yes);
            (answer ? answer : box->button(QMessageBox::Ok))->click();
        });
        timer_.start(10);
    }
    ~BoxWatcher() { win32::SetMessageBoxHandler(nullptr); }
    std::vector<BoxSeen> seen;

private:
    QTimer timer_;
};

void ClickWidget(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void ClickRowCheckBox(Wizard& w, int row) {
    CListCtrlEx* list = w.List();
    CRect box;
    ASSERT_TRUE(list->GetCheckBoxRect(row, 0, &box));
    const QPoint offset = list->viewport()->geometry().topLeft() - list->contentsRect().topLeft();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(box.left + 4, box.CenterPoint().y) - offset);
    guitest::PumpEvents();
    QTest::qWait(30);
    guitest::PumpEvents();
}

int NoteRowAt(Wizard& w, uint64_t first) {
    for (int i = 0; i < w.List()->GetItemCount(); ++i)
        if (w.List()->GetItemText(i, 3).toULongLong() == first) return i;
    return -1;
}

// disk_lost2: the existing FAT16 volume at 2048, lost NTFS and FAT32 volumes at 34816 and 59392.
// Both kinds of Finish that close the wizard (a plan queued, nothing queued) tell the user the
// same, once, and leave every byte of the image as it was.
TEST(PartitionRecoverFinish, TellsTheUserNothingWasWrittenAndWhereTheFilesAre) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ticked;  // by a click into their boxes, which also selects the row
    } cases[] = {
        {"the existing and the lost NTFS volume ticked", {2048, 34816}},
        {"nothing ticked", {}},
    };
    if (!FileExists(FixturePath("disk_lost2.img"))) GTEST_SKIP() << "disk_lost2 is not built";
    InitUiTextTable(0);
    if (!g_pszScanText) InitSharedBuffers();
    ScopedExitTrap exitTrap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.CopyFixture("disk_lost2.img");
        const std::string before = Sha256OfFile(image);
        auto disks = std::make_unique<ScopedDisks>(image);
        ASSERT_EQ(scantest::RunScan(), 1u);
        g_nCurrentDisk = 0;
        BoxWatcher boxes;
        Wizard wizard;
        QTimer::singleShot(0, &wizard, [&] {
            guitest::PumpUntil([&] { return wizard.isVisible(); });
            ClickWidget(wizard.NextButton());
            QAbstractButton* quick = wizard.QuickScanRadio();
            QTest::mouseClick(quick, Qt::LeftButton, {}, QPoint(8, quick->height() / 2));
            ClickWidget(wizard.NextButton());  // the whole disk
            ASSERT_TRUE(guitest::PumpUntil([&] { return !wizard.Searching() && wizard.ReviewMap()->isVisible(); }, 60000));
            for (uint64_t first : c.ticked) ClickRowCheckBox(wizard, NoteRowAt(wizard, first));
            ClickWidget(wizard.NextButton());  // Finish
        });
        EXPECT_EQ(wizard.DoModal(), IDOK);
        ASSERT_EQ(boxes.seen.size(), c.ticked.empty() ? 2u : 1u) << "the note, after the question when a volume is dropped";
        const BoxSeen& note = boxes.seen.back();
        EXPECT_EQ(note.text, kNote);
        EXPECT_EQ(note.title, "INFO");
        EXPECT_EQ(note.icon, QMessageBox::Information);
        g_MyPartition.DiscardAllOperations();
        g_MyPartition.StopSearchThreads();
        g_MyPartition.FreeModel();
        disks.reset();
        EXPECT_EQ(Sha256OfFile(image), before) << "the disk image changed";
    }
}

}  // namespace
