// The recovery window for the scans over a chosen range or volume: a fresh copy of any fixture
// disk per case, the recover services answering with a temporary destination, Recover of the
// ticked top item.
#pragma once

#include <filesystem>
#include <string>

#include "app/RecoverServices.h"
#include "recovery/SearchFilter.h"
#include "recovery_window.h"

namespace recoverywindow {

class RangeScanWindow : public FastScanWindow {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ResetRecoverServices();
        TheRecoverServices().browseForFolder = [this](QWidget*, const std::string&, std::string* path) {
            *path = out_.path();
            return true;
        };
    }
    void TearDown() override {
        ResetRecoverServices();
        ResetSearchFilter();
        ResetSearchExtensions();
        if (frame_) FastScanWindow::TearDown();
    }
    void OpenFixture(const std::string& fixture, const std::string& options = "") {
        if (frame_) FastScanWindow::TearDown();
        OpenDisk(folder_.CopyFixture(fixture + ".img"), options);
    }
    void ClickScanButton(UINT id) { QTest::mouseClick(Top()->Button(id), Qt::LeftButton); }

    // Ticks the top item and runs Recover; the new output folder ("" when none was made).
    std::string RecoverTopItem() {
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMSTATEICON);
        guitest::PumpEvents();
        ModalUser user;
        ScopedMessageBoxes boxes;
        QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
        EXPECT_EQ(boxes.calls().size(), 1u);
        // "Successful." after a file-system tree, "Successful!" after a deep scan.
        if (!boxes.calls().empty()) { EXPECT_EQ(boxes.calls()[0].text.rfind("Successful", 0), 0u); }
        std::string folder;
        for (const auto& entry : std::filesystem::directory_iterator(out_.path())) folder = entry.path().string();
        return folder;
    }

    TempDir out_;
};

}  // namespace recoverywindow
