/*
 * Builds QMenu trees from registered tables, and runs a handle-based menu layer whose handles are
 * plain QMenu pointers. A set of live handles guards that layer: a handle is looked up there
 * before its pointer is followed. Two maps tie handles to CMenu objects, permanent ones that
 * destroy their menu and temporary ones that merely wrap it. Item calls find their QAction through
 * Locate, and SetItem writes flags, text and data into it as dynamic properties. When a menu is
 * shown, a shared style passes owner-drawn items to the permanent CMenu, and a key filter asks the
 * tracking window about typed characters.
 */
#include "platform/qt/Menu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {
std::mutex g_menusLock;
std::map<UINT, std::vector<PopupTemplate>>& Menus() {
    static std::map<UINT, std::vector<PopupTemplate>> menus;
    return menus;
}
}  // namespace

// A second registration under the same id replaces the first. Only the pointers to titles and item
// texts are stored, so the strings must outlive the table; literals do.
void RegisterMenuResource(UINT id, std::vector<PopupTemplate> popups) {
    std::lock_guard lock(g_menusLock);
    Menus()[id] = std::move(popups);
}

std::unique_ptr<QMenu> LoadMenuResource(UINT id) {
    std::vector<PopupTemplate> popups;
    {
        // The table is copied under the lock and the widgets are built after it is released, so a
        // registration on another thread never waits for Qt work.
        std::lock_guard lock(g_menusLock);
        auto found = Menus().find(id);
        if (found == Menus().end()) return nullptr;
        popups = found->second;
    }
    auto menu = std::make_unique<QMenu>();
    for (const PopupTemplate& popup : popups) {
        // addMenu makes the sub-menu a child of the bar, so freeing the returned menu frees the
        // whole tree.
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

// Only Qt separators give 0 here. An owner-drawn separator is not one to Qt, so its stored id
// comes back, and callers that care test MF_SEPARATOR in the flags as well.
UINT MenuCommandId(const QAction* action) {
    return action && !action->isSeparator() && !action->menu() ? action->data().toUInt() : 0;
}

UINT TrackPopupMenuReturnCmd(QMenu* popup, QPoint screen) {
    if (!popup) return 0;
    // exec returns null when the pop-up is dismissed, which MenuCommandId turns into 0.
    return MenuCommandId(popup->exec(screen));
}

// ---- CMenu ---------------------------------------------------------------------------------------
namespace {
// Names of the dynamic properties that hold an item's state on its QAction. An action without
// them, such as one from LoadMenuResource, reads as flags 0 and data 0.
constexpr const char* kFlags = "cmFlags";
constexpr const char* kItemText = "cmText";
constexpr const char* kData = "cmData";
constexpr const char* kChecked = "cmChecked";
constexpr const char* kUnchecked = "cmUnchecked";
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;

// Handles made by NewMenu and not yet destroyed. This set and the two maps below have no lock, as
// QMenu itself may be used only on the GUI thread.
std::set<HMENU>& LiveMenus() {
    static std::set<HMENU> menus;
    return menus;
}
std::map<HMENU, CMenu*>& PermanentMenus() {
    static std::map<HMENU, CMenu*> menus;
    return menus;
}
std::map<HMENU, std::unique_ptr<CMenu>>& TemporaryMenus() {
    static std::map<HMENU, std::unique_ptr<CMenu>> menus;
    return menus;
}
// The window that receives WM_MENUCHAR while TrackPopupMenu runs. The QPointer turns null if that
// window is destroyed meanwhile, and the key filter then leaves keys to Qt.
QPointer<QWidget> g_trackingOwner;

// Compares the pointer value only, so a handle whose menu is already deleted can be tested without
// being dereferenced.
bool Live(HMENU menu) { return menu && LiveMenus().count(menu); }

UINT Flags(const QAction* action) { return action->property(kFlags).toUInt(); }
ULONG_PTR ItemData(const QAction* action) { return ULONG_PTR(action->property(kData).toULongLong()); }
HBITMAP Bitmap(const QAction* action, const char* name) {
    return reinterpret_cast<HBITMAP>(quintptr(action->property(name).toULongLong()));
}

// Owner-drawn items carry a private text that names them, so that the style finds the item behind
// the option Qt measures (options carry the text but not the action).
QString OwnerDrawKey() {
    static quint64 serial = 0;
    return QString(QChar(0x2063)) + QString::number(++serial);
}

// Searches depth first in item order, so the first match wins, even one inside a sub-menu that
// stands before a direct item with the same id. The depth limit ends the search when menus contain
// each other in a loop.
QAction* FindByCommand(HMENU menu, UINT id, HMENU* holder, int* position, int depth = 0) {
    if (!Live(menu) || depth > 64) return nullptr;
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        QAction* action = items[i];
        // The flag test is needed beside MenuCommandId because an owner-drawn separator would
        // otherwise match by its stored id.
        if (!action->menu() && !(Flags(action) & MF_SEPARATOR) && MenuCommandId(action) == id) {
            *holder = menu;
            *position = i;
            return action;
        }
        if (action->menu())
            if (QAction* found = FindByCommand(action->menu(), id, holder, position, depth + 1)) return found;
    }
    return nullptr;
}

// The item named by position or command; its menu and position through the out arguments.
QAction* Locate(HMENU menu, UINT item, UINT flags, HMENU* holder = nullptr, int* position = nullptr) {
    HMENU h = nullptr;
    int p = -1;
    QAction* action = nullptr;
    if (!Live(menu)) return nullptr;
    if (flags & MF_BYPOSITION) {
        const QList<QAction*> items = menu->actions();
        // The unsigned comparison rejects large values too: with 3 items, positions 0 to 2 pass
        // and 0xFFFFFFFF does not.
        if (item < UINT(items.size())) action = items[int(item)], h = menu, p = int(item);
    } else {
        action = FindByCommand(menu, item, &h, &p);
    }
    if (holder) *holder = h;
    if (position) *position = p;
    return action;
}

class COwnerDrawMenuStyle : public QProxyStyle {
public:
    COwnerDrawMenuStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    static COwnerDrawMenuStyle* Instance() {
        static COwnerDrawMenuStyle* style = new COwnerDrawMenuStyle;
        return style;
    }
    // Maps a style option back to its action by the unique key in its text. Ordinary text fails
    // the first-character test, so those items skip the search and get the normal style.
    static QAction* OwnerDrawnItem(const QWidget* widget, const QString& key) {
        auto* menu = qobject_cast<const QMenu*>(widget);
        if (!menu || key.isEmpty() || key[0] != QChar(0x2063)) return nullptr;
        for (QAction* action : menu->actions())
            if ((Flags(action) & MF_OWNERDRAW) && action->text() == key) return action;
        return nullptr;
    }
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        QAction* action = type == CT_MenuItem && item ? OwnerDrawnItem(widget, item->text) : nullptr;
        // Only a permanent object can measure. For a menu without one the base style answers, and
        // drawControl makes the same choice, so size and painting stay consistent.
        CMenu* owner = action ? CMenu::FromHandlePermanent(qobject_cast<QMenu*>(const_cast<QWidget*>(widget))) : nullptr;
        if (!owner) return QProxyStyle::sizeFromContents(type, option, size, widget);
        MEASUREITEMSTRUCT measure;
        measure.itemID = MenuCommandId(action);
        measure.itemData = ItemData(action);
        owner->MeasureItem(&measure);
        // A zero width (a separator) would hide the row; the pop-up is as wide as its widest item.
        return QSize(std::max(1, int(measure.itemWidth)), int(measure.itemHeight));
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        QAction* action = element == CE_MenuItem && item ? OwnerDrawnItem(widget, item->text) : nullptr;
        auto* menu = qobject_cast<QMenu*>(const_cast<QWidget*>(widget));
        CMenu* owner = action ? CMenu::FromHandlePermanent(menu) : nullptr;
        if (!owner) return QProxyStyle::drawControl(element, option, painter, widget);
        CDC dc(painter);
        MENUDRAWITEMSTRUCT draw;
        draw.itemID = MenuCommandId(action);
        const UINT flags = Flags(action);
        // An owner-drawn separator is never reported as selected, even if Qt marks its row as the
        // active one.
        if ((option->state & State_Selected) && !(flags & MF_SEPARATOR)) draw.itemState |= ODS_SELECTED;
        if (flags & (MF_GRAYED | MF_DISABLED)) draw.itemState |= ODS_GRAYED;
        if (flags & MF_CHECKED) draw.itemState |= ODS_CHECKED;
        draw.hwndItem = menu;
        draw.hDC = &dc;
        draw.rcItem = CRect(option->rect);
        draw.itemData = ItemData(action);
        owner->DrawItem(&draw);
    }
};

// Letters that match no item go to the tracking window as WM_MENUCHAR; MNC_EXECUTE chooses the
// item it names.
class CMenuCharFilter : public QObject {
public:
    // Offers every printable character except space to the tracking window before Qt handles it.
    // Returning false leaves the key to the menu's own mnemonic handling. A window that is no
    // CMessageTarget answers 0, which has the same effect.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::KeyPress || !g_trackingOwner) return false;
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() != 1 || !text[0].isPrint() || text[0] == ' ') return false;
        // The low word carries the character and the high word MF_POPUP: 'a' (0x61) is sent as
        // 0x00100061.
        const LRESULT answer = SendMessage(g_trackingOwner, WM_MENUCHAR, WPARAM(text[0].unicode()) | WPARAM(MF_POPUP) << 16,
                                           LPARAM(reinterpret_cast<intptr_t>(menu)));
        // The answer is split the same way: 0x00020003 has MNC_EXECUTE in the high word and picks
        // the item at position 3.
        if ((answer >> 16 & 0xFFFF) != MNC_EXECUTE) return false;
        const QList<QAction*> items = menu->actions();
        const int position = int(answer & 0xFFFF);
        if (position >= items.size()) return false;
        // The menu chooses the item as for Return, so that its exec returns it.
        QAction* chosen = items[position];
        menu->setActiveAction(chosen);
        // This event passes through the same filter, but it carries no text, so the size test
        // above lets it through to the menu instead of asking the window again.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
        return true;
    }
};
CMenuCharFilter* MenuCharFilter() {
    static CMenuCharFilter* filter = new CMenuCharFilter;
    return filter;
}

