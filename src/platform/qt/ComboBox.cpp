#include "platform/qt/ComboBox.h"

#include <QLineEdit>

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Typing in the edit field changes only its text, as in the class library; items come from AddString.
    setInsertPolicy(QComboBox::NoInsert);
}

int CComboBox::AddString(const QString& text) {
    addItem(text);
    return count() - 1;
}

QString CComboBox::GetLBText(int index) const { return index >= 0 && index < count() ? itemText(index) : QString(); }

void CComboBox::Clear() {
    QLineEdit* edit = lineEdit();
    // QLineEdit::del() would take the character after the cursor when nothing is selected.
    if (edit && edit->hasSelectedText()) edit->del();
}
