// The recovery window gets the focus back from the dialogs it opens, as a window does when the
// modal windows over it end: after the data-backup chooser, the disk copy wizard driven to Finish
// and the note the copy ends with, the window is the active one again without a click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>

#include "dialogs/DLGCopyDisk.h"
#include "dialogs/DLGCopyWizard.h"
#include "disk/MyPartition.h"
#include "disk_range_driver.h"
#include "gui_support.h"
#include "platform/qt/QtMessageBox.h"
#include "two_disk_window.h"

namespace {

class WindowFocus : public TwoDiskWindow {
protected:
    void TearDown() override {
        win32::SetMessageBoxHandler(nullptr);
        TwoDiskWindow::TearDown();
    }
};

void ClickRow(CListCtrl* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

TEST_F(WindowFocus, ActiveAgainAfterTheDiskCopyAndItsNote) {
    InstallQtMessageBoxHandler();  // the boxes the program shows
    // The smaller disk onto the larger one, so that the wizard lets the copy through to Finish.
    const int source = g_MyPartition.GetDiskTotalSectors(0) <= g_MyPartition.GetDiskTotalSectors(1) ? 0 : 1;
    std::string note;
    bool noteOwnedByWizard = false;
    bool wizardFinished = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("handledByTest").toBool()) return;
        modal->setProperty("handledByTest", true);
        // Each step runs from the dialog's own loop once this poll has returned.
        if (auto* chooser = dynamic_cast<CDLGCopyWizard*>(modal)) {
            QTimer::singleShot(0, chooser, [chooser] {
                diskrange::ClickRadio(chooser->CopyDiskRadio());
                QTest::mouseClick(chooser->OkButton(), Qt::LeftButton);
            });
        } else if (auto* wizard = dynamic_cast<CDLGCopyDisk*>(modal)) {
            QTimer::singleShot(0, wizard, [&, wizard] {
                guitest::PumpEvents();
                ClickRow(wizard->List(), source);
                QTest::mouseClick(wizard->NextButton(), Qt::LeftButton);
                ClickRow(wizard->List(), 1 - source);
                QTest::mouseClick(wizard->NextButton(), Qt::LeftButton);
                diskrange::ClickRadio(wizard->DeleteOption());
                wizardFinished = wizard->NextButton()->isEnabled();
                QTest::mouseClick(wizard->NextButton(), Qt::LeftButton);
                if (wizard->isVisible()) wizard->reject();
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            note = box->text().toStdString();
            noteOwnedByWizard = dynamic_cast<CDLGCopyDisk*>(box->parentWidget()) != nullptr;
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        } else {
            QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->done(0); });
        }
    });
    poll.start(5);
    Click(Row()->Button(1505));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !QApplication::activeModalWidget(); }));
    poll.stop();
    EXPECT_TRUE(wizardFinished);
    EXPECT_EQ(note, "Nothing was copied and nothing was written to the disk, so the target is as it was.");
    EXPECT_TRUE(noteOwnedByWizard) << "the note belongs to the wizard it ends";
    EXPECT_TRUE(guitest::PumpUntil([&] { return QApplication::activeWindow() == frame_.get(); }, 2000));
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
}

}  // namespace
