#include "controls/MenuXP.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <map>

#include "controls/Draw.h"
#include "controls/Tools.h"
#include "platform/qt/Menu.h"
#include "platform/qt/Messages.h"
#include "platform/qt/ScreenComposition.h"

CRect g_menuXPLastBarItemRect;
uint8_t g_menuXPDrawCount = 0;

namespace {
constexpr const char* kLookProperty = "XPWndProp_MenuXP";
constexpr const char* kTypeProperty = "menuXPType";
constexpr const char* kDataProperty = "menuXPItemData";
constexpr const char* kHookedProperty = "menuXPHooked";
constexpr const char* kBarWatchedProperty = "menuXPActivationWatched";
// Width of a popup's drop shadow, on its right and along its bottom.
constexpr int kPopupShadowWidth = 4;
// The shadow's darkening at a depth from 0 (outer edge) to 3 (next to the popup), in percent of
// the colour beneath that remains.
constexpr int ShadowPercentAtDepth(int depth) { return 93 - 5 * depth; }

template <class T>
struct SubmenuEntry {
    QPointer<QMenu> menu;
    T value;
};
std::map<UINT, QString> g_menuXPTextById;
std::map<QMenu*, SubmenuEntry<QString>> g_menuXPTextBySubmenu;
std::map<UINT, CMenuXPImage> g_menuXPImageById;
std::map<QMenu*, SubmenuEntry<CMenuXPImage>> g_menuXPImageBySubmenu;
int g_menuXPHookUsers = 0;
std::map<const QWidget*, std::unique_ptr<CMenuXPPopup>> g_menuXPPopups;

QList<QAction*> Items(const QWidget* menu) { return menu ? menu->actions() : QList<QAction*>(); }

UINT OwnType(const QAction* action) { return action->property(kTypeProperty).toUInt(); }

QString StripFirstAmpersand(QString text) {
    const qsizetype at = text.indexOf('&');
    if (at >= 0) text.remove(at, 1);
    return text;
}

template <class T>
void DropDeadSubmenus(std::map<QMenu*, SubmenuEntry<T>>& table) {
    std::erase_if(table, [](const auto& entry) { return entry.second.menu.isNull(); });
}

// The window whose look decides a popup's: the window it was opened from, else the active one.
QWidget* PopupOwnerWindow(const QMenu* menu) {
    for (QObject* user : menu->menuAction()->associatedObjects())
        if (auto* bar = qobject_cast<QMenuBar*>(user)) return bar->window();
    if (menu->parentWidget()) return menu->parentWidget()->window();
    return QApplication::activeWindow();
}

// A popup polished over a window with the look gets the XP style, is converted before each showing
// and has its record while it shows.
void HookMenuXPPopup(QMenu* menu) {
    if (!menu || menu->property(kHookedProperty).toBool()) return;
    QWidget* owner = PopupOwnerWindow(menu);
    if (!MenuXPIsXPLookEnabled(owner)) return;
    menu->setProperty(kHookedProperty, true);
    menu->setStyle(CMenuXPStyle::Instance());
    // A window gets its alpha channel when it is first made, before this popup shows: only a
    // compositor can blend it with what lies beneath.
    if (QueryScreenComposition().compositing) menu->setAttribute(Qt::WA_TranslucentBackground);
    QPointer<QWidget> ownerRef(owner);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, ownerRef] {
        MenuXPConvertMenu(ownerRef, menu, ownerRef && MenuXPIsXPLookEnabled(ownerRef), false);
    });
    QObject::connect(menu, &QObject::destroyed, [menu] { CMenuXPPopup::Delete(menu, false); });
}

QWidget* HookedMenuXPPopup(QObject* object) {
    auto* menu = qobject_cast<QMenu*>(object);
    return menu && menu->property(kHookedProperty).toBool() ? menu : nullptr;
}

