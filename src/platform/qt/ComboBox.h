// The class library's combo box (CComboBox) over an editable QComboBox: a drop-down list with an
// edit field. Only what the disk-name fillers use: adding and reading items, the edit field's text,
// and Clear, which deletes the edit field's selected text as WM_CLEAR does and keeps the items.
#pragma once

#include <QComboBox>
#include <QString>

class CComboBox : public QComboBox {
public:
    explicit CComboBox(QWidget* parent = nullptr);

    // Appends an item; its index.
    int AddString(const QString& text);
    int GetCount() const { return count(); }
    // The item's text, empty for an index outside the list.
    QString GetLBText(int index) const;
    void SetWindowText(const QString& text) { setEditText(text); }
    QString GetWindowText() const { return currentText(); }
    void Clear();
};
