// The XP-look menus: conversion and measuring of a popup, the mnemonic search of WM_MENUCHAR, the
// painting of each item state in a real popup over a window with the look, and the popup's drop
// shadow as the window system allows it.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <optional>
#include <vector>

#include "controls/Draw.h"
#include "controls/MenuXP.h"
#include "gui_support.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using controltest::At;

QAction* AddItem(QMenu* menu, const char* text, UINT id) {
    QAction* action = menu->addAction(text);
    action->setData(id);
    return action;
}

// The text metrics of the default GUI font, measured apart from the menus.
struct GuiFont {
    QImage image{1, 1, QImage::Format_ARGB32};
    CImageDC dc{&image};
    GuiFont() {
        CFont font;
        font.CreateStockObject(DEFAULT_GUI_FONT);
        dc.SelectObject(&font);
    }
};

TEST(MenuXP, MenuCharFindsTheFirstItemWithTheMnemonic) {
    QWidget owner;
    MenuXPEnableXPLook(&owner, true);
    QMenu menu;
    AddItem(&menu, "E&xit", 40001);
    AddItem(&menu, "Fi&x", 40002);
    AddItem(&menu, "A&&B", 40003);
    AddItem(&menu, "&Open\tCtrl+O", 40004);
    MenuXPConvertMenu(&owner, &menu, true, false);
    ASSERT_TRUE(MenuXPIsOwnerDrawn(&menu));
    struct Case {
        UINT key;
        UINT flags;
        LRESULT expected;
    };
    const LRESULT execute = LRESULT(MNC_EXECUTE) << 16;
    for (const Case& c : {Case{'x', MF_POPUP, execute | 0}, Case{'X', 0, execute | 0}, Case{'b', MF_POPUP, 0},
                          Case{'o', MF_POPUP, execute | 3}, Case{'c', MF_POPUP, 0},
                          Case{'x', MF_POPUP | MF_SYSMENU, 0}, Case{'x', MF_SYSMENU, 0}}) {
        SCOPED_TRACE(testing::Message() << char(c.key) << " flags " << c.flags);
        EXPECT_EQ(MenuXPOnMenuChar(&menu, c.key, c.flags), c.expected);
    }
}

TEST(MenuXP, ConvertedPopupItemsShareOneWidthAndKeepTheirHeights) {
    QWidget owner;
    MenuXPEnableXPLook(&owner, true);
    QMenu menu;
    QAction* open = AddItem(&menu, "&Open\tCtrl+O", 40011);
    QAction* separator = menu.addSeparator();
    QAction* exit = AddItem(&menu, "E&xit", 40012);

    // With the look off nothing changes.
    MenuXPConvertMenu(&owner, &menu, false, false);
    EXPECT_FALSE(MenuXPIsOwnerDrawn(&menu));

    MenuXPConvertMenu(&owner, &menu, true, false);
    GuiFont font;
    const int height = font.dc.GetTextHeight();
    const int widestText = std::max(font.dc.GetTextExtent("Open").cx, font.dc.GetTextExtent("Exit").cx);
    const int widestAccel = font.dc.GetTextExtent("Ctrl+O").cx;
    for (QAction* action : {open, exit, separator}) {
        MenuMeasureRecord record;
        record.action = action;
        record.itemData = action->property("menuXPItemData").toUInt();
        MenuXPOnMeasureItem(&record);
        if (action == separator) {
            EXPECT_EQ(int(record.itemHeight), height / 2 + 2);
            continue;
        }
        EXPECT_EQ(int(record.itemHeight), std::max(height + 2, 16) + 4);
        EXPECT_EQ(int(record.itemWidth), widestText + widestAccel + 42);
    }
    // A second conversion re-measures: a longer item widens every item.
    AddItem(&menu, "A much longer command", 40013);
    MenuXPConvertMenu(&owner, &menu, true, false);
    MenuMeasureRecord record;
    record.itemData = open->property("menuXPItemData").toUInt();
    MenuXPOnMeasureItem(&record);
    EXPECT_EQ(int(record.itemWidth), font.dc.GetTextExtent("A much longer command").cx + widestAccel + 42);
}

