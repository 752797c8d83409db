// Helpers of the GUI test programs: one QApplication per program (offscreen), event pumping and
// screenshots into the build tree.
#pragma once

#include <QAbstractItemView>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/qt/ScreenComposition.h"
#include "platform/qt/TreeCtrl.h"

namespace guitest {

// Processes pending events until the condition holds or the time runs out; true when it held.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
void PumpEvents();

// Presses and releases the key where the keyboard sends it, at the focused widget (none: nothing
// happens and the call answers false).
bool PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Presses Tab until `target` has the focus, at most `limit` times; false when it never got it.
bool TabTo(QWidget* target, int limit = 20);

// Renders the widget into an image (its own painting, offscreen).
QImage Grab(QWidget* widget);

// Saves the image as KORVALUNE_SCREENSHOT_DIR/<name>.png and returns the path.
QString SaveScreenshot(const QImage& image, const QString& name);
// Shoots `shown` as <name>_skin8 and <name>_skin9, repainting `window` in each skin first; the
// skin in use before is put back.
void SaveShotsInSkins8And9(QWidget* window, QWidget* shown, const QString& name);

// SHA-256 of the file's bytes in lowercase hex, as sha256sum prints it; empty when it cannot be
// read. Hashed in the test process: a process per recovered file costs more than its hash.
std::string Sha256OfFile(const std::string& path);

// A digest of a disk image's contents for before-and-after comparisons: two files get the same
// digest exactly when their sizes and bytes are the same (up to SHA-256 collisions). Only the
// parts that hold data are read, holes being zeros, so a sparse image costs what it stores rather
// than its size; empty when the file cannot be read.
std::string ContentDigest(const std::string& path);

// The window system's answer about compositing and screen capture, as the test sets it, for the
// object's lifetime.
class ScopedScreenComposition {
public:
    explicit ScopedScreenComposition(ScreenComposition answer)
        : previous_(SetScreenCompositionHandler([answer] { return answer; })) {}
    ~ScopedScreenComposition() { SetScreenCompositionHandler(previous_); }
    ScopedScreenComposition(const ScopedScreenComposition&) = delete;
    ScopedScreenComposition& operator=(const ScopedScreenComposition&) = delete;

private:
    ScreenCompositionHandler previous_;
};

// Clicks a row of a list on its first cell with the button, scrolled into view first.
void ClickListRow(QAbstractItemView* list, int row, Qt::MouseButton button = Qt::LeftButton);

// Clicks the check box of a tree item as a user would (found through the tree's own hit test);
// false when the item shows none.
bool ClickTreeStateIcon(CTreeCtrl* tree, HTREEITEM item, Qt::KeyboardModifiers modifiers = {});

}  // namespace guitest
