/*
 * Gives a QTableView the calls and behaviour of a Win32 list control. Rows live in m_rows, or only
 * as m_ownerCount when LVS_OWNERDATA is set and texts come from GetDispInfoText; ListModel reads
 * them for Qt, and CellDelegate sends painting back to PaintCell. Mouse and key events are
 * recorded by Dispatch and passed to the On handlers, whose call to Default() lets the table act
 * on them. Client coordinates include the header, so points are shifted by ViewportOffset. Row
 * changes must sit between the model's begin and end calls or be followed by a reset.
 */
#include "platform/qt/ListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "platform/qt/GuiThread.h"
#include "platform/qt/Input.h"

namespace listctrl_detail {

// The list is passed as the parent, so Qt deletes the model together with it.
ListModel::ListModel(CListCtrl* list) : QAbstractTableModel(list), m_list(list) {}

int ListModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows under a cell, so a valid parent gives 0.
    if (parent.isValid()) return 0;
    // With LVS_OWNERDATA m_rows plays no part in the count. Code that indexes m_rows must
    // therefore test the style first, as a valid item number may lie outside it.
    return (m_list->m_style & LVS_OWNERDATA) ? m_list->m_ownerCount : int(m_list->m_rows.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_list->m_columns.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    // Display texts are asked only by accessibility and searches; painting goes through the
    // delegate, which asks the list for exactly the cells it draws.
    if (role == Qt::DisplayRole) return m_list->CellText(index.row(), index.column());
    return QVariant();
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_list->m_columns.size())) return QVariant();
    const auto& column = m_list->m_columns[size_t(section)];
    if (role == Qt::DisplayRole) return column.heading;
    // Needs both the HDF_BITMAP flag and a bitmap, so clearing the flag hides the picture while
    // the column keeps it.
    if (role == Qt::DecorationRole && (column.headerFormat & HDF_BITMAP) && column.headerBitmap)
        return column.headerBitmap->Image();
    if (role == Qt::TextAlignmentRole) {
        int format = column.format & LVCFMT_JUSTIFYMASK;
        Qt::Alignment align = format == LVCFMT_CENTER ? Qt::AlignHCenter : format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(int(align | Qt::AlignVCenter));
    }
    return QVariant();
}

// Paints every cell through the list, which draws it itself or lets a derived control do it.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(CListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The style option is ignored: colours, focus and selection are worked out in
        // DrawDefaultCell from the list itself.
        m_list->PaintCell(painter, index);
    }

private:
    CListCtrl* m_list;
};

}  // namespace listctrl_detail

CListCtrl::CListCtrl(QWidget* parent) : QTableView(parent), m_model(new listctrl_detail::ListModel(this)) {
    setModel(m_model);
    // setItemDelegate does not take ownership; the list is the delegate's parent and deletes it.
    setItemDelegate(new listctrl_detail::CellDelegate(this));
    verticalHeader()->hide();
    // RowHeight, GetCountPerPage and Scroll read this size back, so changing it here moves them
    // all together.
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setMinimumSectionSize(1);
    SetUpHeader();
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control, as in any dialog; the table's own Tab walked its cells and
    // moved the selection from row to row on the way.
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Moves must arrive with no button held, or m_hotItem would be updated only during a drag.
    setMouseTracking(true);
    ApplyStyle();
}

void CListCtrl::SetUpHeader() {
    // The settings, filter and connections belong to the header object itself, so they have to be
    // made again when SetHeaderCtrl puts another one in.
    QHeaderView* header = horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // A minimum of 0 lets SetColumnWidth shrink a column to nothing.
    header->setMinimumSectionSize(0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { emit NotifyColumnClick(column); });
    // sectionResized comes after the resize, so OnHeaderItemChanging finds the new width; it also
    // fires for widths set by code, not only for drags.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) { OnHeaderItemChanging(column); });
}

void CListCtrl::SetHeaderCtrl(QHeaderView* header) {
    RunOnObjectThread(this, [&] {
        // The widths are kept by the old header, so they are read before it is replaced and
        // written back into the new one.
        std::vector<int> widths;
        for (int column = 0; column < int(m_columns.size()); ++column) widths.push_back(columnWidth(column));
        setHorizontalHeader(header);
        SetUpHeader();
        for (int column = 0; column < int(widths.size()); ++column) setColumnWidth(column, widths[size_t(column)]);
        ApplyStyle();
    });
}

CListCtrl::~CListCtrl() = default;

BOOL CListCtrl::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    return RunOnObjectThread(this, [&] {
        m_id = id;
        setParent(parent);
        setGeometry(CRect(rect).ToQRect());
        m_style = style;
        ApplyStyle();
        // Runs last, so an override finds the id, parent, geometry and style in place.
        PreSubclassWindow();
        return TRUE;
    });
}

void CListCtrl::PreSubclassWindow() {}

DWORD CListCtrl::GetStyle() const {
    // The const_cast is needed only because the helper takes a plain QObject pointer; the call
    // changes nothing.
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_style; });
}

BOOL CListCtrl::ModifyStyle(DWORD remove, DWORD add) {
    return RunOnObjectThread(this, [&] {
        // Flipping LVS_OWNERDATA changes where rowCount gets its number, so the model is reset.
        // Any change made by a call that names the bit counts, even when the bit itself stays as
        // it was.
        bool ownerDataChanged = ((m_style & ~remove) | add) != m_style && ((remove | add) & LVS_OWNERDATA);
        // Bits in both masks end up set, as remove is applied before add.
        m_style = (m_style & ~remove) | add;
        if (ownerDataChanged) m_model->Reset();
        ApplyStyle();
        return TRUE;
    });
}

