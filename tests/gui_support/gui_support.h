// Helpers of the GUI test programs: one QApplication per program (offscreen), event pumping and
// screenshots into the build tree.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/qt/TreeCtrl.h"

namespace guitest {

// Processes pending events until the condition holds or the time runs out; true when it held.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
void PumpEvents();

// Renders the widget into an image (its own painting, offscreen).
QImage Grab(QWidget* widget);

// Saves the image as KORVALUNE_SCREENSHOT_DIR/<name>.png and returns the path.
QString SaveScreenshot(const QImage& image, const QString& name);

// Clicks the check box of a tree item as a user would (found through the tree's own hit test);
// false when the item shows none.
bool ClickTreeStateIcon(CTreeCtrl* tree, HTREEITEM item, Qt::KeyboardModifiers modifiers = {});

}  // namespace guitest
