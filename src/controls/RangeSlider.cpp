/*
 * Keeps the slider's limits and selection as plain numbers and converts them to pixels and back.
 * Setters store and clamp the values and ask for a repaint; the paint works out the grip, span and
 * scale rectangles, and the mouse handlers test the pointer against those same rectangles, so hit
 * testing follows the last paint. Drags and arrow steps move the two values within the limits and
 * the minimum span, then tell the parent through Notify. The conversions rely on the scale width
 * stored by the paint. The system partition check is made in painting, cursor choice, presses and
 * keys, and these must agree.
 */
#include "controls/RangeSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <optional>
#include <utility>

#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "controls/DiskMapPainting.h"
#include "controls/Draw.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "platform/qt/Input.h"
#include "platform/qt/Resources.h"
#include "platform/qt/WindowClass.h"

// The id is handed out at run time, so a parent has to compare messages with this variable, not
// with a constant.
UINT g_uRangeChangedMsg = RegisterWindowMessageA("RANGE_CHANGED{2E7439A4-12DB-42a2-BB95-3462B3EC39CE}CRangeSlider");

namespace {

// COLORREF keeps red in the low byte: kGradientEnd, 0xCC6633, is red 0x33, green 0x66 and blue
// 0xCC.
constexpr COLORREF kScaleFill = 0xC8CFADu;
constexpr COLORREF kScaleFrame = 0xBDBDBDu;
constexpr COLORREF kMargin = 0xF8F8F8u;
constexpr COLORREF kBoxLine = 0xD2AFA5u;
constexpr COLORREF kGradientEnd = 0xCC6633u;
constexpr UINT kKnobAtRest = 308, kKnobDragged = 309;
constexpr UINT kGripCursor = 137, kBoxCursor = 136;

// The background of the bar, the colour its used part starts from on the way to kGradientEnd, and
// its outline.
struct BarColours {
    COLORREF fill, start, frame;
};
// Bar styles 1 to 4; any other style is neutral.
constexpr BarColours kBarColours[] = {
    {0x97E19Bu, 0x31AD37u, 0x31AD37u},
    {0xE3E68Au, 0x7A7C1Bu, 0x7A7C1Bu},
    {0x92FAFDu, 0x73F1F5u, 0x73F1F5u},
    {0xE3B0E3u, 0x6F286Fu, 0x6F286Fu},
};
constexpr COLORREF kNeutralBar = 0xF5F5F5u;

// A pixel coordinate from a double: rounding toward zero as a cast does, but an infinite, NaN or
// out-of-range value (a degenerate scale) never reaches the conversion.
int TruncToPixel(double value) {
    if (!std::isfinite(value)) return 0;
    if (value > 1e9) return 1000000000;
    if (value < -1e9) return -1000000000;
    return static_cast<int>(value);
}

// The callers' coordinates count on LineTo leaving out its end point, as GDI does: a line to R - 2
// paints its last pixel at R - 3.
void Line(CDC* dc, int x1, int y1, int x2, int y2) {
    dc->MoveTo(x1, y1);
    dc->LineTo(x2, y2);
}

}  // namespace

// A new slider is hidden and has no parent until Create. The knob images are indexed by grip, plus
// 2 during a drag: 0 and 1 are the left and right knobs at rest, 2 and 3 the same knobs while
// dragged.
CRangeSlider::CRangeSlider() : QWidget(nullptr), CWindowStyle(0) {
    RegisterWindowClass();
    const UINT icons[4] = {kKnobAtRest, kKnobAtRest, kKnobDragged, kKnobDragged};
    for (int i = 0; i < 4; ++i) m_knobs[i] = LoadResourceIconImage(icons[i]);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is down, and the cursor would not
    // change on hovering.
    setMouseTracking(true);
    hide();
}

CRangeSlider::~CRangeSlider() = default;

BOOL CRangeSlider::RegisterWindowClass() {
    // A function-local static: the registration runs once however many sliders are built, and
    // later calls return the first result.
    static const bool registered = ::RegisterWindowClass("MFCRangeSlider");
    return registered ? TRUE : FALSE;
}

// Without a parent nothing is created and the answer is FALSE. The last argument is ignored.
BOOL CRangeSlider::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id, void*) {
    if (!parent) return FALSE;
    CreateChild(this, parent, rect, id, style, [] {});
    return TRUE;
}