// A window with the look and one popup of every item kind, painted offscreen.
class PaintedPopup : public ::testing::Test {
protected:
    void SetUp() override {
        InstallMenuXPHook();
        MenuXPEnableXPLook(&frame_, true);
        menu_ = frame_.menuBar()->addMenu("&File");
        MenuXPConvertMenuBar(&frame_);
        images_.Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 1);
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        MenuXPSetCommandImage(40021, &images_, images_.Add(red));
        MenuXPSetCommandImage(40025, &images_, images_.Add(red));
        plain_ = AddItem(menu_, "&Plain", 40020);
        image_ = AddItem(menu_, "&Image", 40021);
        menu_->addSeparator();
        checked_ = AddItem(menu_, "&Checked", 40022);
        checked_->setCheckable(true);
        checked_->setChecked(true);
        auto* group = new QActionGroup(menu_);
        radio_ = AddItem(menu_, "&Radio", 40023);
        radio_->setCheckable(true);
        radio_->setChecked(true);
        group->addAction(radio_);
        disabled_ = AddItem(menu_, "&Disabled", 40025);
        disabled_->setEnabled(false);
        frame_.resize(400, 300);
        frame_.show();
        menu_->popup(frame_.mapToGlobal(QPoint(10, 30)));
        ASSERT_TRUE(guitest::PumpUntil([&] { return menu_->isVisible(); }));
    }
    void TearDown() override {
        menu_->hide();
        UninstallMenuXPHook();
    }
    QImage Shot(QAction* active) {
        menu_->setActiveAction(active);
        guitest::PumpEvents();
        return guitest::Grab(menu_);
    }
    QMainWindow frame_;
    QMenu* menu_ = nullptr;
    CImageList images_;
    QAction *plain_ = nullptr, *image_ = nullptr, *checked_ = nullptr, *radio_ = nullptr, *disabled_ = nullptr;
};

TEST_F(PaintedPopup, EachItemStateIsPaintedAsTheLookGivesIt) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF column = RGB(241, 240, 239), background = TintColor(face, 75, 0);
    QImage idle = Shot(nullptr);
    guitest::SaveScreenshot(idle, "menu_xp_popup");
    const QRect plain = menu_->actionGeometry(plain_);
    GuiFont font;
    EXPECT_EQ(plain.height(), std::max(font.dc.GetTextHeight() + 2, 16) + 4);
    EXPECT_EQ(plain.left(), 3) << "the three-line border";
    EXPECT_EQ(At(idle, 0, plain.center().y()), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(At(idle, 1, plain.center().y()), background);
    EXPECT_EQ(At(idle, 2, plain.center().y()), background);
    // Icon column from the light end at the item's left, the light background right of x = 22.
    EXPECT_EQ(At(idle, plain.left(), plain.top() + 1), column);
    EXPECT_EQ(At(idle, plain.left() + 40, plain.top() + 1), background);
    // The image at 3 pixels from the item's corner.
    const QRect image = menu_->actionGeometry(image_);
    EXPECT_EQ(At(idle, image.left() + 3 + 8, image.top() + 3 + 8), RGB(255, 0, 0));
    // The separator line from x = 30 on the middle row.
    const QRect separator = menu_->actionGeometry(menu_->actions()[2]);
    EXPECT_LT(separator.height(), plain.height());
    EXPECT_EQ(At(idle, separator.left() + 35, (2 * separator.top() + separator.height()) / 2), TintColor(face, -18, 0));
    // A checked item: the square in the highlight colour from (1, 1); the radio item too.
    for (QAction* action : {checked_, radio_}) {
        const QRect r = menu_->actionGeometry(action);
        EXPECT_EQ(At(idle, r.left() + 1, r.top() + 1), GetSysColor(COLOR_HIGHLIGHT));
        EXPECT_EQ(At(idle, r.left() + 10, r.top() + 1), GetSysColor(COLOR_HIGHLIGHT));
    }
    // The disabled item shows no image.
    const QRect disabled = menu_->actionGeometry(disabled_);
    EXPECT_NE(At(idle, disabled.left() + 3 + 8, disabled.top() + 3 + 8), RGB(255, 0, 0));

    // Hot item: the outer frame, rounded corners in the fill colour, no icon column.
    QImage hot = Shot(plain_);
    guitest::SaveScreenshot(hot, "menu_xp_popup_hot");
    EXPECT_EQ(At(hot, plain.left() + 5, plain.top()), RGB(181, 191, 231));
    EXPECT_EQ(At(hot, plain.left(), plain.top()), RGB(243, 242, 240));
    EXPECT_EQ(At(hot, plain.left() + 1, plain.top() + 1), RGB(176, 204, 243));
    // A selected disabled item is painted exactly like an idle one.
    QImage hotDisabled = Shot(disabled_);
    EXPECT_EQ(hotDisabled.copy(disabled), idle.copy(disabled));
}

