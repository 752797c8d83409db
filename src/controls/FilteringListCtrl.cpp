/*
 * Keeps rows that fail per-column value ranges from being selected in a report list, and paints
 * the cells itself. Three parallel vectors indexed by column hold lower bound, upper bound and
 * mode; selection and drawing ask PassesFilters about a whole row, while the tooltip tests the one
 * cell under the pointer. Clicks and arrow keys move a current row and, with Shift, keep an anchor
 * where the range began; SelectRange selects between the two and DropFailingRows then takes the
 * failing rows out again. A mouse press leaves its flags behind for the click that follows, and
 * that click clears them.
 */
#include "controls/FilteringListCtrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <charconv>

#include "platform/qt/Input.h"

namespace {

// A cell's text as the filters and the shortening read it: a buffer of this many characters, its
// terminating zero included.
constexpr int kCellTextBuffer = 260;
constexpr COLORREF kRed = RGB(255, 55, 55), kYellow = RGB(255, 255, 0), kLightGreen = RGB(200, 255, 200),
                   kLightBlue = RGB(160, 191, 220), kText = RGB(20, 20, 20),
                   kBoldText = RGB(0, 64, 128);

// Shortest first; equal lengths by character codes, case-sensitive.
int CompareShortestFirst(const QString& a, const QString& b) {
    // Length decides before content: "9" comes before "10", and "b" before "aa".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The leading number of the text as atof reads it ("1,5" is 1), whatever the process locale.
double LeadingNumber(const QString& text) {
    QByteArray bytes = text.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over first.
    if (begin != end && *begin == '+') ++begin;
    double value = 0.0;
    // Text without a number at its start, such as a lone "-", counts as 0.
    if (std::from_chars(begin, end, value).ec != std::errc()) return 0.0;
    return value;
}

UINT Alignment(int format) {
    // A column format can carry image flags beside the justification, and the comparisons below
    // need the bare justification value.
    format &= LVCFMT_JUSTIFYMASK;
    return format == LVCFMT_RIGHT ? DT_RIGHT : format == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
}

}  // namespace

CFilteringListCtrl::CFilteringListCtrl(QWidget* parent) : CListCtrl(parent) {}

BOOL CFilteringListCtrl::Create(QWidget* parent, UINT id) {
    // This puts the bold column back to 1, so SetBoldColumn has a lasting effect only when called
    // after Create.
    m_nBoldColumn = 1;
    m_fontNormal.CreateFont(15, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
    m_fontBold.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
    CRect area(0, 0, parent ? parent->width() : 0, parent ? parent->height() : 0);
    BOOL created = CListCtrl::Create(WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT | LVS_OWNERDRAWFIXED,
                                     area, parent, id);
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    horizontalHeader()->setSectionsMovable(true);
    verticalHeader()->setDefaultSectionSize(20);
    return created;
}

int CFilteringListCtrl::SetCellText(int item, int column, const QString& text) {
    // A row has to be started with column 0, and only once: a second call for column 0 inserts
    // another row instead of changing the cell.
    if (column == 0) return InsertItem(item, text);
    int inserted = -1;
    if (item >= GetItemCount()) inserted = InsertItem(item, " ");
    SetItemText(item, column, text);
    return inserted;
}

// ---- Filters ------------------------------------------------------------------------------------
bool CFilteringListCtrl::HasFilter(int column) const {
    // SetFilter refuses empty bounds and ClearFilter empties them, so an empty lower bound marks a
    // column without a filter. That includes the columns that were only added to reach a higher
    // one.
    return column >= 0 && column < int(m_from.size()) && !m_from[size_t(column)].isEmpty();
}

BOOL CFilteringListCtrl::IsNumber(const QString& text) {
    // Only the characters are checked, not their order: empty text and "1-2" both pass, and
    // LeadingNumber reads them as 0 and 1. A blank or a unit makes the text non-numeric.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',';
    });
}

