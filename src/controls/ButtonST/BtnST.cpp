/*
 * Implements a skinned button that can show masked bitmaps, drop down a menu or open an address
 * when clicked. The setters store state that painting and clicking read later, and several leave
 * the repaint to the caller's choice. Bitmaps are turned into picture and mask pairs once, when
 * they are set, so that painting merely combines them. A click first runs the base class, then
 * prefers the menu over the address. A command picked from the menu is posted to the target window
 * given along with it.
 */
#include "controls/ButtonST/BtnST.h"

#include <QApplication>

#include <algorithm>
#include <cstring>

#include "controls/ButtonST/ButtonFaces.h"
#include "platform/qt/Resources.h"
#include "platform/qt/StringTable.h"
#include "platform/qt/UrlOpener.h"

#ifndef TPM_RIGHTBUTTON
#define TPM_RIGHTBUTTON 0x0002u
#endif

CBtnST::CBtnST(QWidget* parent) : CSkinButton(parent) { SetDefaultColors(FALSE); }

// ---- Bitmaps --------------------------------------------------------------------------------------
DWORD CBtnST::SetBitmaps(UINT activeId, COLORREF activeTransparent, UINT idleId, COLORREF idleTransparent) {
    const QImage active = LoadResourceBitmap(activeId);
    const QImage idle = idleId != 0 ? LoadResourceBitmap(idleId) : QImage();
    return SetBitmapHandles(active, activeTransparent, idle, idleTransparent);
}

// Fills one slot. The mask comes last because creating it also blackens the transparent pixels of
// the slot's picture. A null image gives a null mask, which is reported as failure.
bool CBtnST::MeasureBitmap(const QImage& image, COLORREF transparent, ButtonBitmapSlot* slot) {
    slot->hBitmap = image.convertToFormat(QImage::Format_RGB32);
    slot->dwWidth = DWORD(image.width());
    slot->dwHeight = DWORD(image.height());
    slot->crTransparent = transparent;
    slot->hMask = CreateBitmapMask(&slot->hBitmap, transparent);
    return !slot->hMask.isNull();
}

DWORD CBtnST::SetBitmapHandles(const QImage& active, COLORREF activeTransparent, const QImage& idle,
                               COLORREF idleTransparent) {
    // The old images go first, the base class's included, so a null active image simply clears the
    // button and still returns OK.
    ReleaseImages();
    if (!active.isNull()) {
        if (!MeasureBitmap(active, activeTransparent, &m_bitmaps[0]) ||
            (!idle.isNull() && !MeasureBitmap(idle, idleTransparent, &m_bitmaps[1]))) {
            // Drops the slot that did succeed, so a failure leaves no half-set pair behind.
            ReleaseImages();
            return BTNST_MASK_FAILED;
        }
    }
    update();
    return SKINBTN_OK;
}

// Returns white where the source has the transparent colour and black elsewhere, and changes the
// source in place. With RGB(255, 0, 255) as key, a magenta pixel becomes white in the mask and
// black in the picture.
QImage CBtnST::CreateBitmapMask(QImage* source, COLORREF transparent) {
    if (!source || source->isNull()) return QImage();
    if (source->format() != QImage::Format_RGB32) *source = source->convertToFormat(QImage::Format_RGB32);
    // The top byte is cut off here and in the comparison, so only the colour counts.
    const QRgb key = ToQRgb(transparent) & 0xFFFFFFu;
    QImage mask(source->size(), QImage::Format_RGB32);
    for (int y = 0; y < source->height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source->scanLine(y));
        auto* bits = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < source->width(); ++x) {
            const bool clear = (line[x] & 0xFFFFFFu) == key;
            bits[x] = clear ? 0xFFFFFFFFu : 0xFF000000u;
            if (clear) line[x] = 0xFF000000u;
        }
    }
    return mask;
}

void CBtnST::ReleaseImages() {
    CSkinButton::ReleaseImages();
    m_bitmaps[0] = ButtonBitmapSlot{};
    m_bitmaps[1] = ButtonBitmapSlot{};
}

// ---- Colours and looks ------------------------------------------------------------------------------
DWORD CBtnST::GetColor(BYTE index, COLORREF* color) const {
    if (index >= SKINBTN_MAX_COLORS) return SKINBTN_INVALID_INDEX;
    // The pointer may be null; the call then merely checks the index.
    if (color) *color = ColorAt(index);
    return SKINBTN_OK;
}

DWORD CBtnST::SetDefaultColors(BOOL repaint) {
    // Even slots are backgrounds and odd ones text colours.
    for (BYTE i = 0; i < SKINBTN_MAX_COLORS; ++i)
        SetColorAt(i, GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT));
    if (repaint) update();
    return SKINBTN_OK;
}

