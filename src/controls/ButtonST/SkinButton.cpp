/*
 * Paints and runs an owner-drawn button with up to two icons, a caption, a tool tip and an
 * optional check state. Mouse, focus, enable and activation handlers only keep m_bHover and
 * request repaints; the drawing happens in DrawItem. That method first records the item's state in
 * member flags, then lays down background, border, icon, caption and focus rectangle in this
 * order, each step reading those flags. Placing the icon also narrows the caption's rectangle, so
 * it must come before the caption is centred. The parent's background is rendered when first
 * needed and kept until it is dropped.
 */
#include "controls/ButtonST/SkinButton.h"

#include <QHelpEvent>
#include <QToolTip>

#include "controls/ButtonST/ButtonFaces.h"
#include "controls/Draw.h"
#include "platform/qt/Resources.h"

CSkinButton::CSkinButton(QWidget* parent) : CButton(parent) {
    // Read once: a later change of the system colours does not reach a button.
    for (BYTE i = 0; i < SKINBTN_MAX_COLORS; ++i) m_colors[i] = GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT);
}

// ---- Icons --------------------------------------------------------------------------------------
DWORD CSkinButton::SetIcon(UINT nIconIn, UINT nIconOut) {
    QImage in = LoadResourceIconImage(nIconIn);
    // SKINBTN_GREY_ICON is a request and not a resource number, so it must be caught before the
    // second icon is loaded. A 0 means no second icon, and the first then serves both states.
    if (nIconOut == UINT(SKINBTN_GREY_ICON)) return SetIconHandles(in, SKINBTN_GREY_ICON);
    return SetIconHandles(in, nIconOut == 0 ? QImage() : LoadResourceIconImage(nIconOut));
}

DWORD CSkinButton::SetIconHandles(const QImage& iconIn, SkinButtonIconRequest) {
    return SetIconHandles(iconIn, iconIn.isNull() ? QImage() : MakeGreyIcon(iconIn));
}

bool CSkinButton::SizeIcon(const QImage& icon, ButtonIconSlot* slot) {
    // Twice the hot spot, which for an icon is its centre; a picture without one is no icon.
    slot->hIcon = icon;
    // Rounds down to an even size: a 33-pixel picture is drawn 32 wide, and one of a single pixel
    // gives 0 and is refused. The slot is filled even on refusal, which is why the caller releases
    // both slots then.
    slot->cx = DWORD(icon.width() / 2 * 2);
    slot->cy = DWORD(icon.height() / 2 * 2);
    return slot->cx > 0 && slot->cy > 0;
}

DWORD CSkinButton::SetIconHandles(const QImage& iconIn, const QImage& iconOut) {
    // The old icons go before the new ones are checked, so an invalid picture leaves the button
    // without icons. A null first icon simply clears both slots and succeeds, whatever the second
    // one is.
    ReleaseImages();
    if (!iconIn.isNull()) {
        if (!SizeIcon(iconIn, &m_icons[0]) || (!iconOut.isNull() && !SizeIcon(iconOut, &m_icons[1]))) {
            ReleaseImages();
            return SKINBTN_INVALID_RESOURCE;
        }
    }
    update();
    return SKINBTN_OK;
}

void CSkinButton::ReleaseImages() {
    m_icons[0] = ButtonIconSlot{};
    m_icons[1] = ButtonIconSlot{};
}

QImage CSkinButton::MakeGreyIcon(const QImage& icon) {
    if (icon.width() < 2 || icon.height() < 2) return QImage();
    // Cropped to the same even size that SizeIcon computes, so the grey icon and its source take
    // up the same place.
    QImage grey = icon.copy(0, 0, icon.width() / 2 * 2, icon.height() / 2 * 2).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            QRgb c = line[x];
            if ((c & 0xFFFFFFu) == 0) continue;  // pure black stays
            // Weighted brightness: pure red gives 255 * 0.299 = 76.
            auto v = int(float(qRed(c)) * 0.299f + float(qGreen(c)) * 0.587f + float(qBlue(c)) * 0.114f) & 0xFF;
            line[x] = qRgba(v, v, v, qAlpha(c));  // the mask is the source icon's
        }
    }
    return grey;
}

