// Draws the bitmaps of the program into PNG files and writes the Qt resource file that lists
// them. All art is drawn here from the colours and sizes the windows use; nothing is copied.
//
// usage: korvalune_skin_generator OUTPUT_DIR
// Writes OUTPUT_DIR/bitmap/<id>.png, icon/<id>.png, cursor/<id>.png, gif/<id>.gif and skins.qrc.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

struct BitmapResource {
    int id;
    int width;
    int height;
    std::function<void(QImage&)> draw;
};

QColor Blend(QColor from, QColor to, int i, int last) {
    auto mix = [&](int a, int b) { return last == 0 ? a : a + (b - a) * i / last; };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

// The separator line of the report lists: a horizontal gradient from dark blue to near white.
void DrawListSeparatorLine(QImage& image) {
    QColor from(34, 96, 150), to(241, 244, 246);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) image.setPixelColor(x, y, Blend(from, to, x, image.width() - 1));
}

// The face bitmaps of the scan-button row in skins 8 ("Space", greys) and 9 ("Cloud", blues): one
// pair (normal, hover) per button and skin, as wide as the button and one row taller (69). A
// vertical gradient with a sheen growing to the right, light top and left edges, dark right edge
// and a dark last row that the 68-row buttons never show. The captions are light (220 idle, 250
// under the pointer), so every face is dark enough behind them for a contrast of at least 4.5:1.
void DrawScanButtonFace(QImage& image, QColor top, QColor bottom) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        QColor row = Blend(top, bottom, y, h - 2);
        for (int x = 0; x < w; ++x) {
            int sheen = 16 * x / std::max(1, w - 1);
            image.setPixelColor(x, y, QColor(std::min(255, row.red() + sheen / 2), std::min(255, row.green() + sheen / 2),
                                             std::min(255, row.blue() + sheen)));
        }
    }
    QColor light = Blend(top, QColor(255, 255, 255), 1, 2), dark = Blend(bottom, QColor(0, 0, 0), 1, 2);
    for (int x = 0; x < w; ++x) image.setPixelColor(x, 0, light);
    for (int y = 0; y < h; ++y) image.setPixelColor(0, y, light);
    for (int y = 0; y < h; ++y) image.setPixelColor(w - 1, y, dark);
    for (int x = 0; x < w; ++x) image.setPixelColor(x, h - 1, QColor(0, 0, 0));
}

void AddScanButtonFaces(std::vector<BitmapResource>& bitmaps) {
    struct Face {
        QColor top, bottom;
    };
    const Face space{QColor(52, 52, 52), QColor(84, 84, 84)}, spaceHover{QColor(72, 72, 72), QColor(100, 100, 100)};
    const Face cloud{QColor(10, 62, 118), QColor(14, 84, 148)}, cloudHover{QColor(16, 76, 136), QColor(20, 98, 164)};
    const int widths[7] = {80, 80, 112, 100, 118, 73, 100};  // buttons 1500 to 1506
    for (int button = 0; button < 7; ++button) {
        int first = 545 + 4 * button, w = widths[button];
        const Face* faces[4] = {&space, &spaceHover, &cloud, &cloudHover};
        for (int i = 0; i < 4; ++i) {
            Face face = *faces[i];
            bitmaps.push_back({first + i, w, 69, [face](QImage& image) { DrawScanButtonFace(image, face.top, face.bottom); }});
        }
    }
}

// Bitmap 327, the check boxes of the folder tree: four 13-pixel images on white (the mask
// colour): blank, an empty box, a grey box with a dark tick (partly ticked) and a box with a red
// tick (ticked).
void DrawTreeStateImages(QImage& image) {
    image.fill(Qt::white);
    const QColor frame(51, 102, 153), grey(192, 192, 192), darkTick(96, 96, 96), redTick(224, 32, 32);
    auto box = [&](int index, QColor fill) {
        const int left = index * 13 + 1;
        for (int y = 1; y <= 11; ++y)
            for (int x = left; x <= left + 10; ++x)
                image.setPixelColor(x, y, (y == 1 || y == 11 || x == left || x == left + 10) ? frame : fill);
    };
    auto tick = [&](int index, QColor color) {
        const int left = index * 13 + 1;
        // A tick whose long arm is on the right: down from (3, 5) to (5, 8), up to (9, 3); two pixels thick.
        const int points[][2] = {{3, 5}, {4, 6}, {5, 7}, {6, 6}, {7, 5}, {8, 4}, {9, 3}};
        for (const auto& p : points) {
            image.setPixelColor(left + p[0], p[1], color);
            image.setPixelColor(left + p[0], p[1] + 1, color);
        }
    };
    box(1, QColor(255, 255, 255));
    box(2, grey);
    tick(2, darkTick);
    box(3, QColor(255, 255, 255));
    tick(3, redTick);
}

// The splash picture (355, 491 x 135): the start-up window's own background colour RGB(205,228,227)
// under a teal band with three stacked discs, the mark of the program, and a darker strip at the
// bottom where the start-up scan's status line is shown.
void DrawSplash(QImage& image) {
    const int w = image.width(), h = image.height();
    QColor from(205, 228, 227), to(120, 178, 176);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, Blend(from, to, x, w - 1));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor discs[3] = {QColor(34, 96, 150), QColor(54, 127, 180), QColor(120, 170, 210)};
    for (int i = 0; i < 3; ++i) {
        painter.setPen(QPen(QColor(20, 40, 60), 2));
        painter.setBrush(discs[i]);
        painter.drawEllipse(QRect(24 + i * 10, 18 + i * 8, 64, 40));
    }
    painter.fillRect(QRect(0, h - 34, w, 34), QColor(205, 228, 227));
    painter.setPen(QColor(34, 96, 150));
    painter.drawLine(0, h - 35, w, h - 35);
}

// The pictures of the scan-row painters: a framed gradient panel with a few soft circles, in the
// colours of the skin that shows it.
void DrawRowPicture(QImage& image, QColor from, QColor to, QColor accent) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, Blend(from, to, x + y, w + h - 2));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    accent.setAlpha(90);
    painter.setBrush(accent);
    for (int i = 0; i < 4; ++i) painter.drawEllipse(QPoint(w * (2 * i + 1) / 8, h / 3 + (i % 2) * h / 4), h / 5, h / 5);
}

// The scan row's header pictures carry the product name and slogan, written from x = 48 of the
// picture for about 400 pixels over its first 50 rows, and (573) the title of the skinned dialogs
// from x = 64. No circle comes into that corner: the texts sit on the plain gradient alone.
constexpr int kHeaderTextRight = 440, kHeaderTextBottom = 52;

// Soft circles right of the texts only.
void DrawHeaderCircles(QImage& image, QColor accent) {
    const int w = image.width(), h = image.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    accent.setAlpha(70);
    painter.setBrush(accent);
    const int r = h / 5;
    for (int i = 0; i < 3; ++i) {
        const QPoint centre(kHeaderTextRight + r + (w - kHeaderTextRight - 2 * r) * (2 * i + 1) / 6, h / 3 + (i % 2) * h / 4);
        painter.drawEllipse(centre, r, r);
    }
}