// Shifts all three channels by the same amount, cut down to what the tightest channel allows, so
// their differences survive. RGB(200, 100, 50) with +100 moves by 55 to (255, 155, 105); with -80
// it moves by 50 to (150, 50, 0).
DWORD CBtnST::OffsetColor(BYTE index, short offset, BOOL repaint) {
    if (index >= SKINBTN_MAX_COLORS) return SKINBTN_INVALID_INDEX;
    if (offset < -255 || offset > 255) return BTNST_BAD_OFFSET;
    const COLORREF old = ColorAt(index);
    const int channels[3] = {GetRValue(old), GetGValue(old), GetBValue(old)};
    // The offset that keeps every channel inside 0 to 255.
    int used = offset;
    for (int value : channels) {
        if (offset > 0) used = std::min(used, std::min(int(offset), 255 - value));
        else used = std::max(used, std::max(int(offset), -value));
    }
    SetColorAt(index, RGB((channels[0] + used) & 0xFF, (channels[1] + used) & 0xFF, (channels[2] + used) & 0xFF));
    if (repaint) update();
    return SKINBTN_OK;
}

DWORD CBtnST::SetAlwaysTrack(BOOL alwaysTrack) {
    m_bAlwaysTrack = alwaysTrack;
    return SKINBTN_OK;
}

DWORD CBtnST::SetFlatFocus(BOOL flatFocus, BOOL repaint) {
    m_bFlatFocus = flatFocus;
    if (repaint) update();
    return SKINBTN_OK;
}

void CBtnST::SetTransparent(BOOL repaint) {
    m_bTransparent = TRUE;
    DropSavedBackground();
    if (repaint) update();
}

DWORD CBtnST::SetSelected(BYTE selected) {
    m_bySelected = selected;
    return 1;
}

DWORD CBtnST::SetAlternateFace(BYTE alternate) {
    m_byAlternateFace = alternate;
    return 1;
}

DWORD CBtnST::SetTag(int tag) {
    m_nTag = tag;
    return 1;
}

bool CBtnST::HasHoverOwner() const { return m_bAlwaysTrack || QApplication::activeWindow() != nullptr; }

// ---- Tool tip, menu, address --------------------------------------------------------------------------
void CBtnST::SetTooltipTextId(UINT stringId, BOOL activate) {
    const QString text = LoadResourceString(stringId);
    // A missing or empty string keeps the current tip.
    if (!text.isEmpty()) SetTooltipText(text, activate);
}

void CBtnST::ActivateTooltip(BOOL activate) {
    // Sets the present text again with the new activation state, and does nothing if no tip was
    // set up.
    if (HasTooltipTool()) SetTooltipText(GetTooltipText(), activate);
}

// Removes the old menu before anything else, so menuId 0 means no menu. If the menu or its toolbar
// fails to load, the button is left without a menu and returns before the repaint.
DWORD CBtnST::SetMenu(UINT menuId, QWidget* target, int drawMode, UINT toolbarId, CSize toolbarIconSize,
                      COLORREF toolbarBackground, BOOL repaint) {
    if (HasMenu()) {
        m_menu.DestroyMenu();
        m_menuTarget = nullptr;
        m_bMenuDisplayed = FALSE;
    }
    if (menuId != 0) {
        BCMenu::SetDrawMode(drawMode);
        if (!m_menu.LoadMenu(menuId)) return SKINBTN_INVALID_RESOURCE;
        if (toolbarId != 0) {
            // Background and icon size have to be set before LoadToolbar, which builds the images
            // as it loads.
            m_menu.SetBitmapBackground(toolbarBackground);
            m_menu.SetIconSize(toolbarIconSize.cx, toolbarIconSize.cy);
            if (!m_menu.LoadToolbar(toolbarId)) {
                m_menu.DestroyMenu();
                return SKINBTN_INVALID_RESOURCE;
            }
        }
        m_menuTarget = target;
    }
    if (repaint) update();
    return SKINBTN_OK;
}

DWORD CBtnST::SetURL(const char* url) {
    std::memset(m_szURL, 0, sizeof m_szURL);
    if (!url) return SKINBTN_OK;
    // Looks at no more than BTNST_URL_SIZE bytes; reaching that count means there is no room for
    // the closing zero.
    size_t length = strnlen(url, BTNST_URL_SIZE);
    if (length >= size_t(BTNST_URL_SIZE)) {
        // Too long for the buffer: keep what fits before the zero, without half a character.
        length = BTNST_URL_SIZE - 1;
        while (length > 0 && (static_cast<unsigned char>(url[length]) & 0xC0u) == 0x80u) --length;
    }
    // The zero at the end comes from the memset above. If a three-byte character starts at
    // BTNST_URL_SIZE - 2, the loop steps back from its second byte to its first, and the whole
    // character is left out.
    std::memcpy(m_szURL, url, length);
    return SKINBTN_OK;
}

