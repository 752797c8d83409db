/*
 * Keeps the pie's items in a map keyed by row and turns their values into fractions, sweeps and
 * derived colours that the drawing code reads. Setters change a field, refresh what depends on it
 * and then call RepaintChart; paintEvent picks the flat or the 3D drawing by m_nStyle.
 * GetChartRect is the shared source of geometry for pie, legend and scroll bar. The widget stays
 * hidden until Create, which lays out the legend and shows it. A requested image file is written
 * while painting, not when it is asked for.
 */
#include "controls/PieChartWnd.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// The bar is a member and also a child widget. Members are destroyed before the QWidget base, so
// the bar has left the parent's child list by the time the base deletes its children.
CPieChartWnd::CPieChartWnd(QWidget* parent) : QWidget(parent), m_wndLegendScroll(Qt::Vertical, this) {
    m_crBack = GetSysColor(COLOR_BTNFACE);
    m_wndLegendScroll.hide();
    hide();
    connect(&m_wndLegendScroll, &QScrollBar::actionTriggered, this, [this](int action) {
        // The bar's own move is undone: the handler sets the position it wants.
        const int before = m_wndLegendScroll.value();
        // Actions that keep -1 are left to the bar itself.
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = 0; break;
        case QAbstractSlider::SliderSingleStepAdd: code = 1; break;
        case QAbstractSlider::SliderPageStepSub: code = 2; break;
        case QAbstractSlider::SliderPageStepAdd: code = 3; break;
        case QAbstractSlider::SliderMove: code = 5; break;
        default: break;
        }
        if (code < 0) return;
        if (code == 5) {
            OnVScroll(code, m_wndLegendScroll.sliderPosition());
        } else {
            // The signal arrives after the slider position has moved but before the value follows,
            // so value() still gave the old place. Qt copies the slider position into the value
            // once the handler returns, so the setValue in OnVScroll has the last word.
            m_wndLegendScroll.setSliderPosition(before);
            OnVScroll(code, before);
        }
    });
}

// The map owns its items. Pointers handed out by AddItem or FindItem end with the item's removal
// or with the widget.
CPieChartWnd::~CPieChartWnd() {
    for (auto& [key, item] : m_mapItems) delete item;
    m_mapItems.clear();
}

BOOL CPieChartWnd::Create(const QString& title, const RECT& rect, QWidget* parent, UINT id) {
    m_crBack3D = RGB(250, 250, 250);
    m_strTitle = title;
    if (parent && parentWidget() != parent) setParent(parent);
    setProperty("controlId", id);
    setGeometry(CRect(rect).ToQRect());
    // The creation handler: the legend's bar, hidden, at the right of the client area.
    const CRect c(this->rect());
    m_wndLegendScroll.setGeometry(CRect(c.right - 40, c.top + 10, c.right - 20, c.bottom - 10).ToQRect());
    m_wndLegendScroll.hide();
    // This must be set before the layout runs, since UpdateLegendScrollBar shows the bar only for
    // a created chart. The layout is called directly because Qt holds back a hidden widget's
    // resize event until it is shown.
    m_bCreated = true;
    ++m_nCreations;
    RecalcLegendLayout();
    show();
    return TRUE;
}

// Nothing is freed here: the items and settings stay, and Create can show the chart again.
void CPieChartWnd::DestroyWindow() {
    hide();
    m_wndLegendScroll.hide();
    m_bCreated = false;
}

// Pulls each channel towards 25: factor 0 changes nothing and 255 gives 25. With factor 120, 200
// becomes int(117.6) = 117, while 0 rises to 11. The result is opaque whatever the input's alpha.
ARGB CPieChartWnd::ShadeColor(ARGB color, float factor) {
    const auto channel = [factor](int ch) {
        const int v = int(float(ch) + (25.0f - float(ch)) / 255.0f * factor);
        return std::clamp(v, 0, 255);
    };
    return MakeARGB(255, channel(ArgbRed(color)), channel(ArgbGreen(color)), channel(ArgbBlue(color)));
}

