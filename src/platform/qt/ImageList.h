// An image list: small pictures of one size addressed by index, as list and tree controls use.
#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

#include "platform/qt/CDC.h"

#define ILC_MASK 0x0001u
#define ILC_COLOR 0x0000u
#define ILC_COLOR8 0x0008u
#define ILC_COLOR24 0x0018u
#define ILC_COLOR32 0x0020u
#define ILD_NORMAL 0x0000u
#define ILD_TRANSPARENT 0x0001u

class CImageList {
public:
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL DeleteImageList();
    // Each image is scaled to the list's size. Returns the new index, -1 on failure.
    int Add(const QImage& image);
    int Add(const QIcon& icon);
    int GetImageCount() const { return int(m_images.size()); }
    CSize GetIconSize() const { return CSize(m_cx, m_cy); }
    QImage GetImage(int index) const;
    BOOL Draw(CDC* dc, int index, POINT point, UINT style) const;

private:
    int m_cx = 16;
    int m_cy = 16;
    std::vector<QImage> m_images;
};
