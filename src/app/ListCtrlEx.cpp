/*
 * Implements a report list that keeps its own state for cells and columns and draws from it. Rows
 * and texts stay in the base control, while enabled, ticked and image values sit in a map that is
 * filled on first need. Mouse handlers turn a point into a cell, change the state and report to
 * the parent, at once through Send or after the current event through Post. Drawing and clicking
 * share GetCellRect, so both agree on where a cell lies.
 */
#include "app/ListCtrlEx.h"

#include <QPointer>
#include <QTimer>

#include <cassert>

#include "controls/ListCtrlCellEx.h"

namespace {
constexpr COLORREF kDisabledText = RGB(129, 129, 129);
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : CListCtrl(parent) {}

CListCtrlEx::~CListCtrlEx() {
    CListCtrlExInPlaceCombo::DeleteInstance();
    CListCtrlExInPlaceEdit::DeleteInstance();
}

void CListCtrlEx::PreSubclassWindow() {
    // Cell rectangles, column kinds and drawing presume report view; the assert stops a debug
    // build that uses another style.
    assert((GetStyle() & LVS_TYPEMASK) == LVS_REPORT);
    CListCtrl::PreSubclassWindow();
}

CImageList* CListCtrlEx::SetImageList(CImageList* list, int kind) {
    // DrawTextCell and DrawCheckCell ask for the image list by this kind, so it has to match the
    // list handed to the base.
    m_nImageListKind = kind;
    return CListCtrl::SetImageList(list, kind);
}

int CListCtrlEx::InsertColumn(int column, const QString& heading, int width, int kind, int format, int subItem) {
    m_mapColumnKinds[column] = kind;
    return CListCtrl::InsertColumn(column, heading, format, width, subItem);
}

BOOL CListCtrlEx::DeleteAllItems() {
    // The states go only after the base has removed its rows, so a failed delete leaves rows and
    // states together.
    if (!CListCtrl::DeleteAllItems()) return FALSE;
    m_mapCells.clear();
    return TRUE;
}

bool CListCtrlEx::InGrid(int row, int column) const {
    return row >= 0 && row < GetItemCount() && column >= 0 && column < GetColumnCount();
}

// States exist on demand: the first one needed fills the map for the grid of that moment.
CListCtrlEx::CellState& CListCtrlEx::GetCell(int row, int column) {
    // A cell missing from a filled map, such as one in a row inserted later, is added by the last
    // line with the defaults: enabled, not ticked, image -1.
    if (m_mapCells.empty()) {
        for (int r = 0; r < GetItemCount(); ++r)
            for (int c = 0; c < GetColumnCount(); ++c) m_mapCells[{r, c}] = CellState{};
    }
    return m_mapCells[{row, column}];
}

// The lookup enters kind 0, text, for a column that has none, which is why the method is not
// const.
int CListCtrlEx::GetColumnKind(int column) { return m_mapColumnKinds[column]; }

void CListCtrlEx::SetItemEnabled(int row, int column, BOOL enable) {
    if (!InGrid(row, column)) return;
    // The state is written before the message goes out, so a parent that asks back sees the new
    // value.
    GetCell(row, column).SetEnabled(enable);
    ShowCellChange(row, column, WM_LISTCTRLEX_ENABLESET, enable);
}

// A changed cell repaints the row's check box and tells the parent, when the cell is on screen.
void CListCtrlEx::ShowCellChange(int row, int column, UINT message, int value) {
    CRect cell;
    if (!GetCellRect(row, column, &cell)) return;
    RepaintCheckBox(row, 0);
    ListCellChange change{row, column, value};
    Send(message, &change);
}

BOOL CListCtrlEx::IsItemEnabled(int row, int column) {
    if (!InGrid(row, column)) return FALSE;
    return GetCell(row, column).IsEnabled();
}

void CListCtrlEx::SetItemImage(int row, int column, int image) {
    if (InGrid(row, column)) GetCell(row, column).image = image;
}

void CListCtrlEx::SetCheck(int row, int column, BOOL check) {
    if (!InGrid(row, column) || GetColumnKind(column) != kColumnCheckBox) return;
    GetCell(row, column).SetChecked(check);
    ShowCellChange(row, column, WM_LISTCTRLEX_CHECKSET, check);
}

int CListCtrlEx::GetCheck(int row, int column) {
    if (!InGrid(row, column)) return 0;
    return GetCell(row, column).IsChecked() ? 2 : 0;
}

BOOL CListCtrlEx::GetCheckBoxRect(int row, int column, CRect* rect) {
    CRect cell;
    if (!GetCellRect(row, column, &cell)) return FALSE;
    cell.left += 7;
    // In a cell 20 pixels high starting at x = 100 the click square runs from 107 to 127, while
    // DrawCheckCell draws the box from 107 to 123.
    cell.right = cell.left + cell.Height();
    *rect = cell;
    return TRUE;
}

BOOL CListCtrlEx::PointInCheckBox(int row, int column, CPoint point) {
    CRect box;
    return GetCheckBoxRect(row, column, &box) && box.PtInRect(point);
}

BOOL CListCtrlEx::GetCellRect(int row, int column, CRect* rect) const {
    // Column 0 needs its own way below, because its item bounds span the whole row; they are cut
    // at the left edge of column 1. With a single column the full row remains.
    if (column > 0) return GetSubItemRect(row, column, LVIR_BOUNDS, *rect);
    CRect item;
    if (!GetItemRect(row, &item, LVIR_BOUNDS)) return FALSE;
    if (GetColumnCount() > 1) {
        CRect next;
        if (!GetSubItemRect(row, 1, LVIR_BOUNDS, next)) return FALSE;
        item.right = next.left;
    }
    *rect = item;
    return TRUE;
}

ListCellHit CListCtrlEx::HitTestCell(CPoint point) const {
    int row = HitTest(point);
    if (row < 0) {
        // The plain hit test found no row, so the sub-item test gets a try before the point counts
        // as a miss.
        LVHITTESTINFO info{point, 0, -1, -1};
        row = SubItemHitTest(&info);
    }
    if (row < 0) return {-1, -1};
    for (int column = 0; column < GetColumnCount(); ++column) {
        CRect cell;
        if (GetCellRect(row, column, &cell) && cell.PtInRect(point)) return {row, column};
    }
    return {-1, -1};
}

void CListCtrlEx::RepaintCheckBox(int row, int shrink) {
    CRect box;
    // The box repainted is that of column 0, whichever cell changed. A shrink of 2 leaves a
    // two-pixel rim out: 107 to 127 becomes 109 to 125.
    if (!GetCheckBoxRect(row, 0, &box)) return;
    box.DeflateRect(shrink, shrink);
    InvalidateRect(&box, TRUE);
    UpdateWindow();
}

LRESULT CListCtrlEx::Send(UINT message, void* record) {
    QWidget* parent = parentWidget();
    return parent ? SendMessage(parent, message, WPARAM(this), LPARAM(record)) : 0;
}

// A posted message reaches the parent later; the record travels with it, so it outlives the
// mouse handler that made it.
void CListCtrlEx::Post(UINT message, ListCellHit hit) {
    QPointer<QWidget> parent = parentWidget();
    if (!parent) return;
    // The parent is both the timer's context and a guarded pointer, so the call is dropped if the
    // parent is gone by then. The lambda is mutable because the parent gets a writable pointer to
    // its copy of the hit.
    QTimer::singleShot(0, parent, [parent, message, hit, self = this]() mutable {
        if (parent) SendMessage(parent, message, WPARAM(self), LPARAM(&hit));
    });
}

// ---- Drawing ------------------------------------------------------------------------------------

bool CListCtrlEx::OnCustomDrawSubItem(CDC* dc, int item, int subItem) {
    CRect rect;
    if (!GetCellRect(item, subItem, &rect)) return false;
    DrawCell(dc, item, subItem, rect, GetItemState(item, LVIS_SELECTED) & LVIS_SELECTED);
    return true;
}

void CListCtrlEx::DrawCell(CDC* dc, int row, int column, const CRect& rect, bool selected) {
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    const COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    // Column 0 decides for the row: disabling its cell greys the text of the other columns too,
    // also when the row is selected.
    if (InGrid(row, 0) && !GetCell(row, 0).IsEnabled()) text = kDisabledText;
    const COLORREF previous = dc->GetTextColor();
    if (GetColumnKind(column) == kColumnCheckBox) DrawCheckCell(dc, row, column, rect, text, back);
    else DrawTextCell(dc, row, column, rect, text, back);
    dc->SetTextColor(previous);
}

void CListCtrlEx::DrawTextCell(CDC* dc, int row, int column, const CRect& rect, COLORREF text, COLORREF back) {
    dc->FillSolidRect(rect, back);
    if (!InGrid(row, column)) return;
    // Starts with no width, so without an image the text begins 3 pixels from the left edge. With
    // an image in a row 18 high it begins at 21.
    CRect square(rect.left, rect.top, rect.left, rect.bottom);
    CImageList* images = GetImageList(m_nImageListKind);
    const int image = GetCell(row, column).image;
    if (image >= 0 && images) {
        square.right = square.left + rect.Height();
        images->Draw(dc, image, square.TopLeft(), ILD_NORMAL);
    }
    // A negative format from the base counts as centred.
    const int format = GetColumnFormat(column) < 0 ? LVCFMT_CENTER : GetColumnFormat(column) & LVCFMT_JUSTIFYMASK;
    const UINT align = format == LVCFMT_RIGHT ? DT_RIGHT : format == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    dc->SetTextColor(text);
    dc->SetBkMode(TRANSPARENT);
    dc->DrawText(GetItemText(row, column), CRect(square.right + 3, rect.top, rect.right, rect.bottom), align);
}

// For a cell at x = 100, y = 0 and 20 high, the box is 107 to 123 by 2 to 18, the icon 125 to 141
// by 2 to 18, and the text starts at 142. Rows of 16 pixels or less give the icon their full
// height instead.
void CListCtrlEx::DrawCheckCell(CDC* dc, int row, int column, const CRect& rect, COLORREF text, COLORREF back) {
    const int h = rect.Height();
    CRect box(rect.left + 7, rect.top + 2, rect.left + 7 + (h - 4), rect.bottom - 2);
    CRect square(box.right + 2, rect.top, box.right + 18, rect.bottom);
    if (h > 16) {
        square.top = rect.top + h / 2 - 8;
        square.bottom = square.top + 16;
    }
    const CRect textRect(box.right + 19, rect.top, rect.right, rect.bottom);
    dc->FillSolidRect(textRect, back);
    dc->FillSolidRect(box, GetSysColor(COLOR_WINDOW));
    if (!InGrid(row, column)) return;
    const CellState& cell = GetCell(row, column);
    // Frame and tick follow this cell's own enabled bit, whereas text and icon further down follow
    // the bit of column 0.
    const COLORREF frame = cell.IsEnabled() ? RGB(51, 102, 153) : RGB(192, 192, 192);
    const COLORREF tick = cell.IsEnabled() ? RGB(255, 51, 51) : RGB(192, 192, 192);
    CPen framePen(PS_SOLID, 1, frame);
    CPen* previous = dc->SelectObject(&framePen);
    dc->MoveTo(box.left, box.top);
    // Right and bottom edges lie outside the rectangle, hence the - 1 on both.
    dc->LineTo(box.right - 1, box.top);
    dc->LineTo(box.right - 1, box.bottom - 1);
    dc->LineTo(box.left, box.bottom - 1);
    dc->LineTo(box.left, box.top);
    CPen tickPen(PS_SOLID, 1, tick);
    if (cell.IsChecked()) {
        dc->SelectObject(&tickPen);
        // A box 16 wide gives q = 4: seven strokes, 3 pixels high, run leftwards from x = 12, y =
        // 4 inside the box. Their tops are 4, 5, 6, 7, 8, 7, 6, which makes the long and the short
        // arm of the tick.
        const int q = box.Width() / 4;
        int x = box.left + 3 * q, y = box.top + q;
        for (int stroke = 0; stroke < 7; ++stroke) {
            dc->MoveTo(x, y);
            dc->LineTo(x, y + 3);
            --x;
            y += stroke < 4 ? 1 : -1;
        }
    }
    // The old pen returns before framePen and tickPen are destroyed, since a pen must not be
    // destroyed while it is selected.
    dc->SelectObject(previous);
    CImageList* images = GetImageList(m_nImageListKind);
    if (!GetCell(row, 0).IsEnabled()) {
        dc->SetTextColor(kDisabledText);
    } else {
        dc->SetTextColor(text);
        if (images && cell.image >= 0) images->Draw(dc, cell.image, square.TopLeft(), ILD_NORMAL);
    }
    dc->SetBkMode(TRANSPARENT);
    dc->DrawText(GetItemText(row, column), textRect, DT_LEFT);
}

// ---- Mouse --------------------------------------------------------------------------------------

void CListCtrlEx::OnLButtonDown(UINT flags, CPoint point) {
    // Stored ahead of the early returns, so that it holds for clicks that hit no row as well.
    m_ptLastLButtonDown = point;
    UINT hitFlags = 0;
    HitTest(point, &hitFlags);
    if (!(hitFlags & LVHT_ONITEMLABEL)) {
        // Below the last row: the selection stays.
        const int mark = GetSelectionMark();
        if (mark >= 0) SetItemState(mark, LVIS_SELECTED, LVIS_SELECTED);
        return;
    }
    const ListCellHit hit = HitTestCell(point);
    // A row whose first cell is disabled ignores the click altogether: no selection, toggle or
    // message.
    if (GetItemCount() == 0 || hit.row < 0 || hit.row >= GetItemCount() || !IsItemEnabled(hit.row, 0)) return;
    Default();
    // With Shift or Ctrl the click is left to the base handling; it neither toggles a box nor
    // reports a cell.
    if ((flags & (MK_SHIFT | MK_CONTROL)) || hit.column < 0 || hit.column >= GetColumnCount()) return;
    const int kind = GetColumnKind(hit.column);
    if (IsItemEnabled(hit.row, hit.column) && kind >= 0 && kind <= 2 && PointInCheckBox(hit.row, hit.column, point)) {
        // GetCheck gives 0 or 2, so the negation passes 1 or 0. The parent first hears of the set
        // from inside SetCheck if the cell has a rectangle, then of the check click with value 2
        // or 0, and last of the cell click.
        SetCheck(hit.row, hit.column, !GetCheck(hit.row, hit.column));
        ListCellChange change{hit.row, hit.column, GetCheck(hit.row, hit.column)};
        Send(WM_LISTCTRLEX_CHECKCLICK, &change);
    }
    ListCellHit record = hit;
    Send(WM_LISTCTRLEX_CELLCLICK, &record);
}

void CListCtrlEx::OnLButtonDblClk(UINT, CPoint point) {
    const ListCellHit hit = HitTestCell(point);
    if (GetItemCount() == 0 || !InGrid(hit.row, hit.column)) return;
    if (IsItemEnabled(hit.row, hit.column)) RepaintCheckBox(hit.row, 2);
    // Posted, so the parent acts after this handler and the base handling have finished.
    Post(WM_LISTCTRLEX_CELLDBLCLK, hit);
    Default();
}

void CListCtrlEx::OnRButtonDown(UINT, CPoint point) {
    m_ptLastRButtonDown = point;
    // Read before Default, which may move the selection to the clicked row.
    m_nSelectedBeforeRButtonDown = GetNextItem(-1, LVNI_SELECTED);
    if (GetItemCount() == 0) return;
    // Below the last row the selection stays, as under a left click there.
    UINT hitFlags = 0;
    HitTest(point, &hitFlags);
    if (!(hitFlags & LVHT_ONITEMLABEL)) return;
    // Although posted before Default, the message arrives after it, because the timer fires from
    // the event loop.
    Post(WM_LISTCTRLEX_CELLRCLICK, HitTestCell(point));
    Default();
}
