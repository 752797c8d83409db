#include "platform/qt/ImageList.h"

BOOL CImageList::Create(int cx, int cy, UINT, int initial, int) {
    if (cx <= 0 || cy <= 0) return FALSE;
    m_cx = cx;
    m_cy = cy;
    m_images.clear();
    m_images.reserve(size_t(std::max(0, initial)));
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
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
