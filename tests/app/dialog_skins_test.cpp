// The dialogs the recovery window opens, in all nine skins: every text they draw over a skin (the
// title of a caption band, the captions of the skinned buttons idle and under the pointer) stands
// out from the pixels beneath it. The window shows the demo disk and a second disk, so that every
// dialog opens as a user meets it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/FilterSettings.h"
#include "app/RecoveryDialogs.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/UiText.h"
#include "controls/ButtonST/SkinButton.h"
#include "controls/Skin.h"
#include "dialogs/DLGCopy.h"
#include "dialogs/DLGCopyDisk.h"
#include "dialogs/DLGCopyWizard.h"
#include "dialogs/DLGDirView.h"
#include "dialogs/DLGPartitionRecover.h"
#include "dialogs/DLGRecoveryDiskRange.h"
#include "dialogs/DeepFileType.h"
#include "dialogs/DlgFilter.h"
#include "dialogs/DriveDataRecovery.h"
#include "dialogs/SerchFilter.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "disk_range_driver.h"
#include "gui_support.h"
#include "skin_contrast.h"
#include "two_disk_window.h"

using namespace skincontrast;

namespace {

// A dialog the test expects to meet: how it is told, the name its measures and pictures go by, and
// the text slot of the title its caption band shows (-1: no caption band).
struct KnownDialog {
    const char* name;
    std::function<bool(QWidget*)> is;
    int titleSlot;
};

template <class Dialog>
bool Is(QWidget* w) {
    return dynamic_cast<Dialog*>(w) != nullptr;
}

const std::vector<KnownDialog>& KnownDialogs() {
    static const std::vector<KnownDialog> dialogs = {
        {"volume_chooser", Is<CDLGDriveDataRecovery>, 242},
        {"disk_range", Is<CDLGRecoveryDiskRange>, 54},
        {"partition_recovery", Is<CDLGPartitionRecover>, 64},
        {"data_backup", Is<CDLGCopyWizard>, 106},
        {"disk_copy", Is<CDLGCopyDisk>, 174},
        {"partition_copy", Is<CDLGCopy>, 175},
        {"partition_explorer", Is<CDLGDirView>, 81},
        {"search_filter", Is<CDLGSerchFilter>, -1},
        {"file_types", Is<CDLGDeepFileType>, -1},
        {"list_filter", Is<CDlgFilter>, -1},
    };
    return dialogs;
}

constexpr int kCaptionBandHeight = 49;

class SkinnedDialogs : public TwoDiskWindow {};

// Saves the dialog's picture and measures the title of its caption band and the caption of every
// skinned button it shows enabled (a disabled caption shows a control that cannot be used).
void MeasureDialog(QWidget* dialog, const KnownDialog& known, int skin) {
    const std::string what = std::string(SkinName(skin)) + ": " + known.name;
    guitest::SaveScreenshot(guitest::Grab(dialog), QString("dialog_skins_%1_skin%2").arg(known.name).arg(skin));
    if (known.titleSlot >= 0) {
        const char* title = UiText[known.titleSlot];
        ExpectStandsOut(what + " title", dialog, QRect(0, 0, dialog->width(), kCaptionBandHeight),
                        [&] { UiText[known.titleSlot] = " "; }, [&] { UiText[known.titleSlot] = title; });
    }
    for (CSkinButton* button : dialog->findChildren<CSkinButton*>()) {
        // The disk copy wizard's Help button lies below its window, where no one sees it.
        const bool shown = button->isVisibleTo(dialog) &&
                           dialog->rect().intersects(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size()));
        if (shown && button->isEnabled() && !button->text().trimmed().isEmpty())
            ExpectButtonStandsOut(what + " button", dialog, button);
    }
}

