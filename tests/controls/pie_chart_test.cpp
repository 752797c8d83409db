// The pie chart window: its item model and setters as tables, the layout square, the polar-angle
// arcs on a squashed ellipse, the tilted pie's painted faces and walls checked against the true
// angles of the slices, the 3-D hit test, the flat style's legend and its scroll bar, and the
// picture export by file type.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "controls/PieChartWnd.h"
#include "support/support.h"
#include "widget_host.h"

namespace {

using controltest::At;
using controltest::WidgetHost;

constexpr double kPi = 3.14159265358979323846;

// Declaration order matters: host is built before chart, whose constructor takes its address, and
// is destroyed after it. The default 300 by 200 size is what the fixed pixel positions in the
// tests below are worked out for.
struct Chart {
    WidgetHost host{QSize(700, 400)};
    CPieChartWnd chart{&host};
    explicit Chart(QSize size = QSize(300, 200)) {
        chart.Create("Pie Chart", CRect(0, 0, size.width(), size.height()), &host, 1);
    }
    // The key is the item's present place in the map, not its m_nIndex: after a removal or a sort
    // the same key can name another item.
    CPieChartItem* Item(int key) { return chart.Items().at(key); }
};

TEST(PieChart, AddItemRefusesAndComputesFractions) {
    Chart c;
    // Fractions are shares of the running total, so they are read only after both items are in: 25
    // / (25 + 75) = 0.25, and 0.25 * 360 gives the sweep of 90 degrees.
    ASSERT_NE(c.chart.AddItem("a", "A", 25, MakeARGB(255, 255, 0, 0), 255), nullptr);
    ASSERT_NE(c.chart.AddItem("b", "B", 75, MakeARGB(255, 0, 0, 255), 255), nullptr);
    // An empty name, a name already taken, a zero value and a negative one give nullptr. The count
    // of 2 and the total of 100 below show that a refused call leaves the model as it was.
    for (auto [name, value] : {std::pair<const char*, double>{"", 5}, {"a", 5}, {"z", 0}, {"z", -1}})
        EXPECT_EQ(c.chart.AddItem(name, "x", value, 0, 255), nullptr) << "'" << name << "' " << value;
    EXPECT_EQ(c.chart.GetItemCount(), 2);
    EXPECT_DOUBLE_EQ(c.chart.GetTotal(), 100);
    EXPECT_FLOAT_EQ(c.Item(0)->m_fFraction, 0.25f);
    EXPECT_FLOAT_EQ(c.Item(0)->m_fSweep, 90.0f);
    EXPECT_FLOAT_EQ(c.Item(1)->m_fSweep, 270.0f);
    EXPECT_EQ(c.Item(1)->m_clrShade, CPieChartWnd::ShadeColor(MakeARGB(255, 0, 0, 255), 120));

    // A zero is turned down before anything changes, hence the old sweep of 90 on the next line.
    EXPECT_FALSE(c.chart.SetItemValue(c.Item(0), 0));
    EXPECT_FLOAT_EQ(c.Item(0)->m_fSweep, 90.0f);
    EXPECT_TRUE(c.chart.SetItemValue(c.Item(0), -5));
    EXPECT_DOUBLE_EQ(c.chart.GetTotal(), 70);
    // A null item is answered, not dereferenced: the setter returns false and the getter returns
    // -1 in place of a factor.
    EXPECT_FALSE(c.chart.SetItemColor(nullptr, 0));
    EXPECT_FLOAT_EQ(c.chart.GetItemDarkFactor(nullptr), -1.0f);
}

TEST(PieChart, RemovalRenumbersAndSortsKeepTheKeySet) {
    Chart c;
    for (auto [name, value] : {std::pair<const char*, double>{"a", 30}, {"b", 10}, {"c", 20}})
        c.chart.AddItem(name, name, value, 0, 255);
    // Removing "b" closes the gap in the keys, so "c" moves from key 2 to key 1. Its m_nIndex
    // stays 2, and GetItemIndex reports that number rather than the key.
    EXPECT_TRUE(c.chart.RemoveItemAt(1));
    EXPECT_FALSE(c.chart.RemoveItemAt(5));
    EXPECT_FALSE(c.chart.RemoveItem("b"));
    ASSERT_EQ(c.chart.Items().size(), 2u);
    EXPECT_EQ(c.chart.GetItemCount(), 2);
    EXPECT_EQ(c.Item(1)->m_strName, "c");
    EXPECT_EQ(c.Item(1)->m_nIndex, 2);
    EXPECT_EQ(c.chart.GetItemIndex("c"), 2);
    // The remaining shares are worked out again without "b": 30 / (30 + 20) = 0.6.
    EXPECT_FLOAT_EQ(c.Item(0)->m_fFraction, 0.6f);

    c.chart.AddItem("d", "d", 20, 0, 255);
    // FALSE sorts upwards. Before the call the keys run a = 30, c = 20, d = 20, so this covers
    // both the order by value and the tie between "c" and "d".
    c.chart.SortItemsByValue(FALSE);
    // Equal values: the one met last in key order comes first.
    EXPECT_EQ(c.Item(0)->m_strName, "d");
    EXPECT_EQ(c.Item(1)->m_strName, "c");
    EXPECT_EQ(c.Item(2)->m_strName, "a");
    // Sorting by index restores the order of insertion. It can do so because m_nIndex survives
    // removals and sorts while the keys are dealt out anew.
    c.chart.SortItemsByIndex();
    EXPECT_EQ(c.Item(0)->m_strName, "a");
    EXPECT_EQ(c.Item(2)->m_strName, "d");
    EXPECT_TRUE(c.chart.RemoveAllItems());
    EXPECT_EQ(c.chart.GetItemCount(), 0);
    EXPECT_DOUBLE_EQ(c.chart.GetTotal(), 0);
}

TEST(PieChart, SettersClampAsTables) {
    Chart c;
    struct Tilt {
        float in, out;
    };
    // Tilt is held to 0 to 89 degrees, and NaN, which fails ordinary range comparisons, must end
    // up as 0. The last row leaves the chart untilted, which the start angle checks below rely on.
    for (const Tilt& t : {Tilt{120, 89}, Tilt{89, 89}, Tilt{45, 45}, Tilt{-5, 0}, Tilt{NAN, 0}}) {
        c.chart.SetTiltAngle(t.in);
        EXPECT_FLOAT_EQ(c.chart.TiltAngle(), t.out) << t.in;
    }
    // Whole turns are dropped but the sign is kept: 725 - 2 * 360 = 5, while -30 stays -30 and
    // does not become 330. Without tilt the view angle equals the true one, so both getters are
    // held to the same number.
    for (const Tilt& t : {Tilt{725, 5}, Tilt{360, 0}, Tilt{-30, -30}, Tilt{359, 359}}) {
        c.chart.SetStartAngle(t.in);
        EXPECT_FLOAT_EQ(c.chart.StartAngle(), t.out) << t.in;
        EXPECT_FLOAT_EQ(c.chart.ViewStartAngle(), t.out) << t.in;
    }
    CPieChartItem* item = c.chart.AddItem("a", "a", 1, 0, 255);
    struct Transparency {
        float percent;
        int alpha;
    };
    // The percentage is clamped to 0 to 100 and turned into an alpha that is cut, not rounded: 50
    // gives 127.5 and so 127. NaN counts as 0 percent, which is fully opaque.
    for (const Transparency& t : {Transparency{50, 127}, Transparency{150, 0}, Transparency{-10, 255},
                                  Transparency{NAN, 255}, Transparency{0, 255}}) {
        c.chart.SetItemTransparency(item, t.percent);
        EXPECT_EQ(item->m_byAlpha, t.alpha) << t.percent;
    }
    EXPECT_FALSE(c.chart.SetItemTransparency(nullptr, 5));
    EXPECT_FALSE(c.chart.SetDepth(-1));
}

TEST(PieChart, ShadeAndDarkenColours) {
    struct Case {
        int channel;
        float factor;
        int shade, dark;
    } cases[] = {{180, 120, 107, 95}, {180, 10, 173, 172}, {0, 10, 0, 0}, {255, 0, 255, 255}, {25, 200, 25, 5}};
    // The dark column equals channel * (255 - factor) / 255, cut to a whole number: 180 * 135 /
    // 255 = 95.3 gives 95. The shade column agrees with channel - factor * (channel - 25) / 255:
    // 180 - 120 * 155 / 255 = 107.06 gives 107. That is why 25 stays 25 in shade even at factor
    // 200.
    for (const Case& c : cases) {
        // The colour goes in with alpha 0 and is expected back with 255: both functions return an
        // opaque colour whatever alpha they are given.
        const ARGB colour = MakeARGB(0, c.channel, c.channel, c.channel);
        EXPECT_EQ(CPieChartWnd::ShadeColor(colour, c.factor), MakeARGB(255, c.shade, c.shade, c.shade))
            << c.channel << " " << c.factor;
        EXPECT_EQ(CPieChartWnd::DarkenColor(colour, c.factor), MakeARGB(255, c.dark, c.dark, c.dark))
            << c.channel << " " << c.factor;
    }
    Chart c;
    // The base's dark colour follows from its colour with factor 10, the same sum as the 180 and
    // 10 row above.
    c.chart.SetBaseColor(MakeARGB(255, 180, 180, 180));
    EXPECT_EQ(c.chart.BaseDark(), MakeARGB(255, 172, 172, 172));
}

TEST(PieChart, ChartSquaresAndLegendLayout) {
    struct Case {
        QSize size;
        CRect pie, legend;
        int legendLeft, rowHeight, rowGap;
    } cases[] = {{QSize(300, 200), CRect(13, 12, 191, 190), CRect(13, 2, 209, 198), 200, 13, 9},
                 {QSize(600, 300), CRect(13, 2, 309, 298), CRect(13, 2, 309, 298), 400, 19, 14},
                 {QSize(100, 60), CRect(13, 2, 163, 152), CRect(13, 2, 163, 152), 180, 10, 7}};
    // Height less 4 gives the side where there is room: 300 - 4 = 296. At 300 by 200 the pie's
    // square shrinks from 196 to 178, so its right edge of 191 stays left of the legend at 200. At
    // 100 by 60 the side stops at 150 and the legend at 180, so the layout runs past the window.
    for (const Case& k : cases) {
        Chart c(k.size);
        RECT pie, legend;
        c.chart.GetChartRect(&pie, true);
        c.chart.GetChartRect(&legend, false);
        EXPECT_EQ(CRect(pie), k.pie) << k.size.width();
        EXPECT_EQ(CRect(legend), k.legend) << k.size.width();
        EXPECT_EQ(c.chart.LegendLeft(), k.legendLeft);
        EXPECT_EQ(c.chart.RowHeight(), k.rowHeight);
        EXPECT_EQ(c.chart.RowGap(), k.rowGap);
    }
    Chart c;
    c.chart.SetOffsetX(5);
    // Setting the value already held returns false.
    EXPECT_FALSE(c.chart.SetOffsetX(5));
    // A rectangle set by hand replaces the computed square as it is: the offset of 5 from above is
    // not added to it.
    c.chart.SetPieRect(CRect(1, 2, 3, 4));
    RECT pie;
    c.chart.GetChartRect(&pie, true);
    EXPECT_EQ(CRect(pie), CRect(1, 2, 3, 4));
}

// Arcs take polar angles: a sector of 0 to 45 degrees on a 2:1 ellipse covers the ray at 40 degrees
// and not the one at 50, although the ellipse's own parameter reaches 63 degrees there.
TEST(PieChart, SectorsOnSquashedEllipsesFollowPolarAngles) {
    QImage image(240, 140, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QRectF ellipse(20, 20, 200, 100);
    {
        // The painter lives in its own block so that it has finished with the image before pixels
        // are read.
        QPainter painter(&image);
        painter.fillPath(gdiplus::Pie(ellipse, 0, 45), Qt::black);
        painter.fillPath(gdiplus::Pie(ellipse, 180, 90), Qt::red);
    }
    const QPointF centre = ellipse.center();
    const auto onRay = [&](double degrees, double radius) {
        const double r = degrees * kPi / 180;
        return QPoint(int(centre.x() + std::cos(r) * radius), int(centre.y() + std::sin(r) * radius));
    };
    // The radii keep the points inside the ellipse, so a white pixel means the angle is outside
    // the sectors. The ray at 40 tells the two readings apart: if 45 were taken as the ellipse's
    // parameter, the sector would end at a polar angle of atan(0.5), about 26.6 degrees, and the
    // ray would be white.
    struct Case {
        double degrees, radius;
        QColor colour;
    } cases[] = {{40, 35, Qt::black}, {50, 35, Qt::white}, {5, 80, Qt::black}, {-5, 20, Qt::white},
                 {200, 60, Qt::red},  {260, 30, Qt::red},  {280, 30, Qt::white}, {170, 40, Qt::white}};
    for (const Case& c : cases)
        EXPECT_EQ(image.pixelColor(onRay(c.degrees, c.radius)), c.colour) << c.degrees << " at " << c.radius;
    // The end points of the arcs are the rays' points on the ellipse.
    const QPointF p = gdiplus::EllipsePoint(ellipse, 45);
    // At a polar angle of 45 degrees the point is as far down as it is right of the centre. The
    // next check puts the same point on the rim.
    EXPECT_NEAR(p.y() - centre.y(), p.x() - centre.x(), 1e-9);
    EXPECT_NEAR(std::pow((p.x() - centre.x()) / 100, 2) + std::pow((p.y() - centre.y()) / 50, 2), 1.0, 1e-9);
    // Full turns must survive the conversion, or a sweep that crosses 360 degrees would fold back:
    // 405 becomes 360 plus the value for 45.
    EXPECT_DOUBLE_EQ(gdiplus::ParametricAngle(ellipse, 405), 360 + gdiplus::ParametricAngle(ellipse, 45));
}

TEST(PieChart, TiltedGeometryOfTheSpacePageSlices) {
    Chart c;
    c.chart.AddItem("part1", "part1", 30, 0, 180);
    c.chart.AddItem("part2", "part2", 70, 0, 255);
    c.chart.SetTiltAngle(45);
    c.chart.Compute3DGeometry();
    // A share of 30 percent is 108 true degrees. On the top face, with half-axes 89 and 45, its
    // end is at (89 * cos 108, 45 * sin 108), about (-27.5, 42.8), which is seen from the centre
    // at about 123 degrees.
    EXPECT_NEAR(c.Item(0)->m_fViewSweep, 123, 1.0);
    // Squashing moves the border between the slices but not the full circle, so the seen sweeps
    // still add up to 360.
    EXPECT_NEAR(c.Item(0)->m_fViewSweep + c.Item(1)->m_fViewSweep, 360, 1e-3);
    CRect top, bottom;
    c.chart.Get3DFaceRects(&top, &bottom);
    // The top face keeps the width of the untilted square, 13 to 191, and is flattened around its
    // middle. The bottom face has the same size 22 pixels lower, and that distance is the height
    // of the wall.
    EXPECT_EQ(top, CRect(13, 45, 191, 135));
    EXPECT_EQ(bottom, CRect(13, 67, 191, 157));
    // The end of a slice lies on the top face's rim.
    const QPointF end = c.Item(0)->m_ptEnd;
    EXPECT_NEAR(std::pow((end.x() - 102) / 89, 2) + std::pow((end.y() - 90) / 45, 2), 1.0, 0.02);

    Chart single;
    single.chart.AddItem("only", "only", 7, 0, 255);
    single.chart.SetTiltAngle(30);
    // A lone slice is the edge case of the geometry: it starts and ends at the same point, yet its
    // sweep must be 360 and not 0, and it is the front and the back slice at once.
    guitest::Grab(&single.chart);
    EXPECT_FLOAT_EQ(single.Item(0)->m_fViewSweep, 360);
    EXPECT_EQ(single.chart.FrontKey(), 0);
    EXPECT_EQ(single.chart.BackKey(), 0);
    EXPECT_EQ(single.Item(0)->m_ptStart, single.Item(0)->m_ptEnd);
}

// Pixels of the tilted pie: a point of the top face at the ellipse parameter θ shows the slice whose
// true angles cover θ; a point on the front wall below the rim shows that slice's hue.
TEST(PieChart, TiltedPiePaintsEachSliceWhereItsTrueAnglesLie) {
    // Slice i has its strongest channel at position i: red, green, blue. The wall check below
    // depends on this order when it compares a channel number with a slice number.
    const ARGB colours[] = {MakeARGB(255, 255, 0, 0), MakeARGB(255, 0, 200, 0), MakeARGB(255, 0, 0, 255)};
    struct Case {
        double values[3];
        float start;
        float tilt;
    } cases[] = {{{1, 1, 1}, 0, 45}, {{30, 70, 50}, 60, 45}, {{10, 10, 80}, 200, 30}, {{50, 30, 20}, -30, 60}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "start " << k.start << " tilt " << k.tilt);
        Chart c;
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            c.chart.AddItem(QString::number(i), "", k.values[i], colours[i], 255);
            total += k.values[i];
        }
        c.chart.SetStartAngle(k.start);
        c.chart.SetTiltAngle(k.tilt);
        // Label text could cover the sampled points.
        c.chart.SetLabelsVisible(FALSE);
        const QImage image = guitest::Grab(&c.chart);
        CRect top, bottom;
        c.chart.Get3DFaceRects(&top, &bottom);
        const double cx = (top.left + top.right) / 2.0, cy = (top.top + top.bottom) / 2.0;
        const double a = top.Width() / 2.0, b = top.Height() / 2.0, wall = bottom.top - top.top;
        // Walks the slices from the start angle and returns the one that covers theta, with the
        // distance to its nearer border in margin. With start 60 and values 30, 70, 50 the borders
        // are 60, 132, 300 and 420: theta 5 lies 65 degrees into the last slice, 55 from its end,
        // so the margin is 55.
        const auto sliceAt = [&](double theta, double* margin) {
            double from = k.start;
            for (int i = 0; i < 3; ++i) {
                const double to = from + k.values[i] / total * 360;
                // Adding 720 keeps the argument positive, since fmod keeps the sign of its first
                // operand and a negative result would pass for a hit.
                const double rel = std::fmod(theta - from + 720, 360.0);
                if (rel < to - from) {
                    *margin = std::min(rel, to - from - rel);
                    return i;
                }
                from = to;
            }
            // Reached only if rounding leaves a gap between slices. The margin is then still the
            // caller's 0, so the caller skips the angle before it uses -1 as an index.
            return -1;
        };
        for (int theta = 5; theta < 360; theta += 15) {
            double margin = 0;
            const int slice = sliceAt(theta, &margin);
            // Close to a border the rounding to whole pixels or a blended edge could show the
            // neighbour's colour.
            if (margin < 6) continue;
            const double r = theta * kPi / 180;
            // Scaling the cosine by a and the sine by b makes theta the true angle before tilting,
            // not the angle seen on screen. The factor 0.6 keeps the point well inside the rim.
            const QPoint face(int(cx + 0.6 * a * std::cos(r)), int(cy + 0.6 * b * std::sin(r)));
            // The top face shows the slice colour darkened by 10, so a full channel of 255 is
            // expected as 245.
            const ARGB dark = CPieChartWnd::DarkenColor(colours[slice], 10);
            EXPECT_EQ(At(image, face), RGB(ArgbRed(dark), ArgbGreen(dark), ArgbBlue(dark))) << "face at " << theta;
            // With y pointing down, 0 to 180 degrees is the near half of the rim, where the wall
            // shows. The ends are left out because the wall narrows to nothing there, and a wall
            // under 8 pixels is too thin to sample.
            if (theta > 20 && theta < 160 && wall >= 8) {
                const QPoint side(int(cx + a * std::cos(r)), int(cy + b * std::sin(r) + wall / 2));
                const QColor seen = image.pixelColor(side);
                const int channels[] = {seen.red(), seen.green(), seen.blue()};
                // The wall's brightness is not fixed here, so only the strongest channel is
                // compared.
                const int strongest = int(std::max_element(channels, channels + 3) - channels);
                EXPECT_EQ(strongest, slice) << "wall at " << theta;
            }
        }
        // Outside the pie the window shows its background.
        EXPECT_EQ(At(image, 250, 10), RGB(250, 250, 250));
        // The pie's square begins at y = 12, so this point is just above it, on its centre line.
        EXPECT_EQ(At(image, 102, 5), RGB(250, 250, 250));
    }
}

