#include "gui_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QThread>

#include <cstdlib>

#include "platform/qt/Fonts.h"
#include "support/support.h"

namespace {

// The application object of the test program, created before the first test on the main thread,
// once the shared main has shut the program off from the machine's disks and settings.
class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "korvalune_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        InstallFontSubstitutions();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] const bool g_environmentAdded = [] {
    testsupport::AddProgramEnvironment(new QtApplicationEnvironment);
    return true;
}();

}  // namespace

namespace guitest {

void PumpEvents() { QApplication::processEvents(QEventLoop::AllEvents, 50); }

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QImage Grab(QWidget* widget) { return widget->grab().toImage(); }

QString SaveScreenshot(const QImage& image, const QString& name) {
    const char* dir = std::getenv("KORVALUNE_SCREENSHOT_DIR");
    QString folder = dir ? QString::fromLocal8Bit(dir) : QString(KORVALUNE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    QString path = folder + "/" + name + ".png";
    image.save(path, "PNG");
    return path;
}

}  // namespace guitest

namespace guitest {

bool ClickTreeStateIcon(CTreeCtrl* tree, HTREEITEM item, Qt::KeyboardModifiers modifiers) {
    tree->EnsureVisible(item);
    PumpEvents();
    CRect row;
    if (!tree->GetItemRect(item, &row, FALSE)) return false;
    const QPoint offset = tree->viewport()->geometry().topLeft() - tree->contentsRect().topLeft();
    for (int x = 0; x < tree->width(); ++x) {
        UINT flags = 0;
        if (tree->HitTest(CPoint(x, row.CenterPoint().y), &flags) == item && (flags & TVHT_ONITEMSTATEICON)) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, QPoint(x, row.CenterPoint().y) - offset);
            return true;
        }
    }
    return false;
}

}  // namespace guitest