BOOL CBtnST::OnClicked() {
    CSkinButton::OnClicked();
    // In check mode a click just toggles, so neither menu nor address opens.
    if (m_bCheckMode) return FALSE;
    if (HasMenu()) ShowMenu();
    else if (m_szURL[0] != '\0') OpenUrl(QString::fromUtf8(m_szURL));
    return FALSE;
}

void CBtnST::ShowMenu() {
    const QPoint bottomLeft = mapToGlobal(QPoint(0, height()));
    // The flag is up while TrackPopupMenu runs, and the button is repainted on both changes.
    m_bMenuDisplayed = TRUE;
    update();
    UINT command = 0;
    // The loaded template is a bar; its first popup is what drops down. TPM_RETURNCMD hands the
    // choice back as the result, with 0 when nothing was picked.
    if (CMenu* popup = m_menu.GetSubMenu(0))
        command = popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD,
                                        bottomLeft.x(), bottomLeft.y(), this);
    m_bMenuDisplayed = FALSE;
    update();
    // Posted and not sent, so the target handles the command after this function has returned. The
    // high word stays 0, as for any menu command.
    if (command != 0 && m_menuTarget) PostMessage(m_menuTarget, WM_COMMAND, WPARAM(command & 0xFFFF), 0);
}

// ---- Painting -----------------------------------------------------------------------------------------
void CBtnST::DrawBackground(CDC* dc, CRect* face) {
    if (m_bTransparent) PaintBk(dc);
    else OnDrawBackground(dc, face);
}

CRect CBtnST::CaptionRectFor(const CRect& item) const {
    CRect caption = item;
    caption.top += 20;
    return caption;
}

DWORD CBtnST::OnDrawBackground(CDC* dc, CRect* face) {
    const CRect c = GetClientRect();
    // Hover takes precedence over the skin background. Both of these fill the whole client area,
    // while the flat fill covers just the face rectangle.
    if (m_bHover) {
        DrawBandedFace(dc, c, {RGB(205, 232, 246), RGB(250, 250, 250)}, {RGB(240, 240, 240), RGB(166, 214, 239)},
                       BandFrame::DoubleRounded);
    } else if (m_bySkinBackground) {
        DrawGradientFace(dc, c, {RGB(229, 229, 229), RGB(250, 250, 250)});
    } else {
        CBrush brush(RGB(240, 240, 240));
        dc->FillRect(*face, &brush);
    }
    return 0;
}

void CBtnST::DrawImages(CDC* dc, bool hasCaption, const CRect& item, CRect* caption) {
    // The base class draws first, so the bitmap lies on top of its images.
    CSkinButton::DrawImages(dc, hasCaption, item, caption);
    if (!m_bitmaps[0].hBitmap.isNull()) DrawTheBitmap(dc, hasCaption, item, caption);
}

void CBtnST::DrawTheBitmap(CDC* dc, bool hasCaption, const CRect& item, CRect* caption) {
    dc->SetBkColor(RGB(255, 255, 255));
    // The idle bitmap is used when the button is not hot and an idle one was set; otherwise the
    // active bitmap is.
    const ButtonBitmapSlot& bitmap =
        ShowsHotImage() || m_bitmaps[1].hBitmap.isNull() ? m_bitmaps[0] : m_bitmaps[1];
    const CPoint at = PlaceImage(hasCaption, item, caption, bitmap.dwWidth, bitmap.dwHeight);
    // The picture over the target where its mask is black: the target AND the mask, OR the
    // blackened picture. Disabled: the same over white, embossed.
    QImage shown(bitmap.hBitmap.size(), QImage::Format_ARGB32);
    const bool embossed = m_bDisabled && m_bShowDisabledBitmap;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const bool clear = (bitmap.hMask.pixel(x, y) & 0xFFFFFFu) != 0;
            // Clear pixels get alpha 0 so that the background shows through, or opaque white for
            // embossing. The others are forced opaque, because the top byte of an RGB32 picture is
            // no reliable alpha.
            shown.setPixel(x, y, clear ? (embossed ? 0xFFFFFFFFu : 0u) : (bitmap.hBitmap.pixel(x, y) | 0xFF000000u));
        }
    if (embossed) DrawEmbossedImage(dc, at, shown);
    else dc->DrawImage(at.x, at.y, shown);
}
