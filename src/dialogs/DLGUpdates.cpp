/*
 * Fetches a small version file from a web server and tells the user whether it names a newer
 * version. OnOK marks the dialog busy and starts a worker thread, which runs CheckForUpdates:
 * connect, send the request, save the reply to a local file, read that file back and judge it. The
 * worker reaches the widgets by queuing calls to the GUI thread, and its last queued call is
 * OnWorkerEnded, which collects the thread and enables the buttons again. While m_checking is set
 * the dialog refuses to close.
 */
#include "dialogs/DLGUpdates.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/DialogKeys.h"
#include "app/WebSite.h"
#include "base/UiText.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"

namespace {
constexpr uint16_t kUpdatePort = 80;
constexpr size_t kBufferSize = 512;

// atoi on the text at `p`, held to the range of int so a long run of digits stays defined.
long long ReadNumber(const char* p) {
    // strtoll stops at the first character that is not a digit and gives 0 when there is none, so
    // a short or odd text still yields a number.
    const long long value = std::strtoll(p, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

unsigned __stdcall CheckUpdatesThread(void* dialog) {
    static_cast<CDLGUpdates*>(dialog)->CheckForUpdates();
    return 0;
}
}  // namespace

UpdateVersion ReadUpdateVersion(const char* reply) {
    UpdateVersion version;
    // Without the prefix the result stays invalid with both numbers 0, and Newer() is false.
    if (std::strncmp(reply, "vers", 4) != 0) return version;
    version.valid = true;
    // Each starting point runs on over every digit after it: "vers04.03" reads 4 and 4, 3 and 3.
    const long long a = ReadNumber(reply + 4) * 10 + ReadNumber(reply + 5);
    const long long b = ReadNumber(reply + 7) * 10 + ReadNumber(reply + 8);
    // Two numbers held to int can still exceed it once combined: 2147483647 * 10 + 2147483647 is
    // 23622320117. That fits in long long and is cut back to INT_MAX here.
    auto clamp = [](long long v) { return int(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v); };
    version.a = clamp(a);
    version.b = clamp(b);
    return version;
}

std::string UpdateFileUrl() { return WebSitePage("ver.txt"); }
std::string UpdateDownloadUrl() { return WebSitePage("download.html"); }

CDLGUpdates::CDLGUpdates(QWidget* parent)
    : QDialog(parent), m_failure(this), m_success(this), m_idle(this), m_check(this), m_close(this), m_log(this),
      m_picture(this) {
    (void)IDD_UPDATES;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Check For Updates");
    setModal(true);
    m_font = GdiFont("Arial", -12, FW_NORMAL);
    setFont(m_font);
    // 202 by 219 are dialog units. They are scaled by the base units of m_font, so the pixel size
    // follows the font, which must be made first.
    resize(MapDialogRect(CRect(0, 0, 202, 219), DialogBaseUnits(m_font)).ToQRect().size());
    m_check.Create("Check", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, CRect(0, 0, 80, 30), this, IDOK);
    m_close.Create("Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(0, 0, 80, 30), this, IDCANCEL);
    m_log.setObjectName(QString("log%1").arg(IDC_UPDATES_LOG));
    m_picture.hide();
    const struct {
        CStatic* control;
        UINT id, bitmap;
    } banners[] = {{&m_failure, IDC_UPDATES_FAILURE, IDB_UPDATES_FAILURE},
                   {&m_success, IDC_UPDATES_SUCCESS, IDB_UPDATES_SUCCESS},
                   {&m_idle, IDC_UPDATES_IDLE, IDB_UPDATES_IDLE}};
    for (const auto& banner : banners) {
        banner.control->Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 338, 89), this, banner.id);
        banner.control->setPixmap(QPixmap::fromImage(LoadResourceBitmap(banner.bitmap)));
        banner.control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    connect(&m_check, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_close, &QPushButton::clicked, this, [this] { reject(); });
    // The dialog's keys reach it whichever control has the focus.
    for (QWidget* child : {static_cast<QWidget*>(&m_check), static_cast<QWidget*>(&m_close),
                           static_cast<QWidget*>(&m_log)})
        child->installEventFilter(this);
    // The start state is set here and not in DoModal, so showing the same object again keeps the
    // log and the banner of the last check.
    OnInitDialog();
}

CDLGUpdates::~CDLGUpdates() {
    // Whatever ends the dialog, the worker has returned before its object goes.
    if (m_thread) {
        // This wait cannot deadlock on the worker's posts: they are queued and never wait for the
        // GUI thread. Qt drops calls still queued for this object when it is destroyed.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
}

void CDLGUpdates::OnInitDialog() {
    m_check.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_close.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_check, &m_close}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
    m_idle.show();
    m_success.hide();
    m_failure.hide();
    LayOutControls();
}

int CDLGUpdates::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

CStatic* CDLGUpdates::Banner(UINT id) {
    switch (id) {
    case IDC_UPDATES_SUCCESS: return &m_success;
    case IDC_UPDATES_FAILURE: return &m_failure;
    case IDC_UPDATES_IDLE: return &m_idle;
    default: return nullptr;
    }
}

QStringList CDLGUpdates::LogLines() const {
    QStringList lines;
    for (int i = 0; i < m_log.count(); ++i) lines << m_log.item(i)->text();
    return lines;
}

void CDLGUpdates::LayOutControls() {
    const int r = width(), b = height();
    // The three banners share one rectangle, so showing one means hiding the others.
    for (CStatic* banner : {&m_failure, &m_success, &m_idle}) banner->setGeometry(CRect(2, 2, r - 2, 91).ToQRect());
    m_log.setGeometry(CRect(2, 93, r - 2, b - 60).ToQRect());
    // Both buttons are 80 wide with a gap of 2, counted from the right edge: at a width of 340
    // Close spans 258 to 338 and Check 176 to 256.
    m_close.setGeometry(CRect(r - 82, b - 50, r - 2, b - 20).ToQRect());
    m_check.setGeometry(CRect(r - 164, b - 50, r - 84, b - 20).ToQRect());
}

void CDLGUpdates::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    LayOutControls();
}

void CDLGUpdates::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

void CDLGUpdates::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDLGUpdates::closeEvent(QCloseEvent* event) {
    if (m_checking) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDLGUpdates::reject() {
    if (!m_checking) QDialog::reject();
}

// The flag and the buttons change together: the flag stops reject(), the close box and a direct
// call of OnOK, which disabled buttons alone would not.
void CDLGUpdates::SetBusy(bool busy) {
    m_checking = busy;
    m_check.setEnabled(!busy);
    m_close.setEnabled(!busy);
}

void CDLGUpdates::OnOK() {
    if (m_checking) return;
    m_log.clear();
    SetBusy(true);
    unsigned id = 0;
    // _beginthreadex returns 0 on failure. No worker then exists to post OnWorkerEnded, so the
    // busy state has to be undone on the spot.
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CheckUpdatesThread, this, 0, &id));
    if (!m_thread) SetBusy(false);
}

