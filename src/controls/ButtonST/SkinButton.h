// What the skinned button classes share: the members, setters and result codes, the hover
// tracking of a flat button, the tool tip, the cursor, the check-box mode, the button messages,
// the saved parent background, the icon placement and the painting sequence (black focus frame,
// face, border, images, caption, focus rectangle). Each class paints its own face and caption
// colours; the static-style tips paint their caption only.
#pragma once

#include <QImage>
#include <QString>

#include <optional>

#include "controls/ButtonST/ButtonFaces.h"
#include "platform/qt/Button.h"
#include "platform/qt/Messages.h"

// The button messages the family answers (OnWindowMessage).
#define WM_GETDLGCODE 0x0087u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_SETSTYLE 0x00F4u
#define BST_UNCHECKED 0u
#define BST_CHECKED 1u
#define BST_INDETERMINATE 2u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_BUTTON 0x2000u

// Result codes of the setters.
constexpr DWORD SKINBTN_OK = 0;
constexpr DWORD SKINBTN_INVALID_RESOURCE = 1;
constexpr DWORD SKINBTN_INVALID_INDEX = 3;
constexpr DWORD SKINBTN_INVALID_ALIGN = 4;
// Where the icon stands against the caption.
constexpr BYTE SKINBTN_ALIGN_LEFT = 0;
constexpr BYTE SKINBTN_ALIGN_TOP = 1;
constexpr BYTE SKINBTN_ALIGN_RIGHT = 2;
// Colour indexes of the caption.
constexpr BYTE SKINBTN_COLOR_HOVER_BK = 0;
constexpr BYTE SKINBTN_COLOR_HOVER_TEXT = 1;
constexpr BYTE SKINBTN_COLOR_IDLE_BK = 2;
constexpr BYTE SKINBTN_COLOR_IDLE_TEXT = 3;
constexpr BYTE SKINBTN_COLOR_FOCUS_BK = 4;
constexpr BYTE SKINBTN_COLOR_FOCUS_TEXT = 5;
constexpr int SKINBTN_MAX_COLORS = 6;
// As the second icon: a grey copy of the first.
enum SkinButtonIconRequest : int { SKINBTN_GREY_ICON = -2 };

// An icon the button holds: the picture and its size (twice the hot spot, the icon's centre).
struct ButtonIconSlot {
    QImage hIcon;
    DWORD cx = 0;
    DWORD cy = 0;
};

class CSkinButton : public CButton, public CMessageTarget {
public:
    explicit CSkinButton(QWidget* parent = nullptr);

