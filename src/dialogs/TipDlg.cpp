/*
 * Shows one tip at a time from a text file beside the program and resumes at the next one in a
 * later session. The constructor reads the saved offset, opens the file, loads a tip and then
 * calls OnInitDialog, which copies the loaded state to the controls. Each further tip goes through
 * GetNextTipString into the member strings and from there through UpdateControls to the labels.
 * The stream stays open for the dialog's whole life, and its position is the reading state that
 * the destructor saves. The start-up choices are stored only when the dialog is accepted.
 */
#include "dialogs/TipDlg.h"

#include <sys/stat.h>

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/DialogKeys.h"
#include "app/WebSite.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"
#include "platform/win32/win32.h"

namespace {

constexpr char kTipsFile[] = "Tips.txt";
constexpr char kFlagFile[] = "vol.rg";
constexpr char kTipKey[] = "Software\\drovanel\\Tip";
constexpr char kNoTipsFile[] = "Tips file does not exist in the prescribed directory";
constexpr char kTroubleReading[] = "Trouble reading the tips file";
constexpr char kDidYouKnow[] = "Did you know...";
constexpr int kLineBuffer = 1000;
constexpr UINT kBulbBitmap = 339;

// Dialog units of the 8-point dialog font to pixels.
QRect Du(int x, int y, int cx, int cy) { return QRect(x * 3 / 2, y * 13 / 8, cx * 3 / 2, cy * 13 / 8); }

// Creates the key if it does not exist yet, so a first run can read and write through the same
// call. The caller must close the handle; null means the key could not be opened.
HKEY OpenTipKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kTipKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

int GetProfileInt(const char* name, int fallback) {
    HKEY key = OpenTipKey();
    if (!key) return fallback;
    DWORD type = 0, value = 0, size = sizeof value;
    // A value of another type or size counts as absent, so the caller gets the fallback instead of
    // misread bytes.
    const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD && size == sizeof value;
    RegCloseKey(key);
    return ok ? int(value) : fallback;
}

std::string GetProfileString(const char* name) {
    HKEY key = OpenTipKey();
    if (!key) return {};
    char text[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the stored text has
    // no terminator. A text longer than 255 bytes makes the query fail and reads as empty.
    DWORD type = 0, size = sizeof text - 1;
    const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
    RegCloseKey(key);
    return ok ? std::string(text, strnlen(text, size)) : std::string();
}

void WriteProfileInt(const char* name, int value) {
    HKEY key = OpenTipKey();
    if (!key) return;
    const DWORD data = DWORD(value);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
}

void WriteProfileString(const char* name, const std::string& value) {
    HKEY key = OpenTipKey();
    if (!key) return;
    // A REG_SZ size counts the terminator, hence the extra one.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
}

void TroubleReading() { MessageBoxA(nullptr, kTroubleReading, nullptr, MB_OK); }

// Recolours the white area connected to the image's top-left pixel, as a surface flood fill does.
void FillWhiteFromCorner(QImage& image, const QColor& colour) {
    const QRgb white = qRgb(255, 255, 255), fill = colour.rgb();
    // Filling white with white would never end, because a filled pixel would still look unvisited.
    if (image.isNull() || image.pixel(0, 0) != white || fill == white) return;
    std::vector<QPoint> pending{QPoint(0, 0)};
    // A pixel is coloured as it is queued, here and in the loop, so none is queued twice. Only the
    // four direct neighbours are followed: white enclosed by other colours, or touching just at a
    // corner, keeps its colour.
    image.setPixel(0, 0, fill);
    while (!pending.empty()) {
        const QPoint at = pending.back();
        pending.pop_back();
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint next = at + step;
            if (!image.rect().contains(next) || image.pixel(next) != white) continue;
            image.setPixel(next, fill);
            pending.push_back(next);
        }
    }
}

}  // namespace

// The result ends in a slash, so callers append a file name directly: "/opt/app/tool" gives
// "/opt/app/". A path that fills the whole buffer may be cut short, so it is dropped and the
// current folder "./" is used.
std::function<std::string()> CTipDlg::s_programFolder = [] {
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, n < sizeof path ? n : 0);
    const size_t slash = full.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
};

// The program's help is its manual page on the maker's web site; a web page has no context ids, so
// every topic opens the manual.
std::function<void(int)> CTipDlg::s_showHelp = [](int) { OpenUrl(QString::fromStdString(WebSitePage("manual.htm"))); };

