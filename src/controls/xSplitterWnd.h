// A vertical bar made of a static control that the user drags left and right to share the width
// between the controls on its two sides. Each side keeps a minimum width; a drag that moved the bar
// resizes the panes and tells the dialog (message 2024: the distance moved and the bar's id).
#pragma once

#include <QRubberBand>

#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/Static.h"

constexpr UINT WM_SPLITTER_MOVED = WM_USER + 1000;

class CxSplitterWnd : public CStatic {
public:
    explicit CxSplitterWnd(QWidget* parent = nullptr);

    // Makes this static (created as a child of parent with the id) the bar; both minimum widths
    // become 10.
    BOOL BindWithControl(QWidget* parent, UINT id);
    void Unbind();
    void SetMinWidth(int left, int right);
    BOOL AttachAsLeftPane(QWidget* pane);
    BOOL AttachAsRightPane(QWidget* pane);
    BOOL DetachAllPanes();
    // Left panes end one pixel left of the bar, right panes start one pixel right of it.
    void RecalcLayout();
    // The parent's answer to WM_SPLITTER_MOVED (distance, bar id).
    void SetMovedHandler(std::function<void(int, UINT)> handler) { m_moved = std::move(handler); }
    int MinLeft() const { return m_minLeft; }
    int MinRight() const { return m_minRight; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The range the bar's left edge may take, in parent coordinates; false when there is no room.
    bool DragRange(int* lowest, int* highest) const;
    void EndDrag();

    QWidget* m_parent = nullptr;
    std::vector<QWidget*> m_left, m_right;
    int m_minLeft = 10, m_minRight = 10;
    bool m_dragging = false;
    int m_pressX = 0, m_dx = 0, m_lowest = 0, m_highest = 0;
    std::unique_ptr<QRubberBand> m_band;
    std::function<void(int, UINT)> m_moved;
};
