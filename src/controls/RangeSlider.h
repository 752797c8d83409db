// A two-grip slider drawn as a partition-resize control: the selected span between a left and a
// right value is a white partition box with a used-space bar, the partition's name and the span's
// size; the grips are round knobs; the scale outside the span is free space. The user drags either
// grip, drags the span as a whole or steps with the arrow keys. While the current partition is the
// system partition its start stays put: no left knob, no left-grip or span drag, no plain arrow
// step. Every change the user makes is sent to the parent as the registered message
// g_uRangeChangedMsg (wParam: 0 left value, 1 right value, 2 whole span; lParam 0).
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "controls/StaticEx.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Window.h"

// "RANGE_CHANGED{2E7439A4-12DB-42a2-BB95-3462B3EC39CE}CRangeSlider", registered at start-up.
extern UINT g_uRangeChangedMsg;

#define DLGC_WANTARROWS 0x0001u

struct SliderPartitionInfo {
    int64_t total = 0;
    int64_t used = 0;
    int64_t third = 0;
    QString name;
    QString second;
    int kind = 0;
    int spanRule = 0;  // 1: the fixed minimum span, 2: minSpan below
    int64_t minSpan = 0;
};

class CRangeSlider : public QWidget, public CWindowStyle {
public:
    static constexpr double kFixedMinSpan = 78000.0;
    static constexpr int kBarMinWidth = 35;

    CRangeSlider();
    ~CRangeSlider() override;

    static BOOL RegisterWindowClass();
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id, void* context = nullptr);

    void SetLimits(double a, double b);
    void SetSelection(double left, double right);
    void SetShownLimits(double a, double b);
    void ShowLimits(BOOL on);
    void SetVertical(BOOL vertical);
    void SetReversed(BOOL reversed);
    int SetPartitionKind(int kind, int unused);
    int SetPartitionInfo(SliderPartitionInfo info);
    int SetBarStyle(int style);
    UINT OnGetDlgCode() const { return DLGC_WANTARROWS; }
    // WM_CLOSE: the embedded block goes, then the window.
    void Close();

    // The values as held (negated and swapped while reversed).
    double GetMin() const { return m_min; }
    double GetMax() const { return m_max; }
    double GetLeft() const { return m_left; }
    double GetRight() const { return m_right; }
    double GetShownMin() const { return m_shownMin; }
    double GetShownMax() const { return m_shownMax; }
    double GetMinSpan() const { return m_minSpan; }
    BOOL IsDragging() const { return m_dragging; }
    // The geometry of the last horizontal paint.
    CRect LeftGripRect() const { return m_leftGrip; }
    CRect RightGripRect() const { return m_rightGrip; }
    CRect SpanRect() const { return m_span; }
    CRect ScaleRect() const { return m_scale; }
    int ScaleWidth() const { return m_scaleWidth; }
    // The text of the second line: the selected span's size.
    QString SizeText() const;
    // True while the disk model's current partition is the one holding the system drive.
    static bool IsSystemPartitionCurrent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void PaintHorizontal(CDC* dc, const CRect& client);
    void PaintUsedBar(CDC* dc);
    void PaintTexts(CDC* dc);
    void SetCursorFor(CPoint point);
    void ClampSelection();
    void ClampShownLimits();
    void Notify(int code);
    // Pixel of a value on the scale, and value of a pixel offset; the scale width and span guard
    // both against a slider narrower than its grips and an empty scale.
    int PixelOf(double value) const;
    double ValueOf(int offset) const;
    void DragTo(int pos);

    CStaticEx m_block;
    double m_min = 0.0, m_max = 1.0;
    double m_left = 0.0, m_right = 1.0;
    double m_shownMin = 0.0, m_shownMax = 0.0;
    int m_gripSize = 10;
    BOOL m_horizontal = TRUE;
    BOOL m_showLimits = FALSE;
    BOOL m_reversed = FALSE;
    BOOL m_dragging = FALSE;
    int m_dragMode = 0;
    CRect m_leftGrip, m_rightGrip;
    int m_scaleWidth = 0;
    CPoint m_grab;
    QImage m_knobs[4];
    int m_kind = 0;
    int m_barStyle = 0;
    int64_t m_total = 0, m_used = 0, m_third = 0;
    QString m_name, m_second;
    CRect m_span, m_scale;
    int m_referenceWidth = 0;
    BYTE m_referencePending = 0;
    double m_minSpan = 0.0;
};
