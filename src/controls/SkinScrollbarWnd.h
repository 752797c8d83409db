// What the two skinned scroll bars share: a window whose picture stays as drawn, numbered timers
// as a Win32 window has them (setting a running id restarts it), and the skin bitmaps by id.
#pragma once

#include <QTimerEvent>

#include <map>

#include "platform/qt/CDC.h"
#include "platform/qt/SurfaceWnd.h"

class CSkinScrollbarWnd : public CSurfaceWnd {
public:
    explicit CSkinScrollbarWnd(QWidget* parent = nullptr);
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    bool IsTimerRunning(UINT id) const { return m_timers.count(id) != 0; }

protected:
    // An arrow press starts the delay timer; when it fires with the arrow still down, the repeat
    // timer steps until the release.
    static constexpr UINT kRepeatTimer = 1, kDelayTimer = 2;

    void SetTimer(UINT id, UINT elapseMs);
    void KillTimer(UINT id);
    virtual void OnTimer(UINT id) = 0;
    void timerEvent(QTimerEvent* event) override;

private:
    std::map<UINT, int> m_timers;  // id -> Qt timer
};
