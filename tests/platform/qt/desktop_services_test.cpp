// "Arial" is drawn with its metric-compatible free twin; the URL opener and the beep go through
// replaceable handlers that get the target untouched.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "gui_support.h"
#include "platform/qt/Beep.h"
#include "platform/qt/UrlOpener.h"

namespace {

TEST(Fonts, ArialIsDrawnWithLiberationSans) {
    QFont arial("Arial");
    arial.setPixelSize(16);
    EXPECT_EQ(QFontInfo(arial).family(), "Liberation Sans");
}

TEST(DesktopServices, HandlersReplaceTheDesktopAndHandBackTheOnesTheyReplace) {
    std::vector<QString> opened;
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return target.startsWith("http");
    });
    EXPECT_FALSE(previous) << "the default is the desktop";
    EXPECT_TRUE(OpenUrl("http://www.example.com/sendfeedback.html"));
    EXPECT_FALSE(OpenUrl("mailto:support@example.com?subject=a b&body=\"x\""));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], "mailto:support@example.com?subject=a b&body=\"x\"");
    EXPECT_TRUE(SetUrlOpenHandler(nullptr));

    int beeps = 0;
    EXPECT_FALSE(SetBeepHandler([&](UINT type) { beeps += type == MB_ICONEXCLAMATION; }));
    GuiBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(SetBeepHandler(nullptr));
}

}  // namespace