// Scales each channel towards 0. With factor 10, 200 becomes int(192.2) = 192; factor 255 gives
// black. Alpha is set to 255 here too.
ARGB CPieChartWnd::DarkenColor(ARGB color, float factor) {
    const auto channel = [factor](int ch) {
        const int v = int(float(ch) - float(ch) / 255.0f * factor);
        return std::clamp(v, 0, 255);
    };
    return MakeARGB(255, channel(ArgbRed(color)), channel(ArgbGreen(color)), channel(ArgbBlue(color)));
}

// ---- Items ---------------------------------------------------------------------------------------

CPieChartItem* CPieChartWnd::ItemAt(int key) const {
    const auto it = m_mapItems.find(key);
    return it == m_mapItems.end() ? nullptr : it->second;
}

CPieChartItem* CPieChartWnd::AddItem(const QString& name, const QString& label, double value, ARGB color,
                                     BYTE alpha) {
    // Names must be unique because lookup and removal go by name. Writing the test as !(value > 0)
    // also turns away NaN, which would spoil the total for good.
    if (name.isEmpty() || HasItem(name) || !(value > 0)) return nullptr;
    auto* item = new CPieChartItem;
    item->m_strName = name;
    item->m_strLabel = label;
    item->m_dValue = value;
    // The sorts change an item's key but not m_nIndex, which is how SortItemsByIndex can undo a
    // sort by value.
    item->m_nIndex = m_nItemCount;
    // The count is a free key only while the keys run from 0 to count - 1, which RenumberItems
    // restores after a removal.
    m_mapItems[m_nItemCount] = item;
    ++m_nItemCount;
    m_dTotal += value;
    item->m_clrColor = color;
    item->m_fDarkFactor = 10.0f;
    item->m_fShadeFactor = 120.0f;
    item->m_clrShade = ShadeColor(color, 120.0f);
    item->m_clrDark = DarkenColor(color, 10.0f);
    item->m_bHot = 0;
    item->m_nExplode = 0;
    item->m_byAlpha = alpha;
    // A new value changes the total, and with it the share of every item.
    RecalcFractions();
    RecalcLegendHeight();
    UpdateLegendScrollBar();
    RepaintChart();
    return item;
}

BOOL CPieChartWnd::HasItem(const QString& name) const { return FindItem(name) != nullptr; }

CPieChartItem* CPieChartWnd::FindItem(const QString& name) const {
    for (const auto& [key, item] : m_mapItems)
        if (item->m_strName == name) return item;
    return nullptr;
}

int CPieChartWnd::GetItemIndex(const QString& name) const {
    const CPieChartItem* item = FindItem(name);
    return item ? item->m_nIndex : -1;
}

CPieChartItem* CPieChartWnd::GetHotItem() const {
    for (const auto& [key, item] : m_mapItems)
        if (item->m_bHot) return item;
    return nullptr;
}

BOOL CPieChartWnd::RemoveItem(const QString& name) {
    // Removal invalidates the loop's iterator, so the loop must be left at once, as the return
    // does.
    for (const auto& [key, item] : m_mapItems)
        if (item->m_strName == name) return RemoveItemAt(key);
    return FALSE;
}

BOOL CPieChartWnd::RemoveItem(CPieChartItem* item) { return item ? RemoveItem(item->m_strName) : FALSE; }

