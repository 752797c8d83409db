// The task-link pane on the left of the recovery window: advice texts between links that start
// the scan-button view's jobs or open the manual, the feedback page and the support mail.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

    // The width the column spans (the vertical scroll bar, while it shows, takes the rest).
    int ClientWidth() const { return width() - (m_scrollBar.isVisibleTo(this) ? m_scrollBar.width() : 0); }
    int ScrollPosition() const { return m_scrollPosition; }
    // How tall the column is: the lowest bottom of its windows, and a gap below it.
    int ContentHeight() const { return m_contentHeight; }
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
    // An arrow of the scroll bar moves the column by half a link, a page by the pane's height
    // less that, so that a line of the last page stays in sight.
    static constexpr int kLineStep = 20;
    int PageStep() const { return std::max(kLineStep, m_clientHeight - kLineStep); }
    // Moves the content to a new scroll position and keeps the scroll bar in step.
    void ScrollTo(int position);
    // The scroll bar shows only while the column is taller than the pane; its range is what lies
    // below the pane. Showing or hiding it narrows or widens the column.
    void UpdateScrollBar();
    void FitColumnWidth();
    // The six tips and the eleven links.
    std::array<QWidget*, 17> ColumnWindows() const;
    std::array<CBtnSTStatic*, 6> m_tips{};
    std::array<CBtnSTAst*, 11> m_links{};
    QFont m_linkFont;
    QTimer m_timer;
    bool m_showPending = false;
    QScrollBar m_scrollBar;
    int m_contentHeight = 0;
    int m_clientHeight = 0;
    int m_scrollPosition = 0;
    bool m_dragging = false;
    QPoint m_lastDragPoint;
    // Cleared when the view goes with the splitter that holds it.
    QPointer<CViewDaraRecoveryTopButton> m_scanButtons;
};
