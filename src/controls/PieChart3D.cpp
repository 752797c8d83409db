// The tilted three-dimensional pie: geometry of the squashed faces, back-to-front drawing of the
// slices, the percentage labels of both styles and the hit test that replays the drawing.
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "controls/PieChartWnd.h"

namespace {
// The part kinds pick the fill in DrawPart: kFace is the top or bottom face, kRadial a flat wall
// from the centre to the rim, kRim the curved outer wall.
enum PartKind { kFace, kRadial, kRim };

QRectF Moved(const CRect& r, QPointF offset) {
    return QRectF(r.left + offset.x(), r.top + offset.y(), r.Width(), r.Height());
}
}  // namespace

// The tilt takes t off the top and the bottom of the chart rectangle, and the depth shifts the two
// faces apart by d each way. With height 200, tilt 45 and depth 0.5, t is 50 and d is 12, so both
// faces are 100 high and lie 24 apart.
void CPieChartWnd::Get3DFaceRects(CRect* top, CRect* bottom) const {
    RECT p;
    GetChartRect(&p, true);
    const int h = p.bottom - p.top;
    const int t = int(float(h) * m_fTiltAngle / 180.0f);
    const int d = int(float(t) * m_fDepth / 2.0f);
    *top = CRect(p.left, p.top + t - d, p.right, p.bottom - t - d);
    *bottom = CRect(p.left, p.top + t + d, p.right, p.bottom - t + d);
}

// Stores where each slice ends on the untilted ellipse, in map order. Screen y grows downwards, so
// angles run clockwise: 90 is the bottom of the chart and 270 its top.
void CPieChartWnd::ComputeRimPoints() {
    RECT p;
    GetChartRect(&p, true);
    const int cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
    const int hw = (p.right - p.left) / 2, hh = (p.bottom - p.top) / 2;
    float a = m_fStartAngle;
    for (auto& [key, item] : m_mapItems) {
        const float theta = a + item->m_fSweep;
        item->m_ptEnd = QPointF(cx + std::cos(Radians(theta)) * hw, cy + std::sin(Radians(theta)) * hh);
        a = theta;
    }
}

// Turns the true angles into view angles, those seen on the squashed ellipse, and leaves the end
// points of every slice on the top face. It must run before any slice is drawn or tested, because
// the drawing reads the view sweeps and those points.
void CPieChartWnd::Compute3DGeometry() {
    RECT pr;
    GetChartRect(&pr, true);
    const CRect p(pr);
    ComputeRimPoints();
    const int t = int(float(p.Height()) * m_fTiltAngle / 180.0f);
    const CRect middle(p.left, p.top + t, p.right, p.bottom - t);
    const int cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
    const float a0 = m_fStartAngle;
    const QPointF start(cx + std::cos(Radians(a0)) * (p.Width() / 2),
                        cy + std::sin(Radians(a0)) * (p.Height() / 2) - std::sin(Radians(a0)) * t);
    float v = AngleOfPoint(start, middle);
    m_fViewStartAngle = v;
    float a = a0;
    CPieChartItem* previous = nullptr;
    for (auto& [key, item] : m_mapItems) {
        // Subtracting sin * t squashes the point onto the middle ellipse: with a half height of
        // 100 and t = 50, the point at 90 degrees moves from cy + 100 to cy + 50.
        item->m_ptEnd.ry() -= std::sin(Radians(a + item->m_fSweep)) * t;
        const float e = AngleOfPoint(item->m_ptEnd, middle);
        // A full circle starts and ends at the same point, so the difference of its angles would
        // not give 360.
        if (item->m_fSweep == 360.0f) item->m_fViewSweep = 360.0f;
        else item->m_fViewSweep = e >= v ? e - v : e + (360.0f - v);
        // The lift to the top face comes after AngleOfPoint, which measures against the middle
        // ellipse. It comes before the point is handed on as the next slice's start, so that both
        // ends lie at the same height.
        item->m_ptEnd.ry() -= float(t) * m_fDepth / 2.0f;
        if (previous) item->m_ptStart = previous->m_ptEnd;
        previous = item;
        v += item->m_fViewSweep;
        a += item->m_fSweep;
    }
    // Closes the ring: the first slice starts where the last one ends, which is known only after
    // the loop.
    if (!m_mapItems.empty()) m_mapItems.begin()->second->m_ptStart = previous->m_ptEnd;
}

