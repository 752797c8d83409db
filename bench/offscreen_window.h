// What the window benchmarks share: the application started offscreen with its main window shown,
// as the program starts it, and the wall-clock helpers their tables use.
#pragma once

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/QtMessageBox.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The application and its main window; KORVALUNE_DISKS and the like are set before it is made.
class OffscreenWindow {
public:
    OffscreenWindow(int& argc, char** argv, int width = 0, int height = 0)
        : application_((OffscreenByDefault(), argc), argv) {
        InstallFontSubstitutions();
        InstallQtMessageBoxHandler();
        InstallRecoveryDialogs();
        InitSharedBuffers();
        InitUiTextTable(0);
        frame_ = std::make_unique<CMainFrame>();
        if (width > 0 && height > 0) frame_->resize(width, height);
        frame_->show();
        QTest::qWait(50);
    }
    CMainFrame& Frame() { return *frame_; }

private:
    static void OffscreenByDefault() {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    QApplication application_;
    std::unique_ptr<CMainFrame> frame_;  // made once the application is set up
};

}  // namespace bench