CTipDlg::CTipDlg(QWidget* parent)
    : QDialog(parent),
      m_header(this),
      m_tip(this),
      m_footer(this),
      m_startUpBox(this),
      m_startUpProfile(this),
      m_more(this),
      m_next(this),
      m_close(this) {
    setWindowTitle("Tip of the Day");
    setModal(true);
    setFixedSize(Du(0, 0, 277, 161).size());
    // Du works in whole numbers and rounds down: these units become x 15, y 17, width 382 and
    // height 199.
    m_panel = Du(10, 11, 255, 123);
    m_picture = Du(15, 20, 18, 20);
    m_header.setGeometry(Du(55, 25, 195, 30));
    m_tip.setGeometry(Du(55, 63, 195, 42));
    m_tip.setWordWrap(true);
    m_footer.setGeometry(Du(55, 105, 180, 8));
    m_footer.setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_header.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tip.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The tip panel's texts sit on white.
    for (QLabel* label : {&m_header, &m_tip, &m_footer}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setAutoFillBackground(true);
    }
    m_startUpBox.setText("Show Tips on StartUp");
    m_startUpBox.setGeometry(Du(10, 137, 96, 10));
    // The template's width was made for a narrower font: the caption's font shrinks until it fits.
    for (QFont font = m_startUpBox.font();
         m_startUpBox.sizeHint().width() > m_startUpBox.width() && font.pointSizeF() > 6;) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        m_startUpBox.setFont(font);
    }
    // This second box stays hidden and carries the registry's StartUp setting, while the visible
    // box above decides what goes into the flag file. accept() reads both.
    m_startUpProfile.setText("&Show Tips on StartUp");
    m_startUpProfile.setGeometry(Du(13, 151, 92, 10));
    m_startUpProfile.hide();
    m_more.setText("Tell Me &More");
    m_more.setGeometry(Du(110, 140, 50, 14));
    m_next.setText("&Next Tip");
    m_next.setGeometry(Du(165, 140, 50, 14));
    m_close.setText("&Close");
    m_close.setGeometry(Du(220, 140, 50, 14));
    m_close.setDefault(true);
    connect(&m_more, &QPushButton::clicked, this, [this] { OnTellMeMore(); });
    connect(&m_next, &QPushButton::clicked, this, [this] { OnNextTip(); });
    connect(&m_close, &QPushButton::clicked, this, [this] { accept(); });
    // Only children that exist by now get the filter, so this has to follow the creation of the
    // controls. It lets eventFilter see a key before a focused button does.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // The registry holds the setting inverted, so a missing value, read as 0, means that tips are
    // on. accept() inverts it again when writing.
    m_bStartup = !GetProfileInt("StartUp", 0);
    long position = GetProfileInt("FilePos", 0);
    const std::string path = s_programFolder() + kTipsFile;
    m_pStream = std::fopen(path.c_str(), "r");
    if (!m_pStream) {
        m_strHeader = "Oops!";
        m_strTip = kNoTipsFile;
    } else {
        // Linux file systems do not all record a creation time; the last-write time tells a
        // replaced file as well.
        struct stat status {};
        std::string stamp;
        if (fstat(fileno(m_pStream), &status) == 0) {
            char text[64] = {};
            const time_t when = status.st_mtime;
            if (ctime_r(&when, text)) stamp = text;
            while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == ' ')) stamp.pop_back();
        }
        // A changed time means the file was replaced or edited, and the old offset could then land
        // in the middle of a line, so reading restarts at the top.
        if (stamp != GetProfileString("TimeStamp")) {
            position = 0;
            WriteProfileString("TimeStamp", stamp);
        }
        // Seeking past the end of the file succeeds; GetNextTipString then finds no line there and
        // wraps to the start.
        if (std::fseek(m_pStream, position, SEEK_SET) != 0)
            TroubleReading();
        else
            GetNextTipString();
    }
    // Comes last because it reads the stream, the texts and the help id set above.
    OnInitDialog();
}

CTipDlg::~CTipDlg() {
    if (m_pStream) {
        // The position is just behind the last tip read, so the next session goes on with the one
        // after it. It must be taken before the stream is closed, and it is saved however the
        // dialog was left.
        WriteProfileInt("FilePos", int(std::ftell(m_pStream)));
        std::fclose(m_pStream);
    }
}

// Leaving by any way other than accept() reports IDCANCEL.
int CTipDlg::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CTipDlg::OnInitDialog() {
    // Next stays off when the file could not be opened or held no tip.
    m_next.setEnabled(m_pStream != nullptr && !m_bNoTips);
    m_more.setEnabled(m_nHelpId != 0);
    // A 12-point header: the tenths-of-a-point reading gave an unreadable 1.2-point font.
    QFont font("Arial");
    font.setPointSize(12);
    m_header.setFont(font);
    m_startUpBox.setChecked(true);
    m_startUpProfile.setChecked(m_bStartup);
    UpdateControls();
}

void CTipDlg::UpdateControls() {
    m_header.setText(m_strHeader);
    m_tip.setText(m_strTip);
    m_footer.setText(m_strFooter);
}

