/*
 * Collects the criteria of a file filter and turns them into one FilterSettings record. DoModal
 * refills the fields before it shows the dialog, and signal handlers keep the ticks and the
 * enabled fields in step while the user works. OnOK checks the sizes, orders the ranges and stores
 * the record that GetFilter copies out. After Cancel the record holds the defaults from the
 * set-up, so the user's choices reach a caller only through OK.
 */
#include "dialogs/DlgFilter.h"

#include <QDate>
#include <QGridLayout>
#include <QLabel>

#include "base/UiText.h"
#include "platform/qt/UiString.h"
#include "platform/win32/win32.h"

CDlgFilter::CDlgFilter(QWidget* parent)
    : QDialog(parent), m_useFilter("Use filter", this), m_noFilter("Do not use filter", this),
      m_byName("By Filename/Extension", this), m_bySize("By Size:", this), m_byDate("By Date:", this),
      m_patterns(this), m_dateKind(this), m_minKb(this), m_maxKb(this), m_from(this), m_to(this), m_ok(this),
      m_cancel(this) {
    setWindowTitle("Advanced filter");
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(&m_useFilter, 0, 0);
    grid->addWidget(&m_noFilter, 0, 1);
    grid->addWidget(&m_byName, 1, 0);
    grid->addWidget(&m_patterns, 1, 1, 1, 3);
    grid->addWidget(&m_bySize, 2, 0);
    grid->addWidget(new QLabel("From", this), 2, 1);
    grid->addWidget(&m_minKb, 2, 2);
    grid->addWidget(new QLabel("KB   To", this), 2, 3);
    grid->addWidget(&m_maxKb, 2, 4);
    grid->addWidget(new QLabel("KB", this), 2, 5);
    grid->addWidget(&m_byDate, 3, 0);
    grid->addWidget(&m_dateKind, 3, 1);
    grid->addWidget(&m_from, 3, 2);
    grid->addWidget(new QLabel("to", this), 3, 3);
    grid->addWidget(&m_to, 3, 4);
    m_ok.setText("OK");
    m_cancel.setText("Cancel");
    grid->addWidget(&m_ok, 4, 3);
    grid->addWidget(&m_cancel, 4, 4);
    for (QDateEdit* picker : {&m_from, &m_to}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat("yyyy-M-d");
    }
    // This enables the fields of unticked criteria too, which is what lets the tick handlers below
    // act: typing a size into such a field ticks its box.
    QObject::connect(&m_useFilter, &QRadioButton::clicked, this, [this] { EnableCriteria(true); });
    QObject::connect(&m_noFilter, &QRadioButton::clicked, this, [this] { EnableCriteria(false); });
    for (QCheckBox* box : {&m_byName, &m_bySize, &m_byDate})
        QObject::connect(box, &QCheckBox::clicked, this, [this] { FollowChecks(); });
    // After the set-up, touching a criterion's controls ticks it.
    const auto tick = [this](QCheckBox* box) {
        return [this, box] {
            // The set-up changes texts and dates itself, and those signals arrive here as well.
            // Without the flag the size and date criteria would end up ticked before the user
            // touched anything.
            if (m_bReady) box->setChecked(true);
        };
    };
    QObject::connect(&m_minKb, &QLineEdit::textChanged, this, tick(&m_bySize));
    QObject::connect(&m_maxKb, &QLineEdit::textChanged, this, tick(&m_bySize));
    QObject::connect(&m_dateKind, &QComboBox::currentTextChanged, this, tick(&m_byDate));
    QObject::connect(&m_from, &QDateEdit::dateChanged, this, tick(&m_byDate));
    QObject::connect(&m_to, &QDateEdit::dateChanged, this, tick(&m_byDate));
    QObject::connect(&m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    QObject::connect(&m_cancel, &QAbstractButton::clicked, this, [this] { reject(); });
}

// Esc and the close box reject a QDialog, so they come back as IDCANCEL just like the Cancel
// button.
int CDlgFilter::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDlgFilter::OnInitDialog() {
    m_bReady = false;
    m_useFilter.setChecked(true);
    m_settings = FilterSettings{};
    m_patterns.clear();
    for (const char* group : kFilterPatternGroups) m_patterns.addItem(group);
    m_patterns.model()->sort(0);  // a sorted list: entry 0 is the first in order
    m_patterns.setCurrentIndex(0);
    m_dateKind.clear();
    for (int slot : {kUiTextCreatedTime, kUiTextModifiedTime, kUiTextLastAccessTime})
        m_dateKind.addItem(UiString(slot));
    m_dateKind.model()->sort(0);
    m_dateKind.setCurrentIndex(0);
    m_minKb.setText("0");
    m_maxKb.setText("0");
    m_byName.setChecked(true);
    m_from.setDate(QDate::currentDate());
    m_to.setDate(QDate::currentDate());
    // setChecked emits no clicked signal, so the fields have to be matched to the boxes by a
    // direct call.
    FollowChecks();
    m_ok.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_cancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_ok, &m_cancel}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
    m_bReady = true;
}

