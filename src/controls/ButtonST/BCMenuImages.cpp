// BCMenu's images: the shared list of command images, bitmap loading and masking, the lightened
// and shadow variants of the XP look, colour arithmetic, swatches, check marks and toolbar images.
#include <QPainter>

#include "controls/ButtonST/BCMenu.h"
#include "platform/qt/Resources.h"

namespace {
// Replaces every pixel that is not the face colour.
template <class F>
void MapNonFacePixels(CBitmap& bitmap, F map) {
    QImage& image = bitmap.Image();
    if (image.isNull()) return;
    // The loop reads each row as 32-bit QRgb values, so the pixels must be four bytes wide before
    // scanLine is cast.
    image = image.convertToFormat(QImage::Format_RGB32);
    const QRgb face = ToQRgb(GetSysColor(COLOR_BTNFACE));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The top byte of an RGB32 pixel carries no colour, so it is forced to 0xFF before the
        // comparison. Face pixels stay exact because callers later mask the result with that
        // colour.
        for (int x = 0; x < image.width(); ++x)
            if ((row[x] | 0xFF000000u) != face) row[x] = ToQRgb(map(FromQRgb(row[x])));
    }
}
}  // namespace

// Moves each channel towards 255 by the given share of the remaining distance and truncates: 100
// with factor 0.3 gives int(46.5 + 100) = 146. A factor outside (0, 1], NaN included, returns the
// colour unchanged.
COLORREF BCMenu::LightenColour(COLORREF colour, double factor) {
    if (!(factor > 0.0 && factor <= 1.0)) return colour;
    auto up = [factor](int c) { return int(factor * (255 - c) + c); };
    return RGB(up(GetRValue(colour)), up(GetGValue(colour)), up(GetBValue(colour)));
}

// The counterpart towards 0: 200 with factor 0.25 gives 150. The same factor range applies.
COLORREF BCMenu::DarkenColour(COLORREF colour, double factor) {
    if (!(factor > 0.0 && factor <= 1.0)) return colour;
    auto down = [factor](int c) { return int(c - factor * c); };
    return RGB(down(GetRValue(colour)), down(GetGValue(colour)), down(GetBValue(colour)));
}

int BCMenu::GlobalImageIndex(int commandId) const {
    // The search runs from the front because variants repeat their command's id; the first hit is
    // therefore the plain image.
    for (size_t i = 0; i < s_imageIds.size(); ++i)
        if (s_imageIds[i] == commandId) return int(i);
    return -1;
}

BOOL BCMenu::HasShadeVariants(int index) const {
    // Variants are recognised by three equal ids in a row. With ids 5, 5, 5, 7 index 0 qualifies,
    // index 1 does not, and index 2 fails the bound before anything past the end is read.
    return index >= 0 && size_t(index) + 2 < s_imageIds.size() && s_imageIds[size_t(index)] == s_imageIds[size_t(index) + 1] &&
           s_imageIds[size_t(index)] == s_imageIds[size_t(index) + 2];
}

// Both bitmaps start as the image painted over the face colour, which the two mapping steps leave
// alone, so the callers can mask that colour out again.
void BCMenu::MakeVariants(CImageList* list, int index, CBitmap& shaded, CBitmap& shadow) {
    GetBitmapFromImageList(nullptr, list, index, shaded);
    GetBitmapFromImageList(nullptr, list, index, shadow);
    MakeShadedBitmap(shaded);
    MakeShadowBitmap(shadow);
}

