// The horizontal twin of CSkinVerticleScrollbar: drawn 12 pixels high with hit rectangles 20
// pixels high, no end caps, and a release on either arrow steps a line whichever part was pressed.
#pragma once

#include "controls/SkinScrollbarWnd.h"
#include "platform/qt/ListCtrl.h"

class CSkinHorizontalScrollbar : public CSkinScrollbarWnd {
public:
    explicit CSkinHorizontalScrollbar(QWidget* parent = nullptr);

    void SyncThumb();
    void ClampThumb();
    void StepLeft();
    void StepRight();
    void JumpLeft();
    void JumpRight();
    void Render();
    int ThumbLeft() const { return m_nThumbLeft; }

    CListCtrl* m_pList = nullptr;

protected:
    void OnPaint(CDC* dc) override;
    void OnTimer(UINT id) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr COLORREF kBackground = 0x76554C;

    void Draw(CDC* dc);
    void Send(UINT code);
    double Scale(int limit) const;
    CRect ThumbRect() const { return CRect(m_nThumbLeft, 0, m_nThumbLeft + 26, 20); }
    CRect LeftArrowRect() const { return CRect(0, 0, 26, 20); }
    CRect RightArrowRect() const { return CRect(width() - 26, 0, width(), 20); }

    BYTE m_bMouseDownArrowRight = 0;
    BYTE m_bMouseDownArrowLeft = 0;
    BYTE m_bDragging = 0;
    BYTE m_bMouseDown = 0;  // on the thumb
    int m_nThumbLeft = 25;
    double m_dbThumbRemainder = 0.0;
    double m_dbThumbInterval = 0.0;
};
