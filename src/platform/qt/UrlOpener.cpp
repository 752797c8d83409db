/*
 * Hands each target to the installed handler, or to the desktop when none is set.
 */
#include "platform/qt/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>
#include <utility>

namespace {

bool OpenWithDesktop(const QString& target) {
    QUrl url = QUrl::fromUserInput(target);
    return url.isValid() && QDesktopServices::openUrl(url);
}

std::mutex g_handlerMutex;
UrlOpenHandler g_handler;

}  // namespace

bool OpenUrl(const QString& target) {
    UrlOpenHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
    }
    // Called on a copy with the mutex released, so a handler may itself call OpenUrl or
    // SetUrlOpenHandler without deadlocking.
    return handler ? handler(target) : OpenWithDesktop(target);
}

UrlOpenHandler SetUrlOpenHandler(UrlOpenHandler handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}
