// The owner-drawn icon menu of the skinned buttons: every item shows an optional image in a column
// at its left, its text and a right-aligned accelerator text, in a classic three-dimensional look
// or a flat XP look. One record (BCMenuEntry) per item; images of commands in one list shared by
// all menus. Menu texts are Qt strings, so the wide and ANSI forms of the text operations are one.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Menu.h"
#include "platform/qt/ToolBar.h"

class BCMenuEntry {
public:
    BCMenuEntry() = default;
    ~BCMenuEntry();
    BCMenuEntry(const BCMenuEntry&) = delete;
    BCMenuEntry& operator=(const BCMenuEntry&) = delete;

    void SetText(const QString& text) { m_text = text; }
    QString GetText() const { return m_text; }

    QString m_text;
    int m_imageIndex = -1;
    int m_globalImage = -1;
    BOOL m_used = FALSE;
    int m_iconId = -1;
    UINT m_flags = 0;
    // The command id, or a popup's menu handle (a pointer here), 0 for a separator.
    UINT_PTR m_commandId = 0;
    CImageList* m_images = nullptr;
};

// A toolbar that remembers the image size of the last toolbar resource it loaded.
class BCMenuToolBar : public CToolBar {
public:
    BOOL LoadToolBar(UINT id);
    BOOL LoadBitmap(UINT id);
    void GetIconSize(int& cx, int& cy) const {
        cx = m_iconX;
        cy = m_iconY;
    }

private:
    int m_iconX = 0;
    int m_iconY = 0;
};

// Draws into an off-screen bitmap of a rectangle in the target's coordinates; the destructor
// copies the rectangle to the target.
class BCMenuBufferDC : public CDC {
public:
    BCMenuBufferDC(CDC* target, const RECT& rect);
    ~BCMenuBufferDC() override;

private:
    CDC* m_target;
    CRect m_rect;
    QImage m_buffer;
    std::unique_ptr<QPainter> m_bufferPainter;
};

class BCMenu : public CMenu {
public:
    BCMenu();
    ~BCMenu() override;

    // ---- Object model and environment ---------------------------------------------------------
    BOOL DestroyMenu() override;
    static BOOL IsMenu(CMenu* menu);
    static BOOL IsMenuHandle(HMENU menu);
    void SetIconSize(int cx, int cy);
    void SetBitmapBackground(COLORREF colour);
    void ClearBitmapBackground() { m_bitmapBackgroundSet = FALSE; }
    void EnableDibEmboss() { m_dibEmboss = TRUE; }
    void DisableDibEmboss() { m_dibEmboss = FALSE; }
    BOOL IsDibEmboss() const { return m_dibEmboss; }
    CMenu* GetSubMenu(int position) const { return CMenu::GetSubMenu(position); }

    static int SetDrawMode(int mode);
    static int GetDrawMode();
    static BOOL GetSelectDisabledMode();
    static int GetWindowsVersion() { return s_windowsVersion; }
    // The version code from the system's version now (GetWindowsVersion keeps the start-up one).
    static int ComputeWindowsVersion();
    static BOOL HasModernShell() { return GetWindowsVersion() >= 2; }
    // Read once and remembered; ReadClassicTheme reads the registry each time.
    static BOOL IsClassicTheme();
    static BOOL ReadClassicTheme();
    static BOOL IsXPLook() { return GetWindowsVersion() == 7 && !IsClassicTheme(); }
    static BOOL IsXPDrawing() { return GetDrawMode() == 1; }

    static std::vector<HMENU> s_popupHandles;
    static CImageList s_imageList;
    static std::vector<int> s_imageIds;
    static int s_windowsVersion;
    static int s_drawMode;
    static int s_xpDrawMode;
    static BOOL s_selectDisabled;
    static BOOL s_xpSelectDisabled;
    static BOOL s_shadeImages;

