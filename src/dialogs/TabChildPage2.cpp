/*
 * Shows where the chosen partition lies on its disk, as four text rows and as a coloured band on a
 * grey bar. OnInitDialog fetches the extent into globals and fills the value texts once; BandRect
 * reads the same globals whenever the page paints, so the band follows the last query. The rows
 * are placed in paintEvent, which keeps them centred at any page width.
 */
#include "dialogs/TabChildPage2.h"

#include <QPainter>

#include "disk/MapSelection.h"
#include "disk/MyPartition.h"

uint64_t g_u64PropFirstSector = 0;
uint64_t g_u64PropLastSector = 0;
uint64_t g_u64PropSectorCount = 0;
uint64_t g_u64PropDiskSectors = 0;
char g_szPropFsText[512] = {};

namespace {
// Listed in the order of the rows on screen, which is not the order of the control ids: the second
// text belongs to 1047.
const char* const kVolumeLabels[] = {"File System:", "Total Physical Sector:", "First Physical Sector:",
                                     "Last Physical Sector:"};
}  // namespace

CTabChildPage2::CTabChildPage2(QWidget* parent)
    : QWidget(parent), m_st1048(this), m_st1047(this), m_st1046(this), m_st1045(this), m_st1042(this), m_st1041(this),
      m_st1044(this), m_st1043(this) {
    m_st1041.setText(kVolumeLabels[0]);
    m_st1047.setText(kVolumeLabels[1]);
    m_st1043.setText(kVolumeLabels[2]);
    m_st1045.setText(kVolumeLabels[3]);
    for (CStatic* label : {&m_st1041, &m_st1043, &m_st1045, &m_st1047}) label->setAlignment(Qt::AlignRight);
    for (CStatic* value : {&m_st1042, &m_st1044, &m_st1046, &m_st1048}) value->setAlignment(Qt::AlignLeft);
}

// Odd ids are the labels and even ids the values beside them. The page keeps ownership of the
// static it returns.
CStatic* CTabChildPage2::Control(UINT id) {
    switch (id) {
    case 1041: return &m_st1041;
    case 1042: return &m_st1042;
    case 1043: return &m_st1043;
    case 1044: return &m_st1044;
    case 1045: return &m_st1045;
    case 1046: return &m_st1046;
    case 1047: return &m_st1047;
    case 1048: return &m_st1048;
    default: return nullptr;
    }
}

void CTabChildPage2::OnInitDialog() {
    g_MyPartition.GetPartitionExtent(g_nCurrentDisk, g_u64CurrentStart, &g_u64PropFirstSector,
                                     &g_u64PropLastSector, &g_u64PropSectorCount, &g_u64PropDiskSectors,
                                     g_szPropFsText);
    // fromLocal8Bit reads up to a terminator, so one is forced into the last byte to keep that
    // read inside the buffer.
    g_szPropFsText[sizeof g_szPropFsText - 1] = '\0';
    m_st1042.setText(QString::fromLocal8Bit(g_szPropFsText));
    m_st1048.setText(QString::number(g_u64PropSectorCount));
    m_st1044.setText(QString::number(g_u64PropFirstSector));
    m_st1046.setText(QString::number(g_u64PropLastSector));
}

CRect CTabChildPage2::BarRect() const {
    const CRect r(rect());
    return CRect(r.left + 8, r.top + 190, r.right - 8, r.top + 250);
}

CRect CTabChildPage2::BandRect() const {
    // A disk of unknown size has no scale for the band.
    if (g_u64PropDiskSectors == 0) return CRect();
    const CRect bar = BarRect();
    const double width = bar.Width();
    const auto x = [&](uint64_t sector) {
        // Scales a sector to a pixel, rounding down. On a bar 600 wide starting at 8, a disk of
        // 1000 sectors puts sector 250 at 158 and sector 500 at 308. Working in double keeps the
        // product of width and sector from overflowing.
        return bar.left + int(width * double(sector) / double(g_u64PropDiskSectors));
    };
    return CRect(x(g_u64PropFirstSector), bar.top, x(g_u64PropLastSector), bar.bottom);
}

void CTabChildPage2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const CRect r(rect());
    painter.fillRect(rect(), QColor(250, 250, 250));
    const int cx = r.Width() / 2;
    CStatic* const rows[4][2] = {
        {&m_st1041, &m_st1042}, {&m_st1047, &m_st1048}, {&m_st1043, &m_st1044}, {&m_st1045, &m_st1046}};
    for (int i = 0; i < 4; ++i) {
        // The rows start at 30, 70, 110 and 150, so the last one ends at 180, ten pixels above the
        // bar.
        const int top = r.top + 30 + 40 * i;
        rows[i][0]->setGeometry(cx - 180, top, 160, 30);
        rows[i][1]->setGeometry(cx + 20, top, 160, 30);
    }
    painter.fillRect(BarRect().ToQRect(), QColor(128, 128, 128));
    const CRect band = BandRect();
    // Without a scale the grey bar stands alone. A partition too small for one pixel still has a
    // non-zero rectangle here, so its outline is drawn.
    if (band.IsRectNull()) return;
    painter.fillRect(band.ToQRect(), QColor(255, 0, 255));
    painter.setPen(QPen(QColor(0, 0, 255), 3));
    const QPoint a(band.left, band.top - 1), b(band.right, band.top - 1), c(band.right, band.bottom + 1),
        d(band.left, band.bottom + 1);
    painter.drawLine(a, b);
    painter.drawLine(b, c);
    painter.drawLine(c, d);
    painter.drawLine(d, a);
}
