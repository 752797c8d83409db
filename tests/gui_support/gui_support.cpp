#include "gui_support.h"

#include "controls/Skin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // A window opened on a loaded machine takes the focus some time after the test's timer fires.
    if (!QApplication::focusWidget()) PumpUntil([] { return QApplication::focusWidget() != nullptr; }, 5000);
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return false;
    QTest::keyClick(focused, key, modifiers);
    return true;
}

bool TabTo(QWidget* target, int limit) {
    for (int i = 0; i < limit && QApplication::focusWidget() != target; ++i)
        if (!PressKey(Qt::Key_Tab)) return false;
    return QApplication::focusWidget() == target;
}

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

void SaveShotsInSkins8And9(QWidget* window, QWidget* shown, const QString& name) {
    const int saved = g_skinIndex;
    for (int skin : {8, 9}) {
        g_skinIndex = skin;
        window->update();
        PumpEvents();
        SaveScreenshot(Grab(shown), name + "_skin" + QString::number(skin));
    }
    g_skinIndex = saved;
}

std::string Sha256OfFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex().toStdString();
}

namespace {

// Closes the descriptor when it goes.
struct FileDescriptor {
    explicit FileDescriptor(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

}  // namespace

std::string ContentDigest(const std::string& path) {
    // The digest covers the size and each block that is not all zeros, with its offset, in file
    // order: how the file system splits the file into data and holes does not enter it.
    constexpr off_t kBlock = 64 * 1024;
    static const std::vector<char> zeros(kBlock, 0);
    const FileDescriptor file(path);
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const off_t size = status.st_size;
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
    std::vector<char> block(kBlock);
    off_t nextBlock = 0;  // blocks before it are hashed or lie in holes
    for (off_t data; (data = ::lseek(file.fd, nextBlock, SEEK_DATA)) >= 0;) {
        const off_t dataEnd = ::lseek(file.fd, data, SEEK_HOLE);
        if (dataEnd < 0) return {};
        for (off_t at = std::max(nextBlock, data - data % kBlock); at < dataEnd; at += kBlock) {
            const ssize_t got = ::pread(file.fd, block.data(), kBlock, at);
            if (got < 0) return {};
            if (got == 0) break;
            if (std::memcmp(block.data(), zeros.data(), size_t(got)) == 0) continue;
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&at), sizeof at));
            hash.addData(QByteArrayView(block.data(), got));
        }
        nextBlock = (dataEnd + kBlock - 1) / kBlock * kBlock;
    }
    if (errno != ENXIO) return {};  // past the last data lseek answers ENXIO; anything else is a failure
    return hash.result().toHex().toStdString();
}

}  // namespace guitest

namespace guitest {

void ClickListRow(QAbstractItemView* list, int row, Qt::MouseButton button) {
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    PumpEvents();
    QTest::mouseClick(list->viewport(), button, {}, list->visualRect(index).center());
    PumpEvents();
}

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