// Without a painter this tests the point against the path and returns 1 on a hit; with one it
// draws and returns 0. Sharing the path keeps the clickable shape equal to the drawn one.
int CPieChartWnd::DrawPart(QPainter* g, const CPieChartItem* item, const QPainterPath& path, int kind,
                           const QRectF& top, const QRectF& bottom, QPointF test) {
    if (!g) return path.contains(test) ? 1 : 0;
    const int a = item->m_byAlpha;
    const auto withAlpha = [a](ARGB c) { return QColor(ArgbRed(c), ArgbGreen(c), ArgbBlue(c), a); };
    if (kind == kFace) {
        g->fillPath(path, withAlpha(item->m_clrDark));
    } else if (kind == kRadial) {
        g->fillPath(path, withAlpha(ShadeColor(item->m_clrColor, 120.0f)));
    } else {
        // The gradient spans the slice from the top of its upper face to the bottom of its lower
        // one, so rim pieces drawn separately match where they meet.
        QLinearGradient gradient(QPointF(0, top.top()), QPointF(0, bottom.bottom()));
        gradient.setColorAt(0, withAlpha(item->m_clrShade));
        gradient.setColorAt(1, withAlpha(item->m_clrDark));
        g->fillPath(path, gradient);
    }
    g->strokePath(path, QPen(ArgbToQColor(item->m_clrColor), 0.8));
    // The highlight lies over the finished part at alpha 100, so the slice's own colour still
    // shows through.
    if (item->m_bHot) {
        const ARGB h = m_clrHighlight;
        g->fillPath(path, QColor(ArgbRed(h), ArgbGreen(h), ArgbBlue(h), 100));
        g->strokePath(path, QPen(ArgbToQColor(h), 1.0));
    }
    return 0;
}

namespace {
// The closed figures of one slice on its moved faces; each call draws or tests one part.
struct SliceParts {
    // MakeParts fills these fields; s, e and w are the view start, end and sweep in degrees, and e
    // may exceed 360.
    QRectF top, bottom;      // T' and B' of the faces' parts
    QPointF rimOffset;       // the unrounded offset the rim walls move by
    CRect topFace, bottomFace;
    QPointF ps, pe, p0, p180, centre;
    float s = 0, e = 0, w = 0;
    float wall = 0;

    QPainterPath Face(bool upper) const {
        return gdiplus::Pie(upper ? top : bottom, s, w);
    }
    // A parallelogram between the centre and the rim point x, standing from the upper face down to
    // the lower one. x is ps or pe, which gives the slice's start or end wall.
    QPainterPath Radial(QPointF x) const {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.moveTo(x);
        path.lineTo(x + QPointF(0, wall));
        path.lineTo(centre + QPointF(0, wall));
        path.lineTo(centre);
        path.closeSubpath();
        return path;
    }
    // The rim point of a boundary angle of this slice.
    QPointF RimPoint(float angle) const {
        // Exact comparison works because callers pass literals, or s and e themselves. Any other
        // angle means the slice's end, which is how e - 360 finds pe as well.
        if (angle == 0 || angle == 360) return p0;
        if (angle == 180) return p180;
        if (angle == s) return ps;
        return pe;
    }
    // The outline goes down at the first point, along the lower face's arc, up at the second point
    // and back along the upper arc with a negative sweep. Swapping the direction of one arc would
    // make the outline cross itself.
    QPainterPath Rim(float from, float to) const {
        const QRectF t = Moved(topFace, rimOffset), b = Moved(bottomFace, rimOffset);
        const float h = float(int(b.top() - t.top()));
        const QPointF q = RimPoint(from), r = RimPoint(to);
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.moveTo(q);
        path.lineTo(q + QPointF(0, h));
        gdiplus::AddArc(path, b, from, to - from);
        path.lineTo(r + QPointF(0, h));
        path.lineTo(r);
        gdiplus::AddArc(path, t, to, from - to);
        path.closeSubpath();
        return path;
    }
};
}  // namespace

