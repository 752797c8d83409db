/*
 * Shows a run of blocks as a grid of small coloured squares, with one state byte per block.
 * SetTotalBlocks must come first, with the window at its final size, as it allocates the states
 * and measures the grid that painting uses. Block numbers are turned into indexes relative to the
 * first block. SetBlock only stores a state; RefreshBlock or a full repaint brings it to the
 * screen.
 */
#include "controls/CheckerCtrl.h"

#include <QMouseEvent>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/BitMath.h"
#include "platform/qt/WindowClass.h"

namespace {
constexpr int kPitch = 8;
constexpr const char* kClassName = "CheckerCtrl";
}  // namespace

CCheckerCtrl::CCheckerCtrl() : CSurfaceWnd(nullptr) { m_brBack.CreateSolidBrush(RGB(250, 250, 250)); }

CCheckerCtrl::~CCheckerCtrl() { m_font.DeleteObject(); }

BOOL CCheckerCtrl::Create(DWORD dwStyle, const RECT& rect, QWidget* pParentWnd, UINT nID) {
    static const bool registered = RegisterWindowClass(kClassName);
    (void)registered;
    CreateChild(this, pParentWnd, rect, nID, dwStyle, [this] { SetWindowClass(this, kClassName); });
    setFocusPolicy(Qt::ClickFocus);
    for (int i = 0; i < 3; ++i) m_bmpStates[i].LoadBitmap(182 + i);
    m_pParent = pParentWnd;
    m_nID = nID;
    m_font.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    return TRUE;
}

// A COLORREF holds blue, green, red from the high byte down: 0x5BBA54 is red 84, green 186, blue
// 91, and 0x2626E8 is a strong red.
COLORREF CCheckerCtrl::StateColor(BYTE nState) {
    switch (nState) {
    case 1: return 0x5BBA54;
    case 2: return 0x2626E8;
    default: return 0xDCDCDC;
    }
}

void CCheckerCtrl::SetTotalBlocks(UINT nTotal, UINT nFirstBlock) {
    m_nTotal = nTotal;
    m_states.assign(nTotal, 0);
    m_rcClient = GetClientRect();
    m_nColumns = UINT(m_rcClient.Width()) / kPitch;
    m_nRows = UINT(m_rcClient.Height()) / kPitch;
    m_nVisible = m_nColumns * m_nRows;
    // Without a column no block fits: every one of them lies outside the view.
    const int64_t needed = m_nColumns ? int64_t(DivRoundUp(nTotal, m_nColumns)) : int64_t(nTotal);
    // A client area of 100 by 50 has 12 columns and 6 rows; 100 blocks need 9 rows, so 3 overflow.
    // A negative result means spare rows.
    int64_t overflow = needed - int64_t(m_nRows);
    m_nOverflowRows = int(std::clamp<int64_t>(overflow, INT32_MIN, INT32_MAX));
    if (m_nOverflowRows > 0) m_nFirstBlock = nFirstBlock;
}

bool CCheckerCtrl::IndexOf(UINT nBlock, UINT* pIndex) const {
    UINT index = nBlock - m_nFirstBlock;
    // The subtraction wraps for a block below the first, so that case is tested by itself.
    if (nBlock < m_nFirstBlock || index >= m_nTotal) return false;
    *pIndex = index;
    return true;
}

void CCheckerCtrl::SetBlock(UINT nBlock, BYTE nState) {
    UINT index;
    // State 2 sticks: no later state replaces it until Reset or SetTotalBlocks clears it.
    if (!IndexOf(nBlock, &index) || m_states[index] == 2) return;
    m_states[index] = nState;
}

BYTE CCheckerCtrl::GetBlock(UINT nBlock) const {
    UINT index;
    return IndexOf(nBlock, &index) ? m_states[index] : 0;
}

BOOL CCheckerCtrl::IsBlockVisible(UINT nIndex) const {
    uint64_t last = std::min<uint64_t>(uint64_t(m_nFirstVisible) + m_nVisible + m_nColumns, m_nTotal);
    return m_nFirstVisible <= nIndex && nIndex <= last;
}

CRect CCheckerCtrl::GetCellRect(int nRow, int nColumn) const {
    // Cells are 7 by 7 pixels, 1 pixel of background apart: row 2, column 3 gives 25, 17, 32, 24.
    return CRect(kPitch * nColumn + 1, kPitch * nRow + 1, kPitch * nColumn + kPitch, kPitch * nRow + kPitch);
}

void CCheckerCtrl::FillCell(int nRow, int nColumn, CBrush* pBrush, CDC* pDC) const {
    CRect cell = GetCellRect(nRow, nColumn);
    cell.DeflateRect(1, 1);
    pDC->FillRect(cell, pBrush);
}

void CCheckerCtrl::PaintCell(CDC* dc, UINT nIndex, int nRow, int nColumn) const {
    dc->FillSolidRect(GetCellRect(nRow, nColumn), StateColor(m_states[nIndex]));
}

void CCheckerCtrl::RefreshBlock(UINT nBlock) {
    UINT index;
    if (IndexOf(nBlock, &index)) RefreshIndex(index);
}

void CCheckerCtrl::RefreshIndex(UINT nIndex) {
    if (m_nColumns == 0 || !IsBlockVisible(nIndex)) return;
    int row = int(nIndex / m_nColumns) - int(m_nFirstVisibleRow);
    int column = int(nIndex % m_nColumns);
    CClientDC dc(this);
    PaintCell(&dc, nIndex, row, column);
}

void CCheckerCtrl::Refresh() { Invalidate(TRUE); }

void CCheckerCtrl::Reset() {
    for (UINT i = 0; i < m_nTotal; ++i) {
        if (m_states[i] == 0) continue;
        // Written directly, because SetBlock would refuse to change a 2, and before the repaint,
        // which reads it.
        m_states[i] = 0;
        RefreshIndex(i);
    }
}

void CCheckerCtrl::SetTipRect(int x, int y, const char* text) {
    int n = std::max(5, text ? int(std::strlen(text)) : 0);
    int w = 12 * n;
    CRect client = GetClientRect();
    CRect tip;
    tip.left = x;
    tip.top = y;
    // Flips to the left of x when the tip would not fit: 8 characters at x 180 in a client 200
    // wide need 96 pixels, so right becomes 84 and NormalizeRect swaps the sides.
    tip.right = x + w > client.right ? x - w : x + w;
    tip.bottom = y + 25 > client.bottom ? y - 25 : y + 25;
    tip.NormalizeRect();
    m_rcTip = tip;
}

void CCheckerCtrl::OnPaint(CDC* dc) {
    dc->FillRect(m_rcClient, &m_brBack);
    if (m_nColumns == 0) return;
    // One row beyond the full ones is included for the strip left at the bottom; the 64-bit sum
    // cannot wrap.
    UINT end = UINT(std::min<uint64_t>(uint64_t(m_nFirstVisible) + m_nVisible + m_nColumns, m_nTotal));
    int row = 0, column = 0;
    for (UINT i = m_nFirstVisible; i < end; ++i) {
        PaintCell(dc, i, row, column);
        if ((i + 1 - m_nFirstVisible) % m_nColumns == 0) ++row, column = 0;
        else ++column;
    }
}

void CCheckerCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}