// Popups over a window of one colour, with the window system's answer about compositing and
// screen capture chosen by the test. A popup's window gets its alpha channel, or none, as the popup
// is polished: by the answer at that moment.
class PopupShadow : public ::testing::Test {
protected:
    static constexpr COLORREF kBeneath = RGB(200, 120, 40);
    void SetUp() override {
        InstallMenuXPHook();
        MenuXPEnableXPLook(&frame_, true);
        auto* central = new QWidget;
        central->setAutoFillBackground(true);
        QPalette palette = central->palette();
        palette.setColor(QPalette::Window, ToQColor(kBeneath));
        central->setPalette(palette);
        frame_.setCentralWidget(central);
        frame_.resize(400, 300);
        frame_.show();
        // Painted on the screen, where a popup's shadow copies it from.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame_));
        guitest::PumpEvents();
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        UninstallMenuXPHook();
    }
    QMenu* AddPopup(ScreenComposition atPolish) {
        answer_.emplace(atPolish);
        QMenu* menu = frame_.menuBar()->addMenu("&File");
        AddItem(menu, "&Open\tCtrl+O", 40031);
        AddItem(menu, "E&xit", 40032);
        menu->ensurePolished();
        return menu;
    }
    // Opens the popup at a point of the frame and takes its picture.
    QImage Open(QMenu* menu, ScreenComposition screen, QPoint at = QPoint(40, 60)) {
        answer_.emplace(screen);
        menu->hide();
        // Until a hidden popup's window is gone from the screen, its pixels are what a new popup
        // at its place would copy.
        guitest::PumpUntil([] {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            return std::none_of(windows.begin(), windows.end(),
                                [](QWindow* w) { return w->type() == Qt::Popup && w->isExposed(); });
        });
        menu->popup(frame_.mapToGlobal(at));
        EXPECT_TRUE(guitest::PumpUntil([&] { return menu->isVisible(); }));
        guitest::PumpEvents();
        return guitest::Grab(menu);
    }
    static CMenuXPPopup::Shadow ShadowOf(const QMenu* menu) {
        const CMenuXPPopup* popup = CMenuXPPopup::FromHandle(menu, true);
        return popup ? popup->GetShadow() : CMenuXPPopup::Shadow::kNone;
    }

    std::optional<guitest::ScopedScreenComposition> answer_;
    QMainWindow frame_;
};

constexpr ScreenComposition kCompositor{true, true}, kNoCompositor{false, true}, kNeither{false, false};

// Points of the shadow's margin in a window of w x h, with the share of the colour beneath that
// each keeps (100: untouched).
struct ShadowPixel {
    const char* where;
    QPoint at;
    int percent;
};
std::vector<ShadowPixel> ShadowPixels(int w, int h) {
    return {{"right strip, outer edge", {w - 1, 20}, 93},   {"right strip, depth 1", {w - 2, 20}, 88},
            {"right strip, depth 2", {w - 3, 20}, 83},      {"right strip, next to the popup", {w - 4, 20}, 78},
            {"bottom strip, outer edge", {20, h - 1}, 93},  {"bottom strip, next to the popup", {20, h - 4}, 78},
            {"top right corner", {w - 1, 2}, 100},          {"right strip fades in", {w - 1, 4}, 100},
            {"right strip fades in, inner", {w - 4, 4}, 93}, {"right strip fades in, inner 2", {w - 4, 6}, 83},
            {"bottom left corner", {2, h - 1}, 100},        {"bottom strip fades in", {4, h - 1}, 100},
            {"bottom right corner", {w - 1, h - 1}, 100}};
}

COLORREF Darkened(COLORREF colour, int percent) {
    return RGB(GetRValue(colour) * percent / 100, GetGValue(colour) * percent / 100, GetBValue(colour) * percent / 100);
}

