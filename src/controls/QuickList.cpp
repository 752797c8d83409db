/*
 * Paints a report list cell by cell and turns clicks, key searches and header clicks into messages
 * to the parent widget. Drawing, text requests and searches go through GetCellInfo, which refills
 * a single shared record, sends it to the parent to be completed and hands it back. DrawCell
 * copies that record, sets the bold flag from the global row tables and passes the copy to
 * PaintCell, while OnPaintOverlay adds separator lines and the empty-list text. Because the record
 * is reused, a pointer from GetCellInfo holds its answer only until the next cell question. A
 * navigation column, moved by clicks, chooses the highlighted cell in selected rows.
 */
#include "controls/QuickList.h"

#include <QEvent>
#include <QHeaderView>

#include <vector>

#include "controls/ListRowTables.h"
#include "disk/MyPartition.h"
#include "disk/RowSelection.h"
#include "platform/qt/StringTable.h"

namespace {
constexpr UINT kDefaultCellFormat = 0x8024;  // DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS
constexpr UINT kLineBitmapId = 186;
}  // namespace

// Wipes the previous cell's answer, so the parent has to write only what differs from the defaults
// and no text or italic flag leaks into the next cell.
void CQuickListCellInfo::Reset() {
    m_strText.clear();
    m_nItem = 0;
    m_nSubItem = 0;
    m_bNoSelection = m_bBold = m_bItalic = m_bSelected = 0;
    m_bHot = 0;
    m_uFormat = kDefaultCellFormat;
}

CQuickList::CQuickList(QWidget* parent) : CListCtrl(parent), m_pCellInfo(std::make_unique<CQuickListCellInfo>()) {
    m_lineBitmap.LoadBitmap(kLineBitmapId);
}

CQuickList::~CQuickList() = default;

void CQuickList::SetEmptyText(const QString& text) {
    m_strEmptyText = text;
    Invalidate();
}

void CQuickList::SetEmptyText(UINT stringId) { SetEmptyText(LoadResourceString(stringId)); }

// ---- Cell questions -----------------------------------------------------------------------------
CQuickListCellInfo* CQuickList::GetCellInfo(int item, int subitem) {
    m_pCellInfo->Reset();
    m_pCellInfo->m_nItem = item;
    m_pCellInfo->m_nSubItem = subitem;
    m_pCellInfo->m_bSelected = IsItemSelected(item, subitem);
    m_pCellInfo->m_bHot = GetHotItem() == item;
    m_pCellInfo->m_uFormat = GetColumnDrawFormat(subitem) | kDefaultCellFormat;
    SendMessage(parentWidget(), WM_QUICKLIST_GETCELLINFO, WPARAM(this), LPARAM(m_pCellInfo.get()));
    return m_pCellInfo.get();
}

QString CQuickList::GetDispInfoText(int item, int subItem) const {
    // The cast is needed because asking rewrites the shared record, even in this const method.
    // Only the text is copied out.
    return const_cast<CQuickList*>(this)->GetCellInfo(item, subItem)->m_strText;
}

// Answers whether the cell should look selected, not merely whether its row is. Without full-row
// select only column 0 qualifies, and without focus the style must contain LVS_SHOWSELALWAYS.
bool CQuickList::IsItemSelected(int item, int subitem) {
    if (!(GetItemState(item, LVIS_SELECTED) & LVIS_SELECTED)) return false;
    if (subitem != 0 && !(GetExtendedStyle() & LVS_EX_FULLROWSELECT)) return false;
    if (HasFocus()) return true;
    return GetStyle() & LVS_SHOWSELALWAYS;
}

UINT CQuickList::GetColumnDrawFormat(int column) {
    int format = GetColumnFormat(column) & HDF_JUSTIFYMASK;
    if (format == HDF_CENTER) return DT_CENTER;
    if (format == HDF_LEFT) return DT_LEFT;
    return DT_RIGHT;
}

