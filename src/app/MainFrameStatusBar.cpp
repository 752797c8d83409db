#include "app/MainFrameStatusBar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>

namespace {
// The panes' texts; the num-lock pane's is a single blank.
constexpr const char* kPaneTexts[CKeyIndicatorPanes::kPaneCount] = {"CAP", " ", "SCRL"};
constexpr int kPaneMargin = 6;
}  // namespace

CKeyIndicatorPanes::CKeyIndicatorPanes(QStatusBar* bar) : QObject(bar) {
    for (int i = 0; i < kPaneCount; ++i) {
        auto* label = new QLabel(bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        const int textWidth = QFontMetrics(label->font()).horizontalAdvance(kPaneTexts[i]);
        label->setFixedWidth(textWidth + 2 * kPaneMargin);
        bar->addPermanentWidget(label);
        m_panes[size_t(i)] = label;
    }
    // Qt tells no lock state, so the panes follow the lock-key presses that reach any window of the
    // program, from "off" at start.
    qApp->installEventFilter(this);
}

void CKeyIndicatorPanes::Toggle(Pane pane) {
    m_on[pane] = !m_on[pane];
    m_panes[pane]->setText(m_on[pane] ? kPaneTexts[pane] : "");
}

bool CKeyIndicatorPanes::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first and then each widget on its way; the window's delivery
    // counts it once.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    switch (key->key()) {
    case Qt::Key_CapsLock: Toggle(kCaps); break;
    case Qt::Key_NumLock: Toggle(kNum); break;
    case Qt::Key_ScrollLock: Toggle(kScroll); break;
    default: break;
    }
    return false;
}
