// Opens web pages, mail links and files in the desktop's programs. Every window opens its links
// through OpenUrl, so tests replace the handler and record the targets instead.
//
// The target goes to the handler as one argument: it is never put into a command line or handed
// to a shell, so quotes or shell characters in it stay part of the address.
#pragma once

#include <QString>

#include <functional>

using UrlOpenHandler = std::function<bool(const QString& target)>;

// true when the desktop took the target. The default handler is QDesktopServices::openUrl on the
// target read as a user would type it (a web or mail address, or a local path).
bool OpenUrl(const QString& target);
// Installs a handler (an empty one restores the default) and returns the one it replaces.
UrlOpenHandler SetUrlOpenHandler(UrlOpenHandler handler);