BOOL CQuickList::GetCellBounds(int item, int column, UINT code, CRect* out) {
    if (!out || item < 0 || item >= GetItemCount() || column < 0 || column >= GetColumnCount()) return FALSE;
    if (!GetSubItemRect(item, column, int(code), *out)) return FALSE;
    // For column 0 a list control reports the whole row as bounds, so the horizontal edges are
    // taken from the first header item instead. Adding row.left keeps the scroll offset: a row at
    // -30 and a header item from 0 to 100 give -30 to 70.
    if (column == 0) {
        CRect row, header;
        if (GetItemRect(item, &row, LVIR_BOUNDS) && GetHeaderItemRect(0, &header)) {
            out->left = row.left + header.left;
            out->right = row.left + header.right;
        }
    }
    return TRUE;
}

BOOL CQuickList::GetCellRect(const CQuickListCellInfo* info, CRect* out) {
    return info ? GetCellBounds(info->m_nItem, info->m_nSubItem, LVIR_BOUNDS, out) : FALSE;
}

BOOL CQuickList::GetCellRect(int item, int subitem, CRect* out) {
    // Asks the parent about the cell first, so this overload costs a message, unlike the one
    // taking a record.
    CQuickListCellInfo info = *GetCellInfo(item, subitem);
    return GetCellRect(&info, out);
}

// On a miss out stays untouched, so callers that read it anyway must preset it.
BOOL CQuickList::HitTest(CPoint point, QuickListHitInfo* out) {
    LVHITTESTINFO test{point, 0, -1, -1};
    if (SubItemHitTest(&test) == -1) return FALSE;
    if (out) *out = QuickListHitInfo{test.iItem, test.iSubItem, 0, 0};
    return TRUE;
}

// Narrows first and last to the rows on screen, or returns false and leaves both alone when the
// range lies wholly above or below. With top row 10 and 5 rows per page, bottom is 15, which takes
// in a partly shown last row: 0 to 12 becomes 10 to 12, and 0 to 5 is rejected. Both callers here
// rule out an empty list beforehand.
bool CQuickList::ClampToVisibleRows(int& first, int& last) {
    int top = GetTopIndex();
    int bottom = top + GetCountPerPage();
    if (bottom >= GetItemCount()) bottom = GetItemCount() - 1;
    if ((first < top && last < top) || (first > bottom && last > bottom)) return false;
    first = std::max(first, top);
    last = std::min(last, bottom);
    return true;
}

void CQuickList::RedrawCells(int first, int last, int column, int part, BOOL erase) {
    if (GetItemCount() == 0 || !ClampToVisibleRows(first, last)) return;
    CRect a, b, both;
    if (part == QUICKLIST_CELL_BOUNDS) {
        GetCellBounds(first, column, LVIR_BOUNDS, &a);
        GetCellBounds(last, column, LVIR_BOUNDS, &b);
    } else {
        GetCellRect(first, column, &a);
        GetCellRect(last, column, &b);
    }
    // First and last share one column, so the union of their two cells also covers the rows
    // between them.
    both.UnionRect(a, b);
    InvalidateRect(&both, erase);
}

// ---- Navigation column --------------------------------------------------------------------------
void CQuickList::MoveToColumn(int column) {
    if (!m_bColumnNavigation || column < 0 || column >= GetColumnCount()) return;
    // The allow flag starts at 1, so a parent that ignores the message permits the move. The
    // column is read back from the record, which lets the parent redirect it.
    QuickListNavigateInfo info{m_nNavigationColumn, column, 1};
    SendMessage(parentWidget(), WM_QUICKLIST_NAVIGATIONTEST, WPARAM(this), LPARAM(&info));
    if (info.allow) SetNavigationColumn(info.requested);
}

