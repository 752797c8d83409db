#include "controls/QuickListSysInfo.h"

int32_t g_aSysInfoStripeRows[kSysInfoRowMarks];
int32_t g_aSysInfoBoldRowsA[kSysInfoRowMarks];
int32_t g_aSysInfoBoldRowsB[kSysInfoRowMarks];

namespace {
constexpr UINT kStripeBitmapId = 186;
}  // namespace

CQuickListSysInfo::CQuickListSysInfo(QWidget* parent) : CQuickList(parent) { m_bmpStripe.LoadBitmap(kStripeBitmapId); }

bool CQuickListSysInfo::IsBoldRow(int item) {
    for (int i = 0; i < kSysInfoRowMarks; ++i)
        if (g_aSysInfoStripeRows[i] > 0 &&
            (item == g_aSysInfoStripeRows[i] || item == g_aSysInfoBoldRowsA[i] || item == g_aSysInfoBoldRowsB[i]))
            return true;
    return false;
}

// The stripe runs 900 pixels from 5 pixels right of the row's left edge, 10 pixels below its top,
// over the whole gradient bitmap; rows under the header get none.
void CQuickListSysInfo::OnPaintOverlay(CDC* dc) {
    if (m_bmpStripe.IsCreated()) {
        CSize size = m_bmpStripe.GetSize();
        for (int i = 0; i < kSysInfoRowMarks; ++i) {
            CRect row;
            if (g_aSysInfoStripeRows[i] <= 0 || !GetItemRect(g_aSysInfoStripeRows[i], &row, LVIR_BOUNDS)) continue;
            if (row.top + 10 <= 18) continue;
            m_memDC.CreateCompatibleDC(dc);
            CBitmap* previous = m_memDC.SelectObject(&m_bmpStripe);
            dc->StretchBlt(row.left + 5, row.top + 10, 900, 1, &m_memDC, 0, 0, size.cx, size.cy, SRCCOPY);
            m_memDC.SelectObject(previous);
            m_memDC.DeleteDC();
        }
    }
    CQuickList::OnPaintOverlay(dc);
}
