// Child processes: Linux programs by Windows command-line rules, exit codes and waits, and the
// stand-ins for the Windows programs the core starts.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "platform/win32/layer_internal.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Runs a command line hidden, as the core's runner does; returns the exit code or -1.
long RunHidden(const std::string& commandLine, DWORD* error = nullptr) {
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &info)) {
        if (error) *error = GetLastError();
        return -1;
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return static_cast<long>(code);
}

}  // namespace

TEST(Process, LinuxProgramExitCodes) {
    EXPECT_EQ(RunHidden("/bin/sh -c \"exit 3\""), 3);
    EXPECT_EQ(RunHidden("sh -c \"exit 0\""), 0);  // found on PATH
    EXPECT_EQ(RunHidden("true"), 0);
    DWORD error = 0;
    EXPECT_EQ(RunHidden("no-such-program-korvalune", &error), -1);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, WaitTimesOutWhileTheChildRuns) {
    char line[] = "sleep 5";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_TIMEOUT);
    ::kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST(Process, CommandLineQuoting) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" \"two words\"", {"C:\\Program Files\\x.exe", "two words"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},       // 3 backslashes + quote: one backslash and a quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},    // 2 backslashes + quote: one backslash, quote closes
        {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},     // backslashes not before a quote are literal
        {"p \"a\"\"b\"", {"p", "a\"b"}},         // "" inside quotes is a quote
        {"p \t x  ", {"p", "x"}},
        {"p \"\"", {"p", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::layer::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Process, WindowsProgramsAreStandIns) {
    // The helper programs do not exist here: the caller's failure path runs.
    for (const char* line : {"chkdsk E: /f", "cmd.exe /c chkdsk E: /f"}) {
        DWORD error = 0;
        EXPECT_EQ(RunHidden(line, &error), -1) << line;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << line;
    }
    EXPECT_EQ(RunHidden("cmd.exe /c mountvol /E"), 0);
    EXPECT_EQ(RunHidden("cmd.exe /c mountvol Q: /d"), 1);  // no such letter
    // The mount program takes mountvol's arguments and answers alike.
    EXPECT_EQ(RunHidden("C:\\prog\\mount64.exe /E"), 0);
    EXPECT_EQ(RunHidden("mount32.exe E: /d"), 1);
}

namespace {
// The hooks stay for the rest of the program, whose own end runs them: they act only in the test.
bool g_exitHooksActive = false;
std::vector<std::string> g_exitSteps;
void FirstExitHook() {
    if (g_exitHooksActive) g_exitSteps.push_back("first hook");
}
void SecondExitHook() {
    if (!g_exitHooksActive) return;
    g_exitSteps.push_back("second hook");
    ExitProcess(5);  // an exit from inside a hook runs no hook again
}
}  // namespace

// ExitProcess runs the hooks, in the order added, before its handler, on every call.
TEST(Process, ExitProcessRunsTheExitHooksBeforeItsHandler) {
    win32::AddExitHook(&FirstExitHook);
    win32::AddExitHook(&SecondExitHook);
    win32::SetExitHandler([](UINT code) {
        g_exitSteps.push_back("handler " + std::to_string(code));
        throw win32::ProcessExit{code};
    });
    g_exitHooksActive = true;
    for (int run = 0; run < 2; ++run) {
        g_exitSteps.clear();
        EXPECT_THROW(ExitProcess(7), win32::ProcessExit);
        // The second hook's own exit reaches the handler and unwinds through the first call.
        EXPECT_EQ(g_exitSteps, (std::vector<std::string>{"first hook", "second hook", "handler 5"})) << "run " << run;
    }
    g_exitHooksActive = false;
    win32::SetExitHandler(nullptr);
}