TEST(PieChart, HitTestOfTheTiltedPieMarksTheSliceUnderThePoint) {
    Chart c;
    const double values[] = {25, 25, 50};
    // Each name is the item's key as text, so toInt on the hot item's name gives back the key.
    for (int i = 0; i < 3; ++i) c.chart.AddItem(QString::number(i), "", values[i], MakeARGB(255, 90, 90, 90), 255);
    c.chart.SetTiltAngle(45);
    c.chart.SetLabelsVisible(FALSE);
    // The chart is painted once first, so the face rectangles and the hit test refer to the same
    // finished geometry.
    guitest::Grab(&c.chart);
    CRect top, bottom;
    c.chart.Get3DFaceRects(&top, &bottom);
    const double cx = (top.left + top.right) / 2.0, cy = (top.top + top.bottom) / 2.0;
    const double a = top.Width() / 2.0, b = top.Height() / 2.0;
    struct Case {
        double theta, radius;
        // The slices cover 0 to 90, 90 to 180 and 180 to 360 degrees. The radius is a share of the
        // rim, so 1.6 lies outside the pie.
        int key;  // -1: no slice
    } cases[] = {{45, 0.5, 0}, {135, 0.5, 1}, {200, 0.7, 2}, {300, 0.5, 2}, {60, 0.9, 0}, {0, 1.6, -1}};
    for (const Case& k : cases) {
        // Clearing the marks keeps a hit from an earlier case from being read as this one's.
        for (auto& [key, item] : c.chart.Items()) item->m_bHot = 0;
        const double r = k.theta * kPi / 180;
        const int x = int(cx + k.radius * a * std::cos(r)), y = int(cy + k.radius * b * std::sin(r));
        // The return value only tells hit (0) from miss (-1). Which slice was hit is found through
        // its hot mark, so both are checked.
        EXPECT_EQ(c.chart.HitTest(x, y), k.key < 0 ? -1 : 0) << k.theta;
        CPieChartItem* hot = c.chart.GetHotItem();
        EXPECT_EQ(hot ? hot->m_strName.toInt() : -1, k.key) << k.theta;
    }
    // The front wall below the rim belongs to the front slices too.
    for (auto& [key, item] : c.chart.Items()) item->m_bHot = 0;
    const double wall = bottom.top - top.top, r45 = 45 * kPi / 180;
    // Half a wall height below the rim at 45 degrees is off the top face but still on slice 0.
    EXPECT_EQ(c.chart.HitTest(int(cx + a * std::cos(r45)), int(cy + b * std::sin(r45) + wall / 2)), 0);
    ASSERT_NE(c.chart.GetHotItem(), nullptr);
    EXPECT_EQ(c.chart.GetHotItem()->m_strName, "0");
}