// Every text the dialogs of the recovery window draw over a skin reaches a contrast of at least
// 4.5:1 with each pixel beneath it, in all nine skins chosen from the skin menu: the title of each
// caption band (volume chooser, disk range, partition-recovery wizard, data-backup chooser, disk and
// partition copy wizards, partition explorer) and the captions of the skinned buttons of these and
// of the search filter, the deep-scan file types and the list filter.
TEST_F(SkinnedDialogs, EveryDialogTextStandsOutFromTheSkinBeneathIt) {
    const RecoveryDialogMakers& dialogs = RecoveryDialogs();
    FilterSettings filter;
    int skin = 0;
    std::map<int, std::set<std::string>> measured;  // by skin
    int backups = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("measured").toBool()) return;
        modal->setProperty("measured", true);
        guitest::PumpEvents();
        for (const KnownDialog& known : KnownDialogs())
            if (known.is(modal)) {
                MeasureDialog(modal, known, skin);
                measured[skin].insert(known.name);
            }
        // The data-backup chooser goes on to the disk copy the first time and to the partition
        // copy the second; every other dialog is closed from the loop once this poll has returned.
        if (auto* chooser = dynamic_cast<CDLGCopyWizard*>(modal)) {
            QAbstractButton* choice = backups++ % 2 == 0 ? chooser->CopyDiskRadio() : chooser->CopyPartitionRadio();
            QTimer::singleShot(0, chooser, [chooser, choice] {
                diskrange::ClickRadio(choice);
                Click(chooser->OkButton());
            });
            return;
        }
        QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->done(0); });
    });
    poll.start(5);

    const struct Opener {
        const char* what;
        std::function<void()> open;
    } openers[] = {
        {"Fast Scan", [&] { Click(Row()->Button(IDC_FAST_SCAN)); }},
        {"Full Scan", [&] { Click(Row()->Button(IDC_FULL_SCAN)); }},
        {"Partition Recovery", [&] { Click(Row()->Button(1504)); }},
        {"Backup Disk: disk copy", [&] { Click(Row()->Button(1505)); }},
        {"Backup Disk: partition copy", [&] { Click(Row()->Button(1505)); }},
        {"search filter", [&] {
             SearchFilter searchFilter;
             dialogs.runSearchFilter(frame_.get(), &searchFilter);
         }},
        {"deep-scan file types", [&] { dialogs.runDeepFileType(frame_.get()); }},
        {"list filter", [&] { dialogs.runFilter(frame_.get(), &filter); }},
        {"partition explorer", [&] { dialogs.runExplorer(frame_.get(), 0, 2048ull * 512, "NTFS", "C:"); }},
    };
    for (skin = 1; skin <= 9; ++skin) {
        SCOPED_TRACE(SkinName(skin));
        ChooseSkinFromMenu(Row(), SkinName(skin));
        ASSERT_EQ(g_skinIndex, skin);
        for (const Opener& opener : openers) {
            SCOPED_TRACE(opener.what);
            opener.open();
            ASSERT_TRUE(guitest::PumpUntil([&] { return !QApplication::activeModalWidget(); }));
        }
        EXPECT_EQ(measured[skin].size(), KnownDialogs().size()) << "every dialog opened";
    }
}

// The caption band's title keeps the caption painter's dark grey on every gradient it stands out
// from, and turns black only on those of Adroid Style, Gray and Cloud. (Space writes its title over
// its bitmap, as measured above.)
TEST(CaptionBandTitle, KeepsThePaintersGreyWhereItStandsOut) {
    const QColor grey(72, 72, 72), black(0, 0, 0);
    const struct {
        int skin;
        QColor ink;
    } cases[] = {{1, grey}, {2, grey}, {3, grey}, {4, grey}, {5, grey}, {6, black}, {7, black}, {9, black}};
    for (const auto& c : cases) {
        SCOPED_TRACE(SkinName(c.skin));
        g_skinIndex = c.skin;
        auto band = [](const QString& title) {
            QImage image(400, kCaptionBandHeight + 3, QImage::Format_RGB32);
            QPainter painter(&image);
            PaintCaptionBand(painter, image.rect(), title, 467, 2);
            return image;
        };
        const QColor ink = MeasureText(band("Please select a volume."), band(" ")).ink;
        EXPECT_EQ(ink.name().toStdString(), c.ink.name().toStdString());
    }
    g_skinIndex = 8;
}

}  // namespace
