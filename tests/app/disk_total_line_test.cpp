// "Disk total sectors : " in the two dialogs that show one disk's range, opened from the recovery
// window on two disks of different sizes (Disk Deep Scan's "Disk Range" and the partition-recovery
// wizard): the user types the range by that line, so it names the total of the disk chosen from the
// disk list, disk 1's and then disk 0's again.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/DLGPartitionRecover.h"
#include "dialogs/DLGRecoveryDiskRange.h"
#include "disk_range_driver.h"
#include "gui_support.h"
#include "modal_steps.h"
#include "two_disk_window.h"

namespace {

class DiskTotalLine : public TwoDiskWindow {
protected:
    static std::string Line(int disk) {
        return "Disk total sectors : " + std::to_string(g_MyPartition.GetDiskTotalSectors(disk));
    }
    // Runs the command, hands its dialog to `drive` and waits until every modal window is gone.
    template <class Dialog>
    void RunCommand(UINT button, const std::function<void(Dialog&)>& drive) {
        guitest::ModalSteps steps;
        steps.Then<Dialog>([&](Dialog& dialog) {
            drive(dialog);
            if (dialog.isVisible()) Click(dialog.CancelButton());
        });
        steps.Start();
        Click(Row()->Button(button));
        ASSERT_TRUE(guitest::PumpUntil([] { return !QApplication::activeModalWidget(); }));
        EXPECT_EQ(steps.Done(), 1u);
    }
};

TEST_F(DiskTotalLine, NamesTheDiskChosenInDiskRangeAndInThePartitionRecoveryWizard) {
    ASSERT_NE(g_MyPartition.GetDiskTotalSectors(0), g_MyPartition.GetDiskTotalSectors(1)) << "disks of two sizes";
    const std::vector<std::string> expected = {Line(0), Line(1), Line(0)};

    std::vector<std::string> lines;
    RunCommand<CDLGRecoveryDiskRange>(IDC_DISK_DEEP_SCAN, [&](CDLGRecoveryDiskRange& d) {
        lines.push_back(d.TotalLabel()->text().toStdString());
        if (!diskrange::ChooseDisk(d, 1)) return;
        lines.push_back(d.TotalLabel()->text().toStdString());
        guitest::SaveScreenshot(guitest::Grab(&d), "disk_range_disk1_total");
        if (diskrange::ChooseDisk(d, 0)) lines.push_back(d.TotalLabel()->text().toStdString());
    });
    EXPECT_EQ(lines, expected) << "Disk Range";

    lines.clear();
    RunCommand<CDLGPartitionRecover>(1504, [&](CDLGPartitionRecover& w) {
        guitest::PumpEvents();
        lines.push_back(w.TotalLabel()->text().toStdString());
        for (int disk : {1, 0}) {
            if (!diskrange::PickFromDiskList(w.DiskCombo(), disk) ||
                !guitest::PumpUntil([&] { return w.Disk() == disk && w.DiskMap()->HasWindow(); }, 2000))
                return;
            lines.push_back(w.TotalLabel()->text().toStdString());
            if (disk == 1) guitest::SaveScreenshot(guitest::Grab(&w), "partition_recover_disk1_total");
        }
    });
    EXPECT_EQ(lines, expected) << "partition-recovery wizard";
}

}  // namespace
