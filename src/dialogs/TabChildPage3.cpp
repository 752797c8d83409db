/*
 * Lists the Windows version facts held in the process-wide g_nOs and g_szOs globals, with a
 * one-line summary below them. The constructor sets the labels and puts dashes in the values, and
 * OnInitDialog replaces the dashes. Labels and values are parallel arrays joined by their index,
 * and the eighth value, which has no label, is the summary. Placement happens in resizeEvent, so
 * painting only fills the background.
 */
#include "dialogs/TabChildPage3.h"

#include <QPainter>

#include "base/ProcessServices.h"

namespace {
const char* const kVersionLabels[7] = {"Windows major version :", "Windows minor version :",
                                      "Windows major service pack :", "Windows minor service pack :",
                                      "CSD Version :", "BuildNumber :", "Platform ID :"};
constexpr UINT kFirstLabelId = 1267, kFirstValueId = 1274;
}  // namespace

// Version 6.1 with wow64 set gives "64 bits Windows7 Operating System." An unlisted minor version
// of 5 or 6 gets the general name, and a major version other than 5, 6 or 7 leaves the bit width
// alone.
std::string OsSummaryText(bool wow64, int major, int minor) {
    std::string text = wow64 ? "64 bits " : "32 bits ";
    if (major == 5) {
        text += minor == 0   ? "Windows 2000 Operating System."
                : minor == 1 ? "Windows XP Operating System."
                : minor == 2 ? "Windows 2003 Operating System."
                             : "Windows Operating System.";
    } else if (major == 6) {
        text += minor == 0   ? "Windows Vista Operating System."
                : minor == 1 ? "Windows7 Operating System."
                : minor == 2 ? "Windows2008 Operating System."
                             : "Windows Operating System.";
    } else if (major == 7) {
        text += "Windows8 Operating System.";
    }
    return text;
}

CTabChildPage3::CTabChildPage3(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < 7; ++i) {
        // Array elements are built without a parent, so each static is attached to the page here.
        m_labels[i].setParent(this);
        m_labels[i].setText(kVersionLabels[i]);
        m_labels[i].setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    for (CStatic& value : m_values) {
        value.setParent(this);
        value.setText("---");
    }
}

CStatic* CTabChildPage3::Control(UINT id) {
    if (id >= kFirstLabelId && id < kFirstLabelId + 7) return &m_labels[id - kFirstLabelId];
    // The value ids follow straight on from the seven label ids: 1274 to 1280 are the facts and
    // 1281 is the summary.
    if (id >= kFirstValueId && id < kFirstValueId + 8) return &m_values[id - kFirstValueId];
    return nullptr;
}

void CTabChildPage3::OnInitDialog() {
    // The order has to match kVersionLabels, since the index alone ties a number to its label.
    const int numbers[] = {g_nOsMajor, g_nOsMinor, g_nOsSpMajor, g_nOsSpMinor};
    for (int i = 0; i < 4; ++i) m_values[i].setText(QString::number(numbers[i]));
    // strnlen bounds the length by the array, so a text that fills it without a terminator is not
    // read past its end.
    m_values[4].setText(QString::fromLocal8Bit(g_szOsCsdVersion, int(strnlen(g_szOsCsdVersion, sizeof g_szOsCsdVersion))));
    m_values[5].setText(QString::number(g_nOsBuild));
    m_values[6].setText(QString::number(g_nOsPlatform));
    m_values[7].setText(QString::fromStdString(OsSummaryText(g_bIsWow64 != 0, g_nOsMajor, g_nOsMinor)));
}

void CTabChildPage3::resizeEvent(QResizeEvent*) {
    // Label column and value column, one row per fact, the summary line across the page below them.
    const int w = width(), cx = w / 2;
    for (int i = 0; i < 7; ++i) {
        m_labels[i].setGeometry(cx - 200, 20 + 26 * i, 190, 22);
        m_values[i].setGeometry(cx + 10, 20 + 26 * i, 190, 22);
    }
    // The seventh row ends at 198, so the summary at 212 stays clear of it.
    m_values[7].setGeometry(20, 20 + 26 * 7 + 10, w - 40, 22);
}

void CTabChildPage3::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
}
