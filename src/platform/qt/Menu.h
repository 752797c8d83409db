// Menus. Two forms live here:
//
// Menu resources by id as tables in code: the code that owns a menu registers its table under the
// resource id, and LoadMenuResource builds it as the class library loads a menu resource: a bar of
// popups, each popup's items carrying their command ids.
//
// The class library's CMenu over menu handles. A handle is a QMenu (menu bars and pop-ups alike);
// each item is one QAction owned by its menu, carrying the item's MF_ flags, command id, string,
// item data and check-mark bitmaps. Owner-drawn items are measured and painted by the permanent
// CMenu object of their menu (its virtual MeasureItem and DrawItem) through the menu's Qt style.
// Calls with a destroyed handle or a position or command that is not there fail; none crashes.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/Messages.h"

using HMENU = QMenu*;
using HBITMAP = CBitmap*;

struct MenuItemTemplate {
    UINT id;           // 0 for a separator
    const char* text;  // "&" marks the mnemonic
};
struct PopupTemplate {
    const char* title;
    std::vector<MenuItemTemplate> items;
};

void RegisterMenuResource(UINT id, std::vector<PopupTemplate> popups);
// The menu with one sub-menu per popup, or null when no menu has that id.
std::unique_ptr<QMenu> LoadMenuResource(UINT id);
// The popup at a position of a loaded menu; null when there is none.
QMenu* GetSubMenu(QMenu* menu, int position);
// The command id of a menu item (0 for separators and sub-menus).
UINT MenuCommandId(const QAction* action);

// TrackPopupMenu with TPM_RETURNCMD | TPM_NONOTIFY: runs the popup modally at the screen point
// and returns the chosen command id, 0 when the menu was dismissed.
UINT TrackPopupMenuReturnCmd(QMenu* popup, QPoint screen);

// ---- Menu flags, owner drawing, tracking ------------------------------------------------------
#define MF_BYCOMMAND 0x00000000u
#define MF_STRING 0x00000000u
#define MF_ENABLED 0x00000000u
#define MF_UNCHECKED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_BITMAP 0x00000004u
#define MF_CHECKED 0x00000008u
#define MF_POPUP 0x00000010u
#define MF_MENUBARBREAK 0x00000020u
#define MF_MENUBREAK 0x00000040u
#define MF_END 0x00000080u
#define MF_OWNERDRAW 0x00000100u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MFT_RADIOCHECK 0x00000200u
#define MNC_EXECUTE 2
#define ODT_MENU 1
#define ODS_GRAYED 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_LEFTBUTTON 0x0000u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
#define MIIM_STATE 0x0001u
#define MIIM_ID 0x0002u
#define MIIM_SUBMENU 0x0004u
#define MIIM_CHECKMARKS 0x0008u
#define MIIM_TYPE 0x0010u
#define MIIM_DATA 0x0020u
#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#define WM_MENUCHAR 0x0120u

struct MEASUREITEMSTRUCT {
    UINT CtlType = ODT_MENU;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    ULONG_PTR itemData = 0;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

// The draw record of one menu item; the context draws in the menu's coordinates.
struct MENUDRAWITEMSTRUCT {
    UINT CtlType = ODT_MENU;
    UINT itemID = 0;
    UINT itemState = 0;  // ODS_SELECTED, ODS_GRAYED, ODS_CHECKED
    HMENU hwndItem = nullptr;
    CDC* hDC = nullptr;
    RECT rcItem{};
    ULONG_PTR itemData = 0;
};

struct MENUITEMINFO {
    UINT cbSize = sizeof(MENUITEMINFO);
    UINT fMask = 0;
    UINT fType = 0;   // MF_ type bits: MF_OWNERDRAW, MF_SEPARATOR, MFT_RADIOCHECK, MF_POPUP
    UINT fState = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED
    UINT wID = 0;
    HMENU hSubMenu = nullptr;
    HBITMAP hbmpChecked = nullptr;
    HBITMAP hbmpUnchecked = nullptr;
    ULONG_PTR dwItemData = 0;
};

// Whether the handle is a live menu.
BOOL IsMenu(HMENU menu);

class CMenu {
public:
    CMenu() = default;
    virtual ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    // A new menu bar or pop-up, attached as this object's permanent handle.
    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL Attach(HMENU menu);
    HMENU Detach();
    // Destroys the handle and, as the system does, every pop-up still attached to it.
    virtual BOOL DestroyMenu();
    // The object attached to the handle; null when none is.
    static CMenu* FromHandlePermanent(HMENU menu);
    // The permanent object, else a temporary one that lives until the handle is destroyed.
    static CMenu* FromHandle(HMENU menu);

    // `newItem` is the item's string, or for MF_OWNERDRAW the item data (as in the system call);
    // with MF_POPUP the id is the pop-up's handle.
    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, const void* newItem = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup = 0, const void* newItem = nullptr);
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR idOrPopup = 0, const void* newItem = nullptr);
    // Takes the item out; a pop-up handle stays alive.
    BOOL RemoveMenu(UINT position, UINT flags);
    // Takes the item out and destroys its pop-up.
    BOOL DeleteMenu(UINT position, UINT flags);

    // -1 when the handle is not a menu.
    int GetMenuItemCount() const;
    // The command id; 0 for a separator, 0xFFFFFFFF for a pop-up or a position that is not there.
    UINT GetMenuItemID(int position) const;
    // The MF_ flags; for a pop-up the item count in the high byte; 0xFFFFFFFF when not found.
    UINT GetMenuState(UINT item, UINT flags) const;
    // The item's string (empty for owner-drawn items); its length, 0 when not found.
    int GetMenuString(UINT item, QString& text, UINT flags) const;
    CMenu* GetSubMenu(int position) const;
    // The previous MF_CHECKED / MF_GRAYED state, 0xFFFFFFFF when not found.
    UINT CheckMenuItem(UINT item, UINT check);
    UINT EnableMenuItem(UINT item, UINT enable);
    BOOL SetMenuItemBitmaps(UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked);
    BOOL GetMenuItemInfo(UINT item, MENUITEMINFO* info, BOOL byPosition = FALSE) const;

    // Runs the pop-up modally at the screen point. With TPM_RETURNCMD the chosen command id (0
    // when dismissed); otherwise TRUE, and a chosen command goes to the owner as WM_COMMAND
    // (posted). Letters the pop-up does not know go to the owner as WM_MENUCHAR.
    UINT TrackPopupMenu(UINT flags, int x, int y, QWidget* owner, LPCRECT = nullptr);

    // The owner-draw requests of the menu's MF_OWNERDRAW items.
    virtual void MeasureItem(LPMEASUREITEMSTRUCT) {}
    virtual void DrawItem(MENUDRAWITEMSTRUCT*) {}
};
