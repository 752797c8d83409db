// The flat pie in its framed background, the legend beside it and the legend's scrolling.
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "controls/PieChartWnd.h"

// Everything is drawn into an off-screen image, so the pixels shown are also the ones saved.
// DrawLegend has to come before GetChartRect because it can move m_nLegendLeft, which sets the
// right edge of the pie's square. Slices follow key order, each starting where the last sweep
// ended.
void CPieChartWnd::DrawFlatChart(QPainter& dc) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A widget with no width or height gives a null image that cannot be painted on. A pending
    // save request then stays pending for a later paint.
    if (image.isNull()) return;
    image.fill(Qt::transparent);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    DrawFrame(g);
    DrawLegend(g);
    RECT pr;
    GetChartRect(&pr, true);
    const CRect p(pr);
    const float k = float(p.Width()) / 25.0f;
    float a = m_fStartAngle;
    for (auto& [key, item] : m_mapItems) {
        // The slice's middle angle is the direction it is pushed out in. With a = 0, a sweep of 90
        // and m_nExplode = 20, mu is 45 and the square moves int(14.14) = 14 pixels right and
        // down.
        const float mu = a + item->m_fSweep / 2;
        CRect r = p;
        r.OffsetRect(int(std::cos(Radians(mu)) * item->m_nExplode), int(std::sin(Radians(mu)) * item->m_nExplode));
        const QRectF rf(r.left, r.top, r.Width(), r.Height());
        QLinearGradient gradient(QPointF(r.right / 2, r.top), QPointF(r.right / 2, r.bottom));
        gradient.setColorAt(0, ArgbToQColor(item->m_clrDark));
        gradient.setColorAt(1, ArgbToQColor(item->m_clrColor));
        g.fillPath(gdiplus::Pie(rf, a, item->m_fSweep), gradient);
        // Setting a colour at an existing stop replaces it, so one gradient serves both rim and
        // face. A 250 pixel square gives k = 10, hence a face square of 230.
        gradient.setColorAt(0, ArgbToQColor(item->m_clrColor));
        gradient.setColorAt(1, ArgbToQColor(item->m_clrShade));
        g.fillPath(gdiplus::Pie(rf.adjusted(k, k, -k, -k), a, item->m_fSweep), gradient);
        if (item->m_bHot) {
            const ARGB h = m_clrHighlight;
            const QPainterPath sector = gdiplus::Pie(rf, a, item->m_fSweep);
            g.fillPath(sector, QColor(ArgbRed(h), ArgbGreen(h), ArgbBlue(h), 100));
            g.strokePath(sector, QPen(ArgbToQColor(h), 1.0));
        }
        a += item->m_fSweep;
    }
    if (m_bShowLabels) DrawPercentLabels(g);
    // The painter must finish with the image before its pixels are read for the file and the
    // widget.
    g.end();
    SaveImageIfRequested(image);
    dc.drawImage(0, 0, image);
}

void CPieChartWnd::DrawFrame(QPainter& g) {
    const CRect c(rect());
    int l = c.left, t = c.top, r = c.right, b = c.bottom;
    g.fillRect(c.ToQRect(), ToQColor(m_crBack));
    QLinearGradient gradient(QPointF(l, t), QPointF(r, b));
    gradient.setColorAt(0, ArgbToQColor(m_clrBaseShade));
    gradient.setColorAt(1, ArgbToQColor(m_clrBaseDark));
    // The gradient above already took the widget's own size. From here the frame may be larger
    // than the widget, which then cuts it off instead of squeezing it.
    r = std::max(r, 2 * m_nChartSize);
    b = std::max(b, m_nChartSize);
    QPainterPath frame;
    frame.moveTo(l + 30, t);
    frame.lineTo(r - 30, t);
    gdiplus::AddArc(frame, QRectF(r - 60, t, 60, 60), 270, 90);
    frame.lineTo(r, b - 30);
    gdiplus::AddArc(frame, QRectF(r - 60, b - 60, 60, 60), 0, 90);
    frame.lineTo(l + 30, b);
    gdiplus::AddArc(frame, QRectF(l, b - 60, 60, 60), 90, 90);
    frame.lineTo(l, t + 30);
    gdiplus::AddArc(frame, QRectF(l, t, 60, 60), 180, 90);
    frame.closeSubpath();
    g.fillPath(frame, gradient);
    // A tenth of the frame's height, at most 20: a height of 150 gives 15, and 200 or more gives
    // 20.
    const QFont font = gdiplus::MakeFont(m_strTitleFont, std::min(20, (b - t) / 10), m_nTitleFontStyle);
    const QSizeF box = QFontMetricsF(font).size(0, m_strTitle);
    g.setFont(font);
    g.setPen(ArgbToQColor(m_clrText));
    g.drawText(QRectF(QPointF((l + r) / 2.0 - box.width() / 2, t + 30), box), Qt::AlignLeft | Qt::AlignTop,
               m_strTitle);
}