HMENU NewMenu(bool bar) {
    auto* menu = new QMenu;
    menu->setProperty("cmBar", bar);
    // setStyle does not take ownership, so all menus can share one style that outlives them.
    menu->setStyle(COwnerDrawMenuStyle::Instance());
    // The system menu font, which owner-drawn items find selected in their context.
    CFont font;
    font.CreateStockObject(DEFAULT_GUI_FONT);
    menu->setFont(font.ToQFont());
    menu->installEventFilter(MenuCharFilter());
    LiveMenus().insert(menu);
    return menu;
}

// Deletes a menu and the pop-ups below it. Sub-menus need their own call because setMenu does not
// make them children of the parent menu.
BOOL DestroyHandle(HMENU menu, int depth = 0) {
    if (!Live(menu) || depth > 64) return FALSE;
    // The handle leaves the live set before the descent, so a menu reached again through a loop
    // fails the Live test instead of being deleted twice.
    LiveMenus().erase(menu);
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu()) DestroyHandle(sub, depth + 1);
    PermanentMenus().erase(menu);
    // Erasing the temporary CMenu runs its destructor, which finds no permanent entry for the
    // handle and so does not destroy the menu again.
    TemporaryMenus().erase(menu);
    delete menu;
    return TRUE;
}

// Writes one item from the flags, id and string or data of an append, insert or modify.
BOOL SetItem(QAction* action, UINT flags, UINT_PTR idOrPopup, const void* newItem) {
    QMenu* popup = nullptr;
    if (flags & MF_POPUP) {
        popup = reinterpret_cast<QMenu*>(idOrPopup);
        if (!Live(popup)) return FALSE;
    }
    // These bits steer the call and are not item state. Flags of 0x408 (MF_BYPOSITION with
    // MF_CHECKED) are stored as 0x008.
    flags &= ~(MF_BYPOSITION | MF_END);
    action->setProperty(kFlags, flags);
    action->setMenu(popup);
    action->setData(popup ? 0u : UINT(idOrPopup));
    action->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    // Qt shows a check mark only on a checkable action, so this is set before the checked state.
    action->setCheckable(flags & MF_CHECKED);
    action->setChecked(flags & MF_CHECKED);
    const bool ownerDrawn = flags & MF_OWNERDRAW;
    // An owner-drawn separator stays an ordinary action to Qt, so that its text key still leads
    // the style to it. It is disabled below so that it cannot be chosen.
    action->setSeparator(!ownerDrawn && (flags & MF_SEPARATOR));
    if (ownerDrawn) {
        action->setProperty(kData, qulonglong(reinterpret_cast<uintptr_t>(newItem)));
        action->setProperty(kItemText, QString());
        // An item that already has a key keeps it when modified; a new one is made only for an
        // item that had none.
        if (!action->text().startsWith(QChar(0x2063))) action->setText(OwnerDrawKey());
        if (flags & MF_SEPARATOR) action->setEnabled(false);
    } else {
        const QString text = newItem && !(flags & MF_SEPARATOR) ? QString::fromUtf8(static_cast<const char*>(newItem)) : QString();
        action->setProperty(kData, QVariant());
        action->setProperty(kItemText, text);
        action->setText(text);
    }
    return TRUE;
}

