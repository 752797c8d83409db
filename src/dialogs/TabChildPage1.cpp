/*
 * Queries the space figures of the chosen disk or partition and shows them as two swatches, three
 * text rows and a pie. OnInitDialog leaves the figures in globals, from which RebuildChart and
 * paintEvent read them later, so it has to run before the page is shown. The size texts and the
 * free percentage come from plain functions that work on their arguments alone. The chart window
 * is made anew on each show and hide, while the rows and swatches are placed on each paint.
 */
#include "dialogs/TabChildPage1.h"

#include <QPainter>
#include <QTimer>

#include <cstdio>

#include "disk/MapSelection.h"
#include "disk/MyPartition.h"

uint64_t g_u64PropCapacity = 0;
uint64_t g_u64PropFree = 0;
uint64_t g_u64PropUsed = 0;
// The main window opens in the disk form; nothing changes the kind afterwards.
std::string g_strSelectedKind = "Basic MBR Disk";
std::string g_strSelectedFileSystem;

bool IsDiskKind(const std::string& kind) {
    for (const char* disk : {"Basic MBR Disk", "Basic GPT Disk", "Dynamic MBR Disk", "Dynamic GPT Disk", "RAW Disk"})
        if (kind == disk) return true;
    return false;
}

std::string PropExactText(const char* label, uint64_t v) {
    const std::string digits = std::to_string(v);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1234567 has six left at i =
        // 1 and three at i = 4, giving 1,234,567. The i > 0 test keeps 123456 from starting with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return label + grouped + "  bite";
}

std::string PropSizeText(uint64_t v) {
    struct Step {
        uint64_t below;
        double divisor;
        const char* unit;
    };
    // The divisors mix 1,024 and powers of 1,000 on purpose; the GB step includes its limit.
    static const Step steps[] = {{1024ull, 1.0, " bite"},
                                 {1024000ull, 1024.0, " KB"},
                                 {1024000000ull, 1024000.0, " MB"},
                                 {1024000000001ull, 1024000000.0, " GB"}};
    char text[64];
    // The first step whose limit lies above v wins, so the table must stay in rising order. 1536
    // misses the first step and prints 1.50 KB; 1024000000000 still prints 1000.00 GB, and one
    // byte more falls through to 1.00 TB.
    for (const Step& s : steps) {
        if (v < s.below) {
            std::snprintf(text, sizeof text, "%.2f%s", double(v) / s.divisor, s.unit);
            return text;
        }
    }
    // Sizes beyond the terabyte step stay in terabytes.
    std::snprintf(text, sizeof text, "%.2f TB", double(v) / 1024000000000.0);
    return text;
}

// The result is a whole percentage from 0 to 99, rounded down: capacity 1000 with 250 used gives
// 75. A capacity of zero cannot be divided by and gives 30, as does a quotient outside that range.
// A partition with none of the four listed file systems counts as having one free byte, which
// comes to 0 percent at ordinary volume sizes.
int PropFreePercent(uint64_t capacity, uint64_t used, bool disk, const std::string& fileSystem) {
    int64_t r = int64_t(capacity) - int64_t(used);
    const bool formatted = fileSystem == "NTFS" || fileSystem == "FAT32" || fileSystem == "FAT16" || fileSystem == "FAT";
    if (!disk && !formatted) r = 1;
    if (r < 0) r = 10;
    int64_t p = 30;
    if (capacity != 0) {
        // 128-bit so that r × 100 cannot overflow on the largest volumes.
        p = int64_t(__int128(r) * 100 / __int128(int64_t(capacity)));
        if (p >= 100 || p < 0) p = 30;
    }
    return int(p);
}

CTabChildPage1::CTabChildPage1(QWidget* parent) : QWidget(parent), m_chart(this), m_used(this), m_free(this) {
    setAutoFillBackground(false);
}

void CTabChildPage1::OnInitDialog() {
    const bool disk = IsDiskKind(g_strSelectedKind);
    g_MyPartition.GetDiskUsage(m_szName, &g_u64PropCapacity, &g_u64PropFree, &g_u64PropUsed, g_nCurrentDisk, disk,
                               g_u64CurrentStart);
    m_used.SetUsed(1);
    m_free.SetUsed(0);
}

void CTabChildPage1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RebuildChart();
}

void CTabChildPage1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    RebuildChart();
}

void CTabChildPage1::RebuildChart() {
    const int p = PropFreePercent(g_u64PropCapacity, g_u64PropUsed, IsDiskKind(g_strSelectedKind),
                                  g_strSelectedFileSystem);
    CRect r(rect());
    r.left += 100;
    r.right -= 100;
    r.top += 160;
    r.bottom -= 90;
    // The window of the previous build has to go before Create makes the next one; on the first
    // build there is none to destroy.
    if (m_chart.GetSafeHwnd()) m_chart.DestroyWindow();
    m_chart.SetChartSize(150);
    m_chart.Create("Pie Chart", r, this, 1);
    m_chart.SetChartStyle(2);
    // The chart refuses names it holds already, so the slices of the first build stay.
    m_chart.AddItem("part1", "part1", p >= 100 ? 100 : p, MakeARGB(0, 250, 250, 250), 180);
    // The second slice takes the rest, so both add up to 100: p = 75 gives 75 and 25.
    m_chart.AddItem("part2", "part2", 100 - p, MakeARGB(0, 100, 100, 200), 255);
    m_chart.SetBaseColor(MakeARGB(255, 180, 180, 180));
    m_chart.SetFillColor(MakeARGB(255, 220, 220, 200));
    m_chart.SetBackColor(GetSysColor(COLOR_BTNFACE));
    m_chart.SetTiltAngle(45.0f);
    m_chart.SetLabelsVisible(TRUE);
}

void CTabChildPage1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_rcClient = CRect(rect());
    const CRect& r = m_rcClient;
    painter.fillRect(rect(), QColor(250, 250, 250));
    QFont font("Arial");
    font.setPixelSize(14);
    font.setWeight(QFont::Thin);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const auto row = [&](int y, const char* label, uint64_t v) {
        // drawText takes the baseline, so the ascent is added to make y the top of the row.
        const QFontMetrics metrics(font);
        painter.drawText(r.left + 106, y + metrics.ascent(), QString::fromStdString(PropExactText(label, v)));
        painter.drawText(r.left + 326, y + metrics.ascent(), QString::fromStdString(PropSizeText(v)));
    };
    m_used.setGeometry(r.left + 10, r.top + 50, 16, 16);
    row(r.top + 50, kUsedLabel, g_u64PropUsed);
    m_free.setGeometry(r.left + 10, r.top + 76, 16, 16);
    row(r.top + 76, kFreeLabel, g_u64PropFree);
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(r.left + 10, r.top + 102, r.right - 11, r.top + 102);
    painter.setPen(Qt::white);
    painter.drawLine(r.left + 10, r.top + 103, r.right - 11, r.top + 103);
    painter.setPen(Qt::black);
    row(r.top + 128, kCapacityLabel, g_u64PropCapacity);
}
