/*
 * Makes a dialog's static control a horizontal splitter without subclassing it: an event filter
 * catches the left press on the bar and Drag runs a nested mouse loop until the drag ends. The
 * loop moves only a rubber band; afterwards Drag moves the bar, RecalcLayout fits the panes to it
 * and the dialog gets a message. Panes are kept as control ids and looked up at each use.
 * BindWithControl must come before the panes are attached, since it clears both lists.
 */
#include "controls/ySplitterWnd.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QtDebug>

#include <algorithm>
#include <memory>

#include "controls/ModalMouseLoop.h"
#include "platform/qt/Static.h"

CySplitterWnd::CySplitterWnd() = default;

CySplitterWnd::~CySplitterWnd() { Unbind(); }

// Searches direct children only and passes over widgets that carry no control id. Callers skip a
// null result, so an attached id whose control does not exist has no effect.
QWidget* CySplitterWnd::Pane(UINT id) const {
    if (!m_parent) return nullptr;
    for (QWidget* child : m_parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const auto* control = dynamic_cast<const CWindowStyle*>(child);
        if (control && control->GetDlgCtrlID() == id) return child;
    }
    return nullptr;
}

BOOL CySplitterWnd::BindWithControl(QWidget* parent, UINT id) {
    // Takes the filter and cursor off an earlier bar, which would otherwise go on starting drags.
    Unbind();
    m_parent = parent;
    m_minAbove = m_minBelow = 10;
    m_bar = Pane(id);
    if (!m_bar) return FALSE;
    // The static now reports the mouse; its presses are the bar's.
    if (auto* stat = dynamic_cast<CStatic*>(m_bar.data())) stat->ModifyStyle(0, SS_NOTIFY);
    m_bar->installEventFilter(this);
    m_bar->setCursor(Qt::SizeVerCursor);
    return TRUE;
}

void CySplitterWnd::Unbind() {
    ClearPanes();
    // m_bar is a QPointer and turns null when the control is destroyed first, so the destructor
    // can call this at any time.
    if (m_bar) {
        m_bar->removeEventFilter(this);
        m_bar->unsetCursor();
    }
    m_bar = nullptr;
}

void CySplitterWnd::SetMinHeight(int above, int below) {
    m_minAbove = above;
    m_minBelow = below;
}

BOOL CySplitterWnd::AttachAsAbovePane(UINT id) {
    m_above.push_back(id);
    return TRUE;
}

BOOL CySplitterWnd::AttachAsBelowPane(UINT id) {
    m_below.push_back(id);
    return TRUE;
}

BOOL CySplitterWnd::ClearPanes() {
    m_above.clear();
    m_below.clear();
    return TRUE;
}

// Rectangles below are exclusive at the right and bottom, as the dialog's own are: a pane above
// whose bottom is the bar's top - 1 leaves one free row before the bar.
void CySplitterWnd::RecalcLayout() {
    if (!m_bar || !m_parent) return;
    const CRect bar(m_bar->geometry());
    for (UINT id : m_above)
        if (QWidget* pane = Pane(id)) {
            CRect r(pane->geometry());
            r.bottom = bar.top - 1;
            pane->setGeometry(r.ToQRect());
        }
    for (UINT id : m_below)
        if (QWidget* pane = Pane(id)) {
            CRect r(pane->geometry());
            // With a bar whose exclusive bottom is 106, the pane starts at 107 and row 106 stays
            // free.
            r.top = bar.bottom + 1;
            pane->setGeometry(r.ToQRect());
        }
    m_parent->update();
}