// A header whose text corner holds `text` (the colour behind the texts) and whose right part
// fades to `right`, the band colour it meets; `accent` tints the circles.
void DrawHeaderPicture(QImage& image, QColor text, QColor right, QColor accent) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, x <= kHeaderTextRight ? text : Blend(text, right, x - kHeaderTextRight, w - 1 - kHeaderTextRight));
    DrawHeaderCircles(image, accent);
}

// Bitmap 580 of skin 9 ("Cloud"), the right end of the scan row's band: it starts in the band's
// colour, which the row is filled with up to it, and darkens to the blue that bitmap 544 starts
// with at the last column the row shows (its two last columns lie beyond the row's right edge), so
// the band ends as it begins. One circle like those of 544, wholly inside what the row shows.
void DrawCloudRowEnd(QImage& image) {
    const int w = image.width(), h = image.height(), shown = w - 2;
    const QColor band(7, 145, 216), end(6, 86, 150);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) image.setPixelColor(x, y, Blend(band, end, std::min(x, shown - 1), shown - 1));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    const int r = h / 5;
    painter.drawEllipse(QPoint(shown / 2, h / 3), r, r);
}

// Bitmap 581 of skin 2 ("Cristal"), copied at (390, 0) over the scan row's two gradient bands: each
// row holds the bands' colour of that row, under a soft glint that fades out before the picture's
// edges, so that no edge of the picture shows.
void DrawCristalGlint(QImage& image) {
    const int w = image.width(), h = image.height();
    // The bands: rows 0 to 29 from (80, 92, 104) down to (58, 91, 122), rows 30 to 134 from there
    // down to (59, 109, 162).
    const QColor top(80, 92, 104), seam(58, 91, 122), bottom(59, 109, 162);
    for (int y = 0; y < h; ++y) {
        const QColor row = y < 30 ? Blend(top, seam, y, 29) : Blend(seam, bottom, y - 30, 104);
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, row);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(w / 2.0, h / 2.0);
    QRadialGradient glint(QPointF(0, 0), 1.0);
    glint.setColorAt(0, QColor(255, 255, 255, 90));
    glint.setColorAt(0.6, QColor(255, 255, 255, 30));
    glint.setColorAt(1, QColor(255, 255, 255, 0));
    // The unit gradient stretched to an ellipse 6 pixels inside the picture's sides.
    painter.translate(centre);
    painter.scale(w / 2.0 - 6, h / 2.0 - 6);
    painter.setBrush(glint);
    painter.drawEllipse(QPointF(0, 0), 1.0, 1.0);
}

// Bitmap 573 of skin 8 ("Space"): the texts on it are grey (110) in the scan row and dark in the
// dialogs, so a light silver panel holds them; right of the texts and below them it fades to the
// band's grey, which it meets at its right edge and bottom row.
void DrawSpaceHeader(QImage& image) {
    const int w = image.width(), h = image.height();
    const QColor silver(248, 248, 248), silverEdge(242, 242, 244), band(110, 110, 110);
    const int fadeRight = kHeaderTextRight + 120, fadeDown = kHeaderTextBottom + 6;
    for (int x = 0; x < w; ++x) {
        const QColor top = x < fadeRight ? Blend(silver, silverEdge, x, fadeRight - 1) : Blend(silverEdge, band, x - fadeRight, w - 1 - fadeRight);
        for (int y = 0; y < h; ++y) image.setPixelColor(x, y, y < fadeDown ? top : Blend(top, band, y - fadeDown, h - 1 - fadeDown));
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 70, 70, 60));
    const int r = h / 6;
    for (int i = 0; i < 3; ++i) painter.drawEllipse(QPoint(w - (2 * i + 1) * r * 3 / 2, h - r - 4 - (i % 2) * r), r, r);
}

// The banners of the update check, 338 x 89: a screen on a light band, and beside it a server with
// arrows between them (539, idle), a green check mark (537, success) or a red exclamation mark
// (538, failure).
void DrawUpdateBanner(QImage& image, int kind) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, Blend(QColor(232, 242, 250), QColor(186, 214, 236), y, h - 1));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 60, 80), 2));
    painter.setBrush(QColor(70, 120, 170));
    painter.drawRoundedRect(QRectF(30, 14, 84, 54), 4, 4);
    painter.fillRect(QRectF(62, 68, 20, 8), QColor(40, 60, 80));
    painter.fillRect(QRectF(48, 76, 48, 5), QColor(40, 60, 80));
    if (kind == 0) {
        painter.setBrush(QColor(150, 150, 160));
        painter.drawRect(QRectF(236, 10, 46, 70));
        for (int i = 0; i < 3; ++i) painter.drawLine(QPointF(244, 26 + 18 * i), QPointF(274, 26 + 18 * i));
        painter.setPen(QPen(QColor(27, 160, 225), 4));
        painter.drawLine(QPointF(130, 34), QPointF(220, 34));
        painter.drawLine(QPointF(208, 26), QPointF(220, 34));
        painter.drawLine(QPointF(130, 52), QPointF(220, 52));
        painter.drawLine(QPointF(130, 52), QPointF(142, 60));
    } else if (kind == 1) {
        painter.setPen(QPen(QColor(2, 162, 2), 10, Qt::SolidLine, Qt::RoundCap));
        painter.drawPolyline(QPolygonF({{180, 44}, {204, 68}, {260, 16}}));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(216, 85, 43));
        painter.drawEllipse(QPointF(222, 44), 34, 34);
        painter.fillRect(QRectF(217, 22, 10, 28), Qt::white);
        painter.fillRect(QRectF(217, 56, 10, 10), Qt::white);
    }
}

// The pictures of the product pages, 620 x 430: a gradient in the page's colours with as many
// discs as the page's number, so every page can be told apart.
void DrawProductPage(QImage& image, int page) {
    static const QColor tones[8][2] = {
        {QColor(34, 96, 150), QColor(160, 200, 230)},  {QColor(2, 120, 2), QColor(170, 225, 170)},
        {QColor(160, 60, 20), QColor(245, 200, 170)},  {QColor(110, 20, 120), QColor(220, 180, 230)},
        {QColor(20, 120, 130), QColor(180, 230, 230)}, {QColor(130, 110, 10), QColor(240, 230, 160)},
        {QColor(60, 60, 60), QColor(200, 200, 200)},   {QColor(150, 20, 50), QColor(240, 180, 190)},
    };
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, Blend(tones[page][0], tones[page][1], x + y, w + h - 2));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(QColor(255, 255, 255, 110));
    for (int i = 0; i <= page; ++i) painter.drawEllipse(QPointF(70 + i * 68, 215 + (i % 2 ? 40 : -40)), 28, 28);
}

// The faces of the product pages' buttons: the tall arrows at the sides (60 x 430) and the button
// that opens the product's page (222 x 55), each lighter under the pointer.
void DrawArrowFace(QImage& image, bool left, bool hover) {
    image.fill(hover ? QColor(96, 96, 96) : QColor(80, 80, 80));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover ? QColor(255, 255, 255) : QColor(200, 200, 200));
    const double c = image.height() / 2.0, a = left ? 20 : 40, b = left ? 40 : 20;
    painter.drawPolygon(QPolygonF({{a, c}, {b, c - 20}, {b, c + 20}}));
}