namespace {
// An exploded slice is pushed out along the middle of its view sweep, and all its parts move with
// it.
SliceParts MakeParts(const CPieChartItem* item, float start, const CRect& topFace, const CRect& bottomFace,
                     bool truncate) {
    SliceParts parts;
    parts.s = start;
    parts.w = item->m_fViewSweep;
    parts.e = start + parts.w;
    const float m = start + parts.w / 2;
    QPointF offset(std::cos(Radians(m)) * item->m_nExplode, std::sin(Radians(m)) * item->m_nExplode);
    parts.rimOffset = offset;
    // With a middle angle of 45 and an explode of 10, the offset (7.07, 7.07) becomes (7, 7) for
    // faces and corner points, while rimOffset keeps the fractions.
    if (truncate) offset = QPointF(int(offset.x()), int(offset.y()));
    parts.topFace = topFace;
    parts.bottomFace = bottomFace;
    parts.top = Moved(topFace, offset);
    parts.bottom = Moved(bottomFace, offset);
    parts.ps = item->m_ptStart + offset;
    parts.pe = item->m_ptEnd + offset;
    parts.p0 = QPointF(parts.top.right(), parts.top.center().y());
    parts.p180 = QPointF(parts.top.left(), parts.top.center().y());
    parts.centre = parts.top.center();
    parts.wall = float(bottomFace.top - topFace.top);
    return parts;
}
}  // namespace

// Paints one slice from back to front: lower face, walls, upper face. Later parts cover earlier
// ones, so the order of the walls is the whole point. Mode tells where the slice stands: 0 on the
// right, 1 on the left, 2 at the back, 3 at the front. In a hit test the order doesn't matter, as
// the results are joined.
int CPieChartWnd::DrawSlice3D(QPainter* g, CPieChartItem* item, float start, int mode, QPointF test) {
    CRect topFace, bottomFace;
    Get3DFaceRects(&topFace, &bottomFace);
    const SliceParts p = MakeParts(item, start, topFace, bottomFace, true);
    const float s = p.s, e = p.e;
    int hit = 0;
    const auto face = [&](bool upper) { hit |= DrawPart(g, item, p.Face(upper), kFace, p.top, p.bottom, test); };
    const auto radial = [&](QPointF x) { hit |= DrawPart(g, item, p.Radial(x), kRadial, p.top, p.bottom, test); };
    const auto rim = [&](float from, float to) {
        hit |= DrawPart(g, item, p.Rim(from, to), kRim, p.top, p.bottom, test);
    };
    face(false);
    // The slice passes the right end of the ellipse, so its rim is split there: from 300 to 400 it
    // becomes 300..360 on the far half and 0..40 on the near half. Angles from 180 to 360 are the
    // far half, whose rim the upper face can cover.
    if (s > 180 && s < 360 && e > 360 && e - 360 < 180) {
        if (mode == 2) rim(s, 360), radial(p.pe), rim(0, e - 360), radial(p.ps);
        else radial(p.ps), rim(s, 360), radial(p.pe), rim(0, e - 360);
    } else if (s >= 0 && s < 180 && e > 180 && e < 360) {
        // The same split at the left end: a slice from 150 to 210 gives the far piece 180..210 and
        // the near piece 150..180.
        if (mode == 2) rim(180, e), radial(p.ps), rim(s, 180), radial(p.pe);
        else radial(p.pe), rim(180, e), radial(p.ps), rim(s, 180);
    } else if (s > 0 && s < 180 && e >= 360) {
        // The slice covers the whole far half. From 100 to 400 the pieces are 180..360, then
        // 100..180 and 0..40, with the walls of the gap on top.
        rim(180, 360), rim(s, 180), rim(0, e - 360), radial(p.ps), radial(p.pe);
    } else if (s >= 180 && s < 360 && e - 360 > 180) {
        // The slice covers the whole near half. From 200 to 550 the pieces are 200..360 and
        // 180..190, and 0..180 comes last because it is nearest to the viewer.
        radial(p.ps), radial(p.pe), rim(s, 360), rim(180, e - 360), rim(0, 180);
    } else if (mode == 0) {
        // On the right, angles grow from the back towards the front, so the start wall is the
        // farther one and the end wall is drawn last. On the left it is the other way round.
        radial(p.ps), rim(s, e), radial(p.pe);
    } else if (mode == 1) {
        radial(p.pe), rim(s, e), radial(p.ps);
    } else if (mode == 2) {
        // At the back the rim is farthest away and comes first; at the front it is nearest and
        // comes last.
        rim(s, e), radial(p.pe), radial(p.ps);
    } else {
        radial(p.pe), radial(p.ps), rim(s, e);
    }
    face(true);
    return hit;
}