// ---- Setters ------------------------------------------------------------------------------------
DWORD CSkinButton::SetFlat(BOOL bFlat, BOOL bRepaint) {
    m_bFlat = bFlat;
    if (bRepaint) update();
    return SKINBTN_OK;
}

DWORD CSkinButton::SetAlign(BYTE nAlign, BOOL bRepaint) {
    // A refused value leaves the earlier alignment in force.
    if (nAlign > SKINBTN_ALIGN_RIGHT) return SKINBTN_INVALID_ALIGN;
    m_nImageAlign = nAlign;
    if (bRepaint) update();
    return SKINBTN_OK;
}

DWORD CSkinButton::SetCheck(int nCheck, BOOL bRepaint) {
    // Outside check mode the call is ignored, yet it still reports success.
    if (!m_bCheckMode) return SKINBTN_OK;
    m_nChecked = nCheck != 0 ? 1 : 0;
    if (bRepaint) update();
    return SKINBTN_OK;
}

DWORD CSkinButton::SetBtnCursor(int nCursorId, BOOL bRepaint) {
    // The old cursor is dropped before the new one loads, so a failed load leaves the button with
    // no cursor of its own.
    m_hButtonCursor.reset();
    unsetCursor();
    if (nCursorId == 0) return SKINBTN_OK;
    m_hButtonCursor = LoadResourceCursor(UINT(nCursorId));
    if (m_hButtonCursor && ShowsButtonCursor()) setCursor(*m_hButtonCursor);
    if (bRepaint) update();
    return m_hButtonCursor ? SKINBTN_OK : SKINBTN_INVALID_RESOURCE;
}

DWORD CSkinButton::SetColor(BYTE index, COLORREF color, BOOL repaint) {
    if (index >= SKINBTN_MAX_COLORS) return SKINBTN_INVALID_INDEX;
    m_colors[index] = color;
    if (repaint) update();
    return SKINBTN_OK;
}

DWORD CSkinButton::SetDrawBorder(BOOL bBorder, BOOL bRepaint) {
    m_bBorder = bBorder;
    if (bRepaint) update();
    return SKINBTN_OK;
}

void CSkinButton::SetTooltipText(const char* lpszText, BOOL bActivate) {
    // A null pointer leaves the present text and its active flag alone.
    if (lpszText) SetTooltipText(QString::fromUtf8(lpszText), bActivate);
}

void CSkinButton::SetTooltipText(const QString& text, BOOL bActivate) {
    // The sensitive area is taken from the client rectangle on the first call; further calls here
    // change only text and activation.
    if (!m_hasTool) {
        m_hasTool = true;
        m_toolTipRect = GetClientRect();
    }
    m_toolTipText = text;
    m_toolTipActive = bActivate;
}

DWORD CSkinButton::SetSkinBackground(BYTE value) {
    m_bySkinBackground = value;
    return 1;
}

void CSkinButton::SetButtonStyle(UINT style, BOOL redraw) {
    // The low five bits hold the button type. The two push-button types switch the default state,
    // other types leave it as it is, and the base class then receives BS_OWNERDRAW in place of the
    // type so that painting stays here.
    UINT type = style & 0x1F;
    if (type == BS_DEFPUSHBUTTON) m_bDefaultButton = TRUE;
    else if (type == BS_PUSHBUTTON) m_bDefaultButton = FALSE;
    setDefault(m_bDefaultButton);
    CButton::SetButtonStyle((style & ~0x1Fu) | BS_OWNERDRAW, redraw);
}

LRESULT CSkinButton::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE: return DLGC_BUTTON | (m_bDefaultButton ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_SETSTYLE: SetButtonStyle(UINT(wParam), BOOL(lParam != 0)); return 0;
    // The indeterminate state counts as checked, since m_nChecked knows only 0 and 1.
    case BM_SETCHECK: SetCheck(wParam == BST_CHECKED || wParam == BST_INDETERMINATE ? 1 : 0, TRUE); return 0;
    case BM_GETCHECK: return GetCheck();
    default: return 0;
    }
}

