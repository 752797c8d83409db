// The in-place cell editors of the check-box list (a drop-down combo and a text edit, each a
// process-wide singleton shown over one cell) and a header that draws a sort arrow beside one
// column's title. An editor reports its end as LVN_ENDLABELEDIT sent to its parent, the list:
// the start text when Escape cancelled it, else the text it holds when it loses the focus.
#pragma once

#include <QHeaderView>
#include <QString>

#include <vector>

#include "platform/qt/Button.h"
#include "platform/qt/ComboBox.h"
#include "platform/qt/Edit.h"
#include "platform/qt/Notify.h"

#define LVN_ENDLABELEDIT (-106)
#define LVIF_TEXT 0x0001u
#define HDF_OWNERDRAW 0x8000

struct LV_ITEM {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    const char* pszText;
    int cchTextMax;
};

struct LV_DISPINFO {
    NMHDR hdr;
    LV_ITEM item;
};

class CListCtrlExInPlaceCombo : public CComboBox, public CMessageTarget {
public:
    static CListCtrlExInPlaceCombo* GetInstance();
    static void DeleteInstance();
    ~CListCtrlExInPlaceCombo() override;

    BOOL ShowComboCtrl(DWORD style, const RECT& rect, QWidget* parent, UINT id, int row, int column,
                       const std::vector<QString>* entries, QString currentText, int currentIndex);
    bool HasWindow() const { return m_bWindow; }
    // WM_CLOSE closes the window; the object stays for the next show.
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void CloseWindowNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hidePopup() override;

private:
    CListCtrlExInPlaceCombo();
    bool EndsWithKey(QKeyEvent* event);
    void EndEdit();

    int m_nRow = -1;
    int m_nColumn = -1;
    QString m_strStartText;
    std::vector<QString> m_entries;
    BOOL m_bCancelled = FALSE;
    bool m_bWindow = false;
    bool m_bEnding = false;
    UINT m_nId = 0;
};

class CListCtrlExInPlaceEdit : public CEdit, public CMessageTarget {
public:
    static CListCtrlExInPlaceEdit* GetInstance();
    static void DeleteInstance();
    ~CListCtrlExInPlaceEdit() override;

    BOOL ShowEditCtrl(DWORD style, const RECT& rect, QWidget* parent, UINT id, int row, int column,
                      const QString& validChars, const QString& text);
    bool HasWindow() const { return m_bWindow; }
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void CloseWindowNow();

protected:
    bool OnKeyDown(UINT virtualKey) override;
    void OnKillFocus() override;
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    CListCtrlExInPlaceEdit();
    bool IsValid(const QString& text) const;

    int m_nRow = -1;
    int m_nColumn = -1;
    QString m_strValidChars;
    QString m_strStartText;
    BOOL m_bCancelled = FALSE;
    bool m_bWindow = false;
    bool m_bEnding = false;
    UINT m_nId = 0;
};

class CListCtrlExSortHead : public QHeaderView {
public:
    explicit CListCtrlExSortHead(QWidget* parent = nullptr);
    // Marks the column as the sort column (direction 0: arrow up) and redraws the header.
    void SetSortImage(int column, BOOL direction);
    int GetSortColumn() const { return m_nSortColumn; }
    virtual void DrawItem(LPDRAWITEMSTRUCT drawItem);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_nSortColumn = -1;
    BOOL m_bSortAscending = FALSE;
    std::vector<int> m_ownerDrawn;
};
