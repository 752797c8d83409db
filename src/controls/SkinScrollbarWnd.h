// What the two skinned scroll bars share: a window whose picture stays as drawn, numbered timers
// as a Win32 window has them (setting a running id restarts it), the skin bitmaps by id, the list
// the bar drives with the scroll message it sends it, and the thumb's press and scale.
#pragma once

#include <QTimerEvent>

#include <map>

#include "platform/qt/CDC.h"
#include "platform/qt/ListCtrl.h"
#include "platform/qt/SurfaceWnd.h"

class CSkinScrollbarWnd : public CSurfaceWnd {
public:
    // scrollMessage: WM_VSCROLL or WM_HSCROLL, what the bar's steps and pages send the list.
    CSkinScrollbarWnd(UINT scrollMessage, QWidget* parent);
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    bool IsTimerRunning(UINT id) const { return m_timers.count(id) != 0; }

    // Places the thumb by the list's scroll position, keeps it in its travel and redraws the bar.
    virtual void SyncThumb() = 0;
    // Keeps the thumb within its travel.
    virtual void ClampThumb() = 0;
    // Draws the whole bar now, outside a paint.
    void Render();

    CListCtrl* m_pList = nullptr;

protected:
    // An arrow press starts the delay timer; when it fires with the arrow still down, the repeat
    // timer steps until the release.
    static constexpr UINT kRepeatTimer = 1, kDelayTimer = 2;

    void SetTimer(UINT id, UINT elapseMs);
    void KillTimer(UINT id);
    virtual void OnTimer(UINT id) = 0;
    void timerEvent(QTimerEvent* event) override;

    void OnPaint(CDC* dc) override;
    virtual void Draw(CDC* dc) = 0;
    // Sends the list the bar's scroll message with `code`, then follows it with the thumb.
    void Send(UINT code);

    BYTE m_bDragging = 0;
    BYTE m_bMouseDown = 0;  // on the thumb
    double m_dbThumbInterval = 0.0;

private:
    const UINT m_nScrollMessage;
    std::map<UINT, int> m_timers;  // id -> Qt timer
};
