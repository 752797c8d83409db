// The deep-scan type panel (dialog 205): a scrolling child panel with six group headers and 41
// check boxes, one per carvable type code, the html pages included. The boxes are made on the
// first tick of a 10 ms timer; a header's click sets its group's boxes to the header's check.
// ApplyTypes hands the checked codes to the engine's type selection.
#pragma once

#include <QDialog>
#include <QScrollBar>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "controls/CheckInStatic.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Messages.h"

class CRecoveryEngine;

class CDLGDeepFileChild : public QDialog, public CMessageTarget {
public:
    static constexpr int kTimerMs = 10;
    static constexpr int kScrollUnit = 5;  // pixels per scroll position
    static constexpr int kGroupCount = 6;
    static constexpr int kTypeCount = 41;
    static constexpr COLORREF kBackground = RGB(250, 250, 250);
    // Scroll codes of OnVScroll, as the scroll bar sends them.
    enum ScrollCode : UINT {
        kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5,
        kTop = 6, kBottom = 7, kEndScroll = 8,
    };

    // engine: the engine whose type selection ApplyTypes sets (null: the window's main engine).
    explicit CDLGDeepFileChild(QWidget* parent, CRecoveryEngine* engine = nullptr);
    // Places the panel in its parent at the template's size and runs OnInitDialog.
    BOOL Create();

    void ApplyTypes();
    BOOL IsNothingSelected() const { return m_bNothingSelected; }
    void CreateTypeChecks();
    void ResetScroll();
    void UpdateScrollRange();
    void OnVScroll(UINT code, int thumbPosition);

    // 0 before OnInitDialog, 1 until the boxes are made, then 2.
    int CreationState() const { return m_nCreationState; }
    int ScrollPosition() const { return m_nScrollPos; }
    int ScrollMaximum() const { return m_nScrollMax; }
    int ScrollPage() const { return m_nScrollPage; }
    QScrollBar* ScrollBar() { return &m_scrollBar; }
    // The header of group g (0 to 5, the layout's order) and the type boxes, in layout order.
    CCheckInStatic* Header(int group) { return m_headers[size_t(group)].get(); }
    CCheckInStatic* TypeBox(int index) { return m_boxes[size_t(index)].get(); }
    int TypeCode(int index) const { return m_codes[size_t(index)]; }
    // The client area: the panel without its scroll bar.
    QRect ClientRect() const;

protected:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void OnTimer();
    void OnGroupCommand(UINT id);
    void ScrollContent(int dy);

    CRecoveryEngine* m_engine;
    BYTE m_bNothingSelected = 0;
    int m_nCreationState = 0;
    QFont m_font;
    std::array<std::unique_ptr<CCheckInStatic>, kGroupCount> m_headers;
    std::array<std::unique_ptr<CCheckInStatic>, kTypeCount> m_boxes;
    std::array<int32_t, kTypeCount> m_codes{};
    std::array<int, kGroupCount + 1> m_firstBox{};  // group g's boxes: m_firstBox[g] .. m_firstBox[g + 1]
    int m_nScrollPos = 0;
    int m_nScrollMax = 0;
    int m_nScrollPage = 0;
    QRect m_virtualRect;
    QScrollBar m_scrollBar;
    QTimer m_timer;
};