// The application-wide stand-in of the popup-window hook and of the popups' window procedure.
class CMenuXPHook : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish: HookMenuXPPopup(qobject_cast<QMenu*>(watched)); break;
        // Sent with the popup's final place, before it reaches the screen.
        case QEvent::Show:
            if (QWidget* menu = HookedMenuXPPopup(watched); menu && !event->spontaneous())
                CMenuXPPopup::FromHandle(menu, false)->OnShow();
            break;
        case QEvent::Hide:
            if (QWidget* menu = HookedMenuXPPopup(watched); menu && !event->spontaneous()) CMenuXPPopup::Delete(menu);
            break;
        default: break;
        }
        return false;
    }
};
CMenuXPHook* g_menuXPHook = nullptr;

// The bar's items are drawn grey while their window is inactive. Qt repaints a widget on
// activation only when its palette's active and inactive colours differ, so the bar would keep
// its grey items until first used; it is repainted whenever its window's activity changes.
class CMenuBarActivationWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange)
            static_cast<QWidget*>(watched)->update();
        return false;
    }
};

void WatchActivation(QMenuBar* bar) {
    if (bar->property(kBarWatchedProperty).toBool()) return;
    bar->setProperty(kBarWatchedProperty, true);
    bar->installEventFilter(new CMenuBarActivationWatcher(bar));
}

// A context with the default GUI font, as the menus measure their texts.
struct MeasureDC {
    QImage image{1, 1, QImage::Format_ARGB32};
    CImageDC dc{&image};
    CScopedFontDC font{&dc, BYTE(DEFAULT_GUI_FONT), 0xFF000000u};
};
}  // namespace

// ---- CMenuXPItem ----------------------------------------------------------------------------------
CMenuXPItem::CMenuXPItem(QWidget* menu, QAction* action) {
    (void)menu;
    Read(action);
}

CMenuXPItem::CMenuXPItem(QWidget* menu, int position) {
    const QList<QAction*> items = Items(menu);
    Read(position >= 0 && position < items.size() ? items[position] : nullptr);
}

void CMenuXPItem::Read(QAction* action) {
    if (!action) return;
    m_type = OwnType(action);
    if (action->isSeparator()) m_type |= MFT_SEPARATOR;
    if (action->actionGroup() && action->actionGroup()->isExclusive()) m_type |= MFT_RADIOCHECK;
    if (action->isChecked()) m_state |= MFS_CHECKED;
    if (!action->isEnabled()) m_state |= MFS_GRAYED;
    auto* owner = qobject_cast<QMenu*>(action->parent());
    if (owner && owner->defaultAction() == action) m_state |= MFS_DEFAULT;
    m_submenu = action->menu();
    m_id = MenuCommandId(action);
    if (IsSeparator()) return;
    if (m_submenu) {
        auto text = g_menuXPTextBySubmenu.find(m_submenu);
        if (text != g_menuXPTextBySubmenu.end()) m_text = text->second.value;
        auto image = g_menuXPImageBySubmenu.find(m_submenu);
        if (image != g_menuXPImageBySubmenu.end()) m_image = image->second.value;
    } else {
        auto text = g_menuXPTextById.find(m_id);
        if (text != g_menuXPTextById.end()) m_text = text->second;
        auto image = g_menuXPImageById.find(m_id);
        if (image != g_menuXPImageById.end()) m_image = image->second;
    }
}

int CMenuXPItem::GetText(QString& text) const {
    text = m_text.section('\t', 0, 0);
    return int(text.size());
}

int CMenuXPItem::GetAccelText(QString& text) const {
    const qsizetype tab = m_text.indexOf('\t');
    text = tab < 0 ? QString() : m_text.mid(tab + 1);
    return int(text.size());
}

int CMenuXPItem::GetTextWidth(CDC* dc) const {
    if (IsSeparator()) return 0;
    QString text;
    GetText(text);
    CScopedBoldFontDC bold(dc, IsDefault());
    return dc->GetTextExtent(StripFirstAmpersand(text)).cx;
}

