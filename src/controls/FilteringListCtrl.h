// A report list whose columns can each carry a value filter: a range [from, to] and a mode that
// says whether values inside it are the valid ones or the invalid ones. Rows that fail stay in
// the list, drawn grey, but cannot be selected by click or arrow keys and explain themselves in a
// tooltip over the failing cell. Rows whose column 7 reads "YES" show a health-status cell graded
// from the attribute number (column 0), the value (column 5) and the limit (column 6).
#pragma once

#include <QString>

#include <vector>

#include "platform/qt/ListCtrl.h"

class CFilteringListCtrl : public CListCtrl {
public:
    explicit CFilteringListCtrl(QWidget* parent = nullptr);

    // Over the parent's whole client area, full-row selection, rows 20 pixels high.
    BOOL Create(QWidget* parent, UINT id);
    void SetBoldColumn(int column) { m_nBoldColumn = column; }
    // Column 0 inserts a row at `item`; another column sets the cell, inserting a row " " first
    // when there is none. The index of an inserted row, else -1.
    int SetCellText(int item, int column, const QString& text);

    BOOL SetFilter(int column, const QString& bound1, const QString& bound2, BYTE mode);
    BOOL GetFilter(int column, QString& from, QString& to, bool& valid) const;
    BOOL ClearFilter(int column);
    BOOL PassesFilters(int item) const;
    // The filter test: numbers by value, texts shortest first (MatchFilterText: texts as they are).
    BOOL MatchFilter(int column, const QString& value) const;
    BOOL MatchFilterText(int column, const QString& value) const;
    static BOOL IsNumber(const QString& text);
    static QString MakeShortString(CDC* dc, const QString& text, int width, int margin);
    // The tooltip over the point: the tool id (item x 1000 + column + 1) and its text, or -1.
    int OnToolHitTest(CPoint point, QString* text) const;

    // Status grades of an attribute: 0 good, 1 warning, 2 bad, -1 an attribute without grades.
    static int StatusGrade(int attribute, int value, int limit);

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    bool OnClickReflect(int item, int subItem) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags) override;
    bool OnCustomDrawSubItem(CDC* dc, int item, int subItem) override;
    bool viewportEvent(QEvent* event) override;

private:
    BOOL Match(int column, const QString& value, bool shortestFirst) const;
    bool HasFilter(int column) const;
    bool ShiftHeld() const;
    void Click(int item);
    void SelectRange();
    void DropFailingRows();
    void DrawStatusCell(CDC* dc, const CRect& cell, const CRect& row, int item, bool selected);

    CFont m_fontNormal;
    CFont m_fontBold;
    int m_nBoldColumn = 1;
    std::vector<QString> m_from;
    std::vector<QString> m_to;
    std::vector<BYTE> m_modes;
    int m_nCurrent = -1;
    int m_nAnchor = -1;
    int m_nPressFlags = -1;  // MK_ flags of the press whose click is pending
};
