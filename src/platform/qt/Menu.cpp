#include "platform/qt/Menu.h"

#include <QAction>

#include <map>
#include <mutex>

namespace {
std::mutex g_menusLock;
std::map<UINT, std::vector<PopupTemplate>>& Menus() {
    static std::map<UINT, std::vector<PopupTemplate>> menus;
    return menus;
}
}  // namespace

void RegisterMenuResource(UINT id, std::vector<PopupTemplate> popups) {
    std::lock_guard lock(g_menusLock);
    Menus()[id] = std::move(popups);
}

std::unique_ptr<QMenu> LoadMenuResource(UINT id) {
    std::vector<PopupTemplate> popups;
    {
        std::lock_guard lock(g_menusLock);
        auto found = Menus().find(id);
        if (found == Menus().end()) return nullptr;
        popups = found->second;
    }
    auto menu = std::make_unique<QMenu>();
    for (const PopupTemplate& popup : popups) {
        QMenu* sub = menu->addMenu(QString::fromUtf8(popup.title));
        for (const MenuItemTemplate& item : popup.items) {
            if (item.id == 0) {
                sub->addSeparator();
                continue;
            }
            QAction* action = sub->addAction(QString::fromUtf8(item.text));
            action->setData(item.id);
        }
    }
    return menu;
}

QMenu* GetSubMenu(QMenu* menu, int position) {
    if (!menu || position < 0) return nullptr;
    QList<QAction*> actions = menu->actions();
    if (position >= actions.size()) return nullptr;
    return actions[position]->menu();
}

UINT MenuCommandId(const QAction* action) {
    return action && !action->isSeparator() && !action->menu() ? action->data().toUInt() : 0;
}

UINT TrackPopupMenuReturnCmd(QMenu* popup, QPoint screen) {
    if (!popup) return 0;
    return MenuCommandId(popup->exec(screen));
}
