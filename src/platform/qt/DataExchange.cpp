/*
 * Moves values between variables and Qt widgets, with the direction taken from the exchange
 * object. Each exchange function casts the control to the widget kinds it handles and returns
 * without touching the value when the cast fails. Window styles live in a dynamic property on the
 * widget, and the radio functions read WS_GROUP from it to find where a group ends, so styles have
 * to be set before a group is exchanged.
 */
#include "platform/qt/DataExchange.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QVariant>

#include "platform/qt/DialogTemplate.h"

namespace {

constexpr char kStyleProperty[] = "korvaluneWindowStyle";

// A null exchange object counts as loading, so the variables are then written to the controls.
bool Saving(const CDataExchange* pDX) { return pDX && pDX->m_bSaveAndValidate; }

// Scroll bars and sliders share this through their common Qt base. QAbstractSlider clamps setValue
// to its range, so the range must be set before loading.
void ExchangeSliderValue(CDataExchange* pDX, QWidget* control, int& value) {
    auto* slider = qobject_cast<QAbstractSlider*>(control);
    if (!slider) return;
    if (Saving(pDX)) value = slider->value();
    else slider->setValue(value);
}

}  // namespace

void SetWindowStyleOf(QWidget* control, DWORD style) {
    if (control) control->setProperty(kStyleProperty, QVariant::fromValue<quint32>(style));
}

// A widget without the property yields an invalid QVariant, which converts to 0, so such a radio
// button never starts a group.
DWORD WindowStyleOf(const QWidget* control) {
    return control ? DWORD(control->property(kStyleProperty).value<quint32>()) : 0;
}

std::vector<QAbstractButton*> RadioGroupOf(QAbstractButton* first) {
    std::vector<QAbstractButton*> group;
    if (!first) return group;
    group.push_back(first);
    QObject* parent = first->parent();
    if (!parent) return group;
    const QObjectList& siblings = parent->children();
    // Should `first` not be found, indexOf gives -1 and i starts at 0, which the i > 0 test turns
    // into an empty walk.
    for (qsizetype i = siblings.indexOf(first) + 1; i > 0 && i < siblings.size(); ++i) {
        auto* radio = qobject_cast<QRadioButton*>(siblings[i]);
        if (!radio) {
            if (siblings[i]->isWidgetType()) break;
            continue;  // helper objects (layouts, timers) are no controls
        }
        // Only the followers are tested, since `first` normally carries WS_GROUP itself.
        if (WindowStyleOf(radio) & WS_GROUP) break;
        group.push_back(radio);
    }
    return group;
}

void DDX_Radio(CDataExchange* pDX, QAbstractButton* first, int& value) {
    if (!first) return;
    const std::vector<QAbstractButton*> group = RadioGroupOf(first);
    if (Saving(pDX)) {
        // Set first so that a group with nothing checked saves -1; with the third button checked
        // the loop stores 2.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i]->isChecked()) {
                value = int(i);
                break;
            }
        return;
    }
    for (size_t i = 0; i < group.size(); ++i) group[i]->setChecked(int(i) == value);
}

void DDX_Check(CDataExchange* pDX, QWidget* control, int& value) {
    // QCheckBox is tested before its base class because the general branch knows two states only
    // and would lose the indeterminate one.
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        if (Saving(pDX)) value = box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
        else box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable()) {
        if (Saving(pDX)) value = button->isChecked() ? 1 : 0;
        else button->setChecked(value == 1);
    }
}

void DDX_Text(CDataExchange* pDX, QWidget* control, QString& value) {
    const bool save = Saving(pDX);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        if (save) value = plain->toPlainText();
        else plain->setPlainText(value);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        if (save) value = line->text();
        else line->setText(value);
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        if (save) value = rich->toPlainText();
        else rich->setPlainText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        if (save) value = label->text();
        else label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (save) value = button->text();
        else button->setText(value);
    }
}

void DDX_Scroll(CDataExchange* pDX, QWidget* control, int& value) { ExchangeSliderValue(pDX, control, value); }

void DDX_Slider(CDataExchange* pDX, QWidget* control, int& value) { ExchangeSliderValue(pDX, control, value); }

void DDX_DateTimeCtrl(CDataExchange* pDX, QWidget* control, QDateTime& value) {
    auto* picker = qobject_cast<QDateTimeEdit*>(control);
    if (!picker) return;
    // An invalid date leaves the picker showing what it had.
    if (Saving(pDX)) value = picker->dateTime();
    else if (value.isValid()) picker->setDateTime(value);
}

void DDX_MonthCalCtrl(CDataExchange* pDX, QWidget* control, QDateTime& value) {
    auto* calendar = qobject_cast<QCalendarWidget*>(control);
    if (!calendar) return;
    // The calendar holds no time, so the variable's own is carried over: 14:30 stays 14:30 on the
    // newly selected day, and an invalid variable gets midnight.
    if (Saving(pDX)) value = value.isValid() ? QDateTime(calendar->selectedDate(), value.time())
                                            : QDateTime(calendar->selectedDate(), QTime(0, 0));
    else if (value.isValid()) calendar->setSelectedDate(value.date());
}