BOOL CFilteringListCtrl::Match(int column, const QString& value, bool shortestFirst) const {
    // A column beyond the vectors never had a filter, so everything matches. A cleared column is
    // not caught here, which is why callers also ask HasFilter.
    if (column < 0 || column >= int(m_from.size())) return TRUE;
    const QString& from = m_from[size_t(column)];
    const QString& to = m_to[size_t(column)];
    bool inside;
    // Values are compared as numbers only if the cell and both bounds are numeric; one textual
    // bound turns the whole test into a text comparison. An empty cell counts as the number 0, so
    // it lies outside a range of 10 to 20.
    if (IsNumber(value) && IsNumber(from) && IsNumber(to)) {
        double v = LeadingNumber(value);
        inside = LeadingNumber(from) <= v && v <= LeadingNumber(to);
    } else if (shortestFirst) {
        inside = CompareShortestFirst(value, from) >= 0 && CompareShortestFirst(value, to) <= 0;
    } else {
        inside = value.compare(from) >= 0 && value.compare(to) <= 0;
    }
    // A nonzero mode accepts what lies inside the range, zero accepts what lies outside. With
    // bounds 10 and 20, the value 15 passes in mode 1 and fails in mode 0, and 25 does the
    // reverse.
    return inside == (m_modes[size_t(column)] != 0) ? TRUE : FALSE;
}

BOOL CFilteringListCtrl::MatchFilter(int column, const QString& value) const { return Match(column, value, true); }
BOOL CFilteringListCtrl::MatchFilterText(int column, const QString& value) const { return Match(column, value, false); }

BOOL CFilteringListCtrl::PassesFilters(int item) const {
    // An index without a row counts as failing, so a click or a key press cannot select it.
    if (item < 0 || item >= GetItemCount()) return FALSE;
    for (int column = 0; column < GetColumnCount(); ++column)
        if (HasFilter(column) && !MatchFilter(column, GetItemText(item, column).left(kCellTextBuffer - 1)))
            return FALSE;
    return TRUE;
}

BOOL CFilteringListCtrl::SetFilter(int column, const QString& bound1, const QString& bound2, BYTE mode) {
    if (column < 0 || column >= GetColumnCount() || bound1.isEmpty() || bound2.isEmpty()) return FALSE;
    // The bounds are put in order by the text comparison: "20" and "5" are stored as from "5" to
    // "20".
    bool firstSmaller = CompareShortestFirst(bound1, bound2) <= 0;
    // The three vectors grow together, so a check against the size of m_from covers the other two
    // as well.
    if (column >= int(m_from.size())) {
        m_from.resize(size_t(column) + 1);
        m_to.resize(size_t(column) + 1);
        m_modes.resize(size_t(column) + 1, 0);
    }
    m_from[size_t(column)] = firstSmaller ? bound1 : bound2;
    m_to[size_t(column)] = firstSmaller ? bound2 : bound1;
    m_modes[size_t(column)] = mode;
    // Rows selected before the filter was set may fail it now, and they lose selection and focus
    // at once.
    for (int item = 0; item < GetItemCount(); ++item)
        if (!PassesFilters(item)) SetItemState(item, 0, LVIS_SELECTED | LVIS_FOCUSED);
    viewport()->update();
    return TRUE;
}

BOOL CFilteringListCtrl::GetFilter(int column, QString& from, QString& to, bool& valid) const {
    if (column < 0 || column >= GetColumnCount() || column >= int(m_from.size())) return FALSE;
    from = m_from[size_t(column)];
    to = m_to[size_t(column)];
    valid = m_modes[size_t(column)] != 0;
    return TRUE;
}

BOOL CFilteringListCtrl::ClearFilter(int column) {
    if (column < 0 || column >= int(m_from.size())) return FALSE;
    m_from[size_t(column)].clear();
    m_to[size_t(column)].clear();
    m_modes[size_t(column)] = 0;
    return TRUE;
}