void CPieChartWnd::DrawLegend(QPainter& g) {
    CRect cl(rect());
    int wd = cl.Width();
    RECT lr;
    GetChartRect(&lr, false);
    const CRect legend(lr);
    const int pitch = m_nRowHeight + m_nRowGap;
    const double points = m_nLegendFontSize > 0 ? m_nLegendFontSize : std::min(legend.Height() / 25, 11);
    const QFont font = gdiplus::MakeFont(m_strLegendFont, points, m_nLegendFontStyle);
    const QFontMetricsF metrics(font);
    g.setFont(font);
    // Rows are centred in the legend until they no longer fit. From top 10 to bottom 310 with a
    // pitch of 30, four items start at 160 - 60 = 100.
    int y0 = std::max(int(legend.top), (legend.top + legend.bottom) / 2 - pitch * m_nItemCount / 2);
    double lw = 0;
    // All labels are measured, not just the visible ones, so the columns stay put while the legend
    // scrolls.
    for (const auto& [key, item] : m_mapItems) lw = std::max(lw, metrics.size(0, item->m_strLabel).width());
    lw += 1;
    const QSizeF wide = metrics.size(0, "100.00%");
    const double pw = wide.width() + 1, ph = wide.height();
    if (!m_rcLegend.IsRectEmpty()) {
        y0 = legend.top;
        cl.left = legend.left;
        cl.right = legend.right;
    }
    wd = cl.Width();
    const double needed = lw + pw + m_nSwatchWidth + wd / 10;
    if (m_nChartSize + needed > wd) cl.right = m_nChartSize + int(needed);
    if (!m_rcLegend.IsRectEmpty()) cl.right = cl.left + int(needed);
    // Columns are placed leftwards from cl.right. With cl.right = 600, wd = 600, pw = 60, lw = 120
    // and a 40 pixel swatch, the percentages start at 523, the labels at 383 and the swatches at
    // 323.
    const double xp = cl.right - pw - wd / 30;
    g.fillRect(QRectF(xp, y0, pw, std::min(m_nLegendHeight, m_nVisibleHeight)), ArgbToQColor(m_clrLegendFill));
    const QPen separator(ArgbToQColor(ShadeColor(m_clrLegendFill, 200)), 1.0);
    double x = 0;
    int y = y0 + 1;
    bool first = true;
    // Keys run from 0 without gaps, so m_nFirstRow is itself the key of the top row. A row that
    // would cross the legend's bottom is not started.
    for (auto it = m_mapItems.lower_bound(m_nFirstRow); it != m_mapItems.end() && y + m_nRowHeight <= legend.bottom;
         ++it, first = false) {
        const CPieChartItem* item = it->second;
        const double percent = double(item->m_fFraction) * 100;
        // A leading zero keeps two digits before the point, so 5.5 becomes "05.50%" and lines up
        // with "12.00%".
        const QString text = (percent < 10 ? "0" : "") + QString::asprintf("%.2f", percent) + "%";
        x = cl.right - pw - wd / 35;
        g.setPen(ArgbToQColor(m_clrText));
        g.drawText(QRectF(x, y, pw, ph), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        if (!first) {
            const double s = y - (pitch - ph) / 2;
            g.setPen(separator);
            g.drawLine(QPointF(xp, s), QPointF(xp + pw, s));
        }
        x -= wd / 30 + lw;
        g.setPen(ArgbToQColor(m_clrText));
        g.drawText(QRectF(x, y, lw, m_nRowHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, item->m_strLabel);
        x -= m_nSwatchWidth + wd / 30;
        const QRectF swatch(x, y, m_nSwatchWidth, m_nRowHeight);
        g.fillRect(swatch, ArgbToQColor(item->m_clrColor));
        g.setPen(QPen(ArgbToQColor(ShadeColor(item->m_clrColor, 200)), 2.0));
        g.drawRect(swatch);
        y += pitch;
    }
    // GetChartRect ends the pie 10 pixels left of this value. With an explicit legend rectangle,
    // the estimate from RecalcLegendLayout stands.
    if (m_rcLegend.IsRectEmpty()) m_nLegendLeft = int(x - wd / 20);
}

// The order matters: row sizes feed the legend height, the height feeds the bar's range, and
// setRange may clamp the value from which the first row is then taken.
void CPieChartWnd::RecalcLegendLayout() {
    const CRect c(rect());
    m_nLegendLeft = std::max(c.Width() * 2 / 3, m_nChartSize + 30);
    RECT lr;
    GetChartRect(&lr, false);
    const CRect legend(lr);
    // A legend 300 pixels high gets rows of 20 and gaps of 15, so a pitch of 35.
    m_nRowHeight = std::min(legend.Height() / 15, 25);
    m_nSwatchWidth = std::min(legend.Width(), 375) / 8;
    m_nRowGap = std::min(legend.Height() / 20, 18);
    m_wndLegendScroll.setGeometry(
        CRect(c.right - m_nScrollInset, legend.top, c.right - m_nScrollInset + 20, legend.bottom).ToQRect());
    RecalcLegendHeight();
    UpdateLegendScrollBar();
    SetFirstRowFromPos(m_wndLegendScroll.value(), false);
}

// The gap after the last row is not counted. With rows of 20, gaps of 15 and a height of 300, nine
// rows take exactly 300 and are all visible; a tenth raises only m_nLegendHeight, to 335.
void CPieChartWnd::RecalcLegendHeight() {
    RECT lr;
    GetChartRect(&lr, false);
    const int height = lr.bottom - lr.top;
    const int pitch = m_nRowHeight + m_nRowGap;
    int sum = 0;
    for (size_t i = 0; i < m_mapItems.size(); ++i) {
        sum += pitch;
        if (sum - m_nRowGap <= height) m_nVisibleHeight = sum - m_nRowGap;
    }
    m_nLegendHeight = sum - m_nRowGap;
}

void CPieChartWnd::UpdateLegendScrollBar() {
    RECT lr;
    GetChartRect(&lr, false);
    const int height = lr.bottom - lr.top;
    // The bar's range covers the rows; its limit is what the thumb can reach (range minus page).
    m_wndLegendScroll.setPageStep(std::max(height, 0));
    m_wndLegendScroll.setRange(0, std::max(0, m_nLegendHeight - height + 1));
    m_wndLegendScroll.setVisible(m_bCreated && height < m_nLegendHeight);
}

int CPieChartWnd::SetFirstRowFromPos(int pos, bool tracking) {
    const int limit = m_wndLegendScroll.maximum();
    const int cur = m_wndLegendScroll.value();
    if (limit == 0 && tracking) return m_nFirstRow;
    RECT lr;
    GetChartRect(&lr, false);
    // A very low legend can round both row height and gap down to 0, and pitch is a divisor.
    const int pitch = std::max(1, m_nRowHeight + m_nRowGap);
    if (tracking && limit - cur < m_nRowHeight) {
        // Near the end of a drag the last full page is shown. Height 300, row 20 and pitch 35 hold
        // 280 / 35 + 1 = 9 rows, so ten items start at row 1.
        m_nFirstRow = m_nItemCount - ((lr.bottom - lr.top - m_nRowHeight) / pitch + 1);
        m_wndLegendScroll.setValue(limit);
    } else if (pos > 0) {
        m_nFirstRow = pos / pitch;
    } else {
        m_nFirstRow = 0;
    }
    return m_nFirstRow;
}

void CPieChartWnd::OnVScroll(int code, int pos) {
    RECT lr;
    GetChartRect(&lr, false);
    const int height = lr.bottom - lr.top;
    const int pitch = std::max(1, m_nRowHeight + m_nRowGap);
    const int limit = m_wndLegendScroll.maximum();
    int position = m_wndLegendScroll.value();
    switch (code) {
    case 0:
        position -= pitch;
        if (m_nFirstRow > 0 && --m_nFirstRow == 0) position = 0;
        break;
    case 1: {
        if (m_nFirstRow == m_nItemCount) break;
        position += pitch;
        const int last = m_nItemCount - ((height - m_nRowHeight) / pitch + 1);
        if (m_nFirstRow == last) break;
        // Whole-row steps seldom add up to the bar's limit, so reaching the last page puts the
        // thumb right at the end.
        if (++m_nFirstRow == last) position = limit;
        break;
    }
    case 2:
        position = std::max(0, position - height);
        SetFirstRowFromPos(position, false);
        break;
    case 3:
        position = std::min(position + height, limit);
        SetFirstRowFromPos(position, false);
        break;
    case 4:
    case 5:
        position = pos;
        SetFirstRowFromPos(position, true);
        break;
    default: break;
    }
    update();
    // setValue does not emit actionTriggered, so this cannot call the handler again.
    m_wndLegendScroll.setValue(position);
}

// The walk repeats the angles and offsets of DrawFlatChart, and the two must stay in step or hits
// would miss the drawn slices. A hit marks the item hot and returns 0, not its key; a miss returns
// -1.
int CPieChartWnd::HitTestFlat(QPointF q) {
    RECT pr;
    GetChartRect(&pr, true);
    const CRect p(pr);
    const float k = float(p.Width()) / 15.0f;
    float a = m_fStartAngle;
    for (auto& [key, item] : m_mapItems) {
        const float mu = a + item->m_fSweep / 2;
        CRect r = p;
        r.OffsetRect(int(std::cos(Radians(mu)) * item->m_nExplode), int(std::sin(Radians(mu)) * item->m_nExplode));
        QPainterPath figure = gdiplus::Pie(QRectF(r.left, r.top, r.Width(), r.Height()), a, item->m_fSweep);
        if (m_nStyle == 0) {
            const QPointF c = QRectF(r.left, r.top, r.Width(), r.Height()).center();
            // Under a path's default odd-even rule the inner pie cuts a hole. A square of 300
            // gives k = 20, so points nearer than 60 to the centre miss.
            figure.addPath(gdiplus::Pie(QRectF(c.x() - 3 * k, c.y() - 3 * k, 6 * k, 6 * k), a, item->m_fSweep));
        }
        if (figure.contains(q)) {
            item->m_bHot = 1;
            return 0;
        }
        a += item->m_fSweep;
    }
    return -1;
}
