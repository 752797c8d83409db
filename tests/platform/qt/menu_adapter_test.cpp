// The menu-handle adapter: items by position and command, pop-up handles that removing keeps and
// deleting destroys, item states, and image lists with masks.
#include <gtest/gtest.h>

#include "gui_support.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Menu.h"

namespace {

TEST(MenuAdapter, ItemsByPositionAndCommand) {
    CMenu bar, popup;
    ASSERT_TRUE(bar.CreateMenu());
    ASSERT_TRUE(popup.CreatePopupMenu());
    ASSERT_TRUE(popup.AppendMenu(MF_STRING, 10, "&Ten"));
    ASSERT_TRUE(popup.AppendMenu(MF_SEPARATOR));
    ASSERT_TRUE(popup.AppendMenu(MF_STRING | MF_GRAYED, 11, "Eleven"));
    ASSERT_TRUE(bar.AppendMenu(MF_POPUP, UINT_PTR(popup.m_hMenu), "&Pop"));
    // The bar itself holds only the pop-up, so a command is looked up through the pop-ups too, and
    // the new item goes in where command 10 was found. The pop-up then has four items and the bar
    // still one.
    ASSERT_TRUE(bar.InsertMenu(10, MF_BYCOMMAND | MF_STRING, 9, "Nine")) << "before command 10, in its pop-up";
    EXPECT_EQ(popup.GetMenuItemCount(), 4);
    struct Case {
        int position;
        UINT id;
        UINT state;
        const char* text;
    };
    // Position 4 is one past the end: the id and the state are then all ones and the text is
    // empty. A separator has id 0.
    for (const Case& c : {Case{0, 9, 0, "Nine"}, Case{1, 10, 0, "&Ten"}, Case{2, 0, MF_SEPARATOR, ""},
                          Case{3, 11, MF_GRAYED, "Eleven"}, Case{4, 0xFFFFFFFFu, 0xFFFFFFFFu, ""}}) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(popup.GetMenuItemID(c.position), c.id);
        EXPECT_EQ(popup.GetMenuState(UINT(c.position), MF_BYPOSITION), c.state);
        QString text;
        popup.GetMenuString(UINT(c.position), text, MF_BYPOSITION);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(bar.GetMenuItemID(0), 0xFFFFFFFFu) << "a pop-up";
    // The pop-up's four items give 4 << 8 = 0x400, joined with MF_POPUP.
    EXPECT_EQ(bar.GetMenuState(0, MF_BYPOSITION), (4u << 8) | MF_POPUP) << "item count in the high byte";
    EXPECT_EQ(bar.GetSubMenu(0), &popup) << "the permanent object";
    // Both calls answer the state before the change: 0 at first, then MF_CHECKED from the call
    // above. EnableMenuItem does the same, with all ones for a command not found.
    EXPECT_EQ(bar.CheckMenuItem(11, MF_CHECKED), 0u);
    EXPECT_EQ(bar.CheckMenuItem(11, MF_UNCHECKED), UINT(MF_CHECKED));
    EXPECT_EQ(bar.EnableMenuItem(11, MF_ENABLED), UINT(MF_GRAYED));
    EXPECT_EQ(bar.EnableMenuItem(99, MF_ENABLED), 0xFFFFFFFFu);
    EXPECT_FALSE(bar.ModifyMenu(7, MF_BYPOSITION | MF_STRING, 1, "x"));
    EXPECT_FALSE(bar.InsertMenu(42, MF_BYCOMMAND, 1, "x")) << "no such command";

    // Removing keeps the pop-up's handle; deleting destroys it.
    HMENU handle = popup.m_hMenu;
    ASSERT_TRUE(bar.RemoveMenu(0, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(handle));
    // The handle kept by RemoveMenu can be attached again; the bar then owns the pop-up, and
    // DeleteMenu destroys it with the item.
    ASSERT_TRUE(bar.AppendMenu(MF_POPUP, UINT_PTR(handle), "&Pop"));
    ASSERT_TRUE(bar.DeleteMenu(0, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(handle));
    EXPECT_EQ(popup.m_hMenu, nullptr) << "the object lets go of the destroyed handle";
    EXPECT_EQ(bar.GetMenuItemCount(), 0);
}

TEST(MenuAdapter, OwnerDrawnItemsCarryTheirData) {
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    int record = 0;
    // For an owner-drawn item the last argument is a pointer to the caller's data, handed back
    // unchanged, not a text.
    ASSERT_TRUE(menu.AppendMenu(MF_OWNERDRAW, 5, &record));
    MENUITEMINFO info;
    ASSERT_TRUE(menu.GetMenuItemInfo(5, &info));
    EXPECT_EQ(info.dwItemData, ULONG_PTR(&record));
    EXPECT_EQ(info.fType, UINT(MF_OWNERDRAW));
    QString text;
    EXPECT_EQ(menu.GetMenuString(5, text, MF_BYCOMMAND), 0) << "owner-drawn items have no string";
    // Turning the item into a string one drops the data pointer, so dwItemData is 0 afterwards.
    ASSERT_TRUE(menu.ModifyMenu(5, MF_BYCOMMAND | MF_STRING, 5, "Five"));
    EXPECT_EQ(menu.GetMenuString(5, text, MF_BYCOMMAND), 4);
    // TRUE makes the first argument a position, so 0 is the first item, not a command.
    ASSERT_TRUE(menu.GetMenuItemInfo(0, &info, TRUE));
    EXPECT_EQ(info.dwItemData, 0u);
}

TEST(ImageListMasks, StripsMaskReplaceAndExtract) {
    CImageList list;
    ASSERT_TRUE(list.Create(4, 2, ILC_MASK, 1, 1));
    QImage strip(10, 2, QImage::Format_RGB32);  // two whole images and a partial one
    strip.fill(qRgb(192, 192, 192));
    strip.setPixel(1, 0, qRgb(255, 0, 0));
    // Images are 4 pixels wide, so x = 5 falls in the second one at x = 1.
    strip.setPixel(5, 1, qRgb(0, 0, 255));
    CBitmap bitmap;
    bitmap.Attach(strip);
    // The strip is cut into 10 / 4 = 2 images and the two columns left over are dropped; the
    // result is the index of the first image added.
    EXPECT_EQ(list.Add(&bitmap, RGB(192, 192, 192)), 0);
    ASSERT_EQ(list.GetImageCount(), 2);
    const QImage first = list.ExtractIcon(0), second = list.ExtractIcon(1);
    EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0) << "the mask colour is transparent";
    EXPECT_EQ(first.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(second.pixel(1, 1), qRgb(0, 0, 255));
    EXPECT_TRUE(list.Replace(0, second));
    EXPECT_EQ(list.ExtractIcon(0), second);
    // With two images, index 2 is past the end: Replace refuses it and does not append.
    EXPECT_FALSE(list.Replace(2, second));
    EXPECT_TRUE(list.ExtractIcon(-1).isNull());
    CBitmap narrow;
    narrow.CreateBitmap(3, 2);
    EXPECT_EQ(list.Add(&narrow, 0), -1) << "narrower than one image";
    // The cast picks the bitmap overload, as Add also takes a QImage; a null bitmap gives -1.
    EXPECT_EQ(list.Add(static_cast<const CBitmap*>(nullptr), 0), -1);
    list.DeleteImageList();
    EXPECT_FALSE(list.IsCreated());
}

}  // namespace
