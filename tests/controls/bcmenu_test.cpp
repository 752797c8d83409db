// The owner-drawn icon menu: loading the generated menu and toolbar resources, building, editing
// and finding items, images and their variants, measuring, both painters by sampled pixels, the
// environment tests and a tracked pop-up driven by mouse and keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>

#include "controls/ButtonST/BCMenu.h"
#include "controls/Tools.h"
#include "gui_support.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace {

using controltest::At;

// The menu and the smaller toolbar share the number 900 without a clash, because a resource is
// looked up by its kind as well as by its id.
constexpr UINT kMenuBitmaps = 900, kToolbar16 = 900, kToolbar24 = 901, kCheck = 902, kCheckSelected = 903;
// These ids must agree with the generated menu and toolbar resources, which the tests compare with
// the tables written in terms of them.
constexpr UINT kMenuOpen = 32801, kSaveAs = 32802, kFirst = 32803, kDeep = 32804, kOther = 32805, kExit = 32806,
               kCopy = 32807, kPaste = 32808, kHelp = 32809;

// Every test starts from the class-wide defaults and an empty shared image list.
class BCMenuTest : public testing::Test {
protected:
    // The settings and the shared image list are static members of BCMenu and outlive any one
    // menu. Resetting on both sides keeps a test from seeing what another one set, even if that
    // one stopped early.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        BCMenu::s_drawMode = 0;
        BCMenu::s_xpDrawMode = 1;
        BCMenu::s_selectDisabled = TRUE;
        BCMenu::s_xpSelectDisabled = FALSE;
        BCMenu::s_shadeImages = TRUE;
        // The version is computed again and not just kept, because a test may have put another
        // code into it, as VersionCodes does with 7, and the draw mode in force depends on it.
        BCMenu::s_windowsVersion = BCMenu::ComputeWindowsVersion();
        // The list and the ids belong together, one id for each image. Clearing only one of them
        // would let an old id lead to an index that has no image.
        BCMenu::s_imageList.DeleteImageList();
        BCMenu::s_imageIds.clear();
    }
};

// The item's type bits (a pop-up's state carries its item count in the high byte instead).
UINT Type(CMenu* menu, int position) {
    // A position that cannot be read gives 0, which looks the same as an item that is not
    // owner-drawn.
    MENUITEMINFO info;
    return menu->GetMenuItemInfo(UINT(position), &info, TRUE) ? info.fType : 0;
}

// The result is null for a null menu, for an item without a pop-up and for a pop-up that is not a
// BCMenu. A null passes through, so calls can be nested to walk down several levels.
BCMenu* Child(CMenu* menu, int position) { return dynamic_cast<BCMenu*>(menu ? menu->GetSubMenu(position) : nullptr); }

// Only the part before the tab is trimmed: "&Open    \tCtrl+O" becomes "&Open\tCtrl+O". A text
// without a tab comes back as it is.
QString Plain(QString text) {
    // Aligned texts carry padding before the tab.
    const qsizetype tab = text.indexOf('\t');
    return tab < 0 ? text : text.left(tab).trimmed() + text.mid(tab);
}

// ---- Loading --------------------------------------------------------------------------------------
struct ExpectedItem {
    // The children are read only where the id is kPopup, so a separator or a command leaves them
    // empty.
    QString text;
    UINT id;  // 0: separator, kPopup: a popup
    std::vector<ExpectedItem> children = {};
};
// The value lies outside the command ids used here, so it cannot be taken for a command, and it
// differs from the 0 of a separator.
constexpr UINT kPopup = 0xFFFFFFFFu;

// The function walks the native menu and the BCMenu records side by side and calls itself for each
// pop-up. A failed ASSERT leaves only the current level; the levels above go on with their next
// item.
void ExpectLevel(BCMenu* menu, const std::vector<ExpectedItem>& items, int depth) {
    ASSERT_NE(menu, nullptr);
    // Both counts are checked before the loop, since the loop uses one index for the native items
    // and for m_entries.
    ASSERT_EQ(menu->GetMenuItemCount(), int(items.size()));
    ASSERT_EQ(menu->m_entries.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "depth " << depth << " item " << i);
        const ExpectedItem& want = items[i];
        const BCMenuEntry* entry = menu->m_entries[i];
        EXPECT_EQ(Plain(entry->m_text), want.text);
        const UINT state = menu->GetMenuState(UINT(i), MF_BYPOSITION);
        if (want.id == kPopup) {
            BCMenu* child = Child(menu, int(i));
            ASSERT_NE(child, nullptr) << "each level is a BCMenu";
            // For a pop-up the record's command id holds the handle of the child menu, not a
            // command number.
            EXPECT_EQ(entry->m_commandId, UINT_PTR(child->m_hMenu));
            EXPECT_TRUE(BCMenu::IsMenu(child));
            // The top level of a loaded bar keeps plain text items; the levels below are drawn.
            EXPECT_EQ(bool(Type(menu, int(i)) & MF_OWNERDRAW), depth > 0);
            ExpectLevel(child, want.children, depth + 1);
        } else if (want.id == 0) {
            // Separators are expected to be owner-drawn whatever the depth, unlike the commands
            // and pop-ups, which are plain at depth 0.
            EXPECT_EQ(state & (MF_SEPARATOR | MF_OWNERDRAW), MF_SEPARATOR | MF_OWNERDRAW);
        } else {
            EXPECT_EQ(menu->GetMenuItemID(int(i)), want.id);
            EXPECT_EQ(entry->m_commandId, want.id);
            EXPECT_EQ(bool(state & MF_OWNERDRAW), depth > 0);
        }
    }
}

// The table the generator wrote menu 900 from.
const std::vector<ExpectedItem> kMenu900 = {
    {"&File",
     kPopup,
     {{"&Open\tCtrl+O", kMenuOpen},
      {"&Save As...\tCtrl+Shift+S", kSaveAs},
      {"", 0},
      {"&Recent", kPopup, {{"&First", kFirst}, {"&More", kPopup, {{"&Deep item\tF9", kDeep}, {"Ot&her", kOther}}}}},
      {"E&xit", kExit}}},
    {"&Edit", kPopup, {{"&Copy\tCtrl+C", kCopy}, {"&Paste\tCtrl+V", kPaste}, {"Open &again", kMenuOpen}}},
    {"&Help", kHelp},
};

// The handles come depth first, each child before its own children, and the handle of the menu
// passed in is left out. Menu 900 gives four: &File, &Recent, &More and &Edit.
std::vector<HMENU> Handles(BCMenu* menu) {
    std::vector<HMENU> handles;
    for (int i = 0; i < menu->GetMenuItemCount(); ++i)
        if (BCMenu* child = Child(menu, i)) {
            handles.push_back(child->m_hMenu);
            for (HMENU h : Handles(child)) handles.push_back(h);
        }
    return handles;
}

TEST_F(BCMenuTest, LoadedMenuEqualsTheTableItWasGeneratedFrom) {
    BCMenu menu;
    ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
    EXPECT_TRUE(menu.m_fromResource);
    ExpectLevel(&menu, kMenu900, 0);
    QString top;
    menu.GetMenuString(0, top, MF_BYPOSITION);
    EXPECT_EQ(top, "&File");
    // The expected table holds only texts, ids and nesting, so flags are checked apart from it.
    // This one is &Copy, the first item of &Edit.
    EXPECT_NE(Child(&menu, 1)->GetMenuState(0, MF_BYPOSITION) & MF_CHECKED, 0u) << "item flags come from the table";
    // The path is &File, its item 3 &Recent, that one's item 1 &More, and there item 1, Ot&her.
    EXPECT_NE(Child(Child(Child(&menu, 0), 3), 1)->GetMenuState(1, MF_BYPOSITION) & MF_GRAYED, 0u);

    // Accelerator texts of one level are padded to one width: the widest text before a tab plus a space.
    QImage probe(1, 1, QImage::Format_ARGB32);
    // Nothing is painted, so one pixel is enough to get a device context for measuring. The menu
    // font has to be selected first, as text widths depend on it.
    CImageDC dc(&probe);
    CFont font;
    CreateMenuFont(font);
    dc.SelectObject(&font);
    BCMenu* file = Child(&menu, 0);
    // All texts of the pop-up count, also those without an accelerator, because section() returns
    // the whole text when there is no tab. The padding is taken off first, so the loop measures
    // the bare words.
    int widest = 0;
    for (BCMenuEntry* entry : file->m_entries)
        widest = std::max(widest, int(dc.GetTextExtent(Plain(entry->m_text).section('\t', 0, 0) + ' ').cx));
    const int space = dc.GetTextExtent(" ").cx;
    // Padding is made of whole spaces, so a text may pass the widest one, but by less than the
    // width of one space. That gives the half-open range checked below.
    for (BCMenuEntry* entry : file->m_entries) {
        if (!entry->m_text.contains('\t')) continue;
        const int width = dc.GetTextExtent(entry->m_text.section('\t', 0, 0)).cx;
        EXPECT_GE(width, widest) << entry->m_text.toStdString();
        EXPECT_LT(width, widest + space) << entry->m_text.toStdString();
    }
}

