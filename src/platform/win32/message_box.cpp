// MessageBoxA through a replaceable handler: the GUI installs a Qt one, tests a scripted one;
// without either the text goes to stderr and the default button answers.
#include <cstdio>
#include <mutex>

#include "platform/win32/layer_internal.h"

namespace win32 {
namespace {
std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

int DefaultMessageBoxButton(UINT type) {
    UINT buttons = type & MB_TYPEMASK;
    UINT defaultIndex = (type & MB_DEFMASK) >> 8;  // 0, 1 or 2
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},              // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},      // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},    // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},         // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},             // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},   // MB_RETRYCANCEL
    };
    if (buttons > 5) buttons = 0;
    if (defaultIndex > 2) defaultIndex = 0;
    return kButtons[buttons][defaultIndex];
}

}  // namespace win32

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "";
    win32::MessageBoxHandler handler;
    {
        std::lock_guard lock(win32::g_handlerMutex);
        handler = win32::g_handler;
    }
    if (handler) return handler(text, caption, uType);
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return win32::DefaultMessageBoxButton(uType);
}

BOOL MessageBeep(UINT) { return TRUE; }