// The flat hit test: style 0 leaves a hole around the centre, style 1 does not; an exploded slice is
// hit where it has moved to.
TEST(PieChart, FlatHitTestByStyleAndExplode) {
    // Two equal values make slice 0 the half below the centre and slice 1 the half above.
    // Exploding slice 0 by 20 moves it down: it uncovers (104, 103), near the centre, and still
    // covers (150, 180).
    struct Case {
        int style, explode;
        QPoint at;
        int key;
    } cases[] = {{1, 0, QPoint(104, 103), 0}, {0, 0, QPoint(104, 103), -1}, {0, 0, QPoint(160, 130), 0},
                 {1, 0, QPoint(60, 60), 1},   {1, 0, QPoint(5, 5), -1},     {1, 20, QPoint(104, 103), -1},
                 {1, 20, QPoint(150, 180), 0}};
    for (const Case& k : cases) {
        Chart c;
        c.chart.AddItem("0", "", 50, MakeARGB(255, 200, 0, 0), 255);
        c.chart.AddItem("1", "", 50, MakeARGB(255, 0, 0, 200), 255);
        c.chart.SetChartStyle(k.style);
        c.Item(0)->m_nExplode = k.explode;
        EXPECT_EQ(c.chart.HitTest(k.at.x(), k.at.y()), k.key < 0 ? -1 : 0) << k.style << " " << k.at.x();
        CPieChartItem* hot = c.chart.GetHotItem();
        EXPECT_EQ(hot ? hot->m_strName.toInt() : -1, k.key) << k.style << " " << k.at.x();
    }
}