// Also when a compositor ran as the popup's window was made and has stopped since: the margin
// then must not show the window's own black.
TEST_F(PopupShadow, WithoutACompositorTheShadowDarkensTheScreenBeneath) {
    for (ScreenComposition atPolish : {kNoCompositor, kCompositor}) {
        SCOPED_TRACE(atPolish.compositing ? "compositor stopped" : "no compositor");
        QMenu* menu = AddPopup(atPolish);
        const QImage shot = Open(menu, kNoCompositor);
        guitest::SaveScreenshot(shot, "menu_xp_popup_shadow_captured");
        ASSERT_EQ(ShadowOf(menu), CMenuXPPopup::Shadow::kCaptured);
        const int w = shot.width(), h = shot.height();
        for (const ShadowPixel& pixel : ShadowPixels(w, h)) {
            SCOPED_TRACE(pixel.where);
            EXPECT_EQ(shot.pixelColor(pixel.at).alpha(), 255);
            EXPECT_EQ(At(shot, pixel.at), Darkened(kBeneath, pixel.percent));
        }
        // The popup's own border runs inside the margin.
        EXPECT_EQ(At(shot, w - 5, 20), GetSysColor(COLOR_3DDKSHADOW));
        EXPECT_EQ(At(shot, 20, h - 5), GetSysColor(COLOR_3DDKSHADOW));
        menu->hide();
    }
}

TEST_F(PopupShadow, WithACompositorTheMarginIsSeeThroughBlack) {
    QMenu* menu = AddPopup(kCompositor);
    const QImage shot = Open(menu, kCompositor);
    ASSERT_EQ(ShadowOf(menu), CMenuXPPopup::Shadow::kSeeThrough);
    const int w = shot.width(), h = shot.height();
    for (const ShadowPixel& pixel : ShadowPixels(w, h)) {
        SCOPED_TRACE(pixel.where);
        const QColor colour = shot.pixelColor(pixel.at);
        EXPECT_EQ(colour.alpha(), (100 - pixel.percent) * 255 / 100);
        if (colour.alpha() != 0) {
            EXPECT_EQ(At(shot, pixel.at), RGB(0, 0, 0));
        }
    }
    EXPECT_EQ(shot.pixelColor(w - 5, 20).alpha(), 255);
}

// Each showing decides again: the margin comes and goes with the answer and never adds up; a
// screen that cannot be read leaves no margin rather than a dark band, and a compositor that
// started after the popup's window was made cannot see through it, so the screen is copied.
TEST_F(PopupShadow, EachShowingChoosesItsShadowAndSize) {
    QMenu* menu = AddPopup(kNeither);
    const QSize bare = Open(menu, kNeither).size();
    struct Showing {
        ScreenComposition screen;
        QPoint at;
        CMenuXPPopup::Shadow shadow;
        int grown;
    };
    for (const Showing& showing : {Showing{kNoCompositor, {40, 60}, CMenuXPPopup::Shadow::kCaptured, 4},
                                   Showing{kNoCompositor, {40, 60}, CMenuXPPopup::Shadow::kCaptured, 4},
                                   Showing{kNeither, {40, 60}, CMenuXPPopup::Shadow::kNone, 0},
                                   Showing{kCompositor, {40, 60}, CMenuXPPopup::Shadow::kCaptured, 4},
                                   Showing{kNeither, {60, 80}, CMenuXPPopup::Shadow::kNone, 0},
                                   Showing{kNoCompositor, {60, 80}, CMenuXPPopup::Shadow::kCaptured, 4}}) {
        SCOPED_TRACE(testing::Message() << "at " << showing.at.x() << "," << showing.at.y() << " compositing "
                                        << showing.screen.compositing << " capture " << showing.screen.capture);
        const QImage shot = Open(menu, showing.screen, showing.at);
        EXPECT_EQ(ShadowOf(menu), showing.shadow);
        EXPECT_EQ(shot.size(), bare + QSize(showing.grown, showing.grown));
        EXPECT_EQ(menu->geometry().topLeft(), frame_.mapToGlobal(showing.at)) << "the shadow grows right and down";
        if (showing.shadow != CMenuXPPopup::Shadow::kNone) {
            EXPECT_EQ(At(shot, shot.width() - 1, 20), Darkened(kBeneath, 93));
            continue;
        }
        // No margin: the outer border is the picture's last column and row, and nothing is dark.
        EXPECT_EQ(At(shot, shot.width() - 1, 20), GetSysColor(COLOR_3DDKSHADOW));
        EXPECT_EQ(At(shot, 20, shot.height() - 1), GetSysColor(COLOR_3DDKSHADOW));
        EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1).alpha(), 255);
    }
    menu->hide();
    EXPECT_EQ(CMenuXPPopup::FromHandle(menu, true), nullptr) << "a hidden popup keeps no record";
}
}  // namespace
