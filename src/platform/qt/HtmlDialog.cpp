/*
 * Fetches a page with a blocking HTTP request over a plain socket and shows it in a modal dialog.
 * The installed handler parses the options, calls HttpGet, which connects through ConnectTo, and
 * then runs the dialog until it is closed. The request is made before the dialog appears, so the
 * calling thread waits for it first.
 */
#include "platform/qt/HtmlDialog.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/win32/win32.h"

namespace {
constexpr int kTimeoutSeconds = 5;
constexpr qsizetype kMaxPageBytes = 4 * 1024 * 1024;

int ConnectTo(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries each resolved address in turn until one connects; after a failed connect the socket is
    // closed and fd set back to -1, which keeps the loop going.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        // Both limits are set before connect, since on Linux the send timeout bounds connect as
        // well. They apply to single calls, not to the whole exchange.
        timeval timeout{kTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}
}  // namespace

QByteArray HttpGet(const QString& address) {
    const QUrl url(address);
    if (url.scheme() != "http" || url.host().isEmpty()) return {};
    const int fd = ConnectTo(url.host(), url.port(80));
    if (fd < 0) return {};
    const QByteArray path = url.path(QUrl::FullyEncoded).isEmpty() ? QByteArray("/") : url.path(QUrl::FullyEncoded).toUtf8();
    // HTTP/1.0 with a closing connection makes the end of the stream the end of the body, so no
    // chunked reply has to be decoded.
    const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: " + url.host().toUtf8() + "\r\nConnection: close\r\n\r\n";
    QByteArray reply;
    // MSG_NOSIGNAL turns a peer that has closed into a failed send; without it SIGPIPE would by
    // default end the process.
    if (send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[16384];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0 && reply.size() < kMaxPageBytes) reply.append(buffer, got);
    }
    close(fd);
    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    if (headerEnd < 0) return {};
    const QList<QByteArray> status = reply.left(reply.indexOf("\r\n")).split(' ');
    if (status.size() < 2 || status[1] != "200") return {};
    return reply.mid(headerEnd + 4);
}

HtmlDialogOptions ParseHtmlDialogOptions(const QString& options) {
    HtmlDialogOptions parsed;
    for (const QString& part : options.split(';', Qt::SkipEmptyParts)) {
        const QString name = part.section(':', 0, 0).trimmed().toLower();
        const QString value = part.section(':', 1).trimmed();
        bool ok = false;
        // "640px" and "640" both give 640; a value that is not a whole number is skipped and the
        // default stays.
        const int number = QString(value).remove("px").toInt(&ok);
        if (!ok) continue;
        if (name == "dialogwidth" && number > 0) parsed.size.setWidth(number);
        else if (name == "dialogheight" && number > 0) parsed.size.setHeight(number);
        else if (name == "center") parsed.center = number != 0;
    }
    return parsed;
}

void InstallQtHtmlDialogHandler() {
    win32::SetHtmlDialogHandler([](HWND parent, const std::u16string& url, const std::u16string& options) -> HRESULT {
        auto* owner = static_cast<QWidget*>(parent);
        const QString address = QString::fromStdU16String(url);
        const HtmlDialogOptions parsed = ParseHtmlDialogOptions(QString::fromStdU16String(options));
        // Parent of the layout and the browser, which are deleted with it when the handler
        // returns.
        QDialog dialog(owner);
        dialog.setObjectName("HtmlDialog");
        dialog.setWindowTitle(address);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new QTextBrowser(&dialog);
        browser->setOpenExternalLinks(false);
        browser->setHtml(QString::fromUtf8(HttpGet(address)));
        layout->addWidget(browser);
        dialog.setFixedSize(parsed.size);
        if (parsed.center) {
            const QRect area = owner ? owner->frameGeometry()
                                     : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect());
            QRect box(QPoint(0, 0), parsed.size);
            box.moveCenter(area.center());
            dialog.move(box.topLeft());
        }
        dialog.exec();
        return S_OK;
    });
}