TEST(PieChart, FlatLegendShowsItsScrollBarOnlyWhenRowsOverflow) {
    struct Case {
        int items;
        bool bar;
    } cases[] = {{2, false}, {14, true}};
    for (const Case& k : cases) {
        Chart c(QSize(600, 300));
        // In Qt isVisible is false for a child until its parents are shown, so without this the
        // scroll bar check would fail for 14 items.
        c.host.show();
        c.chart.SetChartStyle(1);
        for (int i = 0; i < k.items; ++i)
            c.chart.AddItem(QString("item %1").arg(i), QString("label %1").arg(i), i + 1,
                            MakeARGB(255, 20 * i % 256, 200, 255 - 15 * i), 255);
        EXPECT_EQ(c.chart.LegendScrollBar()->isVisible(), k.bar) << k.items;
        const QImage image = guitest::Grab(&c.chart);
        guitest::SaveScreenshot(image, QString("pie_chart_flat_%1_items").arg(k.items));
        // The first row's swatch is painted in the legend, right of the pie.
        const ARGB first = c.Item(0)->m_clrColor;
        // Only the first row has this exact colour, since red, blue or both differ in the other
        // rows. The limit of 100 pixels asks for a filled swatch rather than a stray match.
        EXPECT_GT(controltest::CountColour(image, QRect(390, 0, 210, 300),
                                           RGB(ArgbRed(first), ArgbGreen(first), ArgbBlue(first))),
                  100)
            << k.items;
        if (!k.bar) continue;
        // Line down moves one row at a time and stops at the first row that lets the last fit.
        const int last = k.items - ((296 - c.chart.RowHeight()) / (c.chart.RowHeight() + c.chart.RowGap()) + 1);
        // Two steps more than there are items, to show that further steps at the end change
        // nothing.
        for (int i = 0; i < k.items + 2; ++i) c.chart.OnVScroll(1, 0);
        EXPECT_EQ(c.chart.FirstRow(), last);
        c.chart.OnVScroll(2, 0);
        EXPECT_EQ(c.chart.FirstRow(), 0);
    }
}