DWORD CListCtrl::GetExtendedStyle() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_exStyle; });
}

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
    return RunOnObjectThread(this, [&] {
        DWORD old = m_exStyle;
        m_exStyle = style;
        ApplyStyle();
        return old;
    });
}

// Carries m_style and m_exStyle over to the Qt properties. Setting either member alone changes
// only what painting and the row code read, so it must be followed by this call.
void CListCtrl::ApplyStyle() {
    setSelectionMode((m_style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    horizontalHeader()->setVisible(!(m_style & LVS_NOCOLUMNHEADER));
    // Unclickable sections emit no sectionClicked, so with LVS_NOSORTHEADER NotifyColumnClick
    // stays silent.
    horizontalHeader()->setSectionsClickable(!(m_style & LVS_NOSORTHEADER));
    setShowGrid(m_exStyle & LVS_EX_GRIDLINES);
    viewport()->update();
}

// ---- Columns ------------------------------------------------------------------------------------
int CListCtrl::InsertColumn(int column, const QString& heading, int format, int width, int) {
    return RunOnObjectThread(this, [&] {
        if (column < 0) return -1;
        // A position past the end appends, and the index returned is the one really used.
        column = std::min(column, int(m_columns.size()));
        m_model->beginInsertColumns(QModelIndex(), column, column);
        m_columns.insert(m_columns.begin() + column, Column{heading, format, 0, nullptr});
        // Rows hold only the texts set so far. With column = 1, {a, b} becomes {a, empty, b},
        // while {a} is left alone, because CellText reads missing entries as empty.
        for (Row& row : m_rows)
            if (int(row.texts.size()) > column) row.texts.insert(row.texts.begin() + column, QString());
        m_model->endInsertColumns();
        // Has to wait for endInsertColumns, since the header has no section for the new column
        // until then. A negative width means 100 pixels.
        setColumnWidth(column, width < 0 ? 100 : width);
        return column;
    });
}

BOOL CListCtrl::DeleteColumn(int column) {
    return RunOnObjectThread(this, [&] {
        if (column < 0 || column >= int(m_columns.size())) return FALSE;
        m_model->beginRemoveColumns(QModelIndex(), column, column);
        m_columns.erase(m_columns.begin() + column);
        // Mirrors InsertColumn: texts behind the removed column move one place left, and rows too
        // short to reach it need nothing.
        for (Row& row : m_rows)
            if (int(row.texts.size()) > column) row.texts.erase(row.texts.begin() + column);
        m_model->endRemoveColumns();
        return TRUE;
    });
}

int CListCtrl::GetColumnCount() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return int(m_columns.size()); });
}

int CListCtrl::GetColumnWidth(int column) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return columnWidth(column); });
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
    return RunOnObjectThread(this, [&] {
        if (column < 0 || column >= int(m_columns.size())) return FALSE;
        setColumnWidth(column, std::max(0, width));
        return TRUE;
    });
}

int CListCtrl::GetColumnFormat(int column) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (column < 0 || column >= int(m_columns.size())) return -1;
        return m_columns[size_t(column)].format;
    });
}

BOOL CListCtrl::GetHeaderItemRect(int column, LPRECT rect) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (!rect || column < 0 || column >= int(m_columns.size())) return FALSE;
        QHeaderView* header = horizontalHeader();
        // sectionPosition counts from the start of the first column and takes no account of
        // sideways scrolling. A hidden header gives a rectangle of height 0.
        int x = header->sectionPosition(column);
        *rect = CRect(x, 0, x + header->sectionSize(column), header->isVisible() ? header->height() : 0);
        return TRUE;
    });
}

int CListCtrl::GetHeaderHeight() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        return horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    });
}

BOOL CListCtrl::GetColumnOrderArray(int* order, int count) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (!order || count < int(m_columns.size())) return FALSE;
        // The result lists column numbers from left to right as shown: with columns 0, 1, 2 and
        // the last dragged to the front it is 2, 0, 1. Entries past the column count are left
        // untouched.
        for (int visual = 0; visual < int(m_columns.size()); ++visual) order[visual] = horizontalHeader()->logicalIndex(visual);
        return TRUE;
    });
}

// ---- Items --------------------------------------------------------------------------------------
bool CListCtrl::IsValidItem(int item) const { return item >= 0 && item < m_model->rowCount(); }

int CListCtrl::InsertItem(int item, const QString& text, int image) {
    return RunOnObjectThread(this, [&] {
        // Rows of an owner-data list exist only as a count, which SetItemCount sets.
        if (m_style & LVS_OWNERDATA) return -1;
        if (item < 0) return -1;
        item = std::min(item, int(m_rows.size()));
        m_model->beginInsertRows(QModelIndex(), item, item);
        Row row;
        row.texts.reserve(std::max<size_t>(1, m_columns.size()));
        // The text belongs to column 0 and is stored even when there are no columns yet.
        row.texts.push_back(text);
        row.image = image;
        m_rows.insert(m_rows.begin() + item, std::move(row));
        m_model->endInsertRows();
        // The mark follows its row: with the mark on 3, inserting at 1 moves it to 4. A mark of -1
        // never matches, as item is at least 0.
        if (m_selectionMark >= item) ++m_selectionMark;
        return item;
    });
}

