// Turns a static control of a dialog into a horizontal bar that the user drags up and down: the
// panes attached above end one pixel above the bar, those below start one pixel below it. The
// drag is modal (its own event loop until the button goes up, the right button goes down or
// Escape is pressed); the pointer stays inside the range that keeps every pane its minimum
// height. A drag that moved the bar tells the dialog with WM_XSPLITTER_MOVED (2024): wParam the
// distance moved (positive downwards, as a signed int), lParam the bar's control id.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "platform/qt/Gdi.h"
#include "platform/qt/Messages.h"

constexpr UINT WM_XSPLITTER_MOVED = WM_USER + 1000;

class CySplitterWnd : public QObject {
public:
    CySplitterWnd();
    ~CySplitterWnd() override;

    // Binds the parent's child control with the id as the bar (it reports mouse input from now
    // on); both minimum heights become 10. FALSE when the parent has no such child.
    BOOL BindWithControl(QWidget* parent, UINT id);
    void Unbind();
    void SetMinHeight(int above, int below);
    BOOL AttachAsAbovePane(UINT id);
    BOOL AttachAsBelowPane(UINT id);
    BOOL ClearPanes();
    void RecalcLayout();
    // The rectangle (screen coordinates) the pointer may take when the bar was pressed at point
    // (bar coordinates); FALSE when the minimum heights leave no room.
    BOOL GetDragRange(CRect* range, CPoint point) const;

    QWidget* Bar() const { return m_bar; }
    bool IsDragging() const { return m_dragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Pane(UINT id) const;
    CRect ScreenRect(const QWidget* widget) const;
    void Drag(CPoint point);

    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_bar;
    std::vector<UINT> m_above, m_below;
    int m_minAbove = 10, m_minBelow = 10;
    bool m_dragging = false;
};