// Moves the column without asking the parent. Scrolling comes first so that the cell rectangles
// below match the final position, and the member changes last because the old column is still
// needed to invalidate its cells.
void CQuickList::SetNavigationColumn(int column) {
    EnsureColumnVisible(column);
    int first = 0, last = GetItemCount() - 1;
    if (last >= 0 && ClampToVisibleRows(first, last)) {
        for (int row = first; row <= last; ++row) {
            if (!IsItemSelected(row, 0)) continue;
            CRect oldCell, newCell;
            if (GetCellBounds(row, m_nNavigationColumn, LVIR_BOUNDS, &oldCell)) InvalidateRect(&oldCell, FALSE);
            if (GetCellBounds(row, column, LVIR_BOUNDS, &newCell)) InvalidateRect(&newCell, FALSE);
        }
    }
    m_nNavigationColumn = column;
}

void CQuickList::EnsureColumnVisible(int column) {
    if (column < 0 || column >= GetColumnCount()) return;
    std::vector<int> order(static_cast<size_t>(GetColumnCount()));
    // Columns can be dragged into another order, so the widths are summed in display order: for
    // order 2, 0, 1 the offset of column 1 is the width of column 2 plus that of column 0.
    GetColumnOrderArray(order.data(), int(order.size()));
    int offset = 0;
    for (int shown : order) {
        if (shown == column) break;
        offset += GetColumnWidth(shown);
    }
    // Without rows there is no row 0 to take the scroll origin from; the header's is the same.
    CRect row0;
    int origin = GetItemCount() > 0 && GetItemRect(0, &row0, LVIR_BOUNDS) ? row0.left : -horizontalOffset();
    int x = offset + origin;
    CRect client;
    GetClientRect(&client);
    if (x >= 0 && x + GetColumnWidth(column) <= client.right) return;
    // Scrolls by the column's distance from the client's left edge, which puts the column there.
    // With x = 250, a width of 100 and a client width of 300, the right edge 350 does not fit, so
    // the list scrolls by 250.
    Scroll(CSize(x, 0));
    Invalidate(FALSE);
    UpdateWindow();
}

// ---- Drawing ------------------------------------------------------------------------------------
bool CQuickList::IsBoldRow(int item) {
    for (int slot = 0; slot < kCopyListSlots; ++slot) {
        // Row numbers in the tables count only while their slot has a disk, so an absent disk
        // makes no row bold.
        if (!g_MyPartition.IsDiskPresent(slot)) continue;
        if (item == g_nCopyListDiskRow[slot] || item == g_nCopyListSpacerRow[slot] || item == g_nCopyListLineRow[slot])
            return true;
    }
    return false;
}

bool CQuickList::OnCustomDrawSubItem(CDC* dc, int item, int subItem) {
    DrawCell(item, subItem, dc);
    return true;
}

void CQuickList::DrawCell(int item, int subitem, CDC* dc) {
    // Works on a copy, so that neither the bold flag set here nor a later cell question disturbs
    // the other.
    CQuickListCellInfo info = *GetCellInfo(item, subitem);
    info.m_bBold = IsBoldRow(item) ? 1 : 0;
    PaintCell(info, dc);
}