BOOL CListCtrl::DeleteItem(int item) {
    return RunOnObjectThread(this, [&] {
        if (!IsValidItem(item)) return FALSE;
        if (m_style & LVS_OWNERDATA) {
            m_model->beginRemoveRows(QModelIndex(), item, item);
            // The count changes between the begin and end calls, because the table may ask for
            // rowCount as soon as endRemoveRows signals.
            --m_ownerCount;
            m_model->endRemoveRows();
            return TRUE;
        }
        m_model->beginRemoveRows(QModelIndex(), item, item);
        m_rows.erase(m_rows.begin() + item);
        m_model->endRemoveRows();
        // Deleting the marked row drops the mark; deleting one above it moves the mark up by one.
        if (m_selectionMark == item) m_selectionMark = -1;
        else if (m_selectionMark > item) --m_selectionMark;
        return TRUE;
    });
}

BOOL CListCtrl::DeleteAllItems() {
    return RunOnObjectThread(this, [&] {
        m_model->beginResetModel();
        m_rows.clear();
        m_ownerCount = 0;
        m_model->endResetModel();
        // Old row numbers mean nothing now, so both the mark and the hot item go back to none.
        m_selectionMark = -1;
        m_hotItem = -1;
        return TRUE;
    });
}

int CListCtrl::GetItemCount() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_model->rowCount(); });
}

BOOL CListCtrl::SetItemCount(int count) {
    return RunOnObjectThread(this, [&] {
        if (!(m_style & LVS_OWNERDATA)) {
            // For stored rows the count is only a hint for memory; no rows are added.
            m_rows.reserve(size_t(std::max(0, count)));
            return TRUE;
        }
        // The full reset makes the table forget its selection and current row.
        m_model->beginResetModel();
        m_ownerCount = std::max(0, count);
        m_model->endResetModel();
        return TRUE;
    });
}

BOOL CListCtrl::SetItemText(int item, int subItem, const QString& text) {
    return RunOnObjectThread(this, [&] {
        if ((m_style & LVS_OWNERDATA) || !IsValidItem(item) || subItem < 0 || subItem >= int(m_columns.size()))
            return FALSE;
        Row& row = m_rows[size_t(item)];
        // A row grows only as far as the column written to; the gap is filled with empty texts.
        if (int(row.texts.size()) <= subItem) row.texts.resize(size_t(subItem) + 1);
        row.texts[size_t(subItem)] = text;
        QModelIndex index = m_model->index(item, subItem);
        // Reporting one cell lets the table repaint that cell alone.
        emit m_model->dataChanged(index, index);
        return TRUE;
    });
}

QString CListCtrl::CellText(int item, int subItem) const {
    // The handler is asked before any range check. GetItemText checks the item first, while
    // painting and the model come with indices the table made.
    if (m_style & LVS_OWNERDATA) return GetDispInfoText(item, subItem);
    if (item < 0 || item >= int(m_rows.size()) || subItem < 0) return QString();
    const Row& row = m_rows[size_t(item)];
    return subItem < int(row.texts.size()) ? row.texts[size_t(subItem)] : QString();
}

QString CListCtrl::GetItemText(int item, int subItem) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        return IsValidItem(item) ? CellText(item, subItem) : QString();
    });
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
    return RunOnObjectThread(this, [&] {
        if ((m_style & LVS_OWNERDATA) || !IsValidItem(item)) return FALSE;
        m_rows[size_t(item)].data = data;
        return TRUE;
    });
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        // 0 stands for failure as well as for a row whose data is 0.
        if ((m_style & LVS_OWNERDATA) || !IsValidItem(item)) return DWORD_PTR(0);
        return m_rows[size_t(item)].data;
    });
}

BOOL CListCtrl::SetItemImage(int item, int image) {
    return RunOnObjectThread(this, [&] {
        if ((m_style & LVS_OWNERDATA) || !IsValidItem(item)) return FALSE;
        m_rows[size_t(item)].image = image;
        viewport()->update();
        return TRUE;
    });
}

int CListCtrl::GetItemImage(int item) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if ((m_style & LVS_OWNERDATA) || !IsValidItem(item)) return -1;
        return m_rows[size_t(item)].image;
    });
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    return RunOnObjectThread(this, [&] {
        // Item -1 applies the state to every item, as on Windows.
        int first = item, last = item;
        // On an empty list last is -1, so the loop does not run and the call still succeeds.
        if (item == -1) first = 0, last = m_model->rowCount() - 1;
        else if (!IsValidItem(item)) return FALSE;
        for (int i = first; i <= last; ++i) {
            QModelIndex index = m_model->index(i, 0);
            if (mask & LVIS_SELECTED) {
                auto command = ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                               QItemSelectionModel::Rows;
                // Clear drops the previous selection. With item -1 on a single-selection list each
                // row replaces the one before, leaving the last row selected.
                if ((state & LVIS_SELECTED) && (m_style & LVS_SINGLESEL)) command |= QItemSelectionModel::Clear;
                selectionModel()->select(index, command);
            }
            // NoUpdate moves the focus row without changing the selection, which the mask may not
            // have asked for.
            if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            // Only the state-image bits are stored per row; selection and focus live in the
            // table's selection model, where GetItemState reads them.
            if ((mask & LVIS_STATEIMAGEMASK) && !(m_style & LVS_OWNERDATA)) {
                Row& row = m_rows[size_t(i)];
                row.state = (row.state & ~LVIS_STATEIMAGEMASK) | (state & LVIS_STATEIMAGEMASK);
            }
        }
        viewport()->update();
        return TRUE;
    });
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (!IsValidItem(item)) return UINT(0);
        UINT state = 0;
        if (selectionModel()->isRowSelected(item, QModelIndex())) state |= LVIS_SELECTED;
        if (currentIndex().isValid() && currentIndex().row() == item) state |= LVIS_FOCUSED;
        if (!(m_style & LVS_OWNERDATA)) state |= m_rows[size_t(item)].state & LVIS_STATEIMAGEMASK;
        return state & mask;
    });
}

