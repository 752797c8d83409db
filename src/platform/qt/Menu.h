// Menu resources by id. The program's menus are tables in code: the code that owns a menu
// registers its table under the resource id, and LoadMenuResource builds it as the class library
// loads a menu resource: a bar of popups, each popup's items carrying their command ids.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

#include "platform/win32/win32.h"

using HMENU = QMenu*;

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
