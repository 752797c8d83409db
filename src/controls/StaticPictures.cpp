/*
 * Decodes picture files and paints them scaled, and paints a small bevelled swatch in one of two
 * colours. SetPicture on either picture control stores the path, and paintEvent later opens that
 * file again, so what is shown depends on the file as it is at paint time. The preview works out
 * its rectangle during the paint, while the big picture settles its shown size in SetPicture and
 * paints with that. A file that does not decode paints nothing.
 */
#include "controls/StaticPictures.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace {
QImage Decode(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return QImage();
    QImageReader reader(path);
    // An orientation tag in the file is not applied, so width and height are those of the stored
    // pixels.
    reader.setAutoTransform(false);
    return reader.read();
}
}  // namespace

void CStaticEx_Pre_Pic::SetPicture(const QString& path, int cx, int cy) {
    m_strPath = path;
    m_nBoxWidth = cx;
    m_nBoxHeight = cy;
}

// Decodes the entire picture instead of looking at the file name, so the cost grows with the
// picture.
int CStaticEx_Pre_Pic::IsImageFile(const QString& path) { return Decode(path).isNull() ? 0 : 1; }

// The smaller of the two scales wins, so neither side outgrows the box. A 400x200 picture in a
// 100x100 box gives sx 0.25 and sy 0.5; 0.25 is taken, the height becomes 50 and top is (100 - 50)
// / 2 = 25.
QRect CStaticEx_Pre_Pic::FittedRect(QSize picture, QSize box) {
    // A zero width or height would otherwise be a divisor below.
    if (picture.isEmpty()) return QRect();
    const float sx = float(box.width()) / float(picture.width());
    const float sy = float(box.height()) / float(picture.height());
    float scale = 0;
    int left = 0, top = 0;
    if (sy < sx) {
        scale = sy;
        left = int((float(box.width()) - float(picture.width()) * scale) / 2);
    } else {
        scale = sx;
        top = int((float(box.height()) - float(picture.height()) * scale) / 2);
    }
    return QRect(left, top, int(float(picture.width()) * scale), int(float(picture.height()) * scale));
}

void CStaticEx_Pre_Pic::paintEvent(QPaintEvent*) {
    const QImage picture = Decode(m_strPath);
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(FittedRect(picture.size(), QSize(m_nBoxWidth, m_nBoxHeight)), picture);
}

int CStaticEx_Pre_Pic_Big::SetPicture(const QString& path, UINT maxCx, UINT maxCy, int* outCx, int* outCy) {
    m_strPath = path;
    const QImage picture = Decode(path);
    if (picture.isNull()) return -1;
    const auto w = UINT(picture.width()), h = UINT(picture.height());
    if (w <= maxCx && h <= maxCy) {
        m_nShownWidth = int(w);
        m_nShownHeight = int(h);
    } else if (w <= maxCx) {
        // Too tall only: 300x600 with a limit of 400x300 is shown 300 high and 300 * 300 / 600 =
        // 150 wide.
        m_nShownHeight = int(maxCy);
        m_nShownWidth = int(float(w) * float(maxCy) / float(h));
    } else {
        m_nShownWidth = int(maxCx);
        m_nShownHeight = int(float(h) * float(maxCx) / float(w));
    }
    *outCx = m_nShownWidth;
    *outCy = m_nShownHeight;
    return 0;
}

void CStaticEx_Pre_Pic_Big::paintEvent(QPaintEvent*) {
    const QImage picture = Decode(m_strPath);
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, m_nShownWidth, m_nShownHeight), picture);
}

int CStaticUsedFree::SetUsed(int used) {
    m_nUsed = used;
    update();
    return 2;
}

void CStaticUsedFree::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to get the exclusive
    // edges the line calls expect.
    const int l = r.left(), t = r.top(), rr = r.right() + 1, b = r.bottom() + 1;
    painter.fillRect(r, (m_nUsed & 0xFF) == 1 ? QColor(0, 0, 255) : QColor(240, 240, 240));
    // A line from A to B leaves B unset, as GDI draws it.
    const auto line = [&](QColor colour, int x1, int y1, int x2, int y2) {
        painter.setPen(colour);
        if (x1 == x2) painter.drawLine(x1, y1, x2, y2 + (y2 > y1 ? -1 : 1));
        else painter.drawLine(x1, y1, x2 + (x2 > x1 ? -1 : 1), y2);
    };
    line(QColor(128, 128, 128), l, t, rr, t);
    line(QColor(128, 128, 128), l, t, l, b);
    line(QColor(255, 255, 255), rr - 1, b - 1, l, b - 1);
    line(QColor(255, 255, 255), rr - 1, b - 1, rr - 1, t);
    line(QColor(212, 208, 200), rr - 2, b - 2, l, b - 2);
    line(QColor(212, 208, 200), rr - 2, b - 2, rr - 2, t);
    // The dark inner lines come last, so they take the two corner pixels they share with the light
    // inner lines, at the top right and the bottom left.
    line(QColor(64, 64, 64), l + 1, t + 1, rr - 1, t + 1);
    line(QColor(64, 64, 64), l + 1, t + 1, l + 1, b - 1);
}