int CMenuXPItem::GetAccelWidth(CDC* dc) const {
    if (IsSeparator()) return 0;
    QString text;
    GetAccelText(text);
    CScopedBoldFontDC bold(dc, IsDefault());
    return dc->GetTextExtent(text).cx;
}

int CMenuXPItem::GetItemHeight(CDC* dc) const {
    const int height = dc->GetTextHeight();
    return IsSeparator() ? height / 2 + 2 : height + 4;
}

// ---- Hook and look ----------------------------------------------------------------------------------
void InstallMenuXPHook() {
    ++g_menuXPHookUsers;
    if (g_menuXPHook || !qApp) return;
    g_menuXPHook = new CMenuXPHook;
    qApp->installEventFilter(g_menuXPHook);
}

void UninstallMenuXPHook() {
    if (g_menuXPHookUsers == 0) return;
    if (--g_menuXPHookUsers > 0 || !g_menuXPHook) return;
    CMenuXPPopup::DeleteAll();
    if (qApp) qApp->removeEventFilter(g_menuXPHook);
    delete g_menuXPHook;
    g_menuXPHook = nullptr;
}

void MenuXPEnableXPLook(QWidget* window, bool on) {
    if (window) window->setProperty(kLookProperty, on ? QVariant(1) : QVariant());
}

bool MenuXPIsXPLookEnabled(const QWidget* window) { return window && window->property(kLookProperty).isValid(); }

void MenuXPConvertMenuBar(QWidget* window) {
    auto* frame = qobject_cast<QMainWindow*>(window);
    if (!MenuXPIsXPLookEnabled(window) || !frame || !frame->menuWidget()) return;
    QMenuBar* bar = frame->menuBar();
    bar->setStyle(CMenuXPStyle::Instance());
    WatchActivation(bar);
    MenuXPConvertMenu(window, bar, true, true);
}

void MenuXPConvertMenu(QWidget* owner, QWidget* menu, bool on, bool menuBar) {
    (void)owner;
    if (!on) return;
    DropDeadSubmenus(g_menuXPTextBySubmenu);
    DropDeadSubmenus(g_menuXPImageBySubmenu);
    if (!menu) return;
    MeasureDC measure;
    CDC* dc = &measure.dc;
    const int textHeight = dc->GetTextHeight();
    const uint32_t itemHeight = uint32_t(std::max(textHeight + 2, 16) + 4);
    const uint32_t separatorHeight = uint32_t(textHeight / 2 + 2);
    const QList<QAction*> items = Items(menu);
    for (QAction* action : items) {
        if (OwnType(action) & MFT_OWNERDRAW) continue;
        action->setProperty(kTypeProperty, OwnType(action) | MFT_OWNERDRAW);
        if (menuBar) {
            CRect box(0, 0, 1000, 0);
            dc->DrawText(action->text(), &box, DT_CALCRECT | DT_SINGLELINE);
            action->setProperty(kDataProperty, uint32_t(box.Width() & 0xFFFF) << 16);
        }
        if (action->isSeparator()) continue;
        if (QMenu* submenu = action->menu())
            g_menuXPTextBySubmenu[submenu] = {submenu, action->text()};
        else
            g_menuXPTextById[MenuCommandId(action)] = action->text();
    }
    if (menuBar) return;
    int widestText = 0, widestAccel = 0;
    for (int i = 0; i < items.size(); ++i) {
        CMenuXPItem item(menu, i);
        widestText = std::max(widestText, item.GetTextWidth(dc));
        widestAccel = std::max(widestAccel, item.GetAccelWidth(dc));
    }
    for (QAction* action : items) {
        const uint32_t data = action->isSeparator() ? separatorHeight
                                                    : itemHeight | (uint32_t(widestAccel) & 0xFF) << 8 |
                                                          (uint32_t(widestText) & 0xFFFF) << 16;
        action->setProperty(kDataProperty, data);
    }
}