int CListCtrl::GetNextItem(int start, UINT flags) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        int count = m_model->rowCount();
        // start itself is left out, so -1 begins at row 0. When both flags are given a row must
        // satisfy both; with no flags the next row matches.
        for (int i = std::max(0, start + 1); i < count; ++i) {
            bool match = true;
            if ((flags & LVNI_SELECTED) && !selectionModel()->isRowSelected(i, QModelIndex())) match = false;
            if ((flags & LVNI_FOCUSED) && !(currentIndex().isValid() && currentIndex().row() == i)) match = false;
            if (match) return i;
        }
        return -1;
    });
}

UINT CListCtrl::GetSelectedCount() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return UINT(selectionModel()->selectedRows().size()); });
}

// A position is the row number plus one, which frees 0 to mean the end. With rows 2 and 5 selected
// it starts at 3; GetNextSelectedItem returns 2 and sets 6, then returns 5 and sets 0.
POSITION CListCtrl::GetFirstSelectedItemPosition() const { return POSITION(GetNextItem(-1, LVNI_SELECTED) + 1); }

int CListCtrl::GetNextSelectedItem(POSITION& position) const {
    // The caller must stop once position is 0: a further call would return -1 and start again at
    // the first selected row.
    int item = int(position) - 1;
    position = POSITION(GetNextItem(item, LVNI_SELECTED) + 1);
    return item;
}

int CListCtrl::GetSelectionMark() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_selectionMark; });
}

int CListCtrl::SetSelectionMark(int item) {
    return RunOnObjectThread(this, [&] {
        int old = m_selectionMark;
        m_selectionMark = item;
        return old;
    });
}

int CListCtrl::GetHotItem() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_hotItem; });
}

int CListCtrl::GetTopIndex() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        // rowAt gives -1 when no row lies at the top, as in an empty list; callers then get 0.
        int row = rowAt(0);
        return row < 0 ? 0 : row;
    });
}

int CListCtrl::GetCountPerPage() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        int height = verticalHeader()->defaultSectionSize();
        // Whole rows only: a viewport 200 high with rows of 17 gives 11.
        return height > 0 ? viewport()->height() / height : 0;
    });
}

BOOL CListCtrl::EnsureVisible(int item, BOOL) {
    return RunOnObjectThread(this, [&] {
        if (!IsValidItem(item)) return FALSE;
        scrollTo(m_model->index(item, 0));
        return TRUE;
    });
}

BOOL CListCtrl::Scroll(CSize size) {
    return RunOnObjectThread(this, [&] {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + size.cx);
        // size is in pixels, but the vertical bar's value is taken to count rows: with rows of 17,
        // cy = 34 moves it by two and cy = 10 not at all. The minimum of 1 keeps the division
        // valid.
        int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + size.cy / rowHeight);
        return TRUE;
    });
}

int CListCtrl::GetScrollPos(int bar) const {
    auto* self = const_cast<CListCtrl*>(this);
    return RunOnObjectThread(self, [&] { return (bar == SB_VERT ? verticalScrollBar() : horizontalScrollBar())->value(); });
}

int CListCtrl::GetScrollLimit(int bar) const {
    auto* self = const_cast<CListCtrl*>(this);
    return RunOnObjectThread(self, [&] { return (bar == SB_VERT ? verticalScrollBar() : horizontalScrollBar())->maximum(); });
}

void CListCtrl::SendScrollMessage(UINT message, UINT code) {
    // Ordered to match the codes 0 to 3 of SB_LINEUP, SB_LINEDOWN, SB_PAGEUP and SB_PAGEDOWN, so
    // code can be used as the index.
    static const QAbstractSlider::SliderAction actions[] = {
        QAbstractSlider::SliderSingleStepSub, QAbstractSlider::SliderSingleStepAdd,
        QAbstractSlider::SliderPageStepSub, QAbstractSlider::SliderPageStepAdd};
    // Larger codes would run past the table, so they are turned away together with other messages.
    if (code > SB_PAGEDOWN || (message != WM_VSCROLL && message != WM_HSCROLL)) return;
    RunOnObjectThread(this, [&] {
        (message == WM_VSCROLL ? verticalScrollBar() : horizontalScrollBar())->triggerAction(actions[code]);
    });
}

BOOL CListCtrl::GetHeaderItem(int column, HDITEM* item) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (!item || column < 0 || column >= int(m_columns.size())) return FALSE;
        if (item->mask & HDI_FORMAT) item->fmt = m_columns[size_t(column)].headerFormat;
        // Hands out the column's own pointer; the bitmap stays owned by the column, so the caller
        // must not delete it.
        if (item->mask & HDI_BITMAP) item->hbm = m_columns[size_t(column)].headerBitmap.get();
        return TRUE;
    });
}

BOOL CListCtrl::SetHeaderItem(int column, const HDITEM* item) {
    return RunOnObjectThread(this, [&] {
        if (!item || column < 0 || column >= int(m_columns.size())) return FALSE;
        Column& target = m_columns[size_t(column)];
        if (item->mask & HDI_FORMAT) target.headerFormat = item->fmt;
        // The column takes ownership of the bitmap. The comparison matters when a caller reads an
        // item, changes its format and writes it back: resetting to the pointer already held would
        // delete the bitmap still in use.
        if ((item->mask & HDI_BITMAP) && item->hbm != target.headerBitmap.get()) target.headerBitmap.reset(item->hbm);
        m_model->headerDataChanged(Qt::Horizontal, column, column);
        return TRUE;
    });
}