// Handles a slice that is both the back and the front one. It is painted in two passes, with the
// other slices between them: modes 6 and 7 paint the lower face and the far parts, modes 4 and 5
// the near parts and the upper face. Modes 6 and 4 belong together when the gap is on the right, 7
// and 5 when it is on the left.
int CPieChartWnd::DrawWideSlice3D(QPainter* g, CPieChartItem* item, float start, int mode, QPointF test) {
    CRect topFace, bottomFace;
    Get3DFaceRects(&topFace, &bottomFace);
    const SliceParts p = MakeParts(item, start, topFace, bottomFace, false);
    const float s = p.s, e = p.e;
    int hit = 0;
    const auto face = [&](bool upper) { hit |= DrawPart(g, item, p.Face(upper), kFace, p.top, p.bottom, test); };
    const auto radial = [&](QPointF x) { hit |= DrawPart(g, item, p.Radial(x), kRadial, p.top, p.bottom, test); };
    const auto rim = [&](float from, float to) {
        hit |= DrawPart(g, item, p.Rim(from, to), kRim, p.top, p.bottom, test);
    };
    switch (mode) {
    // With the gap on the right, the end wall is the far one. A slice from 60 to 300 paints the
    // rim 180..300 and its end wall here; its start wall and the rim 60..180 follow in mode 4.
    case 6:
        if (e - 360 > 270) face(false), rim(180, e - 360), radial(p.pe);
        else if (e > 360) face(false), rim(180, 360), rim(0, e - 360), radial(p.pe);
        else face(false), rim(180, e), radial(p.pe);
        break;
    // With the gap on the left, the start wall is the far one. A slice from 240 to 480 paints the
    // rim 240..360 and its start wall here; mode 5 adds the end wall, the rim 0..120 and the upper
    // face.
    case 7:
        if (s > 90 && s < 180) face(false), rim(180, 360), rim(s, 180), radial(p.ps);
        else if (s > 180) face(false), rim(s, 360), radial(p.ps);
        break;
    case 4:
        if (s > 180 && s < 360) radial(p.ps), rim(s, 360), rim(0, 180), face(true);
        else if (s >= 0 && s <= 90) radial(p.ps), rim(s, 180), face(true);
        break;
    case 5:
        if (e - 360 > 90 && e - 360 < 180) radial(p.pe), rim(0, e - 360), face(true);
        else if (e - 360 >= 180) radial(p.pe), rim(180, e - 360), rim(0, 180), face(true);
        break;
    default: break;
    }
    return hit;
}