void DrawOpenButtonFace(QImage& image, bool hover) {
    image.fill(QColor(133, 133, 133));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.setBrush(hover ? QColor(60, 190, 245) : QColor(27, 160, 225));
    painter.drawRoundedRect(QRectF(4, 6, image.width() - 8, image.height() - 12), 8, 8);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    const double x = image.width() / 2.0, y = image.height() / 2.0;
    painter.drawLine(QPointF(x - 14, y), QPointF(x + 12, y));
    painter.drawLine(QPointF(x + 2, y - 10), QPointF(x + 12, y));
    painter.drawLine(QPointF(x + 2, y + 10), QPointF(x + 12, y));
}

// The tip-of-the-day picture, 55 x 53: a lit bulb in the 16 standard colours, drawn without
// smoothing so that the white around it is one colour, which the dialog recolours; the bulb's
// black outline keeps its white highlight apart from that surround.
void DrawTipBulb(QImage& image) {
    const QColor yellow(255, 255, 0), olive(128, 128, 0), silver(192, 192, 192), grey(128, 128, 128);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    for (const QLine& ray : {QLine(27, 0, 27, 2), QLine(6, 19, 8, 19), QLine(46, 19, 48, 19), QLine(11, 4, 13, 6),
                             QLine(43, 4, 41, 6)})
        painter.drawLine(ray);
    painter.setBrush(yellow);
    painter.drawEllipse(QRect(13, 5, 29, 29));
    painter.drawRect(QRect(20, 30, 14, 8));
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(21, 29, 13, 3), yellow);
    painter.fillRect(QRect(18, 11, 4, 7), Qt::white);
    painter.setPen(QPen(olive, 1));
    painter.drawPolyline(QPolygon({QPoint(23, 30), QPoint(23, 24), QPoint(25, 18), QPoint(27, 24), QPoint(29, 18),
                                   QPoint(31, 24), QPoint(31, 30)}));
    painter.setPen(QPen(Qt::black, 1));
    for (int band = 0; band < 4; ++band) {
        painter.setBrush(band % 2 ? grey : silver);
        painter.drawRect(QRect(19, 38 + band * 3, 16, 3));
    }
    painter.setBrush(Qt::black);
    painter.drawRect(QRect(23, 50, 8, 2));
}

const std::vector<BitmapResource>& Bitmaps() {
    static const std::vector<BitmapResource> bitmaps = [] {
        std::vector<BitmapResource> list = {
            {186, 600, 1, DrawListSeparatorLine},
            {327, 52, 13, DrawTreeStateImages},
            {355, 491, 135, DrawSplash},
            {586, 491, 135, DrawSplash},  // the about box's banner
            {590, 275, 73, [](QImage& i) { DrawRowPicture(i, QColor(128, 198, 150), QColor(34, 96, 150), QColor(255, 255, 255)); }},
            // The scan row's headers; their texts are light in skins 3 and 9, grey in skin 8.
            {363, 584, 132, [](QImage& i) { DrawHeaderPicture(i, QColor(34, 72, 120), QColor(160, 191, 222), QColor(255, 255, 255)); }},
            {544, 860, 136, [](QImage& i) { DrawHeaderPicture(i, QColor(6, 86, 150), QColor(7, 145, 216), QColor(255, 255, 255)); }},
            {573, 754, 136, DrawSpaceHeader},
            {580, 82, 136, DrawCloudRowEnd},
            {581, 154, 47, DrawCristalGlint},
            // The picture beside the job-progress and operation-progress lists.
            {176, 178, 306, [](QImage& i) { DrawRowPicture(i, QColor(160, 191, 222), QColor(240, 246, 252), QColor(60, 90, 150)); }},
            // The block map's state squares, 7 x 7: the state's colour inside a one-pixel edge of a
            // darker shade (182 green, 183 red, 184 grey; 184 also tiles the animated picture window).
            {182, 7, 7, [](QImage& i) { i.fill(QColor(58, 130, 64)); QPainter(&i).fillRect(1, 1, 5, 5, QColor(84, 186, 91)); }},
            {183, 7, 7, [](QImage& i) { i.fill(QColor(166, 27, 27)); QPainter(&i).fillRect(1, 1, 5, 5, QColor(232, 38, 38)); }},
            {184, 7, 7, [](QImage& i) { i.fill(QColor(157, 157, 157)); QPainter(&i).fillRect(1, 1, 5, 5, QColor(220, 220, 220)); }},
        };
        AddScanButtonFaces(list);
        list.push_back({339, 55, 53, DrawTipBulb});
        // The disk-loading notice's picture; its progress text goes in the light bottom strip.
        list.push_back({313, 400, 202, DrawSplash});
        const int banners[3] = {539, 537, 538};  // idle, success, failure
        for (int kind = 0; kind < 3; ++kind)
            list.push_back({banners[kind], 338, 89, [kind](QImage& i) { DrawUpdateBanner(i, kind); }});
        const int pages[8] = {593, 583, 600, 595, 594, 602, 604, 603};  // product pages 1 to 8
        for (int page = 0; page < 8; ++page)
            list.push_back({pages[page], 620, 430, [page](QImage& i) { DrawProductPage(i, page); }});
        list.push_back({584, 222, 55, [](QImage& i) { DrawOpenButtonFace(i, false); }});
        list.push_back({585, 222, 55, [](QImage& i) { DrawOpenButtonFace(i, true); }});
        list.push_back({596, 60, 430, [](QImage& i) { DrawArrowFace(i, true, false); }});
        list.push_back({597, 60, 430, [](QImage& i) { DrawArrowFace(i, true, true); }});
        list.push_back({598, 60, 430, [](QImage& i) { DrawArrowFace(i, false, false); }});
        list.push_back({599, 60, 430, [](QImage& i) { DrawArrowFace(i, false, true); }});
        // The skinned list: its header (188 background column, 198 first-item edge, 187 column
        // separator) and the two bitmap scroll bars, blue-grey faces with white arrows and grip dots.
        {
            const QColor headTop(238, 240, 240), headBottom(200, 201, 202), headLast(144, 145, 146);
            auto header = [=](QImage& i, int columns) {
                for (int y = 0; y < 17; ++y)
                    for (int x = 0; x < columns; ++x) i.setPixelColor(x, y, y == 16 ? headLast : Blend(headTop, headBottom, y, 15));
            };
            const QColor faceTop(150, 162, 196), faceBottom(88, 100, 138), edge(48, 56, 80), track(104, 116, 150);
            // A face with a one-pixel dark frame; `arrow` 0 up, 1 down, 2 left, 3 right, -1 grip dots.
            auto face = [=](QImage& i, int arrow) {
                bool wide = i.width() > i.height();
                for (int y = 0; y < i.height(); ++y)
                    for (int x = 0; x < i.width(); ++x)
                        i.setPixelColor(x, y, wide ? Blend(faceTop, faceBottom, y, i.height() - 1)
                                                   : Blend(faceTop, faceBottom, x, i.width() - 1));
                QPainter painter(&i);
                painter.setPen(edge);
                painter.drawRect(0, 0, i.width() - 1, i.height() - 1);
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::white);
                QPointF c(i.width() / 2.0, i.height() / 2.0);
                QPolygonF shapes[] = {{{c.x() - 3, c.y() + 2}, {c.x() + 3, c.y() + 2}, {c.x(), c.y() - 2}},
                                      {{c.x() - 3, c.y() - 2}, {c.x() + 3, c.y() - 2}, {c.x(), c.y() + 2}},
                                      {{c.x() + 2, c.y() - 3}, {c.x() + 2, c.y() + 3}, {c.x() - 2, c.y()}},
                                      {{c.x() - 2, c.y() - 3}, {c.x() - 2, c.y() + 3}, {c.x() + 2, c.y()}}};
                if (arrow >= 0) {
                    painter.drawPolygon(shapes[arrow]);
                    return;
                }
                for (int k = -1; k <= 1; ++k)
                    painter.fillRect(wide ? QRectF(c.x() + 3 * k - 1, c.y() - 1, 2, 2) : QRectF(c.x() - 1, c.y() + 3 * k - 1, 2, 2),
                                     Qt::white);
            };
            list.insert(list.end(), {
                {188, 1, 17, [=](QImage& i) { header(i, 1); }},
                {198, 2, 17, [=](QImage& i) { header(i, 2); }},
                {187, 2, 19, [=](QImage& i) {
                    for (int y = 0; y < 19; ++y) {
                        i.setPixelColor(0, y, Blend(QColor(250, 250, 250), QColor(226, 227, 228), y, 18));
                        i.setPixelColor(1, y, y == 0 ? QColor(134, 134, 134) : headLast);
                    }
                }},
                {199, 12, 11, [=](QImage& i) { i.fill(edge); QPainter(&i).fillRect(1, 1, 10, 10, faceBottom); }},
                {193, 11, 11, [=](QImage& i) { i.fill(edge); QPainter(&i).fillRect(0, 0, 10, 10, faceBottom); }},
                {197, 12, 26, [=](QImage& i) { face(i, 0); }},
                {194, 12, 26, [=](QImage& i) { face(i, 1); }},
                {196, 12, 26, [=](QImage& i) { face(i, -1); }},
                {195, 12, 1, [=](QImage& i) { i.fill(track); i.setPixelColor(0, 0, edge); i.setPixelColor(11, 0, edge); }},
                {189, 26, 12, [=](QImage& i) { face(i, 2); }},
                {190, 26, 12, [=](QImage& i) { face(i, 3); }},
                {192, 26, 12, [=](QImage& i) { face(i, -1); }},
                {191, 1, 12, [=](QImage& i) { i.fill(track); i.setPixelColor(0, 0, edge); i.setPixelColor(0, 11, edge); }},
            });
            // The status pictures of the filtering list, 18 x 18: a green tick, a warning sign and a
            // red cross, on their grade's colour (401 to 403) and on the selection's light blue (404
            // to 406).
            auto status = [](QImage& i, QColor back, int kind) {
                i.fill(back);
                QPainter painter(&i);
                painter.setRenderHint(QPainter::Antialiasing);
                if (kind == 0) {
                    painter.setPen(QPen(QColor(0, 140, 0), 3));
                    painter.drawPolyline(QPolygonF({{3.5, 9.5}, {7.5, 13.5}, {14.5, 4.5}}));
                } else if (kind == 1) {
                    painter.setPen(QPen(Qt::black, 1.5));
                    painter.setBrush(QColor(255, 200, 0));
                    painter.drawPolygon(QPolygonF({{9, 2}, {16, 15.5}, {2, 15.5}}));
                    painter.fillRect(QRectF(8.25, 6.5, 1.5, 5), Qt::black);
                    painter.fillRect(QRectF(8.25, 12.5, 1.5, 1.5), Qt::black);
                } else {
                    painter.setPen(QPen(QColor(150, 0, 0), 3));
                    painter.drawLine(QPointF(4, 4), QPointF(14, 14));
                    painter.drawLine(QPointF(14, 4), QPointF(4, 14));
                }
            };
            const QColor grades[] = {QColor(200, 255, 200), QColor(255, 255, 0), QColor(255, 55, 55)};
            for (int kind = 0; kind < 3; ++kind) {
                list.push_back({401 + kind, 18, 18, [=](QImage& i) { status(i, grades[kind], kind); }});
                list.push_back({404 + kind, 18, 18, [=](QImage& i) { status(i, QColor(160, 191, 220), kind); }});
            }
        }
        return list;
    }();
    return bitmaps;
}