TEST(PieChart, SaveImageWritesPngAndBmpButNoJpg) {
    testsupport::TempDir folder;
    struct Case {
        const char* name;
        bool written;
    } cases[] = {{"pie.png", true}, {"pie.bmp", true}, {"pie.jpg", false}};
    for (const Case& k : cases) {
        Chart c;
        c.chart.AddItem("a", "a", 40, MakeARGB(255, 200, 0, 0), 255);
        c.chart.AddItem("b", "b", 60, MakeARGB(255, 0, 0, 200), 200);
        c.chart.SetTiltAngle(45);
        const QString path = QString::fromStdString(folder / k.name);
        // The call returns true for the jpg as well: it only takes the request, and the file is
        // written by the paint that the grab on the next line causes. Success must therefore be
        // judged by the file itself.
        EXPECT_TRUE(c.chart.SaveImage(path));
        guitest::Grab(&c.chart);
        EXPECT_EQ(QFile::exists(path), k.written) << k.name;
        if (!k.written) continue;
        const QImage saved(path);
        EXPECT_EQ(saved.size(), QSize(300, 200)) << k.name;
        // Inside slice "a" on the top face: its dark colour.
        EXPECT_EQ(saved.pixelColor(118, 115).red(), 192) << k.name;
        // The request is cleared: the next paint writes nothing.
        QFile::remove(path);
        guitest::Grab(&c.chart);
        EXPECT_FALSE(QFile::exists(path)) << k.name;
    }
}

TEST(PieChart, ScreenshotOfTheSpacePageChart) {
    Chart c(QSize(320, 220));
    c.chart.AddItem("part1", "part1", 30, MakeARGB(0, 250, 250, 250), 180);
    c.chart.AddItem("part2", "part2", 70, MakeARGB(0, 100, 100, 200), 255);
    c.chart.SetTiltAngle(45);
    // Nothing is compared here: the test draws the chart with one see-through and one opaque slice
    // and leaves a picture to look at.
    guitest::SaveScreenshot(guitest::Grab(&c.chart), "pie_chart_space_page");
}

}  // namespace
