// The owner-data report list of the system-information windows: the owner protocol, cells,
// navigation column, incremental find and empty text of CQuickList, with its own row marks:
// rows listed in the three process-wide tables are drawn bold, and rows of the first table get a
// thin gradient stripe. Entry i of the tables is in use while g_aSysInfoStripeRows[i] > 0.
#pragma once

#include <cstdint>

#include "controls/QuickList.h"

constexpr int kSysInfoRowMarks = 2048;
extern int32_t g_aSysInfoStripeRows[kSysInfoRowMarks];
extern int32_t g_aSysInfoBoldRowsA[kSysInfoRowMarks];
extern int32_t g_aSysInfoBoldRowsB[kSysInfoRowMarks];

class CQuickListSysInfo : public CQuickList {
public:
    explicit CQuickListSysInfo(QWidget* parent = nullptr);
    void SetFindColumn(int column) { SetKeyFindColumn(column); }

protected:
    bool IsBoldRow(int item) override;
    bool DrawsSeparatorLines() const override { return false; }
    void OnPaintOverlay(CDC* dc) override;

private:
    CDC m_memDC;
    CBitmap m_bmpStripe;
};