// A negative position, or one at or past the end, appends. Both handles are checked before the
// action is created, so a failed call leaves no stray action behind. The action is a child of the
// menu and dies with it.
BOOL AddItem(HMENU menu, int position, UINT flags, UINT_PTR idOrPopup, const void* newItem) {
    if (!Live(menu)) return FALSE;
    if ((flags & MF_POPUP) && !Live(reinterpret_cast<QMenu*>(idOrPopup))) return FALSE;
    auto* action = new QAction(menu);
    SetItem(action, flags, idOrPopup, newItem);
    const QList<QAction*> items = menu->actions();
    if (position < 0 || position >= items.size()) menu->addAction(action);
    else menu->insertAction(items[position], action);
    return TRUE;
}
}  // namespace

BOOL IsMenu(HMENU menu) { return Live(menu); }

CMenu::~CMenu() {
    // Destroys the menu only if this object is still its permanent owner. The handle may already
    // be gone, destroyed with a parent menu, and a temporary object never has an entry. In a
    // destructor the call reaches CMenu::DestroyMenu, not an override.
    if (m_hMenu && PermanentMenus().count(m_hMenu) && PermanentMenus()[m_hMenu] == this) DestroyMenu();
}

BOOL CMenu::CreateMenu() { return Attach(NewMenu(true)); }
BOOL CMenu::CreatePopupMenu() { return Attach(NewMenu(false)); }

