// A block map: a long run of blocks (clusters, sectors) shown as a grid of 7 x 7 squares on an
// 8-pixel pitch, one per block, coloured by the block's state byte: 1 green, 2 red, anything else
// light grey. The owner sets the number of blocks, then the state of single blocks as its work
// goes on, redrawing each changed square at once. State 2 is sticky until Reset or a new total.
// The view always starts at the first block; rows past the client area are not shown.
#pragma once

#include <QWidget>

#include <vector>

#include "platform/qt/SurfaceWnd.h"

class CCheckerCtrl : public CSurfaceWnd {
public:
    CCheckerCtrl();
    ~CCheckerCtrl() override;

    BOOL Create(DWORD dwStyle, const RECT& rect, QWidget* pParentWnd, UINT nID);

    // Clears every state; keeps the first block number unless the blocks need more rows than fit.
    // Does not repaint.
    void SetTotalBlocks(UINT nTotal, UINT nFirstBlock);
    // Block numbers outside the map are ignored (GetBlock answers 0).
    void SetBlock(UINT nBlock, BYTE nState);
    BYTE GetBlock(UINT nBlock) const;
    // Draws one square now.
    void RefreshBlock(UINT nBlock);
    void Refresh();
    // Every block back to 0; only the squares that change are drawn again.
    void Reset();
    void SetTipRect(int x, int y, const char* text);
    void SetFlag(BYTE value) { m_byFlagA = value; }
    BOOL IsBlockVisible(UINT nIndex) const;
    CRect GetCellRect(int nRow, int nColumn) const;
    void FillCell(int nRow, int nColumn, CBrush* pBrush, CDC* pDC) const;

    CRect GetTipRect() const { return m_rcTip; }
    UINT GetFirstBlock() const { return m_nFirstBlock; }
    UINT GetVisibleCount() const { return m_nVisible; }
    int GetOverflowRows() const { return m_nOverflowRows; }
    UINT GetColumns() const { return m_nColumns; }
    UINT GetRows() const { return m_nRows; }
    UINT GetTotalBlocks() const { return m_nTotal; }
    const CBitmap& GetStateBitmap(int i) const { return m_bmpStates[i]; }
    static COLORREF StateColor(BYTE nState);

protected:
    void OnPaint(CDC* dc) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void PaintCell(CDC* dc, UINT nIndex, int nRow, int nColumn) const;
    void RefreshIndex(UINT nIndex);
    bool IndexOf(UINT nBlock, UINT* pIndex) const;

    BYTE m_byFlagA = 0;
    BYTE m_byFlagB = 1;
    CFont m_font;
    QWidget* m_pParent = nullptr;
    UINT m_nID = 0;
    UINT m_nFirstBlock = 0;
    CRect m_rcTip;
    UINT m_nVisible = 0;
    UINT m_nFirstVisible = 0;
    UINT m_nFirstVisibleRow = 0;
    int m_nOverflowRows = 0;
    CRect m_rcClient;
    UINT m_nColumns = 0;
    UINT m_nRows = 0;
    UINT m_nTotal = 0;
    CBrush m_brBack;
    std::vector<BYTE> m_states;
    CBitmap m_bmpStates[3];
};
