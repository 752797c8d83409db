/*
 * Routes timers and scroll commands for the derived bars. SetTimer and KillTimer keep one Qt timer
 * per id in m_timers, and timerEvent turns a Qt timer back into its id for OnTimer. Render and
 * OnPaint share the same Draw.
 */
#include "controls/SkinScrollbarWnd.h"

CSkinScrollbarWnd::CSkinScrollbarWnd(UINT scrollMessage, QWidget* parent)
    : CSurfaceWnd(parent), m_nScrollMessage(scrollMessage) {}

BOOL CSkinScrollbarWnd::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    CreateChild(this, parent, rect, id, style, [] {});
    return TRUE;
}

void CSkinScrollbarWnd::SetTimer(UINT id, UINT elapseMs) {
    KillTimer(id);
    m_timers[id] = startTimer(int(elapseMs), Qt::PreciseTimer);  // the repeat delay is a promise to the user
}

void CSkinScrollbarWnd::KillTimer(UINT id) {
    auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    killTimer(found->second);
    m_timers.erase(found);
}

void CSkinScrollbarWnd::timerEvent(QTimerEvent* event) {
    // OnTimer may start or kill timers and so change m_timers; the loop must return straight after
    // the call.
    for (const auto& [id, qtTimer] : m_timers)
        if (qtTimer == event->timerId()) {
            OnTimer(id);
            return;
        }
}

void CSkinScrollbarWnd::Render() {
    CClientDC dc(this);
    Draw(&dc);
}

void CSkinScrollbarWnd::OnPaint(CDC* dc) { Draw(dc); }

void CSkinScrollbarWnd::Send(UINT code) {
    if (m_pList) m_pList->SendScrollMessage(m_nScrollMessage, code);
    SyncThumb();
}