bool MenuXPIsOwnerDrawn(const QWidget* menu) {
    const QList<QAction*> items = Items(menu);
    return !items.isEmpty() && (OwnType(items.first()) & MFT_OWNERDRAW);
}

void MenuXPSetCommandImage(UINT commandId, const CImageList* list, int index) {
    g_menuXPImageById[commandId] = CMenuXPImage{list, index};
}

void MenuXPOnMeasureItem(MenuMeasureRecord* record) {
    if (!record || record->CtlType != ODT_MENU) return;
    const uint32_t data = record->itemData;
    record->itemHeight = data & 0xFF;
    const UINT textWidth = data >> 16;
    record->itemWidth = record->itemHeight != 0 ? textWidth + ((data >> 8) & 0xFF) + 42 : textWidth + 4;
}

bool MenuXPOnDrawItem(MenuDrawRecord* record, QWidget* owner) {
    if (!record || record->CtlType != ODT_MENU) return false;
    {
        COffscreenDC dc(record->hDC, &record->rcItem);
        CMenuXPItem item(record->menu, record->action);
        CScopedFontDC font(&dc, BYTE(DEFAULT_GUI_FONT), 0xFF000000u);
        const UINT state = record->itemState;
        if (MenuXPDrawItem(item, &dc, record->rcItem, state & ODS_SELECTED, (record->itemData & 0xFF) == 0,
                           state & ODS_HOTLIGHT, state & ODS_INACTIVE, state & ODS_NOACCEL) &&
            owner) {
            // The open bar item's rectangle goes to screen coordinates, where the popup's border
            // looks for it.
            const QPoint topLeft = owner->mapToGlobal(QPoint(g_menuXPLastBarItemRect.left, g_menuXPLastBarItemRect.top));
            g_menuXPLastBarItemRect.OffsetRect(topLeft.x() - g_menuXPLastBarItemRect.left,
                                               topLeft.y() - g_menuXPLastBarItemRect.top);
        }
    }
    ++g_menuXPDrawCount;
    return true;
}

LRESULT MenuXPOnMenuChar(const QWidget* menu, UINT character, UINT flags) {
    if (flags != 0 && (flags & (MF_POPUP | MF_SYSMENU)) != MF_POPUP) return 0;
    const QChar key = QChar(char16_t(character)).toUpper();
    const QList<QAction*> items = Items(menu);
    for (int position = 0; position < items.size(); ++position) {
        CMenuXPItem item(const_cast<QWidget*>(menu), position);
        QString text;
        item.GetText(text);
        text = text.toUpper();
        for (qsizetype i = text.size() - 2; i >= 0; --i) {
            if (text[i] == '&' && text[i + 1] == key && (i == 0 || text[i - 1] != '&'))
                return LRESULT(MNC_EXECUTE) << 16 | position;
        }
    }
    return 0;
}

void MenuXPSetLastBarItemRect(const RECT& rect) { g_menuXPLastBarItemRect = CRect(rect); }

