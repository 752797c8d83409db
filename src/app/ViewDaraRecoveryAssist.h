// The task-link pane on the left of the recovery window: advice texts between links that start
// the scan-button view's jobs or open the manual, the feedback page and the support mail.
#pragma once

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

    // The layout before any scan.
    void LayoutPanel();
    void DisableLinks() { SetAllEnabled(false); }
    void EnableLinks() { SetAllEnabled(true); }
    void ShowLinks();
    void HideLinks();

    CBtnSTAst* Link(UINT id);
    CBtnSTStatic* Tip(int number) { return number >= 1 && number <= 6 ? m_tips[size_t(number - 1)] : nullptr; }
    // Where the jobs of the links go (the scan-button view of the same window).
    void SetScanButtonView(CViewDaraRecoveryTopButton* view) { m_scanButtons = view; }

protected:
    int OnCreate();
    void OnTimer();
    void OnLink(UINT id);
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetAllEnabled(bool enabled);
    std::array<CBtnSTStatic*, 6> m_tips{};
    std::array<CBtnSTAst*, 11> m_links{};
    QFont m_linkFont;
    QTimer m_timer;
    bool m_showPending = false;
    CViewDaraRecoveryTopButton* m_scanButtons = nullptr;
};
