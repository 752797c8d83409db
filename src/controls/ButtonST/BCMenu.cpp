// BCMenu's object model: records, class-wide settings, environment tests, the popup registry and
// destruction; the off-screen drawing context and the toolbar that reads icon sizes.
#include "controls/ButtonST/BCMenu.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

#include "util/LetterCase.h"

// The record owns its image list, which is why the class forbids copying: two records would delete
// the same list.
BCMenuEntry::~BCMenuEntry() { delete m_images; }

std::vector<HMENU> BCMenu::s_popupHandles;
CImageList BCMenu::s_imageList;
std::vector<int> BCMenu::s_imageIds;
int BCMenu::s_windowsVersion = BCMenu::ComputeWindowsVersion();
int BCMenu::s_drawMode = 0;
int BCMenu::s_xpDrawMode = 1;
BOOL BCMenu::s_selectDisabled = TRUE;
BOOL BCMenu::s_xpSelectDisabled = FALSE;
BOOL BCMenu::s_shadeImages = TRUE;

void CreateMenuFont(CFont& font) { font.CreateStockObject(DEFAULT_GUI_FONT); }

BCMenu::BCMenu() = default;

BCMenu::~BCMenu() { DestroyMenu(); }

namespace {
void Unregister(HMENU menu) { std::erase(BCMenu::s_popupHandles, menu); }
}  // namespace

// Works from the leaves up: deleting a child runs its destructor, which calls this for the child's
// own sub-menus. Each handle leaves the registry before its menu is destroyed, so IsMenuHandle
// does not answer TRUE for a dead one. The lists are emptied on the way, so the destructor can run
// this again after an explicit call without deleting anything twice.
BOOL BCMenu::DestroyMenu() {
    Unregister(m_hMenu);
    for (auto sub = m_subMenus.rbegin(); sub != m_subMenus.rend(); ++sub) {
        Unregister(*sub);
        // The cast gives null for a handle without a permanent BCMenu object, and deleting null
        // does nothing.
        delete dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(*sub));
    }
    m_subMenus.clear();
    for (BCMenuEntry* entry : m_entries) delete entry;
    m_entries.clear();
    // Children made by NewChild only borrow this list; the menu whose shared flag is unset deletes
    // it.
    if (m_checkImages && !m_checkImagesShared) delete m_checkImages;
    m_checkImages = nullptr;
    return CMenu::DestroyMenu();
}

BOOL BCMenu::IsMenu(CMenu* menu) { return menu && IsMenuHandle(menu->m_hMenu); }

// Asks the class's own registry, not the system, so a valid menu handle that was never registered
// gives FALSE.
BOOL BCMenu::IsMenuHandle(HMENU menu) {
    return std::find(s_popupHandles.begin(), s_popupHandles.end(), menu) != s_popupHandles.end();
}

void BCMenu::SetIconSize(int cx, int cy) {
    m_iconX = cx;
    m_iconY = cy;
}

void BCMenu::SetBitmapBackground(COLORREF colour) {
    m_bitmapBackground = colour;
    m_bitmapBackgroundSet = TRUE;
}

COLORREF BCMenu::MaskColour() const { return m_bitmapBackgroundSet ? m_bitmapBackground : GetSysColor(COLOR_BTNFACE); }

BCMenu* BCMenu::NewChild() const {
    auto* child = new BCMenu;
    child->m_checkBitmapId = m_checkBitmapId;
    child->m_checkSelectedBitmapId = m_checkSelectedBitmapId;
    child->m_checkImages = m_checkImages;
    child->m_checkImagesShared = TRUE;
    child->CreatePopupMenu();
    return child;
}

int BCMenu::SetDrawMode(int mode) {
    s_drawMode = mode;
    s_xpDrawMode = mode;
    return mode;
}

// Until SetDrawMode sets both modes alike, the XP look draws in mode 1 and everything else in mode
// 0.
int BCMenu::GetDrawMode() { return IsXPLook() ? s_xpDrawMode : s_drawMode; }