void CSkinButton::PreSubclassWindow() {
    // The style must be read before ModifyStyle below replaces the type bits with BS_OWNERDRAW;
    // afterwards the original type can no longer be told from it. BS_AUTOCHECKBOX, 3, has the bit
    // tested for check mode, while BS_DEFPUSHBUTTON, 1, does not.
    DWORD style = GetStyle();
    m_nButtonType = int(style & 0x1F);
    if (style & 0x2) m_bCheckMode = TRUE;  // the test is on that one bit of the style
    if (m_nButtonType == BS_DEFPUSHBUTTON) {
        m_bDefaultButton = TRUE;
        m_nButtonType = BS_PUSHBUTTON;
    }
    setDefault(m_bDefaultButton);
    ModifyStyle(0x1F, BS_OWNERDRAW);
}

// ---- Mouse, focus, tool tip -----------------------------------------------------------------------
void CSkinButton::OnMouseMove(UINT flags, CPoint point) {
    if (!TracksHover()) return;
    // A drag that comes in with the left button already down does not light the button; one that
    // began while it was lit carries on to the test below.
    if ((flags & MK_LBUTTON) && !m_bHover) return;
    if (!m_bFlat) return;
    // While the button holds the mouse, moves outside it still arrive here.
    if (!GetClientRect().PtInRect(point) || !HasHoverOwner()) {
        ClearHover();
        return;
    }
    // Repaints only when the state changes, not on each mouse move.
    if (!m_bHover) {
        m_bHover = TRUE;
        update();
    }
}

// The common way out of the hover state for leaving, losing focus, being disabled and
// deactivation. It does nothing when the button is not lit, so repeated calls cost no repaint.
void CSkinButton::ClearHover() {
    if (m_bFlat && m_bHover) {
        m_bHover = FALSE;
        update();
    }
}

void CSkinButton::OnMouseLeave() { ClearHover(); }
void CSkinButton::OnKillFocus() { ClearHover(); }

void CSkinButton::OnEnable(BOOL enable) {
    CButton::OnEnable(enable);
    if (!enable) ClearHover();
}

void CSkinButton::OnActivate(BOOL active) {
    if (!active) ClearHover();
}

BOOL CSkinButton::OnClicked() {
    setFocus(Qt::MouseFocusReason);
    if (m_bCheckMode) {
        // Toggles the field directly, and the repaint then shows the checked state as pressed
        // through RecordItemState.
        m_nChecked = m_nChecked == 0 ? 1 : 0;
        update();
    }
    return FALSE;
}

bool CSkinButton::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return CButton::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    if (m_hasTool && m_toolTipActive && !m_toolTipText.isEmpty() && m_toolTipRect.PtInRect(CPoint(help->pos())))
        QToolTip::showText(help->globalPos(), m_toolTipText, this, m_toolTipRect.ToQRect());
    else QToolTip::hideText();
    // The event counts as handled even when no tip is shown; otherwise Qt would pass it on to the
    // parent widget.
    return true;
}

