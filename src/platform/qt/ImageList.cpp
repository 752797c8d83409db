/*
 * Keeps same-sized pictures in a vector whose positions are the indices callers use. Pictures
 * enter through Add or Replace, are brought to m_cx by m_cy and stored as premultiplied ARGB; Draw
 * and ExtractIcon read them back through GetImage, where an index outside the vector yields a null
 * image.
 */
#include "platform/qt/ImageList.h"

#include <algorithm>

BOOL CImageList::Create(int cx, int cy, UINT, int initial, int) {
    if (cx <= 0 || cy <= 0) return FALSE;
    m_cx = cx;
    m_cy = cy;
    m_created = true;
    // A second Create empties the list, so indices handed out earlier no longer hold.
    m_images.clear();
    m_images.reserve(size_t(std::max(0, initial)));
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
    m_created = false;
    m_images.clear();
    return TRUE;
}

int CImageList::Add(const QImage& image) {
    if (image.isNull()) return -1;
    QImage sized = image.size() == QSize(m_cx, m_cy)
                       ? image
                       : image.scaled(m_cx, m_cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_images.push_back(sized.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return int(m_images.size()) - 1;
}

int CImageList::Add(const QIcon& icon) {
    if (icon.isNull()) return -1;
    // QIcon may return a smaller pixmap than asked for; the other Add then scales it to the list's
    // size.
    return Add(icon.pixmap(m_cx, m_cy).toImage());
}

QImage CImageList::GetImage(int index) const {
    if (index < 0 || index >= int(m_images.size())) return QImage();
    return m_images[size_t(index)];
}

BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT) const {
    QImage image = GetImage(index);
    if (!dc || image.isNull()) return FALSE;
    dc->DrawImage(point.x, point.y, image);
    return TRUE;
}

int CImageList::Add(const CBitmap* bitmap, COLORREF mask) {
    if (!bitmap || !bitmap->IsCreated() || bitmap->Image().width() < m_cx || bitmap->Image().height() < 1) return -1;
    const QImage strip = bitmap->Image().convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = ToQRgb(mask);
    const int first = int(m_images.size());
    // Only full widths count: a strip 70 wide with m_cx = 16 gives images at 0, 16, 32 and 48. The
    // step relies on m_cx > 0, which Create enforces.
    for (int left = 0; left + m_cx <= strip.width(); left += m_cx) {
        QImage image(m_cx, m_cy, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Nothing is scaled here: a shorter strip leaves transparent rows below, a taller one is
        // cut.
        for (int y = 0; y < std::min(m_cy, strip.height()); ++y) {
            for (int x = 0; x < m_cx; ++x) {
                // The source's own alpha is overwritten, so kept pixels are opaque.
                const QRgb pixel = strip.pixel(left + x, y) | 0xFF000000u;
                if (pixel != transparent) image.setPixel(x, y, pixel);
            }
        }
        m_images.push_back(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return first;
}

QImage CImageList::ExtractIcon(int index) const { return GetImage(index); }

BOOL CImageList::Replace(int index, const QImage& icon) {
    if (index < 0 || index >= int(m_images.size()) || icon.isNull()) return FALSE;
    QImage sized = icon.size() == QSize(m_cx, m_cy) ? icon : icon.scaled(m_cx, m_cy);
    m_images[size_t(index)] = sized.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return TRUE;
}