// ---- Popup records and the shadow ------------------------------------------------------------------
namespace {
// Calls paint(x, y, percent) for each pixel the shadow darkens in a window of w x h pixels, percent
// being the share of the colour beneath that remains: a strip at the right from 4 pixels below the
// top and one along the bottom from 4 pixels right of the left edge, each darker towards the popup
// and softened where it starts and at the corner.
template <class Paint>
void ForEachPopupShadowPixel(int w, int h, Paint paint) {
    // Depth along a strip: the first rows fade in, then the depth is the distance from the edge.
    auto depthAt = [](int along, int across) {
        if (along == 0) return 0;
        if (along == 1) return across >= 2 ? 1 : 0;
        if (along == 2) return std::min(across, 2);
        return across;
    };
    for (int x = 0; x <= w - 2; ++x) {
        const int end = x > w - 8 ? w - 4 - x : 4;
        const int first = x < 2 ? 2 - x : x > w - 7 ? x - w + 7 : 0;
        for (int y = first; y < end; ++y) paint(x + 4, h - 1 - y, ShadowPercentAtDepth(depthAt(x, y)));
    }
    for (int i = 0; i < kPopupShadowWidth; ++i) {
        const int first = i < 2 ? 2 - i : 0, end = h - i - 5 - (i == 0 ? 1 : 0);
        for (int j = first; j < end; ++j) paint(w - 1 - i, j + 4, ShadowPercentAtDepth(depthAt(j, i)));
    }
}

CMenuXPPopup::Shadow ChoosePopupShadow(const QWidget* menu) {
    // Windows XP (class 8) shadows its menus itself.
    if (GetWinVersion() >= 8) return CMenuXPPopup::Shadow::kNone;
    const ScreenComposition screen = QueryScreenComposition();
    // A window made without an alpha channel stays opaque, compositor or not.
    if (screen.compositing && menu->testAttribute(Qt::WA_TranslucentBackground))
        return CMenuXPPopup::Shadow::kSeeThrough;
    return screen.capture ? CMenuXPPopup::Shadow::kCaptured : CMenuXPPopup::Shadow::kNone;
}
}  // namespace

CMenuXPPopup* CMenuXPPopup::FromHandle(const QWidget* menu, bool lookupOnly) {
    if (!menu) return nullptr;
    auto found = g_menuXPPopups.find(menu);
    if (found != g_menuXPPopups.end()) return found->second.get();
    if (lookupOnly) return nullptr;
    auto& popup = g_menuXPPopups[menu];
    popup.reset(new CMenuXPPopup(const_cast<QWidget*>(menu)));
    return popup.get();
}

void CMenuXPPopup::Delete(const QWidget* menu, bool menuAlive) {
    auto found = g_menuXPPopups.find(menu);
    if (found == g_menuXPPopups.end()) return;
    if (!menuAlive) found->second->m_menu = nullptr;
    g_menuXPPopups.erase(found);
}

void CMenuXPPopup::DeleteAll() { g_menuXPPopups.clear(); }

CMenuXPPopup::~CMenuXPPopup() {
    // The next showing measures the popup without the margin and decides the shadow again.
    if (m_menu) m_menu->setContentsMargins(0, 0, 0, 0);
}

void CMenuXPPopup::OnShow() {
    m_shadow = ChoosePopupShadow(m_menu);
    if (m_shadow == Shadow::kCaptured && !CaptureBackground()) m_shadow = Shadow::kNone;
    if (m_shadow != Shadow::kNone) OnWindowPosChanging();
}

void CMenuXPPopup::OnWindowPosChanging() {
    // The shadow's room beside the place the menu chose; the items keep theirs.
    m_menu->setContentsMargins(0, 0, kPopupShadowWidth, kPopupShadowWidth);
    m_menu->resize(m_menu->size() + QSize(kPopupShadowWidth, kPopupShadowWidth));
}

bool CMenuXPPopup::CaptureBackground() {
    m_background.reset();
    const QRect window(m_menu->geometry().topLeft(), m_menu->size() + QSize(kPopupShadowWidth, kPopupShadowWidth));
    m_background = CaptureScreenRect(CRect(window));
    if (!m_background) return false;
    // The copy is darkened once; each paint shows it as it is.
    CImageDC dc(&m_background->Image());
    DrawShadow(&dc, &dc, CRect(0, 0, window.width(), window.height()));
    return true;
}

void CMenuXPPopup::DrawShadow(HDC source, HDC target, const RECT& rect) {
    const CRect window(rect);
    ForEachPopupShadowPixel(window.Width(), window.Height(), [&](int x, int y, int percent) {
        const COLORREF beneath = source->GetPixel(x, y);
        if (beneath == CLR_INVALID) return;
        target->SetPixel(x, y, RGB(GetRValue(beneath) * percent / 100, GetGValue(beneath) * percent / 100,
                                   GetBValue(beneath) * percent / 100));
    });
}

