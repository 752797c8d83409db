// What the two progress dialogs share: a table of label | value rows that their report list asks
// for cell by cell with the answers to the list's requests, and the frame around them (a 578 x 418
// window centred on the work area, light body, a dark line 50 pixels above the bottom and the
// middle band below, no way out by Esc or Enter, the close request taken as Cancel).
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "platform/qt/Messages.h"

class CListMakeSure;

class CProgressListRows {
public:
    // A cell keeps at most this many characters (the rows were 512-byte, zero-terminated fields).
    static constexpr size_t kCellChars = 511;

    explicit CProgressListRows(int rows) : m_rows(size_t(rows)) {}

    int Count() const { return int(m_rows.size()); }
    void Clear();
    // Rows outside the table are ignored; longer texts are cut to kCellChars.
    void Set(int row, const std::string& column0, const std::string& column1);
    // Column 0 or 1 of a row; empty outside the table.
    QString Cell(int row, int column) const;

    // The first cell request after Reset gives the list the focus and repaints it.
    void Reset() { m_nCellRequests = -1; }
    // Answers the list's cell request (3003) from the table and refuses a move to column 2 (3004);
    // a cell click (3005) changes nothing.
    void Answer(CListMakeSure* list, UINT message, LPARAM lParam);
    // The labels' column as wide as its widest text (at most three quarters of the list), the
    // values' column the rest of the list: the halves of the dialog's width the columns start with
    // are wider than the list itself, which cut the values and showed a scroll bar.
    void FitColumns(CListMakeSure* list) const;

private:
    struct Row {
        std::string column0;
        std::string column1;
    };
    std::vector<Row> m_rows;
    int m_nCellRequests = -1;
};

class CProgressDialogFrame : public QDialog, public CMessageTarget {
public:
    // Cancel, the close request and the dialog manager's reject all end here.
    virtual void OnCancel() = 0;

protected:
    explicit CProgressDialogFrame(QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { OnCancel(); }
};
