/*
 * Edits a search filter on a private copy. SetFilter stores it, DoModal loads the controls from
 * it, and GetFilter returns it afterwards. OnOK is the only step that changes it: it checks the
 * input, builds a complete new filter in a local variable and replaces the old one in a single
 * assignment, so a refused or closed dialog leaves it whole. Keys pressed in the child controls
 * pass through the dialog's event filter first, which makes Enter act as OK nearly everywhere.
 */
#include "dialogs/SerchFilter.h"

#include <QDate>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/UiText.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "platform/qt/UiString.h"
#include "platform/win32/win32.h"

namespace {
constexpr int kUiTextInvalidFileSize = 177;
// The dialog keeps at most this many characters of a listed type.
constexpr size_t kTypeChars = 5;

// Only the ASCII digits pass, so a sign, a space or a decimal point is refused. An empty text
// passes too, and KbToBytes then counts it as 0.
bool AllDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// A size edit's KB as bytes; what does not read as a number counts 0, and the product saturates
// instead of wrapping.
uint64_t KbToBytes(const QString& text) {
    const qlonglong kb = text.toLongLong();
    if (kb <= 0) return 0;
    // The largest number of KB whose product still fits: 2^54 - 1, which gives 2^64 - 1024 bytes.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() / 1024;
    return std::min<uint64_t>(uint64_t(kb), limit) * 1024;
}

SearchDate ToSearchDate(const QDate& date) { return {date.year(), date.month(), date.day()}; }
}  // namespace

