// Hidden child processes of the executors (mountvol, chkdsk, the mount program).
#include <cstdio>

#include "base/ProcessServices.h"

namespace {
constexpr size_t kCommandLineBuffer = 260;
}

int RunHiddenAndWait(const std::string& commandLine) {
    // A command line that does not fit the buffer is refused rather than run cut short.
    if (commandLine.size() >= kCommandLineBuffer) {
        std::printf("Last error %d\n", static_cast<int>(ERROR_INVALID_PARAMETER));
        return 0;
    }
    char buffer[kCommandLineBuffer] = {};
    commandLine.copy(buffer, commandLine.size());

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, buffer, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &process)) {
        // A child that never ran did not do its work: the caller must not take it as done.
        std::printf("Last error %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 1;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return exitCode == 0 ? 1 : 0;
}
