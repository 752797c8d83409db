// The partition-manager view, the document template's own view: a side bar docked at the view's
// right edge offering the wizards and the disk or partition operations that fit the current
// selection of the disk model, and listing the queued operations. A link posts its command to the
// main window; the view carries out nothing itself. The main frame builds its own panes, so only a
// window that asks for this view creates it.
#pragma once

#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <array>
#include <string>

#include "panel/WndDirectUI.h"

class CKorvaluneDoc;

// The side bar's control id and width, and the view height under which the view shows its own
// vertical scroll bar.
constexpr UINT kSideBarControlId = 1000;
constexpr int kSideBarWidth = 250;
constexpr int kViewScrollHeight = 90;
// The most queued operations the pending group lists.
constexpr int kPendingListMax = 100;

class CKorvaluneView : public QWidget {
public:
    explicit CKorvaluneView(CKorvaluneDoc* document = nullptr, QWidget* parent = nullptr);
    ~CKorvaluneView() override;

    CKorvaluneDoc* GetDocument() const { return m_pDocument; }

    // Group 0 "Wizard", group 1 the operations of the disk or of the partition, group 2 "Pending
    // Operations" while operations are queued.
    void FillDiskPanel();
    void FillPartitionPanel();
    // Replaces group 2 by the queued operations, or drops it when none is queued.
    void FillPendingOperations();
    void SetFlatDrawStyle();
    void SetThemedDrawStyle();

    // The 10 ms tick: a refill requested at creation, then one per raised g_bPanelSelectionChanged.
    void OnTimer();

    CWndDirectUI& SideBar() { return m_sideBar; }
    QScrollBar& ScrollBar() { return m_scrollBar; }
    // Disk 0's geometry as the disk model words it: cylinders, bytes per sector, sectors per track,
    // tracks per cylinder, total sectors.
    const std::array<std::string, 5>& DiskGeometry() const { return m_geometry; }
    // The minimum tracking size of the view's window.
    QSize minimumSizeHint() const override { return QSize(300, 200); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int OnCreate();
    void OnSize(int cx, int cy);
    // Empties the side bar and adds "Wizard" and the operations group of that caption.
    void StartPanel(const char* operations);

    CKorvaluneDoc* m_pDocument;
    std::array<std::string, 5> m_geometry;
    bool m_bRefreshPending = false;
    CWndDirectUI m_sideBar;
    QScrollBar m_scrollBar{Qt::Vertical, this};
    QTimer m_timer;
};
