// A vertical scroll bar drawn from bitmaps that drives a report list: it reads the list's scroll
// position and limit, sends it line and page scroll messages, scrolls it while the thumb is
// dragged and repeats a held arrow (250 ms delay, timer 2; then every 50 ms, timer 1). The owner
// creates the window and stores the list in m_pList before the bar is used.
#pragma once

#include "controls/SkinScrollbarWnd.h"

class CSkinVerticleScrollbar : public CSkinScrollbarWnd {
public:
    explicit CSkinVerticleScrollbar(QWidget* parent = nullptr);

    void SyncThumb() override;
    void ClampThumb() override;
    void StepUp();
    void StepDown();
    void JumpUp();
    void JumpDown();
    int ThumbTop() const { return m_nThumbTop; }

protected:
    void OnTimer(UINT id) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr COLORREF kBackground = 0x6B524A;

    void Draw(CDC* dc) override;
    // Thumb travel per scroll unit; 0 when the list has nothing to scroll.
    double Scale(int limit) const;
    CRect ThumbRect() const { return CRect(0, m_nThumbTop, 12, m_nThumbTop + 26); }
    CRect UpArrowRect() const { return CRect(0, 11, 12, 37); }
    CRect DownArrowRect() const { return CRect(0, height() - 37, 12, height() - 11); }

    BYTE m_bMouseDownArrowUp = 0;
    BYTE m_bMouseDownArrowDown = 0;
    int m_nThumbTop = 36;
};