// Icons: pictures with a transparent background, loaded at their own size.
struct IconResource {
    int id;
    int size;
    QColor color;
};

// The 48-pixel icons of the scan-button row and the 16-pixel icons of menu 521, each a disc in its
// button's or command's colour with a black ring and a white highlight.
const std::vector<IconResource>& Icons() {
    static const std::vector<IconResource> icons = {
        {128, 32, QColor(34, 96, 150)}, {366, 48, QColor(98, 62, 188)}, {369, 48, QColor(10, 87, 195)}, {371, 48, QColor(2, 162, 2)},
        {373, 48, QColor(216, 85, 43)}, {541, 48, QColor(27, 160, 225)}, {540, 48, QColor(161, 1, 167)},
        {542, 48, QColor(46, 136, 240)},
        {526, 16, QColor(27, 160, 225)}, {527, 16, QColor(2, 162, 2)},    {528, 16, QColor(216, 85, 43)},
        {529, 16, QColor(161, 1, 167)},  {292, 16, QColor(98, 62, 188)},  {263, 16, QColor(10, 87, 195)},
        {437, 16, QColor(240, 180, 20)}, {523, 16, QColor(46, 136, 240)}, {299, 16, QColor(200, 30, 30)},
        {591, 16, QColor(34, 96, 150)},
        {470, 32, QColor(27, 160, 225)},
        {473, 32, QColor(27, 160, 225)},
        {576, 32, QColor(161, 1, 167)},  {461, 32, QColor(2, 162, 2)},    {487, 32, QColor(27, 160, 225)},
        {161, 20, QColor(120, 120, 128)}, {142, 20, QColor(46, 136, 240)},
    };
    return icons;
}

