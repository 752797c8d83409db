/*
 * Turns the list's horizontal scroll position into a thumb position, and mouse input back into
 * scrolling. Arrow steps and page jumps go through Send, which messages the list and then calls
 * SyncThumb, so the thumb follows wherever the list ended up. A drag runs the other way: it places
 * the thumb first and scrolls the list by the difference. Press, timer and release handlers share
 * the mouse-down flags, which the release clears.
 */
#include "controls/SkinHorizontalScrollbar.h"

#include <QMouseEvent>

#include <cmath>

#include "controls/SkinBufferDC.h"

CSkinHorizontalScrollbar::CSkinHorizontalScrollbar(QWidget* parent) : CSkinScrollbarWnd(WM_HSCROLL, parent) {}

double CSkinHorizontalScrollbar::Scale(int limit) const { return limit == 0 ? 0.0 : double(width() - 75) / limit; }

void CSkinHorizontalScrollbar::SyncThumb() {
    if (!m_pList) return;
    int pos = m_pList->GetScrollPos(SB_HORZ);
    m_dbThumbInterval = Scale(m_pList->GetScrollLimit(SB_HORZ));
    double travel = pos * m_dbThumbInterval;
    m_nThumbLeft = int(std::trunc(travel)) + 25;
    m_dbThumbRemainder = travel - std::trunc(travel);
    ClampThumb();
    Render();
}

void CSkinHorizontalScrollbar::ClampThumb() {
    // At width 275 the furthest left edge is 224. The lower bound is applied second, so it wins
    // when the bar is too narrow for both.
    if (m_nThumbLeft + 26 > width() - 26) m_nThumbLeft = width() - 51;
    if (m_nThumbLeft < 25) m_nThumbLeft = 25;
}

void CSkinHorizontalScrollbar::StepLeft() { Send(SB_LINELEFT); }
void CSkinHorizontalScrollbar::StepRight() { Send(SB_LINERIGHT); }
void CSkinHorizontalScrollbar::JumpLeft() { Send(SB_PAGELEFT); }
void CSkinHorizontalScrollbar::JumpRight() { Send(SB_PAGERIGHT); }

void CSkinHorizontalScrollbar::Draw(CDC* dc) {
    CRect client = GetClientRect();
    int w = client.Width();
    CSkinBufferDC buffer(dc, client);
    buffer.FillSolidRect(client, kBackground);
    CopySkinBitmap(&buffer, 189, 0, 0);
    StretchSkinBitmap(&buffer, 191, CRect(26, 0, w, 12));
    CopySkinBitmap(&buffer, 190, w - 26, 0);
    if (m_pList && m_pList->GetScrollLimit(SB_HORZ) != 0) CopySkinBitmap(&buffer, 192, m_nThumbLeft, 0);
}

void CSkinHorizontalScrollbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CPoint point(event->position().toPoint());
    if (ThumbRect().PtInRect(point)) {
        m_bMouseDown = 1;
    } else if (RightArrowRect().PtInRect(point)) {
        m_bMouseDownArrowRight = 1;
        SetTimer(kDelayTimer, 250);
    } else if (LeftArrowRect().PtInRect(point)) {
        m_bMouseDownArrowLeft = 1;
        SetTimer(kDelayTimer, 250);
    }
}

void CSkinHorizontalScrollbar::OnTimer(UINT id) {
    if (id == kDelayTimer) {
        if (m_bMouseDownArrowRight || m_bMouseDownArrowLeft) {
            KillTimer(kDelayTimer);
            SetTimer(kRepeatTimer, 50);
        }
    } else if (id == kRepeatTimer) {
        if (m_bMouseDownArrowRight) StepRight();
        if (m_bMouseDownArrowLeft) StepLeft();
    }
}

void CSkinHorizontalScrollbar::mouseMoveEvent(QMouseEvent* event) {
    if (m_bMouseDown) m_bDragging = 1;
    if (!m_bDragging || !m_pList) return;
    // Taking off 13, half the thumb's width, centres it on the pointer. At width 275 and limit
    // 400, x 88 gives left 75 and target (75 - 25) / 0.5 = 100; from position 80 the list scrolls
    // by 20.
    m_nThumbLeft = int(event->position().x()) - 13;
    int pos = m_pList->GetScrollPos(SB_HORZ);
    double scale = Scale(m_pList->GetScrollLimit(SB_HORZ));
    // With nothing to scroll the thumb only moves within its travel.
    int delta = scale == 0.0 ? 0 : int(std::trunc((m_nThumbLeft - 25) / scale)) - pos;
    if (delta != 0) m_pList->Scroll(CSize(delta, 0));
    ClampThumb();
    Render();
}

void CSkinHorizontalScrollbar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CPoint point(event->position().toPoint());
    // The thumb is placed from the list first, because the hit test and the page direction below
    // read m_nThumbLeft.
    SyncThumb();
    KillTimer(kRepeatTimer);
    KillTimer(kDelayTimer);
    bool stepped = true;
    if (LeftArrowRect().PtInRect(point)) {
        StepLeft();
    } else if (RightArrowRect().PtInRect(point)) {
        StepRight();
    } else {
        stepped = false;
    }
    if (!stepped && !ThumbRect().PtInRect(point) && !m_bMouseDown) {
        if (m_nThumbLeft < point.x) {
            JumpRight();
        } else {
            JumpLeft();
        }
    }
    m_bMouseDownArrowRight = m_bMouseDownArrowLeft = m_bDragging = m_bMouseDown = 0;
}