// ---- Painting -----------------------------------------------------------------------------------
void CSkinButton::RecordItemState(const DRAWITEMSTRUCT& item) {
    bool selected = item.itemState & ODS_SELECTED;
    // A checked button looks pressed without being held. HeldPressed is asked only outside check
    // mode.
    m_bPressed = m_bCheckMode ? (selected || m_nChecked != 0) : (selected || HeldPressed());
    m_bFocused = (item.itemState & ODS_FOCUS) != 0;
    m_bDisabled = (item.itemState & ODS_DISABLED) != 0;
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT item) {
    CDC* dc = item->hDC;
    RecordItemState(*item);
    CRect working(item->rcItem);
    dc->SetBkMode(TRANSPARENT);
    if (!m_bFlat && (m_bFocused || m_bDefaultButton)) {
        CBrush black(RGB(0, 0, 0));
        dc->FrameRect(working, &black);
        // The black frame takes the outermost pixel, so background, border and focus rectangle get
        // the smaller area. Icon and caption are placed from the full item rectangle and do not
        // shift when the frame appears.
        working.DeflateRect(1, 1);
    }
    // Cleared before the background is painted, so that bands from an earlier paint cannot colour
    // this caption. If none are recorded, the caption is drawn once in its plain colour.
    m_captionGround = {};
    DrawBackground(dc, &working);
    DrawBorder(dc, working);

    QString caption = GetWindowText();
    CRect captionRect = CaptionRectFor(CRect(item->rcItem));
    // May shrink captionRect to make room for the icon, hence its place ahead of the centring
    // below.
    DrawImages(dc, !caption.isEmpty(), CRect(item->rcItem), &captionRect);
    if (!caption.isEmpty()) {
        // The same one-pixel shift under the same condition as in ComputeImageRect, so that icon
        // and caption move together. In check mode neither moves.
        if (m_bPressed && !m_bCheckMode) captionRect.OffsetRect(1, 1);
        DrawCaption(dc, caption, CenterCaption(dc, caption, captionRect));
    }
    if (m_bFocused && (!m_bFlat || m_bFlatFocus)) {
        CRect focus = working;
        focus.DeflateRect(3, 3);
        dc->DrawFocusRect(focus);
    }
}

void CSkinButton::DrawBackground(CDC* dc, CRect*) { DrawFace(dc); }

void CSkinButton::DrawImages(CDC* dc, bool hasCaption, const CRect& item, CRect* caption) {
    // The first slot decides: without it no icon is drawn.
    if (m_icons[0].hIcon.isNull()) return;
    const ButtonIconSlot& icon = IconForState(m_bPressed);
    CPoint at = PlaceImage(hasCaption, item, caption, icon.cx, icon.cy);
    if (m_bDisabled && EmbossesDisabledIcon()) DrawEmbossedImage(dc, at, icon.hIcon);
    else dc->DrawImage(CRect(at.x, at.y, at.x + int(icon.cx), at.y + int(icon.cy)), icon.hIcon);
}

CPoint CSkinButton::PlaceImage(bool hasCaption, const CRect& item, CRect* caption, DWORD cx, DWORD cy) const {
    CRect image;
    ComputeImageRect(hasCaption, item, caption, m_bPressed, cx, cy, &image);
    return CPoint(image.left, image.top);
}

void CSkinButton::CaptionColours(bool hot, COLORREF* text, COLORREF* back) const {
    *text = m_colors[hot ? SKINBTN_COLOR_HOVER_TEXT : SKINBTN_COLOR_IDLE_TEXT];
    *back = m_colors[hot ? SKINBTN_COLOR_HOVER_BK : SKINBTN_COLOR_IDLE_BK];
}

void CSkinButton::DrawCaption(CDC* dc, const QString& caption, CRect textRect) {
    if (m_bDisabled) {
        // The highlight copy goes down first, one pixel right and down, and the shadow copy covers
        // it in place. Reversed, the light copy would lie over the dark text. DrawEmbossedImage
        // gives icons the same look.
        textRect.OffsetRect(1, 1);
        dc->SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc->DrawText(caption, textRect, DT_WORDBREAK | DT_CENTER);
        textRect.OffsetRect(-1, -1);
        dc->SetTextColor(GetSysColor(COLOR_BTNSHADOW));
        dc->DrawText(caption, textRect, DT_WORDBREAK | DT_CENTER);
        return;
    }
    COLORREF text = 0, back = 0;
    CaptionColours(m_bHover || m_bPressed, &text, &back);
    dc->SetBkColor(back);
    DrawCaptionText(dc, caption, textRect, text);
}

