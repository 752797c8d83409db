// The layer's SetCursor on Qt: the wait cursor is the application's one override cursor, any other
// cursor lifts it, and repeated calls do not stack overrides.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui_support.h"
#include "platform/qt/Cursor.h"
#include "platform/win32/win32.h"

namespace {

TEST(QtCursor, WaitCursorIsTheOneOverride) {
    InstallQtCursorHandler();
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    guitest::PumpEvents();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    guitest::PumpEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "two waits must not leave an override behind";
    win32::SetCursorHandler({});
}

}  // namespace
