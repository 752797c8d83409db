// How far a text the window or one of its dialogs draws over a skin stands out from the pixels
// beneath it: contrast as screen-reading guidance measures it, a text told from what lies beneath
// by drawing the window with and without it, and the skin chosen from the "Change Skins" menu.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <string>

class CSkinButton;
class CViewDaraRecoveryTopButton;
class QWidget;

namespace skincontrast {

// (lighter + 0.05) / (darker + 0.05) of the two colours' relative luminances.
double Contrast(QColor a, QColor b);

// The lowest contrast between the text colour and any pixel of the picture inside the box.
double LowestContrast(const QImage& picture, const QRect& box, QColor text);

// A text as it is drawn over what lies beneath: the pixels it changes (the window drawn with the
// text and with the text blanked) and their bounding box; the box is taken apart where what lies
// beneath changes abruptly from one row to the next (the bands of a face, where a caption may
// change its colour). In each part the text's colour is the changed pixel farthest from the one
// beneath (a pixel a glyph covers whole), measured against every pixel beneath the part. The part
// with the lowest contrast is kept.
struct DrawnText {
    QRect box;
    QColor ink;
    double lowest = 0;
};
DrawnText MeasureText(const QImage& withText, const QImage& blank);

// Expects the text that `blank` takes away (and `restore` puts back) inside `area` of `view` to
// show and to reach `least` (4.5:1 unless told) against every pixel beneath it.
void ExpectStandsOut(const std::string& what, QWidget* view, const QRect& area, const std::function<void()>& blank,
                     const std::function<void()>& restore, double least = 4.5);

// The same for a skinned button's caption, measured inside the button's rectangle in `view` (the
// button or a window it lies in). The caption is drawn without antialiasing while it is measured,
// so that every pixel of a glyph shows the colour it is written in, also where a caption takes
// another colour over a second band.
void ExpectCaptionStandsOut(const std::string& what, QWidget* view, CSkinButton* button, double least = 4.5);

// The caption idle, then with the pointer over the button.
void ExpectButtonStandsOut(const std::string& what, QWidget* view, CSkinButton* button);

// A button with the pointer over it (the window system's enter at its middle), or gone from it.
void PointAt(CSkinButton* button, bool over);

// Picks an item of the "Change Skins" button's menu as a user does: a click on the button, then a
// click on the item once the menu shows.
void ChooseSkinFromMenu(CViewDaraRecoveryTopButton* row, const QString& item);

// The menu's name of skin 1 to 9.
const char* SkinName(int skin);

}  // namespace skincontrast