void CMenuXPPopup::PaintShadow(QPainter* painter, const QSize& window) const {
    const QRect right(window.width() - kPopupShadowWidth, 0, kPopupShadowWidth, window.height());
    const QRect bottom(0, window.height() - kPopupShadowWidth, window.width() - kPopupShadowWidth, kPopupShadowWidth);
    switch (m_shadow) {
    case Shadow::kNone: return;
    case Shadow::kCaptured:
        for (const QRect& strip : {right, bottom}) painter->drawImage(strip, m_background->Image(), strip);
        return;
    case Shadow::kSeeThrough:
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& strip : {right, bottom}) painter->fillRect(strip, Qt::transparent);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Black at the opacity that leaves the darkening's share of the colour beneath.
        ForEachPopupShadowPixel(window.width(), window.height(), [&](int x, int y, int percent) {
            painter->fillRect(QRect(x, y, 1, 1), QColor(0, 0, 0, (100 - percent) * 255 / 100));
        });
        painter->restore();
        return;
    }
}

// ---- The style -----------------------------------------------------------------------------------
CMenuXPStyle::CMenuXPStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

CMenuXPStyle* CMenuXPStyle::Instance() {
    static CMenuXPStyle* style = new CMenuXPStyle;
    return style;
}

namespace {
// The converted item the option paints, found by its place in the menu.
QAction* ItemAt(const QWidget* widget, const QRect& rect) {
    if (auto* menu = qobject_cast<const QMenu*>(widget)) return menu->actionAt(rect.center());
    if (auto* bar = qobject_cast<const QMenuBar*>(widget)) return bar->actionAt(rect.center());
    return nullptr;
}

bool IsConverted(const QAction* action) { return action && (OwnType(action) & MFT_OWNERDRAW); }

bool HasShadow(const QWidget* widget) {
    const CMenuXPPopup* popup = CMenuXPPopup::FromHandle(widget, true);
    return popup && popup->GetShadow() != CMenuXPPopup::Shadow::kNone;
}

// The popup itself, without the shadow's margin.
QRect PopupBody(const QWidget* widget, const QRect& rect) {
    return HasShadow(widget) ? rect.adjusted(0, 0, -kPopupShadowWidth, -kPopupShadowWidth) : rect;
}

// The popup's flat three-line border around its body, joined to the open bar item it hangs from.
void DrawPopupBorder(QPainter* painter, const QRect& body, const QWidget* widget) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    CDC dc(painter);
    CRect rect(body);
    CScopedBrushDC brush(&dc, CLR_NONE);
    CScopedPenDC pen(&dc, GetSysColor(COLOR_3DDKSHADOW));
    dc.Rectangle(rect);
    pen.SetColor(TintColor(face, 75, 0));
    rect.DeflateRect(1, 1);
    dc.Rectangle(rect);
    rect.DeflateRect(1, 1);
    dc.Rectangle(rect);
    if (!widget || g_menuXPLastBarItemRect.IsRectEmpty()) return;
    const QPoint position = widget->mapToGlobal(QPoint(0, 0));
    if (g_menuXPLastBarItemRect.bottom == position.y() || g_menuXPLastBarItemRect.bottom == position.y() + 1) {
        const int from = g_menuXPLastBarItemRect.left - position.x() - 3;
        DrawSolidLine(&dc, TintColor(face, 20, 0), CPoint(from + 3, 0), CPoint(from + g_menuXPLastBarItemRect.Width() - 2, 0));
    }
}

