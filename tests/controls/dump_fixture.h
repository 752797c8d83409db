// The dump control in a recording test window, with mouse, wheel and key helpers. Geometry of the
// default font: 7-pixel average width, 14-pixel lines (12 × 1.2), 16-pixel scroll bar.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <vector>

#include "notify_host.h"

namespace controltest {

// Puts a dump control into a host window for each test, feeds it known bytes and drives it with
// synthetic input. SetUp creates the control, so it runs before the helpers; Show then fills the
// shared buffer, passes it on and paints, and tests read cells, selection or the returned image
// afterwards. Mouse and wheel events go straight to the dump widget by sendEvent and are handled
// before the helper returns, while Key picks its target anew at each call.
constexpr DWORD kPlainColumns = DUMP_COL_ADDRESS | DUMP_COL_HEX | DUMP_COL_ASCII | DUMP_HOVER_FRAME;

struct DumpFixture : ::testing::Test {
    NotifyHost host{QSize(720, 420)};
    CPPDumpCtrl* dump = new CPPDumpCtrl;
    std::vector<BYTE> data;

    void SetUp() override {
        ASSERT_TRUE(dump->Create(CRect(0, 0, 542, 50), &host, 1300));
        dump->SetNotify(TRUE);
        host.ShowActive();
    }
    // count bytes 0, 1, 2, ... (mod 256) shown in a client of width x height with the styles.
    void Show(int count, int width, int height, DWORD styles = kPlainColumns) {
        data.resize(size_t(count));
        // Byte i is (i * 7 + 3) mod 256, not i itself: 3, 10, 17 and so on, with 255 at index 36
        // and 6 at index 37.
        for (int i = 0; i < count; ++i) data[size_t(i)] = BYTE(i * 7 + 3);
        dump->setGeometry(0, 0, width, height);
        dump->SetStyles(styles, FALSE);
        dump->SetData(count, data.data(), nullptr, FALSE);
        Paint();
    }
    QImage Paint() {
        dump->Invalidate();
        dump->UpdateWindow();
        return dump->Surface();
    }
    QPoint CellCentre(int index, int area) const {
        CRect cell = dump->GetCellRect(index, area);
        return QPoint((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    }
    // held is the button state after the event, as Qt has it: a press includes its own button, a
    // release no longer does.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::MouseButtons held = Qt::NoButton) {
        QMouseEvent event(type, at, at, dump->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(dump, &event);
    }
    void MoveTo(QPoint at, Qt::MouseButtons held = Qt::NoButton) {
        Mouse(QEvent::MouseMove, at, Qt::NoButton, held);
    }
    void Press(QPoint at, Qt::MouseButton button = Qt::LeftButton) { Mouse(QEvent::MouseButtonPress, at, button, button); }
    void Release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    void DoubleClick(QPoint at) {
        MoveTo(at);
        Press(at);
        Release(at);
        Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Release(at);
    }
    void Wheel(int delta) {
        QPoint at(100, 30);
        QWheelEvent event(at, dump->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(dump, &event);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // An open in-place editor takes the keys; asked at each call, since the key before may
        // have opened or closed it.
        QWidget* target = dump->GetEditor() ? static_cast<QWidget*>(dump->GetEditor()) : dump;
        QTest::keyClick(target, key, modifiers);
        guitest::PumpEvents();
    }
    int Selection() const {
        int start, end;
        dump->GetSelection(&start, &end);
        return start;
    }
};

}  // namespace controltest