// Paints the back slice, then the slices down both sides towards the viewer, then the front slice,
// so that nearer ones cover farther ones. The background goes straight to dc, while the chart is
// composed on a transparent image that is also handed to SaveImageIfRequested.
void CPieChartWnd::Draw3DChart(QPainter& dc) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    image.fill(Qt::transparent);
    dc.fillRect(rect(), ToQColor(m_crBack3D));
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    Compute3DGeometry();

    CPieChartItem *front = nullptr, *back = nullptr;
    // HitTest3D starts from these keys, so it answers for the chart as last drawn.
    m_nFrontKey = m_nBackKey = -1;
    float t = 0, o = 0;
    int kl = 0, kr = 0;
    float a = m_fViewStartAngle;
    for (auto& [key, item] : m_mapItems) {
        if (a >= 360) a -= 360;
        const float w = item->m_fViewSweep;
        // The front slice contains 90 degrees, the back slice 270. The start counts as inside and
        // the end does not, so a boundary at exactly 90 belongs to the slice that begins there.
        // The second test catches a slice that runs past 360: from 300 with sweep 200 it ends at
        // 140 and contains 90.
        if ((a <= 90 && a + w > 90) || (a >= 90 && a + w - 360 > 90)) front = item, m_nFrontKey = key;
        if ((a <= 270 && a + w > 270) || (a >= 270 && a + w - 360 > 270)) {
            back = item, m_nBackKey = key;
            t = a, o = a + w, kl = kr = key;
        }
        a += w;
    }
    const bool same = front == back;
    // Two different slices leave others on both sides. A single one leaves just one gap, and its
    // start angle tells the side. A start at exactly 270 sets neither flag and goes through
    // DrawSlice3D.
    const bool right = !same || t <= 90 || t > 270;
    const bool left = !same || (t > 90 && t < 270);
    const QPointF none(0, 0);
    if (back) {
        if (same && right) DrawWideSlice3D(&g, back, t, 6, none);
        else if (same && left) DrawWideSlice3D(&g, back, t, 7, none);
        else DrawSlice3D(&g, back, t, 2, none);
    }
    // Each walk meets every key at most once before it comes back round; the bound only guards a
    // chart without a front slice.
    const int bound = 2 * m_nItemCount + 2;
    if (back && left) {
        for (int step = 0; step < bound; ++step) {
            // Keys go down from the back slice. When a key has no item the walk restarts from the
            // top: with 4 items it goes from key 0 to -1, is set to 4 and goes on with 3. This
            // relies on keys without holes, as a hole would restart it early.
            CPieChartItem* x = ItemAt(--kl);
            if (!x) {
                kl = m_nItemCount;
                continue;
            }
            if (x == front) break;
            // t is the start of the slice drawn before, so the sweep comes off first to reach this
            // slice's start. The right-hand walk goes forward and therefore adds the sweep after
            // drawing.
            t -= x->m_fViewSweep;
            DrawSlice3D(&g, x, t, 1, none);
        }
    }
    if (back && right) {
        for (int step = 0; step < bound; ++step) {
            CPieChartItem* x = ItemAt(++kr);
            if (!x) {
                kr = -1;
                continue;
            }
            // Wrapping comes before the break because the front slice is drawn from o afterwards
            // and needs it wrapped as well.
            if (o >= 360) o -= 360;
            if (x == front) break;
            DrawSlice3D(&g, x, o, 0, none);
            o += x->m_fViewSweep;
        }
    }
    if (front) {
        if (same && right) DrawWideSlice3D(&g, front, o, 4, none);
        else if (same && left) DrawWideSlice3D(&g, front, o - front->m_fViewSweep, 5, none);
        else DrawSlice3D(&g, front, o, 3, none);
    }
    if (m_bShowLabels) DrawPercentLabels(g);
    g.end();
    SaveImageIfRequested(image);
    dc.drawImage(0, 0, image);
}

void CPieChartWnd::DrawPercentLabels(QPainter& g) {
    RECT pr;
    GetChartRect(&pr, true);
    const CRect p(pr);
    // The font follows the chart height within limits: height 250 gives 10 points, 100 gives 7 and
    // 500 gives 11.
    const int points = std::clamp(p.Height() / 25, 7, 11);
    const QFont font = gdiplus::MakeFont(m_strLegendFont, points, m_nLegendFontStyle);
    g.setFont(font);
    g.setPen(ArgbToQColor(m_clrText));
    const QFontMetricsF metrics(font);
    CRect topFace, bottomFace;
    Get3DFaceRects(&topFace, &bottomFace);
    float va = m_fViewStartAngle, ta = m_fStartAngle;
    const int cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
    for (auto& [key, item] : m_mapItems) {
        QPointF anchor;
        // Style 2 puts the label on the tilted upper face, so it uses view angles and moves with
        // an exploded slice. Other styles use the true angles on a circle around the chart's
        // centre.
        if (m_nStyle == 2) {
            const float mid = va + item->m_fViewSweep / 2;
            CRect t = topFace;
            t.OffsetRect(int(std::cos(Radians(mid)) * item->m_nExplode),
                         int(std::sin(Radians(mid)) * item->m_nExplode));
            // A tenth is taken off each side, so the labels sit on an ellipse of about 80 percent
            // of the face, inside the rim.
            const int ix = t.Width() / 10, iy = t.Height() / 10;
            const QRectF ellipse(t.left + ix, t.top + iy, t.Width() - 2 * ix, t.Height() - 2 * iy);
            anchor = gdiplus::EllipsePoint(ellipse, mid);
            va += item->m_fViewSweep;
        } else {
            // With width 300 and explode 10, r is 2 * (60 + 5) = 130, a little inside the half
            // width of 150.
            const int r = 2 * (p.Width() / 5 + item->m_nExplode / 2);
            const float mu = ta + item->m_fSweep / 2;
            anchor = QPointF(cx + std::cos(Radians(mu)) * r, cy + std::sin(Radians(mu)) * r);
        }
        // A fraction of 0.125 gives 12.50%. Each label is rounded alone, so three equal slices
        // show 33.33% each and add up to 99.99.
        const QString text = QString::asprintf("%.2f", double(item->m_fFraction * 100)) + "%";
        const QSizeF box = metrics.size(0, text);
        g.drawText(QRectF(anchor - QPointF(box.width() / 2, box.height() / 2), box), Qt::AlignLeft | Qt::AlignTop,
                   text);
        ta += item->m_fSweep;
    }
}