// Sorts row numbers first and moves the rows afterwards. compare gets row numbers from before the
// sort, not item data, and runs on the calling thread while no row has moved yet. Rows must not be
// added or removed until the call returns, because order holds indices into m_rows.
BOOL CListCtrl::SortItemsEx(PFNLVCOMPARE compare, LPARAM data) {
    if (!compare || (m_style & LVS_OWNERDATA)) return FALSE;
    std::vector<int> order(m_rows.size()), scratch(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // Bottom-up merge sort: the callback's answers only choose which side goes first, so an answer
    // that is never 0 or not consistent cannot lead outside the rows.
    for (size_t width = 1; width < order.size(); width *= 2) {
        for (size_t left = 0; left < order.size(); left += 2 * width) {
            // With 5 rows the runs are 1, 2 and then 4 long. Clipping to the size leaves the fifth
            // row without a partner in the first two passes, where it is only copied; the third
            // merges it in.
            size_t middle = std::min(left + width, order.size()), right = std::min(left + 2 * width, order.size());
            size_t a = left, b = middle, out = left;
            // The right side wins only when compare puts it strictly first, so rows that compare
            // equal keep their order.
            while (a < middle && b < right)
                scratch[out++] = compare(order[b], order[a], data) < 0 ? order[b++] : order[a++];
            while (a < middle) scratch[out++] = order[a++];
            while (b < right) scratch[out++] = order[b++];
        }
        // scratch holds the merged runs and becomes the source of the next pass.
        order.swap(scratch);
    }
    return RunOnObjectThread(this, [&] {
        std::vector<Row> sorted;
        sorted.reserve(m_rows.size());
        // Whole Row objects move, so texts, image, data and state stay together.
        for (int index : order) sorted.push_back(std::move(m_rows[size_t(index)]));
        m_rows.swap(sorted);
        m_model->Reset();
        return TRUE;
    });
}

BOOL CListCtrl::RedrawItems(int, int) {
    // The range is ignored and the whole viewport is repainted.
    RunOnObjectThread(this, [&] { viewport()->update(); });
    return TRUE;
}

// ---- Geometry -----------------------------------------------------------------------------------
QPoint CListCtrl::ViewportOffset() const { return viewport()->geometry().topLeft() - contentsRect().topLeft(); }

// With a visible header 20 high, viewport point (5, 0) is client point (5, 20).
CPoint CListCtrl::ToClient(const QPoint& viewportPoint) const { return CPoint(viewportPoint + ViewportOffset()); }

// Every row has the header's default height (no row is ever sized on its own), so a row's place
// follows from its index. The header would add up the heights of all rows before it, again after
// every insert: a list filled row by row, each row's rectangle asked for, took quadratic time.
int CListCtrl::RowHeight() const { return verticalHeader()->defaultSectionSize(); }
// The header's offset is the scrolled distance in pixels: with rows of 17 scrolled by 34, row 3
// has its top at 51 - 34 = 17. Rows scrolled out above get a negative top.
int CListCtrl::RowTop(int item) const { return item * RowHeight() - verticalHeader()->offset(); }

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        if (!rect || !IsValidItem(item)) return FALSE;
        QPoint offset = ViewportOffset();
        int top = RowTop(item) + offset.y();
        int height = RowHeight();
        // The full row starts at the left edge of the scrolled content and is as wide as all
        // columns together, whatever their order.
        int left = -horizontalOffset() + offset.x();
        int width = 0;
        for (int c = 0; c < int(m_columns.size()); ++c) width += columnWidth(c);
        CRect bounds(left, top, left + width, top + height);
        if (code == LVIR_BOUNDS || code == LVIR_SELECTBOUNDS) {
            *rect = bounds;
            return TRUE;
        }
        // Column 0 may have been dragged elsewhere, so its place is asked for instead of taken
        // from the row's left edge.
        int x0 = m_columns.empty() ? left : columnViewportPosition(0) + offset.x();
        int iconWidth = m_imageLists[LVSIL_SMALL] ? m_imageLists[LVSIL_SMALL]->GetIconSize().cx : 0;
        // The icon is given the width of the small image list, or none without one; any other code
        // gets the rest of column 0 as the label.
        if (code == LVIR_ICON) *rect = CRect(x0, top, x0 + iconWidth, top + height);
        else *rect = CRect(x0 + iconWidth, top, x0 + (m_columns.empty() ? 0 : columnWidth(0)), top + height);
        return TRUE;
    });
}

