// The modal part of a drag or a held button: an event loop that runs while a window holds the
// mouse, hands every pointer move to the owner and ends when the left button goes up, the right
// button goes down, Escape is pressed or the window loses the mouse. Other keys are dropped;
// events for other purposes (timers, paints) go on as usual. The application's exit ends the loop
// as it ends every running loop, so the loops outside it still see the exit.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointF>
#include <QWidget>

class CModalMouseLoop : public QObject {
public:
    explicit CModalMouseLoop(QWidget* holder) : m_holder(holder) {}
    // Runs until one of the ends above; the holder must hold the mouse already.
    void Run();

protected:
    // A pointer move, at its screen position; the move goes no further.
    virtual void OnMove(QPointF global) = 0;
    // The left button went up; the loop ends after this.
    virtual void OnRelease() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_holder;
    QEventLoop m_loop;
};
