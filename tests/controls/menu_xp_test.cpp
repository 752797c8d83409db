// The XP-look menus: conversion and measuring of a popup, the mnemonic search of WM_MENUCHAR and the
// painting of each item state in a real popup over a window with the look.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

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

}  // namespace
