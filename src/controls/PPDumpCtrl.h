// A dump of a caller's bytes: an optional info bar showing one element in every number base, a
// header of column titles, up to six columns (address, hexadecimal, decimal, binary, octal,
// characters) and a vertical scroll bar. Elements are bytes or 16-bit words. Elements that differ
// from an original copy are drawn in another colour; a selection, a hover frame, in-place editing
// through a CPPNumEdit, tooltips with a small format language and a context menu complete it.
//
// The control never writes into the data and never copies it: the caller keeps both buffers alive
// and unchanged in length while they are shown. Edits, scrolling, selections and the context menu
// are reported to the notification window as WM_NOTIFY records; the owner changes the data itself.
#pragma once

#include <QFont>
#include <QPointer>
#include <QScrollBar>
#include <QString>

#include <memory>

#include "controls/PPNumEdit.h"
#include "platform/qt/Menu.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Notify.h"
#include "platform/qt/SurfaceWnd.h"
#include "platform/qt/ToolTip.h"

// Style flags.
#define DUMP_COL_ADDRESS 0x0001u
#define DUMP_COL_HEX 0x0002u
#define DUMP_COL_DEC 0x0004u
#define DUMP_COL_BIN 0x0008u
#define DUMP_COL_OCT 0x0010u
#define DUMP_COL_ASCII 0x0020u
#define DUMP_BAR_ADDRESS 0x0100u
#define DUMP_BAR_HEX 0x0200u
#define DUMP_BAR_DEC 0x0400u
#define DUMP_BAR_BIN 0x0800u
#define DUMP_BAR_OCT 0x1000u
#define DUMP_BAR_ASCII 0x2000u
#define DUMP_SEPARATORS 0x00010000u
#define DUMP_WORD 0x00020000u
#define DUMP_READONLY 0x00080000u
#define DUMP_MULTISELECT 0x00100000u
#define DUMP_LITTLE_ENDIAN 0x00200000u
#define DUMP_HOVER_FRAME 0x00400000u
#define DUMP_DEFAULT_STYLES 0x00402F23u

// Colour indices.
#define DUMP_CLR_TEXT 0
#define DUMP_CLR_BACK 1
#define DUMP_CLR_CHANGED 2
#define DUMP_CLR_EDIT_TEXT 3
#define DUMP_CLR_EDIT_BACK 4
#define DUMP_CLR_EDIT_BADTEXT 5
#define DUMP_CLR_EDIT_BADBACK 6
#define DUMP_CLR_SELECTION 7
#define DUMP_CLR_ADDRESS 8
#define DUMP_CLR_LINES 9
#define DUMP_CLR_HEADER 10
#define DUMP_CLR_HOVER 11
#define DUMP_CLR_MAX 12

// Column kinds, in the order of every per-kind table.
enum DumpKind { DUMP_KIND_ADDRESS = 0, DUMP_KIND_HEX, DUMP_KIND_DEC, DUMP_KIND_BIN, DUMP_KIND_OCT, DUMP_KIND_ASCII };
// Areas: info-bar fields are kind + 1, columns kind + 17; -1 is nothing.
#define DUMP_AREA_NONE (-1)
#define DUMP_AREA_BAR(kind) ((kind) + 1)
#define DUMP_AREA_COLUMN(kind) ((kind) + 17)

// Notifications to the owner.
#define DUMPN_VALUE_EDITED 1124u
#define DUMPN_TOP_CHANGED 1125u
#define DUMPN_CONTEXT_MENU 1126u
#define DUMPN_SELECTION_CHANGED 1127u

struct DUMPNOTIFY {
    NMHDR hdr;
    int iFirst;   // the element index (DUMPN_VALUE_EDITED) or the new top element
    int iSecond;  // the new value, or 0
};

struct DUMPMENUNOTIFY {
    NMHDR hdr;
    HMENU hMenu;  // the popup about to open
    int iArea;    // the hovered area
    int iIndex;   // the hovered element
};

// Scroll codes of OnVScroll.
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_BOTTOM 7
#define SB_ENDSCROLL 8

// The six column titles: "Addr", "Hex", "Dec", "Bin", "Oct", "Ascii".
extern const QString g_strDumpColumnTitles[6];

class CPPDumpCtrl : public CSurfaceWnd, public CMessageTarget {
public:
    CPPDumpCtrl();
    ~CPPDumpCtrl() override;

    static constexpr const char* kClassName = "MFCDumpCtrl";
    static BOOL RegisterWindowClass();

    BOOL Create(const RECT& rect, QWidget* pParentWnd, UINT nID, DWORD dwStyle = WS_CHILD | WS_VISIBLE);

