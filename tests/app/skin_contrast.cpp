/*
 * Measures how far the text drawn on a widget stands out from the pixels beneath it, and reports
 * too low a contrast as a test failure. A view is grabbed with its text and again with the text
 * blanked; the pixels that differ give the text's box and ink, and that ink is compared with each
 * background pixel in the box. The button checks build on this, once idle and once with a
 * simulated pointer over the button. Blanking must change nothing but the text, since any other
 * difference would count as ink.
 */
#include "skin_contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/ViewDaraRecoveryTopButton.h"
#include "controls/ButtonST/SkinButton.h"
#include "gui_support.h"

namespace skincontrast {

namespace {

double Luminance(QColor c) {
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

int Distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

}  // namespace

double Contrast(QColor a, QColor b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double LowestContrast(const QImage& picture, const QRect& box, QColor text) {
    double lowest = 21;
    const QRect inside = box & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) lowest = std::min(lowest, Contrast(picture.pixelColor(x, y), text));
    // A box wholly outside the picture yields 0, so it fails a minimum instead of passing with the
    // untouched 21.
    return inside.isEmpty() ? 0 : lowest;
}

// Both pictures must have the same size, as pixels are compared by position. The result describes
// the worst part of the text, not its average.
DrawnText MeasureText(const QImage& withText, const QImage& blank) {
    QRect box;
    for (int y = 0; y < withText.height(); ++y)
        for (int x = 0; x < withText.width(); ++x)
            if (withText.pixel(x, y) != blank.pixel(x, y)) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return {};
    auto rowMean = [&](int y) {
        int r = 0, g = 0, b = 0;
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = blank.pixelColor(x, y);
            r += c.red(), g += c.green(), b += c.blue();
        }
        const int n = box.width();
        return QColor(r / n, g / n, b / n);
    };
    DrawnText worst;
    // Above the maximum of 21, so the first part that holds ink replaces it.
    worst.lowest = 22;
    int partTop = box.top();
    // Cuts the box where the background's mean colour jumps by more than 20 between neighbouring
    // rows, so each part is judged with its own ink; a gentle gradient stays whole. The loop runs
    // one row past the box to close the last part: for rows 10 to 29 with a jump at 20, y = 20
    // closes 10 to 19 and y = 30 closes 20 to 29.
    for (int y = box.top() + 1; y <= box.bottom() + 1; ++y) {
        if (y <= box.bottom() && Distance(rowMean(y), rowMean(y - 1)) <= 20) continue;
        DrawnText part;
        part.box = QRect(box.left(), partTop, box.width(), y - partTop);
        int farthest = 0;
        for (int py = part.box.top(); py <= part.box.bottom(); ++py)
            for (int px = part.box.left(); px <= part.box.right(); ++px) {
                // Smoothed glyph edges lie between ink and background, so the pixel farthest from
                // its background is taken as the ink.
                const int d = Distance(withText.pixelColor(px, py), blank.pixelColor(px, py));
                if (d > farthest) {
                    farthest = d;
                    part.ink = withText.pixelColor(px, py);
                }
            }
        if (farthest > 0) {
            part.lowest = LowestContrast(blank, part.box, part.ink);
            if (part.lowest < worst.lowest) worst = part;
        }
        partTop = y;
    }
    return worst;
}

void ExpectStandsOut(const std::string& what, QWidget* view, const QRect& area, const std::function<void()>& blank,
                     const std::function<void()>& restore, double least) {
    const QImage withText = view->grab(area).toImage();
    blank();
    const QImage without = view->grab(area).toImage();
    restore();
    const DrawnText text = MeasureText(withText, without);
    EXPECT_FALSE(text.box.isEmpty()) << what << " shows no text";
    EXPECT_GE(text.lowest, least) << what << " in " << text.ink.name().toStdString() << " at " << text.box.x() << ","
                                << text.box.y() << " " << text.box.width() << "x" << text.box.height();
}

void ExpectCaptionStandsOut(const std::string& what, QWidget* view, CSkinButton* button, double least) {
    const QString caption = button->text();
    const QFont font = button->font();
    QFont crisp = font;
    // Without smoothing, even thin strokes leave pixels in the full text colour.
    crisp.setStyleStrategy(QFont::NoAntialias);
    button->setFont(crisp);
    const QRect area(button->mapTo(view, QPoint(0, 0)), button->size());
    ExpectStandsOut(what + " \"" + caption.toStdString() + "\"", view, area, [&] { button->setText(" "); },
                    [&] { button->setText(caption); }, least);
    button->setFont(font);
}

void ExpectButtonStandsOut(const std::string& what, QWidget* view, CSkinButton* button) {
    ExpectCaptionStandsOut(what, view, button);
    PointAt(button, true);
    EXPECT_TRUE(button->IsHovered()) << what;
    ExpectCaptionStandsOut(what + " under the pointer", view, button);
    PointAt(button, false);
}

// Sends the event directly, so the real cursor stays where it is.
void PointAt(CSkinButton* button, bool over) {
    const QPoint middle(button->width() / 2, button->height() / 2);
    if (over) {
        QEnterEvent enter(middle, button->mapTo(button->window(), middle), button->mapToGlobal(middle));
        QApplication::sendEvent(button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
    }
    guitest::PumpEvents();
}

void ChooseSkinFromMenu(CViewDaraRecoveryTopButton* row, const QString& item) {
    QTimer picker;
    bool picked = false;
    // The timer is started before the click because an open menu may hold control in its own event
    // loop, where the timer still fires.
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || picked) return;
        for (QAction* action : menu->actions())
            if (action->text() == item) {
                picked = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            }
    });
    picker.start(10);
    CBtnSTTab* button = row->Button(IDC_CHANGE_SKINS);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
    guitest::PumpEvents();
    EXPECT_TRUE(picked) << item.toStdString();
}

// Numbered from 1: skin 1 is "Vista", 9 is "Cloud", and 0 or 10 gives an empty string.
const char* SkinName(int skin) {
    static const char* const kNames[9] = {"Vista",        "Cristal", "Classical", "Silver", "Blue Sky",
                                          "Adroid Style", "Gray",    "Space",     "Cloud"};
    return skin >= 1 && skin <= 9 ? kNames[skin - 1] : "";
}

}  // namespace skincontrast
