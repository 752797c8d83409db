// The small part of the 2-D graphics interface the pie chart draws with, carried by QPainter: 32-bit
// ARGB colours, arcs and pie sectors given in polar degrees clockwise from the x axis, fonts by face
// and points, and the image encoders picked by MIME type.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdint>

using ARGB = uint32_t;

constexpr ARGB MakeARGB(int a, int r, int g, int b) {
    return (ARGB(uint8_t(a)) << 24) | (ARGB(uint8_t(r)) << 16) | (ARGB(uint8_t(g)) << 8) | ARGB(uint8_t(b));
}
constexpr int ArgbAlpha(ARGB c) { return int(c >> 24); }
constexpr int ArgbRed(ARGB c) { return int((c >> 16) & 0xFF); }
constexpr int ArgbGreen(ARGB c) { return int((c >> 8) & 0xFF); }
constexpr int ArgbBlue(ARGB c) { return int(c & 0xFF); }
inline QColor ArgbToQColor(ARGB c) { return QColor(ArgbRed(c), ArgbGreen(c), ArgbBlue(c), ArgbAlpha(c)); }

namespace gdiplus {

// The parametric angle of the ellipse in `rect` whose point lies on the ray of polar angle `polar`
// (both clockwise degrees, y down). It keeps the turn count, so it grows with `polar` without jumps.
double ParametricAngle(const QRectF& rect, double polar);

// Appends the arc of the ellipse in `rect` from polar angle `start` sweeping `sweep` (clockwise
// degrees); a path with an open figure gets a line to the arc's start, as a figure's parts join.
void AddArc(QPainterPath& path, const QRectF& rect, double start, double sweep);
// A closed pie sector: the centre, the arc, back to the centre.
QPainterPath Pie(const QRectF& rect, double start, double sweep);

// Font style flags: 1 bold, 2 italic, 4 underline, 8 strike-out. An empty face falls back to the
// application's default face.
QFont MakeFont(const QString& face, double points, int style);

// The index of the installed encoder with exactly this MIME type, -1 when none.
int GetEncoderClsid(const QString& mime);
// Writes `image` to `path` with encoder `index`; false when the index or the write fails.
bool SaveImage(const QImage& image, const QString& path, int index);

}  // namespace gdiplus

namespace gdiplus {
// The point of the ellipse in `rect` on the ray of polar angle `polar` (clockwise degrees).
QPointF EllipsePoint(const QRectF& rect, double polar);
}  // namespace gdiplus