    // Icons from the resources at their own size; nIconOut 0: none, SKINBTN_GREY_ICON: a grey
    // copy of the first. A missing first icon leaves the button without icons.
    DWORD SetIcon(UINT nIconIn, UINT nIconOut);
    DWORD SetIconHandles(const QImage& iconIn, const QImage& iconOut);
    DWORD SetIconHandles(const QImage& iconIn, SkinButtonIconRequest request);
    DWORD SetFlat(BOOL bFlat, BOOL bRepaint);
    DWORD SetAlign(BYTE nAlign, BOOL bRepaint);
    DWORD SetCheck(int nCheck, BOOL bRepaint);
    int GetCheck() const { return m_nChecked; }
    DWORD SetBtnCursor(int nCursorId, BOOL bRepaint);
    DWORD SetDrawBorder(BOOL bBorder, BOOL bRepaint);
    // A null text does nothing. The first call fixes the tip's area to the client rectangle of
    // that moment; later calls only replace the text and the activation.
    void SetTooltipText(const char* lpszText, BOOL bActivate);
    void SetTooltipText(const QString& text, BOOL bActivate);
    // The stored flag; no drawing reads it. Returns 1.
    DWORD SetSkinBackground(BYTE value);
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) override;
    // WM_GETDLGCODE, BM_SETSTYLE, BM_SETCHECK (checked or indeterminate checks) and BM_GETCHECK;
    // the check messages are meant for the check-box mode.
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual DWORD OnDrawBackground(CDC*, CRect*) { return 0; }
    // The 1-pixel 3-D rectangle of a flat button's border: sunken while pressed, else raised.
    virtual DWORD OnDrawBorder(CDC* pDC, CRect* pRect);

    // What the button holds, for its owner and for tests.
    bool IsFlat() const { return m_bFlat; }
    bool IsHovered() const { return m_bHover; }
    bool IsCheckMode() const { return m_bCheckMode; }
    bool IsDefaultButton() const { return m_bDefaultButton; }
    bool DrawsBorder() const { return m_bBorder; }
    BYTE GetAlign() const { return m_nImageAlign; }
    BYTE GetSkinBackground() const { return m_bySkinBackground; }
    COLORREF GetColor(BYTE index) const { return index < SKINBTN_MAX_COLORS ? m_colors[index] : CLR_INVALID; }
    const ButtonIconSlot& GetIconSlot(int slot) const { return m_icons[slot == 0 ? 0 : 1]; }
    bool HasBtnCursor() const { return m_hButtonCursor.has_value(); }
    QString GetTooltipText() const { return m_toolTipText; }
    CRect GetTooltipRect() const { return m_toolTipRect; }
    bool HasTooltipTool() const { return m_hasTool; }
    bool IsTooltipActive() const { return m_toolTipActive; }
    int GetButtonType() const { return m_nButtonType; }
    bool IsTransparent() const { return m_bTransparent; }
    bool HasSavedBackground() const { return !m_background.isNull(); }

    // Where the icon and the caption go, as painting places them (the caption rectangle before
    // the caption is centred in it).
    struct IconLayout {
        CRect image;
        CRect caption;
    };
    IconLayout LayoutIcon(bool hasCaption, bool pressed) const;
    // The grey copy of an icon: every pixel that is not pure black becomes its luminance grey.
    static QImage MakeGreyIcon(const QImage& icon);

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    // The face under borders, images and caption; `face` is the item rectangle less the black
    // frame. By default the skin face of DrawFace.
    virtual void DrawBackground(CDC* dc, CRect* face);
    // The skin face over the whole client rectangle.
    virtual void DrawFace(CDC*) {}
    // Where the caption is centred before an image moves it aside.
    virtual CRect CaptionRectFor(const CRect& item) const { return item; }
    // The icon (and what else a class shows beside its caption); may move the caption aside.
    virtual void DrawImages(CDC* dc, bool hasCaption, const CRect& item, CRect* caption);
    // The caption, already centred in textRect, in the state's colours.
    virtual void DrawCaption(CDC* dc, const QString& caption, CRect textRect);
    // An enabled caption in `colour`, band by band of the ground the face recorded: over a band it
    // does not stand out from, in black or white instead.
    void DrawCaptionText(CDC* dc, const QString& caption, const CRect& textRect, COLORREF colour);
    // Text and background colours of an enabled caption, hovered or pressed (`hot`) or not.
    virtual void CaptionColours(bool hot, COLORREF* text, COLORREF* back) const;
    // Top of an icon above a caption, in client coordinates.
    virtual int TopAlignedImageTop() const { return 12; }
    // The placement the alignment stands for: 0 left, 1 above, 2 right, anything else none
    // (the image stays at the item's top-left corner).
    virtual int ImagePlacement() const { return m_nImageAlign; }
    virtual bool EmbossesDisabledIcon() const { return false; }
    virtual bool TracksHover() const { return true; }
    // Whether a window takes the hover: with none, a move over the button clears it.
    virtual bool HasHoverOwner() const { return true; }
    // Drawn pressed whatever the mouse does (outside the check-box mode), as while a menu is open.
    virtual bool HeldPressed() const { return false; }
    virtual bool ShowsButtonCursor() const { return true; }

    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnKillFocus() override;
    void OnEnable(BOOL enable) override;
    void OnActivate(BOOL active) override;
    BOOL OnClicked() override;
    bool event(QEvent* event) override;

    void ClearHover();
    void RecordItemState(const DRAWITEMSTRUCT& item);
    // Empties the icon slots; classes with further images empty theirs too.
    virtual void ReleaseImages();
    DWORD SetColor(BYTE index, COLORREF color, BOOL repaint);
    // The image's left and top for the current placement; moves the caption rectangle aside.
    CPoint PlaceImage(bool hasCaption, const CRect& item, CRect* caption, DWORD cx, DWORD cy) const;
    // The icon slot for the paint's state: the first while pressed or hovered (outside the
    // check-box mode: pressed only), else the second when there is one.
    const ButtonIconSlot& IconForState(bool pressed) const;
    // Whether the first (hot) image is the one to show in this paint.
    bool ShowsHotImage() const { return m_bCheckMode ? m_bPressed : (m_bPressed || m_bHover); }
    // The parent's pixels under the button, saved at the first paint that needs them; false when
    // there is no parent to take them from.
    bool PaintBk(CDC* dc);
    void DropSavedBackground() { m_background = QImage(); }
    void changeEvent(QEvent* event) override;
    // The caption rectangle moved so that the word-wrapped, centred text block sits in its middle.
    static CRect CenterCaption(CDC* dc, const QString& caption, CRect captionRect);
    void SetColorAt(BYTE index, COLORREF color) { m_colors[index] = color; }
    COLORREF ColorAt(BYTE index) const { return m_colors[index]; }

    BYTE m_bySkinBackground = 0;
    BOOL m_bFlat = TRUE;
    BOOL m_bHover = FALSE;
    BOOL m_bPressed = FALSE;
    BOOL m_bFocused = FALSE;
    BOOL m_bDisabled = FALSE;
    BOOL m_bDefaultButton = FALSE;
    BOOL m_bCheckMode = FALSE;
    BYTE m_nImageAlign = SKINBTN_ALIGN_LEFT;
    BOOL m_bBorder = TRUE;
    BOOL m_bFlatFocus = FALSE;
    int m_nChecked = 0;
    int m_nButtonType = 0x1F;
    BOOL m_bTransparent = FALSE;
    // What the face laid beneath the caption in the current paint; a face painter that knows its
    // colours records them, a picture leaves it empty.
    CaptionGround m_captionGround;

private:
    void SaveParentBackground();
    void ComputeImageRect(bool hasCaption, const CRect& item, CRect* caption, bool pressed, DWORD cx, DWORD cy,
                          CRect* image) const;
    void DrawBorder(CDC* dc, CRect workingRect);
    static void DrawRaisedEdge(CDC* dc, const CRect& rect);
    static bool SizeIcon(const QImage& icon, ButtonIconSlot* slot);

    COLORREF m_colors[SKINBTN_MAX_COLORS];
    std::optional<QCursor> m_hButtonCursor;
    ButtonIconSlot m_icons[2];
    QString m_toolTipText;
    CRect m_toolTipRect;
    bool m_hasTool = false;
    bool m_toolTipActive = false;
    QImage m_background;  // the parent's pixels under the button
};