QImage DrawDiscIcon(const IconResource& icon) {
    QImage image(icon.size, icon.size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double c = (icon.size - 1) / 2.0, outer = icon.size / 2.0 - 2, ring = outer - 3;
    for (int y = 0; y < icon.size; ++y)
        for (int x = 0; x < icon.size; ++x) {
            double d = std::hypot(x - c, y - c), h = std::hypot(x - c * 0.6, y - c * 0.6);
            if (d > outer) continue;
            QColor color = d > ring ? QColor(0, 0, 0) : h < icon.size / 10.0 ? QColor(255, 255, 255) : icon.color;
            image.setPixelColor(x, y, color);
        }
    return image;
}

// The 16-pixel icons of the folder tree and the file list: a drive, folders (closed, open,
// struck through in red when deleted, with a red question mark) and pages (deleted: a red cross).
enum class SmallIcon { kDrive, kFolder, kDeletedFolder, kQuestionFolder, kOpenFolder, kOpenDeletedFolder, kDeletedFile, kFile };

QImage DrawSmallIcon(SmallIcon kind) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor outline(120, 90, 20), folder(240, 200, 80), open(250, 222, 130), red(220, 20, 20);
    auto drawFolder = [&](bool opened) {
        painter.setPen(outline);
        painter.setBrush(folder);
        painter.drawRect(1, 3, 6, 2);
        painter.drawRect(1, 4, 13, 9);
        if (opened) {
            painter.setBrush(open);
            const QPoint flap[] = {{3, 7}, {15, 7}, {13, 13}, {1, 13}};
            painter.drawPolygon(flap, 4);
        }
    };
    auto drawPage = [&] {
        painter.setPen(QColor(90, 90, 90));
        painter.setBrush(Qt::white);
        painter.drawRect(3, 1, 10, 13);
        painter.setPen(QColor(60, 110, 190));
        for (int y = 4; y <= 11; y += 2) painter.drawLine(5, y, 11, y);
    };
    switch (kind) {
    case SmallIcon::kDrive:
        painter.setPen(QColor(70, 70, 70));
        painter.setBrush(QColor(190, 190, 190));
        painter.drawRect(1, 5, 13, 6);
        painter.fillRect(11, 8, 2, 2, QColor(40, 200, 40));
        break;
    case SmallIcon::kFolder: drawFolder(false); break;
    case SmallIcon::kOpenFolder: drawFolder(true); break;
    case SmallIcon::kDeletedFolder:
    case SmallIcon::kOpenDeletedFolder:
        drawFolder(kind == SmallIcon::kOpenDeletedFolder);
        painter.setPen(QPen(red, 2));
        painter.drawLine(1, 14, 14, 2);
        break;
    case SmallIcon::kQuestionFolder:
        drawFolder(false);
        painter.setPen(QPen(red, 2));
        painter.drawArc(5, 5, 5, 4, 0, 180 * 16);
        painter.drawLine(10, 7, 8, 9);
        painter.drawPoint(8, 12);
        break;
    case SmallIcon::kDeletedFile:
        drawPage();
        painter.setPen(QPen(red, 2));
        painter.drawLine(4, 4, 12, 12);
        painter.drawLine(12, 4, 4, 12);
        break;
    case SmallIcon::kFile: drawPage(); break;
    }
    painter.end();
    return image;
}

// Icons of the disk map: 240 a yellow warning triangle with an exclamation mark (16 pixels), 249 a
// hard-disk drive seen from the front (32 pixels).
QImage DrawWarningIcon() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(150, 110, 0));
    painter.setBrush(QColor(255, 214, 0));
    const QPointF triangle[] = {{8, 1}, {15, 14.5}, {1, 14.5}};
    painter.drawPolygon(triangle, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(7, 5, 2, 5, Qt::black);
    painter.fillRect(7, 11, 2, 2, Qt::black);
    painter.end();
    return image;
}

QImage DrawHardDiskIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(70, 70, 70));
    painter.setBrush(QColor(200, 200, 205));
    painter.drawRoundedRect(QRectF(2.5, 9.5, 27, 14), 3, 3);
    painter.setBrush(QColor(150, 150, 158));
    painter.drawRect(QRectF(2.5, 19.5, 27, 4));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(23, 20, 3, 2, QColor(40, 200, 40));
    painter.end();
    return image;
}

// Icons 214 and 215, the 16-pixel check box of the check-box caption static: a white box in a dark
// grey frame, empty (214) or with a black tick (215).
QImage DrawCheckBoxIcon(bool checked) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 15; ++x)
            image.setPixelColor(x, y, x == 1 || y == 1 || x == 14 || y == 14 ? QColor(64, 64, 64) : QColor(255, 255, 255));
    if (checked) {
        static const int kRows[7] = {2, 3, 4, 3, 2, 1, 0};
        for (int i = 0; i < 7; ++i)
            for (int t = 0; t < 3; ++t) image.setPixelColor(4 + i, 5 + kRows[i] + t, QColor(0, 0, 0));
    }
    return image;
}

struct SmallIconResource {
    int id;
    SmallIcon kind;
};
const SmallIconResource kSmallIcons[] = {
    {145, SmallIcon::kDrive},          {206, SmallIcon::kFolder},     {207, SmallIcon::kDeletedFolder},
    {208, SmallIcon::kQuestionFolder}, {209, SmallIcon::kOpenFolder}, {210, SmallIcon::kOpenDeletedFolder},
    {335, SmallIcon::kDeletedFile},    {354, SmallIcon::kFile},
};

// Cursor 146, the pointing hand over buttons and links: white with a black outline; its hot spot
// is the fingertip.
QImage DrawHandCursor() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    const QPoint hand[] = {{9, 1},   {12, 1},  {13, 2},  {13, 10}, {16, 10}, {17, 11}, {19, 11}, {20, 12},
                           {22, 12}, {23, 13}, {23, 22}, {20, 27}, {10, 27}, {5, 19},  {5, 16},  {6, 15},
                           {8, 16},  {8, 2}};
    painter.drawPolygon(hand, int(std::size(hand)));
    painter.end();
    image.setText("HotSpot", "10,1");
    return image;
}

// ---- Range slider: knob icons 308 and 309, cursors 136 and 137 -----------------------------------
// 308 a plain light-blue knob; 309 the same knob with a left-right arrow mark (a dragged grip).
QImage DrawSliderKnob(bool marked) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shade(QPointF(6, 5), 9);
    shade.setColorAt(0, QColor(235, 245, 255));
    shade.setColorAt(1, QColor(120, 175, 230));
    painter.setPen(QColor(60, 110, 170));
    painter.setBrush(shade);
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    if (marked) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QColor(30, 60, 110));
        painter.drawLine(5, 8, 10, 8);
        const QPoint left[] = {{4, 8}, {6, 6}, {6, 10}}, right[] = {{11, 8}, {9, 6}, {9, 10}};
        painter.setBrush(QColor(30, 60, 110));
        painter.drawPolygon(left, 3);
        painter.drawPolygon(right, 3);
    }
    painter.end();
    return image;
}

// Cursors of 32 pixels, black with a white outline; the hot spots are the drawings' centres.
// 136 a four-way move arrow (over the partition box), 137 a pair of vertical bars with a left and
// a right arrow (over the grips).
QImage DrawSliderCursor(int id) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    auto arrows = [&painter](const QPen& pen, bool fourWay) {
        painter.setPen(pen);
        painter.setBrush(pen.color());
        const QPoint left[] = {{4, 16}, {9, 11}, {9, 21}}, right[] = {{27, 16}, {22, 11}, {22, 21}};
        painter.drawPolygon(left, 3);
        painter.drawPolygon(right, 3);
        if (fourWay) {
            const QPoint up[] = {{15, 4}, {10, 9}, {20, 9}}, down[] = {{15, 27}, {10, 22}, {20, 22}};
            painter.drawPolygon(up, 3);
            painter.drawPolygon(down, 3);
            painter.drawLine(15, 9, 15, 22);
            painter.drawLine(9, 16, 22, 16);
        } else {
            painter.drawLine(9, 16, 13, 16);
            painter.drawLine(18, 16, 22, 16);
            painter.drawLine(14, 8, 14, 24);
            painter.drawLine(17, 8, 17, 24);
        }
    };
    arrows(QPen(Qt::white, 3), id == 136);
    arrows(QPen(Qt::black, 1), id == 136);
    painter.end();
    image.setText("HotSpot", id == 136 ? "15,16" : "16,16");
    return image;
}

