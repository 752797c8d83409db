// The class library's dialog data exchange over Qt widgets: one call per kind of value moves it into
// the control (loading) or out of it (saving), as UpdateData does in either direction. A control of
// another kind than the call expects is left alone and the value kept.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <vector>

#include "platform/win32/win32.h"

class QAbstractButton;

struct CDataExchange {
    BOOL m_bSaveAndValidate = FALSE;  // TRUE: controls to variables
    QWidget* m_pDlgWnd = nullptr;
};

// The window style a control was created with, kept on the widget (0 when none was given).
void SetWindowStyleOf(QWidget* control, DWORD style);
DWORD WindowStyleOf(const QWidget* control);

// The radio buttons of `first`'s group: `first` and the radio buttons that follow it among its
// parent's children, up to the next child that is no radio button or starts a group (WS_GROUP).
std::vector<QAbstractButton*> RadioGroupOf(QAbstractButton* first);

// The index of the checked button of the group, -1 for none.
void DDX_Radio(CDataExchange* pDX, QAbstractButton* first, int& value);
// 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* pDX, QWidget* control, int& value);
// The text of an edit, a static or a button.
void DDX_Text(CDataExchange* pDX, QWidget* control, QString& value);
// The position of a scroll bar or a slider.
void DDX_Scroll(CDataExchange* pDX, QWidget* control, int& value);
void DDX_Slider(CDataExchange* pDX, QWidget* control, int& value);
// The date and time of a date-time picker; the date of a month calendar (its time kept).
void DDX_DateTimeCtrl(CDataExchange* pDX, QWidget* control, QDateTime& value);
void DDX_MonthCalCtrl(CDataExchange* pDX, QWidget* control, QDateTime& value);
