// The "General" page of the properties dialog: used and free space of the chosen disk or partition
// as a tilted pie, two swatches and three rows of exact and rounded sizes.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "controls/PieChartWnd.h"
#include "controls/StaticPictures.h"

// The figures of the last query, in bytes.
extern uint64_t g_u64PropCapacity;
extern uint64_t g_u64PropFree;
extern uint64_t g_u64PropUsed;
// The kind text and the file-system name of the chosen item.
extern std::string g_strSelectedKind;
extern std::string g_strSelectedFileSystem;

// True for the kind texts of whole disks.
bool IsDiskKind(const std::string& kind);
// "Used space:      1,234,567  bite" and the like: the label, v with thousands commas, "  bite".
std::string PropExactText(const char* label, uint64_t v);
// v scaled to " bite", " KB", " MB", " GB" or " TB" with two decimals.
std::string PropSizeText(uint64_t v);
// The free share the pie shows, in percent of the capacity.
int PropFreePercent(uint64_t capacity, uint64_t used, bool disk, const std::string& fileSystem);

class CTabChildPage1 : public QWidget {
public:
    static constexpr int kIdd = 150;
    static constexpr UINT kUsedSwatchId = 1040, kFreeSwatchId = 1039;
    static constexpr const char* kUsedLabel = "Used space:      ";
    static constexpr const char* kFreeLabel = "Free space:       ";
    static constexpr const char* kCapacityLabel = "Capacity:          ";

    explicit CTabChildPage1(QWidget* parent = nullptr);
    void OnInitDialog();
    CPieChartWnd* Chart() { return &m_chart; }
    CStaticUsedFree* UsedSwatch() { return &m_used; }
    CStaticUsedFree* FreeSwatch() { return &m_free; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void RebuildChart();
    char m_szName[512] = {};
    CRect m_rcClient;
    CPieChartWnd m_chart;
    CStaticUsedFree m_used;
    CStaticUsedFree m_free;
};