// Switches the fields and the three check boxes together, without regard to the ticks;
// FollowChecks is the one that goes by them.
void CDlgFilter::EnableCriteria(bool enable) {
    for (QWidget* control : std::initializer_list<QWidget*>{&m_from, &m_to, &m_minKb, &m_maxKb, &m_patterns, &m_dateKind,
                                                            &m_byName, &m_bySize, &m_byDate})
        control->setEnabled(enable);
}

void CDlgFilter::FollowChecks() {
    m_patterns.setEnabled(m_byName.isChecked());
    m_minKb.setEnabled(m_bySize.isChecked());
    m_maxKb.setEnabled(m_bySize.isChecked());
    m_dateKind.setEnabled(m_byDate.isChecked());
    m_from.setEnabled(m_byDate.isChecked());
    m_to.setEnabled(m_byDate.isChecked());
}

void CDlgFilter::OnOK() {
    QDate first = m_from.date(), last = m_to.date();
    // Only the years are compared: a reversed range within one year stays as entered.
    if (last.year() < first.year()) std::swap(first, last);
    // Filled as a local record, so a refused size leaves m_settings as it was.
    FilterSettings s;
    s.useFilter = m_useFilter.isChecked() ? 1 : 0;
    s.bySize = m_bySize.isChecked() ? 1 : 0;
    s.byName = m_byName.isChecked() ? 1 : 0;
    s.byDate = m_byDate.isChecked() ? 1 : 0;
    // Both lists are stored by text rather than by index, because sorting detaches an entry's
    // position from the order in which it was added.
    s.patterns = m_patterns.currentText().toStdString();
    s.dateKind = m_dateKind.currentText().toStdString();
    // Both size texts are checked even when the size criterion is off. A sign, a blank or a
    // decimal point is refused and the dialog stays open; an empty text passes and reads as 0.
    for (const QString& text : {m_minKb.text(), m_maxKb.text()})
        for (QChar c : text)
            if (c < '0' || c > '9') {
                MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidFileFormat), UiTextOrEmpty(kUiTextErrorCaption),
                            MB_ICONSTOP | MB_OK);
                return;
            }
    // 64-bit bounds: files of 4 GiB and more can be kept (a too long number reads as 0).
    const uint64_t a = m_minKb.text().toULongLong(), b = m_maxKb.text().toULongLong();
    // The smaller number becomes the lower bound, whichever field it was typed in: 500 and 20 give
    // 20 x 1024 = 20480 and 500 x 1024 = 512000 bytes.
    s.minBytes = std::min(a, b) * 1024;
    s.maxBytes = std::max(a, b) * 1024;
    s.fromYear = first.year(), s.fromMonth = first.month(), s.fromDay = first.day();
    s.toYear = last.year(), s.toMonth = last.month(), s.toDay = last.day();
    m_settings = s;
    accept();
}

// Copies the whole record, so out must point to a valid FilterSettings; the result is 1 whether or
// not OK was pressed.
int CDlgFilter::GetFilter(FilterSettings* out) const {
    *out = m_settings;
    return 1;
}