BOOL CPieChartWnd::RemoveItemAt(int key) {
    const auto it = m_mapItems.find(key);
    if (it == m_mapItems.end()) return FALSE;
    // The value has to be read before the item is deleted.
    m_dTotal -= it->second->m_dValue;
    delete it->second;
    m_mapItems.erase(it);
    --m_nItemCount;
    // Closes the gap in the keys. Removing key 1 of four leaves 0, 2 and 3 with a count of 3;
    // without renumbering, the next AddItem would overwrite the pointer at key 3 and leak that
    // item.
    RenumberItems();
    RecalcFractions();
    RecalcLegendHeight();
    SetFirstRowFromPos(m_wndLegendScroll.value(), false);
    UpdateLegendScrollBar();
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::RemoveAllItems() {
    for (auto& [key, item] : m_mapItems) delete item;
    m_mapItems.clear();
    m_dTotal = 0;
    m_nItemCount = 0;
    RecalcLegendHeight();
    UpdateLegendScrollBar();
    RepaintChart();
    return TRUE;
}

// Values 1 and 3 give fractions 0.25 and 0.75, so sweeps of 90 and 270 degrees. With a total of
// zero the old fractions stay, which avoids dividing by it.
void CPieChartWnd::RecalcFractions() {
    if (!(m_dTotal > 0)) return;
    for (auto& [key, item] : m_mapItems) {
        item->m_fFraction = float(item->m_dValue / m_dTotal);
        item->m_fSweep = item->m_fFraction * 360.0f;
        item->m_fViewSweep = item->m_fSweep;
    }
}

BOOL CPieChartWnd::SetItemLabel(CPieChartItem* item, const QString& label) {
    if (!item) return FALSE;
    item->m_strLabel = label;
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetItemValue(CPieChartItem* item, double value) {
    if (!item || value == 0) return FALSE;
    // m_dTotal is a running sum, so the old value has to come out before it is overwritten.
    m_dTotal -= item->m_dValue;
    item->m_dValue = value;
    m_dTotal += value;
    RecalcFractions();
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetItemColor(CPieChartItem* item, ARGB color) {
    if (!item) return FALSE;
    item->m_clrColor = color;
    // Both derived colours are rebuilt with the item's own factors, so earlier factor settings
    // survive a change of colour.
    item->m_clrDark = DarkenColor(color, item->m_fDarkFactor);
    item->m_clrShade = ShadeColor(color, item->m_fShadeFactor);
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetItemShadeFactor(CPieChartItem* item, float factor) {
    if (!item) return FALSE;
    item->m_fShadeFactor = factor;
    item->m_clrShade = ShadeColor(item->m_clrColor, factor);
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetItemDarkFactor(CPieChartItem* item, float factor) {
    if (!item) return FALSE;
    item->m_fDarkFactor = factor;
    item->m_clrDark = DarkenColor(item->m_clrColor, factor);
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetAllDarkFactors(float factor) {
    for (auto& [key, item] : m_mapItems) {
        // The factor is stored as well as applied, so a later SetItemColor darkens by the same
        // amount.
        item->m_fDarkFactor = factor;
        item->m_clrDark = DarkenColor(item->m_clrColor, factor);
    }
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetAllShadeColors(float factor) {
    for (auto& [key, item] : m_mapItems) item->m_clrShade = ShadeColor(item->m_clrColor, factor);
    RepaintChart();
    return TRUE;
}

int CPieChartWnd::SliceTopWidth() const {
    CRect top, bottom;
    Get3DFaceRects(&top, &bottom);
    return top.Width();
}

BOOL CPieChartWnd::SetItemExplode(CPieChartItem* item, int percent) {
    if (!item) return FALSE;
    // The percentage becomes pixels at once: 10 percent of a 240 pixel face is 24. The stored
    // offset does not follow a later resize.
    item->m_nExplode = percent * SliceTopWidth() / 100;
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetAllExplode(int percent) {
    const int width = SliceTopWidth();
    for (auto& [key, item] : m_mapItems) item->m_nExplode = percent * width / 100;
    RepaintChart();
    return TRUE;
}

namespace {
// Turns transparency into alpha: 0 gives 255, 25 gives int(191.25) = 191 and 100 gives 0. The
// negated test also sends NaN to 0, which means opaque.
BYTE AlphaOfTransparency(float percent) {
    if (percent > 100) percent = 100;
    if (!(percent >= 0)) percent = 0;
    return BYTE(int((1.0f - percent / 100.0f) * 255.0f));
}
}  // namespace

BOOL CPieChartWnd::SetItemTransparency(CPieChartItem* item, float percent) {
    if (!item) return FALSE;
    item->m_byAlpha = AlphaOfTransparency(percent);
    RepaintChart();
    return TRUE;
}

BOOL CPieChartWnd::SetAllTransparency(float percent) {
    for (auto& [key, item] : m_mapItems) item->m_byAlpha = AlphaOfTransparency(percent);
    RepaintChart();
    return TRUE;
}

// Gives the items keys 0, 1, 2 and so on in their present order. Only the keys change; the items
// are neither copied nor freed.
BOOL CPieChartWnd::RenumberItems() {
    std::map<int, CPieChartItem*> old;
    old.swap(m_mapItems);
    int key = 0;
    for (auto& [oldKey, item] : old) m_mapItems[key++] = item;
    return TRUE;
}

// Picks the best remaining item for each new key, so the time grows with the square of the count.
// Sorting 5, 8, 5 in descending order gives 8, then the second 5, then the first.
void CPieChartWnd::SortItemsByValue(BOOL descending) {
    std::map<int, CPieChartItem*> rest;
    rest.swap(m_mapItems);
    for (int key = 0; !rest.empty(); ++key) {
        auto pick = rest.begin();
        // Among equal values the one met last in key order wins, hence <= and >=.
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (descending ? it->second->m_dValue >= pick->second->m_dValue
                           : it->second->m_dValue <= pick->second->m_dValue)
                pick = it;
        m_mapItems[key] = pick->second;
        rest.erase(pick);
    }
    RepaintChart();
}

void CPieChartWnd::SortItemsByIndex() {
    std::map<int, CPieChartItem*> rest;
    rest.swap(m_mapItems);
    for (int key = 0; !rest.empty(); ++key) {
        auto pick = rest.begin();
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (it->second->m_nIndex <= pick->second->m_nIndex) pick = it;
        m_mapItems[key] = pick->second;
        rest.erase(pick);
    }
    RepaintChart();
}

// ---- Chart properties ------------------------------------------------------------------------------

void CPieChartWnd::SetChartStyle(int style) {
    m_nStyle = style;
    RepaintChart();
}

void CPieChartWnd::SetTiltAngle(float degrees) {
    if (degrees >= 89) degrees = 89;
    // The negated test maps NaN to 0 along with negative angles, so the stored tilt stays within 0
    // to 89.
    if (!(degrees > 0)) degrees = 0;
    m_fTiltAngle = degrees;
    RepaintChart();
}

BOOL CPieChartWnd::SetDepth(float pixels) {
    if (pixels < 0) return FALSE;
    RECT pie;
    GetChartRect(&pie, true);
    const int unit = (pie.bottom - pie.top) * 89 / 180;
    // A square too small to tilt has no depth unit; refuse rather than store an infinite factor.
    if (unit <= 0) return FALSE;
    // Depth is kept as a share of the pie's size, so it can scale with the window. A square 360
    // high gives a unit of 178, and 20 pixels are stored as about 0.112.
    m_fDepth = pixels / float(unit);
    RepaintChart();
    return TRUE;
}

void CPieChartWnd::SetStartAngle(float degrees) {
    // Bounded: a huge angle would take forever to bring down by single turns.
    if (degrees >= 360) degrees = std::fmod(degrees, 360.0f);
    m_fStartAngle = degrees;
    m_fViewStartAngle = degrees;
    RepaintChart();
}

void CPieChartWnd::SetLabelsVisible(BOOL show) {
    m_bShowLabels = show;
    RepaintChart();
}
void CPieChartWnd::SetBackColor(COLORREF color) {
    m_crBack = color;
    RepaintChart();
}
void CPieChartWnd::SetTextColor(ARGB color) {
    m_clrText = color;
    RepaintChart();
}
void CPieChartWnd::SetHighlightColor(ARGB color) {
    m_clrHighlight = color;
    RepaintChart();
}
void CPieChartWnd::SetFillColor(ARGB color) {
    m_clrLegendFill = color;
    RepaintChart();
}
// The frame is painted with the two derived colours, so both must be rebuilt from the new base
// using the stored factors.
void CPieChartWnd::SetBaseColor(ARGB color) {
    m_clrBase = color;
    m_clrBaseDark = DarkenColor(color, m_fBaseDarkFactor);
    m_clrBaseShade = ShadeColor(color, m_fBaseShadeFactor);
    RepaintChart();
}
int CPieChartWnd::SetBaseShadeFactor(float factor) {
    m_fBaseShadeFactor = factor;
    m_clrBaseShade = ShadeColor(m_clrBase, factor);
    RepaintChart();
    return 0;
}
int CPieChartWnd::SetBaseDarkFactor(float factor) {
    m_fBaseDarkFactor = factor;
    m_clrBaseDark = DarkenColor(m_clrBase, factor);
    RepaintChart();
    return 0;
}
void CPieChartWnd::SetTitle(const QString& title) {
    m_strTitle = title;
    RepaintChart();
}

namespace {
int FontStyleFlags(const LOGFONTA& font) {
    // The bits match the GDI+ font styles, so italic with underline gives 2 + 4 = 6.
    return (font.lfWeight != 0 ? 1 : 0) | (font.lfItalic ? 2 : 0) | (font.lfUnderline ? 4 : 0) |
           (font.lfStrikeOut ? 8 : 0);
}
QString FaceName(const LOGFONTA& font) {
    // The length is bounded by the array because a name that fills it may have no terminating
    // zero.
    return QString::fromLatin1(font.lfFaceName, int(strnlen(font.lfFaceName, sizeof font.lfFaceName)));
}
}  // namespace

void CPieChartWnd::SetTitleFont(const LOGFONTA& font) {
    m_strTitleFont = FaceName(font);
    m_nTitleFontStyle |= FontStyleFlags(font);
    RepaintChart();
}
void CPieChartWnd::SetLegendFont(const LOGFONTA& font) {
    m_strLegendFont = FaceName(font);
    m_nLegendFontStyle = FontStyleFlags(font);
    RepaintChart();
}
void CPieChartWnd::SetLegendFontSize(int points) {
    // Zero or less makes DrawLegend choose the size from the legend's height.
    m_nLegendFontSize = points;
    RepaintChart();
}
BOOL CPieChartWnd::SetOffsetX(int pixels) {
    if (pixels == m_nOffsetX) return FALSE;
    m_nOffsetX = pixels;
    RepaintChart();
    return TRUE;
}
void CPieChartWnd::SetLegendRect(const CRect& rect) {
    // An empty rectangle returns the legend to its computed place. Row sizes and the bar depend on
    // this area, so the layout has to run again before the repaint.
    m_rcLegend = rect;
    RecalcLegendLayout();
    RepaintChart();
}

// Only records the request; the file is written by the next paint that reaches
// SaveImageIfRequested. A second call before then replaces the path, and TRUE does not mean that a
// file exists.
BOOL CPieChartWnd::SaveImage(const QString& path) {
    m_strImagePath = path;
    m_bSavePending = 1;
    RepaintChart();
    return TRUE;
}

int CPieChartWnd::SaveImageIfRequested(const QImage& image) {
    if (!m_bSavePending) return 0;
    // Cleared before any check, so each request gets a single attempt. The return value 1 means a
    // request was taken up, even if the path, the type or the encoder ruled out a file.
    m_bSavePending = 0;
    // The MIME type is "image/" and the extension from the first "." of the file name (a dot in a
    // folder name does not count); paths and types of 256 characters or more are not written.
    const QString fileName = QFileInfo(m_strImagePath).fileName();
    const int dot = fileName.indexOf('.');
    const QString mime = "image/" + (dot < 0 ? fileName : fileName.mid(dot + 1));
    if (m_strImagePath.size() >= 256 || mime.size() >= 256) return 1;
    const int encoder = gdiplus::GetEncoderClsid(mime);
    if (encoder >= 0) gdiplus::SaveImage(image, m_strImagePath, encoder);
    return 1;
}

// ---- Layout ------------------------------------------------------------------------------------------

void CPieChartWnd::GetChartRect(RECT* out, bool pie) const {
    CRect r(rect());
    r.left += 13;
    r.top += 2;
    r.bottom -= 2;
    if (pie) {
        // An explicit rectangle is returned as it is: not squared, not made even and not shifted
        // by m_nOffsetX.
        if (!m_rcPie.IsRectEmpty()) {
            *out = m_rcPie;
            return;
        }
        r.right = m_nLegendLeft - 10;
    } else if (!m_rcLegend.IsRectEmpty()) {
        *out = m_rcLegend;
        return;
    }
    if (r.Height() > r.Width()) {
        // A tall area keeps its width and is centred vertically. From left 13 to 213 and top 2 to
        // 402, with m_nChartSize = 150, the square runs from 102 to 302.
        r.right = std::max(r.right, r.left + m_nChartSize);
        const int cy = (r.top + r.bottom) / 2;
        const int width = r.Width();
        r.top = cy - width / 2;
        r.bottom = r.top + width;
    } else {
        // A wide area keeps its height and left edge; m_nChartSize is the smallest side, even if
        // that reaches past the widget.
        r.bottom = std::max(r.bottom, r.top + m_nChartSize);
        r.right = r.left + r.Height();
    }
    // An even side gives the pie a whole-pixel radius. Both sides grow by one, so 301 becomes 302
    // and the area stays square.
    if (pie && r.Height() % 2 != 0) {
        r.bottom += 1;
        r.right += 1;
    }
    r.left += m_nOffsetX;
    r.right += m_nOffsetX;
    *out = r;
}

// Angles grow clockwise from the right, because y points down. atan covers only -90 to 90, so the
// signs of dx and dy pick the quadrant: dx = dy = -10 gives 45 + 180 = 225. With dx = 0 the
// division gives infinity, and so 90 or 270.
float CPieChartWnd::AngleOfPoint(QPointF p, const CRect& r) {
    const float dx = float(p.x()) - float((r.left + r.right) / 2);
    const float dy = float(p.y()) - float((r.top + r.bottom) / 2);
    // The centre itself has no direction.
    if (dx == 0 && dy == 0) return 0;
    float angle = std::atan(dy / dx) * 180.0f / 3.14159265f;
    if (dx < 0) angle += 180;
    else if (dy < 0) angle += 360;
    // A tiny negative angle plus 360 can round to exactly 360, which has to come out as 0.
    return angle >= 360 ? angle - 360 : angle;
}

// ---- Messages ------------------------------------------------------------------------------------------

void CPieChartWnd::paintEvent(QPaintEvent*) {
    // Any other style paints nothing, and a pending image request keeps waiting.
    if (m_nStyle != 1 && m_nStyle != 2) return;
    QPainter dc(this);
    if (m_nStyle == 1) DrawFlatChart(dc);
    else Draw3DChart(dc);
}

void CPieChartWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Row sizes, the bar's place and the first visible row all derive from the widget's size, so
    // they are rebuilt before the next paint.
    RecalcLegendLayout();
}

// Accepting the press keeps Qt from passing it on to the parent widget.
void CPieChartWnd::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CPieChartWnd::leaveEvent(QEvent*) { update(); }

// Returns 0 for a hit and -1 for a miss in every style; the item itself comes from GetHotItem.
int CPieChartWnd::HitTest(int x, int y) {
    const QPointF q(x, y);
    if (m_nStyle == 2) return HitTest3D(q) ? 0 : -1;
    return HitTestFlat(q);
}