    // ---- Data and options ------------------------------------------------------------------
    void SetData(int nLength, const BYTE* pData, const BYTE* pOriginal = nullptr, BOOL bRedraw = TRUE);
    void SetAddressOffset(int nOffset, BOOL bRedraw = TRUE);
    int GetAddressOffset() const { return m_nOffset; }
    void ModifyStyles(DWORD dwAdd, DWORD dwRemove, BOOL bRedraw = TRUE);
    void SetStyles(DWORD dwStyles, BOOL bRedraw = TRUE) { ModifyStyles(dwStyles, 0xFFFFFFFFu, bRedraw); }
    DWORD GetStyles() const { return m_dwStyles; }
    void SetDefaultStyles(BOOL bRedraw = TRUE) { SetStyles(DUMP_DEFAULT_STYLES, bRedraw); }
    COLORREF SetColor(int nIndex, COLORREF clr, BOOL bRedraw = TRUE);
    COLORREF GetColor(int nIndex) const;
    void SetDefaultColors(BOOL bRedraw = TRUE);
    BOOL SetFont(const LOGFONT* pLogFont, BOOL bRedraw = TRUE);
    BOOL SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    BOOL SetFont(const char* lpszFaceName, int nPointSize, BOOL bUnderline = FALSE, BOOL bBold = FALSE,
                 BOOL bStrikeOut = FALSE, BOOL bItalic = FALSE, BOOL bRedraw = TRUE);
    void SetDefaultFont(BOOL bRedraw = TRUE);
    void SetUnprintableChar(char ch, BOOL bRedraw = TRUE);
    void SetTopIndex(int nIndex, BOOL bRedraw = TRUE);
    int GetTopIndex() const { return m_nTop; }

    // ---- Selection and behaviour -----------------------------------------------------------
    void SetSelection(int nStart, int nEnd = -1, BOOL bEnsureVisible = TRUE);
    void GetSelection(int* pStart, int* pEnd) const;
    BOOL IsInSelection(int nIndex) const { return m_nSelStart <= nIndex && nIndex <= m_nSelEnd; }
    BOOL EnsureVisible(int nIndex);
    void SetReadOnly(BOOL bReadOnly = TRUE);
    BOOL IsReadOnly() const { return (m_dwStyles & DUMP_READONLY) != 0; }
    void SetMultiSelect(BOOL bMulti = TRUE);
    BOOL IsMultiSelect() const { return (m_dwStyles & DUMP_MULTISELECT) != 0; }
    void SetHoverFrame(BOOL bOn = TRUE, BOOL bRedraw = TRUE);
    BOOL IsHoverFrame() const { return (m_dwStyles & DUMP_HOVER_FRAME) != 0; }
    BOOL SetContextMenu(UINT nMenuId, BOOL bRedraw = TRUE);
    void SetNotify(BOOL bNotify = TRUE);
    void SetNotify(QWidget* hWnd);
    BOOL IsNotify() const { return m_hNotify != nullptr; }
    void SetTooltipText(const QString& strFormat, BOOL bActivate = TRUE);
    void ActivateTooltip(BOOL bActivate = TRUE);
    CToolTipCtrl* GetTooltip();

    // ---- Values and texts --------------------------------------------------------------------
    // nOrder 0: the style's order, 1 first byte most significant, 2 last byte most significant;
    // nBytes 0: the element size. Bytes past the end of the data are not read.
    int GetDataValue(int nIndex, BOOL bCurrent = TRUE, int nOrder = 0, int nBytes = 0) const;
    QString FormatValue(int nKind, int nValue, int nBytes = 0) const;
    // The text of one element in a column or info-bar field of a kind.
    QString CellText(int nKind, int nIndex) const;
    QString FormatTooltip(int nIndex) const;

    // ---- Geometry (as of the last paint) -------------------------------------------------------
    CRect GetCellRect(int nIndex, int nArea) const;
    int HitTest(CPoint pt, int* pIndex) const;
    BOOL HitTestColumnCell(int nKind, CPoint pt);
    BOOL HitTestAsciiCell(CPoint pt) { return HitTestColumnCell(DUMP_KIND_ASCII, pt); }
    int CurrentIndex() const;
    int GetCount() const { return m_nCount; }
    int GetDigits(int nKind) const { return m_nDigits[nKind]; }
    int GetCharWidth() const { return m_nCharWidth; }
    int GetLineHeight() const { return m_nLineHeight; }
    int GetElementsPerLine() const { return m_nPerLine; }
    int GetElementsPerPage() const { return m_nPerPage; }
    CRect GetColumnRect(int nKind) const { return m_rcColumn[nKind]; }
    CRect GetDumpRect() const { return m_rcDump; }
    CRect GetInfoFieldRect(int nKind) const { return m_rcBarField[nKind]; }
    CRect GetInfoBarRect() const { return m_rcInfoBar; }
    CRect GetHoverRect() const { return m_rcHover; }
    int GetHoverArea() const { return m_nHoverArea; }
    int GetHoverIndex() const { return m_nHoverIndex; }
    QScrollBar* GetScrollBar() const { return m_pScroll; }
    CPPNumEdit* GetEditor() const { return m_pEdit; }
    int GetEditedIndex() const { return m_nEditedIndex; }
    int GetEditedArea() const { return m_nEditedArea; }
    QMenu* GetContextMenu() const { return m_pMenu.get(); }
    bool HasFocusFlag() const { return m_bFocus; }

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnPaint(CDC* pDC) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

