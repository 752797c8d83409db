// The report list of the class library (CListCtrl) over a QTableView: items with sub-items,
// columns with formats, item data, state images, selection and focus, and the owner-data mode
// in which the list keeps no texts and asks for each cell it shows (GetDispInfoText).
//
// Coordinates are the list's client coordinates as on Windows: the header occupies the top of
// the client area and the rows follow below it. Every public operation may be called from any
// thread; it runs on the GUI thread while the caller waits.
//
// Message handlers (OnLButtonDown ...) are virtual, so a derived control filters them as an MFC
// control does; Default() hands the current event to the list's own processing. Notifications
// to the owner are Qt signals (NotifyClick ...), emitted after the reflected hooks.
#pragma once

#include <QAbstractTableModel>
#include <QRegion>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"

// Window styles of the list.
#define LVS_ICON 0x0000u
#define LVS_REPORT 0x0001u
#define LVS_SMALLICON 0x0002u
#define LVS_LIST 0x0003u
#define LVS_TYPEMASK 0x0003u
#define LVS_SINGLESEL 0x0004u
#define LVS_SHOWSELALWAYS 0x0008u
#define LVS_OWNERDRAWFIXED 0x0400u
#define LVS_ALIGNLEFT 0x0800u
#define LVS_OWNERDATA 0x1000u
#define LVS_NOCOLUMNHEADER 0x4000u
#define LVS_NOSORTHEADER 0x8000u
#define LVS_EX_GRIDLINES 0x00000001u
#define LVS_EX_CHECKBOXES 0x00000004u
#define LVS_EX_FULLROWSELECT 0x00000020u
// Item states.
#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVIS_STATEIMAGEMASK 0xF000u
#define INDEXTOSTATEIMAGEMASK(i) (UINT(i) << 12)
// GetNextItem.
#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u
// Rectangles.
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
// Column and header formats.
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003
#define HDF_LEFT 0x0000
#define HDF_RIGHT 0x0001
#define HDF_CENTER 0x0002
#define HDF_JUSTIFYMASK 0x0003
// Hit tests.
#define LVHT_NOWHERE 0x0001u
#define LVHT_ONITEMICON 0x0002u
#define LVHT_ONITEMLABEL 0x0004u
#define LVHT_ONITEMSTATEICON 0x0008u
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#define LVHT_ABOVE 0x0008u
#define LVHT_BELOW 0x0010u
// Scroll bars and their messages.
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define SB_HORZ 0
#define SB_VERT 1
#define SB_LINEUP 0u
#define SB_LINELEFT 0u
#define SB_LINEDOWN 1u
#define SB_LINERIGHT 1u
#define SB_PAGEUP 2u
#define SB_PAGELEFT 2u
#define SB_PAGEDOWN 3u
#define SB_PAGERIGHT 3u
// Image lists.
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2

// Header items: format and bitmap.
#define HDI_FORMAT 0x0004u
#define HDI_BITMAP 0x0010u
#define HDF_BITMAP_ON_RIGHT 0x1000
#define HDF_BITMAP 0x2000
struct HDITEM {
    UINT mask = 0;
    int fmt = 0;
    CBitmap* hbm = nullptr;  // handed to the header item, which owns it from then on
};
// Sort callback: the two items' indexes before the sort began, and the caller's value.
using PFNLVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM data);

struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};

using POSITION = intptr_t;  // 0 ends a walk; else index + 1

class CListCtrl;
class QHeaderView;

namespace listctrl_detail {
class ListModel : public QAbstractTableModel {
public:
    explicit ListModel(CListCtrl* list);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;

private:
    CListCtrl* m_list;
};
}  // namespace listctrl_detail

class CListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* parent = nullptr);
    ~CListCtrl() override;

    // Creation with the window style and the control id (the style's LVS_ bits are used).
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    UINT GetDlgCtrlID() const { return m_id; }
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);
    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD style);

    // ---- Columns -------------------------------------------------------------------------------
    int InsertColumn(int column, const QString& heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;  // the header's item count
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    int GetColumnFormat(int column) const;  // LVCFMT_ value, -1 for no such column
    BOOL GetHeaderItemRect(int column, LPRECT rect) const;  // header coordinates
    int GetHeaderHeight() const;  // 0 without a visible header
    BOOL GetColumnOrderArray(int* order, int count) const;
    // The header item's format and bitmap. Setting a bitmap deletes the one the item held; a format
    // with HDF_BITMAP shows the bitmap in the header.
    BOOL GetHeaderItem(int column, HDITEM* item) const;
    BOOL SetHeaderItem(int column, const HDITEM* item);

    // ---- Items ---------------------------------------------------------------------------------
    int InsertItem(int item, const QString& text, int image = -1);
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    // Owner-data mode: sets the number of rows; the texts come from GetDispInfoText.
    BOOL SetItemCount(int count);
    BOOL SetItemText(int item, int subItem, const QString& text);
    QString GetItemText(int item, int subItem) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemImage(int item, int image);
    int GetItemImage(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& position) const;
    int GetSelectionMark() const;
    int SetSelectionMark(int item);
    int GetHotItem() const;
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL EnsureVisible(int item, BOOL partialOk);
    BOOL Scroll(CSize size);
    // The list's own scroll bars (SB_VERT in rows, SB_HORZ in pixels): the position and the largest
    // position, 0 when the bar has nothing to scroll.
    int GetScrollPos(int bar) const;
    int GetScrollLimit(int bar) const;
    // WM_VSCROLL or WM_HSCROLL with an SB_ line or page code, as the list answers them.
    void SendScrollMessage(UINT message, UINT code);
    BOOL RedrawItems(int first, int last);
    // Orders the rows by the callback, which gets the rows' indexes as they were before the sort: a
    // stable merge sort that stays in bounds whatever the callback answers.
    BOOL SortItemsEx(PFNLVCOMPARE compare, LPARAM data);

    // ---- Geometry ------------------------------------------------------------------------------
    BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
    // For sub-item 0 and LVIR_BOUNDS this is the whole row, as the Windows control answers.
    BOOL GetSubItemRect(int item, int subItem, int code, CRect& rect) const;
    int HitTest(CPoint point, UINT* flags = nullptr) const;
    int SubItemHitTest(LVHITTESTINFO* info) const;
    void GetClientRect(LPRECT rect) const;
    CPoint ClientToScreen(CPoint point) const;

    // ---- Look ----------------------------------------------------------------------------------
    CImageList* SetImageList(CImageList* list, int kind);
    CImageList* GetImageList(int kind) const;
    BOOL SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    BOOL SetTextColor(COLORREF color);
    COLORREF GetTextColor() const;
    BOOL SetTextBkColor(COLORREF color);
    void SetFont(const CFont& font);
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
    // Paints at once what Invalidate and InvalidateRect asked for and was not painted yet, as the
    // platform's UpdateWindow paints the update region only: nothing when it is empty (a rectangle
    // off the screen, or one already painted).
    void UpdateWindow();
    bool HasFocus() const;
    void SetFocus();

    // Owner data without a derived class: the function answers every cell request.
    void SetDispInfoHandler(std::function<QString(int item, int subItem)> handler);

signals:
    void NotifyClick(int item, int subItem);
    void NotifyDblClick(int item, int subItem);
    void NotifyRClick(int item, int subItem);
    void NotifyKeyDown(UINT virtualKey);
    void NotifyColumnClick(int column);

protected:
    // ---- Message handlers a derived control may override ----------------------------------------
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonDblClk(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags);
    // Reflected notifications: true when the control handled them itself.
    virtual bool OnClickReflect(int item, int subItem);
    virtual bool OnFindItem(int start, const QString& text, int* found);
    virtual void OnHeaderRClick(CPoint screenPoint);
    virtual void OnHeaderItemChanging(int column);
    // The text of a cell in owner-data mode (LVN_GETDISPINFO).
    virtual QString GetDispInfoText(int item, int subItem) const;
    // Custom draw of one cell in client coordinates; false draws the default cell.
    virtual bool OnCustomDrawSubItem(CDC* dc, int item, int subItem);
    // The colours of a selected row's default cells in place of the system highlight; false keeps
    // the highlight.
    virtual bool SelectedRowColours(int item, COLORREF* text, COLORREF* back) const;
    // Drawing after the list has painted its rows, in client coordinates (WM_PAINT's own part).
    virtual void OnPaintOverlay(CDC* dc);
    // Hands the message being handled to the list's own processing.
    void Default();
    QEvent* CurrentEvent() const { return m_currentEvent; }
    // Called by Create once the style is set, as the class library calls it when it attaches.
    virtual void PreSubclassWindow();
    // Puts a header control of the derived list in place of the list's own; the list takes it
    // over (a Qt child) with the columns' widths and the header notifications.
    void SetHeaderCtrl(QHeaderView* header);

    // Qt events routed to the handlers above.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyboardSearch(const QString& search) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The offset of the viewport inside the client area (the header's height).
    QPoint ViewportOffset() const;
    CPoint ToClient(const QPoint& viewportPoint) const;

public:
    // Used by the model and the cell delegate.
    QString CellText(int item, int subItem) const;
    void PaintCell(QPainter* painter, const QModelIndex& index);
    void DrawDefaultCell(CDC* dc, int item, int subItem);

private:
    struct Row {
        std::vector<QString> texts;
        int image = -1;
        UINT state = 0;  // state-image bits
        DWORD_PTR data = 0;
    };
    struct Column {
        QString heading;
        int format = LVCFMT_LEFT;
        int headerFormat = 0;
        std::shared_ptr<CBitmap> headerBitmap;
    };
    friend class listctrl_detail::ListModel;

    void ApplyStyle();
    void SetUpHeader();
    bool IsValidItem(int item) const;
    int RowHeight() const;
    int RowTop(int item) const;  // viewport coordinates

    listctrl_detail::ListModel* m_model;
    UINT m_id = 0;
    DWORD m_style = LVS_REPORT;
    DWORD m_exStyle = 0;
    std::vector<Row> m_rows;
    std::vector<Column> m_columns;
    int m_ownerCount = 0;
    int m_selectionMark = -1;
    int m_hotItem = -1;
    CImageList* m_imageLists[3] = {nullptr, nullptr, nullptr};
    COLORREF m_bkColor = RGB(255, 255, 255);
    COLORREF m_textColor = RGB(0, 0, 0);
    COLORREF m_textBkColor = RGB(255, 255, 255);
    std::function<QString(int, int)> m_dispInfoHandler;
    // The event whose handler is running, for Default().
    QEvent* m_currentEvent = nullptr;
    bool m_currentDefaulted = false;
    bool m_pressDefaulted = false;
    // What Invalidate and InvalidateRect asked to paint and no paint has covered yet (viewport).
    QRegion m_invalid;
};
