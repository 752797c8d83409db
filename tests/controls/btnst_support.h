// What the tests of the base button family share: a host window that records the commands posted
// to it, buttons made in it, a picture of one button in a chosen state, pixel samples, and where
// an icon or a caption landed in a picture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <functional>
#include <memory>
#include <vector>

#include "contact_sheet.h"
#include "controls/ButtonST/BtnST.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Resources.h"
#include "widget_host.h"

namespace controltest {

class CommandHost : public WidgetHost, public CMessageTarget {
public:
    explicit CommandHost(QSize size) : WidgetHost(size) {}
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_COMMAND) commands.push_back(UINT(wParam & 0xFFFF));
        return 0;
    }
    std::vector<UINT> commands;
};

// Buttons drawn with an unsmoothed font, so that text pixels carry exactly the text colour.
inline void UseSharpFont(CButton* button) {
    QFont font("Arial");
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    button->SetFont(font, TRUE);
}

struct ButtonHost {
    std::unique_ptr<CommandHost> host = std::make_unique<CommandHost>(QSize(220, 120));
    template <class Button>
    Button* Make(QRect rect = QRect(10, 10, 100, 60), DWORD type = BS_PUSHBUTTON, const char* caption = "Scan") {
        auto* button = new Button(host.get());
        button->Create(caption, WS_CHILD | WS_VISIBLE | type, CRect(rect), host.get(), 1000);
        button->SetDrawBorder(FALSE, TRUE);
        UseSharpFont(button);
        return button;
    }
};

// The system's order of a double click: press, release, double-click, release.
inline void DoubleClick(QWidget* widget, QPointF at = QPointF(10, 10)) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

enum class FaceState { Idle, Hover, Pressed, HoverPressed, Disabled };

struct Shot {
    std::shared_ptr<WidgetHost> host;
    CButton* button = nullptr;
    QImage image;
};

// A flat button without border in the state, at (6, 6) of its own host.
template <class Button>
Shot PaintButton(QSize size, DWORD type, const char* caption, const std::function<void(Button*)>& setup,
                 FaceState state) {
    Shot shot;
    shot.host = std::make_shared<WidgetHost>(size + QSize(12, 12));
    auto* button = new Button(shot.host.get());
    button->Create(caption, WS_CHILD | WS_VISIBLE | type, CRect(QRect(QPoint(6, 6), size)), shot.host.get(), 1000);
    button->SetDrawBorder(FALSE, FALSE);
    UseSharpFont(button);
    if (setup) setup(button);
    if (state == FaceState::Hover || state == FaceState::HoverPressed) SendEnter(button);
    if (state == FaceState::Pressed || state == FaceState::HoverPressed) button->setDown(true);
    if (state == FaceState::Disabled) button->setEnabled(false);
    shot.button = button;
    shot.image = GrabInParent(button);
    return shot;
}

struct Sample {
    QPoint at;
    COLORREF colour;
};
using Samples = std::vector<Sample>;

inline void ExpectSamples(const QImage& image, const Samples& samples) {
    for (const Sample& s : samples)
        EXPECT_EQ(Hex(At(image, s.at)), Hex(s.colour)) << "at (" << s.at.x() << ", " << s.at.y() << ")";
}

// The smallest rectangle holding every pixel of the colour; empty when there is none.
inline QRect BoxOf(const QImage& image, COLORREF colour) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (At(image, x, y) == colour) box |= QRect(x, y, 1, 1);
    return box;
}

// Where the top-left corner of disc icon `iconId` lies in the picture: its main colour's box in
// the picture less the same box in the icon.
inline QPoint ImageOrigin(const QImage& image, UINT iconId) {
    const QImage icon = LoadResourceIconImage(iconId);
    const COLORREF main = FromQColor(icon.pixelColor(icon.width() / 2, icon.height() / 2));
    QRect inIcon;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (icon.pixelColor(x, y).alpha() == 255 && At(icon, x, y) == main) inIcon |= QRect(x, y, 1, 1);
    const QRect inImage = BoxOf(image, main);
    if (inIcon.isEmpty() || inImage.isEmpty()) return QPoint(-1000, -1000);
    return inImage.topLeft() - inIcon.topLeft();
}

inline QRect CaptionBox(const QImage& image, COLORREF text = RGB(0, 0, 0)) { return BoxOf(image, text); }

}  // namespace controltest
