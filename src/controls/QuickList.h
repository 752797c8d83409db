// A report list whose owner supplies every cell's text and look on demand: the list sends
// WM_QUICKLIST_GETCELLINFO to its parent for each cell it draws and each text the control asks
// for, draws the cells itself, draws rows of the process-wide row tables bold and, under disk
// rows, a gradient separator line. Its owners use it as a virtual (owner-data) list.
#pragma once

#include <QString>

#include <memory>

#include "platform/qt/ListCtrl.h"
#include "platform/qt/Messages.h"

#define WM_QUICKLIST_GETCELLINFO (WM_USER + 1979)
#define WM_QUICKLIST_NAVIGATIONTEST (WM_USER + 1980)
#define WM_QUICKLIST_CLICKED (WM_USER + 1981)
#define WM_QUICKLIST_HEADERRCLICK (WM_USER + 1982)

// The one record of a list through which the owner answers every cell question.
struct CQuickListCellInfo {
    QString m_strText;
    BYTE m_bNoSelection = 0;  // draw as not selected, whatever the state
    BYTE m_bBold = 0;         // ignored: the list decides bold rows itself
    BYTE m_bItalic = 0;
    UINT m_uFormat = 0;       // DrawText flags
    int m_nItem = 0;
    int m_nSubItem = 0;
    BYTE m_bSelected = 0;
    BYTE m_bHot = 0;

    void Reset();
    int GetItem() const { return m_nItem; }
    int GetSubItem() const { return m_nSubItem; }
    bool IsSelected() const { return m_bSelected; }
    bool IsHot() const { return m_bHot; }
};

struct QuickListNavigateInfo {
    int current;
    int requested;
    BYTE allow;
};

struct QuickListHitInfo {
    int item;
    int subitem;
    BYTE flag1;
    BYTE flag2;
};

struct QuickListHeaderHitInfo {
    int column;  // -1 when the pointer is over no header item
    POINT point;  // screen coordinates
};

#define QUICKLIST_CELL_BOUNDS 0
#define QUICKLIST_CELL_CONTENTS 1

class CQuickList : public CListCtrl {
public:
    explicit CQuickList(QWidget* parent = nullptr);
    ~CQuickList() override;

    void EnableColumnNavigation(BOOL enable) { m_bColumnNavigation = enable ? 1 : 0; }
    BOOL IsColumnNavigationEnabled() const { return m_bColumnNavigation; }
    int GetNavigationColumn() const { return m_nNavigationColumn; }
    void SetEmptyText(const QString& text);
    // The text of a string resource; an id without a string empties the text.
    void SetEmptyText(UINT stringId);
    QString GetEmptyText() const { return m_strEmptyText; }
    void SetKeyFindColumn(int column) { m_nKeyFindColumn = column; }
    int GetKeyFindColumn() const { return m_nKeyFindColumn; }

    void MoveToColumn(int column);
    void SetNavigationColumn(int column);
    void EnsureColumnVisible(int column);

    virtual CQuickListCellInfo* GetCellInfo(int item, int subitem);
    bool IsItemSelected(int item, int subitem);
    UINT GetColumnDrawFormat(int column);
    BOOL GetCellBounds(int item, int column, UINT code, CRect* out);
    BOOL GetCellRect(const CQuickListCellInfo* info, CRect* out);
    BOOL GetCellRect(int item, int subitem, CRect* out);
    using CListCtrl::HitTest;
    BOOL HitTest(CPoint point, QuickListHitInfo* out);
    void RedrawCells(int first, int last, int column, int part, BOOL erase);
    bool ClampToVisibleRows(int& first, int& last);

    // The cell's colours as the list draws them (system colours).
    COLORREF GetCellTextColor(const CQuickListCellInfo& info, BOOL a, BOOL b);
    COLORREF GetCellBackColor(const CQuickListCellInfo& info, BOOL a);

protected:
    // The points in which the status-line list differs from the partition list.
    virtual bool IsBoldRow(int item);
    virtual bool DrawsSeparatorLines() const { return true; }
    virtual bool ClickSetsFocusAndRow() const { return true; }

    void DrawCell(int item, int subitem, CDC* dc);
    void PaintCell(const CQuickListCellInfo& info, CDC* dc);
    void FilterMouseButton(CPoint point);

    bool OnCustomDrawSubItem(CDC* dc, int item, int subItem) override;
    void OnPaintOverlay(CDC* dc) override;
    QString GetDispInfoText(int item, int subItem) const override;
    bool OnClickReflect(int item, int subItem) override;
    bool OnFindItem(int start, const QString& text, int* found) override;
    void OnHeaderRClick(CPoint screenPoint) override;
    void OnHeaderItemChanging(int column) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnRButtonDblClk(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags) override;

private:
    CDC m_memDC;
    CBitmap m_lineBitmap;
    int m_nKeyFindColumn = -1;
    BYTE m_bColumnNavigation = 1;
    int m_nNavigationColumn = 0;
    QString m_strEmptyText;
    std::unique_ptr<CQuickListCellInfo> m_pCellInfo;
};