// Refuses a dead handle, and an object that already holds one. The map keeps one object per
// handle, so attaching a handle again makes the newer object its owner.
BOOL CMenu::Attach(HMENU menu) {
    if (!Live(menu) || m_hMenu) return FALSE;
    m_hMenu = menu;
    PermanentMenus()[menu] = this;
    return TRUE;
}

// The menu stays alive, and from here on the caller must destroy it or attach it to another
// object.
HMENU CMenu::Detach() {
    HMENU menu = m_hMenu;
    if (menu) PermanentMenus().erase(menu);
    m_hMenu = nullptr;
    return menu;
}

BOOL CMenu::DestroyMenu() {
    // Detaching first clears m_hMenu, so the object does not keep a pointer to the deleted menu.
    // With no handle attached, DestroyHandle gets null and returns FALSE.
    HMENU menu = Detach();
    return DestroyHandle(menu);
}

CMenu* CMenu::FromHandlePermanent(HMENU menu) {
    auto found = PermanentMenus().find(menu);
    return found == PermanentMenus().end() ? nullptr : found->second;
}

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!Live(menu)) return nullptr;
    if (CMenu* permanent = FromHandlePermanent(menu)) return permanent;
    std::unique_ptr<CMenu>& temporary = TemporaryMenus()[menu];
    if (!temporary) {
        temporary = std::make_unique<CMenu>();
        // Set directly rather than through Attach, which would make this object the permanent
        // owner and destroy the menu along with it.
        temporary->m_hMenu = menu;
    }
    return temporary.get();
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, const void* newItem) {
    return AddItem(m_hMenu, -1, flags, idOrPopup, newItem);
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const void* newItem) {
    if (flags & MF_BYPOSITION) {
        if (!Live(m_hMenu)) return FALSE;
        const int count = int(m_hMenu->actions().size());
        // With 3 items, position 1 inserts before the second item, while 3 or 0xFFFFFFFF becomes
        // -1 and appends.
        return AddItem(m_hMenu, position == 0xFFFFFFFFu || int(position) >= count ? -1 : int(position), flags,
                       idOrPopup, newItem);
    }
    // By command, the new item goes into whichever sub-menu holds the named item, just before it,
    // and not necessarily into this menu.
    HMENU holder = nullptr;
    int at = -1;
    if (!Locate(m_hMenu, position, flags, &holder, &at)) return FALSE;
    return AddItem(holder, at, flags, idOrPopup, newItem);
}

BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const void* newItem) {
    QAction* action = Locate(m_hMenu, position, flags);
    return action ? SetItem(action, flags, idOrPopup, newItem) : FALSE;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
    QAction* action = Locate(m_hMenu, position, flags);
    if (!action) return FALSE;
    // The pop-up is unlinked first, so that only the item goes. Deleting a QAction also takes it
    // out of the menu that shows it.
    action->setMenu(nullptr);
    delete action;
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
    QAction* action = Locate(m_hMenu, position, flags);
    if (!action) return FALSE;
    QMenu* popup = action->menu();
    action->setMenu(nullptr);
    delete action;
    if (popup) {
        // A CMenu attached to the pop-up is detached first, so its m_hMenu is null rather than
        // pointing to a deleted menu.
        if (CMenu* object = FromHandlePermanent(popup)) object->Detach();
        DestroyHandle(popup);
    }
    return TRUE;
}

int CMenu::GetMenuItemCount() const { return Live(m_hMenu) ? int(m_hMenu->actions().size()) : -1; }

UINT CMenu::GetMenuItemID(int position) const {
    QAction* action = position < 0 ? nullptr : Locate(m_hMenu, UINT(position), MF_BYPOSITION);
    if (!action || action->menu()) return 0xFFFFFFFFu;
    return (Flags(action) & MF_SEPARATOR) ? 0 : MenuCommandId(action);
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    QAction* action = Locate(m_hMenu, item, flags);
    if (!action) return 0xFFFFFFFFu;
    const UINT state = Flags(action) & 0xFFFFu;
    // The count takes the high byte, so only the low flag byte is kept: a pop-up with 5 items and
    // MF_POPUP gives 0x0510.
    if (QMenu* popup = action->menu()) return (UINT(popup->actions().size()) & 0xFF) << 8 | (state & 0xFF);
    return state;
}