BOOL BCMenu::GetSelectDisabledMode() { return IsXPDrawing() ? s_xpSelectDisabled : s_selectDisabled; }

int BCMenu::ComputeWindowsVersion() {
    const DWORD packed = GetVersion();
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!(packed & 0x80000000u)) {
        if (!GetVersionExA(&info)) return 1;
        if (info.dwMajorVersion == 4) return 5;
        if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) return 6;
        if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1) return 7;
        return 1;
    }
    if ((packed & 0xFF) < 4) return 0;
    if (!GetVersionExA(&info)) return 2;
    if (info.dwMajorVersion == 4 && info.dwMinorVersion == 10) return 3;
    if (info.dwMajorVersion == 4 && info.dwMinorVersion == 90) return 4;
    return 2;
}

BOOL BCMenu::ReadClassicTheme() {
    static const char kClassic[] = "Windows Classic.theme";
    const size_t tail = std::strlen(kClassic);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Plus!\\Themes\\Current", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return FALSE;
    char value[260] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    BOOL classic = FALSE;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
        // Registry strings may lack a terminator. The query is offered one byte less than the
        // array holds, so there is room for this one.
        value[std::min<size_t>(size, sizeof value - 1)] = 0;
        const size_t length = std::strlen(value);
        // Only the end of the theme's path counts: in "C:\Themes\Windows Classic.theme", 31
        // characters long, the comparison starts at 31 - 21 = 10. The length test keeps that start
        // inside the text.
        classic = length >= tail && EqualNoCase(value + length - tail, kClassic, tail) ? TRUE : FALSE;
    }
    RegCloseKey(key);
    return classic;
}

BOOL BCMenu::IsClassicTheme() {
    // Read on the first call only, so a theme changed later goes unnoticed until the process
    // restarts.
    static const BOOL classic = ReadClassicTheme();
    return classic;
}

// ---- BCMenuBufferDC ----------------------------------------------------------------------------
BCMenuBufferDC::BCMenuBufferDC(CDC* target, const RECT& rect) : m_target(target), m_rect(rect) {
    // An empty rectangle still gets one pixel each way, because a QImage without size is null and
    // cannot be painted on.
    m_buffer = QImage(std::max(1, m_rect.Width()), std::max(1, m_rect.Height()), QImage::Format_ARGB32_Premultiplied);
    m_buffer.fill(Qt::black);
    m_bufferPainter = std::make_unique<QPainter>(&m_buffer);
    // Lets callers keep the target's coordinates: with a rectangle at (40, 100), drawing at (40,
    // 100) lands on the buffer's pixel (0, 0).
    m_bufferPainter->translate(-m_rect.left, -m_rect.top);
    Attach(m_bufferPainter.get());
}

BCMenuBufferDC::~BCMenuBufferDC() {
    Detach();
    // Painting must end before the finished image is handed to the target.
    m_bufferPainter->end();
    if (m_target) m_target->DrawImage(m_rect.left, m_rect.top, m_buffer);
}

// ---- BCMenuToolBar ------------------------------------------------------------------------------
BOOL BCMenuToolBar::LoadToolBar(UINT id) {
    ToolbarRecord record;
    if (!LoadToolbarRecord(id, &record)) return FALSE;
    // Version 1 is the only format there is; another is read the same way.
    if (!SetButtons(record.commands.data(), int(record.commands.size()))) return FALSE;
    // Buttons are 7 pixels larger than their image each way, so a 16 by 15 image gets a 23 by 22
    // button.
    SetSizes(CSize(record.width + 7, record.height + 7), CSize(record.width, record.height));
    m_iconX = record.width;
    m_iconY = record.height;
    return LoadBitmap(id);
}

BOOL BCMenuToolBar::LoadBitmap(UINT id) { return CToolBar::LoadBitmap(id); }