    void OnVScroll(int nSBCode, int nPos);
    void OnMouseMove(CPoint pt);
    void OnLButtonDblClk(CPoint pt);

private:
    void InitControl();
    void RecalcDigits();
    void RecalcCount();
    // Characters a cell of the kind allots to its value (word-mode binary holds a "-").
    int CellDigits(int nKind) const;
    int ReadValue(int nIndex, BOOL bCurrent, int nOrder, int nBytes, int* pRead) const;
    bool HasInfoBar() const { return (m_dwStyles & 0x3F00u) != 0; }
    bool IsColumnShown(int nKind) const { return (m_dwStyles & (1u << nKind)) != 0; }
    bool IsBarShown(int nKind) const { return (m_dwStyles & (0x100u << nKind)) != 0; }
    void Redraw(BOOL bRedraw) {
        if (bRedraw) Invalidate(FALSE);
    }

    // Layout and painting.
    void CalcLayout(CDC* pDC, CRect rc);
    int LayoutInfoBar(CRect rc);
    int DrawInfoBar(CDC* pDC, CRect rc, BOOL bDisabled);
    int DrawHeader(CDC* pDC, CRect rc, BOOL bDisabled);
    void TextAt(CDC* pDC, int x, int y, const QString& text) const;
    int DrawTextCell(CDC* pDC, CRect rc, const QString& text, BOOL bBar, BOOL bSelected, BOOL bDisabled,
                     BOOL bChar) const;
    void DrawColumn(CDC* pDC, int nKind, BOOL bDisabled);
    void CalcPageSize();
    void UpdateScrollBar(CDC* pDC);
    void DrawHoverFrame(BOOL bShow, CDC* pDC);
    void RedrawInfoBar(CDC* pDC, BOOL bDisabled, int nIndex);
    int HitColumn(int nKind, CPoint pt) const;

    // Editing and navigation.
    BOOL IsAreaShown(int nArea) const;
    int NextArea(int nArea) const;
    int PrevArea(int nArea) const;
    void SetEditedValue(int nIndex, int nArea);
    BOOL CommitEdit(UINT nValue, BOOL bClose);
    BOOL EndEdit();
    void SetEditArea(int nAction, BOOL bFromEditor);
    void MoveSelection(int nAction, BOOL bCommit, UINT nValue);
    bool PreTranslateMessage(QEvent* event);
    void EnsureToolTip();
    LRESULT SendNotify(UINT nCode, int nFirst, int nSecond);

    COLORREF m_crColor[DUMP_CLR_MAX] = {};
    COLORREF m_crDisabledText = 0;
    COLORREF m_crDisabledBack = 0;
    DWORD m_dwStyles = DUMP_DEFAULT_STYLES;
    const BYTE* m_pData = nullptr;
    const BYTE* m_pOriginal = nullptr;
    int m_nLength = 0;
    int m_nCount = 0;
    int m_nOffset = 0;
    int m_nPerLine = 0;
    int m_nPerPage = 0;
    int m_nTop = 0;
    int m_nEditedIndex = -1;
    int m_nHoverIndex = -1;
    int m_nSelStart = 0;
    int m_nSelEnd = 0;
    int m_nSelAnchor = 0;
    int m_nTipIndex = -1;
    int m_nEditedArea = DUMP_AREA_NONE;
    int m_nHoverArea = DUMP_AREA_NONE;
    char m_chUnprintable = 0;
    BOOL m_bTracking = FALSE;
    QString m_strTipFormat;
    BOOL m_bFocus = FALSE;
    BOOL m_bDragging = FALSE;
    CFont m_font;
    // The font as drawn: whole-pixel advances, so that a text of n characters is n average
    // widths wide, as the cell geometry counts it.
    QFont m_qFont;
    int m_nCharWidth = 0;
    int m_nLineHeight = 0;
    BYTE m_nDigits[6] = {};
    CRect m_rcHover;
    CRect m_rcBarField[6];
    CRect m_rcInfoBar;
    CRect m_rcColumn[6];
    CRect m_rcDump;
    QScrollBar* m_pScroll = nullptr;
    QPointer<CPPNumEdit> m_pEdit;
    CToolTipCtrl m_tooltip;
    std::unique_ptr<QMenu> m_pMenu;
    QPointer<QWidget> m_hNotify;
    bool m_bWindow = false;
    CPoint m_ptLastMouse{-1, -1};
};