// Both widgets are hidden, not destroyed, so the values can still be read afterwards.
void CRangeSlider::Close() {
    m_block.hide();
    hide();
}

// ---- Values -----------------------------------------------------------------------------------

void CRangeSlider::SetLimits(double a, double b) {
    // The limits may come in either order. While reversed they are stored negated and swapped,
    // which keeps m_min at or below m_max: 10 and 90 become -90 and -10.
    if (a > b) std::swap(a, b);
    if (m_reversed) m_min = -b, m_max = -a;
    else m_min = a, m_max = b;
    ClampSelection();
    update();
}

// The selection is clamped to the limits already held, so the limits have to be set first:
// selecting 200 to 300 while they are still 0 and 1 leaves 1 and 1.
void CRangeSlider::SetSelection(double left, double right) {
    if (m_reversed) m_left = -right, m_right = -left;
    else m_left = left, m_right = right;
    ClampSelection();
    update();
}

void CRangeSlider::SetShownLimits(double a, double b) {
    if (m_reversed) m_shownMin = -b, m_shownMax = -a;
    else m_shownMin = a, m_shownMax = b;
    ClampShownLimits();
    update();
}

void CRangeSlider::ShowLimits(BOOL on) {
    if (bool(on) != bool(m_showLimits)) update();
    m_showLimits = on;
}

void CRangeSlider::SetVertical(BOOL vertical) {
    // The two flags have opposite senses, so unequal flags mean that the wanted direction is
    // already in use.
    if (bool(vertical) != bool(m_horizontal)) return;
    m_horizontal = !vertical;
    update();
}

void CRangeSlider::SetReversed(BOOL reversed) {
    if (bool(reversed) == bool(m_reversed)) return;
    m_reversed = reversed;
    // Each line swaps and negates a pair without a temporary, because exchange hands back the old
    // value while storing the new one. A selection of 20 to 50 becomes -50 to -20, and switching
    // back restores it.
    m_left = -std::exchange(m_right, -m_left);
    m_min = -std::exchange(m_max, -m_min);
    m_shownMin = -std::exchange(m_shownMax, -m_shownMin);
    update();
}

int CRangeSlider::SetPartitionKind(int kind, int) {
    m_kind = kind;
    m_minSpan = kFixedMinSpan;
    return 0;
}

// Replaces all partition data at once. The bar style falls back to neutral, so SetBarStyle belongs
// after this call. A span rule other than 1 or 2 leaves no minimum span.
int CRangeSlider::SetPartitionInfo(SliderPartitionInfo info) {
    m_minSpan = 0.0;
    m_total = m_used = m_third = 0;
    m_name.clear();
    m_second.clear();
    m_referencePending = 0;
    m_barStyle = 0;
    m_kind = 0;
    m_total = info.total;
    m_used = info.used;
    m_third = info.third;
    m_name = info.name;
    m_second = info.second;
    // Asks the next horizontal paint to record the span's width as the length that stands for the
    // whole partition.
    m_referencePending = 1;
    m_kind = info.kind;
    if (info.spanRule == 1) m_minSpan = kFixedMinSpan;
    else if (info.spanRule == 2) m_minSpan = double(info.minSpan);
    return 2;
}

int CRangeSlider::SetBarStyle(int style) {
    m_barStyle = style;
    return 2;
}

// Pulls the selection into the limits and reports each value it changes, also when a setter was
// the cause. A value pushed past its partner takes the partner along: with limits 0 and 100, a
// selection of 120 to 150 ends as 100 and 100, reported as code 1 and then 0.
void CRangeSlider::ClampSelection() {
    if (m_left < m_min) {
        m_left = m_min;
        Notify(0);
        if (m_right < m_left) {
            m_right = m_left;
            Notify(1);
        }
    }
    if (m_right > m_max) {
        m_right = m_max;
        Notify(1);
        if (m_left > m_right) {
            m_left = m_right;
            Notify(0);
        }
    }
}

// Sorts the pair first, then bounds it as ClampSelection does, but tells the parent nothing.
void CRangeSlider::ClampShownLimits() {
    if (m_shownMax < m_shownMin) std::swap(m_shownMin, m_shownMax);
    if (m_shownMin < m_min) {
        m_shownMin = m_min;
        if (m_shownMax < m_shownMin) m_shownMax = m_shownMin;
    }
    if (m_shownMax > m_max) {
        m_shownMax = m_max;
        if (m_shownMin > m_shownMax) m_shownMin = m_shownMax;
    }
}