CRect CySplitterWnd::ScreenRect(const QWidget* widget) const {
    return CRect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

// The range limits the pointer, not the bar, so the press offset is worked in. Take a parent from
// 0 to 400, minimums of 10 and a bar 6 high pressed at y 2: the limits are 10 and 390, the range
// runs from 12 to 387, and the lowest pointer row, 386, puts the bar at 384 to 390.
BOOL CySplitterWnd::GetDragRange(CRect* range, CPoint point) const {
    if (!m_bar || !m_parent) return FALSE;
    const CRect bar = ScreenRect(m_bar);
    const CRect area = ScreenRect(m_parent);
    int top = area.top + m_minAbove, bottom = area.bottom - m_minBelow;
    for (UINT id : m_above)
        if (QWidget* pane = Pane(id)) top = std::max(top, int(ScreenRect(pane).top) + m_minAbove);
    for (UINT id : m_below)
        if (QWidget* pane = Pane(id)) bottom = std::min(bottom, int(ScreenRect(pane).bottom) - m_minBelow);
    if (top >= bottom) {
        qDebug("No room to drag the y-splitter bar");
        return FALSE;
    }
    *range = CRect(bar.left, top + point.y, bar.right, bottom - (bar.Height() - point.y) + 1);
    return TRUE;
}

bool CySplitterWnd::eventFilter(QObject* watched, QEvent* event) {
    // Drag handles events in a loop of its own while this call is still active; m_dragging keeps a
    // further press from starting a second drag inside it.
    if (watched == m_bar && !m_dragging && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        Drag(CPoint(press->position().toPoint()));
        return true;  // the press is the bar's alone
    }
    return false;
}

namespace {

// Follows the pointer inside the range, as a confined cursor would move, and shows where the bar
// would go.
class DragLoop : public CModalMouseLoop {
public:
    DragLoop(QWidget* bar, const CRect& range, int barScreenTop, CPoint press, QRubberBand* band, const CRect& start)
        : CModalMouseLoop(bar), m_range(range), m_barTop(barScreenTop), m_press(press), m_band(band), m_start(start) {}
    int Dy() const { return m_dy; }

protected:
    void OnMove(QPointF global) override {
        // The range's bottom is exclusive, so its last allowed row is bottom - 1.
        const int screenY = std::clamp(int(global.y()), int(m_range.top), int(m_range.bottom) - 1);
        // Screen distance from the bar's old top: with the top at 200 and a press at y 2, a
        // pointer at 250 gives 48. Being a difference, it also fits the parent coordinates of the
        // band. Without a move it stays 0 and Drag changes nothing.
        m_dy = screenY - m_barTop - m_press.y;
        m_band->setGeometry(m_start.ToQRect().translated(0, m_dy));
    }

private:
    CRect m_range;
    int m_barTop;
    CPoint m_press;
    QRubberBand* m_band;
    CRect m_start;
    int m_dy = 0;
};

}  // namespace

void CySplitterWnd::Drag(CPoint point) {
    if (QWidget::mouseGrabber()) return;
    CRect range;
    if (!GetDragRange(&range, point)) return;
    // The nested loop can deliver the event that destroys the bar; this pointer then reads as
    // null.
    QPointer<QWidget> bar = m_bar;
    const CRect start(bar->geometry());
    auto band = std::make_unique<QRubberBand>(QRubberBand::Rectangle, m_parent);
    band->setGeometry(start.ToQRect());
    band->show();
    bar->grabMouse();
    bar->grabKeyboard();
    m_dragging = true;
    DragLoop loop(bar, range, ScreenRect(bar).top, point, band.get(), start);
    loop.Run();
    const int dy = loop.Dy();
    m_dragging = false;
    band.reset();
    if (!bar) return;  // the dialog went away during the drag
    bar->releaseMouse();
    bar->releaseKeyboard();
    if (dy == 0) return;
    // The order matters: RecalcLayout reads the bar's new position, and the dialog hears of the
    // move only after the panes have been fitted.
    bar->move(start.left, start.top + dy);
    RecalcLayout();
    const auto* control = dynamic_cast<const CWindowStyle*>(bar.data());
    const UINT id = control ? control->GetDlgCtrlID() : 0;
    if (m_parent) SendMessage(m_parent, WM_XSPLITTER_MOVED, WPARAM(intptr_t(dy)), LPARAM(id));
}