int CMenu::GetMenuString(UINT item, QString& text, UINT flags) const {
    QAction* action = Locate(m_hMenu, item, flags);
    text = action ? action->property(kItemText).toString() : QString();
    return int(text.size());
}

CMenu* CMenu::GetSubMenu(int position) const {
    QAction* action = position < 0 ? nullptr : Locate(m_hMenu, UINT(position), MF_BYPOSITION);
    return action && action->menu() ? FromHandle(action->menu()) : nullptr;
}

UINT CMenu::CheckMenuItem(UINT item, UINT check) {
    // Only the MF_BYPOSITION bit is passed on, as the other bits of the argument are the new state
    // and not part of the lookup.
    QAction* action = Locate(m_hMenu, item, check & MF_BYPOSITION);
    if (!action) return 0xFFFFFFFFu;
    const UINT flags = Flags(action);
    action->setProperty(kFlags, (flags & ~MF_CHECKED) | (check & MF_CHECKED));
    action->setCheckable(check & MF_CHECKED);
    action->setChecked(check & MF_CHECKED);
    return flags & MF_CHECKED;
}

UINT CMenu::EnableMenuItem(UINT item, UINT enable) {
    QAction* action = Locate(m_hMenu, item, enable & MF_BYPOSITION);
    if (!action) return 0xFFFFFFFFu;
    const UINT flags = Flags(action);
    const UINT state = enable & (MF_GRAYED | MF_DISABLED);
    action->setProperty(kFlags, (flags & ~(MF_GRAYED | MF_DISABLED)) | state);
    // The stored flags and the Qt state must change together, since the style reads the flags and
    // Qt the action. A separator stays disabled even when MF_ENABLED is asked for.
    action->setEnabled(state == 0 && !(flags & MF_SEPARATOR));
    return flags & (MF_GRAYED | MF_DISABLED);
}

BOOL CMenu::SetMenuItemBitmaps(UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
    QAction* action = Locate(m_hMenu, item, flags);
    if (!action) return FALSE;
    // Only the addresses are stored; the item does not own the bitmaps, so the caller keeps them
    // alive.
    action->setProperty(kUnchecked, qulonglong(reinterpret_cast<quintptr>(unchecked)));
    action->setProperty(kChecked, qulonglong(reinterpret_cast<quintptr>(checked)));
    return TRUE;
}

BOOL CMenu::GetMenuItemInfo(UINT item, MENUITEMINFO* info, BOOL byPosition) const {
    QAction* action = info ? Locate(m_hMenu, item, byPosition ? MF_BYPOSITION : 0) : nullptr;
    if (!action) return FALSE;
    const UINT flags = Flags(action);
    // Splits the stored flags in two: 0x109 gives type 0x100 (MF_OWNERDRAW) and state 0x009
    // (MF_CHECKED with MF_GRAYED).
    info->fType = flags & ~kStateBits;
    info->fState = flags & kStateBits;
    info->wID = action->menu() ? 0 : MenuCommandId(action);
    info->hSubMenu = action->menu();
    info->hbmpChecked = Bitmap(action, kChecked);
    info->hbmpUnchecked = Bitmap(action, kUnchecked);
    info->dwItemData = ItemData(action);
    return TRUE;
}

UINT CMenu::TrackPopupMenu(UINT flags, int x, int y, QWidget* owner, LPCRECT) {
    if (!Live(m_hMenu)) return 0;
    // The earlier owner is put back afterwards, so a pop-up tracked from within another one's
    // modal loop does not cut off the outer one's WM_MENUCHAR.
    QPointer<QWidget> previous = g_trackingOwner;
    g_trackingOwner = owner;
    const UINT id = TrackPopupMenuReturnCmd(m_hMenu, QPoint(x, y));
    g_trackingOwner = previous;
    if (flags & TPM_RETURNCMD) return id;
    if (id != 0 && owner && !(flags & TPM_NONOTIFY)) PostMessage(owner, WM_COMMAND, id, 0);
    return TRUE;
}
