// The base skinnable button of the spare controls: the shared skinned button with, on top, two
// bitmaps with masks as an alternative to the icons, six settable colour slots, a drop-down menu,
// a web address opened on click, the transparent look over the saved parent background, and a
// face of its own: a two-band glossy panel while hovered, else a plain light fill or, with the
// skin-background flag, a light gradient. Derived buttons replace OnDrawBackground and
// OnDrawBorder.
#pragma once

#include <QImage>
#include <QString>

#include "controls/ButtonST/BCMenu.h"
#include "controls/ButtonST/SkinButton.h"

// The setters' results beyond those of the shared button.
constexpr DWORD BTNST_MASK_FAILED = 2;
constexpr DWORD BTNST_BAD_OFFSET = 5;
// Colour slots.
constexpr BYTE BTNST_COLOR_BK_IN = SKINBTN_COLOR_HOVER_BK;
constexpr BYTE BTNST_COLOR_FG_IN = SKINBTN_COLOR_HOVER_TEXT;
constexpr BYTE BTNST_COLOR_BK_OUT = SKINBTN_COLOR_IDLE_BK;
constexpr BYTE BTNST_COLOR_FG_OUT = SKINBTN_COLOR_IDLE_TEXT;
constexpr BYTE BTNST_COLOR_BK_FOCUS = SKINBTN_COLOR_FOCUS_BK;
constexpr BYTE BTNST_COLOR_FG_FOCUS = SKINBTN_COLOR_FOCUS_TEXT;
// Bytes of the address buffer, its terminating zero included.
constexpr int BTNST_URL_SIZE = 260;

// A bitmap the button holds: the picture with its transparent pixels blackened, its mask (white
// where the picture is transparent, black elsewhere) and the transparent colour.
struct ButtonBitmapSlot {
    QImage hBitmap;
    DWORD dwWidth = 0;
    DWORD dwHeight = 0;
    QImage hMask;
    COLORREF crTransparent = 0;
};

class CBtnST : public CSkinButton {
public:
    explicit CBtnST(QWidget* parent = nullptr);

    // Bitmaps from the resources; an idle id of 0: none. Icons and bitmaps exclude each other.
    DWORD SetBitmaps(UINT activeId, COLORREF activeTransparent, UINT idleId, COLORREF idleTransparent);
    DWORD SetBitmapHandles(const QImage& active, COLORREF activeTransparent, const QImage& idle,
                           COLORREF idleTransparent);
    // The mask of `source` for the transparent colour; the source's transparent pixels become
    // black. A null image when there is no picture.
    static QImage CreateBitmapMask(QImage* source, COLORREF transparent);

    using CSkinButton::GetColor;
    using CSkinButton::SetColor;
    DWORD GetColor(BYTE index, COLORREF* color) const;
    DWORD SetDefaultColors(BOOL repaint);
    // Brightens (positive) or darkens a slot by up to 255 without changing its hue: the offset
    // is cut so that no channel leaves 0 to 255.
    DWORD OffsetColor(BYTE index, short offset, BOOL repaint);
    DWORD SetAlwaysTrack(BOOL alwaysTrack);
    DWORD SetFlatFocus(BOOL flatFocus, BOOL repaint);
    // Turns the transparent look on; the next paint saves the parent's pixels again.
    void SetTransparent(BOOL repaint);
    BOOL GetDefault() const { return m_bDefaultButton; }
    DWORD SetSelected(BYTE selected);
    DWORD SetAlternateFace(BYTE alternate);
    DWORD SetTag(int tag);
    DWORD AlwaysTrue() const { return 1; }

    // The string of the resource file's string table; an id without a string changes nothing.
    void SetTooltipTextId(UINT stringId, BOOL activate);
    // Nothing while the tool tip has no tool.
    void ActivateTooltip(BOOL activate);

    // Sub-menu 0 of the menu resource drops down under the button on a click; a chosen command
    // goes to `target` as WM_COMMAND. A menu id of 0 only removes the menu.
    DWORD SetMenu(UINT menuId, QWidget* target, int drawMode = 1, UINT toolbarId = 0,
                  CSize toolbarIconSize = CSize(16, 15), COLORREF toolbarBackground = RGB(192, 192, 192),
                  BOOL repaint = TRUE);
    // Keeps at most 259 bytes, ending at a whole character.
    DWORD SetURL(const char* url);

    virtual DWORD OnDrawBackground(CDC* dc, CRect* face);

    // What the button holds, for its owner and for tests.
    const ButtonBitmapSlot& GetBitmapSlot(int slot) const { return m_bitmaps[slot == 0 ? 0 : 1]; }
    const char* GetURL() const { return m_szURL; }
    bool HasMenu() const { return m_menu.m_hMenu != nullptr; }
    bool IsMenuOpen() const { return m_bMenuDisplayed; }
    bool AlwaysTracks() const { return m_bAlwaysTrack; }
    BYTE GetSelected() const { return m_bySelected; }
    int GetTag() const { return m_nTag; }

protected:
    void DrawBackground(CDC* dc, CRect* face) override;
    CRect CaptionRectFor(const CRect& item) const override;
    void DrawImages(CDC* dc, bool hasCaption, const CRect& item, CRect* caption) override;
    bool HasHoverOwner() const override;
    bool HeldPressed() const override { return m_bMenuDisplayed && HasMenu(); }
    BOOL OnClicked() override;
    void ReleaseImages() override;

private:
    void DrawTheBitmap(CDC* dc, bool hasCaption, const CRect& item, CRect* caption);
    void ShowMenu();
    static bool MeasureBitmap(const QImage& image, COLORREF transparent, ButtonBitmapSlot* slot);

    BYTE m_bySelected = 0;
    BYTE m_byAlternateFace = 0;
    BOOL m_bShowDisabledBitmap = TRUE;
    QWidget* m_menuTarget = nullptr;
    BOOL m_bMenuDisplayed = FALSE;
    BCMenu m_menu;
    int m_nTag = 0;
    BOOL m_bAlwaysTrack = TRUE;
    char m_szURL[BTNST_URL_SIZE] = {};
    ButtonBitmapSlot m_bitmaps[2];
};
