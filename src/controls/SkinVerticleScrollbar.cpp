/*
 * Maps list rows to thumb pixels and back. SyncThumb derives the thumb's top from the list's
 * position, and Send calls it after each step or jump; mouseMoveEvent does the reverse while the
 * thumb is held. A press only sets a flag and perhaps the delay timer: the step or page for a
 * plain click happens on release.
 */
#include "controls/SkinVerticleScrollbar.h"

#include <QMouseEvent>

#include <cmath>

#include "controls/SkinBufferDC.h"

CSkinVerticleScrollbar::CSkinVerticleScrollbar(QWidget* parent) : CSkinScrollbarWnd(WM_VSCROLL, parent) {}

double CSkinVerticleScrollbar::Scale(int limit) const { return limit == 0 ? 0.0 : double(height() - 98) / limit; }

// Example at height 298 and limit 100: Scale gives 200 / 100 = 2, so row 30 puts the thumb at 60 +
// 36 = 96 and row 100 at 236, the lowest top ClampThumb allows.
void CSkinVerticleScrollbar::SyncThumb() {
    if (!m_pList) return;
    int pos = m_pList->GetScrollPos(SB_VERT);
    m_dbThumbInterval = Scale(m_pList->GetScrollLimit(SB_VERT));
    m_nThumbTop = int(std::trunc(pos * m_dbThumbInterval)) + 36;
    ClampThumb();
    Render();
}

void CSkinVerticleScrollbar::ClampThumb() {
    if (m_nThumbTop + 26 > height() - 37) m_nThumbTop = height() - 62;
    if (m_nThumbTop < 36) m_nThumbTop = 36;
}

void CSkinVerticleScrollbar::StepUp() { Send(SB_LINEUP); }
void CSkinVerticleScrollbar::StepDown() { Send(SB_LINEDOWN); }
void CSkinVerticleScrollbar::JumpUp() { Send(SB_PAGEUP); }
void CSkinVerticleScrollbar::JumpDown() { Send(SB_PAGEDOWN); }

void CSkinVerticleScrollbar::Draw(CDC* dc) {
    CRect client = GetClientRect();
    int h = client.Height();
    CSkinBufferDC buffer(dc, client);
    buffer.FillSolidRect(client, kBackground);
    CopySkinBitmap(&buffer, 199, 0, 0);
    CopySkinBitmap(&buffer, 197, 0, 11);
    // The track is stretched to the full height, so the lower arrow and cap must be drawn after it
    // to lie on top.
    StretchSkinBitmap(&buffer, 195, CRect(0, 37, 12, h));
    CopySkinBitmap(&buffer, 194, 0, h - 37);
    CopySkinBitmap(&buffer, 193, 1, h - 11);
    if (m_pList && m_pList->GetScrollLimit(SB_VERT) != 0) CopySkinBitmap(&buffer, 196, 0, m_nThumbTop);
}

void CSkinVerticleScrollbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CPoint point(event->position().toPoint());
    // The thumb is tested first because at its top position it shares pixel row 36 with the up
    // arrow, and there the thumb wins.
    if (ThumbRect().PtInRect(point)) {
        m_bMouseDown = 1;
    } else if (DownArrowRect().PtInRect(point)) {
        m_bMouseDownArrowDown = 1;
        SetTimer(kDelayTimer, 250);
    } else if (UpArrowRect().PtInRect(point)) {
        m_bMouseDownArrowUp = 1;
        SetTimer(kDelayTimer, 250);
    }
}

void CSkinVerticleScrollbar::OnTimer(UINT id) {
    if (id == kDelayTimer) {
        // The 250 ms timer hands over to the 50 ms one, so an arrow released before the delay ends
        // gives just the step made on release.
        if (m_bMouseDownArrowDown || m_bMouseDownArrowUp) {
            KillTimer(kDelayTimer);
            SetTimer(kRepeatTimer, 50);
        }
    } else if (id == kRepeatTimer) {
        if (m_bMouseDownArrowDown) StepDown();
        if (m_bMouseDownArrowUp) StepUp();
    }
}

void CSkinVerticleScrollbar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bMouseDown || !m_pList) return;
    m_nThumbTop = int(event->position().y()) - 13;
    int pos = m_pList->GetScrollPos(SB_VERT);
    double scale = Scale(m_pList->GetScrollLimit(SB_VERT));
    // With nothing to scroll the thumb only moves within its travel.
    int delta = scale == 0.0 ? 0 : int(std::trunc((m_nThumbTop - 36) / scale)) - pos;
    CRect item;
    // The position counts rows but Scroll is given pixels: a delta of 3 with rows 17 pixels high
    // scrolls by 51. If item 0 yields no rectangle, nothing scrolls.
    if (delta != 0 && m_pList->GetItemRect(0, &item, LVIR_BOUNDS)) m_pList->Scroll(CSize(0, delta * item.Height()));
    ClampThumb();
    Render();
}

void CSkinVerticleScrollbar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CPoint point(event->position().toPoint());
    SyncThumb();
    KillTimer(kRepeatTimer);
    KillTimer(kDelayTimer);
    bool stepped = false;
    if (UpArrowRect().PtInRect(point) && m_bMouseDownArrowUp) {
        StepUp();
        stepped = true;
    } else if (DownArrowRect().PtInRect(point) && m_bMouseDownArrowDown) {
        StepDown();
        stepped = true;
    }
    // m_bMouseDown rules out paging at the end of a thumb drag, even when the pointer has left the
    // thumb; the flags are therefore cleared only after this test.
    if (!stepped && !ThumbRect().PtInRect(point) && !m_bMouseDown) {
        if (point.y > m_nThumbTop) {
            JumpDown();
        } else {
            JumpUp();
        }
    }
    m_bMouseDownArrowUp = m_bMouseDownArrowDown = m_bDragging = m_bMouseDown = 0;
}