void CSkinButton::DrawCaptionText(CDC* dc, const QString& caption, const CRect& textRect, COLORREF colour) {
    const std::vector<CaptionGround::Band>& bands = m_captionGround.bands;
    if (bands.empty()) {
        dc->SetTextColor(colour);
        dc->DrawText(caption, textRect, DT_WORDBREAK | DT_CENTER);
        return;
    }
    // A caption over two bands is drawn once per band, clipped to it, each time in its own colour.
    const CRect client = GetClientRect();
    for (size_t i = 0; i < bands.size(); ++i) {
        // The first band is stretched to the client's top and the last to its bottom, so caption
        // rows lying in the margin outside the bands are still drawn.
        const int top = i == 0 ? client.top : bands[i].top;
        const int bottom = i + 1 < bands.size() ? bands[i + 1].top : client.bottom;
        if (top >= bottom) continue;
        // The clip must be restored after each band: IntersectClipRect only narrows it, so a
        // second band would otherwise meet the first one's clip and show nothing. The text
        // rectangle stays the same each time, which makes the pieces join up.
        const int saved = dc->SaveDC();
        dc->IntersectClipRect(CRect(client.left, top, client.right, bottom));
        dc->SetTextColor(ReadableCaptionColour(colour, bands[i].from, bands[i].to));
        dc->DrawText(caption, textRect, DT_WORDBREAK | DT_CENTER);
        dc->RestoreDC(saved);
    }
}

