// A report list with a state for every cell (enabled, ticked, image) and a kind for every column
// (0 text, 1 check box). It draws every cell itself, toggles a check box that is clicked, and
// tells its parent about clicks and state changes with private messages.
#pragma once

#include <map>
#include <utility>

#include "platform/qt/ListCtrl.h"

// Messages to the parent: wParam is the control, lParam a ListCellHit or ListCellChange record.
constexpr UINT WM_LISTCTRLEX_CELLCLICK = WM_USER + 8001;
constexpr UINT WM_LISTCTRLEX_CELLDBLCLK = WM_USER + 8002;
constexpr UINT WM_LISTCTRLEX_CELLRCLICK = WM_USER + 8003;
constexpr UINT WM_LISTCTRLEX_CHECKSET = WM_USER + 8004;
constexpr UINT WM_LISTCTRLEX_CHECKCLICK = WM_USER + 8006;
constexpr UINT WM_LISTCTRLEX_ENABLESET = WM_USER + 8007;

struct ListCellChange {
    int32_t row;
    int32_t column;
    int32_t value;
};
struct ListCellHit {
    int32_t row;
    int32_t column;
};

enum ColumnKind : int32_t { kColumnText = 0, kColumnCheckBox = 1 };

class CListCtrlEx : public CListCtrl {
public:
    struct CellState {
        uint32_t flags = 1;  // bit 0 enabled, bit 1 ticked
        int32_t image = -1;
        void SetEnabled(bool on) { flags = on ? (flags | 1u) : (flags & ~1u); }
        bool IsEnabled() const { return flags & 1u; }
        void SetChecked(bool on) { flags = on ? (flags | 2u) : (flags & ~2u); }
        bool IsChecked() const { return flags & 2u; }
    };

    explicit CListCtrlEx(QWidget* parent = nullptr);
    // Closes and frees the shared in-place cell editors, which may be open over this list.
    ~CListCtrlEx() override;

    CImageList* SetImageList(CImageList* list, int kind);
    // The kind is entered before the column is inserted, whatever the insert's result.
    int InsertColumn(int column, const QString& heading, int width, int kind, int format, int subItem);
    // Empties the cell states too; the column kinds stay.
    BOOL DeleteAllItems();
    void SetItemEnabled(int row, int column, BOOL enable);
    BOOL IsItemEnabled(int row, int column);
    using CListCtrl::SetItemImage;
    void SetItemImage(int row, int column, int image);
    // Only in a check-box column; any other column is left alone and nothing is sent.
    void SetCheck(int row, int column, BOOL check);
    // 2 when ticked, 0 when not.
    int GetCheck(int row, int column);
    // The cell's bounds from 7 pixels right of its left edge, as wide as it is high.
    BOOL GetCheckBoxRect(int row, int column, CRect* rect);
    // Whether a click at the point (client coordinates) lands in the cell's check-box square: the
    // square's own pixels, edges included. The control toggles by this rule, and whoever carries a
    // toggle on must ask the same question, or a drawn tick and the ticked data part.
    BOOL PointInCheckBox(int row, int column, CPoint point);
    // Where the left button last went down, in client coordinates (the click's message position).
    CPoint LastLButtonDownPoint() const { return m_ptLastLButtonDown; }
    // Where the right button last went down, and the row selected just before (-1 for none).
    CPoint LastRButtonDownPoint() const { return m_ptLastRButtonDown; }
    int SelectedBeforeRButtonDown() const { return m_nSelectedBeforeRButtonDown; }
    int GetColumnKind(int column);

protected:
    void PreSubclassWindow() override;
    bool OnCustomDrawSubItem(CDC* dc, int item, int subItem) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;

private:
    CPoint m_ptLastLButtonDown{-1, -1};
    CPoint m_ptLastRButtonDown{-1, -1};
    int m_nSelectedBeforeRButtonDown = -1;
    bool InGrid(int row, int column) const;
    CellState& GetCell(int row, int column);
    BOOL GetCellRect(int row, int column, CRect* rect) const;
    ListCellHit HitTestCell(CPoint point) const;
    void DrawCell(CDC* dc, int row, int column, const CRect& rect, bool selected);
    void DrawTextCell(CDC* dc, int row, int column, const CRect& rect, COLORREF text, COLORREF back);
    void DrawCheckCell(CDC* dc, int row, int column, const CRect& rect, COLORREF text, COLORREF back);
    void RepaintCheckBox(int row, int shrink);
    void ShowCellChange(int row, int column, UINT message, int value);
    LRESULT Send(UINT message, void* record);
    void Post(UINT message, ListCellHit hit);

    std::map<std::pair<int, int>, CellState> m_mapCells;
    std::map<int, int32_t> m_mapColumnKinds;
    int m_nImageListKind = LVSIL_NORMAL;
};