    // ---- Images --------------------------------------------------------------------------------
    static COLORREF LightenColour(COLORREF colour, double factor);
    static COLORREF DarkenColour(COLORREF colour, double factor);
    int GlobalImageIndex(int commandId) const;
    BOOL HasShadeVariants(int index) const;
    int AddToGlobalImageList(CImageList* list, int index, int commandId);
    BOOL AddBitmapToImageList(CImageList* list, UINT bitmapId);
    BOOL CopyImage(CImageList* source, int index, CImageList* target);
    BOOL GetBitmapFromImageList(CDC* dc, CImageList* list, int index, CBitmap& bitmap);
    void MakeShadedBitmap(CBitmap& bitmap);
    void MakeShadowBitmap(CBitmap& bitmap);
    // The 16-colour bitmap resource, colour-mapped; a null image for any other bitmap.
    static QImage LoadSysColorBitmap(UINT bitmapId);
    static int BitmapColourCount(const QImage& bitmap);
    static void MakeSwatchBitmap(CDC* dc, CBitmap& bitmap, CSize swatch, CSize bitmapSize, COLORREF fill,
                                 COLORREF border, int hatch);
    void SetCheckBitmaps(int checkedId, int selectedId);
    BOOL GetToolbarImageIndex(UINT commandId, UINT toolbarId, int& index);

    // ---- Building and editing ------------------------------------------------------------------
    BOOL AppendItem(const QString& text, UINT flags = MF_OWNERDRAW, UINT_PTR id = 0, int iconId = -1);
    BOOL AppendItem(const QString& text, UINT flags, UINT_PTR id, CImageList* list, int index);
    BOOL InsertItem(UINT position, const QString& text, UINT flags = MF_OWNERDRAW, UINT_PTR id = 0, int iconId = -1);
    BOOL InsertItem(UINT position, const QString& text, UINT flags, UINT_PTR id, CImageList* list, int index);
    BOOL AppendMenu(UINT flags, UINT_PTR id, const QString& text, int iconId = -1);
    BOOL AppendMenu(UINT flags, UINT_PTR id, const QString& text, CImageList* list, int index);
    BOOL AppendMenu(UINT flags, UINT_PTR id, const QString& text, CBitmap* bitmap);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, int iconId = -1);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, CImageList* list, int index);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, CBitmap* bitmap);
    BCMenu* AppendPopup(const QString& text);

    // A null text keeps the records' texts.
    BOOL ModifyItem(const QString& text, UINT_PTR id, int iconId = -1);
    BOOL ModifyItem(const QString& text, UINT_PTR id, CImageList* list, int index);
    BOOL ModifyItem(const QString& text, UINT_PTR id, CBitmap* bitmap);
    BOOL ModifyItem(const QString& text, UINT_PTR id, COLORREF fill, COLORREF border, int hatch = -1,
                    CSize swatch = CSize(0, 0));
    BOOL ModifyItemByText(const QString& newText, const QString& text, int iconId = -1);
    BOOL SetItemText(UINT item, const QString& text, UINT flags = MF_BYPOSITION);
    BOOL GetItemText(UINT item, QString& text, UINT flags = MF_BYPOSITION);

    BOOL RemoveMenu(UINT item, UINT flags);
    BOOL DeleteMenu(UINT item, UINT flags);
    int RemoveMenuByText(const QString& text, int mode = 0);
    int DeleteMenuByText(const QString& text, int mode = 0);

    BCMenu* FindCommand(UINT_PTR id, int& position);
    BCMenu* FindNextCommand(UINT_PTR id, int& position, std::vector<BCMenu*>& menus, std::vector<int>& positions);
    BCMenuEntry* FindItem(UINT_PTR id);
    BCMenuEntry* FindItemByText(const QString& text);
    CMenu* GetSubMenuByText(const QString& text);
    BCMenu* GetSubBCMenu(const QString& text);
    int GetItemPosition(const QString& text) const;
    int GetMenuStart();
    void RestoreMenuBarItems();

    // ---- Loading, re-matching, mnemonics -------------------------------------------------------
    virtual BOOL LoadMenu(UINT id);
    // A resource name "#<id>" or "<id>"; FALSE for a null or other name.
    virtual BOOL LoadMenu(const char* name);
    BOOL LoadToolbar(UINT toolbarId);
    BOOL LoadToolbars(const UINT* ids, int count);
    void AddFromToolBar(CToolBar* toolbar, UINT bitmapId);
    void SyncEntries();
    static void UpdateMenu(CMenu* menu);
    static LRESULT FindMnemonic(UINT character, UINT flags, CMenu* menu);
    void AlignAccelerators();

    // ---- Measuring and painting ----------------------------------------------------------------
    void MeasureItem(LPMEASUREITEMSTRUCT measure) override;
    void DrawItem(MENUDRAWITEMSTRUCT* draw) override;
    void DrawClassicItem(MENUDRAWITEMSTRUCT* draw);
    BOOL DrawClassicCheck(CDC* dc, CRect box, BOOL selected, HBITMAP checkBitmap);
    static void DrawTick(CDC* dc, int x, int y, COLORREF colour);
    static void DrawRadioDot(CDC* dc, int x, int y, COLORREF colour);
    void EmbossBitmap(CDC* target, int x, int y, int cx, int cy, CBitmap& source, int sourceX, int sourceY,
                      COLORREF background);
    BOOL EmbossDib(CDC* target, int x, int y, int cx, int cy, CBitmap* source, int sourceX, int sourceY,
                   COLORREF background);
    void DrawXPItem(MENUDRAWITEMSTRUCT* draw);
    BOOL DrawXPCheck(CDC* dc, CRect box, HBITMAP checkBitmap, const COLORREF* highlight);

    // ---- Fields --------------------------------------------------------------------------------
    std::vector<BCMenuEntry*> m_entries;
    std::vector<HMENU> m_subMenus;
    int m_iconX = 16;
    int m_iconY = 15;
    COLORREF m_bitmapBackground = RGB(192, 192, 192);
    BOOL m_bitmapBackgroundSet = FALSE;
    BOOL m_dibEmboss = FALSE;
    CImageList* m_checkImages = nullptr;
    BOOL m_checkImagesShared = FALSE;
    int m_checkSelectedBitmapId = -1;
    int m_checkBitmapId = -1;
    BOOL m_fromResource = FALSE;