BOOL CListCtrl::GetSubItemRect(int item, int subItem, int code, CRect& rect) const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        // The max lets subItem 0 through on a list without columns.
        if (!IsValidItem(item) || subItem < 0 || subItem >= std::max(1, int(m_columns.size()))) return FALSE;
        // For column 0 LVIR_BOUNDS means the whole row, so a caller who wants the cell must narrow
        // it, as DrawDefaultCell does. The nested call is already on the owning thread and runs
        // directly.
        if (subItem == 0) return GetItemRect(item, &rect, UINT(code));
        QPoint offset = ViewportOffset();
        int top = RowTop(item) + offset.y();
        int left = columnViewportPosition(subItem) + offset.x();
        rect = CRect(left, top, left + columnWidth(subItem), top + RowHeight());
        return TRUE;
    });
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
    LVHITTESTINFO info{point, 0, -1, -1};
    // info is captured by reference, which works because the helper returns only after the call
    // has run.
    int item = RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        QPoint p = point.ToQPoint() - ViewportOffset();
        // Points above the viewport, such as those on the header, have a negative y; they skip
        // rowAt and end up as LVHT_ABOVE.
        int row = p.y() >= 0 ? rowAt(p.y()) : -1;
        int width = 0;
        for (int c = 0; c < int(m_columns.size()); ++c) width += columnWidth(c);
        // Space right of the last column belongs to no item, although rowAt names a row there.
        // Inside the columns the answer is LVHT_ONITEMLABEL, over the icon too.
        if (row < 0 || p.x() + horizontalOffset() >= width || p.x() + horizontalOffset() < 0) {
            info.flags = p.y() < 0 ? LVHT_ABOVE : LVHT_NOWHERE;
            return -1;
        }
        info.flags = LVHT_ONITEMLABEL;
        return row;
    });
    if (flags) *flags = info.flags;
    return item;
}

int CListCtrl::SubItemHitTest(LVHITTESTINFO* info) const {
    if (!info) return -1;
    UINT flags = 0;
    int item = HitTest(CPoint(info->pt), &flags);
    info->flags = flags;
    info->iItem = item;
    // Set before the early return, so a miss leaves -1 in both fields.
    info->iSubItem = -1;
    if (item < 0) return -1;
    info->iSubItem = RunOnObjectThread(const_cast<CListCtrl*>(this), [&] {
        // columnAt expects a viewport x, hence the shift back from client coordinates.
        return columnAt(info->pt.x - ViewportOffset().x());
    });
    return item;
}

void CListCtrl::GetClientRect(LPRECT rect) const {
    // The contents rectangle includes the header, so the client area does too.
    if (rect) *rect = CRect(0, 0, contentsRect().width(), contentsRect().height());
}

CPoint CListCtrl::ClientToScreen(CPoint point) const {
    // mapToGlobal starts from the widget's corner, so the frame's width has to be added first.
    return CPoint(mapToGlobal(point.ToQPoint() + contentsRect().topLeft()));
}

// ---- Look ---------------------------------------------------------------------------------------
CImageList* CListCtrl::SetImageList(CImageList* list, int kind) {
    if (kind < 0 || kind > 2) return nullptr;
    return RunOnObjectThread(this, [&] {
        CImageList* old = m_imageLists[kind];
        // Only the pointer is kept and nothing is deleted here: the caller must keep the new list
        // alive for as long as it is set.
        m_imageLists[kind] = list;
        viewport()->update();
        return old;
    });
}

CImageList* CListCtrl::GetImageList(int kind) const { return kind >= 0 && kind <= 2 ? m_imageLists[kind] : nullptr; }

BOOL CListCtrl::SetBkColor(COLORREF color) {
    RunOnObjectThread(this, [&] {
        m_bkColor = color;
        viewport()->update();
    });
    return TRUE;
}

COLORREF CListCtrl::GetBkColor() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_bkColor; });
}

BOOL CListCtrl::SetTextColor(COLORREF color) {
    RunOnObjectThread(this, [&] {
        m_textColor = color;
        viewport()->update();
    });
    return TRUE;
}

COLORREF CListCtrl::GetTextColor() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return m_textColor; });
}

BOOL CListCtrl::SetTextBkColor(COLORREF color) {
    RunOnObjectThread(this, [&] { m_textBkColor = color; });
    return TRUE;
}

void CListCtrl::SetFont(const CFont& font) {
    RunOnObjectThread(this, [&] { setFont(font.ToQFont()); });
}

void CListCtrl::Invalidate(BOOL) { InvalidateRect(nullptr); }

void CListCtrl::InvalidateRect(const RECT* rect, BOOL) {
    RunOnObjectThread(this, [&] {
        QRect area = viewport()->rect();
        // rect is in client coordinates: with a header 20 high, y from 20 to 37 becomes 0 to 17 in
        // the viewport. A rectangle wholly on the header comes out empty and is dropped.
        if (rect) area &= CRect(*rect).ToQRect().translated(-ViewportOffset());
        if (area.isEmpty()) return;
        // Remembered so that UpdateWindow can paint it at once instead of waiting for the event
        // loop; paintEvent takes it out again.
        m_invalid += area;
        viewport()->update(area);
    });
}

void CListCtrl::UpdateWindow() {
    RunOnObjectThread(this, [&] {
        if (m_invalid.isEmpty() || !viewport()->isVisible()) return;
        viewport()->repaint(m_invalid);
    });
}

bool CListCtrl::HasFocus() const {
    return RunOnObjectThread(const_cast<CListCtrl*>(this), [&] { return hasFocus(); });
}

void CListCtrl::SetFocus() {
    RunOnObjectThread(this, [&] { setFocus(Qt::OtherFocusReason); });
}

void CListCtrl::SetDispInfoHandler(std::function<QString(int, int)> handler) {
    RunOnObjectThread(this, [&] {
        m_dispInfoHandler = std::move(handler);
        viewport()->update();
    });
}

// ---- Drawing ------------------------------------------------------------------------------------
bool CListCtrl::SelectedRowColours(int, COLORREF*, COLORREF*) const { return false; }

