// An image list: small pictures of one size addressed by index, as list and tree controls and
// menus use. Pictures keep an alpha channel: a bitmap added with a mask colour is transparent
// where it has that colour, and an icon taken out of the list is the picture with that mask.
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
    // Whether Create succeeded and DeleteImageList has not run since.
    bool IsCreated() const { return m_created; }
    // Each image is scaled to the list's size. Returns the new index, -1 on failure.
    int Add(const QImage& image);
    int Add(const QIcon& icon);
    // A strip of bitmaps: one image per full icon width, pixels of the mask colour transparent.
    // The index of the first new image, -1 when the bitmap holds none.
    int Add(const CBitmap* bitmap, COLORREF mask);
    // The image with its mask, as an icon; a null image when the index is not in the list.
    QImage ExtractIcon(int index) const;
    BOOL Replace(int index, const QImage& icon);
    int GetImageCount() const { return int(m_images.size()); }
    CSize GetIconSize() const { return CSize(m_cx, m_cy); }
    QImage GetImage(int index) const;
    BOOL Draw(CDC* dc, int index, POINT point, UINT style) const;

private:
    bool m_created = false;
    int m_cx = 16;
    int m_cy = 16;
    std::vector<QImage> m_images;
};