// Adds the command's image or replaces the one it has, and returns the index of the plain image,
// or -1 on failure. s_imageIds runs parallel to s_imageList, one id per image, so each successful
// Add must be matched by one push_back.
int BCMenu::AddToGlobalImageList(CImageList* list, int index, int commandId) {
    if (!list) return -1;
    if (!s_imageList.IsCreated()) s_imageList.Create(m_iconX, m_iconY, 0xFF, 1, 1);
    const QImage icon = list->ExtractIcon(index);
    if (icon.isNull()) return -1;
    const bool variants = IsXPDrawing() && s_shadeImages;
    CBitmap shaded, shadow;
    if (variants) MakeVariants(list, index, shaded, shadow);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int found = GlobalImageIndex(commandId);
    if (found < 0) {
        const int added = int(s_imageIds.size());
        if (s_imageList.Add(icon) < 0) return -1;
        s_imageIds.push_back(commandId);
        if (variants) {
            for (CBitmap* variant : {&shaded, &shadow}) {
                CImageList one;
                one.Create(m_iconX, m_iconY, 0xFF, 1, 1);
                // Each variant is an icon of the menu's size, masked with the face colour.
                if (one.Add(variant, face) < 0 || s_imageList.Add(one.ExtractIcon(0)) < 0) continue;
                // A variant that failed was skipped without an id, which keeps the indices
                // aligned. The run is then shorter than three and HasShadeVariants rejects it.
                s_imageIds.push_back(commandId);
            }
        }
        return added;
    }
    s_imageList.Replace(found, icon);
    // Variants are refreshed only where their slots exist. Inserting new ones here would shift the
    // images behind them, whose indices records keep in m_globalImage.
    if (variants && HasShadeVariants(found)) {
        int at = found + 1;
        for (CBitmap* variant : {&shaded, &shadow}) {
            CImageList one;
            one.Create(m_iconX, m_iconY, 0xFF, 1, 1);
            if (one.Add(variant, face) >= 0) s_imageList.Replace(at, one.ExtractIcon(0));
            // Advances even when a variant could not be built, so the shadow still lands two
            // places after the plain image.
            ++at;
        }
    }
    return found;
}

QImage BCMenu::LoadSysColorBitmap(UINT bitmapId) {
    const QImage raw = LoadResourceBitmap(bitmapId);
    // Only 16-colour bitmaps get their colours mapped to the system's. The null image returned for
    // others tells AddBitmapToImageList to load the bitmap as it is.
    if (raw.isNull() || BitmapColourCount(raw) != 16) return QImage();
    return AfxLoadSysColorBitmap(bitmapId);
}

