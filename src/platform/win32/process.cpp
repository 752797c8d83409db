// Processes and the end of the process: ExitProcess goes through a replaceable exit handler.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/win32/layer_internal.h"

namespace win32 {
namespace {
std::mutex g_exitMutex;
ExitHandler g_exitHandler;
}  // namespace

void SetExitHandler(ExitHandler handler) {
    std::lock_guard lock(g_exitMutex);
    g_exitHandler = std::move(handler);
}

}  // namespace win32

void ExitProcess(UINT uExitCode) {
    win32::ExitHandler handler;
    {
        std::lock_guard lock(win32::g_exitMutex);
        handler = win32::g_exitHandler;
    }
    if (handler) handler(uExitCode);  // a test handler throws win32::ProcessExit
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(uExitCode));
}
