#include "controls/SkinScrollbarWnd.h"

CSkinScrollbarWnd::CSkinScrollbarWnd(QWidget* parent) : CSurfaceWnd(parent) {}

BOOL CSkinScrollbarWnd::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    CreateChild(this, parent, rect, id, style, [] {});
    return TRUE;
}

void CSkinScrollbarWnd::SetTimer(UINT id, UINT elapseMs) {
    KillTimer(id);
    m_timers[id] = startTimer(int(elapseMs));
}

void CSkinScrollbarWnd::KillTimer(UINT id) {
    auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    killTimer(found->second);
    m_timers.erase(found);
}

void CSkinScrollbarWnd::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtTimer] : m_timers)
        if (qtTimer == event->timerId()) {
            OnTimer(id);
            return;
        }
}

void CSkinScrollbarWnd::DrawSkinBitmap(CDC* dc, UINT id, int x, int y, int width, int height) {
    // Loaded once: the bars repaint on every step of a held arrow.
    static std::map<UINT, CBitmap> cache;
    CBitmap& bitmap = cache[id];
    if (!bitmap.IsCreated() && !bitmap.LoadBitmap(id)) return;
    CDC work;
    work.CreateCompatibleDC(dc);
    work.SelectObject(&bitmap);
    CSize size = bitmap.GetSize();
    if (width < 0) {
        dc->BitBlt(x, y, size.cx, size.cy, &work, 0, 0, SRCCOPY);
    } else {
        dc->StretchBlt(x, y, width, height, &work, 0, 0, size.cx, size.cy, SRCCOPY);
    }
}
