// Data Backup in the recovery window, Copy Partition driven as a user would: the chooser's OK, a
// volume clicked as the source, Next, an unallocated space clicked as the target, Next, Finish. On
// the disks users try it on (a GPT disk's NTFS volume onto an empty MBR disk, the demo disk's FAT16
// volume onto its own unallocated space), Finish queues the copy of the chosen volume into the
// chosen space and the program's own box says that nothing was copied; the command drops the copy
// again and every image keeps its bytes.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <string>
#include <vector>

#include "app/ViewDaraRecoveryTopButton.h"
#include "base/UiText.h"
#include "dialogs/DLGCopy.h"
#include "dialogs/DLGCopyWizard.h"
#include "dialogs/NothingWrittenNotes.h"
#include "disk/ModelSupport.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "modal_steps.h"
#include "platform/qt/QtMessageBox.h"
#include "two_disk_window.h"

namespace {

using namespace testsupport;

class CopyPartitionWindow : public TwoDiskWindow {
protected:
    void SetUp() override {}  // each case opens the window on its own disks
};

// What the note found when it showed: its texts and the copy queued at that moment.
struct SeenAtTheNote {
    std::string text, caption;
    int pending = -1;
    int kind = 0, sourceDisk = -1, targetDisk = -1, targetKind = 0;
    uint64_t start = 0, length = 0, targetStart = 0;
};

TEST_F(CopyPartitionWindow, FinishQueuesTheChosenCopyAndSaysNothingWasCopied) {
    constexpr uint64_t kEmptyMbrSectors = 524288;  // 256 MiB: 255 MiB unallocated after the first MiB
    const struct Case {
        const char* what;
        const char* fixture;
        bool emptyMbrBeside;  // an empty MBR disk as disk 1
        int sourcePart;       // of the fixture's info
        int targetDisk;
        const char* shot;
    } cases[] = {
        {"a GPT disk's NTFS volume onto an empty MBR disk", "disk_gpt", true, 0, 1, "copy_partition_window_gpt_to_mbr"},
        {"the demo disk's FAT16 volume onto its own unallocated space", "demo_disk", false, 2, 0,
         "copy_partition_window_demo"},
    };
    ScopedMessageBoxes boxes;  // puts the layer's own handler back at the end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        std::vector<std::string> images{folder_.CopyFixture(std::string(c.fixture) + ".img")};
        if (c.emptyMbrBeside) images.push_back(scantest::MakeDisk(folder_, "empty_mbr.img", kEmptyMbrSectors, "label: dos\n"));
        std::vector<std::string> digests;
        std::string list;
        for (const std::string& image : images) {
            digests.push_back(guitest::ContentDigest(image));
            list += (list.empty() ? "" : ":") + image;
        }
        OpenWindow(list);
        InstallQtMessageBoxHandler();
        const scantest::InfoPart source = scantest::ReadInfo(c.fixture).parts[size_t(c.sourcePart)];

        DiskListRow region;
        SeenAtTheNote seen;
        guitest::ModalSteps steps;
        steps.Then<CDLGCopyWizard>([](CDLGCopyWizard& chooser) {
                 EXPECT_TRUE(chooser.CopyPartitionRadio()->isChecked());
                 Click(chooser.OkButton());
                 if (chooser.isVisible()) chooser.reject();
             })
            .Then<CDLGCopy>([&](CDLGCopy& w) {
                [&] {
                    // The command built the table the list's rows stand for as it opened the chooser.
                    const int sourceRow = scantest::FindSummaryRow(
                        0, [&](const DiskListRow& r) { return r.startSector == source.start && r.kind != 0; });
                    const int targetRow =
                        scantest::FindSummaryRow(c.targetDisk, [](const DiskListRow& r) { return model::IsMbrOrGptFreeKind(r.kind); });
                    ASSERT_GE(sourceRow, 0);
                    ASSERT_GE(targetRow, 0);
                    region = *g_MyPartition.SummaryTable().Row(targetRow);
                    guitest::ClickListRow(w.List(), sourceRow);
                    EXPECT_EQ(w.HintLine()->GetWindowText().toStdString(), UiTextOrEmpty(kUiTextPleaseClickNext));
                    Click(w.NextButton());
                    guitest::ClickListRow(w.List(), targetRow);
                    EXPECT_EQ(w.HintLine()->GetWindowText().toStdString(), UiTextOrEmpty(kUiTextPleaseClickNext));
                    guitest::SaveScreenshot(guitest::Grab(&w), QString(c.shot) + "_target");
                    Click(w.NextButton());
                    ASSERT_EQ(w.Page(), 1);
                    Click(w.NextButton());
                }();
                if (w.isVisible()) w.reject();
            })
            .Then<QMessageBox>([&](QMessageBox& box) {
                seen.text = box.text().toStdString();
                seen.caption = box.windowTitle().toStdString();
                seen.pending = g_MyPartition.GetPendingOperationCount();
                if (const OperationRecord* r = g_MyPartition.NewestSnapshot()->record) {
                    seen.kind = r->nKind;
                    seen.sourceDisk = r->nSourceDisk;
                    seen.start = r->u64Start;
                    seen.length = r->u64Length;
                    seen.targetDisk = r->nTargetDisk;
                    seen.targetStart = r->u64TargetStart;
                    seen.targetKind = r->nTargetKind;
                }
                guitest::SaveScreenshot(guitest::Grab(&box), QString(c.shot) + "_note");
                box.button(QMessageBox::Ok)->click();
            });
        steps.Start();
        Click(Row()->Button(1505));
        ASSERT_TRUE(guitest::PumpUntil([] { return !QApplication::activeModalWidget(); }));
        EXPECT_EQ(steps.Done(), 3u);
        EXPECT_EQ(seen.text, kCopyNotMadeNote);
        EXPECT_EQ(seen.caption, "INFO");
        // Queued while the note showed: the chosen volume into the chosen space.
        EXPECT_EQ(seen.pending, 1);
        EXPECT_EQ(seen.kind, 5);
        EXPECT_EQ(seen.sourceDisk, 0);
        EXPECT_EQ(seen.start, source.start);
        EXPECT_EQ(seen.length, source.length);
        EXPECT_EQ(seen.targetDisk, c.targetDisk);
        EXPECT_EQ(seen.targetStart, region.startSector);
        EXPECT_GE(region.lengthSectors, source.length);
        EXPECT_EQ(seen.targetKind, kKindPrimary);
        if (c.emptyMbrBeside) { EXPECT_EQ(region.lengthSectors, kEmptyMbrSectors - 2048); }
        // The command dropped it again, and nothing reached a disk.
        EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
        CloseWindow();
        for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(guitest::ContentDigest(images[i]), digests[i]) << images[i];
    }
}

}  // namespace