// A destroyed pop-up's handle value may come back for a pop-up made later, so the registered
// handles are compared with the set of the latest load and the pop-ups are watched until deleted.
TEST_F(BCMenuTest, LoadingAgainAndDestroyingUnregisterEveryHandle) {
    // Menus from elsewhere may be registered already. They are noted before this test makes its
    // own, so that only the difference is judged.
    const std::multiset<HMENU> others(BCMenu::s_popupHandles.begin(), BCMenu::s_popupHandles.end());
    // The registered handles beyond those of other menus, and whether they are exactly `expected`.
    auto registeredAre = [&](const std::vector<HMENU>& expected) {
        // The lambda works on a copy: it takes out one entry for each foreign handle, fails if one
        // has vanished, and compares the rest with the expected handles. Order does not matter,
        // but a handle registered twice does.
        std::multiset<HMENU> registered(BCMenu::s_popupHandles.begin(), BCMenu::s_popupHandles.end());
        for (HMENU h : others) {
            const auto at = registered.find(h);
            if (at == registered.end()) return false;
            // Erasing through the iterator takes out a single entry. Erasing by value would drop
            // all equal handles and hide a double registration.
            registered.erase(at);
        }
        return registered == std::multiset<HMENU>(expected.begin(), expected.end());
    };
    // How many of the pop-ups have been deleted so far.
    auto watch = [](const std::vector<HMENU>& popups) {
        // The counter is shared with the connected lambdas, so it stays alive after watch has
        // returned and for as long as a connection may still raise it.
        auto deleted = std::make_shared<int>(0);
        for (HMENU h : popups) QObject::connect(h, &QObject::destroyed, [deleted] { ++*deleted; });
        return deleted;
    };
    BCMenu menu;
    // The string form "#900" names the same resource as the number 900, which the second load
    // below uses.
    ASSERT_TRUE(menu.LoadMenu("#900"));
    const std::vector<HMENU> first = Handles(&menu);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_TRUE(registeredAre(first));
    for (HMENU h : first) EXPECT_TRUE(::IsMenu(h));
    const auto firstDeleted = watch(first);
    // Loading into a menu that already holds one has to release the old pop-ups first, or their
    // handles would stay registered beside the new ones.
    ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
    const std::vector<HMENU> second = Handles(&menu);
    EXPECT_EQ(*firstDeleted, 4) << "the first load's pop-ups were destroyed";
    EXPECT_TRUE(registeredAre(second)) << "only the second load's pop-ups are registered";
    for (HMENU h : second) EXPECT_TRUE(::IsMenu(h));
    const auto secondDeleted = watch(second);
    EXPECT_TRUE(menu.DestroyMenu());
    EXPECT_EQ(*secondDeleted, int(second.size()));
    EXPECT_TRUE(registeredAre({}));
    // The objects behind these values are deleted by now, so the check must give its answer
    // without reaching into them.
    for (HMENU h : second) EXPECT_FALSE(::IsMenu(h));
    EXPECT_EQ(menu.m_hMenu, nullptr);
    EXPECT_TRUE(menu.m_entries.empty());
    EXPECT_FALSE(menu.DestroyMenu()) << "no handle left";
}

TEST_F(BCMenuTest, ChildrenShareTheCheckImagesWithoutDeletingThem) {
    BCMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    // The check images are set before the child is made, because the child takes over the parent's
    // list at that moment. The two images are the normal and the selected check mark.
    menu.SetCheckBitmaps(kCheck, kCheckSelected);
    ASSERT_NE(menu.m_checkImages, nullptr);
    EXPECT_EQ(menu.m_checkImages->GetImageCount(), 2);
    BCMenu* child = menu.AppendPopup("Sub");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->m_checkImages, menu.m_checkImages);
    // The flag says that the list belongs to someone else. Without it the child would delete the
    // list when it goes, and the parent would be left with a dangling pointer.
    EXPECT_TRUE(child->m_checkImagesShared);
    EXPECT_EQ(child->m_checkBitmapId, int(kCheck));
    ASSERT_TRUE(menu.DeleteMenu(0, MF_BYPOSITION));  // deletes the child object
    ASSERT_NE(menu.m_checkImages, nullptr);
    EXPECT_EQ(menu.m_checkImages->GetImageCount(), 2) << "the parent's list outlives the child";

    // The check-mark settings reach the pop-ups a load makes.
    BCMenu loaded;
    // Only the id is set here, with no image list, to show that a load hands the settings down to
    // the pop-ups it creates.
    loaded.m_checkBitmapId = int(kCheck);
    ASSERT_TRUE(loaded.LoadMenu(kMenuBitmaps));
    EXPECT_EQ(Child(&loaded, 0)->m_checkBitmapId, int(kCheck));
    EXPECT_TRUE(Child(&loaded, 0)->m_checkImagesShared);
}

// Templates made here: each breaks one thing the loader has to survive.
QByteArray Words(std::initializer_list<int> words) {
    // Each value becomes two bytes, the low one first, which is how 16-bit words lie in the
    // resource: 0x90 gives 90 00.
    QByteArray out;
    for (int w : words) out.append(char(w & 0xFF)).append(char((w >> 8) & 0xFF));
    return out;
}

