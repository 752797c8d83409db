// A plain parent widget of one known colour for the control tests: what a control leaves
// unpainted shows that colour in the host's picture. Also pixel helpers and the Qt events that
// stand for the mouse entering and leaving a control.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include "gui_support.h"
#include "platform/qt/Gdi.h"

namespace controltest {

constexpr COLORREF kHostColour = RGB(200, 0, 200);

class WidgetHost : public QWidget {
public:
    explicit WidgetHost(QSize size = QSize(200, 120)) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ToQColor(kHostColour));
        setPalette(palette);
        resize(size);
    }
    // Shown and active, so that its controls can take the keyboard focus; placed away from the
    // screen's corner, where the pointer rests, so that no control starts out under the mouse.
    void ShowActive() {
        move(400, 300);
        show();
        activateWindow();
        guitest::PumpUntil([this] { return isActiveWindow(); }, 2000);
    }
};

inline COLORREF At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }
inline COLORREF At(const QImage& image, QPoint p) { return At(image, p.x(), p.y()); }

inline int CountColour(const QImage& image, QRect area, COLORREF colour) {
    int count = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += At(image, x, y) == colour;
    return count;
}

inline void SendEnter(QWidget* widget, QPoint at = QPoint(3, 3)) {
    QEnterEvent enter(at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &enter);
}

inline void SendLeave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// The control's picture inside its parent (what lies beneath it included).
inline QImage GrabInParent(QWidget* widget) {
    return guitest::Grab(widget->parentWidget()).copy(widget->geometry());
}

inline std::string Hex(COLORREF c) {
    char text[32];
    std::snprintf(text, sizeof text, "RGB(%d, %d, %d)", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

}  // namespace controltest