// A two-frame animated GIF: a small LZW encoder for 8-bit codes, enough for our plain art.
class GifWriter {
public:
    explicit GifWriter(int width, int height, const std::vector<QColor>& palette) : width_(width), height_(height) {
        Bytes("GIF89a");
        Word(width);
        Word(height);
        out_.push_back(char(0xF7));  // global table of 256 entries
        out_.push_back(0);
        out_.push_back(0);
        for (int i = 0; i < 256; ++i) {
            QColor c = i < int(palette.size()) ? palette[i] : QColor(0, 0, 0);
            out_.push_back(char(c.red()));
            out_.push_back(char(c.green()));
            out_.push_back(char(c.blue()));
        }
        Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    }
    void Frame(const std::vector<uint8_t>& pixels, int delayHundredths) {
        Bytes("\x21\xF9\x04\x04", 4);
        Word(delayHundredths);
        out_.push_back(0);
        out_.push_back(0);
        out_.push_back(',');
        Word(0);
        Word(0);
        Word(width_);
        Word(height_);
        out_.push_back(0);
        out_.push_back(8);  // minimum code size
        Lzw(pixels);
    }
    QByteArray Finish() {
        out_.push_back(';');
        return QByteArray(out_.data(), qsizetype(out_.size()));
    }

private:
    // Emits every pixel as a literal code of 9 bits and resets the table before it would grow,
    // which keeps the encoder trivial and the output valid.
    void Lzw(const std::vector<uint8_t>& pixels) {
        std::vector<uint8_t> data;
        uint32_t buffer = 0;
        int bits = 0;
        auto put = [&](int code) {
            buffer |= uint32_t(code) << bits;
            bits += 9;
            while (bits >= 8) {
                data.push_back(uint8_t(buffer));
                buffer >>= 8;
                bits -= 8;
            }
        };
        int sinceClear = 0;
        put(256);
        for (uint8_t pixel : pixels) {
            if (sinceClear == 250) {
                put(256);
                sinceClear = 0;
            }
            put(pixel);
            ++sinceClear;
        }
        put(257);
        if (bits > 0) data.push_back(uint8_t(buffer));
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t n = std::min<size_t>(255, data.size() - at);
            out_.push_back(char(n));
            out_.insert(out_.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        out_.push_back(0);
    }
    void Bytes(const char* text, size_t n = 0) {
        if (n == 0) n = strlen(text);
        for (size_t i = 0; i < n; ++i) out_.push_back(text[i]);
    }
    void Word(int value) {
        out_.push_back(char(value & 0xFF));
        out_.push_back(char((value >> 8) & 0xFF));
    }
    int width_, height_;
    std::vector<char> out_;
};

// GIF 173: a progress animation of blue dots moving along a light strip.
QByteArray DrawProgressAnimation() {
    const int width = 48, height = 8;
    std::vector<QColor> palette = {QColor(255, 255, 255), QColor(54, 127, 180), QColor(200, 220, 240)};
    GifWriter gif(width, height, palette);
    for (int frame = 0; frame < 4; ++frame) {
        std::vector<uint8_t> pixels(size_t(width * height), 2);
        for (int dot = 0; dot < 4; ++dot) {
            int x0 = dot * 12 + frame * 3;
            for (int y = 2; y < 6; ++y)
                for (int x = x0; x < x0 + 4 && x < width; ++x) pixels[size_t(y * width + x)] = 1;
        }
        gif.Frame(pixels, 10);
    }
    return gif.Finish();
}


// ---- Menus and toolbars ---------------------------------------------------------------------------
// Menu templates (RT_MENU) and toolbar records (RT_TOOLBAR, 241) are written from the tables below
// in their binary resource forms, with each toolbar's strip bitmap under the toolbar's id.

struct MenuNode {
    const char* text;
    uint16_t id;     // 0 for a separator; unused for a popup
    uint16_t flags;  // MF_ flags other than MF_POPUP and MF_END, which the writer sets
    std::vector<MenuNode> children;  // a popup when not empty
};
struct MenuResource {
    int id;
    std::vector<MenuNode> items;
};

// The drop-down menu a skinned button can be given, popups nested three levels deep.
const std::vector<MenuResource>& Menus() {
    static const std::vector<MenuResource> menus = {
        {900,
         {{"&File", 0, 0,
           {{"&Open\tCtrl+O", 32801, 0, {}},
            {"&Save As...\tCtrl+Shift+S", 32802, 0, {}},
            {"", 0, 0x800, {}},
            {"&Recent", 0, 0,
             {{"&First", 32803, 0, {}},
              {"&More", 0, 0, {{"&Deep item\tF9", 32804, 0, {}}, {"Ot&her", 32805, 0x1, {}}}}}},
            {"E&xit", 32806, 0, {}}}},
          {"&Edit", 0, 0,
           {{"&Copy\tCtrl+C", 32807, 0x8, {}}, {"&Paste\tCtrl+V", 32808, 0, {}}, {"Open &again", 32801, 0, {}}}},
          {"&Help", 32809, 0, {}}}},
    };
    return menus;
}

void PutWord(QByteArray& out, int value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void PutMenuLevel(QByteArray& out, const std::vector<MenuNode>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuNode& item = items[i];
        const bool popup = !item.children.empty();
        PutWord(out, item.flags | (popup ? 0x10 : 0) | (i + 1 == items.size() ? 0x80 : 0));
        if (!popup) PutWord(out, item.id);
        for (char16_t c : QString::fromUtf8(item.text).toStdU16String()) PutWord(out, c);
        PutWord(out, 0);
        if (popup) PutMenuLevel(out, item.children);
    }
}

QByteArray MenuTemplate(const MenuResource& menu) {
    QByteArray out;
    PutWord(out, 0);  // version
    PutWord(out, 0);  // offset of the items after the header
    PutMenuLevel(out, menu.items);
    return out;
}

struct ToolbarResource {
    int id;
    int width, height;
    std::vector<uint16_t> commands;  // 0 for a separator
    int colours;                     // the strip's palette size: 16 or 256
};

const std::vector<ToolbarResource>& Toolbars() {
    static const std::vector<ToolbarResource> toolbars = {
        {900, 16, 15, {32801, 32802, 0, 32807, 32808}, 16},
        {901, 24, 24, {32801, 32809}, 256},
    };
    return toolbars;
}

// Check marks a button's menu can show in place of its tick: 902 for unselected items, 903 for the
// selected one, a 16 x 15 tick on silver.
QImage CheckMarkBitmap(bool selected) {
    QImage image(16, 15, QImage::Format_RGB32);
    image.fill(qRgb(192, 192, 192));
    const QRgb ink = selected ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    static const int kRows[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i)
        for (int t = 0; t < 3; ++t) image.setPixel(4 + i, 4 + kRows[i] + t, ink);
    return image;
}

QByteArray ToolbarRecord(const ToolbarResource& toolbar) {
    QByteArray out;
    PutWord(out, 1);
    PutWord(out, toolbar.width);
    PutWord(out, toolbar.height);
    PutWord(out, int(toolbar.commands.size()));
    for (uint16_t id : toolbar.commands) PutWord(out, id);
    return out;
}

// The strip: one picture per button on the silver background that menus and toolbars treat as
// transparent: a black frame, a white page, a coloured mark and grey shadow pixels, so that
// colour mapping and masking both show. A 256-colour strip has a full palette of greys and hues.
QImage ToolbarStrip(const ToolbarResource& toolbar) {
    const int buttons = int(std::count_if(toolbar.commands.begin(), toolbar.commands.end(), [](uint16_t id) { return id != 0; }));
    const int w = toolbar.width, h = toolbar.height;
    QVector<QRgb> palette = {qRgb(192, 192, 192), qRgb(0, 0, 0),   qRgb(128, 128, 128), qRgb(255, 255, 255),
                             qRgb(0, 0, 128),     qRgb(0, 128, 0), qRgb(128, 0, 0),     qRgb(0, 128, 128)};
    while (palette.size() < toolbar.colours) {
        const int i = int(palette.size());
        palette.push_back(qRgb((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF));
    }
    QImage strip(w * buttons, h, QImage::Format_Indexed8);
    strip.setColorTable(palette);
    strip.fill(0);
    for (int b = 0; b < buttons; ++b) {
        const int x0 = b * w;
        for (int y = 1; y < h - 2; ++y)
            for (int x = 2; x < w - 3; ++x) {
                const bool edge = y == 1 || y == h - 3 || x == 2 || x == w - 4;
                strip.setPixel(x0 + x, y, edge ? 1 : 3);
            }
        for (int y = 3; y < h - 4; ++y) strip.setPixel(x0 + 4 + b % (w - 8), y, uint(4 + b % 4));
        for (int x = 3; x < w - 2; ++x) strip.setPixel(x0 + x, h - 2, 2);
        for (int y = 2; y < h - 1; ++y) strip.setPixel(x0 + w - 3, y, 2);
    }
    return strip;
}

// Bitmap 326, the state images of the shell folder tree: sixteen 16-pixel images on white (the
// mask colour). A folder's box shows its files in the left half and its subfolders in the right
// half, each pale when some and dark when all are selected; 5 is a ticked file, 8 a greyed empty
// box; 0, 9, 10, 11 and 13 are blank.
QImage DrawFileTreeStateImages() {
    QImage image(256, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QColor frame(51, 102, 153), some(150, 190, 230), all(20, 70, 160), tick(224, 32, 32), grey(200, 200, 200);
    for (int state : {1, 2, 3, 4, 5, 6, 7, 8, 12, 14, 15}) {
        const int x = state * 16;
        painter.setPen(state == 8 ? grey.darker(130) : frame);
        painter.setBrush(state == 8 ? grey : QColor(255, 254, 254));
        painter.drawRect(x + 1, 1, 13, 13);
        if (state == 5) {
            painter.setPen(QPen(tick, 2));
            painter.drawPolyline(QPolygon({{x + 4, 7}, {x + 6, 10}, {x + 11, 4}}));
            continue;
        }
        if (state == 1 || state == 8) continue;
        const int files = state & 3, folders = state & 12;
        if (files) painter.fillRect(x + 3, 3, 5, 10, files == 3 ? all : some);
        if (folders) painter.fillRect(x + 8, 3, 5, 10, folders == 12 ? all : some);
    }
    return image;
}

// Icons 310 (pressed), 311 (hover) and 312 (normal) of the icon combo box: a small down arrow on
// a 16-pixel face, darker and sunken when pressed, lighter under the mouse.
QImage DrawComboArrowIcon(int id) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor face = id == 310 ? QColor(120, 150, 210) : id == 311 ? QColor(200, 220, 250) : QColor(228, 236, 248);
    painter.fillRect(1, 1, 14, 14, face);
    painter.setPen(QColor(110, 140, 200));
    painter.drawRect(0, 0, 15, 15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(id == 310 ? Qt::white : QColor(40, 60, 110));
    const int shift = id == 310 ? 1 : 0;
    painter.drawPolygon(QPolygon({{4 + shift, 6 + shift}, {12 + shift, 6 + shift}, {8 + shift, 10 + shift}}));
    return image;
}

// Toolbar 128, the images of the partition manager's commands (menu 128): one 16 x 16 picture
// per command id on the mask colour 0xFF00FF, a page in a hue of its own with a mark that moves
// along the page, so that neighbouring images differ.
const ToolbarResource& PartitionManagerToolbar() {
    static const ToolbarResource toolbar = {
        128, 16, 16,
        {32770, 32772, 32780, 32941, 32781, 33041, 32913, 32914, 32915, 32930, 32790, 32920, 32791, 32792, 32793,
         33001, 32811, 32794, 32795, 32796, 32797, 32801, 32802, 32934, 32800, 32803, 32804, 32805, 32998, 33006,
         32923, 32919, 32806, 32807, 32808, 32812, 32810},
        0};
    return toolbar;
}

QImage PartitionManagerToolbarStrip() {
    const ToolbarResource& toolbar = PartitionManagerToolbar();
    const int count = int(toolbar.commands.size());
    QImage strip(16 * count, 16, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 255));
    QPainter painter(&strip);
    for (int b = 0; b < count; ++b) {
        const int x = b * 16;
        painter.setPen(QColor(40, 40, 40));
        painter.setBrush(QColor::fromHsv((b * 47) % 360, 150, 220));
        painter.drawRect(x + 2, 1, 11, 13);
        painter.fillRect(x + 4 + b % 6, 4 + (b / 6) % 8, 3, 3, QColor(255, 255, 255));
    }
    return strip;
}

// ---- Side bar: link icons 253 to 487, the band bitmap 200 and the expand-button bitmap 225 -----
// The links' 16-pixel icons: a small disk (disk commands) or partition bar (partition commands) in
// the command's colour, with a mark that tells the kinds apart: an arrow, a cross, a plus, a tick,
// a magnifier or a page. Icons 461, 470, 473 and 487 are drawn above at 32 pixels and shared.
struct SideBarIcon {
    int id;
    bool disk;
    QColor color;
    char mark;  // '>' arrow, 'x' cross, '+' plus, 'v' tick, 'o' magnifier, 'p' page, '=' lines, 0 none
};

const std::vector<SideBarIcon>& SideBarIcons() {
    static const std::vector<SideBarIcon> icons = {
        {253, false, QColor(2, 162, 2), 'v'},    {256, false, QColor(10, 87, 195), '>'},
        {260, false, QColor(200, 30, 30), 'x'},  {262, true, QColor(10, 87, 195), '>'},
        {265, true, QColor(98, 62, 188), 'p'},   {486, true, QColor(128, 128, 128), 0},
        {484, true, QColor(200, 30, 30), 'x'},   {485, true, QColor(216, 85, 43), '='},
        {483, true, QColor(2, 162, 2), '+'},     {479, true, QColor(46, 136, 240), '>'},
        {472, true, QColor(240, 180, 20), 'o'},  {466, true, QColor(120, 120, 128), 'x'},
        {474, true, QColor(34, 96, 150), 'p'},   {458, false, QColor(46, 136, 240), '>'},
        {460, false, QColor(2, 162, 2), '+'},    {459, false, QColor(200, 30, 30), 'x'},
        {469, false, QColor(216, 85, 43), '='},  {462, false, QColor(98, 62, 188), 'p'},
        {283, false, QColor(240, 180, 20), 'p'}, {475, false, QColor(27, 160, 225), '>'},
        {463, false, QColor(120, 120, 128), 0},  {464, false, QColor(2, 162, 2), 'o'},
        {465, false, QColor(161, 1, 167), '>'},  {467, true, QColor(27, 160, 225), 'o'},
        {278, true, QColor(240, 180, 20), 'v'},  {477, false, QColor(2, 162, 2), 'v'},
        {478, true, QColor(161, 1, 167), '>'},
    };
    return icons;
}

QImage DrawSideBarIcon(const SideBarIcon& icon) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QColor(0, 0, 0));
    painter.setBrush(icon.color);
    if (icon.disk) painter.drawRoundedRect(QRectF(0.5, 3.5, 11, 9), 2, 2);
    else painter.drawRect(0, 5, 11, 5);
    painter.setPen(QPen(QColor(0, 0, 0), 1.5));
    painter.setBrush(Qt::NoBrush);
    switch (icon.mark) {
    case '>': painter.drawPolyline(QPolygon({{9, 9}, {15, 9}, {12, 6}, {15, 9}, {12, 12}})); break;
    case 'x': painter.drawLine(10, 8, 15, 13), painter.drawLine(15, 8, 10, 13); break;
    case '+': painter.drawLine(12, 7, 12, 15), painter.drawLine(8, 11, 15, 11); break;
    case 'v': painter.drawPolyline(QPolygon({{9, 11}, {11, 14}, {15, 7}})); break;
    case 'o': painter.drawEllipse(8, 7, 5, 5), painter.drawLine(13, 12, 15, 15); break;
    case 'p': painter.fillRect(9, 6, 6, 9, Qt::white), painter.drawRect(9, 6, 6, 9); break;
    case '=': painter.drawLine(9, 9, 15, 9), painter.drawLine(9, 13, 15, 13); break;
    default: break;
    }
    return image;
}

