// BCMenu's XP look: a face-coloured strip behind the images, a window-coloured background, a light
// selection framed in the highlight colour and raised images with a drop shadow.
#include <algorithm>
#include <memory>

#include "controls/ButtonST/BCMenuDraw.h"

using namespace bcmenu;

// Paints in layers: background and strip, then an image or check mark, then the text. A separator
// is finished early and returns. An item without a record gets category None and empty text, so no
// image is drawn for it.
void BCMenu::DrawXPItem(MENUDRAWITEMSTRUCT* draw) {
    const CRect rect(draw->rcItem);
    COLORREF f = GetSysColor(COLOR_BTNFACE);
    // The lightened face colour serves the strip, the image boxes and the embossing alike, so they
    // blend into each other. A channel of 240 becomes int(0.25 * 15 + 240) = 243.
    if (!IsXPLook()) f = LightenColour(f, 0.25);
    const COLORREF w = GetSysColor(COLOR_WINDOW);
    CBrush faceBrush(f), windowBrush(w);
    const int sp = s_shadeImages ? 7 : 4;
    // The strip is the icon plus its margin: a 16 pixel icon with shading gives 16 + 7 = 23, and
    // dx below becomes HalfUp(7) = 4.
    const int sw = m_iconX + sp;
    UINT state = draw->itemState;
    CDC* dc = draw->hDC;
    std::unique_ptr<BCMenuBufferDC> buffer;
    CFont font;
    if ((state & ODS_GRAYED) && !s_xpSelectDisabled) {
        // Clearing the bit in the local copy makes the category, the fill and the text colour
        // below treat a grayed item as unselected.
        state &= ~ODS_SELECTED;
        buffer = std::make_unique<BCMenuBufferDC>(draw->hDC, rect);
        dc = buffer.get();
        CreateMenuFont(font);
        // The buffer is a different device context from draw->hDC, so the menu font is selected
        // into it here.
        dc->SelectObject(&font);
    }
    auto* entry = reinterpret_cast<BCMenuEntry*>(draw->itemData);
    if (entry && (entry->m_flags & MF_SEPARATOR)) {
        dc->FillRect(rect, &windowBrush);
        const CRect strip(rect.left, rect.top, rect.left + sw, rect.bottom);
        dc->FillRect(strip, &faceBrush);
        dc->Draw3dRect(strip, f, f);
        DrawEtchedTop(dc, CRect(rect.left + sw + sp, rect.top + rect.Height() / 2, rect.right, rect.bottom));
        return;
    }
    const bool selected = state & ODS_SELECTED, checked = state & ODS_CHECKED, grayed = state & ODS_GRAYED;
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF sel = LightenColour(h, IsXPLook() ? 0.7 : 0.85);
    const Resolved image = Resolve(entry);
    bool shade = false;
    int shaded = 1, shadow = 2;
    // A record's own list holds the plain image at 0, the lightened one at 1 and the shadow at 2,
    // hence the defaults above and the test for more than two images.
    if (entry && entry->m_imageIndex == 0 && s_shadeImages && entry->m_images && entry->m_images->GetImageCount() > 2)
        shade = true;
    // In the shared list the variants directly follow their plain image, so a plain image at 6 has
    // them at 7 and 8.
    if (entry && entry->m_iconId < 0 && entry->m_globalImage >= 0 && s_shadeImages && HasShadeVariants(entry->m_globalImage)) {
        shade = true;
        shaded = entry->m_globalImage + 1;
        shadow = entry->m_globalImage + 2;
    }
    const Category category = entry ? Categorise(*this, image, state) : Category::None;
    const QString text = entry ? entry->m_text : QString();
    const CRect strip(rect.left, rect.top, rect.left + sw, rect.bottom);
    if (selected) {
        dc->FillSolidRect(rect, sel);
        dc->Draw3dRect(rect, h, h);
    } else {
        dc->FillRect(rect, &windowBrush);
        dc->FillRect(strip, &faceBrush);
        dc->Draw3dRect(rect, w, w);
        dc->Draw3dRect(strip, f, f);
    }
    const int dy = HalfUp(rect.Height() - m_iconY), dx = HalfUp(sw - m_iconX);
    const CRect box(rect.left + 1, rect.top + 1, rect.left + sw - 1, rect.bottom - 1);
    CPoint at(rect.left + dx, rect.top + dy);
    if (category != Category::None) {
        // With the marks missing, a CheckBitmap item falls through to the checked branch further
        // down, which draws the framed box without an image.
        const bool checkImages = category == Category::CheckBitmap && HasCheckImages(*this);
        if (checkImages) {
            dc->FillRect(box, &faceBrush);
            DrawImage(dc, m_checkImages, selected ? 1 : 0, at);
        } else if (category == Category::Selected) {
            dc->FillSolidRect(box, sel);
            if (checked) {
                dc->Draw3dRect(box, h, h);
                at.x -= 1, at.y -= 1;
            }
            if (image.list) {
                if (!shade || checked) {
                    DrawImage(dc, image.list, image.x, at);
                } else {
                    // The shadow goes first so that the image covers it. Offsets of +1 and -1 put
                    // them two pixels apart on each axis, which makes the image look raised.
                    DrawImage(dc, image.list, shadow, CPoint(at.x + 1, at.y + 1));
                    DrawImage(dc, image.list, image.x, CPoint(at.x - 1, at.y - 1));
                }
            }
        } else if (category == Category::Disabled) {
            // The last argument matches the colour already painted behind the image: the selection
            // colour or the strip's face colour.
            if (image.list) EmbossImage(dc, image.list, image.x, at, selected ? sel : f);
            if (selected) dc->Draw3dRect(rect, h, h);
        } else if (checked) {
            // A checked plain image, or a check-mark-bitmap item without its marks.
            dc->FillSolidRect(box, LightenColour(h, 0.85));
            dc->Draw3dRect(box, h, h);
            if (category == Category::Plain) DrawImage(dc, image.list, image.x, CPoint(at.x - 1, at.y - 1));
        } else {
            dc->FillRect(box, &faceBrush);
            dc->Draw3dRect(box, f, f);
            DrawImage(dc, image.list, shade ? shaded : image.x, at);
        }
    }
    // Checked items with an icon id got their frame in the branches above; this mark is for those
    // without one. In a row 22 high the 16 pixel box starts HalfUp(6) = 3 below the top.
    if (image.s < 0 && checked && category != Category::CheckBitmap) {
        const int dy16 = HalfUp(rect.Height() - 16), dx16 = HalfUp(sw - 16);
        DrawXPCheck(dc, CRect(rect.left + dx16, rect.top + dy16, rect.left + dx16 + 16, rect.top + dy16 + 16),
                    CheckedBitmap(*this, draw->itemID), &h);
    }
    COLORREF textColour = GetSysColor(COLOR_MENUTEXT);
    if (grayed) {
        textColour = GetSysColor(COLOR_GRAYTEXT);
        if (!IsXPLook() && !selected) textColour = LightenColour(textColour, 0.4);
    }
    DrawItemText(dc, rect, rect.left + sw + 8, text, textColour);
}

// A null highlight means the system highlight colour. The bitmap handle just selects the shape, a
// dot if present and a tick otherwise; its pixels are not drawn here.
BOOL BCMenu::DrawXPCheck(CDC* dc, CRect box, HBITMAP checkBitmap, const COLORREF* highlight) {
    const COLORREF h = highlight ? *highlight : GetSysColor(COLOR_HIGHLIGHT);
    dc->FillSolidRect(box, LightenColour(h, 0.85));
    dc->Draw3dRect(box, h, h);
    if (checkBitmap) DrawRadioDot(dc, box.left + 5, box.top + 4, GetSysColor(COLOR_MENUTEXT));
    else DrawTick(dc, box.left + 5, box.top + 4, GetSysColor(COLOR_MENUTEXT));
    return TRUE;
}