// ---- Tooltips -----------------------------------------------------------------------------------
int CFilteringListCtrl::OnToolHitTest(CPoint point, QString* text) const {
    LVHITTESTINFO info{point, 0, -1, -1};
    SubItemHitTest(&info);
    if (info.iItem < 0 || info.iSubItem < 0) return -1;
    QString cell = GetItemText(info.iItem, info.iSubItem).left(128);
    // HasFilter is needed beside MatchFilter because a cleared column still has a slot with empty
    // bounds, which can fail a value.
    if (MatchFilter(info.iSubItem, cell) || info.flags == 0 || !HasFilter(info.iSubItem)) return -1;
    size_t c = size_t(info.iSubItem);
    // All four values go into one arg call, so a cell text that itself contains "%2" is not
    // replaced a second time.
    if (text)
        *text = QString("Value \"%1\" filtered by condition: values from \"%2\" to \"%3\"%4")
                    .arg(cell, m_from[c], m_to[c], m_modes[c] ? " are valid." : " are invalid.");
    // Row 2, column 3 gives 2004. The added 1 keeps the id of row 0, column 0 above zero.
    return info.iItem * 1000 + info.iSubItem + 1;
}

bool CFilteringListCtrl::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return CListCtrl::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    QString text;
    // The event's position is converted first, since the hit test works in client coordinates. The
    // event counts as handled either way, so the base class does not see tooltip requests.
    if (OnToolHitTest(ToClient(help->pos()), &text) < 0) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, viewport());
    }
    return true;
}