void CDLGUpdates::OnWorkerEnded() {
    if (m_thread) {
        // The notice is posted from inside the worker, which may still be on its way out when this
        // runs; the wait covers that last stretch. Clearing m_thread afterwards keeps the
        // destructor from closing the handle twice.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    SetBusy(false);
}

void CDLGUpdates::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CDLGUpdates::PostLog(const std::string& line) {
    // The text is captured by value because the worker's string may be gone by the time the GUI
    // thread runs the call.
    Post([this, text = QString::fromStdString(line)] { m_log.addItem(text); });
}

void CDLGUpdates::PostFail(const std::string& message) {
    Post([this, message] {
        m_idle.hide();
        m_success.hide();
        m_failure.show();
        MessageBoxA(nullptr, message.c_str(), UiTextOrEmpty(kUiTextErrorCaption), MB_OK | MB_ICONERROR);
    });
}

void CDLGUpdates::PostMessage(const std::string& text, const char* caption, UINT type, bool openDownloadPage) {
    // The caption is copied for the same reason as the text. MessageBoxA blocks, so the download
    // page opens after the user has dismissed the message.
    Post([text, caption = std::string(caption), type, openDownloadPage] {
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
        if (openDownloadPage) OpenUrl(QString::fromStdString(UpdateDownloadUrl()));
    });
}

void CDLGUpdates::CheckForUpdates() {
    // Its destructor posts the end notice on every return path below. Being declared first, it is
    // destroyed last, so the notice is queued after the log lines and messages of the check.
    struct EndNotice {
        CDLGUpdates* dialog;
        ~EndNotice() { dialog->Post([d = dialog] { d->OnWorkerEnded(); }); }
    } endNotice{this};

    const SplitUrl url = SplitUrl2(UpdateFileUrl());
    // The folder's address may name a port after the host (a test's server); the check uses 80.
    std::string host = url.host;
    uint16_t port = kUpdatePort;
    // "host:8080" gives port 8080, while "host:0" or "host:70000" keeps port 80. In each case the
    // name is cut at the colon, so the lookup and the messages get the bare host.
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        const long given = std::strtol(host.c_str() + colon + 1, nullptr, 10);
        if (given > 0 && given < 65536) port = uint16_t(given);
        host.resize(colon);
    }
    char request[kBufferSize] = {};
    char reply[kBufferSize + 1] = {};  // the zero after the last byte ends the version text

    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return PostFail("WSA startup failed.");
    PostLog("Begin checking updates");
    win32::TcpClient client;
    if (!client.Create()) return PostFail("Initialize socket failed.");
    PostLog("SOCKET created");
    PostLog("Begin connecting,please wait ...");
    uint32_t address = 0;
    if (!win32::TcpClient::Resolve(host, &address)) {
        client.Close();
        return PostFail("Can not connect to " + host + ",please check your network configuration.");
    }
    PostLog("Connecting to " + host);
    if (!client.Connect(address, port)) {
        client.Close();
        return PostFail("Can not connect to " + host + ",please check your network.");
    }
    PostLog("Connected to server :- " + host);
    // A request line without a protocol version is the HTTP/0.9 form, answered by the body alone.
    // With a version, a status line and headers would come before the "vers" that
    // ReadUpdateVersion expects at the first byte.
    std::snprintf(request, sizeof request, "GET %s\r\n\r\n", url.path.c_str());
    client.Send(request, std::strlen(request));
    PostLog("Sending command to server...");

    const std::string local = "c:\\" + url.file;
    // CREATE_ALWAYS empties a file left by an earlier check, so no old bytes can follow a shorter
    // reply. Share mode 0 keeps others from opening it during the transfer.
    HANDLE file = CreateFileA(local.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        client.Close();
        WSACleanup();
        return PostFail("Check for updates failed,open local files failed.");
    }
    PostLog("Starting to receive file");
    char chunk[kBufferSize];
    int got = 0;
    bool stored = true;
    // A positive count is data, 0 ends the reply and a negative count is an error. After a failed
    // write got is still positive, so stored has to carry that failure out of the loop.
    while ((got = client.Receive(chunk, sizeof chunk)) > 0) {
        DWORD written = 0;
        if (!WriteFile(file, chunk, DWORD(got), &written, nullptr) || written != DWORD(got)) {
            stored = false;
            break;
        }
    }
    CloseHandle(file);
    client.Close();
    WSACleanup();
    // A broken transfer leaves a part of the file, which must not be read as the answer.
    if (!stored) return PostFail("Check for updates failed,open local files failed.");
    if (got < 0) return PostFail("Can not connect to " + host + ",please check your network.");
    PostLog("File downloaded and saved :- " + local);
    PostLog("SOCKET closed");
    PostLog("Checking updates finished.");

    HANDLE in = CreateFileA(local.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return PostFail("Check for updates failed,open local files failed.");
    DWORD read = 0;
    // At most 512 of the 513 bytes are filled. An empty file or a failed read leaves zeros, which
    // fail the "vers" test and lead to the error message.
    ReadFile(in, reply, DWORD(kBufferSize), &read, nullptr);
    const UpdateVersion version = ReadUpdateVersion(reply);
    if (!version.valid) PostMessage(UiTextOrEmpty(200), "Error!", MB_OK | MB_ICONERROR);
    else if (version.Newer()) PostMessage(UiTextOrEmpty(199), UiTextOrEmpty(kUiTextInfoCaption), MB_OK, true);
    else PostMessage(UiTextOrEmpty(201), "INFO", MB_OK);
    CloseHandle(in);
}

bool CDLGUpdates::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}