// Goes through the slices in the reverse of the drawing order, front to back, and stops at the
// first hit, so a covered slice can't win over the one that covers it. It uses the angles, points
// and keys of the last drawing. The slice hit is marked hot and 1 is returned; marks on other
// slices are left as they are.
int CPieChartWnd::HitTest3D(QPointF q) {
    CPieChartItem* front = ItemAt(m_nFrontKey);
    CPieChartItem* back = ItemAt(m_nBackKey);
    if (!front) return 0;
    // Adds up the sweeps to the end of the front slice. From there d moves on along the left side,
    // while e, its start, moves back along the right side.
    float d = m_fViewStartAngle;
    for (auto& [key, item] : m_mapItems) {
        d += item->m_fViewSweep;
        if (key == m_nFrontKey) break;
    }
    float e = d - front->m_fViewSweep;
    const bool same = front == back;
    const bool right = !same || e <= 90 || e > 270;
    const bool left = !same || (e > 90 && e < 270);
    const auto mark = [](CPieChartItem* item) {
        item->m_bHot = 1;
        return 1;
    };
    int hit;
    if (!same || (!left && !right)) hit = DrawSlice3D(nullptr, front, e, 3, q);
    else if (right) hit = DrawWideSlice3D(nullptr, front, e, 4, q);
    else hit = DrawWideSlice3D(nullptr, front, e, 5, q);
    if (hit) return mark(front);
    const int bound = 2 * m_nItemCount + 2;
    if (left) {
        int key = m_nFrontKey;
        for (int step = 0; step < bound; ++step) {
            // From the front slice, rising keys lead up the left side to the back, against the
            // direction of the drawing. d is already the start of the next slice, so it is tested
            // before the sweep is added.
            CPieChartItem* x = ItemAt(++key);
            if (!x) {
                key = -1;
                continue;
            }
            if (x == back) break;
            while (d >= 360) d -= 360;
            if (DrawSlice3D(nullptr, x, d, 1, q)) return mark(x);
            d += x->m_fViewSweep;
        }
    }
    if (right) {
        int key = m_nFrontKey;
        for (int step = 0; step < bound; ++step) {
            CPieChartItem* x = ItemAt(--key);
            if (!x) {
                key = m_nItemCount;
                continue;
            }
            if (x == back) break;
            if (e < 0) e += 360;
            // Going backwards, the sweep comes off first: e is the start of the slice before,
            // which is the end of this one.
            e -= x->m_fViewSweep;
            if (DrawSlice3D(nullptr, x, e, 0, q)) return mark(x);
        }
    }
    if (back) {
        // With a single wide slice only one walk has run, so its start comes from the variable
        // that walk left alone: d for a gap on the right, e for one on the left. With two slices,
        // the left walk has brought d to the start of the back slice.
        if (same && right) hit = DrawWideSlice3D(nullptr, back, d - front->m_fViewSweep, 6, q);
        else if (!same || !left) hit = DrawSlice3D(nullptr, back, d, 2, q);
        else hit = DrawWideSlice3D(nullptr, back, e, 7, q);
        if (hit) return mark(back);
    }
    return 0;
}
