/*
 * Turns arcs given in polar degrees, clockwise with y down, into QPainterPath pieces, and covers
 * fonts and image saving. Angles go through ParametricAngle before Qt sees them, because Qt's arc
 * calls take the ellipse's parameter and not the direction of a ray; ToQtAngle flips the sign
 * last. An encoder index is a position in QImageWriter's list of MIME types, which GetEncoderClsid
 * and SaveImage both read.
 */
#include "platform/qt/GdiPlus.h"

#include <QGuiApplication>
#include <QImageWriter>

#include <cmath>
#include <numbers>

namespace gdiplus {

namespace {

// Qt measures counter-clockwise with y up: the same angle in clockwise-degrees-with-y-down is negated.
double ToQtAngle(double clockwise) { return -clockwise; }
}  // namespace

// In a 200 by 100 rectangle a = 100 and b = 50, so polar 45 gives atan2(2, 1), about 63.4. Polar
// -90 splits into turns = -1 and phi = 270 and comes back as -90.
double ParametricAngle(const QRectF& rect, double polar) {
    const double a = rect.width() / 2, b = rect.height() / 2;
    const double turns = std::floor(polar / 360.0);
    const double phi = polar - turns * 360.0;
    const double rad = phi * std::numbers::pi / 180.0;
    // atan2 keeps the quadrant, so the result stays in the quarter of phi.
    double t = std::atan2(a * std::sin(rad), b * std::cos(rad)) * 180.0 / std::numbers::pi;
    if (t < 0) t += 360.0;
    // Rounding can put a phi just below 360 at 0; keep the order.
    if (phi > 180.0 && t < 90.0) t += 360.0;
    return turns * 360.0 + t;
}

void AddArc(QPainterPath& path, const QRectF& rect, double start, double sweep) {
    const double t0 = ParametricAngle(rect, start);
    // A sweep of a full turn or more is cut to one turn, keeping its direction.
    const double t1 = std::fabs(sweep) >= 360.0 ? t0 + (sweep > 0 ? 360.0 : -360.0)
                                                : ParametricAngle(rect, start + sweep);
    if (path.elementCount() == 0) path.arcMoveTo(rect, ToQtAngle(t0));
    path.arcTo(rect, ToQtAngle(t0), ToQtAngle(t1 - t0));
}

QPainterPath Pie(const QRectF& rect, double start, double sweep) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The centre is the path's first element, so AddArc skips arcMoveTo and arcTo draws the first
    // radius.
    path.moveTo(rect.center());
    AddArc(path, rect, start, sweep);
    path.closeSubpath();
    return path;
}

QFont MakeFont(const QString& face, double points, int style) {
    QFont font = face.isEmpty() ? QGuiApplication::font() : QFont(face);
    // A size of zero or less keeps the size the font came with.
    if (points > 0) font.setPointSizeF(points);
    font.setBold(style & 1);
    font.setItalic(style & 2);
    font.setUnderline(style & 4);
    font.setStrikeOut(style & 8);
    return font;
}

int GetEncoderClsid(const QString& mime) {
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    for (int i = 0; i < types.size(); ++i)
        if (QString::fromLatin1(types[i]) == mime) return i;
    return -1;
}

bool SaveImage(const QImage& image, const QString& path, int index) {
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    if (index < 0 || index >= types.size()) return false;
    QImageWriter writer(path);
    writer.setFormat(QImageWriter::imageFormatsForMimeType(types[index]).value(0));
    return writer.write(image);
}

}  // namespace gdiplus

namespace gdiplus {
QPointF EllipsePoint(const QRectF& rect, double polar) {
    const double t = ParametricAngle(rect, polar) * std::numbers::pi / 180.0;
    return {rect.center().x() + rect.width() / 2 * std::cos(t), rect.center().y() + rect.height() / 2 * std::sin(t)};
}
}  // namespace gdiplus