void CRangeSlider::Notify(int code) {
    if (QWidget* parent = parentWidget()) SendMessage(parent, g_uRangeChangedMsg, WPARAM(code), 0);
}

// Gives an offset from the start of the scale, so callers add the grip margin to get a window
// coordinate. The added 0.5 rounds to the nearest pixel: 250 on a scale of 0 to 1000 that is 200
// pixels wide gives 50.5, cut to 50.
int CRangeSlider::PixelOf(double value) const {
    const double range = m_max - m_min;
    if (!(range > 0.0)) return 0;  // an empty scale puts every value at its start
    return TruncToPixel((value - m_min) / range * m_scaleWidth + 0.5);
}

// The inverse of PixelOf: offset 50 of 200 on a scale of 0 to 1000 gives 250. It divides by the
// scale width, so the caller checks first that this is positive, and an offset beyond the scale
// gives a value beyond the limits, which the caller has to clamp.
double CRangeSlider::ValueOf(int offset) const { return m_min + double(offset) / m_scaleWidth * (m_max - m_min); }

QString CRangeSlider::SizeText() const {
    return QString::fromStdString(CMyPartition::FormatSize(m_right - m_left));
}

// Compares just the first character of the selected name with the system drive letter, ignoring
// case. With no name the answer is false and nothing is locked.
bool CRangeSlider::IsSystemPartitionCurrent() {
    if (!g_pszSelName) return false;
    return UpperChar(g_chSystemDrive) == UpperChar(g_pszSelName[0]);
}

// ---- Painting ---------------------------------------------------------------------------------

