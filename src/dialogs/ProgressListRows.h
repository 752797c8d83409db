// The status rows shared by the two progress dialogs: a table of label | value rows that their
// report list asks for cell by cell, the answers to the list's requests, and the dialogs' common
// background (light body, a dark line 50 pixels above the bottom, the middle band below).
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "platform/qt/Messages.h"

class CListMakeSure;
class QWidget;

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

    static void PaintBackground(QWidget* dialog);

private:
    struct Row {
        std::string column0;
        std::string column1;
    };
    std::vector<Row> m_rows;
    int m_nCellRequests = -1;
};