// Draws the item through MenuXPOnDrawItem with the item's top-left corner as the origin.
void DrawConvertedItem(const QStyleOption* option, QPainter* painter, const QWidget* widget, QAction* action,
                       UINT state) {
    painter->save();
    painter->translate(option->rect.topLeft());
    {
        CDC dc(painter);
        MenuDrawRecord record;
        record.menu = const_cast<QWidget*>(widget);
        record.action = action;
        record.itemState = state;
        record.hDC = &dc;
        record.rcItem = CRect(0, 0, option->rect.width(), option->rect.height());
        record.itemData = action->property(kDataProperty).toUInt();
        MenuXPOnDrawItem(&record, nullptr);
    }
    painter->restore();
    if (state & ODS_SELECTED && (action->property(kDataProperty).toUInt() & 0xFF) == 0) {
        const QPoint topLeft = widget->mapToGlobal(option->rect.topLeft());
        g_menuXPLastBarItemRect = CRect(topLeft.x(), topLeft.y(), topLeft.x() + option->rect.width() - 4,
                                        topLeft.y() + option->rect.height());
    }
}
}  // namespace

void CMenuXPStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    switch (element) {
    case CE_MenuItem:
    case CE_MenuBarItem: {
        QAction* action = ItemAt(widget, option->rect);
        if (!IsConverted(action)) break;
        UINT state = 0;
        const bool selected = option->state & State_Selected;
        if (element == CE_MenuBarItem) {
            // Qt's sunken bar item is the open one; a highlighted one without its popup is hot.
            if (option->state & State_Sunken) state |= ODS_SELECTED;
            else if (selected) state |= ODS_HOTLIGHT;
            if (widget && !widget->window()->isActiveWindow()) state |= ODS_INACTIVE;
        } else if (selected) {
            state |= ODS_SELECTED;
        }
        if (!action->isEnabled()) state |= ODS_GRAYED;
        DrawConvertedItem(option, painter, widget, action, state);
        return;
    }
    case CE_MenuEmptyArea:
        painter->fillRect(PopupBody(widget, option->rect), ToQColor(TintColor(face, 75, 0)));
        // Qt frames only the widget's outer ring; with a shadow the body's right and bottom border
        // lie inside, in the area painted here.
        if (HasShadow(widget)) DrawPopupBorder(painter, PopupBody(widget, option->rect), widget);
        return;
    case CE_MenuBarEmptyArea:
        painter->fillRect(option->rect, ToQColor(face));
        return;
    default: break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void CMenuXPStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    switch (element) {
    case PE_PanelMenu:
        if (const CMenuXPPopup* popup = CMenuXPPopup::FromHandle(widget, true))
            popup->PaintShadow(painter, option->rect.size());
        painter->fillRect(PopupBody(widget, option->rect), ToQColor(TintColor(face, 75, 0)));
        return;
    case PE_PanelMenuBar: painter->fillRect(option->rect, ToQColor(face)); return;
    case PE_FrameMenu:
        if (qobject_cast<const QMenuBar*>(widget)) return;
        DrawPopupBorder(painter, PopupBody(widget, option->rect), widget);
        return;
    default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize CMenuXPStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const {
    if (type == CT_MenuItem || type == CT_MenuBarItem) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const bool separator = item && item->menuItemType == QStyleOptionMenuItem::Separator;
        // The items of one popup share their width; the first converted item of the same kind
        // carries it. A bar item is found by its text.
        for (QAction* action : Items(widget)) {
            if (!IsConverted(action) || action->isSeparator() != separator) continue;
            if (type == CT_MenuBarItem && item && action->text() != item->text) continue;
            MenuMeasureRecord record;
            record.action = action;
            record.itemData = action->property(kDataProperty).toUInt();
            MenuXPOnMeasureItem(&record);
            if (type == CT_MenuBarItem) return QSize(int(record.itemWidth), kMenuXPBarHeight);
            return QSize(int(record.itemWidth), int(record.itemHeight));
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int CMenuXPStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_MenuPanelWidth: return 3;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    case PM_MenuBarPanelWidth:
    case PM_MenuBarItemSpacing:
    case PM_MenuBarHMargin:
    case PM_MenuBarVMargin: return 0;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