void CListCtrl::PaintCell(QPainter* painter, const QModelIndex& index) {
    // The table reuses this painter for the next cells, so the font and the shift must be undone.
    painter->save();
    painter->setFont(font());
    // Lets handlers draw in client coordinates, the ones GetSubItemRect returns.
    painter->translate(-ViewportOffset());
    CDC dc(painter);
    if (!OnCustomDrawSubItem(&dc, index.row(), index.column())) DrawDefaultCell(&dc, index.row(), index.column());
    painter->restore();
}

void CListCtrl::DrawDefaultCell(CDC* dc, int item, int subItem) {
    CRect rect;
    if (!GetSubItemRect(item, subItem, LVIR_BOUNDS, rect)) return;
    // The bounds of column 0 span the whole row; filling them would paint over the other cells.
    if (subItem == 0 && m_columns.size() > 1) rect.right = rect.left + columnWidth(0);
    // True only if the cell is to look selected: it is in column 0 or the list has the full-row
    // style, and the list has the focus or LVS_SHOWSELALWAYS.
    bool selected = selectionModel()->isRowSelected(item, QModelIndex()) &&
                    (subItem == 0 || (m_exStyle & LVS_EX_FULLROWSELECT)) && (hasFocus() || (m_style & LVS_SHOWSELALWAYS));
    // Without the focus a shown selection gets the button-face colour and the normal text colour;
    // with it both highlight colours apply.
    COLORREF back = selected ? (hasFocus() ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNFACE)) : m_bkColor;
    COLORREF text = selected && hasFocus() ? GetSysColor(COLOR_HIGHLIGHTTEXT) : m_textColor;
    // Runs for cells of a selected row even when they are not drawn as selected, so an override
    // can change the colours through the pointers; the returned bool is not used.
    if (selectionModel()->isRowSelected(item, QModelIndex())) SelectedRowColours(item, &text, &back);
    dc->FillSolidRect(rect, back);
    CRect textRect = rect;
    CImageList* images = m_imageLists[LVSIL_SMALL] ? m_imageLists[LVSIL_SMALL] : m_imageLists[LVSIL_NORMAL];
    if (subItem == 0 && images && !(m_style & LVS_OWNERDATA)) {
        int image = m_rows[size_t(item)].image;
        CSize size = images->GetIconSize();
        // A negative image draws nothing, but the text is still indented, so labels line up. An
        // icon 16 high in a row of 21 starts 2 pixels down.
        if (image >= 0) images->Draw(dc, image, CPoint(rect.left + 2, rect.top + (rect.Height() - size.cy) / 2), ILD_NORMAL);
        textRect.left += size.cx + 2;
    }
    textRect.DeflateRect(2, 0);
    int format = m_columns.empty() ? LVCFMT_LEFT : m_columns[size_t(subItem)].format & LVCFMT_JUSTIFYMASK;
    UINT align = format == LVCFMT_CENTER ? DT_CENTER : format == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(text);
    // DT_NOPREFIX shows an ampersand as it is instead of underlining the letter after it.
    dc->DrawText(CellText(item, subItem), textRect, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void CListCtrl::paintEvent(QPaintEvent* event) {
    // Taken out before drawing starts, so an area a handler invalidates while painting stays
    // recorded.
    m_invalid -= event->region();
    QTableView::paintEvent(event);
    // Opened only after the table has finished, since a widget takes one painter at a time; the
    // overlay thus lands on top of the cells.
    QPainter painter(viewport());
    painter.setFont(font());
    painter.translate(-ViewportOffset());
    CDC dc(&painter);
    OnPaintOverlay(&dc);
}

// ---- Default handlers ---------------------------------------------------------------------------
QString CListCtrl::GetDispInfoText(int item, int subItem) const {
    return m_dispInfoHandler ? m_dispInfoHandler(item, subItem) : QString();
}

// false tells PaintCell to draw the cell with DrawDefaultCell.
bool CListCtrl::OnCustomDrawSubItem(CDC*, int, int) { return false; }
void CListCtrl::OnPaintOverlay(CDC*) {}
bool CListCtrl::OnClickReflect(int, int) { return false; }
bool CListCtrl::OnFindItem(int, const QString&, int*) { return false; }
void CListCtrl::OnHeaderRClick(CPoint) {}
void CListCtrl::OnHeaderItemChanging(int) {}
// An override that leaves out Default() keeps the event from the table: a press then selects
// nothing and no click is reported on release.
void CListCtrl::OnLButtonDown(UINT, CPoint) { Default(); }
void CListCtrl::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CListCtrl::OnRButtonDown(UINT, CPoint) { Default(); }
void CListCtrl::OnRButtonDblClk(UINT, CPoint) { Default(); }

void CListCtrl::OnMouseMove(UINT, CPoint point) {
    // Set before Default(), so that whatever the table does with the move finds the new hot item.
    m_hotItem = HitTest(point);
    Default();
}

void CListCtrl::OnKeyDown(UINT, UINT, UINT) { Default(); }

// Hands the event recorded by Dispatch to the table's own handler, at most once per event; outside
// a dispatched event it does nothing.
void CListCtrl::Default() {
    QEvent* event = m_currentEvent;
    if (!event || m_currentDefaulted) return;
    m_currentDefaulted = true;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QTableView::mousePressEvent(mouse);
        // Read after the table has handled the press, so the mark gets the row just clicked.
        if (mouse->button() == Qt::LeftButton) m_selectionMark = currentIndex().isValid() ? currentIndex().row() : -1;
        break;
    }
    case QEvent::MouseButtonDblClick: QTableView::mouseDoubleClickEvent(static_cast<QMouseEvent*>(event)); break;
    case QEvent::MouseMove: QTableView::mouseMoveEvent(static_cast<QMouseEvent*>(event)); break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        emit NotifyKeyDown(VirtualKeyFromQt(key->key()));
        // Taken after the signal, so that a row change made by a slot is not counted as the key's
        // doing.
        const QModelIndex before = currentIndex();
        QTableView::keyPressEvent(key);
        // A key that moves the selection (arrows, Home, End, paging, type-ahead) moves the mark as a
        // click does; Shift extends from the mark and Ctrl moves the focus alone, so both leave it,
        // except in a single-selection list, where every move selects the row it reaches.
        const QModelIndex now = currentIndex();
        const bool extends = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        if (now.isValid() && now.row() != before.row() && selectionModel()->isRowSelected(now.row(), QModelIndex()) &&
            (!extends || selectionMode() == QAbstractItemView::SingleSelection))
            m_selectionMark = now.row();
        break;
    }
    default: break;
    }
}

