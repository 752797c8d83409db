// The task-link pane on the left of the recovery window: advice texts between links that start
// the scan-button view's jobs or open the manual, the feedback page and the support mail.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <array>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/ButtonST/BtnSTstatic.h"

class CViewDaraRecoveryTopButton;

constexpr int kTaskPaneWidth = 200;

class CViewDaraRecoveryAssist : public QWidget {
public:
    explicit CViewDaraRecoveryAssist(QWidget* parent = nullptr, const QRect& rect = QRect());

    // The four arrangements: before any scan, and after a Fast Scan, a Full Scan and a deep scan.
    void LayoutPanel();
    void LayoutLinks();
    void LayoutFullScanLinks();
    void LayoutDeepScanLinks();
    void DisableLinks() { SetAllEnabled(false); }
    void EnableLinks() { SetAllEnabled(true); }
    void ShowLinks();
    void HideLinks();

    CBtnSTAst* Link(UINT id);
    CBtnSTStatic* Tip(int number) { return number >= 1 && number <= 6 ? m_tips[size_t(number - 1)] : nullptr; }
    // Where the jobs of the links go (the scan-button view of the same window).
    void SetScanButtonView(CViewDaraRecoveryTopButton* view);

    // The width the column spans (the vertical scroll bar takes the rest).
    int ClientWidth() const { return width() - m_scrollBar.width(); }
    int ScrollPosition() const { return m_scrollPosition; }
    QScrollBar* VerticalScrollBar() { return &m_scrollBar; }
    struct Layout;

protected:
    int OnCreate();
    void OnTimer();
    void OnLink(UINT id);
    void OnFullScanLink();
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void OnVScroll(int action);

private:
    void ApplyLayout(const Layout& layout);
    void SetAllEnabled(bool enabled);
    int ScrollRange() const { return std::max(0, m_contentHeight - m_clientHeight); }
    // Moves the content to a new scroll position and keeps the scroll bar in step.
    void ScrollTo(int position);
    std::array<CBtnSTStatic*, 6> m_tips{};
    std::array<CBtnSTAst*, 11> m_links{};
    QFont m_linkFont;
    QTimer m_timer;
    bool m_showPending = false;
    QScrollBar m_scrollBar;
    int m_contentHeight = 0;  // the pane's height when it was last shown
    int m_clientHeight = 0;
    int m_scrollPosition = 0;
    bool m_dragging = false;
    QPoint m_lastDragPoint;
    // Cleared when the view goes with the splitter that holds it.
    QPointer<CViewDaraRecoveryTopButton> m_scanButtons;
};