// ---- Clicks and keys ----------------------------------------------------------------------------
void CFilteringListCtrl::SelectRange() {
    // Without an anchor both ends are the current row, which leaves that row alone selected.
    // Taking the minimum with an anchor of -1 would stretch the range up to row 0. Anchor 5 and
    // current row 2 select rows 2 to 5, failing ones included until DropFailingRows runs.
    int low = m_nAnchor < 0 ? m_nCurrent : std::min(m_nAnchor, m_nCurrent);
    int high = m_nAnchor < 0 ? m_nCurrent : std::max(m_nAnchor, m_nCurrent);
    for (int item = 0; item < GetItemCount(); ++item)
        SetItemState(item, item >= low && item <= high ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

// Failing rows can never stay selected, whatever the list's own processing did with them.
void CFilteringListCtrl::DropFailingRows() {
    for (int item = 0; item < GetItemCount(); ++item)
        if (!PassesFilters(item)) SetItemState(item, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

// Shift as the input being handled saw it: the key event's modifiers, the press's flags for the
// click that follows it, else the keyboard's state now.
bool CFilteringListCtrl::ShiftHeld() const {
    if (auto* input = dynamic_cast<QInputEvent*>(CurrentEvent())) return input->modifiers() & Qt::ShiftModifier;
    if (m_nPressFlags >= 0) return (UINT(m_nPressFlags) & MK_SHIFT) != 0;
    return IsKeyDown(VK_SHIFT);
}

void CFilteringListCtrl::OnLButtonDown(UINT flags, CPoint) {
    // The flags are stored before the default processing, so whatever click handling it sets off
    // already finds them.
    m_nPressFlags = int(flags);
    Default();
}

void CFilteringListCtrl::Click(int item) {
    // A Shift range without an anchor starts at the row clicked before, as the arrow keys' ranges
    // start at the row they leave.
    int previous = m_nCurrent;
    // A failing row becomes the current row too, although it is not selected, so the arrow keys go
    // on from where the user clicked.
    m_nCurrent = item;
    if (ShiftHeld()) {
        // The anchor stays put while Shift ranges follow one another. After a click on row 2,
        // Shift-clicks on rows 5 and 1 select 2 to 5 and then 1 to 2.
        if (m_nAnchor < 0) m_nAnchor = previous >= 0 ? previous : m_nCurrent;
        SetSelectionMark(m_nAnchor);
    } else {
        m_nAnchor = -1;
    }
    if (PassesFilters(item)) SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    if (m_nAnchor >= 0) SelectRange();
    DropFailingRows();
}

bool CFilteringListCtrl::OnClickReflect(int item, int) {
    if (item >= 0) Click(item);
    // The press is over, even if it hit no row; old flags would otherwise answer ShiftHeld for
    // later input.
    m_nPressFlags = -1;
    return item >= 0;
}

void CFilteringListCtrl::OnRButtonDown(UINT flags, CPoint point) {
    m_nPressFlags = int(flags);
    // The list's own processing comes first, so that the selection made by Click has the last
    // word.
    Default();
    int item = HitTest(point);
    if (item >= 0) Click(item);
    m_nPressFlags = -1;
}

void CFilteringListCtrl::OnKeyDown(UINT virtualKey, UINT, UINT) {
    // Up and Down do not reach the default processing, whose own navigation would stop on failing
    // rows.
    if (virtualKey != VK_UP && virtualKey != VK_DOWN) {
        Default();
        return;
    }
    if (ShiftHeld()) {
        if (m_nAnchor < 0) m_nAnchor = m_nCurrent;
        SetSelectionMark(m_nAnchor);
    } else {
        m_nAnchor = -1;
    }
    int step = virtualKey == VK_UP ? -1 : 1;
    // At either end of the list, or with no current row, the selection stays as it is.
    if (m_nCurrent >= 0 && m_nCurrent + step >= 0 && m_nCurrent + step < GetItemCount()) {
        // Failing rows are stepped over: from row 3, with rows 4 and 5 failing, Down goes to row
        // 6. If no row passes in that direction, the current row stays.
        for (int item = m_nCurrent + step; item >= 0 && item < GetItemCount(); item += step)
            if (PassesFilters(item)) {
                m_nCurrent = item;
                break;
            }
        SelectRange();
    }
    if (m_nCurrent >= 0) {
        SetItemState(m_nCurrent, LVIS_FOCUSED, LVIS_FOCUSED);
        EnsureVisible(m_nCurrent, FALSE);
    }
    // A Shift range from row 3 to row 6 also selected the failing rows 4 and 5; they are removed
    // here, leaving 3 and 6.
    DropFailingRows();
}

// ---- Drawing ------------------------------------------------------------------------------------
int CFilteringListCtrl::StatusGrade(int attribute, int v, int l) {
    // A limit of 0 switches grading off where the limit is consulted, giving grade 0; attributes 5
    // and 196 ignore it. Attribute 194 with a limit gives 0 at 54, 1 at 55 and 2 at 65. A value
    // equal to the limit is graded 1 for attribute 1 but 0 for attributes 7, 8 and 10.
    switch (attribute) {
    case 1: return l == 0 || v < l ? 0 : 1;
    case 3:
    case 4: return l == 0 || v > 0 ? 0 : 1;
    case 5: return v <= 0 ? 0 : v <= 2000 ? 1 : 2;
    case 7:
    case 8:
    case 10: return l == 0 || v <= l ? 0 : 1;
    case 194: return l == 0 || v < 55 ? 0 : v < 65 ? 1 : 2;
    case 196: return v <= 0 ? 0 : v <= 1000 ? 1 : 2;
    case 197:
    case 198:
    case 199: return l == 0 || v <= 0 ? 0 : 1;
    case 2: case 6: case 9: case 12: case 191: case 192: case 193: case 220: case 222: case 223: case 224: case 226:
        return 0;
    default: return -1;
    }
}

QString CFilteringListCtrl::MakeShortString(CDC* dc, const QString& text, int width, int margin) {
    // Text that fits comes back unchanged, and the drawing code relies on that to tell whether it
    // was shortened. Otherwise characters are dropped until text, margin and dots fit, but at
    // least one is kept however narrow the cell is.
    if (text.isEmpty() || dc->GetTextExtent(text).cx + margin <= width) return text;
    QString rest = text.left(kCellTextBuffer - 1);
    int dots = dc->GetTextExtent("...").cx;
    while (rest.size() > 1 && dc->GetTextExtent(rest).cx + margin + dots > width) rest.chop(1);
    return rest + "...";
}

// The row's background over this cell: the status colour when column 7 reads "YES", light blue
// for a selected row, else white; column 0 also gets the status picture at the row's corner.
void CFilteringListCtrl::DrawStatusCell(CDC* dc, const CRect& cell, const CRect& row, int item, bool selected) {
    // Text that is no integer reads as 0, which for the limit in column 6 means no limit.
    bool status = GetItemText(item, 7) == "YES";
    int grade = status ? StatusGrade(GetItemText(item, 0).toInt(), GetItemText(item, 5).toInt(), GetItemText(item, 6).toInt())
                       : -1;
    static const COLORREF gradeColours[] = {kLightGreen, kYellow, kRed};
    // Selection outranks the status colour, and an attribute without grades is shown like grade 0.
    COLORREF back = selected ? kLightBlue : !status ? kWhite : grade < 0 ? kLightGreen : gradeColours[grade];
    dc->FillSolidRect(cell, back);
    // The picture is drawn only with the cell at the row's left edge, so it appears once per row.
    // A selected row without a grade has none.
    if (!status || (selected && grade < 0) || cell.left > row.left) return;
    // Grades 0 to 2 map to pictures 401 to 403, or 404 to 406 on a selected row.
    UINT picture = (selected ? 404 : 401) + UINT(std::max(grade, 0));
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(picture)) return;
    CDC work;
    // The context is declared after the bitmap and so is destroyed first, while the bitmap
    // selected into it still exists.
    work.CreateCompatibleDC(dc);
    work.SelectObject(&bitmap);
    dc->BitBlt(row.left + 1, row.top + 1, 18, 18, &work, 0, 0, SRCCOPY);
}

bool CFilteringListCtrl::OnCustomDrawSubItem(CDC* dc, int item, int subItem) {
    CRect row, cell;
    if (!GetItemRect(item, &row, LVIR_BOUNDS) || !GetSubItemRect(item, subItem, LVIR_BOUNDS, cell)) return false;
    // In a list view the bounds of sub-item 0 span the whole row, so column 0 takes its label
    // rectangle instead, widened to the row's left edge to leave no gap unpainted.
    if (subItem == 0) {
        GetItemRect(item, &cell, LVIR_LABEL);
        cell.left = row.left;
    }
    bool selected = GetItemState(item, LVIS_SELECTED) != 0;
    bool passes = PassesFilters(item);
    DrawStatusCell(dc, cell, row, item, selected);
    CFont* old = dc->SelectObject(subItem == m_nBoldColumn ? &m_fontBold : &m_fontNormal);
    QString text = GetItemText(item, subItem);
    CRect textRect = cell;
    // The 12 is the 6 pixels taken off each side of the text rectangle below.
    int margin = subItem == 0 ? 4 : 12;
    if (subItem == 0) {
        GetItemRect(item, &textRect, LVIR_LABEL);
        // The text starts past the status picture, which it would otherwise cover.
        if (GetItemText(item, 7) == "YES") textRect.left = std::max(textRect.left, row.left + 20);
    } else {
        textRect.DeflateRect(6, 0);
    }
    QString shown = MakeShortString(dc, text, cell.Width(), margin);
    // Shortened text is left-aligned whatever the column's format, so that its beginning stays in
    // view.
    UINT align = shown == text ? Alignment(GetColumnFormat(subItem)) : DT_LEFT;
    // Failing rows are greyed so that one sees why they cannot be selected.
    COLORREF colour = !passes ? GetSysColor(COLOR_GRAYTEXT) : selected ? kWhite : subItem == m_nBoldColumn ? kBoldText : kText;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(colour);
    dc->DrawText(shown, textRect, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
    // The fonts belong to the control, so the context must not keep one selected.
    dc->SelectObject(old);
    return true;
}
