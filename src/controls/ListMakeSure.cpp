/*
 * Checks the list's style bits as the window is attached, and finds bold rows by scanning the
 * shared table of title rows.
 */
#include "controls/ListMakeSure.h"

#include "controls/ListRowTables.h"

void CListMakeSure::PreSubclassWindow() {
    if (GetStyle() & LVS_OWNERDRAWFIXED)
        MessageBoxA(nullptr, "ERROR : You should NOT set the LVS_OWNERDRAWFIXED style for your CListMakeSure in the resources",
                    "Error", MB_OK);
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT)
        MessageBoxA(nullptr, "You should only use CListMakeSure in report view. Please change!", "Why not report view?", MB_OK);
    CQuickList::PreSubclassWindow();
}

bool CListMakeSure::IsBoldRow(int item) {
    // Only entries below the current operation count are read, so rows left by removed operations
    // stay plain; the cap keeps the scan inside the table.
    int pending = std::min(PendingOperationCount(), kOperationTitleRows);
    for (int n = 0; n < pending; ++n)
        if (item == g_nOperationTitleRow[n]) return true;
    return false;
}