private:
    // Creates a toolbar that is only read for a toolbar resource's buttons and images: a child of
    // the active window, or of none (the desktop) without one.
    static void CreateReadingToolbar(CToolBar& toolbar);
    COLORREF MaskColour() const;
    // A popup child with this menu's check-mark settings.
    BCMenu* NewChild() const;
    void SetEntryImage(BCMenuEntry* entry, UINT_PTR id, int iconId);
    // A list of the icon size holding the bitmap, masked with the menu's mask colour.
    void ListOfBitmap(CImageList& list, CBitmap* bitmap) const;
    // Appends the item of the record (taken over; deleted when the menu refuses the item).
    BOOL AppendEntry(BCMenuEntry* entry, UINT flags, UINT_PTR id);
    // A pop-up item's handle goes into the registry and this menu's sub-menus.
    void RegisterPopup(UINT flags, UINT_PTR id);
    BOOL RemoveOrDelete(UINT item, UINT flags, bool destroy);
    int RemoveOrDeleteByText(const QString& text, int mode, bool destroy);
    BCMenu* FindCommandSkipping(UINT_PTR id, int& position, const std::vector<BCMenu*>& menus,
                                const std::vector<int>& positions, int depth);
    // The variants of image `index` of the list: lightened, shadow.
    void MakeVariants(CImageList* list, int index, CBitmap& shaded, CBitmap& shadow);
    void DrawItemText(CDC* dc, const CRect& item, int left, const QString& text, COLORREF colour);
    void EmbossImage(CDC* dc, CImageList* list, int index, CPoint at, COLORREF background);
};

// The system menu font (the non-client metrics' menu font of the fixed tables).
void CreateMenuFont(CFont& font);