CDLGSerchFilter::CDLGSerchFilter(QWidget* parent)
    : QDialog(parent),
      m_intro("Please specify file types you want to recover. Then files you do not need will be ignored which "
              "would save you much time.",
              this),
      m_allFiles("Search all files ( Not recommended )", this),
      m_listedFiles("Search files below ( One file type per line )", this), m_typeList(this), m_fileSize("File size", this),
      m_fromLabel("From:", this), m_toLabel("KB    To:", this), m_kbLabel("KB", this), m_minKb(this), m_maxKb(this),
      m_time("Time", this), m_timeKind(this), m_from(this), m_to(this), m_dateToLabel("To", this), m_ok(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Set search filter");
    setModal(true);
    resize(562, 340);
    m_intro.setWordWrap(true);
    m_intro.setGeometry(15, 10, 530, 36);
    // Each radio is handled by its own command, as two group-starting buttons would be.
    m_allFiles.setAutoExclusive(false);
    m_listedFiles.setAutoExclusive(false);
    m_allFiles.setGeometry(15, 50, 300, 20);
    m_listedFiles.setGeometry(15, 72, 300, 20);
    // ES_WANTRETURN lets Enter start a new line in the list; eventFilter has to let the key
    // through for this to work.
    m_typeList.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, CRect(20, 96, 260, 282), this, 1074);
    m_fileSize.setGeometry(285, 60, 120, 20);
    m_fromLabel.setGeometry(295, 86, 40, 20);
    m_minKb.setGeometry(335, 86, 70, 20);
    m_toLabel.setGeometry(410, 86, 60, 20);
    m_maxKb.setGeometry(470, 86, 60, 20);
    m_kbLabel.setGeometry(535, 86, 20, 20);
    m_time.setGeometry(285, 140, 120, 20);
    m_timeKind.setGeometry(295, 166, 150, 22);
    m_from.setGeometry(295, 196, 110, 22);
    m_dateToLabel.setGeometry(412, 196, 20, 22);
    m_to.setGeometry(435, 196, 110, 22);
    for (QDateEdit* picker : {&m_from, &m_to}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat("yyyy-M-d");
    }
    m_ok.setText("OK");
    connect(&m_allFiles, &QRadioButton::clicked, this, [this] { OnSearchAllFiles(); });
    connect(&m_listedFiles, &QRadioButton::clicked, this, [this] { OnSearchListedFiles(); });
    connect(&m_fileSize, &QCheckBox::clicked, this, [this] { FollowChecks(); });
    connect(&m_time, &QCheckBox::clicked, this, [this] { FollowChecks(); });
    connect(&m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    // Key events go to the focused child, not to the dialog, so each child is watched. This stays
    // last because it finds only the children that exist by now, including those inside the date
    // and combo boxes.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

int CDLGSerchFilter::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDLGSerchFilter::OnInitDialog() {
    m_typeList.SetColors(RGB(250, 250, 250), RGB(255, 255, 255), RGB(40, 40, 40));
    // Every control shows the filter the dialog opens on, the one a close leaves in use.
    const bool listed = m_filter.listedTypes != 0;
    m_listedFiles.setChecked(listed);
    m_allFiles.setChecked(!listed);
    m_typeList.setEnabled(listed);
    m_fileSize.setChecked(m_filter.sizeOn != 0);
    m_time.setChecked(m_filter.timeOn != 0);
    ShowSizes();
    // setChecked does not emit clicked, so the enabled states have to be brought in line by hand.
    FollowChecks();
    // Without this, a second DoModal on the same object would list both entries twice.
    m_timeKind.clear();
    m_timeKind.addItem(UiString(kUiTextCreatedTime));
    m_timeKind.addItem(UiString(kUiTextModifiedTime));
    // Sorting by the displayed text means an entry's index says nothing about the kind of time;
    // the selection here and the reading in OnOK therefore go by text.
    m_timeKind.model()->sort(0);
    m_timeKind.setCurrentText(UiString(m_filter.timeKind == 1 ? kUiTextModifiedTime : kUiTextCreatedTime));
    ShowDates();
    m_ok.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_ok.SetFlat(TRUE, TRUE);
    m_ok.SetDrawBorder(FALSE, TRUE);
    ShowTypes();
}

// One listed type per line, up to the last one listed.
void CDLGSerchFilter::ShowTypes() {
    // Only empty slots at the end are dropped. An empty one between two types stays as an empty
    // line: "jpg", "", "png" shows three lines.
    int count = kSearchExtSlots;
    while (count > 0 && !m_filter.extensions[count - 1][0]) --count;
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QString::fromUtf8(m_filter.extensions[i], qsizetype(strnlen(m_filter.extensions[i], kSearchExtChars)));
    m_typeList.SetWindowText(lines.join("\r\n"));
}

// The bounds in KB; both edits empty while both bounds are 0.
void CDLGSerchFilter::ShowSizes() {
    // Bounds that came from OnOK are multiples of 1024 and return unchanged; one bound of 0 is
    // shown as 0 when the other is set, so 0 and 2048 appear as 0 and 2.
    const bool bounded = m_filter.minSize != 0 || m_filter.maxSize != 0;
    m_minKb.setText(bounded ? QString::number(m_filter.minSize / 1024) : QString());
    m_maxKb.setText(bounded ? QString::number(m_filter.maxSize / 1024) : QString());
}

// The range's days; the current date where the filter holds none.
void CDLGSerchFilter::ShowDates() {
    const auto shown = [](const SearchDate& day) {
        // A date of all zeros is invalid in QDate, as is a day its month does not have; both fall
        // back to today.
        const QDate date(day.year, day.month, day.day);
        return date.isValid() ? date : QDate::currentDate();
    };
    m_from.setDate(shown(m_filter.from));
    m_to.setDate(shown(m_filter.to));
}

void CDLGSerchFilter::OnSearchAllFiles() {
    // With auto-exclusion off, a click on a radio that is already checked unchecks it, so it is
    // checked again here and the other one cleared by hand.
    m_allFiles.setChecked(true);
    m_listedFiles.setChecked(false);
    m_typeList.setEnabled(false);
}

void CDLGSerchFilter::OnSearchListedFiles() {
    m_listedFiles.setChecked(true);
    m_allFiles.setChecked(false);
    m_typeList.setEnabled(true);
}

// Disabling a control keeps its content, and OnOK stores sizes and dates even while their check is
// off, so they are shown again the next time this filter is opened.
void CDLGSerchFilter::FollowChecks() {
    m_minKb.setEnabled(m_fileSize.isChecked());
    m_maxKb.setEnabled(m_fileSize.isChecked());
    m_timeKind.setEnabled(m_time.isChecked());
    m_from.setEnabled(m_time.isChecked());
    m_to.setEnabled(m_time.isChecked());
}

void CDLGSerchFilter::OnOK() {
    const QString lower = m_minKb.text(), upper = m_maxKb.text();
    const bool sizeOn = m_fileSize.isChecked();
    // The texts are checked only while the size check is on. With it off, whatever does not read
    // as a number is stored as 0 without a message.
    if (sizeOn && (!AllDigits(lower) || !AllDigits(upper))) {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidFileFormat), UiTextOrEmpty(kUiTextErrorCaption),
                    MB_ICONSTOP | MB_OK);
        return;
    }
    const uint64_t a = KbToBytes(lower), b = KbToBytes(upper);
    // The bounds may be typed in either order: 500 and 100 become 102400 to 512000 bytes.
    const uint64_t minBytes = std::min(a, b), maxBytes = std::max(a, b);
    // Refused input changes nothing: a dialog then closed by its close box leaves the filter whole.
    if (sizeOn && minBytes == 0 && maxBytes == 0) {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidFileSize), UiTextOrEmpty(kUiTextErrorCaption),
                    MB_ICONSTOP | MB_OK);
        return;
    }
    SearchFilter chosen;
    chosen.minSize = minBytes;
    chosen.maxSize = maxBytes;
    const QString kind = m_timeKind.currentText();
    // The inverse of the selection made in OnInitDialog; -1 stands for a text that is neither
    // entry.
    chosen.timeKind = kind == UiString(kUiTextCreatedTime)    ? 0
                      : kind == UiString(kUiTextModifiedTime) ? 1
                                                              : -1;
    SearchDate from = ToSearchDate(m_from.date()), to = ToSearchDate(m_to.date());
    // Only the years are compared: a range reversed within one year stays as entered.
    if (to.year < from.year) std::swap(from, to);
    chosen.from = from;
    chosen.to = to;
    chosen.sizeOn = sizeOn ? 1 : 0;
    chosen.timeOn = m_time.isChecked() ? 1 : 0;
    chosen.listedTypes = m_allFiles.isChecked() ? 0 : 1;
    // One type per line, as typed, cut to its first characters.
    std::memset(chosen.extensions, 0, sizeof chosen.extensions);
    // ShowTypes joins the lines with "\r\n", so splitting at '\n' can leave a '\r' that is removed
    // below. Lines beyond the number of slots are dropped, and an empty line still uses up its
    // slot.
    const QStringList lines = m_typeList.GetWindowText().split('\n');
    for (int i = 0; i < std::min<int>(int(lines.size()), kSearchExtSlots); ++i) {
        QString line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // The cut counts UTF-8 bytes, so "torrent" is stored as "torre". No terminator is copied:
        // a shorter text ends at the zeros left by memset.
        const QByteArray bytes = line.toUtf8().left(qsizetype(kTypeChars));
        std::memcpy(chosen.extensions[i], bytes.constData(), size_t(bytes.size()));
    }
    m_filter = chosen;
    accept();
}

// Returning true ends the key's handling, so Escape cannot close the dialog and the arrow and page
// keys do nothing in any watched control. Enter runs OnOK except in the type list.
bool CDLGSerchFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        switch (key) {
        case Qt::Key_Escape:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Up:
        case Qt::Key_Down: return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (watched == &m_typeList) return false;  // a new line
            OnOK();
            return true;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CDLGSerchFilter::keyPressEvent(QKeyEvent* event) {
    // Keys that reach the dialog itself follow the same rules; without this, QDialog would close
    // on Escape.
    if (eventFilter(this, event)) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGSerchFilter::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The button gets its place only here, 10 pixels from the right and bottom edges: at 562 x 340
    // its corner is at 482, 310.
    m_ok.setGeometry(width() - 10 - 70, height() - 10 - 20, 70, 20);
}

void CDLGSerchFilter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintDialogBody(painter, rect(), 40, RGB(248, 248, 248));
}