namespace {
// Runs a handler with the event recorded for Default(), restoring the outer one afterwards.
template <class Handler>
bool Dispatch(QEvent*& current, bool& defaulted, QEvent* event, Handler handler) {
    // A handler may run its own event loop, for instance for a menu, and another event can arrive
    // within it. Saving and restoring keeps Default() working for the outer event.
    QEvent* outer = current;
    bool outerDefaulted = defaulted;
    current = event;
    defaulted = false;
    handler();
    // Read before the outer value goes back, since defaulted refers to the caller's own variable.
    bool result = defaulted;
    current = outer;
    defaulted = outerDefaulted;
    return result;
}
}  // namespace

void CListCtrl::mousePressEvent(QMouseEvent* event) {
    CPoint point = ToClient(event->position().toPoint());
    UINT flags = MouseFlagsFromQt(event);
    // Kept until the release, which reports a click only if the press reached Default().
    m_pressDefaulted = Dispatch(m_currentEvent, m_currentDefaulted, event, [&] {
        if (event->button() == Qt::LeftButton) OnLButtonDown(flags, point);
        else if (event->button() == Qt::RightButton) OnRButtonDown(flags, point);
    });
    // A right click is reported on the press, a left one only on the release.
    if (m_pressDefaulted && event->button() == Qt::RightButton) {
        LVHITTESTINFO info{point, 0, -1, -1};
        SubItemHitTest(&info);
        emit NotifyRClick(info.iItem, info.iSubItem);
    }
}

void CListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    CPoint point = ToClient(event->position().toPoint());
    UINT flags = MouseFlagsFromQt(event);
    bool defaulted = Dispatch(m_currentEvent, m_currentDefaulted, event, [&] {
        if (event->button() == Qt::LeftButton) OnLButtonDblClk(flags, point);
        else if (event->button() == Qt::RightButton) OnRButtonDblClk(flags, point);
    });
    // The release that follows reports no second click, because the first release has cleared
    // m_pressDefaulted.
    if (defaulted && event->button() == Qt::LeftButton) {
        LVHITTESTINFO info{point, 0, -1, -1};
        SubItemHitTest(&info);
        emit NotifyDblClick(info.iItem, info.iSubItem);
    }
}

void CListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // Passed on without condition, so the table can end a drag or selection it had begun.
    QTableView::mouseReleaseEvent(event);
    if (!m_pressDefaulted || event->button() != Qt::LeftButton) return;
    m_pressDefaulted = false;
    LVHITTESTINFO info{ToClient(event->position().toPoint()), 0, -1, -1};
    SubItemHitTest(&info);
    // An item of -1 means a release on empty space, and both calls are still made; the answer of
    // OnClickReflect is not used.
    OnClickReflect(info.iItem, info.iSubItem);
    emit NotifyClick(info.iItem, info.iSubItem);
}

void CListCtrl::mouseMoveEvent(QMouseEvent* event) {
    CPoint point = ToClient(event->position().toPoint());
    UINT flags = MouseFlagsFromQt(event);
    Dispatch(m_currentEvent, m_currentDefaulted, event, [&] { OnMouseMove(flags, point); });
}

void CListCtrl::keyPressEvent(QKeyEvent* event) {
    UINT key = VirtualKeyFromQt(event->key());
    // The last two arguments are fixed at 1 and 0. A key without a code arrives as 0, but
    // Default() still gives the table the original event.
    Dispatch(m_currentEvent, m_currentDefaulted, event, [&] { OnKeyDown(key, 1, 0); });
}

void CListCtrl::leaveEvent(QEvent* event) {
    // With the pointer outside, no further move would clear it.
    m_hotItem = -1;
    QTableView::leaveEvent(event);
}

void CListCtrl::keyboardSearch(const QString& search) {
    QModelIndex current = currentIndex();
    int start = current.isValid() ? current.row() : 0;
    int found = -1;
    // true with found at -1 means the handler searched and found nothing, so the selection stays;
    // false leaves the search to the table, which reads texts through the model.
    if (!OnFindItem(start, search, &found)) {
        QTableView::keyboardSearch(search);
        return;
    }
    if (found >= 0) {
        QModelIndex index = m_model->index(found, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
    }
}

// Home and End go to the first and the last row, as in the platform's list, where the table
// only walked the cells of the row (the rows, not their cells, are the list's items).
QModelIndex CListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Only this call's copy of the modifiers changes: Default() tests the event's own, so a plain
    // Home or End still moves the selection mark.
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

bool CListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == horizontalHeader() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // The point is in screen coordinates, while the list's own mouse handlers get client
            // ones.
            OnHeaderRClick(CPoint(mouse->globalPosition().toPoint()));
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}