TEST_F(BCMenuTest, DamagedTemplatesLoadNothing) {
    constexpr UINT kBad = 61000;
    // Two header words come first, the second being the offset to the items. Then comes a pop-up
    // (0x10) that is also the last of its level (0x80), with the text A, and in it a last item
    // (0x80) with id 7 and the text B. Each text ends with a zero word.
    const QByteArray good = Words({0, 0, 0x10 | 0x80, 'A', 0, 0x80, 7, 'B', 0});
    struct Case {
        const char* what;
        QByteArray bytes;
        bool loads;
    };
    // The cut template loses one byte, so its closing zero word is only half there. The one with
    // offset 200 is just six words long, so its items would start far outside the data.
    const Case cases[] = {
        {"a popup with one item", good, true},
        {"cut inside a text", good.left(good.size() - 1), false},
        {"no end mark: the items run out", Words({0, 0, 0, 7, 'B', 0}), false},
        {"item offset past the end", Words({0, 200, 0, 7, 'B', 0}), false},
        {"header only", Words({0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases use one id in turn, so each registration takes the place of the previous
        // bytes.
        RegisterResourceData(kBad, "MENU", c.bytes);
        BCMenu menu;
        EXPECT_EQ(bool(menu.LoadMenu(kBad)), c.loads);
        if (c.loads) continue;
        // A failed load must leave the menu as empty as before it, with no handle and no records
        // or children from the part that was read before the damage.
        EXPECT_EQ(menu.m_hMenu, nullptr);
        EXPECT_TRUE(menu.m_entries.empty());
        EXPECT_TRUE(menu.m_subMenus.empty());
    }
    // Empty data under an id counts as a resource that does not exist.
    RegisterResourceData(kBad, "MENU", QByteArray());
    BCMenu missing;
    EXPECT_FALSE(missing.LoadMenu(kBad));
    EXPECT_FALSE(missing.LoadMenu("not a number"));
    EXPECT_FALSE(missing.LoadMenu(static_cast<const char*>(nullptr)));
}

TEST(ToolbarRecord, ParsesOnlyWholeRecords) {
    ToolbarRecord record;
    // The words are the version, the width, the height, the number of commands and then the
    // commands: here two of them, 5 and 0.
    EXPECT_TRUE(ParseToolbarRecord(Words({1, 24, 24, 2, 5, 0}), &record));
    EXPECT_EQ(record.width, 24);
    EXPECT_EQ(record.commands, (std::vector<UINT>{5, 0}));
    EXPECT_FALSE(ParseToolbarRecord(Words({1, 24, 24, 3, 5, 0}), &record)) << "count past the end";
    EXPECT_FALSE(ParseToolbarRecord(Words({1, 24, 24}), &record)) << "short header";
    ASSERT_TRUE(LoadToolbarRecord(kToolbar16, &record));
    EXPECT_EQ(record.version, 1);
    // The 0 is a separator and uses up no image, so the images are numbered Open 0, Save As 1,
    // Copy 2 and Paste 3.
    EXPECT_EQ(record.commands, (std::vector<UINT>{kMenuOpen, kSaveAs, 0, kCopy, kPaste}));
}

// ---- Building and finding ---------------------------------------------------------------------------
TEST_F(BCMenuTest, BuildingAndFinding) {
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    // Each case builds its own menu, so none depends on another. A failed ASSERT leaves only that
    // case's lambda, and the loop goes on with the next.
    const Case cases[] = {
        {"id 0 gives an owner-drawn separator whatever the text and flags",
         [] {
             BCMenu menu;
             menu.CreatePopupMenu();
             ASSERT_TRUE(menu.AppendItem("ignored", MF_STRING | MF_CHECKED, 0));
             ASSERT_TRUE(menu.AppendItem("also", MF_BYPOSITION, 0));
             // 0x900 is MF_SEPARATOR (0x800) with MF_OWNERDRAW (0x100), so MF_CHECKED was dropped.
             // The second record keeps MF_BYPOSITION (0x400) as well, which makes 0xD00.
             EXPECT_EQ(menu.m_entries[0]->m_flags, 0x900u);
             EXPECT_EQ(menu.m_entries[1]->m_flags, 0xD00u);
             EXPECT_EQ(menu.GetMenuState(0, MF_BYPOSITION), UINT(MF_SEPARATOR | MF_OWNERDRAW));
         }},
        {"position -1 appends",
         [] {
             BCMenu menu;
             menu.CreatePopupMenu();
             menu.AppendItem("One", MF_OWNERDRAW, 1);
             ASSERT_TRUE(menu.InsertItem(0xFFFFFFFFu, "Last", MF_BYPOSITION, 2));
             // Position 0 moves the others down, so the ids now stand in the order 3, 1, 2.
             ASSERT_TRUE(menu.InsertItem(0, "First", MF_BYPOSITION, 3));
             EXPECT_EQ(menu.GetMenuItemID(2), 2u);
             EXPECT_EQ(menu.GetMenuItemID(0), 3u);
             EXPECT_EQ(menu.m_entries[2]->m_text, "Last");
             // The menu has three items, so position 9 is refused and not moved to the end. Only
             // the value -1 appends.
             EXPECT_FALSE(menu.InsertItem(9, "Far", MF_BYPOSITION, 4)) << "past the end";
             EXPECT_EQ(menu.GetMenuItemCount(), 3);
         }},
        {"appending to a loaded bar keeps its top level plain",
         [] {
             BCMenu menu;
             ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
             BCMenu* tools = menu.AppendPopup("&Tools");
             ASSERT_NE(tools, nullptr);
             tools->AppendItem("&Options", MF_OWNERDRAW, 40001);
             ASSERT_TRUE(menu.AppendItem("&About", MF_OWNERDRAW, 40002));
             // Only pop-ups are checked here. The commands &Help and &About have no child menu and
             // are skipped.
             for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
                 if (!Child(&menu, i)) continue;
                 QString text;
                 menu.GetMenuString(UINT(i), text, MF_BYPOSITION);
                 EXPECT_EQ(Type(&menu, i) & MF_OWNERDRAW, 0u) << i;
                 EXPECT_EQ(text, menu.m_entries[size_t(i)]->m_text);
             }
             EXPECT_EQ(Child(&menu, 3), tools);
         }},
        {"ModifyItem updates a command found in two pop-ups",
         [] {
             BCMenu menu;
             ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
             // The command stands at &File item 0 and at &Edit item 2. Changing only the first
             // match would leave the two showing different texts.
             ASSERT_TRUE(menu.ModifyItem("Open it", kMenuOpen));
             EXPECT_EQ(Child(&menu, 0)->m_entries[0]->m_text, "Open it");
             EXPECT_EQ(Child(&menu, 1)->m_entries[2]->m_text, "Open it");
             // Each item draws its own record.
             for (auto [popup, position] : {std::pair{0, 0}, std::pair{1, 2}}) {
                 MENUITEMINFO info;
                 ASSERT_TRUE(Child(&menu, popup)->GetMenuItemInfo(UINT(position), &info, TRUE));
                 // The item data is what the painter gets back, so it must point to the record at
                 // the same place in the same pop-up. A pointer to the other pop-up's record would
                 // draw that one's text and image.
                 EXPECT_EQ(info.dwItemData, ULONG_PTR(Child(&menu, popup)->m_entries[size_t(position)])) << popup;
             }
             // Where a command occurs twice, FindItem gives the first one, that of &File.
             EXPECT_EQ(menu.FindItem(kMenuOpen), Child(&menu, 0)->m_entries[0]);
             int position = -1;
             // The result is the pop-up that holds the command, and the position counts within
             // that pop-up. When nothing is found the position is set to -1, so an old value
             // cannot be used by mistake.
             EXPECT_EQ(menu.FindCommand(kDeep, position), Child(Child(Child(&menu, 0), 3), 1));
             EXPECT_EQ(position, 0);
             EXPECT_EQ(menu.FindCommand(12345, position), nullptr);
             EXPECT_EQ(position, -1);
         }},
        {"finding by text",
         [] {
             BCMenu menu;
             ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
             BCMenuEntry* first = menu.FindItemByText("&First");
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(first->m_commandId, kFirst);
             EXPECT_EQ(menu.FindItemByText("&first"), nullptr) << "exact case";
             // The search goes down through all levels: &More lies inside &Recent, which lies
             // inside &File.
             EXPECT_EQ(menu.GetSubBCMenu("&More"), Child(Child(Child(&menu, 0), 3), 1));
             EXPECT_EQ(menu.GetSubMenuByText("&Edit"), menu.GetSubMenu(1));
             EXPECT_EQ(menu.GetSubMenuByText("&Help"), nullptr);
             // Loading widened the part before the tab, so the text as written in the resource no
             // longer matches. "Open &again" has no tab and was left alone.
             EXPECT_EQ(Child(&menu, 1)->GetItemPosition("&Paste\tCtrl+V"), -1) << "padded text";
             EXPECT_EQ(Child(&menu, 1)->GetItemPosition("Open &again"), 2);
         }},
        {"RemoveMenuByText of an unknown text gives -1 and keeps the menu",
         [] {
             BCMenu menu;
             menu.CreatePopupMenu();
             menu.AppendItem("A", MF_OWNERDRAW, 1);
             menu.AppendItem("", MF_OWNERDRAW, 0);
             menu.AppendItem("B", MF_OWNERDRAW, 2);
             // The result is the position the item had before it was removed, so 0 is a success
             // and only -1 means that the text was not found.
             EXPECT_EQ(menu.RemoveMenuByText("C"), -1);
             EXPECT_EQ(menu.GetMenuItemCount(), 3);
             EXPECT_EQ(menu.DeleteMenuByText("B", 1), 2) << "B and the separator before it";
             EXPECT_EQ(menu.GetMenuItemCount(), 1);
             EXPECT_EQ(menu.m_entries.size(), 1u);
             EXPECT_EQ(menu.RemoveMenuByText("A", 3), 0) << "nothing before position 0";
             EXPECT_EQ(menu.GetMenuItemCount(), 0);
         }},
        {"re-matching after other code inserted a plain string",
         [] {
             BCMenu menu;
             menu.CreatePopupMenu();
             menu.AppendItem("One", MF_OWNERDRAW, 1);
             menu.AppendItem("Two", MF_OWNERDRAW, 2);
             BCMenuEntry* two = menu.m_entries[1];
             // The call goes to the base class and past the records, so the native menu has three
             // items while m_entries still has two. SyncEntries has to bring them together again.
             ASSERT_TRUE(menu.CMenu::InsertMenu(1, MF_BYPOSITION | MF_STRING, 77, "Plain"));
             menu.SyncEntries();
             ASSERT_EQ(menu.m_entries.size(), 3u);
             EXPECT_EQ(menu.m_entries[1]->m_text, "Plain");
             EXPECT_EQ(menu.m_entries[1]->m_commandId, 77u);
             // The pointer is compared and not just the text: the record must be kept, since the
             // native item's data points to it.
             EXPECT_EQ(menu.m_entries[2], two) << "the old record follows its item";
             // Taking in the plain item also makes it owner-drawn and points its data to its new
             // record. Without that it could not be drawn from the record.
             EXPECT_NE(menu.GetMenuState(1, MF_BYPOSITION) & MF_OWNERDRAW, 0u);
             MENUITEMINFO info;
             ASSERT_TRUE(menu.GetMenuItemInfo(1, &info, TRUE));
             EXPECT_EQ(info.dwItemData, ULONG_PTR(menu.m_entries[1]));
         }},
        {"FindMnemonic",
         [] {
             BCMenu menu;
             menu.CreatePopupMenu();
             menu.AppendItem("Open", MF_OWNERDRAW, 1);
             menu.AppendItem("&File", MF_OWNERDRAW, 2);
             BCMenu lower;
             lower.CreatePopupMenu();
             lower.AppendItem("x", MF_OWNERDRAW, 1);
             lower.AppendItem("y", MF_OWNERDRAW, 3);
             lower.AppendItem("&file", MF_OWNERDRAW, 2);
             // The high word 2 is MNC_EXECUTE, which tells the system to carry out the item, and
             // the low word is its position. "Open" has no ampersand, so only &File at position 1
             // matches, whatever the case of the key.
             EXPECT_EQ(BCMenu::FindMnemonic('F', MF_POPUP, &menu), 0x20000 | 1);
             EXPECT_EQ(BCMenu::FindMnemonic('F', MF_POPUP, &lower), 0x20000 | 2);
             EXPECT_EQ(BCMenu::FindMnemonic('f', MF_POPUP, &menu), 0x20000 | 1);
             EXPECT_EQ(BCMenu::FindMnemonic('F', 0, &menu), 0) << "flags without MF_POPUP";
             EXPECT_EQ(BCMenu::FindMnemonic('Q', MF_POPUP, &menu), 0);
             EXPECT_EQ(BCMenu::FindMnemonic('F', MF_POPUP, nullptr), 0);
             CMenu plain;
             plain.CreatePopupMenu();
             plain.AppendMenu(MF_STRING, 1, "&File");
             EXPECT_EQ(BCMenu::FindMnemonic('F', MF_POPUP, &plain), 0) << "not a BCMenu";
             // A count mismatch re-matches first.
             ASSERT_TRUE(menu.CMenu::AppendMenu(MF_STRING, 9, "&Go"));
             // The item was added behind the back of the records, so a search in them alone would
             // miss it. After the re-match it stands at position 2.
             EXPECT_EQ(BCMenu::FindMnemonic('g', MF_POPUP, &menu), 0x20000 | 2);
             EXPECT_EQ(menu.m_entries.size(), 3u);
         }},
        {"bad positions, ids and handles fail",
         [] {
             BCMenu menu;
             QString text;
             // No native menu exists yet, so the append fails, and it must not leave a record
             // without an item.
             EXPECT_FALSE(menu.AppendItem("No handle", MF_OWNERDRAW, 1));
             EXPECT_TRUE(menu.m_entries.empty());
             menu.CreatePopupMenu();
             menu.AppendItem("A", MF_OWNERDRAW, 1);
             EXPECT_FALSE(menu.RemoveMenu(5, MF_BYPOSITION));
             // The value -1 means the end when inserting, but it is no position when deleting.
             EXPECT_FALSE(menu.DeleteMenu(0xFFFFFFFFu, MF_BYPOSITION));
             EXPECT_FALSE(menu.RemoveMenu(4242, MF_BYCOMMAND));
             EXPECT_FALSE(menu.GetItemText(3, text));
             EXPECT_FALSE(menu.SetItemText(4242, "x", MF_BYCOMMAND));
             EXPECT_FALSE(menu.InsertItem(4242, "x", MF_BYCOMMAND, 5));
             EXPECT_FALSE(menu.ModifyItemByText("x", "nothing"));
             CMenu dead;
             dead.CreatePopupMenu();
             // The value is noted before the menu is destroyed, to have a handle that was valid
             // once and no longer is.
             HMENU gone = dead.m_hMenu;
             dead.DestroyMenu();
             EXPECT_FALSE(menu.AppendItem("Dead popup", MF_POPUP, UINT_PTR(gone)));
             EXPECT_FALSE(BCMenu::IsMenuHandle(gone));
             EXPECT_EQ(menu.GetMenuItemCount(), 1);
             CMenu stale;
             // Each call reports a dead handle in its own way: -1 for the count, 0xFFFFFFFF for
             // the state, FALSE for the append and 0 for tracking, which must not open a window.
             stale.m_hMenu = gone;
             EXPECT_EQ(stale.GetMenuItemCount(), -1);
             EXPECT_FALSE(stale.AppendMenu(MF_STRING, 1, "x"));
             EXPECT_EQ(stale.GetMenuState(0, MF_BYPOSITION), 0xFFFFFFFFu);
             EXPECT_EQ(stale.TrackPopupMenu(TPM_RETURNCMD, 0, 0, nullptr), 0u);
             // The dead value is taken out again so that the destructor of stale finds no handle
             // to destroy.
             stale.m_hMenu = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
    }
}

// ---- Images -----------------------------------------------------------------------------------------
TEST(BCMenuColours, LightenAndDarken) {
    const COLORREF colour = RGB(10, 100, 200);
    // A factor counts only above 0 and up to 1. Outside that range the colour comes back
    // unchanged.
    for (double factor : {0.0, -1.0, 1.5}) {
        EXPECT_EQ(BCMenu::LightenColour(colour, factor), colour) << factor;
        EXPECT_EQ(BCMenu::DarkenColour(colour, factor), colour) << factor;
    }
    EXPECT_EQ(BCMenu::LightenColour(colour, 1.0), RGB(255, 255, 255));
    // Lightening moves each channel towards 255 by the factor and drops the fraction: 0.3 x 255 =
    // 76.5 gives 76, and 200 + 0.5 x 55 = 227.5 gives 227. Darkening scales towards 0 in the same
    // way: 9 x 0.5 = 4.5 gives 4.
    EXPECT_EQ(BCMenu::LightenColour(RGB(0, 0, 0), 0.3), RGB(76, 76, 76));
    EXPECT_EQ(BCMenu::LightenColour(RGB(200, 100, 0), 0.5), RGB(227, 177, 127));
    EXPECT_EQ(BCMenu::DarkenColour(RGB(200, 100, 9), 0.5), RGB(100, 50, 4));
}

// COLORREF keeps red in its lowest byte and QRgb keeps blue there, so the two cannot be compared
// directly.
QRgb Opaque(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

TEST_F(BCMenuTest, SixteenColourBitmapsAreColourMappedOthersNot) {
    EXPECT_EQ(BCMenu::BitmapColourCount(LoadResourceBitmap(kToolbar16)), 16);
    EXPECT_EQ(BCMenu::BitmapColourCount(LoadResourceBitmap(kToolbar24)), 256);
    // The loader that maps to the system colours takes only 16-colour bitmaps. A null result for
    // the 256-colour one means that it has to be loaded unmapped.
    EXPECT_FALSE(BCMenu::LoadSysColorBitmap(kToolbar16).isNull());
    EXPECT_TRUE(BCMenu::LoadSysColorBitmap(kToolbar24).isNull());
    BCMenu menu;
    struct Case {
        UINT id;
        int size;
        COLORREF grey;     // what the strip's dark grey shows as
        bool silverGone;  // the silver background became the face colour, which is masked
    };
    for (const Case& c : {Case{kToolbar16, 16, GetSysColor(COLOR_BTNSHADOW), true},
                          Case{kToolbar24, 24, RGB(128, 128, 128), false}}) {
        SCOPED_TRACE(c.id);
        CImageList list;
        list.Create(c.size, c.size == 16 ? 15 : 24, 0xFF, 1, 1);
        ASSERT_TRUE(menu.AddBitmapToImageList(&list, c.id));
        // The count follows from the strip's width: the small one holds four images and the large
        // one two.
        EXPECT_EQ(list.GetImageCount(), c.size == 16 ? 4 : 2) << "no variants outside the XP regime";
        const QImage image = list.ExtractIcon(0);
        // The mapping turned silver into the face colour, which is also the default mask colour,
        // so the corner became transparent. The unmapped strip keeps its silver, and nothing in it
        // is masked there.
        if (c.silverGone) EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        else EXPECT_EQ(image.pixel(0, 0), qRgb(192, 192, 192));
        // The alpha byte is forced to full on the image side, so only the colour channels are
        // compared.
        EXPECT_EQ(image.pixel(2, 1) | 0xFF000000u, Opaque(RGB(0, 0, 0))) << "frame";
        EXPECT_EQ(image.pixel(c.size - 3, 5) | 0xFF000000u, Opaque(c.grey)) << "shadow column";
    }
    // A mask colour that the mapping removed masks nothing.
    menu.SetBitmapBackground(RGB(192, 192, 192));
    CImageList list;
    list.Create(16, 15, 0xFF, 1, 1);
    ASSERT_TRUE(menu.AddBitmapToImageList(&list, kToolbar16));
    EXPECT_EQ(list.ExtractIcon(0).pixel(0, 0), Opaque(GetSysColor(COLOR_BTNFACE)));
    EXPECT_FALSE(menu.AddBitmapToImageList(&list, 61001)) << "no such bitmap";
    EXPECT_EQ(list.GetImageCount(), 4);
}

TEST_F(BCMenuTest, SharedImagesAreReplacedInPlaceAndGetVariantsInTheXPRegime) {
    BCMenu menu;
    CImageList strip;
    strip.Create(16, 15, 0xFF, 1, 1);
    ASSERT_TRUE(menu.AddBitmapToImageList(&strip, kToolbar16));
    const int first = menu.AddToGlobalImageList(&strip, 0, 5000);
    const int other = menu.AddToGlobalImageList(&strip, 1, 5001);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(other, 1);
    // The id 5000 is known already, so its picture is replaced by image 3 of the strip and the old
    // index 0 is returned. Menu items that hold the index stay valid, and the id list does not
    // grow.
    EXPECT_EQ(menu.AddToGlobalImageList(&strip, 3, 5000), first) << "the old index";
    EXPECT_EQ(BCMenu::s_imageIds.size(), 2u);
    EXPECT_EQ(BCMenu::s_imageList.ExtractIcon(first), strip.ExtractIcon(3));
    EXPECT_EQ(menu.AddToGlobalImageList(&strip, 17, 5002), -1) << "no such image";
    EXPECT_EQ(menu.AddToGlobalImageList(nullptr, 0, 5002), -1);

    // The mode has to be set before the bitmap is added, because the variants are made during the
    // adding. The strip above was added in classic mode and has none.
    BCMenu::SetDrawMode(1);
    ASSERT_TRUE(BCMenu::IsXPDrawing());
    CImageList xp;
    xp.Create(16, 15, 0xFF, 1, 1);
    ASSERT_TRUE(menu.AddBitmapToImageList(&xp, kToolbar16));
    ASSERT_EQ(xp.GetImageCount(), 6) << "four images, then the variants of image 0 only";
    // The variants follow the four images: index 4 is the lightened image for the resting state
    // and index 5 the shadow, which shows the shape in a single colour.
    const QImage shaded = xp.ExtractIcon(4), shadow = xp.ExtractIcon(5);
    EXPECT_EQ(shaded.pixel(2, 1) | 0xFF000000u, Opaque(RGB(76, 76, 76))) << "black lightened by 0.3";
    EXPECT_EQ(shadow.pixel(2, 1) | 0xFF000000u, Opaque(BCMenu::LightenColour(GetSysColor(COLOR_BTNSHADOW), 0.49)));
    EXPECT_EQ(qAlpha(shadow.pixel(0, 0)), 0);
    const int withVariants = menu.AddToGlobalImageList(&xp, 2, 5003);
    // Two images are in the list already, so this one gets index 2 and its variants take 3 and 4.
    // That makes five ids in all, and adding 5003 again changes the picture but not the count.
    EXPECT_EQ(withVariants, 2);
    EXPECT_TRUE(menu.HasShadeVariants(withVariants));
    EXPECT_FALSE(menu.HasShadeVariants(first));
    EXPECT_EQ(menu.AddToGlobalImageList(&xp, 3, 5003), withVariants);
    EXPECT_EQ(BCMenu::s_imageIds.size(), 5u);
}

TEST_F(BCMenuTest, ToolbarsGiveCommandsTheirImages) {
    int index = 7;
    BCMenu menu;
    EXPECT_TRUE(menu.GetToolbarImageIndex(kMenuOpen, kToolbar16, index));
    EXPECT_EQ(index, 7) << "a button image index of 0 keeps the caller's index";
    EXPECT_TRUE(menu.GetToolbarImageIndex(kCopy, kToolbar16, index));
    EXPECT_EQ(index, 2);
    // Neither a command that is not on the toolbar nor a toolbar that does not exist touches the
    // caller's index, which stays at the 2 found before.
    EXPECT_FALSE(menu.GetToolbarImageIndex(kHelp, kToolbar16, index));
    EXPECT_FALSE(menu.GetToolbarImageIndex(kMenuOpen, 61002, index));
    EXPECT_EQ(index, 2);

    ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
    ASSERT_TRUE(menu.LoadToolbar(kToolbar16));
    EXPECT_EQ(menu.m_iconX, 16);
    EXPECT_EQ(menu.m_iconY, 15);
    const BCMenuEntry* copy = menu.FindItem(kCopy);
    ASSERT_NE(copy, nullptr);
    ASSERT_GE(copy->m_globalImage, 0);
    CImageList strip;
    strip.Create(16, 15, 0xFF, 1, 1);
    menu.AddBitmapToImageList(&strip, kToolbar16);
    // The index leads into the list shared by all menus, so the pictures are compared: Copy must
    // show image 2 of the strip.
    EXPECT_EQ(BCMenu::s_imageList.ExtractIcon(copy->m_globalImage), strip.ExtractIcon(2));
    // A command without a toolbar button keeps -1, the mark for no image.
    EXPECT_EQ(menu.FindItem(kExit)->m_globalImage, -1);

    const UINT both[] = {kToolbar24, 61002};
    // The result is false as soon as one toolbar is missing, but the others are still loaded, as
    // the icon size of 24 shows.
    EXPECT_FALSE(menu.LoadToolbars(both, 2)) << "one of them is missing";
    EXPECT_EQ(menu.m_iconX, 24) << "a larger toolbar grows the icon size";
    EXPECT_EQ(menu.m_iconY, 24);
    ASSERT_TRUE(menu.LoadToolbar(kToolbar16));
    EXPECT_EQ(menu.m_iconX, 24) << "a smaller one does not shrink it";
    EXPECT_EQ(menu.m_iconY, 24);
}

TEST_F(BCMenuTest, SwatchesAreCentredInTheIconSize) {
    CBitmap swatch;
    // The swatch starts at (4, 3), since 7 / 2 is cut to 3, and covers x 4 to 11 and y 3 to 10.
    // The point (12, 10) is therefore the first one to its right, still in the menu colour.
    BCMenu::MakeSwatchBitmap(nullptr, swatch, CSize(8, 8), CSize(16, 15), RGB(255, 0, 0), RGB(0, 0, 255), -1);
    const QImage& image = swatch.Image();
    EXPECT_EQ(At(image, 0, 0), GetSysColor(COLOR_MENU));
    EXPECT_EQ(At(image, 4, 3), RGB(0, 0, 255)) << "border at (16 - 8) / 2, (15 - 8) / 2";
    EXPECT_EQ(At(image, 7, 6), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 12, 10), GetSysColor(COLOR_MENU));
    BCMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendItem("Red", MF_OWNERDRAW, 6001);
    // A null text keeps the old one, so a colour can be given to an item without knowing its text.
    // The two colours become a swatch in the shared image list.
    ASSERT_TRUE(menu.ModifyItem(QString(), 6001, RGB(255, 0, 0), RGB(0, 0, 0)));
    ASSERT_GE(menu.m_entries[0]->m_globalImage, 0);
    EXPECT_EQ(menu.m_entries[0]->m_text, "Red");
    EXPECT_EQ(BCMenu::s_imageList.ExtractIcon(menu.m_entries[0]->m_globalImage).pixel(8, 7) | 0xFF000000u,
              Opaque(RGB(255, 0, 0)));
}

// ---- Environment ------------------------------------------------------------------------------------
TEST_F(BCMenuTest, VersionCodes) {
    EXPECT_EQ(BCMenu::GetWindowsVersion(), 1) << "the layer's Windows 6.1";
    EXPECT_FALSE(BCMenu::HasModernShell());
    EXPECT_FALSE(BCMenu::IsXPLook());
    struct Case {
        DWORD platform, major, minor;
        int code;
    };
    // Platform 2 is the NT line and platform 1 the Windows 95 line. Of the codes here only 7, for
    // 5.1, turns on the XP look tested below; 5.2 and 6.1 share the code 1.
    const Case cases[] = {{2, 6, 1, 1}, {2, 5, 2, 1}, {2, 5, 1, 7}, {2, 5, 0, 6}, {2, 4, 0, 5},
                          {1, 4, 10, 3}, {1, 4, 90, 4}, {1, 4, 0, 2}, {1, 3, 95, 0}};
    for (const Case& c : cases) {
        OSVERSIONINFOA profile{};
        profile.dwPlatformId = c.platform;
        profile.dwMajorVersion = c.major;
        profile.dwMinorVersion = c.minor;
        win32::SetVersionProfile(&profile);
        EXPECT_EQ(BCMenu::ComputeWindowsVersion(), c.code) << c.platform << " " << c.major << "." << c.minor;
    }
    // The null profile brings back the layer's own version, so the last case does not stay in
    // force for later tests.
    win32::SetVersionProfile(nullptr);
    EXPECT_EQ(BCMenu::ComputeWindowsVersion(), 1);

    // The XP look needs code 7; it decides which draw mode applies.
    BCMenu::s_drawMode = 0;
    // The two modes are given different values, so the answer of GetDrawMode shows which of them
    // was read.
    BCMenu::s_xpDrawMode = 1;
    EXPECT_EQ(BCMenu::GetDrawMode(), 0);
    BCMenu::s_windowsVersion = 7;
    EXPECT_TRUE(BCMenu::IsXPLook());
    EXPECT_TRUE(BCMenu::HasModernShell());
    EXPECT_EQ(BCMenu::GetDrawMode(), 1);
    EXPECT_FALSE(BCMenu::GetSelectDisabledMode()) << "the XP regime's setting";
    // Under the XP look this call writes s_xpDrawMode. With mode 0 the classic select-disabled
    // setting applies again, so GetSelectDisabledMode turns from FALSE to TRUE without being set.
    EXPECT_EQ(BCMenu::SetDrawMode(0), 0);
    EXPECT_EQ(BCMenu::GetDrawMode(), 0);
    EXPECT_TRUE(BCMenu::GetSelectDisabledMode());
}

TEST_F(BCMenuTest, ClassicThemeByTheRegistryValue) {
    const char* kKey = "Software\\Microsoft\\Plus!\\Themes\\Current";
    // This has to come before the key is created below, as it is the only check of a missing key.
    EXPECT_FALSE(BCMenu::ReadClassicTheme()) << "no key";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    struct Case {
        const char* value;
        BOOL classic;
    };
    // The value must end in the full file name "Windows Classic.theme", in any letter case and
    // with or without a folder. A part of the name or a further ending does not count.
    for (const Case& c : {Case{"C:\\WINDOWS\\Resources\\Themes\\Windows Classic.theme", TRUE},
                          Case{"windows classic.THEME", TRUE}, Case{"Classic.theme", FALSE},
                          Case{"C:\\Themes\\Luna.theme", FALSE}, Case{"Windows Classic.theme.bak", FALSE}}) {
        // The null name writes the key's default value. The size counts the closing zero, as
        // REG_SZ data requires.
        ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value), DWORD(strlen(c.value) + 1)),
                  ERROR_SUCCESS);
        EXPECT_EQ(BCMenu::ReadClassicTheme(), c.classic) << c.value;
    }
    RegDeleteValueA(key, nullptr);
    RegCloseKey(key);
    // Only the agreement of two calls is checked and not the value itself, because an earlier call
    // in the same process may already have fixed the answer.
    const BOOL remembered = BCMenu::IsClassicTheme();
    EXPECT_EQ(BCMenu::IsClassicTheme(), remembered);
}

// ---- Measuring -----------------------------------------------------------------------------------------
TEST_F(BCMenuTest, MeasuringSeparatorsAndItemsInBothRegimes) {
    BCMenu menu;
    menu.CreatePopupMenu();
    menu.AppendItem("Open file", MF_OWNERDRAW, 1);
    menu.AppendItem("", MF_OWNERDRAW, 0);
    QImage probe(1, 1, QImage::Format_ARGB32);
    CImageDC dc(&probe);
    const int textWidth = dc.GetTextExtent("Open file").cx;  // measured without the menu font (code 1)
    struct Case {
        int drawMode;
        BOOL shade;
        UINT width, height, separatorHeight;
    };
    // The heights follow the regime, and a separator is half as high as an item with the fraction
    // dropped: 19 / 2 = 9 and 22 / 2 = 11. In mode 1 the width holds the image strip, 16 + 7 or 16
    // + 4, then the text and 8 more.
    const Case cases[] = {
        {0, TRUE, UINT(textWidth + 2 * 16 + 1), 19, 9},
        {1, TRUE, UINT(16 + 7 + textWidth + 8), 22, 11},
        {1, FALSE, UINT(16 + 4 + textWidth + 8), 19, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.drawMode << " shade " << c.shade);
        // Both settings are read while measuring, so they are set before each pair of calls and
        // the same menu can serve all cases.
        BCMenu::SetDrawMode(c.drawMode);
        BCMenu::s_shadeImages = c.shade;
        MEASUREITEMSTRUCT item, separator;
        // MeasureItem finds the record through the item data alone. The structure without data
        // further down shows that it then measures nothing.
        item.itemData = ULONG_PTR(menu.m_entries[0]);
        separator.itemData = ULONG_PTR(menu.m_entries[1]);
        menu.MeasureItem(&item);
        menu.MeasureItem(&separator);
        EXPECT_EQ(item.itemWidth, c.width);
        EXPECT_EQ(item.itemHeight, c.height);
        EXPECT_EQ(separator.itemWidth, 0u);
        EXPECT_EQ(separator.itemHeight, c.separatorHeight);
        EXPECT_GE(separator.itemHeight, UINT(GetSystemMetrics(SM_CYMENU) / 2));
    }
    MEASUREITEMSTRUCT none;
    menu.MeasureItem(&none);
    EXPECT_EQ(none.itemWidth, 0u) << "no record: nothing measured";
}

// ---- Painting ---------------------------------------------------------------------------------------------
constexpr int kItemWidth = 180, kItemHeight = 19;

// A menu of one item of each kind, with the images of toolbar 900 and a black square.
struct PaintMenu {
    BCMenu menu;
    CImageList square;
    CBitmap radio;
    // The tests name the items by position: 0 plain, 1 separator, 2 word with accelerator, 3
    // square image, 4 radio. A new item belongs at the end, or those numbers shift.
    PaintMenu() {
        menu.CreatePopupMenu();
        square.Create(16, 15, 0xFF, 1, 1);
        QImage block(16, 15, QImage::Format_ARGB32);
        block.fill(Qt::transparent);
        // The square covers 4 to 9 in both directions. The image tests add these numbers to the
        // image point to find its edges.
        for (int y = 4; y < 10; ++y)
            for (int x = 4; x < 10; ++x) block.setPixel(x, y, qRgb(0, 0, 0));
        square.Add(block);
        menu.AppendItem("Plain item", MF_OWNERDRAW, 100);
        menu.AppendItem("", MF_OWNERDRAW, 0);
        menu.AppendItem("Word\tCtrl+W", MF_OWNERDRAW, 101);
        menu.AppendItem("Square", MF_OWNERDRAW, 102);
        menu.ModifyItem(QString(), 102, &square, 0);
        menu.AppendItem("Radio", MF_OWNERDRAW, 103);
        radio.CreateBitmap(4, 4);
        // A bitmap given for the checked state makes the painter draw a dot in place of the tick.
        // The null stands for the unchecked state.
        menu.SetMenuItemBitmaps(103, MF_BYCOMMAND, nullptr, &radio);
    }
    // The function fills the structure that a window would get with a draw request and calls
    // DrawItem directly, so no pop-up has to be open and the pixels have fixed places.
    QImage Draw(int position, UINT state) {
        QImage image(kItemWidth, kItemHeight, QImage::Format_ARGB32);
        // The fill is a colour that the tests do not look for, so a spot the painter left out does
        // not pass for a painted one.
        image.fill(qRgb(200, 0, 200));
        CImageDC dc(&image);
        MENUDRAWITEMSTRUCT draw;
        draw.itemID = menu.GetMenuItemID(position);
        draw.itemState = state;
        draw.hwndItem = menu.m_hMenu;
        draw.hDC = &dc;
        draw.rcItem = CRect(0, 0, kItemWidth, kItemHeight);
        draw.itemData = ULONG_PTR(menu.m_entries[size_t(position)]);
        menu.DrawItem(&draw);
        return image;
    }
};

// The columns run from x0 up to but not including x1, over the full height. One exact match is
// enough, since the places of the letter strokes depend on the font.
bool HasInk(const QImage& image, int x0, int x1, COLORREF ink) {
    for (int x = x0; x < x1; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (At(image, x, y) == ink) return true;
    return false;
}

// Every painted case lands on one contact sheet for people to look at.
class MenuContactSheet {
public:
    explicit MenuContactSheet(QString name) : m_name(std::move(name)) {}
    void Add(const QString& label, const QImage& item) { m_items.push_back({label, item}); }
    // Saving in the destructor means that the sheet is written even when a failed ASSERT leaves
    // the test early, with the items painted up to then.
    ~MenuContactSheet() {
        // Each row takes 19 + 4 = 23 pixels, which also has room for the 22-pixel items of the
        // strip test. The 200 pixels on the right are for the labels.
        QImage sheet(kItemWidth + 200, int(m_items.size()) * (kItemHeight + 4) + 4, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int y = 4;
        for (const auto& [label, item] : m_items) {
            painter.drawImage(0, y, item);
            painter.drawText(QRect(kItemWidth + 6, y, 194, kItemHeight), Qt::AlignVCenter, label);
            y += kItemHeight + 4;
        }
        painter.end();
        guitest::SaveScreenshot(sheet, m_name);
    }

private:
    QString m_name;
    std::vector<std::pair<QString, QImage>> m_items;
};

TEST_F(BCMenuTest, ClassicLook) {
    MenuContactSheet sheet("bcmenu_classic");
    PaintMenu p;
    const COLORREF menuColour = GetSysColor(COLOR_MENU), highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF text = GetSysColor(COLOR_MENUTEXT);

    QImage separator = p.Draw(1, 0);
    sheet.Add("classic separator", separator);
    EXPECT_EQ(At(separator, 60, 3), menuColour);
    EXPECT_EQ(At(separator, 60, 9), GetSysColor(COLOR_BTNSHADOW)) << "etched line at half height";
    EXPECT_EQ(At(separator, 60, 10), GetSysColor(COLOR_BTNHIGHLIGHT));

    QImage selected = p.Draw(0, ODS_SELECTED);
    sheet.Add("classic selected", selected);
    EXPECT_EQ(At(selected, 2, 2), highlight) << "no image: the whole item";
    // The text starts at 16 + 9 = 25, right of the image column, so the search begins there.
    EXPECT_TRUE(HasInk(selected, 25, 90, GetSysColor(COLOR_HIGHLIGHTTEXT)));

    QImage selectedImage = p.Draw(3, ODS_SELECTED);
    sheet.Add("classic selected image", selectedImage);
    // With an image the highlight covers only the part to the right of the image box, unlike the
    // item without one above.
    EXPECT_EQ(At(selectedImage, 16 + 5, 2), highlight);
    EXPECT_EQ(At(selectedImage, 3, 3), menuColour) << "the image box stays in the menu colour";
    EXPECT_EQ(At(selectedImage, 2 + 4, 2 + 4), RGB(0, 0, 0)) << "image at (left + 2, top + dy + 2)";

    for (BOOL selectDisabled : {TRUE, FALSE}) {
        // With the setting on, a grayed item is highlighted and its text is not in the gray text
        // colour. With it off, the item stays unlit and shows gray text.
        BCMenu::s_selectDisabled = selectDisabled;
        QImage grayed = p.Draw(0, ODS_SELECTED | ODS_GRAYED);
        sheet.Add(QString("classic grayed selected, select-disabled %1").arg(selectDisabled), grayed);
        EXPECT_EQ(At(grayed, 2, 2), selectDisabled ? highlight : menuColour) << selectDisabled;
        EXPECT_EQ(HasInk(grayed, 25, 90, GetSysColor(COLOR_GRAYTEXT)), !selectDisabled);
    }
    BCMenu::s_selectDisabled = TRUE;

    // Checked without image: the box is (left + 1, top + dy + 2); tick at +4, +4, dot at +5, +4.
    QImage tick = p.Draw(0, ODS_CHECKED);
    sheet.Add("classic checked", tick);
    // The tick's corner is (1 + 4, 2 + 4) = (5, 6). Its first stroke starts at y = 8, so y = 7
    // must still be free, while the last stroke at x = 11 starts at y = 6.
    EXPECT_EQ(At(tick, 1 + 4, 2 + 4 + 2), text) << "first stroke starts 2 down";
    EXPECT_NE(At(tick, 1 + 4, 2 + 4 + 1), text);
    EXPECT_EQ(At(tick, 1 + 4 + 6, 2 + 4), text) << "last stroke starts at the top";
    QImage dot = p.Draw(4, ODS_CHECKED);
    sheet.Add("classic radio", dot);
    // The dot's corner is (6, 6), and the point three further in each direction, (9, 9), lies
    // inside it.
    EXPECT_EQ(At(dot, 1 + 5 + 3, 2 + 4 + 3), text);
    EXPECT_NE(At(dot, 1 + 4 + 6, 2 + 4), text) << "no tick";

    QImage accelerator = p.Draw(2, 0);
    sheet.Add("classic word-tab-accelerator", accelerator);
    // With a width of 180 the word is looked for in columns 25 to 54 and the accelerator in 134 to
    // 163. The right margin from 164 on and the gap from 65 to 118 must be free of text.
    EXPECT_TRUE(HasInk(accelerator, 16 + 9, 16 + 9 + 30, text)) << "word at the left";
    EXPECT_TRUE(HasInk(accelerator, kItemWidth - 16 - 30, kItemWidth - 16, text)) << "accelerator right-aligned";
    EXPECT_FALSE(HasInk(accelerator, kItemWidth - 16, kItemWidth, text));
    EXPECT_FALSE(HasInk(accelerator, 16 + 9 + 40, kItemWidth - 16 - 45, text));
}

TEST_F(BCMenuTest, DisabledImagesInReliefByBothMethods) {
    MenuContactSheet sheet("bcmenu_relief");
    PaintMenu p;
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    struct Case {
        int drawMode;
        BOOL dib;
        int imageX, imageY;  // the image point
    };
    // Classic: (left + 2, top + dy + 2); XP: the icon centred in the 23-pixel strip.
    for (const Case& c : {Case{0, FALSE, 2, 2}, Case{0, TRUE, 2, 2}, Case{1, FALSE, 4, 2}, Case{1, TRUE, 4, 2}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.drawMode << " dib " << c.dib);
        BCMenu::SetDrawMode(c.drawMode);
        // The cases share one menu, so the method is set both ways and not only switched on. Both
        // methods must produce the same pixels.
        if (c.dib) p.menu.EnableDibEmboss();
        else p.menu.DisableDibEmboss();
        QImage item = p.Draw(3, ODS_GRAYED);
        sheet.Add(QString("disabled image, mode %1, %2").arg(c.drawMode).arg(c.dib ? "dib" : "dc"), item);
        // The square spans (4..9, 4..9) of the image.
        EXPECT_EQ(At(item, c.imageX + 4, c.imageY + 4), shadow);
        // The shadow copy lies on top of the highlight copy. They overlap on most of the square,
        // so the highlight shows only in the row and column at 10, which the shadow does not
        // reach.
        EXPECT_EQ(At(item, c.imageX + 9, c.imageY + 9), shadow);
        EXPECT_EQ(At(item, c.imageX + 10, c.imageY + 10), light) << "the highlight copy, one down and right";
        const COLORREF background =
            c.drawMode == 1 ? BCMenu::LightenColour(GetSysColor(COLOR_BTNFACE), 0.25) : GetSysColor(COLOR_MENU);
        EXPECT_EQ(At(item, c.imageX + 12, c.imageY + 4), background) << "beside the shape";
    }
}

TEST_F(BCMenuTest, XPLook) {
    MenuContactSheet sheet("bcmenu_xp");
    BCMenu::SetDrawMode(1);
    PaintMenu p;
    const COLORREF face = BCMenu::LightenColour(GetSysColor(COLOR_BTNFACE), 0.25);  // outside the XP look
    const COLORREF window = GetSysColor(COLOR_WINDOW), highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF sel = BCMenu::LightenColour(highlight, 0.85), text = GetSysColor(COLOR_MENUTEXT);

    for (BOOL shade : {TRUE, FALSE}) {
        BCMenu::s_shadeImages = shade;
        // The strip is as wide as in the measuring test, 23 with shade images and 20 without. Its
        // last column is sw - 1, and the window colour begins at sw.
        const int sw = 16 + (shade ? 7 : 4);
        QImage plain = p.Draw(0, 0);
        sheet.Add(QString("xp plain, shade %1").arg(shade), plain);
        EXPECT_EQ(At(plain, sw - 1, 8), face) << shade;
        EXPECT_EQ(At(plain, sw, 8), window) << shade;
        QImage separator = p.Draw(1, 0);
        sheet.Add(QString("xp separator, shade %1").arg(shade), separator);
        EXPECT_EQ(At(separator, sw - 1, 2), face);
        // The line begins at 23 + 7 = 30 or at 20 + 4 = 24, and the pixel before it still has the
        // window colour.
        EXPECT_EQ(At(separator, sw + (shade ? 7 : 4), 9), GetSysColor(COLOR_BTNSHADOW));
        EXPECT_EQ(At(separator, sw + (shade ? 7 : 4) - 1, 9), window) << "the line starts sp after the strip";
    }
    BCMenu::s_shadeImages = TRUE;

    QImage selected = p.Draw(0, ODS_SELECTED);
    sheet.Add("xp selected", selected);
    // The corner belongs to the frame in the full highlight colour; the inside is filled with the
    // lightened one. That is why the text can keep its normal colour.
    EXPECT_EQ(At(selected, 0, 0), highlight);
    EXPECT_EQ(At(selected, 10, 8), sel);
    EXPECT_TRUE(HasInk(selected, 23 + 8, 90, text)) << "text stays in the menu text colour";

    QImage grayed = p.Draw(0, ODS_SELECTED | ODS_GRAYED);
    sheet.Add("xp grayed selected", grayed);
    EXPECT_EQ(At(grayed, 100, 8), window) << "never highlighted while xp select-disabled is off";
    EXPECT_TRUE(HasInk(grayed, 23 + 8, 90, BCMenu::LightenColour(GetSysColor(COLOR_GRAYTEXT), 0.4)));
    BCMenu::s_xpSelectDisabled = TRUE;
    QImage grayedSelected = p.Draw(0, ODS_SELECTED | ODS_GRAYED);
    sheet.Add("xp grayed selected, select-disabled", grayedSelected);
    EXPECT_EQ(At(grayedSelected, 100, 8), sel);
    // In contrast to the classic look, the text stays gray while the item is highlighted. Only the
    // further lightening by 0.4 falls away.
    EXPECT_TRUE(HasInk(grayedSelected, 23 + 8, 90, GetSysColor(COLOR_GRAYTEXT)));
    BCMenu::s_xpSelectDisabled = FALSE;

    // A 16 x 16 box centred in the 23-pixel strip: (4, 2); tick and dot at its (5, 4).
    QImage tick = p.Draw(0, ODS_CHECKED);
    sheet.Add("xp checked", tick);
    // The box's corner (4, 2) is its frame, and one pixel further in is its fill. The tick starts
    // at (4 + 5, 2 + 4) = (9, 6), with the first stroke 2 down at y = 8.
    EXPECT_EQ(At(tick, 4, 2), highlight);
    EXPECT_EQ(At(tick, 5, 3), sel);
    EXPECT_EQ(At(tick, 4 + 5, 2 + 4 + 2), text);
    EXPECT_NE(At(tick, 4 + 5, 2 + 4 + 1), text);
    QImage dot = p.Draw(4, ODS_CHECKED);
    sheet.Add("xp radio", dot);
    EXPECT_EQ(At(dot, 4 + 5 + 3, 2 + 4 + 3), text);

    QImage checkedImage = p.Draw(3, ODS_CHECKED);
    sheet.Add("xp checked image", checkedImage);
    EXPECT_EQ(At(checkedImage, 1, 1), highlight) << "the box is framed";
    // The image point moves from (4, 2) to (3, 1), so the square's first pixel is at (7, 5).
    EXPECT_EQ(At(checkedImage, 4 - 1 + 4, 2 - 1 + 4), RGB(0, 0, 0)) << "image one up and left";
}

TEST_F(BCMenuTest, XPStripWithAndWithoutShadeImages) {
    MenuContactSheet sheet("bcmenu_xp_strip");
    // The mode must be set before the item is appended, because the toolbar image gets its
    // variants only while XP drawing is on.
    BCMenu::SetDrawMode(1);
    BCMenu menu;
    menu.CreatePopupMenu();
    menu.AppendItem("Open", MF_OWNERDRAW, kMenuOpen, int(kToolbar16));  // the strip's image 0, with variants
    ASSERT_GE(menu.m_entries[0]->m_globalImage, 0);
    ASSERT_TRUE(menu.HasShadeVariants(menu.m_entries[0]->m_globalImage));
    // PaintMenu draws items of 19 pixels, so this lambda makes its own of 22, the height measured
    // for mode 1 with shade images.
    auto draw = [&](UINT state) {
        QImage image(kItemWidth, 22, QImage::Format_ARGB32);
        CImageDC dc(&image);
        MENUDRAWITEMSTRUCT item;
        item.itemID = kMenuOpen;
        item.itemState = state;
        item.hDC = &dc;
        item.rcItem = CRect(0, 0, kItemWidth, 22);
        item.itemData = ULONG_PTR(menu.m_entries[0]);
        menu.DrawItem(&item);
        return image;
    };
    // The strip's frame pixel (2, 1) of image 0 is black; the image point is (4, 4) in a 22-high item.
    const COLORREF shadow = BCMenu::LightenColour(GetSysColor(COLOR_BTNSHADOW), 0.49);
    QImage raised = draw(ODS_SELECTED);
    sheet.Add("xp selected image, shade images", raised);
    // The raised image starts at (3, 3), which puts its frame pixel (2, 1) at (5, 4). The shadow
    // starts at (5, 5), so its point (12, 12) shows at (17, 17), where the raised image does not
    // cover it.
    EXPECT_EQ(At(raised, 4 - 1 + 2, 4 - 1 + 1), RGB(0, 0, 0)) << "raised one up and left";
    EXPECT_EQ(At(raised, 4 + 1 + 12, 4 + 1 + 12), shadow) << "its shadow one down and right";
    QImage resting = draw(0);
    sheet.Add("xp image, shade images", resting);
    EXPECT_EQ(At(resting, 4 + 2, 4 + 1), RGB(76, 76, 76)) << "the lightened variant";

    BCMenu::s_shadeImages = FALSE;
    QImage flat = draw(ODS_SELECTED);
    sheet.Add("xp selected image, no shade images", flat);
    // Strip 20 wide: the image point is (2, 4) and the image is drawn once.
    EXPECT_EQ(At(flat, 2 + 2, 4 + 1), RGB(0, 0, 0));
    EXPECT_NE(At(flat, 2 + 1 + 12, 4 + 1 + 12), shadow);
}

// ---- A window that owns and tracks the menus -----------------------------------------------------------------
class MenuOwner : public QWidget, public CMessageTarget {
public:
    // The message asks what a typed character means in an open menu: the low word of wParam is the
    // character, the high word the menu flags, and lParam the menu handle. FindMnemonic's answer
    // goes back to the system as it is; other messages give 0.
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_MENUCHAR) return 0;
        CMenu* menu = CMenu::FromHandle(reinterpret_cast<HMENU>(lParam));
        // The handle may belong to a plain menu, which has no records to search, so the type is
        // checked first and 0 leaves the key to the default handling.
        return BCMenu::IsMenu(menu) ? BCMenu::FindMnemonic(UINT(wParam & 0xFFFF), UINT(wParam >> 16), menu) : 0;
    }
};

// The function waits up to 3000 ms for a pop-up. The result is null if none opens or if the open
// one is not a QMenu, so callers check it.
QMenu* OpenPopup() {
    guitest::PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

TEST_F(BCMenuTest, TrackedPopupReturnsTheChosenCommand) {
    MenuOwner owner;
    owner.resize(300, 200);
    owner.show();
    BCMenu menu;
    ASSERT_TRUE(menu.LoadMenu(kMenuBitmaps));
    ASSERT_TRUE(menu.LoadToolbar(kToolbar16));
    CMenu* file = menu.GetSubMenu(0);
    ASSERT_NE(file, nullptr);
    struct Case {
        const char* what;
        std::function<void(QMenu*)> drive;
        UINT expected;
    };
    // The first Down key selects &Open and the second &Save As, so Return gives kSaveAs. The
    // letter X belongs to E&xit. Leaving with Esc chooses nothing, which is reported as 0.
    const Case cases[] = {
        {"a click",
         [](QMenu* popup) {
             QAction* open = popup->actions().value(0);
             QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(open).center());
         },
         kMenuOpen},
        {"the keyboard",
         [](QMenu* popup) {
             QTest::keyClick(popup, Qt::Key_Down);
             QTest::keyClick(popup, Qt::Key_Down);
             QTest::keyClick(popup, Qt::Key_Return);
         },
         kSaveAs},
        {"a mnemonic", [](QMenu* popup) { QTest::keyClick(popup, Qt::Key_X); }, kExit},
        {"Esc", [](QMenu* popup) { QTest::keyClick(popup, Qt::Key_Escape); }, 0},
    };
    bool shot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TrackPopupMenu does not return until the pop-up is closed, so the driver is queued
        // before the call and runs from the pop-up's own event loop.
        QTimer::singleShot(0, [&] {
            QMenu* popup = OpenPopup();
            ASSERT_NE(popup, nullptr);
            guitest::PumpEvents();
            // The picture and the row heights are the same in each case, so they are taken once,
            // before the first case closes its pop-up.
            if (!shot) {
                guitest::SaveScreenshot(guitest::Grab(popup), "bcmenu_popup");
                shot = true;
                // Owner-drawn rows are as high as the menu measures them, separators included.
                EXPECT_EQ(popup->actionGeometry(popup->actions().value(0)).height(), 19);
                // Action 2 is the separator between &Save As and &Recent. It is 9 high, so its
                // line lies 4 below its top.
                const QRect separator = popup->actionGeometry(popup->actions().value(2));
                EXPECT_EQ(separator.height(), 9);
                const QImage image = guitest::Grab(popup);
                EXPECT_EQ(At(image, separator.center().x(), separator.top() + 4), GetSysColor(COLOR_BTNSHADOW))
                    << "the etched line";
            }
            c.drive(popup);
            // If Esc left the pop-up open, TrackPopupMenu would never return and the test would
            // hang, so it is closed here.
            if (c.expected == 0 && QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
        });
        // TPM_RETURNCMD makes the chosen command the return value, which is what the test
        // compares.
        EXPECT_EQ(file->TrackPopupMenu(TPM_RETURNCMD | TPM_NONOTIFY, 100, 100, &owner), c.expected);
    }
}

// ---- Control bars -----------------------------------------------------------------------------------------
TEST(ControlBar, ButtonsOnADockedToolbarAreInADockedBar) {
    QMainWindow frame;
    CToolBar bar;
    ASSERT_TRUE(bar.Create(&frame));
    ASSERT_TRUE(bar.LoadToolBar(kToolbar16));
    // The count includes the separator, so it is 5 although the toolbar has only four images.
    // Paste is the fifth entry but has image 3, and an unknown command gives -1.
    EXPECT_EQ(bar.GetCount(), 5);
    EXPECT_EQ(SendMessage(&bar, TB_GETBITMAP, kPaste, 0), 3);
    EXPECT_EQ(SendMessage(&bar, TB_GETBITMAP, kHelp, 0), -1);
    EXPECT_EQ(bar.GetButtonSize().cx, 23);
    // The button belongs to the toolbar, which deletes it. Its being a child of the bar is also
    // what the docking test goes by.
    auto* button = new QPushButton(&bar);
    EXPECT_TRUE(IsInDockedControlBar(button));
    bar.SetFloating(true);
    EXPECT_TRUE(bar.IsFloating());
    EXPECT_FALSE(IsInDockedControlBar(button));
    bar.SetFloating(false);
    // Docking again must put the bar back under its frame, and the button's answer changes with it
    // although the button itself was not touched.
    EXPECT_EQ(bar.parentWidget(), &frame);
    EXPECT_TRUE(IsInDockedControlBar(button));
    CToolBar missing;
    missing.Create(&frame);
    EXPECT_FALSE(missing.LoadToolBar(61003));
}

}  // namespace