// A set a suppresses the selected look and a set b forces it. Without focus, selected text keeps
// the window text colour, because its background is then the button face and not the highlight.
COLORREF CQuickList::GetCellTextColor(const CQuickListCellInfo& info, BOOL a, BOOL b) {
    if ((!a && info.IsSelected()) || b) return GetSysColor(HasFocus() ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    return GetSysColor(GetHotItem() == info.m_nItem ? COLOR_HOTLIGHT : COLOR_WINDOWTEXT);
}

COLORREF CQuickList::GetCellBackColor(const CQuickListCellInfo& info, BOOL a) {
    if (a || !info.IsSelected()) return GetSysColor(COLOR_WINDOW);
    // The special cases must precede the plain focus test, or the navigation cell and, with
    // navigation off, the hot row would look like the rest of the selection.
    if (info.m_nSubItem == m_nNavigationColumn && m_bColumnNavigation && HasFocus()) return GetSysColor(COLOR_HOTLIGHT);
    if (!m_bColumnNavigation && info.IsHot()) return GetSysColor(COLOR_HOTLIGHT);
    if (HasFocus()) return GetSysColor(COLOR_HIGHLIGHT);
    return GetSysColor(COLOR_BTNFACE);
}

void CQuickList::PaintCell(const CQuickListCellInfo& info, CDC* dc) {
    CRect cell;
    if (!GetCellRect(&info, &cell)) return;
    CRect textRect = cell;
    // With 1 the cell area is filled in the window colour, so without full-row select the
    // selection shows only behind the text itself, through textBack.
    BOOL fillFlag = (GetExtendedStyle() & LVS_EX_FULLROWSELECT) && !info.m_bNoSelection ? 0 : 1;
    COLORREF fill = GetCellBackColor(info, fillFlag);
    if (!info.m_strText.isEmpty()) {
        CFont font;
        CFont* previousFont = nullptr;
        if (info.m_bBold || info.m_bItalic) {
            LOGFONTA lf{};
            if (dc->GetCurrentFont()->GetLogFont(&lf)) {
                if (info.m_bBold) lf.lfWeight = 700;
                if (info.m_bItalic) lf.lfItalic = 1;
                font.CreateFontIndirect(&lf);
                previousFont = dc->SelectObject(&font);
            }
        }
        // Ampersands are doubled so that no letter is taken as a mnemonic.
        QString text = info.m_strText;
        text.replace("&", "&&");
        textRect.left += 20;
        COLORREF textColor = GetCellTextColor(info, info.m_bNoSelection, 0);
        COLORREF textBack = GetCellBackColor(info, info.m_bNoSelection);
        if (fill != CLR_NONE) dc->FillSolidRect(cell, fill);
        if (textBack == CLR_NONE) {
            dc->SetBkMode(TRANSPARENT);
        } else {
            dc->SetBkMode(OPAQUE);
            dc->SetBkColor(textBack);
        }
        dc->SetTextColor(textColor);
        dc->DrawText(text, textRect, info.m_uFormat);
        // The temporary font is destroyed at the end of this block, so the earlier one must be
        // selected again first.
        if (previousFont) dc->SelectObject(previousFont);
    } else if (fill != CLR_NONE) {
        dc->FillSolidRect(cell, fill);
    }
    // Drawn last so that neither fill nor text covers it, and only in the focused row's navigation
    // cell.
    if (m_bColumnNavigation && info.m_nSubItem == m_nNavigationColumn && HasFocus() &&
        info.m_nItem == GetNextItem(-1, LVNI_FOCUSED))
        dc->DrawFocusRect(cell);
}

void CQuickList::OnPaintOverlay(CDC* dc) {
    if (DrawsSeparatorLines() && m_lineBitmap.IsCreated()) {
        for (int slot = 0; slot < kCopyListSlots; ++slot) {
            if (!g_MyPartition.IsDiskPresent(slot) || g_nCopyListLineRow[slot] == -1) continue;
            CRect row;
            if (!GetItemRect(g_nCopyListLineRow[slot], &row, LVIR_BOUNDS)) continue;
            // Leaves out lines near the top edge: a row at 8 is skipped, while one at 9 gets its
            // line at y = 20.
            if (row.top + 10 <= 18) continue;
            m_memDC.CreateCompatibleDC(dc);
            CBitmap* previous = m_memDC.SelectObject(&m_lineBitmap);
            dc->StretchBlt(row.left + 5, row.top + 11, 900, 1, &m_memDC, 0, 0, 1200, 1, SRCCOPY);
            // The bitmap is a member used again for the next slot, so it is deselected before the
            // memory context is deleted.
            m_memDC.SelectObject(previous);
            m_memDC.DeleteDC();
        }
    }
    if (GetItemCount() == 0 && !m_strEmptyText.isEmpty()) {
        dc->SaveDC();
        CRect rect;
        GetClientRect(&rect);
        CRect header;
        if (GetHeaderHeight() > 0 && GetHeaderItemRect(0, &header)) rect.top += header.bottom;
        rect.top += 10;
        dc->SetTextColor(GetTextColor());
        dc->SetBkMode(TRANSPARENT);
        dc->SelectStockObject(ANSI_VAR_FONT);
        dc->DrawText(m_strEmptyText, rect, DT_CENTER | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
        // Takes back the text colour, background mode and font set since SaveDC.
        dc->RestoreDC(-1);
    }
}

// ---- Notifications ------------------------------------------------------------------------------
bool CQuickList::OnClickReflect(int item, int subItem) {
    if (item < 0) return false;
    // The column moves before the click is reported, so the parent already sees the resulting
    // navigation column.
    MoveToColumn(subItem);
    QuickListHitInfo hit{item, subItem, 0, 0};
    SendMessage(parentWidget(), WM_QUICKLIST_CLICKED, WPARAM(this), LPARAM(&hit));
    return false;
}

// Finds the first row whose text starts with the given text, ignoring case. A find column of -2
// turns the search off and -1 follows the navigation column. The search includes the start row and
// wraps: with 5 rows and start 3 it tries 3, 4, 0, 1, 2. An empty text matches the start row at
// once, and no match leaves -1 in found.
bool CQuickList::OnFindItem(int start, const QString& text, int* found) {
    if (m_nKeyFindColumn == -2) return false;
    int column = m_nKeyFindColumn == -1 ? m_nNavigationColumn : m_nKeyFindColumn;
    int count = GetItemCount();
    *found = -1;
    if (count <= 0) return true;
    if (start < 0 || start >= count) start = 0;
    int row = start;
    do {
        QString cell = GetCellInfo(row, column)->m_strText;
        if (cell.left(text.size()).compare(text, Qt::CaseInsensitive) == 0) {
            *found = row;
            break;
        }
        row = (row + 1) % count;
    } while (row != start);
    return true;
}

void CQuickList::OnHeaderRClick(CPoint screenPoint) {
    QHeaderView* header = horizontalHeader();
    QPoint local = header->mapFromGlobal(screenPoint.ToQPoint());
    int column = header->logicalIndexAt(local);
    QuickListHeaderHitInfo hit{column, screenPoint};
    SendMessage(parentWidget(), WM_QUICKLIST_HEADERRCLICK, WPARAM(this), LPARAM(&hit));
}

void CQuickList::OnHeaderItemChanging(int) { Invalidate(TRUE); }

// ---- Mouse and keyboard -------------------------------------------------------------------------
// Clicks on blank spacer rows, on rows without a first-column text and below the rows never
// reach the list, so they never change the selection.
void CQuickList::FilterMouseButton(CPoint point) {
    if (ClickSetsFocusAndRow()) SetFocus();
    QuickListHitInfo hit{-1, -1, 0, 0};
    int row = HitTest(point, &hit) ? hit.item : -1;
    // Recorded before the filtering below, so a blank row is still remembered as clicked, and a
    // click that hits no row stores -1.
    if (ClickSetsFocusAndRow()) g_nClickedRow = row;
    if (row < 0 || GetItemText(row, 0).isEmpty()) return;
    CRect last;
    if (GetItemRect(GetItemCount() - 1, &last, LVIR_BOUNDS) && point.y >= last.bottom) return;
    Default();
}

void CQuickList::OnLButtonDown(UINT, CPoint point) { FilterMouseButton(point); }
void CQuickList::OnLButtonDblClk(UINT, CPoint point) { FilterMouseButton(point); }
void CQuickList::OnRButtonDown(UINT, CPoint point) { FilterMouseButton(point); }
void CQuickList::OnRButtonDblClk(UINT, CPoint point) { FilterMouseButton(point); }
void CQuickList::OnMouseMove(UINT, CPoint) {}

// Default runs first, so that accepting Enter afterwards has the last word on the event.
void CQuickList::OnKeyDown(UINT virtualKey, UINT, UINT) {
    Default();
    // Enter stays with the list instead of pressing the dialog's default button.
    if (virtualKey == VK_RETURN && CurrentEvent()) CurrentEvent()->accept();
}
