// The XP look of the frame's menu bar and of every popup menu shown over a window that has the look:
// owner-drawn items with a gradient icon column, item images, rounded highlight frames and a flat
// three-line popup border. Menus are QMenu/QMenuBar widgets; an item is a QAction. Converting a
// menu marks its items owner-drawn and stores their texts and sizes; CMenuXPStyle, set on the menus
// by the hook, paints and measures each item through MenuXPOnDrawItem and MenuXPOnMeasureItem.
#pragma once

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QString>

#include <cstdint>
#include <memory>

#include "platform/qt/CDC.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"

#define MF_POPUP 0x00000010u
#define MF_SYSMENU 0x00002000u
#define MNC_EXECUTE 2
#define ODT_MENU 1
#define ODS_GRAYED 0x0002u
#define ODS_HOTLIGHT 0x0040u
#define ODS_INACTIVE 0x0080u
#define ODS_NOACCEL 0x0100u
#define MFT_OWNERDRAW 0x00000100u
#define MFT_RADIOCHECK 0x00000200u
#define MFT_SEPARATOR 0x00000800u
#define MFS_GRAYED 0x00000003u
#define MFS_CHECKED 0x00000008u
#define MFS_DEFAULT 0x00001000u

// The measure and draw records of one menu item. `menu` is the QMenu or QMenuBar holding `action`.
struct MenuMeasureRecord {
    UINT CtlType = ODT_MENU;
    QAction* action = nullptr;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    uint32_t itemData = 0;
};
struct MenuDrawRecord {
    UINT CtlType = ODT_MENU;
    QWidget* menu = nullptr;
    QAction* action = nullptr;
    UINT itemState = 0;  // ODS_ flags
    CDC* hDC = nullptr;
    RECT rcItem{};
    uint32_t itemData = 0;
};

// The image drawn beside a command: a list and an index (none: null list or index -1).
struct CMenuXPImage {
    const CImageList* list = nullptr;
    int index = 0;
};

// One menu item while it is measured, drawn or searched.
class CMenuXPItem {
public:
    CMenuXPItem(QWidget* menu, QAction* action);
    CMenuXPItem(QWidget* menu, int position);

    int GetText(QString& text) const;
    int GetAccelText(QString& text) const;
    bool IsSeparator() const { return m_type & MFT_SEPARATOR; }
    bool IsChecked() const { return m_state & MFS_CHECKED; }
    bool IsRadioCheck() const { return m_type & MFT_RADIOCHECK; }
    bool IsDisabled() const { return (m_state & MFS_GRAYED) == MFS_GRAYED; }
    bool IsDefault() const { return m_state & MFS_DEFAULT; }
    QMenu* GetSubMenu() const { return m_submenu; }
    UINT GetCommandId() const { return m_id; }
    const CMenuXPImage& Image() const { return m_image; }
    int GetTextWidth(CDC* dc) const;
    int GetAccelWidth(CDC* dc) const;
    int GetItemHeight(CDC* dc) const;

private:
    void Read(QAction* action);
    UINT m_type = 0;
    UINT m_state = 0;
    UINT m_id = 0;
    QMenu* m_submenu = nullptr;
    QString m_text;
    CMenuXPImage m_image;
};

// The record of one popup menu of a window with the look, from the moment it is about to show
// until it hides: how its drop shadow is drawn this time and, when the shadow darkens a copy of the
// screen, that copy. The shadow takes a margin of 4 pixels at the popup's right and bottom. With a
// compositor the margin is see-through and painted in translucent black; without one it shows the
// screen copied before the popup appeared, darkened; where neither works there is no margin.
class CMenuXPPopup {
public:
    enum class Shadow { kNone, kSeeThrough, kCaptured };

    // The popup's record; made when there is none and `lookupOnly` is false.
    static CMenuXPPopup* FromHandle(const QWidget* menu, bool lookupOnly);
    // Drops the record; `menuAlive` false when the menu is being destroyed and must not be touched.
    static void Delete(const QWidget* menu, bool menuAlive = true);
    static void DeleteAll();
    ~CMenuXPPopup();
    CMenuXPPopup(const CMenuXPPopup&) = delete;
    CMenuXPPopup& operator=(const CMenuXPPopup&) = delete;

    // The popup is about to appear at its final place: chooses the shadow, copies the screen beneath
    // when the shadow needs it, and makes room for the shadow.
    void OnShow();
    Shadow GetShadow() const { return m_shadow; }
    // Paints the shadow into the margin of the popup's w x h pixels.
    void PaintShadow(QPainter* painter, const QSize& window) const;
    // Darkens the shadow's two strips in a window as large as `rect`: each pixel read from `source`
    // and written to `target`, its red, green and blue kept at 73 to 93 percent, less near the popup.
    static void DrawShadow(HDC source, HDC target, const RECT& rect);

private:
    explicit CMenuXPPopup(QWidget* menu) : m_menu(menu) {}
    void OnWindowPosChanging();
    bool CaptureBackground();

    QPointer<QWidget> m_menu;
    std::unique_ptr<CBitmap> m_background;
    Shadow m_shadow = Shadow::kNone;
};

// Installs (first call) the application-wide watcher that gives every popup menu of a window with
// the look the XP style; counted, so each install needs one uninstall.
void InstallMenuXPHook();
void UninstallMenuXPHook();
void MenuXPEnableXPLook(QWidget* window, bool on);
bool MenuXPIsXPLookEnabled(const QWidget* window);
// The window's menu bar (a QMainWindow's), converted in menu-bar mode when the look is on.
void MenuXPConvertMenuBar(QWidget* window);
void MenuXPConvertMenu(QWidget* owner, QWidget* menu, bool on, bool menuBar);
// Whether the menu's first item is owner-drawn.
bool MenuXPIsOwnerDrawn(const QWidget* menu);
void MenuXPSetCommandImage(UINT commandId, const CImageList* list, int index);
void MenuXPOnMeasureItem(MenuMeasureRecord* record);
bool MenuXPOnDrawItem(MenuDrawRecord* record, QWidget* owner);
// The WM_MENUCHAR answer: MNC_EXECUTE in the high word and the item's position in the low word, or 0.
LRESULT MenuXPOnMenuChar(const QWidget* menu, UINT character, UINT flags);
void MenuXPSetLastBarItemRect(const RECT& rect);
// Paints one item (the item painter); true only when it drew an open menu-bar item.
bool MenuXPDrawItem(CMenuXPItem& item, CDC* dc, const RECT& rc, bool selected, bool barItem, bool hot, bool inactive,
                    bool noAccel);

// The open menu-bar item last drawn, in screen coordinates; empty at first.
extern CRect g_menuXPLastBarItemRect;
extern uint8_t g_menuXPDrawCount;

// The Qt style that measures and paints converted items through the functions above and draws the
// popups' three-line border. Items that are not converted keep the base style.
class CMenuXPStyle : public QProxyStyle {
public:
    CMenuXPStyle();
    static CMenuXPStyle* Instance();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

// Height of a menu-bar item: the classic menu bar's.
constexpr int kMenuXPBarHeight = 20;