void CRangeSlider::paintEvent(QPaintEvent*) {
    const CRect client(rect());
    if (client.IsRectEmpty()) return;
    // Off-screen first, filled with a paint context's background colour (white), then one copy.
    QImage picture(client.Width(), client.Height(), QImage::Format_ARGB32);
    picture.fill(ToQColor(kWhite));
    {
        // The inner scope destroys the DC before the finished image is copied to the widget.
        CImageDC dc(&picture);
        if (m_horizontal) PaintHorizontal(&dc, client);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

void CRangeSlider::PaintHorizontal(CDC* dc, const CRect& client) {
    // One grip width stays free at each side, so a knob still fits beside the span at either end
    // of the scale. A client 232 pixels wide gives a scale 200 pixels wide that starts at 16.
    const int g = m_gripSize = 16;
    m_scaleWidth = client.Width() - 2 * g;
    const int H = client.Height();

    m_scale = CRect(client.left + g, client.top, client.right - g, client.bottom);
    dc->FillSolidRect(m_scale, kScaleFill);
    {
        const int L = m_scale.left, T = m_scale.top, R = m_scale.right, B = m_scale.bottom;
        CScopedPenDC pen(dc, kScaleFrame);
        // The edges stop short of the corners and single pixels join them, which gives the frame
        // its rounded look.
        Line(dc, L + 2, T + 1, R - 2, T + 1);
        dc->SetPixel(L + 1, T + 2, kScaleFrame);
        Line(dc, L, T + 3, L, B - 2);
        dc->SetPixel(L + 1, B - 2, kScaleFrame);
        Line(dc, R - 1, B - 3, R - 1, T + 2);
        dc->SetPixel(R - 2, T + 2, kScaleFrame);
        Line(dc, R - 3, B - 1, L + 1, B - 1);
        dc->SetPixel(R - 2, B - 2, kScaleFrame);
        pen.SetColor(kMargin);
        Line(dc, L - 1, T, R + 1, T);
    }
    dc->FillSolidRect(CRect(client.left, m_scale.top, m_scale.left, m_scale.bottom), kMargin);
    dc->FillSolidRect(CRect(m_scale.right, m_scale.top, client.right, m_scale.bottom), kMargin);

    const int lp = PixelOf(m_left), rp = PixelOf(m_right);
    // Offsets 50 and 150 give a span from 66 to 167; the right edge is exclusive, so the extra
    // pixel keeps the column of the right value inside.
    m_span = CRect(g + lp, 1, g + rp + 1, H);
    // Taken once after SetPartitionInfo and then kept while the span is resized, because
    // PaintUsedBar needs the original length.
    if (m_referencePending == 1) {
        m_referenceWidth = m_span.Width();
        m_referencePending = 0;
    }
    dc->FillSolidRect(m_span, kWhite);
    CScopedPenDC pen(dc, kBoxLine);
    Line(dc, m_span.left, m_span.top, m_span.right, m_span.top);
    Line(dc, m_span.left, m_span.bottom - 1, m_span.right, m_span.bottom - 1);

    // The box's open ends reach under the knobs.
    m_leftGrip = CRect(lp, H / 2 - g / 2, lp + g, H / 2 + g / 2);
    // The left grip ends where the span begins. Trimming turns 50 to 66 into 51 to 64 and so
    // narrows the area that takes a press, while the knob is still drawn 16 pixels wide from the
    // trimmed corner.
    m_leftGrip = CRect(m_leftGrip.left + 1, m_leftGrip.top + 1, m_leftGrip.right - 2, m_leftGrip.bottom - 2);
    const int leftStrip = m_leftGrip.left + m_leftGrip.Width() / 2 + 1, leftEnd = m_leftGrip.right + 2;
    dc->FillSolidRect(CRect(leftStrip, m_span.top + 1, leftEnd, m_span.bottom - 1), kWhite);
    Line(dc, leftStrip, m_span.top, leftEnd, m_span.top);
    Line(dc, leftStrip, m_span.bottom - 1, leftEnd, m_span.bottom - 1);
    Line(dc, leftStrip, m_span.top, leftStrip, m_span.bottom);
    if (!IsSystemPartitionCurrent())
        dc->DrawImage(CRect(m_leftGrip.left, m_leftGrip.top, m_leftGrip.left + 16, m_leftGrip.top + 16),
                      m_knobs[m_dragging && m_dragMode == 0 ? 2 : 0]);

    m_rightGrip = CRect(g + rp, H / 2 - g / 2, 2 * g + rp, H / 2 + g / 2);
    const int rightStrip = m_rightGrip.left, rightEnd = m_rightGrip.left + m_rightGrip.Width() / 2 - 1;
    dc->FillSolidRect(CRect(rightStrip, m_span.top + 1, rightEnd, m_span.bottom - 1), kWhite);
    Line(dc, rightStrip, m_span.top, rightEnd, m_span.top);
    Line(dc, rightStrip, m_span.bottom - 1, rightEnd, m_span.bottom - 1);
    Line(dc, rightEnd - 1, m_span.top, rightEnd - 1, m_span.bottom);
    dc->DrawImage(CRect(m_rightGrip.left, m_rightGrip.top, m_rightGrip.left + 16, m_rightGrip.top + 16),
                  m_knobs[m_dragging && m_dragMode == 1 ? 3 : 1]);

    // The bar is inset by 9 pixels at both ends, so the narrowest span that shows it leaves 17
    // pixels. Narrower spans get their texts alone.
    if (m_span.Width() >= kBarMinWidth) PaintUsedBar(dc);
    PaintTexts(dc);
}

void CRangeSlider::PaintUsedBar(CDC* dc) {
    const CRect B(m_span.left + 9, m_span.top + 9, m_span.right - 9, m_span.top + 25);
    // A partition of no size shows the fill's minimum width rather than a division by zero.
    const double fraction = m_total != 0 ? double(m_used) / double(m_total) : 0.0;
    // The used part is measured against the recorded width, not the current one, so it keeps its
    // length while the user resizes the span. With the span at 66, a recorded width of 101 and a
    // quarter used, the edge falls at 91.25, cut to 91.
    const double usedEdge = m_span.left + m_referenceWidth * fraction;
    CRect U(B.left + 2, B.top + 2, TruncToPixel(usedEdge), B.bottom - 2);
    // An empty or negative fill is first widened to 3 pixels; after that, a fill longer than the
    // inside of the bar is cut to it.
    if (U.Width() <= 0) U.right = U.left + 3;
    if (U.Width() > B.Width() - 4) U = CRect(B.left + 2, B.top + 2, B.right - 2, B.bottom - 2);

    const bool styled = m_barStyle >= 1 && m_barStyle <= 4;
    const BarColours colours = styled ? kBarColours[m_barStyle - 1] : BarColours{kNeutralBar, 0, kNeutralBar};
    dc->FillSolidRect(CRect(B.left + 2, B.top + 2, B.right - 2, B.bottom - 2), colours.fill);
    if (styled) PaintMapBand(dc, U, colours.start, kGradientEnd, 0);
    CScopedPenDC pen(dc, colours.frame);
    Line(dc, B.left + 2, B.top, B.right - 2, B.top);
    Line(dc, B.left, B.top + 2, B.left, B.bottom - 2);
    Line(dc, B.right - 3, B.bottom - 1, B.left + 1, B.bottom - 1);
    Line(dc, B.right - 1, B.bottom - 3, B.right - 1, B.top + 1);
    // A neutral bar is done here; a styled one also gets a light inner line and corner pixels in
    // the frame colour.
    if (!styled) return;
    pen.SetColor(kMargin);
    Line(dc, B.left + 2, B.top + 1, B.right - 2, B.top + 1);
    Line(dc, B.left + 1, B.top + 2, B.left + 1, B.bottom - 2);
    Line(dc, B.right - 3, B.bottom - 2, B.left + 1, B.bottom - 2);
    Line(dc, B.right - 2, B.bottom - 3, B.right - 2, B.top + 1);
    for (CPoint p : {CPoint(B.left + 1, B.top + 1), CPoint(B.right - 2, B.top + 1), CPoint(B.left + 1, B.bottom - 2),
                     CPoint(B.right - 2, B.bottom - 2)})
        dc->SetPixel(p.x, p.y, colours.frame);
}

void CRangeSlider::PaintTexts(CDC* dc) {
    CFont bold, light;
    bold.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    light.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    const int mode = dc->SetBkMode(TRANSPARENT);
    CFont* previous = dc->SelectObject(&bold);
    dc->DrawText(m_name, CRect(m_span.left + 7, m_span.top + 30, m_span.right - 4, m_span.bottom), 0);
    dc->SelectObject(&light);
    dc->DrawText(SizeText(), CRect(m_span.left + 7, m_span.top + 48, m_span.right - 4, m_span.bottom), 0);
    // The old font goes back before the two local fonts are destroyed at the end of the method.
    dc->SelectObject(previous);
    dc->SetBkMode(mode);
}

// ---- Mouse and keys ---------------------------------------------------------------------------

void CRangeSlider::SetCursorFor(CPoint point) {
    const bool locked = IsSystemPartitionCurrent();
    // All four edges are excluded, so a pointer exactly on a border does not count as inside.
    auto inside = [point](const CRect& r) {
        return point.x > r.left && point.x < r.right && point.y > r.top && point.y < r.bottom;
    };
    std::optional<QCursor> cursor;
    // The grips are tested before the span. When the system partition is current, its left grip
    // and its span fall through to the default cursor, matching the presses that are refused.
    if (!locked && inside(m_leftGrip)) cursor = LoadResourceCursor(kGripCursor);
    else if (inside(m_rightGrip)) cursor = LoadResourceCursor(kGripCursor);
    else if (!locked && inside(m_span)) cursor = LoadResourceCursor(kBoxCursor);
    if (cursor) setCursor(*cursor);
    else unsetCursor();
}

void CRangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    update();
    const CPoint point(event->position().toPoint());
    SetCursorFor(point);
    const CRect between = m_horizontal
                              ? CRect(m_leftGrip.right + 1, 0, m_rightGrip.left - 1, height())
                              : CRect(0, m_leftGrip.bottom + 1, m_leftGrip.right, m_rightGrip.top - 1);
    // On the system partition only the right grip can start a drag; a press on the other parts
    // ends here.
    if (IsSystemPartitionCurrent() && (m_leftGrip.PtInRect(point) || between.PtInRect(point))) return;
    if (!m_dragging) {
        const CRect* hit = nullptr;
        if (m_leftGrip.PtInRect(point)) hit = &m_leftGrip, m_dragMode = 0;
        else if (m_rightGrip.PtInRect(point)) hit = &m_rightGrip, m_dragMode = 1;
        else if (between.PtInRect(point)) hit = &between, m_dragMode = 2;
        if (hit) {
            m_dragging = TRUE;
            // Remembers how far the press was from the centre of the part that was hit. Moves
            // subtract this, so the part does not jump to the pointer: a right grip centred at 174
            // and pressed at 178 keeps 4.
            const CPoint centre = hit->CenterPoint();
            m_grab = CPoint(point.x - centre.x, point.y - centre.y);
        }
    }
    QWidget::mousePressEvent(event);
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    const CPoint point(event->position().toPoint());
    SetCursorFor(point);
    if (!m_dragging) return QWidget::mouseMoveEvent(event);
    DragTo(m_horizontal ? point.x - m_grab.x : point.y - m_grab.y);
    QWidget::mouseMoveEvent(event);
}

void CRangeSlider::DragTo(int pos) {
    const int g = m_gripSize;
    // A slider narrower than its grips has no scale to map the pointer onto: the values stay.
    const bool scale = m_scaleWidth > 0;
    int code = 0;
    if (m_dragMode == 0) {
        if (scale) {
            m_left = ValueOf(pos - g / 2);
            // The order decides which rule wins: the minimum span is applied first and the lower
            // limit last, so a span too close to the limit may end up shorter than the minimum.
            if (m_left >= m_right - m_minSpan) m_left = m_right - m_minSpan;
            if (m_left >= m_right) m_left = m_right;
            if (m_left <= m_min) m_left = m_min;
        }
    } else if (m_dragMode == 1) {
        const double old = m_right;
        if (scale) {
            // The centre of the right grip lies one margin and half a grip beyond its offset: 174
            // - 24 gives 150.
            m_right = ValueOf(pos - 3 * g / 2);
            if (m_left + m_minSpan >= m_right) m_right = m_left + m_minSpan;
            if (m_right <= m_left) m_right = m_left;
            if (m_right >= m_max) m_right = m_max;
        }
        code = m_right != old ? 1 : 0;
    } else {
        if (scale) {
            // The width is taken before either value changes, and an end that meets a limit moves
            // the other along. On a scale of 0 to 1000, a span 200 wide centred at 50 would be -50
            // to 150 and becomes 0 to 200.
            const double width = m_right - m_left;
            const double centre = ValueOf(pos - g);
            m_left = centre - width / 2;
            m_right = centre + width / 2;
            if (m_left <= m_min) m_left = m_min, m_right = m_left + width;
            if (m_right >= m_max) m_right = m_max, m_left = m_right - width;
        }
        code = 2;
    }
    // Sent for each move of a drag, even if the limits held the values where they were.
    Notify(code);
    update();
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = FALSE;
        // Repaints so that the knob returns to its image at rest. The release itself sends no
        // message.
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const int up = m_horizontal ? Qt::Key_Right : Qt::Key_Down;
    const int down = m_horizontal ? Qt::Key_Left : Qt::Key_Up;
    const int key = event->key();
    if ((key != up && key != down) || (event->modifiers() & Qt::ControlModifier)) return QWidget::keyPressEvent(event);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A step moves the start of the span unless Shift is held: refused for the system partition,
    // as a drag is.
    if (!shift && IsSystemPartitionCurrent()) return;
    // The value of one pixel, which is the size of a step. A scale with no width or no range gives
    // no usable step, and the key is dropped.
    const double d = m_scaleWidth > 0 ? (m_max - m_min) / m_scaleWidth : 0.0;
    if (d == 0.0 || !std::isfinite(d)) return;
    const int step = key == up ? 1 : -1;
    // Both ends are rounded to whole pixels before the step, so a value between pixels snaps to
    // the grid: with 5 per pixel, 252 is pixel 50, and one step up gives 255.
    const long long li = std::llround(std::trunc((m_left - m_min) / d + 0.5));
    long long ri = std::llround(std::trunc((m_right - m_min) / d + 0.5)) + step;
    if (shift) {
        // Shift moves the end alone, never before the start plus the minimum span.
        const double right = m_min + double(ri) * d;
        if (ri <= m_scaleWidth && right >= m_left + m_minSpan && right >= m_left) m_right = right;
        Notify(1);
    } else {
        const long long nl = li + step;
        // Both ends move or neither does, so the span is not squeezed against a limit.
        if (nl >= 0 && ri <= m_scaleWidth) {
            m_left = m_min + double(nl) * d;
            m_right = m_min + double(ri) * d;
        }
        Notify(2);
    }
    update();
}

void CRangeSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void CRangeSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