// Loads the next tip into the member strings and leaves the controls to the caller. A line holds
// up to four fields split by tabs: tip, header, footer and help id. "Save often.\tHint\t\t12"
// gives that tip under the header "Hint", with an empty footer and help id 12. Fields missing at
// the end keep their defaults.
void CTipDlg::GetNextTipString() {
    char line[kLineBuffer];
    // A file without a tip line would loop for ever; one full pass after a wrap ends the search.
    int wraps = 0;
    for (;;) {
        if (!std::fgets(line, sizeof line, m_pStream)) {
            // The first end of file rewinds and reads on, which makes the tips go round. The
            // second one within the same call means a full pass found no tip; the flag set below
            // then turns the Next button off.
            if (++wraps > 1 || std::fseek(m_pStream, 0, SEEK_SET) != 0) {
                if (wraps <= 1) TroubleReading();
                m_strHeader = "Oops!";
                m_strTip = kTroubleReading;
                m_strFooter.clear();
                m_nHelpId = 0;
                m_bNoTips = true;
                return;
            }
            continue;
        }
        // The first character decides: blank lines, indented lines and lines starting with a
        // semicolon are skipped.
        const char first = line[0];
        if (first != ' ' && first != '\t' && first != '\n' && first != ';' && first != '\0') break;
    }
    // The defaults go in before the line is split, because each early return below would otherwise
    // leave the previous tip's footer or help id in place.
    m_strHeader = kDidYouKnow;
    m_strFooter.clear();
    m_nHelpId = 0;
    char* rest = std::strchr(line, '\t');
    if (!rest) {
        m_strTip = QString::fromLocal8Bit(line);
        return;
    }
    *rest++ = '\0';
    m_strTip = QString::fromLocal8Bit(line);
    char* next = std::strchr(rest, '\t');
    if (!next) {
        m_strHeader = QString::fromLocal8Bit(rest);
        return;
    }
    *next++ = '\0';
    // An empty header field with a footer behind it keeps the standard header.
    if (*rest) m_strHeader = QString::fromLocal8Bit(rest);
    char* last = std::strchr(next, '\t');
    if (!last) {
        m_strFooter = QString::fromLocal8Bit(next);
        return;
    }
    *last++ = '\0';
    m_strFooter = QString::fromLocal8Bit(next);
    // atoi gives 0 for a field without a number, which leaves Tell Me More disabled.
    m_nHelpId = std::atoi(last);
}

void CTipDlg::OnNextTip() {
    if (!m_pStream) return;
    GetNextTipString();
    m_more.setEnabled(m_nHelpId != 0);
    // The button is only ever turned off here, since m_bNoTips is not cleared again.
    if (m_bNoTips) m_next.setEnabled(false);
    UpdateControls();
}

void CTipDlg::OnTellMeMore() {
    if (m_nHelpId == 0) return;
    s_showHelp(m_nHelpId);
}

void CTipDlg::accept() {
    const std::string path = s_programFolder() + kFlagFile;
    if (std::FILE* flag = std::fopen(path.c_str(), "w+b")) {
        // The record is always 512 bytes, with the choice in the first byte: 0 when the box is
        // ticked, 1 when not. Opening with "w+b" replaces an older record, and if the file cannot
        // be opened the dialog still closes as usual.
        unsigned char record[512] = {};
        record[0] = m_startUpBox.isChecked() ? 0 : 1;
        std::fwrite(record, 1, sizeof record, flag);
        std::fclose(flag);
    }
    m_bStartup = m_startUpProfile.isChecked();
    QDialog::accept();
    WriteProfileInt("StartUp", !m_bStartup);
}

// Escape, Enter and the up and down arrows do nothing: neither closes the dialog nor moves between
// controls.
static bool IsSwallowedKeyPress(QEvent* event) {
    // The type test must come first, as the cast is valid only for a key event.
    return event->type() == QEvent::KeyPress && IsEscapeEnterOrUpDownKey(static_cast<QKeyEvent*>(event)->key());
}

void CTipDlg::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedKeyPress(event)) return;
    QDialog::keyPressEvent(event);
}

// Returning true ends the event before the child sees it. keyPressEvent does the same for keys
// that reach the dialog itself, so Enter does not press the default Close button.
bool CTipDlg::eventFilter(QObject* watched, QEvent* event) {
    if (IsSwallowedKeyPress(event)) return true;
    return QDialog::eventFilter(watched, event);
}

void CTipDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so shrinking
    // by one keeps it inside the panel.
    painter.drawRect(m_panel.adjusted(0, 0, -1, -1));
    const QRect inside = m_panel.adjusted(6, 6, -6, -6);
    painter.fillRect(inside, Qt::white);
    // The picture column: a band in the button-shadow colour up to the picture's right edge, and the
    // picture on it with its white surround in the band's colour.
    const QColor shadow = ToQColor(GetSysColor(COLOR_BTNSHADOW));
    // In RGB32 each pixel reads back as opaque, so the fill's comparison with white works whatever
    // the bitmap's own format.
    QImage bulb = LoadResourceBitmap(kBulbBitmap).convertToFormat(QImage::Format_RGB32);
    const int right = m_picture.left() + bulb.width();
    // A QRect built from two points includes both, so right - 1 ends the band at the picture's
    // last column.
    painter.fillRect(QRect(QPoint(inside.left(), inside.top()), QPoint(right - 1, inside.bottom())), shadow);
    if (bulb.isNull()) return;
    FillWhiteFromCorner(bulb, shadow);
    painter.drawImage(m_picture.topLeft(), bulb);
}