int BCMenu::BitmapColourCount(const QImage& bitmap) {
    // A colour table decides before the depth does: an 8-bit image with a 16-entry table counts as
    // 16 colours. Depths without a palette, such as 24 or 32, give 0.
    if (bitmap.colorCount() > 0) return bitmap.colorCount();
    switch (bitmap.depth()) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// The result reports the bitmap itself; a failed variant does not change it. Variants are made
// from image 0 of the list, so a single image added to an empty list ends up with them at 1 and 2,
// where DrawXPItem looks.
BOOL BCMenu::AddBitmapToImageList(CImageList* list, UINT bitmapId) {
    if (!list) return FALSE;
    CBitmap bitmap;
    const QImage mapped = LoadSysColorBitmap(bitmapId);
    const bool loaded = mapped.isNull() ? bool(bitmap.LoadBitmap(bitmapId)) : bool(bitmap.Attach(mapped));
    if (!loaded || list->Add(&bitmap, MaskColour()) < 0) return FALSE;
    if (IsXPDrawing() && s_shadeImages) {
        CBitmap shaded, shadow;
        MakeVariants(list, 0, shaded, shadow);
        list->Add(&shaded, GetSysColor(COLOR_BTNFACE));
        list->Add(&shadow, GetSysColor(COLOR_BTNFACE));
    }
    return TRUE;
}

BOOL BCMenu::CopyImage(CImageList* source, int index, CImageList* target) {
    // These cases leave the target untouched. Past this point the target is recreated in the
    // source's icon size and the result is TRUE.
    if (!source || !target || index < 0) return FALSE;
    const QImage icon = source->ExtractIcon(index);
    const CSize size = source->GetIconSize();
    target->Create(size.cx, size.cy, 0xFF, 1, 1);
    target->Add(icon);
    if (IsXPDrawing() && s_shadeImages) {
        CBitmap shaded, shadow;
        MakeVariants(target, 0, shaded, shadow);
        target->Add(&shaded, GetSysColor(COLOR_BTNFACE));
        target->Add(&shadow, GetSysColor(COLOR_BTNFACE));
    }
    return TRUE;
}

BOOL BCMenu::GetBitmapFromImageList(CDC*, CImageList* list, int index, CBitmap& bitmap) {
    // Starts from a face-coloured canvas of at least 1 by 1, so a missing list or icon yields a
    // plain face bitmap. An icon of another size is scaled to the menu's.
    QImage image(std::max(1, m_iconX), std::max(1, m_iconY), QImage::Format_RGB32);
    image.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
    const QImage icon = list ? list->ExtractIcon(index) : QImage();
    if (!icon.isNull()) {
        QPainter painter(&image);
        painter.drawImage(QRect(0, 0, m_iconX, m_iconY), icon);
    }
    bitmap.Attach(image);
    return TRUE;
}

void BCMenu::MakeShadedBitmap(CBitmap& bitmap) {
    MapNonFacePixels(bitmap, [](COLORREF pixel) { return LightenColour(pixel, 0.3); });
}

// Flattens the image to a silhouette: every pixel that differs from the face gets the one shadow
// colour.
void BCMenu::MakeShadowBitmap(CBitmap& bitmap) {
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    if (!IsXPLook()) shadow = LightenColour(shadow, 0.49);
    MapNonFacePixels(bitmap, [shadow](COLORREF) { return shadow; });
}

void BCMenu::MakeSwatchBitmap(CDC*, CBitmap& bitmap, CSize swatch, CSize bitmapSize, COLORREF fill, COLORREF border,
                              int hatch) {
    const COLORREF background = GetSysColor(IsXPLook() ? COLOR_BTNFACE : COLOR_MENU);
    QImage image(std::max<int>(1, bitmapSize.cx), std::max<int>(1, bitmapSize.cy), QImage::Format_RGB32);
    image.fill(Qt::black);
    QRect box(0, 0, swatch.cx, swatch.cy);
    // A swatch smaller than the bitmap is centred on the background: 10 in 16 starts at (16 - 10)
    // / 2 = 3. With equal sizes the box covers the whole image and paints over the black.
    if (swatch.cx != bitmapSize.cx || swatch.cy != bitmapSize.cy) {
        image.fill(ToQColor(background));
        box.translate((bitmapSize.cx - swatch.cx) / 2, (bitmapSize.cy - swatch.cy) / 2);
    }
    static const Qt::BrushStyle kHatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                              Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    QPainter painter(&image);
    // A hatch brush leaves gaps between its lines, so the background has to be laid first. Values
    // outside 0 to 5 fall back to a solid fill.
    if (hatch != -1) painter.fillRect(box, ToQColor(background));
    painter.fillRect(box, QBrush(ToQColor(fill), hatch >= 0 && hatch < 6 ? kHatches[hatch] : Qt::SolidPattern));
    painter.setPen(ToQColor(border));
    painter.setBrush(Qt::NoBrush);
    // With a one pixel pen drawRect reaches one pixel beyond the rectangle's width and height, so
    // the box is shrunk to keep the border inside.
    if (box.width() > 0 && box.height() > 0) painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.end();
    bitmap.Attach(image);
}

void BCMenu::SetCheckBitmaps(int checkedId, int selectedId) {
    // Both ids must be positive; otherwise the present marks stay. In the list the checked mark is
    // index 0 and the selected one index 1.
    if (checkedId <= 0 || selectedId <= 0) return;
    m_checkSelectedBitmapId = selectedId;
    m_checkBitmapId = checkedId;
    if (!m_checkImages) m_checkImages = new CImageList;
    m_checkImages->Create(m_iconX, m_iconY, 1, 2, 1);
    // The list holds the two marks only: the XP variants that adding a bitmap makes would shift
    // the selected mark off index 1.
    const BOOL shade = s_shadeImages;
    s_shadeImages = FALSE;
    const bool added = AddBitmapToImageList(m_checkImages, UINT(checkedId)) && AddBitmapToImageList(m_checkImages, UINT(selectedId));
    // The flag is shared by all menus, so it is restored whether or not the marks were loaded.
    s_shadeImages = shade;
    // Child menus share the list, so a failed one is emptied (it counts as missing), not deleted.
    if (!added) m_checkImages->DeleteImageList();
}

BOOL BCMenu::GetToolbarImageIndex(UINT commandId, UINT toolbarId, int& index) {
    CToolBar toolbar;
    CreateReadingToolbar(toolbar);
    if (!toolbar.LoadToolBar(toolbarId)) return FALSE;
    const int image = toolbar.GetBitmap(commandId);
    if (image < 0) return FALSE;
    // For image 0 the function returns TRUE but leaves index as it was, so the caller's initial
    // value stands.
    if (image > 0) index = image;
    return TRUE;
}
