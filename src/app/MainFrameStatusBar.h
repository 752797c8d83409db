// The lock-key panes of the main frame's status bar: CAP, NUM and SCRL after the message pane,
// each as wide as its text, showing the text while its lock is on and nothing while it is off.
#pragma once

#include <QLabel>
#include <QObject>
#include <QStatusBar>

#include <array>

class CKeyIndicatorPanes : public QObject {
public:
    // Adds the three panes to the right of `bar` and starts following the lock keys.
    explicit CKeyIndicatorPanes(QStatusBar* bar);

    enum Pane { kCaps, kNum, kScroll, kPaneCount };
    QLabel* PaneLabel(Pane pane) const { return m_panes[pane]; }
    bool IsLockOn(Pane pane) const { return m_on[pane]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Toggle(Pane pane);

    std::array<QLabel*, kPaneCount> m_panes{};
    std::array<bool, kPaneCount> m_on{};
};