CRect CSkinButton::CenterCaption(CDC* dc, const QString& caption, CRect captionRect) {
    CRect copy = captionRect;
    // DT_CALCRECT only measures, setting captionRect to the text's size. A text of 60 x 16 in an
    // area of 100 x 40 then moves by 20 and 12. One larger than the area gets a negative offset
    // and overhangs both sides equally.
    dc->DrawText(caption, &captionRect, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
    captionRect.OffsetRect((copy.Width() - captionRect.Width()) / 2, (copy.Height() - captionRect.Height()) / 2);
    return captionRect;
}

DWORD CSkinButton::OnDrawBorder(CDC* pDC, CRect* pRect) {
    // Swapping the light and dark edges makes the same rectangle look sunken.
    if (m_bPressed) pDC->Draw3dRect(*pRect, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    else pDC->Draw3dRect(*pRect, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
    return 0;
}

// A flat button shows a border only while pressed or hovered, and only if m_bBorder is set. Other
// buttons ignore that flag and take a shadow frame when pressed or the raised edge when not. The
// rectangle is a copy, so a change made by OnDrawBorder does not reach the focus rectangle in
// DrawItem.
void CSkinButton::DrawBorder(CDC* dc, CRect workingRect) {
    if (m_bPressed) {
        if (m_bFlat) {
            if (m_bBorder) OnDrawBorder(dc, &workingRect);
        } else {
            CBrush shadow(GetSysColor(COLOR_BTNSHADOW));
            dc->FrameRect(workingRect, &shadow);
        }
    } else if (m_bFlat) {
        if (m_bHover && m_bBorder) OnDrawBorder(dc, &workingRect);
    } else {
        DrawRaisedEdge(dc, workingRect);
    }
}

void CSkinButton::DrawRaisedEdge(CDC* dc, const CRect& r) {
    // Four polylines; each ends one pixel short of its last point.
    struct Polyline {
        int color;
        POINT a, b, c;
    };
    // The order settles the corners: the dark lines come last and cover the light ones at bottom
    // left and top right.
    const Polyline lines[] = {
        {COLOR_BTNHIGHLIGHT, {r.left, r.bottom - 1}, {r.left, r.top}, {r.right, r.top}},
        {COLOR_3DLIGHT, {r.left + 1, r.bottom - 1}, {r.left + 1, r.top + 1}, {r.right, r.top + 1}},
        {COLOR_3DDKSHADOW, {r.left, r.bottom - 1}, {r.right - 1, r.bottom - 1}, {r.right - 1, r.top - 1}},
        {COLOR_BTNSHADOW, {r.left + 1, r.bottom - 2}, {r.right - 2, r.bottom - 2}, {r.right - 2, r.top}},
    };
    for (const Polyline& line : lines) {
        DrawSolidLine(dc, GetSysColor(line.color), line.a, line.b);
        // Starts on the corner point that the line before it left out, so the corner is painted
        // once.
        DrawSolidLine(dc, GetSysColor(line.color), line.b, line.c);
    }
}

// ---- Icon placement -------------------------------------------------------------------------------
const ButtonIconSlot& CSkinButton::IconForState(bool) const {
    // The second icon is the idle picture; without one the first is used in both states.
    if (ShowsHotImage() || m_icons[1].hIcon.isNull()) return m_icons[0];
    return m_icons[1];
}

void CSkinButton::ComputeImageRect(bool hasCaption, const CRect& item, CRect* caption, bool pressed, DWORD cx,
                                   DWORD cy, CRect* image) const {
    *image = item;
    // Sizes of the whole item, taken before the image moves. The cases below shift only its left
    // and top, so the rectangle does not shrink to the icon, and PlaceImage takes just that
    // corner.
    int w = image->Width(), h = image->Height();
    int iconW = int(cx), iconH = int(cy);
    const int placement = ImagePlacement();
    if (placement < SKINBTN_ALIGN_LEFT || placement > SKINBTN_ALIGN_RIGHT) {
        // An alignment the class does not place leaves the image where it started.
    } else if (!hasCaption) {
        // With no caption each valid alignment centres the icon. An icon larger than the item gets
        // a negative offset and overhangs evenly.
        image->left += (w - iconW) / 2;
        image->top += (h - iconH) / 2;
    } else if (placement == SKINBTN_ALIGN_TOP) {
        image->left += (w - iconW) / 2;
        image->top = TopAlignedImageTop();  // a fixed place in the client area, not an offset
        caption->top += iconH;
    } else if (placement == SKINBTN_ALIGN_RIGHT) {
        // The width must be read before left changes in the next line. For a caption from 0 to 100
        // and a 16-pixel icon, right becomes 81 and the icon starts at 100 - 16 - 3 = 81, so the
        // two meet without overlapping.
        caption->right = caption->Width() - iconW - 3;
        caption->left = 3;
        image->left = GetClientRect().right - iconW - 3;
        image->top += (h - iconH) / 2;
    } else {
        // The icon keeps 3 pixels from the left edge, and the caption starts where it ends: at 19
        // for a 16-pixel icon in an item starting at 0.
        image->left += 3;
        caption->left += iconW + 3;
        image->top += (h - iconH) / 2;
    }
    if (pressed && !m_bCheckMode) image->OffsetRect(1, 1);
}

CSkinButton::IconLayout CSkinButton::LayoutIcon(bool hasCaption, bool pressed) const {
    IconLayout layout;
    layout.caption = GetClientRect();
    const ButtonIconSlot& icon = m_icons[0];
    // Runs the painting code's own placement on the first icon without drawing, so the reported
    // layout follows the same rules. The caption starts from the client rectangle here.
    ComputeImageRect(hasCaption, GetClientRect(), &layout.caption, pressed, icon.cx, icon.cy, &layout.image);
    return layout;
}

// ---- Saved parent background ------------------------------------------------------------------------
bool CSkinButton::PaintBk(CDC* dc) {
    // Rendered on first use and then reused. A false result means there is still no picture, as
    // for a button without a parent or with an empty size, and nothing was drawn.
    if (m_background.isNull()) SaveParentBackground();
    if (m_background.isNull()) return false;
    dc->DrawImage(0, 0, m_background);
    return true;
}

void CSkinButton::SaveParentBackground() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    // The parent's own painting under the button, without its children (this button among them).
    QImage image(size(), QImage::Format_RGB32);
    // A new QImage starts with undefined pixels, so the parent's background colour is laid down
    // first in case its own painting leaves gaps.
    image.fill(parent->palette().color(parent->backgroundRole()));
    // The region is in the parent's coordinates, and its top-left corner lands at the image's
    // origin, so the picture can later be drawn at 0, 0 of the button.
    parent->render(&image, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    m_background = image;
}

void CSkinButton::changeEvent(QEvent* event) {
    // The system-colour change of the desktop: the saved background is stale.
    if (event->type() == QEvent::PaletteChange) DropSavedBackground();
    CButton::changeEvent(event);
}
