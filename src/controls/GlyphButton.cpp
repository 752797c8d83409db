/*
 * Paints a small button that is no window of its own but a rectangle inside a host window, and
 * handles the mouse for it. Draw builds face and glyph from state bits, using the stored flags
 * when given none. Track grabs the input and runs a modal loop until the press ends, redrawing as
 * the pointer crosses the hit area and optionally repeating a command by timer. OnMouseMove
 * maintains the hot flag of flat buttons, helped by a timer that notices when the pointer has left
 * the host. The pressed bits are passed to Draw for the duration of a press and not stored by this
 * code.
 */
#include "controls/GlyphButton.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>

#include <cstdlib>

#include "controls/Draw.h"
#include "controls/ModalMouseLoop.h"
#include "platform/qt/Messages.h"

namespace {

constexpr COLORREF kPressedGlyph = 0xF8F8F8u;

// Draw reads a pixel back and compares it with this colour, so the fill and that test must share
// one computation.
COLORREF HotFill() { return TintColor(GetSysColor(COLOR_HIGHLIGHT), 70, -57); }
COLORREF PressedFill() { return TintColor(GetSysColor(COLOR_HIGHLIGHT), 50, -50); }

// The classic push-button face: a two-pixel raised edge, or a sunken one when pushed, around the
// button face.
void DrawPushFace(CDC* dc, const CRect& r, bool pushed) {
    if (r.IsRectEmpty()) return;
    dc->FillSolidRect(r, GetSysColor(COLOR_BTNFACE));
    CRect inner(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
    if (pushed) {
        // Draw3dRect takes the top-left colour first: dark there and light at the bottom right
        // makes the edge look sunken, the reverse raised.
        dc->Draw3dRect(r, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        dc->Draw3dRect(inner, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_3DLIGHT));
    } else {
        dc->Draw3dRect(r, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
        dc->Draw3dRect(inner, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
    }
}

// The flat face: highlight-outlined and filled while enabled and hot, else (unless the state asks
// for no resting face) a quiet outline around the button face.
void DrawFlatFace(CDC* dc, CScopedPenDC& pen, CScopedBrushDC& brush, const CRect& r, UINT state, UINT stored,
                  bool pressed) {
    // A disabled button can carry the hot flag, but it gets the resting look.
    if (!(state & kGlyphDisabled) && (state & kGlyphHot)) {
        pen.SetColor(GetSysColor(COLOR_HIGHLIGHT));
        brush.SetColor(pressed ? PressedFill() : HotFill());
    } else if (!(state & kGlyphNoRestingFace)) {
        // The edge flag is taken from the stored flags, because the state a caller passes to Draw
        // need not contain it.
        pen.SetColor(GetSysColor((stored & kGlyphLeftTopEdge) ? COLOR_BTNSHADOW : COLOR_WINDOW));
        brush.SetColor(GetSysColor(COLOR_BTNFACE));
    } else {
        return;
    }
    dc->Rectangle(r);
}

// A one-pixel line from `from` up to, not including, `to`, plotted pixel by pixel: the context's
// own lines leave out the first pixel of a line running down to the left, which the cross needs.
void PlotLine(CDC* dc, CPoint from, CPoint to, COLORREF colour) {
    // This is Bresenham's algorithm: err tracks the distance from the ideal line, and both tests
    // use the same doubled copy, so one pass can step diagonally. From (0,0) to (2,3) it plots
    // (0,0), (1,1) and (1,2). Equal end points plot nothing.
    const int dx = std::abs(to.x - from.x), dy = std::abs(to.y - from.y);
    const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    int err = dx - dy, x = from.x, y = from.y;
    while (x != to.x || y != to.y) {
        dc->SetPixel(x, y, colour);
        const int e2 = 2 * err;
        if (e2 > -dy) err -= dy, x += sx;
        if (e2 < dx) err += dx, y += sy;
    }
}

}  // namespace

void DrawGlyphTriangle(CDC* dc, int x, int y, int size, BOOL down) {
    // Row i is 2i + 1 pixels wide, so size 4 gives rows of 1, 3, 5 and 7. The tip is at y, and the
    // rows grow upwards from it for a triangle pointing down. LineTo leaves out its end pixel,
    // hence the + 1.
    for (int i = 0; i < size; ++i) {
        const int row = down ? y - i : y + i;
        dc->MoveTo(x - i, row);
        dc->LineTo(x + i + 1, row);
    }
}

CRect GetWindowRectOf(QWidget* window) {
    // The result is in screen coordinates; a null window gives an empty rectangle.
    return window ? CRect(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())) : CRect();
}

namespace {
// The code the repeat timer sends (a process-wide value: one capture loop runs at a time).
uint16_t g_repeatCode = 0;
}  // namespace

void GlyphRepeatTimerProc(QWidget* window) {
    if (!window) return;
    const auto* control = dynamic_cast<const CWindowStyle*>(window);
    const UINT id = control ? control->GetDlgCtrlID() : 0;
    // The command is packed like a control's notification, id in the low word and code in the high
    // word: id 5 with code 2 gives 0x00020005. A window that is no CWindowStyle sends id 0.
    const WPARAM wParam = WPARAM(id & 0xFFFF) | (WPARAM(g_repeatCode) << 16);
    SendMessage(window->parentWidget(), WM_COMMAND, wParam, reinterpret_cast<LPARAM>(window));
}

void GlyphLeaveTimerProc(QWidget* window) {
    if (!window) return;
    const QPoint cursor = QCursor::pos();
    // While the pointer is over the host, real mouse moves report where it is.
    if (QApplication::widgetAt(cursor) == window) return;
    const QPoint local = window->mapFromGlobal(cursor);
    // Outside the host no moves arrive, so one is made up at the pointer's position. When the host
    // passes it on to OnMouseMove, the button loses its hot look. Qt's event queue owns and
    // deletes the posted event.
    QApplication::postEvent(window, new QMouseEvent(QEvent::MouseMove, QPointF(local), QPointF(cursor), Qt::NoButton,
                                                    Qt::NoButton, Qt::NoModifier));
}

void CGlyphButton::Draw(CDC* dc, UINT state) {
    if (!dc) return;
    if (state == 0) state = m_flags;
    CRect r = m_rect;
    const bool flat = state & kGlyphFlat;
    const bool disabled = state & kGlyphDisabled;
    const bool pressed = state & (kGlyphPressed | kGlyphDownPressed);
    const UINT kind = state & kGlyphKindMask;
    CScopedPenDC pen(dc, GetSysColor(COLOR_BTNFACE));
    CScopedBrushDC brush(dc, GetSysColor(COLOR_BTNFACE));

    // The edge takes one pixel at the left and top, and the working rectangle shrinks by the same
    // amount so that the face does not paint over it. m_rect itself stays unchanged.
    if ((m_flags & kGlyphLeftTopEdge) && !flat) {
        dc->MoveTo(r.right - 1, r.top);
        dc->LineTo(r.left, r.top);
        dc->LineTo(r.left, r.bottom);
        dc->SetPixel(r.right - 1, r.top, GetSysColor(COLOR_3DDKSHADOW));
        ++r.left;
        ++r.top;
    }
    const int m = (r.top + r.bottom) / 2, c = (r.left + r.right) / 2;

    if (kind != kGlyphSpin) {
        if (flat) DrawFlatFace(dc, pen, brush, r, state, m_flags, pressed);
        else DrawPushFace(dc, r, pressed);
    } else {
        const bool upPressed = state & kGlyphPressed, downPressed = state & kGlyphDownPressed;
        // While one half is pressed, the other half's face and glyph are not drawn, and what is on
        // screen there stays.
        if (!downPressed) {
            // The flat halves overlap in row m, so their outlines share one line.
            if (flat) DrawFlatFace(dc, pen, brush, CRect(r.left, r.top, r.right, m + 1), state, m_flags, upPressed);
            else DrawPushFace(dc, CRect(r.left, r.top, r.right, m), upPressed);
        }
        // With an odd height the middle row belongs to neither half: for rows 0 to 20, m is 10,
        // the halves cover 0 to 9 and 11 to 20, and this line fills row 10. With an even height
        // the lower face covers the line again.
        if (!pressed && !flat) {
            dc->MoveTo(r.left, m);
            dc->LineTo(r.right, m);
        }
        if (!upPressed) {
            if (flat) DrawFlatFace(dc, pen, brush, CRect(r.left, m, r.right, r.bottom), state, m_flags, downPressed);
            else DrawPushFace(dc, CRect(r.left, m + r.Height() % 2, r.right, r.bottom), downPressed);
        }
    }

    // The glyph's colour; a flat face already filled hot takes black.
    COLORREF glyph = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    int x1 = (2 * r.left + r.right) / 3 - 1, x2 = (r.left + 2 * r.right) / 3;
    int y1 = (2 * r.top + r.bottom) / 3 - 1, y2 = (r.top + 2 * r.bottom) / 3 - 1;
    if (flat) {
        // The probe must hit the face itself, not the outline or the glyph: beside the start of a
        // stroke for the cross, one pixel inside the corner for the others.
        const CPoint probe = kind == kGlyphCross ? CPoint(x1, y1 + 1) : CPoint(r.left + 1, r.top + 1);
        if (pressed) glyph = kPressedGlyph;
        else if (!disabled && dc->GetPixel(probe.x, probe.y) == HotFill()) glyph = RGB(0, 0, 0);
    }
    pen.SetColor(glyph);

    switch (kind) {
    case kGlyphUp:
    case kGlyphDown: {
        const int dx = !flat && pressed ? 1 : 0, dy = !flat && !pressed ? 1 : 2;
        // An upward tip lies 3 rows higher than a downward one, so both triangles fill the same
        // four rows, m + dy - 3 to m + dy. Pressing a raised button moves the glyph one pixel
        // right and down; on a flat one it stays.
        DrawGlyphTriangle(dc, c + dx, m + dy - (kind == kGlyphUp ? 3 : 0), 4, kind == kGlyphDown);
        break;
    }
    case kGlyphSpin: {
        const bool upPressed = state & kGlyphPressed, downPressed = state & kGlyphDownPressed;
        if (!downPressed) {
            const int a = upPressed && !flat ? 1 : 0, b = upPressed || flat ? 1 : 0;
            // The triangles sit around the quarter heights. For rows 0 to 19 of a raised,
            // unpressed button, the upper one fills rows 3 to 5 and the lower one 14 to 16, each 3
            // rows from its outer edge.
            DrawGlyphTriangle(dc, c + a, (3 * r.top + r.bottom) / 4 + b - 2, 3, FALSE);
        }
        if (!upPressed) {
            const int e = downPressed && !flat ? 1 : 0;
            DrawGlyphTriangle(dc, c + e, (r.top + 3 * r.bottom) / 4 + e + 1, 3, TRUE);
        }
        break;
    }
    case kGlyphEllipsis: {
        const int dx = !flat && !pressed ? 1 : 2, dy = !flat && pressed ? 1 : 0;
        // The context is the caller's, so its text colour and background mode are put back
        // afterwards.
        const COLORREF previous = dc->SetTextColor(glyph);
        const int mode = dc->SetBkMode(TRANSPARENT);
        dc->DrawText("...", CRect(r.left + dx, r.top, r.right, r.bottom + dy), DT_SINGLELINE | DT_BOTTOM);
        dc->SetBkMode(mode);
        dc->SetTextColor(previous);
        break;
    }
    case kGlyphCross: {
        const int grow = flat ? 1 : 0, all = !flat && pressed ? 1 : 0;
        // Each stroke is two one-pixel lines side by side. In a raised, unpressed 15 by 15 face
        // starting at 0, the box runs from (4,4) to (10,9); the end points lie one row lower
        // because PlotLine leaves them out.
        x1 += all, y1 += all, x2 += grow + all, y2 += grow + all;
        PlotLine(dc, CPoint(x1, y1), CPoint(x2, y2 + 1), glyph);
        PlotLine(dc, CPoint(x1 + 1, y1), CPoint(x2 + 1, y2 + 1), glyph);
        PlotLine(dc, CPoint(x2 - 1, y1), CPoint(x1 - 1, y2 + 1), glyph);
        PlotLine(dc, CPoint(x2, y1), CPoint(x1, y2 + 1), glyph);
        break;
    }
    default: break;
    }
}

namespace {

// Redraws the button pressed while the pointer is over its hit area and unpressed while not.
class GlyphCaptureLoop : public CModalMouseLoop {
public:
    GlyphCaptureLoop(CGlyphButton* button, CSurfaceWnd* host, CPoint point, CRect hitArea, UINT pressedBit)
        : CModalMouseLoop(host), m_button(button), m_host(host), m_point(point), m_hit(hitArea),
          m_pressedBit(pressedBit) {}

    bool Track() {
        // The press shows at once, without waiting for a first mouse move.
        Redraw();
        Run();
        return m_releasedInside;
    }
    bool Inside() const { return m_hit.PtInRect(m_point); }
    bool DrawnPressed() const { return m_drawnPressed; }

protected:
    // Window coordinates of a frameless child are its client coordinates.
    void OnMove(QPointF global) override {
        m_point = CPoint(m_host->mapFromGlobal(global.toPoint()));
        Redraw();
    }
    // If the loop ends without a release, the flag stays false and the press does not count.
    void OnRelease() override { m_releasedInside = Inside(); }

private:
    void Redraw() {
        const bool inside = Inside();
        // Painting happens only when the pointer crosses the border of the hit area, not on each
        // move.
        if (inside == m_drawnPressed) return;
        m_drawnPressed = inside;
        CClientDC dc(m_host);
        m_button->Draw(&dc, (inside ? m_pressedBit : 0) | m_button->m_flags);
    }

    CGlyphButton* m_button;
    CSurfaceWnd* m_host;
    CPoint m_point;
    CRect m_hit;
    UINT m_pressedBit;
    bool m_drawnPressed = false, m_releasedInside = false;
};

}  // namespace

UINT CGlyphButton::Track(CSurfaceWnd* host, CPoint point, UINT repeat) {
    // Refused while another widget holds the mouse, since this press would take the capture away
    // from it.
    if (!host || QWidget::mouseGrabber() || (m_flags & kGlyphDisabled)) return 0;
    host->grabMouse();
    host->grabKeyboard();
    UINT pressedBit = kGlyphPressed;
    CRect hit = m_rect;
    const UINT kind = m_flags & kGlyphKindMask;
    // Only the half that was pressed is the hit area, so sliding to the other half and releasing
    // there counts as a miss.
    if (kind == kGlyphSpin) {
        const int m = (m_rect.top + m_rect.bottom) / 2;
        if (point.y < m) {
            hit.bottom = m;
        } else {
            pressedBit = kGlyphDownPressed;
            hit.top = m;
        }
    }
    GlyphCaptureLoop loop(this, host, point, hit, pressedBit);
    // The repeat command fires only while the button is held down over itself.
    QTimer repeatTimer;
    if (repeat != 0) {
        // The low word of repeat is the code for the upper half and for the other kinds, the high
        // word for the lower half: 0x00020001 sends 1 or 2.
        g_repeatCode = uint16_t(pressedBit == kGlyphDownPressed ? repeat >> 16 : repeat & 0xFFFF);
        // The host may be destroyed by the command it receives, so the pointer is checked at each
        // tick.
        QPointer<CSurfaceWnd> guard(host);
        QObject::connect(&repeatTimer, &QTimer::timeout, [&loop, guard] {
            if (guard && loop.Inside()) GlyphRepeatTimerProc(guard);
        });
        repeatTimer.start(kGlyphRepeatMs);
    }
    QPointer<CSurfaceWnd> guard(host);
    const bool releasedInside = loop.Track();
    // Stopped whatever the kind: a timer left running would send commands with no button held.
    repeatTimer.stop();
    // With the host gone, neither it nor the button's members may be touched any more.
    if (!guard) return 0;
    host->releaseKeyboard();
    // The capture may have passed to another widget during the loop, and then it is not ours to
    // release.
    if (QWidget::mouseGrabber() == host) host->releaseMouse();
    // The stored flags contain no pressed bit from this press, so this draws the released look,
    // including both halves of a spin button.
    if (loop.DrawnPressed()) {
        CClientDC dc(host);
        Draw(&dc, m_flags);
    }
    return releasedInside ? kind | pressedBit : 0;
}

void CGlyphButton::OnMouseMove(CSurfaceWnd* host, CPoint point) {
    if (!host || !(m_flags & kGlyphFlat)) return;
    const bool hot = m_flags & kGlyphHot, inside = HitTest(point);
    const QString timerName = QStringLiteral("glyph-leave-%1").arg(kGlyphLeaveTimerId);
    if (!hot && inside) {
        // The timer is a child of the host found again by name, so it is created only once and
        // goes away with the host.
        auto* timer = host->findChild<QTimer*>(timerName);
        if (!timer) {
            timer = new QTimer(host);
            timer->setObjectName(timerName);
            QPointer<CSurfaceWnd> guard(host);
            QObject::connect(timer, &QTimer::timeout, [guard] { GlyphLeaveTimerProc(guard); });
        }
        timer->start(kGlyphLeaveTimerMs);
        m_flags |= kGlyphHot;
        CClientDC dc(host);
        Draw(&dc, m_flags);
    } else if (hot && !inside) {
        if (auto* timer = host->findChild<QTimer*>(timerName)) timer->stop();
        m_flags &= ~kGlyphHot;
        // Leaving goes through the host's repaint because a button without a resting face draws
        // nothing that would cover the hot fill.
        host->InvalidateRect(m_rect);
    }
}
