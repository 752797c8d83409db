// No text of a button or label of the recovery window, or of a dialog the window opens, is cut at
// the default font: each is measured with the widget's font as it is drawn, wrapped where the
// widget wraps, against the rectangle it is drawn in. The window shows the demo disk, so the
// dialogs' disk maps, lists and labels hold what a user sees on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/FilterSettings.h"
#include "app/MainFrame.h"
#include "app/RecoveryDialogs.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "controls/Skin.h"
#include "dialogs/DLGCopyWizard.h"
#include "dialogs/DLGPartitionRecover.h"
#include "dialogs/MultyProcess2.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/scan_support.h"
#include "disk_range_driver.h"
#include "gui_support.h"
#include "support/support.h"
#include "text_fit.h"
#include "two_disk_window.h"

using namespace testsupport;
using diskrange::ClickRadio;

namespace {

// Walks each modal window as it opens and closes it, unless `goOn` takes the window further (and
// closes it itself).
class ModalWalker {
public:
    std::function<bool(QWidget*)> goOn = [](QWidget*) { return false; };
    std::vector<std::string> walked;  // what was walked, in order
    std::vector<guitest::CutText> cuts;

    ModalWalker() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    // Keeps the window's cut texts and saves its picture.
    void Walk(QWidget* window, const std::string& what) {
        guitest::PumpEvents();
        walked.push_back(what);
        const std::vector<guitest::CutText> found = guitest::CutTexts(window);
        cuts.insert(cuts.end(), found.begin(), found.end());
        guitest::SaveScreenshot(guitest::Grab(window), QString("texts_fit_%1").arg(walked.size()));
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("walked").toBool()) return;
        modal->setProperty("walked", true);
        Walk(modal, typeid(*modal).name());
        if (goOn(modal)) return;
        // Closed from the loop, once this poll has returned.
        QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->done(0); });
    }
    QTimer timer_;
};

class TextsFit : public TwoDiskWindow {};

TEST_F(TextsFit, InTheWindowAndEveryDialogItOpens) {
    for (int skin : {8, 9}) {
        g_skinIndex = skin;
        frame_->update();
        guitest::PumpEvents();
        EXPECT_EQ(guitest::Describe(guitest::CutTexts(frame_.get())), "") << "the recovery window in skin " << skin;
        guitest::SaveScreenshot(guitest::Grab(frame_.get()), QString("texts_fit_window_skin%1").arg(skin));
    }
    EXPECT_EQ(guitest::Describe(guitest::CutTexts(frame_->TipsPopup())), "") << "the tips popup";

    ModalWalker walker;
    // The data-backup chooser goes on to the wizard it offers, the disk copy the first time and the
    // partition copy the second; the partition-recovery wizard to its second page and to its third,
    // where a Quick Scan of the disk runs to its end.
    int backups = 0;
    walker.goOn = [&](QWidget* modal) {
        if (auto* chooser = dynamic_cast<CDLGCopyWizard*>(modal)) {
            QAbstractButton* choice = backups++ == 0 ? chooser->CopyDiskRadio() : chooser->CopyPartitionRadio();
            EXPECT_TRUE(choice->isEnabled());
            QTimer::singleShot(0, chooser, [this, chooser, choice] {
                ClickRadio(choice);
                Click(chooser->OkButton());
            });
            return true;
        }
        if (auto* wizard = dynamic_cast<CDLGPartitionRecover*>(modal)) {
            QTimer::singleShot(0, wizard, [this, wizard, &walker] {
                Click(wizard->NextButton());
                walker.Walk(wizard, "partition recovery, page 2");
                ClickRadio(wizard->QuickScanRadio());
                Click(wizard->NextButton());
                EXPECT_TRUE(guitest::PumpUntil([&] { return !wizard->Searching() && wizard->ReviewMap()->isVisible(); }, 30000));
                walker.Walk(wizard, "partition recovery, page 3");
                wizard->close();
            });
            return true;
        }
        return false;
    };
    const RecoveryDialogMakers& dialogs = RecoveryDialogs();
    FilterSettings filter;
    const struct Opener {
        const char* what;
        std::function<void()> open;
    } openers[] = {
        {"Fast Scan: the volume chooser", [&] { Click(Row()->Button(IDC_FAST_SCAN)); }},
        {"Full Scan: the disk range", [&] { Click(Row()->Button(IDC_FULL_SCAN)); }},
        {"Disk Deep Scan: the disk range", [&] { Click(Row()->Button(IDC_DISK_DEEP_SCAN)); }},
        {"Partition Recovery", [&] { Click(Row()->Button(1504)); }},
        {"Backup Disk: disk copy", [&] { Click(Row()->Button(1505)); }},
        {"Backup Disk: partition copy", [&] { Click(Row()->Button(1505)); }},
        {"job progress", [&] {
             std::unique_ptr<CJobProgressDialog> job(dialogs.newJobProgress());
             job->SetDiskNumber(0);
             g_nJobKind = 6;
             g_bJobRunning = 1;
             job->DoModal();
             g_bJobRunning = 0;
         }},
        {"search filter", [&] {
             SearchFilter searchFilter;
             dialogs.runSearchFilter(frame_.get(), &searchFilter);
         }},
        {"deep-scan file types", [&] { dialogs.runDeepFileType(frame_.get()); }},
        {"list filter", [&] { dialogs.runFilter(frame_.get(), &filter); }},
        {"about", [&] { dialogs.runAbout(frame_.get()); }},
        {"licence", [&] { dialogs.runEula(frame_.get()); }},
        {"update check", [&] { dialogs.runUpdates(frame_.get()); }},
        {"product pages", [&] { dialogs.runProductPages(frame_.get(), 1); }},
        {"properties", [&] { dialogs.runProperties(frame_.get()); }},
        {"partition explorer", [&] { dialogs.runExplorer(frame_.get(), 0, 2048ull * 512, "NTFS", "C:"); }},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.what);
        const size_t before = walker.walked.size();
        opener.open();
        ASSERT_TRUE(guitest::PumpUntil([&] { return !QApplication::activeModalWidget(); }));
        EXPECT_GT(walker.walked.size(), before) << "no dialog opened";
    }
    EXPECT_EQ(guitest::Describe(walker.cuts), "");
}

}  // namespace