// Bitmap 200 (held by every group while its band is drawn, never shown): the band's fill colour.
// Bitmap 225 (handed to the caption painter with the expand button): the button's gradient,
// 24 x 21, light at the top.
QImage DrawSideBarBitmap(int id) {
    if (id == 200) {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(QColor(0xD8, 0xF5, 0xF1));
        return image;
    }
    QImage image(24, 21, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, Blend(QColor(0xFA, 0xFA, 0xFA), QColor(0xC6, 0xDD, 0xED), y, image.height() - 1));
    return image;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath("bitmap") || !out.mkpath("gif") || !out.mkpath("icon") || !out.mkpath("cursor")) return 1;
    if (!out.mkpath("menu") || !out.mkpath("toolbar")) return 1;
    QString qrc = "<RCC>\n  <qresource prefix=\"/res\">\n";
    for (const BitmapResource& bitmap : Bitmaps()) {
        QImage image(bitmap.width, bitmap.height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        bitmap.draw(image);
        QString name = QString("bitmap/%1.png").arg(bitmap.id);
        if (!image.save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (const IconResource& icon : Icons()) {
        QString name = QString("icon/%1.png").arg(icon.id);
        if (!DrawDiscIcon(icon).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (const SmallIconResource& icon : kSmallIcons) {
        QString name = QString("icon/%1.png").arg(icon.id);
        if (!DrawSmallIcon(icon.kind).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (const auto& [id, draw] : {std::pair{240, &DrawWarningIcon}, std::pair{249, &DrawHardDiskIcon}}) {
        QString name = QString("icon/%1.png").arg(id);
        if (!draw().save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (const auto& [id, checked] : {std::pair{214, false}, std::pair{215, true}}) {
        QString name = QString("icon/%1.png").arg(id);
        if (!DrawCheckBoxIcon(checked).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    QString cursorName = "cursor/146.png";
    if (!DrawHandCursor().save(out.filePath(cursorName), "PNG")) return 1;
    qrc += QString("    <file>%1</file>\n").arg(cursorName);
    for (int id : {308, 309}) {
        QString name = QString("icon/%1.png").arg(id);
        if (!DrawSliderKnob(id == 309).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (int id : {136, 137}) {
        QString name = QString("cursor/%1.png").arg(id);
        if (!DrawSliderCursor(id).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    QString gifName = "gif/173.gif";
    if (!WriteFile(out.filePath(gifName), DrawProgressAnimation())) return 1;
    qrc += QString("    <file>%1</file>\n").arg(gifName);
    for (const MenuResource& menu : Menus()) {
        QString name = QString("menu/%1.menu").arg(menu.id);
        if (!WriteFile(out.filePath(name), MenuTemplate(menu))) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (const ToolbarResource& toolbar : Toolbars()) {
        QString name = QString("toolbar/%1.toolbar").arg(toolbar.id);
        QString strip = QString("bitmap/%1.png").arg(toolbar.id);
        if (!WriteFile(out.filePath(name), ToolbarRecord(toolbar))) return 1;
        if (!ToolbarStrip(toolbar).save(out.filePath(strip), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n    <file>%2</file>\n").arg(name, strip);
    }
    // The partition manager's toolbar 128 and its strip.
    {
        const QString name = "toolbar/128.toolbar", strip = "bitmap/128.png";
        if (!WriteFile(out.filePath(name), ToolbarRecord(PartitionManagerToolbar()))) return 1;
        if (!PartitionManagerToolbarStrip().save(out.filePath(strip), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n    <file>%2</file>\n").arg(name, strip);
    }
    for (const auto& [id, selected] : {std::pair{902, false}, std::pair{903, true}}) {
        QString name = QString("bitmap/%1.png").arg(id);
        if (!CheckMarkBitmap(selected).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    // The shell folder tree's state images and the icon combo box's arrows.
    {
        if (!DrawFileTreeStateImages().save(out.filePath("bitmap/326.png"), "PNG")) return 1;
        qrc += "    <file>bitmap/326.png</file>\n";
        for (int id : {310, 311, 312}) {
            QString name = QString("icon/%1.png").arg(id);
            if (!DrawComboArrowIcon(id).save(out.filePath(name), "PNG")) return 1;
            qrc += QString("    <file>%1</file>\n").arg(name);
        }
    }
    // The side bar's link icons and bitmaps.
    for (const SideBarIcon& icon : SideBarIcons()) {
        QString name = QString("icon/%1.png").arg(icon.id);
        if (!DrawSideBarIcon(icon).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    for (int id : {200, 225}) {
        QString name = QString("bitmap/%1.png").arg(id);
        if (!DrawSideBarBitmap(id).save(out.filePath(name), "PNG")) return 1;
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    qrc += "  </qresource>\n</RCC>\n";
    return WriteFile(out.filePath("skins.qrc"), qrc.toUtf8()) ? 0 : 1;
}
