// The recovery window on copies of the demo disk and a second disk, so that every dialog it opens
// shows what a user meets (the data-backup chooser offers the disk copy only with two disks), with
// the dialogs the program installs; the window is up once its tips popup shows. A test that needs
// other disks opens the window on them itself (OpenWindow, after CloseWindow or an empty SetUp).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <memory>
#include <string>

#include "app/MainFrame.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "controls/Skin.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "support/support.h"

class TwoDiskWindow : public ::testing::Test {
protected:
    void SetUp() override {
        using testsupport::FileExists, testsupport::FixturePath;
        if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
        if (!FileExists(FixturePath("disk_gpt.img"))) GTEST_SKIP() << "fixture disk_gpt is not built";
        OpenWindow(folder_.CopyFixture("demo_disk.img") + ":" + folder_.CopyFixture("disk_gpt.img"));
    }
    void TearDown() override { CloseWindow(); }
    // The window on the disks of a KORVALUNE_DISKS list, after the start-up scan of them.
    void OpenWindow(const std::string& disks) {
        disks_ = std::make_unique<testsupport::ScopedDisks>(disks);
        ASSERT_EQ(scantest::RunScan(), 1u) << "the start-up scan";
        InstallRecoveryDialogs();
        InitSharedBuffers();
        frame_ = std::make_unique<CMainFrame>();
        frame_->show();
        ASSERT_TRUE(guitest::PumpUntil([&] {
            return frame_->TipsPopup() && frame_->TipsPopup()->isVisible() &&
                   frame_->Splitter()->m_pAssist->Link(1515)->y() == 87;
        }));
    }
    void CloseWindow() {
        g_MyPartition.StopSearchThreads();
        g_bStopRequested = 0;
        frame_.reset();
        FreeSharedBuffers();
        g_MyPartition.FreeModel();
        disks_.reset();
        g_bJobRunning = 0;
        g_skinIndex = 8;  // its value at start-up
    }
    CViewDaraRecoveryTopButton* Row() { return frame_->Splitter()->m_pMiddle->m_pTopButton; }
    static void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    testsupport::TempDir folder_;
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    std::unique_ptr<CMainFrame> frame_;
};
