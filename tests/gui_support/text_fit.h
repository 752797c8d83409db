// Finds the texts of buttons and labels that their windows cut: each text measured with the
// widget's font as the widget draws it, word wrapping included, against the rectangle it is drawn
// in.
#pragma once

#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace guitest {

struct CutText {
    QString widget;  // class and position, to find it by
    QString text;
    QRect room;    // where the text may show
    QRect needed;  // where the text lies, laid out as drawn
};

// The cut texts of the buttons and labels among `window` and its descendants that show (not
// hidden, not collapsed to nothing). A widget that writes its text through the GDI layer is
// measured by what it writes there; a label or button that Qt draws by Qt's own layout of it.
std::vector<CutText> CutTexts(QWidget* window);
std::string Describe(const std::vector<CutText>& cuts);

}  // namespace guitest
