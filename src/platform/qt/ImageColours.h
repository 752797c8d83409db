// Colour keying of pictures.
#pragma once

#include <QImage>

// The picture with every pure white pixel fully transparent: white is the mask colour of the
// check-box pictures.
inline QImage WhiteToTransparent(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 255, 255)) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image;
}
