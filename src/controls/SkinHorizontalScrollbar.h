// The horizontal twin of CSkinVerticleScrollbar: drawn 12 pixels high with hit rectangles 20
// pixels high, no end caps, and a release on either arrow steps a line whichever part was pressed.
#pragma once

#include "controls/SkinScrollbarWnd.h"

class CSkinHorizontalScrollbar : public CSkinScrollbarWnd {
public:
    explicit CSkinHorizontalScrollbar(QWidget* parent = nullptr);

    void SyncThumb() override;
    void ClampThumb() override;
    void StepLeft();
    void StepRight();
    void JumpLeft();
    void JumpRight();
    int ThumbLeft() const { return m_nThumbLeft; }

protected:
    void OnTimer(UINT id) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr COLORREF kBackground = 0x76554C;

    void Draw(CDC* dc) override;
    double Scale(int limit) const;
    CRect ThumbRect() const { return CRect(m_nThumbLeft, 0, m_nThumbLeft + 26, 20); }
    CRect LeftArrowRect() const { return CRect(0, 0, 26, 20); }
    CRect RightArrowRect() const { return CRect(width() - 26, 0, width(), 20); }

    BYTE m_bMouseDownArrowRight = 0;
    BYTE m_bMouseDownArrowLeft = 0;
    int m_nThumbLeft = 25;
    double m_dbThumbRemainder = 0.0;
};
