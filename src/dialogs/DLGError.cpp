/*
 * Shows the last error to the user as a report and, where there is one, the engine's log. The
 * constructor creates the controls at fixed template positions; DoModal then runs OnInitDialog,
 * which reads the shared error values, fills the controls and moves three of them, and only then
 * starts the event loop. The values are read once, so an error recorded while the dialog is open
 * does not appear in it.
 */
#include "dialogs/DLGError.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstdio>

#include "app/DialogKeys.h"
#include "base/ProcessServices.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Resources.h"

namespace {
constexpr UINT IDD_ERROR = 239;
constexpr UINT kIconId = 240;
constexpr size_t kDeviceLineSize = 256;

// Text controls take their background from Base and labels from Window, so both are set. A plain
// widget paints its Window colour only with auto-fill on.
void SetWhiteBackground(QWidget* control) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}
}  // namespace

CDLGError::CDLGError(QWidget* parent) : QDialog(parent) {
    (void)IDD_ERROR;
    constexpr int kTemplateWidth = 219, kTemplateHeight = 184;  // dialog units
    setWindowTitle("Error");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    // The template's font, Arial 9, for the controls and the dialog units.
    setFont(GdiFont("Arial", -12, FW_NORMAL));
    const QSize units = DialogBaseUnits(font());
    // Turns a position and size in dialog units into the edges CRect takes: box(86, 165, 50, 12)
    // maps the rectangle 86, 165, 136, 177. The font must be set before the units are measured.
    auto box = [&](int x, int y, int w, int h) { return MapDialogRect(CRect(x, y, x + w, y + h), units); };
    const CRect client = box(0, 0, kTemplateWidth, kTemplateHeight);
    setFixedSize(client.Width(), client.Height());
    m_ok.Create("OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, box(86, 165, 50, 12), this, IDOK);
    m_icon.Create(QString(), WS_CHILD | WS_VISIBLE, box(21, 31, 20, 20), this, kIconId);
    m_static.Create("Static", WS_CHILD, box(0, 0, 16, 14), this, 1178);
    m_report.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, box(47, 37, 160, 59), this, 1074);
    m_log.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                 box(47, 106, 160, 55), this, 1172);
    m_title.Create(WS_CHILD | ES_MULTILINE | ES_READONLY, box(46, 15, 162, 20), this, 1240);
    connect(&m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CDLGError::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Returns an empty string for code 0. With the allocate flag the system stores a pointer to its
// own buffer in text, hence the cast, and that buffer must be released with LocalFree after it has
// been copied into line. A result longer than 255 characters is cut.
std::string CDLGError::DeviceErrorLine(DWORD code) {
    if (code == 0) return std::string();
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                                        0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A code the system has no text for still gets its line, with the text left empty.
    const char* shown = length && text ? text : "";
    char line[kDeviceLineSize];
    std::snprintf(line, sizeof line, "Device read write error(code %d): %s.", int(code), shown);
    if (text) LocalFree(text);
    return line;
}

// Empty parts add no line, so a title alone gives just the title and a line break. The code is
// loaded once, so the value tested is the value printed.
std::string CDLGError::BuildReportText() {
    std::string report;
    const std::string title = g_strErrorTitle.Get(), description = g_strErrorDescription.Get();
    if (!title.empty()) report += title + "\r\n";
    if (!description.empty()) report += description + "\r\n";
    if (const DWORD code = g_dwLastError.load()) report += DeviceErrorLine(code) + "\r\n";
    return report;
}

void CDLGError::OnInitDialog() {
    const QRect r = rect();
    // Right and bottom are made exclusive here, and the corners below subtract 1 because QRect's
    // corner points are inclusive. In a 400 pixel wide client area the report covers columns 75 to
    // 374, and the log starts on the row after the report's last.
    const int left = r.left(), top = r.top(), right = r.right() + 1, bottom = r.bottom() + 1;
    m_report.setGeometry(QRect(QPoint(left + 75, top + 20), QPoint(right - 25 - 1, top + 140 - 1)));
    m_log.setGeometry(QRect(QPoint(left + 75, top + 140), QPoint(right - 25 - 1, bottom - 60 - 1)));
    m_icon.setGeometry(left + 24, top + 20, 32, 32);
    m_icon.setPixmap(LoadResourceIcon(kIconId).pixmap(32, 32));
    for (QWidget* control : {static_cast<QWidget*>(&m_report), static_cast<QWidget*>(&m_log), static_cast<QWidget*>(&m_icon)})
        SetWhiteBackground(control);
    m_title.SetWindowText(QString::fromStdString(g_strErrorTitle.Get()));
    m_report.SetWindowText(QString::fromStdString(BuildReportText()));
    const std::string log = g_strEngineLog.Get();
    m_log.SetWindowText(QString::fromStdString(log.empty() ? log : log + "\r\n"));
    if (log.empty()) m_log.hide();
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

bool CDLGError::eventFilter(QObject* watched, QEvent* event) {
    // Neither Enter nor Esc ends the dialog, wherever the focus is.
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGError::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGError::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    // The footer takes the bottom 50 rows. At height 300, rows 0 to 249 are white, row 250 is the
    // divider and rows 251 to 299 are grey.
    const int line = r.height() - 50;
    painter.fillRect(QRect(0, 0, r.width(), line), Qt::white);
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(248, 248, 248));
}
